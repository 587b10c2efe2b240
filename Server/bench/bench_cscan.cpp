// The catalog cursor against a probe by hand: SYS_OBJECTS holds 100,000
// rows of database 1; each probe looks one row up by OBJ_ID and reads two
// of its columns. The cursor probe constructs a keyed cursor (it chooses
// OBJ_IDX2 with both keys bound), begins, moves to the row, reads OBJ_TYPE
// and OBJ_NAME and is destroyed; the anchor searches the lets of OBJ_IDX2
// for the key, copies the visible version of the row at the position found
// and reads the same two columns from the copy. Both run side by side in
// one read transaction over the same random ids.
//
// The system lives in a temporary directory: global and local system
// spaces, undo spaces, a data space, the buffer pool, the redo log and the
// lock and transaction managers, with the system tables opened as at boot.
#include <benchmark/benchmark.h>

#include "bench_cata_env.h"
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "catalog/cata_cache.h"
#include "catalog/cscan.h"
#include "catalog/index.h"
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
#include "parser/nodes.h"
#include "storage/btidx.h"
#include "storage/btlet.h"
#include "storage/buffer.h"
#include "storage/bufio.h"
#include "storage/ctlfile.h"
#include "storage/datafile.h"
#include "storage/gstore_ctl.h"
#include "storage/gstore_lookup.h"
#include "storage/heap_change.h"
#include "storage/mount.h"
#include "storage/ov_store.h"
#include "storage/record.h"
#include "storage/row_image.h"
#include "storage/srow.h"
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
#include "types/ttype.h"
#include "types/type_table.h"

// The visible version of a heap row (storage/heap_read.h, whose search key
// cannot share a file with the let search's).
void copy_vi_row(Store *store, int16_t blk, int16_t slot, ZPVar *out);

namespace {

constexpr int kRows = 100000;
constexpr int kProbes = 1000;
constexpr int kBatch = 2000;  // rows per loading transaction

Table *objs = nullptr;
Index *obj_idx2 = nullptr;
int col_type = 0, col_name = 0;
std::vector<int32_t> probes;

using bench_cata::begin_trans;

void env() {
  static std::once_flag once;
  std::call_once(once, [] {
    bench_cata::boot("cscan", 256, 128);
    try {
      TransCtl *b = nullptr;
      objs = get_sys_table(0, "SYS_OBJECTS");
      foreach_cell(c, objs->indexes) {
        auto *x = static_cast<Index *>(lfirst(c));
        if (std::strcmp(x->index_name, "OBJ_IDX2") == 0) obj_idx2 = x;
      }
      if (objs == nullptr || obj_idx2 == nullptr) std::abort();
      col_type = cata_col_no(objs, "OBJ_TYPE");
      col_name = cata_col_no(objs, "OBJ_NAME");
      char name[32];
      for (int i = 0; i < kRows; i++) {
        if (i % kBatch == 0) b = begin_trans(false);
        Record *r = make_record(curr_mem(), objs->field_num);
        std::snprintf(name, sizeof name, "OBJECT_%d", i);
        set_field_i4(r, objs, "DB_ID", 1);
        set_field_i4(r, objs, "USER_ID", 1);
        set_field_i4(r, objs, "SCHEMA_ID", 1);
        set_field_i4(r, objs, "OBJ_ID", 1048576 + i);
        set_field_str(r, objs, "OBJ_NAME", name);
        set_field_i4(r, objs, "OBJ_TYPE", 1 + i % 30);
        set_field_bool(r, objs, "IS_SYS", 0);
        insert_table_row(objs, r, 0);
        for (int k = 0; k < r->col_num; k++) var_free(&r->cols[k]);
        mc_free(r);
        if (i % kBatch == kBatch - 1 || i == kRows - 1) tx_model->commit_trans(b);
      }
      begin_trans(true);
    } catch (const ZPEx &e) {
      std::fprintf(stderr, "bench set-up: error %d\n", e.number);
      std::abort();
    }
    std::mt19937 rng(7);
    for (int i = 0; i < kProbes; i++) probes.push_back(1048576 + static_cast<int32_t>(rng() % kRows));
  });
}

void BM_CScanProbe(benchmark::State &st) {
  env();
  MemCtx *ctx = curr_mem();
  int64_t sum = 0;
  for (auto _ : st) {
    for (int32_t id : probes) {
      ZPVar key{};
      std::memcpy(key.val.bytes, &id, 4);
      key.len = 4;
      key.flags = VAR_NOTNULL;
      CScanHold s(cscan_new(ctx, 1, objs, "OBJ_ID", &key, false));
      if (!s->begin() || !s->next()) std::abort();
      sum += get_field_i4(s.get(), "OBJ_TYPE");
      char *name = get_field_str(s.get(), "OBJ_NAME");
      sum += name[0];
      mc_free(name);
    }
  }
  benchmark::DoNotOptimize(sum);
  st.SetItemsProcessed(st.iterations() * kProbes);
}

void BM_HandProbe(benchmark::State &st) {
  env();
  Key *k = key_alloc(2);
  k->n = 2;
  for (int i = 0; i < 2; i++) {
    KeyCol *c = key_col(k, i);
    c->type = obj_idx2->key_types[i];
    c->val.len = 4;
    c->val.flags = VAR_NOTNULL;
  }
  const int32_t db = 1;
  std::memcpy(key_col(k, 0)->val.val.bytes, &db, 4);
  XVector1K<long long> pos;
  ZPVar row{};
  int64_t sum = 0;
  for (auto _ : st) {
    for (int32_t id : probes) {
      std::memcpy(key_col(k, 1)->val.val.bytes, &id, 4);
      int n = 0;
      LetPair *lp = pick_btlets(obj_idx2, 0, k, n, 0, true);
      pos.count = 0;
      for (int i = 0; i < n; i++) btlet_get_rowposs(get_store(lp[i].sto_no), k, 2, -1LL, pos);
      mc_free(lp);
      if (pos.count != 1) std::abort();
      uint64_t p = static_cast<uint64_t>(pos[0]);
      uint16_t node;
      uint32_t sto, split;
      get_major_info(row_pos_store(p), node, sto, split);
      copy_vi_row(get_store(sto), row_pos_blk(p), row_pos_slot(p), &row);
      if (var_is_null(&row)) std::abort();
      const auto *body = reinterpret_cast<const SRow *>(var_data(&row) + ROW_HDR_LEN);
      int len = 0;
      int32_t type = 0;
      std::memcpy(&type, srow_col(body, col_type, &len), 4);
      const char *name = srow_col(body, col_name, &len);
      sum += type + name[0];
    }
  }
  benchmark::DoNotOptimize(sum);
  var_free(&row);
  pos.clear();
  key_free(k);
  st.SetItemsProcessed(st.iterations() * kProbes);
}

}  // namespace

BENCHMARK(BM_CScanProbe)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HandProbe)->Unit(benchmark::kMicrosecond);
