#!/usr/bin/env bash
# The B-tree index build over a filled 1,000,000-row table against
# PostgreSQL 15's CREATE INDEX over the same rows on the same machine. The
# rows (K INTEGER, S VARCHAR(32), N NUMERIC(12,2)) are those bench_idx_build
# makes: row i is K = (i * 7919) mod 1000003, S = 'name' || (i * 48271) mod
# 2147483647, N = (i mod 100000) / 100. PostgreSQL runs in a temporary
# directory on a loopback port (C collation, so both compare bytes), loads
# the rows in 10,000-row transactions with an index over K, and builds the
# second index over S three times (dropped in between; the median counts),
# once with its default parallel workers and once with none. Prints both
# times and the ratios.
#
#   Server/bench/idx_build_vs_pg.sh [path/to/bench_idx_build]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bench=${1:-$here/../../build/release/Server/bench/bench_idx_build}
pgbin=/usr/lib/postgresql/15/bin
if [ ! -x "$pgbin/postgres" ]; then
  apt-get install -y postgresql-15 >/dev/null
fi
[ -x "$bench" ] || { echo "no benchmark program at $bench" >&2; exit 1; }

tmp=$(mktemp -d /tmp/zp_idxbuild_bench_XXXXXX)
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
as_pg "$pgbin/initdb" -D "$tmp/pg" -U bench --auth=trust --locale=C >/dev/null
as_pg "$pgbin/pg_ctl" -D "$tmp/pg" -o "-p $pgport -k $tmp/pg -c listen_addresses=127.0.0.1" \
  -l "$tmp/pg/log" -w start >/dev/null
pg_up=1
psql_pg() { PGOPTIONS="-c client_min_messages=warning" "$pgbin/psql" -X -q -h 127.0.0.1 -p "$pgport" -U bench -d postgres -v ON_ERROR_STOP=1 "$@"; }

psql_pg -c "CREATE TABLE t (k INTEGER, s VARCHAR(32), n NUMERIC(12,2)); CREATE INDEX t_k ON t (k);"
for b in $(seq 0 99); do
  lo=$((b * 10000 + 1)); hi=$((b * 10000 + 10000))
  echo "INSERT INTO t SELECT (i::bigint * 7919 % 1000003)::int, 'name' || (i::bigint * 48271 % 2147483647),
        (i % 100000)::numeric / 100 FROM generate_series($lo, $hi) i;"
done | psql_pg
psql_pg -c "VACUUM ANALYZE t;"
psql_pg -c "CHECKPOINT;"

# Milliseconds of one CREATE INDEX over S (workers: max_parallel_maintenance_workers).
pg_build_ms() {
  psql_pg -c "DROP INDEX IF EXISTS t_s;" >/dev/null
  psql_pg -At <<SQL | sed -n 's/^Time: \([0-9.]*\) ms.*/\1/p'
SET max_parallel_maintenance_workers = $1;
\timing on
CREATE INDEX t_s ON t (s);
SQL
}
median3() { python3 -c 'import sys; v=sorted(float(x) for x in sys.argv[1:]); print("%.1f" % v[len(v)//2])' "$@"; }
pg_par=$(median3 "$(pg_build_ms 2)" "$(pg_build_ms 2)" "$(pg_build_ms 2)")
pg_one=$(median3 "$(pg_build_ms 0)" "$(pg_build_ms 0)" "$(pg_build_ms 0)")
as_pg "$pgbin/pg_ctl" -D "$tmp/pg" -m fast stop >/dev/null
pg_up=""

# ---- this server ---------------------------------------------------------------
zp=$(cd "$tmp" && "$bench" --benchmark_filter=BM_BuildSecondIndex --benchmark_format=csv 2>/dev/null |
  awk -F, '/BM_BuildSecondIndex/ {print $3}')

printf '%-36s %12s\n' "build of the index over S" "ms"
printf '%-36s %12s\n' "zeptdb build_btree_index (row by row)" "$zp"
printf '%-36s %12s\n' "postgres CREATE INDEX, 2 workers" "$pg_par"
printf '%-36s %12s\n' "postgres CREATE INDEX, no workers" "$pg_one"
printf 'ratio zeptdb / postgres: %s (2 workers), %s (no workers); goal: within 4\n' \
  "$(python3 -c "print('%.2f' % ($zp / $pg_par))")" "$(python3 -c "print('%.2f' % ($zp / $pg_one))")"
