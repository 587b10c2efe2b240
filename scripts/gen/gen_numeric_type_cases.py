#!/usr/bin/env python3
"""Reference cases of the integer and NUMERIC type modules, computed with
Python's decimal module (ROUND_HALF_UP, exact working precision) and plain
integers.

Writes Server/tests/types/data/numeric_type_cases.txt. The raw decimal
arithmetic has its own table (gen_decimal_cases.py); these cases cover what
the type modules add on top: casts into NUMERIC(p, s) with rounding and the
precision check, NUMERIC to integer casts, narrowing integer casts, BIGINT
overflow, INTEGER promotion to BIGINT, ROUND and TRUNC with places,
REMAINDER, MOD, comparisons, the 128-bit overflow of + and * and the
casts of NUMERIC to NUMERIC(p, s).

Each line is `op arguments... expected`; an expected `E73` means the call
raises error 73. A NUMERIC result is written as the server prints it
(trailing fraction zeros dropped) followed by /scale.
Run again with the same seed to reproduce the committed file.
"""
import os
import random
import sys
from decimal import Decimal, Context, ROUND_HALF_UP, ROUND_DOWN, localcontext

CTX = Context(prec=400, rounding=ROUND_HALF_UP, Emax=10**6, Emin=-10**6)
LIM128 = 1 << 128
SEED = 20261213
INT_RANGE = {1: 8, 2: 16, 4: 32, 8: 64}


def text(d, scale):
    """The server's text of a value held at the given scale and the scale, as
    "text/scale": trailing fraction zeros are not printed, zero is "0"."""
    with localcontext(CTX):
        q = d.quantize(Decimal(1).scaleb(-scale))
        s = format(q, "f")
        if "." in s:
            s = s.rstrip("0").rstrip(".")
        if s in ("0", "-0"):
            s = "0"
        return f"{s}/{scale}"


def plain(d, scale):
    """A value's text as an input literal (every digit of its scale)."""
    with localcontext(CTX):
        return format(d.quantize(Decimal(1).scaleb(-scale)), "f")


def rand_dec(rng, max_int_digits, max_scale):
    nd = rng.randint(1, max_int_digits)
    sc = rng.randint(0, max_scale)
    ip = str(rng.randint(0, 10 ** nd - 1))
    fp = "".join(rng.choice("0123456789") for _ in range(sc))
    # Ties and near-ties of rounding are made frequent on purpose.
    if sc and rng.random() < 0.3:
        k = rng.randint(1, sc)
        fp = fp[: k - 1] + "5" + "0" * (sc - k)
    s = ("-" if rng.random() < 0.4 else "") + ip + ("." + fp if sc else "")
    return s, sc


def mag_fits(d, scale):
    with localcontext(CTX):
        return int(abs(d).scaleb(scale)) < LIM128


def gen_cast(rng, out):
    for _ in range(400):
        p = rng.randint(1, 38)
        s = rng.randint(0, p)
        src, _ = rand_dec(rng, min(p + 2, 26), 12)
        with localcontext(CTX):
            v = Decimal(src).quantize(Decimal(1).scaleb(-s), rounding=ROUND_HALF_UP)
            ok = abs(v) < Decimal(10) ** (p - s)
        out.append(f"cast {p} {s} {src} {text(v, s) if ok else 'E73'}")


def gen_round_trunc(rng, out):
    for _ in range(300):
        x, sc = rand_dec(rng, 20, 12)
        n = rng.randint(-6, 14)
        with localcontext(CTX):
            d = Decimal(x)
            if n >= sc:
                r, rs = d, sc
            elif n >= 0:
                r, rs = d.quantize(Decimal(1).scaleb(-n), rounding=ROUND_HALF_UP), n
            else:
                r, rs = d.quantize(Decimal(1).scaleb(-n), rounding=ROUND_HALF_UP), 0
            out.append(f"round {x} {n} {text(r, rs)}")
            t = d if n >= sc else d.quantize(Decimal(1).scaleb(-n), rounding=ROUND_DOWN)
            out.append(f"trunc {x} {n} {text(t, sc)}")


def gen_toint(rng, out):
    for _ in range(300):
        w = rng.choice([1, 2, 4, 8])
        bits = INT_RANGE[w]
        lim = 1 << (bits - 1)
        # Values around the range ends and plain ones.
        base = rng.choice([lim, -lim, lim - 1, -lim + 1, rng.randint(-lim, lim)])
        frac = rng.choice(["", ".5", ".49", ".51", "." + str(rng.randint(0, 999))])
        with localcontext(CTX):
            d = Decimal(str(base) + frac) if base >= 0 or not frac else Decimal(str(base) + frac)
            r = int(d.quantize(Decimal(1), rounding=ROUND_HALF_UP))
        exp = str(r) if -lim <= r < lim else "E73"
        out.append(f"toint {w} {base}{frac} {exp}")


def gen_ints(rng, out):
    lim = 1 << 63
    pick = lambda: rng.choice([rng.randint(-lim, lim - 1), rng.randint(-2**32, 2**32),
                               rng.randint(-100, 100), lim - 1, -lim, 2**62, -2**62, 3037000499,
                               -3037000500])
    for _ in range(400):
        op = rng.choice(["add", "sub", "mul"])
        a, b = pick(), pick()
        z = a + b if op == "add" else a - b if op == "sub" else a * b
        out.append(f"i8{op} {a} {b} {z if -lim <= z < lim else 'E73'}")
    for _ in range(100):
        op = rng.choice(["add", "sub", "mul"])
        a, b = rng.randint(-2**31, 2**31 - 1), rng.randint(-2**31, 2**31 - 1)
        z = a + b if op == "add" else a - b if op == "sub" else a * b
        out.append(f"i4{op} {a} {b} {z}")
    for _ in range(100):
        w = rng.choice([1, 2, 4])
        lim_w = 1 << (INT_RANGE[w] - 1)
        v = rng.choice([rng.randint(-lim, lim - 1), rng.randint(-2 * lim_w, 2 * lim_w), lim_w, -lim_w - 1,
                        lim_w - 1, -lim_w])
        out.append(f"narrow {w} {v} {v if -lim_w <= v < lim_w else 'E73'}")


def gen_remainder_cmp(rng, out):
    for _ in range(200):
        a = rng.randint(-10**8, 10**8)
        b = rng.choice([1, -1]) * rng.randint(1, 10000)
        with localcontext(CTX):
            if a >= 0 and a < b:
                r = a
            else:
                q = (Decimal(a) / Decimal(b)).quantize(Decimal(1), rounding=ROUND_HALF_UP)
                r = a - b * int(q)
        out.append(f"rem {a} {b} {r}/0")
    for _ in range(200):
        x, _ = rand_dec(rng, 20, 10)
        if rng.random() < 0.3:
            y = x + "0" if "." in x else x + ".00"
        else:
            y, _ = rand_dec(rng, 20, 10)
        with localcontext(CTX):
            c = (Decimal(x) > Decimal(y)) - (Decimal(x) < Decimal(y))
        out.append(f"cmp {x} {y} {c}")


def gen_overflow(rng, out):
    for _ in range(150):
        op = rng.choice(["nadd", "nsub", "nmul"])
        if op == "nmul":
            a = rng.randint(1, 10 ** rng.randint(1, 25)) * rng.choice([1, -1])
            b = rng.randint(1, 10 ** rng.randint(1, 25)) * rng.choice([1, -1])
            z = a * b
            out.append(f"{op} {a} {b} {str(z) + '/0' if abs(z) < LIM128 else 'E73'}")
            continue
        # Operands of up to 38 digits at one scale (how a sum is rescaled
        # when the scales differ is the arithmetic table's concern).
        sa = sb = rng.randint(0, 6)
        with localcontext(CTX):
            a = Decimal(rng.randint(10**37, 10**38 - 1)).scaleb(-sa) * rng.choice([1, -1])
            b = Decimal(rng.randint(0, 10 ** rng.randint(1, 38) - 1)).scaleb(-sb) * rng.choice([1, -1])
            z = a + b if op == "nadd" else a - b
            sc = max(sa, sb)
            exp = text(z, sc) if mag_fits(z, sc) else "E73"
        out.append(f"{op} {plain(a, sa)} {plain(b, sb)} {exp}")


def gen_mod(rng, out):
    """MOD and % of NUMERIC: the remainder of the truncating division, with
    the sign of the dividend and the larger operand scale (Python's Decimal
    % follows the same rule). `nmod` takes NUMERIC texts, `imod8` and `imod4`
    integers cast to NUMERIC first as the analyser does for MOD(int, int).
    E5 is a zero divisor with the division-by-zero setting on."""
    lim = 1 << 63
    edges = [0, 1, -1, 2, -2, 7, -7, 1000, -1000, lim - 1, -lim, -lim + 1, 2**32, -2**32, 2**62]
    pick = lambda: rng.choice([rng.choice(edges), rng.randint(-lim, lim - 1), rng.randint(-10**6, 10**6)])

    def rem(a, b, sc):
        with localcontext(CTX):
            return text(Decimal(a) % Decimal(b), sc)

    for _ in range(150):
        a, b = pick(), pick()
        w = rng.choice([4, 8])
        if w == 4:
            a, b = (max(-2**31, min(2**31 - 1, v)) for v in (a, b))
        exp = "E5" if b == 0 else rem(a, b, 0)
        out.append(f"imod{w} {a} {b} {exp}")
    for a, b in [(-lim, -1), (-lim, 1), (-lim, lim - 1), (lim - 1, -lim), (-lim, -lim), (0, -1), (-7, 3),
                 (7, -3), (-7, -3), (-6, 3), (5, 0), (-5, 0), (0, 0)]:
        out.append(f"imod8 {a} {b} {'E5' if b == 0 else rem(a, b, 0)}")
    # Magnitudes around 2^64 (one value past 64 bits takes the full path).
    big = [2**64 - 1, 2**64, 2**64 + 7, 10**20, 10**30 + 3, 10**38 - 1]
    for _ in range(60):
        a = rng.choice(big + [rng.randint(0, 2**66)]) * rng.choice([1, -1])
        b = rng.choice(big + [rng.randint(1, 2**66), rng.randint(1, 1000), 1, -1]) * rng.choice([1, -1])
        out.append(f"nmod {a} {b} {rem(a, b, 0)}")
    # Operands with a scale, equal and different.
    for x, y in [("1.5", "1"), ("-1.5", "1"), ("7.5", "2"), ("-7.5", "2"), ("1", "0.3"), ("-1", "0.3"),
                 ("10.00", "3"), ("0.0", "5"), ("-0.0", "-5"), ("5", "0.00"), ("1.25", "0.5"),
                 ("123.456", "-0.01"), ("-9.99", "9.99")]:
        with localcontext(CTX):
            sc = max(-Decimal(x).as_tuple().exponent, -Decimal(y).as_tuple().exponent)
            exp = "E5" if Decimal(y) == 0 else text(Decimal(x) % Decimal(y), sc)
        out.append(f"nmod {x} {y} {exp}")
    for _ in range(80):
        x, sx = rand_dec(rng, 18, 6)
        same = rng.random() < 0.5
        y, sy = rand_dec(rng, 10, 6)
        if same and sx:
            y = y.split(".")[0] + "." + (y.split(".")[1] if "." in y else "").ljust(sx, "1")[:sx]
            sy = sx
        with localcontext(CTX):
            if Decimal(y) == 0:
                continue
            sc = max(sx, -Decimal(y).as_tuple().exponent)
            out.append(f"nmod {x} {y} {text(Decimal(x) % Decimal(y), sc)}")


def gen_rescale(rng, out):
    """NUMERIC to NUMERIC(p, s), the cast the analyser puts on a NUMERIC
    operand compared with one of another scale: the value rounded half up to
    s places, E73 when it then has more than p - s integer digits. Integral
    values of every size around 2^56 and 2^64 (the edges of the inline and the
    64-bit forms) and values with a scale, widened and narrowed."""
    edges = [0, 1, 7, 999, 2**31, 2**56 - 1, 2**56, 2**63, 2**64 - 1, 2**64, 10**19, 10**20, 10**31, 10**32 - 1,
             10**32, 10**37]
    cases = []
    for _ in range(160):
        v = rng.choice(edges + [rng.randint(0, 2**64), rng.randint(0, 10**6), rng.randint(0, 2**56)])
        cases.append((str(v * rng.choice([1, -1])), rng.choice([38, 38, 20, 25, 10, 5, 1]), rng.randint(0, 8)))
    for _ in range(120):
        x, _ = rand_dec(rng, 20, 8)
        cases.append((x, rng.randint(1, 38), rng.randint(0, 10)))
    cases += [("-0", 38, 6), ("-0.000", 38, 2), ("0.5", 1, 0), ("-0.5", 1, 0), ("9.5", 1, 0), ("99", 2, 0),
              ("100", 2, 0), ("7", 38, 6), ("-7", 38, 6), ("72057594037927935", 38, 0),
              ("72057594037927936", 38, 0), ("7205759403792793", 38, 1), ("184467440737", 38, 8)]
    for x, p, sc in cases:
        sc = min(sc, p)
        with localcontext(CTX):
            v = Decimal(x).quantize(Decimal(1).scaleb(-sc), rounding=ROUND_HALF_UP)
            ok = abs(v) < Decimal(10) ** (p - sc)
        out.append(f"rescale {p} {sc} {x} {text(v, sc) if ok else 'E73'}")


def main():
    rng = random.Random(SEED)
    out = [f"# generated by scripts/gen/gen_numeric_type_cases.py (seed {SEED}); do not edit"]
    gen_cast(rng, out)
    gen_round_trunc(rng, out)
    gen_toint(rng, out)
    gen_ints(rng, out)
    gen_remainder_cmp(rng, out)
    gen_overflow(rng, out)
    gen_mod(rng, out)
    gen_rescale(rng, out)
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    path = os.path.join(root, "Server", "tests", "types", "data", "numeric_type_cases.txt")
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")
    print(f"{len(out) - 1} cases written to {path}", file=sys.stderr)


if __name__ == "__main__":
    main()
