#!/usr/bin/env bash
# Logins per second of this server against PostgreSQL 15 (scram-sha-256) on
# the same machine, with 1 and 8 concurrent clients, each login a new
# connection. Both servers run in a temporary directory on loopback ports and
# are stopped at the end. Prints both rates and their ratio.
#
#   Server/bench/login_vs_pg.sh [path/to/zeptdb] [seconds per run]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=${1:-$here/../../build/release/Server/zeptdb}
secs=${2:-10}
pgbin=/usr/lib/postgresql/15/bin
if [ ! -x "$pgbin/postgres" ]; then
  apt-get install -y postgresql-15 >/dev/null
fi
[ -x "$bin" ] || { echo "no server program at $bin" >&2; exit 1; }

tmp=$(mktemp -d /tmp/zp_login_bench_XXXXXX)
zpid=""
pg_up=""
cleanup() {
  [ -n "$zpid" ] && kill "$zpid" 2>/dev/null && wait "$zpid" 2>/dev/null || true
  [ -n "$pg_up" ] && as_pg "$pgbin/pg_ctl" -D "$tmp/pg" -m fast stop >/dev/null 2>&1 || true
  rm -rf "$tmp"
}
trap cleanup EXIT
as_pg() { if [ "$(id -u)" = 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi; }
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
password='Bench#Login1'

# ---- PostgreSQL ----------------------------------------------------------------
pgport=$(free_port)
mkdir -p "$tmp/pg"
[ "$(id -u)" = 0 ] && chown postgres "$tmp" "$tmp/pg"
echo "$password" > "$tmp/pwfile"
chmod 644 "$tmp/pwfile"
as_pg "$pgbin/initdb" -D "$tmp/pg" -U bench --pwfile="$tmp/pwfile" --auth=scram-sha-256 >/dev/null
as_pg "$pgbin/pg_ctl" -D "$tmp/pg" -o "-p $pgport -k $tmp/pg -c listen_addresses=127.0.0.1 -c max_connections=50" \
  -l "$tmp/pg/log" -w start >/dev/null
pg_up=1
echo 'SELECT 1;' > "$tmp/one.sql"
pg_rate() {
  PGPASSWORD=$password "$pgbin/pgbench" -h 127.0.0.1 -p "$pgport" -U bench -n -C -c "$1" -j "$1" -T "$secs" \
    -f "$tmp/one.sql" postgres 2>/dev/null | sed -n 's/^tps = \([0-9.]*\).*/\1/p'
}

# ---- this server ---------------------------------------------------------------
zport=$(free_port)
mkdir -p "$tmp/zp/bin" "$tmp/zp/SETUP"
cp "$bin" "$tmp/zp/bin/zeptdb"
printf '#DATA_FILES\n/DATA/DATA1.DBF\n#TEMP_FILES\n/TEMP/TEMP1.DBF\n#UNDO_FILES\n/UNDO/UNDO1.DBF\n' >"$tmp/zp/SETUP/datafile.ini"
(cd "$tmp/zp" && ZEPT_INIT_PASSWORD=$password exec ./bin/zeptdb --child \
  "--start-ini=data_buff_mem=8,swap_buff_mem=64,system_sga_mem=32,listen_port=$zport,def_data_space_size=64,def_temp_space_size=64,def_undo_space_size=64,def_redo_file_size=32" \
  >"$tmp/zp/run.out" 2>&1) &
zpid=$!
for _ in $(seq 600); do grep -q "All service started" "$tmp/zp/run.out" 2>/dev/null && break; sleep 0.1; done
zp_rate() {
  python3 - "$zport" "$1" "$secs" "$password" <<'PY'
import multiprocessing, socket, sys, time
port, n, secs, pw = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
packet = ("LOGIN USER=SYSDBA PASSWORD='%s' DATABASE=SYSTEM VERSION=303" % pw).encode()
end = time.monotonic() + secs
def client(q):
    done = 0
    while time.monotonic() < end:
        s = socket.create_connection(("127.0.0.1", port))
        s.sendall(packet)
        got = b""
        while not got.endswith(b"K"):
            c = s.recv(64)
            if not c:
                raise SystemExit("login failed")
            got += c
        s.close()
        done += 1
    q.put(done)
q = multiprocessing.Queue()
ps = [multiprocessing.Process(target=client, args=(q,)) for i in range(n)]
t0 = time.monotonic()
for p in ps: p.start()
total = sum(q.get() for p in ps)
for p in ps: p.join()
print("%.1f" % (total / (time.monotonic() - t0)))
PY
}

printf '%-8s %14s %14s %8s\n' clients "zeptdb/s" "postgres/s" ratio
for c in 1 8; do
  z=$(zp_rate "$c")
  p=$(pg_rate "$c")
  printf '%-8s %14s %14s %8s\n' "$c" "$z" "$p" "$(python3 -c "print('%.2f' % ($z / $p))")"
done
