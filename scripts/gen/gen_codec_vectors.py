#!/usr/bin/env python3
"""Writes reference vectors for the codec and hash routines.

Output: Server/tests/frame/data/codec_vectors.txt, one vector a line:
    <routine> <seed> <hex input> <expected>
Routines: crc (binascii.crc_hqx), md5 (hashlib), md5v (the server's own
64-bit-word digest), tag (tag_hash), rs (RSHash), hbu (hash_bytes_uint32;
the input is the key as 8 hex digits), num (num_hash over a stored decimal).
Integers are written in decimal, digests in hex.
"""
import binascii
import hashlib
import math
import os

M32 = 0xFFFFFFFF
M64 = 0xFFFFFFFFFFFFFFFF


def s32(x):
    x &= M32
    return x - (1 << 32) if x & 0x80000000 else x


def s64(x):
    x &= M64
    return x - (1 << 64) if x & (1 << 63) else x


def s8(b):
    return b - 256 if b >= 128 else b


def tag_hash(seed, data):
    h = seed & M32
    n = len(data) // 4
    for i in range(n):
        w = int.from_bytes(data[4 * i:4 * i + 4], "little")
        h = (h * 37 ^ w) & M32
    for b in data[4 * n:]:
        h = (h * 37 ^ (s8(b) & M32)) & M32
    hs = s32(h)
    r = abs(hs) % 1315423911
    return -r if hs < 0 else r


def rs_hash(data):
    h, a = 0, 63689
    for b in data:
        h = (h * s32(a) + s8(b)) & M64
        a = (a * 378551) & M32
    return s64(h)


def rot(x, r):
    return ((x << r) | (x >> (32 - r))) & M32


def hash_bytes_uint32(k):
    a = b = c = 0x9E735654
    a = (a + k) & M32
    c ^= b; c = (c - rot(b, 14)) & M32
    a ^= c; a = (a - rot(c, 11)) & M32
    b ^= a; b = (b - rot(a, 25)) & M32
    c ^= b; c = (c - rot(b, 16)) & M32
    a ^= c; a = (a - rot(c, 4)) & M32
    b ^= a; b = (b - rot(a, 14)) & M32
    c ^= b; c = (c - rot(b, 24)) & M32
    return c


T = [int(abs(math.sin(i + 1)) * 2 ** 32) & M32 for i in range(64)]
S = [[7, 12, 17, 22], [5, 9, 14, 20], [4, 11, 16, 23], [6, 10, 15, 21]]


def md5_variant(data):
    """MD5's steps on 64-bit words; rotation x << s | x >> (32 - s)."""
    msg = bytearray(data)
    bits = (len(data) * 8) & M64
    msg.append(0x80)
    while len(msg) % 64 != 56:
        msg.append(0)
    msg += bits.to_bytes(8, "little")
    st = [0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476]
    for off in range(0, len(msg), 64):
        x = [int.from_bytes(msg[off + 4 * i:off + 4 * i + 4], "little") for i in range(16)]
        a, b, c, d = st
        for i in range(64):
            r = i >> 4
            nb, nd = (~b) & M64, (~d) & M64
            if r == 0:
                f, k = (b & c) | (nb & d), i
            elif r == 1:
                f, k = (b & d) | (c & nd), (5 * i + 1) % 16
            elif r == 2:
                f, k = b ^ c ^ d, (3 * i + 5) % 16
            else:
                f, k = c ^ (b | nd), (7 * i) % 16
            s = S[r][i & 3]
            t = (a + f + x[k] + T[i]) & M64
            rr = ((t << s) & M64) | (t >> (32 - s))
            a, d, c, b = d, c, b, (b + rr) & M64
        st = [(st[0] + a) & M64, (st[1] + b) & M64, (st[2] + c) & M64, (st[3] + d) & M64]
    return b"".join((v & M32).to_bytes(4, "little") for v in st).hex()


def num_hash(seed, dec):
    scale = dec[0] & 0x7F
    mag = int.from_bytes(dec[1:17], "little")
    if scale < 9:
        mag *= 10 ** (9 - scale)
    else:
        mag //= 10 ** (scale - 9)
    mag &= (1 << 160) - 1
    words = [(mag >> (32 * i)) & M32 for i in range(5)]
    k = 1
    for i in range(4, 0, -1):
        if words[i]:
            k = i + 1
            break
    data = b"".join(w.to_bytes(4, "little") for w in words[:k])
    return tag_hash(seed, data)


def main():
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                       "../../Server/tests/frame/data/codec_vectors.txt")
    inputs = [b"", b"a", b"ab", b"abc", b"abcd", b"abcde", b"\x80", b"\xff\xfe\xfd",
              b"\x7f\x80\x81\x82\x83", b"123456789", bytes(range(256)),
              b"The quick brown fox jumps over the lazy dog"]
    inputs += [bytes((i * 7 + 3) & 0xFF for i in range(n))
               for n in (55, 56, 57, 63, 64, 65, 119, 120, 1000)]
    lines = []
    for d in inputs:
        hx = d.hex() or "-"
        lines.append(f"crc 0 {hx} {binascii.crc_hqx(d, 0)}")
        lines.append(f"md5 0 {hx} {hashlib.md5(d).hexdigest()}")
        lines.append(f"md5v 0 {hx} {md5_variant(d)}")
        lines.append(f"rs 0 {hx} {rs_hash(d)}")
        for seed in (0, 1, -1, 123456789, -2147483648, 2147483647):
            lines.append(f"tag {seed} {hx} {tag_hash(seed, d)}")
    # 8-byte integers as this machine stores them (little-endian, two's
    # complement): the in-line 8-byte tag hash is checked against these.
    for v in (0, 1, -1, 2 ** 31, -2 ** 31 - 1, 2 ** 63 - 1, -2 ** 63, 0x0123456789ABCDEF, -1234567890123):
        hx = v.to_bytes(8, "little", signed=True).hex()
        for seed in (0, -1, 2147483647, -2147483648, 987654321):
            lines.append(f"tag {seed} {hx} {tag_hash(seed, bytes.fromhex(hx))}")
    for k in (0, 1, 2, 0x7FFFFFFF, 0x80000000, 0xDEADBEEF, 0xFFFFFFFF, 12345):
        lines.append(f"hbu 0 {k:08x} {hash_bytes_uint32(k)}")
    # Stored decimals: scale byte then little-endian magnitude.
    decs = [(0, 0), (0, 1), (2, 150), (3, 1500), (9, 123456789), (10, 1234567891),
            (0, 10 ** 20), (38, 10 ** 38 - 1), (20, 123), (0, (1 << 127) + 5), (12, 10 ** 30 + 7)]
    for scale, mag in decs:
        n = max(1, (mag.bit_length() + 7) // 8)
        dec = bytes([scale]) + mag.to_bytes(n, "little")
        for seed in (0, 77):
            lines.append(f"num {seed} {dec.hex()} {num_hash(seed, dec)}")
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
