#!/usr/bin/env bash
# SYS_KEYWORDS (613 rows) read through the virtual-table scan against
# PostgreSQL 15's SELECT * FROM pg_get_keywords() on the same machine. This
# server's side is bench_vtab (the scan in process, rows made and read per
# execution, no client round trip); PostgreSQL's is pgbench running the
# prepared query over a loopback connection, one client, started in a
# temporary directory and stopped at the end. Prints both times per query
# and their ratio. The in-process figure leaves out the client protocol, so
# the ratio bounds the scan's share; bench_vtab's BM_KeywordsZept and
# BM_KeywordsPostgres time whole queries through both servers.
#
#   Server/bench/vtab_vs_pg.sh [path/to/bench_vtab]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bench=${1:-$here/../../build/release/Server/bench/bench_vtab}
pgbin=/usr/lib/postgresql/15/bin
[ -x "$pgbin/postgres" ] || { echo "PostgreSQL 15 is not installed in $pgbin" >&2; exit 1; }
[ -x "$bench" ] || { echo "no benchmark program at $bench" >&2; exit 1; }

tmp=$(mktemp -d /tmp/zp_vtab_bench_XXXXXX)
pg_up=""
cleanup() {
  [ -n "$pg_up" ] && as_pg "$pgbin/pg_ctl" -D "$tmp/pg" -m fast stop >/dev/null 2>&1 || true
  rm -rf "$tmp"
}
trap cleanup EXIT
as_pg() { if [ "$(id -u)" = 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi; }
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

pgport=$(free_port)
mkdir -p "$tmp/pg"
[ "$(id -u)" = 0 ] && chown postgres "$tmp" "$tmp/pg"
as_pg "$pgbin/initdb" -D "$tmp/pg" -U bench --auth=trust >/dev/null
as_pg "$pgbin/pg_ctl" -D "$tmp/pg" -o "-p $pgport -k $tmp/pg -c listen_addresses=127.0.0.1" \
  -l "$tmp/pg/log" -w start >/dev/null
pg_up=1
echo "SELECT * FROM pg_get_keywords();" > "$tmp/q.sql"
pg_rows=$("$pgbin/psql" -h 127.0.0.1 -p "$pgport" -U bench -d postgres -qAt -c "SELECT count(*) FROM pg_get_keywords();")
pg_out=$("$pgbin/pgbench" -h 127.0.0.1 -p "$pgport" -U bench -n -M prepared -c 1 -T 10 -f "$tmp/q.sql" postgres)
pg_ms=$(echo "$pg_out" | sed -n 's/^latency average = \([0-9.]*\) ms.*/\1/p')

zp_out=$("$bench" --benchmark_filter=BM_VTScanKeywords --benchmark_min_time=3 --benchmark_format=csv 2>/dev/null | grep '^"BM_VTScanKeywords"')
zp_us=$(echo "$zp_out" | cut -d, -f3)
echo "PostgreSQL 15 pg_get_keywords(): $pg_rows rows, $pg_ms ms per query (pgbench, prepared, 1 client)"
echo "VTScan over SYS_KEYWORDS:        613 rows, $(python3 -c "print(round($zp_us/1000, 4))") ms per scan (in process)"
python3 -c "print('ratio (scan / PostgreSQL query): %.3f' % (($zp_us / 1000) / $pg_ms))"
