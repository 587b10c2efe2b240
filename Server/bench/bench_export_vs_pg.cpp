// Export of a table into a client file beside PostgreSQL 15 on the same
// machine, both servers in temporary directories (the harness of
// bench_sql_vs_pg), over the 1,000,000-row table of bench_load_vs_pg (id
// INT PRIMARY KEY, k BIGINT, s VARCHAR(20), n NUMERIC(12,2), d DATE),
// loaded once into each server:
// - zsql's \export into a CSV file beside psql's \copy ... TO a CSV file;
// - zsql printing the rows of SELECT * as CSV into a file (zsql -e), the
//   way out before EXPORT existed;
// - zsql's \dump (INSERT statements with the DDL) beside pg_dump --inserts
//   of the table, and each file replayed into a second database (zsql
//   FILE, psql -f). ZP_ZSQL names the zsql program.
// - the same two replays run side by side in chunks of 10,000 statements,
//   one chunk to each in turn, so that both long sessions meet the same
//   machine load; it reports both totals and the ratio of the first and of
//   the last tenth of the statements (a per-statement cost that grows with
//   the statements a session has run shows as a last tenth below the first),
//   and each server's CPU per statement over its own chunks, from /proc.
// Each case prints rows/s (items_per_second); the ratio to read is this
// server's over PostgreSQL's. ZP_LOAD_ROWS sets another row count;
// ZP_SETTINGS_EXTRA adds start-up settings of this server. Run by hand;
// never by the tests.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pair_env.h"
#include "zclient.h"
#include "zsql_import.h"

namespace {

const char kPassword[] = "Bench#Export1";
const char kZeptSettings[] =
    "data_buff_mem=1024,swap_buff_mem=128,system_sga_mem=64,max_trans_modify=0,"
    "def_data_space_size=1024,def_temp_space_size=256,def_undo_space_size=1024,def_redo_file_size=256";

pair_env::Pair g_pair;
std::string g_in, g_out;
bool g_loaded = false;

long rows() {
  const char *e = std::getenv("ZP_LOAD_ROWS");
  return e != nullptr ? std::atol(e) : 1000000;
}

const char kCreate[] = "CREATE TABLE ex_t (id INT PRIMARY KEY, k BIGINT, s VARCHAR(20), n NUMERIC(12,2), d DATE)";

bool up() {
  // ZP_SETTINGS_EXTRA adds start-up settings of this server ("name=value,...").
  std::string settings = kZeptSettings;
  if (const char *extra = std::getenv("ZP_SETTINGS_EXTRA"); extra != nullptr && *extra != 0)
    settings += std::string(",") + extra;
  pair_env::start_pair(g_pair, "export", kPassword, settings);
  if (!g_pair.zept_ok) return false;
  if (g_loaded) return true;
  g_loaded = true;
  const std::string base = "/tmp/zp_bench_export_" + std::to_string(getpid());
  g_in = base + ".in.csv";
  g_out = base + ".out.csv";
  {
    std::ofstream f(g_in, std::ios::binary | std::ios::trunc);
    char line[128];
    for (long i = 1; i <= rows(); i++) {
      const int cents = static_cast<int>((i * 37) % 10000000);
      const int day = 1 + static_cast<int>(i % 28), month = 1 + static_cast<int>(i % 12);
      const int n = std::snprintf(line, sizeof line, "%ld,%ld,s%ld,%d.%02d,2001-%02d-%02d\n", i, i * 1000003L, i,
                                  cents / 100, cents % 100, month, day);
      f.write(line, n);
    }
  }
  static std::string in = g_in, out = g_out;
  std::atexit([] {
    std::remove(in.c_str());
    std::remove(out.c_str());
    std::remove((out + ".sql").c_str());
    std::remove((out + ".pg.sql").c_str());
    std::remove((out + ".z.fifo").c_str());
    std::remove((out + ".p.fifo").c_str());
  });
  pair_env::Client z;
  if (z.open(false, g_pair.pg, g_pair.zept, kPassword) && z.exec(kCreate)) {
    ZcReply r;
    std::string err;
    zsql_backslash(&z.z, "\\load ex_t FROM '" + g_in + "' SEP ',' PARALLEL 4", nullptr, &r, &err);
  }
  if (g_pair.pg_ok) {
    pair_env::Client p;
    if (p.open(true, g_pair.pg, g_pair.zept, kPassword) && p.exec(kCreate)) {
      const std::string cmd = "PGPASSWORD='" + std::string(kPassword) + "' psql -q \"" + g_pair.pg->conninfo +
                              "\" -c \"\\copy ex_t FROM '" + g_in + "' WITH (FORMAT csv)\" >/dev/null";
      if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "psql \\copy FROM failed\n");
      p.exec("VACUUM ANALYZE ex_t");
    }
  }
  return true;
}

void BM_ExportZept(benchmark::State &state) {
  if (!up()) {
    state.SkipWithError("this server did not start");
    return;
  }
  pair_env::Client c;
  if (!c.open(false, g_pair.pg, g_pair.zept, kPassword)) {
    state.SkipWithError(c.why.c_str());
    return;
  }
  for (auto _ : state) {
    ZcReply out;
    std::string err;
    if (!zsql_backslash(&c.z, "\\export ex_t TO '" + g_out + "'", nullptr, &out, &err) || out.failed) {
      state.SkipWithError((err + out.error).c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * rows());
}

// zsql -e "SELECT * FROM ex_t" --csv into a file: a process of its own,
// as a user runs it.
void BM_SelectPrintZept(benchmark::State &state) {
  if (!up()) {
    state.SkipWithError("this server did not start");
    return;
  }
  const char *zsql = std::getenv("ZP_ZSQL");
  if (zsql == nullptr) {
    state.SkipWithError("ZP_ZSQL names no zsql program");
    return;
  }
  for (auto _ : state) {
    const std::string cmd = "ZSQL_PASSWORD='" + std::string(kPassword) + "' " + zsql + " -h 127.0.0.1 -P " +
                            std::to_string(g_pair.zept->port) + " -u SYSDBA -q --csv -e 'SELECT * FROM ex_t' > " + g_out;
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("zsql -e failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * rows());
}

void BM_CopyToPostgres(benchmark::State &state) {
  if (!up() || !g_pair.pg_ok) {
    state.SkipWithError("PostgreSQL did not start");
    return;
  }
  for (auto _ : state) {
    const std::string cmd = "PGPASSWORD='" + std::string(kPassword) + "' psql -q \"" + g_pair.pg->conninfo +
                            "\" -c \"\\copy ex_t TO '" + g_out + "' WITH (FORMAT csv, HEADER)\" >/dev/null";
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("psql \\copy TO failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * rows());
}

std::string pg_cmd(const std::string &tool, const std::string &args) {
  return "PGPASSWORD='" + std::string(kPassword) + "' " + pg_env::pg_bin() + "/" + tool + " " + args;
}

std::string zsql_cmd(const std::string &args) {
  const char *zsql = std::getenv("ZP_ZSQL");
  return "ZSQL_PASSWORD='" + std::string(kPassword) + "' " + (zsql != nullptr ? zsql : "zsql") +
         " -h 127.0.0.1 -P " + std::to_string(g_pair.zept->port) + " -u SYSDBA -q " + args;
}

// \dump of the table with its DDL into a file of INSERT statements.
void BM_DumpZept(benchmark::State &state) {
  if (!up()) {
    state.SkipWithError("this server did not start");
    return;
  }
  pair_env::Client c;
  if (!c.open(false, g_pair.pg, g_pair.zept, kPassword)) {
    state.SkipWithError(c.why.c_str());
    return;
  }
  for (auto _ : state) {
    std::remove((g_out + ".sql").c_str());
    ZcReply out;
    std::string err;
    if (!zsql_backslash(&c.z, "\\dump ex_t TO '" + g_out + ".sql' DDL", nullptr, &out, &err) || out.failed) {
      state.SkipWithError((err + out.error).c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * rows());
}

void BM_PgDumpInserts(benchmark::State &state) {
  if (!up() || !g_pair.pg_ok) {
    state.SkipWithError("PostgreSQL did not start");
    return;
  }
  for (auto _ : state) {
    const std::string cmd = pg_cmd("pg_dump", "--inserts -t ex_t -f '" + g_out + ".pg.sql' \"" + g_pair.pg->conninfo + "\"");
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("pg_dump failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * rows());
}

// The dump replayed by zsql FILE into a second database (after
// BM_DumpZept), beside psql -f of pg_dump's file (after BM_PgDumpInserts).
void BM_ReplayZept(benchmark::State &state) {
  if (!up()) {
    state.SkipWithError("this server did not start");
    return;
  }
  pair_env::Client c;
  if (!c.open(false, g_pair.pg, g_pair.zept, kPassword)) {
    state.SkipWithError(c.why.c_str());
    return;
  }
  c.exec("CREATE DATABASE ex_db2");
  for (auto _ : state) {
    state.PauseTiming();
    std::system(zsql_cmd("-d ex_db2 -e 'DROP TABLE IF EXISTS ex_t' >/dev/null 2>&1").c_str());
    state.ResumeTiming();
    if (std::system(zsql_cmd("-d ex_db2 '" + g_out + ".sql' >/dev/null").c_str()) != 0) {
      state.SkipWithError("zsql FILE failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * rows());
}

void BM_ReplayPostgres(benchmark::State &state) {
  if (!up() || !g_pair.pg_ok) {
    state.SkipWithError("PostgreSQL did not start");
    return;
  }
  std::string info = g_pair.pg->conninfo;
  info.replace(info.find("dbname=postgres"), 15, "dbname=ex_db2");
  std::system(pg_cmd("psql", "-q \"" + g_pair.pg->conninfo + "\" -c 'CREATE DATABASE ex_db2' >/dev/null 2>&1").c_str());
  for (auto _ : state) {
    state.PauseTiming();
    std::system(pg_cmd("psql", "-q \"" + info + "\" -c 'DROP TABLE IF EXISTS ex_t' >/dev/null 2>&1").c_str());
    state.ResumeTiming();
    if (std::system(pg_cmd("psql", "-q -f '" + g_out + ".pg.sql' \"" + info + "\" >/dev/null").c_str()) != 0) {
      state.SkipWithError("psql -f failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * rows());
}

// One replay of BM_ReplayInterleaved: a client reading its script from a
// FIFO (zsql FILE, psql -f), fed a chunk at a time; each chunk ends with a
// SELECT of a marker text, whose answer in the client's output says that
// the chunk has run.
struct FedReplay {
  std::string fifo;
  FILE *out = nullptr;  // the client's standard output
  FILE *in = nullptr;   // the FIFO's writing end
  int marks = 0;

  bool start(const std::string &cmd, const std::string &path) {
    fifo = path;
    std::remove(fifo.c_str());
    if (mkfifo(fifo.c_str(), 0600) != 0) return false;
    out = popen((cmd + " '" + fifo + "' 2>&1").c_str(), "r");
    if (out == nullptr) return false;
    // Waits for the client to open it. Closed on exec, so that a client
    // started later holds no writing end of it: the client sees the end of
    // its script when stop closes this one.
    in = std::fopen(fifo.c_str(), "we");
    return in != nullptr;
  }
  // Sends the lines and waits for their marker; the wall milliseconds.
  double chunk(const std::vector<std::string> &lines, std::string *err) {
    const auto t0 = std::chrono::steady_clock::now();
    for (const std::string &l : lines) std::fputs(l.c_str(), in);
    const std::string tag = "chunk_done_" + std::to_string(++marks);
    std::fprintf(in, "SELECT '%s';\n", tag.c_str());
    std::fflush(in);
    char buf[4096];
    for (;;) {
      if (std::fgets(buf, sizeof buf, out) == nullptr) {
        *err = "the client ended before " + tag;
        return -1;
      }
      if (std::strstr(buf, tag.c_str()) != nullptr) break;
    }
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  }
  void stop() {
    if (in != nullptr) std::fclose(in);
    if (out != nullptr) pclose(out);
    in = nullptr;
    out = nullptr;
    std::remove(fifo.c_str());
  }
  ~FedReplay() { stop(); }
};

// A dump file split into the lines before its first INSERT, the INSERT
// lines and the lines after its last.
struct DumpLines {
  std::vector<std::string> head, rows, tail;
  bool read(const std::string &path) {
    std::ifstream f(path);
    if (!f) return false;
    std::string l;
    std::vector<std::string> after;
    while (std::getline(f, l)) {
      l += '\n';
      if (l.rfind("INSERT INTO ", 0) == 0) {
        for (std::string &a : after) (rows.empty() ? head : rows).push_back(std::move(a));
        after.clear();
        rows.push_back(std::move(l));
      } else {
        after.push_back(std::move(l));
      }
    }
    if (rows.empty()) head.swap(after);
    else tail.swap(after);
    return true;
  }
};

// The first number in the output of cmd; -1 when there is none.
long first_number(const std::string &cmd) {
  FILE *f = popen(cmd.c_str(), "r");
  if (f == nullptr) return -1;
  long v = -1;
  char buf[256];
  while (v < 0 && std::fgets(buf, sizeof buf, f) != nullptr)
    if (buf[0] >= '0' && buf[0] <= '9') v = std::atol(buf);
  pclose(f);
  return v;
}

// CPU seconds of a process from /proc (user and system), with those of its
// reaped children when `children`; 0 when it is gone.
double proc_cpu_s(pid_t pid, bool children) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const size_t close = s.rfind(')');
  if (close == std::string::npos) return 0;
  // Fields after the command's closing parenthesis, from the state (3rd).
  std::vector<std::string> v;
  size_t at = close + 2;
  while (at < s.size()) {
    size_t sp = s.find(' ', at);
    if (sp == std::string::npos) sp = s.size();
    v.push_back(s.substr(at, sp - at));
    at = sp + 1;
  }
  if (v.size() < 15) return 0;
  // utime, stime, cutime, cstime are fields 14 to 17 of the line.
  double t = std::atof(v[11].c_str()) + std::atof(v[12].c_str());
  if (children) t += std::atof(v[13].c_str()) + std::atof(v[14].c_str());
  return t / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The CPU seconds of PostgreSQL: its postmaster with the reaped children
// (backends that ended), and every live child.
double pg_cpu_s(const pg_env::PgServer &pg) {
  std::ifstream pidf(pg.dir + "/data/postmaster.pid");
  long pm = 0;
  if (!(pidf >> pm) || pm <= 0) return 0;
  double t = proc_cpu_s(static_cast<pid_t>(pm), true);
  DIR *d = opendir("/proc");
  if (d == nullptr) return t;
  while (dirent *e = readdir(d)) {
    const long pid = std::atol(e->d_name);
    if (pid <= 0) continue;
    std::ifstream f(std::string("/proc/") + e->d_name + "/stat");
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const size_t close = s.rfind(')');
    if (close == std::string::npos) continue;
    long ppid = 0;
    char state = 0;
    if (std::sscanf(s.c_str() + close + 2, "%c %ld", &state, &ppid) == 2 && ppid == pm)
      t += proc_cpu_s(static_cast<pid_t>(pid), false);
  }
  closedir(d);
  return t;
}

// Both dumps (after BM_DumpZept and BM_PgDumpInserts) replayed into a third
// database, a chunk of 10,000 statements to each in turn. pg_dump's key
// comes after its rows and is timed in PostgreSQL's last chunk.
void BM_ReplayInterleaved(benchmark::State &state) {
  if (!up() || !g_pair.pg_ok) {
    state.SkipWithError("a server did not start");
    return;
  }
  DumpLines z, p;
  if (!z.read(g_out + ".sql") || !p.read(g_out + ".pg.sql") || z.rows.size() != p.rows.size()) {
    state.SkipWithError("the dumps of BM_DumpZept and BM_PgDumpInserts are missing or differ in rows");
    return;
  }
  pair_env::Client c;
  if (!c.open(false, g_pair.pg, g_pair.zept, kPassword)) {
    state.SkipWithError(c.why.c_str());
    return;
  }
  c.exec("CREATE DATABASE ex_db3");
  std::string info = g_pair.pg->conninfo;
  info.replace(info.find("dbname=postgres"), 15, "dbname=ex_db3");
  std::system(pg_cmd("psql", "-q \"" + g_pair.pg->conninfo + "\" -c 'CREATE DATABASE ex_db3' >/dev/null 2>&1").c_str());
  const size_t step = 10000, n = z.rows.size();
  double zt = 0, pt = 0, z_first = 0, p_first = 0, z_last = 0, p_last = 0, z_cpu = 0, p_cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::system(zsql_cmd("-d ex_db3 -e 'DROP TABLE IF EXISTS ex_t' >/dev/null 2>&1").c_str());
    std::system(pg_cmd("psql", "-q \"" + info + "\" -c 'DROP TABLE IF EXISTS ex_t' >/dev/null 2>&1").c_str());
    state.ResumeTiming();
    FedReplay zr, pr;
    std::string err;
    if (!zr.start(zsql_cmd("-d ex_db3"), g_out + ".z.fifo") ||
        !pr.start(pg_cmd("psql", "-q \"" + info + "\" -f"), g_out + ".p.fifo")) {
      state.SkipWithError("a client did not start");
      break;
    }
    zt = pt = z_first = p_first = z_last = p_last = z_cpu = p_cpu = 0;
    bool ok = zr.chunk(z.head, &err) >= 0 && pr.chunk(p.head, &err) >= 0;
    for (size_t at = 0; ok && at < n; at += step) {
      const size_t end = std::min(n, at + step);
      std::vector<std::string> zc(z.rows.begin() + at, z.rows.begin() + end);
      std::vector<std::string> pc(p.rows.begin() + at, p.rows.begin() + end);
      if (end == n) pc.insert(pc.end(), p.tail.begin(), p.tail.end());
      // Each server's CPU over its own chunk only: the other side's chunk
      // runs while this one is idle.
      const double z0 = proc_cpu_s(g_pair.zept->pid, true);
      const double a = zr.chunk(zc, &err);
      const double z1 = proc_cpu_s(g_pair.zept->pid, true), p0 = pg_cpu_s(*g_pair.pg);
      const double b = pr.chunk(pc, &err);
      z_cpu += z1 - z0;
      p_cpu += pg_cpu_s(*g_pair.pg) - p0;
      if (a < 0 || b < 0) ok = false;
      zt += a;
      pt += b;
      if (at < n / 10) z_first += a, p_first += b;
      if (end > n - n / 10) z_last += a, p_last += b;
    }
    zr.stop();
    pr.stop();
    // A statement that failed only printed its error: both tables must hold every row.
    const long zn = first_number(zsql_cmd("-d ex_db3 -e 'SELECT COUNT(*) FROM ex_t' 2>&1"));
    const long pn = first_number(pg_cmd("psql", "-At \"" + info + "\" -c 'SELECT COUNT(*) FROM ex_t' 2>&1"));
    if (ok && (zn != static_cast<long>(n) || pn != static_cast<long>(n))) {
      err = "rows after the replays: " + std::to_string(zn) + " and " + std::to_string(pn);
      ok = false;
    }
    if (!ok) {
      state.SkipWithError(err.c_str());
      break;
    }
  }
  state.counters["zept_ms"] = zt;
  state.counters["pg_ms"] = pt;
  state.counters["ratio"] = zt > 0 ? pt / zt : 0;
  // Server CPU per replayed statement, microseconds (all threads here; the
  // postmaster, its live children and the ended backends there).
  state.counters["zept_cpu_us"] = n > 0 ? z_cpu * 1e6 / static_cast<double>(n) : 0;
  state.counters["pg_cpu_us"] = n > 0 ? p_cpu * 1e6 / static_cast<double>(n) : 0;
  state.counters["ratio_first_tenth"] = z_first > 0 ? p_first / z_first : 0;
  state.counters["ratio_last_tenth"] = z_last > 0 ? p_last / z_last : 0;
  state.SetItemsProcessed(state.iterations() * rows());
}

BENCHMARK(BM_ExportZept)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyToPostgres)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelectPrintZept)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DumpZept)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PgDumpInserts)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReplayZept)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReplayPostgres)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReplayInterleaved)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
