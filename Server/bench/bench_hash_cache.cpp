// Building the row hash cache of a table of 1,000,000 rows (K INTEGER,
// C VARCHAR(20), hashed by K) beside the sequential scan of the same rows
// (SeqScan over its embedded USeqScan, no target values), in one process.
// The goal: the build within twice the scan's time. The cache's size
// (shared-pool blocks, large pieces and the bucket array) is reported as
// the counter cache_MB.
//
// Lookups through the cache: BM_HashScanLookup runs 10,000 whole
// executions (init, begin, next until false, stop, clean) of a HashScan
// over the cached table, its key a statement parameter bound to an
// existing K, its residual filter K = the parameter as the planner makes
// it; BM_BtIdxLookup the same lookups through a BtIdxScan on a unique
// B-tree index over K. Both deliver K and C. The goal: the lookup through
// the cache at least twice as fast.
//
// The system lives in a temporary directory (bench_cata_env.h); the table
// is defined by its catalog rows, opened by the table loader and filled
// through insert_table_row in committed transactions of 10,000 rows; the
// index is a hand-made index record filled beside the rows.
#include <benchmark/benchmark.h>

#include "bench_cata_env.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "catalog/exec_calls.h"
#include "catalog/tab_hcache.h"
#include "catalog/tab_load.h"
#include "catalog/tab_open.h"
#include "catalog/table.h"
#include "catalog/table_row.h"
#include "catalog/cscan.h"
#include "catalog/index.h"
#include "executor/expr_build.h"
#include "executor/expr_param.h"
#include "executor/hashscan.h"
#include "executor/idxscan.h"
#include "executor/scan.h"
#include "executor/seqscan.h"
#include "executor/workspace.h"
#include "storage/btidx.h"
#include "types/registry.h"
#include "types/type_table.h"
#include "storage/gstore_ops.h"
#include "storage/record.h"
#include "frame/process.h"
#include "frame/thd.h"
#include "txn/deadlock.h"
#include "txn/glock.h"
#include "types/cast.h"

namespace {

constexpr int kRows = 1000000;
constexpr int kBatch = 10000;
constexpr int kTableId = 1001;

Table *tab = nullptr;

// The unique B-tree index over K of the lookup comparison.
uint16_t g_types[1] = {TID_I4};
IdxParti g_partis[1] = {};
alignas(Index) char g_xbuf[index_size(1)] = {};
Index &g_x = *reinterpret_cast<Index *>(g_xbuf);

Index *find_index(int db_id, int table_id, int index_id) {
  return db_id == 1 && table_id == kTableId && index_id == static_cast<int>(g_x.index_id) ? &g_x : nullptr;
}

void define_index() {
  g_x.db_id = 1;
  g_x.table_id = kTableId;
  g_x.index_id = 9;
  g_x.index_name = const_cast<char *>("IDX_K");
  g_x.table = tab;
  g_x.mem = curr_mem();
  g_x.key_types = g_types;
  g_x.key_num = 1;
  g_x.fields[0].field_no = 0;
  g_x.fields[0].type_id = TID_I4;
  g_x.valid = IDX_VALID;
  g_x.is_unique = true;
  g_x.parti_num = 1;
  g_x.subparti_num = 1;
  g_x.copy_num = 1;
  g_x.partis = g_partis;
  btidx_find_index = find_index;
  TransCtl *b = bench_cata::begin_trans(false);
  uint32_t head = create_gstore((1ULL << 32) | kTableId, 1, 0, 0, 0);
  tx_model->commit_trans(b);
  if (head == 0 || open_btidx_parti(&g_x, 0, head) != 1) std::abort();
}

using bench_cata::begin_trans;

void put_row(const char *systab, const std::function<void(Record *, Table *)> &fill) {
  Table *t = get_sys_table(0, systab);
  Record *r = make_record(curr_mem(), t->field_num);
  fill(r, t);
  insert_table_row(t, r, 0);
}

// The catalog rows of CREATE TABLE T1 (K INTEGER, C VARCHAR(20)) with its
// heap store.
void define_table() {
  TransCtl *b = begin_trans(false);
  const uint64_t key = (1ULL << 32) | kTableId;
  uint32_t gno = create_gstore(key, 1, 0, 0, 0);
  put_row("SYS_OBJECTS", [](Record *r, Table *t) {
    set_field_i4(r, t, "DB_ID", 1);
    set_field_i4(r, t, "USER_ID", 1);
    set_field_i4(r, t, "SCHEMA_ID", 1);
    set_field_i4(r, t, "OBJ_ID", kTableId);
    set_field_str(r, t, "OBJ_NAME", "T1");
    set_field_i4(r, t, "OBJ_TYPE", 5);
    set_field_bool(r, t, "IS_SYS", 0);
    set_field_bool(r, t, "DROPED", 0);
  });
  put_row("SYS_TABLES", [&](Record *r, Table *t) {
    set_field_i4(r, t, "DB_ID", 1);
    set_field_i4(r, t, "USER_ID", 1);
    set_field_i4(r, t, "SCHEMA_ID", 1);
    set_field_i4(r, t, "TABLE_ID", kTableId);
    set_field_str(r, t, "TABLE_NAME", "T1");
    set_field_i4(r, t, "TABLE_TYPE", 0);
    set_field_i4(r, t, "TEMP_TYPE", 0);
    set_field_i4(r, t, "FIELD_NUM", 2);
    set_field_i4(r, t, "HOTSPOT_NUM", 1);
    set_field_i4(r, t, "GSTO_NO", static_cast<int>(gno));
    set_field_i4(r, t, "ANA_POLICY", 1);
    set_field_i4(r, t, "COPY_NUM", 1);
    set_field_i4(r, t, "PCTFREE", 10);
    set_field_bool(r, t, "USE_CACHE", 1);
    set_field_bool(r, t, "ONLINE", 1);
    set_field_bool(r, t, "IS_SYS", 0);
    set_field_i4(r, t, "ZLS_PID", 0);
    set_field_bool(r, t, "ON_COMMIT_DEL", 0);
    set_field_bool(r, t, "ENA_TRANS", 1);
    set_field_bool(r, t, "ENA_LOGGING", 1);
    set_field_bool(r, t, "VALID", 1);
    set_field_bool(r, t, "REG_MODIFY", 0);
    set_field_bool(r, t, "SLOW_MODIFY", 0);
    set_field_i4(r, t, "ACL_MASK", 15);
    set_field_i8(r, t, "RECORD_NUM", 0);
    set_field_i4(r, t, "ENCRY_ID", 0);
    set_field_i4(r, t, "STO_ZONE", 0);
    set_field_i4(r, t, "COMPRESS_LEVEL", 0);
  });
  struct Col {
    const char *name, *type;
    int32_t scale;
    bool varying;
  };
  const Col cols[] = {{"K", "INTEGER", -1, false}, {"C", "CHAR", 20, true}};
  for (int i = 0; i < 2; i++) {
    put_row("SYS_COLUMNS", [&](Record *r, Table *t) {
      set_field_i4(r, t, "DB_ID", 1);
      set_field_i4(r, t, "TABLE_ID", kTableId);
      set_field_str(r, t, "COL_NAME", cols[i].name);
      set_field_i4(r, t, "COL_NO", i);
      set_field_i4(r, t, "DOMAIN_ID", 0);
      set_field_str(r, t, "TYPE_NAME", cols[i].type);
      set_field_i4(r, t, "SCALE", cols[i].scale);
      set_field_bool(r, t, "VARYING", cols[i].varying ? 1 : 0);
      set_field_bool(r, t, "NOT_NULL", 0);
      set_field_bool(r, t, "IS_SERIAL", 0);
      set_field_i4(r, t, "SERIAL_ID", 0);
      set_field_char(r, t, "TIMESTAMP_T", "n");
      set_field_i1(r, t, "ON_NULL", 0);
    });
  }
  tx_model->commit_trans(b);
}

Table *open_t1() {
  TransCtl *b = begin_trans(false);
  Table *t = disk_open_table(1, 1, kTableId, "T1");
  tx_model->commit_trans(b);
  if (t == nullptr) std::abort();
  return t;
}

void fill() {
  char text[40];
  TransCtl *b = nullptr;
  for (int i = 0; i < kRows; i++) {
    if (i % kBatch == 0) b = begin_trans(false);
    Record *r = make_record(curr_mem(), 2);
    std::memcpy(r->cols[0].val.bytes, &i, 4);
    r->cols[0].len = 4;
    r->cols[0].flags = VAR_NOTNULL;
    int n = std::snprintf(text, sizeof text, "row-%08d-%07d", i, i * 7 % 9999991);
    var_set_bytes(&r->cols[1], text, static_cast<uint32_t>(n));
    r->cols[1].len = static_cast<uint32_t>(n);
    r->cols[1].flags |= VAR_NOTNULL;
    const ROWID id = insert_table_row(tab, r, 0);
    insert_btidx(&g_x, r, static_cast<long long>(id.pos), false);
    var_free(&r->cols[1]);
    mc_free(r);
    if (i % kBatch == kBatch - 1 || i == kRows - 1) tx_model->commit_trans(b);
  }
}

void env() {
  static std::once_flag once;
  std::call_once(once, [] {
    bench_cata::boot("hash_cache", 16384, 512);
    try {
      init_converts_map();
      init_table_mgr();
      // The cache's chain may hold the whole table.
      max_hash_mem = 1024;
      init_sga_mgr(512);
      define_table();
      tab = open_t1();
      // The index's let splits take cluster-wide locks, granted by the
      // lock manager's message thread once the services run.
      init_glock_mgr(8192);
      init_global_dead_lock_checker(8192);
      sys_state = 1;
      std::thread([] { glock_msg_handle_daem(curr_thd()); }).detach();
      define_index();
      fill();
    } catch (const ZPEx &e) {
      std::fprintf(stderr, "bench set-up: error %d %s\n", e.number, curr_thd()->err_msg);
      std::abort();
    }
  });
}

// Every row of T1 through the sequential scan (no target values).
void BM_SeqScanRows(benchmark::State &st) {
  env();
  int64_t rows = 0;
  for (auto _ : st) {
    TransCtl *b = begin_trans(true);
    const int32_t saved = cat_ws_counter();
    cat_set_ws_counter(0);
    Scan *s = cat_seq_scan(curr_mem(), tab, nullptr, 0, nullptr, false);
    std::vector<char> ws(static_cast<size_t>(cat_ws_counter()) + 8, 0);
    cat_set_ws_counter(saved);
    rows = 0;
    cat_scan_init(s, ws.data());
    if (cat_scan_begin(s, ws.data()))
      while (cat_scan_next(s, ws.data())) rows++;
    cat_scan_stop(s, ws.data());
    cat_scan_clean(s, ws.data());
    tx_model->commit_trans(b);
  }
  if (rows != kRows) st.SkipWithError("the scan missed rows");
  st.SetItemsProcessed(st.iterations() * kRows);
}

// The cache of T1 by K, built from its stored rows.
void BM_BuildHashCache(benchmark::State &st) {
  env();
  static int32_t keys[1] = {0};
  tab->hash_key_num = 1;
  tab->hash_keys = keys;
  double mb = 0;
  for (auto _ : st) {
    TransCtl *b = begin_trans(true);
    build_tab_hash_cache(tab);
    tx_model->commit_trans(b);
    st.PauseTiming();
    if (tab->hash_buckets == nullptr) {
      st.SkipWithError("no cache was built");
      break;
    }
    int blocks = 0, free = 0, peak = 0, size = 0;
    get_sga_mem_info(&blocks, &free, &peak, &size);
    mb = (static_cast<double>(tab->row_cache.blk_num) * size + static_cast<double>(tab->row_cache.large_bytes) +
          sizeof(void *) * HCACHE_BUCKETS) /
         (1024.0 * 1024.0);
    drop_tab_hash_cache(tab);
    st.ResumeTiming();
  }
  st.counters["cache_MB"] = mb;
  st.SetItemsProcessed(st.iterations() * kRows);
}

constexpr int kLookups = 10000;

// Existing keys spread over the table.
std::vector<int32_t> lookup_keys() {
  std::vector<int32_t> keys;
  for (int j = 0; j < kLookups; j++) keys.push_back(static_cast<int32_t>((static_cast<int64_t>(j) * 7919) % kRows));
  return keys;
}

Eval **lookup_targets(MemCtx *m) {
  auto **t = static_cast<Eval **>(mc_alloc0(m, sizeof(Eval *) * 2));
  for (int c = 0; c < 2; c++) t[c] = make_field_val(m, tab, c, 0, 0);
  return t;
}

// Runs op once per key with the key bound to the statement's parameter;
// the rows found.
int64_t run_lookups(benchmark::State &st, Scan *op, std::string &ws) {
  std::vector<int32_t> keys = lookup_keys();
  BoundParam bp{};
  bp.type_id = TID_I4;
  Thd *t = curr_thd();
  t->bound_param_num = 1;
  t->bound_params = &bp;
  int64_t found = 0;
  for (auto _ : st) {
    TransCtl *b = begin_trans(true);
    found = 0;
    for (int32_t k : keys) {
      var_set_bytes(&bp.value, &k, 4);
      bp.value.flags |= VAR_NOTNULL;
      op->init(ws.data());
      if (op->begin(ws.data()))
        while (op->next(ws.data())) found++;
      op->stop(ws.data());
      op->clean(ws.data());
    }
    tx_model->commit_trans(b);
  }
  t->bound_param_num = 0;
  t->bound_params = nullptr;
  var_free(&bp.value);
  st.SetItemsProcessed(st.iterations() * kLookups);
  return found;
}

void BM_HashScanLookup(benchmark::State &st) {
  env();
  static int32_t keys[1] = {0};
  tab->hash_key_num = 1;
  tab->hash_keys = keys;
  {
    TransCtl *b = begin_trans(true);
    build_tab_hash_cache(tab);
    tx_model->commit_trans(b);
  }
  if (tab->hash_buckets == nullptr) {
    st.SkipWithError("no cache was built");
    return;
  }
  MemCtx *m = curr_mem();
  const int32_t saved = ws_counter();
  set_ws_counter(0);
  auto *key = static_cast<IKey *>(mc_alloc0(m, ikey_size(1)));
  key->num = 1;
  ikey_slots(key)[0] = make_param_node(m, TID_I4, nullptr, 0, 0);
  auto *op = new (mc_alloc0(m, sizeof(HashScan))) HashScan(m, tab, lookup_targets(m), 2, key, nullptr, 1, 1);
  Operator *eq = get_operator("=", sys_dtypes[TID_I4], sys_dtypes[TID_I4]);
  op->set_residual(make_oper_node(m, eq, make_scan_data(m, op, 0, TID_I4), make_param_node(m, TID_I4, nullptr, 0, 0),
                                  nullptr));
  std::string ws(static_cast<size_t>(ws_counter()) + 8, '\0');
  set_ws_counter(saved);
  if (run_lookups(st, op, ws) != kLookups) st.SkipWithError("the lookups missed rows");
  drop_tab_hash_cache(tab);
}

void BM_BtIdxLookup(benchmark::State &st) {
  env();
  MemCtx *m = curr_mem();
  const int32_t saved = ws_counter();
  set_ws_counter(0);
  auto *k = static_cast<IKey *>(mc_alloc0(m, ikey_size(1)));
  k->num = 1;
  ikey_slots(k)[0] = make_param_node(m, TID_I4, nullptr, 0, 0);
  auto *op = new (mc_alloc0(m, sizeof(BtIdxScan))) BtIdxScan(m, &g_x, lookup_targets(m), 2, nullptr, nullptr, 0,
                                                             nullptr, nullptr, 0, nullptr, k, k, 1, nullptr, nullptr,
                                                             nullptr, false, false, 1, 1);
  std::string ws(static_cast<size_t>(ws_counter()) + 8, '\0');
  set_ws_counter(saved);
  if (run_lookups(st, op, ws) != kLookups) st.SkipWithError("the lookups missed rows");
}

}  // namespace

BENCHMARK(BM_SeqScanRows)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_BuildHashCache)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_HashScanLookup)->Unit(benchmark::kMicrosecond)->Iterations(20)->UseRealTime();
BENCHMARK(BM_BtIdxLookup)->Unit(benchmark::kMicrosecond)->Iterations(20)->UseRealTime();
