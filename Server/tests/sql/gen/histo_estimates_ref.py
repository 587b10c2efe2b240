#!/usr/bin/env python3
"""Prints the reference numbers of ../test_plan_histo.cpp, evaluated from the
estimate formulas directly (no server code involved):

  scalar(s, low, high) = sum over the first min(len, 12) bytes c_j of
      (c_j - low) / base^j, base = high - low + 1, bytes below low read as
      low - 1, above high as high + 1;
  binfrac = (scalar(v) - scalar(a)) / (scalar(b) - scalar(a)) inside the
      bucket [a, b] (0 / 1 / 0.5 at and beyond its ends);
  share below v = (i - 1 + binfrac) / (n - 1), + (1 - binfrac) eq at i = 1,
      - eq when isgt = iseq, eq = 1 / (D - m); the share above is 1 - that;
  result = (N - sumcommon) x clamp(s, 0.0001, 0.9999) + the matching common
      frequencies.
"""


def scalar(s, low, high):
    if len(s) < 1:
        return 0.0
    base = high - low + 1
    num, den = 0.0, float(base)
    for c in s[:12]:
        c = low - 1 if c < low else (high + 1 if c > high else c)
        num += (c - low) / den
        den *= base
    return num


def binfrac(a, b, v, low, high):
    va, vb, vv = scalar(a, low, high), scalar(b, low, high), scalar(v, low, high)
    if va >= vb:
        return 0.5
    if vv <= va:
        return 0.0
    if vv >= vb:
        return 1.0
    return (vv - va) / (vb - va)


def out(name, value):
    print(f"{name:40s} {value!r}")


out("scalar abc [a-z]", scalar(b"abc", 97, 122))
out("scalar a{ [a-z]", scalar(b"a{", 97, 122))
out("scalar A [a-z]", scalar(b"A", 97, 122))
out("scalar b x13 [a-z]", scalar(b"b" * 13, 97, 122))
out("scalar \\xff [0-255]", scalar(b"\xff", 0, 255))

# Bounds b d f h j, D = 100, no list (n = 5).
bf = binfrac(b"d", b"f", b"ee", 97, 122)
x = (1 + bf) / 4
out("ee >", 1 - x)
out("ee <", x - 0.01)
out("ee >=", 1 - (x - 0.01))
out("ee <=", x)
bf = binfrac(b"b", b"d", b"c", 97, 122)
x = bf / 4 + (1 - bf) * 0.01
out("c >", 1 - x)
out("c <", x - 0.01)
out("c >=", 1 - (x - 0.01))
out("c <=", x)
out("d > (at a bound)", 1 - 1 / 4)
# [xa, xz, ya]: common 'x' stripped; [!!, !%, !)]: narrow range, 32 to 127.
bf = binfrac(b"a", b"z", b"m", 97, 122)
out("xm <=", bf / 2 + (1 - bf) * 0.01)
bf = binfrac(b"!", b"%", b"$", 32, 127)
out("!$ <=", bf / 2 + (1 - bf) * 0.01)

# Worked example: list {0: 0.9} and nine at 0.00005, D = 2001, N = 1.
out("unlisted value", min((1 - (0.9 + 9 * 0.00005)) / (2001 - 10), 0.00005))
# List abc 0.3, a%c 0.1, q 0.05; N = 0.9, D = 20.
out("unlisted pattern", min((0.9 - 0.45) / 17, 0.05))

# Bounds ab ad af ba bd bf ca cd cf, D = 1000, N = 0.95, 'a%x': the high
# end of the like range reads above 'z' in bucket [af, ba] (binfrac 1).
out("a%x", 0.95 * 0.2 * ((2 + 1) / 8 - 0.001))

# 100 bounds k000 .. k099, list zz5 0.1 and zz6 0.05, N = 1.
out("%5", 0.85 * 10 / 98 + 0.1)
out("k0%", 0.85 * 0.9999)
out("zz_", 0.85 * 0.0001 + 0.15)
out("[m, n]", 0.85 * 0.0001)
out("[k010, k019]", 0.85 * 10 / 98)
out("[k010, zz9]", 0.85 * 89 / 98 + 0.15)

# Nine bounds abc .. abk, D = 1000, N = 0.8, range [abd, abf]: both ends
# are bounds (binfrac 1), c = 3 interior bounds of 7.
D = 1000.0
ps = (1 - (1 / 8 - 1 / D)) + (3 / 8 - 1 / D) - 1
out("[abd, abf]", 0.8 * ((1 - 0.09) * max(ps, 1 / D) + 0.09 * 3 / 7))

# "< ee" over bounds b d f h j with list a 0.2, c 0.3 (m = 2, D = 100).
bf = binfrac(b"d", b"f", b"ee", 97, 122)
out("< ee with list", (1 - 0.5) * ((1 + bf) / 4 - 1 / 98) + 0.5)
