// The evaluator and the sequential scan, each against its anchor run side by
// side:
//
//   BM_ComputeExpr / BM_HandLoopAnchor   the condition a > 5 AND b < 10
//     (two BIGINT columns) computed by compute_expr for 10 million rows: 1
//     million serialized rows in memory (a = i mod 20, b = i mod 13), each
//     published as the current row, taken ten times over; against a
//     hand-written loop that reads the same two columns of the same rows
//     with the row format's own column accessor and tests them in C++.
//     Goal: within 20x per row. Counter rows_true checks that both agree.
//   BM_SeqScan / BM_USeqScanAnchor   the sequential scan with that filter
//     and the two columns as targets over 1,000,000 committed heap rows in a
//     chain of global stores, the buffer pool warm; against its storage
//     scan (USeqScan) driven alone over the same local stores with the same
//     filter and targets. Goal: within 1.3x.
//
// The system lives in a temporary directory removed at exit: global and
// local system spaces, undo spaces, a data space of 8 MiB chunks, a buffer
// pool that holds the table, the redo log, the lock tables and this node as
// the master of its store groups.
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
#include <vector>

#include "bench_store_env.h"
#include "catalog/table.h"
#include "executor/expr_build.h"
#include "executor/expr_eval.h"
#include "executor/scan.h"
#include "executor/seqscan.h"
#include "executor/uscan.h"
#include "executor/workspace.h"
#include "frame/error.h"
#include "frame/logfile.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/params.h"
#include "frame/process.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "storage/block.h"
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
#include "types/type_table.h"

namespace {

using bench_store::major;
using bench_store::pretend_checkpoint;

constexpr int64_t kMiB = 1024 * 1024;
constexpr int kMemRows = 1000000;
constexpr int kPasses = 10;  // kMemRows x kPasses evaluated rows
constexpr int kRows = 1000000;
constexpr int kPerCommit = 10000;
constexpr uint64_t kObjKey = (1ULL << 32) | 91;
enum { C_A, C_B, C_NUM };

Field g_fields[C_NUM];
Table g_tab{};


int64_t a_of(int64_t i) { return i % 20; }
int64_t b_of(int64_t i) { return i % 13; }

void setup_env() {
  static std::once_flag once;
  std::call_once(once, [] {
    bench_store::boot("executor", 128);
    const char *names[] = {"A", "B"};
    for (int i = 0; i < C_NUM; i++) {
      g_fields[i].name = const_cast<char *>(names[i]);
      g_fields[i].type = sys_dtypes[TID_I8];
    }
    g_tab.db_id = 1;
    g_tab.obj_id = 91;
    g_tab.name = const_cast<char *>("T");
    g_tab.field_num = C_NUM;
    g_tab.fields = g_fields;
  });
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

// ---- the condition --------------------------------------------------------------

Eval *cond_of(MemCtx *m) {
  auto num = [m](int64_t x) {
    ZPVar v{};
    std::memcpy(v.val.bytes, &x, 8);
    v.len = 8;
    v.flags = VAR_NOTNULL;
    return make_const_node(m, &v, TID_I8);
  };
  TType *i8 = sys_dtypes[TID_I8];
  Eval *gt = make_oper_node(m, get_operator(">", i8, i8), make_field_val(m, &g_tab, C_A, 0, 0), num(5), nullptr);
  Eval *lt = make_oper_node(m, get_operator("<", i8, i8), make_field_val(m, &g_tab, C_B, 0, 0), num(10), nullptr);
  return make_bool_and(m, gt, lt);
}

int64_t want_true(int64_t n) {
  int64_t k = 0;
  for (int64_t i = 1; i <= n; i++) k += (a_of(i) > 5 && b_of(i) < 10) ? 1 : 0;
  return k;
}

std::vector<SRow *> &mem_rows() {
  static std::vector<SRow *> rows;
  if (rows.empty()) {
    ZPVar v[C_NUM] = {};
    for (int64_t i = 1; i <= kMemRows; i++) {
      int64_t x[C_NUM] = {a_of(i), b_of(i)};
      for (int c = 0; c < C_NUM; c++) {
        std::memcpy(v[c].val.bytes, &x[c], 8);
        v[c].len = 8;
        v[c].flags = VAR_NOTNULL;
      }
      int len = 0;
      rows.push_back(make_srow(v, C_NUM, len));
    }
  }
  return rows;
}

void BM_ComputeExpr(benchmark::State &st) {
  or_die(setup_env);
  std::vector<SRow *> &rows = mem_rows();
  Eval *cond = cond_of(curr_mem());
  ZPVar r{};
  int64_t yes = 0;
  for (auto _ : st) {
    yes = 0;
    for (int p = 0; p < kPasses; p++)
      for (SRow *row : rows) {
        cur_row().body = reinterpret_cast<const char *>(row);
        var_set_null(&r);
        compute_expr(cond, &r, nullptr);
        yes += var_is_true(&r) ? 1 : 0;
      }
  }
  cur_row() = CurRow{};
  if (yes != want_true(kMemRows) * kPasses) std::abort();
  st.counters["rows_true"] = static_cast<double>(yes);
  st.SetItemsProcessed(st.iterations() * kMemRows * kPasses);
}

void BM_HandLoopAnchor(benchmark::State &st) {
  or_die(setup_env);
  std::vector<SRow *> &rows = mem_rows();
  int64_t yes = 0;
  for (auto _ : st) {
    yes = 0;
    for (int p = 0; p < kPasses; p++)
      for (SRow *row : rows) {
        int la = 0, lb = 0;
        const char *pa = srow_col(row, C_A, &la);
        const char *pb = srow_col(row, C_B, &lb);
        int64_t a = 0, b = 0;
        if (pa && la == 8) std::memcpy(&a, pa, 8);
        if (pb && lb == 8) std::memcpy(&b, pb, 8);
        yes += (pa && pb && a > 5 && b < 10) ? 1 : 0;
      }
    benchmark::DoNotOptimize(yes);
  }
  if (yes != want_true(kMemRows) * kPasses) std::abort();
  st.counters["rows_true"] = static_cast<double>(yes);
  st.SetItemsProcessed(st.iterations() * kMemRows * kPasses);
}

// ---- the sequential scan -------------------------------------------------------

// The rows, kPerCommit per commit, each into the tail store of the chain (a
// full one gets another behind it).
void fill_table() {
  static bool filled = false;
  if (filled) return;
  filled = true;
  pretend_checkpoint();
  g_tab.gsto_no = create_gstore(kObjKey, 1, 0, 0, 0);
  g_tab.gsto_nos = &g_tab.gsto_no;
  Record *r = make_record(curr_mem(), C_NUM);
  uint32_t tail = g_tab.gsto_no;
  Store *s = major(tail);
  for (int64_t i = 1; i <= kRows; i++) {
    if (i % kPerCommit == 1) tx_model->begin_command(false);
    int64_t x[C_NUM] = {a_of(i), b_of(i)};
    for (int c = 0; c < C_NUM; c++) {
      var_set_bytes(&r->cols[c], &x[c], 8);
      r->cols[c].flags |= VAR_NOTNULL;
    }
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
    if (i % kPerCommit == 0) {
      tx_model->end_command();
      tx_model->commit_trans(curr_thd()->curr_trans);
    }
  }
  pretend_checkpoint();
}

struct ScanPlan {
  Eval **targets;
  Eval *filter;
};

ScanPlan plan_of(MemCtx *m) {
  auto **t = static_cast<Eval **>(mc_alloc0(m, sizeof(Eval *) * C_NUM));
  for (int c = 0; c < C_NUM; c++) t[c] = make_field_val(m, &g_tab, c, 0, 0);
  return {t, cond_of(m)};
}

void BM_SeqScan(benchmark::State &st) {
  or_die(setup_env);
  or_die(fill_table);
  ScanPlan p = plan_of(curr_mem());
  int32_t saved = ws_counter();
  set_ws_counter(0);
  SeqScan sc(curr_mem(), &g_tab, p.targets, C_NUM, p.filter, nullptr, false, false);
  std::string ws(static_cast<size_t>(ws_counter()) + 8, '\0');
  set_ws_counter(saved);
  int64_t n = 0, sum = 0;
  for (auto _ : st) {
    or_die([&] {
      tx_model->begin_command(true);
      n = sum = 0;
      sc.init(ws.data());
      if (sc.begin(ws.data()))
        while (sc.next(ws.data())) {
          ZPVar *v = op_values(&sc, ws.data());
          int64_t b = 0;
          std::memcpy(&b, var_data(&v[C_B]), 8);
          sum += b;
          n++;
        }
      sc.stop(ws.data());
      sc.clean(ws.data());
      tx_model->end_command();
      tx_model->commit_trans(curr_thd()->curr_trans);
    });
  }
  if (n != want_true(kRows)) std::abort();
  benchmark::DoNotOptimize(sum);
  st.counters["rows"] = static_cast<double>(n);
  st.SetItemsProcessed(st.iterations() * kRows);
}

void BM_USeqScanAnchor(benchmark::State &st) {
  or_die(setup_env);
  or_die(fill_table);
  ScanPlan p = plan_of(curr_mem());
  int32_t saved = ws_counter();
  set_ws_counter(0);
  USeqScan sc(p.targets, C_NUM, p.filter, false, true);
  std::string ws(static_cast<size_t>(ws_counter()) + 8, '\0');
  set_ws_counter(saved);
  std::vector<std::pair<uint16_t, uint32_t>> copies;
  for (uint32_t g = g_tab.gsto_no; g != 0; g = get_next_gstore(g, nullptr)) {
    uint16_t node = 0;
    uint32_t sto = 0, split = 0;
    get_major_info(g, node, sto, split);
    copies.emplace_back(node, sto);
  }
  int64_t n = 0, sum = 0;
  for (auto _ : st) {
    or_die([&] {
      tx_model->begin_command(true);
      n = sum = 0;
      sc.init(ws.data());
      UScanState *u = sc.st(ws.data());
      for (const auto &[node, sto] : copies) {
        u->node = node;
        u->store_no = sto;
        if (sc.begin(ws.data()))
          while (sc.next(ws.data())) {
            int64_t b = 0;
            std::memcpy(&b, var_data(&u->targets[C_B]), 8);
            sum += b;
            n++;
          }
        sc.stop(ws.data());
      }
      sc.clean(ws.data());
      tx_model->end_command();
      tx_model->commit_trans(curr_thd()->curr_trans);
    });
  }
  if (n != want_true(kRows)) std::abort();
  benchmark::DoNotOptimize(sum);
  st.counters["stores"] = static_cast<double>(copies.size());
  st.SetItemsProcessed(st.iterations() * kRows);
}

}  // namespace

BENCHMARK(BM_ComputeExpr)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HandLoopAnchor)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SeqScan)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_USeqScanAnchor)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
