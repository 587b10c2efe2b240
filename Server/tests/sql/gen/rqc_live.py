#!/usr/bin/env python3
"""The random query checker at scale: the queries of seeds first ..
first + count - 1 (rqc_gen.py) run on PostgreSQL 15 and on this server
(a fresh installation per batch, started by zsql_e2e), and every query
whose rows differ is printed with its seed and the tags of the later
shapes it holds (rqc_gen.py's header); the summary counts the differences
per tag ("-" for queries with none). Part of `make bench-sql`;
informative, it never fails the make.

  rqc_live.py --build build/release [--count 100000] [--first 1] [--batch 5000]
              [--keyed | --typed | --par-big N] [--param name=value ...]

--keyed runs the exists_keyed queries of the seeds (generate_keyed),
--typed their typed queries (generate_typed), --par-big N their par_plan
queries over rq_t6 grown to 2^N times its rows (generate_par_big; N = 13
gives some 200,000 rows, which several scan workers split; a slower run:
some 2,000 queries in ten minutes). With rqc_gen.PARALLEL above 0
each query also runs with PARALLEL n (rqc_gen.forms). The server takes the
settings of ../rqc/e2e_params (those of the `make test` run) and then each
--param (e.g. auto_use_eje=true and auto_eje_cast=0: every query whose plan
the workers serve runs in parallel, its serial form too).
"""
import argparse
import collections
import os
import re
import subprocess
import sys
import tempfile
import time

import rqc_gen
import rqc_pg


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build/release")
    ap.add_argument("--count", type=int, default=100000)
    ap.add_argument("--first", type=int, default=1)
    ap.add_argument("--batch", type=int, default=5000)
    ap.add_argument("--keyed", action="store_true")
    ap.add_argument("--typed", action="store_true")
    ap.add_argument("--par-big", type=int, default=0, metavar="N")
    ap.add_argument("--param", action="append", default=[])
    args = ap.parse_args()
    b = args.build
    server, zsql = f"{b}/Server/zeptdb", f"{b}/Server/tools/zsql/zsql"
    e2e = f"{b}/Server/tools/zsql/zsql_e2e"
    for p in (server, zsql, e2e):
        if not os.access(p, os.X_OK):
            sys.exit(f"rqc_live: {p} is not built")
    params = []
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "rqc", "e2e_params")) as f:
        params += [ln.strip() for ln in f if re.match(r"^[a-z0-9_]+=", ln)]
    if args.par_big:
        params.append("max_trans_modify=0")  # the copies of rq_t6 change more rows than the default allows
    params += args.param
    param_args = [a for kv in params for a in ("--param", kv)]
    schema = rqc_gen.schema_sql(t6_doublings=args.par_big)
    gen = (rqc_gen.generate_keyed if args.keyed else rqc_gen.generate_typed if args.typed else
           rqc_gen.generate_par_big if args.par_big else rqc_gen.generate)
    start, total_fail, total_run, pg_refused = time.time(), 0, 0, 0
    by_tag, run_tag = collections.Counter(), collections.Counter()
    work = tempfile.mkdtemp(prefix="rqc_live_")
    with rqc_pg.Pg() as pg:
        pg_schema = rqc_gen.schema_sql(pg=True, t6_doublings=args.par_big)
        bad = [(s, r[1]) for s, r in zip(pg_schema, pg.run(pg_schema)) if r[0] != "ok"]
        if bad:
            sys.exit(f"rqc_live: PostgreSQL refused the schema: {bad}")
        last = args.first + args.count
        for lo in range(args.first, last, args.batch):
            seeds = list(range(lo, min(lo + args.batch, last)))
            queries = [gen(s) for s in seeds]
            res = pg.run([q.pg for q in queries])
            tags = {s: q.tags for s, q in zip(seeds, queries)}
            out = [f"statement ok\n{s}\n" for s in schema]
            line_seed = []
            at_line = sum(x.count("\n") + 1 for x in out) + 1  # the first line of the next record
            for seed, q, r in zip(seeds, queries, res):
                if r[0] != "ok":
                    pg_refused += 1
                    print(f"seed {seed}: PostgreSQL refused: {r[1]}\n  {q.pg}")
                    continue
                for sql in rqc_gen.forms(q):
                    line_seed.append((at_line, seed))
                    out.append(rqc_pg.record(sql, q.types, q.ordered, r[1], 400))
                    at_line += out[-1].count("\n") + 1
                run_tag.update(q.tags or ("-",))
            path = os.path.join(work, "live.test")
            with open(path, "w", encoding="utf-8") as f:
                f.write("\n".join(out))
            p = subprocess.run([e2e, "--server", server, "--zsql", zsql, "--timeout", "1200", *param_args, path],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, encoding="utf-8",
                               errors="replace")
            total_run += len(line_seed)
            lines = p.stdout.split("\n")
            fails = 0
            for i, ln in enumerate(lines):
                m = re.match(r"FAIL .*live\.test:(\d+): (.*)", ln)
                if not m:
                    continue
                fails += 1
                at = int(m.group(1))
                seed = max((s for l, s in line_seed if l <= at), default=None)
                body = [m.group(2)]
                for more in lines[i + 1:]:
                    if more.startswith("FAIL ") or re.match(r"^\d+ passed", more):
                        break
                    body.append(more)
                by_tag.update(tags.get(seed) or ("-",))
                print(f"seed {seed} [{' '.join(tags.get(seed) or ('-',))}]: " + "\n  ".join(body).rstrip())
            if p.returncode != 0 and fails == 0:
                print(f"batch from seed {lo}: zsql_e2e ended with {p.returncode}:\n{p.stdout[-2000:]}")
                fails = len(line_seed)
            total_fail += fails
            print(f"seeds {seeds[0]}..{seeds[-1]}: {fails} differences ({time.time() - start:.0f} s)", flush=True)
    os.system(f"rm -rf '{work}'")
    print(f"random queries: {total_run} run on both, {total_fail} differences, "
          f"{pg_refused} refused by PostgreSQL, {time.time() - start:.0f} s")
    for t in sorted(run_tag):
        print(f"  {t}: {by_tag[t]} differences in {run_tag[t]} queries")


if __name__ == "__main__":
    main()
