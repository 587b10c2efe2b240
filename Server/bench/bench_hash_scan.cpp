// Equality lookups through a table's row hash cache against a unique B-tree
// index, in one process:
//
//   BM_HashScanLookup / BM_BtIdxLookup   10,000 lookups of existing keys in
//     a table of 1,000,000 rows (K INTEGER, C VARCHAR(20)) in a warm buffer
//     pool, each one a whole execution (init, begin, next until false,
//     stop, clean) whose key is a statement parameter bound to the key:
//     a HashScan over the table's cache (hashed by K) with the residual
//     filter K = the parameter, as the planner builds it, against a
//     BtIdxScan on a unique index over K. Both deliver K and C. Goal: the
//     cache at least twice as fast per lookup.
//
// Row i (1-based) is K = (i * 7919) mod 1000003, C = 'c' followed by i. The
// system lives in a temporary directory removed at exit.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "bench_store_env.h"
#include "catalog/index.h"
#include "catalog/tab_hcache.h"
#include "catalog/table.h"
#include "executor/cat_exec.h"
#include "executor/expr_build.h"
#include "executor/expr_param.h"
#include "executor/hashscan.h"
#include "executor/idxscan.h"
#include "executor/scan.h"
#include "executor/workspace.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "storage/btidx.h"
#include "storage/gstore_ops.h"
#include "storage/heap_change.h"
#include "storage/heap_row.h"
#include "storage/record.h"
#include "storage/row_image.h"
#include "txn/trans_model.h"
#include "txn/transctl.h"
#include "types/registry.h"
#include "types/type_table.h"

namespace {

using bench_store::major;
using bench_store::pretend_checkpoint;

constexpr int kRows = 1000000;
constexpr int kPerCommit = 10000;
constexpr int kLookups = 10000;
constexpr int kDbId = 1;
constexpr int kTableId = 94;
constexpr uint64_t kObjKey = static_cast<uint64_t>(kDbId) << 32 | kTableId;
enum { C_K, C_C, C_NUM };

Table g_tab{};
Field g_fields[C_NUM];
int32_t g_hash_keys[1] = {C_K};
uint16_t g_types[1] = {TID_I4};
IdxParti g_partis[1] = {};
alignas(Index) char g_xbuf[index_size(1)] = {};
Index &g_x = *reinterpret_cast<Index *>(g_xbuf);

int32_t k_of(int64_t i) { return static_cast<int32_t>(i * 7919 % 1000003); }

Index *find_index(int db_id, int table_id, int index_id) {
  return db_id == kDbId && table_id == kTableId && index_id == static_cast<int>(g_x.index_id) ? &g_x : nullptr;
}

template <class Fn>
void or_die(Fn fn) {
  try {
    fn();
  } catch (const ZPEx &e) {
    std::fprintf(stderr, "error %d: %s\n", e.number, curr_thd()->err_msg);
    std::abort();
  }
}

void setup_table() {
  const char *names[] = {"K", "C"};
  int tids[] = {TID_I4, TID_CHAR};
  for (int i = 0; i < C_NUM; i++) {
    g_fields[i].name = const_cast<char *>(names[i]);
    g_fields[i].type = sys_dtypes[tids[i]];
  }
  g_fields[C_C].varying = true;
  g_fields[C_C].scale = 20;
  g_tab.db_id = kDbId;
  g_tab.obj_id = kTableId;
  g_tab.name = const_cast<char *>("BIG");
  g_tab.obj_type = 5;
  g_tab.field_num = C_NUM;
  g_tab.fields = g_fields;
  g_tab.parti_num = 1;
  g_tab.subparti_num = 1;
  g_tab.gsto_no = create_gstore(kObjKey, 1, 0, 0, 0);
  g_tab.gsto_nos = &g_tab.gsto_no;
  g_tab.mem = &create_link_mem(curr_mem(), true)->head;
  g_tab.row_cache.ring.prev = g_tab.row_cache.ring.next = &g_tab.row_cache.ring;
  init_link_mem(&g_tab.row_cache.large, false, g_tab.mem);
  init_link_mem(&g_tab.row_cache.own, false, g_tab.mem);
  g_tab.hash_key_num = 1;
  g_tab.hash_keys = g_hash_keys;
  g_x.db_id = kDbId;
  g_x.table_id = kTableId;
  g_x.index_id = 9;
  g_x.index_name = const_cast<char *>("IDX_K");
  g_x.table = &g_tab;
  g_x.mem = curr_mem();
  g_x.key_types = g_types;
  g_x.key_num = 1;
  g_x.fields[0].field_no = C_K;
  g_x.fields[0].type_id = TID_I4;
  g_x.valid = IDX_VALID;
  g_x.is_unique = true;
  g_x.parti_num = 1;
  g_x.subparti_num = 1;
  g_x.copy_num = 1;
  g_x.partis = g_partis;
  btidx_find_index = find_index;
  uint32_t head = create_gstore(kObjKey, 1, 0, 0, 0);
  if (head == 0 || open_btidx_parti(&g_x, 0, head) != 1) std::abort();
}

// The rows, 10,000 per commit, into the tail store of the chain and into
// the index over K; then the cache over K.
void fill_table() {
  pretend_checkpoint();
  Record *r = make_record(curr_mem(), C_NUM);
  uint32_t tail = g_tab.gsto_no;
  Store *s = major(tail);
  for (int64_t i = 1; i <= kRows; i++) {
    if (i % kPerCommit == 1) tx_model->begin_command(false);
    int32_t k = k_of(i);
    std::string c = "c" + std::to_string(i);
    var_set_bytes(&r->cols[C_K], &k, 4);
    var_set_bytes(&r->cols[C_C], c.data(), static_cast<uint32_t>(c.size()));
    for (int col = 0; col < C_NUM; col++) r->cols[col].flags |= VAR_NOTNULL;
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
    insert_btidx(&g_x, r, static_cast<long long>(id.pos), false);
    if (i % kPerCommit == 0) {
      tx_model->end_command();
      tx_model->commit_trans(curr_thd()->curr_trans);
    }
  }
  pretend_checkpoint();
  tx_model->begin_command(true);
  build_tab_hash_cache(&g_tab);
  tx_model->end_command();
  tx_model->commit_trans(curr_thd()->curr_trans);
  if (g_tab.hash_buckets == nullptr) std::abort();
}

void setup_env() {
  static std::once_flag once;
  std::call_once(once, [] {
    bench_store::boot("hash_scan", 512);
    // The cache's entries live in the shared block pool.
    max_hash_mem = 1024;
    bench_store::add_spill(64, swap_buff_mem, 512);
    install_cat_exec_calls();
    or_die(setup_table);
    or_die(fill_table);
  });
}

std::vector<int32_t> lookup_keys() {
  std::vector<int32_t> keys;
  for (int j = 0; j < kLookups; j++) keys.push_back(k_of(1 + static_cast<int64_t>(j) * (kRows / kLookups)));
  return keys;
}

Eval **targets_of(MemCtx *m) {
  auto **t = static_cast<Eval **>(mc_alloc0(m, sizeof(Eval *) * C_NUM));
  for (int c = 0; c < C_NUM; c++) t[c] = make_field_val(m, &g_tab, c, 0, 0);
  return t;
}

// Runs the lookups through op, one whole execution per key bound to the
// statement's parameter; aborts when a key is not found exactly once.
void run_lookups(benchmark::State &st, Scan *op, std::string &ws) {
  std::vector<int32_t> keys = lookup_keys();
  BoundParam bp{};
  bp.type_id = TID_I4;
  Thd *t = curr_thd();
  t->bound_param_num = 1;
  t->bound_params = &bp;
  int64_t found = 0;
  for (auto _ : st) {
    or_die([&] {
      tx_model->begin_command(true);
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
      tx_model->end_command();
      tx_model->commit_trans(curr_thd()->curr_trans);
    });
  }
  t->bound_param_num = 0;
  t->bound_params = nullptr;
  var_free(&bp.value);
  if (found != kLookups) std::abort();
  st.SetItemsProcessed(st.iterations() * kLookups);
}

void BM_HashScanLookup(benchmark::State &st) {
  setup_env();
  MemCtx *m = curr_mem();
  int32_t saved = ws_counter();
  set_ws_counter(0);
  auto *key = static_cast<IKey *>(mc_alloc0(m, ikey_size(1)));
  key->num = 1;
  ikey_slots(key)[0] = make_param_node(m, TID_I4, nullptr, 0, 0);
  auto *op = new (mc_alloc0(m, sizeof(HashScan))) HashScan(m, &g_tab, targets_of(m), C_NUM, key, nullptr, 1, 1);
  Operator *eq = get_operator("=", sys_dtypes[TID_I4], sys_dtypes[TID_I4]);
  if (eq == nullptr) std::abort();
  op->set_residual(
      make_oper_node(m, eq, make_scan_data(m, op, C_K, TID_I4), make_param_node(m, TID_I4, nullptr, 0, 0), nullptr));
  std::string ws(static_cast<size_t>(ws_counter()) + 8, '\0');
  set_ws_counter(saved);
  run_lookups(st, op, ws);
}

void BM_BtIdxLookup(benchmark::State &st) {
  setup_env();
  MemCtx *m = curr_mem();
  int32_t saved = ws_counter();
  set_ws_counter(0);
  auto *k = static_cast<IKey *>(mc_alloc0(m, ikey_size(1)));
  k->num = 1;
  ikey_slots(k)[0] = make_param_node(m, TID_I4, nullptr, 0, 0);
  auto *op = new (mc_alloc0(m, sizeof(BtIdxScan)))
      BtIdxScan(m, &g_x, targets_of(m), C_NUM, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, k, k, 1, nullptr,
                nullptr, nullptr, false, false, 1, 1);
  std::string ws(static_cast<size_t>(ws_counter()) + 8, '\0');
  set_ws_counter(saved);
  run_lookups(st, op, ws);
}

}  // namespace

BENCHMARK(BM_HashScanLookup)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_BtIdxLookup)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
