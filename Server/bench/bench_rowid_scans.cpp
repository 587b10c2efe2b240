// Point reads by row address over 1,000,000 rows (big(k INT PRIMARY KEY,
// c VARCHAR(20))), the pool warmed by a full read first, one client:
// - SELECT c FROM big WHERE ROWID = '<literal>' on this server;
// - SELECT c FROM big WHERE k = <n> on this server (B-tree point lookup);
// - SELECT c FROM big WHERE ctid = '(b,s)' on PostgreSQL 15 (TID scan).
// The addresses are read from each server once after the load (the rows
// with k % 100 = 7, 10,000 of them) and picked at random in every case.
// The start checks the plans (TidScan; PostgreSQL's Tid Scan) and refuses
// to run a side otherwise. The figures to compare are queries_per_s:
// rowid / key (goal at least 1.3) and rowid / ctid (goal at least 1.0);
// point_read/interleaved runs the three in turn and reports both ratios
// as measured under the same machine load.
//
// The server program is found beside the bench directory (<build>/Server/
// zeptdb) or through ZP_SERVER_BIN; the PostgreSQL case is skipped when
// PostgreSQL 15 is not installed. ZP_BENCH_SECS sets the seconds of each
// case (3); ZP_BENCH_ROWS the table's rows (1,000,000). Never run by the
// tests.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "pair_env.h"
#include "pg_env.h"
#include "zclient.h"
#include "zp_server_env.h"

namespace {

const char kPassword[] = "Bench#Rowid1";
constexpr int kLoadBatch = 1000;

const char kZeptSettings[] =
    "data_buff_mem=1024,swap_buff_mem=128,system_sga_mem=64,max_trans_modify=0,"
    "def_data_space_size=1024,def_temp_space_size=128,def_undo_space_size=512,def_redo_file_size=256";

enum Case { kRowid = 0, kKey = 1, kCtid = 2 };

pair_env::Pair g_pair;
bool g_loaded[2] = {false, false};  // this server, PostgreSQL
std::string g_why[2];
std::vector<std::string> g_addr[2];  // ROWID literals; ctid texts
std::vector<long> g_keys;            // the keys of the sampled rows

long table_rows() {
  const char *e = std::getenv("ZP_BENCH_ROWS");
  const long v = e ? std::atol(e) : 0;
  return v > 0 ? v : 1000000;
}

struct Client : pair_env::Client {
  bool open(bool pg) { return pair_env::Client::open(pg, g_pair.pg, g_pair.zept, kPassword); }
};

// The values of the first column of every row of sql.
bool column_of(Client &c, const std::string &sql, std::vector<std::string> *out) {
  out->clear();
  if (c.is_pg) {
    PGresult *r = PQexec(c.p, sql.c_str());
    const bool ok = PQresultStatus(r) == PGRES_TUPLES_OK;
    if (!ok) c.why = PQresultErrorMessage(r);
    for (int i = 0; ok && i < PQntuples(r); i++) out->push_back(PQgetvalue(r, i, 0));
    PQclear(r);
    return ok;
  }
  ZcReply r;
  if (!zc_query(&c.z, sql, &r) || r.failed || r.sets.empty()) {
    c.why = sql.substr(0, 60) + ": " + r.error + c.z.last_error;
    return false;
  }
  const ZcResultSet &s = r.sets.back();
  for (const auto &row : s.rows) out->push_back(zc_value_text(s.cols[0].type_id, row[0]));
  return true;
}

// Loads one server's table, warms its pool with a full read, keeps the
// addresses of the sampled rows and checks the plans of the lookups.
bool load(bool pg, std::string *why) {
  Client c;
  if (!c.open(pg)) {
    *why = c.why;
    return false;
  }
  const long n = table_rows();
  bool ok = c.exec("CREATE TABLE big (k INT PRIMARY KEY, c VARCHAR(20))");
  ok = pair_env::insert_seed(c, "big", n, kLoadBatch,
                             [](long r) { return "(" + std::to_string(r) + ", 'c" + std::to_string(r) + "')"; }, ok);
  ok = pair_env::finish_table(c, pg, "big", n, ok, why);
  if (!ok) return false;
  std::string sum;
  ok = c.exec("SELECT SUM(LENGTH(c)) FROM big", nullptr, &sum);
  const std::string addr = pg ? "ctid" : "ROWID";
  std::vector<std::string> keys;
  ok = ok && column_of(c, "SELECT " + addr + " FROM big WHERE MOD(k, 100) = 7 ORDER BY k", &g_addr[pg]) &&
       column_of(c, "SELECT k FROM big WHERE MOD(k, 100) = 7 ORDER BY k", &keys);
  if (ok && (g_addr[pg].empty() || g_addr[pg].size() != keys.size())) {
    *why = "the sampled rows are missing";
    return false;
  }
  if (ok && !pg) {
    g_keys.clear();
    for (const auto &k : keys) g_keys.push_back(std::atol(k.c_str()));
  }
  std::string plan;
  const std::string probe = "SELECT c FROM big WHERE " + addr + " = '" + (ok ? g_addr[pg][0] : std::string()) + "'";
  if (ok) ok = c.exec("EXPLAIN " + probe, nullptr, &plan);
  if (ok && plan.find(pg ? "Tid Scan" : "TidScan") == std::string::npos) {
    *why = "the lookup by address is not a row-address scan: " + plan;
    return false;
  }
  if (!ok && why->empty()) *why = c.why;
  return ok;
}

void start(bool pg) {
  if (pair_env::start_pair(g_pair, "rowid", kPassword, kZeptSettings)) {
    if (!g_pair.zept_ok) g_why[0] = "the server did not start";
    if (!g_pair.pg_ok) g_why[1] = "PostgreSQL 15 did not start";
  }
  pair_env::load_side_once(pg ? g_pair.pg_ok : g_pair.zept_ok, g_loaded[pg], g_why[pg], pg ? "pg" : "zept",
                           [pg](std::string *why) { return load(pg, why); });
}

void setup_zept(const benchmark::State &) { start(false); }
void setup_pg(const benchmark::State &) { start(true); }

// range(0): the case. The sampled rows are picked at random; every query
// must give one row.
void point_read(benchmark::State &state) {
  const Case k = static_cast<Case>(state.range(0));
  const bool pg = k == kCtid;
  if (!g_loaded[pg]) return state.SkipWithError(g_why[pg].c_str());
  Client c;
  if (!c.open(pg)) return state.SkipWithError(c.why.c_str());
  std::mt19937 rng(static_cast<unsigned>(state.thread_index() * 7919 + 11));
  std::uniform_int_distribution<size_t> pick(0, g_addr[pg].size() - 1);
  long n = 0;
  for (auto _ : state) {
    const size_t i = pick(rng);
    std::string sql = "SELECT c FROM big WHERE ";
    if (k == kKey) sql += "k = " + std::to_string(g_keys[i]);
    else sql += std::string(pg ? "ctid" : "ROWID") + " = '" + g_addr[pg][i] + "'";
    long rows = 0;
    if (!c.exec(sql, &rows) || rows != 1) {
      state.SkipWithError((c.why.empty() ? std::string("not one row: ") + sql : c.why).c_str());
      break;
    }
    n++;
  }
  state.counters["queries_per_s"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
}

// The three reads in turn (the order rotating), each timed on its own, so
// that the load of the machine weighs on them alike: one random sampled row per turn, read by
// ROWID and by key here and by ctid on PostgreSQL (when it is up). The
// counters are each read's rate and the two ratios of the goals.
void interleaved(benchmark::State &state) {
  if (!g_loaded[0]) return state.SkipWithError(g_why[0].c_str());
  Client z;
  if (!z.open(false)) return state.SkipWithError(z.why.c_str());
  Client p;
  const bool with_pg = g_loaded[1] && p.open(true);
  std::mt19937 rng(17);
  std::uniform_int_distribution<size_t> pick(0, g_addr[0].size() - 1);
  std::uniform_int_distribution<size_t> pick_pg(0, g_addr[1].empty() ? 0 : g_addr[1].size() - 1);
  double secs[3] = {0, 0, 0};
  long n = 0;
  for (auto _ : state) {
    const size_t i = pick(rng), j = pick_pg(rng);
    const std::string sql[3] = {"SELECT c FROM big WHERE ROWID = '" + g_addr[0][i] + "'",
                                "SELECT c FROM big WHERE k = " + std::to_string(g_keys[i]),
                                with_pg ? "SELECT c FROM big WHERE ctid = '" + g_addr[1][j] + "'" : std::string()};
    // The order turns each time, so that no read always follows another.
    const int reads = with_pg ? 3 : 2;
    for (int m = 0; m < reads; m++) {
      const int k = static_cast<int>((n + m) % reads);
      Client &c = k == 2 ? p : z;
      const auto t0 = std::chrono::steady_clock::now();
      long rows = 0;
      if (!c.exec(sql[k], &rows) || rows != 1) {
        state.SkipWithError((c.why.empty() ? std::string("not one row: ") + sql[k] : c.why).c_str());
        return;
      }
      secs[k] += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    n++;
  }
  if (n == 0) return;
  state.counters["rowid_per_s"] = static_cast<double>(n) / secs[0];
  state.counters["key_per_s"] = static_cast<double>(n) / secs[1];
  state.counters["rowid_vs_key"] = secs[1] / secs[0];
  if (with_pg) {
    state.counters["ctid_per_s"] = static_cast<double>(n) / secs[2];
    state.counters["rowid_vs_ctid"] = secs[2] / secs[0];
  }
}

void setup_both(const benchmark::State &) {
  start(false);
  start(true);
}

double timed_secs() {
  const char *e = std::getenv("ZP_BENCH_SECS");
  const double v = e ? std::atof(e) : 0;
  return v > 0 ? v : 3;
}

BENCHMARK(point_read)->Name("point_read/rowid")->Arg(kRowid)->Setup(setup_zept)->UseRealTime()->MinTime(timed_secs());
BENCHMARK(point_read)->Name("point_read/key")->Arg(kKey)->Setup(setup_zept)->UseRealTime()->MinTime(timed_secs());
BENCHMARK(point_read)->Name("point_read/ctid")->Arg(kCtid)->Setup(setup_pg)->UseRealTime()->MinTime(timed_secs());
BENCHMARK(interleaved)->Name("point_read/interleaved")->Setup(setup_both)->UseRealTime()->MinTime(timed_secs());

}  // namespace
