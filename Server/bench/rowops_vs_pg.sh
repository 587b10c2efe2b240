#!/usr/bin/env bash
# Row inserts through the table-row operations against PostgreSQL 15 on the
# same machine: 1,000,000 rows (INTEGER key, VARCHAR(32), NUMERIC(12,2)) into
# a heap table with one B-tree index on the key, 10,000 rows per committed
# transaction. This server's side is bench_rowops (insert_table_row);
# PostgreSQL's is pgbench running prepared INSERTs, one statement per row,
# in 10,000-row transactions, started in a temporary directory on a
# loopback port and stopped at the end. Prints both rates and their ratio.
#
#   Server/bench/rowops_vs_pg.sh [path/to/bench_rowops]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bench=${1:-$here/../../build/release/Server/bench/bench_rowops}
pgbin=/usr/lib/postgresql/15/bin
if [ ! -x "$pgbin/postgres" ]; then
  apt-get install -y postgresql-15 >/dev/null
fi
[ -x "$bench" ] || { echo "no benchmark program at $bench" >&2; exit 1; }

rows=1000000
batch=10000
tmp=$(mktemp -d /tmp/zp_rowops_bench_XXXXXX)
pg_up=""
cleanup() {
  [ -n "$pg_up" ] && as_pg "$pgbin/pg_ctl" -D "$tmp/pg" -m fast stop >/dev/null 2>&1 || true
  rm -rf "$tmp"
}
trap cleanup EXIT
as_pg() { if [ "$(id -u)" = 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi; }
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# ---- PostgreSQL ----------------------------------------------------------------
pgport=$(free_port)
mkdir -p "$tmp/pg"
[ "$(id -u)" = 0 ] && chown postgres "$tmp" "$tmp/pg"
as_pg "$pgbin/initdb" -D "$tmp/pg" -U bench --auth=trust >/dev/null
as_pg "$pgbin/pg_ctl" -D "$tmp/pg" -o "-p $pgport -k $tmp/pg -c listen_addresses=127.0.0.1" \
  -l "$tmp/pg/log" -w start >/dev/null
pg_up=1
psql() { "$pgbin/psql" -h 127.0.0.1 -p "$pgport" -U bench -d postgres -qAt "$@"; }
psql -c "CREATE TABLE t1 (id integer NOT NULL, name varchar(32), amt numeric(12,2));"
psql -c "CREATE INDEX t1_id ON t1 (id);"
# One transaction of the pgbench script: 10,000 prepared INSERTs with the
# rows bench_rowops makes (key, a name of 20 to 32 characters, cents at scale 2).
python3 - "$tmp/load.sql" "$batch" <<'PY'
import sys
path, batch = sys.argv[1], int(sys.argv[2])
with open(path, "w") as f:
    f.write("\\set b (:client_id + 1) * 0 + random(0, 99) * %d\n" % batch)
    f.write("BEGIN;\n")
    for k in range(batch):
        f.write("INSERT INTO t1 VALUES (:b + %d, 'name-' || lpad((:b + %d)::text, 8, '0') || '-%s', %d.%02d);\n"
                % (k, k, "0" * (k % 13), (k * 7) // 100, (k * 7) % 100))
    f.write("COMMIT;\n")
PY
txns=$((rows / batch))
pg_out=$("$pgbin/pgbench" -h 127.0.0.1 -p "$pgport" -U bench -n -M prepared -c 1 -t "$txns" -f "$tmp/load.sql" postgres)
pg_tps=$(echo "$pg_out" | sed -n 's/^tps = \([0-9.]*\).*/\1/p')
pg_rows=$(python3 -c "print(round($pg_tps * $batch))")
pg_count=$(psql -c "SELECT count(*) FROM t1;")

# ---- this server ---------------------------------------------------------------
zp_out=$("$bench" --benchmark_filter=BM_InsertTableRow 2>/dev/null)
zp_rows=$(echo "$zp_out" | sed -n 's/.*items_per_second=\([0-9.]*\)\([kM]\{0,1\}\)\/s.*/\1 \2/p' |
  awk '{m = ($2 == "k") ? 1e3 : (($2 == "M") ? 1e6 : 1); printf "%d", $1 * m}')

echo "PostgreSQL 15 prepared INSERTs: $pg_rows rows/s ($pg_count rows loaded)"
echo "insert_table_row:               $zp_rows rows/s"
python3 -c "print('ratio (this server / PostgreSQL): %.2f' % ($zp_rows / $pg_rows))"
