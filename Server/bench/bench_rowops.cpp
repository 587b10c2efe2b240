// Loading rows through the table-row operations: 1,000,000 rows (INTEGER
// key, VARCHAR(32), NUMERIC(12,2)) into a heap table with one B-tree index
// on the key, through insert_table_row, 10,000 rows per committed
// transaction. The anchor is PostgreSQL 15 loading the same rows with
// prepared INSERTs in 10,000-row transactions: rowops_vs_pg.sh runs both on
// this machine and prints the ratio.
//
// The system lives in a temporary directory: global and local system
// spaces, undo spaces, a data space, the buffer pool, the redo log and the
// lock and transaction managers, with the system tables opened as at boot;
// the table is defined by its catalog rows and opened by the table loader.
#include <benchmark/benchmark.h>

#include "bench_cata_env.h"
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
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
#include "catalog/tab_load.h"
#include "catalog/tab_open.h"
#include "catalog/table_row.h"
#include "types/cast.h"
#include "types/numeric/decimal.h"
#include "charset/charset.h"
#include "frame/error.h"
#include "frame/logfile.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/params.h"
#include "frame/process.h"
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
#include "storage/gstore_ops.h"
#include "storage/heap_change.h"
#include "storage/mount.h"
#include "storage/ov_store.h"
#include "storage/record.h"
#include "storage/row_image.h"
#include "storage/srow.h"
#include "storage/store.h"
#include "storage/tablespace.h"
#include "storage/tmp_store.h"
#include "txn/deadlock.h"
#include "txn/glock.h"
#include "txn/lock.h"
#include "txn/trans_model.h"
#include "txn/transctl.h"
#include "txn/undo_maint.h"
#include "txn/undo_space.h"
#include "txn/xlog.h"
#include "types/registry.h"
#include "types/ttype.h"
#include "types/type_table.h"

namespace {

constexpr int kRows = 1000000;
constexpr int kBatch = 10000;  // rows per transaction
constexpr int kTableId = 1001;

Table *tab = nullptr;

using bench_cata::begin_trans;

void put_row(const char *systab, const std::function<void(Record *, Table *)> &fill) {
  Table *t = get_sys_table(0, systab);
  Record *r = make_record(curr_mem(), t->field_num);
  fill(r, t);
  insert_table_row(t, r, 0);
}

// The catalog rows of CREATE TABLE T1 (ID INTEGER NOT NULL, NAME
// VARCHAR(32), AMT NUMERIC(12,2)) with its heap store.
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
    set_field_i4(r, t, "FIELD_NUM", 3);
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
    bool varying, not_null;
  };
  const Col cols[] = {{"ID", "INTEGER", -1, false, true}, {"NAME", "CHAR", 32, true, false},
                      {"AMT", "NUMERIC", (12 << 16) | 2, false, false}};
  for (int i = 0; i < 3; i++) {
    put_row("SYS_COLUMNS", [&](Record *r, Table *t) {
      set_field_i4(r, t, "DB_ID", 1);
      set_field_i4(r, t, "TABLE_ID", kTableId);
      set_field_str(r, t, "COL_NAME", cols[i].name);
      set_field_i4(r, t, "COL_NO", i);
      set_field_i4(r, t, "DOMAIN_ID", 0);
      set_field_str(r, t, "TYPE_NAME", cols[i].type);
      set_field_i4(r, t, "SCALE", cols[i].scale);
      set_field_bool(r, t, "VARYING", cols[i].varying ? 1 : 0);
      set_field_bool(r, t, "NOT_NULL", cols[i].not_null ? 1 : 0);
      set_field_bool(r, t, "IS_SERIAL", 0);
      set_field_i4(r, t, "SERIAL_ID", 0);
      set_field_char(r, t, "TIMESTAMP_T", "n");
      set_field_i1(r, t, "ON_NULL", 0);
    });
  }
  tx_model->commit_trans(b);
  b = begin_trans(false);
  tab = disk_open_table(1, 1, kTableId, "T1");
  tx_model->commit_trans(b);
  if (tab == nullptr) std::abort();
  // One B-tree index on ID, attached as the index loader will.
  auto *x = static_cast<Index *>(mc_alloc0(tab->mem, index_size(1)));
  x->db_id = 1;
  x->table_id = kTableId;
  x->index_id = 5001;
  x->index_type = IDX_BTREE;
  x->table = tab;
  x->mem = tab->mem;
  x->index_name = mc_strdup(tab->mem, "T1_ID");
  x->key_num = 1;
  x->valid = IDX_VALID;
  x->parti_num = 1;
  x->subparti_num = 1;
  x->partis = static_cast<IdxParti *>(mc_alloc0(tab->mem, sizeof(IdxParti)));
  x->copy_num = 1;
  x->tab_kind = TAB_HEAP;
  parse_index_keys(tab, x, "ID");
  x->key_fnos = static_cast<int16_t *>(mc_alloc(tab->mem, sizeof(int16_t)));
  x->key_types = static_cast<uint16_t *>(mc_alloc(tab->mem, sizeof(uint16_t)));
  x->key_fnos[0] = static_cast<int16_t>(x->fields[0].field_no);
  x->key_types[0] = static_cast<uint16_t>(x->fields[0].type_id & 0x7FFF);
  b = begin_trans(false);
  if (open_btidx_parti(x, 0, create_gstore(key, 1, 0, 0, 0)) != 1) std::abort();
  tx_model->commit_trans(b);
  tab->indexes = cata_lappend(tab->indexes, x);
}

void env() {
  static std::once_flag once;
  std::call_once(once, [] {
    bench_cata::boot("rowops", 1024, 256);
    try {
      init_converts_map();
      // Index splits take cluster-wide locks.
      init_glock_mgr(8192);
      init_global_dead_lock_checker(8192);
      sys_state = 1;
      std::thread([] { glock_msg_handle_daem(curr_thd()); }).detach();
      init_table_mgr();
      define_table();
    } catch (const ZPEx &e) {
      std::fprintf(stderr, "bench set-up: error %d %s\n", e.number, curr_thd()->err_msg);
      std::abort();
    }
  });
}

// The rows of the load: key i, a name of 20 to 32 characters and i / 100
// (cents) as NUMERIC(12,2) at scale 2.
void BM_InsertTableRow(benchmark::State &st) {
  env();
  int next = 0;
  char name[40];
  for (auto _ : st) {
    TransCtl *b = nullptr;
    for (int i = 0; i < kRows; i++, next++) {
      if (i % kBatch == 0) b = begin_trans(false);
      Record *r = make_record(curr_mem(), 3);
      std::memcpy(r->cols[0].val.bytes, &next, 4);
      r->cols[0].len = 4;
      r->cols[0].flags = VAR_NOTNULL;
      int n = std::snprintf(name, sizeof name, "name-%08d-%0*d", next, next % 13, 0);
      var_set_bytes(&r->cols[1], name, static_cast<uint32_t>(n));
      r->cols[1].len = static_cast<uint32_t>(n);
      r->cols[1].flags |= VAR_NOTNULL;
      Decimal d{};
      d.flag = 2;
      uint64_t cents = static_cast<uint64_t>(next) * 7 % 10000000000ULL;
      std::memcpy(d.mag, &cents, 8);
      int len = dec_fix_len(&d);
      var_set_bytes(&r->cols[2], &d, static_cast<uint32_t>(len));
      r->cols[2].len = static_cast<uint32_t>(len);
      r->cols[2].flags |= VAR_NOTNULL;
      insert_table_row(tab, r, 0);
      for (int k = 0; k < 3; k++) var_free(&r->cols[k]);
      mc_free(r);
      if (i % kBatch == kBatch - 1 || i == kRows - 1) tx_model->commit_trans(b);
    }
  }
  st.SetItemsProcessed(st.iterations() * kRows);
}

}  // namespace

BENCHMARK(BM_InsertTableRow)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
