// Opening a table's indexes from the catalog against reading their rows.
//
// A table of four INTEGER columns has 8 two-column B-tree indexes, each
// with a SYS_INDEXES row and a store of its own holding an empty tree. The
// measured run opens all 8 as the table loader does (the rows through the
// catalog cursor, each KEYS text parsed back through its CREATE INDEX
// statement, the type words, and each store's let list loaded under its let
// and index locks); the anchor, run side by side, reads the same 8 rows
// with the catalog cursor alone (INDEX_ID and KEYS of each). Each iteration
// is one transaction; the buffer pool stays warm. The goal is an open
// within 4 times the anchor.
#include <benchmark/benchmark.h>

#include <mutex>
#include <thread>

#include "bench_cata_env.h"
#include "catalog/cata_reg.h"
#include "catalog/cscan.h"
#include "catalog/idx_open.h"
#include "catalog/idx_rows.h"
#include "catalog/index.h"
#include "catalog/systab.h"
#include "catalog/tab_open.h"
#include "catalog/table.h"
#include "frame/process.h"
#include "parser/nodes.h"
#include "storage/btidx.h"
#include "storage/gstore_ops.h"
#include "txn/glock.h"
#include "txn/deadlock.h"

namespace {

constexpr int kDb = 1;
constexpr int kTableId = 3001;
constexpr int kIndexes = 8;

Table *g_table = nullptr;
TransCtl *g_work = nullptr;  // the transaction block every iteration reuses
MemCtx *g_scratch = nullptr;  // each iteration's texts and parse trees, cleared after it

// A loaded table's record as the index opening reads it: ids, name,
// columns and its own context.
Table *make_table() {
  auto *t = static_cast<Table *>(mc_alloc0(&cata_mem.head, sizeof(Table)));
  t->mem = &create_link_mem(&cata_mem.head, true)->head;
  t->obj_type = OBJ_TABLE;
  t->db_id = kDb;
  t->schema_id = 1;
  t->obj_id = kTableId;
  t->name = mc_strdup(t->mem, "BENCH_IDX");
  t->table_type = TAB_HEAP;
  t->subparti_num = 1;
  t->field_num = 4;
  t->fields = static_cast<Field *>(mc_alloc0(t->mem, sizeof(Field) * 4));
  const char *names[] = {"K1", "K2", "K3", "K4"};
  for (int i = 0; i < 4; i++) {
    t->fields[i].name = mc_strdup(t->mem, names[i]);
    t->fields[i].type = get_type("INTEGER");
  }
  return t;
}

void env() {
  static std::once_flag once;
  std::call_once(once, [] {
    bench_cata::boot("idxdefs", 4096, 64);
    init_glock_mgr(8192);
    init_global_dead_lock_checker(8192);
    sys_state = 1;
    std::thread([] { glock_msg_handle_daem(curr_thd()); }).detach();
    init_table_mgr();
    g_table = make_table();
    g_scratch = &create_link_mem(&cata_mem.head, false)->head;
    const char *keys[] = {"\"K1\",\"K2\"", "\"K2\",\"K3\"", "\"K3\",\"K4\"", "\"K4\",\"K1\"",
                          "\"K1\",\"K3\" DESC", "\"K2\",\"K4\"", "\"K3\",\"K1\"", "\"K4\" DESC,\"K2\""};
    try {
      TransCtl *b = bench_cata::begin_trans(false);
      const uint64_t key = (static_cast<uint64_t>(kDb) << 32) | kTableId;
      for (int i = 0; i < kIndexes; i++) {
        char name[16];
        std::snprintf(name, sizeof name, "IX_%d", i);
        const uint32_t head = create_gstore(key, 1, 0, 0, 0);
        reg_index_info(kDb, kTableId, 9001 + i, name, IDX_BTREE, head, 2, keys[i], 1, nullptr, nullptr, nullptr, 0,
                       false, false, false, false, false, 0, 0, nullptr, 0, 0, nullptr);
        set_index_valid(kDb, 9001 + i, IDX_VALID);
      }
      tx_model->commit_trans(b);
      g_work = take_trans_ctl();
      g_work->iso_level = 1;
    } catch (const ZPEx &e) {
      std::fprintf(stderr, "bench set-up: error %d\n", e.number);
      std::abort();
    }
  });
}

// Takes the opened indexes off the table without touching the node's store
// cache, so that every open finds the buffer pool and the caches warm.
void drop_opened(Table *t) {
  foreach_cell(c, t->indexes) {
    auto *x = static_cast<Index *>(lfirst(c));
    close_btidx_parti(x, 0);
    free_index(x);
  }
  freeList(t->indexes);
  t->indexes = nullptr;
}

void BM_ReadIndexRowsAnchor(benchmark::State &st) {
  env();
  Table *sys = get_sys_table(0, "SYS_INDEXES");
  int rows = 0;
  for (auto _ : st) {
    CurrMemScope scope(g_scratch);
    bind_trans(g_work);
    tx_model->begin_command(false);
    {
      ZPVar k = cata_int_key(kTableId);
      CScanHold s(cscan_new(curr_mem(), kDb, sys, "TABLE_ID", &k, false));
      rows = 0;
      if (s->begin())
        while (s->next()) {
          benchmark::DoNotOptimize(get_field_i4(s.get(), "INDEX_ID"));
          benchmark::DoNotOptimize(get_field_str(s.get(), "KEYS"));
          rows++;
        }
    }
    tx_model->commit_trans(g_work);
    reset_link_mem(g_scratch);
  }
  if (rows != kIndexes) st.SkipWithError("the anchor did not read every index row");
  st.SetItemsProcessed(st.iterations() * kIndexes);
}
BENCHMARK(BM_ReadIndexRowsAnchor)->Unit(benchmark::kMicrosecond);

void BM_OpenTableIndexes(benchmark::State &st) {
  env();
  int r = 0;
  for (auto _ : st) {
    CurrMemScope scope(g_scratch);
    bind_trans(g_work);
    tx_model->begin_command(false);
    r = open_table_indexes(g_table, kTableId);
    tx_model->commit_trans(g_work);
    reset_link_mem(g_scratch);
    st.PauseTiming();
    drop_opened(g_table);
    st.ResumeTiming();
  }
  if (r != kIndexes) st.SkipWithError("not every index opened valid");
  st.SetItemsProcessed(st.iterations() * kIndexes);
}
BENCHMARK(BM_OpenTableIndexes)->Unit(benchmark::kMicrosecond);

}  // namespace
