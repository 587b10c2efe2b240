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
#include <dirent.h>
#include <sched.h>

#include <algorithm>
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

// Seconds of each phase of the last iterations, summed (counters ins_s,
// upd_s and del_s).
struct Phases {
  double ins = 0, upd = 0, del = 0;
};

double since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// One iteration's changes; false (the error set) when a statement failed.
// Between the INSERTs and the UPDATEs both servers analyse the table, out
// of the timing: without column statistics a key range on a table just
// filled has no selectivity to go by, and the UPDATE and DELETE by key would
// read the whole table on this server while PostgreSQL guesses an index.
bool run_changes(pair_env::Client &c, const std::string &table, benchmark::State &state, Phases *ph) {
  const long n = rows();
  auto t0 = std::chrono::steady_clock::now();
  for (long first = 1; first <= n; first += 1000)
    if (!c.exec(insert_sql(table, first))) return state.SkipWithError(("INSERT failed: " + c.why).c_str()), false;
  ph->ins += since(t0);
  state.PauseTiming();
  const bool analysed = c.exec(c.is_pg ? "ANALYZE " + table : "ANALYZE TABLE " + table + " COMPUTE STATISTICS");
  state.ResumeTiming();
  if (!analysed) return state.SkipWithError("ANALYZE failed"), false;
  t0 = std::chrono::steady_clock::now();
  for (long first = 1; first <= n; first += 1000)
    if (!c.exec("UPDATE " + table + " SET K = K + 1 WHERE ID BETWEEN " + std::to_string(first) + " AND " +
                std::to_string(first + 999)))
      return state.SkipWithError(("UPDATE failed: " + c.why).c_str()), false;
  ph->upd += since(t0);
  t0 = std::chrono::steady_clock::now();
  for (long first = 1; first <= n; first += 1000)
    if (!c.exec("DELETE FROM " + table + " WHERE ID BETWEEN " + std::to_string(first) + " AND " +
                std::to_string(first + 999)))
      return state.SkipWithError(("DELETE failed: " + c.why).c_str()), false;
  ph->del += since(t0);
  return true;
}

// Both servers write their changed pages out before a measured run
// (untimed), so that a run does not pay for the pages its predecessor left.
bool checkpoint(pair_env::Client &c) { return c.exec("CHECKPOINT"); }

void set_phases(benchmark::State &state, const Phases &ph) {
  state.counters["ins_s"] = ph.ins;
  state.counters["upd_s"] = ph.upd;
  state.counters["del_s"] = ph.del;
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
  Phases ph;
  if (!checkpoint(c)) return state.SkipWithError(c.why.c_str());
  for (auto _ : state)
    if (!run_changes(c, table, state, &ph)) break;
  state.SetItemsProcessed(state.iterations() * rows() * 3);
  set_phases(state, ph);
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

// Sets the CPUs of every thread of process pid (0: this process); threads
// made later inherit them from their makers.
void pin_process(pid_t pid, const cpu_set_t &set) {
  const std::string dir = "/proc/" + (pid == 0 ? std::string("self") : std::to_string(pid)) + "/task";
  DIR *d = opendir(dir.c_str());
  if (d == nullptr) return;
  while (struct dirent *e = readdir(d))
    if (e->d_name[0] != '.') (void)sched_setaffinity(static_cast<pid_t>(std::atol(e->d_name)), sizeof set, &set);
  closedir(d);
}

// While it lives, with three CPUs or more given to the program, this
// server runs on all of them but the last and the program's clients on the
// last: the clients' own work (building statements, decoding the poll's
// rows) then takes nothing from the server's CPUs.
struct PinSplit {
  cpu_set_t all{};
  bool split = false;
  explicit PinSplit(pid_t server) : server_pid(server) {
    if (sched_getaffinity(0, sizeof all, &all) != 0 || CPU_COUNT(&all) < 3 || server <= 0) return;
    cpu_set_t srv = all, cli;
    CPU_ZERO(&cli);
    int last = -1;
    for (int i = 0; i < CPU_SETSIZE; i++)
      if (CPU_ISSET(i, &all)) last = i;
    CPU_CLR(last, &srv);
    CPU_SET(last, &cli);
    pin_process(server, srv);
    pin_process(0, cli);
    split = true;
  }
  ~PinSplit() {
    if (!split) return;
    pin_process(server_pid, all);
    pin_process(0, all);
  }
  pid_t server_pid;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n == 0 ? 0 : n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The writers of BM_CaptureZept alone and while another client polls the
// changes as they come (mode 1, saving its position), in ZP_POLL_PAIRS
// pairs of runs (default 5), the order within a pair alternating, each run
// on a new captured table (a table that already went through an iteration
// writes slower). Counters: the median writers' rate alone and polled
// (rows/s), and the median, lowest and highest ratio polled / alone over
// the pairs; the goal is a median ratio of at least 0.95. The server and
// the clients run on CPUs of their own (PinSplit). ZP_POLL_SIDE
// "alone" or "polled" runs only that side of each pair (to look at one
// side with a profiler).
void BM_CaptureZeptWhilePolled(benchmark::State &state) {
  if (!up()) {
    state.SkipWithError("this server did not start");
    return;
  }
  const char *e = std::getenv("ZP_POLL_PAIRS");
  const int pairs = e != nullptr && std::atoi(e) > 0 ? std::atoi(e) : 5;
  pair_env::Client c, r;
  if (!c.open(false, g_pair.pg, g_pair.zept, kPassword) || !c.exec("SET STRICT_COMMIT ON") ||
      !r.open(false, g_pair.pg, g_pair.zept, kPassword)) {
    state.SkipWithError(c.why.c_str());
    return;
  }
  PinSplit pin(g_pair.zept->pid);
  state.counters["pinned"] = pin.split ? 1 : 0;
  const char *side_env = std::getenv("ZP_POLL_SIDE");
  const std::string side = side_env != nullptr ? side_env : "";
  std::vector<double> alone, polled, ratio;
  long polled_rows = 0;
  Phases ph;
  auto one_run = [&](const std::string &table, bool with_poll, double *rate) {
    if (!checkpoint(c)) return state.SkipWithError(c.why.c_str()), false;
    // The reader starts at the end of what is there and follows the
    // writers as a subscriber would: every partition from its saved
    // position, 16 MiB a call, resting 100 ms after a round that found
    // little.
    std::atomic<bool> stop{false};
    std::thread reader;
    if (with_poll) {
      long skip = 0;
      poll_all(r, 1, true, &skip);
      reader = std::thread([&] {
        while (!stop.load()) {
          long n = 0;
          if (!poll_all(r, 1, true, &n, &stop)) break;
          polled_rows += n;
          if (n < 100000) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
      });
    }
    // The rate counts the three phases, not the ANALYZE between them.
    const double before = ph.ins + ph.upd + ph.del;
    const bool ok = run_changes(c, table, state, &ph);
    const double secs = ph.ins + ph.upd + ph.del - before;
    stop = true;
    if (reader.joinable()) reader.join();
    *rate = static_cast<double>(rows()) * 3 / secs;
    return ok;
  };
  for (auto _ : state) {
    for (int k = 0; k < pairs; k++) {
      state.PauseTiming();
      const std::string ta = "CAP_PA" + std::to_string(k), tb = "CAP_PB" + std::to_string(k);
      bool ok = true;
      for (const std::string &t : {ta, tb})
        ok = ok && c.exec("CREATE TABLE " + t + " (ID INT PRIMARY KEY, K BIGINT, S VARCHAR(20))") &&
             c.exec("CALL ZP_CAPTURE.CREATE_MODIFY_SOURCE('SYSDBA', '" + t + "')");
      state.ResumeTiming();
      if (!ok) return state.SkipWithError(c.why.c_str());
      double ra = 0, rb = 0;
      const bool first_alone = k % 2 == 0;
      if (side == "alone" || side == "polled") {
        const bool p = side == "polled";
        if (!one_run(p ? tb : ta, p, p ? &rb : &ra)) return;
        (p ? polled : alone).push_back(p ? rb : ra);
        continue;
      }
      if (!one_run(first_alone ? ta : tb, !first_alone, first_alone ? &ra : &rb)) return;
      if (!one_run(first_alone ? tb : ta, first_alone, first_alone ? &rb : &ra)) return;
      alone.push_back(ra);
      polled.push_back(rb);
      ratio.push_back(rb / ra);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(alone.size() + polled.size()) * rows() * 3);
  state.counters["alone_med"] = median(alone);
  state.counters["polled_med"] = median(polled);
  state.counters["ratio_med"] = median(ratio);
  if (!ratio.empty()) {
    state.counters["ratio_min"] = *std::min_element(ratio.begin(), ratio.end());
    state.counters["ratio_max"] = *std::max_element(ratio.begin(), ratio.end());
  }
  state.counters["polled"] = static_cast<double>(polled_rows);
  for (size_t k = 0; k < ratio.size(); k++)
    std::fprintf(stderr, "pair %zu: alone %.0f rows/s, polled %.0f rows/s, ratio %.3f\n", k, alone[k], polled[k],
                 ratio[k]);
  if (ratio.empty())
    for (double v : side == "polled" ? polled : alone) std::fprintf(stderr, "pair %s: %.0f rows/s\n", side.c_str(), v);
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
  Phases ph;
  if (!checkpoint(p)) return state.SkipWithError(p.why.c_str());
  for (auto _ : state) {
    if (!run_changes(p, "cap_t", state, &ph)) break;
  }
  state.SetItemsProcessed(state.iterations() * rows() * 3);
  set_phases(state, ph);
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
