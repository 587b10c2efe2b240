// Operator trees through the plan printer and SELECTs through the query
// runner over fixture tables: tree shapes, step and input numbers, residual
// filters, the depth guard, WHERE conditions against a filter of the rows
// inserted, a parameter bound per execution, and the COUNT(*) shortcut.
#include <algorithm>
#include <functional>
#include <future>
#include <thread>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "../sql/session_fixture.h"
#include "catalog/cscan.h"
#include "catalog/table_row.h"
#include "executor/expr_param.h"
#include "executor/seqscan.h"
#include "frame/cmdlog.h"
#include "frame/thd.h"
#include "txn/savepoint.h"
#include "txn/trans_model.h"
#include "txn/transctl.h"
#include "parser/relation.h"
#include "plan_tools.h"
#include "sql/analyze_entry.h"
#include "sql/plan_entry.h"
#include "sql/plan_iface.h"
#include "sql/plan_expr.h"
#include "sql/plan_path.h"
#include "sql/plan_tree.h"
#include "types/registry.h"
#include "zp_raised.h"

namespace plan_run_test {

using plan_tools::print_plan;
using plan_tools::run_plan;
using plan_tools::run_query;
using table_test::col;
using zp_test::raised;

// Rows of R(A INTEGER, B INTEGER, S VARCHAR(10)); nullopt is NULL.
struct Row {
  // An empty optional stands for SQL NULL, so a predicate over a Row has to test the optional
  // before dereferencing it.
  std::optional<int> a, b;
  std::optional<std::string> s;
};

// NULLs fall in different rows for each column, and the sixth row has both A and B NULL, so
// conditions on A and B meet NULL separately and together. B = 10 occurs twice (A = 1 and A = 7).
// The COUNT(*) case expects "8", so adding or removing a row here means changing that text as
// well.
const std::vector<Row> kRows = {
    {1, 10, "x"},         {2, std::nullopt, "y"}, {std::nullopt, 30, std::nullopt}, {4, 40, "x"},
    {5, 50, std::nullopt}, {std::nullopt, std::nullopt, "z"}, {7, 10, "y"}, {8, 80, "x"},
};

// NULL is spelled the way the query runner prints it in its row text, so expected and returned
// strings compare directly.
std::string text_of(const std::optional<int> &v) { return v ? std::to_string(*v) : "NULL"; }

// Each test starts with four empty tables and an open transaction in trans_. A test that commits
// or rolls back must assign trans_ from begin() again before it goes on reading or writing.
class PlanRunTest : public analyze_test::SessionTables {
 protected:
  void SetUp() override {
    TableEnv::SetUp();
    // A fatal assertion in the base setup returns only from that function, so it has to be checked
    // here before a session is opened on a half-built environment.
    if (HasFatalFailure()) return;
    open_session_with_functions();
    curr_thd()->user_id = -1;  // the system; the rights case below sets its users
    install_plan_expr();
    // The ids are what the tests pass to open_table, while the names are what their SQL uses; both
    // must stay in step with this list.
    define(1001, "T1", {col("A"), col("X")});
    define(1002, "T2", {col("B"), col("Y")});
    define(1003, "R", {col("A"), col("B"), col("S", "VARCHAR", 10)});
    define(1004, "L", {col("ID"), col("C", "CLOB")});
    trans_ = begin();
  }
  void TearDown() override {
    // The parameter case leaves bound_params pointing at a local of its loop, which is gone by
    // now, so the count and the pointer are cleared before the session closes.
    curr_thd()->bound_param_num = 0;
    curr_thd()->bound_params = nullptr;
    close_session();
  }

  // Adds kRows in order to R inside the current transaction without committing, so the caller
  // decides whether the rows stay. A field with no value is left unset, and the tests read it back
  // as NULL.
  void insert_rows() {
    Table *t = open_table(1, 1003, LOCK_NONE);
    ASSERT_NE(t, nullptr);
    for (const Row &r : kRows) {
      Record *rec = record(t);
      if (r.a) set_field_i4(rec, t, "A", *r.a);
      if (r.b) set_field_i4(rec, t, "B", *r.b);
      if (r.s) set_field_str(rec, t, "S", r.s->c_str());
      insert_table_row(t, rec, 0);
    }
  }
  // Stops after analysis and returns the Query, for tests that build a path by hand or call a
  // single planning stage. Only the first statement of the text is taken.
  Query *select(const std::string &text) {
    List *l = parse_request(&dbc, text.c_str());
    return parse_select(nullptr, static_cast<Node *>(lfirst(l)), PREP_DIRECT, nullptr);
  }
  SelectNode *plan_of(const std::string &text) { return plan_tools::plan_text(&dbc, text); }

  // The A values (as row text) of the rows keep accepts, in insertion order.
  static std::vector<std::string> expected(const std::function<bool(const Row &)> &keep) {
    // A NULL in A becomes the text "NULL" and is not dropped: a row accepted through B or S still
    // counts. For B = 30 the result is one entry, "NULL".
    std::vector<std::string> v;
    for (const Row &r : kRows)
      if (keep(r)) v.push_back(text_of(r.a));
    return v;
  }
};

// ---- shapes ---------------------------------------------------------------------------------

TEST_F(PlanRunTest, HashJoinOfTwoEqualScans) {
  // The tables hold no rows; setting the same large row count on both gives the planner two
  // equally big inputs to choose a join for.
  for (int id : {1001, 1002}) open_table(1, id, LOCK_NONE)->record_num = 10000;
  SelectNode *root = plan_of("SELECT T1.X, T2.Y FROM T1, T2 WHERE T1.A = T2.B");
  ASSERT_NE(root->root, nullptr);
  // Each printed line gives the step number, then the input number. The scans take steps 1 and 2
  // and the join takes 3, since it is numbered after its inputs; here the scan with step 1 is
  // input 2.
  EXPECT_EQ(print_plan(root->root),
            "HashJoin (3 1)\n"
            "  SeqScan (1 2)\n"
            "  SeqScan (2 1)\n");
  EXPECT_EQ(root->target_num, 2);
  EXPECT_GT(root->ws_len, 0);
}

TEST_F(PlanRunTest, UnrelatedTablesJoinByNestedLoopWithoutCondition) {
  SelectNode *root = plan_of("SELECT T1.X, T2.Y FROM T1, T2");
  ASSERT_NE(root->root, nullptr);
  // Fatal, because the cast to NestJoin below is valid only for this tag.
  ASSERT_EQ(root->root->tag, TAG_NEST_JOIN);
  EXPECT_EQ(root->root->join_cond, nullptr);
  EXPECT_EQ(root->root->input_no, 1);
  const auto *j = static_cast<const NestJoin *>(root->root);
  EXPECT_EQ(root->root->step_no, 3);
  EXPECT_EQ(j->outer->input_no, 1);
  EXPECT_EQ(j->inner->input_no, 2);
  EXPECT_EQ(j->outer->read_in_place, 0) << "the outer input of a nested loop never reads in place";
}

TEST_F(PlanRunTest, RightOuterNestedLoopIsALeftOneWithInputsExchanged) {
  // The query only supplies analyzed table entries for the scans. The join path is assembled by
  // hand, so the planner's own choice of join type or order cannot get in the way.
  Query *q = select("SELECT T1.X, T2.Y FROM T1, T2");
  auto *r1 = static_cast<RTable *>(nth(0, q->from_list));
  auto *r2 = static_cast<RTable *>(nth(1, q->from_list));
  auto *j = static_cast<PathNestJoin *>(mc_alloc0(curr_mem(), sizeof(PathNestJoin)));
  j->tag = T_PathNestJoin;
  j->jtype = JT_RIGHT;
  j->in1 = path_seqscan(q, r1);
  j->in2 = path_seqscan(q, r2);
  // The counter is passed on from zero and advances as operators are built: in1 becomes step 1,
  // in2 step 2 and the join step 3.
  uint16_t steps = 0;
  Scan *op = plan_path(curr_mem(), q, j, steps, 1);
  ASSERT_EQ(op->tag, TAG_NEST_JOIN);
  auto *nj = static_cast<NestJoin *>(op);
  // T1 RIGHT JOIN T2 keeps all rows of T2, which is the same as a left join with T2 outside. So
  // the type changes to JT_LEFT and in2 moves to the outer side.
  EXPECT_EQ(nj->jtype, JT_LEFT);
  EXPECT_EQ(nj->outer->step_no, 2) << "the second input (built second) is the outer";
  EXPECT_EQ(nj->inner->step_no, 1);
  // Exchanging the roles does not renumber anything: the scan of in2 is now the outer one but
  // still prints as step 2, input 2.
  EXPECT_EQ(print_plan(op),
            "NestJoin (3 1)\n"
            "  SeqScan (1 1)\n"
            "  SeqScan (2 2)\n");
}

TEST_F(PlanRunTest, ResidualFilterTakesOneMoreStep) {
  SelectNode *root = plan_of("SELECT ID FROM L WHERE C IS NULL");
  ASSERT_NE(root->root, nullptr);
  EXPECT_EQ(print_plan(root->root), "SeqScan (1 1)\n");
  auto *scan = static_cast<SeqScan *>(root->root);
  EXPECT_NE(scan->residual, nullptr) << "a large-object column is read where the scan runs";
  EXPECT_EQ(scan->filter, nullptr);
  // The plan has one operator, printed as step 1, yet the counter stands at 2 because the residual
  // filter took a step of its own.
  EXPECT_EQ(curr_thd()->step_no, 2);
  // Only ID is selected; C is the second target, needed to evaluate C IS NULL.
  EXPECT_EQ(scan->target_num, 2) << "the residual's column is delivered too";
}

TEST_F(PlanRunTest, PathTreeDeeperThan2048Raises1217) {
  Query *q = select("SELECT X FROM T1");
  Path *p = nullptr;
  // Builds the chain from the inside out, so p ends as the outermost of 2049 joins, one more than
  // the limit. The innermost in1 is null, and the guard has to raise before planning gets that
  // far.
  for (int i = 0; i < 2049; i++) {
    auto *j = static_cast<PathNestJoin *>(mc_alloc0(curr_mem(), sizeof(PathNestJoin)));
    j->tag = T_PathNestJoin;
    j->in1 = p;
    p = j;
  }
  uint16_t steps = 0;
  EXPECT_EQ(raised([&] { plan_path(curr_mem(), q, p, steps, 1); }), 1217);
  // The depth must return to zero even when planning is left by an error, or a later plan of the
  // same query would start part of the way to the limit.
  EXPECT_EQ(q->plan_depth, 0);
}

TEST_F(PlanRunTest, PlanChecksRights) {
  SelectNode *root = plan_of("SELECT X FROM T1");
  EXPECT_EQ(root->tag, TAG_SELECT_NODE);
  EXPECT_NE(root->plan_mem, nullptr);
  // No plan may remain marked as in build after planning ends; the same is checked below after a
  // refused one.
  EXPECT_EQ(curr_thd()->plan_in_build, nullptr);
  curr_thd()->user_id = 1;  // the tables' owner
  // raised gives 0 when the call finishes without an error, so this is the success case, and any
  // nonzero number below means refusal.
  EXPECT_EQ(raised([&] { plan_of("SELECT X FROM T1"); }), 0);
  curr_thd()->user_id = 77;  // a user without rights on T1
  EXPECT_NE(raised([&] { plan_of("SELECT X FROM T1"); }), 0);
  EXPECT_EQ(curr_thd()->plan_in_build, nullptr);
}

TEST_F(PlanRunTest, FromSubQueryRunsUnderASubQry) {
  // A plain sub-query is merged into the query around it; one with
  // DISTINCT stays a sub-query.
  EXPECT_EQ(print_plan(plan_of("SELECT S.B FROM (SELECT B FROM T2 WHERE Y > 1) S")->root), "SeqScan (1 1)\n");
  SelectNode *root = plan_of("SELECT S.B FROM (SELECT DISTINCT B FROM T2 WHERE Y > 1) S");
  ASSERT_NE(root->root, nullptr);
  // Only the operator's name is compared, with its trailing space, which leaves the numbers and
  // the subtree free to change.
  EXPECT_EQ(print_plan(root->root).substr(0, 7), "SubQry ");
  EXPECT_EQ(root->root->target_num, 1);
}

// The sub-query operator delivers the rows of its sub-query, filtered.
TEST_F(PlanRunTest, FromSubQueryRowsComeThroughTheSubQry) {
  Table *t = open_table(1, 1002, LOCK_NONE);
  ASSERT_NE(t, nullptr);
  // Each condition removes a different row: Y > 250 drops B = 2, then S.B < 5 drops B = 5, leaving
  // 3. Losing either condition would show as an extra row.
  for (auto [b, y] : std::vector<std::pair<int, int>>{{2, 200}, {3, 300}, {5, 500}}) {
    Record *rec = record(t);
    set_field_i4(rec, t, "B", b);
    set_field_i4(rec, t, "Y", y);
    insert_table_row(t, rec, 0);
  }
  std::vector<std::string> got = run_query(&dbc, "SELECT S.B FROM (SELECT B FROM T2 WHERE Y > 250) S WHERE S.B < 5");
  EXPECT_EQ(got, std::vector<std::string>{"3"});
}

// A set operation runs its branches under one operator; a condition on a
// FROM sub-query over it applies to the combined rows.
TEST_F(PlanRunTest, SetOperationsReturnTheirRows) {
  auto put = [&](int id, const char *k, const char *v, std::vector<std::pair<int, int>> rows) {
    Table *t = open_table(1, id, LOCK_NONE);
    ASSERT_NE(t, nullptr);
    for (auto [key, val] : rows) {
      Record *rec = record(t);
      set_field_i4(rec, t, k, key);
      set_field_i4(rec, t, v, val);
      insert_table_row(t, rec, 0);
    }
  };
  // The value 20 appears twice in T1 and once in T2, so duplicates exist both within a branch and
  // across them. UNION ALL gives five rows, UNION three; EXCEPT removes both 20s and leaves 10.
  put(1001, "A", "X", {{1, 10}, {2, 20}, {3, 20}});
  put(1002, "B", "Y", {{2, 20}, {5, 50}});
  const struct {
    const char *sql;
    std::vector<std::string> rows;
  } cases[] = {
      {"SELECT X FROM T1 UNION SELECT Y FROM T2", {"10", "20", "50"}},
      {"SELECT X FROM T1 UNION ALL SELECT Y FROM T2", {"10", "20", "20", "20", "50"}},
      {"SELECT X FROM T1 INTERSECT SELECT Y FROM T2", {"20"}},
      {"SELECT X FROM T1 EXCEPT SELECT Y FROM T2", {"10"}},
      {"SELECT S.X FROM (SELECT X FROM T1 UNION SELECT Y FROM T2) S WHERE S.X > 15", {"20", "50"}},
  };
  for (const auto &c : cases) {
    std::vector<std::string> got = run_query(&dbc, c.sql);
    // The order of a set operation's result is not part of the check. Only the result is sorted,
    // so the expected lists above must be written in text order already.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.rows) << c.sql;
  }
}

// The joins run through the real two-input operators; rows are compared as
// sorted multisets (the join order is the planner's choice).
TEST_F(PlanRunTest, JoinsOfEveryTypeReturnTheirRows) {
  auto put = [&](int id, const char *k, const char *v, std::vector<std::pair<std::optional<int>, int>> rows) {
    Table *t = open_table(1, id, LOCK_NONE);
    ASSERT_NE(t, nullptr);
    for (auto &[key, val] : rows) {
      Record *rec = record(t);
      // A missing key is left unset, giving a NULL join key.
      if (key) set_field_i4(rec, t, k, *key);
      set_field_i4(rec, t, v, val);
      insert_table_row(t, rec, 0);
    }
  };
  // The keys cover each kind of match: 2 matches once, 3 matches two rows of T2, 1 matches none,
  // and NULL matches nothing, not even in an outer join, where its row comes out as "40 NULL". Key
  // 5 in T2 has no partner in T1.
  put(1001, "A", "X", {{1, 10}, {2, 20}, {3, 30}, {std::nullopt, 40}});
  put(1002, "B", "Y", {{2, 200}, {3, 300}, {3, 301}, {5, 500}});
  // In the last case Y > 300 belongs to the ON condition, so it decides what matches and not which
  // T1 rows survive: key 2 loses its partner 200 and appears as "20 NULL", while key 3 keeps only
  // 301.
  const struct {
    const char *sql;
    std::vector<std::string> rows;
  } cases[] = {
      {"SELECT T1.X, T2.Y FROM T1, T2 WHERE T1.A = T2.B", {"20 200", "30 300", "30 301"}},
      {"SELECT T1.X, T2.Y FROM T1, T2 WHERE T1.A < T2.B",
       {"10 200", "10 300", "10 301", "10 500", "20 300", "20 301", "20 500", "30 500"}},
      {"SELECT T1.X, T2.Y FROM T1 LEFT JOIN T2 ON T1.A = T2.B", {"10 NULL", "20 200", "30 300", "30 301", "40 NULL"}},
      {"SELECT T1.X, T2.Y FROM T1 RIGHT JOIN T2 ON T1.A = T2.B", {"20 200", "30 300", "30 301", "NULL 500"}},
      {"SELECT T1.X, T2.Y FROM T1 FULL JOIN T2 ON T1.A = T2.B",
       {"10 NULL", "20 200", "30 300", "30 301", "40 NULL", "NULL 500"}},
      {"SELECT T1.X, T2.Y FROM T1 LEFT JOIN T2 ON T1.A = T2.B AND T2.Y > 300", {"10 NULL", "20 NULL", "30 301", "40 NULL"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.sql);
    // The expected rows are copied because the cases are const; sorting both sides lets the lists
    // above be written in any order.
    std::vector<std::string> got = run_query(&dbc, c.sql), want = c.rows;
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
  }
}

// ---- the runner --------------------------------------------------------------------------------

TEST_F(PlanRunTest, DualAndConstantsGiveOneRow) {
  EXPECT_EQ(run_query(&dbc, "SELECT 1 + 1, 'ab', NULL"), std::vector<std::string>{"2 ab NULL"});
  EXPECT_EQ(run_query(&dbc, "SELECT ID FROM DUAL"), std::vector<std::string>{"1"});
}

TEST_F(PlanRunTest, WhereConditionsKeepWhatAFilterKeeps) {
  insert_rows();
  // The predicates spell out SQL's three-valued logic: a condition that comes out unknown rejects
  // the row. NOT (A > 4) is unknown for a NULL A, hence the test of r.a before the comparison. In
  // an OR, one true side is enough even if the other is unknown.
  struct Case {
    const char *where;
    std::function<bool(const Row &)> keep;
  } cases[] = {
      {"A > 2 AND B < 60", [](const Row &r) { return r.a && r.b && *r.a > 2 && *r.b < 60; }},
      {"A = 1 OR B = 30", [](const Row &r) { return (r.a && *r.a == 1) || (r.b && *r.b == 30); }},
      {"NOT (A > 4)", [](const Row &r) { return r.a && !(*r.a > 4); }},
      {"A IN (1, 4, 9)", [](const Row &r) { return r.a && (*r.a == 1 || *r.a == 4 || *r.a == 9); }},
      {"A NOT IN (1, 4)", [](const Row &r) { return r.a && *r.a != 1 && *r.a != 4; }},
      {"B IS NULL", [](const Row &r) { return !r.b; }},
      {"S IS NOT NULL AND (A IS NULL OR B = 10)", [](const Row &r) { return r.s && (!r.a || (r.b && *r.b == 10)); }},
      {"S = 'x' OR NOT (B >= 40)", [](const Row &r) { return (r.s && *r.s == "x") || (r.b && !(*r.b >= 40)); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.where);
    // Compared without sorting, so the scan must also return the rows in insertion order.
    EXPECT_EQ(run_query(&dbc, std::string("SELECT A FROM R WHERE ") + c.where), expected(c.keep));
  }
}

TEST_F(PlanRunTest, ParameterBoundPerExecution) {
  insert_rows();
  // Two groups of values sent: the parameter is typed by them but not
  // folded; each execution binds its own value.
  ZPParam sent[2] = {};
  for (ZPParam &p : sent) {
    p.type_id = TID_I4;
    p.value.flags = VAR_NOTNULL;
    p.value.len = 4;
  }
  // Two groups of one parameter each, read from sent. The request lives on this stack frame, so
  // thd_request may point at it only while the statement is planned.
  Request req{&dbc, 2, 1, sent};
  thd_request = &req;
  parse_thd_state()->param_no = 0;
  SelectNode *root = nullptr;
  // The error is caught rather than left to escape, so that thd_request is reset before the
  // assertion can leave the test.
  const int err = raised([&] { root = plan_of("SELECT A FROM R WHERE B = ? OR A IS NULL"); });
  thd_request = nullptr;
  ASSERT_EQ(err, 0) << curr_thd()->err_msg;
  // One plan serves all three values. 10 gives 1, NULL, NULL, 7; 40 gives NULL, 4, NULL; 99
  // matches no B and leaves just the two rows with a NULL A. A value folded into the plan would
  // repeat the first result.
  for (int v : {10, 40, 99}) {
    SCOPED_TRACE(v);
    BoundParam p{};
    p.type_id = TID_I4;
    p.value.flags = VAR_NOTNULL;
    p.value.len = 4;
    std::memcpy(p.value.val.bytes, &v, 4);
    curr_thd()->bound_param_num = 1;
    // The session holds a pointer to this iteration's local, so it has to be set again for each
    // run and the run must finish before p goes out of scope.
    curr_thd()->bound_params = &p;
    EXPECT_EQ(run_plan(root), expected([v](const Row &r) { return (r.b && *r.b == v) || !r.a; }));
  }
}

// ---- the COUNT(*) shortcut -----------------------------------------------------------------------

TEST_F(PlanRunTest, CountShortcutReadsTheStoredCountAsTheTransactionSeesIt) {
  const std::vector<std::string> eight{"8"}, zero{"0"};
  SelectNode *root = plan_of("SELECT COUNT(*) FROM R");
  EXPECT_EQ(root->root, nullptr) << "no path, no operator";
  EXPECT_EQ(run_plan(root), zero);
  insert_rows();  // uncommitted, this transaction's own rows
  EXPECT_EQ(run_plan(root), eight) << "one plan, counted at each run";
  EXPECT_EQ(run_query(&dbc, "SELECT COUNT(*) FROM R"), eight);
  commit(trans_);
  trans_ = begin();
  EXPECT_EQ(run_query(&dbc, "SELECT COUNT(*) FROM R"), eight);
  // The same eight rows again: the count would be 16 if the rollback did not take them back.
  insert_rows();
  rollback(trans_);
  trans_ = begin();
  EXPECT_EQ(run_query(&dbc, "SELECT COUNT(*) FROM R"), eight) << "rolled back rows are not counted";
}

// COUNT(A) counts every row here (A is never NULL): it is read through the
// ordinary plan and must agree with the shortcut at each point.
TEST_F(PlanRunTest, CountShortcutAfterDeletesSavepointsAndBesideAnotherSession) {
  const std::string count = "SELECT COUNT(*) FROM R";
  const std::string counted_a = "SELECT COUNT(A) FROM R";
  Table *t = open_table(1, 1003, LOCK_NONE);
  ASSERT_NE(t, nullptr);
  // Builds a record with only A set. It also serves to rebuild the old contents of a row for the
  // delete below.
  auto row = [&](int v) {
    Record *r = record(t);
    set_field_i4(r, t, "A", v);
    return r;
  };
  std::vector<ROWID> ids;
  for (int i = 0; i < 4; i++) ids.push_back(insert_table_row(t, row(i), 0));
  // Committing first makes the deleted row one that already counted as stored, while the inserts
  // after it belong to the open transaction: 4 - 1 + 2 = 5.
  commit(trans_);
  trans_ = begin();
  EXPECT_EQ(delete_table_row(t, ids[0], row(0), 0), 0);
  insert_table_row(t, row(9), 0);
  insert_table_row(t, row(10), 0);
  EXPECT_EQ(run_query(&dbc, count), std::vector<std::string>{"5"}) << "own deletes and inserts";
  EXPECT_EQ(run_query(&dbc, counted_a), std::vector<std::string>{"5"});
  create_savepoint("SP1");
  insert_table_row(t, row(11), 0);
  EXPECT_EQ(run_query(&dbc, count), std::vector<std::string>{"6"});
  EXPECT_EQ(run_query(&dbc, counted_a), std::vector<std::string>{"6"});
  // Undoes only the insert of 11, taking the count from 6 back to 5; the earlier delete and two
  // inserts must survive.
  rollback_trans_to("SP1");
  EXPECT_EQ(run_query(&dbc, count), std::vector<std::string>{"5"}) << "after ROLLBACK TO SAVEPOINT";
  EXPECT_EQ(run_query(&dbc, counted_a), std::vector<std::string>{"5"});
  commit(trans_);
  trans_ = begin();
  // Another session's uncommitted inserts are not counted here.
  std::promise<void> inserted, counted;
  std::shared_future<void> counted_f = counted.get_future().share();
  // The thread works with its own session and transaction, so database, schema and isolation level
  // are set here and not taken from the fixture.
  std::thread other([&] {
    Thd *me = curr_thd();
    me->db_id = 1;
    me->schema_id = 1;
    TransCtl *b = take_trans_ctl();
    b->iso_level = 1;
    bind_trans(b);
    tx_model->begin_command(false);
    for (int i = 0; i < 3; i++) insert_table_row(t, row(100 + i), 0);
    inserted.set_value();
    counted_f.wait();
    tx_model->rollback_trans(b);
    tx_model->commit_trans(b);
  });
  inserted.get_future().wait();
  std::vector<std::string> seen;
  std::vector<std::string> seen_a;
  const int err = raised([&] {  // the other session is released however it ends
    seen = run_query(&dbc, count);
    seen_a = run_query(&dbc, counted_a);
  });
  // Must come before join: the other thread waits for this signal, and joining first would block
  // both for good.
  counted.set_value();
  other.join();
  bind_trans(trans_);
  // The results are checked only after the join, since leaving the test with a joinable
  // std::thread would terminate the whole program.
  EXPECT_EQ(err, 0);
  EXPECT_EQ(seen, std::vector<std::string>{"5"});
  EXPECT_EQ(seen_a, std::vector<std::string>{"5"});
}

TEST_F(PlanRunTest, CountShortcutOnlyAtReadCommitted) {
  // Set before the query is analyzed and planned, as the level decides which way the count is
  // obtained.
  trans_->iso_level = 2;  // the stored count may hold rows committed after the snapshot
  Query *q = select("SELECT COUNT(*) FROM R");
  EXPECT_NE(path_one_qry(curr_mem(), q), nullptr) << "the ordinary count is planned";
  trans_->iso_level = 1;
  Query *q2 = select("SELECT COUNT(*) FROM R");
  // A null path is how the shortcut shows at this stage. A fresh Query is used, so nothing left
  // from planning the first one can influence the answer.
  EXPECT_EQ(path_one_qry(curr_mem(), q2), nullptr);
}

TEST_F(PlanRunTest, ParseAndPlanPlansASelect) {
  char text[] = "SELECT 1 + 1 FROM DUAL";
  // Cleared beforehand so that the check at the end can only see an error from this statement.
  curr_thd()->err_no = 0;
  DMLNode *root = parse_and_plan(curr_mem(), text, true, false);
  ASSERT_NE(root, nullptr) << curr_thd()->err_msg;
  EXPECT_EQ(root->tag, TAG_SELECT_NODE);
  EXPECT_EQ(run_plan(static_cast<SelectNode *>(root)), std::vector<std::string>{"2"});
  EXPECT_EQ(curr_thd()->err_no, 0);
}

}  // namespace plan_run_test
