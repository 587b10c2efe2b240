// Point lookups and index joins through the B-tree index scan, against an
// in-memory map as the anchor, run side by side:
//
//   BM_IndexLookup / BM_MapFindAnchor   10,000 lookups of existing keys of
//     a unique index over K INTEGER in a table of 1,000,000 rows (K, B
//     INTEGER, C VARCHAR(20)) in a warm buffer pool: each one a whole
//     execution (init, begin, next until false, stop, clean) of a BtIdxScan
//     whose bound is a statement parameter bound to the key; against
//     std::map::find over the same keys. Goal: within 20x per lookup.
//     Counter blocks_per_lookup: buffer visits per lookup (at most 12).
//   BM_IndexJoin/10, /10000   an inner index join of that many outer rows
//     (keys spread over the table) with the same index; rows per second.
//   BM_HashJoin/10, /10000   the same query (same outer rows, same table,
//     same output) as a hash join: the outer rows build the table, a
//     sequential scan of the whole table probes it.
//
// Row i (1-based) is K = (i * 7919) mod 1000003, B = i, C = 'c' followed by
// i. The system lives in a temporary directory removed at exit.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "bench_store_env.h"
#include "catalog/index.h"
#include "catalog/table.h"
#include "executor/expr_build.h"
#include "executor/expr_param.h"
#include "executor/hashjoin.h"
#include "executor/idxjoin.h"
#include "executor/idxscan.h"
#include "executor/jtype.h"
#include "executor/scan.h"
#include "executor/seqscan.h"
#include "executor/workspace.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "storage/btidx.h"
#include "storage/buffer.h"
#include "storage/gstore_lookup.h"
#include "storage/gstore_ops.h"
#include "storage/heap_change.h"
#include "storage/heap_row.h"
#include "storage/record.h"
#include "storage/row_image.h"
#include "storage/store.h"
#include "txn/trans_model.h"
#include "txn/transctl.h"
#include "txn/xlog.h"
#include "types/registry.h"
#include "types/type_table.h"

namespace {

using bench_store::major;
using bench_store::pretend_checkpoint;

constexpr int kRows = 1000000;
constexpr int kPerCommit = 10000;
constexpr int kLookups = 10000;
constexpr int kDbId = 1;
constexpr int kTableId = 93;
constexpr uint64_t kObjKey = static_cast<uint64_t>(kDbId) << 32 | kTableId;
enum { C_K, C_B, C_C, C_NUM };

Table g_tab{};
Field g_fields[C_NUM];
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
  const char *names[] = {"K", "B", "C"};
  int tids[] = {TID_I4, TID_I4, TID_CHAR};
  for (int i = 0; i < C_NUM; i++) {
    g_fields[i].name = const_cast<char *>(names[i]);
    g_fields[i].type = sys_dtypes[tids[i]];
  }
  g_fields[C_C].varying = true;
  g_fields[C_C].scale = 20;
  g_tab.db_id = kDbId;
  g_tab.obj_id = kTableId;
  g_tab.name = const_cast<char *>("BIG");
  g_tab.field_num = C_NUM;
  g_tab.fields = g_fields;
  g_tab.gsto_no = create_gstore(kObjKey, 1, 0, 0, 0);
  g_tab.gsto_nos = &g_tab.gsto_no;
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
// the index over K.
void fill_table() {
  pretend_checkpoint();
  Record *r = make_record(curr_mem(), C_NUM);
  uint32_t tail = g_tab.gsto_no;
  Store *s = major(tail);
  for (int64_t i = 1; i <= kRows; i++) {
    if (i % kPerCommit == 1) tx_model->begin_command(false);
    int32_t k = k_of(i), b = static_cast<int32_t>(i);
    std::string c = "c" + std::to_string(i);
    var_set_bytes(&r->cols[C_K], &k, 4);
    var_set_bytes(&r->cols[C_B], &b, 4);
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
}

void setup_env() {
  static std::once_flag once;
  std::call_once(once, [] {
    bench_store::boot("index", 512);
    // The hash join keeps its table in the shared block pool.
    bench_store::add_spill(64, swap_buff_mem, system_sga_mem);
    or_die(setup_table);
    or_die(fill_table);
  });
}

// The keys looked up: rows spread over the whole table.
std::vector<int32_t> lookup_keys(int n) {
  std::vector<int32_t> keys;
  for (int j = 0; j < n; j++) keys.push_back(k_of(1 + static_cast<int64_t>(j) * (kRows / n)));
  return keys;
}

Eval **targets_of(MemCtx *m) {
  auto **t = static_cast<Eval **>(mc_alloc0(m, sizeof(Eval *) * C_NUM));
  for (int c = 0; c < C_NUM; c++) t[c] = make_field_val(m, &g_tab, c, 0, 0);
  return t;
}

// An equality range on K whose bound is the given expression.
BtIdxScan *lookup_scan(MemCtx *m, Eval *bound) {
  auto *k = static_cast<IKey *>(mc_alloc0(m, ikey_size(1)));
  k->num = 1;
  ikey_slots(k)[0] = bound;
  return new (mc_alloc0(m, sizeof(BtIdxScan))) BtIdxScan(m, &g_x, targets_of(m), C_NUM, nullptr, nullptr, 0,
                                                         nullptr, nullptr, 0, nullptr, k, k, 1, nullptr, nullptr,
                                                         nullptr, false, false, 1, 1);
}

void BM_IndexLookup(benchmark::State &st) {
  setup_env();
  std::vector<int32_t> keys = lookup_keys(kLookups);
  int32_t saved = ws_counter();
  set_ws_counter(0);
  BtIdxScan *op = lookup_scan(curr_mem(), make_param_node(curr_mem(), TID_I4, nullptr, 0, 0));
  std::string ws(static_cast<size_t>(ws_counter()) + 8, '\0');
  set_ws_counter(saved);
  BoundParam bp{};
  bp.type_id = TID_I4;
  Thd *t = curr_thd();
  t->bound_param_num = 1;
  t->bound_params = &bp;
  int64_t found = 0, visits = 0;
  for (auto _ : st) {
    or_die([&] {
      tx_model->begin_command(true);
      found = 0;
      int64_t before = get_buff_rn();
      for (int32_t k : keys) {
        var_set_bytes(&bp.value, &k, 4);
        bp.value.flags |= VAR_NOTNULL;
        op->init(ws.data());
        if (op->begin(ws.data()))
          while (op->next(ws.data())) found++;
        op->stop(ws.data());
        op->clean(ws.data());
      }
      visits = get_buff_rn() - before;
      tx_model->end_command();
      tx_model->commit_trans(curr_thd()->curr_trans);
    });
  }
  t->bound_param_num = 0;
  t->bound_params = nullptr;
  var_free(&bp.value);
  if (found != kLookups) std::abort();
  st.counters["blocks_per_lookup"] = static_cast<double>(visits) / kLookups;
  st.SetItemsProcessed(st.iterations() * kLookups);
}

void BM_MapFindAnchor(benchmark::State &st) {
  setup_env();
  static std::map<int32_t, int64_t> map;
  if (map.empty())
    for (int64_t i = 1; i <= kRows; i++) map.emplace(k_of(i), i);
  std::vector<int32_t> keys = lookup_keys(kLookups);
  int64_t found = 0;
  for (auto _ : st) {
    found = 0;
    for (int32_t k : keys) {
      auto it = map.find(k);
      if (it != map.end()) found += it->second != 0 ? 1 : 0;
      benchmark::DoNotOptimize(it);
    }
  }
  if (found != kLookups) std::abort();
  st.SetItemsProcessed(st.iterations() * kLookups);
}

// The outer input of the join: n rows of one INTEGER key.
class KeyRows : public Scan {
 public:
  struct State {
    OpState op;
    int64_t pos;
    ZPVar cell;
  };
  explicit KeyRows(std::vector<int32_t> k) : Scan(9991, sizeof(State)), keys(std::move(k)) { target_num = 1; }
  ~KeyRows() = default;
  void init(char *ws) override {
    std::memset(static_cast<void *>(state<State>(ws)), 0, sizeof(State));
    state<State>(ws)->op.values = &state<State>(ws)->cell;
  }
  bool begin(char *ws) override {
    state<State>(ws)->pos = 0;
    return !keys.empty();
  }
  bool next(char *ws) override {
    State *s = state<State>(ws);
    if (s->pos >= static_cast<int64_t>(keys.size())) return false;
    s->cell = ZPVar{};
    std::memcpy(s->cell.val.bytes, &keys[static_cast<size_t>(s->pos++)], 4);
    s->cell.len = 4;
    s->cell.flags = VAR_NOTNULL;
    return true;
  }
  std::vector<int32_t> keys;
};

// The timed part of the join benchmarks: the join run to its end once per
// iteration in a command of its own, with a workspace of the size its
// operators reserved (the counter then goes back to saved); every one of
// the n outer keys must find its row.
void run_join(benchmark::State &st, Scan &join, int32_t saved, int n) {
  std::string ws(static_cast<size_t>(ws_counter()) + 8, '\0');
  set_ws_counter(saved);
  int64_t rows = 0;
  for (auto _ : st) {
    or_die([&] {
      tx_model->begin_command(true);
      rows = 0;
      join.init(ws.data());
      if (join.begin(ws.data()))
        while (join.next(ws.data())) rows++;
      join.stop(ws.data());
      join.clean(ws.data());
      tx_model->end_command();
      tx_model->commit_trans(curr_thd()->curr_trans);
    });
  }
  if (rows != n) std::abort();
  st.SetItemsProcessed(st.iterations() * n);
}

void BM_IndexJoin(benchmark::State &st) {
  setup_env();
  int n = static_cast<int>(st.range(0));
  MemCtx *m = curr_mem();
  int32_t saved = ws_counter();
  set_ws_counter(0);
  KeyRows outer(lookup_keys(n));
  BtIdxScan *inner = lookup_scan(m, ikey_open_below());
  ikey_slots(inner->highs)[0] = ikey_open_above();
  Eval *okey = make_scan_data(m, &outer, 0, TID_I4);
  Eval *ikey = make_scan_data(m, inner, C_K, TID_I4);
  auto **ok = static_cast<Eval **>(mc_alloc0(m, sizeof(Eval *)));
  ok[0] = okey;
  auto **ik = static_cast<Eval **>(mc_alloc0(m, sizeof(Eval *)));
  ik[0] = ikey;
  auto **tg = static_cast<Eval **>(mc_alloc0(m, sizeof(Eval *) * 2));
  tg[0] = okey;
  tg[1] = make_scan_data(m, inner, C_C, TID_CHAR);
  Eval *cond = make_oper_node(m, get_operator("=", sys_dtypes[TID_I4], sys_dtypes[TID_I4]), ikey, okey, nullptr);
  IndexJoin join(m, 2, tg, inner, &outer, 1, ok, 1, ik, ok, cond, nullptr, JT_INNER, 2, 1);
  run_join(st, join, saved, n);
}

// The join of BM_IndexJoin as a hash join: the n outer rows build, the
// whole table, read by a sequential scan, probes.
void BM_HashJoin(benchmark::State &st) {
  setup_env();
  int n = static_cast<int>(st.range(0));
  MemCtx *m = curr_mem();
  int32_t saved = ws_counter();
  set_ws_counter(0);
  KeyRows outer(lookup_keys(n));
  SeqScan big(m, &g_tab, targets_of(m), C_NUM, nullptr, nullptr, false, false);
  Eval *okey = make_scan_data(m, &outer, 0, TID_I4);
  Eval *bkey = make_scan_data(m, &big, C_K, TID_I4);
  auto **ok = static_cast<Eval **>(mc_alloc0(m, sizeof(Eval *)));
  ok[0] = okey;
  auto **bk = static_cast<Eval **>(mc_alloc0(m, sizeof(Eval *)));
  bk[0] = bkey;
  auto **tg = static_cast<Eval **>(mc_alloc0(m, sizeof(Eval *) * 2));
  tg[0] = okey;
  tg[1] = make_scan_data(m, &big, C_C, TID_CHAR);
  Eval *cond = make_oper_node(m, get_operator("=", sys_dtypes[TID_I4], sys_dtypes[TID_I4]), bkey, okey, nullptr);
  HashJoin join(m, 2, tg, &big, &outer, 1, bk, ok, cond, nullptr, JT_INNER, 2, 1);
  run_join(st, join, saved, n);
}

}  // namespace

BENCHMARK(BM_IndexLookup)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MapFindAnchor)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IndexJoin)->Arg(10)->Arg(10000)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HashJoin)->Arg(10)->Arg(10000)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
