#!/usr/bin/env python3
"""TPC-H homes that outlive one run: this server and PostgreSQL 15 over two
directories under ROOT, loaded once with tpch_gen.py's rows, so that single
queries can be timed, explained and profiled again and again without the
load of bench_sql_vs_pg (about ten minutes at scale factor 1).

  tpch_homes.py ROOT start [--server PROGRAM] [--set name=value,...]
  tpch_homes.py ROOT load [--sf 1] [--side both|zept|pg]
  tpch_homes.py ROOT time [QUERIES] [--runs 3] [--side both|zept|pg] [--pg-workers N|default]
  tpch_homes.py ROOT check [QUERIES]
  tpch_homes.py ROOT explain N
  tpch_homes.py ROOT stop
  tpch_homes.py ROOT drop

start installs both systems on first use and starts them: this server
(ROOT/zp, the program copied in from --server, default the release build
beside this tree) on a free loopback port with the start-up settings of
bench_sql_vs_pg; PostgreSQL (ROOT/pg, as the user postgres when run as
root) on a Unix socket in ROOT/pg only, with shared_buffers 1GB and
work_mem 32MB. This server keeps start-up settings in its home, so every
start names the defaults the queries depend on (idx_join_cost,
max_hash_mem, block_pctfree ...) again; --set adds or overrides settings
for one start. The ports and process ids are kept in ROOT/state.

load fills one side only with --side, so that two loads can run at once.

time runs each query (all 22, or a list such as 6,7,18) on this server and
then on PostgreSQL with max_parallel_workers_per_gather = 0 (--pg-workers
sets another number; "default" leaves PostgreSQL's own), one untimed run
each and then the best of --runs, and prints both times, their ratio
(PostgreSQL's time over this server's) and the geometric mean of the
ratios, with the load average. check runs each query on both and compares
the rows in order, decimals as text without trailing zeros, and prints the
first differing rows of each query that differs; it exits 1 on any
difference. drop stops both systems and removes ROOT.
"""

import argparse
import ctypes
import decimal
import json
import math
import os
import re
import shutil
import socket
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TREE = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(TREE, "clients", "python"))
import tpch_gen  # noqa: E402
import tpch_queries  # noqa: E402

PG_BIN = "/usr/lib/postgresql/15/bin"
PASSWORD = "Tpch#Homes1"
# bench_sql_vs_pg's settings, and the defaults that a --set of an earlier
# start would otherwise leave behind in the home.
ZP_SETTINGS = ("data_buff_mem=1024,swap_buff_mem=128,system_sga_mem=64,max_trans_modify=0,strictly_commit=true,"
               "def_data_space_size=512,def_temp_space_size=256,def_undo_space_size=512,def_redo_file_size=128,"
               "idx_join_cost=200,iscan_ini_cost=200,max_hash_mem=32,block_pctfree=15")
DECIMAL = re.compile(r"^-?[0-9]+\.[0-9]+$")
PG_SETTINGS = "-c shared_buffers=1GB -c max_wal_size=4GB -c work_mem=32MB -c fsync=off"


def as_pg(cmd):
    return (["runuser", "-u", "postgres", "--"] + cmd) if os.getuid() == 0 else cmd


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def read_state(root):
    try:
        with open(os.path.join(root, "state")) as f:
            return json.load(f)
    except OSError:
        return {}


def write_state(root, st):
    with open(os.path.join(root, "state"), "w") as f:
        json.dump(st, f)


def alive(pid):
    try:
        os.kill(pid, 0)
        return True
    except (OSError, TypeError):
        return False


def start_zept(root, program, extra, st):
    home = os.path.join(root, "zp")
    if not os.path.isdir(home):
        os.makedirs(os.path.join(home, "bin"))
        os.makedirs(os.path.join(home, "SETUP"))
        with open(os.path.join(home, "SETUP", "datafile.ini"), "w") as f:
            f.write("#DATA_FILES\n/DATA/DATA1.DBF\n#TEMP_FILES\n/TEMP/TEMP1.DBF\n#UNDO_FILES\n/UNDO/UNDO1.DBF\n")
    shutil.copy(program, os.path.join(home, "bin", "zeptdb"))
    init = os.path.join(os.path.dirname(program), "zept_init.sql")
    if os.path.exists(init):
        shutil.copy(init, os.path.join(home, "bin", "zept_init.sql"))
    port = free_port()
    settings = ZP_SETTINGS + ",tcp_thd_num=%d" % min(32, max(1, os.cpu_count() or 1))
    if extra:
        settings += "," + extra
    settings += ",listen_port=%d" % port
    out = open(os.path.join(home, "run.out"), "w")
    env = dict(os.environ, ZEPT_INIT_PASSWORD=PASSWORD)
    p = subprocess.Popen([os.path.join(home, "bin", "zeptdb"), "--child", "--start-ini=" + settings], cwd=home,
                         stdout=out, stderr=subprocess.STDOUT, env=env, start_new_session=True)
    for _ in range(6000):
        with open(os.path.join(home, "run.out")) as f:
            if "Listening at port" in f.read():
                st.update(zp_pid=p.pid, zp_port=port)
                return
        if p.poll() is not None:
            sys.exit("the server ended; see " + os.path.join(home, "run.out"))
        time.sleep(0.1)
    p.terminate()
    sys.exit("the server did not listen in time")


def start_pg(root):
    d = os.path.join(root, "pg")
    data = os.path.join(d, "data")
    if not os.path.isdir(data):
        os.makedirs(d, exist_ok=True)
        os.chmod(d, 0o755)
        if os.getuid() == 0:
            shutil.chown(d, "postgres")
        subprocess.run(as_pg([PG_BIN + "/initdb", "-D", data, "-U", "tpch", "--auth=trust"]), check=True,
                       stdout=subprocess.DEVNULL)
    opts = "-c listen_addresses='' -k %s %s" % (d, PG_SETTINGS)
    subprocess.run(as_pg([PG_BIN + "/pg_ctl", "-D", data, "-o", opts, "-l", d + "/log", "-w", "start"]), check=True,
                   stdout=subprocess.DEVNULL)


def stop_all(root, st):
    pid = st.get("zp_pid")
    if alive(pid):
        os.kill(pid, 15)
        for _ in range(1200):
            if not alive(pid):
                break
            try:
                os.waitpid(pid, os.WNOHANG)
            except ChildProcessError:
                pass
            time.sleep(0.1)
    data = os.path.join(root, "pg", "data")
    if os.path.exists(os.path.join(data, "postmaster.pid")):
        subprocess.run(as_pg([PG_BIN + "/pg_ctl", "-D", data, "-m", "fast", "stop"]), stdout=subprocess.DEVNULL)
    st.pop("zp_pid", None)


class Zept:
    def __init__(self, st):
        import zeptdb
        self.conn = zeptdb.connect(host="127.0.0.1", port=st["zp_port"], user="SYSDBA", password=PASSWORD,
                                   timeout=None, autocommit=True)
        self.cur = self.conn.cursor()

    def run(self, sql):
        self.cur.execute(sql)
        return self.cur.fetchall() if self.cur.description else []


class Pg:
    def __init__(self, root):
        pq = ctypes.CDLL("libpq.so.5")
        pq.PQconnectdb.restype = ctypes.c_void_p
        pq.PQconnectdb.argtypes = [ctypes.c_char_p]
        pq.PQstatus.argtypes = [ctypes.c_void_p]
        pq.PQexec.restype = ctypes.c_void_p
        pq.PQexec.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
        pq.PQresultStatus.argtypes = [ctypes.c_void_p]
        pq.PQntuples.argtypes = [ctypes.c_void_p]
        pq.PQnfields.argtypes = [ctypes.c_void_p]
        pq.PQgetvalue.restype = ctypes.c_char_p
        pq.PQgetvalue.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
        pq.PQclear.argtypes = [ctypes.c_void_p]
        pq.PQerrorMessage.restype = ctypes.c_char_p
        pq.PQerrorMessage.argtypes = [ctypes.c_void_p]
        self.pq = pq
        self.c = pq.PQconnectdb(("host=%s user=tpch dbname=postgres" % os.path.join(root, "pg")).encode())
        if pq.PQstatus(self.c) != 0:
            sys.exit("PostgreSQL: " + pq.PQerrorMessage(self.c).decode())

    def run(self, sql):
        r = self.pq.PQexec(self.c, sql.encode())
        try:
            if self.pq.PQresultStatus(r) not in (1, 2):  # command ok, tuples ok
                raise RuntimeError(self.pq.PQerrorMessage(self.c).decode())
            return [tuple(self.pq.PQgetvalue(r, i, j).decode() for j in range(self.pq.PQnfields(r)))
                    for i in range(self.pq.PQntuples(r))]
        finally:
            self.pq.PQclear(r)


def cmd_load(root, st, sf, which):
    sides = []
    if which in ("both", "zept"):
        sides.append(("zept", Zept(st), tpch_gen.keys_sql("zept")))
    if which in ("both", "pg"):
        sides.append(("pg", Pg(root), tpch_gen.keys_sql("pg") + ["VACUUM ANALYZE"]))
    for side, conn, keys in sides:
        t0 = time.time()
        for sql in tpch_gen.schema_sql("pg"):
            conn.run(sql)
        for sql in tpch_gen.data_sql(sf, 1, 1000):
            conn.run(sql)
        t1 = time.time()
        for sql in keys:
            conn.run(sql)
        print("%s: rows %.1f s, keys, indexes and ANALYZE %.1f s" % (side, t1 - t0, time.time() - t1), flush=True)


def best_of(conn, sql, runs):
    rows = len(conn.run(sql))
    best = float("inf")
    for _ in range(runs):
        t = time.time()
        conn.run(sql)
        best = min(best, time.time() - t)
    return best, rows


def cmd_time(root, st, which, runs, side, pg_workers):
    sf = st.get("sf", 1)
    z = Zept(st) if side in ("both", "zept") else None
    p = Pg(root) if side in ("both", "pg") else None
    if p and pg_workers != "default":
        p.run("SET max_parallel_workers_per_gather = %d" % int(pg_workers))
    if p:
        print("PostgreSQL max_parallel_workers_per_gather %s" % p.run("SHOW max_parallel_workers_per_gather")[0][0])
    print("load average %.1f" % os.getloadavg()[0], flush=True)
    ratios = []
    for n in which:
        line = "Q%02d" % n
        tz = tp = None
        if z:
            tz, rows = best_of(z, tpch_queries.query(n, sf), runs)
            line += "  zept %7.3f s (%d rows)" % (tz, rows)
        if p:
            tp, rows = best_of(p, tpch_queries.query(n, sf), runs)
            line += "  pg %7.3f s (%d rows)" % (tp, rows)
        if tz and tp:
            ratios.append(tp / tz)
            line += "  %.2fx" % (tp / tz)
        print(line, flush=True)
    if ratios:
        print("geometric mean %.2fx over %d queries" % (math.exp(sum(map(math.log, ratios)) / len(ratios)),
                                                       len(ratios)))
    print("load average %.1f" % os.getloadavg()[0])


def cell_text(v):
    """One value as text both sides print alike: NULL as None, decimals
    in plain notation without trailing zeros after the point, dates as
    YYYY-MM-DD."""
    if v is None:
        return None
    if isinstance(v, decimal.Decimal):
        v = format(v, "f")
    v = str(v)
    if DECIMAL.match(v):
        v = v.rstrip("0").rstrip(".")
    return v


def cmd_check(root, st, which):
    sf = st.get("sf", 1)
    z, p = Zept(st), Pg(root)
    bad = 0
    for n in which:
        sql = tpch_queries.query(n, sf)
        zr = [tuple(cell_text(v) for v in r) for r in z.run(sql)]
        pr = [tuple(cell_text(v) for v in r) for r in p.run(sql)]
        if zr == pr:
            print("Q%02d equal (%d rows)" % (n, len(zr)), flush=True)
            continue
        bad += 1
        print("Q%02d DIFFERS: zept %d rows, pg %d rows" % (n, len(zr), len(pr)), flush=True)
        shown = 0
        for i in range(max(len(zr), len(pr))):
            a = zr[i] if i < len(zr) else None
            b = pr[i] if i < len(pr) else None
            if a != b and shown < 5:
                print("  row %d\n    zept %s\n    pg   %s" % (i, a, b))
                shown += 1
    print("%d of %d queries differ" % (bad, len(which)))
    return bad == 0


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("root")
    ap.add_argument("command", choices=["start", "load", "time", "check", "explain", "stop", "drop"])
    ap.add_argument("arg", nargs="?")
    ap.add_argument("--server", default=os.path.join(TREE, "build", "release", "Server", "zeptdb"))
    ap.add_argument("--set", default="")
    ap.add_argument("--sf", type=float, default=1)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--side", choices=["both", "zept", "pg"], default="both")
    ap.add_argument("--pg-workers", default="0")
    a = ap.parse_args()
    root = os.path.abspath(a.root)
    st = read_state(root)
    if a.command == "start":
        os.makedirs(root, exist_ok=True)
        stop_all(root, st)
        start_zept(root, a.server, a.set, st)
        start_pg(root)
        write_state(root, st)
        print("this server on port %d (pid %d); PostgreSQL on %s" % (st["zp_port"], st["zp_pid"],
                                                                     os.path.join(root, "pg")))
    elif a.command == "load":
        st["sf"] = a.sf
        write_state(root, st)
        cmd_load(root, st, a.sf, a.side)
    elif a.command in ("time", "check"):
        which = list(range(1, 23)) if not a.arg or a.arg == "all" else [int(x) for x in a.arg.split(",")]
        if a.command == "time":
            cmd_time(root, st, which, a.runs, a.side, a.pg_workers)
        elif not cmd_check(root, st, which):
            sys.exit(1)
    elif a.command == "explain":
        sql = tpch_queries.query(int(a.arg), st.get("sf", 1))
        for r in Zept(st).run("EXPLAIN " + sql):
            print(" | ".join(str(x) for x in r))
        p = Pg(root)
        p.run("SET max_parallel_workers_per_gather = 0")
        for r in p.run("EXPLAIN " + sql):
            print(r[0])
    elif a.command == "stop":
        stop_all(root, st)
        write_state(root, st)
    elif a.command == "drop":
        stop_all(root, st)
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
