// Planning a 1,000-row INSERT ... VALUES against analysing the same text.
// Each round of the anchor parses and analyses the statement; the measured
// run does the same and then plans it (one converted Eval per value, 3,000
// in all); the planning share is the difference of the two. Goal: planning
// within 1.5x of analysis (the anchor less its parse, see BM_InsertParse).
#include <benchmark/benchmark.h>

#include <string>

#include "bench_plan_env.h"
#include "parser/lexer.h"
#include "parser/parse.h"
#include "sql/analyze_dml.h"
#include "sql/plan_entry.h"

namespace {

using bench_plan::g_dbc;

constexpr int kRows = 1000;

Table g_tab;

// T1, of three INTEGER columns A, B and C.
void cache_tables() { bench_plan::cache_table(g_tab, 6101, "T1", {"A", "B", "C"}, 0); }

// INSERT INTO t1 VALUES (1, 2, '3'), ... : integers and a text that is
// converted to INTEGER.
std::string values_text() {
  std::string s = "INSERT INTO t1 VALUES ";
  for (int i = 0; i < kRows; i++) {
    if (i > 0) s += ", ";
    s += "(" + std::to_string(i) + ", " + std::to_string(i * 7) + ", '" + std::to_string(i % 100) + "')";
  }
  return s;
}

enum Step { PARSE, ANALYSE, PLAN };

// One round: parse the text, analyse it (from ANALYSE), plan it (PLAN),
// inside a transaction, in a context reset after the round.
void run(benchmark::State &state, Step step) {
  bench_plan::plan_env(cache_tables);
  const std::string text = values_text();
  TransCtl *c = curr_thd()->curr_trans;
  BinMem *ctx = create_bin_mem(curr_mem(), 256 * 1024, false, 91);
  MemCtx *saved = curr_thd()->curr_mem;
  curr_thd()->curr_mem = &ctx->head;
  for (auto _ : state) {
    tx_model->begin_trans(true);
    try {
      Node *stmt = static_cast<Node *>(lfirst(parse_request(&g_dbc, text.c_str())));
      if (step >= ANALYSE) {
        Query *q = parse_insert(stmt, PREP_DIRECT, nullptr);
        if (step == PLAN) {
          DMLNode *root = plan(&ctx->head, q);
          benchmark::DoNotOptimize(root);
          if (root != nullptr && root->plan_mem != nullptr) destroy_mem_ctx(root->plan_mem);
        }
        benchmark::DoNotOptimize(q);
      }
      benchmark::DoNotOptimize(stmt);
    } catch (const ZPEx &x) {
      tx_model->commit_trans(c);
      state.SkipWithError(("raised " + std::to_string(x.number)).c_str());
      break;
    }
    tx_model->commit_trans(c);
    ctx->head.reset(&ctx->head);
  }
  curr_thd()->curr_mem = saved;
  destroy_mem_ctx(&ctx->head);
}

void BM_InsertParse(benchmark::State &state) { run(state, PARSE); }
void BM_InsertParseAnalyseAnchor(benchmark::State &state) { run(state, ANALYSE); }
void BM_InsertParseAnalysePlan(benchmark::State &state) { run(state, PLAN); }
BENCHMARK(BM_InsertParse);
BENCHMARK(BM_InsertParseAnalyseAnchor);
BENCHMARK(BM_InsertParseAnalysePlan);

}  // namespace
