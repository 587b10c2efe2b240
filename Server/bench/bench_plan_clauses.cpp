// Planning the clause operators against analysing the same text: SELECT a,
// COUNT(*) FROM t GROUP BY a ORDER BY a LIMIT 5 over a cached table. The
// anchor parses and analyses the text; the measured run does the same and
// then plans the analysed query (path, hash grouping, sort, LIMIT, targets).
// The planning share is the difference of the two. Goal: planning within
// 1.5x of analysis.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_plan_env.h"

namespace {


Table g_tab;

// A loaded ordinary table T of two INTEGER columns A and B.
void cache_tables() { bench_plan::cache_table(g_tab, 6101, "T", {"A", "B"}, 100000); }

const char kGroupText[] = "SELECT a, COUNT(*) FROM t GROUP BY a ORDER BY a LIMIT 5";

void run(benchmark::State &state, bool plan_it) { bench_plan::plan_round(state, cache_tables, kGroupText, plan_it); }

void BM_GroupOrderLimitAnalyse(benchmark::State &state) { run(state, false); }
void BM_GroupOrderLimitAnalysePlan(benchmark::State &state) { run(state, true); }
BENCHMARK(BM_GroupOrderLimitAnalyse);
BENCHMARK(BM_GroupOrderLimitAnalysePlan);

}  // namespace
