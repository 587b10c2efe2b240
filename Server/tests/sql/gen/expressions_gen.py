#!/usr/bin/env python3
"""Writes ../query/expressions.test: single-expression queries whose expected
values SQLite computes. Only forms whose meaning both engines share are
listed. Booleans print as true/false, NULL as NULL, numbers through the
record's type letter (I: integer, R: three decimals), text as it is.

Run from this directory: python3 expressions_gen.py > ../query/expressions.test
"""
import sqlite3

T, F, U = "(1 = 1)", "(1 = 0)", "CAST(NULL AS BOOLEAN)"
NAMES = {T: "TRUE", F: "FALSE", U: "UNKNOWN"}

# (kind, expression): kind B boolean, I integer, R numeric, T text.
CASES = []
for a in (T, F, U):
    CASES.append(("B", f"NOT {a}"))
    for b in (T, F, U):
        CASES.append(("B", f"{a} AND {b}"))
        CASES.append(("B", f"{a} OR {b}"))
CASES += [
    ("B", "NULL IS NULL"),
    ("B", "1 = NULL"),
    ("B", "NULL = 1"),
    ("B", "NULL = NULL"),
    ("B", "1 < NULL"),
    ("B", "NULL <> 1"),
    ("B", "NOT (1 = NULL)"),
    ("B", "(1 = NULL) OR (1 = 1)"),
    ("B", "1 IS NULL"),
    ("B", "1 IS NOT NULL"),
    ("B", "3 BETWEEN 1 AND 5"),
    ("B", "6 BETWEEN 1 AND 5"),
    ("B", "NULL BETWEEN 1 AND 5"),
    ("B", "1 IN (1, NULL)"),
    ("B", "2 IN (1, NULL)"),
    ("B", "2 NOT IN (1, NULL)"),
    ("B", "2 IN (1, 3)"),
    ("B", "2 NOT IN (1, 3)"),
    ("B", "'a' < 'b'"),
    ("B", "'abc' = 'abc'"),
    ("B", "2 > 1.5"),
    ("B", "'ab' LIKE 'a%'"),
    ("B", "'ab' LIKE 'b%'"),
    ("I", "1 + 2 * 3"),
    ("I", "(1 + 2) * 3"),
    ("I", "10 - 3 - 2"),
    ("I", "-(4)"),
    ("I", "ABS(-3)"),
    ("I", "COALESCE(NULL, 2)"),
    ("I", "COALESCE(NULL, NULL, 3)"),
    ("I", "NULLIF(1, 1)"),
    ("I", "NULLIF(1, 2)"),
    ("I", "CASE WHEN 1 = 1 THEN 10 ELSE 20 END"),
    ("I", "CASE WHEN 1 = 0 THEN 10 END"),
    ("I", "CASE 2 WHEN 1 THEN 10 WHEN 2 THEN 20 ELSE 30 END"),
    ("I", "CAST('12' AS INTEGER)"),
    ("I", "CAST(' 42 ' AS INTEGER)"),
    ("I", "1 + NULL"),
    ("I", "2147483647 + 1"),
    ("R", "2.5 * 2"),
    ("R", "1.25 + 2.5"),
    ("R", "10.5 - 0.25"),
    ("R", "CAST(3 AS DOUBLE) / 2"),
    ("T", "'a' || 'b'"),
    ("T", "CASE WHEN 1 = 1 THEN 'yes' ELSE 'no' END"),
    ("T", "CAST(12 AS VARCHAR(10))"),
]


def text(kind, v):
    if v is None:
        return "NULL"
    if kind == "B":
        return "true" if v else "false"
    if kind == "I":
        return str(int(v))
    if kind == "R":
        return "%.3f" % float(v)
    return str(v) if str(v) != "" else "(empty)"


def main():
    db = sqlite3.connect(":memory:")
    print("# Expressions evaluated by the server, one query each; the expected")
    print("# values come from SQLite (gen/expressions_gen.py writes this file).")
    print("# The truth cases combine TRUE (1 = 1), FALSE (1 = 0) and UNKNOWN")
    print("# (a NULL BOOLEAN) under NOT, AND and OR.")
    for kind, expr in CASES:
        sqlite_expr = expr.replace("AS DOUBLE", "AS REAL").replace("AS VARCHAR(10)", "AS TEXT")
        (v,) = db.execute(f"SELECT {sqlite_expr}").fetchone()
        letter = {"B": "T", "I": "I", "R": "R", "T": "T"}[kind]
        print()
        print(f"query {letter}")
        print(f"SELECT {expr}")
        print("----")
        print(text(kind, v))


if __name__ == "__main__":
    main()
