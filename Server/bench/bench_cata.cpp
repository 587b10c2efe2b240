// Catalog cache look-ups (cata_hash_get, hits) from 1, 2 and 8 threads,
// against std::unordered_map guarded by a std::shared_mutex on the same
// keys. Each thread looks up its own slice of the keys, so threads meet only
// where their keys share a bucket lock (cache) or always (reference).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "catalog/cata_cache.h"
#include "frame/memctx.h"

namespace {

constexpr int kKeys = 8192;

struct Keys {
  std::vector<std::string> keys;
  std::vector<int> vals;
  std::unordered_map<std::string, void *> ref;
  std::shared_mutex ref_lock;
  Keys() : keys(kKeys), vals(kKeys) {
    init_mem_mgr();
    init_catalog_cache(8192);
    char buf[64];
    for (int i = 0; i < kKeys; i++) {
      std::snprintf(buf, sizeof buf, "T03|%d|??|%d", 1 + i % 7, 1000 + i);  // the id key of an opened object
      keys[i] = buf;
      cata_hash_add(buf, &vals[i]);
      ref.emplace(keys[i], &vals[i]);
    }
  }
};

Keys &keys() {
  static Keys k;
  return k;
}

void BM_CataHashGet(benchmark::State &state) {
  Keys &k = keys();
  int slice = kKeys / state.threads(), base = state.thread_index() * slice, i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(cata_hash_get(k.keys[base + i].c_str()));
    if (++i == slice) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_SharedMutexMapGet(benchmark::State &state) {
  Keys &k = keys();
  int slice = kKeys / state.threads(), base = state.thread_index() * slice, i = 0;
  for (auto _ : state) {
    {
      std::shared_lock<std::shared_mutex> g(k.ref_lock);
      auto it = k.ref.find(k.keys[base + i]);
      benchmark::DoNotOptimize(it->second);
    }
    if (++i == slice) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_CataHashGet)->Threads(1)->Threads(2)->Threads(8)->UseRealTime();
BENCHMARK(BM_SharedMutexMapGet)->Threads(1)->Threads(2)->Threads(8)->UseRealTime();
