// The string functions over a table of 1,000,000 rows, this server beside
// PostgreSQL 15 (both in temporary directories on free loopback ports, the
// same rows and the same statements):
// - the table: id, s VARCHAR(64) of lower-case ASCII words, u VARCHAR(64)
//   of Chinese characters;
// - for each function f, over s and again over u: SELECT SUM(LENGTH(f(c)))
//   FROM t (SUM(f(c)) for a function with a number as result), and the
//   base SELECT SUM(LENGTH(c)) FROM t (SUM(id) for a number), run just
//   before it each time; the per-row cost of f is (time of its query -
//   time of the base query) / rows, each time the best of the runs. Two times are taken: the CPU
//   time of the serving process (all threads of this server, the
//   connection's backend of PostgreSQL), which other work on a shared
//   machine disturbs little, and the wall time. The two servers' sums are
//   compared too: a difference is printed.
// - functions that PostgreSQL lacks (INSTR with an occurrence, FIND_IN_SET,
//   CONV, PINYIN) run here only and are set against UPPER's per-row cost on
//   the same column;
// - in process: INSTR of 'a...ab' (1,000 bytes) in 60,000 bytes against the
//   C library's memmem on the same bytes.
// A function that this server answers with an error is left out, its error
// printed. PostgreSQL runs its queries without parallel workers, as this
// server does, so that both costs are those of one core.
//
// The server program is found beside the bench directory (<build>/Server/
// zeptdb) or through ZP_SERVER_BIN; ZP_BENCH_RUNS sets the runs of each
// query (3). Never run by the tests.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "frame/memctx.h"
#include "pair_env.h"
#include "pg_env.h"
#include "types/cast.h"
#include "types/registry.h"
#include "types/string/char_type.h"
#include "types/type_table.h"
#include "zclient.h"
#include "zp_server_env.h"

namespace {

const char kPassword[] = "Bench#Str1";
constexpr long kRows = 1000000;
// 15,625 rows loaded as VALUES, then doubled six times.
constexpr long kSeedRows = 15625;
constexpr int kDoublings = 6;
constexpr int kBatch = 1000;

const char kZeptSettings[] =
    "data_buff_mem=1024,swap_buff_mem=128,system_sga_mem=64,max_trans_modify=0,"
    "def_data_space_size=512,def_temp_space_size=256,def_undo_space_size=512,def_redo_file_size=128";

pair_env::Pair g_pair;
bool side_ok[2];
std::string side_why[2];

// ---- rows -----------------------------------------------------------------------

// Lower-case words (some with 'a', for REPLACE and STRPOS) and common
// Chinese characters, among them 的 and 中 that the searches look for.
const char *const kWords[] = {"data", "base", "table", "index", "query", "plan", "row", "column",
                              "value", "string", "search", "order", "group", "join", "page", "log",
                              "lock", "time", "zone", "key", "hash", "tree", "node", "sort"};
const char *const kHan[] = {"的", "中", "文", "字", "数", "据", "库", "表", "查", "询", "行", "列",
                            "值", "串", "索", "引", "排", "序", "时", "间", "日", "志", "锁", "键"};

// Row i's texts: s of 2 to 6 words with single spaces (at most 64 bytes),
// u of 3 to 16 Chinese characters.
void make_row(long i, std::string *s, std::string *u) {
  std::mt19937 rng(static_cast<unsigned>(i) * 2654435761u + 17);
  const int nw = 2 + static_cast<int>(rng() % 5), nh = 3 + static_cast<int>(rng() % 14);
  s->clear();
  u->clear();
  for (int k = 0; k < nw; ++k) {
    const char *w = kWords[rng() % (sizeof kWords / sizeof kWords[0])];
    if (s->size() + std::strlen(w) + 1 > 64) break;
    if (k) *s += ' ';
    *s += w;
  }
  for (int k = 0; k < nh; ++k) *u += kHan[rng() % (sizeof kHan / sizeof kHan[0])];
}

std::string seed_batch(long first, long n) {
  std::string sql = "INSERT INTO bsf_t VALUES ";
  std::string s, u;
  for (long i = 0; i < n; ++i) {
    make_row(first + i, &s, &u);
    sql += (i ? ", (" : "(") + std::to_string(first + i) + ", '" + s + "', '" + u + "')";
  }
  return sql;
}

// Creates and fills the table on one side; PostgreSQL's rows go into a new
// UTF-8 database, which its connections then use.
bool load_side(bool pg_side, std::string *why) {
  if (pg_side) {
    pair_env::Client c;
    if (!c.open(true, g_pair.pg, g_pair.zept, kPassword) ||
        !c.exec("CREATE DATABASE bsf ENCODING 'UTF8' LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE template0")) {
      *why = c.why;
      return false;
    }
    std::string &ci = g_pair.pg->conninfo;
    ci.replace(ci.find("dbname=postgres"), std::strlen("dbname=postgres"), "dbname=bsf");
  }
  pair_env::Client c;
  if (!c.open(pg_side, g_pair.pg, g_pair.zept, kPassword)) {
    *why = c.why;
    return false;
  }
  bool ok = c.exec("CREATE TABLE bsf_t (id INT, s VARCHAR(64), u VARCHAR(64))");
  for (long i = 0; ok && i < kSeedRows; i += kBatch) ok = c.exec(seed_batch(i, std::min<long>(kBatch, kSeedRows - i)));
  for (int d = 0; ok && d < kDoublings; ++d)
    ok = c.exec("INSERT INTO bsf_t SELECT id + " + std::to_string(kSeedRows << d) + ", s, u FROM bsf_t");
  return pair_env::finish_table(c, pg_side, "bsf_t", kRows, ok, why);
}

void start_servers() {
  if (!pair_env::start_pair(g_pair, "strf", kPassword, kZeptSettings,
                            "-c shared_buffers=1GB -c max_parallel_workers_per_gather=0"))
    return;
  side_ok[0] = g_pair.zept_ok;
  side_why[0] = g_pair.zept_ok ? "" : "the server did not start";
  side_ok[1] = g_pair.pg_ok;
  side_why[1] = g_pair.pg_ok ? "" : "PostgreSQL 15 did not start";
  for (int side = 0; side < 2; ++side)
    if (side_ok[side]) side_ok[side] = load_side(side == 1, &side_why[side]);
}

// ---- queries -------------------------------------------------------------------

// A query over one column: %c stands for the column, %k for a character of
// it to search, %d for a delimiter of its texts, %f and %t for TRANSLATE's
// from and to.
struct Column {
  const char *name, *k, *d, *f, *t;
};
const Column kColumns[] = {{"s", "a", " ", "aeiou", "AEIOU"}, {"u", "的", "的", "中文字", "重闻自"}};

struct FnCase {
  const char *label;  // f as printed
  const char *expr;   // the summed expression
  bool in_pg;         // PostgreSQL has it
  int base = 0;       // the case of the base query; -1: a base itself
};
// A function with a number as result is set against SUM(id): the base
// SUM(LENGTH(c)) would charge it LENGTH's cost, which it does not have.
constexpr size_t kUpperCase = 2;
const FnCase kCases[] = {
    {"(base) LENGTH", "SUM(LENGTH(%c))", true, -1},
    {"(base) id", "SUM(id)", true, -1},
    {"UPPER", "SUM(LENGTH(UPPER(%c)))", true},
    {"SUBSTR(c,3,10)", "SUM(LENGTH(SUBSTR(%c, 3, 10)))", true},
    {"REPLACE(c,k,'xy')", "SUM(LENGTH(REPLACE(%c, '%k', 'xy')))", true},
    {"LPAD(c,70,'*')", "SUM(LENGTH(LPAD(%c, 70, '*')))", true},
    {"TRIM", "SUM(LENGTH(TRIM(%c)))", true},
    {"STRPOS(c,k)", "SUM(STRPOS(%c, '%k'))", true, 1},
    {"SPLIT_PART(c,d,2)", "SUM(LENGTH(SPLIT_PART(%c, '%d', 2)))", true},
    {"CONCAT(c,'x',c)", "SUM(LENGTH(CONCAT(%c, 'x', %c)))", true},
    {"TRANSLATE", "SUM(LENGTH(TRANSLATE(%c, '%f', '%t')))", true},
    {"REVERSE", "SUM(LENGTH(REVERSE(%c)))", true},
    {"INITCAP", "SUM(LENGTH(INITCAP(%c)))", true},
    {"INSTR(c,k,1,2)", "SUM(INSTR(%c, '%k', 1, 2))", false, 1},
    {"FIND_IN_SET(k,c)", "SUM(FIND_IN_SET('%k', %c))", false, 1},
    {"CONV(c,36,10)", "SUM(LENGTH(CONV(%c, 36, 10)))", false},
    {"PINYIN", "SUM(LENGTH(PINYIN(%c)))", false},
};

std::string query_of(const FnCase &f, const Column &c) {
  std::string e = f.expr, out;
  for (size_t i = 0; i < e.size(); ++i) {
    if (e[i] != '%' || i + 1 == e.size()) {
      out += e[i];
      continue;
    }
    switch (e[++i]) {
      case 'c': out += c.name; break;
      case 'k': out += c.k; break;
      case 'd': out += c.d; break;
      case 'f': out += c.f; break;
      case 't': out += c.t; break;
      default: out += e[i];
    }
  }
  return "SELECT " + out + " FROM bsf_t";
}

// Best runs of one query and of the base query beside it: [0] wall time,
// [1] CPU time of the serving process.
struct Result {
  bool have = false;
  double secs[2] = {}, base_secs[2] = {};
  std::string sum, failed;
};

// The CPU time used so far by all threads of a process, in seconds (the
// scheduler's nanosecond counts); 0 when it cannot be read.
double proc_cpu(long pid) {
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR *d = opendir(dir.c_str());
  if (!d) return 0;
  double ns = 0;
  while (dirent *e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream f(dir + "/" + e->d_name + "/schedstat");
    double run = 0;
    if (f >> run) ns += run;
  }
  closedir(d);
  return ns / 1e9;
}
// [case][column][side]
std::map<std::string, Result> results;
std::string key_of(size_t fi, size_t ci, int side) {
  return std::to_string(fi) + "/" + std::to_string(ci) + "/" + std::to_string(side);
}

int runs() {
  const char *e = std::getenv("ZP_BENCH_RUNS");
  const int v = e ? std::atoi(e) : 0;
  return v > 0 ? v : 3;
}

void run_query(benchmark::State &state, size_t fi, size_t ci, int side) {
  Result &r = results[key_of(fi, ci, side)];
  if (!side_ok[side]) {
    r.failed = side_why[side];
    state.SkipWithError(r.failed.c_str());
    return;
  }
  pair_env::Client c;
  if (!c.open(side == 1, g_pair.pg, g_pair.zept, kPassword)) {
    r.failed = c.why;
    state.SkipWithError(r.failed.c_str());
    return;
  }
  // The process that serves this connection.
  long pid = 0;
  if (side == 0) {
    pid = g_pair.zept->pid;
  } else {
    std::string v;
    if (c.exec("SELECT pg_backend_pid()", nullptr, &v)) pid = std::atol(v.c_str());
  }
  const FnCase &fc = kCases[fi];
  const std::string sql = query_of(fc, kColumns[ci]), base = fc.base < 0 ? "" : query_of(kCases[fc.base], kColumns[ci]);
  // The wall and CPU times of one query; false when it fails.
  auto timed = [&](const std::string &q, std::string *sum, double t[2]) {
    const double c0 = proc_cpu(pid);
    const auto t0 = std::chrono::steady_clock::now();
    if (!c.exec(q, nullptr, sum)) return false;
    t[0] = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    t[1] = proc_cpu(pid) - c0;
    return true;
  };
  for (auto _ : state) {
    std::string sum, base_sum;
    double t[2] = {}, bt[2] = {};
    // The base query right before f's, so that both see the same machine.
    if ((fc.base >= 0 && !timed(base, &base_sum, bt)) || !timed(sql, &sum, t)) {
      r.failed = c.why;
      r.have = false;
      state.SkipWithError(r.failed.c_str());
      return;
    }
    for (int k = 0; k < 2; ++k) {
      if (!r.have || t[k] < r.secs[k]) r.secs[k] = t[k];
      if (!r.have || bt[k] < r.base_secs[k]) r.base_secs[k] = bt[k];
    }
    r.have = true;
    r.sum = sum;
  }
}

// ---- INSTR against memmem, in process ------------------------------------------

struct SearchBytes {
  std::string hay, needle;
  SearchBytes() : hay(59000, 'a'), needle(999, 'a') {
    needle += 'b';
    hay += needle;
  }
};
const SearchBytes &search_bytes() {
  static const SearchBytes b;
  return b;
}
double instr_ns[2];  // [0] INSTR, [1] memmem: ns per call, filed by the reporter
std::string instr_failed;

void BM_InstrLong(benchmark::State &state) {
  static bool booted = [] {
    init_mem_mgr();
    init_dtype_tab();
    init_converts_map();
    init_buildin_ops();
    init_buildin_mthds();
    return true;
  }();
  (void)booted;
  TType *cc[] = {get_type(TID_CHAR), get_type(TID_CHAR)};
  Method *m = get_method("INSTR", cc, 2, true);
  if (!m) {
    instr_failed = "INSTR(CHAR, CHAR) is not registered";
    return state.SkipWithError(instr_failed.c_str());
  }
  const SearchBytes &b = search_bytes();
  ZPVar cells[2] = {};
  SetData(&cells[0], b.hay.data(), static_cast<int>(b.hay.size()));
  SetData(&cells[1], b.needle.data(), static_cast<int>(b.needle.size()));
  TypeID types[2] = {TID_CHAR, TID_CHAR};
  SysFuncArgs a{2, types, cells};
  ZPVar r{};
  for (auto _ : state) {
    m->func(&a, &r);
    benchmark::DoNotOptimize(r);
  }
  if (var_is_null(&r) || r.val.i8 != static_cast<int64_t>(b.hay.size() - b.needle.size() + 1)) {
    instr_failed = "INSTR gave a wrong position";
    return state.SkipWithError(instr_failed.c_str());
  }
}

void BM_MemmemLong(benchmark::State &state) {
  const SearchBytes &b = search_bytes();
  for (auto _ : state) {
    const void *p = memmem(b.hay.data(), b.hay.size(), b.needle.data(), b.needle.size());
    benchmark::DoNotOptimize(p);
  }
}

// ---- the table of figures --------------------------------------------------------

double per_row_ns(const Result &f, int k) { return (f.secs[k] - f.base_secs[k]) / kRows * 1e9; }

void print_table() {
  for (int k = 1; k >= 0; --k) {
    std::printf(
        "\nper-row cost of f by %s: (time of SUM(LENGTH(f(c))) - time of SUM(LENGTH(c)) run before it) / %ld rows, "
        "best of %d runs\n",
        k ? "CPU time of the serving process" : "wall time", kRows, runs());
    std::printf("%-20s %-3s %14s %14s %10s  %s\n", "f", "c", "this server", "PostgreSQL 15", "PG/this", "note");
    for (size_t ci = 0; ci < sizeof kColumns / sizeof kColumns[0]; ++ci) {
      const Result &up0 = results[key_of(kUpperCase, ci, 0)];
      for (size_t fi = 0; fi < sizeof kCases / sizeof kCases[0]; ++fi) {
        const FnCase &f = kCases[fi];
        const Result &z = results[key_of(fi, ci, 0)], &p = results[key_of(fi, ci, 1)];
        char zc[32] = "-", pc[32] = "-", ratio[32] = "-";
        std::string note;
        if (f.base < 0) {
          if (z.have) std::snprintf(zc, sizeof zc, "%.1f ns", z.secs[k] / kRows * 1e9);
          if (p.have) std::snprintf(pc, sizeof pc, "%.1f ns", p.secs[k] / kRows * 1e9);
          note = "whole query per row";
        } else {
          const bool zh = z.have, ph = f.in_pg && p.have;
          if (zh) std::snprintf(zc, sizeof zc, "%.1f ns", per_row_ns(z, k));
          if (ph) std::snprintf(pc, sizeof pc, "%.1f ns", per_row_ns(p, k));
          if (zh && ph && per_row_ns(z, k) > 0)
            std::snprintf(ratio, sizeof ratio, "%.2fx", per_row_ns(p, k) / per_row_ns(z, k));
          if (!f.in_pg && zh && up0.have && per_row_ns(up0, k) > 0) {
            char b[64];
            std::snprintf(b, sizeof b, "%.2fx UPPER's cost", per_row_ns(z, k) / per_row_ns(up0, k));
            note = b;
          }
        }
        if (z.have && p.have && f.in_pg && z.sum != p.sum) note += " sums differ: " + z.sum + " / " + p.sum;
        std::printf("%-20s %-3s %14s %14s %10s  %s\n", f.label, kColumns[ci].name, zc, pc, ratio, note.c_str());
        if (k == 1 && !z.have && !z.failed.empty()) std::printf("    left out here: %s\n", z.failed.c_str());
        if (k == 1 && f.in_pg && !p.have && !p.failed.empty())
          std::printf("    PostgreSQL failed: %s\n", p.failed.c_str());
      }
    }
  }
  if (!instr_failed.empty()) std::printf("\nINSTR in 60,000 bytes: %s\n", instr_failed.c_str());
  std::fflush(stdout);
}

// Files the in-process figures and prints the table when the run ends.
class Reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &reports) override {
    ConsoleReporter::ReportRuns(reports);
    for (const Run &r : reports) {
      if (r.error_occurred || r.iterations == 0) continue;
      const double ns = r.GetAdjustedRealTime();  // per iteration, in the run's time unit (ns)
      if (r.run_name.function_name == "BM_InstrLong") instr_ns[0] = ns;
      if (r.run_name.function_name == "BM_MemmemLong") instr_ns[1] = ns;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    print_table();
    if (instr_ns[0] > 0 && instr_ns[1] > 0)
      std::printf("\nINSTR of 'a...ab' (1,000 bytes) in 60,000 bytes: %.0f ns, memmem %.0f ns, %.2fx memmem\n",
                  instr_ns[0], instr_ns[1], instr_ns[0] / instr_ns[1]);
  }
};

void setup(const benchmark::State &) { start_servers(); }

// One benchmark per query and side, in case order.
bool registered = [] {
  for (size_t ci = 0; ci < sizeof kColumns / sizeof kColumns[0]; ++ci)
    for (size_t fi = 0; fi < sizeof kCases / sizeof kCases[0]; ++fi)
      for (int side = 0; side < 2; ++side) {
        if (side == 1 && !kCases[fi].in_pg) continue;
        const std::string name =
            std::string(kCases[fi].label) + " over " + kColumns[ci].name + (side ? "/pg" : "/zept");
        benchmark::RegisterBenchmark(name.c_str(),
                                     [fi, ci, side](benchmark::State &s) { run_query(s, fi, ci, side); })
            ->Setup(setup)
            ->Iterations(runs())
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
      }
  benchmark::RegisterBenchmark("BM_InstrLong", BM_InstrLong)->UseRealTime();
  benchmark::RegisterBenchmark("BM_MemmemLong", BM_MemmemLong)->UseRealTime();
  return true;
}();

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  Reporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  benchmark::Shutdown();
  return 0;
}
