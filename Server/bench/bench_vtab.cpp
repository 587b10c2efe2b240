// Reading SYS_KEYWORDS (613 rows: KEYWORD, IS_RESERVED):
// - through a server: SELECT * FROM SYS_KEYWORDS, every row read by the
//   client, against PostgreSQL 15's SELECT * FROM pg_get_keywords() in the
//   same run (queries/s; the ratio to read is zept/pg of items_per_second;
//   goal: within 2x). Both servers run in temporary directories on free
//   loopback ports and stop at the end; the server program is found beside
//   the bench directory (<build>/Server/zeptdb) or through ZP_SERVER_BIN.
// - in process, the virtual-table scan alone: one whole execution per
//   iteration (init, begin, every row through the target values, stop,
//   clean), the rows made by the keyword maker each time.
// - the variable list through a server from 1 and 8 clients against
//   pg_settings (see BM_ShowSysVarsZept below).
// - the thread and lock views with 50 other sessions connected, each in an
//   open transaction that inserted a row (so each holds locks): SELECT *
//   FROM SYS_THD_SESSION and SELECT * FROM SYS_LOCKS against PostgreSQL's
//   SELECT * FROM pg_stat_activity and SELECT * FROM pg_locks, from 1 and 8
//   clients (queries/s; goal: at least 1.0x PostgreSQL's).
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "catalog/table.h"
#include "charset/charset.h"
#include "executor/expr_build.h"
#include "executor/expr_eval.h"
#include "executor/vtscan.h"
#include "executor/workspace.h"
#include "pair_env.h"
#include "pg_env.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "types/cast.h"
#include "types/registry.h"
#include "types/type_table.h"
#include "zclient.h"
#include "zp_server_env.h"

namespace {

constexpr int kKeywordsId = 141;

struct Env {
  Field fields[2] = {};
  Table table{};
  Eval *targets[3] = {};
  VTScan *scan = nullptr;
  char *ws = nullptr;

  Env() {
    init_mem_mgr();
    init_charsets();
    init_dtype_tab();
    init_converts_map();
    init_buildin_ops();
    MemCtx *ctx = &cata_mem.head;
    fields[0].type = get_sys_type(TID_CHAR);
    fields[0].scale = 128;
    fields[1].type = get_sys_type(TID_BOOL);
    fields[1].scale = -1;
    table.table_type = TAB_VIRTUAL;
    table.obj_id = kKeywordsId;
    table.field_num = 2;
    table.fields = fields;
    targets[0] = make_field_val(ctx, &table, 0, 0, 0);
    targets[1] = make_field_val(ctx, &table, 1, 0, 0);
    set_ws_counter(0);
    scan = new (mc_alloc0(ctx, sizeof(VTScan))) VTScan(ctx, &table, targets, 2, nullptr, 1, 1);
    ws = ws_alloc(ctx, ws_counter());
  }
};

void BM_VTScanKeywords(benchmark::State &state) {
  static Env env;
  int64_t rows = 0;
  for (auto _ : state) {
    env.scan->init(env.ws);
    if (env.scan->begin(env.ws))
      while (env.scan->next(env.ws)) rows++;
    env.scan->stop(env.ws);
    env.scan->clean(env.ws);
  }
  state.counters["rows_per_scan"] = static_cast<double>(rows) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_VTScanKeywords)->Unit(benchmark::kMicrosecond);

// ---- through a server ----------------------------------------------------------

const char kPassword[] = "Bench#Vtab1";
constexpr long kKeywords = 613;

pair_env::Pair g_pair;
zp_env::ZeptServer *&zept = g_pair.zept;
pg_env::PgServer *&pg = g_pair.pg;
bool &zept_ok = g_pair.zept_ok;
bool &pg_ok = g_pair.pg_ok;

void start_servers() { pair_env::start_pair(g_pair, "vtab", kPassword, zp_env::kSmallSystem); }

void setup(const benchmark::State &) { start_servers(); }

void BM_KeywordsZept(benchmark::State &state) {
  if (!zept_ok) return state.SkipWithError("the server did not start");
  ZcLogin login = zp_env::admin_login(*zept, kPassword);
  ZcConn c;
  if (!zc_connect(&c, login)) return state.SkipWithError(("login: " + c.last_error).c_str());
  for (auto _ : state) {
    ZcReply r;
    if (!zc_query(&c, "SELECT * FROM SYS_KEYWORDS", &r) || r.failed || r.sets.size() != 1 ||
        static_cast<long>(r.sets[0].rows.size()) != kKeywords) {
      state.SkipWithError(("query: " + r.error + c.last_error).c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  zc_close(&c);
}

void BM_KeywordsPostgres(benchmark::State &state) {
  if (!pg_ok) return state.SkipWithError("PostgreSQL 15 did not start");
  PGconn *c = PQconnectdb(pg->conninfo.c_str());
  if (PQstatus(c) != CONNECTION_OK) {
    state.SkipWithError(PQerrorMessage(c));
    PQfinish(c);
    return;
  }
  for (auto _ : state) {
    PGresult *r = PQexec(c, "SELECT * FROM pg_get_keywords()");
    const bool ok = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0;
    PQclear(r);
    if (!ok) {
      state.SkipWithError("query failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  PQfinish(c);
}

BENCHMARK(BM_KeywordsZept)->Setup(setup)->UseRealTime()->MinTime(3);
BENCHMARK(BM_KeywordsPostgres)->Setup(setup)->UseRealTime()->MinTime(3);

// The variable list from 1 and 8 clients, one connection each: SHOW
// SYS_VARS and SELECT VAR_NAME, VAR_VALUE FROM SYS_VARS here against SELECT
// name, setting FROM pg_settings (queries/s: items_per_second; every row
// read by the client; goal: at least 1.0x).
void run_rows_query(benchmark::State &state, bool pg_side, const char *sql) {
  if (pg_side ? !pg_ok : !zept_ok) return state.SkipWithError("a server did not start");
  pair_env::Client c;
  if (!c.open(pg_side, pg, zept, kPassword)) return state.SkipWithError(c.why.c_str());
  long rows = 0;
  for (auto _ : state) {
    if (!c.exec(sql, &rows) || rows <= 0) {
      state.SkipWithError(c.why.empty() ? "no rows" : c.why.c_str());
      break;
    }
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.SetItemsProcessed(state.iterations());
}

void BM_ShowSysVarsZept(benchmark::State &state) { run_rows_query(state, false, "SHOW SYS_VARS"); }
void BM_SysVarsZept(benchmark::State &state) {
  run_rows_query(state, false, "SELECT VAR_NAME, VAR_VALUE FROM SYS_VARS");
}
void BM_PgSettingsPostgres(benchmark::State &state) {
  run_rows_query(state, true, "SELECT name, setting FROM pg_settings");
}

BENCHMARK(BM_ShowSysVarsZept)->Setup(setup)->Threads(1)->Threads(8)->UseRealTime()->MinTime(3);
BENCHMARK(BM_SysVarsZept)->Setup(setup)->Threads(1)->Threads(8)->UseRealTime()->MinTime(3);
BENCHMARK(BM_PgSettingsPostgres)->Setup(setup)->Threads(1)->Threads(8)->UseRealTime()->MinTime(3);

// ---- the thread and lock views beside 50 sessions ---------------------------------

constexpr int kIdleSessions = 50;

// The 50 sessions of each side, each in a transaction that inserted a row;
// opened once, by the first benchmark that needs them, and kept to the end.
std::vector<std::unique_ptr<pair_env::Client>> g_sessions;
bool g_sessions_ok = false;

void open_sessions(const benchmark::State &st) {
  start_servers();
  static std::once_flag once;
  std::call_once(once, [] {
    g_sessions_ok = zept_ok && pg_ok;
    for (int side = 0; side < 2 && g_sessions_ok; side++) {
      pair_env::Client setup;
      g_sessions_ok = setup.open(side == 1, pg, zept, kPassword) && setup.exec("CREATE TABLE bv_held (id INT)");
      for (int i = 0; i < kIdleSessions && g_sessions_ok; i++) {
        auto c = std::make_unique<pair_env::Client>();
        g_sessions_ok = c->open(side == 1, pg, zept, kPassword) && c->exec("BEGIN") &&
                        c->exec("INSERT INTO bv_held VALUES (" + std::to_string(i) + ")");
        if (!g_sessions_ok) std::fprintf(stderr, "session %d: %s\n", i, c->why.c_str());
        g_sessions.push_back(std::move(c));
      }
    }
  });
  (void)st;
}

// One client's loop over sql beside the 50 sessions.
void view_loop(benchmark::State &st, bool pg_side, const char *sql) {
  if (!g_sessions_ok) return st.SkipWithError("the servers or their 50 sessions did not start");
  run_rows_query(st, pg_side, sql);
}

void BM_ThdSessionZept(benchmark::State &st) { view_loop(st, false, "SELECT * FROM SYS_THD_SESSION"); }
void BM_ThdSessionPostgres(benchmark::State &st) { view_loop(st, true, "SELECT * FROM pg_stat_activity"); }
void BM_LocksZept(benchmark::State &st) { view_loop(st, false, "SELECT * FROM SYS_LOCKS"); }
void BM_LocksPostgres(benchmark::State &st) { view_loop(st, true, "SELECT * FROM pg_locks"); }

BENCHMARK(BM_ThdSessionZept)->Setup(open_sessions)->Threads(1)->Threads(8)->UseRealTime()->MinTime(3);
BENCHMARK(BM_ThdSessionPostgres)->Setup(open_sessions)->Threads(1)->Threads(8)->UseRealTime()->MinTime(3);
BENCHMARK(BM_LocksZept)->Setup(open_sessions)->Threads(1)->Threads(8)->UseRealTime()->MinTime(3);
BENCHMARK(BM_LocksPostgres)->Setup(open_sessions)->Threads(1)->Threads(8)->UseRealTime()->MinTime(3);

}  // namespace
