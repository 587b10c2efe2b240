#!/usr/bin/env python3
"""Reference rows of joins over three small tables with NULL and duplicate
keys, computed by SQLite (3.39 or later: RIGHT and FULL joins).

Writes Server/tests/planner/data/join_cases.txt: first the tables,

    T name col col ...
    V value value ...        (one line per row, NULL for NULL)

then per query

    Q sql text
    R value value ...        (the result rows, sorted as text)

and an empty line. The planner's runner compares its rows, as a sorted
multiset, with these.
"""
import os
import sqlite3

TABLES = [
    ("J1", ["A", "B"], [(1, 10), (2, 20), (2, 21), (None, 30), (4, 40), (5, None)]),
    ("J2", ["K", "C"], [(2, 200), (2, 201), (3, 300), (None, 400), (5, 500), (6, None)]),
    ("J3", ["M", "D"], [(200, 1), (300, 2), (300, 3), (None, 4), (999, 5)]),
]

QUERIES = [
    # equality keys: hash joins
    "SELECT J1.A, J1.B, J2.K, J2.C FROM J1, J2 WHERE J1.A = J2.K",
    "SELECT J1.A, J1.B, J2.K, J2.C FROM J1 LEFT JOIN J2 ON J1.A = J2.K",
    "SELECT J1.A, J1.B, J2.K, J2.C FROM J1 RIGHT JOIN J2 ON J1.A = J2.K",
    "SELECT J1.A, J1.B, J2.K, J2.C FROM J1 FULL JOIN J2 ON J1.A = J2.K",
    # the same written without an equality: nested loops
    "SELECT J1.A, J1.B, J2.K, J2.C FROM J1 LEFT JOIN J2 ON J1.A <= J2.K AND J1.A >= J2.K",
    "SELECT J1.A, J1.B, J2.K, J2.C FROM J1 FULL JOIN J2 ON J1.A <= J2.K AND J1.A >= J2.K",
    # no equality keys
    "SELECT J1.A, J2.K FROM J1, J2 WHERE J1.A < J2.K",
    "SELECT J1.A, J2.K FROM J1 LEFT JOIN J2 ON J1.A < J2.K",
    "SELECT J1.A, J2.K FROM J1 RIGHT JOIN J2 ON J1.A < J2.K",
    "SELECT J1.A, J2.K FROM J1 FULL JOIN J2 ON J1.A < J2.K",
    "SELECT J1.B, J2.C FROM J1, J2",
    # three-way and self joins
    "SELECT J1.B, J2.C, J3.D FROM J1, J2, J3 WHERE J1.A = J2.K AND J2.C = J3.M",
    "SELECT J1.B, J2.C, J3.D FROM J1 LEFT JOIN J2 ON J1.A = J2.K LEFT JOIN J3 ON J2.C = J3.M",
    "SELECT X.B, Y.B FROM J1 X, J1 Y WHERE X.A = Y.A",
    # a condition on the inner side only, in ON and in WHERE
    "SELECT J1.B, J2.C FROM J1 LEFT JOIN J2 ON J2.C = 500",
    "SELECT J1.B, J2.C FROM J1 LEFT JOIN J2 ON J1.A = J2.K AND J2.C = 201",
    "SELECT J1.B, J2.C FROM J1 LEFT JOIN J2 ON J1.A = J2.K WHERE J2.C = 201",
    "SELECT J1.B, J2.C FROM J1 LEFT JOIN J2 ON J1.A = J2.K WHERE J2.C IS NULL",
]


def text(v):
    return "NULL" if v is None else str(v)


def main():
    db = sqlite3.connect(":memory:")
    out = []
    for name, cols, rows in TABLES:
        db.execute("CREATE TABLE %s (%s)" % (name, ", ".join(c + " INTEGER" for c in cols)))
        db.executemany("INSERT INTO %s VALUES (%s)" % (name, ", ".join("?" * len(cols))), rows)
        out.append("T %s %s" % (name, " ".join(cols)))
        out.extend("V " + " ".join(text(v) for v in r) for r in rows)
    out.append("")
    for q in QUERIES:
        rows = sorted(" ".join(text(v) for v in r) for r in db.execute(q))
        out.append("Q " + q)
        out.extend("R " + r for r in rows)
        out.append("")
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "Server", "tests", "planner",
                        "data", "join_cases.txt")
    with open(path, "w") as f:
        f.write("\n".join(out))


if __name__ == "__main__":
    main()
