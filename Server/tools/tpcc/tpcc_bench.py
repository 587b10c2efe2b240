#!/usr/bin/env python3
"""tpmC of this server beside PostgreSQL 15 with the order-entry kit:

  tpcc_bench.py --build BUILD [-w 10] [--terminals 8,32,64] [--seconds 60]
                [--engines zept,pg] [--zept-ini name=value,...]... [--json FILE]

Both servers commit strictly (this server: strictly_commit=true;
PostgreSQL: fsync and synchronous_commit on) with the memory settings of
bench_sql_vs_pg (1 GiB of data buffers, 1 GiB of shared_buffers). Each
engine gets a fresh database of W warehouses, loaded once (its load time is
reported), then one run per terminal count in the order given, each on the
database the runs before it left. This server is started by zsql_e2e in a
temporary installation (this script runs as its test program); PostgreSQL
by initdb and pg_ctl in a temporary directory (as the postgres user when
run as root). The table goes to standard output, the figures of every run
to --json.
"""
import argparse
import json
import os
import secrets
import shutil
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import tpcc  # noqa: E402
import tpcc_db  # noqa: E402

PG_BIN = "/usr/lib/postgresql/15/bin"
ZEPT_SETTINGS = ("data_buff_mem=1024,swap_buff_mem=128,system_sga_mem=64,max_trans_modify=0,strictly_commit=true,"
                 "def_data_space_size=512,def_temp_space_size=256,def_undo_space_size=512,def_redo_file_size=128")
PG_SETTINGS = "-c shared_buffers=1GB -c max_wal_size=4GB -c work_mem=32MB -c max_connections=120"


def log(s):
    print(s, file=sys.stderr, flush=True)


def proc_cpu_s(pid, children=False):
    """CPU seconds (user + system) process pid has used, all its threads;
    with children, also those of its children reaped so far."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = int(fields[11]) + int(fields[12])
    if children:
        ticks += int(fields[13]) + int(fields[14])
    return ticks / os.sysconf("SC_CLK_TCK")


def tree_cpu_s(pid):
    """CPU seconds of pid, its reaped children and its living children
    (PostgreSQL: the postmaster, the exited backends, the background
    processes)."""
    total = proc_cpu_s(pid, children=True)
    for d in os.listdir("/proc"):
        if d.isdigit():
            try:
                with open("/proc/%s/stat" % d) as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
                if ppid == pid:
                    total += proc_cpu_s(int(d))
            except (OSError, ValueError, IndexError):
                pass
    return total


def measure(connect, w, load_db, terminals, seconds, seed, server_cpu=None):
    """Loads, then runs each terminal count; the figures. server_cpu, when
    given, returns the CPU seconds the server has used so far: each run
    then reports the server's CPU per completed transaction."""
    db = connect()
    t0 = time.monotonic()
    tpcc.load(db, w, seed, log=log)
    out = {"load_s": round(time.monotonic() - t0, 1), "runs": []}
    db.close()
    for n in terminals:
        cpu0 = server_cpu() if server_cpu else None
        res = tpcc.run(connect, w, n, seconds, seed + n)
        if server_cpu:
            time.sleep(1)  # the sessions' ends, so that their CPU is counted
            res["server_cpu_s"] = round(server_cpu() - cpu0, 2)
            res["server_cpu_ms_per_txn"] = round(1000.0 * res["server_cpu_s"] / max(1, sum(res["done"].values())), 3)
        log("%s: %d terminals: tpmC %.0f, server CPU %s ms/txn, errors %s, retries %s" % (
            load_db, n, res["tpmC"], res.get("server_cpu_ms_per_txn"), res["errors"], res["retries"]))
        out["runs"].append(res)
    db = connect()
    out["failed_conditions"] = tpcc.check(db, log=log)
    db.close()
    return out


# ---------------------------------------------------------------- this server

def zept_inner(argv):
    """Run by zsql_e2e with the server's address; the options in
    TPCC_BENCH (JSON)."""
    a = dict(zip(argv[0::2], argv[1::2]))
    opt = json.loads(os.environ["TPCC_BENCH"])
    connect = lambda: tpcc_db.Zept(a["--host"], a["--port"], a["--user"], a["--password"],  # noqa: E731
                                   timeout=600, zsql=opt["zsql"])
    server = None
    for d in os.listdir("/proc"):  # the server zsql_e2e started beside this program
        try:
            with open("/proc/%s/stat" % d) as f:
                st = f.read()
            if st.split(" (", 1)[1].startswith("zeptdb)") and int(st.rsplit(")", 1)[1].split()[1]) == os.getppid():
                server = int(d)
        except (OSError, ValueError, IndexError):
            pass
    res = measure(connect, opt["w"], "zept", opt["terminals"], opt["seconds"], opt["seed"],
                  (lambda: proc_cpu_s(server)) if server else None)
    with open(opt["out"], "w") as f:
        json.dump(res, f)
    return 0


def run_zept(build, w, terminals, seconds, seed, extra_ini=""):
    server = os.path.join(build, "Server", "zeptdb")
    zsql = os.path.join(build, "Server", "tools", "zsql", "zsql")
    e2e = os.path.join(build, "Server", "tools", "zsql", "zsql_e2e")
    cores = max(1, min(32, os.cpu_count() or 1))
    fd, out = tempfile.mkstemp(prefix="tpcc_zept_", suffix=".json")
    os.close(fd)
    env = dict(os.environ, TPCC_BENCH=json.dumps(dict(w=w, terminals=terminals, seconds=seconds, seed=seed,
                                                      zsql=zsql, out=out)))
    env.pop("LD_PRELOAD", None)
    params = []
    for kv in (ZEPT_SETTINGS + ",tcp_thd_num=%d" % cores + ("," + extra_ini if extra_ini else "")).split(","):
        params += ["--param", kv]
    budget = 3600 + w * 120 + len(terminals) * (seconds + 60)
    p = subprocess.run([e2e, "--server", server, "--zsql", zsql, "--timeout", str(budget)] + params +
                       [os.path.abspath(__file__)], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       encoding="utf-8", errors="replace")
    if p.returncode != 0 or os.path.getsize(out) == 0:
        log(p.stdout[-4000:])
        os.unlink(out)
        return None
    with open(out) as f:
        res = json.load(f)
    os.unlink(out)
    return res


# ---------------------------------------------------------------- PostgreSQL

def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def as_pg(cmd):
    return (["runuser", "-u", "postgres", "--"] + cmd) if os.getuid() == 0 else cmd


def run_pg(w, terminals, seconds, seed):
    if not os.access(os.path.join(PG_BIN, "postgres"), os.X_OK):
        log("PostgreSQL 15 is not installed")
        return None
    d = tempfile.mkdtemp(prefix="tpcc_pg_")
    if os.getuid() == 0:
        shutil.chown(d, "postgres")
    port = free_port()
    data = os.path.join(d, "data")
    password = secrets.token_hex(16)
    pwfile = os.path.join(d, "pw")
    with open(pwfile, "w") as f:
        f.write(password + "\n")
    if os.getuid() == 0:
        shutil.chown(pwfile, "postgres")
    os.chmod(pwfile, 0o600)
    started = False
    try:
        subprocess.run(as_pg([PG_BIN + "/initdb", "-D", data, "-U", "bench", "--pwfile=" + pwfile,
                              "--auth=scram-sha-256"]), check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        opts = "-p %d -k %s -c listen_addresses=127.0.0.1 -c fsync=on -c synchronous_commit=on %s" % (
            port, d, PG_SETTINGS)
        subprocess.run(as_pg([PG_BIN + "/pg_ctl", "-D", data, "-o", opts, "-l", os.path.join(d, "log"), "-w",
                              "start"]), check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        started = True
        conninfo = "host=127.0.0.1 port=%d user=bench dbname=postgres password=%s sslmode=disable" % (port, password)
        with open(os.path.join(data, "postmaster.pid")) as f:
            postmaster = int(f.readline())
        return measure(lambda: tpcc_db.Pg(conninfo), w, "pg", terminals, seconds, seed,
                       lambda: tree_cpu_s(postmaster))
    finally:
        if started:
            subprocess.run(as_pg([PG_BIN + "/pg_ctl", "-D", data, "-m", "fast", "stop"]),
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(d, ignore_errors=True)


def main():
    if "--root" in sys.argv:
        return zept_inner(sys.argv[1:])
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build/release")
    ap.add_argument("-w", "--warehouses", type=int, default=10)
    ap.add_argument("--terminals", default="8,32,64")
    ap.add_argument("--seconds", type=float, default=60)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--engines", default="zept,pg")
    ap.add_argument("--zept-ini", action="append",
                    help="more start-up settings of this server (name=value,...); given again, one more run of "
                         "this server with those settings, in a column of its own")
    ap.add_argument("--json")
    a = ap.parse_args()
    terminals = [int(x) for x in a.terminals.split(",")]
    engines = a.engines.split(",")
    sides = []
    if "zept" in engines:
        for ini in a.zept_ini or [""]:
            sides.append(("zept" + (" " + ini if ini else ""), ini))
    if "pg" in engines:
        sides.append(("pg", None))
    res = {}
    for name, ini in sides:
        if ini is None:
            res[name] = run_pg(a.warehouses, terminals, a.seconds, a.seed)
        else:
            res[name] = run_zept(os.path.abspath(a.build), a.warehouses, terminals, a.seconds, a.seed, ini)
    print("TPC-C kit, W = %d, %g s per run, strict commit on both sides; tpmC" % (a.warehouses, a.seconds))
    for name, _ in sides:
        r = res.get(name)
        if r:
            print("  %s: load %.1f s; consistency conditions %s" % (
                name, r["load_s"], "hold" if not r["failed_conditions"] else "FAIL %s" % r["failed_conditions"]))
        else:
            print("  %s: did not run" % name)
    zs = [n for n, ini in sides if ini is not None]
    print("%-10s" % "terminals" + "".join(" %24s" % n for n, _ in sides) +
          ("".join(" %28s" % (z + " / pg") for z in zs) if "pg" in res else ""))
    for i, n in enumerate(terminals):
        vals = {name: res[name]["runs"][i]["tpmC"] if res.get(name) else None for name, _ in sides}
        line = "%-10d" % n + "".join(" %24s" % ("%.0f" % vals[name] if vals[name] else "-") for name, _ in sides)
        if "pg" in res:
            for z in zs:
                line += " %28s" % ("%.2fx" % (vals[z] / vals["pg"]) if vals[z] and vals["pg"] else "-")
        print(line)
    print("server CPU ms per transaction (all five kinds)")
    for i, n in enumerate(terminals):
        vals = {name: res[name]["runs"][i].get("server_cpu_ms_per_txn") if res.get(name) else None
                for name, _ in sides}
        print("%-10d" % n + "".join(" %24s" % ("%.3f" % vals[name] if vals[name] else "-") for name, _ in sides))
    if a.json:
        with open(a.json, "w") as f:
            json.dump(res, f, indent=1)
    ok = all(res.get(name) and not res[name]["failed_conditions"] and
             not any(any(r["errors"].values()) for r in res[name]["runs"]) for name, _ in sides)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
