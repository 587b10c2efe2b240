// Small allocations from a binned arena against the C library's malloc/free.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "frame/memctx.h"

namespace {

constexpr int BATCH = 256;

// A thread arena as server threads use it: 64 KiB blocks, no lock, tag 101.
struct Arena {
  BinMem m;
  Arena() { init_bin_mem(&m, 64 * 1024, false, nullptr, 101); }
  ~Arena() { m.head.clear(&m.head); }
  MemCtx *ctx() { return &m.head; }
};

struct MallocOps {
  static void *get(size_t n) { return std::malloc(n); }
  static void put(void *p) { std::free(p); }
};

thread_local MemCtx *bench_ctx;
struct CtxOps {
  static void *get(size_t n) { return mc_alloc(bench_ctx, n); }
  static void put(void *p) { mc_free(p); }
};

// One allocation and its free, back to back.
template <class Ops>
void BM_Pair(benchmark::State &st) {
  Arena a;
  bench_ctx = a.ctx();
  size_t n = static_cast<size_t>(st.range(0));
  for (auto _ : st) {
    void *p = Ops::get(n);
    benchmark::DoNotOptimize(p);
    Ops::put(p);
  }
  st.SetItemsProcessed(st.iterations());
}

// A batch of equal allocations, then frees in order (fifo) or in reverse.
template <class Ops, bool Reverse>
void BM_Batch(benchmark::State &st) {
  Arena a;
  bench_ctx = a.ctx();
  size_t n = static_cast<size_t>(st.range(0));
  void *ps[BATCH];
  for (auto _ : st) {
    for (int i = 0; i < BATCH; ++i) {
      ps[i] = Ops::get(n);
      benchmark::DoNotOptimize(ps[i]);
    }
    if (Reverse)
      for (int i = BATCH - 1; i >= 0; --i) Ops::put(ps[i]);
    else
      for (int i = 0; i < BATCH; ++i) Ops::put(ps[i]);
  }
  st.SetItemsProcessed(st.iterations() * BATCH);
}

// Random sizes 1..256, kept live in a pool where random slots are replaced.
template <class Ops>
void BM_Mixed(benchmark::State &st) {
  Arena a;
  bench_ctx = a.ctx();
  std::mt19937 rng(42);
  constexpr int OPS = 4096;
  std::vector<uint16_t> sizes(OPS);
  std::vector<uint16_t> slots(OPS);
  for (int i = 0; i < OPS; ++i) {
    sizes[i] = static_cast<uint16_t>(1 + rng() % 256);
    slots[i] = static_cast<uint16_t>(rng() % BATCH);
  }
  void *live[BATCH];
  for (int i = 0; i < BATCH; ++i) live[i] = Ops::get(sizes[i]);
  for (auto _ : st) {
    for (int i = 0; i < OPS; ++i) {
      int k = slots[i];
      Ops::put(live[k]);
      live[k] = Ops::get(sizes[i]);
      benchmark::DoNotOptimize(live[k]);
    }
  }
  for (int i = 0; i < BATCH; ++i) Ops::put(live[i]);
  st.SetItemsProcessed(st.iterations() * OPS);
}

#define SIZES ->Arg(8)->Arg(32)->Arg(64)->Arg(128)->Arg(256)
BENCHMARK(BM_Pair<MallocOps>) SIZES;
BENCHMARK(BM_Pair<CtxOps>) SIZES;
BENCHMARK(BM_Batch<MallocOps, false>) SIZES;
BENCHMARK(BM_Batch<CtxOps, false>) SIZES;
BENCHMARK(BM_Batch<MallocOps, true>) SIZES;
BENCHMARK(BM_Batch<CtxOps, true>) SIZES;
BENCHMARK(BM_Mixed<MallocOps>);
BENCHMARK(BM_Mixed<CtxOps>);

}  // namespace
