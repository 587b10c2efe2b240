// The row-level view and trigger hooks: the CHECK OPTION condition (NULL and
// FALSE refused), the WHEN condition (only TRUE fires), the trigger masks and
// nesting rules, and the row slots put back however an evaluation ends.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <mutex>

#include "catalog/cur_row.h"
#include "catalog/table.h"
#include "catalog/trig_run.h"
#include "catalog/trigger.h"
#include "executor/expr_build.h"
#include "executor/expr_eval.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "storage/expr_iface.h"
#include "storage/record.h"
#include "types/cast.h"
#include "types/registry.h"
#include "types/type_table.h"
#include "type_env.h"

namespace trig_run_test {

ZPVar int4(int32_t x) {
  ZPVar v{};
  std::memcpy(v.val.bytes, &x, 4);
  v.len = 4;
  v.flags = VAR_NOTNULL;
  return v;
}

constexpr int32_t kNull = INT32_MIN;

// The trigger bodies the tests install: each run is counted, and the body
// may run another trigger (the next one of a chain, or itself) or raise.
struct Bodies {
  int runs = 0;
  Trigger *inner = nullptr;   // run from inside the body, once per run
  bool inner_result = true;   // what running it answered
  bool raise = false;
};
Bodies bodies;

void test_body(Trigger *, Record *, Record *, int) {
  bodies.runs++;
  if (bodies.raise) zp_raise(ZP_ERROR, static_cast<ZPErrNo>(366));
  if (Trigger *t = bodies.inner) bodies.inner_result = run_trigger(t, nullptr, nullptr, TRIG_EV_INSERT, TRIG_TM_BEFORE);
}

// A chain of triggers whose bodies each run the next one: depth counts how
// deep the chain got.
Trigger chain[12];
int chain_deepest = 0;
void chain_body(Trigger *t, Record *, Record *, int) {
  const int i = static_cast<int>(t - chain);
  chain_deepest = i + 1 > chain_deepest ? i + 1 : chain_deepest;
  if (i + 1 < 12) run_trigger(&chain[i + 1], nullptr, nullptr, TRIG_EV_INSERT, TRIG_TM_BEFORE);
}

class TrigRun : public ::testing::Test {
 protected:
  void SetUp() override {
    zp_test::types_once();
    ctx_ = create_link_mem(curr_mem(), false);
    mc_ = &ctx_->head;
    saved_fn_ = compute_expr_fn;
    compute_expr_fn = exec_compute_expr;
    saved_body_ = trig_body_fn;
    thd_ = curr_thd();
    field_.type = sys_dtypes[TID_I4];
    field_.scale = -1;
    tab_.fields = &field_;
    tab_.field_num = 1;
    bodies = Bodies{};
  }
  void TearDown() override {
    trig_body_fn = saved_body_;
    compute_expr_fn = saved_fn_;
    destroy_mem_ctx(mc_);
  }

  Record *row(int32_t a) {
    Record *r = make_record(mc_, 1);
    if (a != kNull) r->cols[0] = int4(a);
    return r;
  }
  Eval *cmp(Eval *col, const char *op, int32_t v) {
    Operator *o = get_operator(op, sys_dtypes[TID_I4], sys_dtypes[TID_I4]);
    EXPECT_NE(o, nullptr);
    ZPVar k = int4(v);
    Eval *e = make_oper_node(mc_, o, col, make_const_node(mc_, &k, TID_I4), nullptr);
    e->type = TID_BOOL;
    return e;
  }
  // "A > 0" over the current row of the one-column table.
  Eval *a_positive() { return cmp(make_field_val(mc_, &tab_, 0, 0, 0), ">", 0); }
  // "OLD.A < 0" over the old row.
  Eval *old_negative() { return cmp(make_old_data(mc_, 0, TID_I4, 0, 0), "<", 0); }

  static int raised(const std::function<void()> &f) {
    try {
      f();
    } catch (const ZPEx &e) {
      return e.number;
    }
    return 0;
  }

  // The slots the hooks borrow, set to recognisable values around a call.
  struct Slots {
    Record *vals, *new_rec, *old_rec;
    const char *body;
  };
  Slots slots() const { return {thd_->cur_values, thd_->new_rec, thd_->old_rec, cur_row().body}; }
  void expect_slots(const Slots &s) const {
    EXPECT_EQ(thd_->cur_values, s.vals);
    EXPECT_EQ(thd_->new_rec, s.new_rec);
    EXPECT_EQ(thd_->old_rec, s.old_rec);
    EXPECT_EQ(cur_row().body, s.body);
  }

  LinkMem *ctx_ = nullptr;
  MemCtx *mc_ = nullptr;
  ComputeExprFn saved_fn_ = nullptr;
  TrigBodyFn saved_body_ = nullptr;
  Thd *thd_ = nullptr;
  Field field_{};
  Table tab_{};
};

TEST_F(TrigRun, ViewConditionPassesTrueAndRefusesFalseAndNull) {
  Record *outer = row(-7);
  thd_->cur_values = outer;
  static const char scan_row[] = "row";
  cur_row().body = scan_row;
  const Slots before = slots();
  struct Case {
    int32_t a;
    int err;
  } cases[] = {{5, 0}, {-1, 939}, {0, 939}, {kNull, 939}};
  for (const Case &c : cases) {
    bool ok = false;
    EXPECT_EQ(raised([&] { ok = check_view_cond(nullptr, a_positive(), row(c.a)); }), c.err) << c.a;
    EXPECT_EQ(ok, c.err == 0) << c.a;
    expect_slots(before);
  }
  thd_->cur_values = nullptr;
  cur_row().body = nullptr;
}

TEST_F(TrigRun, WhenConditionFiresOnlyOnTrue) {
  Trigger t{};
  EXPECT_TRUE(check_trig_cond(&t, row(-1), nullptr)) << "no WHEN condition";
  t.when = a_positive();
  EXPECT_TRUE(check_trig_cond(&t, row(3), nullptr));
  EXPECT_FALSE(check_trig_cond(&t, row(-3), nullptr));
  EXPECT_FALSE(check_trig_cond(&t, row(kNull), nullptr)) << "NULL does not fire";
  t.when = old_negative();
  const Slots before = slots();
  EXPECT_TRUE(check_trig_cond(&t, row(1), row(-2))) << "the old row is read from its own slot";
  EXPECT_FALSE(check_trig_cond(&t, row(-1), row(2)));
  expect_slots(before);
}

TEST_F(TrigRun, MasksDecideWithoutRunning) {
  trig_body_fn = test_body;
  Trigger t{};
  t.events = TRIG_EV_UPDATE | TRIG_EV_DELETE;
  t.timing = TRIG_TM_AFTER;
  EXPECT_TRUE(run_trigger(&t, nullptr, nullptr, TRIG_EV_INSERT, TRIG_TM_AFTER)) << "event off the mask";
  EXPECT_TRUE(run_trigger(&t, nullptr, nullptr, TRIG_EV_UPDATE, TRIG_TM_BEFORE)) << "timing off the mask";
  EXPECT_EQ(bodies.runs, 0);
  EXPECT_TRUE(run_trigger(&t, nullptr, nullptr, TRIG_EV_DELETE, TRIG_TM_AFTER));
  EXPECT_EQ(bodies.runs, 1);
}

TEST_F(TrigRun, NestingStopsAtTenAndNeverReentersItself) {
  trig_body_fn = test_body;
  Trigger self{};
  self.events = TRIG_EV_INSERT;
  self.timing = TRIG_TM_BEFORE;
  bodies.inner = &self;
  EXPECT_TRUE(run_trigger(&self, nullptr, nullptr, TRIG_EV_INSERT, TRIG_TM_BEFORE));
  EXPECT_EQ(bodies.runs, 1) << "the body's own change does not fire it again";
  EXPECT_FALSE(bodies.inner_result);
  EXPECT_EQ(thd_->trig_depth, 0);

  for (Trigger &c : chain) {
    c = Trigger{};
    c.events = TRIG_EV_INSERT;
    c.timing = TRIG_TM_BEFORE;
  }
  trig_body_fn = chain_body;
  chain_deepest = 0;
  EXPECT_TRUE(run_trigger(&chain[0], nullptr, nullptr, TRIG_EV_INSERT, TRIG_TM_BEFORE));
  EXPECT_EQ(chain_deepest, THD_TRIG_MAX) << "the eleventh level is skipped";
  EXPECT_EQ(thd_->trig_depth, 0);
  // Ten already running: the next one is refused outright.
  thd_->trig_depth = THD_TRIG_MAX;
  EXPECT_FALSE(run_trigger(&self, nullptr, nullptr, TRIG_EV_INSERT, TRIG_TM_BEFORE));
  thd_->trig_depth = 0;
}

TEST_F(TrigRun, ARaisingBodyLeavesStackAndSlotsAsTheyWere) {
  Trigger t{};
  t.events = TRIG_EV_INSERT;
  t.timing = TRIG_TM_BEFORE;
  Record *outer = row(1);
  thd_->new_rec = thd_->cur_values = outer;
  const Slots before = slots();
  trig_body_fn = test_body;
  bodies.raise = true;
  EXPECT_EQ(raised([&] { run_trigger(&t, row(2), row(3), TRIG_EV_INSERT, TRIG_TM_BEFORE); }), 366);
  EXPECT_EQ(thd_->trig_depth, 0);
  expect_slots(before);
  // No body runner yet: the run is refused as not supported, state intact.
  trig_body_fn = nullptr;
  EXPECT_EQ(raised([&] { run_trigger(&t, row(2), nullptr, TRIG_EV_INSERT, TRIG_TM_BEFORE); }), 245);
  EXPECT_EQ(thd_->trig_depth, 0);
  expect_slots(before);
  thd_->new_rec = thd_->cur_values = nullptr;
}

}  // namespace trig_run_test
