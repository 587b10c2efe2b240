// RENAME COLUMN over the wire, against PostgreSQL 15 in the same run: a
// column renamed and renamed back, kPairs times, on
// rc(k INT PRIMARY KEY, v INT CHECK (v >= 0), s VARCHAR(20)) with an index
// on v, a table cc whose foreign key refers to rc(k) and 10,000 rows. cc
// depends on rc, so this server renames with CASCADE (any dependent object
// refuses a plain RENAME).
// Each statement commits on its own. Two cases per side: the indexed,
// checked column v (its index key text and check text are rewritten), and
// the referenced key column k (its primary key and the child's foreign-key
// text). Goal: at least 1.0x PostgreSQL's rate (statements/s). A table of
// the figures is printed at the end.
//
// The server program is found beside the bench directory (<build>/Server/
// zeptdb) or through ZP_SERVER_BIN; the PostgreSQL side is skipped when
// PostgreSQL 15 is not installed. Never run by the tests.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "pair_env.h"
#include "pg_env.h"
#include "zclient.h"
#include "zp_server_env.h"

namespace {

const char kPassword[] = "Bench#Rename1";
constexpr long kRows = 10000;
constexpr int kBatch = 1000;
constexpr int kPairs = 200;

const char kZeptSettings[] =
    "data_buff_mem=256,swap_buff_mem=64,system_sga_mem=64,max_trans_modify=0,size_per_chunk=1,"
    "def_data_space_size=512,def_temp_space_size=128,def_undo_space_size=256,def_redo_file_size=256";

pair_env::Pair g_pair;

struct Results {
  // statements/s
  double z_col = -1, pg_col = -1, z_key = -1, pg_key = -1;
  std::string notes;
  ~Results() {
    std::printf("\n%-66s %12s %12s %8s\n", "case", "this server", "PostgreSQL", "ratio");
    auto rate = [](const char *name, double a, double b) {
      char ra[32] = "failed", rb[32] = "failed", rr[32] = "-";
      if (a >= 0) std::snprintf(ra, sizeof ra, "%.1f", a);
      if (b >= 0) std::snprintf(rb, sizeof rb, "%.1f", b);
      if (a > 0 && b > 0) std::snprintf(rr, sizeof rr, "%.2fx", a / b);
      std::printf("%-66s %12s %12s %8s\n", name, ra, rb, rr);
    };
    rate("RENAME COLUMN v and back, index + check (stmt/s; >= 1x)", z_col, pg_col);
    rate("RENAME COLUMN k and back, primary + referring key (stmt/s; >= 1x)", z_key, pg_key);
    if (!notes.empty()) std::printf("%s", notes.c_str());
  }
} results;

struct Client : pair_env::Client {
  bool open(bool pg) { return pair_env::Client::open(pg, g_pair.pg, g_pair.zept, kPassword); }
};

double secs_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

std::string row_of(long r) {
  return "(" + std::to_string(r) + ", " + std::to_string((r * 7919) % 100000) + ", 'name" + std::to_string(r % 5000) +
         "')";
}

bool load(Client &c, bool pg, std::string *why) {
  bool ok = c.exec("DROP TABLE IF EXISTS cc") && c.exec("DROP TABLE IF EXISTS rc") &&
            c.exec("CREATE TABLE rc (k INT PRIMARY KEY, v INT CHECK (v >= 0), s VARCHAR(20))");
  ok = pair_env::insert_seed(c, "rc", kRows, kBatch, row_of, ok);
  ok = ok && c.exec("CREATE INDEX rc_v ON rc (v)") && c.exec("CREATE TABLE cc (x INT, y INT REFERENCES rc(k))") &&
       c.exec("INSERT INTO cc VALUES (1, 1), (2, 2)");
  return pair_env::finish_table(c, pg, "rc", kRows, ok, why);
}

bool start() {
  if (pair_env::start_pair(g_pair, "alter_maint_rename", kPassword, kZeptSettings)) {
    if (!g_pair.zept_ok) results.notes += "this server did not start\n";
    if (!g_pair.pg_ok) results.notes += "PostgreSQL 15 did not start\n";
  }
  return g_pair.zept_ok;
}

// kPairs renames of column a to b and back; the rate in statements/s, or
// a negative rate when a statement failed.
double rename_pairs(Client &c, const char *a, const char *b, const char *tail) {
  const std::string to = std::string("ALTER TABLE rc RENAME COLUMN ") + a + " TO " + b + tail;
  const std::string back = std::string("ALTER TABLE rc RENAME COLUMN ") + b + " TO " + a + tail;
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kPairs; i++)
    if (!c.exec(to) || !c.exec(back)) return -1;
  return 2 * kPairs / secs_since(t0);
}

void rename_column(benchmark::State &state) {
  const bool pg = state.range(0) == 1;
  if (!start()) return state.SkipWithError("this server did not start");
  if (pg && !g_pair.pg_ok) return state.SkipWithError("PostgreSQL 15 did not start");
  Client c;
  if (!c.open(pg)) return state.SkipWithError(c.why.c_str());
  std::string why;
  if (!load(c, pg, &why)) return state.SkipWithError(why.c_str());
  for (auto _ : state) {
    const double col = rename_pairs(c, "v", "w", pg ? "" : " CASCADE");
    const double key = rename_pairs(c, "k", "k2", pg ? "" : " CASCADE");
    (pg ? results.pg_col : results.z_col) = col;
    (pg ? results.pg_key : results.z_key) = key;
    if (col < 0 || key < 0) return state.SkipWithError(c.why.c_str());
    state.SetIterationTime(2 * kPairs / col + 2 * kPairs / key);
  }
  c.exec("DROP TABLE cc");
  c.exec("DROP TABLE rc");
}

BENCHMARK(rename_column)->Name("rename_column/zept")->Arg(0)->Iterations(1)->UseManualTime();
BENCHMARK(rename_column)->Name("rename_column/pg")->Arg(1)->Iterations(1)->UseManualTime();

}  // namespace
