// The sort operator and the nested-loop join, each against its anchor run
// side by side:
//
//   BM_OrderBy / BM_StdSortPairsAnchor   1,000,000 rows (INTEGER, VARCHAR(20))
//     from an in-memory input, ordered by both columns through OrderBy
//     (init, begin, every row read back, stop, clean) against std::sort of
//     the same pairs with the same two type compares. Goal: within 4x.
//   BM_NestJoin / BM_DoubleLoopAnchor    2,000 x 2,000 rows joined on
//     t1.a < t2.b with two output columns through NestJoin, against a plain
//     double loop testing the same values. Goal: within 20x.
//
// The system lives in a temporary directory removed at exit: two temporary
// spaces for spill files and sort runs, the temporary-file pool, and a
// shared memory area with a 32 MiB share per sort (the server's default).
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench_store_env.h"
#include "executor/cmpitem.h"
#include "executor/expr_build.h"
#include "executor/expr_eval.h"
#include "executor/nestjoin.h"
#include "executor/orderby.h"
#include "executor/scan.h"
#include "executor/workspace.h"
#include "frame/error.h"
#include "frame/logfile.h"
#include "frame/memctx.h"
#include "frame/params.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "storage/block.h"
#include "storage/buffer.h"
#include "storage/bufio.h"
#include "storage/bufmaint.h"
#include "storage/ctlfile.h"
#include "storage/datafile.h"
#include "storage/expr_iface.h"
#include "storage/lbuff.h"
#include "storage/mount.h"
#include "storage/store.h"
#include "storage/tablespace.h"
#include "storage/tmp_gstore.h"
#include "storage/tmp_store.h"
#include "txn/xlog.h"
#include "types/cast.h"
#include "types/registry.h"
#include "types/type_table.h"

namespace {

constexpr int kSortRows = 1000000;
// Each side has this many rows, so one join tests 2,000 * 2,000 = 4,000,000 pairs.
constexpr int kJoinRows = 2000;

// Every benchmark here calls this first, and the library may call a benchmark function several
// times while it settles the iteration count; call_once keeps the boot to a single one.
void setup_env() {
  static std::once_flag once;
  std::call_once(once, [] {
    bench_store::boot("sort_join", 128);
    bench_store::add_spill(128, 128, 128);
  });
}

// An in-memory input: its rows as value cells, copied into its target
// values row by row.
class VecRows : public Scan {
 public:
  // Adds the read position to the common operator state. The constructor passes the size of this
  // struct, not of OpState, because init clears that many bytes of the workspace.
  struct State : OpState {
    int64_t pos;
  };
  VecRows(int ncols, std::vector<std::vector<ZPVar>> *rows) : Scan(9990, sizeof(State)), data(rows) {
    target_num = ncols;
  }
  void init(char *ws) override {
    State *s = state<State>(ws);
    // The old values row is released before memset wipes the pointer to it; in the other order it
    // could no longer be reached.
    values_free(s->values, target_num);
    std::memset(static_cast<void *>(s), 0, sizeof(State));
    s->values = values_alloc(target_num);
  }
  // Only rewinds: the values row from init is kept, so the rows can be read again from the first
  // without another init.
  bool begin(char *ws) override {
    State *s = state<State>(ws);
    s->rows = 0;
    s->done = 0;
    s->pos = 0;
    return true;
  }
  bool next(char *ws) override {
    State *s = state<State>(ws);
    if (s->pos >= static_cast<int64_t>(data->size())) return false;
    s->rows++;
    const auto &row = (*data)[static_cast<size_t>(s->pos++)];
    // A text cell copied this way still points at the characters in SortData, so the source rows
    // must outlive the scan and stay unchanged.
    for (int i = 0; i < target_num; i++) s->values[i] = row[static_cast<size_t>(i)];  // shallow: borrowed bytes
    return true;
  }
  void clean(char *ws) override {
    State *s = state<State>(ws);
    // The cells are emptied first so that values_free finds no pointer to bytes that the scan
    // merely borrowed.
    for (int i = 0; i < target_num; i++) s->values[i] = ZPVar{};
    values_free(s->values, target_num);
  }
  // Not owned: it points into the static input data, which the scan neither copies nor frees.
  std::vector<std::vector<ZPVar>> *data;
};

// The four bytes are stored inside the cell itself, so unlike v_text the result depends on no
// other storage.
ZPVar v_i4(int32_t x) {
  ZPVar v{};
  std::memcpy(v.val.bytes, &x, 4);
  v.len = 4;
  v.flags = VAR_NOTNULL;
  return v;
}
// Borrows the characters of s, which must stay alive, unmoved and unchanged as long as the cell is
// used. The const_cast only fits the field's type.
ZPVar v_text(const std::string &s) {
  ZPVar v{};
  v.len = static_cast<uint32_t>(s.size());
  v.val.ptr = const_cast<char *>(s.data());
  v.flags = VAR_NOTNULL | VAR_BYPTR;
  return v;
}

// The sort input: random INTEGER keys with duplicates, random 20-letter
// texts.
struct SortData {
  std::vector<std::pair<int32_t, std::string>> pairs;
  std::vector<std::vector<ZPVar>> rows;
  // The fixed seed gives the same input on each run. All pairs are in place before the first cell
  // is made, because the cells point into their strings; a pair added or moved later could leave
  // them dangling.
  SortData() {
    std::mt19937 rng(42);
    pairs.reserve(kSortRows);
    for (int i = 0; i < kSortRows; i++) {
      std::string s(20, 'a');
      for (char &c : s) c = static_cast<char>('a' + rng() % 26);
      // 1,000,000 rows over 100,000 possible keys make about ten rows per key, so the text column
      // often has to decide the order.
      pairs.emplace_back(static_cast<int32_t>(rng() % 100000), s);
    }
    rows.reserve(kSortRows);
    for (const auto &p : pairs) rows.push_back({v_i4(p.first), v_text(p.second)});
  }
};
SortData &sort_data() {
  // Built on the first call, which the benchmarks make ahead of their timed loops, and never
  // copied, since a copy's cells would still point at the original strings.
  static SortData d;
  return d;
}

void BM_OrderBy(benchmark::State &st) {
  setup_env();
  SortData &d = sort_data();
  // The operators, evaluators and sort items below are allocated in this one context and go with
  // it at the end, so nothing is deleted singly.
  LinkMem *ctx = create_link_mem(curr_mem(), false);
  MemCtx *mc = &ctx->head;
  // The counter is reset before the operators are built and read after them to size the workspace,
  // so an operator added here must be built before ws_alloc.
  set_ws_counter(0);
  auto *in = new (mc_alloc0(mc, sizeof(VecRows))) VecRows(2, &d.rows);
  auto **vals = static_cast<Eval **>(mc_alloc0(mc, sizeof(Eval *) * 2));
  vals[0] = make_scan_data(mc, in, 0, TID_I4);
  vals[1] = make_scan_data(mc, in, 1, TID_CHAR);
  auto *items = static_cast<CmpItem *>(mc_alloc0(mc, sizeof(CmpItem) * 2));
  cmp_item_set(&items[0], 0, 1, sys_dtypes[TID_I4], false);
  cmp_item_set(&items[1], 1, 1, sys_dtypes[TID_CHAR], false);
  // Chains the text compare behind the integer one, the same order of keys as in the anchor's
  // lambda.
  items[0].next = &items[1];
  auto *o = new (mc_alloc0(mc, sizeof(OrderBy)))
      OrderBy(mc, in, 2, vals, items, 0, false, false, false, uint16_t{1}, uint16_t{0});
  char *ws = ws_alloc(mc, ws_counter());
  int64_t rows = 0;
  // The whole cycle is timed, and all iterations share one workspace, so clean has to leave it fit
  // for the next init.
  for (auto _ : st) {
    o->init(ws);
    if (o->begin(ws))
      while (o->next(ws)) rows++;
    o->stop(ws);
    o->clean(ws);
  }
  // A sort that lost or repeated rows would still give a time, so the total read back must be
  // 1,000,000 per iteration. The order itself is not checked.
  if (rows != st.iterations() * kSortRows) st.SkipWithError("row count");
  st.SetItemsProcessed(st.iterations() * kSortRows);
  destroy_mem_ctx(mc);
}

void BM_StdSortPairsAnchor(benchmark::State &st) {
  setup_env();
  SortData &d = sort_data();
  TypeCompareFn ci = sys_dtypes[TID_I4]->compare, cs = sys_dtypes[TID_CHAR]->compare;
  for (auto _ : st) {
    // std::sort works in place, so without a fresh copy the second iteration would sort sorted
    // data. The copying counts towards the anchor's time.
    std::vector<std::pair<int32_t, std::string>> v = d.pairs;
    std::sort(v.begin(), v.end(), [ci, cs](const auto &a, const auto &b) {
      int r = ci(reinterpret_cast<const char *>(&a.first), 4, reinterpret_cast<const char *>(&b.first), 4);
      if (r == 0)
        r = cs(a.second.data(), static_cast<int>(a.second.size()), b.second.data(), static_cast<int>(b.second.size()));
      // Being less than zero, and not at most zero, makes equal pairs compare false, as std::sort
      // requires.
      return r < 0;
    });
    benchmark::DoNotOptimize(v.data());
  }
  st.SetItemsProcessed(st.iterations() * kSortRows);
}

// The join inputs: t1.a and t2.b uniform in 0 .. 9999.
struct JoinData {
  std::vector<int32_t> a, b;
  std::vector<std::vector<ZPVar>> r1, r2;
  JoinData() {
    std::mt19937 rng(7);
    for (int i = 0; i < kJoinRows; i++) {
      a.push_back(static_cast<int32_t>(rng() % 10000));
      b.push_back(static_cast<int32_t>(rng() % 10000));
      // The integer lies inside the cell, so a and b may go on growing without harm to the rows
      // already made.
      r1.push_back({v_i4(a.back())});
      r2.push_back({v_i4(b.back())});
    }
  }
};
JoinData &join_data() {
  static JoinData d;
  return d;
}

void BM_NestJoin(benchmark::State &st) {
  setup_env();
  JoinData &d = join_data();
  LinkMem *ctx = create_link_mem(curr_mem(), false);
  MemCtx *mc = &ctx->head;
  set_ws_counter(0);
  auto *t1 = new (mc_alloc0(mc, sizeof(VecRows))) VecRows(1, &d.r1);
  auto *t2 = new (mc_alloc0(mc, sizeof(VecRows))) VecRows(1, &d.r2);
  Eval *a = make_scan_data(mc, t1, 0, TID_I4), *b = make_scan_data(mc, t2, 0, TID_I4);
  Operator *lt = get_operator("<", sys_dtypes[TID_I4], sys_dtypes[TID_I4]);
  auto **tg = static_cast<Eval **>(mc_alloc0(mc, sizeof(Eval *) * 2));
  // The output columns get evaluators of their own, separate from those in the join condition.
  tg[0] = make_scan_data(mc, t1, 0, TID_I4);
  tg[1] = make_scan_data(mc, t2, 0, TID_I4);
  auto *j = new (mc_alloc0(mc, sizeof(NestJoin)))
      NestJoin(mc, 2, tg, t1, t2, make_oper_node(mc, lt, a, b, nullptr), nullptr, JT_INNER, true, uint16_t{1},
               uint16_t{0});
  char *ws = ws_alloc(mc, ws_counter());
  int64_t rows = 0;
  for (auto _ : st) {
    j->init(ws);
    if (j->begin(ws))
      while (j->next(ws)) rows++;
    j->stop(ws);
    j->clean(ws);
  }
  benchmark::DoNotOptimize(rows);
  // With both columns uniform over the same range, a little under half of the 4,000,000 pairs
  // should match. The anchor reports the same counter over the same data, so the two figures
  // should agree.
  st.counters["pairs"] = static_cast<double>(rows) / static_cast<double>(st.iterations());
  // Items are the pairs tested, not the rows returned, which makes the rates of the join and its
  // anchor comparable.
  st.SetItemsProcessed(st.iterations() * int64_t{kJoinRows} * kJoinRows);
  destroy_mem_ctx(mc);
}

void BM_DoubleLoopAnchor(benchmark::State &st) {
  setup_env();
  JoinData &d = join_data();
  int64_t rows = 0;
  std::vector<std::pair<int32_t, int32_t>> out;
  for (auto _ : st) {
    // clear keeps the vector's capacity, so after the first iteration the loop no longer pays for
    // growing it.
    out.clear();
    for (int32_t x : d.a)
      for (int32_t y : d.b)
        if (x < y) out.emplace_back(x, y);
    rows += static_cast<int64_t>(out.size());
    benchmark::DoNotOptimize(out.data());
  }
  st.counters["pairs"] = static_cast<double>(rows) / static_cast<double>(st.iterations());
  st.SetItemsProcessed(st.iterations() * int64_t{kJoinRows} * kJoinRows);
}

}  // namespace

BENCHMARK(BM_OrderBy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdSortPairsAnchor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NestJoin)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DoubleLoopAnchor)->Unit(benchmark::kMillisecond);
