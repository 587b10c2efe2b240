// Planning against parsing and analysis: a 3-table and an 8-table chain
// join over cached tables (t1.a = t2.a AND t2.b = t3.a ...). Each round
// parses and analyses the text (the anchor), and the measured run does the
// same and then plans the analysed query (path search and operator tree);
// the planning share is the difference of the two. Goal: planning within 2x
// of parse and analysis for 3 tables and 4x for 8.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_plan_env.h"
#include "parser/lexer.h"
#include "parser/parse.h"
#include "sql/plan_entry.h"

namespace {

using bench_plan::g_dbc;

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

// One round: parse and analyse the text, then plan it when plan_it is set,
// inside a read-only transaction, in a context reset after the round.
void run(benchmark::State &state, int tables, bool plan_it) {
  bench_plan::plan_env(cache_tables);
  const std::string text = chain(tables);
  TransCtl *c = curr_thd()->curr_trans;
  BinMem *ctx = create_bin_mem(curr_mem(), 64 * 1024, false, 91);
  MemCtx *saved = curr_thd()->curr_mem;
  curr_thd()->curr_mem = &ctx->head;
  for (auto _ : state) {
    tx_model->begin_trans(true);
    try {
      Query *q = parse_select(nullptr, static_cast<Node *>(lfirst(parse_request(&g_dbc, text.c_str()))), 0, nullptr);
      if (plan_it) {
        DMLNode *root = plan(&ctx->head, q);
        benchmark::DoNotOptimize(root);
        if (root != nullptr && root->plan_mem != nullptr) destroy_mem_ctx(root->plan_mem);
      }
      benchmark::DoNotOptimize(q);
    } catch (const ZPEx &x) {
      tx_model->commit_trans(c);
      state.SkipWithError(("planning raised " + std::to_string(x.number)).c_str());
      break;
    }
    tx_model->commit_trans(c);
    ctx->head.reset(&ctx->head);
  }
  curr_thd()->curr_mem = saved;
  destroy_mem_ctx(&ctx->head);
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
