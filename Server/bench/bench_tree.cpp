// Tree copy, walk and comparison against anchors of the same work done the
// plainest way, run side by side:
//  - clone_node of a parsed SELECT against the same allocations (count and
//    sizes recorded from a copy) made with mc_alloc and memcpy;
//  - traver_expr with a counting callback over a 10,000-node AND/OR/operator
//    tree against a recursive count over the same shape of std::vector nodes;
//  - equal of two copies of the SELECT against strcmp of its identifier
//    strings in a flat loop.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "charset/charset.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "parser/expr_nodes.h"
#include "parser/gram_util.h"
#include "parser/lexer.h"
#include "parser/treefuncs.h"
#include "parser/walkers.h"

namespace {

// The SELECT of the copy and comparison benchmarks and the identifiers it
// names (no untyped literals: those never compare equal).
struct SelectText {
  std::string text;
  std::vector<std::string> names;
};

const SelectText &select_text() {
  static const SelectText s = [] {
    SelectText st;
    std::string t = "SELECT ";
    for (int i = 0; i < 16; ++i) {
      std::string c = "COL_" + std::to_string(i);
      st.names.push_back(c);
      std::string d = "COL_" + std::to_string(i + 1);
      if (i % 2) st.names.push_back(d);
      t += (i ? ", " : "") + c + (i % 2 ? " + " + d : "");
    }
    t += " FROM TAB_A A JOIN TAB_B B ON A.K = B.K WHERE ";
    st.names.insert(st.names.end(), {"TAB_A", "A", "TAB_B", "B", "A", "K", "B", "K"});
    for (int i = 0; i < 12; ++i) {
      std::string c = "COL_" + std::to_string(i);
      st.names.push_back(c);
      std::string d = "COL_" + std::to_string(i + 20);
      st.names.push_back(d);
      t += (i ? (i % 3 ? " AND " : " OR ") : "") + c + (i % 2 ? " > " : " = ") + d;
    }
    t += " GROUP BY COL_1, COL_2 ORDER BY COL_3 DESC, COL_4";
    st.names.insert(st.names.end(), {"COL_1", "COL_2", "COL_3", "COL_4"});
    st.text = t;
    return st;
  }();
  return s;
}

Node *parse_one(const std::string &s) {
  LexInfo lex{};
  lex.thd = curr_thd();
  lex.is_request = 1;
  lex.cset = &zp_charset_utf8_general_ci;
  lex.text = lex.cursor = lex.tok_start = s.c_str();
  List *result = nullptr;
  psql_yyparse(&result, &lex);
  parse_thd_state()->kw_filter = 0;
  return result ? static_cast<Node *>(lfirst(result)) : nullptr;
}

// A context that records the size of every allocation and hands it on.
struct CountingCtx {
  MemCtx head;
  MemCtx *inner;
  std::vector<uint32_t> sizes;
  static void *alloc(MemCtx *c, uint32_t n) {
    auto *self = reinterpret_cast<CountingCtx *>(c);
    self->sizes.push_back(n);
    return self->inner->alloc(self->inner, n);
  }
};

std::vector<uint32_t> clone_sizes(Node *src) {
  BinMem *inner = create_bin_mem(curr_mem(), 64 * 1024, false, 99);
  CountingCtx c{};
  c.head = inner->head;
  c.head.alloc = CountingCtx::alloc;
  c.head.alloc_nl = CountingCtx::alloc;
  c.inner = &inner->head;
  clone_node(&c.head, src);
  destroy_mem_ctx(&inner->head);
  return c.sizes;
}

void BM_CloneSelect(benchmark::State &state) {
  Node *src = parse_one(select_text().text);
  BinMem *ctx = create_bin_mem(curr_mem(), 64 * 1024, false, 99);
  for (auto _ : state) {
    benchmark::DoNotOptimize(clone_node(&ctx->head, src));
    ctx->head.reset(&ctx->head);
  }
  state.counters["allocs"] = static_cast<double>(clone_sizes(src).size());
  destroy_mem_ctx(&ctx->head);
}
BENCHMARK(BM_CloneSelect);

// Anchor: the allocations of one copy, each filled by memcpy.
void BM_CloneAnchor(benchmark::State &state) {
  std::vector<uint32_t> sizes = clone_sizes(parse_one(select_text().text));
  static char src[4096];
  BinMem *ctx = create_bin_mem(curr_mem(), 64 * 1024, false, 99);
  for (auto _ : state) {
    for (uint32_t n : sizes) {
      void *p = mc_alloc(&ctx->head, n - 8);
      std::memcpy(p, src, n - 8);
      benchmark::DoNotOptimize(p);
    }
    ctx->head.reset(&ctx->head);
  }
  state.counters["allocs"] = static_cast<double>(sizes.size());
  destroy_mem_ctx(&ctx->head);
}
BENCHMARK(BM_CloneAnchor);

// ---- walking -----------------------------------------------------------------------------
// A tree of AND and OR alternating above operators over two leaves; the
// size argument that gives about 10,000 nodes.
constexpr int kWalkSize = 8650;  // 10,027 nodes
Expr *bool_tree(int n, int level) {
  if (n <= 3) {
    auto *o = new_node<ExprOp>(T_ExprOp);
    o->left = reinterpret_cast<Expr *>(new_node<ExprAttr>(T_ExprAttr));
    o->right = reinterpret_cast<Expr *>(new_node<ExprConst>(T_ExprConst));
    return reinterpret_cast<Expr *>(o);
  }
  auto *b = new_node<ExprBool>(level % 2 ? T_ExprOr : T_ExprAnd);
  int rest = n - 1;
  b->left = bool_tree(rest / 2, level + 1);
  b->right = bool_tree(rest - rest / 2, level + 1);
  return reinterpret_cast<Expr *>(b);
}

struct VNode {
  std::vector<VNode *> kids;
};
VNode *vec_tree(Expr *e) {
  auto *v = new VNode;
  if (e->tag == T_ExprAnd || e->tag == T_ExprOr) {
    v->kids.push_back(vec_tree(reinterpret_cast<ExprBool *>(e)->left));
    v->kids.push_back(vec_tree(reinterpret_cast<ExprBool *>(e)->right));
  } else if (e->tag == T_ExprOp) {
    v->kids.push_back(new VNode);
    v->kids.push_back(new VNode);
  }
  return v;
}
void vec_free(VNode *v) {
  for (VNode *k : v->kids) vec_free(k);
  delete v;
}
int64_t vec_count(const VNode *v) {
  int64_t n = 1;
  for (const VNode *k : v->kids) n += vec_count(k);
  return n;
}

char count_node(Expr *, void *p, void *) {
  ++*static_cast<int64_t *>(p);
  return 1;
}

void BM_WalkBoolTree(benchmark::State &state) {
  BinMem *ctx = create_bin_mem(curr_mem(), 64 * 1024, false, 99);
  MemCtx *saved = curr_thd()->curr_mem;
  curr_thd()->curr_mem = &ctx->head;
  Expr *e = bool_tree(kWalkSize, 0);
  int64_t n = 0;
  for (auto _ : state) {
    n = 0;
    traver_expr(e, count_node, &n, nullptr);
    benchmark::DoNotOptimize(n);
  }
  state.counters["nodes"] = static_cast<double>(n);
  curr_thd()->curr_mem = saved;
  destroy_mem_ctx(&ctx->head);
}
BENCHMARK(BM_WalkBoolTree);

void BM_WalkAnchor(benchmark::State &state) {
  BinMem *ctx = create_bin_mem(curr_mem(), 64 * 1024, false, 99);
  MemCtx *saved = curr_thd()->curr_mem;
  curr_thd()->curr_mem = &ctx->head;
  VNode *v = vec_tree(bool_tree(kWalkSize, 0));
  int64_t n = 0;
  for (auto _ : state) {
    n = vec_count(v);
    benchmark::DoNotOptimize(n);
  }
  state.counters["nodes"] = static_cast<double>(n);
  vec_free(v);
  curr_thd()->curr_mem = saved;
  destroy_mem_ctx(&ctx->head);
}
BENCHMARK(BM_WalkAnchor);

// ---- comparison ------------------------------------------------------------------------------
void BM_EqualSelect(benchmark::State &state) {
  BinMem *ctx = create_bin_mem(curr_mem(), 64 * 1024, false, 99);
  Node *src = parse_one(select_text().text);
  Node *a = clone_node(&ctx->head, src);
  Node *b = clone_node(&ctx->head, src);
  for (auto _ : state) benchmark::DoNotOptimize(equal(a, b));
  state.counters["equal"] = equal(a, b);
  destroy_mem_ctx(&ctx->head);
}
BENCHMARK(BM_EqualSelect);

void BM_EqualAnchor(benchmark::State &state) {
  const std::vector<std::string> &names = select_text().names;
  std::vector<std::string> other(names.begin(), names.end());
  int same = 0;
  for (auto _ : state) {
    same = 0;
    for (size_t i = 0; i < names.size(); ++i) same += std::strcmp(names[i].c_str(), other[i].c_str()) == 0;
    benchmark::DoNotOptimize(same);
  }
  state.counters["strings"] = static_cast<double>(same);
}
BENCHMARK(BM_EqualAnchor);

}  // namespace
