// The B-tree index build over a filled table: 1,000,000 rows (K INTEGER,
// S VARCHAR(32), N NUMERIC(12,2)) in a heap table's chain of global stores
// with one B-tree index over K, loaded 10,000 rows per commit; then a second
// B-tree, over S, built with build_btree_index (row by row through the
// storage walker). The anchor is PostgreSQL 15's CREATE INDEX over the same
// rows, run side by side by idx_build_vs_pg.sh, which prints the ratio.
// Goal: within 4x.
//
//   BM_BuildSecondIndex   the build of the index over S (a fresh index
//                         partition each run); counter lets
//   BM_WalkAnchor         the same storage walk of visible rows reading S,
//                         without index entries: the scan's share
//
// Row i (1-based) is K = (i * 7919) mod 1000003, S = 'name' followed by
// (i * 48271) mod 2147483647, N = (i mod 100000) / 100, as the script's
// SQL makes them.
//
// The system lives in a temporary directory removed at exit: global and
// local system spaces, undo spaces, a data space of 8 MiB chunks that grows
// as stores are added, a buffer pool that holds the table and its indexes,
// write-back and maintenance threads, the redo log, the lock tables and
// this node as the master of its store groups.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "catalog/index.h"
#include "catalog/table.h"
#include "executor/expr_build.h"
#include "executor/expr_eval.h"
#include "executor/idx_build.h"
#include "executor/scan.h"
#include "executor/uscan.h"
#include "frame/error.h"
#include "frame/logfile.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/params.h"
#include "frame/process.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "bench_store_env.h"
#include "storage/btidx.h"
#include "storage/buffer.h"
#include "storage/bufio.h"
#include "storage/bufmaint.h"
#include "storage/ctlfile.h"
#include "storage/datafile.h"
#include "storage/expr_iface.h"
#include "storage/gstore.h"
#include "storage/gstore_ctl.h"
#include "storage/gstore_lookup.h"
#include "storage/gstore_ops.h"
#include "storage/heap_change.h"
#include "storage/heap_row.h"
#include "storage/mount.h"
#include "storage/ov_store.h"
#include "storage/record.h"
#include "storage/row_image.h"
#include "storage/store.h"
#include "storage/tablespace.h"
#include "storage/tmp_store.h"
#include "txn/deadlock.h"
#include "txn/glock.h"
#include "txn/lock.h"
#include "txn/trans_model.h"
#include "txn/transctl.h"
#include "txn/undo_log.h"
#include "txn/undo_maint.h"
#include "txn/undo_space.h"
#include "txn/xlog.h"
#include "types/numeric/decimal.h"
#include "types/registry.h"
#include "types/ttype.h"
#include "types/type_table.h"

namespace {

using bench_store::major;
using bench_store::pretend_checkpoint;

constexpr int kRows = 1000000;
constexpr int kPerCommit = 10000;
constexpr int64_t kMiB = 1024 * 1024;
constexpr int kDbId = 1;
constexpr int kTableId = 78;
constexpr uint64_t kObjKey = static_cast<uint64_t>(kDbId) << 32 | kTableId;
enum { C_K, C_S, C_N, C_NUM };



// ---- the table and its indexes ---------------------------------------------------

Table g_tab{};
Field g_fields[C_NUM];

struct BenchIndex {
  uint16_t types[1] = {};
  IdxParti partis[1] = {};
  alignas(Index) char buf[index_size(1)] = {};
  Index &x = *reinterpret_cast<Index *>(buf);
};
BenchIndex g_by_k, g_by_s;

void setup_index(BenchIndex &b, int id, int col, int type) {
  b.types[0] = static_cast<uint16_t>(type);
  b.x.db_id = kDbId;
  b.x.table_id = kTableId;
  b.x.index_id = static_cast<uint32_t>(id);
  b.x.index_name = const_cast<char *>(col == C_K ? "IDX_K" : "IDX_S");
  b.x.table = &g_tab;
  b.x.mem = curr_mem();
  b.x.key_types = b.types;
  b.x.key_num = 1;
  b.x.fields[0].field_no = col;
  b.x.fields[0].type_id = type;
  b.x.valid = IDX_VALID;
  b.x.parti_num = 1;
  b.x.subparti_num = 1;
  b.x.copy_num = 1;
  b.x.partis = b.partis;
}

Index *find_index(int db_id, int table_id, int index_id) {
  if (db_id != kDbId || table_id != kTableId) return nullptr;
  if (index_id == static_cast<int>(g_by_k.x.index_id)) return &g_by_k.x;
  if (index_id == static_cast<int>(g_by_s.x.index_id)) return &g_by_s.x;
  return nullptr;
}

// A fresh partition: a new head let and its list loaded.
void new_partition(BenchIndex &b) {
  if (b.partis[0].lets) close_btidx_parti(&b.x, 0);
  uint32_t head = create_gstore(kObjKey, 1, 0, 0, 0);
  if (head == 0 || open_btidx_parti(&b.x, 0, head) != 1) std::abort();
}

void setup_table() {
  const char *names[] = {"K", "S", "N"};
  int tids[] = {TID_I4, TID_CHAR, TID_NUM};
  for (int i = 0; i < C_NUM; i++) {
    g_fields[i].name = const_cast<char *>(names[i]);
    g_fields[i].type = sys_dtypes[tids[i]];
  }
  g_fields[C_S].varying = true;
  g_fields[C_S].scale = 32;
  g_fields[C_N].scale = dec_word(12, 2);
  g_tab.db_id = kDbId;
  g_tab.obj_id = kTableId;
  g_tab.name = const_cast<char *>("T");
  g_tab.field_num = C_NUM;
  g_tab.fields = g_fields;
  g_tab.gsto_no = create_gstore(kObjKey, 1, 0, 0, 0);
  g_tab.gsto_nos = &g_tab.gsto_no;
  setup_index(g_by_k, 5, C_K, TID_I4);
  setup_index(g_by_s, 6, C_S, TID_CHAR);
  btidx_find_index = find_index;
}

// ---- the system ----------------------------------------------------------------

void setup_env() {
  static std::once_flag once;
  std::call_once(once, [] {
    bench_store::boot("idx_build", 256);
    setup_table();
  });
}

// The rows, 10,000 per commit, each into the tail store of the chain (a
// full one gets another behind it) and into the index over K.
void fill_table() {
  static bool filled = false;
  if (filled) return;
  filled = true;
  pretend_checkpoint();
  new_partition(g_by_k);
  Record *r = make_record(curr_mem(), C_NUM);
  uint32_t tail = g_tab.gsto_no;
  Store *s = major(tail);
  for (int i = 1; i <= kRows; i++) {
    if (i % kPerCommit == 1) tx_model->begin_command(false);
    int32_t k = static_cast<int32_t>(static_cast<int64_t>(i) * 7919 % 1000003);
    std::string sv = "name" + std::to_string(static_cast<int64_t>(i) * 48271 % 2147483647);
    std::string nv = std::to_string(i % 100000 / 100) + "." + std::to_string(i % 100000 % 100 / 10) +
                     std::to_string(i % 10);
    Decimal d{};
    str2numeric(nv.data(), static_cast<int>(nv.size()), &d, dec_word(12, 2));
    int dl = dec_fix_len(&d);
    var_set_bytes(&r->cols[C_K], &k, 4);
    var_set_bytes(&r->cols[C_S], sv.data(), static_cast<uint32_t>(sv.size()));
    var_set_bytes(&r->cols[C_N], &d, static_cast<uint32_t>(dl));
    for (int c = 0; c < C_NUM; c++) r->cols[c].flags |= VAR_NOTNULL;
    Row *row = make_heap_row(curr_mem(), r, false);
    ROWID id{};
    int rc = insert_heap_row(s, row, 10, id, 0);
    if (rc == HEAP_FULL) {
      tail = append_gstore(g_tab.gsto_no, tail, nullptr);
      s = major(tail);
      rc = insert_heap_row(s, row, 10, id, 0);
    }
    if (rc != HEAP_OK) std::abort();
    mc_free(row);
    insert_btidx(&g_by_k.x, r, static_cast<long long>(id.pos), false);
    if (i % kPerCommit == 0) {
      tx_model->end_command();
      tx_model->commit_trans(curr_thd()->curr_trans);
    }
  }
  g_tab.record_num = kRows;
  pretend_checkpoint();
}

// ---- benchmarks -----------------------------------------------------------------

// Reports an error of the system's own and stops.
template <class Fn>
void or_die(Fn fn) {
  try {
    fn();
  } catch (const ZPEx &e) {
    std::fprintf(stderr, "error %d: %s\n", e.number, curr_thd()->err_msg);
    std::abort();
  }
}

void BM_BuildSecondIndex(benchmark::State &st) {
  or_die(setup_env);
  or_die(fill_table);
  for (auto _ : st) {
    st.PauseTiming();
    pretend_checkpoint();
    new_partition(g_by_s);
    tx_model->begin_command(false);
    st.ResumeTiming();
    or_die([] { build_btree_index(&g_by_s.x, &g_tab, false, 0, 0); });
    st.PauseTiming();
    tx_model->end_command();
    tx_model->commit_trans(curr_thd()->curr_trans);
    st.ResumeTiming();
  }
  st.counters["lets"] = g_by_s.partis[0].let_num;
  st.SetItemsProcessed(st.iterations() * kRows);
}

void BM_WalkAnchor(benchmark::State &st) {
  or_die(setup_env);
  or_die(fill_table);
  int32_t saved = ws_counter();
  set_ws_counter(0);
  Eval *cols[2] = {make_field_val(curr_mem(), &g_tab, -3, 0, 0), make_field_val(curr_mem(), &g_tab, C_S, 0, 0)};
  UISrcScan sc(cols, 2, nullptr);
  std::string ws(static_cast<size_t>(ws_counter()) + 8, '\0');
  set_ws_counter(saved);
  for (auto _ : st) {
    tx_model->begin_command(true);
    int64_t n = 0;
    sc.init(ws.data());
    for (uint32_t g = g_tab.gsto_no; g != 0; g = get_next_gstore(g, nullptr)) {
      UScanState *u = sc.st(ws.data());
      uint32_t split = 0;
      get_major_info(g, u->node, u->store_no, split);
      if (sc.begin(ws.data()))
        while (sc.next(ws.data())) n += u->targets[1].len;
      sc.stop(ws.data());
    }
    sc.clean(ws.data());
    tx_model->end_command();
    tx_model->commit_trans(curr_thd()->curr_trans);
    benchmark::DoNotOptimize(n);
  }
  st.SetItemsProcessed(st.iterations() * kRows);
}

}  // namespace

BENCHMARK(BM_BuildSecondIndex)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WalkAnchor)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
