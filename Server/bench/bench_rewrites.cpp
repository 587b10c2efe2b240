// The planner's rewrites against PostgreSQL 15, through both servers: a
// correlated EXISTS and a correlated scalar COUNT of a 100,000-row table
// over another 100,000-row table (both decorrelated into keyed lookups
// here), and a filtered FROM sub-query over 1,000,000 rows (merged into
// the outer query here). The ratio to read is zept/pg of the times of the
// benchmarks with the same name. In the same run, in process: planning a
// query with three nested correlated sub-queries against parsing and
// analysing it (the planning share is the difference of the two).
//
// PostgreSQL runs the correlated scalar COUNT as a sub-plan per outer row
// (100,000 scans of 100,000 rows, minutes per query), so its benchmark of
// that query is left out; this server's figure stands alone.
//
// The server program is found beside the bench directory (<build>/Server/
// zeptdb) or through ZP_SERVER_BIN; PostgreSQL in /usr/lib/postgresql/15/bin
// (its benchmarks are skipped when it is not installed).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <libpq-fe.h>
#include <string>

#include "bench_plan_env.h"
#include "pair_env.h"
#include "pg_env.h"
#include "zclient.h"
#include "zp_server_env.h"

namespace {

const char kPassword[] = "Bench#Rewrite1";
const char kPgSettings[] = "-c password_encryption=scram-sha-256";

pair_env::Pair g_pair;
zp_env::ZeptServer *&zept = g_pair.zept;
pg_env::PgServer *&pg = g_pair.pg;
bool &zept_ok = g_pair.zept_ok;
bool &pg_ok = g_pair.pg_ok;

constexpr int kPairRows = 100000;
constexpr int kBatch = 5000;  // below the per-transaction change limit (max_trans_modify)

const char *const kQueries[] = {
    // correlated EXISTS
    "SELECT COUNT(*) FROM rw_bo WHERE EXISTS (SELECT 1 FROM rw_bi WHERE rw_bi.k = rw_bo.k AND rw_bi.v > 3)",
    // correlated scalar COUNT
    "SELECT COUNT(*) FROM rw_bo WHERE (SELECT COUNT(*) FROM rw_bi WHERE rw_bi.k = rw_bo.k) > 1",
    // FROM sub-query
    "SELECT COUNT(*) FROM (SELECT k, v + 1 AS c FROM rw_big WHERE v > 10) s WHERE s.c < 50",
};

// Rows (k, v) with k from first to first + n - 1 and v = k * 7 % 100, as
// INSERT texts of kBatch rows each; the inner table's keys repeat (k / 2).
template <class Exec>
bool load(Exec exec, const char *table, int n, int div) {
  for (int b = 0; b < n; b += kBatch) {
    std::string sql = std::string("INSERT INTO ") + table + " VALUES ";
    for (int i = b; i < b + kBatch && i < n; i++)
      sql += (i > b ? ", (" : "(") + std::to_string(i / div) + ", " + std::to_string(i * 7 % 100) + ")";
    if (!exec(sql)) return false;
  }
  return true;
}

// Both servers start once for the whole run, each with the three tables.
template <class Exec>
bool build_tables(Exec exec) {
  bool ok = exec("CREATE TABLE rw_bo (k INT, v INT)") && exec("CREATE TABLE rw_bi (k INT, v INT)") &&
            exec("CREATE TABLE rw_big (k INT, v INT)");
  return ok && load(exec, "rw_bo", kPairRows, 1) && load(exec, "rw_bi", kPairRows, 2) &&
         load(exec, "rw_big", 10 * kPairRows, 1);
}

void start_servers() {
  if (!pair_env::start_pair(g_pair, "rw", kPassword, zp_env::kSmallSystem, kPgSettings)) return;
  if (zept_ok) {
    ZcConn c;
    zept_ok = zc_connect(&c, zp_env::admin_login(*zept, kPassword));
    zept_ok = zept_ok && build_tables([&c](const std::string &sql) { return pair_env::zept_run(c, sql); });
    zc_close(&c);
  }
  if (pg_ok) {
    PGconn *c = PQconnectdb(pg->conninfo.c_str());
    pg_ok = PQstatus(c) == CONNECTION_OK &&
            build_tables([c](const std::string &sql) { return pair_env::pg_run(c, sql); });
    pg_ok = pg_ok && PQresultStatus(PQexec(c, "ANALYZE")) == PGRES_COMMAND_OK;
    PQfinish(c);
  }
}

void query_zept(benchmark::State &state) {
  if (!zept_ok) {
    state.SkipWithError("the server did not start");
    return;
  }
  ZcConn c;
  if (!zc_connect(&c, zp_env::admin_login(*zept, kPassword))) {
    state.SkipWithError("login refused");
    return;
  }
  const char *sql = kQueries[state.range(0)];
  for (auto _ : state) {
    ZcReply r;
    if (!zc_query(&c, sql, &r) || r.failed) {
      state.SkipWithError(("query failed: " + r.error + c.last_error).c_str());
      break;
    }
  }
  zc_close(&c);
}

void query_pg(benchmark::State &state) {
  if (!pg_ok) {
    state.SkipWithError("PostgreSQL 15 did not start");
    return;
  }
  PGconn *c = PQconnectdb(pg->conninfo.c_str());
  const char *sql = kQueries[state.range(0)];
  for (auto _ : state) {
    PGresult *r = PQexec(c, sql);
    const bool ok = PQresultStatus(r) == PGRES_TUPLES_OK;
    PQclear(r);
    if (!ok) {
      state.SkipWithError(PQerrorMessage(c));
      break;
    }
  }
  PQfinish(c);
}

void setup(const benchmark::State &) { start_servers(); }

// ---- planning in process --------------------------------------------------------------------------

Table g_tabs[4];
const char *const kNames[4] = {"T1", "T2", "T3", "T4"};

void cache_tables() {
  for (int i = 0; i < 4; i++) bench_plan::cache_table(g_tabs[i], 6101 + i, kNames[i], {"A", "B"}, 10000);
}

const char kNested[] =
    "SELECT t1.a FROM t1 WHERE EXISTS (SELECT 1 FROM t2 WHERE t2.a = t1.a AND EXISTS (SELECT 1 FROM t3 "
    "WHERE t3.a = t2.b AND EXISTS (SELECT 1 FROM t4 WHERE t4.a = t3.b AND t4.b > 5)))";

void plan_round(benchmark::State &state, bool plan_it) { bench_plan::plan_round(state, cache_tables, kNested, plan_it); }

void BM_NestedSubLinksParseAnalyseAnchor(benchmark::State &state) { plan_round(state, false); }
void BM_NestedSubLinksParseAnalysePlan(benchmark::State &state) { plan_round(state, true); }

BENCHMARK(BM_NestedSubLinksParseAnalyseAnchor);
BENCHMARK(BM_NestedSubLinksParseAnalysePlan);
// 0 correlated EXISTS, 1 correlated scalar COUNT, 2 FROM sub-query.
BENCHMARK(query_zept)->Name("BM_RewriteQueryZept")->Setup(setup)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(query_pg)->Name("BM_RewriteQueryPostgres")->Setup(setup)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}  // namespace
