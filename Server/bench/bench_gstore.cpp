// Gstore cache reads: cache_pick_copy_info and get_major_info from 1 and 8
// threads while one writer keeps renewing records of the same batch, in
// each gstore_pick_mode (0 value compare, 1 checksum, 2 read lock), against
// a plain read of an array of the same records run side by side as the
// anchor.
#include <benchmark/benchmark.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/sysvars.h"
#include "storage/gstore.h"
#include "storage/gstore_lookup.h"

namespace {

// Record numbers run from 201 to 4296; plain[i] holds the same record as number kFirst + i.
constexpr uint32_t kFirst = 201;
constexpr uint32_t kRecs = 4096;

// For a given n only the lsn differs between calls, so a renewal leaves the stores a reader sees
// unchanged. Record 201 gets stores 402 and 403; no two records share a store number.
GStore make_rec(uint32_t n, uint64_t lsn) {
  GStore r{};
  r.gsto_no = n;
  r.head_tail_no = n;
  r.obj_key = 0x100000042ULL;
  r.set_is_head(true);
  r.set_store_num(2);
  r.set_store_sta(0, GSTO_STA_MAJOR);
  r.set_store_sta(1, GSTO_STA_COPY);
  r.node_id[0] = 1;
  r.node_id[1] = 1;
  r.store_no[0] = n * 2;
  r.store_no[1] = n * 2 + 1;
  r.lsn = lsn;
  return r;
}

// Written only inside env(), then just read, so the threads need no lock on it.
GStore plain[kRecs];

void env() {
  static std::once_flag once;
  // Every benchmark thread calls env(); the late ones wait here until the cache and the array are
  // filled.
  std::call_once(once, [] {
    init_mem_mgr();
    gstore_cache_init();
    for (uint32_t i = 0; i < kRecs; i++) {
      GStore r = make_rec(kFirst + i, 1);
      cache_set_gstore(r);
      plain[i] = r;
    }
  });
}

// One writer renews the records in turn while the benchmark's threads read.
class Writer {
 public:
  Writer() {
    th_ = std::thread([this] {
      // Starts above the lsn of 1 that env() stored, so each renewal carries a higher one.
      uint64_t lsn = 2;
      for (uint32_t i = 0; !stop_.load(std::memory_order_relaxed); i = (i + 1) % kRecs) {
        GStore r = make_rec(kFirst + i, lsn++);
        cache_set_gstore(r);
        if ((i & 63) == 0) std::this_thread::yield();
      }
    });
  }
  ~Writer() {
    // Must come before the join: the thread's loop ends only on this flag.
    stop_ = true;
    th_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread th_;
};

Writer *writer = nullptr;

void start(const benchmark::State &st) {
  env();
  // Runs before the timed loop, whose start waits for all threads, so the writer exists before any
  // thread reads.
  if (st.thread_index() == 0) writer = new Writer;
}
void finish(const benchmark::State &st) {
  // The threads also meet at the end of the loop, so no timed read is left when the writer stops.
  if (st.thread_index() == 0) {
    delete writer;
    writer = nullptr;
  }
}

void BM_PlainArrayRead(benchmark::State &st) {
  env();
  // Spreads the threads over the records: thread 7 begins at index 679.
  uint32_t i = static_cast<uint32_t>(st.thread_index()) * 97;
  for (auto _ : st) {
    const GStore &r = plain[i % kRecs];
    uint16_t node = r.node_id[0];
    uint32_t store = r.store_no[0];
    benchmark::DoNotOptimize(node);
    benchmark::DoNotOptimize(store);
    i++;
  }
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_PlainArrayRead)->Threads(1)->Threads(8)->UseRealTime();

void BM_PickCopyInfo(benchmark::State &st) {
  // Set before start() makes the writer, and the previous run's writer is already joined, so the
  // mode changes while no writer runs.
  if (st.thread_index() == 0) gstore_pick_mode = static_cast<int>(st.range(0));
  start(st);
  uint32_t i = static_cast<uint32_t>(st.thread_index()) * 97;
  for (auto _ : st) {
    int count = 0, states = 0, split = 0;
    uint16_t nodes[3];
    uint32_t stores[3];
    cache_pick_copy_info(kFirst + i % kRecs, count, states, nodes, stores, split);
    benchmark::DoNotOptimize(stores[0]);
    i++;
  }
  st.SetItemsProcessed(st.iterations());
  finish(st);
}
BENCHMARK(BM_PickCopyInfo)->Arg(0)->Arg(1)->Arg(2)->Threads(1)->Threads(8)->UseRealTime();

void BM_MajorInfo(benchmark::State &st) {
  if (st.thread_index() == 0) gstore_pick_mode = static_cast<int>(st.range(0));
  start(st);
  uint32_t i = static_cast<uint32_t>(st.thread_index()) * 97;
  for (auto _ : st) {
    uint16_t node = 0;
    uint32_t store = 0, split = 0;
    get_major_info(kFirst + i % kRecs, node, store, split);
    benchmark::DoNotOptimize(store);
    i++;
  }
  st.SetItemsProcessed(st.iterations());
  finish(st);
}
// Three modes by two thread counts, six runs, each with its own writer.
BENCHMARK(BM_MajorInfo)->Arg(0)->Arg(1)->Arg(2)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
