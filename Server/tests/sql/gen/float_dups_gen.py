#!/usr/bin/env python3
"""Writes ../query/float_dups.test: duplicate removal over FLOAT (REAL) and
DOUBLE values that compare equal with different bytes, -0 beside 0 and a
NaN beside a NaN of other bytes, by DISTINCT (by hash, and by the sort
of DISTINCT with ORDER BY), UNION, INTERSECT and EXCEPT (also ALL), set
beside GROUP BY, COUNT(DISTINCT) and a join on the same values. The rows
come from PostgreSQL 15 over the same table (see rqc_pg.py); counts are
asked rather than the values, since the two print -0 and NaN differently.

Run from this directory: python3 float_dups_gen.py
"""
import os

import rqc_pg

HERE = os.path.dirname(os.path.abspath(__file__))
TARGET = os.path.join(HERE, "..", "query", "float_dups.test")

# (g, x as SQL text): x goes into both the DOUBLE column x and the REAL
# column f. "inf-inf" is the NaN that infinity minus infinity gives, whose
# bytes differ from those of the NaN read from text.
ROWS = [(1, "0.0"), (2, "-0"), (3, "NaN"), (4, "inf-inf"), (5, "1.5"), (6, "-0")]


def value(sql_type, text):
    if text in ("0.0", "1.5"):
        return text
    if text == "inf-inf":
        return f"CAST('Infinity' AS {sql_type}) - CAST('Infinity' AS {sql_type})"
    return f"CAST('{text}' AS {sql_type})"


def table(pg):
    d, r = ("DOUBLE PRECISION", "REAL") if pg else ("DOUBLE", "REAL")
    create = f"CREATE TABLE fd (g INT, x {d}, f {r})"
    rows = ", ".join(f"({g}, {value(d, t)}, {value(r, t)})" for g, t in ROWS)
    return [create, f"INSERT INTO fd VALUES {rows}"]


# (comment, sql); a comment starts a group. Every query gives one count.
CASES = [
    ("0, -0 and -0 are one value, the two NaNs another, 1.5 a third: DISTINCT\n"
     "by hash, over one and over two columns, and GROUP BY agree.",
     "SELECT COUNT(*) FROM (SELECT DISTINCT x FROM fd) s"),
    (None, "SELECT COUNT(*) FROM (SELECT DISTINCT f FROM fd) s"),
    (None, "SELECT COUNT(*) FROM (SELECT DISTINCT x, f FROM fd) s"),
    (None, "SELECT COUNT(*) FROM (SELECT DISTINCT x FROM fd WHERE g IN (1, 2, 6)) s"),
    (None, "SELECT COUNT(*) FROM (SELECT DISTINCT x FROM fd WHERE g IN (3, 4)) s"),
    (None, "SELECT COUNT(*) FROM (SELECT x FROM fd GROUP BY x) s"),
    (None, "SELECT COUNT(*) FROM (SELECT f FROM fd GROUP BY f) s"),
    (None, "SELECT COUNT(*) FROM (SELECT x FROM fd WHERE g IN (3, 4) GROUP BY x) s"),
    (None, "SELECT COUNT(DISTINCT x) FROM fd"),
    (None, "SELECT COUNT(*) FROM fd a, fd b WHERE a.x = b.x"),
    ("DISTINCT with ORDER BY drops the duplicates in its sort.",
     "SELECT COUNT(*) FROM (SELECT DISTINCT x FROM fd ORDER BY x) s"),
    (None, "SELECT COUNT(*) FROM (SELECT DISTINCT f, x FROM fd ORDER BY f DESC) s"),
    ("The set operations compare the rows of both inputs alike.",
     "SELECT COUNT(*) FROM (SELECT x FROM fd UNION SELECT x FROM fd) s"),
    (None, "SELECT COUNT(*) FROM (SELECT f FROM fd UNION SELECT f FROM fd) s"),
    (None, "SELECT COUNT(*) FROM (SELECT x, g - g FROM fd UNION SELECT x, 0 FROM fd) s"),
    (None, "SELECT COUNT(*) FROM (SELECT x FROM fd WHERE g = 1 INTERSECT SELECT x FROM fd WHERE g = 2) s"),
    (None, "SELECT COUNT(*) FROM (SELECT x FROM fd WHERE g = 3 INTERSECT SELECT x FROM fd WHERE g = 4) s"),
    (None, "SELECT COUNT(*) FROM (SELECT x FROM fd WHERE g = 1 EXCEPT SELECT x FROM fd WHERE g = 2) s"),
    (None, "SELECT COUNT(*) FROM (SELECT f FROM fd WHERE g = 4 EXCEPT SELECT f FROM fd WHERE g = 3) s"),
    (None, "SELECT COUNT(*) FROM (SELECT x FROM fd WHERE g = 1 INTERSECT ALL "
           "SELECT x FROM fd WHERE g IN (2, 6)) s"),
    (None, "SELECT COUNT(*) FROM (SELECT x FROM fd WHERE g IN (2, 6) EXCEPT ALL "
           "SELECT x FROM fd WHERE g = 1) s"),
    (None, "SELECT COUNT(*) FROM (SELECT f FROM fd WHERE g IN (3, 4) INTERSECT ALL "
           "SELECT f FROM fd WHERE g IN (3, 4)) s"),
]


def main():
    with rqc_pg.Pg() as pg:
        setup = pg.run(table(True))
        for (kind, msg), sql in zip(setup, table(True)):
            if kind != "ok":
                raise SystemExit(f"PostgreSQL refused {sql}: {msg}")
        results = pg.run([sql for _, sql in CASES])
    out = ["# Duplicate removal over FLOAT and DOUBLE values equal under their",
           "# compare (-0 and 0, NaNs). Written by gen/float_dups_gen.py from",
           "# PostgreSQL 15 over the same table; do not edit by hand."]
    for sql in table(False):
        out += ["", "statement ok", sql]
    for (comment, sql), (kind, rows) in zip(CASES, results):
        if kind != "ok":
            raise SystemExit(f"PostgreSQL refused {sql}: {rows}")
        if comment:
            out.append("")
            out += ["# " + line for line in comment.split("\n")]
        out += ["", rqc_pg.record(sql, "I", True, rows, 1000).rstrip("\n")]
    out += ["", "statement ok", "DROP TABLE fd"]
    with open(TARGET, "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
