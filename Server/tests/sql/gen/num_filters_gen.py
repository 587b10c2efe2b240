#!/usr/bin/env python3
"""Comparisons over NUMERIC casts and MOD of integer and NUMERIC columns in
filters; writes Server/tests/sql/int_sysfuncs/num_filters.test.

MOD of integers takes the NUMERIC function, so a filter such as
MOD(b, 1000) = 7 compares CAST(MOD(CAST(b AS NUMERIC), 1000) AS
NUMERIC(38,6)) with 7.000000. The answers here come from Python's decimal
with the same rules: the remainder of the truncating division has the sign
of the dividend, a NULL operand makes the comparison NULL (NOT of NULL
selects nothing), and a cast into NUMERIC(p, s) of a value that needs more
than p - s integer digits raises 17105. The rows reach past 32 and 63 bits
and the smallest BIGINT, where machine integers would overflow.
"""
import os
from decimal import ROUND_HALF_UP, Decimal

from slt_rows import trunc_mod as tmod

LIM = 1 << 63
# k, b BIGINT, i INT, s SMALLINT, n NUMERIC(22,3)
ROWS = [
    (1, 7, 3, 1, "1.500"), (2, -7, -3, -1, "-7.250"), (3, 0, 0, 0, "0.000"),
    (4, 2007, 2147483647, 32767, "7.000"), (5, -2007, -2147483648, -32768, "-7.000"),
    (6, None, None, None, None), (7, LIM - 1, 10, 7, "9223372036854775.807"),
    (8, -LIM, 17, -7, "-9223372036854775.808"), (9, (1 << 32) + 7, 4294967, 1000, "1000000000000000000.000"),
    (10, 1000, 1007, 999, "2.000"), (11, -(1 << 32) - 1007, None, 3, "-0.001"),
]



def num(x):
    return None if x is None else Decimal(x)


def rnd(x, places):
    return None if x is None else Decimal(x).quantize(Decimal(1).scaleb(-places), rounding=ROUND_HALF_UP)


def cmp(op, a, b):
    if a is None or b is None:
        return None
    return {"=": a == b, "<>": a != b, "<": a < b, ">": a > b, "<=": a <= b, ">=": a >= b}[op]


def NOT(v):
    return None if v is None else not v


# (filter, truth of a row (k, b, i, s, n)); Decimal compares by value, as
# the NUMERIC comparison does whatever the scales.
CASES = [
    ("MOD(b, 1000) = 7", lambda r: cmp("=", tmod(r[1], 1000), 7)),
    ("MOD(b, -1000) = -7", lambda r: cmp("=", tmod(r[1], -1000), -7)),
    ("MOD(b, 1000) < 0", lambda r: cmp("<", tmod(r[1], 1000), 0)),
    ("MOD(b, 1000) >= 7", lambda r: cmp(">=", tmod(r[1], 1000), 7)),
    ("MOD(b, 1000) = 7.5", lambda r: cmp("=", tmod(r[1], 1000), Decimal("7.5"))),
    ("MOD(b, 1000) <> 7", lambda r: cmp("<>", tmod(r[1], 1000), 7)),
    ("NOT (MOD(i, 7) = 3)", lambda r: NOT(cmp("=", tmod(r[2], 7), 3))),
    ("MOD(i, 7) > 2", lambda r: cmp(">", tmod(r[2], 7), 2)),
    ("MOD(i, 1000) <= -7", lambda r: cmp("<=", tmod(r[2], 1000), -7)),
    ("MOD(s, 3) <> 0", lambda r: cmp("<>", tmod(r[3], 3), 0)),
    ("MOD(b, 10) = MOD(i, 10)", lambda r: cmp("=", tmod(r[1], 10), tmod(r[2], 10))),
    ("MOD(b, -1) = 0", lambda r: cmp("=", tmod(r[1], -1), 0)),
    ("MOD(b, 4294967296) = 7", lambda r: cmp("=", tmod(r[1], 1 << 32), 7)),
    ("MOD(b, 9223372036854775807) = 0", lambda r: cmp("=", tmod(r[1], LIM - 1), 0)),
    ("CAST(s AS NUMERIC) = 7", lambda r: cmp("=", r[3], 7)),
    ("CAST(MOD(b, 1000000) AS NUMERIC(14,4)) < -1007", lambda r: cmp("<", tmod(r[1], 1000000), -1007)),
    ("CAST(i AS NUMERIC) = n", lambda r: cmp("=", r[2], num(r[4]))),
    ("n = MOD(b, 10)", lambda r: cmp("=", num(r[4]), tmod(r[1], 10))),
    ("n > CAST(s AS NUMERIC)", lambda r: cmp(">", num(r[4]), r[3])),
    ("CAST(CAST(s AS NUMERIC) AS NUMERIC(10,4)) = 7", lambda r: cmp("=", r[3], 7)),
    ("CAST(n AS NUMERIC(30,6)) = -7.25", lambda r: cmp("=", num(r[4]), Decimal("-7.25"))),
    # An integer constant against the column's scale, and integer columns
    # cast with a precision and a scale against constants of other scales.
    ("n < 2", lambda r: cmp("<", num(r[4]), 2)),
    ("n >= -7", lambda r: cmp(">=", num(r[4]), -7)),
    ("n BETWEEN -7 AND 2", lambda r: None if r[4] is None else -7 <= num(r[4]) <= 2),
    ("n > 9223372036854775", lambda r: cmp(">", num(r[4]), 9223372036854775)),
    ("CAST(i AS NUMERIC(20,2)) < 7.5", lambda r: cmp("<", r[2], Decimal("7.5"))),
    ("CAST(s AS NUMERIC(8,3)) = n", lambda r: cmp("=", r[3], num(r[4]))),
    ("CAST(b AS NUMERIC(38,2)) >= 2007", lambda r: cmp(">=", r[1], 2007)),
    # A NUMERIC column widened to a larger scale orders as the column does;
    # one narrowed rounds half away from zero first (-7.250 is -7.3).
    ("CAST(n AS NUMERIC(38,6)) > 1.5", lambda r: cmp(">", num(r[4]), Decimal("1.5"))),
    ("CAST(n AS NUMERIC(25,5)) <= -7.25", lambda r: cmp("<=", num(r[4]), Decimal("-7.25"))),
    ("CAST(n AS NUMERIC(30,6)) BETWEEN -7.25 AND 1.5",
     lambda r: None if r[4] is None else Decimal("-7.25") <= num(r[4]) <= Decimal("1.5")),
    ("CAST(n AS NUMERIC(30,1)) = -7.3", lambda r: cmp("=", rnd(r[4], 1), Decimal("-7.3"))),
    ("CAST(n AS NUMERIC(30,2)) = 0", lambda r: cmp("=", rnd(r[4], 2), 0)),
]
# Filters that raise on some row: the casts' precision (17005; a CAST to
# NUMERIC without a precision is NUMERIC(12,0)) and a zero divisor (19005)
# are still checked.
ERRORS = [
    ("CAST(MOD(b, 10000000000000) AS NUMERIC(14,2)) > 0", "E17005"),
    ("CAST(b AS NUMERIC) = 2007", "E17005"),
    ("CAST(i AS NUMERIC(6,2)) > 0", "E17105"),
    # A widening past the precision raises for a row that needs more
    # integer digits (9223372036854775.807 into 6 - 3 or 18 - 5 of them),
    # where the value fits 64 bits (those of rows 8 and 9 do not).
    ("k = 7 AND CAST(n AS NUMERIC(6,3)) > 0", "E17005"),
    ("k = 7 AND CAST(n AS NUMERIC(18,5)) > 0", "E17005"),
    ("MOD(b, 0) = 1", "E19005"),
    ("MOD(b, i - i) = 1", "E19005"),
]


# HAVING over a SUM of a NUMERIC(15,2) column: the sum has no declared
# scale, so the comparison with an integer widens both sides to
# NUMERIC(38,6). Groups on both sides of 300, one of NULLs only, one whose
# sum at six places needs more than 64 bits.
GROUPS = [(1, "100.00"), (1, "200.00"), (2, "300.01"), (3, None), (3, None), (4, "-400.00"), (4, "700.50"),
          (5, "9999999999999.99"), (5, "-9999999999700.00"), (6, "299.99"), (7, "9999999999999.99"),
          (7, "9999999999999.99")]
HAVINGS = [
    ("SUM(n) > 300", lambda t: cmp(">", t, 300)),
    ("SUM(n) >= 300", lambda t: cmp(">=", t, 300)),
    ("SUM(n) BETWEEN 300 AND 300.5", lambda t: None if t is None else 300 <= t <= Decimal("300.5")),
    ("SUM(n) < 300.005", lambda t: cmp("<", t, Decimal("300.005"))),
]


def group_sums():
    sums = {}
    for g, n in GROUPS:
        if n is not None:
            sums[g] = sums.get(g, Decimal(0)) + Decimal(n)
        else:
            sums.setdefault(g, None)
    return sums


def cell(v):
    return "NULL" if v is None else str(v)


def main():
    out = ["# Comparisons over NUMERIC casts and MOD in filters; written by gen/num_filters_gen.py.", ""]
    vals = ", ".join(f"({k}, {cell(b)}, {cell(i)}, {cell(s)}, {cell(n)})" for k, b, i, s, n in ROWS)
    out += ["statement ok", "CREATE TABLE nf_t (k INT, b BIGINT, i INT, s SMALLINT, n NUMERIC(22,3))", "",
            "statement ok", f"INSERT INTO nf_t VALUES {vals}", ""]
    for sql, truth in CASES:
        ks = [r[0] for r in ROWS if truth(r) is True]
        out += ["query T nosort", f"SELECT k FROM nf_t WHERE {sql} ORDER BY k", "----"]
        out += [str(k) for k in ks]
        out.append("")
    # The comparisons as values: NULL is neither TRUE nor FALSE.
    shown = CASES[:4] + CASES[6:8] + CASES[14:]
    out += ["query " + "T" * (len(shown) + 1) + " nosort",
            "SELECT k, " + ", ".join(f"({sql})" for sql, _ in shown) + " FROM nf_t ORDER BY k", "----"]
    for r in ROWS:
        out.append(" ".join([str(r[0])] + [{None: "NULL", True: "true", False: "false"}[t(r)] for _, t in shown]))
    out.append("")
    for sql, code in ERRORS:
        out += [f"statement error [{code}]", f"SELECT k FROM nf_t WHERE {sql}", ""]
    out += ["statement ok", "DROP TABLE nf_t", ""]
    out += ["statement ok", "CREATE TABLE nf_g (g INT, n NUMERIC(15,2))", "", "statement ok",
            "INSERT INTO nf_g VALUES " + ", ".join(f"({g}, {cell(n)})" for g, n in GROUPS), ""]
    sums = group_sums()
    for sql, truth in HAVINGS:
        out += ["query T nosort", f"SELECT g FROM nf_g GROUP BY g HAVING {sql} ORDER BY g", "----"]
        out += [str(g) for g in sorted(sums) if truth(sums[g]) is True]
        out.append("")
    # The same behind an IN, as a semi-join's inner side, and over no rows.
    out += ["query T nosort", "SELECT COUNT(*) FROM nf_g WHERE g IN (SELECT g FROM nf_g GROUP BY g HAVING SUM(n) > 300)",
            "----", str(sum(1 for g, _ in GROUPS if sums[g] is not None and sums[g] > 300)), ""]
    out += ["query T nosort", "SELECT g FROM nf_g WHERE g < 0 GROUP BY g HAVING SUM(n) > 300", "----", ""]
    out += ["statement ok", "DROP TABLE nf_g", ""]
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "..", "int_sysfuncs", "num_filters.test"), "w") as f:
        f.write("\n".join(out))


if __name__ == "__main__":
    main()
