// Embedded statements, dynamic SQL and cursor instructions on hand-written
// units, with the planner and executor replaced by recording stand-ins:
// the plan cache of the statement records (reuse, ageing, caller's rights,
// planning failures, racing threads), the host binding, the release of
// statement references on every path, and the cursor attributes and
// fetches over a cursor record made by hand.
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "executor/expr_param.h"
#include "interp_fixture.h"
#include "pl/interp_sql.h"
#include "sql/cursor.h"
#include "sql/plan_entry.h"
#include "sql/plan_target.h"
#include "storage/expr_iface.h"
#include "txn/trans_model.h"
#include "txn/transctl.h"

namespace interp_sql_test {

using plfix::InterpTest;
using plfix::Outcome;
using plfix::Unit;

// What the stand-ins saw.
struct Seen {
  std::atomic<int> plans{0};       // plans made for the cache (always false)
  std::atomic<int> text_plans{0};  // private plans of texts (always true)
  std::atomic<int> execs{0};
  std::atomic<int> frees{0};
  std::atomic<int> texts{0};       // exec_sql calls
  std::atomic<int> locks{0};       // lock_dml_objs calls
  int bound = -1;                  // host values bound at the last execution
  std::vector<int64_t> values;     // their integer values
  std::string last_text;
};
Seen *seen = nullptr;

// The plan of a text, by its first word: UPDATE 887, INSERT 884 (VALUES:
// no root scan), SELECT 886; "FAIL" fails for the cache only (a user error
// recorded, no plan), "BAD" fails always; anything else is no DML.
DMLNode *fake_plan(MemCtx *, char *text, bool always) {
  const std::string t(text);
  (always ? seen->text_plans : seen->plans)++;
  if (t.rfind("BAD", 0) == 0 || (t.rfind("FAIL", 0) == 0 && !always)) {
    set_error(ZP_ERROR, ERR_DIV_ZERO);
    return nullptr;
  }
  int tag = 0;
  if (t.rfind("UPDATE", 0) == 0 || t.rfind("FAIL", 0) == 0) tag = TAG_UPDATE_NODE;
  if (t.rfind("INSERT", 0) == 0) tag = TAG_INSERT_NODE;
  if (t.rfind("SELECT", 0) == 0) tag = TAG_SELECT_NODE;
  if (tag == 0) return nullptr;
  auto *n = new DMLNode{};
  n->tag = static_cast<NodeTag>(tag);
  // An INSERT reading a query has a root scan; the stand-in never runs it.
  if (t.find("SELECT") != std::string::npos && tag == TAG_INSERT_NODE) n->root = reinterpret_cast<Scan *>(n);
  // "PREP" stands for a plan whose preparation callbacks write into it.
  if (t.find("PREP") != std::string::npos) n->callbacks = reinterpret_cast<List *>(n);
  n->stmt_text = strdup(text);
  return n;
}
void fake_free(DMLNode *n) {
  seen->frees++;
  std::free(n->stmt_text);
  delete n;
}
void fake_lock(DMLNode *) { seen->locks++; }
bool fake_exec(DMLNode *n, bool) {
  seen->execs++;
  Thd *t = curr_thd();
  seen->bound = t->bound_param_num;
  seen->values.clear();
  for (int i = 0; i < t->bound_param_num; i++) seen->values.push_back(t->bound_params[i].value.val.i8);
  const std::string text(n->stmt_text);
  // "DROPS": the statement gives up a cluster-wide hold of its transaction;
  // "NEWTX": the transaction ends and another begins in its block.
  if (t->curr_trans != nullptr && text.find("DROPS") != std::string::npos) note_glock_drop(t->curr_trans);
  if (t->curr_trans != nullptr && text.find("NEWTX") != std::string::npos) t->curr_trans->trans_id++;
  if (text.find("ERR") != std::string::npos) zp_raise(ZP_ERROR, ERR_DIV_ZERO);
  return false;
}
bool fake_exec_text(const char *text, int) {
  seen->texts++;
  seen->last_text = text;
  Thd *t = curr_thd();
  seen->bound = t->bound_param_num;
  seen->values.clear();
  for (int i = 0; i < t->bound_param_num; i++) seen->values.push_back(t->bound_params[i].value.val.i8);
  if (seen->last_text.find("ERR") != std::string::npos) {
    set_error(ZP_ERROR, ERR_DIV_ZERO);
    return false;
  }
  return true;
}

class InterpSql : public InterpTest {
 protected:
  void SetUp() override {
    InterpTest::SetUp();
    saved_calls = pl_sql_calls;
    pl_sql_calls = {fake_plan, fake_free, fake_lock, fake_exec, fake_exec_text};
    seen = &s;
    saved_reuse = proc_reuse_cnt;
    thd->user_id = 5;
    thd->schema_id = 9;
    // No transaction or session: the statements run only in the stand-ins.
    saved_trans = thd->curr_trans;
    saved_conn = thd->conn;
    thd->curr_trans = nullptr;
    thd->conn = nullptr;
  }
  void TearDown() override {
    EXPECT_EQ(pl_live_plans.load(), 0) << "a plan reference was not returned";
    pl_sql_calls = saved_calls;
    proc_reuse_cnt = saved_reuse;
    thd->curr_trans = saved_trans;
    thd->conn = saved_conn;
    seen = nullptr;
    InterpTest::TearDown();
  }
  // A statement record of text in the unit's constant area: at a multiple
  // of 4 at least 4 bytes past the area's end, 40 + length bytes.
  static int32_t sql_rec(Unit &u, const std::string &text) {
    size_t off = u.pool.size() + 4;
    off = (off + 3) & ~size_t{3};
    u.pool.resize(off + 40 + text.size(), '\0');
    const int32_t tag = CONST_SQL_TAG, len = static_cast<int32_t>(text.size());
    std::memcpy(&u.pool[off], &tag, 4);
    std::memcpy(&u.pool[off + 24], &len, 4);
    std::memcpy(&u.pool[off + 29], text.data(), text.size());
    return static_cast<int32_t>(off);
  }
  // ADJ_SP 1 (slot 0 holds the statement), the host values pushed as
  // INTEGER pairs, CONST_DML, EXE_DML, FREE_DML.
  Unit &dml_unit(Unit &u, const std::string &text, std::initializer_list<int32_t> hosts = {}) {
    const int32_t rec = sql_rec(u, text);
    u.op(PLOP_ADJ_SP, {1, 0});
    for (int32_t h : hosts) u.op(PLOP_CONST_I, {h}).op(PLOP_CONST_I, {TID_I4});
    u.op(PLOP_CONST_DML, {rec, 0})
        .op(PLOP_EXE_DML, {0, static_cast<int32_t>(hosts.size())})
        .op(PLOP_FREE_DML, {0})
        .op(PLOP_RET_NULL, {1})
        .op(PLOP_END_CODE_SEGMENT);
    return u;
  }
  Outcome run(Unit &u, int rights = 1, int mode = 0) {
    Outcome o;
    // The unit's plan list lives across runs, as a stored unit's does.
    List *plans = u.proc.dml_list;
    Procedure *p = u.build();
    p->dml_list = plans;
    p->rights = rights;
    p->owner_id = 5;
    p->schema_id = 9;
    try {
      call_user_func(p, &result, mode);
    } catch (const ZPEx &e) {
      o.number = e.number;
      o.level = e.level;
    }
    EXPECT_EQ(thd_exec(thd)->top, 0) << "the stack is back where the run began";
    EXPECT_EQ(thd->bound_params, nullptr) << "the caller's host binding is back";
    return o;
  }

  Seen s;
  PlSqlCalls saved_calls{};
  int saved_reuse = 1;
  TransCtl *saved_trans = nullptr;
  SessionState *saved_conn = nullptr;
};

// The plan of a record is made once and reused until it has been handed
// out proc_reuse_cnt times; an INSERT ... VALUES never ages; with 0 nothing
// ages.
TEST_F(InterpSql, PlanReuseFollowsReuseCount) {
  struct Case {
    const char *text;
    int reuse;
    int runs;
    int plans;
  } cases[] = {
      {"UPDATE t SET a = 1", 1, 2, 2},
      {"UPDATE t SET a = 1", 3, 4, 2},
      {"INSERT INTO t VALUES (1)", 1, 3, 1},
      {"INSERT INTO t SELECT * FROM u", 1, 2, 2},
      {"UPDATE t SET a = 1", 0, 5, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.text) + " reuse " + std::to_string(c.reuse));
    proc_reuse_cnt = c.reuse;
    s.plans = 0;
    s.execs = 0;
    Unit u;
    dml_unit(u, c.text);
    for (int i = 0; i < c.runs; i++) ASSERT_EQ(run(u).number, 0);
    EXPECT_EQ(s.plans.load(), c.plans);
    EXPECT_EQ(s.execs.load(), c.runs);
    EXPECT_EQ(s.text_plans.load(), 0);
    pl_free_unit_plans(&u.proc);
    EXPECT_EQ(pl_live_plans.load(), 0);
  }
}

// Host values reach the statement as its bound parameters, in push order,
// and the caller's binding is back afterwards.
TEST_F(InterpSql, HostValuesAreBoundDuringTheStatement) {
  BoundParam outer[1]{};
  thd->bound_params = outer;
  thd->bound_param_num = 1;
  Unit u;
  dml_unit(u, "UPDATE t SET a = :1 WHERE b = :2", {41, 42});
  Outcome o;
  try {
    call_user_func(u.build(), &result, 0);
  } catch (const ZPEx &e) {
    o.number = e.number;
  }
  EXPECT_EQ(o.number, 0);
  EXPECT_EQ(s.bound, 2);
  EXPECT_EQ(s.values, (std::vector<int64_t>{41, 42}));
  EXPECT_EQ(thd->bound_params, outer);
  EXPECT_EQ(thd->bound_param_num, 1);
  pl_free_unit_plans(&u.proc);
  thd->bound_params = nullptr;
  thd->bound_param_num = 0;
}

// A text whose planning for the cache fails runs as a private plan of its
// text (the error would surface there) and is tried again next time; a text
// that is no DML is run as text from then on without further attempts.
TEST_F(InterpSql, PlanningFailureRunsAsTextAndRetries) {
  proc_reuse_cnt = 0;
  Unit u;
  dml_unit(u, "FAIL t");
  ASSERT_EQ(run(u).number, 0);
  ASSERT_EQ(run(u).number, 0);
  EXPECT_EQ(s.plans.load(), 2) << "tried again at the second run";
  EXPECT_EQ(s.text_plans.load(), 2);
  EXPECT_EQ(s.frees.load(), 2) << "the private plans are freed";

  // A plan that its preparation writes into is never shared: planned for
  // each execution.
  Unit prep;
  dml_unit(prep, "UPDATE PREP t");
  s.plans = 0;
  s.text_plans = 0;
  ASSERT_EQ(run(prep).number, 0);
  ASSERT_EQ(run(prep).number, 0);
  EXPECT_EQ(s.plans.load(), 1) << "tried for the cache once";
  EXPECT_EQ(s.text_plans.load(), 2);
  EXPECT_EQ(pl_live_plans.load(), 0);

  Unit bad;
  dml_unit(bad, "BAD t");
  Outcome o = run(bad);
  EXPECT_EQ(o.number, ERR_DIV_ZERO) << "the planner's error reaches the caller";
  pl_free_unit_plans(&u.proc);
  pl_free_unit_plans(&prep.proc);
  pl_free_unit_plans(&bad.proc);
}

// A caller's-rights unit keys its cached plan by user and schema: another
// caller gets a plan of its own, the same caller reuses it.
TEST_F(InterpSql, CallersRightsPlansAreKeyedByUserAndSchema) {
  proc_reuse_cnt = 0;
  Unit u;
  dml_unit(u, "UPDATE t SET a = 1");
  ASSERT_EQ(run(u, 2).number, 0);
  ASSERT_EQ(run(u, 2).number, 0);
  EXPECT_EQ(s.plans.load(), 1);
  thd->user_id = 6;
  ASSERT_EQ(run(u, 2).number, 0);
  EXPECT_EQ(s.plans.load(), 2) << "a second user does not use the first one's plan";
  thd->schema_id = 10;
  ASSERT_EQ(run(u, 2).number, 0);
  EXPECT_EQ(s.plans.load(), 3) << "nor another schema";
  // Owner's rights: every caller runs as the owner, one plan serves all.
  Unit own;
  dml_unit(own, "UPDATE t SET a = 2");
  thd->user_id = 7;
  ASSERT_EQ(run(own, 1).number, 0);
  thd->user_id = 8;
  ASSERT_EQ(run(own, 1).number, 0);
  EXPECT_EQ(s.plans.load(), 4);
  pl_free_unit_plans(&u.proc);
  pl_free_unit_plans(&own.proc);
}

// 16 threads racing one record plan it once; every reference comes back.
TEST_F(InterpSql, RacingThreadsPlanARecordOnce) {
  proc_reuse_cnt = 0;
  Unit u;
  const int32_t rec = sql_rec(u, "UPDATE t SET a = 1");
  u.op(PLOP_ADJ_SP, {0, 0}).op(PLOP_RET_NULL, {1}).op(PLOP_END_CODE_SEGMENT);
  Procedure *p = u.build();
  std::atomic<int> go{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 16; i++)
    ts.emplace_back([&] {
      while (go.load() == 0) {
      }
      for (int k = 0; k < 200; k++) {
        PlStmt *st = load_const_sql(p, p->consts, rec);
        ZPVar slot{};
        slot.flags = VAR_NOTNULL | VAR_BYPTR;
        slot.val.ptr = st;
        release_dml(&slot);
      }
    });
  go = 1;
  for (auto &t : ts) t.join();
  EXPECT_EQ(s.plans.load(), 1);
  EXPECT_EQ(pl_live_plans.load(), 1) << "the cache holds its plan";
  pl_free_unit_plans(p);
  EXPECT_EQ(pl_live_plans.load(), 0);
}

// With ageing on, racing threads retire and re-plan under the stripe, and
// a plan retired while another thread still uses it lives until released.
TEST_F(InterpSql, RacingThreadsWithAgeingReturnEveryReference) {
  proc_reuse_cnt = 1;
  Unit u;
  const int32_t rec = sql_rec(u, "UPDATE t SET a = 1");
  u.op(PLOP_ADJ_SP, {0, 0}).op(PLOP_RET_NULL, {1}).op(PLOP_END_CODE_SEGMENT);
  Procedure *p = u.build();
  std::vector<std::thread> ts;
  for (int i = 0; i < 16; i++)
    ts.emplace_back([&] {
      for (int k = 0; k < 100; k++) {
        PlStmt *st = load_const_sql(p, p->consts, rec);
        ASSERT_EQ(st->kind, STMT_PLAN);
        ASSERT_GE(st->refs.load(), 1);
        ZPVar slot{};
        slot.flags = VAR_NOTNULL | VAR_BYPTR;
        slot.val.ptr = st;
        release_dml(&slot);
      }
    });
  for (auto &t : ts) t.join();
  pl_free_unit_plans(p);
  EXPECT_EQ(pl_live_plans.load(), 0);
  EXPECT_EQ(s.frees.load(), s.plans.load());
}

// The runs of one statement from one slot (a FORALL) take its plan's
// object locks once per transaction: again after the transaction gave up or
// lowered a cluster-wide hold, in a new transaction, in a transaction
// inside another, with a stop pending, and outside a transaction.
TEST_F(InterpSql, RepeatedRunsLockOncePerTransactionWhileNoHoldWasGivenUp) {
  struct Case {
    const char *what;
    const char *text;
    bool in_trans;
    bool nested;
    bool stop;
    int locks;  // of three runs
  } cases[] = {
      {"same transaction", "INSERT INTO t VALUES (:1)", true, false, false, 1},
      {"a hold given up each run", "UPDATE t SET a = :1 DROPS", true, false, false, 3},
      {"a new transaction each run", "UPDATE t SET a = :1 NEWTX", true, false, false, 3},
      {"inside another transaction", "INSERT INTO t VALUES (:1)", true, true, false, 3},
      {"a stop pending", "INSERT INTO t VALUES (:1)", true, false, true, 3},
      {"no transaction", "INSERT INTO t VALUES (:1)", false, false, false, 3},
  };
  proc_reuse_cnt = 0;
  const TxModel *saved_model = tx_model;
  tx_model = nullptr;  // the commands of the runs begin nothing
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    static TransCtl trans, outer;
    std::memset(static_cast<void *>(&trans), 0, sizeof trans);
    std::memset(static_cast<void *>(&outer), 0, sizeof outer);
    trans.trans_id = 77;
    trans.outer_trans = c.nested ? &outer : nullptr;
    thd->curr_trans = c.in_trans ? &trans : nullptr;
    if (c.stop) __atomic_store_n(&thd->abort_code, 7, __ATOMIC_RELEASE);
    s.locks = 0;
    s.execs = 0;
    Unit u;
    const int32_t rec = sql_rec(u, c.text);
    u.op(PLOP_ADJ_SP, {1, 0}).op(PLOP_CONST_DML, {rec, 0});
    for (int i = 0; i < 3; i++)
      u.op(PLOP_CONST_I, {i}).op(PLOP_CONST_I, {TID_I4}).op(PLOP_EXE_DML, {0, 1});
    u.op(PLOP_FREE_DML, {0}).op(PLOP_RET_NULL, {1}).op(PLOP_END_CODE_SEGMENT);
    Outcome o = run(u);
    __atomic_store_n(&thd->abort_code, 0, __ATOMIC_RELEASE);
    thd->curr_trans = nullptr;
    EXPECT_EQ(s.locks.load(), c.locks);
    EXPECT_EQ(o.number, 0);
    EXPECT_EQ(s.execs.load(), 3);
    pl_free_unit_plans(&u.proc);
  }
  tx_model = saved_model;
}

// A failing execution drops the statement slot's reference and the host
// slots; the error reaches the caller.
TEST_F(InterpSql, FailedExecutionReleasesItsReferences) {
  proc_reuse_cnt = 0;
  Unit u;
  dml_unit(u, "UPDATE ERR t SET a = :1", {3});
  Outcome o = run(u);
  EXPECT_EQ(o.number, ERR_DIV_ZERO);
  EXPECT_EQ(pl_live_plans.load(), 1) << "only the cache's reference is left";
  pl_free_unit_plans(&u.proc);
}

// DYNA_SQL binds its USING values and converts nothing for a UTF-8
// session; DYNA_UTFSQL runs a compiled text; a false answer is the error.
TEST_F(InterpSql, DynamicTextsRunThroughExecSql) {
  Unit u;
  const int32_t txt = u.item("INSERT INTO t VALUES (:1, :2)");
  u.op(PLOP_ADJ_SP, {0, 0})
      .op(PLOP_CONST_STR, {txt})
      .op(PLOP_CONST_I, {10})
      .op(PLOP_CONST_I, {TID_I4})
      .op(PLOP_CONST_I, {11})
      .op(PLOP_CONST_I, {TID_I4})
      .op(PLOP_DYNA_SQL, {2})
      .op(PLOP_RET_NULL, {1})
      .op(PLOP_END_CODE_SEGMENT);
  ASSERT_EQ(run(u).number, 0);
  EXPECT_EQ(s.last_text, "INSERT INTO t VALUES (:1, :2)");
  EXPECT_EQ(s.values, (std::vector<int64_t>{10, 11}));

  Unit e;
  const int32_t bad = e.item("CREATE ERR");
  e.op(PLOP_ADJ_SP, {0, 0}).op(PLOP_CONST_UTFSTR, {bad}).op(PLOP_DYNA_UTFSQL).op(PLOP_RET_NULL, {1}).op(
      PLOP_END_CODE_SEGMENT);
  EXPECT_EQ(run(e).number, ERR_DIV_ZERO);
}

// DDL from a unit that SQL started is refused (984) before it runs: its
// bracket would commit the calling statement's work. A query through the
// same instruction is allowed.
TEST_F(InterpSql, DdlFromSqlStartedRunIsRefused) {
  struct Case {
    const char *text;
    int number;
  } cases[] = {{"CREATE TABLE t2 (a INT)", ERR_FUNC_MODIFIES_DATA}, {"  select 1", 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    s.texts = 0;
    Unit u;
    const int32_t txt = u.item(c.text);
    u.op(PLOP_ADJ_SP, {0, 0}).op(PLOP_CONST_UTFSTR, {txt}).op(PLOP_DYNA_UTFSQL).op(PLOP_RET_NULL, {1}).op(
        PLOP_END_CODE_SEGMENT);
    EXPECT_EQ(run(u, 1, PL_RUN_FROM_SQL).number, c.number);
    EXPECT_EQ(s.texts.load(), c.number == 0 ? 1 : 0);
  }
}

// dyna_exec of a name that is no procedure raises 1084 with the name and
// leaves the value stack as it was.
TEST_F(InterpSql, DynaExecOfAnUnknownProcedure) {
  Executor *ex = pl_thread_exec();
  const int32_t top = ex->top;
  ZPVar args[2]{};
  int number = 0;
  try {
    dyna_exec("NO_SUCH_PROC", args, 1, &result);
  } catch (const ZPEx &e) {
    number = e.number;
  }
  EXPECT_EQ(number, ERR_DYNA_PROC_OPEN);
  EXPECT_NE(std::string(thd->err_msg).find("NO_SUCH_PROC"), std::string::npos) << thd->err_msg;
  EXPECT_EQ(ex->top, top);
}

// ---- cursor instructions over a cursor record made by hand -------------------

class InterpCursor : public InterpSql {
 protected:
  void SetUp() override {
    InterpSql::SetUp();
    std::memset(static_cast<void *>(&cur), 0, sizeof cur);
    cur.tag = CURSOR_TAG;
    cur.col_num = 1;
    cur.targets = &col;
    col.type_id = TID_I4;
    col.typmod = -1;
    cur.values = &val;
    val.len = 4;
    val.flags = VAR_NOTNULL;
    val.val.i8 = 77;
    std::memset(static_cast<void *>(&cell), 0, sizeof cell);
  }
  // The cursor cell as the unit's first argument (slot 0), passed by
  // reference.
  Outcome run_with_cell(Unit &u) {
    pass_by_ref(&cell);
    return run(u);
  }
  void hold_cursor() {
    cell.flags = VAR_NOTNULL;
    cell.len = 8;
    cell.val.ptr = &cur;
  }
  Unit &attr_unit(Unit &u, int attr) {
    u.op(PLOP_ADJ_SP, {0, 1}).op(PLOP_GET_CUR_ATTR, {0, attr}).op(PLOP_RET, {1}).op(PLOP_END_CODE_SEGMENT);
    return u;
  }

  Cursor cur;
  Target col{};
  ZPVar val{};
  ZPVar cell{};
};

// %ISOPEN of a never-opened cursor is FALSE without error; %FOUND,
// %NOTFOUND and %ROWCOUNT of it raise 13.
TEST_F(InterpCursor, AttributesOfACursorNeverOpened) {
  Unit isopen;
  attr_unit(isopen, 2);
  ASSERT_EQ(run_with_cell(isopen).number, 0);
  ASSERT_FALSE(var_is_null(&result));
  EXPECT_EQ(result.val.bytes[0], 0);
  for (int attr : {0, 1, 3}) {
    SCOPED_TRACE(attr);
    Unit u;
    attr_unit(u, attr);
    EXPECT_EQ(run_with_cell(u).number, ERR_CUR_NO_OPEN);
  }
}

// %FOUND and %NOTFOUND are NULL between OPEN and the first fetch, then
// follow the found state; %ROWCOUNT counts the fetched rows.
TEST_F(InterpCursor, AttributesFollowTheFoundState) {
  hold_cursor();
  cur.opened = true;
  struct Case {
    uint8_t found;
    int attr;
    int expect;  // -1 NULL
  } cases[] = {{0xFF, 0, -1}, {0xFF, 1, -1}, {1, 0, 1}, {1, 1, 0}, {0, 0, 0}, {0, 1, 1}, {1, 2, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.found) + " attr " + std::to_string(c.attr));
    cur.found = c.found;
    Unit u;
    attr_unit(u, c.attr);
    ASSERT_EQ(run_with_cell(u).number, 0);
    if (c.expect < 0) {
      EXPECT_TRUE(var_is_null(&result));
    } else {
      ASSERT_FALSE(var_is_null(&result));
      EXPECT_EQ(result.val.bytes[0], c.expect);
    }
  }
  cur.row_count = 3;
  Unit rc;
  attr_unit(rc, 3);
  ASSERT_EQ(run_with_cell(rc).number, 0);
  int32_t n = 0;
  std::memcpy(&n, result.val.bytes, 4);
  EXPECT_EQ(n, 3);
}

// FETCH reads the current value converted to the target type, NULL after
// the last row, and refuses a field number at the column count (530) and
// a cursor that is not open (13).
TEST_F(InterpCursor, FetchReadsTheCurrentRow) {
  hold_cursor();
  cur.opened = true;
  cur.found = 1;
  auto fetch_unit = [](Unit &u, int fno, int type) {
    u.op(PLOP_ADJ_SP, {0, 1})
        .op(PLOP_LOAD_VAR, {0})
        .op(PLOP_FETCH, {fno, type, -1})
        .op(PLOP_RET, {1})
        .op(PLOP_END_CODE_SEGMENT);
  };
  Unit same;
  fetch_unit(same, 0, TID_I4);
  ASSERT_EQ(run_with_cell(same).number, 0);
  EXPECT_EQ(result.len, 4u);
  EXPECT_EQ(static_cast<int32_t>(result.val.i8), 77);

  Unit wide;
  fetch_unit(wide, 0, TID_I8);
  ASSERT_EQ(run_with_cell(wide).number, 0);
  EXPECT_EQ(result.len, 8u);
  EXPECT_EQ(result.val.i8, 77);

  Unit past;
  fetch_unit(past, 1, TID_I4);
  EXPECT_EQ(run_with_cell(past).number, ERR_FETCH_FIELD_NO);

  cur.found = 0;
  Unit end;
  fetch_unit(end, 0, TID_I4);
  ASSERT_EQ(run_with_cell(end).number, 0);
  EXPECT_TRUE(var_is_null(&result)) << "no row: the target becomes NULL";

  cur.opened = false;
  Unit closed;
  fetch_unit(closed, 0, TID_I4);
  EXPECT_EQ(run_with_cell(closed).number, ERR_CUR_NO_OPEN);
}

// CURSOR_NEXT of a variable without an open cursor sets the no-row flag
// (JZ leaves) and raises nothing; CLOSE of it does nothing.
TEST_F(InterpCursor, NextAndCloseWithoutCursor) {
  Unit u;
  u.op(PLOP_ADJ_SP, {0, 1}).op(PLOP_CLOSE_CURSOR, {0}).op(PLOP_CURSOR_NEXT, {0});
  const int jz = u.here();
  u.op(PLOP_JZ, {0}).op(PLOP_CONST_I, {1}).op(PLOP_RET, {1});
  const int out = u.here();
  u.code[jz + 1] = out;
  u.op(PLOP_CONST_I, {2}).op(PLOP_RET, {1}).op(PLOP_END_CODE_SEGMENT);
  ASSERT_EQ(run_with_cell(u).number, 0);
  EXPECT_EQ(static_cast<int32_t>(result.val.i8), 2);
}

// SUB_LINK computes its expression with the host values bound and pushes
// the value; when the evaluation fails its host slots go before the error
// leaves.
void fake_eval(Eval *, ZPVar *out, char *) {
  Thd *t = curr_thd();
  if (t->bound_param_num != 1) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  const int32_t v = static_cast<int32_t>(t->bound_params[0].value.val.i8);
  if (v < 0) zp_raise(ZP_ERROR, ERR_DIV_ZERO);
  out->len = 4;
  out->flags = VAR_NOTNULL;
  out->val.i8 = v * 2;
}

TEST_F(InterpCursor, SubLinkBindsAndStaysBalanced) {
  ComputeExprFn saved = compute_expr_fn;
  compute_expr_fn = fake_eval;
  for (int v : {21, -1}) {
    SCOPED_TRACE(v);
    Unit u;
    u.op(PLOP_ADJ_SP, {0, 0})
        .op(PLOP_CONST_I, {v})
        .op(PLOP_CONST_I, {TID_I4})
        .op(PLOP_SUB_LINK, {0, 0, TID_I4, 1, 16})
        .op(PLOP_RET, {1})
        .op(PLOP_END_CODE_SEGMENT);
    Outcome o = run(u);
    if (v < 0) {
      EXPECT_EQ(o.number, ERR_DIV_ZERO);
    } else {
      ASSERT_EQ(o.number, 0);
      EXPECT_EQ(static_cast<int32_t>(result.val.i8), 42);
    }
  }
  compute_expr_fn = saved;
}

}  // namespace interp_sql_test
