#!/usr/bin/env bash
# Idle start and stop of this server against PostgreSQL 15 on the same
# machine, side by side: each round starts a server on a loopback port, waits
# until a TCP connection is accepted (start time), then sends the stop signal
# and waits for the process to end (stop time). Both servers use a home made
# once before the rounds, so the starts measured are restarts. Prints the
# medians and the ratios (this server / PostgreSQL).
#
#   bench_startstop.sh [path/to/zeptdb] [rounds]
#
# PostgreSQL: /usr/lib/postgresql/15/bin (apt-get install -y postgresql-15),
# stopped with "pg_ctl stop -m fast"; run as the postgres user when root.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
zbin=${1:-$here/../../build/release/Server/zeptdb}
rounds=${2:-5}
pgbin=/usr/lib/postgresql/15/bin
[ -x "$zbin" ] || { echo "no server program at $zbin" >&2; exit 2; }
[ -x "$pgbin/postgres" ] || { echo "PostgreSQL 15 is missing: apt-get install -y postgresql-15" >&2; exit 2; }
work=$(mktemp -d /tmp/zp_startstop.XXXXXX)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
exec python3 - "$zbin" "$rounds" "$pgbin" "$work" <<'PY'
import os, pwd, signal, socket, statistics, subprocess, sys, time
zbin, rounds, pgbin, work = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]

def free_port():
    s = socket.socket(); s.bind(("127.0.0.1", 0)); p = s.getsockname()[1]; s.close(); return p

def wait_accept(port, proc, limit=120):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if proc.poll() is not None:
            raise SystemExit("server ended during start (status %s)" % proc.returncode)
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close(); return
        except OSError:
            time.sleep(0.002)
    raise SystemExit("server did not accept within %ds" % limit)

def wait_exit(proc, limit=120):
    try:
        proc.wait(timeout=limit)
    except subprocess.TimeoutExpired:
        proc.kill(); proc.wait(); raise SystemExit("server did not stop within %ds" % limit)

# ---- this server: home laid out as installed (BIN, SETUP), database made once
zhome = os.path.join(work, "zhome"); os.makedirs(zhome + "/BIN")
subprocess.run(["cp", zbin, zhome + "/BIN/zeptdb"], check=True)
zport = free_port()
ini = ("--start-ini=listen_port=%d,data_buff_mem=8,swap_buff_mem=64,system_sga_mem=32,"
       "def_data_space_size=64,def_temp_space_size=64,def_undo_space_size=64,def_redo_file_size=32" % zport)
env = dict(os.environ, ZEPT_INIT_PASSWORD="Bench-Start-Stop-1")
def zrun():
    out = open(os.path.join(work, "z.out"), "ab")
    return subprocess.Popen([zhome + "/BIN/zeptdb", "--child", ini], cwd=zhome, env=env, stdout=out,
                            stderr=subprocess.STDOUT, start_new_session=True)
def zround():
    t0 = time.monotonic(); p = zrun(); wait_accept(zport, p); t1 = time.monotonic()
    p.send_signal(signal.SIGTERM); wait_exit(p); t2 = time.monotonic()
    if p.returncode not in (0, 4): raise SystemExit("zeptdb stopped with status %d" % p.returncode)
    return t1 - t0, t2 - t1

# ---- PostgreSQL 15: initdb once in the temporary directory, loopback only
pgdata = os.path.join(work, "pgdata"); pport = free_port()
as_pg = None
if os.geteuid() == 0:
    pw = pwd.getpwnam("postgres")
    def as_pg():
        os.setgid(pw.pw_gid); os.setuid(pw.pw_uid)
    os.chown(work, pw.pw_uid, pw.pw_gid)
subprocess.run([pgbin + "/initdb", "-D", pgdata, "-A", "trust", "-U", "postgres", "--no-sync"], check=True,
               stdout=subprocess.DEVNULL, preexec_fn=as_pg)
with open(os.path.join(pgdata, "postgresql.conf"), "a") as f:
    f.write("listen_addresses = '127.0.0.1'\nport = %d\nunix_socket_directories = '%s'\n" % (pport, work))
def pround():
    log = open(os.path.join(work, "pg.log"), "ab")
    t0 = time.monotonic()
    p = subprocess.Popen([pgbin + "/postgres", "-D", pgdata], stdout=log, stderr=subprocess.STDOUT,
                         preexec_fn=as_pg, start_new_session=True)
    wait_accept(pport, p); t1 = time.monotonic()
    subprocess.run([pgbin + "/pg_ctl", "stop", "-m", "fast", "-D", pgdata, "-s"], check=True, preexec_fn=as_pg)
    wait_exit(p); t2 = time.monotonic()
    return t1 - t0, t2 - t1

zround(); pround()  # the first start makes the database; not measured
z = [zround() for _ in range(rounds)]
pg = [pround() for _ in range(rounds)]
med = lambda xs, i: statistics.median(x[i] for x in xs)
zs, zt, ps, pt = med(z, 0), med(z, 1), med(pg, 0), med(pg, 1)
print("rounds %d, medians in seconds" % rounds)
print("%-12s %8s %8s" % ("", "start", "stop"))
print("%-12s %8.3f %8.3f" % ("zeptdb", zs, zt))
print("%-12s %8.3f %8.3f" % ("postgresql", ps, pt))
print("%-12s %8.2f %8.2f" % ("ratio", zs / ps, zt / pt))
PY
