"""Reference codes of the packed float-array format (COMPRESS_FLOATS), from
the format's rules alone, in single precision as the format asks: prints
the expected rows of the COMPRESS_FLOATS cases of
Server/tests/sql/arrays/array_funcs.test. PostgreSQL has no counterpart.

Run: python3 Server/tests/sql/gen/float_pack_ref.py"""
import math
import struct


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def small(x):
    return abs(x) < 163.83


def baseline(vals):
    v = sorted(vals)
    n = len(v)
    if n == 0 or (small(v[0]) and small(v[-1])):
        return 0
    e, count_small, bs, be, best = 1, 0, 0, 1, 0
    for j in range(n):
        if small(v[j]):
            count_small += 1
            continue
        if e <= j:
            e = j + 1
        if e == n:
            break
        if f32(v[e] - v[j]) < 327.66:
            while e < n and f32(v[e] - v[j]) < 327.66:
                e += 1
            if e - j >= best:
                bs, be, best = j, e, e - j
            if e == n:
                break
    y = v[be - 1]
    if small(y) or be - bs < count_small:
        return 0
    return int(math.trunc(y - 163.83))


def pack(vals, p):
    vals = [f32(x) for x in vals]
    if p == 3:
        out = b"\x03"
        for x in vals:
            bits = struct.unpack("<I", struct.pack("<f", x))[0]
            e = min(max(((bits >> 23) & 0xFF) - 112, 0), 31)
            out += struct.pack("<H", ((bits >> 31) << 15) | (e << 10) | ((bits >> 13) & 0x3FF))
        return out.hex().upper()
    b = baseline(vals)
    out = bytes([p]) + struct.pack(">i", b)
    for x in vals:
        if p == 0:
            d = math.trunc(x) - b
        elif p == 1:
            t, h = math.trunc(f32(x * 10)), math.trunc(f32(x * 100))
            d = t + (1 if int(math.fmod(h, 10)) >= 6 else 0) - 10 * b
        else:
            d = math.trunc(f32(x * 100)) - 100 * b
        m, s = abs(d), 1 if d < 0 else 0
        if p < 2:
            out += struct.pack("<H", (2 * m + s) & 0xFFFF)
        elif m <= 16383:
            out += struct.pack("<H", 4 * m + s)
        else:
            out += struct.pack("<I", (4 * (m & 0x3FFFFF) + 2 + s) & 0xFFFFFF)[:3]
    return out.hex().upper()


ROWS = [(1, [-2.25, 1.5]), (2, [1200, 1000, 1001]), (3, []), (4, [1, -2, 0]), (5, [163.83, 163.84])]

if __name__ == "__main__":
    for k, vals in ROWS:
        print(k, pack(vals, 2), pack(vals, 0), pack(vals, 3))
