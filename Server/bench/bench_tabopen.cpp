// Opening a cached table: open_table by id and by name in IS, each open
// followed by the end of its read-only transaction, from 1, 2 and 8 threads
// on one table; the anchor, run side by side, is the bare cluster-wide
// object lock of that table taken in IS and released by the same
// transaction end. The goal is an open within twice the anchor's time.
#include <benchmark/benchmark.h>

#include <mutex>
#include <thread>

#include "bench_plan_env.h"
#include "catalog/cata_cache.h"
#include "catalog/cata_objs.h"
#include "catalog/tab_open.h"
#include "catalog/table.h"
#include "frame/memctx.h"
#include "frame/process.h"
#include "frame/thd.h"
#include "storage/ctlfile.h"
#include "txn/glock.h"
#include "txn/lock.h"
#include "txn/trans_model.h"
#include "txn/transctl.h"

namespace {

constexpr int kDb = 1;
constexpr int kSchema = 7;
constexpr int kTableId = 5001;

Table g_table;

void env() {
  static std::once_flag once;
  std::call_once(once, [] {
    init_mem_mgr();
    bench_plan::start_catalog();
    // A loaded ordinary table as the loader leaves it: cached by name and
    // id and on the open-table list.
    g_table.obj_type = OBJ_TABLE;
    g_table.db_id = kDb;
    g_table.schema_id = kSchema;
    g_table.obj_id = kTableId;
    g_table.name = const_cast<char *>("BENCH_T");
    g_table.subparti_num = 1;
    g_table.gsto_nos = &g_table.gsto_no;
    cache_add_obj(kDb, kSchema, g_table.name, &g_table);
    add_opened_table(&g_table);
  });
  Thd *t = curr_thd();
  if (!t->curr_trans) thd_take_trans(t);
  t->db_id = kDb;
  t->schema_id = kSchema;
}

void BM_GlockAnchor(benchmark::State &st) {
  env();
  TransCtl *c = curr_thd()->curr_trans;
  const uint64_t key = tab_obj_lock_id(kDb, kTableId);
  for (auto _ : st) {
    tx_model->begin_trans(true);
    benchmark::DoNotOptimize(glock(key, LOCK_IS, -1));
    tx_model->commit_trans(c);
  }
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_GlockAnchor)->Threads(1)->Threads(2)->Threads(8)->UseRealTime();

void BM_OpenTableById(benchmark::State &st) {
  env();
  TransCtl *c = curr_thd()->curr_trans;
  for (auto _ : st) {
    tx_model->begin_trans(true);
    benchmark::DoNotOptimize(open_table(kDb, kTableId, LOCK_IS));
    tx_model->commit_trans(c);
  }
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_OpenTableById)->Threads(1)->Threads(2)->Threads(8)->UseRealTime();

void BM_OpenTableByName(benchmark::State &st) {
  env();
  TransCtl *c = curr_thd()->curr_trans;
  for (auto _ : st) {
    tx_model->begin_trans(true);
    benchmark::DoNotOptimize(open_table(kDb, "BENCH_T", LOCK_IS, -1));
    tx_model->commit_trans(c);
  }
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_OpenTableByName)->Threads(1)->Threads(2)->Threads(8)->UseRealTime();

}  // namespace
