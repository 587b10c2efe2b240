// Building the row hash cache of a table of 1,000,000 rows (K INTEGER,
// C VARCHAR(20), hashed by K) beside the sequential scan of the same rows
// (SeqScan over its embedded USeqScan, no target values), in one process.
// The goal: the build within twice the scan's time. The cache's size
// (shared-pool blocks, large pieces and the bucket array) is reported as
// the counter cache_MB.
//
// The system lives in a temporary directory (bench_cata_env.h); the table
// is defined by its catalog rows, opened by the table loader and filled
// through insert_table_row in committed transactions of 10,000 rows.
#include <benchmark/benchmark.h>

#include "bench_cata_env.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

#include "catalog/exec_calls.h"
#include "catalog/tab_hcache.h"
#include "catalog/tab_load.h"
#include "catalog/tab_open.h"
#include "catalog/table.h"
#include "catalog/table_row.h"
#include "catalog/cscan.h"
#include "executor/scan.h"
#include "executor/seqscan.h"
#include "storage/gstore_ops.h"
#include "storage/record.h"
#include "types/cast.h"

namespace {

constexpr int kRows = 1000000;
constexpr int kBatch = 10000;
constexpr int kTableId = 1001;

Table *tab = nullptr;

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
    insert_table_row(tab, r, 0);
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

}  // namespace

BENCHMARK(BM_SeqScanRows)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_BuildHashCache)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
