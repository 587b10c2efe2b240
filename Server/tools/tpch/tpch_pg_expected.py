#!/usr/bin/env python3
"""Writes Server/tests/sql/tpch/queries.test: the 22 TPC-H queries with
PostgreSQL 15's rows over tpch_gen.py's data, and queries_parallel.test
beside it: the same records with this server's parallel plans on
(auto_use_eje, every cost, degree 4).

Starts a throw-away PostgreSQL 15 (the Debian package under
/usr/lib/postgresql/15/bin) in a temporary directory on a Unix socket only
(as the user postgres when run as root: initdb refuses root), loads the
generated tables with plain INSERT statements, ANALYZEs them, runs every
query through psql and writes one record per query, one value per line.
The server is stopped and its directory removed also when a step fails.

  python3 Server/tools/tpch/tpch_pg_expected.py [--sf 0.01] [--out FILE] [--par-out FILE]

Values are written as this server prints them: numbers as the decimal text
PostgreSQL returns (the queries round every quotient and average to 10
places, so both servers print the same digits), dates as YYYY-MM-DD.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tpch_gen  # noqa: E402
import tpch_queries  # noqa: E402

PG_BIN = "/usr/lib/postgresql/15/bin"

# Column type letters of each query's result: I integer, T anything else
# (decimals compare as text, exactly).
TYPES = {1: "TTTTTTTTTI", 2: "TTTITTTT", 3: "ITTI", 4: "TI", 5: "TT", 6: "T", 7: "TTIT", 8: "IT", 9: "TIT",
         10: "ITTTTTTT", 11: "IT", 12: "TII", 13: "II", 14: "T", 15: "ITTTT", 16: "TTII", 17: "T", 18: "TIITTT",
         19: "T", 20: "TT", 21: "TI", 22: "TIT"}


def as_pg(cmd):
    return (["runuser", "-u", "postgres", "--"] + cmd) if os.getuid() == 0 else cmd


class Pg:
    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="zp_tpch_pg_")
        os.chmod(self.dir, 0o755)
        if os.getuid() == 0:
            shutil.chown(self.dir, "postgres")
        data = os.path.join(self.dir, "data")
        subprocess.run(as_pg([PG_BIN + "/initdb", "-D", data, "-U", "tpch", "--auth=trust"]), check=True,
                       stdout=subprocess.DEVNULL)
        opts = "-c listen_addresses='' -k %s -c fsync=off -c work_mem=64MB" % self.dir
        subprocess.run(as_pg([PG_BIN + "/pg_ctl", "-D", data, "-o", opts, "-l", self.dir + "/log", "-w", "start"]),
                       check=True, stdout=subprocess.DEVNULL)
        self.up = True

    def psql(self, sql, tuples=True):
        cmd = [PG_BIN + "/psql", "-h", self.dir, "-U", "tpch", "-d", "postgres", "-X", "-q", "-v", "ON_ERROR_STOP=1"]
        if tuples:
            cmd += ["-A", "-t", "-F", "\x1f", "-P", "null=NULL"]
        r = subprocess.run(as_pg(cmd), input=sql, capture_output=True, text=True)
        if r.returncode != 0:
            raise RuntimeError("psql failed: " + r.stderr)
        return r.stdout

    def stop(self):
        if self.up:
            subprocess.run(as_pg([PG_BIN + "/pg_ctl", "-D", self.dir + "/data", "-m", "fast", "stop"]),
                           stdout=subprocess.DEVNULL)
            self.up = False
        shutil.rmtree(self.dir, ignore_errors=True)


def load(pg, sf, seed):
    stmts = tpch_gen.schema_sql("pg") + list(tpch_gen.data_sql(sf, seed, 500)) + tpch_gen.keys_sql("pg")
    pg.psql("BEGIN;\n" + ";\n".join(stmts) + ";\nCOMMIT;\n", tuples=False)


def rows_of(out):
    return [line.split("\x1f") for line in out.split("\n") if line != ""]


DECIMAL = re.compile(r"^-?[0-9]+\.[0-9]+$")


def server_text(v):
    """A decimal as this server sends it: without trailing zeros after the
    point, and without the point when nothing follows it."""
    if DECIMAL.match(v):
        v = v.rstrip("0").rstrip(".")
    return v


def record(n, text, rows):
    # Every query orders its rows fully: they compare in order.
    out = ["query %s nosort" % TYPES[n], text, "----"]
    for row in rows:
        if len(row) != len(TYPES[n]):
            raise RuntimeError("Q%d: %d columns, types say %d" % (n, len(row), len(TYPES[n])))
        for v in row:
            out.append("(empty)" if v == "" else server_text(v))
    return "\n".join(out) + "\n"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--sf", type=float, default=0.01)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--out", default=os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                  "../../tests/sql/tpch/queries.test"))
    ap.add_argument("--par-out", default=os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                      "../../tests/sql/tpch/queries_parallel.test"))
    a = ap.parse_args()
    pg = Pg()
    try:
        load(pg, a.sf, a.seed)
        counts = pg.psql("".join("SELECT COUNT(*) FROM %s;\n" % t for t in tpch_gen.TABLES)).split()
        parts = [HEADER % {"sf": a.sf, "seed": a.seed}]
        parts.append("# Rows per table after the load.\n\nquery I nosort\nSELECT %s\n----\n%s\n" % (
            ", ".join("(SELECT COUNT(*) FROM %s)" % t for t in tpch_gen.TABLES), "\n".join(counts)))
        parts[-1] = parts[-1].replace("query I ", "query %s " % ("I" * len(counts)))
        par = [PAR_HEADER % {"sf": a.sf, "seed": a.seed}]
        par += ["statement ok\nSET %s TO %s\n" % kv for kv in PAR_ON]
        for n in range(1, 23):
            text = tpch_queries.query(n, a.sf)
            rows = rows_of(pg.psql(text + ";\n"))
            rec = "# Q%d: %d row%s\n\n%s" % (n, len(rows), "" if len(rows) == 1 else "s", record(n, text, rows))
            parts.append(rec)
            par.append(rec)
        par.append("# The settings back to the defaults (the server keeps them in zept.ini).\n")
        par += ["statement ok\nSET %s TO %s\n" % kv for kv in PAR_OFF]
        with open(a.out, "w") as f:
            f.write("\n".join(parts))
        with open(a.par_out, "w") as f:
            f.write("\n".join(par))
    finally:
        pg.stop()


HEADER = """# The 22 TPC-H queries at scale factor %(sf)g (seed %(seed)d) over the tables
# that tpch_gen.py writes at build time (see e2e_load; that record file
# runs first). Expected rows are PostgreSQL 15's over the same rows, written by
# Server/tools/tpch/tpch_pg_expected.py; do not edit by hand.
#
# The query texts (tpch_queries.py) are the published ones with the default
# parameters; both servers run the same text. Where the dialects differ:
# - this server divides decimals to the places its division rule gives
#   (AVG of a DECIMAL(15,2) here: 9 places; PostgreSQL: at least 16
#   significant digits), so printed averages and quotients are rounded in
#   the text to those places (Q1, Q8, Q14, Q17);
# - this server sends a decimal without trailing zeros ("382209" for
#   PostgreSQL's "382209.00"): the expected values are written so.
# Q15's view is a WITH clause. Every record lists one value per line.
"""

# Parallel plans for every query whose plan the workers serve, whatever its
# cost, at degree 4 (the directory's e2e_params gives the server four worker
# slots and up to four scan workers per table); the defaults afterwards.
PAR_ON = [("auto_use_eje", "true"), ("auto_eje_cast", "0"), ("auto_eje_parallel", "4")]
PAR_OFF = [("auto_use_eje", "false"), ("auto_eje_cast", "10000"), ("auto_eje_parallel", "4")]

PAR_HEADER = """# The 22 TPC-H queries at scale factor %(sf)g (seed %(seed)d) with parallel plans
# on: auto_use_eje with auto_eje_cast 0 puts every query whose plan the
# parallel workers serve on them at degree auto_eje_parallel, with no cost
# threshold; the others stay serial. Runs after queries.test over the same
# tables and expects the same rows, PostgreSQL 15's, written by
# Server/tools/tpch/tpch_pg_expected.py with queries.test (see its header
# for the dialect differences); do not edit by hand.
"""

if __name__ == "__main__":
    main()
