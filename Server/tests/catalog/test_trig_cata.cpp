// The trigger dispatcher of a table (try_run_trigger): which triggers each
// phase runs, the enabled flag, the WHEN condition, UPDATE OF against the
// statement's assigned marks, an invalid body, and the nesting limit.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <string>

#include "catalog/row_hooks_iface.h"
#include "catalog/table.h"
#include "catalog/trig_cata.h"
#include "catalog/trig_run.h"
#include "catalog/trigger.h"
#include "executor/expr_build.h"
#include "executor/expr_eval.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "parser/nodes.h"
#include "storage/expr_iface.h"
#include "storage/record.h"
#include "types/cast.h"
#include "types/registry.h"
#include "types/type_table.h"
#include "type_env.h"

namespace trig_cata_test {

// The value is copied in as raw bytes and marked VAR_NOTNULL. A column that never goes through
// here keeps the state make_record gave it, which is how the tests express NULL.
ZPVar int4(int32_t x) {
  ZPVar v{};
  std::memcpy(v.val.bytes, &x, 4);
  v.len = 4;
  v.flags = VAR_NOTNULL;
  return v;
}

// Sentinel for row(), not a value to store: INT32_MIN makes row() leave the column unset, so no
// case can use that number as real data.
constexpr int32_t kNull = INT32_MIN;

// Names of the triggers whose bodies ran, in order.
std::string ran;
// A table a body inserts into, for the nesting chain: each body fires the
// row triggers of the next table.
Table *chain_next[12];
// The name is appended before the next table is fired, so a chain reads from the outermost trigger
// to the innermost. Only ids 100 to 111 index chain_next; the default id 1 just records its name.
void record_body(Trigger *t, Record *, Record *, int) {
  ran += t->name;
  ran += ' ';
  const int i = t->trig_id;
  if (i >= 100 && i < 112 && chain_next[i - 100] != nullptr)
    try_run_trigger(chain_next[i - 100], 1, 1, 4, nullptr, nullptr, false, nullptr);
}

class TrigCata : public ::testing::Test {
 protected:
  // Both function pointers are globals shared with the rest of the test binary, so their old
  // values are saved here and TearDown must put them back.
  void SetUp() override {
    zp_test::types_once();
    ctx_ = create_link_mem(curr_mem(), false);
    mc_ = &ctx_->head;
    saved_fn_ = compute_expr_fn;
    compute_expr_fn = exec_compute_expr;
    saved_body_ = trig_body_fn;
    trig_body_fn = record_body;
    for (int i = 0; i < 2; i++) {
      fields_[i].type = sys_dtypes[TID_I4];
      fields_[i].scale = -1;
    }
    tab_.fields = fields_;
    tab_.field_num = 2;
    // The log is a global that outlives the fixture; without this a test would start with the
    // names left by the previous one.
    ran.clear();
  }
  void TearDown() override {
    trig_body_fn = saved_body_;
    compute_expr_fn = saved_fn_;
    destroy_mem_ctx(mc_);
  }

  // A ready trigger (compiled, valid, enabled); time is the stored
  // TRIG_TIME value (1 BEFORE, 2 INSTEAD OF, 4 AFTER).
  Trigger *trig(const char *name, int time, int events, int level, int id = 1) {
    // Zeroed memory means no WHEN condition and no UPDATE OF columns unless a test sets them
    // afterwards.
    auto *t = static_cast<Trigger *>(mc_alloc0(mc_, sizeof(Trigger)));
    t->trig_id = id;
    t->name = mc_strdup(mc_, name);
    t->timing = time == 1 ? TRIG_TM_BEFORE : time == 2 ? TRIG_TM_INSTEAD : TRIG_TM_AFTER;
    t->events = events;
    t->level = level;
    t->enabled = t->valid = t->compiled = true;
    t->body = reinterpret_cast<Procedure *>(t);  // never read: the test body runs instead
    return t;
  }
  Record *row(int32_t a, int32_t b) {
    Record *r = make_record(mc_, 2);
    if (a != kNull) r->cols[0] = int4(a);
    if (b != kNull) r->cols[1] = int4(b);
    return r;
  }
  // "NEW.A > 0": column 0 of the new row.
  Eval *a_positive() {
    Operator *o = get_operator(">", sys_dtypes[TID_I4], sys_dtypes[TID_I4]);
    ZPVar k = int4(0);
    Eval *e = make_oper_node(mc_, o, make_field_val(mc_, &tab_, 0, 0, 0), make_const_node(mc_, &k, TID_I4), nullptr);
    e->type = TID_BOOL;
    return e;
  }
  // Returns the error number of a ZPEx, or 0 when the call finished normally. Any other exception
  // type passes through to the test framework.
  static int raised(const std::function<void()> &f) {
    try {
      f();
    } catch (const ZPEx &e) {
      return e.number;
    }
    return 0;
  }

  LinkMem *ctx_ = nullptr;
  MemCtx *mc_ = nullptr;
  ComputeExprFn saved_fn_ = nullptr;
  TrigBodyFn saved_body_ = nullptr;
  Field fields_[2]{};
  Table tab_{};
};

TEST_F(TrigCata, PhasesRunTheirTimings) {
  // List order matters to the expected strings: B is appended before I, so phase 3 must log "B I
  // ". S (level 2) and D (DELETE) are there to be passed over by the row-level INSERT calls.
  tab_.triggers = lappend(nullptr, trig("B", 1, TRIG_EV_INSERT, 1));
  tab_.triggers = lappend(tab_.triggers, trig("I", 2, TRIG_EV_INSERT, 1));
  tab_.triggers = lappend(tab_.triggers, trig("A", 4, TRIG_EV_INSERT, 1));
  tab_.triggers = lappend(tab_.triggers, trig("S", 4, TRIG_EV_INSERT, 2));
  tab_.triggers = lappend(tab_.triggers, trig("D", 1, TRIG_EV_DELETE, 1));
  struct Case {
    int phase;
    const char *ran;
    // The phase acts as a mask of the stored timings: 3 is 1 + 2, so BEFORE and INSTEAD OF both
    // run. The expected result is 1 whenever an INSTEAD OF trigger ran and 0 otherwise.
    int instead;
  } cases[] = {{3, "B I ", 1}, {4, "A ", 0}, {2, "I ", 1}};
  for (const Case &c : cases) {
    ran.clear();
    EXPECT_EQ(try_run_trigger(&tab_, 1, TRIG_EV_INSERT, c.phase, row(1, 1), nullptr, false, nullptr), c.instead);
    EXPECT_EQ(ran, c.ran) << "phase " << c.phase;
  }
  ran.clear();
  try_run_trigger(&tab_, 2, TRIG_EV_INSERT, 4, nullptr, nullptr, false, nullptr);
  EXPECT_EQ(ran, "S ") << "the statement level runs statement triggers only";
  freeList(tab_.triggers);
  tab_.triggers = nullptr;
  EXPECT_EQ(try_run_trigger(&tab_, 1, TRIG_EV_INSERT, 3, row(1, 1), nullptr, false, nullptr), 0);
}

TEST_F(TrigCata, DisabledAndFalseOrNullWhenDoNotRun) {
  Trigger *off = trig("OFF", 4, TRIG_EV_INSERT, 1);
  off->enabled = false;
  Trigger *w = trig("W", 4, TRIG_EV_INSERT, 1);
  w->when = a_positive();
  tab_.triggers = lappend(lappend(nullptr, off), w);
  struct Case {
    int32_t a;
    // With NEW.A = 5 the condition is true and W runs; -5 makes it false and NULL makes it
    // unknown, and neither fires. OFF has no condition, so only its enabled flag keeps it out of
    // the log.
    const char *ran;
  } cases[] = {{5, "W "}, {-5, ""}, {kNull, ""}};
  for (const Case &c : cases) {
    ran.clear();
    try_run_trigger(&tab_, 1, TRIG_EV_INSERT, 4, row(c.a, 0), nullptr, false, nullptr);
    EXPECT_EQ(ran, c.ran) << c.a;
  }
  freeList(tab_.triggers);
  tab_.triggers = nullptr;
}

TEST_F(TrigCata, UpdateOfFollowsAssignedColumns) {
  Trigger *t = trig("UV", 4, TRIG_EV_UPDATE, 1);
  // Column index 1 is B. The trigger holds a pointer to this local array, so the array has to
  // outlive every call below.
  int32_t cols[] = {1};
  t->upd_cols = cols;
  t->upd_col_num = 1;
  tab_.triggers = lappend(nullptr, t);
  constexpr uint8_t kAssigned = 0x02;
  // (which column the statement assigned, new B, old B) -> fires
  struct Case {
    int assigned;  // -1: no marks at all (not an UPDATE statement's row)
    int32_t nb, ob;
    // Marks outrank values: {1, 7, 7} fires although B did not change, and {0, 7, 3} stays silent
    // although it did. Without marks the old and new B are compared, so 7 against 3 fires, 3
    // against 3 does not, and NULL against 3 counts as a change.
    bool fires;
  } cases[] = {{1, 7, 7, true}, {0, 7, 3, false}, {-1, 7, 3, true}, {-1, 3, 3, false}, {-1, kNull, 3, true}};
  for (const Case &c : cases) {
    ran.clear();
    Record *n = row(1, c.nb), *o = row(1, c.ob);
    if (c.assigned >= 0) n->cols[c.assigned].flags2 |= kAssigned;
    try_run_trigger(&tab_, 1, TRIG_EV_UPDATE, 4, n, o, true, nullptr);
    EXPECT_EQ(ran, c.fires ? "UV " : "") << c.assigned << " " << c.nb << " " << c.ob;
  }
  freeList(tab_.triggers);
  tab_.triggers = nullptr;
}

TEST_F(TrigCata, InvalidBodyRaisesOnlyWhenFired) {
  Trigger *t = trig("BROKEN", 4, TRIG_EV_INSERT, 1);
  t->valid = false;
  t->broken = true;
  tab_.triggers = lappend(nullptr, t);
  // The DELETE does not match the trigger's event, so its invalid state raises nothing; the
  // matching INSERT below raises 899 before any body is logged.
  EXPECT_EQ(raised([&] { try_run_trigger(&tab_, 1, TRIG_EV_DELETE, 4, nullptr, row(1, 1), false, nullptr); }), 0);
  EXPECT_EQ(raised([&] { try_run_trigger(&tab_, 1, TRIG_EV_INSERT, 4, row(1, 1), nullptr, false, nullptr); }), 899);
  EXPECT_EQ(ran, "");
  freeList(tab_.triggers);
  tab_.triggers = nullptr;
}

// Tables t0..t11, the trigger of ti firing the one of ti+1: the first ten
// run, the eleventh fails the statement with 1215.
TEST_F(TrigCata, EleventhNestedTriggerFails) {
  Table tabs[12]{};
  Trigger *trigs[12];
  for (int i = 0; i < 12; i++) {
    tabs[i].fields = fields_;
    tabs[i].field_num = 2;
    std::string name = "K" + std::to_string(i + 1);
    // Ids 100 to 111 tie trigger i to chain_next[i], which record_body looks up.
    trigs[i] = trig(name.c_str(), 4, TRIG_EV_INSERT, 1, 100 + i);
    tabs[i].triggers = lappend(nullptr, trigs[i]);
  }
  for (int i = 0; i < 12; i++) chain_next[i] = nullptr;
  // Nine links join tabs[0] to tabs[9]. K10 finds a null link and the chain ends at exactly ten
  // levels.
  for (int i = 0; i < 9; i++) chain_next[i] = &tabs[i + 1];
  EXPECT_EQ(raised([&] { try_run_trigger(&tabs[0], 1, 1, 4, nullptr, nullptr, false, nullptr); }), 0);
  EXPECT_EQ(ran, "K1 K2 K3 K4 K5 K6 K7 K8 K9 K10 ");
  ran.clear();
  // One more link lets K10 fire K11, the eleventh level.
  chain_next[9] = &tabs[10];
  EXPECT_EQ(raised([&] { try_run_trigger(&tabs[0], 1, 1, 4, nullptr, nullptr, false, nullptr); }), 1215);
  EXPECT_EQ(curr_thd()->trig_depth, 0) << "the nesting stack is unwound";
  for (int i = 0; i < 12; i++) {
    // chain_next is global while tabs is local to this test, so the links are cleared before the
    // tables go out of scope.
    chain_next[i] = nullptr;
    freeList(tabs[i].triggers);
  }
}

}  // namespace trig_cata_test
