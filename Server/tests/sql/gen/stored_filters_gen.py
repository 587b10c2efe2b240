#!/usr/bin/env python3
"""Filters comparing integer and NUMERIC columns with constants, decided
from the columns' stored bytes; writes Server/tests/sql/query/stored_filters.test.

The columns cover every integer width at its limits and NUMERIC of the
common precisions (NUMERIC(15,2) and NUMERIC(17,4), stored at their preset
lengths of 8 and 9 bytes, and NUMERIC(30,3) beyond them), with negative
values, zeros and NULLs. The constants sit on the values and one unit of
the last place beside them, at the column's scale and at others, on either
side of the operator, so that a bound included on the wrong side, a
turned operator, a scale aligned the wrong way or a sign read wrongly
changes the rows. Chains of AND and OR over four or more conditions mix
the comparisons with a condition the evaluator computes in a cell.

The answers come from Python's decimal and the three-valued rules: a
comparison with NULL is NULL, FALSE AND NULL is FALSE, TRUE OR NULL is
TRUE, NOT NULL is NULL, and a filter keeps the rows where it is TRUE.
"""
import os
from decimal import Decimal

# k INT, t TINYINT, s SMALLINT, i INT, b BIGINT, q NUMERIC(15,2), r NUMERIC(17,4), w NUMERIC(30,3)
I8 = 1 << 63
ROWS = [
    (1, 127, 32767, 2147483647, I8 - 1, "24.00", "9999999999999.9999", "123456789012345678901234.567"),
    (2, -128, -32768, -2147483648, -I8, "-24.00", "-9999999999999.9999", "-123456789012345678901234.567"),
    (3, 0, 0, 0, 0, "0.00", "0.0000", "0.000"),
    (4, None, None, None, None, None, None, None),
    (5, 5, 7, 24, 24, "23.99", "0.0001", "24.000"),
    (6, -5, -7, -24, -24, "0.05", "-0.0001", "-0.001"),
    (7, 6, 8, 25, 4294967296, "0.07", "24.0000", "9223372036854775.807"),
    (8, 1, None, 1, -4294967297, "9999999999999.99", None, "24.001"),
    (9, None, 1, None, 1, "-9999999999999.99", "0.0500", None),
]
COLS = {"t": 1, "s": 2, "i": 3, "b": 4, "q": 5, "r": 6, "w": 7}


def val(row, col):
    v = row[COLS[col]]
    return None if v is None else Decimal(v)


def cmp(op, a, b):
    if a is None or b is None:
        return None
    return {"=": a == b, "<>": a != b, "<": a < b, ">": a > b, "<=": a <= b, ">=": a >= b}[op]


def AND(*xs):
    if any(x is False for x in xs):
        return False
    return None if any(x is None for x in xs) else True


def OR(*xs):
    if any(x is True for x in xs):
        return True
    return None if any(x is None for x in xs) else False


def NOT(x):
    return None if x is None else not x


def btw(x, lo, hi, lo_in=True, hi_in=True):
    if x is None:
        return None
    return (x >= lo if lo_in else x > lo) and (x <= hi if hi_in else x < hi)


def c(col, op, k):
    """col op k, k a decimal text."""
    return (f"{col} {op} {k}", lambda r: cmp(op, val(r, col), Decimal(k)))


TURN = {"=": "=", "<>": "<>", "<": ">", ">": "<", "<=": ">=", ">=": "<="}


def rc(k, op, col):
    """k op col: the constant first."""
    return (f"{k} {op} {col}", lambda r: cmp(TURN[op], val(r, col), Decimal(k)))


def b(col, lo, hi):
    return (f"{col} BETWEEN {lo} AND {hi}", lambda r: btw(val(r, col), Decimal(lo), Decimal(hi)))


CASES = [
    # Integers of each width at their limits.
    c("t", ">=", "127"), c("t", "<", "-127"), c("t", "=", "-128"), c("t", "<>", "0"),
    c("s", ">", "32766"), c("s", "<=", "-32768"), c("s", "=", "7"),
    c("i", ">=", "2147483647"), c("i", "<", "-2147483647"), c("i", "<>", "24"), c("i", "<=", "24"),
    c("b", ">", "9223372036854775806"), c("b", "<=", "-9223372036854775808"), c("b", ">=", "4294967296"),
    c("b", "<", "-4294967296"), c("b", "=", "24"),
    rc("24", "<", "i"), rc("24", ">=", "b"), rc("0", "<>", "t"), rc("7", "=", "s"),
    b("i", "-24", "24"), b("b", "-4294967297", "1"), b("t", "6", "5"), b("s", "-7", "-7"),
    # NUMERIC(15,2) (8 bytes stored): constants at its scale, at none and at more.
    c("q", "<", "24"), c("q", "<=", "24"), c("q", ">", "23.99"), c("q", "=", "24.0"),
    c("q", "<", "24.001"), c("q", ">", "-24.001"), c("q", "<>", "0"), c("q", ">=", "9999999999999.99"),
    c("q", "<", "-9999999999999.98"), c("q", "=", "0.050"),
    rc("24", ">", "q"), rc("0.05", "<=", "q"), rc("-24", "=", "q"),
    b("q", "0.05", "0.07"), b("q", "0.04", "0.06"), b("q", "0.051", "0.07"), b("q", "0.07", "0.05"),
    b("q", "-24", "23.999"),
    # NUMERIC(17,4) (9 bytes stored) and NUMERIC(30,3) (longer, beyond 63 bits).
    c("r", ">", "9999999999999.9998"), c("r", "<", "0"), c("r", ">=", "0.0001"), c("r", "=", "24"),
    c("r", "<=", "-0.00005"), rc("0.05", "=", "r"), b("r", "-0.0001", "0.0001"),
    c("w", ">", "24"), c("w", "<", "-0.0005"), c("w", ">=", "9223372036854775.807"),
    c("w", "<", "123456789012345678901234.568"), b("w", "-0.001", "24.0005"),
    # Chains of four and more: every operand is needed where none decides
    # (row 9 has a NULL among TRUEs).
    (f"q < 24 AND b <> 0 AND i > -25 AND r >= -0.0001 AND s <> 5",
     lambda r: AND(cmp("<", val(r, "q"), 24), cmp("<>", val(r, "b"), 0), cmp(">", val(r, "i"), -25),
                   cmp(">=", val(r, "r"), Decimal("-0.0001")), cmp("<>", val(r, "s"), 5))),
    (f"q > 100 OR t < 0 OR s = 1 OR w = 24",
     lambda r: OR(cmp(">", val(r, "q"), 100), cmp("<", val(r, "t"), 0), cmp("=", val(r, "s"), 1),
                  cmp("=", val(r, "w"), 24))),
    (f"q BETWEEN 0.05 AND 0.07 AND (t = 5 OR i = 25 OR k + 0 = 6) AND b >= -24 AND k + 0 < 9",
     lambda r: AND(btw(val(r, "q"), Decimal("0.05"), Decimal("0.07")),
                   OR(cmp("=", val(r, "t"), 5), cmp("=", val(r, "i"), 25), r[0] == 6),
                   cmp(">=", val(r, "b"), -24), r[0] < 9)),
    (f"(q < 0 AND t < 0) OR (s > 0 AND r > 0) OR (i = 0 AND w = 0) OR b = 4294967296",
     lambda r: OR(AND(cmp("<", val(r, "q"), 0), cmp("<", val(r, "t"), 0)),
                  AND(cmp(">", val(r, "s"), 0), cmp(">", val(r, "r"), 0)),
                  AND(cmp("=", val(r, "i"), 0), cmp("=", val(r, "w"), 0)), cmp("=", val(r, "b"), 4294967296))),
    (f"NOT (q < 24 AND t > 0 AND s > 0)",
     lambda r: NOT(AND(cmp("<", val(r, "q"), 24), cmp(">", val(r, "t"), 0), cmp(">", val(r, "s"), 0)))),
    (f"NOT (q > 24 OR t < 0 OR r < 0)",
     lambda r: NOT(OR(cmp(">", val(r, "q"), 24), cmp("<", val(r, "t"), 0), cmp("<", val(r, "r"), 0)))),
]


def text(v):
    return "NULL" if v is None else str(v)


def truth(v):
    return {None: "NULL", True: "true", False: "false"}[v]


# A table of 128,000 rows for the order a scan takes an AND of such
# conditions in: 1,000 rows of pseudo-random values (NULLs among them)
# doubled seven times, each copy with a moved up by one, so that which
# condition rejects most rows changes from one part of the table to the
# next and the order is chosen again while the scan runs.
BIG_BASE = 1000


def big_rows():
    rows = []
    x = 12345
    for k in range(1, BIG_BASE + 1):
        x = (x * 1103515245 + 12345) % (1 << 31)
        a = None if x % 97 == 0 else x % 10
        q = None if x % 89 == 0 else Decimal((x >> 8) % 5000) / 100
        d = None if x % 83 == 0 else (x >> 4) % 2000
        rows.append((k, a, q, d))
    n = BIG_BASE
    for _ in range(7):
        rows += [(k + n, None if a is None else a + 1, q, d) for k, a, q, d in rows]
        n *= 2
    return rows


BIG_CASES = [
    ("a BETWEEN 3 AND 12 AND q < 25 AND d >= 500",
     lambda a, q, d: AND(btw(a, 3, 12), cmp("<", q, 25), cmp(">=", d, 500))),
    ("q >= 10.5 AND a < 6 AND d < 1900 AND a <> 2",
     lambda a, q, d: AND(cmp(">=", q, Decimal("10.5")), cmp("<", a, 6), cmp("<", d, 1900), cmp("<>", a, 2))),
    ("d BETWEEN 100 AND 1999 AND a >= 4 AND q > 0.5",
     lambda a, q, d: AND(btw(d, 100, 1999), cmp(">=", a, 4), cmp(">", q, Decimal("0.5")))),
]


def big_table():
    rows = big_rows()
    out = ["statement ok", "CREATE TABLE sf_big (k INT, a INT, q NUMERIC(15,2), d INT)", "",
           "statement ok", "INSERT INTO sf_big VALUES " +
           ", ".join("(%d, %s, %s, %s)" % (k, text(a), text(q), text(d)) for k, a, q, d in rows[:BIG_BASE]), ""]
    n = BIG_BASE
    # Copies of at most 8,000 rows a statement: a transaction changes at
    # most 10,000 rows by default.
    for _ in range(7):
        for lo in range(1, n + 1, 8000):
            out += ["statement ok", f"INSERT INTO sf_big SELECT k + {n}, a + 1, q, d FROM sf_big "
                    f"WHERE k BETWEEN {lo} AND {min(n, lo + 7999)}", ""]
        n *= 2
    for sql, f in BIG_CASES:
        kept = [k for k, a, q, d in rows if f(a, q, d) is True]
        out += ["query TT nosort", f"SELECT COUNT(*), SUM(k) FROM sf_big WHERE {sql}", "----",
                f"{len(kept)} {sum(kept) if kept else 'NULL'}", ""]
    out += ["statement ok", "DROP TABLE sf_big", ""]
    return out


def main():
    out = ["# Filters of integer and NUMERIC columns against constants; written by gen/stored_filters_gen.py.", ""]
    vals = ", ".join("(%s)" % ", ".join(text(v) for v in r) for r in ROWS)
    out += ["statement ok",
            "CREATE TABLE sf_t (k INT, t TINYINT, s SMALLINT, i INT, b BIGINT, q NUMERIC(15,2), r NUMERIC(17,4), "
            "w NUMERIC(30,3))", "", "statement ok", f"INSERT INTO sf_t VALUES {vals}", ""]
    for sql, f in CASES:
        out += ["query T nosort", f"SELECT k FROM sf_t WHERE {sql} ORDER BY k", "----"]
        out += [str(r[0]) for r in ROWS if f(r) is True]
        out.append("")
    # The comparisons as values, where NULL and FALSE differ, a few at a time.
    for at in range(0, len(CASES), 8):
        shown = CASES[at:at + 8]
        out += ["query " + "T" * (len(shown) + 1) + " nosort",
                "SELECT k, " + ", ".join(f"({sql})" for sql, _ in shown) + " FROM sf_t ORDER BY k", "----"]
        for r in ROWS:
            out.append(" ".join([str(r[0])] + [truth(f(r)) for _, f in shown]))
        out.append("")
    out += ["statement ok", "DROP TABLE sf_t", ""]
    out += big_table()
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "..", "query", "stored_filters.test"), "w") as f:
        f.write("\n".join(out))


if __name__ == "__main__":
    main()
