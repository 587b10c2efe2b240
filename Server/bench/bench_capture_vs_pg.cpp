// Change capture beside PostgreSQL 15's logical decoding, both servers in
// temporary directories (the harness of bench_sql_vs_pg), durable commits
// on both (STRICT_COMMIT ON here; fsync and synchronous_commit on there):
// - a table registered as a modify source (every change written a second
//   time, to the modify logs, and forced at commit);
// - the same table unregistered, this server's rate without capture;
// - PostgreSQL with wal_level logical and a test_decoding slot, whose
//   changes are read off the slot between iterations (not timed).
// One iteration: 1,000 INSERTs of 1,000 rows each, then UPDATE and DELETE by
// key ranges of 1,000 rows; rows/s (items_per_second) counts every changed
// row. ZP_LOAD_ROWS sets another row count (a multiple of 1,000).
// Read-back, one client each: the captured changes polled from every
// partition (ZP_CAPTURE.POLL_MODIFY_DATA, mode 1 SQL text and mode 2 raw
// records, 16 MiB a call) against pg_logical_slot_peek_changes over the
// slot's same changes; and the writers' rate while a poll follows them.
// Run by hand; never by the tests.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <vector>
#include <cstdio>
#include <thread>
#include <cstdlib>
#include <string>

#include "pair_env.h"
#include "zclient.h"

namespace {

const char kPassword[] = "Bench#Capture1";
const char kZeptSettings[] =
    "data_buff_mem=1024,swap_buff_mem=128,system_sga_mem=64,max_trans_modify=0,"
    "def_data_space_size=1024,def_temp_space_size=256,def_undo_space_size=1024,def_redo_file_size=256";
const char kPgOptions[] = "-c wal_level=logical -c max_replication_slots=4 -c max_wal_senders=4";

pair_env::Pair g_pair;
bool g_made = false;

long rows() {
  const char *e = std::getenv("ZP_LOAD_ROWS");
  const long n = e != nullptr ? std::atol(e) : 1000000;
  return n < 1000 ? 1000 : n / 1000 * 1000;
}

bool up() {
  pair_env::start_pair(g_pair, "capture", kPassword, kZeptSettings, kPgOptions);
  if (!g_pair.zept_ok) return false;
  if (g_made) return true;
  g_made = true;
  pair_env::Client z;
  if (z.open(false, g_pair.pg, g_pair.zept, kPassword)) {
    z.exec("CREATE TABLE CAP_T (ID INT PRIMARY KEY, K BIGINT, S VARCHAR(20))");
    z.exec("CREATE TABLE PLAIN_T (ID INT PRIMARY KEY, K BIGINT, S VARCHAR(20))");
    z.exec("CALL ZP_CAPTURE.CREATE_MODIFY_SOURCE('SYSDBA', 'CAP_T')");
    // A second captured table for the writers beside a poll: a table that
    // already went through an iteration writes slower, so each case starts
    // from an empty new one.
    z.exec("CREATE TABLE CAP_P (ID INT PRIMARY KEY, K BIGINT, S VARCHAR(20))");
    z.exec("CALL ZP_CAPTURE.CREATE_MODIFY_SOURCE('SYSDBA', 'CAP_P')");
    z.exec("CALL ZP_CAPTURE.CREATE_SUBSCRIBER('BENCH_SUB', 'SYSDBA')");
  }
  if (g_pair.pg_ok) {
    pair_env::Client p;
    if (p.open(true, g_pair.pg, g_pair.zept, kPassword)) {
      p.exec("CREATE TABLE cap_t (id INT PRIMARY KEY, k BIGINT, s VARCHAR(20))");
      p.exec("SELECT pg_create_logical_replication_slot('bench_slot', 'test_decoding')");
    }
  }
  return true;
}

// INSERT of rows first .. first + 999.
std::string insert_sql(const std::string &table, long first) {
  std::string s = "INSERT INTO " + table + " VALUES ";
  for (long i = first; i < first + 1000; i++) {
    if (i != first) s += ",";
    s += "(" + std::to_string(i) + "," + std::to_string(i * 7) + ",'s" + std::to_string(i) + "')";
  }
  return s;
}

// One iteration's changes; false (the error set) when a statement failed.
bool run_changes(pair_env::Client &c, const std::string &table, benchmark::State &state) {
  const long n = rows();
  for (long first = 1; first <= n; first += 1000)
    if (!c.exec(insert_sql(table, first))) return state.SkipWithError("INSERT failed"), false;
  for (long first = 1; first <= n; first += 1000)
    if (!c.exec("UPDATE " + table + " SET K = K + 1 WHERE ID BETWEEN " + std::to_string(first) + " AND " +
                std::to_string(first + 999)))
      return state.SkipWithError("UPDATE failed"), false;
  for (long first = 1; first <= n; first += 1000)
    if (!c.exec("DELETE FROM " + table + " WHERE ID BETWEEN " + std::to_string(first) + " AND " +
                std::to_string(first + 999)))
      return state.SkipWithError("DELETE failed"), false;
  return true;
}

void zept_case(benchmark::State &state, const std::string &table) {
  if (!up()) {
    state.SkipWithError("this server did not start");
    return;
  }
  pair_env::Client c;
  if (!c.open(false, g_pair.pg, g_pair.zept, kPassword) || !c.exec("SET STRICT_COMMIT ON")) {
    state.SkipWithError(c.why.c_str());
    return;
  }
  for (auto _ : state)
    if (!run_changes(c, table, state)) break;
  state.SetItemsProcessed(state.iterations() * rows() * 3);
}

void BM_CaptureZept(benchmark::State &state) { zept_case(state, "CAP_T"); }
void BM_UncapturedZept(benchmark::State &state) { zept_case(state, "PLAIN_T"); }

// Polls every partition from the first file (mode 1 or 2) until a call
// returns nothing; *n the rows. With save the polls resume where the last
// one stopped.
bool poll_all(pair_env::Client &c, int mode, bool save, long *n, const std::atomic<bool> *stop = nullptr) {
  *n = 0;
  for (int p = 0; p < 8; p++) {
    bool first = true;
    for (;;) {
      if (stop != nullptr && stop->load()) return true;
      long got = 0;
      const std::string start = save || !first ? "NULL, NULL" : "0, 0";
      if (!c.exec("CALL ZP_CAPTURE.POLL_MODIFY_DATA('BENCH_SUB', " + std::to_string(p) + ", NULL, 16777216, " +
                      "1, " + start + ", " + std::to_string(mode) + ")",
                  &got))
        return false;
      first = false;
      *n += got;
      if (got == 0) break;
    }
  }
  return true;
}

void zept_poll_case(benchmark::State &state, int mode) {
  if (!up()) {
    state.SkipWithError("this server did not start");
    return;
  }
  pair_env::Client c;
  if (!c.open(false, g_pair.pg, g_pair.zept, kPassword)) {
    state.SkipWithError(c.why.c_str());
    return;
  }
  long n = 0;
  for (auto _ : state)
    if (!poll_all(c, mode, false, &n)) {
      state.SkipWithError(c.why.c_str());
      break;
    }
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["rows"] = static_cast<double>(n);
}

void BM_PollSqlZept(benchmark::State &state) { zept_poll_case(state, 1); }
void BM_PollRawZept(benchmark::State &state) { zept_poll_case(state, 2); }

// The writers of BM_CaptureZept (on a table of their own, as new as that
// one) while another client polls the changes as they come (mode 1,
// saving its position).
void BM_CaptureZeptWhilePolled(benchmark::State &state) {
  if (!up()) {
    state.SkipWithError("this server did not start");
    return;
  }
  pair_env::Client c, r;
  if (!c.open(false, g_pair.pg, g_pair.zept, kPassword) || !c.exec("SET STRICT_COMMIT ON") ||
      !r.open(false, g_pair.pg, g_pair.zept, kPassword)) {
    state.SkipWithError(c.why.c_str());
    return;
  }
  // The reader starts at the end of what is there and follows the writers
  // as a subscriber would: every partition from its saved position, 16 MiB
  // a call, resting 100 ms after a round that found little.
  long skip = 0;
  poll_all(r, 1, true, &skip);
  std::atomic<bool> stop{false};
  std::atomic<long> polled{0};
  std::thread reader([&] {
    while (!stop.load()) {
      long n = 0;
      if (!poll_all(r, 1, true, &n, &stop)) break;
      polled += n;
      if (n < 100000) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  for (auto _ : state)
    if (!run_changes(c, "CAP_P", state)) break;
  stop = true;
  reader.join();
  state.SetItemsProcessed(state.iterations() * rows() * 3);
  state.counters["polled"] = static_cast<double>(polled.load());
}

void BM_LogicalPg(benchmark::State &state) {
  if (!up() || !g_pair.pg_ok) {
    state.SkipWithError("PostgreSQL did not start");
    return;
  }
  pair_env::Client p;
  if (!p.open(true, g_pair.pg, g_pair.zept, kPassword)) {
    state.SkipWithError(p.why.c_str());
    return;
  }
  for (auto _ : state) {
    if (!run_changes(p, "cap_t", state)) break;
  }
  state.SetItemsProcessed(state.iterations() * rows() * 3);
}

// The slot's changes of BM_LogicalPg read back whole (peek, so every
// iteration reads the same), then consumed.
void BM_PeekPg(benchmark::State &state) {
  if (!up() || !g_pair.pg_ok) {
    state.SkipWithError("PostgreSQL did not start");
    return;
  }
  pair_env::Client p;
  if (!p.open(true, g_pair.pg, g_pair.zept, kPassword)) {
    state.SkipWithError(p.why.c_str());
    return;
  }
  long n = 0;
  for (auto _ : state)
    if (!p.exec("SELECT lsn, xid, data FROM pg_logical_slot_peek_changes('bench_slot', NULL, NULL)", &n)) {
      state.SkipWithError(p.why.c_str());
      break;
    }
  p.exec("SELECT count(*) FROM pg_logical_slot_get_changes('bench_slot', NULL, NULL)");
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["rows"] = static_cast<double>(n);
}

BENCHMARK(BM_UncapturedZept)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CaptureZept)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PollSqlZept)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PollRawZept)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CaptureZeptWhilePolled)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LogicalPg)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeekPg)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
