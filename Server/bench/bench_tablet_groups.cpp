// The tablet groups of the sequential scan's parallel run, scanned by
// several threads:
//
//   BM_TabletGroups/T   the tablets SeqScan::run hands to this node's scan
//     workers (16 partitions of one store each, 1,000,000 committed heap
//     rows of two BIGINT columns, the buffer pool warm) scanned by T
//     threads (1, 2, 4, 8), each with its own USeqScan, transaction and
//     workspace over every T-th tablet, with the filter a > 5 AND b < 10
//     and both columns as targets. The anchor is T = 1, the same work on
//     one thread; counter speedup is the 1-thread time over this one.
//     Goals: 1.8x at 2 threads, 3.2x at 4, 5x at 8.
//
// The tablets come from SeqScan::run itself through a worker creator that
// keeps the tablets it is given. The system lives in a temporary directory
// removed at exit.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "bench_store_env.h"
#include "catalog/table.h"
#include "executor/ejcreate_iface.h"
#include "executor/expr_build.h"
#include "executor/expr_eval.h"
#include "executor/prun.h"
#include "executor/scan.h"
#include "executor/seqscan.h"
#include "executor/uscan.h"
#include "executor/workspace.h"
#include "frame/containers.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/thd.h"
#include "storage/gstore_lookup.h"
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
constexpr int kPartis = 16;
constexpr int kPerCommit = 10000;
constexpr uint64_t kObjKey = (1ULL << 32) | 93;
enum { C_A, C_B, C_NUM };

Field g_fields[C_NUM];
Table g_tab{};
uint32_t g_heads[kPartis];
std::vector<Tablet> g_tablets;  // this node's group, as SeqScan::run gave it

int64_t a_of(int64_t i) { return i % 20; }
int64_t b_of(int64_t i) { return i % 13; }

template <class Fn>
void or_die(Fn fn) {
  try {
    fn();
  } catch (const ZPEx &e) {
    std::fprintf(stderr, "error %d: %s\n", e.number, curr_thd()->err_msg);
    std::abort();
  }
}

int64_t want_true() {
  int64_t k = 0;
  for (int64_t i = 1; i <= kRows; i++) k += (a_of(i) > 5 && b_of(i) < 10) ? 1 : 0;
  return k;
}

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

// Rows round-robin over the partitions' stores, kPerCommit per commit.
void fill_table() {
  pretend_checkpoint();
  g_tab.parti_type = 1;
  g_tab.parti_num = kPartis;
  g_tab.subparti_num = 1;
  for (int p = 0; p < kPartis; p++) g_heads[p] = create_gstore(kObjKey, 1, 0, 0, 0);
  g_tab.gsto_nos = g_heads;
  Store *stores[kPartis];
  for (int p = 0; p < kPartis; p++) stores[p] = major(g_heads[p]);
  Record *r = make_record(curr_mem(), C_NUM);
  for (int64_t i = 1; i <= kRows; i++) {
    if (i % kPerCommit == 1) tx_model->begin_command(false);
    int64_t x[C_NUM] = {a_of(i), b_of(i)};
    for (int c = 0; c < C_NUM; c++) {
      var_set_bytes(&r->cols[c], &x[c], 8);
      r->cols[c].flags |= VAR_NOTNULL;
    }
    Row *row = make_heap_row(curr_mem(), r, false);
    ROWID id{};
    if (insert_heap_row(stores[i % kPartis], row, 10, id, 0) != HEAP_OK) std::abort();
    mc_free(row);
    if (i % kPerCommit == 0) {
      tx_model->end_command();
      tx_model->commit_trans(curr_thd()->curr_trans);
    }
  }
  pretend_checkpoint();
}

// The creator of the run: keeps the tablets of this node's group.
void keep_tablets(const EjRequest &req) {
  if (std::strcmp(req.call, "rpc_cre_seqscan_ej") != 0) return;
  XVector<Tablet> *v = nullptr;
  int64_t first = 0, count = 0;
  for (int i = 0; i < req.argc; i++) {
    if (std::strcmp(req.args[i].name, "tablets") == 0)
      v = static_cast<XVector<Tablet> *>(const_cast<void *>(req.args[i].ptr));
    if (std::strcmp(req.args[i].name, "first") == 0) first = req.args[i].num;
    if (std::strcmp(req.args[i].name, "count") == 0) count = req.args[i].num;
  }
  for (int64_t i = first; i < first + count; i++) g_tablets.push_back((*v)[static_cast<int>(i)]);
  if (req.created) *req.created = 1;
}

void setup_env() {
  static std::once_flag once;
  std::call_once(once, [] {
    bench_store::boot("tablets", 128);
    const char *names[] = {"A", "B"};
    for (int i = 0; i < C_NUM; i++) {
      g_fields[i].name = const_cast<char *>(names[i]);
      g_fields[i].type = sys_dtypes[TID_I8];
    }
    g_tab.db_id = 1;
    g_tab.obj_id = 93;
    g_tab.name = const_cast<char *>("T");
    g_tab.field_num = C_NUM;
    g_tab.fields = g_fields;
    or_die(fill_table);
    MemCtx *m = curr_mem();
    auto **t = static_cast<Eval **>(mc_alloc0(m, sizeof(Eval *) * C_NUM));
    for (int c = 0; c < C_NUM; c++) t[c] = make_field_val(m, &g_tab, c, 0, 0);
    int32_t saved = ws_counter();
    set_ws_counter(0);
    auto *sc = new (mc_alloc0(m, sizeof(SeqScan)))
        SeqScan(m, &g_tab, t, C_NUM, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, cond_of(m), nullptr, false, 1, 1);
    std::vector<char> ws(static_cast<size_t>(ws_counter()) + 8, 0);
    set_ws_counter(saved);
    EjCreateFn prev = ej_create_fn;
    ej_create_fn = keep_tablets;
    PE pe = local_pe();
    XVector<EjeNode> start, prod;
    or_die([&] { sc->run(ws.data(), 1, 1, &pe, 2, pe, 6, 0, nullptr, start, &prod); });
    ej_create_fn = prev;
    start.clear();
    prod.clear();
    if (g_tablets.size() < kPartis) std::abort();
  });
}

// One thread's share: every n-th tablet from k, read with its own storage
// scan in its own transaction; the rows that pass and the sum of b.
void scan_share(int k, int n, Eval **targets, Eval *filter, int64_t *rows, int64_t *sum) {
  or_die([&] {
    Thd *thd = curr_thd();
    if (!thd->curr_trans) thd_take_trans(thd);
    int32_t saved = ws_counter();
    set_ws_counter(0);
    USeqScan sc(targets, C_NUM, filter, false, true);
    std::vector<char> ws(static_cast<size_t>(ws_counter()) + 8, 0);
    set_ws_counter(saved);
    tx_model->begin_command(true);
    int64_t got = 0, s = 0;
    sc.init(ws.data());
    UScanState *u = sc.st(ws.data());
    for (size_t i = static_cast<size_t>(k); i < g_tablets.size(); i += static_cast<size_t>(n)) {
      u->node = g_tablets[i].node;
      u->store_no = g_tablets[i].store;
      if (sc.begin(ws.data()))
        while (sc.next(ws.data())) {
          int64_t b = 0;
          std::memcpy(&b, var_data(&u->targets[C_B]), 8);
          s += b;
          got++;
        }
      sc.stop(ws.data());
    }
    sc.clean(ws.data());
    tx_model->end_command();
    tx_model->commit_trans(thd->curr_trans);
    *rows = got;
    *sum = s;
  });
}

double g_one_thread_ns = 0;

void BM_TabletGroups(benchmark::State &st) {
  or_die(setup_env);
  const int n = static_cast<int>(st.range(0));
  MemCtx *m = curr_mem();
  auto **t = static_cast<Eval **>(mc_alloc0(m, sizeof(Eval *) * C_NUM));
  for (int c = 0; c < C_NUM; c++) t[c] = make_field_val(m, &g_tab, c, 0, 0);
  Eval *filter = cond_of(m);
  const int64_t want = want_true();
  double best = 0;
  for (auto _ : st) {
    std::vector<int64_t> rows(static_cast<size_t>(n)), sums(static_cast<size_t>(n));
    auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> th;
    for (int k = 0; k < n; k++)
      th.emplace_back(scan_share, k, n, t, filter, &rows[static_cast<size_t>(k)], &sums[static_cast<size_t>(k)]);
    for (std::thread &x : th) x.join();
    double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    if (best == 0 || ns < best) best = ns;
    int64_t total = 0;
    for (int64_t r : rows) total += r;
    if (total != want) std::abort();
    benchmark::DoNotOptimize(sums.data());
  }
  if (n == 1) g_one_thread_ns = best;
  if (g_one_thread_ns > 0) st.counters["speedup"] = g_one_thread_ns / best;
  st.counters["tablets"] = static_cast<double>(g_tablets.size());
  st.counters["cores"] = static_cast<double>(std::thread::hardware_concurrency());
  st.SetItemsProcessed(st.iterations() * kRows);
}

}  // namespace

BENCHMARK(BM_TabletGroups)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Iterations(7)->Unit(benchmark::kMillisecond)->UseRealTime();
