// Partition routing and the interval lists of the table scans against
// their plain counterparts:
//
// - routing 1,000,000 records over 1,000 range partitions of a BIGINT key
//   (get_parti_no) against std::upper_bound over an int64 array of the
//   same bounds. Goal: within 3 times the anchor.
// - TabScan::init_parti_keys evaluating and merging 1,000 random ranges of
//   constants into sorted disjoint intervals against std::sort of the same
//   pairs plus one merge pass. Goal: within 3 times the anchor.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <random>
#include <utility>
#include <vector>

#include "catalog/index.h"
#include "catalog/parti.h"
#include "catalog/table.h"
#include "executor/exec_key.h"
#include "executor/expr_build.h"
#include "executor/expr_eval.h"
#include "executor/seqscan.h"
#include "executor/workspace.h"
#include "frame/memctx.h"
#include "storage/btlet.h"
#include "storage/expr_iface.h"
#include "storage/record.h"
#include "types/cast.h"
#include "types/registry.h"
#include "types/type_table.h"

namespace {

// Compares partition routing and interval merging with standard-library versions of the same work.
// Env builds a one-column range table and a million keys once, as engine records and as plain
// integers, and the routing pair reads both forms in the same order. The interval pair draws
// identical ranges from random_ranges; its engine side also needs Env's table and must size a
// workspace before calling init_parti_keys.
constexpr int kParts = 1000;
constexpr int kRows = 1000000;
constexpr int kRanges = 1000;

void set_i8(ZPVar *v, int64_t x) {
  *v = ZPVar{};
  std::memcpy(v->val.bytes, &x, 8);
  v->len = 8;
  v->flags = VAR_NOTNULL;
}

// The table points at this object's own field, keys and bounds, so an Env must not be copied or
// moved once built.
struct Env {
  Field field{};
  Table tab{};
  int32_t keys[1] = {0};
  std::vector<Key *> bounds;
  std::vector<int64_t> plain;
  std::vector<Record *> recs;
  std::vector<int64_t> vals;
  Env() {
    // The memory manager comes first because the keys and records below are allocated through it;
    // the type table must be ready before sys_dtypes is read.
    init_mem_mgr();
    init_dtype_tab();
    init_converts_map();
    init_buildin_ops();
    if (compute_expr_fn == nullptr) compute_expr_fn = exec_compute_expr;
    field.name = const_cast<char *>("A");
    field.type = sys_dtypes[TID_I8];
    tab.field_num = 1;
    tab.fields = &field;
    tab.parti_type = PARTI_RANGE;
    tab.parti_num = kParts;
    tab.subparti_num = 1;
    tab.parti_key_num = 1;
    tab.parti_keys = keys;
    for (int p = 0; p < kParts; p++) {
      Key *k = key_alloc(1);
      k->n = 1;
      key_col(k, 0)->type = TID_I8;
      // Bounds run 1000, 2000, up to 1,000,000, and plain gets the same numbers.
      set_i8(&key_col(k, 0)->val, (p + 1) * 1000LL);
      bounds.push_back(k);
      plain.push_back((p + 1) * 1000LL);
    }
    // Taken only after the last push_back, since growth of the vector may move its array.
    tab.parti_vals = bounds.data();
    std::mt19937_64 rng(42);
    for (int i = 0; i < kRows; i++) {
      // Keys fall in 0 to 999,999, below the last bound, so each one has a partition.
      int64_t v = static_cast<int64_t>(rng() % (kParts * 1000ULL));
      vals.push_back(v);
      Record *r = make_record(curr_mem(), 1);
      set_i8(&r->cols[0], v);
      recs.push_back(r);
    }
  }
};

// Built on first use, outside the timed loops, and never deleted.
Env &env() {
  static Env *e = new Env();
  return *e;
}

void BM_RouteRecords(benchmark::State &st) {
  Env &e = env();
  for (auto _ : st) {
    int64_t sum = 0;
    for (Record *r : e.recs) sum += get_parti_no(&e.tab, r);
    benchmark::DoNotOptimize(sum);
  }
  st.SetItemsProcessed(st.iterations() * kRows);
}
BENCHMARK(BM_RouteRecords)->Unit(benchmark::kMillisecond);

void BM_RouteAnchorUpperBound(benchmark::State &st) {
  Env &e = env();
  for (auto _ : st) {
    int64_t sum = 0;
    // Finds the first bound greater than v, so bounds are exclusive: 999 gives 0 and 1000 gives 1.
    for (int64_t v : e.vals) sum += std::upper_bound(e.plain.begin(), e.plain.end(), v) - e.plain.begin();
    benchmark::DoNotOptimize(sum);
  }
  st.SetItemsProcessed(st.iterations() * kRows);
}
BENCHMARK(BM_RouteAnchorUpperBound)->Unit(benchmark::kMillisecond);

// The fixed seed returns the same list on each call. Starts are below 1,000,000 and lengths are 0
// to 499, so a range may be a single point.
std::vector<std::pair<int64_t, int64_t>> random_ranges() {
  std::mt19937_64 rng(7);
  std::vector<std::pair<int64_t, int64_t>> out;
  for (int i = 0; i < kRanges; i++) {
    int64_t a = static_cast<int64_t>(rng() % 1000000), len = static_cast<int64_t>(rng() % 500);
    out.emplace_back(a, a + len);
  }
  return out;
}

void BM_InitPartiKeys(benchmark::State &st) {
  Env &e = env();
  LinkMem *ctx = create_link_mem(curr_mem(), false);
  MemCtx *m = &ctx->head;
  IKey *lo = nullptr, *hi = nullptr;
  ikey_open_ranges(m, kRanges, 1, &lo, &hi);
  int i = 0;
  for (auto [a, b] : random_ranges()) {
    ZPVar va{}, vb{};
    set_i8(&va, a);
    set_i8(&vb, b);
    ikey_slots(ikey_at(lo, i))[0] = make_const_node(m, &va, TID_I8);
    ikey_slots(ikey_at(hi, i))[0] = make_const_node(m, &vb, TID_I8);
    i++;
  }
  int32_t saved = ws_counter();
  // Starting from zero makes the counter, read after the operator is constructed, the workspace
  // size for this operator alone.
  set_ws_counter(0);
  auto *op = new (mc_alloc0(m, sizeof(SeqScan)))
      SeqScan(m, &e.tab, nullptr, 0, lo, hi, kRanges, nullptr, nullptr, 0, nullptr, nullptr, nullptr, false, 1, 1);
  std::vector<char> ws(static_cast<size_t>(ws_counter()) + 8, 0);
  int intervals = 0;
  for (auto _ : st) {
    op->init_parti_keys(ws.data());
    intervals = op->tab_state(ws.data())->parti_ranges;
    benchmark::DoNotOptimize(intervals);
  }
  st.counters["intervals"] = intervals;
  // Stop the operator while its workspace and context still exist; the context holds the operator
  // itself, so it is destroyed last.
  op->stop(ws.data());
  set_ws_counter(saved);
  destroy_mem_ctx(m);
}
BENCHMARK(BM_InitPartiKeys)->Unit(benchmark::kMicrosecond);

void BM_InitPartiKeysAnchorSortMerge(benchmark::State &st) {
  const std::vector<std::pair<int64_t, int64_t>> in = random_ranges();
  int intervals = 0;
  for (auto _ : st) {
    // Sorting works in place, so each iteration needs a fresh unsorted copy, and the copy is part
    // of the measured time.
    std::vector<std::pair<int64_t, int64_t>> v = in;
    std::sort(v.begin(), v.end());
    std::vector<std::pair<int64_t, int64_t>> out;
    for (auto &r : v) {
      // Ends are inclusive: 10-20 and 20-30 join into 10-30, while 10-20 and 21-30 stay apart.
      if (!out.empty() && r.first <= out.back().second) {
        // The maximum matters for nested ranges: 10-50 followed by 20-30 must keep 50.
        out.back().second = std::max(out.back().second, r.second);
      } else {
        out.push_back(r);
      }
    }
    intervals = static_cast<int>(out.size());
    benchmark::DoNotOptimize(out.data());
  }
  st.counters["intervals"] = intervals;
}
BENCHMARK(BM_InitPartiKeysAnchorSortMerge)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
