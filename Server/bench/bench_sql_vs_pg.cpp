// SQL side by side with PostgreSQL 15 on the same machine, both servers in
// temporary directories on free loopback ports, loaded with the same data
// and driven with the same statements (simple query protocol on both) and
// the same number of client threads:
// - point SELECT by primary key on a 100,000-row table, 1, 8, 16, 32 and
//   64 clients, as a plain statement and as a prepared one executed with its
//   key as a parameter (queries/s);
// - single-row INSERT with a durable commit each, 1, 8, 16, 32 and 64
//   clients (commits/s; this server with strictly_commit = true; PostgreSQL: fsync
//   and synchronous_commit on); the same at 1 and 8 clients with the
//   commit not waited for (STRICT_COMMIT OFF; synchronous_commit off), the
//   part of the durable figure that is not the wait for the disk;
// - a read-write mix: transactions of 10 point SELECTs and 1 UPDATE by
//   primary key, 8 and 32 clients (transactions/s);
// - NEXTVAL of a sequence of CACHE 32 here (PostgreSQL's own default
//   sequence there, as in bench_views_seq), 1, 8, 16 and 64 clients
//   (values/s);
// - bulk load of 1,000,000 rows by 1000 INSERTs of 1000 VALUES rows
//   (rows/s);
// - a cursor over the 1,000,000 rows read by FETCH 1000 until a short one
//   (rows/s);
// - COUNT, SUM and GROUP BY over the 1,000,000 rows (rows read/s);
// - a join of the 100,000-row table with the 1,000,000-row table on the
//   small table's primary key (rows joined/s);
// - logins (a connection opened and closed), 1 client (logins/s);
// - TPC-H at scale factor 1 (ZP_TPCH_SF): the load by INSERT batches
//   (rows/s), then its keys and indexes, the two together, and its
//   statistics (ANALYZE; PostgreSQL's VACUUM ANALYZE too), each as rows
//   loaded over that phase's time; each of the 22 queries (queries/s) and
//   the geometric mean of the query rates. PostgreSQL's work_mem is this
//   server's max_hash_mem. Each query runs against PostgreSQL twice: with
//   its defaults (tpch_qNN_pg) and with max_parallel_workers_per_gather = 0 set on the
//   connection (tpch_qNN_pg1), so that the table gives the rate against one
//   PostgreSQL core beside the rate against its parallel plans;
//   ZP_BENCH_PG_WORKERS=off or =on keeps only one of the two;
//   ZP_BENCH_PG_GATHER=N sets max_parallel_workers_per_gather = N in place
//   of the default on the first (to match this server's parallel degree).
//   Each query is timed run by run (ZP_BENCH_TPCH_RUNS, 5): its figure
//   is the median run's rate, and a line under it gives the slowest and
//   fastest run of each side, since one core's speed here drifts by up
//   to 2x within seconds.
// Google Benchmark prints each run; at the end a table gives each figure of
// both servers and the ratio this server / PostgreSQL, and for the cases
// driven by many client threads each server's CPU time per item (all
// threads of this server; all processes of the PostgreSQL instance, its
// backends and writers included) over the timed part alone: it tells the
// work a side does from its waits on a shared machine. A server starts only
// when a selected case needs it: --benchmark_filter=point_select_zept runs
// the point queries against this server alone. A case that fails on
// either server is printed as failed with its error, and the run goes on.
//
// The server program is found beside the bench directory (<build>/Server/
// zeptdb) or through ZP_SERVER_BIN. ZP_BENCH_SECS sets the seconds of each
// timed case (3); ZP_BENCH_ZEPT_INI adds start-up settings of this server
// ("name=value,..."). Run by `make bench-sql`; never by the tests.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <libpq-fe.h>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "pair_env.h"
#include "pair_queries.h"
#include "pg_env.h"
#include "tpch_env.h"
#include "zclient.h"
#include "zp_server_env.h"

namespace {

using namespace tpch_env;

const char kPassword[] = "Bench#Sql1";
constexpr long kSmallRows = 100000;
constexpr long kBigRows = 1000000;
constexpr int kLoadBatch = 1000;

const char kZeptSettings[] =
    "data_buff_mem=1024,swap_buff_mem=128,system_sga_mem=64,max_trans_modify=0,strictly_commit=true,"
    "def_data_space_size=512,def_temp_space_size=256,def_undo_space_size=512,def_redo_file_size=128";

zp_env::ZeptServer *zept = nullptr;
pg_env::PgServer *pg = nullptr;
bool zept_ok = false, pg_ok = false;
bool zept_loaded = false, pg_loaded = false;
std::string zept_why, pg_why, zept_load_why, pg_load_why;
std::atomic<long> next_id{0};

// ---- the two clients behind one interface ----------------------------------

// The shared client (pair_env.h) opened on this program's servers.
struct Client : pair_env::Client {
  bool open(bool pg_side) { return pair_env::Client::open(pg_side, pg, zept, kPassword); }
};

// ---- figures ----------------------------------------------------------------

// One run of a benchmark: items over the wall time from the first thread's
// start to the last thread's end. Setup clears it, the threads add to it,
// Teardown files it under its case.
struct Meter {
  std::mutex m;
  std::string key;
  bool pg_side = false;
  bool pg_serial = false;  // PostgreSQL with its parallel workers off
  bool failed = false;
  std::string why;
  long items = 0;
  std::chrono::steady_clock::time_point t0 = std::chrono::steady_clock::time_point::max(), t1{};
  std::vector<double> run_secs;  // the seconds of each timed run of a case timed run by run
  double cpu0 = -1, cpu1 = -1;    // the serving side's CPU seconds at the timed part's start and end
  int begun = 0, ended = 0;       // the threads that began the timed part, and those that ended it
  std::condition_variable cpu_taken;
} meter;

// rate: items over the wall time, or for a case timed run by run the
// median of its runs' rates, with the slowest and fastest run's rates in
// lo and hi (runs > 0).
struct Figure {
  double rate = 0;
  bool have = false;
  std::string failed;
  int runs = 0;
  double lo = 0, hi = 0;
  double cpu_us = 0;  // the serving side's CPU microseconds per item, 0 when not measured
};
// [0] this server, [1] PostgreSQL, [2] PostgreSQL with its parallel workers
// off (TPC-H queries only).
std::map<std::string, Figure[3]> figures;
std::vector<std::string> case_order;

void meter_reset(const benchmark::State &) {
  std::lock_guard<std::mutex> g(meter.m);
  meter.key.clear();
  meter.pg_serial = false;
  meter.failed = false;
  meter.why.clear();
  meter.items = 0;
  meter.t0 = std::chrono::steady_clock::time_point::max();
  meter.t1 = {};
  meter.run_secs.clear();
  meter.cpu0 = meter.cpu1 = -1;
  meter.begun = meter.ended = 0;
}

void meter_file(const benchmark::State &state) {
  std::lock_guard<std::mutex> g(meter.m);
  if (meter.key.empty()) return;
  const std::string key =
      meter.key + ", " + std::to_string(state.threads()) + (state.threads() == 1 ? " client" : " clients");
  if (!figures.count(key)) case_order.push_back(key);
  Figure &f = figures[key][meter.pg_serial ? 2 : meter.pg_side ? 1 : 0];
  if (meter.failed) {
    f.failed = meter.why;
    f.have = false;
    return;
  }
  f.runs = 0;
  if (!meter.run_secs.empty()) {
    // One item a run: the median run's rate, so that one run slowed by the
    // machine moves the figure no more than any other; the spread beside.
    std::vector<double> rates;
    for (double s : meter.run_secs)
      if (s > 0) rates.push_back(1.0 / s);
    if (rates.empty()) return;
    std::sort(rates.begin(), rates.end());
    const size_t n = rates.size();
    f.rate = n % 2 ? rates[n / 2] : (rates[n / 2 - 1] + rates[n / 2]) / 2;
    f.lo = rates.front();
    f.hi = rates.back();
    f.runs = static_cast<int>(n);
    f.have = true;
    f.failed.clear();
    return;
  }
  const double secs = std::chrono::duration<double>(meter.t1 - meter.t0).count();
  if (secs > 0 && meter.items > 0) {
    f.rate = static_cast<double>(meter.items) / secs;
    f.have = true;
    f.failed.clear();
    f.cpu_us = meter.cpu0 >= 0 && meter.cpu1 > meter.cpu0 ? 1e6 * (meter.cpu1 - meter.cpu0) / static_cast<double>(meter.items)
                                                          : 0;
  }
}

// The CPU seconds used so far by the serving side: every thread of this
// server, or every process of the PostgreSQL instance; -1 when it cannot be
// read.
double side_cpu(bool pg_side) {
  if (!pg_side) return zept != nullptr && zept->pid > 0 ? pair_queries::proc_cpu(zept->pid) : -1;
  if (pg == nullptr) return -1;
  std::ifstream f(pg->dir + "/data/postmaster.pid");
  long postmaster = 0;
  if (!(f >> postmaster) || postmaster <= 0) return -1;
  return pair_queries::pg_instance_cpu(postmaster);
}

// The part of one thread. first() at the top of each iteration starts the
// thread's clock at its first one: Google Benchmark holds every thread at
// the loop's start until all have reached it, so the logins of the other
// clients fall outside the timed part. The first thread there takes the
// serving side's CPU before any thread runs a statement. end(key, side,
// &state) after the loop files the thread's items; the last thread to end
// takes the CPU again while the others wait, since a client that closed
// its connection would take its PostgreSQL backend's CPU out of the count
// (an exited backend not yet reaped shows none).
struct Part {
  std::chrono::steady_clock::time_point t0;
  long items = 0;
  bool started = false;
  void start() { t0 = std::chrono::steady_clock::now(); }
  void first(bool pg_side) {
    if (started) return;
    started = true;
    {
      std::lock_guard<std::mutex> g(meter.m);
      if (meter.begun++ == 0) meter.cpu0 = side_cpu(pg_side);
    }
    t0 = std::chrono::steady_clock::now();
  }
  void end(const char *key, bool pg_side, const benchmark::State *state = nullptr) {
    const auto t1 = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> g(meter.m);
    if (state != nullptr && started) {
      if (++meter.ended == meter.begun) {
        meter.cpu1 = side_cpu(pg_side);
        meter.cpu_taken.notify_all();
      } else {
        meter.cpu_taken.wait(g, [] { return meter.ended >= meter.begun; });
      }
    }
    meter.key = key;
    meter.pg_side = pg_side;
    meter.items += items;
    meter.t0 = std::min(meter.t0, t0);
    meter.t1 = std::max(meter.t1, t1);
  }
};

void fail(benchmark::State &state, const char *key, bool pg_side, const std::string &why) {
  {
    std::lock_guard<std::mutex> g(meter.m);
    meter.key = key;
    meter.pg_side = pg_side;
    meter.failed = true;
    if (meter.why.empty()) meter.why = why;
  }
  state.SkipWithError(why.c_str());
}

void print_table() {
  bool serial = false;
  bool cpu = false;
  for (const std::string &k : case_order) {
    serial = serial || figures[k][2].have || !figures[k][2].failed.empty();
    cpu = cpu || figures[k][0].cpu_us > 0 || figures[k][1].cpu_us > 0;
  }
  std::printf("\n%-62s %14s %14s %8s", "case", "this server", "PostgreSQL 15", "ratio");
  if (serial) std::printf(" %14s %8s", "PG workers 0", "ratio");
  if (cpu) std::printf(" %12s %12s", "CPU us/item", "PG CPU us");
  std::printf("\n");
  static const char *const kSide[3] = {"this server", "PostgreSQL", "PostgreSQL (workers 0)"};
  auto cell = [](const Figure &x) {
    char b[32];
    if (x.have)
      std::snprintf(b, sizeof b, x.rate < 100 ? "%.3f/s" : "%.0f/s", x.rate);
    else
      std::snprintf(b, sizeof b, x.failed.empty() ? "-" : "failed");
    return std::string(b);
  };
  auto ratio = [](const Figure &a, const Figure &b) {
    char r[32] = "-";
    if (a.have && b.have && b.rate > 0) std::snprintf(r, sizeof r, "%.2fx", a.rate / b.rate);
    return std::string(r);
  };
  for (const std::string &k : case_order) {
    const Figure *f = figures[k];
    std::printf("%-62s %14s %14s %8s", k.c_str(), cell(f[0]).c_str(), cell(f[1]).c_str(), ratio(f[0], f[1]).c_str());
    if (serial) std::printf(" %14s %8s", cell(f[2]).c_str(), ratio(f[0], f[2]).c_str());
    if (cpu)
      for (int i = 0; i < 2; i++) {
        if (f[i].have && f[i].cpu_us > 0)
          std::printf(f[i].cpu_us < 1 ? " %12.3f" : " %12.1f", f[i].cpu_us);  // per row of a stream: 3 places
        else
          std::printf(" %12s", "-");
      }
    std::printf("\n");
    for (int i = 0; i < 3; i++)
      if (!f[i].have && !f[i].failed.empty()) std::printf("    %s failed: %s\n", kSide[i], f[i].failed.c_str());
    // A case timed run by run: the slowest and fastest run of each side.
    std::string spread;
    for (int i = 0; i < 3; i++) {
      if (!f[i].have || f[i].runs == 0) continue;
      char b[128];
      std::snprintf(b, sizeof b, "%s%s %.3f-%.3f/s (%.0f%%)", spread.empty() ? "" : "; ", kSide[i], f[i].lo, f[i].hi,
                    f[i].rate > 0 ? 100.0 * (f[i].hi - f[i].lo) / f[i].rate : 0.0);
      spread += b;
    }
    if (!spread.empty())
      std::printf("    median of %d runs; slowest-fastest: %s\n", f[0].runs ? f[0].runs : f[1].runs ? f[1].runs : f[2].runs,
                  spread.c_str());
  }
  // The geometric means of the TPC-H query rates, each over the queries
  // that ran on this server and on that PostgreSQL side.
  for (int side = 1; side <= 2; side++) {
    double logs[2] = {0, 0};
    int both = 0;
    for (const std::string &k : case_order) {
      const Figure *f = figures[k];
      if (k.rfind("TPC-H Q", 0) != 0 || !f[0].have || !f[side].have) continue;
      logs[0] += std::log(f[0].rate);
      logs[1] += std::log(f[side].rate);
      both++;
    }
    if (both == 0) continue;
    const double g0 = std::exp(logs[0] / both), g1 = std::exp(logs[1] / both);
    char name[96];
    std::snprintf(name, sizeof name, "TPC-H geometric mean of %d query rates%s (queries/s)", both,
                  side == 2 ? ", PG workers 0" : "");
    std::printf("%-62s %12.3f/s %12.3f/s %7.2fx\n", name, g0, g1, g0 / g1);
  }
  std::fflush(stdout);
}

// ---- data -------------------------------------------------------------------

// The tables, the same on both sides: bsq_small (the point queries and the
// join's small side), bsq_ins (single-row INSERTs), bsq_big (bulk load,
// aggregate and the join's big side; k refers to bsq_small.id).
const char *const kTables[] = {
    "CREATE TABLE bsq_small (id INT PRIMARY KEY, v VARCHAR(20))",
    "CREATE TABLE bsq_ins (id BIGINT PRIMARY KEY, v VARCHAR(30))",
    "CREATE TABLE bsq_big (id INT PRIMARY KEY, k INT, grp INT, amount INT)",
};

// The sequence of the NEXTVAL case, on each side.
const char kZeptSeq[] = "CREATE SEQUENCE bsq_s32 CACHE 32";
const char kPgSeq[] = "CREATE SEQUENCE bsq_s32";

std::string small_rows(long first, int n) {
  std::string s = "INSERT INTO bsq_small VALUES ";
  for (int i = 0; i < n; i++) {
    const long id = first + i;
    s += (i ? ", (" : "(") + std::to_string(id) + ", 'small " + std::to_string(id) + "')";
  }
  return s;
}

std::string big_rows(long first, int n) {
  std::string s = "INSERT INTO bsq_big VALUES ";
  for (int i = 0; i < n; i++) {
    const long id = first + i;
    s += (i ? ", (" : "(") + std::to_string(id) + ", " + std::to_string(id % kSmallRows) + ", " +
         std::to_string(id % 100) + ", " + std::to_string(id % 1000) + ")";
  }
  return s;
}

bool setup_side(bool pg_side, std::string *why) {
  Client c;
  if (!c.open(pg_side)) {
    *why = c.why;
    return false;
  }
  for (const char *sql : kTables)
    if (!c.exec(sql)) {
      *why = c.why;
      return false;
    }
  for (long i = 0; i < kSmallRows; i += kLoadBatch)
    if (!c.exec(small_rows(i, kLoadBatch))) {
      *why = c.why;
      return false;
    }
  if (!c.exec(pg_side ? kPgSeq : kZeptSeq)) {
    *why = c.why;
    return false;
  }
  if (pg_side && !c.exec("VACUUM ANALYZE bsq_small")) {
    *why = c.why;
    return false;
  }
  return true;
}

// Each side starts (and loads) at the first case that needs it, so that a
// --benchmark_filter naming the cases of one side starts only that server.
void start_side(bool pg_side) {
  static bool started[2] = {false, false};
  static bool exit_hook = false;
  if (!exit_hook) {
    exit_hook = true;
    std::atexit([] {
      print_table();
      delete zept;
      delete pg;
    });
  }
  if (started[pg_side]) return;
  started[pg_side] = true;
  if (!pg_side) {
    zept = new zp_env::ZeptServer;
    // One receive thread per core (at most 32), as PostgreSQL gives each
    // client a process of its own: with one receive thread every request of
    // the 8 clients passes through one thread, which on a busy machine
    // gets one thread's share of the cores. ZP_BENCH_ZEPT_INI adds start-up
    // settings ("name=value,...") after these.
    const unsigned cores = std::thread::hardware_concurrency();
    std::string settings = std::string(kZeptSettings) + ",tcp_thd_num=" +
                           std::to_string(cores < 1 ? 1 : cores > 32 ? 32 : cores);
    if (const char *extra = std::getenv("ZP_BENCH_ZEPT_INI"); extra && *extra) settings += std::string(",") + extra;
    zept_ok = zept->start("sql", kPassword, settings);
    if (!zept_ok) zept_why = "the server did not start";
    if (zept_ok) zept_ok = setup_side(false, &zept_why);
    return;
  }
  pg = new pg_env::PgServer;
  // work_mem as this server's max_hash_mem (32 MB): memory for sorts and
  // hashes alike on both sides; room for the 64 clients of the widest case.
  pg_ok = pg->start(kPassword, "-c shared_buffers=1GB -c max_wal_size=4GB -c work_mem=32MB -c max_connections=120");
  if (!pg_ok) pg_why = "PostgreSQL 15 did not start";
  if (pg_ok) pg_ok = setup_side(true, &pg_why);
}

void setup_zept(const benchmark::State &state) {
  start_side(false);
  meter_reset(state);
}

void setup_pg(const benchmark::State &state) {
  start_side(true);
  meter_reset(state);
}

bool side_ok(benchmark::State &state, const char *key, bool pg_side) {
  if (pg_side ? pg_ok : zept_ok) return true;
  fail(state, key, pg_side, pg_side ? pg_why : zept_why);
  return false;
}

// ---- cases ------------------------------------------------------------------

void point_select(benchmark::State &state, bool pg_side) {
  const char *key = "point SELECT by primary key";
  if (!side_ok(state, key, pg_side)) return;
  Client c;
  if (!c.open(pg_side)) return fail(state, key, pg_side, c.why);
  std::mt19937 rng(static_cast<unsigned>(state.thread_index() * 7919 + 1));
  std::uniform_int_distribution<long> pick(0, kSmallRows - 1);
  Part part;
  for (auto _ : state) {
    part.first(pg_side);
    long rows = 0;
    if (!c.exec("SELECT v FROM bsq_small WHERE id = " + std::to_string(pick(rng)), &rows) || rows != 1) {
      fail(state, key, pg_side, c.why.empty() ? "wrong row count" : c.why);
      break;
    }
    part.items++;
  }
  part.end(key, pg_side, &state);
}

// The same point query prepared once per client and executed with the key
// as its parameter: "PREPARE name AS ..." and "? name" with one parameter
// group here, PQprepare and PQexecPrepared there.
void point_select_prep(benchmark::State &state, bool pg_side) {
  const char *key = "point SELECT by primary key, prepared";
  if (!side_ok(state, key, pg_side)) return;
  Client c;
  if (!c.open(pg_side)) return fail(state, key, pg_side, c.why);
  const std::string name = "bsq_ps" + std::to_string(state.thread_index());
  if (pg_side) {
    PGresult *p = PQprepare(c.p, name.c_str(), "SELECT v FROM bsq_small WHERE id = $1", 1, nullptr);
    const bool ok = PQresultStatus(p) == PGRES_COMMAND_OK;
    PQclear(p);
    if (!ok) return fail(state, key, pg_side, PQerrorMessage(c.p));
  } else if (!c.exec("PREPARE " + name + " AS SELECT v FROM bsq_small WHERE id = ?")) {
    return fail(state, key, pg_side, c.why);
  }
  const std::string exec = "? " + name;
  std::mt19937 rng(static_cast<unsigned>(state.thread_index() * 7919 + 1));
  std::uniform_int_distribution<long> pick(0, kSmallRows - 1);
  Part part;
  for (auto _ : state) {
    part.first(pg_side);
    const long id = pick(rng);
    long rows = 0;
    std::string why;
    if (pg_side) {
      const std::string v = std::to_string(id);
      const char *values[1] = {v.c_str()};
      PGresult *r = PQexecPrepared(c.p, name.c_str(), 1, values, nullptr, nullptr, 0);
      if (PQresultStatus(r) == PGRES_TUPLES_OK)
        rows = PQntuples(r);
      else
        why = PQresultErrorMessage(r);
      PQclear(r);
    } else {
      ZcReply r;
      if (!zc_query_params(&c.z, exec, {{zc_int_param(static_cast<int32_t>(id))}}, &r))
        why = c.z.last_error;
      else if (r.failed)
        why = r.error;
      else
        rows = r.sets.empty() ? 0 : static_cast<long>(r.sets.back().rows.size());
    }
    if (rows != 1) {
      fail(state, key, pg_side, why.empty() ? "wrong row count" : why);
      break;
    }
    part.items++;
  }
  part.end(key, pg_side, &state);
}

// Transactions of 10 point SELECTs and one UPDATE of a row of bsq_small by
// its key, each statement a request of its own; items: transactions.
void read_write_mix(benchmark::State &state, bool pg_side) {
  const char *key = "read-write mix, 10 point SELECTs + 1 UPDATE a transaction";
  if (!side_ok(state, key, pg_side)) return;
  Client c;
  if (!c.open(pg_side)) return fail(state, key, pg_side, c.why);
  std::mt19937 rng(static_cast<unsigned>(state.thread_index() * 104729 + 3));
  std::uniform_int_distribution<long> pick(0, kSmallRows - 1);
  Part part;
  for (auto _ : state) {
    part.first(pg_side);
    bool ok = c.exec("BEGIN");
    for (int i = 0; ok && i < 10; i++) {
      long rows = 0;
      ok = c.exec("SELECT v FROM bsq_small WHERE id = " + std::to_string(pick(rng)), &rows);
      if (ok && rows != 1) {
        c.why = "wrong row count";
        ok = false;
      }
    }
    const long id = pick(rng);
    if (ok) ok = c.exec("UPDATE bsq_small SET v = 'upd " + std::to_string(id) + "' WHERE id = " + std::to_string(id));
    if (ok) ok = c.exec("COMMIT");
    if (!ok) {
      fail(state, key, pg_side, c.why);
      break;
    }
    part.items++;
  }
  part.end(key, pg_side, &state);
}

void nextval_seq(benchmark::State &state, bool pg_side) {
  const char *key = "NEXTVAL, CACHE 32";
  if (!side_ok(state, key, pg_side)) return;
  Client c;
  if (!c.open(pg_side)) return fail(state, key, pg_side, c.why);
  const char *sql = pg_side ? "SELECT nextval('bsq_s32')" : "SELECT bsq_s32.NEXTVAL FROM DUAL";
  Part part;
  for (auto _ : state) {
    part.first(pg_side);
    long rows = 0;
    if (!c.exec(sql, &rows) || rows != 1) {
      fail(state, key, pg_side, c.why.empty() ? "wrong row count" : c.why);
      break;
    }
    part.items++;
  }
  part.end(key, pg_side, &state);
}

// One INSERT per round trip, each committed on its own. With durable
// false the session does not wait for its commit record to reach the disk
// (STRICT_COMMIT OFF here, synchronous_commit off there): beside the durable
// case, this shows what the wait for the disk costs each side.
void insert_rows(benchmark::State &state, bool pg_side, bool durable) {
  const char *key = durable ? "single-row INSERT, durable commit" : "single-row INSERT, commit not waited for";
  if (!side_ok(state, key, pg_side)) return;
  Client c;
  if (!c.open(pg_side)) return fail(state, key, pg_side, c.why);
  if (!durable && !c.exec(pg_side ? "SET synchronous_commit = off" : "SET STRICT_COMMIT OFF"))
    return fail(state, key, pg_side, c.why);
  Part part;
  for (auto _ : state) {
    part.first(pg_side);
    const long id = next_id.fetch_add(1);
    if (!c.exec("INSERT INTO bsq_ins VALUES (" + std::to_string(id) + ", 'row " + std::to_string(id) + "')")) {
      fail(state, key, pg_side, c.why);
      break;
    }
    part.items++;
  }
  part.end(key, pg_side, &state);
}

void single_insert(benchmark::State &state, bool pg_side) { insert_rows(state, pg_side, true); }
void single_insert_async(benchmark::State &state, bool pg_side) { insert_rows(state, pg_side, false); }

void bulk_load(benchmark::State &state, bool pg_side) {
  const char *key = "bulk load 1,000,000 rows (rows/s)";
  if (!side_ok(state, key, pg_side)) return;
  Client c;
  if (!c.open(pg_side)) return fail(state, key, pg_side, c.why);
  std::vector<std::string> batches;
  for (long i = 0; i < kBigRows; i += kLoadBatch) batches.push_back(big_rows(i, kLoadBatch));
  Part part;
  part.start();
  bool ok = true;
  for (auto _ : state) {
    for (const std::string &sql : batches) {
      if (!c.exec(sql)) {
        ok = false;
        break;
      }
      part.items += kLoadBatch;
    }
  }
  if (!ok) {
    (pg_side ? pg_load_why : zept_load_why) = c.why;
    return fail(state, key, pg_side, c.why);
  }
  part.end(key, pg_side);
  if (pg_side) {
    c.exec("VACUUM ANALYZE bsq_big");
    pg_loaded = true;
  } else {
    zept_loaded = true;
  }
}

bool loaded(benchmark::State &state, const char *key, bool pg_side) {
  if (!side_ok(state, key, pg_side)) return false;
  if (pg_side ? pg_loaded : zept_loaded) return true;
  fail(state, key, pg_side, "the bulk load failed: " + (pg_side ? pg_load_why : zept_load_why));
  return false;
}

// A query read whole per iteration; items: the rows it reads.
void read_query(benchmark::State &state, bool pg_side, const char *key, const char *sql, long expect_rows,
                const char *expect_first, long items) {
  if (!loaded(state, key, pg_side)) return;
  Client c;
  if (!c.open(pg_side)) return fail(state, key, pg_side, c.why);
  Part part;
  part.start();
  for (auto _ : state) {
    long rows = 0;
    std::string first;
    if (!c.exec(sql, &rows, &first)) return fail(state, key, pg_side, c.why);
    if (rows != expect_rows || (expect_first && first != expect_first))
      return fail(state, key, pg_side, "wrong answer: " + std::to_string(rows) + " rows, first value " + first);
    part.items += items;
  }
  part.end(key, pg_side);
}

// A cursor over bsq_big read whole by FETCH 1000 until a short FETCH:
// DECLARE and OPEN here (the short FETCH closes the cursor), BEGIN, DECLARE
// and after it CLOSE and COMMIT there; items: rows fetched.
void fetch_loop(benchmark::State &state, bool pg_side) {
  const char *key = "FETCH 1000 loop over 1,000,000 rows (rows/s)";
  if (!loaded(state, key, pg_side)) return;
  Client c;
  if (!c.open(pg_side)) return fail(state, key, pg_side, c.why);
  constexpr long kBatch = 1000;
  const std::string fetch = "FETCH " + std::to_string(kBatch) + " FROM bsq_c";
  Part part;
  for (auto _ : state) {
    part.first(pg_side);
    bool ok = pg_side ? c.exec("BEGIN") && c.exec("DECLARE bsq_c CURSOR FOR SELECT id, k FROM bsq_big")
                      : c.exec("DECLARE bsq_c CURSOR FOR SELECT id, k FROM bsq_big") && c.exec("OPEN bsq_c");
    long got = 0, rows = kBatch;
    while (ok && rows == kBatch) {
      ok = c.exec(fetch, &rows);
      got += rows;
    }
    if (ok && pg_side) ok = c.exec("CLOSE bsq_c") && c.exec("COMMIT");
    if (!ok || got != kBigRows) return fail(state, key, pg_side, !ok ? c.why : "fetched " + std::to_string(got) + " rows");
    part.items += got;
  }
  part.end(key, pg_side, &state);
}

void group_by(benchmark::State &state, bool pg_side) {
  read_query(state, pg_side, "COUNT/SUM/GROUP BY over 1,000,000 rows (rows/s)",
             "SELECT grp, COUNT(*), SUM(amount) FROM bsq_big GROUP BY grp", 100, nullptr, kBigRows);
}

void join_query(benchmark::State &state, bool pg_side) {
  read_query(state, pg_side, "join 100,000 x 1,000,000 on a key (rows/s)",
             "SELECT COUNT(*) FROM bsq_small s JOIN bsq_big b ON b.k = s.id", 1, "1000000", kBigRows);
}

void logins(benchmark::State &state, bool pg_side) {
  const char *key = "logins";
  if (!side_ok(state, key, pg_side)) return;
  Part part;
  part.start();
  for (auto _ : state) {
    if (pg_side) {
      PGconn *c = PQconnectdb(pg->conninfo.c_str());
      const bool ok = PQstatus(c) == CONNECTION_OK;
      std::string why = ok ? "" : PQerrorMessage(c);
      PQfinish(c);
      if (!ok) return fail(state, key, pg_side, why);
    } else {
      ZcConn c;
      if (!zc_connect(&c, zp_env::admin_login(*zept, kPassword))) return fail(state, key, pg_side, c.last_error);
      zc_close(&c);
    }
    part.items++;
  }
  part.end(key, pg_side);
}

// ---- TPC-H ------------------------------------------------------------------

// Files a phase of a case that is not a case of its own (rows over seconds)
// in the table, beside the case's figure.
void file_phase(const std::string &key, bool pg_side, long items, double secs) {
  std::lock_guard<std::mutex> g(meter.m);
  if (!figures.count(key)) case_order.push_back(key);
  Figure &f = figures[key][pg_side ? 1 : 0];
  f = Figure{};
  if (secs > 0 && items > 0) {
    f.rate = static_cast<double>(items) / secs;
    f.have = true;
  }
}

// The TPC-H tables and queries of Server/tools/tpch at scale factor
// ZP_TPCH_SF (1): tpch_gen.py writes the INSERT batches (1000 rows each) into
// a temporary file that both sides replay; the primary keys come with the
// tables, the foreign keys, the secondary indexes and ANALYZE after the
// timed load. Each query is read whole once per iteration, after one
// untimed run that warms the caches.
std::vector<std::string> &tpch_data() {
  static std::vector<std::string> d;
  return d;
}
long tpch_rows = 0;
bool tpch_loaded[2] = {false, false};
std::string tpch_why[2];

void tpch_load(benchmark::State &state, bool pg_side) {
  const char *key = "TPC-H load, INSERT batches of 1000 rows (rows/s)";
  if (!side_ok(state, key, pg_side)) return;
  std::string why;
  if (tpch_data().empty()) {
    if (!tpch_statements("--part data --batch 1000", &tpch_data(), &why)) return fail(state, key, pg_side, why);
    tpch_rows = tpch_rows_of(tpch_data());
  }
  std::vector<std::string> schema, keys;
  if (!tpch_statements("--part schema", &schema, &why)) return fail(state, key, pg_side, why);
  if (!tpch_keys(pg_side, &keys))
    return fail(state, key, pg_side, "tpch_gen.py --part keys failed");
  Client c;
  if (!c.open(pg_side)) return fail(state, key, pg_side, c.why);
  for (const std::string &sql : schema)
    if (!c.exec(sql)) return fail(state, key, pg_side, c.why);
  Part part;
  part.start();
  for (auto _ : state) {
    for (const std::string &sql : tpch_data())
      if (!c.exec(sql)) {
        tpch_why[pg_side] = c.why;
        return fail(state, key, pg_side, c.why);
      }
    part.items += tpch_rows;
  }
  part.end(key, pg_side);
  const double insert_secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - part.t0).count();
  // The keys and indexes, then the statistics, each timed as a phase of its
  // own: PostgreSQL's ANALYZE statements of the generator and its VACUUM
  // ANALYZE count as its statistics.
  double key_secs = 0, analyze_secs = 0;
  for (const std::string &sql : keys) {
    const auto t0 = std::chrono::steady_clock::now();
    if (!c.exec(sql)) {
      tpch_why[pg_side] = sql + ": " + c.why;
      return fail(state, key, pg_side, tpch_why[pg_side]);
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    (sql.rfind("ANALYZE", 0) == 0 ? analyze_secs : key_secs) += s;
  }
  const auto t0 = std::chrono::steady_clock::now();
  if (pg_side && !c.exec("VACUUM ANALYZE")) return fail(state, key, pg_side, c.why);
  analyze_secs += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  file_phase("TPC-H keys and indexes after the load (rows/s)", pg_side, tpch_rows, key_secs);
  file_phase("TPC-H load with its keys and indexes (rows/s)", pg_side, tpch_rows, insert_secs + key_secs);
  file_phase("TPC-H statistics after the load (rows/s)", pg_side, tpch_rows, analyze_secs);
  tpch_loaded[pg_side] = true;
}

const std::vector<std::string> &tpch_queries() {
  static std::vector<std::string> q;
  if (q.empty()) {
    char sf[32];
    std::snprintf(sf, sizeof sf, "%g", tpch_sf());
    command_lines("python3 '" + tpch_dir() + "/tpch_queries.py' --sf " + sf, &q);
  }
  return q;
}

std::string tpch_key(int n) {
  char b[64];
  std::snprintf(b, sizeof b, "TPC-H Q%02d (queries/s)", n);
  return b;
}

// Query n (1..22); every run must give the rows of the first. serial:
// PostgreSQL with max_parallel_workers_per_gather = 0 on the connection.
void tpch_query(benchmark::State &state, bool pg_side, int n, bool serial) {
  const std::string key = tpch_key(n);
  {
    std::lock_guard<std::mutex> g(meter.m);
    meter.pg_serial = serial;  // files this run's figure or failure in its own column
  }
  if (!side_ok(state, key.c_str(), pg_side)) return;
  if (!tpch_loaded[pg_side]) return fail(state, key.c_str(), pg_side, "the TPC-H load failed: " + tpch_why[pg_side]);
  if (tpch_queries().size() != 22) return fail(state, key.c_str(), pg_side, "tpch_queries.py failed");
  const std::string &sql = tpch_queries()[static_cast<size_t>(n - 1)];
  Client c;
  if (!c.open(pg_side)) return fail(state, key.c_str(), pg_side, c.why);
  if (serial && !c.exec("SET max_parallel_workers_per_gather = 0")) return fail(state, key.c_str(), pg_side, c.why);
  const char *gather = std::getenv("ZP_BENCH_PG_GATHER");
  if (pg_side && !serial && gather != nullptr && *gather != '\0' &&
      !c.exec("SET max_parallel_workers_per_gather = " + std::to_string(std::atoi(gather))))
    return fail(state, key.c_str(), pg_side, c.why);
  long rows0 = 0;
  std::string row0;
  if (!c.exec(sql, &rows0, nullptr, &row0)) return fail(state, key.c_str(), pg_side, c.why);
  Part part;
  part.start();
  std::vector<double> secs;
  for (auto _ : state) {
    long rows = 0;
    std::string row;
    const auto t0 = std::chrono::steady_clock::now();
    if (!c.exec(sql, &rows, nullptr, &row)) return fail(state, key.c_str(), pg_side, c.why);
    secs.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    if (rows != rows0 || row != row0) return fail(state, key.c_str(), pg_side, "the rows changed between runs");
    part.items++;
  }
  part.end(key.c_str(), pg_side);
  std::lock_guard<std::mutex> g(meter.m);
  meter.run_secs = std::move(secs);
}

#define SIDES(fn)                                                                  \
  void fn##_zept(benchmark::State &s) { fn(s, false); }                            \
  void fn##_pg(benchmark::State &s) { fn(s, true); }
SIDES(point_select)
SIDES(point_select_prep)
SIDES(read_write_mix)
SIDES(nextval_seq)
SIDES(single_insert)
SIDES(single_insert_async)
SIDES(fetch_loop)
SIDES(bulk_load)
SIDES(group_by)
SIDES(join_query)
SIDES(logins)
SIDES(tpch_load)

// Seconds of each timed case: 3, or ZP_BENCH_SECS (for a profile of one
// case over a longer run).
double timed_secs() {
  const char *e = std::getenv("ZP_BENCH_SECS");
  const double v = e ? std::atof(e) : 0;
  return v > 0 ? v : 3;
}

// Timed runs of each TPC-H query: 5, or ZP_BENCH_TPCH_RUNS. The speed of
// one core of a shared virtual machine can drift by up to 2x within
// seconds for any program alike, so a figure is the median of several
// runs and the table shows their spread.
int tpch_runs() {
  const char *e = std::getenv("ZP_BENCH_TPCH_RUNS");
  const int v = e ? std::atoi(e) : 0;
  return v > 0 ? v : 5;
}

#define TIMED(side) ->Setup(setup_##side)->Teardown(meter_file)->UseRealTime()

// Each many-client case runs on this server and then on PostgreSQL at
// each client count, so that the two figures of a row are measured side by
// side.
#define PAIR(fn, ...)                                                                   \
  const bool fn##_registered = [] {                                                     \
    for (int n : {__VA_ARGS__}) {                                                       \
      benchmark::RegisterBenchmark(#fn "_zept", fn##_zept) TIMED(zept)->Threads(n)->MinTime(timed_secs()); \
      benchmark::RegisterBenchmark(#fn "_pg", fn##_pg) TIMED(pg)->Threads(n)->MinTime(timed_secs());       \
    }                                                                                   \
    return true;                                                                        \
  }();
PAIR(point_select, 1, 8, 16, 32, 64)
PAIR(point_select_prep, 1, 8, 16, 32, 64)
PAIR(single_insert, 1, 8, 16, 32, 64)
PAIR(single_insert_async, 1, 8)
PAIR(read_write_mix, 8, 32)
PAIR(nextval_seq, 1, 8, 16, 64)
BENCHMARK(bulk_load_zept) TIMED(zept)->Iterations(1);
BENCHMARK(bulk_load_pg) TIMED(pg)->Iterations(1);
BENCHMARK(fetch_loop_zept) TIMED(zept)->Iterations(3);
BENCHMARK(fetch_loop_pg) TIMED(pg)->Iterations(3);
BENCHMARK(group_by_zept) TIMED(zept)->Iterations(3);
BENCHMARK(group_by_pg) TIMED(pg)->Iterations(3);
BENCHMARK(join_query_zept) TIMED(zept)->Iterations(3);
BENCHMARK(join_query_pg) TIMED(pg)->Iterations(3);
BENCHMARK(logins_zept) TIMED(zept)->MinTime(timed_secs());
BENCHMARK(logins_pg) TIMED(pg)->MinTime(timed_secs());
BENCHMARK(tpch_load_zept) TIMED(zept)->Iterations(1);
BENCHMARK(tpch_load_pg) TIMED(pg)->Iterations(1);

// The 22 queries, each on this server and then on PostgreSQL with its
// defaults and with its parallel workers off (ZP_BENCH_PG_WORKERS: "on"
// the defaults only, "off" workers off only, otherwise both).
const bool tpch_registered = [] {
  const char *w = std::getenv("ZP_BENCH_PG_WORKERS");
  const std::string workers = w ? w : "";
  for (int n = 1; n <= 22; n++)
    for (int side = 0; side < 3; side++) {
      if ((side == 1 && workers == "off") || (side == 2 && workers == "on")) continue;
      char name[32];
      std::snprintf(name, sizeof name, "tpch_q%02d_%s", n, side == 0 ? "zept" : side == 1 ? "pg" : "pg1");
      benchmark::RegisterBenchmark(name, [n, side](benchmark::State &s) { tpch_query(s, side != 0, n, side == 2); })
          ->Setup(side ? setup_pg : setup_zept)
          ->Teardown(meter_file)
          ->UseRealTime()
          ->Iterations(tpch_runs());
    }
  return true;
}();

}  // namespace
