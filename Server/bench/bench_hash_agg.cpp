// The hash join and the grouping operators against std::unordered_map, run
// side by side:
//
//   BM_HashJoin / BM_UnorderedMapJoin      1M x 1M rows, int64 keys 1:1: the
//     join (build, probe, one output row per pair) in memory (a quota of
//     64 MiB: the 40 MiB table exceeds the default 32) against building an
//     unordered_map of the build keys and probing it with the probe keys.
//     Goal: within 5x.
//   BM_HashJoinSpilled                     the same join in partition mode
//     (a row store quota of 128 blocks, 1 MiB, and 64 partitions, so that
//     each partition fits when loaded). Goal: within 3x of BM_HashJoin.
//   BM_HashGroupSum / BM_UnorderedMapSum   SUM(DOUBLE) over 1M rows in
//     100,000 groups against accumulating in an unordered_map. Goal: within
//     5x.
//   BM_HashGroupSpilled                    the same grouping with a quota of
//     16 blocks (groups spilled and split). Goal: within 3x of in memory.
//   BM_SortGroupSum                        the same query by sort grouping,
//     reported.
//
// The inputs are in-memory operators that hand out prepared values, so
// only the operators are measured. The system lives in a temporary
// directory removed at exit, set up as bench_scan_sort's: 8 MiB chunks of
// 8 KiB blocks, a temporary-file pool with its write-back thread and a
// 128 MiB shared memory area with a 32 MiB share per row store.
#include <benchmark/benchmark.h>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <random>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bench_store_env.h"
#include "executor/cmpitem.h"
#include "executor/expr_build.h"
#include "executor/expr_eval.h"
#include "executor/hashgroup.h"
#include "executor/hashjoin.h"
#include "executor/sortgroup.h"
#include "executor/workspace.h"
#include "frame/error.h"
#include "frame/logfile.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/params.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "server/request.h"
#include "storage/block.h"
#include "storage/buffer.h"
#include "storage/bufio.h"
#include "storage/bufmaint.h"
#include "storage/ctlfile.h"
#include "storage/datafile.h"
#include "storage/expr_iface.h"
#include "storage/heap_change.h"
#include "storage/heap_row.h"
#include "storage/lbuff.h"
#include "storage/mount.h"
#include "storage/ov_store.h"
#include "storage/record.h"
#include "storage/row_image.h"
#include "storage/sort.h"
#include "storage/spill.h"
#include "storage/srow.h"
#include "storage/store.h"
#include "storage/tablespace.h"
#include "storage/tmp_gstore.h"
#include "storage/tmp_store.h"
#include "txn/lock.h"
#include "txn/trans_model.h"
#include "txn/transctl.h"
#include "txn/undo_log.h"
#include "txn/undo_maint.h"
#include "txn/undo_space.h"
#include "txn/xlog.h"
#include "types/cast.h"
#include "types/registry.h"
#include "types/type_table.h"

namespace {

constexpr int N = 1000000;
constexpr int kGroups = 100000;

void setup_env() {
  static std::once_flag once;
  std::call_once(once, [] {
    bench_store::boot("hash_agg", 128);
    // Each temporary space holds the partition files of a spilled run.
    bench_store::add_spill(512, swap_buff_mem, system_sga_mem);
    max_hash_mem = 32;
  });
}

// ---- inputs ------------------------------------------------------------------

struct ColState {
  OpState op;
  int64_t at;
};

// Two 8-byte columns per row, taken from prepared arrays.
class ColScan : public Scan {
 public:
  ColScan(const std::vector<int64_t> *a, const std::vector<int64_t> *b) : Scan(800, sizeof(ColState)), a_(a), b_(b) {
    target_num = 2;
  }
  void init(char *ws) override {
    auto *s = state<ColState>(ws);
    values_free(s->op.values, 2);
    std::memset(static_cast<void *>(s), 0, sizeof *s);
    s->op.values = values_alloc(2);
  }
  bool begin(char *ws) override {
    state<ColState>(ws)->at = 0;
    return !a_->empty();
  }
  bool next(char *ws) override {
    auto *s = state<ColState>(ws);
    if (s->at >= static_cast<int64_t>(a_->size())) return false;
    size_t i = static_cast<size_t>(s->at++);
    ZPVar *v = s->op.values;
    v[0].val.i8 = (*a_)[i];
    v[0].len = 8;
    v[0].flags = VAR_NOTNULL;
    v[1].val.i8 = (*b_)[i];
    v[1].len = 8;
    v[1].flags = VAR_NOTNULL;
    return true;
  }
  void clean(char *ws) override { values_free(state<ColState>(ws)->op.values, 2); }

 private:
  const std::vector<int64_t> *a_, *b_;
};

template <class T, class... A>
T *mk(A &&...args) {
  void *p = mc_alloc0(curr_mem(), sizeof(T));
  return new (p) T(std::forward<A>(args)...);
}

Eval **evals(std::vector<Eval *> v) {
  auto **a = static_cast<Eval **>(mc_alloc0(curr_mem(), sizeof(Eval *) * (v.size() + 1)));
  for (size_t i = 0; i < v.size(); i++) a[i] = v[i];
  return a;
}

struct Data {
  std::vector<int64_t> bkey, bval, pkey, pval;  // join inputs
  std::vector<int64_t> gkey, gval;              // grouping input: key, DOUBLE bits
  Data() {
    std::mt19937_64 rng(42);
    std::vector<int64_t> keys(N);
    for (int i = 0; i < N; i++) keys[static_cast<size_t>(i)] = static_cast<int64_t>(rng() >> 1);
    bkey = keys;
    std::shuffle(keys.begin(), keys.end(), rng);
    pkey = keys;
    bval.resize(N);
    pval.resize(N);
    gkey.resize(N);
    gval.resize(N);
    for (int i = 0; i < N; i++) {
      bval[static_cast<size_t>(i)] = i;
      pval[static_cast<size_t>(i)] = -i;
      gkey[static_cast<size_t>(i)] = i % kGroups;
      double d = static_cast<double>(i % 1000) * 0.5;
      std::memcpy(&gval[static_cast<size_t>(i)], &d, 8);
    }
    std::shuffle(gkey.begin(), gkey.end(), rng);
  }
};
const Data &data() {
  static Data d;
  return d;
}

// Sets the row store quota (blocks) and the partition count for one run;
// 0 keeps the defaults.
struct Quota {
  int saved_once = max_sga_once, saved_parti = hash_parti_num;
  Quota(int blocks, int partis) {
    if (blocks > 0) max_sga_once = blocks;
    if (partis > 0) hash_parti_num = partis;
  }
  ~Quota() {
    max_sga_once = saved_once;
    hash_parti_num = saved_parti;
  }
};

void run_join(benchmark::State &state, int quota, int partis) {
  setup_env();
  const Data &d = data();
  Quota q(quota, partis);
  for (auto _ : state) {
    WsBuild wb;
    auto *probe = mk<ColScan>(&d.pkey, &d.pval);
    auto *build = mk<ColScan>(&d.bkey, &d.bval);
    Eval *pk = make_scan_data(curr_mem(), probe, 0, TID_I8), *bk = make_scan_data(curr_mem(), build, 0, TID_I8);
    Operator *eq = get_operator("=", get_type(TID_I8), get_type(TID_I8));
    Eval **tg = evals({make_scan_data(curr_mem(), probe, 1, TID_I8), make_scan_data(curr_mem(), build, 1, TID_I8)});
    auto *hj = mk<HashJoin>(curr_mem(), 2, tg, probe, build, 1, evals({pk}), evals({bk}),
                            make_oper_node(curr_mem(), eq, pk, bk, nullptr), nullptr, JT_INNER, uint16_t{1},
                            uint16_t{0});
    char *ws = ws_alloc(nullptr, ws_counter());
    int64_t n = 0;
    hj->init(ws);
    if (hj->begin(ws)) {
      state.counters["partitions"] = hj->hj_state(ws)->parti_num;
      while (hj->next(ws)) n++;
    }
    hj->stop(ws);
    hj->clean(ws);
    if (n != N) state.SkipWithError("wrong row count");
    mc_free(ws);
    run_cleanups(curr_thd());
  }
  state.SetItemsProcessed(state.iterations() * 2 * N);
}

void BM_HashJoin(benchmark::State &state) { run_join(state, 8192, 0); }
void BM_HashJoinSpilled(benchmark::State &state) { run_join(state, 128, 64); }

void BM_UnorderedMapJoin(benchmark::State &state) {
  const Data &d = data();
  for (auto _ : state) {
    std::unordered_map<int64_t, int64_t> m;
    m.reserve(N);
    for (int i = 0; i < N; i++) m.emplace(d.bkey[static_cast<size_t>(i)], d.bval[static_cast<size_t>(i)]);
    int64_t n = 0, sum = 0;
    for (int i = 0; i < N; i++) {
      auto it = m.find(d.pkey[static_cast<size_t>(i)]);
      if (it != m.end()) {
        n++;
        sum += it->second + d.pval[static_cast<size_t>(i)];
      }
    }
    benchmark::DoNotOptimize(sum);
    if (n != N) state.SkipWithError("wrong row count");
  }
  state.SetItemsProcessed(state.iterations() * 2 * N);
}

int cmp_i8(void *a, int, void *b, int) {
  if (!a) return b ? 1 : 0;
  if (!b) return -1;
  int64_t x, y;
  std::memcpy(&x, a, 8);
  std::memcpy(&y, b, 8);
  return x < y ? -1 : (x > y ? 1 : 0);
}

void run_group(benchmark::State &state, int quota, bool sorted) {
  setup_env();
  const Data &d = data();
  Quota q(quota, quota > 0 ? 64 : 0);
  for (auto _ : state) {
    WsBuild wb;
    auto *in = mk<ColScan>(&d.gkey, &d.gval);
    Eval **ex = evals({make_scan_data(curr_mem(), in, 0, TID_I8), make_scan_data(curr_mem(), in, 1, TID_R8)});
    auto **ag = static_cast<Aggre **>(mc_alloc0(curr_mem(), sizeof(Aggre *)));
    ag[0] = get_aggregate("SUM", get_type(TID_R8));
    Scan *op;
    if (sorted) {
      auto *item = static_cast<CmpItem *>(mc_alloc0(curr_mem(), sizeof(CmpItem)));
      cmp_item_set(item, 0, 1, get_type(TID_I8), false);
      op = mk<SortGroup>(curr_mem(), in, 1, 0, 1, ex, item, ag, nullptr, double{kGroups}, uint16_t{1}, uint16_t{0},
                         nullptr, nullptr, 0);
    } else {
      auto *kt = static_cast<TypeID *>(mc_alloc0(curr_mem(), sizeof(TypeID)));
      kt[0] = TID_I8;
      auto *cmps = static_cast<GrpCmpFn *>(mc_alloc0(curr_mem(), sizeof(GrpCmpFn)));
      cmps[0] = cmp_i8;
      op = mk<HashGroup>(curr_mem(), in, 1, 0, 1, ex, kt, cmps, ag, double{kGroups}, uint16_t{1}, uint16_t{0},
                         nullptr);
    }
    char *ws = ws_alloc(nullptr, ws_counter());
    int64_t n = 0;
    op->init(ws);
    if (op->begin(ws)) {
      if (!sorted) state.counters["spill_files"] = static_cast<HashGroup *>(op)->hg_state(ws)->pending_num;
      while (op->next(ws)) n++;
    }
    op->stop(ws);
    op->clean(ws);
    if (n != kGroups) state.SkipWithError("wrong group count");
    mc_free(ws);
    run_cleanups(curr_thd());
  }
  state.SetItemsProcessed(state.iterations() * N);
}

void BM_HashGroupSum(benchmark::State &state) { run_group(state, 0, false); }
void BM_HashGroupSpilled(benchmark::State &state) { run_group(state, 16, false); }
void BM_SortGroupSum(benchmark::State &state) { run_group(state, 0, true); }

void BM_UnorderedMapSum(benchmark::State &state) {
  const Data &d = data();
  for (auto _ : state) {
    std::unordered_map<int64_t, double> m;
    for (int i = 0; i < N; i++) {
      double v;
      std::memcpy(&v, &d.gval[static_cast<size_t>(i)], 8);
      m[d.gkey[static_cast<size_t>(i)]] += v;
    }
    if (static_cast<int>(m.size()) != kGroups) state.SkipWithError("wrong group count");
    benchmark::DoNotOptimize(m);
  }
  state.SetItemsProcessed(state.iterations() * N);
}

}  // namespace

BENCHMARK(BM_UnorderedMapJoin)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HashJoin)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HashJoinSpilled)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnorderedMapSum)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HashGroupSum)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HashGroupSpilled)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortGroupSum)->Unit(benchmark::kMillisecond);
