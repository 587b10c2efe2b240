#!/usr/bin/env python3
"""Writes ../query/rqc_cases.test: the smallest forms of the differences the
random query checker (rqc_gen.py) found between this server and PostgreSQL
15, over the checker's schema, with the rows PostgreSQL returns for them.
Needs PostgreSQL 15 in /usr/lib/postgresql/15 (see rqc_pg.py).

Run from this directory: python3 rqc_cases_gen.py
"""
import os
import sys

import rqc_gen
import rqc_pg

# (comment, sql, types, ordered); a comment starts a group of cases.
CASES = [
    ("A correlated sub-query with two equalities on the same inner column\n"
     "keys its rows on that column twice: x1.id = 5 = x1.b finds s1.a = 5.\n"
     "The aggregate form, COUNT (0 for no rows), the plain form with a\n"
     "condition over both levels, and EXISTS.",
     "SELECT x1.id, (SELECT SUM(s1.k) FROM rq_t3 s1 WHERE s1.a = x1.b AND x1.id = s1.a) FROM rq_t3 x1 ORDER BY 1",
     "II", True),
    (None,
     "SELECT x1.id, (SELECT COUNT(*) FROM rq_t3 s1 WHERE s1.a = x1.b AND s1.a = x1.id) FROM rq_t3 x1 ORDER BY 1",
     "II", True),
    (None,
     "SELECT x1.id, (SELECT s1.k FROM rq_t3 s1 WHERE s1.a = x1.b AND x1.id = s1.a AND s1.k + x1.k > 0) "
     "FROM rq_t3 x1 ORDER BY 1",
     "II", True),
    (None,
     "SELECT x1.id FROM rq_t3 x1 WHERE EXISTS (SELECT 1 FROM rq_t3 s1 WHERE s1.a = x1.b AND x1.id = s1.a) ORDER BY 1",
     "I", True),
    ("COUNT(*) of a whole table is one row: an OFFSET skips it, LIMIT 0\n"
     "drops it, OFFSET 0 keeps it; a window function over it sees one row.",
     "SELECT COUNT(*) FROM rq_t3 x1 ORDER BY 1 LIMIT 1 OFFSET 3", "I", True),
    (None, "SELECT COUNT(*) FROM rq_t3 LIMIT 1 OFFSET 1", "I", True),
    (None, "SELECT COUNT(*) FROM rq_t3 LIMIT 1 OFFSET 0", "I", True),
    (None, "SELECT COUNT(*) FROM rq_t3 LIMIT 0", "I", True),
    (None, "SELECT COUNT(*), COUNT(*) OVER () FROM rq_t3", "II", True),
]


def main():
    schema = rqc_gen.schema_sql()
    with rqc_pg.Pg() as pg:
        res = pg.run(rqc_gen.schema_sql(pg=True) + [c[1] for c in CASES])
    bad = [(c[1], r) for c, r in zip(CASES, res[len(schema):]) if r[0] != "ok"]
    for sql, r in bad:
        print(f"PostgreSQL refused: {sql}\n  {r[1]}", file=sys.stderr)
    if bad:
        sys.exit(1)
    out = ["# Differences the random query checker found, in their smallest form,",
           "# over the checker's schema. Expected rows come from PostgreSQL 15",
           "# through gen/rqc_cases_gen.py, which writes this file.", ""]
    for s in schema:
        out.append(f"statement ok\n{s}\n")
    for (comment, sql, types, ordered), r in zip(CASES, res[len(schema):]):
        if comment:
            out.append("\n".join("# " + ln for ln in comment.split("\n")))
        out.append(rqc_pg.record(sql, types, ordered, r[1], 1000))
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "query", "rqc_cases.test")
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(out))


if __name__ == "__main__":
    main()
