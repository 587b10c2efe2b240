// EXPLAIN VERBOSE against plain EXPLAIN of the same statement, planning
// included: a 10-table chain join (t1.b = t2.a AND ...) with a filter on
// every table and one scalar sub-query in the filter of t1, over cached
// tables. Each round parses, analyses and plans the text, then builds the
// plan text in the plain or the verbose form. Goal: the verbose round
// within 2x of the plain one.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "bench_plan_env.h"
#include "sql/explain.h"

namespace {

constexpr int kTables = 10;

Table g_tabs[kTables];
char g_names[kTables][4];

// T1 to T10, of two INTEGER columns A and B and 1,000 to 7,000 rows.
void cache_tables() {
  for (int i = 0; i < kTables; i++) {
    std::snprintf(g_names[i], sizeof g_names[i], "T%d", i + 1);
    bench_plan::cache_table(g_tabs[i], 6101 + i, g_names[i], {"A", "B"}, 1000 * ((6101 + i) % 7 + 1));
  }
}

// SELECT t1.a, t10.b FROM t1, ..., t10 WHERE t1.b = t2.a AND ... AND
// t1.a > 1 AND ... AND t10.a > 10 AND t1.b < (SELECT MAX(b) FROM t5).
std::string statement() {
  std::string from, where;
  for (int i = 1; i <= kTables; i++) {
    from += (i > 1 ? ", t" : "t") + std::to_string(i);
    if (i < kTables) where += "t" + std::to_string(i) + ".b = t" + std::to_string(i + 1) + ".a AND ";
  }
  for (int i = 1; i <= kTables; i++) where += "t" + std::to_string(i) + ".a > " + std::to_string(i) + " AND ";
  return "SELECT t1.a, t10.b FROM " + from + " WHERE " + where + "t1.b < (SELECT MAX(b) FROM t5)";
}

// One timed loop: parse, analyse, plan and the plan text of the chosen
// form, in a read-only transaction and a context reset after each round.
void run(benchmark::State &state, bool verbose) {
  bench_plan::plan_env(cache_tables);
  const std::string text = statement();
  TransCtl *c = curr_thd()->curr_trans;
  BinMem *ctx = create_bin_mem(curr_mem(), 64 * 1024, false, 91);
  MemCtx *saved = curr_thd()->curr_mem;
  curr_thd()->curr_mem = &ctx->head;
  size_t bytes = 0;
  for (auto _ : state) {
    tx_model->begin_trans(true);
    try {
      Query *q = parse_select(nullptr, static_cast<Node *>(lfirst(parse_request(&bench_plan::g_dbc, text.c_str()))),
                              0, nullptr);
      DMLNode *root = plan(&ctx->head, q);
      char *out = verbose ? explain_verbose_text(root) : explain_text(root);
      bytes = std::strlen(out);
      benchmark::DoNotOptimize(out);
      mc_free(out);
      if (root != nullptr && root->plan_mem != nullptr) destroy_mem_ctx(root->plan_mem);
    } catch (const ZPEx &x) {
      tx_model->commit_trans(c);
      state.SkipWithError(("explaining raised " + std::to_string(x.number)).c_str());
      break;
    }
    tx_model->commit_trans(c);
    ctx->head.reset(&ctx->head);
  }
  state.counters["text_bytes"] = static_cast<double>(bytes);
  curr_thd()->curr_mem = saved;
  destroy_mem_ctx(&ctx->head);
}

void BM_Join10Explain(benchmark::State &state) { run(state, false); }
void BM_Join10ExplainVerbose(benchmark::State &state) { run(state, true); }
BENCHMARK(BM_Join10Explain);
BENCHMARK(BM_Join10ExplainVerbose);

}  // namespace
