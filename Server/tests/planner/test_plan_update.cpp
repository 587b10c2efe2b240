// UPDATE, DELETE and MERGE plan roots from SQL text through analysis and
// plan: update groups and what the query is made to deliver per row (the
// ROWID, the modify key, large objects, RETURNING columns, the columns the
// new values read), automatic values of DEFAULT, value conversion errors,
// temporary targets, and MERGE over a hand-made MERGE query (its analysis
// does not exist yet). The WHERE CURRENT OF form is in test_plan_curof.cpp.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include "frame/sysvars.h"
#include "parser/gram_nodes.h"
#include "plan_tools.h"
#include "plan_update_fixture.h"
#include "executor/hashjoin.h"
#include "executor/idxjoin.h"
#include "executor/nestjoin.h"
#include "sql/plan_insert.h"
#include "sql/sysinfo_calls.h"
#include "types/datetime/dt_calendar.h"

namespace plan_update_test {

using plan_tools::print_plan;

// ---- UPDATE ----------------------------------------------------------------------------------

TEST_F(PlanUpdateTest, PrimaryKeyTableFetchesRowidAndKeyOnly) {
  Query *q = nullptr;
  UpdateNode *u = plan_of<UpdateNode>("UPDATE T SET A = 1", &q);
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->tag, static_cast<NodeTag>(TAG_UPDATE_NODE));
  EXPECT_EQ(print_plan(u->root), "SeqScan (1 1)\n");
  EXPECT_EQ(u->cursor, nullptr);
  EXPECT_EQ(u->target_num, 0);
  ASSERT_EQ(length(u->groups), 1);
  UpdateDescri *g = group(u, 0);
  EXPECT_EQ(g->table, table(kT));
  EXPECT_EQ(g->tab_id, 0);
  ASSERT_EQ(g->col_num, 4);
  EXPECT_EQ(present(g->new_vals, 4), std::set<int>{1});
  EXPECT_EQ(value_of(g->new_vals[1]), "1");
  EXPECT_EQ(present(g->old_vals, 4), std::set<int>{0});
  EXPECT_NE(g->rowid, nullptr);
  EXPECT_EQ(g->has_arrays, 0);
  EXPECT_EQ(target_cols(q), (std::vector<int>{-1, 0}));
  EXPECT_TRUE(static_cast<Relation *>(lfirst(q->from_list))->for_update) << "the changed-rows mark";
}

TEST_F(PlanUpdateTest, WithoutUniqueIndexEveryComparableColumnIsFetched) {
  // Neither the CLOB nor the DOUBLE and FLOAT columns identify a row.
  Query *q = nullptr;
  UpdateNode *u = plan_of<UpdateNode>("UPDATE N SET X = 2", &q);
  EXPECT_EQ(target_cols(q), (std::vector<int>{-1, 0, 1, 5}));
  EXPECT_EQ(present(group(u, 0)->old_vals, 6), (std::set<int>{0, 1, 5}));
  // A large object's old value is fetched when it is set; every column
  // with log_supplement.
  u = plan_of<UpdateNode>("UPDATE N SET L = NULL", &q);
  EXPECT_EQ(present(group(u, 0)->old_vals, 6), (std::set<int>{0, 1, 2, 5}));
  log_supplement = true;
  u = plan_of<UpdateNode>("UPDATE N SET X = 2", &q);
  log_supplement = false;
  EXPECT_EQ(present(group(u, 0)->old_vals, 6), (std::set<int>{0, 1, 2, 3, 4, 5}));
}

TEST_F(PlanUpdateTest, ValuesReturningAndFromRelationsAreDelivered) {
  Query *q = nullptr;
  // The value reads ID and B; RETURNING reads C, whose old value is fetched.
  UpdateNode *u = plan_of<UpdateNode>("UPDATE T SET A = ID + 1, B = B RETURNING C", &q);
  std::vector<int> cols = target_cols(q);
  EXPECT_EQ(std::set<int>(cols.begin(), cols.end()), (std::set<int>{-1, 0, 2, 3}));
  EXPECT_EQ(cols.size(), 4u) << "each column once";
  EXPECT_EQ(present(group(u, 0)->old_vals, 4), (std::set<int>{0, 3}));
  EXPECT_EQ(present(group(u, 0)->new_vals, 4), (std::set<int>{1, 2}));
  EXPECT_EQ(u->target_num, 1);
  // A FROM relation joins; the group stays T's, the value reads U's column.
  u = plan_of<UpdateNode>("UPDATE T SET A = U.V FROM U WHERE T.ID = U.K", &q);
  ASSERT_EQ(length(u->groups), 1);
  EXPECT_EQ(group(u, 0)->table, table(kT));
  EXPECT_NE(print_plan(u->root).find("Join"), std::string::npos) << print_plan(u->root);
  bool reads_v = false;
  foreach_cell(c, q->targets) {
    auto *a = reinterpret_cast<ExprAttr *>(lfirst(c));
    reads_v |= a->rel != nullptr && a->rel->name != nullptr && std::strcmp(a->rel->name, "U") == 0 && a->col_no == 1;
  }
  EXPECT_TRUE(reads_v);
}

TEST_F(PlanUpdateTest, TwoTargetTablesGiveTwoGroupsInOrderOfTheirFirstItem) {
  UpdateNode *u = plan_of<UpdateNode>("UPDATE U, T SET T.A = 1, U.V = 2, T.B = 'x' WHERE T.ID = U.K");
  ASSERT_EQ(length(u->groups), 2);
  EXPECT_EQ(group(u, 0)->table, table(kT));
  EXPECT_EQ(present(group(u, 0)->new_vals, 4), (std::set<int>{1, 2}));
  EXPECT_EQ(group(u, 1)->table, table(kU));
  EXPECT_EQ(present(group(u, 1)->new_vals, 2), std::set<int>{1});
}

TEST_F(PlanUpdateTest, DefaultTakesTheAutomaticValue) {
  // NN is NOT NULL without default: its new value is NULL, which the write
  // rejects (134) for every row changed, rather than "not changed".
  UpdateNode *u = plan_of<UpdateNode>("UPDATE D SET NN = DEFAULT, DF = DEFAULT, NL = DEFAULT");
  UpdateDescri *g = group(u, 0);
  EXPECT_EQ(present(g->new_vals, 4), (std::set<int>{1, 2, 3}));
  EXPECT_EQ(value_of(g->new_vals[1]), "NULL");
  EXPECT_EQ(g->new_vals[2], table(kD)->fields[2].def_val);
  EXPECT_EQ(value_of(g->new_vals[2]), "7");
  EXPECT_EQ(value_of(g->new_vals[3]), "NULL");
}

// The update time stamp is SYSDATE computed when the rows are written (the
// statement clock, one reading per command), not a value fixed at planning;
// a statement that sets the column keeps its value.
TEST_F(PlanUpdateTest, UpdateTimeStampIsTakenWhenWritten) {
  install_sysinfo_calls();
  auto now_of = [](Eval *e) {
    ZPVar v{};
    char ws[16] = {};
    compute_expr(e, &v, ws);
    int64_t us = 0;
    if (!var_is_null(&v)) std::memcpy(&us, v.val.bytes, 8);
    var_free(&v);
    return us;
  };
  UpdateNode *u = plan_of<UpdateNode>("UPDATE TS SET K = 1");
  Eval *stamp = group(u, 0)->new_vals[1];
  ASSERT_NE(stamp, nullptr);
  EXPECT_EQ(stamp->type, TID_DT);
  // The statement's clock is read at its first use, after planning, and
  // every later row of the command gets the same reading.
  const int64_t planned = dt_now_local_us();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const int64_t first = now_of(stamp);
  EXPECT_GE(first - planned, 5000) << "computed once at planning";
  EXPECT_LE(first, dt_now_local_us());
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(now_of(stamp), first) << "a second reading in one statement";

  UpdateNode *set = plan_of<UpdateNode>("UPDATE TS SET TS = TIMESTAMP '2024-01-02 03:04:05'");
  EXPECT_EQ(value_of(group(set, 0)->new_vals[1]).rfind("2024-01-02 03:04:05", 0), 0u);
}

TEST_F(PlanUpdateTest, Errors) {
  struct Case {
    const char *sql;
    int err;
  } cases[] = {
      {"UPDATE T SET A = 'x'", 1211},
      {"UPDATE DUAL SET ID = 1", ERR_MODI_SYS_TAB},
  };
  for (const Case &c : cases) EXPECT_EQ(error_of(c.sql), c.err) << c.sql << " " << curr_thd()->err_msg;
  // DELETE targets the grammar does not produce: a sub-query (249 naming
  // "SubQry") and a join (945 naming the relation).
  for (const char *from : {"(SELECT A FROM T) S", "T JOIN U ON T.ID = U.K"}) {
    Query *q = analyse("DELETE FROM T");
    q->target_relation = static_cast<Relation *>(lfirst(analyse(std::string("SELECT * FROM ") + from)->from_list));
    const bool sub = q->target_relation->tag == T_RSubQry;
    EXPECT_EQ(raised([&] { plan(curr_mem(), q); }), sub ? ERR_NO_MODI_VIEW : 945) << from;
    if (sub) {
      EXPECT_NE(std::string(curr_thd()->err_msg).find("SubQry"), std::string::npos);
    }
  }
  error_of("UPDATE T SET A = 'x'");
  EXPECT_NE(std::string(curr_thd()->err_msg).find("col_no:1,col_name:A"), std::string::npos) << curr_thd()->err_msg;
  EXPECT_EQ(curr_thd()->plan_in_build, nullptr);
}

// A plan that was built is the caller's: the thread has no plan under
// construction any more, so a later callback cannot join the finished one.
TEST_F(PlanUpdateTest, AFinishedRootIsNoLongerThePlanInBuild) {
  for (const char *sql : {"UPDATE T SET A = 1", "DELETE FROM T WHERE A > 1"}) {
    ASSERT_NE(plan_of<DMLNode>(sql), nullptr) << sql;
    EXPECT_EQ(curr_thd()->plan_in_build, nullptr) << sql;
  }
}

TEST_F(PlanUpdateTest, TemporaryTargetsAreRecordedByIds) {
  Table *t = table(kU);
  t->temp_type = 2;
  UpdateNode *u = plan_of<UpdateNode>("UPDATE U SET V = 1");
  DeleteNode *d = plan_of<DeleteNode>("DELETE FROM U");
  t->temp_type = 0;
  EXPECT_EQ(group(u, 0)->table, nullptr);
  EXPECT_EQ(group(u, 0)->db_id, 1);
  EXPECT_EQ(group(u, 0)->tab_id, kU);
  EXPECT_EQ(d->table, nullptr);
  EXPECT_EQ(d->tab_id, kU);
  EXPECT_TRUE(dml_root_info(d).has_target);
}

// ---- DELETE ----------------------------------------------------------------------------------

TEST_F(PlanUpdateTest, DeleteFetchesRowidKeyAndReturningColumns) {
  Query *q = nullptr;
  DeleteNode *d = plan_of<DeleteNode>("DELETE FROM T WHERE A > 1 RETURNING C", &q);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->tag, static_cast<NodeTag>(TAG_DELETE_NODE));
  EXPECT_EQ(print_plan(d->root), "SeqScan (1 1)\n");
  EXPECT_EQ(d->table, table(kT));
  EXPECT_NE(d->rowid, nullptr);
  EXPECT_EQ(d->col_num, 4);
  EXPECT_EQ(present(d->col_vals, 4), (std::set<int>{0, 3}));
  EXPECT_EQ(d->target_num, 1);
  std::vector<int> cols = target_cols(q);
  EXPECT_EQ(std::set<int>(cols.begin(), cols.end()), (std::set<int>{-1, 0, 3}));
  EXPECT_TRUE(q->target_relation->for_update);
  EXPECT_TRUE(dml_root_info(d).has_target);

  d = plan_of<DeleteNode>("DELETE FROM N");
  EXPECT_EQ(present(d->col_vals, 6), (std::set<int>{0, 1, 5}));
  EXPECT_EQ(d->target_num, 0);
}

// MERGE from its text: the two branch conditions land on the join at the
// root, whatever join the planner chooses; the target's ROWID and every
// source column come over the join; keep_rows when the join can meet target
// rows after the statement changed them.
TEST_F(PlanUpdateTest, MergeConditionsRideOnTheRootJoin) {
  struct Case {
    const char *text;
    int32_t join_tag;
    uint8_t keep_rows;
  } cases[] = {
      // The target has a primary key: an index join would probe it per
      // batch of source rows, and keep the rows then.
      {"MERGE INTO t USING u ON (t.id = u.k) WHEN MATCHED THEN UPDATE SET a = u.v WHERE u.v > 1 "
       "WHEN NOT MATCHED THEN INSERT (id, a) VALUES (u.k, u.v) WHERE u.k > 3",
       0, 2},
      // No index: a hash join on the equality, a nested loop without one.
      {"MERGE INTO n USING u ON (n.x = u.k) WHEN MATCHED THEN UPDATE SET z = u.v WHERE u.v > 1 "
       "WHEN NOT MATCHED THEN INSERT (x, z) VALUES (u.k, u.v) WHERE u.k > 3",
       TAG_HASH_JOIN, 1},
      {"MERGE INTO n USING u ON (n.x < u.k) WHEN MATCHED THEN UPDATE SET z = u.v WHERE u.v > 1 "
       "WHEN NOT MATCHED THEN INSERT (x, z) VALUES (u.k, u.v) WHERE u.k > 3",
       TAG_NEST_JOIN, 0},
      // The source reads the target: every join row is kept first, also
      // when the target side is read whole at the start (the source's scan
      // of the same table would meet the rows inserted).
      {"MERGE INTO n USING n s ON (n.x <= s.x + 100 AND n.x >= s.x + 100) WHEN MATCHED THEN UPDATE SET z = s.z "
       "WHERE s.z > 1 WHEN NOT MATCHED THEN INSERT (x, z) VALUES (s.x + 100, s.z) WHERE s.x > 0",
       TAG_NEST_JOIN, 1},
      // So does a sub-query of a value that reads the target, evaluated row
      // by row.
      {"MERGE INTO n USING u ON (n.x < u.k) WHEN MATCHED THEN UPDATE SET z = u.v WHERE u.v > 1 "
       "WHEN NOT MATCHED THEN INSERT (x, z) VALUES ((SELECT COUNT(*) FROM n), u.v) WHERE u.k > 3",
       TAG_NEST_JOIN, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    Query *q = nullptr;
    MergeIntoNode *m = nullptr;
    ASSERT_EQ(raised([&] { m = plan_of<MergeIntoNode>(c.text, &q); }), 0);
    ASSERT_NE(m, nullptr);
    if (c.join_tag != 0) {
      EXPECT_EQ(m->root->tag, c.join_tag) << print_plan(m->root);
    }
    if (m->root->tag == TAG_INDEX_JOIN) {
      EXPECT_EQ(m->keep_rows, 1);
    }
    MergeMatch *slots = m->root->merge_match();
    ASSERT_NE(slots, nullptr) << print_plan(m->root);
    EXPECT_NE(slots->matched_cond, nullptr);
    EXPECT_NE(slots->not_matched_cond, nullptr);
    EXPECT_EQ(slots->count_request, 0) << "the executor asks for counts";
    EXPECT_EQ(m->root->filter, nullptr) << "no condition filters the join's rows";
    EXPECT_NE(m->target_rowid, nullptr);
    Relation *src = static_cast<RSubJoin *>(lfirst(q->from_list))->right;
    ASSERT_EQ(m->source_col_num, src->column_count);
    for (int i = 0; i < m->source_col_num; i++) EXPECT_NE(m->source_cols[i], nullptr);
    EXPECT_EQ(m->flags, MERGE_HAS_UPDATE | MERGE_HAS_INSERT);
    ASSERT_EQ(length(m->groups), 1);
    ASSERT_NE(m->insert, nullptr);
    if (c.keep_rows != 2) {
      EXPECT_EQ(m->keep_rows, c.keep_rows);
    }
  }
}

// A branch without a condition leaves its slot empty; the plan's own
// targets carry no duplicate of a join column the groups read.
TEST_F(PlanUpdateTest, MergeWithoutConditions) {
  Query *q = nullptr;
  auto *m = plan_of<MergeIntoNode>("MERGE INTO n USING u ON (n.x = u.k) WHEN MATCHED THEN UPDATE SET z = u.v", &q);
  ASSERT_NE(m->root->merge_match(), nullptr);
  EXPECT_EQ(m->root->merge_match()->matched_cond, nullptr);
  EXPECT_EQ(m->root->merge_match()->not_matched_cond, nullptr);
  EXPECT_EQ(m->insert, nullptr);
  EXPECT_EQ(m->flags, MERGE_HAS_UPDATE);
  // The join's 6 + 2 columns and the target's ROWID; the source columns and
  // the modify key of N are the join's own.
  EXPECT_EQ(m->target_num, 9);
  // The conditions stay on the query for the executor's reading, not as a
  // HAVING of the plan.
  q = nullptr;
  m = plan_of<MergeIntoNode>("MERGE INTO n USING u ON (n.x = u.k) WHEN NOT MATCHED THEN INSERT (x) VALUES (u.k) WHERE u.v > 0", &q);
  EXPECT_NE(q->start_with, nullptr);
  EXPECT_NE(m->root->merge_match()->not_matched_cond, nullptr);
  EXPECT_EQ(m->groups, nullptr);
  // A degree asked for is not taken: the join stays a serial operator.
  m = plan_of<MergeIntoNode>("MERGE INTO n USING u ON (n.x = u.k) WHEN MATCHED THEN UPDATE SET z = u.v PARALLEL 4");
  EXPECT_LE(m->root->parallel, 1);
}

// The planned MERGE run over rows: for every join row, whether it matched
// (the target's ROWID, and the join's matched count), the source key, and
// the two conditions as the executor reads them, on a hash join (either
// side probing) and a nested loop. n(x) = 1, 2, 3; u(k, v) = (2, 200)
// (3, 300) (4, 400) (NULL, 999).
TEST_F(PlanUpdateTest, MergeJoinRowsCarryMatchAndConditions) {
  auto put = [&](int id, std::vector<std::vector<std::optional<int>>> rows, std::vector<const char *> cols) {
    Table *t = table(id);
    for (const auto &row : rows) {
      Record *r = record(t);
      for (size_t i = 0; i < cols.size(); i++)
        if (row[i]) set_field_i4(r, t, cols[i], *row[i]);
      insert_table_row(t, r, 0);
    }
  };
  put(kN, {{1}, {2}, {3}}, {"X"});
  put(kU, {{2, 200}, {3, 300}, {4, 400}, {std::nullopt, 999}}, {"K", "V"});
  // "k matched rowid-null matched-cond not-matched-cond" per row (the
  // executor reads each condition only for its kind of row).
  const std::vector<std::string> want = {"2 1 0 0 0", "3 1 0 1 0", "4 0 1 1 1", "NULL 0 1 1 0"};
  struct Case {
    const char *on;
    int64_t target_rows, source_rows;
    int32_t join_tag;
    uint8_t keep_rows;  // the target probes the source's hash table: read while rows change
  } cases[] = {
      {"n.x = u.k", 3, 4, TAG_HASH_JOIN, 1},
      {"n.x = u.k AND n.x + 0 = u.k + 0", 100000, 100000, TAG_HASH_JOIN, 1},
      // The target is the nested loop's cached inner, read whole first.
      {"n.x <= u.k AND n.x >= u.k", 3, 4, TAG_NEST_JOIN, 0},
  };
  for (const Case &c : cases) {
    const std::string text = std::string("MERGE INTO n USING u ON (") + c.on +
                             ") WHEN MATCHED THEN UPDATE SET z = u.v WHERE u.v > 250 "
                             "WHEN NOT MATCHED THEN INSERT (x) VALUES (u.k) WHERE u.k > 3";
    SCOPED_TRACE(text);
    table(kN)->record_num = c.target_rows;
    table(kU)->record_num = c.source_rows;
    MergeIntoNode *m = nullptr;
    ASSERT_EQ(raised([&] { m = plan_of<MergeIntoNode>(text); }), 0);
    Scan *root = m->root;
    if (c.join_tag != 0) {
      EXPECT_EQ(root->tag, c.join_tag) << print_plan(root);
    }
    EXPECT_EQ(m->keep_rows, c.keep_rows);
    MergeMatch *slots = root->merge_match();
    ASSERT_NE(slots, nullptr) << print_plan(root);
    char *ws = ws_alloc(curr_mem(), m->ws_len > 0 ? m->ws_len : 8);
    std::vector<std::string> got;
    root->init(ws);
    if (root->begin(ws)) {
      while (root->next(ws)) {
        ZPVar k{}, rowid{};
        compute_expr(m->source_cols[0], &k, ws);
        compute_expr(m->target_rowid, &rowid, ws);
        std::string line = plan_tools::value_text(&k, TID_I4);
        line += root->get_matched() > 0 ? " 1" : " 0";
        line += var_is_null(&rowid) ? " 1" : " 0";
        line += cond_holds(slots->matched_cond, ws) ? " 1" : " 0";
        line += cond_holds(slots->not_matched_cond, ws) ? " 1" : " 0";
        var_free(&k);
        var_free(&rowid);
        got.push_back(line);
      }
    }
    root->stop(ws);
    root->clean(ws);
    mc_free(ws);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want) << print_plan(root);
  }
}

// ---- MERGE -----------------------------------------------------------------------------------

// A MERGE query made by hand from the analysis of its join: target T,
// source U, the join's every column as its target list.
class PlanMergeTest : public PlanUpdateTest {
 protected:
  Query *merge_query(int branches) {
    Query *q = analyse("SELECT * FROM T JOIN U ON T.ID = U.K");
    q->kind = QRY_MERGE;
    q->merge_branches = branches;
    join_ = static_cast<Relation *>(lfirst(q->from_list));
    EXPECT_EQ(join_->tag, T_RSubJoin);
    q->target_relation = static_cast<RSubJoin *>(join_)->left;
    return q;
  }
  // The VALUES row of an INSERT into T as the MERGE's insert row.
  void insert_row(Query *q, const std::string &values, List *columns = nullptr) {
    Query *ins = analyse("INSERT INTO T VALUES " + values);
    q->insert_rows = ins->insert_rows;
    q->insert_columns = columns;
  }
  // A SET item on join column col.
  void set_item(Query *q, int col, Expr *value) {
    auto *a = static_cast<UpdAssign *>(mc_alloc0(curr_mem(), sizeof(UpdAssign)));
    a->tag = static_cast<NodeTag>(TAG_UPDASSIGN);
    foreach_cell(c, q->columns) {
      auto *e = reinterpret_cast<ExprAttr *>(lfirst(c));
      if (e->tag == T_ExprAttr && e->rel == join_ && e->col_no == col) a->target = reinterpret_cast<Expr *>(e);
    }
    ASSERT_NE(a->target, nullptr);
    a->value = value;
    q->set_items = lappend(q->set_items, a);
  }
  Relation *join_ = nullptr;
};

TEST_F(PlanMergeTest, JoinAndTargetsWithoutBranches) {
  Query *q = merge_query(0);
  auto *m = static_cast<MergeIntoNode *>(plan(curr_mem(), q));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->tag, static_cast<NodeTag>(TAG_MERGE_NODE));
  EXPECT_NE(print_plan(m->root).find("Join"), std::string::npos) << print_plan(m->root);
  EXPECT_EQ(m->target_num, 7) << "the join's columns and the target's ROWID";
  EXPECT_EQ(m->table, table(kT));
  EXPECT_EQ(m->insert, nullptr);
  EXPECT_EQ(m->groups, nullptr);
  EXPECT_EQ(m->flags, 0);
}

TEST_F(PlanMergeTest, MatchedGroupReadsTheJoinsOwnColumns) {
  Query *q = merge_query(MERGE_HAS_UPDATE);
  Query *src = analyse("SELECT 5 FROM U");
  set_item(q, 1, static_cast<Expr *>(lfirst(src->targets)));
  const int before = length(q->targets);
  auto *m = static_cast<MergeIntoNode *>(plan(curr_mem(), q));
  ASSERT_EQ(length(m->groups), 1);
  auto *g = static_cast<UpdateDescri *>(lfirst(m->groups));
  EXPECT_EQ(g->table, table(kT));
  EXPECT_EQ(present(g->new_vals, 4), std::set<int>{1});
  EXPECT_EQ(value_of(g->new_vals[1]), "5");
  // The key ID is read through the join's existing column; only the ROWID
  // of T is added to what the join delivers.
  EXPECT_EQ(present(g->old_vals, 4), std::set<int>{0});
  EXPECT_NE(g->rowid, nullptr);
  EXPECT_EQ(length(q->targets), before + 1);
  EXPECT_EQ(m->flags, MERGE_HAS_UPDATE);
}

TEST_F(PlanMergeTest, InsertRowChecks) {
  auto ident = [](const char *name) {
    auto *i = static_cast<Ident *>(mc_alloc0(curr_mem(), sizeof(Ident)));
    i->tag = T_Ident;
    i->name = const_cast<char *>(name);
    return static_cast<void *>(i);
  };
  struct Case {
    const char *values;
    std::vector<const char *> cols;
    int err;
    std::set<int> present;
  } cases[] = {
      {"(1, 2)", {}, ERR_VAL_NUM, {}},
      {"(1, 2)", {"ID", "NOPE"}, ERR_FIELD_NO_EXIST, {}},
      {"(1, 2)", {"ID", "ID"}, ERR_DUP_KEY_COL, {}},
      {"(1, 'x')", {"ID", "A"}, 1211, {}},
      {"(1, 'x', NULL, NULL)", {}, 1211, {}},
      // Well-formed rows: one value row on T, DEFAULT an empty entry.
      {"(1, 2, 'b', NULL)", {}, 0, {0, 1, 2, 3}},
      {"(1, DEFAULT)", {"A", "ID"}, 0, {1}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.values);
    Query *q = merge_query(MERGE_HAS_INSERT);
    List *cols = nullptr;
    for (const char *n : c.cols) cols = lappend(cols, ident(n));
    insert_row(q, c.values, cols);
    MergeIntoNode *m = nullptr;
    EXPECT_EQ(raised([&] { m = static_cast<MergeIntoNode *>(plan(curr_mem(), q)); }), c.err);
    EXPECT_EQ(curr_thd()->plan_in_build, nullptr);
    if (c.err != 0 || m == nullptr) continue;
    ASSERT_NE(m->insert, nullptr);
    EXPECT_EQ(m->insert->table, table(kT));
    ASSERT_EQ(length(m->insert->value_rows), 1);
    EXPECT_EQ(present(static_cast<Eval **>(lfirst(m->insert->value_rows)), 4), c.present);
  }
}

}  // namespace plan_update_test
