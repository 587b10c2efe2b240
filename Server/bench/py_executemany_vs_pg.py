#!/usr/bin/env python3
"""Inserting rows with executemany: the zeptdb driver against this server,
psycopg2 against PostgreSQL 15, on the same machine.

Each side gets a fresh server on a loopback port: this server through
zsql_e2e (which calls this script back as its test program, with the
limit of changes per transaction lifted), PostgreSQL as a throw-away
cluster in a temporary directory (/usr/lib/postgresql/15/bin, run as the
user postgres when run as root). Both keep their default durability. A run
creates the table (INTEGER, VARCHAR(40), DOUBLE, DATE), inserts the rows
with one executemany and commits; the best of --repeat runs is reported,
in seconds and rows per second.

  /usr/bin/python3 Server/bench/py_executemany_vs_pg.py [--build build/release] [--rows 100000] [--repeat 3]
          [--profile]

Run it with the Python that has psycopg2 (Debian's python3-psycopg2 is
for /usr/bin/python3). --profile runs the driver's side once more under cProfile and prints its
top functions.
"""
import argparse
import datetime
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "clients", "python"))
PG_BIN = "/usr/lib/postgresql/15/bin"


def rows_of(n):
    base = datetime.date(2020, 1, 1)
    return [(i, "customer %d" % (i * 7919 % 100003), i * 0.25, base + datetime.timedelta(days=i % 3650))
            for i in range(n)]


def timed(conn, cur, create, insert, rows, repeat):
    best = None
    for _ in range(repeat):
        try:
            cur.execute("DROP TABLE bench_rows")
        except Exception:
            conn.rollback()
        cur.execute(create)
        conn.commit()
        t0 = time.perf_counter()
        cur.executemany(insert, rows)
        conn.commit()
        dt = time.perf_counter() - t0
        best = dt if best is None else min(best, dt)
    cur.execute("SELECT COUNT(*), SUM(id) FROM bench_rows")
    count, total = cur.fetchone()
    if count != len(rows) or int(total) != sum(r[0] for r in rows):
        raise RuntimeError("the table holds %s rows summing to %s" % (count, total))
    return best


CREATE = "CREATE TABLE bench_rows (id INTEGER, name VARCHAR(40), amount DOUBLE PRECISION, day DATE)"


def zept_side(argv):
    """Called by zsql_e2e with the server's address."""
    import zeptdb
    a = dict(zip(argv[0::2], argv[1::2]))
    n, repeat, profile = int(os.environ["BENCH_ROWS"]), int(os.environ["BENCH_REPEAT"]), os.environ.get("BENCH_PROFILE")
    rows = rows_of(n)
    conn = zeptdb.connect(host=a["--host"], port=int(a["--port"]), user=a["--user"], password=a["--password"])
    cur = conn.cursor()
    best = timed(conn, cur, CREATE.replace("DOUBLE PRECISION", "DOUBLE"),
                 "INSERT INTO bench_rows VALUES (?, ?, ?, ?)", rows, repeat)
    with open(os.environ["BENCH_OUT"], "w") as f:
        f.write("%.6f\n" % best)
    if profile:
        import cProfile
        import pstats
        cur.execute("DELETE FROM bench_rows")
        conn.commit()
        pr = cProfile.Profile()
        pr.enable()
        cur.executemany("INSERT INTO bench_rows VALUES (?, ?, ?, ?)", rows)
        conn.commit()
        pr.disable()
        pstats.Stats(pr, stream=sys.stderr).sort_stats("cumulative").print_stats(15)
    conn.close()
    return 0


def as_pg(cmd):
    return (["runuser", "-u", "postgres", "--"] + cmd) if os.getuid() == 0 else cmd


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def pg_side(n, repeat):
    import psycopg2
    d = tempfile.mkdtemp(prefix="zp_py_bench_pg_")
    up = False
    try:
        os.chmod(d, 0o755)
        if os.getuid() == 0:
            shutil.chown(d, "postgres")
        data = os.path.join(d, "data")
        subprocess.run(as_pg([PG_BIN + "/initdb", "-D", data, "-U", "bench", "--auth=trust"]), check=True,
                       stdout=subprocess.DEVNULL)
        port = free_port()
        opts = "-c listen_addresses=127.0.0.1 -p %d -k %s" % (port, d)
        subprocess.run(as_pg([PG_BIN + "/pg_ctl", "-D", data, "-o", opts, "-l", d + "/log", "-w", "start"]),
                       check=True, stdout=subprocess.DEVNULL)
        up = True
        conn = psycopg2.connect(host="127.0.0.1", port=port, user="bench", dbname="postgres")
        cur = conn.cursor()
        best = timed(conn, cur, CREATE, "INSERT INTO bench_rows VALUES (%s, %s, %s, %s)", rows_of(n), repeat)
        conn.close()
        return best
    finally:
        if up:
            subprocess.run(as_pg([PG_BIN + "/pg_ctl", "-D", os.path.join(d, "data"), "-m", "fast", "stop"]),
                           stdout=subprocess.DEVNULL)
        shutil.rmtree(d, ignore_errors=True)


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--host":
        return zept_side(sys.argv[1:])
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build/release")
    ap.add_argument("--rows", type=int, default=100000)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--profile", action="store_true")
    args = ap.parse_args()
    b = args.build
    server, zsql, e2e = b + "/Server/zeptdb", b + "/Server/tools/zsql/zsql", b + "/Server/tools/zsql/zsql_e2e"
    for p in (server, zsql, e2e):
        if not os.access(p, os.X_OK):
            sys.exit("py_executemany_vs_pg: %s is not built" % p)
    with tempfile.TemporaryDirectory(prefix="zp_py_bench_") as tmp:
        out = os.path.join(tmp, "zept.time")
        env = dict(os.environ, BENCH_ROWS=str(args.rows), BENCH_REPEAT=str(args.repeat), BENCH_OUT=out)
        if args.profile:
            env["BENCH_PROFILE"] = "1"
        env.pop("LD_PRELOAD", None)
        # Both sides run on this interpreter: zsql_e2e runs this script again
        # through a wrapper that names it.
        prog = os.path.join(tmp, "zept_side.sh")
        with open(prog, "w") as f:
            f.write('#!/bin/sh\nexec "%s" "%s" "$@"\n' % (sys.executable, os.path.abspath(__file__)))
        os.chmod(prog, 0o755)
        r = subprocess.run([e2e, "--server", server, "--zsql", zsql, "--timeout", "1200",
                            "--param", "max_trans_modify=0", prog], env=env)
        if r.returncode != 0 or not os.path.exists(out):
            sys.exit("py_executemany_vs_pg: the zeptdb side failed (%d)" % r.returncode)
        with open(out) as f:
            zept = float(f.read())
    pg = pg_side(args.rows, args.repeat)
    print("executemany of %d rows, best of %d:" % (args.rows, args.repeat))
    print("  zeptdb driver -> this server : %8.3f s  %10.0f rows/s" % (zept, args.rows / zept))
    print("  psycopg2      -> PostgreSQL  : %8.3f s  %10.0f rows/s" % (pg, args.rows / pg))
    print("  ratio (PostgreSQL time / this server's): %.2f" % (pg / zept))
    return 0


if __name__ == "__main__":
    sys.exit(main())
