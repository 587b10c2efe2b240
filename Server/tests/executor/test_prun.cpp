// The parallel run of the nested-loop join, the sort and LIMIT against the
// recording creator: the modes and consumers their inputs are run with, the
// creation calls with their arguments, the workers listed and counted, and
// the failures of a missing or failing creator.
#include <gtest/gtest.h>

#include "executor/cmpitem.h"
#include "executor/limitscan.h"
#include "executor/nestjoin.h"
#include "executor/orderby.h"
#include "executor/prun.h"
#include "frame/node_id.h"
#include "op_env.h"
#include "zp_raised.h"

namespace prun_test {

using ej_mock::EjCall;
using ej_mock::EjRecorder;
using ej_mock::MemRows;

// A worker list that gives its pages back when it goes.
struct EjeList : XVector<EjeNode> {
  EjeList() = default;
  EjeList(const EjeList &) = delete;
  EjeList &operator=(const EjeList &) = delete;
  ~EjeList() { clear(); }
};

class PRunTest : public op_env::OpEnv {
 protected:
  void SetUp() override {
    OpEnv::SetUp();
    if (HasFatalFailure()) return;
    saved_node_ = my_node_id;
    my_node_id = 3;
    pes_ = {PE{3, 0}, PE{3, 1}, PE{5, 0}, PE{6, 2}};
  }
  void TearDown() override {
    start_.clear();
    my_node_id = saved_node_;
    OpEnv::TearDown();
  }
  // Runs op as the collector below it would: parent step 9, consumer PE
  // {7, 1}, mode 2 on the given keys.
  int run(Scan *op, int npes, XVector<EjeNode> *result) {
    keys_ = evals({ci8(1)});
    return op->run(nullptr, 77, npes, pes_.data(), 9, PE{7, 1}, 2, 1, keys_, start_, result);
  }
  NestJoin *nj(JType jt, Eval *on, Eval *post) {
    in_ = input(1, {{1}});
    out_ = input(1, {{2}});
    in_->producers = 3;
    out_->producers = 2;
    return make<NestJoin>(mc(), 2, evals({col(out_, 0), col(in_, 0)}), out_, in_, on, post, jt, true, uint16_t{12},
                          uint16_t{2});
  }
  static void expect_block(const EjCall &c, uint16_t step, uint16_t parent, uint16_t second, uint8_t mode, PE consumer) {
    EXPECT_EQ(c.req.query_id, 77u);
    EXPECT_EQ(c.req.step, step) << c.call;
    EXPECT_EQ(c.req.parent_step, parent) << c.call;
    EXPECT_EQ(c.req.second_step, second) << c.call;
    EXPECT_EQ(c.req.mode, mode) << c.call;
    EXPECT_EQ(c.req.consumer.node, consumer.node) << c.call;
    EXPECT_EQ(c.req.consumer.slot, consumer.slot) << c.call;
  }
  std::vector<PE> pes_;
  EjeList start_;
  Eval **keys_ = nullptr;
  MemRows *in_ = nullptr;
  MemRows *out_ = nullptr;
  int saved_node_ = 1;
};

// Four PEs: inner to every worker (mode 4), outer dealt in turn (mode 5),
// one join worker per PE, 4 producers.
TEST_F(PRunTest, NestJoinOnEveryPE) {
  EjRecorder rec;
  NestJoin *j = nj(JT_LEFT, cmp("<", col(out_, 0), col(in_, 0)), nullptr);
  EjeList result;
  EXPECT_EQ(run(j, 4, &result), 4);
  ASSERT_EQ(in_->runs.size(), 1u);
  ASSERT_EQ(out_->runs.size(), 1u);
  EXPECT_EQ(in_->runs[0].mode, DIST_ALL);
  EXPECT_EQ(out_->runs[0].mode, DIST_TURN);
  for (const auto &r : {in_->runs[0], out_->runs[0]}) {
    EXPECT_EQ(r.parent_step, 12u);
    EXPECT_EQ(r.consumer.node, 0);
    EXPECT_EQ(r.key_num, 0);
    EXPECT_FALSE(r.result_list);
  }
  ASSERT_EQ(rec.calls.size(), 1u);
  const EjCall &c = rec.calls[0];
  EXPECT_EQ(c.call, "rmc_cre_nestjoin_ej");
  expect_block(c, 12, 9, 2, 2, PE{7, 1});
  EXPECT_EQ(c.pes.size(), 4u);
  EXPECT_EQ(c.req.key_num, 1);
  EXPECT_EQ(c.req.keys, keys_);
  EXPECT_EQ(c.num("jtype"), JT_LEFT);
  EXPECT_EQ(c.num("inner_producers"), 3);
  EXPECT_EQ(c.num("outer_producers"), 2);
  EXPECT_EQ(c.num("target_num"), 2);
  EXPECT_EQ(c.ptr("join_filter"), j->join_cond);
  ASSERT_EQ(result.count, 4);
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(result[i].node, pes_[static_cast<size_t>(i)].node);
    EXPECT_EQ(result[i].slot, pes_[static_cast<size_t>(i)].slot);
    EXPECT_EQ(result[i].step, 12);
  }
  EXPECT_EQ(start_.count, 0) << "the join starts nothing itself";
}

// A full join gathers both inputs on this node (mode 6) into one worker.
TEST_F(PRunTest, FullNestJoinOnThisNode) {
  EjRecorder rec;
  NestJoin *j = nj(JT_FULL, nullptr, nullptr);
  EjeList result;
  EXPECT_EQ(run(j, 4, &result), 1);
  for (const auto *in : {in_, out_}) {
    ASSERT_EQ(in->runs.size(), 1u);
    EXPECT_EQ(in->runs[0].mode, DIST_ONE);
    EXPECT_EQ(in->runs[0].consumer.node, 3);
    EXPECT_EQ(in->runs[0].consumer.slot, 0);
  }
  ASSERT_EQ(rec.calls.size(), 1u);
  EXPECT_EQ(rec.calls[0].call, "rfc_cre_nestjoin_ej");
  EXPECT_EQ(rec.calls[0].req.pe.node, 3);
  EXPECT_EQ(rec.calls[0].num("jtype"), JT_FULL);
  ASSERT_EQ(result.count, 1);
  EXPECT_EQ(result[0].node, 3);
  EXPECT_EQ(result[0].step, 12);
}

// A constant FALSE (or NULL) filter: one empty virtual-table worker on this
// node, started by the collector; the inputs are not run. A constant FALSE
// join filter does so for an inner join only.
TEST_F(PRunTest, ConstantFalseJoinRunsAnEmptyWorker) {
  struct Case {
    JType jt;
    int on, post;  // -2 none, else a constant (1, 0, -1 NULL)
    bool empty;
  } cases[] = {{JT_LEFT, -2, 0, true}, {JT_FULL, -2, -1, true}, {JT_INNER, 0, -2, true},
               {JT_LEFT, 0, -2, false}, {JT_INNER, 1, 1, false}};
  for (const Case &c : cases) {
    EjRecorder rec;
    start_.clear();
    NestJoin *j = nj(c.jt, c.on == -2 ? nullptr : cbool(c.on), c.post == -2 ? nullptr : cbool(c.post));
    EjeList result;
    int n = run(j, 4, &result);
    ASSERT_EQ(rec.calls.size(), 1u);
    if (!c.empty) {
      EXPECT_NE(rec.calls[0].call, "rpc_cre_vtscan_ej");
      continue;
    }
    EXPECT_EQ(n, 1);
    const EjCall &v = rec.calls[0];
    EXPECT_EQ(v.call, "rpc_cre_vtscan_ej");
    EXPECT_EQ(v.req.pe.node, 3);
    EXPECT_EQ(v.num("table_id"), -1);
    EXPECT_EQ(v.num("file_kind"), 3);
    EXPECT_EQ(v.num("target_num"), 2);
    expect_block(v, 12, 9, 2, 2, PE{7, 1});
    EXPECT_TRUE(in_->runs.empty());
    EXPECT_TRUE(out_->runs.empty());
    ASSERT_EQ(start_.count, 1);
    EXPECT_EQ(start_[0].node, 3);
    EXPECT_EQ(start_[0].step, 12);
    ASSERT_EQ(result.count, 1);
  }
}

// Three PEs: the child's rows dealt in turn, three sort workers (kind 1)
// sending to the first PE at step + 1, one merging worker (kind 2) there.
TEST_F(PRunTest, OrderByOverThreePEs) {
  EjRecorder rec;
  MemRows *in = input(1, {{1}});
  in->producers = 5;
  auto *item = static_cast<CmpItem *>(mc_alloc0(mc(), sizeof(CmpItem)));
  cmp_item_set(item, 0, -1, sys_dtypes[TID_I8], true);
  OrderBy *o = make<OrderBy>(mc(), in, 1, cols(in, 1), item, 4, true, true, false, uint16_t{20}, uint16_t{1});
  o->top = 7;  // a LIMIT above: both kinds learn how many rows can be needed
  EjeList result;
  EXPECT_EQ(run(o, 3, &result), 1);
  ASSERT_EQ(in->runs.size(), 1u);
  EXPECT_EQ(in->runs[0].mode, DIST_TURN);
  EXPECT_EQ(in->runs[0].parent_step, 20u);
  ASSERT_EQ(rec.calls.size(), 4u);
  for (int i = 0; i < 3; i++) {
    const EjCall &c = rec.calls[static_cast<size_t>(i)];
    EXPECT_EQ(c.call, "rfc_cre_order_ej");
    EXPECT_EQ(c.num("kind"), 1);
    EXPECT_EQ(c.req.pe.node, pes_[static_cast<size_t>(i)].node);
    EXPECT_EQ(c.req.pe.slot, pes_[static_cast<size_t>(i)].slot);
    expect_block(c, 20, 21, static_cast<uint16_t>(i + 1), DIST_ONE, pes_[0]);
    EXPECT_EQ(c.req.key_num, 0);
    EXPECT_EQ(c.num("producers"), 5);
    EXPECT_EQ(c.ptr("items"), item);
    EXPECT_EQ(c.num("ties"), 4);
    EXPECT_EQ(c.num("distinct"), 1);
    EXPECT_EQ(c.ptr("filter"), nullptr);
    EXPECT_EQ(c.num("top"), 7);
  }
  const EjCall &m = rec.calls[3];
  EXPECT_EQ(m.num("kind"), 2);
  EXPECT_EQ(m.num("top"), 7);
  EXPECT_EQ(m.req.pe.node, pes_[0].node);
  expect_block(m, 21, 9, 1, 2, PE{7, 1});
  EXPECT_EQ(m.req.key_num, 1);
  EXPECT_EQ(m.num("producers"), 3);
  ASSERT_EQ(result.count, 1);
  EXPECT_EQ(result[0].node, pes_[0].node);
  EXPECT_EQ(result[0].step, 21);
}

// LIMIT: the child's rows all to this node (mode 6), one worker there; 1
// when the child has producers, else the child's count.
TEST_F(PRunTest, LimitScanOnThisNode) {
  for (int h : {4, 0}) {
    EjRecorder rec;
    MemRows *in = input(1, {{1}});
    in->producers = h;
    LimitScan *l = make<LimitScan>(in, 5, 10, uint16_t{30}, uint16_t{2});
    EjeList result;
    EXPECT_EQ(run(l, 4, &result), h > 0 ? 1 : h);
    ASSERT_EQ(in->runs.size(), 1u);
    EXPECT_EQ(in->runs[0].mode, DIST_ONE);
    EXPECT_EQ(in->runs[0].consumer.node, 3);
    EXPECT_EQ(in->runs[0].parent_step, 30u);
    ASSERT_EQ(rec.calls.size(), 1u);
    const EjCall &c = rec.calls[0];
    EXPECT_EQ(c.call, "rfc_cre_limit_scan_ej");
    expect_block(c, 30, 9, 2, 2, PE{7, 1});
    EXPECT_EQ(c.req.pe.node, 3);
    EXPECT_EQ(c.num("offset"), 5);
    EXPECT_EQ(c.num("limit"), 10);
    EXPECT_EQ(c.num("producers"), h);
    EXPECT_EQ(c.num("target_num"), 1);
    ASSERT_EQ(result.count, 1);
    EXPECT_EQ(result[0].step, 30);
  }
}

// Without a creator the calls raise 245; a failing creation call raises in
// the caller.
TEST_F(PRunTest, MissingOrFailingCreator) {
  NestJoin *j = nj(JT_INNER, nullptr, nullptr);
  EXPECT_EQ(zp_test::raised([&] { run(j, 4, nullptr); }), ERR_NO_SUPPORT);
  EjRecorder rec;
  rec.fail_call = "rmc_cre_nestjoin_ej";
  EXPECT_EQ(zp_test::raised([&] { run(j, 4, nullptr); }), ERR_NODE_FAILED);
  EXPECT_TRUE(rec.calls.empty());
}

}  // namespace prun_test
