// Planning the clause operators against analysing the same text: SELECT a,
// COUNT(*) FROM t GROUP BY a ORDER BY a LIMIT 5 over a cached table. The
// anchor parses and analyses the text; the measured run does the same and
// then plans the analysed query (path, hash grouping, sort, LIMIT, targets).
// The planning share is the difference of the two. Goal: planning within
// 1.5x of analysis.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_plan_env.h"
#include "parser/lexer.h"
#include "parser/parse.h"
#include "sql/plan_entry.h"

namespace {

using bench_plan::g_dbc;

Table g_tab;

// A loaded ordinary table T of two INTEGER columns A and B.
void cache_tables() { bench_plan::cache_table(g_tab, 6101, "T", {"A", "B"}, 100000); }

const char kGroupText[] = "SELECT a, COUNT(*) FROM t GROUP BY a ORDER BY a LIMIT 5";

// One round: parse and analyse the text, then plan it when plan_it is set,
// inside a read-only transaction, in a context reset after the round.
void run(benchmark::State &state, bool plan_it) {
  bench_plan::plan_env(cache_tables);
  TransCtl *c = curr_thd()->curr_trans;
  BinMem *ctx = create_bin_mem(curr_mem(), 64 * 1024, false, 91);
  MemCtx *saved = curr_thd()->curr_mem;
  curr_thd()->curr_mem = &ctx->head;
  for (auto _ : state) {
    tx_model->begin_trans(true);
    try {
      Query *q = parse_select(nullptr, static_cast<Node *>(lfirst(parse_request(&g_dbc, kGroupText))), 0, nullptr);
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

void BM_GroupOrderLimitAnalyse(benchmark::State &state) { run(state, false); }
void BM_GroupOrderLimitAnalysePlan(benchmark::State &state) { run(state, true); }
BENCHMARK(BM_GroupOrderLimitAnalyse);
BENCHMARK(BM_GroupOrderLimitAnalysePlan);

}  // namespace
