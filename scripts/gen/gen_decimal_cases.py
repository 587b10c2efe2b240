#!/usr/bin/env python3
"""Reference cases of the decimal arithmetic, computed with Python's decimal
module (ROUND_HALF_UP, exact working precision) and plain integers.

Writes Server/tests/types/data/decimal_cases.txt. Each line is

    op operand operand-or-argument status [result]

where a value is written raw as [-]magnitude/scale (the exact digits and the
scale the operation must produce). Lines beginning with # are comments.
Run again with the same seed to reproduce the committed file.
"""
import os
import random
import sys
from decimal import Decimal, Context, ROUND_HALF_UP, ROUND_HALF_EVEN, ROUND_DOWN, localcontext

MAX128 = 1 << 128
CTX = Context(prec=400, rounding=ROUND_HALF_UP, Emax=10**6, Emin=-10**6)


def dec(v):
    """Decimal value of a raw (mag, scale, neg)."""
    mag, scale, neg = v
    return Decimal((1 if neg else 0, tuple(int(c) for c in str(mag)), -scale))


def raw_at(value, scale):
    """Magnitude of a Decimal that is exact at the given scale."""
    with localcontext(CTX):
        m = abs(value).scaleb(scale)
        assert m == m.to_integral_value(), (value, scale)
        return int(m)


def fmt(v):
    mag, scale, neg = v
    return ("-" if neg else "") + str(mag) + "/" + str(scale)


# Digits a magnitude of n bytes can reach (the largest n-byte number's digits).
def byte_reach(n):
    return 0 if n == 0 else len(str(256 ** n - 1))


def nbytes(m):
    return (m.bit_length() + 7) // 8


# ---- the operations, as the arithmetic defines them ------------------------------

def op_add(a, b, negate_b=False):
    (ma, sa, na), (mb, sb, nb) = a, b
    if negate_b:
        nb = not nb
    s = max(sa, sb)
    # The operand with the smaller scale is aligned; while it exceeds 128
    # bits it gives up a digit, and so does the other operand.
    lost = 0
    if sa != sb:
        small = ma if sa < sb else mb
        p = small * 10 ** abs(sa - sb)
        while p >= MAX128:
            p //= 10
            lost += 1
    s -= lost
    with localcontext(CTX) as c:
        c.rounding = ROUND_DOWN
        q = Decimal(1).scaleb(-s)
        x = dec((ma, sa, na)).quantize(q)
        y = dec((mb, sb, nb)).quantize(q)
        r = x + y
    mag = raw_at(r, s)
    if mag >= MAX128:
        return 2, None
    neg = r < 0
    return 0, (mag, s, neg)


def op_mul(a, b):
    (ma, sa, na), (mb, sb, nb) = a, b
    with localcontext(CTX):
        r = dec(a) * dec(b)
    s = sa + sb
    mag = raw_at(r, s)
    while mag >= MAX128 and s > 0:
        mag //= 10
        s -= 1
    if mag >= MAX128:
        return 2, None
    while s > 38:
        mag //= 10
        s -= 1
    return 0, (mag, s, na != nb)


def op_div(a, b):
    (ma, sa, na), (mb, sb, nb) = a, b
    if mb == 0:
        return 1, None
    e = min(max(byte_reach(nbytes(mb)), sb) + 2, 38)
    ws = 6 if sa + e <= 5 else sa + e
    q = ws - sb
    if q > 63:
        q = 38 if 38 + sb - sa >= 0 else sa - sb
    with localcontext(CTX):
        r = (dec(a) / dec(b)).quantize(Decimal(1).scaleb(-q), rounding=ROUND_HALF_UP)
    mag = raw_at(r, q)
    while mag >= MAX128 and q > 0:
        mag //= 10
        q -= 1
    if mag >= MAX128:
        return 2, None
    return 0, (mag, q, na != nb)


def op_cmp(a, b):
    x, y = dec(a), dec(b)
    return (x > y) - (x < y)


def op_round(a, d, mode):
    mag, sc, neg = a
    d = max(-38, min(38, d))
    k = sc - d
    if k > 38:
        return 0, (0, sc, neg)
    if d >= sc:
        return 0, a
    rounding = {"round": ROUND_HALF_UP, "round2": ROUND_HALF_EVEN, "trunc": ROUND_DOWN}[mode]
    with localcontext(CTX):
        r = dec(a).quantize(Decimal(1).scaleb(-d), rounding=rounding)
    if mode == "round":
        out_scale = d if d >= 0 else 0
    else:
        out_scale = sc
    m = raw_at(r, out_scale)
    if m >= MAX128:
        return 2, None
    return 0, (m, out_scale, neg)


def op_div_fast(a, b, r):
    """Division to r places through the base-10000 path, rounded half up."""
    if b[0] == 0:
        return 1, None
    with localcontext(CTX):
        q = (dec(a) / dec(b)).quantize(Decimal(1).scaleb(-r), rounding=ROUND_HALF_UP)
    mag = raw_at(q, r)
    if len(str(mag)) > 38:
        return None  # beyond the kept digits: not a plain reference case
    return 0, (mag, r, q < 0 and mag != 0)


def op_sqrt(a):
    with localcontext(CTX):
        root = dec(a).sqrt().quantize(Decimal(1).scaleb(-20), rounding=ROUND_HALF_UP)
    return 0, (raw_at(root, 20), 20, False)


def op_parse(text, p, s):
    """Text to decimal under NUMERIC(p, s), or free when p is 0."""
    body = text.strip(" ")
    mant, _, ex = body.upper().partition("E")
    exp = int(ex) if ex else 0
    frac = len(mant.split(".")[1]) if "." in mant else 0
    with localcontext(CTX):
        v = Decimal(body)
        if p == 0:
            scale = max(frac - exp, 0)
            mag = raw_at(v, scale)
            if mag >= MAX128:
                return 2, None
            return 0, (mag, scale, v < 0 and mag != 0)
        ip = int(abs(v))
        if ip != 0 and len(str(ip)) > p - s:
            return 2, None
        r = v.quantize(Decimal(1).scaleb(-s), rounding=ROUND_HALF_UP)
        mag = raw_at(r, s)
        if mag >= 10 ** p:
            return 2, None
        return 0, (mag, s, r < 0 and mag != 0)


# ---- random operands ---------------------------------------------------------------------

def rand_value(rng, big=None):
    kind = rng.random()
    if kind < 0.05:
        return (0, rng.randint(0, 38), False)
    if big is None:
        big = rng.random() < 0.5
    if big and rng.random() < 0.15:
        # beyond 38 digits but inside 128 bits, or right at its top
        mag = rng.choice([MAX128 - 1 - rng.randint(0, 1000), rng.randint(10 ** 38, MAX128 - 1)])
    else:
        nd = rng.randint(20, 38) if big else rng.randint(1, 18)
        mag = rng.randint(10 ** (nd - 1), 10 ** nd - 1)
        if rng.random() < 0.2:  # runs of nines and zeros make carries
            mag = int(str(mag)[: rng.randint(1, nd)].ljust(nd, rng.choice("09")))
    scale = rng.choice([0, 38, rng.randint(0, 38), rng.randint(0, 6)])
    return (mag, scale, rng.random() < 0.5)


def rand_text(rng):
    ip = "".join(rng.choice("0123456789") for _ in range(rng.randint(0, 20)))
    fp = "".join(rng.choice("0123456789") for _ in range(rng.randint(0, 18)))
    if rng.random() < 0.3:
        fp = fp[:-1] + "5" if fp else "5"  # halves
    if not ip and not fp:
        ip = "0"
    t = ip + ("." + fp if fp or rng.random() < 0.2 else "")
    if rng.random() < 0.3:
        t += "E" + str(rng.randint(-10, 10))
    sign = rng.choice(["", "", "-", "+"])
    return " " * rng.randint(0, 2) + sign + t + " " * rng.randint(0, 1)


def main():
    seed = int(sys.argv[1]) if len(sys.argv) > 1 else 20261213
    n = int(sys.argv[2]) if len(sys.argv) > 2 else 250
    rng = random.Random(seed)
    here = os.path.dirname(os.path.abspath(__file__))
    out_path = os.path.join(here, "..", "..", "Server", "tests", "types", "data", "decimal_cases.txt")
    lines = ["# generated by scripts/gen/gen_decimal_cases.py (seed %d); do not edit" % seed]

    def emit(op, x, y, st, res):
        lines.append("%s %s %s %d%s" % (op, x, y, st, (" " + fmt(res)) if res else ""))

    for _ in range(n):
        a, b = rand_value(rng), rand_value(rng)
        emit("add", fmt(a), fmt(b), *op_add(a, b))
        a, b = rand_value(rng), rand_value(rng)
        emit("sub", fmt(a), fmt(b), *op_add(a, b, negate_b=True))
        a, b = rand_value(rng), rand_value(rng)
        if rng.random() < 0.5:  # operands that fit 38 digits between them
            a, b = rand_value(rng, big=False), rand_value(rng, big=False)
        emit("mul", fmt(a), fmt(b), *op_mul(a, b))
        a, b = rand_value(rng), rand_value(rng)
        if rng.random() < 0.3:
            b = rand_value(rng, big=False)
        emit("div", fmt(a), fmt(b), *op_div(a, b))
        a = rand_value(rng)
        b = rng.choice([a, rand_value(rng), rand_value(rng), (a[0] * 10, a[1] + 1, a[2]) if a[1] < 38 and a[0] < 10 ** 37 else a])
        lines.append("cmp %s %s %d" % (fmt(a), fmt(b), op_cmp(a, b)))
        for mode in ("round", "round2", "trunc"):
            a = rand_value(rng, big=False) if rng.random() < 0.7 else rand_value(rng)
            if a[0] >= 10 ** 38:
                a = (a[0] // 100, a[1], a[2])
            d = rng.choice([rng.randint(-3, 8), rng.randint(-39, 39), a[1] - 1])
            st, res = op_round(a, d, mode)
            lines.append("%s %s %d %d%s" % (mode, fmt(a), d, st, (" " + fmt(res)) if res else ""))
        t = rand_text(rng)
        p = rng.choice([0, rng.randint(1, 38), rng.randint(1, 12)])
        s = rng.randint(0, p) if p else 0
        st, res = op_parse(t, p, s)
        lines.append("parse '%s' %d,%d %d%s" % (t, p, s, st, (" " + fmt(res)) if res else ""))

    for _ in range(n // 2):
        a = rand_value(rng, big=False)
        b = rand_value(rng, big=False)
        r = rng.randint(0, 24)
        res = op_div_fast(a, b, r)
        if res is not None:
            st, v = res
            lines.append("divf %s %s %d %d%s" % (fmt(a), fmt(b), r, st, (" " + fmt(v)) if v else ""))
        a = (rng.randint(1, 10 ** rng.randint(1, 16)), rng.randint(0, 10), False)
        st, v = op_sqrt(a)
        lines.append("sqrt %s - %d %s" % (fmt(a), st, fmt(v)))

    with open(out_path, "w") as f:
        f.write("\n".join(lines) + "\n")
    print("wrote %d cases to %s" % (len(lines) - 1, os.path.normpath(out_path)))


if __name__ == "__main__":
    main()
