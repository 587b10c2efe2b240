// INSERT, multi-table INSERT, UPDATE, DELETE and RETURNING analysis over
// catalog tables, and the privileges of analysed queries decided and
// collected against SYS_ACLS grants.
#include <climits>
#include <string>

#include "../catalog/test_table_fixture.h"
#include "session_fixture.h"
#include "catalog/analysis_iface.h"
#include "catalog/auth_iface.h"
#include "net/dbc.h"
#include "parser/gram_dml.h"
#include "parser/gram_nodes.h"
#include "parser/lexer.h"
#include "parser/parse.h"
#include "parser/relation.h"
#include "parser/sql_print.h"
#include "security/auths.h"
#include "sql/analyze_auth.h"
#include "sql/analyze_dml.h"
#include "sql/analyze_select.h"
#include "types/registry.h"
#include "types/type_table.h"
#include "zp_raised.h"

namespace analyze_dml_test {

using table_test::col;
using table_test::TabDef;
using zp_test::raised;

// Runs SQL text through the parser and the analysis, then compares the resulting Query, the raised
// error or the privilege tree with fixed expectations. analyse picks the entry point by statement
// tag and opens one transaction, which later calls in the same test share. Tests that decide
// privileges write their grants first, switch the session to kUser and then check, because grant
// refuses to run once that transaction is open. Two paths cover privileges: check_access_auth
// raises or passes for the current user, while collect_access_auth returns a tree whose shape is
// walked node by node.
constexpr int kUser = 101;

// Gives each test the tables T, U and S in a fresh session, with helpers that turn SQL text into a
// Query or an error number. B and K exist in both T and U on purpose of the name-resolution tests:
// an unqualified B has to be settled by its clause.
class DmlTest : public analyze_test::SessionTables {
 protected:
  // A fatal assertion in the base set-up returns only from that function, so the failure is tested
  // for before a session is opened on top of it.
  void SetUp() override {
    TableEnv::SetUp();
    if (HasFatalFailure()) return;
    // gtest builds a new fixture object for each test; the static flag outlives them, so the
    // aggregates are set up once per process.
    static std::once_flag aggrs;
    std::call_once(aggrs, [] { init_buildin_aggrs(); });
    open_session();
    // The same id that grant writes as GRANTOR_ID.
    curr_thd()->user_id = 1;
    // Column order matters: the privilege tests name a column as table id * 1024 + position,
    // counted from 0. For T, A is 1025024, B is 1025025 and K, at position 3, is 1025027.
    define(1001, "T", {col("A"), col("B"), col("C"), col("K")});
    define(1002, "U", {col("B"), col("K"), col("N")});
    define(1003, "S", {col("X"), col("Y")});
  }
  void TearDown() override {
    // The cached ACLs of database 1 are dropped as part of closing, so that the grants of one test
    // do not decide the checks of the next.
    close_session([] { cache_rmv_db_acls(1); });
  }

  // One SYS_ACLS row granting auth (privilege bits) on object obj of kind
  // type to grantee, committed before the analysis begins.
  void grant(int grantee, int obj, int type, int64_t auth) {
    // analyse leaves trans_ set, so this catches a grant placed after it. The assertion returns
    // from grant alone: the test is marked failed but carries on without the row.
    ASSERT_EQ(trans_, nullptr) << "grants go before the analysis";
    TransCtl *b = begin();
    Table *acls = tab("SYS_ACLS");
    Record *r = record(acls);
    set_field_i4(r, acls, "DB_ID", 1);
    set_field_i4(r, acls, "GRANTOR_ID", 1);
    set_field_i4(r, acls, "GRANTEE_ID", grantee);
    // OBJECT_ID is a four-byte field, so a column id can be granted only while table id * 1024 +
    // position fits in 32 bits; ColumnIdsBeyondInt32 depends on this.
    set_field_i4(r, acls, "OBJECT_ID", obj);
    set_field_i4(r, acls, "OBJECT_TYPE", type);
    set_field_i8(r, acls, "AUTHORITY", auth);
    insert_table_row(acls, r, 0);
    commit(b);
    // Done after the commit, so that the next privilege lookup has to take in the new row instead
    // of answering from ACLs cached earlier.
    cache_rmv_db_acls(1);
  }

  // The first statement of text analysed as a DML statement.
  Query *analyse(const std::string &text, PrepareType pt = PREP_DIRECT) {
    // Opened by the first call and kept, also when the analysis raises. That lets the error tables
    // run many statements in a row in one transaction.
    if (trans_ == nullptr) trans_ = begin();
    List *l = parse_request(&dbc, text.c_str());
    Node *n = static_cast<Node *>(lfirst(l));
    // Dispatch is by the parser's tag. Only the first statement of the text is looked at, and an
    // error raised by the parser or the analysis passes straight through to the caller.
    switch (n->tag) {
      case T_InsertStmt: return parse_insert(n, pt, nullptr);
      case T_InsertMultiTabStmt: return parse_insert_multi_tab(n, pt, nullptr);
      case T_UpdateStmt: return parse_update(n, pt, nullptr);
      case T_DeleteStmt: return parse_delete(n, pt, nullptr);
      case T_SelectStmt: return parse_select(nullptr, n, pt, nullptr);
      case T_MergeIntoStmt: return parse_mergeinto(n, pt, nullptr);
      // ADD_FAILURE does not stop the test, so the null result reaches the caller.
      default: ADD_FAILURE() << "not DML: " << text; return nullptr;
    }
  }
  // Covers parsing as well as analysis: a syntax error in text would come back here too, which is
  // why callers compare with an exact number and not just with non-zero.
  int error_of(const std::string &text) {
    return raised([&] { analyse(text); });
  }
  // The error the privilege check of text raises for the current user.
  int auth_error_of(const std::string &text) {
    // Analysed outside raised, so that an analysis error cannot pass for a refused privilege. A
    // result of 0 means the check raised nothing.
    Query *q = analyse(text);
    return raised([&] { check_access_auth(q); });
  }

  static Relation *rel(List *l, int i) { return static_cast<Relation *>(nth(i, l)); }
  static Expr *item(List *l, int i) { return static_cast<Expr *>(nth(i, l)); }
  static ExprAttr *attr(Expr *e) {
    EXPECT_NE(e, nullptr);
    // The cast below is valid only for this tag; the expectation reports a mismatch but does not
    // stop the read.
    EXPECT_EQ(e->tag, T_ExprAttr);
    return reinterpret_cast<ExprAttr *>(e);
  }
  static int32_t int_of(Expr *e) {
    EXPECT_EQ(e->tag, T_ExprConst);
    int32_t v;
    // Copies four bytes out of the constant's value, so it suits only integer literals that the
    // analysis left as 32-bit constants.
    std::memcpy(&v, var_data(&reinterpret_cast<ExprConst *>(e)->value), sizeof v);
    return v;
  }
  static UpdAssign *assign(Query *q, int i) { return static_cast<UpdAssign *>(nth(i, q->set_items)); }
};

// ---- INSERT --------------------------------------------------------------------------------

TEST_F(DmlTest, InsertValuesStayUnmatched) {
  // Three columns against two values is accepted here: the analysis does not compare the counts,
  // and both lists can be seen with their own lengths.
  Query *q = analyse("INSERT INTO t (a, b, c) VALUES (1, DEFAULT)");
  EXPECT_EQ(q->kind, QRY_INSERT);
  ASSERT_NE(q->target_relation, nullptr);
  EXPECT_STREQ(q->target_relation->name, "T");
  EXPECT_EQ(length(q->insert_columns), 3) << "the column list stays as written";
  ASSERT_EQ(length(q->insert_rows), 1);
  List *row = static_cast<List *>(lfirst(q->insert_rows));
  ASSERT_EQ(length(row), 2);
  EXPECT_EQ(int_of(item(row, 0)), 1);
  EXPECT_EQ(item(row, 1), nullptr) << "DEFAULT is a null item";
  EXPECT_EQ(q->insert_source, nullptr);
  EXPECT_FALSE(q->read_only);

  // One value per row for a table of four columns, again without an error; row i holds the
  // constant i + 1.
  q = analyse("INSERT INTO t VALUES (1), (2), (3)");
  ASSERT_EQ(length(q->insert_rows), 3);
  for (int i = 0; i < 3; i++) EXPECT_EQ(int_of(item(static_cast<List *>(nth(i, q->insert_rows)), 0)), i + 1);
  EXPECT_EQ(q->targets, nullptr);

  q = analyse("INSERT INTO t (a) SELECT x FROM s WHERE y > 0");
  ASSERT_NE(q->insert_source, nullptr);
  EXPECT_EQ(q->insert_source->kind, QRY_SELECT);
  // The parent link ties the source query to the INSERT. Rows and source exclude each other: with
  // a source, insert_rows stays null.
  EXPECT_EQ(q->insert_source->parent, q);
  EXPECT_EQ(q->insert_rows, nullptr);

  q = analyse("REPLACE INTO t (a) VALUES (1)");
  EXPECT_TRUE(q->stmt_attr & DML_REPLACE);
  // DEFAULT VALUES is recognisable only by both insert_rows and insert_source being null, so code
  // reading the Query must allow for neither being there.
  q = analyse("INSERT INTO t DEFAULT VALUES");
  EXPECT_EQ(q->insert_rows, nullptr);
  EXPECT_EQ(q->insert_source, nullptr);

  EXPECT_EQ(error_of("INSERT INTO nosuch VALUES (1)"), ERR_TAB_NO_EXIST);
  EXPECT_EQ(error_of("INSERT INTO t VALUES (nosuch)"), ERR_FIELD_NO_EXIST) << "VALUES see no columns";
}

TEST_F(DmlTest, InsertFirstBuildsOneClauseSet) {
  Query *q = analyse(
      "INSERT FIRST WHEN y > 1 THEN INTO t (a) VALUES (x) WHEN y > 2 THEN INTO u (b) VALUES (y) "
      "ELSE INTO t (a, b) VALUES (x, 0) SELECT x, y FROM s");
  EXPECT_EQ(q->kind, QRY_MULTI_INSERT);
  EXPECT_FALSE(q->multi_insert_all);
  ASSERT_NE(q->insert_source, nullptr);
  // The whole statement yields one ExprMultiIns: the two WHEN branches are in whens, and the ELSE
  // insert is kept apart in else_inserts instead of becoming a third WHEN without a condition.
  ASSERT_EQ(length(static_cast<List *>(q->multi_insert)), 1);
  ExprMultiIns *set = static_cast<ExprMultiIns *>(lfirst(static_cast<List *>(q->multi_insert)));
  ASSERT_EQ(length(set->whens), 2);
  ASSERT_EQ(length(set->else_inserts), 1);
  ExprMultiInsWhen *w = static_cast<ExprMultiInsWhen *>(lfirst(set->whens));
  ASSERT_NE(w->cond, nullptr);
  ExprOp *cond = reinterpret_cast<ExprOp *>(w->cond);
  // Compared by pointer: the column is bound to the very relation S in the source's FROM list, not
  // to a copy or a wrapper around the source query.
  EXPECT_EQ(attr(cond->left)->rel, rel(q->insert_source->from_list, 0)) << "the condition reads the source";
  ASSERT_EQ(length(w->inserts), 1);
  // Each INTO becomes an INSERT Query of its own, with its own target relation and rows.
  Query *ins = static_cast<Query *>(lfirst(w->inserts));
  EXPECT_EQ(ins->kind, QRY_INSERT);
  EXPECT_STREQ(ins->target_relation->name, "T");
  List *row = static_cast<List *>(lfirst(ins->insert_rows));
  EXPECT_EQ(attr(item(row, 0))->rel, rel(q->insert_source->from_list, 0)) << "VALUES read the source";
  Query *other = static_cast<Query *>(lfirst(static_cast<ExprMultiInsWhen *>(nth(1, set->whens))->inserts));
  EXPECT_STREQ(other->target_relation->name, "U");

  // PREP_PLANNED is needed for the dependency check below, as direct execution records none.
  // Without any WHEN, ALL still produces one branch, whose null condition means unconditional.
  q = analyse("INSERT ALL INTO t (a) VALUES (x) INTO u (b) VALUES (y) SELECT x, y FROM s", PREP_PLANNED);
  EXPECT_TRUE(q->multi_insert_all);
  set = static_cast<ExprMultiIns *>(lfirst(static_cast<List *>(q->multi_insert)));
  ASSERT_EQ(length(set->whens), 1);
  EXPECT_EQ(static_cast<ExprMultiInsWhen *>(lfirst(set->whens))->cond, nullptr);
  bool t_dep = false, u_dep = false;
  // Searched rather than indexed, so the order of the entries is left open. A key holds the table
  // flag in bit 60, the database from bit 32 and the table id below: table 1001 of database 1
  // gives 0x10000001000003E9.
  for (int i = 0; i < q->dep_objects.count; i++) {
    t_dep = t_dep || q->dep_objects[i] == dep_obj_key(1, 1001, true);
    u_dep = u_dep || q->dep_objects[i] == dep_obj_key(1, 1002, true);
  }
  EXPECT_TRUE(t_dep && u_dep) << "INTO targets are dependencies of the statement";
}

TEST_F(DmlTest, ReturningLists) {
  // INSERT: NEW values of the target, aliases dropped.
  Query *q = analyse("INSERT INTO t (a) VALUES (1) RETURNING a AS x, b");
  ASSERT_EQ(length(q->returning), 2);
  ExprAttr *a = attr(item(q->returning, 0));
  // The row kind tells which version of the row a column reads; col_no 0 is A, the first column of
  // T.
  EXPECT_EQ(a->row_kind, ATTR_ROW_NEW);
  EXPECT_EQ(a->col_no, 0);
  EXPECT_EQ(a->name, nullptr) << "the alias is not kept";
  // The flag must not stay set once the list is analysed.
  EXPECT_FALSE(q->in_returning);
  EXPECT_EQ(error_of("INSERT INTO t (a) VALUES (1) RETURNING nosuch"), ERR_FIELD_NO_EXIST);
  // A star reads the inserted row too, never the current scan row (none
  // for VALUES, the source's for a query).
  for (const char *sql : {"INSERT INTO t (a) VALUES (1) RETURNING *", "INSERT INTO t SELECT * FROM t RETURNING t.*"}) {
    q = analyse(sql);
    ASSERT_EQ(length(q->returning), 4) << sql;
    for (int i = 0; i < 4; i++) {
      EXPECT_EQ(attr(item(q->returning, i))->row_kind, ATTR_ROW_NEW) << sql;
      EXPECT_EQ(attr(item(q->returning, i))->col_no, i) << sql;
    }
  }

  // DELETE ... FROM s: a star gives the FROM relation's two columns, then
  // the target's four.
  q = analyse("DELETE FROM t FROM s WHERE t.a = s.x RETURNING *");
  // In DELETE the extra FROM relation comes before the target. The star follows that order: items
  // 0 and 1 are X and Y of S, items 2 to 5 are the columns of T.
  ASSERT_EQ(length(q->from_list), 2);
  EXPECT_STREQ(rel(q->from_list, 0)->name, "S");
  EXPECT_EQ(rel(q->from_list, 1), q->target_relation);
  ASSERT_EQ(length(q->returning), 2 + 4);
  EXPECT_EQ(attr(item(q->returning, 0))->rel, rel(q->from_list, 0));
  EXPECT_EQ(attr(item(q->returning, 2))->rel, q->target_relation);
  q = analyse("DELETE FROM t FROM s RETURNING s.*");
  EXPECT_EQ(length(q->returning), 2);

  // UPDATE: NEW by default and by qualifier, OLD by qualifier.
  q = analyse("UPDATE t SET a = 1 RETURNING a, old.b, new.c");
  ASSERT_EQ(length(q->returning), 3);
  EXPECT_EQ(attr(item(q->returning, 0))->row_kind, ATTR_ROW_NEW);
  EXPECT_EQ(attr(item(q->returning, 1))->row_kind, ATTR_ROW_OLD);
  EXPECT_EQ(attr(item(q->returning, 1))->col_no, 1);
  EXPECT_EQ(attr(item(q->returning, 2))->row_kind, ATTR_ROW_NEW);
}

// ---- UPDATE and DELETE -----------------------------------------------------------------------

TEST_F(DmlTest, UpdateResolvesSetColumnsAmongTargets) {
  // The second text adds a DEFAULT assignment, to show that it does not disturb how the first one
  // resolves.
  for (const char *text : {"UPDATE t SET b = u.n FROM u WHERE t.k = u.k",
                           "UPDATE t SET b = u.n, a = DEFAULT FROM u WHERE t.k = u.k"}) {
    SCOPED_TRACE(text);
    Query *q = analyse(text);
    EXPECT_EQ(q->kind, QRY_UPDATE);
    ASSERT_EQ(length(q->from_list), 2);
    ASSERT_EQ(length(q->update_relations), 1);
    // UPDATE puts its target first and the FROM relation second, the opposite of DELETE above, so
    // code that indexes from_list must know the statement kind.
    Relation *t = rel(q->update_relations, 0), *u = rel(q->from_list, 1);
    EXPECT_EQ(rel(q->from_list, 0), t);
    UpdAssign *s = assign(q, 0);
    EXPECT_EQ(s->tag, TAG_UPDASSIGN);
    EXPECT_EQ(attr(s->target)->rel, t) << "B of both tables: the target's";
    EXPECT_EQ(attr(s->value)->rel, u);
    EXPECT_EQ(s->position, 0);
    ASSERT_NE(q->where, nullptr) << "WHERE sees the FROM relation";
    EXPECT_EQ(attr(reinterpret_cast<ExprOp *>(q->where)->right)->rel, u);
    EXPECT_EQ(q->stage, QSTAGE_DONE);
  }
  Query *q = analyse("UPDATE t SET b = u.n, a = DEFAULT FROM u WHERE t.k = u.k");
  ASSERT_EQ(length(q->set_items), 2);
  // A null value stands for DEFAULT, as in INSERT rows, so whatever walks set_items has to allow
  // for it; printing the assignment below shows that strof does.
  EXPECT_EQ(assign(q, 1)->value, nullptr) << "DEFAULT";
  char *text = strof(reinterpret_cast<Node *>(assign(q, 1)));
  EXPECT_NE(std::strstr(text, "=DEFAULT"), nullptr) << text;

  // With no FROM clause the target is the single entry of from_list, and update_relations points
  // at that same relation.
  q = analyse("UPDATE t SET a = a + 1");
  EXPECT_EQ(length(q->from_list), 1);
  EXPECT_EQ(rel(q->update_relations, 0), rel(q->from_list, 0));
}

TEST_F(DmlTest, UpdateAndDeleteErrors) {
  // Each case pairs a statement with the exact error, which also tells apart rules that look
  // alike: SUM in WHERE gives 949 for UPDATE but 950 for DELETE, and 656 in a SET value.
  struct Case {
    const char *text;
    int error;
  } cases[] = {
      {"UPDATE t SET rowid = 1", ERR_FIELD_NO_MODI},
      {"UPDATE t SET nosuch = 1", ERR_FIELD_NO_EXIST},
      {"UPDATE t SET n = 1 FROM u", ERR_FIELD_NO_EXIST},  // a FROM relation's column is no target
      {"UPDATE t SET a = 1 WHERE a + 1", ERR_MUST_BOOL},
      {"UPDATE t SET a = 1 WHERE CURRENT OF c1", ERR_CURSOR_NO_EXIST},
      {"DELETE FROM t WHERE a", ERR_MUST_BOOL},
      {"DELETE FROM nosuch", ERR_TAB_NO_EXIST},
      {"DELETE FROM t WHERE CURRENT OF c1", ERR_CURSOR_NO_EXIST},
      {"UPDATE t SET (a, b) = (SELECT x FROM s)", 1166},  // the SET list and the sub-query's targets differ
      // An aggregate in WHERE is refused by the statement's own check;
      // GROUPING keeps the call analysis's clause rule.
      {"UPDATE t SET a = 1 WHERE SUM(b) > 0", 949},
      {"DELETE FROM t WHERE SUM(a) > 0", 950},
      {"UPDATE t SET a = 1 WHERE GROUPING(b) > 0", 1270},
      {"UPDATE t SET a = SUM(b)", 656},
  };
  for (const Case &c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.text;
}

TEST_F(DmlTest, DeleteWithoutUsing) {
  Query *q = analyse("DELETE FROM t WHERE a > 1");
  EXPECT_EQ(q->kind, QRY_DELETE);
  ASSERT_EQ(length(q->from_list), 1);
  // The target is itself the relation to scan, so from_list is never empty here even without a
  // second FROM.
  EXPECT_EQ(rel(q->from_list, 0), q->target_relation);
  ASSERT_NE(q->where, nullptr);
  EXPECT_EQ(q->stage, QSTAGE_DONE);
}

// ---- MERGE ---------------------------------------------------------------------------------

TEST_F(DmlTest, MergeBranchesAndTheirScopes) {
  // Only WHEN MATCHED: kind 7, the SET list, no insert row.
  Query *q = analyse("MERGE INTO t USING u s ON (t.k = s.k) WHEN MATCHED THEN UPDATE SET t.b = s.b WHERE s.n > 1");
  EXPECT_EQ(q->kind, QRY_MERGE);
  // The branches add up as bits: 1 for WHEN MATCHED, 2 for WHEN NOT MATCHED, 3 for both.
  EXPECT_EQ(q->merge_branches, 1);
  EXPECT_EQ(q->insert_rows, nullptr);
  EXPECT_FALSE(q->read_only);
  ASSERT_EQ(length(q->from_list), 1);
  Relation *join = rel(q->from_list, 0);
  // MERGE scans a single relation, the join of target and source, with the target as its left
  // member.
  ASSERT_EQ(join->tag, T_RSubJoin);
  Relation *target = static_cast<RSubJoin *>(join)->left;
  ASSERT_NE(q->target_relation, nullptr);
  // Compared by table object, not by pointer, so the test does not require target_relation to be
  // the join's own left member. update_relations is held to that stricter rule below.
  EXPECT_EQ(static_cast<RTable *>(q->target_relation)->object, static_cast<RTable *>(target)->object);
  ASSERT_EQ(length(q->update_relations), 1);
  EXPECT_EQ(rel(q->update_relations, 0), target) << "the join's target member";
  ASSERT_EQ(length(q->set_items), 1);
  EXPECT_EQ(attr(assign(q, 0)->target)->rel, target) << "B of both: the target's column";
  EXPECT_EQ(attr(assign(q, 0)->target)->col_no, 1);
  ExprAttr *v = attr(assign(q, 0)->value);
  // The two sides of one assignment resolve differently: the assigned column points at the target
  // member, the value at the join as a whole.
  EXPECT_EQ(v->rel, join) << "the value reads the source's B through the join";
  // MERGE reuses Query fields of other clauses: the WHEN MATCHED condition is held in having and
  // the WHEN NOT MATCHED one in start_with. Each stays null when its branch has no condition.
  ASSERT_NE(q->having, nullptr) << "the WHEN MATCHED condition";
  EXPECT_EQ(q->start_with, nullptr);
  EXPECT_EQ(q->connect_by, nullptr);

  // Only WHEN NOT MATCHED: no assignments; a source value and DEFAULT.
  q = analyse("MERGE INTO t USING u s ON (t.k = s.k) WHEN NOT MATCHED THEN INSERT (a, b) VALUES (s.n, DEFAULT) WHERE s.k > 3");
  EXPECT_EQ(q->kind, QRY_MERGE);
  EXPECT_EQ(q->merge_branches, 2);
  EXPECT_EQ(q->set_items, nullptr);
  // Without WHEN MATCHED no relation is updated, so the list is null although target_relation
  // names a table.
  EXPECT_EQ(q->update_relations, nullptr);
  EXPECT_EQ(length(q->insert_columns), 2);
  ASSERT_EQ(length(q->insert_rows), 1);
  List *row = static_cast<List *>(lfirst(q->insert_rows));
  ASSERT_EQ(length(row), 2);
  EXPECT_EQ(attr(item(row, 0))->rel, rel(q->from_list, 0));
  EXPECT_EQ(item(row, 1), nullptr) << "DEFAULT stays a null item";
  EXPECT_EQ(q->having, nullptr);
  ASSERT_NE(q->start_with, nullptr) << "the WHEN NOT MATCHED condition";

  // Both, in either order of the clauses.
  for (const char *text : {"MERGE INTO t USING u ON (t.k = u.k) WHEN MATCHED THEN UPDATE SET a = u.n "
                           "WHEN NOT MATCHED THEN INSERT (k) VALUES (u.k)",
                           "MERGE INTO t USING u ON (t.k = u.k) WHEN NOT MATCHED THEN INSERT (k) VALUES (u.k) "
                           "WHEN MATCHED THEN UPDATE SET a = u.n"}) {
    SCOPED_TRACE(text);
    q = analyse(text);
    // 1 + 2, whichever clause is written first.
    EXPECT_EQ(q->merge_branches, 3);
    EXPECT_EQ(length(q->set_items), 1);
    EXPECT_EQ(length(q->insert_rows), 1);
  }
}

TEST_F(DmlTest, MergeErrors) {
  // The two DELETE WHERE cases fix an order of checks: a condition of 5 fails as not boolean, and
  // only a well-formed condition gets as far as ERR_NO_SUPPORT.
  struct Case {
    const char *text;
    int error;
  } cases[] = {
      {"MERGE INTO t USING u ON (t.k = u.k) WHEN MATCHED THEN UPDATE SET a = 1 WHERE u.n + 1", ERR_MUST_BOOL},
      {"MERGE INTO t USING u ON (t.k = u.k) WHEN NOT MATCHED THEN INSERT (a) VALUES (1) WHERE 5", ERR_MUST_BOOL},
      {"MERGE INTO t USING u ON (t.k = u.k) WHEN MATCHED THEN UPDATE SET a = 1 DELETE WHERE 5", ERR_MUST_BOOL},
      // A DELETE WHERE has no plan and no execution: refused rather than
      // reported as done without deleting.
      {"MERGE INTO t USING u ON (t.k = u.k) WHEN MATCHED THEN UPDATE SET a = 1 DELETE WHERE u.n > 0", ERR_NO_SUPPORT},
      {"MERGE INTO t USING (WITH w AS (SELECT k FROM u) SELECT k FROM w) v ON (t.k = v.k) "
       "WHEN MATCHED THEN UPDATE SET a = 1", 1231},
      {"MERGE INTO t USING u ON (t.k = u.k) WHEN MATCHED THEN UPDATE SET n = 1", ERR_FIELD_NO_EXIST},
      {"MERGE INTO t USING u ON (t.k = u.k) WHEN MATCHED THEN UPDATE SET a = SUM(u.n)", 656},
      {"MERGE INTO t USING u ON (t.k = u.k) WHEN MATCHED THEN UPDATE SET a = 1 WHERE SUM(u.n) > 0", 1270},
      {"MERGE INTO t USING u ON (t.k = u.k) WHEN NOT MATCHED THEN INSERT (a) VALUES (ARRAY[1, 2])", ERR_NO_SUPPORT},
      {"MERGE INTO nosuch USING u ON (nosuch.k = u.k) WHEN MATCHED THEN UPDATE SET a = 1", ERR_TAB_NO_EXIST},
  };
  for (const Case &c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.text;
}

// ---- privileges ------------------------------------------------------------------------------

class AuthTest : public DmlTest {
 protected:
  // Changes only the session's user id. The checks read it when they run, so a Query analysed
  // earlier is judged for the new user.
  void as_user() { curr_thd()->user_id = kUser; }
  // Builds the tree in the current memory context without deciding anything, so it needs no grants
  // and works as user 1.
  static AuthChk *tree(Query *q) { return collect_access_auth(curr_mem(), q); }
  static void expect_leaf(const AuthChk *a, int action, int64_t id, int type) {
    ASSERT_NE(a, nullptr);
    // The leaf fields are meaningful only on a node that is not inner, so the helper returns
    // before reading them otherwise.
    ASSERT_FALSE(auth_is_inner(a));
    EXPECT_EQ(a->kind, action);
    EXPECT_EQ(a->leaf.obj_id, id);
    EXPECT_EQ(a->leaf.obj_type, type);
  }
  // Steps to the left child after checking the connective, AUTH_EITHER or AUTH_BOTH. Null gives
  // null, so a nested walk over a missing branch ends in a failed expectation and not in a crash.
  static const AuthChk *left(const AuthChk *a, int kind) {
    EXPECT_TRUE(a != nullptr && a->kind == kind);
    return a != nullptr ? a->node.left : nullptr;
  }
  // The counterpart for the right child, with the same handling of null.
  static const AuthChk *right(const AuthChk *a, int kind) {
    EXPECT_TRUE(a != nullptr && a->kind == kind);
    return a != nullptr ? a->node.right : nullptr;
  }
};

TEST_F(AuthTest, SelectByTableOrColumn) {
  // 1001 * 1024 + 0 = 1025024. With only this column granted, a query passes when A is the one
  // column of T it reads, wherever in the statement the column stands.
  grant(kUser, 1001 * 1024 + 0, OBJ_FIELD, AUTH_SELECT);  // column A of T
  as_user();
  EXPECT_EQ(auth_error_of("SELECT a FROM t"), 0) << "the column grant";
  EXPECT_EQ(auth_error_of("SELECT b FROM t"), ERR_NO_AUTH);
  EXPECT_EQ(auth_error_of("SELECT a FROM t WHERE b > 0"), ERR_NO_AUTH) << "WHERE reads B";
  // No column is read, so no column grant can cover the query; it needs SELECT on the table
  // itself. count(*) is the same case.
  EXPECT_EQ(auth_error_of("SELECT 1 FROM t"), ERR_NO_AUTH) << "reads nothing granted";
  EXPECT_EQ(auth_error_of("SELECT count(*) FROM t"), ERR_NO_AUTH);
  EXPECT_EQ(auth_error_of("SELECT a FROM t WHERE a IN (1, 2, 3)"), 0);
  EXPECT_EQ(auth_error_of("SELECT a FROM t WHERE a IN (1, b)"), ERR_NO_AUTH) << "an IN item reads B";
  EXPECT_EQ(auth_error_of("SELECT a FROM t JOIN u ON t.k = u.k"), ERR_NO_AUTH) << "the join condition reads";
  EXPECT_EQ(auth_error_of("SELECT x FROM s"), ERR_NO_AUTH);
  // User -1 passes although neither B nor T was granted to it.
  curr_thd()->user_id = -1;
  EXPECT_EQ(auth_error_of("SELECT b FROM t"), 0) << "the system";
}

TEST_F(AuthTest, SelectByTableGrant) {
  grant(kUser, 1001, OBJ_TABLE, AUTH_SELECT);
  grant(kUser, 1003 * 1024 + 0, OBJ_FIELD, AUTH_SELECT);  // X of S
  as_user();
  EXPECT_EQ(auth_error_of("SELECT a, b FROM t WHERE c > 0"), 0);
  // Each relation is judged by itself: T passes through its table grant, S through the grant on X,
  // whose id is 1003 * 1024 + 0 = 1027072.
  EXPECT_EQ(auth_error_of("SELECT t.a, s.x FROM t, s WHERE t.a = s.x"), 0) << "a table and a column grant together";
  EXPECT_EQ(auth_error_of("SELECT t.a, s.y FROM t, s"), ERR_NO_AUTH);
  EXPECT_EQ(auth_error_of("SELECT a FROM (SELECT a FROM t) v"), 0);
  EXPECT_EQ(auth_error_of("SELECT y FROM (SELECT y FROM s) v"), ERR_NO_AUTH) << "the sub-query reads Y";
}

TEST_F(AuthTest, InsertTargetAndSource) {
  grant(kUser, 1003, OBJ_TABLE, AUTH_SELECT);
  as_user();
  Query *q = analyse("INSERT INTO t (a) SELECT x FROM s");
  EXPECT_EQ(raised([&] { check_access_auth(q); }), ERR_NO_AUTH) << "no INSERT on T";
  // The flag lifts only the INSERT check on the target. The same Query is checked twice, so the
  // change of result comes from the flag alone.
  q->no_insert_check = true;
  EXPECT_EQ(raised([&] { check_access_auth(q); }), 0) << "the target is exempt, the source readable";
  q = analyse("INSERT INTO u (b) SELECT x FROM s");
  q->no_insert_check = true;
  EXPECT_EQ(raised([&] { check_access_auth(q); }), 0);
  // Being allowed to read S does not help: it is the target here, and the ungranted T is the
  // source.
  q = analyse("INSERT INTO s (x) SELECT a FROM t");
  q->no_insert_check = true;
  EXPECT_EQ(raised([&] { check_access_auth(q); }), ERR_NO_AUTH) << "the source still needs SELECT";
}

TEST_F(AuthTest, InsertReturningReads) {
  grant(kUser, 1001, OBJ_TABLE, AUTH_INSERT);
  as_user();
  EXPECT_EQ(auth_error_of("INSERT INTO t (a) VALUES (1)"), 0);
  // INSERT on T does not include reading it back, so RETURNING b needs SELECT as well.
  EXPECT_EQ(auth_error_of("INSERT INTO t (a) VALUES (1) RETURNING b"), ERR_NO_AUTH);
  EXPECT_EQ(auth_error_of("INSERT ALL INTO t (a) VALUES (1) SELECT 1 FROM s"), ERR_NO_AUTH) << "the source reads S";
}

TEST_F(AuthTest, UpdateReadsItsConditionValuesAndFromRelations) {
  grant(kUser, 1001, OBJ_TABLE, AUTH_UPDATE);
  // K sits at position 3 of T, so its id is 1025027. Together with UPDATE on the table, K is the
  // one column that conditions may read.
  grant(kUser, 1001 * 1024 + 3, OBJ_FIELD, AUTH_SELECT);  // K of T
  as_user();
  // Assigning a constant reads nothing, so UPDATE alone is enough.
  EXPECT_EQ(auth_error_of("UPDATE t SET a = 1"), 0);
  EXPECT_EQ(auth_error_of("UPDATE t SET a = 1 WHERE k > 0"), 0);
  EXPECT_EQ(auth_error_of("UPDATE t SET a = 1 WHERE k > 0 AND b > 0"), ERR_NO_AUTH) << "B unreadable";
  EXPECT_EQ(auth_error_of("UPDATE t SET a = b"), ERR_NO_AUTH) << "the value reads B";
  EXPECT_EQ(auth_error_of("UPDATE t SET a = u.n FROM u WHERE t.k = u.k"), ERR_NO_AUTH) << "U unreadable";
  EXPECT_EQ(auth_error_of("UPDATE t SET a = 1 RETURNING old.b"), ERR_NO_AUTH);
  EXPECT_EQ(auth_error_of("UPDATE u SET n = 1"), ERR_NO_AUTH) << "no UPDATE on U";
}

TEST_F(AuthTest, UpdateByColumnGrant) {
  grant(kUser, 1001 * 1024 + 0, OBJ_FIELD, AUTH_UPDATE);  // A of T
  grant(kUser, 1002, OBJ_TABLE, AUTH_SELECT);
  as_user();
  EXPECT_EQ(auth_error_of("UPDATE t SET a = 1"), 0);
  // Without a table grant every assigned column needs its own; A is covered but B is not, and the
  // whole statement is refused.
  EXPECT_EQ(auth_error_of("UPDATE t SET a = 1, b = 2"), ERR_NO_AUTH);
  EXPECT_EQ(auth_error_of("UPDATE t SET a = u.n FROM u"), 0);
}

TEST_F(AuthTest, DeleteReadsUsingWhereAndReturning) {
  grant(kUser, 1001, OBJ_TABLE, AUTH_DELETE);
  as_user();
  // Reads no column, so DELETE alone suffices; the cases below each add one read that it does not
  // cover.
  EXPECT_EQ(auth_error_of("DELETE FROM t"), 0);
  EXPECT_EQ(auth_error_of("DELETE FROM t FROM s"), ERR_NO_AUTH) << "no SELECT on S";
  EXPECT_EQ(auth_error_of("DELETE FROM t WHERE a > 0"), ERR_NO_AUTH) << "WHERE reads A";
  EXPECT_EQ(auth_error_of("DELETE FROM t RETURNING a"), ERR_NO_AUTH);
  EXPECT_EQ(auth_error_of("DELETE FROM u"), ERR_NO_AUTH);
}

TEST_F(AuthTest, DeleteUsingGranted) {
  // AUTHORITY is a set of bits, so one row can carry both privileges. The star in RETURNING reads
  // all columns of T and S, which the two table grants cover.
  grant(kUser, 1001, OBJ_TABLE, AUTH_DELETE | AUTH_SELECT);
  grant(kUser, 1003, OBJ_TABLE, AUTH_SELECT);
  as_user();
  EXPECT_EQ(auth_error_of("DELETE FROM t FROM s WHERE t.a = s.x RETURNING *"), 0);
}

TEST_F(AuthTest, CollectedSelectTree) {
  TabDef d;
  d.name = "W";
  // 1048577 * 1024 = 1073742848 is the id of A and 1073742849 that of B, the numbers expected in
  // the leaves below.
  d.table_id = 1048577;
  d.cols = {col("A"), col("B")};
  define_table(d);
  loaded_.emplace_back(1, d.table_id);
  Query *q = analyse("SELECT a FROM w WHERE b > 0");
  const AuthChk *t = tree(q);
  // ((any table or W) or (A and B))
  const AuthChk *lhs = left(t, AUTH_EITHER);
  // Object id 0 in a table leaf stands for a privilege on any table.
  expect_leaf(left(lhs, AUTH_EITHER), AUTH_ACT_SELECT, 0, OBJ_TABLE);
  expect_leaf(right(lhs, AUTH_EITHER), AUTH_ACT_SELECT, 1048577, OBJ_TABLE);
  const AuthChk *cols = right(t, AUTH_EITHER);
  expect_leaf(left(cols, AUTH_BOTH), AUTH_ACT_SELECT, 1073742848, OBJ_FIELD);
  expect_leaf(right(cols, AUTH_BOTH), AUTH_ACT_SELECT, 1073742849, OBJ_FIELD);

  Expr *cond = q->where;
  // Collecting from an expression alone gives just its columns, here the single leaf for B,
  // without the table alternatives that wrap a whole query.
  const AuthChk *e = collect_expr_auth(curr_mem(), cond, AUTH_ACT_SELECT);
  expect_leaf(e, AUTH_ACT_SELECT, 1073742849, OBJ_FIELD);
}

TEST_F(AuthTest, ColumnIdsBeyondInt32) {
  TabDef d;
  d.name = "BIG";
  // The product 2147483648 is one more than a signed 32-bit integer holds and would wrap to
  // INT32_MIN, the id granted below.
  d.table_id = 2097152;  // 1024 * id = 2^31
  d.cols = {col("A")};
  define_table(d);
  loaded_.emplace_back(1, d.table_id);
  grant(kUser, INT32_MIN, OBJ_FIELD, AUTH_SELECT);  // the id a wrapped product would name
  Query *q = analyse("SELECT a FROM big");
  // For W the right side held the columns; here it is the table leaf itself, so the tree offers no
  // column alternative for a table whose column ids do not fit.
  const AuthChk *cols = right(tree(q), AUTH_EITHER);
  expect_leaf(cols, AUTH_ACT_SELECT, 2097152, OBJ_TABLE);
  as_user();
  EXPECT_EQ(raised([&] { check_access_auth(q); }), ERR_NO_AUTH);
  // The id is computed in 64 bits: 2147483648 + 1, not a negative number.
  EXPECT_EQ(column_obj_id(2097152, 1), 2147483649LL);
}

TEST_F(AuthTest, CollectedDmlTrees) {
  Query *q = analyse("DELETE FROM t FROM s WHERE t.a = s.x");
  const AuthChk *t = tree(q);
  // A DELETE that also reads is BOTH(write, reads), and each side offers any table as one
  // alternative.
  const AuthChk *write = left(t, AUTH_BOTH);
  expect_leaf(left(write, AUTH_EITHER), AUTH_ACT_DELETE, 0, OBJ_TABLE);
  expect_leaf(right(write, AUTH_EITHER), AUTH_ACT_DELETE, 1001, OBJ_TABLE);
  const AuthChk *reads = right(t, AUTH_BOTH);
  expect_leaf(left(reads, AUTH_EITHER), AUTH_ACT_SELECT, 0, OBJ_TABLE);
  ASSERT_NE(right(reads, AUTH_EITHER), nullptr) << "S and the WHERE columns";

  q = analyse("INSERT INTO t (a) VALUES (1)");
  t = tree(q);
  // With constant values nothing is read, so there is no AUTH_BOTH level and the root is the
  // INSERT pair itself.
  expect_leaf(left(t, AUTH_EITHER), AUTH_ACT_INSERT, 0, OBJ_TABLE);
  expect_leaf(right(t, AUTH_EITHER), AUTH_ACT_INSERT, 1001, OBJ_TABLE);
}

// MERGE needs UPDATE on the target with WHEN MATCHED (or on each SET
// column), INSERT with WHEN NOT MATCHED, SELECT on the source and on each
// target column it reads (ON, values, conditions).
TEST_F(AuthTest, MergeNeedsUpdateInsertAndReads) {
  grant(kUser, 1002, OBJ_TABLE, AUTH_SELECT);             // U
  grant(kUser, 1001 * 1024 + 3, OBJ_FIELD, AUTH_SELECT);  // K of T, read by ON
  grant(kUser, 1001 * 1024 + 0, OBJ_FIELD, AUTH_UPDATE);  // A of T
  grant(kUser, 1001, OBJ_TABLE, AUTH_INSERT);
  as_user();
  // Ends in a closing parenthesis and a space. One case cuts off these two characters to add
  // another condition inside the ON parentheses, so the ending must stay as it is.
  const std::string on = "MERGE INTO t USING u ON (t.k = u.k) ";
  // The first case uses every grant and passes; each later one needs a privilege that was not
  // granted, named beside it where it is not plain.
  struct Case {
    std::string text;
    int error;
  } cases[] = {
      {on + "WHEN MATCHED THEN UPDATE SET a = u.n WHEN NOT MATCHED THEN INSERT (k, a) VALUES (u.k, u.n) WHERE u.n > 0", 0},
      {on + "WHEN MATCHED THEN UPDATE SET b = u.n", ERR_NO_AUTH},               // no UPDATE on B
      {on + "WHEN MATCHED THEN UPDATE SET a = t.b", ERR_NO_AUTH},               // the value reads B
      {on + "WHEN MATCHED THEN UPDATE SET a = 1 WHERE t.c > 0", ERR_NO_AUTH},   // the condition reads C
      {on + "WHEN NOT MATCHED THEN INSERT (k) VALUES (t.b)", ERR_NO_AUTH},      // the value reads B
      {"MERGE INTO u USING t ON (u.k = t.k) WHEN NOT MATCHED THEN INSERT (k) VALUES (t.k)", ERR_NO_AUTH},  // no INSERT on U
      {"MERGE INTO u USING t ON (u.k = t.k) WHEN MATCHED THEN UPDATE SET n = 1", ERR_NO_AUTH},  // no UPDATE on U
      {"MERGE INTO t USING s ON (t.k = s.x) WHEN MATCHED THEN UPDATE SET a = 1", ERR_NO_AUTH},  // S unreadable
      {"MERGE INTO t USING u ON (t.b = u.k) WHEN MATCHED THEN UPDATE SET a = 1", ERR_NO_AUTH},  // ON reads B
      // Sub-queries of the ON condition and of a value read S.
      {on.substr(0, on.size() - 2) + " AND u.k IN (SELECT x FROM s)) WHEN MATCHED THEN UPDATE SET a = 1", ERR_NO_AUTH},
      {on + "WHEN NOT MATCHED THEN INSERT (k) VALUES ((SELECT MAX(x) FROM s))", ERR_NO_AUTH},
  };
  for (const Case &c : cases) EXPECT_EQ(auth_error_of(c.text), c.error) << c.text;
}

// The stored-plan tree of a MERGE: the UPDATE part, the INSERT part and
// the reads, each either the any-table leaf or the objects themselves.
TEST_F(AuthTest, CollectedMergeTree) {
  Query *q = analyse("MERGE INTO t USING u ON (t.k = u.k) WHEN MATCHED THEN UPDATE SET a = u.n "
                     "WHEN NOT MATCHED THEN INSERT (k) VALUES (u.k)");
  const AuthChk *t = tree(q);
  // The tree is BOTH(BOTH(update, insert), reads), so all three parts have to hold.
  const AuthChk *writes = left(t, AUTH_BOTH);
  const AuthChk *update = left(writes, AUTH_BOTH);
  // UPDATE has three alternatives: any table, table T, or the assigned column A with id 1025024.
  // The INSERT part below has only the two table ones.
  const AuthChk *any_update = left(update, AUTH_EITHER);
  expect_leaf(left(any_update, AUTH_EITHER), AUTH_ACT_UPDATE, 0, OBJ_TABLE);
  expect_leaf(right(any_update, AUTH_EITHER), AUTH_ACT_UPDATE, 1001, OBJ_TABLE);
  expect_leaf(right(update, AUTH_EITHER), AUTH_ACT_UPDATE, 1001 * 1024 + 0, OBJ_FIELD);
  const AuthChk *insert = right(writes, AUTH_BOTH);
  expect_leaf(left(insert, AUTH_EITHER), AUTH_ACT_INSERT, 0, OBJ_TABLE);
  expect_leaf(right(insert, AUTH_EITHER), AUTH_ACT_INSERT, 1001, OBJ_TABLE);
  const AuthChk *reads = right(t, AUTH_BOTH);
  expect_leaf(left(reads, AUTH_EITHER), AUTH_ACT_SELECT, 0, OBJ_TABLE);
  // Only the leftmost leaf is checked, reached by following left children, so the nesting of the
  // remaining reads is left open.
  const AuthChk *objs = right(reads, AUTH_EITHER);
  // The source U first, then the columns read.
  const AuthChk *first = objs;
  while (first != nullptr && auth_is_inner(first)) first = first->node.left;
  expect_leaf(first, AUTH_ACT_SELECT, 1002, OBJ_TABLE);
}

// The row actions are the privilege check's actions 0 to 3, not bits: a
// bit (INSERT 4, DELETE 8) would ask the check for another action.
TEST_F(AuthTest, ActionsAreTheCheckActions) {
  EXPECT_EQ(auth_privilege_code(AUTH_ACT_SELECT), 0);
  EXPECT_EQ(auth_privilege_code(AUTH_ACT_INSERT), 1);
  EXPECT_EQ(auth_privilege_code(AUTH_ACT_UPDATE), 2);
  EXPECT_EQ(auth_privilege_code(AUTH_ACT_DELETE), 3);
  // A code outside 0 to 3 also comes back unchanged.
  EXPECT_EQ(auth_privilege_code(26), 26);
}

}  // namespace analyze_dml_test
