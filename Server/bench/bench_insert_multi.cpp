// A multi-table INSERT against the INSERT ... SELECT statements it
// replaces, on this server: 1,000,000 source rows (id, v) into two tables,
//   all:   INSERT ALL INTO a ... INTO b ... SELECT ... FROM src
//          against INSERT INTO a SELECT ... and INSERT INTO b SELECT ...;
//   first: INSERT FIRST WHEN v < 500 THEN INTO a ... ELSE INTO b ... (half
//          of the rows each) against the two INSERT ... SELECT ... WHERE.
// The multi-table form reads the source once; the goal is at most the
// summed time of the two statements (ratio multi / pair <= 1.0). Every
// statement runs in autocommit; the targets are emptied (TRUNCATE, not
// timed) after each iteration.
//
// The server program is found beside the bench directory (<build>/Server/
// zeptdb) or through ZP_SERVER_BIN. A server that does not start skips the
// benchmarks.
#include <benchmark/benchmark.h>

#include <string>

#include "pair_env.h"
#include "pair_queries.h"
#include "pg_env.h"
#include "zclient.h"
#include "zp_server_env.h"

namespace {

const char kPassword[] = "Bench#InsMulti1";
constexpr long kRows = 1000000;
constexpr long kSeedRows = 31250;  // doubled five times
constexpr int kBatch = 1000;

zp_env::ZeptServer *zept = nullptr;
bool zept_ok = false;
std::string zept_why;

bool load(pair_env::Client &c) {
  bool ok = c.exec("CREATE TABLE bim_src (id INT, v INT)") && c.exec("CREATE TABLE bim_a (id INT, v INT)") &&
            c.exec("CREATE TABLE bim_b (id INT, v INT)");
  ok = pair_env::insert_seed(
      c, "bim_src", kSeedRows, kBatch,
      [](long r) { return "(" + std::to_string(r) + ", " + std::to_string((r * 7919) % 1000) + ")"; }, ok);
  for (long n = kSeedRows; ok && n < kRows; n *= 2) ok = c.exec("INSERT INTO bim_src SELECT id + " + std::to_string(n) + ", v FROM bim_src");
  return pair_env::finish_table(c, false, "bim_src", kRows, ok, &zept_why);
}

void start_server() {
  zept = new zp_env::ZeptServer;
  if (!zept->start("insmulti", kPassword, pair_queries::kBigTableSettings)) {
    zept_why = "the server did not start";
    return;
  }
  pair_env::Client c;
  if (!c.open(false, nullptr, zept, kPassword)) {
    zept_why = c.why;
    return;
  }
  zept_ok = load(c);
}

// The statements of one side of a pair: one multi-table INSERT, or the two
// INSERT ... SELECT it replaces.
const char *const kAllMulti[] = {
    "INSERT ALL INTO bim_a VALUES (id, v) INTO bim_b VALUES (id, v + 1) SELECT id, v FROM bim_src"};
const char *const kAllPair[] = {"INSERT INTO bim_a SELECT id, v FROM bim_src",
                                "INSERT INTO bim_b SELECT id, v + 1 FROM bim_src"};
const char *const kFirstMulti[] = {
    "INSERT FIRST WHEN v < 500 THEN INTO bim_a VALUES (id, v) ELSE INTO bim_b VALUES (id, v) SELECT id, v FROM bim_src"};
const char *const kFirstPair[] = {"INSERT INTO bim_a SELECT id, v FROM bim_src WHERE v < 500",
                                  "INSERT INTO bim_b SELECT id, v FROM bim_src WHERE NOT (v < 500)"};

template <size_t N>
void run(benchmark::State &state, const char *const (&stmts)[N]) {
  if (!zept_ok) {
    state.SkipWithError(zept_why.c_str());
    return;
  }
  pair_env::Client c;
  if (!c.open(false, nullptr, zept, kPassword)) {
    state.SkipWithError(c.why.c_str());
    return;
  }
  for (auto _ : state) {
    for (const char *s : stmts)
      if (!c.exec(s)) {
        state.SkipWithError(c.why.c_str());
        return;
      }
    state.PauseTiming();
    const bool emptied = c.exec("TRUNCATE TABLE bim_a") && c.exec("TRUNCATE TABLE bim_b");
    state.ResumeTiming();
    if (!emptied) {
      state.SkipWithError(c.why.c_str());
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_InsertAll_Multi(benchmark::State &s) { run(s, kAllMulti); }
void BM_InsertAll_TwoInsertSelect(benchmark::State &s) { run(s, kAllPair); }
void BM_InsertFirst_Multi(benchmark::State &s) { run(s, kFirstMulti); }
void BM_InsertFirst_TwoInsertSelect(benchmark::State &s) { run(s, kFirstPair); }

BENCHMARK(BM_InsertAll_Multi)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_InsertAll_TwoInsertSelect)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_InsertFirst_Multi)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_InsertFirst_TwoInsertSelect)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  start_server();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  delete zept;
  return 0;
}
