// The scans of an index-organised table over real iotlets: a key index of
// one partition whose list holds three lets (keys 1-9, 10-19, 20-29, the
// first let without a lowest key). The range scan merges overlapping and
// touching key ranges and reads each row once in key order; a range no let
// can hold starts no storage scan; a row failing the residual filter in
// the middle of a let leaves the rest of the let read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../txn/undo_apply_fixture.h"
#include "../storage/test_btidx_fixture.h"
#include "idx_env.h"
#include "ej_recorder.h"
#include "catalog/index.h"
#include "catalog/table.h"
#include "executor/exec_key.h"
#include "executor/expr_build.h"
#include "executor/expr_eval.h"
#include "executor/iotscan.h"
#include "executor/uiotscan.h"
#include "frame/node_id.h"
#include "storage/btidx.h"
#include "storage/btlet.h"
#include "storage/expr_iface.h"
#include "storage/gstore_lookup.h"
#include "storage/gstore_ops.h"
#include "storage/iotlet.h"
#include "txn/deadlock.h"
#include "txn/glock.h"
#include "txn/heap_txn_install.h"
#include "types/cast.h"
#include "types/registry.h"
#include "types/type_table.h"

namespace iotscan_test {

using idxscan_test::Scope;

// A storage scan that notes the local store of every start in *starts
// (owned by the test: the scan lives in the plan's memory and is never
// destroyed) before starting.
template <class Base>
class Counting : public Base {
 public:
  template <class... A>
  Counting(std::vector<uint32_t> *out, A... args) : Base(args...), starts(out) {}
  bool begin(char *ws) override {
    starts->push_back(this->ist(ws)->store_no);
    return Base::begin(ws);
  }
  std::vector<uint32_t> *starts;
};

using Bound = std::optional<int64_t>;  // nullopt: open at that end
struct Range {
  Bound lo, hi;
  bool operator==(const Range &o) const { return lo == o.lo && hi == o.hi; }
};

// Columns: K BIGINT (the key), V BIGINT (K x 10).
class IotScanEnv : public undo_env::UndoEnv {
 protected:
  void SetUp() override {
    UndoEnv::SetUp();
    if (HasFatalFailure()) return;
    install_heap_txn_calls();
    idxscan_test::env_once();
    saved_fn_ = compute_expr_fn;
    compute_expr_fn = exec_compute_expr;
    const char *names[] = {"K", "V"};
    for (int i = 0; i < 2; i++) {
      fields_[i] = Field{};
      fields_[i].name = const_cast<char *>(names[i]);
      fields_[i].type = sys_dtypes[TID_I8];
    }
    tab_.db_id = 1;
    tab_.obj_id = 81;
    tab_.name = const_cast<char *>("IT");
    tab_.table_type = TAB_IOT;
    tab_.field_num = 2;
    tab_.fields = fields_;
    tab_.parti_num = 1;
    tab_.subparti_num = 1;
    tab_.primary = &x_;
    std::memset(static_cast<void *>(xbuf_), 0, sizeof xbuf_);
    btidx_test::describe_i8_index(x_, &tab_, types_, partis_, 81, 9, "IT_PK");
    x_.is_primary = true;
    x_.tab_kind = TAB_IOT;
    ctx_ = create_link_mem(curr_mem(), false);

    // Three lets of ten keys each (the first from 1), committed.
    TransCtl *w = start();
    for (int l = 0; l < 3; l++) {
      gsto_[l] = create_gstore(0x10000004FULL, 1, 0, 0, 0);
      ASSERT_NE(gsto_[l], 0u);
      GStore g{};
      ASSERT_TRUE(get_gstore(gsto_[l], g));
      stores_[l] = get_store(g.store_no[0]);
      ASSERT_NE(stores_[l], nullptr);
      for (int64_t k = l == 0 ? 1 : 10 * l; k < 10 * (l + 1); k++) {
        std::vector<char> r = row(k);
        uint64_t rowid[2];
        ASSERT_EQ(insert_iot_row(stores_[l], r.data(), types_, 1, rowid, 2), 0);
      }
    }
    tx_model->commit_trans(w);
    for (int l = 0; l < 3; l++) {
      // The first let's lowest row is its sentinel; the others begin at
      // their first key.
      Btlet *d = l == 0 ? get_iotlet_info(static_cast<uint16_t>(my_node_id), stores_[0]->sto_no, 1)
                        : make_iotlet(row(10 * l).data(), gsto_[l], 1);
      append_new_btlet(&x_, 0, d);
      mc_free(d);
    }
    ASSERT_EQ(partis_[0].let_num, 3);
    start();
  }
  void TearDown() override {
    close_btidx_parti(&x_, 0);
    compute_expr_fn = saved_fn_;
    if (ctx_) destroy_mem_ctx(&ctx_->head);
    UndoEnv::TearDown();
  }

  TransCtl *start() {
    TransCtl *b = block();
    bind_trans(b);
    tx_model->begin_command(false);
    return b;
  }
  static std::vector<char> row(int64_t k) {
    int64_t v = k * 10;
    const char *vals[2] = {reinterpret_cast<const char *>(&k), reinterpret_cast<const char *>(&v)};
    int lens[2] = {8, 8};
    int len = 0;
    char *r = make_brow(2, vals, lens, &len);
    std::vector<char> out(r, r + len);
    mc_free(r);
    return out;
  }

  MemCtx *mc() { return &ctx_->head; }
  Eval *col(int c) { return make_field_val(mc(), &tab_, c, 0, 0); }
  Eval *ci8(int64_t x) {
    ZPVar v{};
    btidx_test::set_i8(&v, x);
    return make_const_node(mc(), &v, TID_I8);
  }
  Eval *col_ne(int c, int64_t x) {
    Operator *op = get_operator("<>", sys_dtypes[TID_I8], sys_dtypes[TID_I8]);
    EXPECT_NE(op, nullptr);
    return make_oper_node(mc(), op, col(c), ci8(x), nullptr);
  }
  Eval **targets() {
    auto **t = static_cast<Eval **>(mc_alloc0(mc(), sizeof(Eval *) * 2));
    t[0] = col(0);
    t[1] = col(1);
    return t;
  }
  // Key bound pairs over K: two IKey arrays.
  void pairs(const std::vector<Range> &rs, IKey **low, IKey **high) {
    ikey_open_ranges(mc(), static_cast<int>(rs.size()), 1, low, high);
    for (size_t i = 0; i < rs.size(); i++) {
      if (rs[i].lo) ikey_slots(ikey_at(*low, static_cast<int>(i)))[0] = ci8(*rs[i].lo);
      if (rs[i].hi) ikey_slots(ikey_at(*high, static_cast<int>(i)))[0] = ci8(*rs[i].hi);
    }
  }
  IotIdxScan *range_scan(const std::vector<Range> &rs, Eval *filter = nullptr, Eval *resid = nullptr) {
    IKey *low = nullptr, *high = nullptr;
    pairs(rs, &low, &high);
    return new (mc_alloc0(mc(), sizeof(IotIdxScan))) IotIdxScan(
        mc(), &tab_, targets(), 2, nullptr, nullptr, 0, nullptr, nullptr, 0, low, high, static_cast<int>(rs.size()),
        filter, resid, false, 1, 1);
  }

  static int64_t i8(const ZPVar *v) {
    int64_t x = 0;
    std::memcpy(&x, var_data(v), 8);
    return x;
  }
  static Bound bound_of(Key *k) {
    KeyCol *c = key_col(k, 0);
    if (c->marker != 0) return std::nullopt;
    return i8(&c->val);
  }
  // The keys (target 0) of every row after a true begin; stop and clean.
  static std::vector<int64_t> drain(TabScan *op, char *ws) {
    std::vector<int64_t> out;
    while (op->next(ws)) {
      ZPVar *v = op_values(op, ws);
      out.push_back(i8(&v[0]));
      EXPECT_EQ(i8(&v[1]), out.back() * 10) << "V of the same row";
    }
    op->stop(ws);
    op->clean(ws);
    return out;
  }
  static std::vector<int64_t> keys(int64_t from, int64_t to, std::vector<int64_t> but = {}) {
    std::vector<int64_t> k;
    for (int64_t i = from; i <= to; i++)
      if (std::find(but.begin(), but.end(), i) == but.end()) k.push_back(i);
    return k;
  }

  ComputeExprFn saved_fn_ = nullptr;
  Field fields_[2];
  Table tab_{};
  uint16_t types_[1] = {TID_I8};
  IdxParti partis_[1] = {};
  alignas(Index) char xbuf_[index_size(1)];
  Index &x_ = *reinterpret_cast<Index *>(xbuf_);
  uint32_t gsto_[3] = {};
  Store *stores_[3] = {};
  LinkMem *ctx_ = nullptr;
};

// Pairs are merged into disjoint ranges in key order (overlapping and
// touching ones into one, an open end reaching every range beyond it), and
// the rows of the union come once each, in key order, across the lets: the
// row below a range's low key, where its storage scan starts, is not
// returned (no filter here repeats the key conditions).
TEST_F(IotScanEnv, RangesAreMergedAndEachRowReadOnce) {
  const Bound O = std::nullopt;
  struct Case {
    const char *name;
    std::vector<Range> in;
    std::vector<Range> merged;
    std::vector<int64_t> rows;
  };
  const Case cases[] = {
      {"overlap", {{1, 5}, {3, 8}}, {{1, 8}}, keys(1, 8)},
      {"touching", {{1, 2}, {2, 3}, {5, 6}}, {{1, 3}, {5, 6}}, {1, 2, 3, 5, 6}},
      {"adjacent points", {{4, 4}, {5, 5}}, {{4, 4}, {5, 5}}, {4, 5}},
      {"points across a let boundary", {{10, 10}, {9, 9}}, {{9, 9}, {10, 10}}, {9, 10}},
      {"given out of order", {{25, 26}, {5, 6}, {1, 2}}, {{1, 2}, {5, 6}, {25, 26}}, {1, 2, 5, 6, 25, 26}},
      {"contained, across a let boundary", {{8, 21}, {12, 13}}, {{8, 21}}, keys(8, 21)},
      {"open low reaches what it overlaps", {{O, 4}, {3, 12}, {15, 16}}, {{O, 12}, {15, 16}}, {1, 2, 3, 4, 5, 6, 7, 8,
                                                                                             9, 10, 11, 12, 15, 16}},
      {"open low swallows every range", {{27, 28}, {O, 30}, {5, 6}}, {{O, 30}}, keys(1, 29)},
      {"open high", {{25, O}, {8, 9}, {27, 28}}, {{8, 9}, {25, O}}, {8, 9, 25, 26, 27, 28, 29}},
      {"open both ends", {{3, 4}, {O, O}}, {{O, O}}, keys(1, 29)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Scope sc;
    IotIdxScan *op = range_scan(c.in);
    std::vector<char> ws(static_cast<size_t>(ws_counter()) + 8, 0);
    op->init(ws.data());
    ASSERT_TRUE(op->begin(ws.data()));
    IotScanState *s = op->st(ws.data());
    std::vector<Range> got;
    for (int i = 0; i < s->ranges; i++)
      got.push_back({bound_of(key_at(s->low, i, s->key_room)), bound_of(key_at(s->high, i, s->key_room))});
    EXPECT_EQ(got, c.merged);
    EXPECT_EQ(drain(op, ws.data()), c.rows);
  }
}

// Only the lets that can hold a range are read, each bounded by the range;
// a range no let can hold (here an empty one past a let boundary) starts
// no storage scan, and neither does a constant false filter.
TEST_F(IotScanEnv, OnlyTheLetsOfARangeAreStarted) {
  Scope sc;
  std::vector<uint32_t> starts3, starts0, startsg;
  IotIdxScan *three = range_scan({{1, 2}, {25, 15}, {27, 28}});
  three->store = new (mc_alloc0(mc(), sizeof(Counting<UIotIScan>)))
      Counting<UIotIScan>(&starts3, three->targets, 2, 1, static_cast<Eval *>(nullptr), false);
  IotIdxScan *none = range_scan({{25, 15}});
  none->store = new (mc_alloc0(mc(), sizeof(Counting<UIotIScan>)))
      Counting<UIotIScan>(&starts0, none->targets, 2, 1, static_cast<Eval *>(nullptr), false);
  ZPVar null_bool{};
  Eval *no = make_const_node(mc(), &null_bool, TID_BOOL);  // NULL: not true
  IotSeqScan *guarded = new (mc_alloc0(mc(), sizeof(IotSeqScan)))
      IotSeqScan(mc(), &tab_, targets(), 2, nullptr, nullptr, 0, nullptr, nullptr, 0, no, nullptr, false, 1, 1);
  guarded->store = new (mc_alloc0(mc(), sizeof(Counting<UIotScan>)))
      Counting<UIotScan>(&startsg, guarded->targets, 2, static_cast<Eval *>(nullptr), false);
  const size_t len = static_cast<size_t>(ws_counter()) + 8;

  std::vector<char> ws(len, 0);
  three->init(ws.data());
  ASSERT_TRUE(three->begin(ws.data()));
  EXPECT_EQ(drain(three, ws.data()), (std::vector<int64_t>{1, 2, 27, 28}));
  EXPECT_EQ(starts3, (std::vector<uint32_t>{stores_[0]->sto_no, stores_[2]->sto_no}));

  std::vector<char> ws0(len, 0);
  none->init(ws0.data());
  EXPECT_FALSE(none->begin(ws0.data()));
  none->stop(ws0.data());
  none->clean(ws0.data());
  EXPECT_TRUE(starts0.empty());

  std::vector<char> wsg(len, 0);
  guarded->init(wsg.data());
  EXPECT_FALSE(guarded->begin(wsg.data()));
  guarded->stop(wsg.data());
  guarded->clean(wsg.data());
  EXPECT_TRUE(startsg.empty());
}

// The storage scan's filter and the operator's residual filter both drop
// rows in the middle of a let; the rest of the let and the lets after it
// are still read, by the full scan and by the range scan alike.
TEST_F(IotScanEnv, FilteredRowsInTheMiddleOfALetLeaveTheRestRead) {
  Scope sc;
  IotSeqScan *seq = new (mc_alloc0(mc(), sizeof(IotSeqScan))) IotSeqScan(
      mc(), &tab_, targets(), 2, nullptr, nullptr, 0, nullptr, nullptr, 0, col_ne(1, 150), col_ne(0, 5), false, 1, 1);
  IotIdxScan *idx = range_scan({{3, 24}}, col_ne(1, 150), col_ne(0, 5));
  const size_t len = static_cast<size_t>(ws_counter()) + 8;
  for (TabScan *op : {static_cast<TabScan *>(seq), static_cast<TabScan *>(idx)}) {
    std::vector<char> ws(len, 0);
    op->init(ws.data());
    ASSERT_TRUE(op->begin(ws.data()));
    EXPECT_EQ(drain(op, ws.data()), op == seq ? keys(1, 29, {5, 15}) : keys(3, 24, {5, 15})) << op->tag;
  }
}

// The parallel run: one worker per node over the lets the serial walk reads
// (for the ranges, only the lets that can hold one, each listed once); a
// residual filter makes the workers send in turn to one filter worker per
// PE at the next step, which alone deliver to the aim step. No let to read
// (a range no let holds, a constant filter that is not true): no worker.
TEST_F(IotScanEnv, ParallelRunMakesOneWorkerPerNode) {
  Scope sc;
  const auto me = static_cast<uint16_t>(my_node_id);
  PE pes[2] = {{me, 0}, {me, 1}};
  const PE to{me, 0};
  IotIdxScan *ranged = range_scan({{1, 2}, {25, 26}, {26, 27}});
  IotSeqScan *filtered = new (mc_alloc0(mc(), sizeof(IotSeqScan))) IotSeqScan(
      mc(), &tab_, targets(), 2, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, col_ne(0, 5), false, 4, 1);
  IotIdxScan *none = range_scan({{25, 15}});
  ZPVar null_bool{};
  IotSeqScan *guarded = new (mc_alloc0(mc(), sizeof(IotSeqScan)))
      IotSeqScan(mc(), &tab_, targets(), 2, nullptr, nullptr, 0, nullptr, nullptr, 0,
                 make_const_node(mc(), &null_bool, TID_BOOL), nullptr, false, 1, 1);
  std::vector<char> ws(static_cast<size_t>(ws_counter()) + 8, 0);
  auto lets_of = [](const ej_mock::EjCall &c) {
    std::vector<uint32_t> v;
    for (const Tablet &t : c.tablets) v.push_back(t.store);
    return v;
  };
  {
    ej_mock::EjRecorder rec;
    XVector<EjeNode> start, producers;
    EXPECT_EQ(ranged->run(ws.data(), 77, 2, pes, 9, to, 6, 0, nullptr, start, &producers), 1);
    ASSERT_EQ(rec.calls.size(), 1u);
    const ej_mock::EjCall &c = rec.calls[0];
    EXPECT_EQ(c.call, "rpc_cre_iotiscan_ej");
    EXPECT_EQ(c.req.parent_step, 9);
    EXPECT_EQ(c.req.mode, 6);
    EXPECT_EQ(c.num("nranges"), 2) << "the ranges merged";
    EXPECT_EQ(c.num("key_room"), 1);
    EXPECT_EQ(lets_of(c), (std::vector<uint32_t>{stores_[0]->sto_no, stores_[2]->sto_no}));
    ASSERT_EQ(start.count, 1);
    ASSERT_EQ(producers.count, 1);
    EXPECT_EQ(producers[0].step, 1);
    start.clear();
    producers.clear();
  }
  {
    ej_mock::EjRecorder rec;
    XVector<EjeNode> start, producers;
    EXPECT_EQ(filtered->run(ws.data(), 78, 2, pes, 9, to, 6, 0, nullptr, start, &producers), 2);
    ASSERT_EQ(rec.calls.size(), 3u);
    EXPECT_EQ(rec.calls[0].call, "rpc_cre_iotsscan_ej");
    EXPECT_EQ(rec.calls[0].req.step, 4);
    EXPECT_EQ(rec.calls[0].req.parent_step, 5);
    EXPECT_EQ(rec.calls[0].req.mode, 5);
    EXPECT_EQ(rec.calls[0].tablets.size(), 3u);
    for (int i = 1; i <= 2; i++) {
      const ej_mock::EjCall &f = rec.calls[static_cast<size_t>(i)];
      EXPECT_EQ(f.call, "rfc_cre_filt_ej");
      EXPECT_EQ(f.req.step, 5);
      EXPECT_EQ(f.req.parent_step, 9);
      EXPECT_EQ(f.req.mode, 6);
      EXPECT_EQ(f.num("producers"), 1);
      EXPECT_EQ(f.ptr("filter"), filtered->residual);
    }
    ASSERT_EQ(start.count, 1);
    EXPECT_EQ(start[0].step, 4);
    ASSERT_EQ(producers.count, 2);
    EXPECT_EQ(producers[0].step, 5);
    EXPECT_EQ(producers[1].slot, 1);
    start.clear();
    producers.clear();
  }
  for (TabScan *op : {static_cast<TabScan *>(none), static_cast<TabScan *>(guarded)}) {
    ej_mock::EjRecorder rec;
    XVector<EjeNode> start, producers;
    EXPECT_EQ(op->run(ws.data(), 79, 2, pes, 9, to, 6, 0, nullptr, start, &producers), 0) << op->tag;
    EXPECT_TRUE(rec.calls.empty());
    EXPECT_EQ(start.count, 0);
  }
}

}  // namespace iotscan_test
