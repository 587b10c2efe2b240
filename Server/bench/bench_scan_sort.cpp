// The external sort's in-memory path: 1M row items ordered by do_sort
// against std::sort over pointers to the same items with the same
// comparator (the anchor, run side by side). Only the sorting is timed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "storage/sort.h"
#include "storage/srow.h"

namespace {

constexpr int N = 1 << 20;

int cmp_i64(const void *a, int, const void *b, int) {
  int64_t x, y;
  std::memcpy(&x, a, 8);
  std::memcpy(&y, b, 8);
  return x < y ? -1 : (x > y ? 1 : 0);
}

void setup_pool() {
  static bool done = false;
  if (done) return;
  max_hash_mem = 1024;
  init_sga_mgr(1024);
  done = true;
}

// A row sort of N one-column rows with random 8-byte keys.
Sort *filled_sort(uint32_t seed) {
  Sort *s = create_sort(curr_mem(), SORT_KIND_SROW, false);
  auto *c = static_cast<CmpItem *>(mc_alloc0(curr_mem(), sizeof(CmpItem)));
  c->dir = 1;
  c->cmp = cmp_i64;
  s->cmp = c;
  std::mt19937_64 rng(seed);
  for (int i = 0; i < N; i++) {
    int64_t k = static_cast<int64_t>(rng());
    ZPVar v{};
    var_set_bytes(&v, &k, 8);
    v.flags |= VAR_NOTNULL;
    sort_add_srow(s, &v, 1);
  }
  return s;
}

void BM_SortInMemory(benchmark::State &st) {
  setup_pool();
  for (auto _ : st) {
    st.PauseTiming();
    Sort *s = filled_sort(42);
    st.ResumeTiming();
    do_sort(s);
    st.PauseTiming();
    delete_sort(s);
    st.ResumeTiming();
  }
  st.SetItemsProcessed(st.iterations() * N);
}

void BM_StdSortAnchor(benchmark::State &st) {
  setup_pool();
  for (auto _ : st) {
    st.PauseTiming();
    Sort *s = filled_sort(42);
    std::vector<char *> ptrs(static_cast<size_t>(N));
    for (int i = 0; i < N; i++) ptrs[static_cast<size_t>(i)] = s->items[i];
    st.ResumeTiming();
    std::sort(ptrs.begin(), ptrs.end(), [s](const char *a, const char *b) { return sort_cmp_items(s, a, b) < 0; });
    st.PauseTiming();
    benchmark::DoNotOptimize(ptrs.data());
    delete_sort(s);
    st.ResumeTiming();
  }
  st.SetItemsProcessed(st.iterations() * N);
}

}  // namespace

BENCHMARK(BM_SortInMemory)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StdSortAnchor)->Unit(benchmark::kMillisecond)->Iterations(3);
