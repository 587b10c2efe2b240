// Lock manager: an uncontended lock+unlock pair on distinct ids from 1, 8 and
// 32 threads, and S on one hot id from 8 threads; the transaction manager: the
// begin and commit of a read-only transaction from 1 and 8 threads; all
// against a pthread_mutex lock+unlock pair run side by side as the anchor.
#include <benchmark/benchmark.h>

#include <mutex>
#include <pthread.h>

#include "frame/memctx.h"
#include "frame/thd.h"
#include "storage/ctlfile.h"
#include "txn/lock.h"
#include "txn/trans_model.h"
#include "txn/transctl.h"

namespace {

void lock_env() {
  static std::once_flag once;
  std::call_once(once, [] {
    init_mem_mgr();
    init_spins();
    init_lock_mgr(8192);
    init_trans_mgr();
    init_trans_model();
    g_ctl_var.TRANS_ID = 1000;
  });
  Thd *t = curr_thd();
  if (!t->curr_trans) thd_take_trans(t);
}

void BM_MutexPair(benchmark::State &st) {
  static pthread_mutex_t ms[64];
  pthread_mutex_t *m = &ms[st.thread_index() % 64];
  for (auto _ : st) {
    pthread_mutex_lock(m);
    pthread_mutex_unlock(m);
  }
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_MutexPair)->Threads(1)->Threads(8)->Threads(32)->UseRealTime();

void BM_LockDistinct(benchmark::State &st) {
  lock_env();
  uint64_t id = 0x7000000100000000ull + static_cast<uint64_t>(st.thread_index()) * 7919;
  for (auto _ : st) {
    lock(id, LOCK_X, 0);
    unlock(id, LOCK_X);
  }
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_LockDistinct)->Threads(1)->Threads(8)->Threads(32)->UseRealTime();

void BM_LockHotShared(benchmark::State &st) {
  lock_env();
  const uint64_t id = 0x7000000200000001ull;
  for (auto _ : st) {
    lock(id, LOCK_S, -1);
    unlock(id, LOCK_S);
  }
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_LockHotShared)->Threads(8)->UseRealTime();

// A read-only transaction writes no redo and takes no lock: its cost is the
// id, the active set (bitmap, list, hash) and the reset of the block.
void BM_ReadOnlyTransaction(benchmark::State &st) {
  lock_env();
  TransCtl *c = curr_thd()->curr_trans;
  for (auto _ : st) {
    tx_model->begin_trans(true);
    tx_model->commit_trans(c);
  }
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_ReadOnlyTransaction)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
