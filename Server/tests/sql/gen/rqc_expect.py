#!/usr/bin/env python3
"""Writes ../rqc/random.test: the schema of rqc_gen.py, its rows, and the
queries of seeds 1..500 (and the exists_keyed queries of seeds 1..KEYED,
the typed queries of seeds 1..TYPED) with the rows PostgreSQL 15 returns for them
(rowsort where the query does not order its rows totally; results of more
than 40 values as their MD5). Needs PostgreSQL 15 in /usr/lib/postgresql/15.

Run from this directory: python3 rqc_expect.py [first last]
"""
import os
import sys

import rqc_gen
import rqc_pg

HASH_OVER = 40
KEYED = 120
TYPED = 500


def main():
    lo, hi = (int(a) for a in sys.argv[1:3]) if len(sys.argv) > 2 else (1, 500)
    queries = [rqc_gen.generate(seed) for seed in range(lo, hi + 1)]
    labels = [f"# seed {seed}" for seed in range(lo, hi + 1)]
    queries += [rqc_gen.generate_keyed(seed) for seed in range(1, KEYED + 1)]
    labels += [f"# exists_keyed seed {seed}" for seed in range(1, KEYED + 1)]
    queries += [rqc_gen.generate_typed(seed) for seed in range(1, TYPED + 1)]
    labels += [f"# typed seed {seed}" for seed in range(1, TYPED + 1)]
    schema, pg_schema = rqc_gen.schema_sql(), rqc_gen.schema_sql(pg=True)
    with rqc_pg.Pg() as pg:
        res = pg.run(pg_schema + [q.pg for q in queries])
    bad = [(s, r) for s, r in zip(pg_schema, res) if r[0] != "ok"]
    bad += [(q.pg, r) for q, r in zip(queries, res[len(pg_schema):]) if r[0] != "ok"]
    for sql, r in bad:
        print(f"PostgreSQL refused: {sql}\n  {r[1]}", file=sys.stderr)
    if bad:
        sys.exit(1)
    out = ["# Random queries over a small schema, checked against PostgreSQL 15.",
           "# Written by gen/rqc_expect.py from gen/rqc_gen.py (seeds %d..%d, exists_keyed" % (lo, hi),
           "# seeds 1..%d, typed seeds 1..%d); the" % (KEYED, TYPED),
           "# generator's header lists the forms it leaves out and why.", ""]
    for s in schema:
        out.append(f"statement ok\n{s}\n")
    for label, q, r in zip(labels, queries, res[len(pg_schema):]):
        out.append(label + (f" ({', '.join(q.tags)})" if q.tags else ""))
        for sql in rqc_gen.forms(q):
            out.append(rqc_pg.record(sql, q.types, q.ordered, r[1], HASH_OVER))
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "rqc", "random.test")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(out))


if __name__ == "__main__":
    main()
