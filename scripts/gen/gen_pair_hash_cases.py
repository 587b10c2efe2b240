#!/usr/bin/env python3
"""Reference values of the two-integer hash (GET_HASH): the final mixing step
of Bob Jenkins' lookup3 on a = x + 0xdeadbeef, b = y + 0xdeadbeef,
c = 0xdeadbeef, written from the published algorithm. Prints C++ table rows
{x, y, hash} for Server/tests/types/test_int_sysfunc.cpp."""

M = 0xFFFFFFFF


def rot(x, k):
    return ((x << k) | (x >> (32 - k))) & M


def final_mix(x, y):
    a = (x + 0xDEADBEEF) & M
    b = (y + 0xDEADBEEF) & M
    c = 0xDEADBEEF
    c ^= b; c = (c - rot(b, 14)) & M
    a ^= c; a = (a - rot(c, 11)) & M
    b ^= a; b = (b - rot(a, 25)) & M
    c ^= b; c = (c - rot(b, 16)) & M
    a ^= c; a = (a - rot(c, 4)) & M
    b ^= a; b = (b - rot(a, 14)) & M
    c ^= b; c = (c - rot(b, 24)) & M
    return c


CASES = [(1, 2), (0, 0), (-1, -1), (2, 1), (2147483647, -2147483648), (123456, 654321)]

for x, y in CASES:
    print("    {%d, %d, %du}," % (x, y, final_mix(x & M, y & M)))
