// The parallel run of the hash join, plain aggregation, DISTINCT, hash and
// sort grouping against the recording creator: the modes, consumers and
// keys their inputs are run with, the creation calls with their arguments,
// the steps of two-stage forms, and the workers listed and counted.
#include <gtest/gtest.h>

#include "ej_recorder.h"
#include "executor/aggr.h"
#include "executor/cmpitem.h"
#include "executor/distinct.h"
#include "executor/hashgroup.h"
#include "executor/hashgrouping.h"
#include "executor/hashjoin.h"
#include "executor/prun.h"
#include "executor/sortgroup.h"
#include "hashagg_fixture.h"

namespace hashagg_run_test {

using ej_mock::EjCall;
using ej_mock::EjRecorder;
using ej_mock::MemRows;
using namespace hashagg_test;

// A worker list that gives its pages back when it goes.
struct EjeList : XVector<EjeNode> {
  EjeList() = default;
  EjeList(const EjeList &) = delete;
  EjeList &operator=(const EjeList &) = delete;
  ~EjeList() { clear(); }
};

class HashAggRunTest : public OpEnv {
 protected:
  MemRows *rows(int producers, double est = 1000) {
    kids_.push_back(std::make_unique<MemRows>(2, std::vector<std::vector<ej_mock::MemCell>>{}));
    kids_.back()->producers = producers;
    kids_.back()->est_rows = est;
    return kids_.back().get();
  }
  // Runs op as a collector would: parent step 9, consumer PE {7, 1}, mode 2
  // on one key, over n of the four PEs.
  int run(Scan *op, int n, XVector<EjeNode> *result) {
    keys_ = evals({const_i8(1)});
    return op->run(nullptr, 77, n, pes_, 9, PE{7, 1}, 2, 1, keys_, start_, result);
  }
  static void expect_block(const EjCall &c, uint16_t step, uint16_t parent, uint16_t second, uint8_t mode,
                           PE consumer) {
    EXPECT_EQ(c.req.query_id, 77u) << c.call;
    EXPECT_EQ(c.req.step, step) << c.call;
    EXPECT_EQ(c.req.parent_step, parent) << c.call;
    EXPECT_EQ(c.req.second_step, second) << c.call;
    EXPECT_EQ(c.req.mode, mode) << c.call;
    EXPECT_EQ(c.req.consumer.node, consumer.node) << c.call;
    EXPECT_EQ(c.req.consumer.slot, consumer.slot) << c.call;
  }
  static void expect_every_pe(const XVector<EjeNode> &result, const PE *pes, int n, uint16_t step) {
    ASSERT_EQ(result.count, n);
    for (int i = 0; i < n; i++) {
      EXPECT_EQ(result[i].node, pes[i].node);
      EXPECT_EQ(result[i].slot, pes[i].slot);
      EXPECT_EQ(result[i].step, step);
    }
  }
  Aggre **aggrs(std::vector<const char *> names) {
    auto **a = static_cast<Aggre **>(mc_alloc0(curr_mem(), sizeof(Aggre *) * names.size()));
    for (size_t i = 0; i < names.size(); i++) a[i] = get_aggregate(names[i], get_type(TID_NUM));
    return a;
  }
  PE pes_[4] = {PE{3, 0}, PE{3, 1}, PE{5, 0}, PE{6, 2}};
  EjeList start_;
  Eval **keys_ = nullptr;
  std::vector<std::unique_ptr<MemRows>> kids_;
};

// An inner join with a small build side broadcasts it (7) and deals the
// probe rows (8); otherwise, and for outer joins, both go by key hash (1).
TEST_F(HashAggRunTest, HashJoinOnEveryPE) {
  struct Case {
    JType jt;
    double build_est;
    int build_mode, probe_mode;
  };
  for (const Case &c : {Case{JT_INNER, 10, DIST_ALL_HASH, DIST_TURN_HASH}, Case{JT_INNER, 100, DIST_KEY_HASH, DIST_KEY_HASH},
                        Case{JT_LEFT, 10, DIST_KEY_HASH, DIST_KEY_HASH}}) {
    EjRecorder rec;
    MemRows *probe = rows(2), *build = rows(3, c.build_est);
    Eval **pk = evals({col(probe, 0, TID_I8)}), **bk = evals({col(build, 0, TID_I8)});
    auto *hj = mk<HashJoin>(curr_mem(), 1, evals({col(probe, 1, TID_I8)}), probe, build, 1, pk, bk,
                            op("=", pk[0], bk[0], TID_I8), nullptr, c.jt, uint16_t{12}, uint16_t{2});
    EjeList result;
    EXPECT_EQ(run(hj, 4, &result), 4);
    ASSERT_EQ(build->runs.size(), 1u);
    ASSERT_EQ(probe->runs.size(), 1u);
    EXPECT_EQ(build->runs[0].mode, c.build_mode);
    EXPECT_EQ(probe->runs[0].mode, c.probe_mode);
    EXPECT_EQ(build->runs[0].keys, bk);
    EXPECT_EQ(probe->runs[0].keys, pk);
    EXPECT_EQ(build->runs[0].parent_step, 12u);
    ASSERT_EQ(rec.calls.size(), 1u);
    const EjCall &k = rec.calls[0];
    EXPECT_EQ(k.call, "rmc_cre_hashjoin_ej");
    expect_block(k, 12, 9, 2, 2, PE{7, 1});
    EXPECT_EQ(k.num("jtype"), c.jt);
    EXPECT_EQ(k.num("build_producers"), 3);
    EXPECT_EQ(k.num("probe_producers"), 2);
    EXPECT_EQ(k.ptr("build_keys"), bk);
    EXPECT_EQ(k.ptr("probe_keys"), pk);
    expect_every_pe(result, pes_, 4, 12);
  }
}

// Without DISTINCT aggregates: partial workers on every PE at the step and
// the merging worker on the first PE at step + 1; with one: every row to a
// single worker on the first PE.
TEST_F(HashAggRunTest, AggrOneOrTwoStages) {
  for (bool dist : {false, true}) {
    EjRecorder rec;
    MemRows *in = rows(5);
    auto *flags = static_cast<bool *>(mc_alloc0(curr_mem(), 2));
    flags[1] = dist;
    auto *ag = mk<Aggr>(curr_mem(), in, evals({col(in, 0, TID_NUM), col(in, 1, TID_NUM)}), 2,
                        aggrs({"SUM", "COUNT"}), flags, uint16_t{20}, uint16_t{1}, nullptr, 0, nullptr);
    EjeList result;
    EXPECT_EQ(run(ag, 4, &result), 1);
    ASSERT_EQ(in->runs.size(), 1u);
    ASSERT_EQ(result.count, 1);
    EXPECT_EQ(result[0].node, 3);
    if (dist) {
      EXPECT_EQ(in->runs[0].mode, DIST_ONE);
      EXPECT_EQ(in->runs[0].consumer.node, 3);
      ASSERT_EQ(rec.calls.size(), 1u);
      EXPECT_EQ(rec.calls[0].call, "rfc_cre_aggr_ej");
      expect_block(rec.calls[0], 20, 9, 1, 2, PE{7, 1});
      EXPECT_EQ(rec.calls[0].num("kind"), 1);
      EXPECT_EQ(rec.calls[0].num("producers"), 5);
      EXPECT_EQ(result[0].step, 20);
    } else {
      EXPECT_EQ(in->runs[0].mode, DIST_TURN);
      ASSERT_EQ(rec.calls.size(), 2u);
      EXPECT_EQ(rec.calls[0].call, "rmc_cre_aggr_ej");
      expect_block(rec.calls[0], 20, 21, 1, DIST_ONE, PE{3, 0});
      EXPECT_EQ(rec.calls[0].num("kind"), 2);
      EXPECT_EQ(rec.calls[0].num("producers"), 5);
      EXPECT_EQ(rec.calls[1].call, "rfc_cre_aggr_ej");
      expect_block(rec.calls[1], 21, 9, 1, 2, PE{7, 1});
      EXPECT_EQ(rec.calls[1].num("kind"), 3);
      EXPECT_EQ(rec.calls[1].num("producers"), 4);
      EXPECT_EQ(result[0].step, 21);
      auto *ids = static_cast<const int32_t *>(rec.calls[1].ptr("ids"));
      EXPECT_EQ(ids[0], ag->aggrs[0]->id);
    }
  }
}

// DISTINCT and the two grouping operators spread the rows by their keys
// and put a worker on every PE; DISTINCT gives each its share of the
// buckets; hash grouping over fewer groups than PEs takes two stages.
TEST_F(HashAggRunTest, DistinctAndGroupingSpreadByKeys) {
  {
    EjRecorder rec;
    MemRows *in = rows(2);
    Eval **ex = evals({col(in, 0, TID_I8), col(in, 1, TID_I8)});
    auto *d = mk<Distinct>(curr_mem(), in, ex, 2, 1000u, uint16_t{4}, uint16_t{1}, 1);
    EjeList result;
    EXPECT_EQ(run(d, 4, &result), 4);
    EXPECT_EQ(in->runs[0].mode, DIST_KEY_HASH);
    EXPECT_EQ(in->runs[0].key_num, 1);
    EXPECT_EQ(in->runs[0].keys, ex);
    ASSERT_EQ(rec.calls.size(), 1u);
    EXPECT_EQ(rec.calls[0].call, "rmc_cre_distinct_ej");
    expect_block(rec.calls[0], 4, 9, 1, 2, PE{7, 1});
    EXPECT_EQ(rec.calls[0].num("buckets"), 250);
    EXPECT_EQ(rec.calls[0].num("distinct_keys"), 1);
    expect_every_pe(result, pes_, 4, 4);
  }
  for (double groups : {2.0, 500.0}) {
    EjRecorder rec;
    MemRows *in = rows(2);
    Eval **ex = evals({col(in, 0, TID_I8), col(in, 1, TID_NUM)});
    auto *kt = static_cast<TypeID *>(mc_alloc0(curr_mem(), sizeof(TypeID)));
    kt[0] = TID_I8;
    auto *hg = mk<HashGroup>(curr_mem(), in, 1, 0, 1, ex, kt, nullptr, aggrs({"SUM"}), groups, uint16_t{6},
                             uint16_t{1}, nullptr);
    EjeList result;
    if (groups < 4) {
      EXPECT_EQ(run(hg, 4, &result), 1);
      EXPECT_EQ(in->runs[0].mode, DIST_TURN);
      ASSERT_EQ(rec.calls.size(), 2u);
      EXPECT_EQ(rec.calls[0].call, "rmc_cre_hashgrp_ej");
      expect_block(rec.calls[0], 6, 7, 1, DIST_ONE, PE{3, 0});
      EXPECT_EQ(rec.calls[0].num("kind"), 1);
      EXPECT_EQ(rec.calls[1].call, "rfc_cre_hashgrp_ej");
      expect_block(rec.calls[1], 7, 9, 1, 2, PE{7, 1});
      EXPECT_EQ(rec.calls[1].num("kind"), 2);
      EXPECT_EQ(rec.calls[1].num("producers"), 4);
      ASSERT_EQ(result.count, 1);
      EXPECT_EQ(result[0].step, 7);
    } else {
      EXPECT_EQ(run(hg, 4, &result), 4);
      EXPECT_EQ(in->runs[0].mode, DIST_KEY_HASH);
      EXPECT_EQ(in->runs[0].key_num, 1);
      ASSERT_EQ(rec.calls.size(), 1u);
      EXPECT_EQ(rec.calls[0].call, "rmc_cre_hashgrp_ej");
      expect_block(rec.calls[0], 6, 9, 1, 2, PE{7, 1});
      EXPECT_EQ(rec.calls[0].num("kind"), 0);
      EXPECT_EQ(rec.calls[0].num("buckets"), 500);
      expect_every_pe(result, pes_, 4, 6);
    }
  }
  {
    EjRecorder rec;
    MemRows *in = rows(3);
    Eval **ex = evals({col(in, 0, TID_I8), col(in, 1, TID_NUM)});
    auto *item = static_cast<CmpItem *>(mc_alloc0(curr_mem(), sizeof(CmpItem)));
    cmp_item_set(item, 0, 1, get_type(TID_I8), false);
    auto *sg = mk<SortGroup>(curr_mem(), in, 1, 0, 1, ex, item, aggrs({"SUM"}), nullptr, 10.0, uint16_t{8},
                             uint16_t{1}, nullptr, nullptr, 0);
    EjeList result;
    EXPECT_EQ(run(sg, 3, &result), 3);
    EXPECT_EQ(in->runs[0].mode, DIST_KEY_HASH);
    EXPECT_EQ(in->runs[0].key_num, 1);
    ASSERT_EQ(rec.calls.size(), 1u);
    EXPECT_EQ(rec.calls[0].call, "rmc_cre_sort_grp_ej");
    expect_block(rec.calls[0], 8, 9, 1, 2, PE{7, 1});
    EXPECT_EQ(rec.calls[0].ptr("key_items"), item);
    EXPECT_EQ(rec.calls[0].num("producers"), 3);
    expect_every_pe(result, pes_, 3, 8);
  }
}

// Grouping sets always run in two stages: partial grouping by all keys on
// every PE (kind 3, rows dealt in turn, when the PEs outnumber the groups;
// kind 4 by key hash otherwise), shipping to the grouping-sets worker at
// the next step on the first PE, which alone is listed. Without a creator
// that worker's call answers 245.
TEST_F(HashAggRunTest, GroupingSetsRunInTwoStages) {
  for (double groups : {2.0, 500.0}) {
    EjRecorder rec;
    MemRows *in = rows(2);
    Eval **ex = evals({col(in, 0, TID_I8), col(in, 1, TID_NUM)});
    auto *kt = static_cast<TypeID *>(mc_alloc0(curr_mem(), sizeof(TypeID)));
    kt[0] = TID_I8;
    int32_t cols[1] = {0}, sizes[2] = {1, 0};
    auto *core = static_cast<GroupingCore *>(mc_alloc0(curr_mem(), sizeof(GroupingCore)));
    *core = GroupingCore{1, 2, cols, sizes};
    auto *hg = mk<HashGrouping>(curr_mem(), in, 1, 0, 1, ex, kt, nullptr, aggrs({"SUM"}), 1, core, groups,
                                uint16_t{6}, uint16_t{1}, nullptr);
    hg->filter = const_bool(1);
    EjeList result;
    EXPECT_EQ(run(hg, 4, &result), 1);
    const bool few = groups < 4;
    EXPECT_EQ(in->runs[0].mode, few ? DIST_TURN : DIST_KEY_HASH) << groups;
    ASSERT_EQ(rec.calls.size(), 2u);
    EXPECT_EQ(rec.calls[0].call, "rmc_cre_hashgrp_ej");
    expect_block(rec.calls[0], 6, 7, 1, DIST_ONE, PE{3, 0});
    EXPECT_EQ(rec.calls[0].num("kind"), few ? 3 : 4);
    EXPECT_EQ(rec.calls[0].num("count"), 2);
    EXPECT_EQ(rec.calls[0].num("producers"), 2);
    EXPECT_EQ(rec.calls[0].ptr("having"), nullptr);
    EXPECT_EQ(rec.calls[1].call, "rfc_cre_grping_ej");
    expect_block(rec.calls[1], 7, 9, 1, 2, PE{7, 1});
    EXPECT_EQ(rec.calls[1].req.pe.node, 3u);
    EXPECT_EQ(rec.calls[1].ptr("having"), hg->filter);
    EXPECT_EQ(rec.calls[1].num("group_keys"), 1);
    EXPECT_EQ(rec.calls[1].ptr("key_types"), kt);
    EXPECT_EQ(rec.calls[1].num("core_num"), 1);
    EXPECT_EQ(rec.calls[1].ptr("cores"), core);
    EXPECT_EQ(rec.calls[1].num("producers"), 4);
    ASSERT_EQ(result.count, 1);
    EXPECT_EQ(result[0].node, 3u);
    EXPECT_EQ(result[0].step, 7);
  }
  MemRows *in = rows(1);
  Eval **ex = evals({col(in, 0, TID_I8), col(in, 1, TID_NUM)});
  int32_t cols[1] = {0}, sizes[1] = {1};
  auto *core = static_cast<GroupingCore *>(mc_alloc0(curr_mem(), sizeof(GroupingCore)));
  *core = GroupingCore{1, 1, cols, sizes};
  auto *kt = static_cast<TypeID *>(mc_alloc0(curr_mem(), sizeof(TypeID)));
  kt[0] = TID_I8;
  auto *hg = mk<HashGrouping>(curr_mem(), in, 1, 0, 1, ex, kt, nullptr, aggrs({"SUM"}), 1, core, 500.0,
                              uint16_t{6}, uint16_t{1}, nullptr);
  EjeList result;
  try {
    run(hg, 2, &result);
    ADD_FAILURE() << "no error";
  } catch (ZPEx &) {
    EXPECT_EQ(curr_thd()->err_no, 245);
  }
}

// Without an installed creator the parallel form raises 245.
TEST_F(HashAggRunTest, NoCreatorRaises245) {
  MemRows *in = rows(1);
  Eval **ex = evals({col(in, 0, TID_I8)});
  auto *d = mk<Distinct>(curr_mem(), in, ex, 1, 1000u, uint16_t{4}, uint16_t{1}, 1);
  EjeList result;
  try {
    run(d, 2, &result);
    ADD_FAILURE() << "no error";
  } catch (ZPEx &) {
    EXPECT_EQ(curr_thd()->err_no, 245);
  }
}

}  // namespace hashagg_run_test
