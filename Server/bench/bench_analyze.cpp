// Expression analysis against parsing: 200 "SELECT <expr>" texts (literals
// of every kind, casts of constants and nested casts) are parsed by the
// anchor and analysed, from their parsed trees, by the measured run. Goal:
// the analysis takes at most 1.5 times the parse.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "charset/charset.h"
#include "frame/memctx.h"
#include "frame/params.h"
#include "frame/thd.h"
#include "net/dbc.h"
#include "parser/expr_nodes.h"
#include "parser/gram_nodes.h"
#include "parser/lexer.h"
#include "parser/parse.h"
#include "sql/parse_expr.h"
#include "types/cast.h"
#include "types/registry.h"
#include "types/type_table.h"

namespace {

std::vector<std::string> make_texts() {
  std::vector<std::string> v;
  for (int i = 0; v.size() < 200; i++) {
    std::string n = std::to_string(i);
    switch (i % 10) {
      case 0: v.push_back("SELECT " + std::to_string(i * 977)); break;
      case 1: v.push_back("SELECT " + n + ".25"); break;
      case 2: v.push_back("SELECT 'text number " + n + "'"); break;
      case 3: v.push_back("SELECT X'" + n + "ABCDEF'"); break;
      case 4: v.push_back("SELECT CAST(" + n + " AS NUMERIC(10,2))"); break;
      case 5: v.push_back("SELECT CAST('" + n + "' AS INTEGER)"); break;
      case 6: v.push_back("SELECT CAST(CAST(" + n + " AS CHAR(10)) AS BIGINT)"); break;
      case 7: v.push_back("SELECT CAST(CAST(CAST(" + n + ".5 AS DOUBLE) AS NUMERIC(12,3)) AS CHAR(20))"); break;
      case 8: v.push_back(i % 20 == 8 ? "SELECT TRUE" : "SELECT NULL IS NULL"); break;
      default: v.push_back("SELECT 1234567890123456789012345678901234567" + n + "::DOUBLE"); break;
    }
  }
  return v;
}

struct Env {
  DBC dbc{};
  std::vector<std::string> texts = make_texts();
  Env() {
    init_mem_mgr();
    g_cata_caps = true;
    init_charsets();
    init_dtype_tab();
    init_buildin_ops();
    init_converts_map();
    dbc.sess_cset = &zp_charset_utf8_general_ci;
    curr_thd()->conn = &dbc;
    curr_thd()->sess_cset = &zp_charset_utf8_general_ci;
  }
};

Env &env() {
  static Env e;
  return e;
}

// Runs f with a private arena as the current context, emptied after each
// iteration.
template <class F>
void in_arena(benchmark::State &state, F f) {
  BinMem *ctx = create_bin_mem(curr_mem(), 64 * 1024, false, 99);
  MemCtx *saved = curr_thd()->curr_mem;
  curr_thd()->curr_mem = &ctx->head;
  for (auto _ : state) {
    f();
    ctx->head.reset(&ctx->head);
  }
  curr_thd()->curr_mem = saved;
  destroy_mem_ctx(&ctx->head);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(env().texts.size()));
}

// Anchor: the parse of the 200 texts.
void BM_ParseAnchor(benchmark::State &state) {
  Env &e = env();
  in_arena(state, [&] {
    for (const std::string &t : e.texts) benchmark::DoNotOptimize(parse_request(&e.dbc, t.c_str()));
  });
}
BENCHMARK(BM_ParseAnchor);

// The analysis of the first target of each parsed text over a new query.
void BM_Analyse(benchmark::State &state) {
  Env &e = env();
  BinMem *trees = create_bin_mem(curr_mem(), 64 * 1024, false, 98);
  MemCtx *saved = curr_thd()->curr_mem;
  curr_thd()->curr_mem = &trees->head;
  std::vector<Node *> exprs;
  for (const std::string &t : e.texts) {
    List *l = parse_request(&e.dbc, t.c_str());
    SelectStmt *s = static_cast<SelectStmt *>(lfirst(l));
    exprs.push_back(static_cast<TargetNode *>(lfirst(s->target_list))->expr);
  }
  curr_thd()->curr_mem = saved;
  in_arena(state, [&] {
    for (Node *n : exprs) {
      Query *q = new_node<Query>(T_Query);
      q->kind = QRY_SELECT;
      q->level = q;
      benchmark::DoNotOptimize(parse_expr(q, n));
    }
  });
  destroy_mem_ctx(&trees->head);
}
BENCHMARK(BM_Analyse);

}  // namespace
