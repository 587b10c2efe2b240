#!/usr/bin/env python3
"""MOD over integer columns as SQL reaches it; writes
Server/tests/sql/int_sysfuncs/int_mod.test.

MOD of two integers takes the NUMERIC function: the remainder of the
truncating division with the sign of the dividend (PostgreSQL 15's mod()
gives the same values for integers; Python's % does not, so the remainder is
computed from abs values here). The % operator of BIGINT gives the same
values as a BIGINT. A zero divisor raises error 19005 under the default
division-by-zero setting.
"""
import os
from decimal import Decimal

from slt_rows import trunc_mod as tmod

LIM = 1 << 63
ROWS = [
    (1, 7, 1007), (2, -7, -1007), (3, 0, 3), (4, LIM - 1, 2147483647), (5, -LIM, -2147483648),
    (6, None, 5), (7, 123456789012345, None), (8, -999, 999), (9, 1000, -1000), (10, 2007, 7),
]



def cell(v):
    return "NULL" if v is None else str(v)


def main():
    out = ["# MOD and % over BIGINT and INTEGER columns; written by gen/int_mod_gen.py.", ""]
    vals = ", ".join(f"({k}, {cell(b)}, {cell(i)})" for k, b, i in ROWS)
    out += ["statement ok", "CREATE TABLE im_t (k INT, b BIGINT, i INT)", "",
            "statement ok", f"INSERT INTO im_t VALUES {vals}", ""]
    out += ["# The sign follows the dividend; the smallest BIGINT by -1 is 0 (MOD and %).",
            "query TTTTTTT nosort",
            "SELECT k, MOD(b, 1000), MOD(i, -7), MOD(b, i), MOD(b, -1), b % 1000, b % -1 FROM im_t ORDER BY k", "----"]
    for k, b, i in ROWS:
        out.append(" ".join(cell(v) for v in (k, tmod(b, 1000), tmod(i, -7),
                                              tmod(b, i), tmod(b, -1), tmod(b, 1000), tmod(b, -1))))
    out += ["", "# A filter on the remainder, as the benchmarks run it.",
            "query TT nosort", "SELECT k, b FROM im_t WHERE MOD(b, 1000) = 7 ORDER BY k", "----"]
    for k, b, i in ROWS:
        if b is not None and tmod(b, 1000) == 7:
            out.append(f"{k} {b}")
    out += ["", "# Scaled operands keep the larger scale (trailing zeros are not printed).",
            "query TTTT nosort", "SELECT MOD(1.5, 1), MOD(-7.5, 2), MOD(b, 0.3), MOD(10.00, 3) FROM im_t WHERE k = 2",
            "----",
            " ".join(str(v.normalize()) if v != 0 else "0" for v in
                     (Decimal("1.5") % 1, Decimal("-7.5") % 2, Decimal(-7) % Decimal("0.3"), Decimal("10.00") % 3)),
            "", "statement error [E19005] 除数为0", "SELECT MOD(b, 0) FROM im_t WHERE k = 1", "",
            "statement error [E19005] 除数为0", "SELECT MOD(i, b) FROM im_t WHERE k = 3", "",
            "statement ok", "DROP TABLE im_t", ""]
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "..", "int_sysfuncs", "int_mod.test"), "w") as f:
        f.write("\n".join(out))


if __name__ == "__main__":
    main()
