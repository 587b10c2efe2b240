// R-tree indexes, this server beside PostgreSQL 15's GiST indexes (both in
// temporary directories on free loopback ports, the same values and
// statements):
// - ZP_BENCH_RT_ROWS boxes (1,000,000 by default) with corners uniform in
//   0..10000 and sides 0..10, loaded by INSERTs of 1,000 rows;
// - CREATE INDEX on the boxes (rows/s);
// - 10,000 window queries of 100 x 100 under && and 10,000 under <@ (about
//   100 rows each), counted; every count must equal PostgreSQL's
//   (queries/s); the same windows as a sequential scan here (FULL hint,
//   the first 20 windows);
// - 100,000 further boxes by INSERTs of 100 rows into the indexed table
//   (rows/s);
// - ZP_BENCH_RT_ROWS points, indexed, under p <@ box for 10,000 windows
//   (queries/s).
// At the end a table gives each figure of both servers and the ratio this
// server / PostgreSQL. The server program is found beside the bench
// directory (<build>/Server/zeptdb) or through ZP_SERVER_BIN. With
// ZP_BENCH_RT_PG=0 only this server runs (for runs that alternate builds
// of this server; its column alone is then filled); ZP_BENCH_RT_PG_OPTS
// adds PostgreSQL settings. The load vacuums the box table (finish_table),
// so PostgreSQL counts the box windows from the index alone (index-only
// scans, no heap fetch) while this server reads every row found; the point
// table is not vacuumed by the load, and its counts read the table until
// an automatic vacuum has marked its pages all-visible ("-c
// autovacuum=off" keeps them reading it). Never run by the tests. ZP_BENCH_PERF=<file>: perf records this server during its window
// queries into <file>.overlap, <file>.within and <file>.points. Beside the
// rates, the CPU time per window query of the serving side (this server's
// threads; the PostgreSQL backend of the session) is given: on a loaded
// machine it moves less than the wall time.
#include <libpq-fe.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "pair_env.h"
#include "pair_queries.h"

namespace {

const char kPassword[] = "Bench#Rtree152";
constexpr int kBatch = 1000;
constexpr int kWindows = 10000;
constexpr int kSeqWindows = 20;
constexpr long kMoreRows = 100000;
constexpr int kMoreBatch = 100;

long rows_wanted() {
  const char *e = std::getenv("ZP_BENCH_RT_ROWS");
  const long v = e ? std::atol(e) : 0;
  return v > 0 ? v : 1000000;
}
const long kRows = rows_wanted();

double since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Row i's box: a corner from a seeded generator, sides 0..10 (i's own
// generator, so that both sides get the same values in any order).
std::string box_text(long i) {
  std::mt19937_64 g(static_cast<unsigned long>(i) * 0x9E3779B97F4A7C15ull + 152);
  std::uniform_real_distribution<double> c(0, 10000), s(0, 10);
  double x = c(g), y = c(g), w = s(g), h = s(g);
  char buf[128];
  std::snprintf(buf, sizeof buf, "(%.4f,%.4f),(%.4f,%.4f)", x + w, y + h, x, y);
  return buf;
}
std::string point_text(long i) {
  std::mt19937_64 g(static_cast<unsigned long>(i) * 0xD1B54A32D192ED03ull + 7);
  std::uniform_real_distribution<double> c(0, 10000);
  char buf[96];
  std::snprintf(buf, sizeof buf, "(%.4f,%.4f)", c(g), c(g));
  return buf;
}
std::string window(int q) {
  std::mt19937 g(static_cast<unsigned>(q) * 2654435761u + 11);
  std::uniform_real_distribution<double> c(0, 9900);
  double x = c(g), y = c(g);
  char buf[128];
  std::snprintf(buf, sizeof buf, "(%.2f,%.2f),(%.2f,%.2f)", x + 100, y + 100, x, y);
  return buf;
}
// A literal of type t on either side.
std::string lit(bool pg, const char *t, const std::string &v) {
  return pg ? std::string(t) + " '" + v + "'" : std::string(t) + "('" + v + "')";
}

struct Side {
  double load = 0, create = 0, overlap = 0, within = 0, seq = 0, insert = 0, points = 0;
  double overlap_cpu = 0, within_cpu = 0, points_cpu = 0;  // microseconds per query
  std::vector<long> counts;
  bool ok = false;
  std::string why;
};

// perf recording server pid into <ZP_BENCH_PERF>.<name> while it lives
// (none when off, without ZP_BENCH_PERF or without a server).
class PerfRun {
 public:
  PerfRun(bool off, pid_t server, const char *name) {
    const char *out = std::getenv("ZP_BENCH_PERF");
    if (off || out == nullptr || server <= 0) return;
    const std::string file = std::string(out) + "." + name, target = std::to_string(server);
    pid_ = fork();
    if (pid_ == 0) {
      // DWARF call chains: the server is built without frame pointers.
      execlp("perf", "perf", "record", "-q", "-F", "1000", "--call-graph", "dwarf,8192", "-p", target.c_str(), "-o",
             file.c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
    sleep(1);
  }
  ~PerfRun() {
    if (pid_ <= 0) return;
    kill(pid_, SIGINT);
    waitpid(pid_, nullptr, 0);
  }
  PerfRun(const PerfRun &) = delete;
  PerfRun &operator=(const PerfRun &) = delete;

 private:
  pid_t pid_ = -1;
};

pid_t g_server = -1;

// The process serving the session's queries: this server, or the session's
// PostgreSQL backend.
long serving_pid(pair_env::Client &c, bool pg) {
  if (!pg) return g_server;
  std::string v;
  return c.exec("SELECT pg_backend_pid()", nullptr, &v) ? std::atol(v.c_str()) : -1;
}

bool count_windows(pair_env::Client &c, bool pg, const char *cond_fmt, int n, bool full, double *rate,
                   std::vector<long> *counts, const char *perf_name = nullptr, double *cpu_us = nullptr) {
  const long server = cpu_us ? serving_pid(c, pg) : -1;
  PerfRun perf(pg || perf_name == nullptr, g_server, perf_name ? perf_name : "");
  const double c0 = server > 0 ? pair_queries::proc_cpu(server) : 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (int q = 0; q < n; q++) {
    char sql[512];
    std::snprintf(sql, sizeof sql, cond_fmt, full && !pg ? "/*+ FULL(rt_b) */ " : "", lit(pg, "BOX", window(q)).c_str());
    std::string first;
    if (!c.exec(sql, nullptr, &first)) return false;
    if (counts) counts->push_back(std::atol(first.c_str()));
  }
  *rate = n / since(t0);
  if (cpu_us && server > 0) *cpu_us = (pair_queries::proc_cpu(server) - c0) * 1e6 / n;
  return true;
}

Side run_side(pair_env::Pair &p, bool pg) {
  Side s;
  pair_env::Client c;
  if (!c.open(pg, p.pg, p.zept, kPassword)) {
    s.why = c.why;
    return s;
  }
  auto box_row = [&](long i) { return "(" + std::to_string(i) + ", " + lit(pg, "BOX", box_text(i)) + ")"; };
  auto point_row = [&](long i) { return "(" + std::to_string(i) + ", " + lit(pg, "POINT", point_text(i)) + ")"; };
  bool ok = c.exec("CREATE TABLE rt_b (k INT, b BOX)") && c.exec("CREATE TABLE rt_p (k INT, p POINT)");
  auto t0 = std::chrono::steady_clock::now();
  ok = pair_env::insert_seed(c, "rt_b", kRows, kBatch, box_row, ok);
  s.load = kRows / since(t0);
  if (ok) ok = pair_env::finish_table(c, pg, "rt_b", kRows, ok, &s.why);
  t0 = std::chrono::steady_clock::now();
  ok = ok && c.exec(pg ? "CREATE INDEX rt_bx ON rt_b USING gist (b)" : "CREATE INDEX rt_bx ON rt_b (b)");
  s.create = kRows / since(t0);
  if (pg) ok = ok && c.exec("ANALYZE rt_b");
  ok = ok && count_windows(c, pg, "SELECT %sCOUNT(*) FROM rt_b WHERE b && %s", kWindows, false, &s.overlap, &s.counts,
                           "overlap", &s.overlap_cpu);
  ok = ok && count_windows(c, pg, "SELECT %sCOUNT(*) FROM rt_b WHERE b <@ %s", kWindows, false, &s.within, &s.counts,
                           "within", &s.within_cpu);
  if (!pg) ok = ok && count_windows(c, pg, "SELECT %sCOUNT(*) FROM rt_b WHERE b && %s", kSeqWindows, true, &s.seq, nullptr);
  t0 = std::chrono::steady_clock::now();
  for (long i = kRows; ok && i < kRows + kMoreRows; i += kMoreBatch) {
    std::string sql = "INSERT INTO rt_b VALUES ";
    for (long k = i; k < i + kMoreBatch; k++) sql += (k > i ? ", " : "") + box_row(k);
    ok = c.exec(sql) && (pg || c.exec("COMMIT"));
  }
  s.insert = kMoreRows / since(t0);
  ok = ok && pair_env::insert_seed(c, "rt_p", kRows, kBatch, point_row, ok);
  ok = ok && c.exec(pg ? "CREATE INDEX rt_px ON rt_p USING gist (p)" : "CREATE INDEX rt_px ON rt_p (p)");
  if (pg) ok = ok && c.exec("ANALYZE rt_p");
  ok = ok && count_windows(c, pg, "SELECT %sCOUNT(*) FROM rt_p WHERE p <@ %s", kWindows, false, &s.points, &s.counts,
                           "points", &s.points_cpu);
  if (!ok && s.why.empty()) s.why = c.why;
  s.ok = ok;
  return s;
}

void row(const char *name, double z, double p) {
  std::printf("%-40s %14.1f %14.1f %8.2f\n", name, z, p, p > 0 ? z / p : 0.0);
}

}  // namespace

bool with_pg() {
  const char *e = std::getenv("ZP_BENCH_RT_PG");
  return !(e && std::string(e) == "0");
}

int main() {
  const bool pg = with_pg();
  static pair_env::Pair p;  // stopped by the handler start_pair registers at exit
  if (pg) {
    const char *more = std::getenv("ZP_BENCH_RT_PG_OPTS");
    pair_env::start_pair(p, "rtree", kPassword, pair_queries::kBigTableSettings,
                         std::string("-c shared_buffers=1GB -c max_parallel_workers_per_gather=0 ") + (more ? more : ""));
  } else {
    p.zept = new zp_env::ZeptServer;
    p.zept_ok = p.zept->start("rtree", kPassword, pair_queries::kBigTableSettings);
    std::atexit([] { delete p.zept; });
  }
  if (!p.zept_ok || (pg && !p.pg_ok)) {
    std::fprintf(stderr, "a server did not start (this server %d, PostgreSQL %d)\n", p.zept_ok, p.pg_ok);
    return 1;
  }
  g_server = p.zept->pid;
  Side z = run_side(p, false);
  if (!z.ok) std::fprintf(stderr, "this server: %s\n", z.why.c_str());
  Side g;
  if (pg) {
    g = run_side(p, true);
    if (!g.ok) std::fprintf(stderr, "PostgreSQL 15: %s\n", g.why.c_str());
  }
  if (z.ok && g.ok) {
    long diff = 0;
    for (size_t i = 0; i < z.counts.size() && i < g.counts.size(); i++) diff += z.counts[i] != g.counts[i];
    if (z.counts.size() != g.counts.size() || diff != 0)
      std::printf("COUNTS DIFFER: %ld of %zu windows\n", diff, z.counts.size());
    else
      std::printf("all %zu window counts equal PostgreSQL's\n", z.counts.size());
  }
  std::printf("%-40s %14s %14s %8s\n", "figure", "this server", "PostgreSQL", "ratio");
  row("load (rows/s)", z.load, g.load);
  row("CREATE INDEX (rows/s)", z.create, g.create);
  row("b && window (queries/s)", z.overlap, g.overlap);
  row("b <@ window (queries/s)", z.within, g.within);
  row("b && window, sequential scan (q/s)", z.seq, 0);
  row("INSERT into the indexed table (rows/s)", z.insert, g.insert);
  row("p <@ window (queries/s)", z.points, g.points);
  // CPU per query: the ratio is PostgreSQL's time over this server's, as
  // for the rates (above 1 this server is faster).
  auto cpu_row = [](const char *name, double zc, double pc) {
    std::printf("%-40s %14.1f %14.1f %8.2f\n", name, zc, pc, zc > 0 ? pc / zc : 0.0);
  };
  cpu_row("b && window, CPU (us/query)", z.overlap_cpu, g.overlap_cpu);
  cpu_row("b <@ window, CPU (us/query)", z.within_cpu, g.within_cpu);
  cpu_row("p <@ window, CPU (us/query)", z.points_cpu, g.points_cpu);
  std::fflush(stdout);
  return z.ok && (g.ok || !pg) ? 0 : 1;
}
