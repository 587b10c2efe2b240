// Sub-link expressions, in process:
//
//   BM_SubLkHashProbe / BM_UnorderedSetCount   x IN (sub-query) answered by
//     the sub-link's hash probe over 10,000 BIGINT rows (random keys; half
//     of the 1M probe values are present) against std::unordered_set<int64_t>
//     ::count over the same keys. The probe includes computing the left
//     value and the "=" test of each candidate row. Goal: within 5x. The
//     same over 100,000 rows, where both are bound by memory latency, is
//     reported.
//   BM_SubLkPrepare                            the preparation itself: the
//     rows read and hashed (2000 in the arena, the rest in shared pool
//     blocks), reported.
//
// The sub-query is an in-memory operator handing out prepared values; the
// system lives in a temporary directory removed at exit (see
// bench_store_env.h), with a 256 MiB shared block pool.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <random>
#include <unordered_set>
#include <vector>

#include "bench_store_env.h"
#include "executor/expr_build.h"
#include "executor/expr_eval.h"
#include "executor/scan.h"
#include "executor/sublk.h"
#include "executor/workspace.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "server/request.h"
#include "types/cast.h"
#include "types/type_table.h"

namespace {

constexpr int kProbes = 1000000;

void setup_env() {
  static std::once_flag once;
  std::call_once(once, [] {
    bench_store::boot("subquery", 64);
    bench_store::add_spill(64, 16, 256);
    max_sga_once = 1 << 20;
  });
}

struct ColState {
  OpState op;
  int64_t at;
};

// One BIGINT column taken from a prepared array.
class ColScan : public Scan {
 public:
  explicit ColScan(const std::vector<int64_t> *a) : Scan(800, sizeof(ColState)), a_(a) { target_num = 1; }
  void init(char *ws) override {
    auto *s = state<ColState>(ws);
    values_free(s->op.values, 1);
    std::memset(static_cast<void *>(s), 0, sizeof *s);
    s->op.values = values_alloc(1);
  }
  bool begin(char *ws) override {
    state<ColState>(ws)->at = 0;
    return !a_->empty();
  }
  bool next(char *ws) override {
    auto *s = state<ColState>(ws);
    if (s->at >= static_cast<int64_t>(a_->size())) return false;
    ZPVar *v = s->op.values;
    v->val.i8 = (*a_)[static_cast<size_t>(s->at++)];
    v->len = 8;
    v->flags = VAR_NOTNULL;
    return true;
  }
  void clean(char *ws) override { values_free(state<ColState>(ws)->op.values, 1); }

 private:
  const std::vector<int64_t> *a_;
};

int cmp_i8(void *a, int, void *b, int) {
  int64_t x, y;
  std::memcpy(&x, a, 8);
  std::memcpy(&y, b, 8);
  return x < y ? -1 : x > y ? 1 : 0;
}

struct Data {
  std::vector<int64_t> rows, probes;
  explicit Data(size_t n) {
    std::mt19937_64 rng(7);
    rows.resize(n);
    for (auto &r : rows) r = static_cast<int64_t>(rng() >> 1);
    probes.resize(kProbes);
    for (size_t i = 0; i < probes.size(); i++)
      probes[i] = (i % 2) ? rows[rng() % n] : static_cast<int64_t>(rng() >> 1);
  }
};
const Data &data(int64_t n) {
  static Data small(10000), large(100000);
  return n <= 10000 ? small : large;
}

// x IN (SELECT y ...) over the rows, x a constant whose value the caller
// sets before each probe.
struct Link {
  SubLk *s;
  EvConst *x;
  char *ws;
};
Link make_link(const Data &d) {
  WsBuild wb;
  auto *sub = new (mc_alloc0(curr_mem(), sizeof(ColScan))) ColScan(&d.rows);
  ZPVar v{};
  v.len = 8;
  v.flags = VAR_NOTNULL;
  auto *x = reinterpret_cast<EvConst *>(make_const_node(curr_mem(), &v, TID_I8));
  auto **left = static_cast<Eval **>(mc_alloc0(curr_mem(), sizeof(Eval *)));
  left[0] = reinterpret_cast<Eval *>(x);
  auto **right = static_cast<Eval **>(mc_alloc0(curr_mem(), sizeof(Eval *)));
  right[0] = make_scan_data(curr_mem(), sub, 0, TID_I8);
  auto *cmps = static_cast<SubLkCmp *>(mc_alloc0(curr_mem(), sizeof(SubLkCmp)));
  cmps[0] = cmp_i8;
  SubLk *s = make_sublink(curr_mem(), SUBLK_ANY, ROP_EQ, left, right, cmps, 1, 1, sub, false, 0, SLK_HASH);
  s->type = TID_BOOL;
  s->key_count = 1;
  s->key_cmp = cmps;
  return Link{s, x, ws_alloc(nullptr, wb.length())};
}

void BM_SubLkHashProbe(benchmark::State &state) {
  setup_env();
  const Data &d = data(state.range(0));
  Link l = make_link(d);
  l.s->check_prepared(l.ws);
  int64_t hits = 0;
  for (auto _ : state) {
    for (int64_t p : d.probes) {
      std::memcpy(l.x->value.val.bytes, &p, 8);
      hits += l.s->math_hash(l.ws);
    }
  }
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(state.iterations() * kProbes);
  free_sga_mems(l.s->wksp(l.ws)->sga);
}
BENCHMARK(BM_SubLkHashProbe)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_UnorderedSetCount(benchmark::State &state) {
  const Data &d = data(state.range(0));
  std::unordered_set<int64_t> set(d.rows.begin(), d.rows.end());
  int64_t hits = 0;
  for (auto _ : state)
    for (int64_t p : d.probes) hits += static_cast<int64_t>(set.count(p));
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(state.iterations() * kProbes);
}
BENCHMARK(BM_UnorderedSetCount)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_SubLkPrepare(benchmark::State &state) {
  setup_env();
  const Data &d = data(state.range(0));
  for (auto _ : state) {
    Link l = make_link(d);
    l.s->check_prepared(l.ws);
    state.PauseTiming();
    SubLkWksp *w = l.s->wksp(l.ws);
    free_sga_mems(w->sga);
    destroy_mem_ctx(&w->row_mem->head);
    mc_free(w->buckets);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SubLkPrepare)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
