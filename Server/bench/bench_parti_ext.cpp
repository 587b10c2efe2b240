// Interval partitions added by inserts, over the wire, against PostgreSQL 15
// in the same run:
// - one row per day for 1,000 days into a table partitioned by DAY 1 with
//   one DDL partition below the first day, so that each INSERT adds its
//   partition, against PostgreSQL's CREATE TABLE ... PARTITION OF for the
//   day followed by the INSERT (rows/s). Goal: at least 1.0x.
// - 100,000 rows in INSERTs of 1,000 VALUES rows, spread over the 1,000
//   days, into that interval table (its 1,001 partitions made by one row
//   per day) against a range table with the same bounds written by DDL on
//   this server and the same rows per day, the two in turn, best of three
//   passes each (rows/s). Goal: within 10%.
// - one INSERT whose key lies ten years past the last bound of an HOUR
//   interval table (the partition is placed from the calendar distance,
//   not by 87,600 additions): milliseconds, median of five fresh tables.
//   Goal: under 50 ms.
// Statements run one at a time on one connection per server, each
// committing on its own. A table of the figures is printed at the end.
//
// The server program is found beside the bench directory (<build>/Server/
// zeptdb) or through ZP_SERVER_BIN; the PostgreSQL case is skipped when
// PostgreSQL 15 is not installed. Never run by the tests.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "pair_env.h"
#include "pg_env.h"
#include "zclient.h"
#include "zp_server_env.h"

namespace {

const char kPassword[] = "Bench#Parti1";
constexpr int kDays = 1000;
constexpr long kRows = 100000;
constexpr int kBatch = 1000;
constexpr int kFarTables = 5;

const char kZeptSettings[] =
    "data_buff_mem=512,swap_buff_mem=128,system_sga_mem=64,max_trans_modify=0,size_per_chunk=1,"
    "def_data_space_size=1024,def_temp_space_size=128,def_undo_space_size=512,def_redo_file_size=256";

pair_env::Pair g_pair;

struct Results {
  double zept_extend = -1, pg_extend = -1;  // rows/s, each row a new partition
  double zept_interval = -1, zept_range = -1;  // rows/s into 1,001 partitions
  double far_ms = -1;                          // median ms
  std::string notes;
  ~Results() {
    std::printf("\n%-62s %12s %12s %8s\n", "case", "this server", "anchor", "ratio");
    auto row = [](const char *name, double a, double b) {
      char ra[32] = "failed", rb[32] = "failed", rr[32] = "-";
      if (a >= 0) std::snprintf(ra, sizeof ra, "%.1f", a);
      if (b >= 0) std::snprintf(rb, sizeof rb, "%.1f", b);
      if (a > 0 && b > 0) std::snprintf(rr, sizeof rr, "%.2fx", a / b);
      std::printf("%-62s %12s %12s %8s\n", name, ra, rb, rr);
    };
    row("1,000 days, a partition each, vs PostgreSQL 15 (rows/s)", zept_extend, pg_extend);
    row("100,000 rows, interval vs range table (rows/s)", zept_interval, zept_range);
    row("key ten years past an HOUR interval (ms, goal < 50)", far_ms, -1);
    if (!notes.empty()) std::printf("%s", notes.c_str());
  }
} results;

bool start() {
  if (pair_env::start_pair(g_pair, "parti_ext", kPassword, kZeptSettings)) {
    if (!g_pair.zept_ok) results.notes += "this server did not start\n";
    if (!g_pair.pg_ok) results.notes += "PostgreSQL 15 did not start\n";
  }
  return g_pair.zept_ok;
}

struct Client : pair_env::Client {
  bool open(bool pg) { return pair_env::Client::open(pg, g_pair.pg, g_pair.zept, kPassword); }
};

double secs_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// 'YYYY-MM-DD' of day i after 2000-01-01.
std::string day_text(int i) {
  std::tm tm{};
  tm.tm_year = 100;
  tm.tm_mon = 0;
  tm.tm_mday = 1 + i;
  tm.tm_hour = 12;
  std::mktime(&tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return std::string("'") + buf + "'";
}

const char kIntervalDdl[] =
    "CREATE TABLE %s (d DATE, v INT) PARTITION BY RANGE (d) INTERVAL 1 DAY PARTITIONS "
    "(P0 VALUES LESS THAN ('2000-01-01'))";

std::string interval_ddl(const std::string &name) {
  char buf[256];
  std::snprintf(buf, sizeof buf, kIntervalDdl, name.c_str());
  return buf;
}

// One INSERT per day into an interval table: each adds its partition.
bool fill_days(Client &c, const std::string &table, std::string *why) {
  for (int i = 0; i < kDays; i++)
    if (!c.exec("INSERT INTO " + table + " VALUES (" + day_text(i) + ", " + std::to_string(i) + ")")) {
      *why = c.why;
      return false;
    }
  return true;
}

void extend_per_row(benchmark::State &state) {
  const bool pg = state.range(0) == 1;
  if (!start()) return state.SkipWithError("this server did not start");
  if (pg && !g_pair.pg_ok) return state.SkipWithError("PostgreSQL 15 did not start");
  Client c;
  if (!c.open(pg)) return state.SkipWithError(c.why.c_str());
  for (auto _ : state) {
    std::string why;
    bool ok;
    double secs = 0;
    if (!pg) {
      ok = c.exec("DROP TABLE IF EXISTS pe_days") && c.exec(interval_ddl("pe_days"));
      const auto t0 = std::chrono::steady_clock::now();
      ok = ok && fill_days(c, "pe_days", &why);
      secs = secs_since(t0);
    } else {
      ok = c.exec("DROP TABLE IF EXISTS pe_days") &&
           c.exec("CREATE TABLE pe_days (d DATE, v INT) PARTITION BY RANGE (d)") &&
           c.exec("CREATE TABLE pe_days_p0 PARTITION OF pe_days FOR VALUES FROM (MINVALUE) TO ('2000-01-01')");
      const auto t0 = std::chrono::steady_clock::now();
      for (int i = 0; ok && i < kDays; i++)
        ok = c.exec("CREATE TABLE pe_days_" + std::to_string(i + 1) + " PARTITION OF pe_days FOR VALUES FROM (" +
                    day_text(i) + ") TO (" + day_text(i + 1) + ")") &&
             c.exec("INSERT INTO pe_days VALUES (" + day_text(i) + ", " + std::to_string(i) + ")");
      secs = secs_since(t0);
    }
    if (!ok) return state.SkipWithError((why.empty() ? c.why : why).c_str());
    state.SetIterationTime(secs);
    (pg ? results.pg_extend : results.zept_extend) = kDays / secs;
  }
  c.exec("DROP TABLE pe_days");
  state.counters["rows_per_s"] = benchmark::Counter(kDays, benchmark::Counter::kIsRate);
}

// 100,000 rows over the 1,000 days, in INSERTs of 1,000 VALUES rows, into
// the interval table and the range table in turn, three passes each (the
// tables were filled alike first); the best pass of each side counts, so
// that neither gains from running later.
bool make_bulk_table(Client &c, bool range, std::string *why) {
  const std::string table = range ? "pe_range" : "pe_ivl";
  bool ok = c.exec("DROP TABLE IF EXISTS " + table);
  if (range) {
    std::string ddl = "CREATE TABLE pe_range (d DATE, v INT) PARTITION BY RANGE (d) PARTITIONS "
                      "(P0 VALUES LESS THAN ('2000-01-01')";
    for (int i = 0; i < kDays; i++) ddl += ", P" + std::to_string(i + 1) + " VALUES LESS THAN (" + day_text(i + 1) + ")";
    ok = ok && c.exec(ddl + ")");
  } else {
    ok = ok && c.exec(interval_ddl("pe_ivl"));
  }
  // Both tables get the same row per day first (the interval table's
  // partitions come with them).
  ok = ok && fill_days(c, table, why);
  if (!ok && why->empty()) *why = c.why;
  return ok;
}

void bulk_rows(benchmark::State &state) {
  if (!start()) return state.SkipWithError("this server did not start");
  Client c;
  if (!c.open(false)) return state.SkipWithError(c.why.c_str());
  std::string why;
  if (!make_bulk_table(c, false, &why) || !make_bulk_table(c, true, &why)) return state.SkipWithError(why.c_str());
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> pick(0, kDays - 1);
  std::vector<std::string> values;
  for (long i = 0; i < kRows; i += kBatch) {
    std::string sql = " VALUES ";
    for (long r = i; r < i + kBatch; r++) sql += (r > i ? ", (" : "(") + day_text(pick(rng)) + ", " + std::to_string(r) + ")";
    values.push_back(sql);
  }
  double best[2] = {0, 0};
  for (auto _ : state) {
    double total = 0;
    for (int pass = 0; pass < 3; pass++)
      for (int side = 0; side < 2; side++) {
        const std::string head = side == 1 ? "INSERT INTO pe_range" : "INSERT INTO pe_ivl";
        const auto t0 = std::chrono::steady_clock::now();
        for (const std::string &v : values)
          if (!c.exec(head + v)) return state.SkipWithError(c.why.c_str());
        const double secs = secs_since(t0);
        total += secs;
        best[side] = std::max(best[side], kRows / secs);
      }
    state.SetIterationTime(total);
  }
  results.zept_interval = best[0];
  results.zept_range = best[1];
  state.counters["interval_rows_per_s"] = best[0];
  state.counters["range_rows_per_s"] = best[1];
  c.exec("DROP TABLE pe_ivl");
  c.exec("DROP TABLE pe_range");
}

// One key ten years past the last bound of an HOUR interval, on fresh tables.
void far_key(benchmark::State &state) {
  if (!start()) return state.SkipWithError("this server did not start");
  Client c;
  if (!c.open(false)) return state.SkipWithError(c.why.c_str());
  for (auto _ : state) {
    std::vector<double> ms;
    for (int k = 0; k < kFarTables; k++) {
      if (!c.exec("DROP TABLE IF EXISTS pe_far") ||
          !c.exec("CREATE TABLE pe_far (ts DATETIME, v INT) PARTITION BY RANGE (ts) INTERVAL 1 HOUR PARTITIONS "
                  "(P0 VALUES LESS THAN ('2024-01-01 00:00:00'))"))
        return state.SkipWithError(c.why.c_str());
      const auto t0 = std::chrono::steady_clock::now();
      if (!c.exec("INSERT INTO pe_far VALUES ('2034-01-01 00:30:00', 1)")) return state.SkipWithError(c.why.c_str());
      ms.push_back(secs_since(t0) * 1000);
    }
    std::sort(ms.begin(), ms.end());
    results.far_ms = ms[ms.size() / 2];
    state.SetIterationTime(results.far_ms / 1000);
  }
  state.counters["ms"] = results.far_ms;
}

BENCHMARK(extend_per_row)->Name("extend_per_row/zept")->Arg(0)->Iterations(1)->UseManualTime();
BENCHMARK(extend_per_row)->Name("extend_per_row/pg")->Arg(1)->Iterations(1)->UseManualTime();
BENCHMARK(bulk_rows)->Name("bulk_rows/interval_and_range")->Iterations(1)->UseManualTime();
BENCHMARK(far_key)->Name("far_key/zept")->Iterations(1)->UseManualTime();

}  // namespace
