#!/usr/bin/env python3
"""Writes ../query/rewrites.test: queries whose plans the planner's rewrites
change (FROM sub-queries merged or given the outer conditions, outer joins
turned inner, contradictory constraints, correlated EXISTS, IN, scalar and
COUNT sub-queries decorrelated into keyed lookups). The rows come from
SQLite over the same tables, which hold NULL keys and NULL compared values.

Run from this directory: python3 rewrites_gen.py > ../query/rewrites.test
"""
import sqlite3
import textwrap

O_ROWS = [(1, 10, 1), (2, 20, 5), (3, None, 2), (None, 40, 3), (4, 4, None), (5, 50, 7), (6, 6, 6), (None, None, None)]
I_ROWS = [(1, 10), (1, 3), (2, 5), (2, None), (3, 7), (None, 9), (5, 50), (5, 49), (7, 1)]
N_ROWS = [(None,), (5,), (5,), (6,), (1,)]

SETUP = [
    "CREATE TABLE rw_o (k INTEGER, x INTEGER, a INTEGER)",
    "CREATE TABLE rw_i (k INTEGER, v INTEGER)",
    "CREATE TABLE rw_n (a INTEGER)",
]


def values(rows):
    return ", ".join("(" + ", ".join("NULL" if v is None else str(v) for v in r) + ")" for r in rows)


INSERTS = [
    f"INSERT INTO rw_o VALUES {values(O_ROWS)}",
    f"INSERT INTO rw_i VALUES {values(I_ROWS)}",
    f"INSERT INTO rw_n VALUES {values(N_ROWS)}",
]

# (comment, types, query) run in both engines.
CASES = [
    ("Contradictions give no row; a >= 5 AND a <= 5 the rows with 5 (a NULL a among them).", "I",
     "SELECT a FROM rw_n WHERE a = 1 AND a = 2"),
    (None, "I", "SELECT a FROM rw_n WHERE a > 5 AND a < 5"),
    (None, "I", "SELECT a FROM rw_n WHERE a >= 5 AND a <= 5"),
    (None, "I", "SELECT a FROM rw_n WHERE a > 1 AND a < 10 AND a <= 5"),
    (None, "I", "SELECT a FROM rw_n WHERE a BETWEEN 1 AND 5 AND a BETWEEN 5 AND 9"),
    (None, "II", "SELECT rw_o.k, rw_i.v FROM rw_o, rw_i WHERE rw_o.k = rw_i.k AND rw_o.k = 1 AND rw_i.k = 2"),
    ("Constraints carried along an equality between tables.", "II",
     "SELECT rw_o.k, rw_i.v FROM rw_o, rw_i WHERE rw_o.k = rw_i.k AND rw_o.k > 2"),
    (None, "II", "SELECT rw_o.k, rw_i.v FROM rw_o, rw_i WHERE rw_o.k = rw_i.k AND rw_o.k IN (1, 5)"),
    (None, "II", "SELECT rw_o.k, rw_i.k FROM rw_o, rw_i WHERE rw_o.k < rw_i.k AND rw_o.k = 5"),
    ("FROM sub-queries merged into the outer query, or given its conditions.", "II",
     "SELECT s.k, s.c FROM (SELECT k, x + 1 AS c FROM rw_o WHERE a > 1) s WHERE s.c > 10"),
    (None, "II", "SELECT s.k, t.v FROM (SELECT k FROM rw_o WHERE x IS NOT NULL) s, rw_i t WHERE s.k = t.k"),
    (None, "I", "SELECT s.c FROM (SELECT DISTINCT x + 1 AS c FROM rw_o) s WHERE s.c > 10"),
    (None, "II", "SELECT s.k, s.n FROM (SELECT k, COUNT(*) AS n FROM rw_i GROUP BY k) s WHERE s.k > 1"),
    (None, "I", "SELECT u.v FROM (SELECT s.v FROM (SELECT v, k FROM rw_i WHERE k > 1) s WHERE s.v < 10) u"),
    ("Outer joins: a WHERE that rejects NULLs makes them inner, IS NULL keeps them.", "II",
     "SELECT rw_o.k, rw_i.v FROM rw_o LEFT JOIN rw_i ON rw_o.k = rw_i.k WHERE rw_i.v = 5"),
    (None, "II", "SELECT rw_o.k, rw_i.v FROM rw_o LEFT JOIN rw_i ON rw_o.k = rw_i.k WHERE rw_i.v IS NULL"),
    (None, "II", "SELECT rw_o.k, rw_i.v FROM rw_o LEFT JOIN rw_i ON rw_o.k = rw_i.k WHERE rw_i.v > 4"),
    (None, "II", "SELECT rw_o.k, rw_i.v FROM rw_o LEFT JOIN rw_i ON rw_o.k = rw_i.k WHERE rw_o.k > 2"),
    (None, "II", "SELECT rw_o.k, rw_i.v FROM rw_o LEFT JOIN rw_i ON rw_o.k = rw_i.k AND rw_i.v > 4"),
    (None, "II", "SELECT rw_o.k, rw_i.v FROM rw_o LEFT JOIN rw_i ON rw_o.k = rw_i.k AND rw_o.x > 5"),
    (None, "II", "SELECT rw_o.k, s.v FROM rw_o LEFT JOIN (SELECT k, v FROM rw_i WHERE v < 10) s ON rw_o.k = s.k"),
    (None, "III", "SELECT rw_o.k, s.v, s.one FROM rw_o LEFT JOIN (SELECT k, v, 1 AS one FROM rw_i) s ON rw_o.k = s.k"),
    (None, "II", "SELECT rw_o.k, rw_i.v FROM rw_o JOIN rw_i ON rw_o.k = rw_i.k AND rw_i.v > 4 WHERE rw_o.x > 5"),
    ("Correlated EXISTS and NOT EXISTS with an equality key (NULL keys never match).", "I",
     "SELECT k FROM rw_o WHERE EXISTS (SELECT 1 FROM rw_i WHERE rw_i.k = rw_o.k AND rw_i.v > 4)"),
    (None, "I", "SELECT k FROM rw_o WHERE NOT EXISTS (SELECT 1 FROM rw_i WHERE rw_i.k = rw_o.k AND rw_i.v > 4)"),
    (None, "I", "SELECT k FROM rw_o WHERE EXISTS (SELECT 1 FROM rw_i WHERE rw_i.k = rw_o.k AND rw_i.v > rw_o.a)"),
    (None, "I", "SELECT k FROM rw_o WHERE EXISTS (SELECT 1 FROM rw_i WHERE rw_i.k = rw_o.k AND rw_o.x > 15)"),
    (None, "I", "SELECT k FROM rw_o WHERE EXISTS (SELECT 1 FROM rw_i WHERE rw_i.k > rw_o.k)"),
    ("Correlated IN and NOT IN with a key, NULL compared values among them.", "I",
     "SELECT k FROM rw_o WHERE a IN (SELECT v FROM rw_i WHERE rw_i.k = rw_o.k)"),
    (None, "I", "SELECT k FROM rw_o WHERE a NOT IN (SELECT v FROM rw_i WHERE rw_i.k = rw_o.k)"),
    (None, "I", "SELECT k FROM rw_o WHERE x IN (SELECT v FROM rw_i WHERE v > 5)"),
    ("Scalar sub-queries: COUNT is 0 without rows, MAX is NULL.", "II",
     "SELECT k, (SELECT COUNT(*) FROM rw_i WHERE rw_i.k = rw_o.k) FROM rw_o"),
    (None, "II", "SELECT k, (SELECT MAX(v) FROM rw_i WHERE rw_i.k = rw_o.k) FROM rw_o"),
    (None, "I", "SELECT k FROM rw_o WHERE (SELECT COUNT(*) FROM rw_i WHERE rw_i.k = rw_o.k) = 0"),
    (None, "I", "SELECT k FROM rw_o WHERE 2 = (SELECT COUNT(*) FROM rw_i WHERE rw_i.k = rw_o.k)"),
    (None, "I", "SELECT k FROM rw_o WHERE x = (SELECT MAX(v) FROM rw_i WHERE rw_i.k = rw_o.k)"),
    (None, "I", "SELECT k FROM rw_o WHERE x > (SELECT MIN(v) FROM rw_i WHERE rw_i.k = rw_o.k)"),
    (None, "I", "SELECT k FROM rw_o WHERE x = (SELECT v FROM rw_i WHERE rw_i.k = rw_o.k AND v > 9)"),
    (None, "I", "SELECT k FROM rw_o WHERE x = (SELECT MAX(v) FROM rw_i WHERE rw_i.k = rw_o.k AND rw_o.a > 1)"),
    (None, "I", "SELECT k FROM rw_o WHERE NOT (x = (SELECT MAX(v) FROM rw_i WHERE rw_i.k = rw_o.k))"),
]


def text(v):
    return "NULL" if v is None else str(v)


def emit_query(types, sql, rows):
    print()
    print(f"query {types} rowsort")
    print(sql)
    print("----")
    for r in sorted(" ".join(text(v) for v in row) for row in rows):
        print(r)


def main():
    db = sqlite3.connect(":memory:")
    for s in SETUP + INSERTS:
        db.execute(s)
    print("# Queries the planner's rewrites change: merged and filtered FROM")
    print("# sub-queries, outer joins turned inner, contradictions, decorrelated")
    print("# sub-queries. Expected rows come from SQLite through")
    print("# gen/rewrites_gen.py, which writes this file.")
    for s in SETUP + INSERTS:
        print()
        print("statement ok")
        print(s)
    for comment, types, sql in CASES:
        if comment:
            print()
            for line in textwrap.wrap(comment, 72):
                print("# " + line)
        emit_query(types, sql, db.execute(sql).fetchall())


if __name__ == "__main__":
    main()
