// Identifier generators and session-fact functions beside PostgreSQL 15 on
// the same machine (both servers in temporary directories on free loopback
// ports, loaded with the same 1,000,000-row table):
// - SUM(LENGTH(GEN_RANDOM_UUID())) over the rows, against
//   SUM(LENGTH(gen_random_uuid()::text)) (rows/s);
// - INSERT ... SELECT of 1,000,000 rows into a table keyed by a GUID from
//   SYS_GUID(), against a uuid key from gen_random_uuid() (rows/s);
// - point lookups by that key, one statement each, keys read back from the
//   table (queries/s);
// - MAX(CURRENT_TIMESTAMP) and MAX(USERENV('SID')) over the rows, against
//   MAX(now()) and MAX(pg_backend_pid()) (rows/s), beside MAX(id + 0) on both,
//   the scan and aggregate without a function.
// Each benchmark prints its items_per_second; the ratio to read is this
// server's rate over PostgreSQL's of the same case. The server program is
// found beside the bench directory (<build>/Server/zeptdb) or through
// ZP_SERVER_BIN. Never run by the tests.
#include <benchmark/benchmark.h>

#include <libpq-fe.h>
#include <random>
#include <string>
#include <vector>

#include "pair_env.h"
#include "pg_env.h"
#include "zclient.h"
#include "zp_server_env.h"

namespace {

const char kPassword[] = "Bench#Sysi1";
constexpr long kRows = 1000000;
constexpr int kBatch = 1000;
constexpr int kKeys = 100000;  // keys kept for the point lookups

const char kZeptSettings[] =
    "data_buff_mem=1024,swap_buff_mem=128,system_sga_mem=64,max_trans_modify=0,def_data_space_size=512,"
    "def_temp_space_size=256,def_undo_space_size=512,def_redo_file_size=128";

pair_env::Pair g_pair;
bool zept_loaded = false, pg_loaded = false;
std::string zept_why, pg_why;
// Per side: the GUID-keyed table is filled, and the keys read back from it.
bool zept_keyed = false, pg_keyed = false;
std::vector<std::string> zept_keys, pg_keys;

void start() {
  if (!pair_env::start_pair(g_pair, "sysinfo", kPassword, kZeptSettings)) return;
  for (bool pg_side : {false, true}) {
    const bool up = pg_side ? g_pair.pg_ok : g_pair.zept_ok;
    std::string &why = pg_side ? pg_why : zept_why;
    if (!up) why = "the server did not start";
    pair_env::load_side_once(up, pg_side ? pg_loaded : zept_loaded, why, pg_side ? "PostgreSQL" : "this server",
                             [&](std::string *w) {
                               pair_env::Client c;
                               if (!c.open(pg_side, g_pair.pg, g_pair.zept, kPassword)) {
                                 *w = c.why;
                                 return false;
                               }
                               bool ok = c.exec("CREATE TABLE bsi_r (id INT PRIMARY KEY)");
                               ok = pair_env::insert_seed(
                                   c, "bsi_r", kRows, kBatch, [](long r) { return "(" + std::to_string(r) + ")"; },
                                   ok);
                               if (ok) ok = c.exec(pg_side ? "CREATE TABLE bsi_g (id uuid PRIMARY KEY, n INT)"
                                                           : "CREATE TABLE bsi_g (id GUID PRIMARY KEY, n INT)");
                               if (!ok) *w = c.why;
                               return ok && pair_env::finish_table(c, pg_side, "bsi_r", kRows, ok, w);
                             });
  }
}

bool ready(benchmark::State &state, bool pg_side) {
  start();
  if (pg_side ? pg_loaded : zept_loaded) return true;
  state.SkipWithError((pg_side ? pg_why : zept_why).c_str());
  return false;
}

// Runs one query over the rows per iteration; items are the rows read.
void over_rows(benchmark::State &state, bool pg_side, const std::string &sql) {
  if (!ready(state, pg_side)) return;
  pair_env::Client c;
  if (!c.open(pg_side, g_pair.pg, g_pair.zept, kPassword)) return state.SkipWithError(c.why.c_str());
  for (auto _ : state) {
    std::string v;
    if (!c.exec(sql, nullptr, &v) || v.empty()) {
      state.SkipWithError((c.why.empty() ? "no value" : c.why).c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

// Fills the GUID-keyed table from the generator, once per iteration (the
// table is emptied before each), and keeps kKeys of its keys as text.
void keyed_insert(benchmark::State &state, bool pg_side) {
  if (!ready(state, pg_side)) return;
  pair_env::Client c;
  if (!c.open(pg_side, g_pair.pg, g_pair.zept, kPassword)) return state.SkipWithError(c.why.c_str());
  const std::string fill = pg_side ? "INSERT INTO bsi_g SELECT gen_random_uuid(), id FROM bsi_r"
                                   : "INSERT INTO bsi_g SELECT SYS_GUID(), id FROM bsi_r";
  for (auto _ : state) {
    state.PauseTiming();
    const bool emptied = c.exec("TRUNCATE TABLE bsi_g");
    state.ResumeTiming();
    if (!emptied || !c.exec(fill)) {
      state.SkipWithError(c.why.c_str());
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  std::vector<std::string> &keys = pg_side ? pg_keys : zept_keys;
  keys.clear();
  const std::string read = std::string("SELECT ") + (pg_side ? "id::text" : "CAST(id AS VARCHAR(36))") +
                           " FROM bsi_g WHERE n < " + std::to_string(kKeys);
  if (pg_side) {
    PGresult *r = PQexec(c.p, read.c_str());
    if (PQresultStatus(r) == PGRES_TUPLES_OK)
      for (int i = 0; i < PQntuples(r); ++i) keys.push_back(PQgetvalue(r, i, 0));
    PQclear(r);
  } else {
    ZcReply r;
    if (zc_query(&c.z, read, &r) && !r.failed && !r.sets.empty())
      for (const auto &row : r.sets.back().rows) keys.push_back(zc_value_text(r.sets.back().cols[0].type_id, row[0]));
  }
  (pg_side ? pg_keyed : zept_keyed) = keys.size() == static_cast<size_t>(kKeys);
}

void point_lookup(benchmark::State &state, bool pg_side) {
  if (!ready(state, pg_side)) return;
  if (!(pg_side ? pg_keyed : zept_keyed)) return state.SkipWithError("the keyed table was not filled");
  const std::vector<std::string> &keys = pg_side ? pg_keys : zept_keys;
  pair_env::Client c;
  if (!c.open(pg_side, g_pair.pg, g_pair.zept, kPassword)) return state.SkipWithError(c.why.c_str());
  std::mt19937 rng(17);
  std::uniform_int_distribution<size_t> pick(0, keys.size() - 1);
  for (auto _ : state) {
    long rows = 0;
    if (!c.exec("SELECT n FROM bsi_g WHERE id = '" + keys[pick(rng)] + "'", &rows) || rows != 1) {
      state.SkipWithError((c.why.empty() ? "wrong row count" : c.why).c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_UuidTextZept(benchmark::State &s) { over_rows(s, false, "SELECT SUM(LENGTH(GEN_RANDOM_UUID())) FROM bsi_r"); }
void BM_UuidTextPostgres(benchmark::State &s) {
  over_rows(s, true, "SELECT SUM(LENGTH(gen_random_uuid()::text)) FROM bsi_r");
}
void BM_GuidInsertZept(benchmark::State &s) { keyed_insert(s, false); }
void BM_GuidInsertPostgres(benchmark::State &s) { keyed_insert(s, true); }
void BM_GuidLookupZept(benchmark::State &s) { point_lookup(s, false); }
void BM_GuidLookupPostgres(benchmark::State &s) { point_lookup(s, true); }
// The scan and aggregate alone, the floor of the two cases below.
void BM_MaxIdZept(benchmark::State &s) { over_rows(s, false, "SELECT MAX(id + 0) FROM bsi_r"); }
void BM_MaxIdPostgres(benchmark::State &s) { over_rows(s, true, "SELECT MAX(id + 0) FROM bsi_r"); }
void BM_NowZept(benchmark::State &s) { over_rows(s, false, "SELECT MAX(CURRENT_TIMESTAMP) FROM bsi_r"); }
void BM_NowPostgres(benchmark::State &s) { over_rows(s, true, "SELECT MAX(now()) FROM bsi_r"); }
void BM_SessionIdZept(benchmark::State &s) { over_rows(s, false, "SELECT MAX(USERENV('SID')) FROM bsi_r"); }
void BM_SessionIdPostgres(benchmark::State &s) { over_rows(s, true, "SELECT MAX(pg_backend_pid()) FROM bsi_r"); }

BENCHMARK(BM_UuidTextZept)->UseRealTime()->MinTime(3);
BENCHMARK(BM_UuidTextPostgres)->UseRealTime()->MinTime(3);
BENCHMARK(BM_GuidInsertZept)->UseRealTime()->Iterations(3);
BENCHMARK(BM_GuidInsertPostgres)->UseRealTime()->Iterations(3);
BENCHMARK(BM_GuidLookupZept)->UseRealTime()->Iterations(kKeys);
BENCHMARK(BM_GuidLookupPostgres)->UseRealTime()->Iterations(kKeys);
BENCHMARK(BM_MaxIdZept)->UseRealTime()->MinTime(3);
BENCHMARK(BM_MaxIdPostgres)->UseRealTime()->MinTime(3);
BENCHMARK(BM_NowZept)->UseRealTime()->MinTime(3);
BENCHMARK(BM_NowPostgres)->UseRealTime()->MinTime(3);
BENCHMARK(BM_SessionIdZept)->UseRealTime()->MinTime(3);
BENCHMARK(BM_SessionIdPostgres)->UseRealTime()->MinTime(3);

}  // namespace
