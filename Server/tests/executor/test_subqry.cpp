// The FROM sub-query operator: the constant guard, the filter with the
// ROWNUM stop condition, the row counter, and both forms of its parallel
// run against the recording worker creator.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "executor/expr_build.h"
#include "executor/prun.h"
#include "executor/subqry.h"
#include "frame/containers.h"
#include "op_env.h"

namespace subqry_test {

using op_env::Key;
using op_env::Rows;
using ej_mock::MemRows;

// A child whose parallel run reports one worker on each of the PEs given.
class WorkerRows : public MemRows {
 public:
  // The base gets one column and no rows, since this child serves the parallel-run test, where its
  // reported workers matter and not its data.
  WorkerRows(std::vector<EjeNode> w) : MemRows(1, {}), workers(std::move(w)) {}
  int run(char *ws, uint64_t q, int n, PE *pes, uint32_t up, PE consumer, int32_t mode, int32_t kn, Eval **keys,
          XVector<EjeNode> &start, XVector<EjeNode> *result) override {
    // The base call comes first so that the arguments land in the `runs` list the tests inspect;
    // its own return value is dropped in favour of the worker count below.
    MemRows::run(ws, q, n, pes, up, consumer, mode, kn, keys, start, result);
    for (const EjeNode &e : workers)
      if (result) result->add(e);
    // The count is returned even when the caller passes no result list.
    return static_cast<int>(workers.size());
  }
  std::vector<EjeNode> workers;
};

// Keeps the worker children alive for the whole test, because the operators built over them hold
// plain pointers.
class SubQryTest : public op_env::OpEnv {
 protected:
  WorkerRows *workers(std::vector<EjeNode> w) {
    owned_.push_back(std::make_unique<WorkerRows>(std::move(w)));
    return owned_.back().get();
  }
  std::vector<std::unique_ptr<WorkerRows>> owned_;
};

// begin, next and the counter; filter x < 3, stop condition as given.
TEST_F(SubQryTest, GuardFilterStopAndCounter) {
  // CONST_FALSE and CONST_NULL don't depend on a row, so they act as a guard: begin fails and the
  // child is never begun.
  enum Filter { NONE, LT3, CONST_FALSE, CONST_NULL, ROWNUM_LE2 };
  // The stop condition matters when a row fails the filter: TRUE moves on to the next child row,
  // while FALSE or NULL ends the scan. With x < 3, a FALSE stop and input 1, 5, 2, row 1 is
  // returned, 5 fails and ends the scan, and 2 is never read.
  enum Stop { NO_STOP, STOP_FALSE, STOP_NULL, STOP_TRUE, ROWNUM_STOP };
  const struct {
    const char *name;
    Filter filter;
    Stop stop;
    Rows input;
    bool begins;
    Rows want;
    // Includes the call that finds the child at its end. Input 5, 1, 7, 2 under x < 3 takes five
    // child calls but counts three on the sub-query: two rows returned and the final miss. Rows
    // skipped within one call don't advance the counter.
    int child_nexts;
    int64_t counter;  // next calls counted, the last included
  } cases[] = {
      {"no filter", NONE, NO_STOP, {{1}, {5}}, true, {{1}, {5}}, 3, 3},
      {"constant FALSE guard", CONST_FALSE, NO_STOP, {{1}}, false, {}, 0, 0},
      {"constant NULL guard", CONST_NULL, NO_STOP, {{1}}, false, {}, 0, 0},
      {"failed rows skipped", LT3, NO_STOP, {{5}, {1}, {7}, {2}}, true, {{1}, {2}}, 5, 3},
      {"stop TRUE goes on", LT3, STOP_TRUE, {{5}, {1}}, true, {{1}}, 3, 2},
      {"stop FALSE ends", LT3, STOP_FALSE, {{1}, {5}, {2}}, true, {{1}}, 2, 2},
      {"stop NULL ends", LT3, STOP_NULL, {{5}, {1}}, true, {}, 1, 1},
      {"ROWNUM <= 2", ROWNUM_LE2, ROWNUM_STOP, {{1}, {2}, {3}, {4}}, true, {{1}, {2}}, 3, 3},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    MemRows *child = input(1, c.input);
    auto *q = make<SubQry>(mc(), child, 4, false, 2, 1, 1, cols(child, 1));
    // The node is bound to this sub-query, so the operator has to exist before a filter can use
    // its ROWNUM.
    Eval *rownum = make_rownum_node(mc(), q);
    switch (c.filter) {
      case NONE: break;
      case LT3: q->filter = cmp("<", col(child, 0), ci8(3)); break;
      case CONST_FALSE: q->filter = cbool(0); break;
      // -1 makes a NULL boolean, as against 0 for FALSE and 1 for TRUE.
      case CONST_NULL: q->filter = cbool(-1); break;
      case ROWNUM_LE2: q->filter = cmp("<=", make_cast_node(mc(), rownum, TID_I4, TID_I8, 0), ci8(2)); break;
    }
    switch (c.stop) {
      case NO_STOP: break;
      case STOP_FALSE: q->rownum_stop = cbool(0); break;
      case STOP_NULL: q->rownum_stop = cbool(-1); break;
      case STOP_TRUE: q->rownum_stop = cbool(1); break;
      // Filter and stop share one expression, so the first row to fail also ends the scan. The
      // third call counts to 3, 3 <= 2 is FALSE, and the fourth input row stays unread.
      case ROWNUM_STOP: q->rownum_stop = q->filter; break;
    }
    char *ws = workspace();
    q->init(ws);
    const bool began = q->begin(ws);
    EXPECT_EQ(began, c.begins);
    Rows got;
    if (began) got = rest(q, ws);
    else EXPECT_FALSE(q->next(ws)) << "next after a guard";
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(child->begins, c.begins ? 1 : 0);
    EXPECT_EQ(child->nexts, c.child_nexts);
    // Read before stop and clean, while the operator's state is still in use. After a guard it
    // stays 0 although next was called once.
    EXPECT_EQ(q->op_state(ws)->rows, c.counter);
    q->stop(ws);
    q->clean(ws);
    // The child is stopped once even when a guard kept it from being begun.
    EXPECT_EQ(child->stops, 1);
  }
}

// Columns that only name the child's are its own cells, except while a
// consumer extends the child's row with NULLs: then the sub-query's row is
// NULL too, with or without a filter.
TEST_F(SubQryTest, PassedCellsFollowTheChildsCurrentRow) {
  for (const bool filtered : {false, true}) {
    SCOPED_TRACE(filtered ? "filter" : "no filter");
    MemRows *child = input(1, {{1}, {5}});
    auto *q = make<SubQry>(mc(), child, 2, false, 2, 1, 1, cols(child, 1));
    // A constant TRUE drops no row, so both passes expect the same values while the second one has
    // a filter set.
    if (filtered) q->filter = cbool(1);
    char *ws = workspace();
    q->init(ws);
    ASSERT_TRUE(q->begin(ws));
    // Plays the part of the consumer that extends the child's row with NULLs: the child still
    // delivers 1, but the sub-query's cell has to read as NULL.
    child->op_state(ws)->no_cur = 1;
    ASSERT_TRUE(q->next(ws));
    EXPECT_EQ(values_of(q, ws), (std::vector<Key>{std::nullopt}));
    // With the mark cleared, the same cell must show the child's second row, so the NULL was not
    // kept from the call before.
    child->op_state(ws)->no_cur = 0;
    ASSERT_TRUE(q->next(ws));
    EXPECT_EQ(values_of(q, ws), (std::vector<Key>{5}));
    EXPECT_FALSE(q->next(ws));
    q->stop(ws);
    q->clean(ws);
  }
}

// A sub-query without an operator tree yields the one row of its targets.
TEST_F(SubQryTest, NoChildGivesOneRow) {
  auto *q = make<SubQry>(mc(), nullptr, 1, false, 1, 1, 1, evals({ci8(9)}));
  EXPECT_EQ(drain(q), (Rows{{9}}));
}

// Runs both parallel forms over a child with two workers and checks three things: what the child
// was asked to do, the request sent to create the sub-query's workers, and the producers reported
// to the caller.
TEST_F(SubQryTest, ParallelRunForms) {
  PE pes[2] = {{1, 0}, {2, 1}};
  {
    // Chain: one sub-query worker on the PE of each child worker.
    WorkerRows *child = workers({{1, 1, 0}, {2, 1, 1}});
    auto *q = make<SubQry>(mc(), child, 4, false, 5, 1, 1, cols(child, 1), cmp("<", col(child, 0), ci8(3)));
    // Set so that the check for a missing rownum_stop below means something: the chain request
    // carries the filter but not the stop condition.
    q->rownum_stop = cbool(1);
    char *ws = workspace();
    ej_mock::EjRecorder rec;
    XVector<EjeNode> start, producers;
    EXPECT_EQ(q->run(ws, 77, 2, pes, 9, PE{3, 0}, 4, 0, nullptr, start, &producers), 2);
    ASSERT_EQ(child->runs.size(), 1u);
    // The child reports to the sub-query's own step, 5, while the sub-query's request names the
    // caller's step, 9, as its parent.
    EXPECT_EQ(child->runs[0].parent_step, 5u);
    EXPECT_EQ(child->runs[0].mode, DIST_ONE);
    EXPECT_EQ(child->runs[0].consumer.node, 0);
    // The sub-query needs a result list from the child to learn where the child's workers are.
    EXPECT_TRUE(child->runs[0].result_list);
    ASSERT_EQ(rec.calls.size(), 1u);
    const ej_mock::EjCall &c = rec.calls[0];
    EXPECT_EQ(c.call, "rmc_cre_subqry_chain");
    EXPECT_EQ(c.req.step, 5);
    EXPECT_EQ(c.req.parent_step, 9);
    EXPECT_EQ(c.req.mode, 4);
    EXPECT_EQ(c.req.consumer.node, 3);
    ASSERT_EQ(c.pes.size(), 2u);
    EXPECT_EQ(c.pes[1].node, 2);
    EXPECT_EQ(c.pes[1].slot, 1);
    EXPECT_EQ(c.num("run_pe_num"), 2);
    EXPECT_EQ(c.num("child_step"), 1);
    EXPECT_EQ(c.ptr("filter"), q->filter);
    EXPECT_FALSE(c.has("rownum_stop"));
    // The caller sees the sub-query's two workers under step 5, not the child's workers under step
    // 1.
    ASSERT_EQ(producers.count, 2);
    EXPECT_EQ(producers[1].node, 2);
    EXPECT_EQ(producers[1].step, 5);
    EXPECT_EQ(producers[1].slot, 1);
    producers.clear();
    start.clear();
  }
  {
    // One node: every child row to the local node, one worker there.
    WorkerRows *child = workers({{1, 1, 0}, {2, 1, 1}});
    // The fourth argument selects the one-node form; here there is no filter, and the stop
    // condition is passed to the constructor.
    auto *q = make<SubQry>(mc(), child, 4, true, 6, 1, 1, cols(child, 1), nullptr, cbool(1));
    char *ws = workspace();
    ej_mock::EjRecorder rec;
    XVector<EjeNode> start, producers;
    // Two child workers feed a single sub-query worker, so run returns 1 while the request below
    // gives 2 producers.
    EXPECT_EQ(q->run(ws, 77, 2, pes, 9, PE{3, 0}, 4, 0, nullptr, start, &producers), 1);
    ASSERT_EQ(child->runs.size(), 1u);
    EXPECT_EQ(child->runs[0].parent_step, 6u);
    EXPECT_EQ(child->runs[0].mode, DIST_ONE);
    EXPECT_EQ(child->runs[0].consumer.node, local_pe().node);
    ASSERT_EQ(rec.calls.size(), 1u);
    const ej_mock::EjCall &c = rec.calls[0];
    EXPECT_EQ(c.call, "rfc_cre_subqry_ej");
    EXPECT_EQ(c.req.pe.node, local_pe().node);
    // Unlike the chain, this form does send the stop condition to its worker.
    EXPECT_EQ(c.ptr("rownum_stop"), q->rownum_stop);
    EXPECT_EQ(c.num("producers"), 2);
    ASSERT_EQ(producers.count, 1);
    EXPECT_EQ(producers[0].step, 6);
    EXPECT_EQ(producers[0].slot, 0);
    producers.clear();
    start.clear();
  }
}

}  // namespace subqry_test
