// Buffer pool hit path against a plain hash-table lookup, and lock/unlock
// pairs from several threads (spread over many blocks, and all on one block).
//
// The blocks are made as new blocks (no data file behind them) and never
// written back; the pool is built once for the whole run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <mutex>
#include <random>
#include <unordered_map>
#include <vector>

#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "storage/buffer.h"
#include "storage/buffer_int.h"

namespace {

constexpr int kSpace = 1;
constexpr int kBlocks = 4096;

std::vector<int32_t> &probe_seq() {
  static std::vector<int32_t> seq = [] {
    std::vector<int32_t> v(1 << 16);
    std::mt19937 rng(42);
    for (auto &x : v) x = static_cast<int32_t>(rng() % kBlocks);
    return v;
  }();
  return seq;
}

void setup_pool() {
  static std::once_flag once;
  std::call_once(once, [] {
    init_mem_mgr();
    cata_parti_num = 32;
    ena_share_sga = false;
    init_buff_mgr(64);
    for (int b = 0; b < kBlocks; b++) {
      Buffer *buf = lock_space_buff(kSpace, b, BUF_X, BUF_NEW_BLK | BUF_NO_PUSH);
      nochk_unlock_buff(buf, 3);
    }
  });
}

void BM_PlainHashLookup(benchmark::State &state) {
  static std::unordered_map<uint64_t, void *> map = [] {
    std::unordered_map<uint64_t, void *> m;
    for (int b = 0; b < kBlocks; b++) m[(static_cast<uint64_t>(kSpace) << 32) | static_cast<uint32_t>(b)] = &m;
    return m;
  }();
  auto &seq = probe_seq();
  size_t i = 0;
  for (auto _ : state) {
    auto it = map.find((static_cast<uint64_t>(kSpace) << 32) | static_cast<uint32_t>(seq[i++ & 0xFFFF]));
    benchmark::DoNotOptimize(it);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainHashLookup);

// The same map behind one mutex: the price of any locked lookup.
void BM_PlainHashLookupLocked(benchmark::State &state) {
  static std::unordered_map<uint64_t, void *> map = [] {
    std::unordered_map<uint64_t, void *> m;
    for (int b = 0; b < kBlocks; b++) m[(static_cast<uint64_t>(kSpace) << 32) | static_cast<uint32_t>(b)] = &m;
    return m;
  }();
  static pthread_mutex_t mx = PTHREAD_MUTEX_INITIALIZER;
  auto &seq = probe_seq();
  size_t i = 0;
  for (auto _ : state) {
    pthread_mutex_lock(&mx);
    auto it = map.find((static_cast<uint64_t>(kSpace) << 32) | static_cast<uint32_t>(seq[i++ & 0xFFFF]));
    benchmark::DoNotOptimize(it);
    pthread_mutex_unlock(&mx);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainHashLookupLocked);

// The lookup of the hit path: hash, group mutex, bucket chain.
void BM_BufferLookupHit(benchmark::State &state) {
  setup_pool();
  auto &seq = probe_seq();
  size_t i = 0;
  for (auto _ : state) {
    BufLink *bucket;
    int32_t blk = seq[i++ & 0xFFFF];
    BuffGrp *g = grp_of(kSpace, blk, &bucket);
    pthread_mutex_lock(&g->mutex);
    benchmark::DoNotOptimize(grp_lookup(bucket, kSpace, blk));
    pthread_mutex_unlock(&g->mutex);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BufferLookupHit);

// Shared lock and release of random cached blocks, held-resource stack
// included.
void BM_LockUnlockSpread(benchmark::State &state) {
  setup_pool();
  auto &seq = probe_seq();
  size_t i = static_cast<size_t>(state.thread_index()) * 7919;
  for (auto _ : state) {
    Buffer *b = lock_space_buff(kSpace, seq[i++ & 0xFFFF], BUF_S, 0);
    unlock_buff(b, 3, false);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LockUnlockSpread)->Threads(1)->Threads(2)->Threads(8)->UseRealTime();

// Every thread on the same block: the group mutex is the meeting point.
void BM_LockUnlockOneBlock(benchmark::State &state) {
  setup_pool();
  for (auto _ : state) {
    Buffer *b = lock_space_buff(kSpace, 7, BUF_S, 0);
    unlock_buff(b, 3, false);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LockUnlockOneBlock)->Threads(1)->Threads(2)->Threads(8)->UseRealTime();

}  // namespace
