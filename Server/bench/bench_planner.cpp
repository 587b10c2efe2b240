// Planning against parsing and analysis: a 3-table and an 8-table chain
// join over cached tables (t1.a = t2.a AND t2.b = t3.a ...). Each round
// parses and analyses the text (the anchor), and the measured run does the
// same and then plans the analysed query (path search and operator tree);
// the planning share is the difference of the two. Goal: planning within 2x
// of parse and analysis for 3 tables and 4x for 8.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_plan_env.h"

namespace {


constexpr int kTables = 8;

Table g_tabs[kTables];
char g_names[kTables][4];

// T1 to T8, of two INTEGER columns A and B and 1,000 to 7,000 rows.
void cache_tables() {
  for (int i = 0; i < kTables; i++) {
    g_names[i][0] = 'T';
    g_names[i][1] = static_cast<char>('1' + i);
    bench_plan::cache_table(g_tabs[i], 6001 + i, g_names[i], {"A", "B"}, 1000 * ((6001 + i) % 7 + 1));
  }
}

// SELECT t1.a, tn.b FROM t1, ..., tn WHERE t1.b = t2.a AND ... AND t1.a > 5.
std::string chain(int n) {
  std::string from, where;
  for (int i = 1; i <= n; i++) {
    from += (i > 1 ? ", t" : "t") + std::to_string(i);
    if (i < n) where += "t" + std::to_string(i) + ".b = t" + std::to_string(i + 1) + ".a AND ";
  }
  return "SELECT t1.a, t" + std::to_string(n) + ".b FROM " + from + " WHERE " + where + "t1.a > 5";
}

void run(benchmark::State &state, int tables, bool plan_it) {
  const std::string text = chain(tables);
  bench_plan::plan_round(state, cache_tables, text.c_str(), plan_it);
}

void BM_Chain3ParseAnalyseAnchor(benchmark::State &state) { run(state, 3, false); }
void BM_Chain3ParseAnalysePlan(benchmark::State &state) { run(state, 3, true); }
void BM_Chain8ParseAnalyseAnchor(benchmark::State &state) { run(state, 8, false); }
void BM_Chain8ParseAnalysePlan(benchmark::State &state) { run(state, 8, true); }
BENCHMARK(BM_Chain3ParseAnalyseAnchor);
BENCHMARK(BM_Chain3ParseAnalysePlan);
BENCHMARK(BM_Chain8ParseAnalyseAnchor);
BENCHMARK(BM_Chain8ParseAnalysePlan);

}  // namespace
