// The invalidation of a table's dependents against a plain catalog scan:
// SYS_DEPENDS holds 10,000 rows of database 1, among them a chain of three
// views on one table (V1 on T, V2 on V1, V3 on V2), each view with its
// SYS_VIEWS row. invalidate_depend_objs on T walks the rows breadth first
// (one full scan per level: four in all), closes nothing (no view is
// cached) and, with the view flag, clears VALID of the three views. The
// anchor reads every SYS_DEPENDS row once with a keyless cursor and sums
// one column. Each iteration of both runs in a transaction of its own.
//
// The system lives in a temporary directory, set up as in the catalog
// cursor benchmark.
#include <benchmark/benchmark.h>

#include "bench_cata_env.h"
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "catalog/cata_cache.h"
#include "catalog/cscan.h"
#include "catalog/depend_inval.h"
#include "catalog/systab.h"
#include "catalog/table.h"
#include "catalog/table_row.h"
#include "charset/charset.h"
#include "frame/error.h"
#include "frame/logfile.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/params.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "storage/buffer.h"
#include "storage/bufio.h"
#include "storage/ctlfile.h"
#include "storage/datafile.h"
#include "storage/gstore_ctl.h"
#include "storage/mount.h"
#include "storage/ov_store.h"
#include "storage/record.h"
#include "storage/store.h"
#include "storage/tablespace.h"
#include "storage/tmp_store.h"
#include "txn/lock.h"
#include "txn/trans_model.h"
#include "txn/transctl.h"
#include "txn/undo_maint.h"
#include "txn/undo_space.h"
#include "txn/xlog.h"
#include "types/registry.h"
#include "types/type_table.h"

namespace {

constexpr int kRows = 10000;
constexpr int kBatch = 2000;  // rows per loading transaction
constexpr int kTable = 1000000, kV1 = 1000001, kV2 = 1000002, kV3 = 1000003;

Table *depends = nullptr;
TransCtl *work = nullptr;

using bench_cata::begin_trans;

void dep_row(int t1, int i1, int t2, int i2) {
  Record *r = make_record(curr_mem(), depends->field_num);
  set_field_i4(r, depends, "DB_ID", 1);
  set_field_i4(r, depends, "OBJ_TYPE1", t1);
  set_field_i4(r, depends, "OWNER_ID1", 1);
  set_field_i4(r, depends, "OBJ_ID1", i1);
  set_field_i4(r, depends, "OBJ_TYPE2", t2);
  set_field_i4(r, depends, "OWNER_ID2", 1);
  set_field_i4(r, depends, "OBJ_ID2", i2);
  insert_table_row(depends, r, 0);
  mc_free(r);
}

void view_row(Table *views, int id) {
  Record *r = make_record(curr_mem(), views->field_num);
  char name[16];
  std::snprintf(name, sizeof name, "V%d", id);
  set_field_i4(r, views, "DB_ID", 1);
  set_field_i4(r, views, "SCHEMA_ID", 1);
  set_field_i4(r, views, "USER_ID", 1);
  set_field_i4(r, views, "VIEW_ID", id);
  set_field_str(r, views, "VIEW_NAME", name);
  set_field_bool(r, views, "VALID", 1);
  insert_table_row(views, r, 0);
  for (int k = 0; k < r->col_num; k++) var_free(&r->cols[k]);
  mc_free(r);
}

void env() {
  static std::once_flag once;
  std::call_once(once, [] {
    bench_cata::boot("depend", 256, 128);
    try {
      TransCtl *b = nullptr;
      depends = get_sys_table(0, "SYS_DEPENDS");
      Table *views = get_sys_table(0, "SYS_VIEWS");
      if (depends == nullptr || views == nullptr) std::abort();
      // The filler rows: routines on tables and views on views of other
      // ids, spread over the table so that the chain's rows sit among them.
      const int chain_at[3] = {kRows / 4, kRows / 2, 3 * kRows / 4};
      const int chain[3][2] = {{kTable, kV1}, {kV1, kV2}, {kV2, kV3}};
      int c = 0;
      for (int i = 0; i < kRows; i++) {
        if (i % kBatch == 0) b = begin_trans(false);
        if (c < 3 && i == chain_at[c]) {
          dep_row(c == 0 ? 5 : 9, chain[c][0], 9, chain[c][1]);
          c++;
        } else {
          dep_row(i % 2 ? 5 : 9, 2000000 + i, i % 3 ? 7 : 9, 3000000 + i);
        }
        if (i % kBatch == kBatch - 1 || i == kRows - 1) tx_model->commit_trans(b);
      }
      b = begin_trans(false);
      for (int id : {kV1, kV2, kV3}) view_row(views, id);
      tx_model->commit_trans(b);
      work = take_trans_ctl();
      work->iso_level = 1;
    } catch (const ZPEx &e) {
      std::fprintf(stderr, "bench set-up: error %d\n", e.number);
      std::abort();
    }
  });
}

void BM_CScanAllDepends(benchmark::State &st) {
  env();
  int64_t sum = 0;
  const int col = cata_col_no(depends, "OBJ_ID2");
  for (auto _ : st) {
    bind_trans(work);
    tx_model->begin_command(false);
    {
      CScanHold s(cscan_new(curr_mem(), 1, depends, nullptr, nullptr, false));
      if (!s->begin()) std::abort();
      while (s->next()) {
        int32_t v;
        std::memcpy(&v, s->values()[col].val.bytes, 4);
        sum += v;
      }
    }
    tx_model->commit_trans(work);
  }
  benchmark::DoNotOptimize(sum);
  st.SetItemsProcessed(st.iterations() * kRows);
}

void BM_InvalidateViewChain(benchmark::State &st) {
  env();
  for (auto _ : st) {
    bind_trans(work);
    tx_model->begin_command(false);
    invalidate_depend_objs(1, 5, kTable, 2000, false, false, true);
    tx_model->commit_trans(work);
  }
  st.SetItemsProcessed(st.iterations() * kRows);
}

}  // namespace

BENCHMARK(BM_CScanAllDepends)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InvalidateViewChain)->Unit(benchmark::kMicrosecond);
