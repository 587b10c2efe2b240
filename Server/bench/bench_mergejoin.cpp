// The merge join against the hash join on the same two inputs, run side by
// side:
//
//   BM_MergeJoin / BM_HashJoinSameInputs   1M x 1M rows of two BIGINT
//     columns (key, value), keys distinct and 1:1 between the sides, both
//     inputs already in key order, joined on the key with one output row
//     (o.v, i.v) per pair: MergeJoin (outer and inner walked in step, a run
//     labelled per key; its key compare decides, no join filter) against
//     HashJoin (the inner as its build input, in memory with a quota of
//     64 MiB; the join filter o.k = i.k decides among equal hashes).
//     Goal: MergeJoin's rate at least HashJoin's (ratio >= 1.0x).
//
// The inputs are in-memory operators that hand out prepared values in key
// order (the sort is done before the timed region, once, with std::sort);
// the inner one keeps a position for label and rewind. The system lives in
// a temporary directory removed at exit, set up as bench_hash_agg's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <random>
#include <utility>
#include <vector>

#include "bench_store_env.h"
#include "executor/expr_build.h"
#include "executor/hashjoin.h"
#include "executor/mergejoin.h"
#include "executor/workspace.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "server/request.h"
#include "storage/expr_iface.h"
#include "types/registry.h"
#include "types/type_table.h"

namespace {

constexpr int N = 1000000;

void setup_env() {
  static std::once_flag once;
  std::call_once(once, [] {
    bench_store::boot("mergejoin", 128);
    bench_store::add_spill(512, swap_buff_mem, system_sga_mem);
    max_hash_mem = 32;
  });
}

struct SortedState {
  OpState op;
  int64_t at;     // rows handed out since begin
  int64_t label;  // at of the labelled row
};

// Two 8-byte columns per row from prepared arrays in key order; label and
// rewind keep a position, rewind puts the labelled row back into the
// values.
class SortedCols : public Scan {
 public:
  SortedCols(const std::vector<int64_t> *k, const std::vector<int64_t> *v)
      : Scan(800, sizeof(SortedState)), k_(k), v_(v) {
    target_num = 2;
  }
  void init(char *ws) override {
    auto *s = state<SortedState>(ws);
    values_free(s->op.values, 2);
    std::memset(static_cast<void *>(s), 0, sizeof *s);
    s->op.values = values_alloc(2);
  }
  bool begin(char *ws) override {
    state<SortedState>(ws)->at = 0;
    return !k_->empty();
  }
  bool next(char *ws) override {
    auto *s = state<SortedState>(ws);
    if (s->at >= static_cast<int64_t>(k_->size())) return false;
    fill(s, static_cast<size_t>(s->at++));
    return true;
  }
  void label(char *ws) override {
    auto *s = state<SortedState>(ws);
    s->label = s->at;
  }
  void rewind(char *ws) override {
    auto *s = state<SortedState>(ws);
    s->at = s->label;
    fill(s, static_cast<size_t>(s->at - 1));
  }
  void clean(char *ws) override { values_free(state<SortedState>(ws)->op.values, 2); }

 private:
  void fill(SortedState *s, size_t i) {
    ZPVar *v = s->op.values;
    v[0].val.i8 = (*k_)[i];
    v[0].len = 8;
    v[0].flags = VAR_NOTNULL;
    v[1].val.i8 = (*v_)[i];
    v[1].len = 8;
    v[1].flags = VAR_NOTNULL;
  }
  const std::vector<int64_t> *k_, *v_;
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

// Distinct random keys in ascending order, the same on both sides.
struct Data {
  std::vector<int64_t> key, oval, ival;
  Data() {
    std::mt19937_64 rng(42);
    key.resize(N);
    for (int64_t &k : key) k = static_cast<int64_t>(rng() >> 1);
    std::sort(key.begin(), key.end());
    key.erase(std::unique(key.begin(), key.end()), key.end());
    oval.resize(key.size());
    ival.resize(key.size());
    for (size_t i = 0; i < key.size(); i++) {
      oval[i] = static_cast<int64_t>(i);
      ival[i] = -static_cast<int64_t>(i);
    }
  }
};
const Data &data() {
  static Data d;
  return d;
}

// Sets the row store quota (blocks) for one run.
struct Quota {
  int saved = max_sga_once;
  explicit Quota(int blocks) { max_sga_once = blocks; }
  ~Quota() { max_sga_once = saved; }
};

void run_join(benchmark::State &state, bool merge) {
  setup_env();
  const Data &d = data();
  const auto rows = static_cast<int64_t>(d.key.size());
  Quota q(8192);
  for (auto _ : state) {
    WsBuild wb;
    auto *o = mk<SortedCols>(&d.key, &d.oval);
    auto *i = mk<SortedCols>(&d.key, &d.ival);
    Eval *ok = make_scan_data(curr_mem(), o, 0, TID_I8), *ik = make_scan_data(curr_mem(), i, 0, TID_I8);
    Operator *eq = get_operator("=", get_type(TID_I8), get_type(TID_I8));
    Eval *on = make_oper_node(curr_mem(), eq, ok, ik, nullptr);
    Eval **tg = evals({make_scan_data(curr_mem(), o, 1, TID_I8), make_scan_data(curr_mem(), i, 1, TID_I8)});
    Scan *j;
    if (merge) {
      auto *cmps = static_cast<MjCmpFn *>(mc_alloc0(curr_mem(), sizeof(MjCmpFn)));
      cmps[0] = reinterpret_cast<MjCmpFn>(get_type(TID_I8)->compare);
      j = mk<MergeJoin>(curr_mem(), 2, tg, o, i, 1, evals({ok}), evals({ik}), cmps, nullptr, nullptr, JT_INNER);
    } else {
      j = mk<HashJoin>(curr_mem(), 2, tg, o, i, 1, evals({ok}), evals({ik}), on, nullptr, JT_INNER, uint16_t{1},
                       uint16_t{0});
    }
    char *ws = ws_alloc(nullptr, ws_counter());
    int64_t n = 0;
    j->init(ws);
    if (j->begin(ws))
      while (j->next(ws)) n++;
    j->stop(ws);
    j->clean(ws);
    if (n != rows) state.SkipWithError("wrong row count");
    mc_free(ws);
    run_cleanups(curr_thd());
  }
  state.SetItemsProcessed(state.iterations() * 2 * rows);
}

void BM_MergeJoin(benchmark::State &state) { run_join(state, true); }
void BM_HashJoinSameInputs(benchmark::State &state) { run_join(state, false); }

}  // namespace

BENCHMARK(BM_MergeJoin)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HashJoinSameInputs)->Unit(benchmark::kMillisecond);
