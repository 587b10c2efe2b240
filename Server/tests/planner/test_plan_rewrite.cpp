// The planner's rewrites on analysed queries of fixture tables: constraint
// merging (one case table) and transfer, push-down into sub-queries, joins
// and UNION inputs, sub-query and sub-link pull-up with the keyed form and
// its run (the inner scan begins once), and the selectivity estimates on a
// hand-filled column.
#include <optional>
#include <string>
#include <vector>

#include "../sql/session_fixture.h"
#include "catalog/table.h"
#include "catalog/table_row.h"
#include "executor/scan.h"
#include "executor/sublk.h"
#include "frame/error.h"
#include "frame/thd.h"
#include "parser/relation.h"
#include "parser/walkers.h"
#include "plan_tools.h"
#include "sql/analyze_oper.h"
#include "sql/expr_make.h"
#include "sql/plan_entry.h"
#include "sql/plan_expr.h"
#include "sql/plan_rewrite.h"
#include "sql/plan_util.h"
#include "types/type_table.h"
#include "zp_raised.h"

namespace plan_rewrite_test {

using table_test::col;
using zp_test::raised;

// Delegates to the operator it wraps and counts the begins.
class CountingScan : public Scan {
 public:
  // Takes over the tag and target_num of the wrapped operator, so a parent that reads these fields
  // sees the same values as before. The wrapped operator is only borrowed.
  explicit CountingScan(Scan *in) : Scan(in->tag, 0), in_(in) { target_num = in->target_num; }
  void init(char *ws) override { in_->init(ws); }
  bool begin(char *ws) override {
    begins++;
    return in_->begin(ws);
  }
  bool next(char *ws) override { return in_->next(ws); }
  void rewind(char *ws) override { in_->rewind(ws); }
  void stop(char *ws) override { in_->stop(ws); }
  void clean(char *ws) override { in_->clean(ws); }
  int begins = 0;

 private:
  Scan *in_;
};

// The column types are chosen for the cases below: T2.B is BIGINT to give casts and 8-byte
// constants, O.C and L.K are CLOB for the key that must be refused, and O.S is the string column
// for LIKE.
class PlanRewrite : public analyze_test::SessionTables {
 protected:
  void SetUp() override {
    TableEnv::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so it has to be checked
    // here before a session is opened.
    if (HasFatalFailure()) return;
    open_session_with_functions();
    curr_thd()->user_id = -1;
    install_plan_expr();
    define(1601, "T", {col("A"), col("B"), col("K"), col("V")});
    define(1602, "O", {col("K"), col("X"), col("C", "CLOB"), col("S", "VARCHAR", 10)});
    define(1603, "T2", {col("A"), col("B", "BIGINT"), col("C")});
    define(1604, "L", {col("K", "CLOB"), col("V")});
    trans_ = begin();
  }
  void TearDown() override { close_session(); }

  // Parses the text and analyses its first statement without planning it, so a test can call one
  // rewrite step at a time on the result. Texts with a ? parameter are passed with PREP_PLANNED.
  Query *select(const std::string &text, PrepareType pt = PREP_DIRECT) {
    List *l = parse_request(&dbc, text.c_str());
    return parse_select(nullptr, static_cast<Node *>(lfirst(l)), pt, nullptr);
  }
  // Inserts rows given as values for the named columns. A nullopt value, like a column that is not
  // named, is never set in the record, which is how the tests get NULL keys. Each row needs at
  // least as many values as there are names.
  void put(int id, const std::vector<const char *> &cols, const std::vector<std::vector<std::optional<int>>> &rows) {
    Table *t = open_table(1, id, LOCK_NONE);
    ASSERT_NE(t, nullptr);
    for (const auto &r : rows) {
      Record *rec = make_record(curr_mem(), t->field_num);
      for (size_t i = 0; i < cols.size(); i++)
        if (r[i]) set_field_i4(rec, t, cols[i], *r[i]);
      insert_table_row(t, rec, 0);
    }
  }
  static Relation *rel(Query *q, int i = 0) { return static_cast<Relation *>(nth(i, q->from_list)); }
  // Valid only while the i-th FROM entry is still a sub-query, as the cast is unchecked. After a
  // pull-up the tests check the tag first.
  static Query *sub(Query *q, int i = 0) { return static_cast<RSubQry *>(rel(q, i))->query; }
  // Removes all casts around an expression, however deeply nested, so that comparisons do not
  // depend on the conversions analysis adds. Null comes back as null.
  static Expr *strip(Expr *e) {
    while (e != nullptr && e->tag == T_ExprCast) e = reinterpret_cast<ExprCast *>(e)->arg;
    return e;
  }
  static int64_t int_of(Expr *e) {
    e = strip(e);
    EXPECT_EQ(e->tag, T_ExprConst);
    const ZPVar *v = &reinterpret_cast<ExprConst *>(e)->value;
    // An 8-byte constant, as a BIGINT comparison can give, is read directly; any other length is
    // read as a 4-byte integer.
    return v->len == 8 ? v->val.i8 : *reinterpret_cast<const int32_t *>(var_data(v));
  }
  // Returns the bare column name without its relation, so T.A = T2.A prints as "A = A". Where the
  // relation matters, a test has to check it separately.
  static std::string col_of(Expr *e) {
    e = strip(e);
    if (e == nullptr || e->tag != T_ExprAttr) return "?";
    return reinterpret_cast<ExprAttr *>(e)->col_name;
  }
  // A constraint as text: "A > 5", "A BETWEEN<k> 3 5", "B IN 1 2".
  static std::string text_of(Expr *e) {
    if (e->tag == T_ExprBetween) {
      ExprBetween *b = reinterpret_cast<ExprBetween *>(e);
      // The number behind BETWEEN is the bound flags: 1 includes the low bound and 2 the high one.
      // So "BETWEEN3 3 5" is [3, 5] and "BETWEEN0 1 10" is (1, 10).
      return col_of(b->arg) + " BETWEEN" + std::to_string(b->bound_flags) + " " + std::to_string(int_of(b->low)) +
             " " + std::to_string(int_of(b->high));
    }
    if (e->tag == T_ExprIn) {
      ExprIn *in = reinterpret_cast<ExprIn *>(e);
      std::string s = col_of(in->arg) + " IN";
      foreach_cell(c, in->items) s += " " + std::to_string(int_of(static_cast<Expr *>(lfirst(c))));
      return s;
    }
    if (e->tag != T_ExprOp) return "?";
    ExprOp *o = reinterpret_cast<ExprOp *>(e);
    // The constant is printed on the side where it stands, so "5 < A" and "A > 5" give different
    // texts.
    if (strip(o->right)->tag == T_ExprConst)
      return col_of(o->left) + " " + o->op_name + " " + std::to_string(int_of(o->right));
    if (strip(o->left)->tag == T_ExprConst)
      return std::to_string(int_of(o->left)) + " " + o->op_name + " " + col_of(o->right);
    return col_of(o->left) + " " + o->op_name + " " + col_of(o->right);
  }
  // Keeps the order of the list, so an expected text also fixes the order in which constraints
  // come out. An empty list gives an empty string.
  static std::string texts(List *l) {
    std::string s;
    foreach_cell(c, l) s += (s.empty() ? "" : "; ") + text_of(static_cast<Expr *>(lfirst(c)));
    return s;
  }
  static std::string conjuncts(Expr *e) { return e == nullptr ? "" : texts(expand_and_expr(e)); }
  // The merge of the simple constraints of q's WHERE: "FALSE" or the list.
  static std::string merged(Query *q) {
    // split_constraints fills the list through its reference parameter. The remainder it returns
    // is dropped here, since only the simple constraints are merged.
    List *list = nullptr;
    split_constraints(q->where, list);
    bool contradiction = false;
    List *out = merge_constraints(list, contradiction);
    return contradiction ? "FALSE" : texts(out);
  }
};

// ---- merging and transfer ---------------------------------------------------------------------

TEST_F(PlanRewrite, MergeCaseTable) {
  // The tighter bound wins, and of two bounds with equal values the strict one does: A >= 2 and A
  // > 2 leave 2 excluded, hence flags 0 in (2, 8). A range closed on a single value becomes an
  // equality, while the same value with strict bounds is empty and gives FALSE. Constraints on
  // different columns stay apart.
  const struct {
    const char *where;
    const char *merged;
  } cases[] = {
      {"A > 1 AND A < 10", "A BETWEEN0 1 10"},
      {"A >= 5 AND A <= 5", "A = 5"},
      {"A > 5 AND A < 5", "FALSE"},
      {"A < 3 AND A < 7", "A < 3"},
      {"A < 3 AND A <= 3", "A < 3"},
      {"A <= 3 AND A < 3", "A < 3"},
      {"A = 4 AND A BETWEEN 1 AND 9", "A = 4"},
      {"A = 10 AND A BETWEEN 1 AND 9", "FALSE"},
      {"A BETWEEN 1 AND 5 AND A BETWEEN 3 AND 9", "A BETWEEN3 3 5"},
      {"A BETWEEN 1 AND 5 AND A BETWEEN 6 AND 9", "FALSE"},
      {"A >= 2 AND A < 8 AND A > 2", "A BETWEEN0 2 8"},
      {"5 < A AND A < 10", "A BETWEEN0 5 10"},
      {"A = 1 AND A = 2", "FALSE"},
      {"A = 1 AND B = 2", "A = 1; B = 2"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.where);
    Query *q = select(std::string("SELECT A FROM T WHERE ") + c.where);
    EXPECT_EQ(merged(q), c.merged);
  }
  // A parameter never merges.
  Query *p = select("SELECT A FROM T WHERE A > ? AND A < 10", PREP_PLANNED);
  List *list = nullptr;
  split_constraints(p->where, list);
  // Starts as true so that the check below proves merge_constraints clears the flag, and does not
  // merely leave it alone.
  bool contradiction = true;
  // Both constraints must survive, because the value behind ? is unknown here and neither a range
  // nor a contradiction can be derived from it.
  EXPECT_EQ(length(merge_constraints(list, contradiction)), 2);
  EXPECT_FALSE(contradiction);
}

// Two BETWEEN nodes meet by range intersection; a NULL bound is never TRUE.
TEST_F(PlanRewrite, RangesIntersectAndNullBoundsContradict) {
  // This query only supplies analysed nodes: val(0) to val(4) are the constants 1, 3, 5, 6 and 9,
  // and a is the column A. The ranges below are built by hand from them.
  Query *q = select("SELECT A FROM T WHERE A = 1 AND A = 3 AND A = 5 AND A = 6 AND A = 9");
  List *eqs = expand_and_expr(q->where);
  auto val = [&](int i) { return reinterpret_cast<ExprOp *>(nth(i, eqs))->right; };
  Expr *a = reinterpret_cast<ExprOp *>(nth(0, eqs))->left;
  auto merge2 = [&](ExprBetween *x, ExprBetween *y) {
    bool contradiction = false;
    List *out = merge_constraints(lappend(lappend(nullptr, x), y), contradiction);
    return contradiction ? std::string("FALSE") : texts(out);
  };
  // [1, 5] and [3, 9] meet in [3, 5]: the larger low bound and the smaller high bound, both
  // included.
  EXPECT_EQ(merge2(make_between(3, a, val(0), val(2)), make_between(3, a, val(1), val(4))), "A BETWEEN3 3 5");
  EXPECT_EQ(merge2(make_between(3, a, val(0), val(2)), make_between(3, a, val(3), val(4))), "FALSE");
  // (3, 5] lies within [1, 9], so its bounds survive together with their flags, and 3 stays
  // excluded.
  EXPECT_EQ(merge2(make_between(2, a, val(1), val(2)), make_between(3, a, val(0), val(4))), "A BETWEEN2 3 5")
      << "the inner range is kept as it is";
  EXPECT_EQ(merge2(make_between(1, a, val(0), val(2)), make_between(2, a, val(2), val(4))), "FALSE")
      << "[1, 5) and (5, 9] do not meet";

  ExprConst *nc = new_node<ExprConst>(T_ExprConst);
  *nc = *reinterpret_cast<ExprConst *>(val(1));
  // Clearing the flags removes the not-null mark, which turns this copy into a NULL. The node is
  // copied first because val(1) is still needed as the plain 3 in the second comparison.
  nc->value.flags = 0;
  nc->value.len = 0;
  Expr *null_c = reinterpret_cast<Expr *>(nc);
  bool contradiction = false;
  // A < 3 alone can be satisfied, so the contradiction can only come from A > NULL, which is never
  // TRUE for any row.
  List *l = lappend(lappend(nullptr, make_expr_op(">", a, null_c, nullptr)), make_expr_op("<", a, val(1), nullptr));
  EXPECT_EQ(merge_constraints(l, contradiction), nullptr);
  EXPECT_TRUE(contradiction);
}

// Constraints move from one column to another along the column-to-column conditions. The derived
// text names only the column, and most of the cases derive a constraint on T2 from one on T.
TEST_F(PlanRewrite, TransferAlongEqualitiesAndComparisons) {
  // Derived bounds are always inclusive, even from strict ones: T.A > 5 gives A >= 5 for T2. That
  // is weaker than possible but still implied, so no matching row is lost. Transfer follows
  // chains, which is why T.A < 4 reaches both T2.A and T2.C, and BETWEEN arrives as two separate
  // bounds. Under an OR neither side holds for certain, so nothing is derived.
  const struct {
    const char *where;
    const char *derived;
  } cases[] = {
      {"T.A = T2.A AND T.A > 5", "A >= 5"},
      {"T.A < T2.A AND T.A = 5", "A >= 5"},
      {"T.A > T2.A AND T.A = 5", "A <= 5"},
      {"T.A = T2.A AND T2.A = T2.C AND T.A < 4", "A <= 4; C <= 4"},
      {"T.A = T2.A AND T.A BETWEEN 1 AND 3", "A >= 1; A <= 3"},
      {"T.A = T2.A OR T.A > 5", ""},
  };
  for (const auto &c : cases) {
    Query *q = select(std::string("SELECT T.A FROM T, T2 WHERE ") + c.where);
    List *list = nullptr;
    // The list receives the constraints against constants and rest keeps the conditions between
    // columns. transfer_constraints needs both: the second says where the first may go.
    Expr *rest = split_constraints(q->where, list);
    EXPECT_EQ(texts(transfer_constraints(rest, list)), c.derived) << c.where;
  }
  // An IN list reaches the equal column with its values cast to its type.
  Query *q = select("SELECT T.A FROM T, T2 WHERE T.A IN (1, 2) AND T.A = T2.A");
  List *list = nullptr;
  Expr *rest = split_constraints(q->where, list);
  List *out = transfer_constraints(rest, list);
  ASSERT_EQ(length(out), 1);
  EXPECT_EQ(text_of(static_cast<Expr *>(lfirst(out))), "A IN 1 2");
  ExprIn *in = static_cast<ExprIn *>(lfirst(out));
  // Both tables have a column A and the text does not tell them apart, so this checks that the new
  // IN is on T2, the second FROM entry.
  EXPECT_EQ(reinterpret_cast<ExprAttr *>(in->arg)->rel, rel(q, 1));
  foreach_cell(c, in->items) EXPECT_EQ(static_cast<Expr *>(lfirst(c))->type, in->arg->type);
}

// A contradiction makes the condition FALSE: one table takes it as its
// restriction, and the scan reads nothing.
TEST_F(PlanRewrite, ContradictionGivesFalseAndNoRows) {
  // The row with 5 is the telling one: A > 5 AND A < 5 must exclude it, while A >= 5 AND A <= 5
  // must return it and nothing else.
  put(1601, {"A"}, {{1}, {2}, {5}});
  Query *q = select("SELECT A FROM T WHERE A = 1 AND A = 2");
  pretreat_where_clause(q);
  ASSERT_NE(rel(q)->restriction, nullptr);
  // The restriction is a bare constant, so neither equality is left to be tested per row.
  EXPECT_EQ(rel(q)->restriction->tag, T_ExprConst);
  EXPECT_TRUE(plan_tools::run_query(&dbc, "SELECT A FROM T WHERE A > 5 AND A < 5").empty());
  EXPECT_EQ(plan_tools::run_query(&dbc, "SELECT A FROM T WHERE A >= 5 AND A <= 5"), std::vector<std::string>{"5"});
}

// ---- push-down ---------------------------------------------------------------------------------

TEST_F(PlanRewrite, PushDownIntoFromSubQueries) {
  // A filter on an output column may run before DISTINCT, because equal rows pass or fail it
  // together. A row limit is different: with X values 1, 2 and 9 and LIMIT 2, filtering X > 5
  // afterwards leaves nothing, but filtering first would let 9 through. GROUP BY and ORDER BY also
  // keep the filter outside.
  const struct {
    const char *sql;
    bool pushed;
  } cases[] = {
      {"SELECT X FROM (SELECT DISTINCT A + 1 AS X FROM T) S WHERE S.X > 5", true},
      {"SELECT X FROM (SELECT A + 1 AS X FROM T GROUP BY A) S WHERE S.X > 5", false},
      {"SELECT X FROM (SELECT DISTINCT A + 1 AS X FROM T ORDER BY 1) S WHERE S.X > 5", false},
      {"SELECT X FROM (SELECT DISTINCT A + 1 AS X FROM T WHERE ROWNUM < 3) S WHERE S.X > 5", false},
      {"SELECT X FROM (SELECT DISTINCT A + 1 AS X FROM T LIMIT 2) S WHERE S.X > 5", false},
  };
  for (const auto &c : cases) {
    Query *q = select(c.sql);
    // Runs first, as a plain sub-query would be merged here and leave nothing to push into. The
    // assertion confirms that each of these survives.
    pullup_subqry(q, 1);
    ASSERT_EQ(rel(q)->tag, T_RSubQry) << c.sql;
    Query *s = sub(q);
    // Remembered before the push-down, since the moved condition has this very node as its left
    // side: S.X > 5 becomes A + 1 > 5. The loop below recognises it by pointer.
    Expr *target = static_cast<Expr *>(lfirst(s->targets));
    pretreat_where_clause(q);
    bool in_sub = false;
    foreach_cell(x, expand_and_expr(s->where)) {
      Expr *e = static_cast<Expr *>(lfirst(x));
      if (e != nullptr && e->tag == T_ExprOp && reinterpret_cast<ExprOp *>(e)->left == target) in_sub = true;
    }
    EXPECT_EQ(in_sub, c.pushed) << c.sql;
    // The filter must be in exactly one place: either moved inside, with no restriction left on
    // the sub-query, or kept as that restriction.
    EXPECT_EQ(rel(q)->restriction == nullptr, c.pushed) << c.sql;
  }
}

// Works in two steps: pretreat_where_clause brings the WHERE to the join and may change its type,
// then pretreat_join shares conditions out between its two inputs. Join type 0 is inner and 1 is
// left.
TEST_F(PlanRewrite, PushDownIntoJoins) {
  auto join_of = [](Query *q) { return static_cast<RSubJoin *>(rel(q)); };
  // A NULL-rejecting WHERE on the null-supplying side makes the join inner.
  Query *q = select("SELECT T.A FROM T LEFT JOIN T2 ON T.A = T2.A WHERE T2.C = 5");
  pretreat_where_clause(q);
  // A row of T without a match has NULL in T2.C, and NULL = 5 is not TRUE, so the WHERE would drop
  // it anyway and the outer join can become inner.
  EXPECT_EQ(join_of(q)->join_type, 0);
  q = select("SELECT T.A FROM T LEFT JOIN T2 ON T.A = T2.A WHERE T2.C IS NULL");
  pretreat_where_clause(q);
  // IS NULL is TRUE for exactly the rows the outer join fills with NULL, so the join has to stay a
  // left join and the test is applied to its result.
  EXPECT_EQ(join_of(q)->join_type, 1);
  ASSERT_NE(join_of(q)->restriction, nullptr);
  // A WHERE on the preserved side reaches it and, through ON, the other side.
  q = select("SELECT T.A FROM T LEFT JOIN T2 ON T.A = T2.A WHERE T.A = 5");
  pretreat_where_clause(q);
  RSubJoin *j = join_of(q);
  EXPECT_EQ(j->join_type, 1);
  pretreat_join(q, j);
  EXPECT_EQ(conjuncts(j->left->restriction), "A = 5");
  // T2 rows with another A could never match a remaining T row, so dropping them early changes
  // nothing. A T row with A = 5 and no partner still comes out with NULLs.
  EXPECT_EQ(conjuncts(j->right->restriction), "A = 5");
  // ON conjuncts on the null-supplying side move into it; a full join keeps all.
  q = select("SELECT T.A FROM T LEFT JOIN T2 ON T.A = T2.A AND T2.B = 1");
  j = join_of(q);
  pretreat_join(q, j);
  EXPECT_EQ(conjuncts(j->right->restriction), "B = 1");
  EXPECT_EQ(conjuncts(j->join_cond), "A = A");
  q = select("SELECT T.A FROM T FULL JOIN T2 ON T.A = T2.A AND T2.B = 1");
  j = join_of(q);
  pretreat_join(q, j);
  // In a full join a T2 row with B other than 1 must still appear, unmatched. Filtering it out at
  // the scan would lose it, so both conditions stay in ON.
  EXPECT_EQ(j->right->restriction, nullptr);
  EXPECT_EQ(length(expand_and_expr(j->join_cond)), 2);
  // A constant target must become NULL for unmatched rows: not inlined.
  q = select("SELECT T.A FROM T LEFT JOIN (SELECT B, 1 AS ONE FROM T2) S ON T.A = S.B");
  pretreat_join(q, join_of(q));
  EXPECT_EQ(join_of(q)->right->tag, T_RSubQry);
  q = select("SELECT T.A FROM T LEFT JOIN (SELECT B FROM T2 WHERE C > 2) S ON T.A = S.B");
  pretreat_join(q, join_of(q));
  ASSERT_EQ(join_of(q)->right->tag, T_RTable);
  // The inner WHERE lands on the right input and not on the outer query. There it runs before
  // unmatched rows are filled with NULL; applied after the join, C > 2 would remove those rows.
  EXPECT_EQ(conjuncts(join_of(q)->right->restriction), "C > 2");
  // A constant FALSE replaces an inner join's ON.
  q = select("SELECT T.A FROM T JOIN T2 ON T.A = T2.A");
  Expr *f = make_const_bool(false);
  push_down_join_expr(q, join_of(q), f);
  // The join must hold the very node passed in, without the old equality beside it.
  EXPECT_EQ(join_of(q)->join_cond, f);
}

// UNION takes a copy into both inputs; INTERSECT keeps it on itself.
TEST_F(PlanRewrite, PushDownIntoUnionInputs) {
  // Only supplies two analysed sub-queries with different column names. The set operation over
  // them is built by hand below, so that the same inputs serve both kinds.
  Query *q = select("SELECT * FROM (SELECT DISTINCT A FROM T) L1, (SELECT DISTINCT B FROM T2) R1");
  Relation *l = rel(q, 0), *r = rel(q, 1);
  for (int kind : {1, 2}) {
    // The first round leaves a condition in both inputs, which would spoil the check of the second
    // round.
    sub(q, 0)->where = nullptr;
    sub(q, 1)->where = nullptr;
    RSetOp *u = new_node<RSetOp>(T_RSetOp);
    u->setop_kind = kind;
    u->left = l;
    u->right = r;
    u->column_count = 1;
    u->column_map = l->column_map;
    // X is column 0 of the set operation. When the condition is copied into an input, X is
    // replaced by that input's own column, which is A on the left and B on the right.
    Expr *x = make_expr_attr("X", u, 0);
    // Analysed just to obtain a constant node for 5; the query itself is not used further.
    Query *one = select("SELECT A FROM T WHERE A > 5");
    Expr *five = reinterpret_cast<ExprOp *>(one->where)->right;
    Expr *cond = make_expr_op(">", x, five, nullptr);
    push_down_relation_cons(q, u, cond);
    if (kind == 1) {
      EXPECT_EQ(conjuncts(sub(q, 0)->where), "A > 5");
      EXPECT_EQ(conjuncts(sub(q, 1)->where), "B > 5");
      EXPECT_EQ(u->restriction, nullptr);
    } else {
      EXPECT_EQ(sub(q, 0)->where, nullptr);
      // Compares pointers: the condition stays as it was, still written on X of the set operation.
      EXPECT_EQ(u->restriction, cond);
    }
  }
}

// ---- pull-up -----------------------------------------------------------------------------------

TEST_F(PlanRewrite, PlainFromSubQueriesAreMerged) {
  // Merging replaces S.C by the expression behind it, so the outer filter becomes B + 1 = 5. The
  // inner A > 0 is appended after it, which is why the two conjuncts are checked by position.
  Query *q = select("SELECT S.C FROM (SELECT A, B + 1 AS C FROM T WHERE A > 0) S WHERE S.C = 5");
  pullup_subqry(q, 1);
  ASSERT_EQ(length(q->from_list), 1);
  EXPECT_EQ(rel(q)->tag, T_RTable);
  List *w = expand_and_expr(q->where);
  ASSERT_EQ(length(w), 2);
  ExprOp *first = static_cast<ExprOp *>(lfirst(w));
  ASSERT_EQ(strip(first->left)->tag, T_ExprOp);
  EXPECT_STREQ(reinterpret_cast<ExprOp *>(strip(first->left))->op_name, "+");
  EXPECT_EQ(text_of(static_cast<Expr *>(nth(1, w))), "A > 0");

  // In each of these the sub-query does more than filter and compute columns: it aggregates,
  // removes duplicates, groups, sorts or cuts off rows. Merging it would lose that step or apply
  // it at the wrong point.
  for (const char *kept : {"SELECT S.X FROM (SELECT MAX(A) AS X FROM T) S", "SELECT S.A FROM (SELECT DISTINCT A FROM T) S",
                           "SELECT S.A FROM (SELECT A FROM T GROUP BY A) S", "SELECT S.A FROM (SELECT A FROM T ORDER BY A) S",
                           "SELECT S.A FROM (SELECT A FROM T WHERE ROWNUM < 2) S",
                           "SELECT S.A FROM (SELECT A FROM T LIMIT 2) S"}) {
    Query *k = select(kept);
    pullup_subqry(k, 1);
    EXPECT_EQ(rel(k)->tag, T_RSubQry) << kept;
  }
  // Inner joins are dissolved in mode 2 only; outer joins never.
  Query *j1 = select("SELECT T.A FROM T JOIN T2 ON T.A = T2.A");
  pullup_subqry(j1, 1);
  // The undissolved join counts as one FROM entry. Once dissolved, T and T2 are two entries and
  // the ON condition moves to the WHERE.
  EXPECT_EQ(length(j1->from_list), 1);
  Query *j2 = select("SELECT T.A FROM T JOIN T2 ON T.A = T2.A");
  pullup_subqry(j2, 2);
  EXPECT_EQ(length(j2->from_list), 2);
  EXPECT_EQ(conjuncts(j2->where), "A = A");
  Query *j3 = select("SELECT T.A FROM T LEFT JOIN T2 ON T.A = T2.A");
  pullup_subqry(j3, 2);
  EXPECT_EQ(length(j3->from_list), 1);

  // The merged query gives the same rows.
  put(1601, {"A", "B"}, {{1, 4}, {2, 3}, {-1, 4}, {3, 9}});
  // C is B + 1, so the rows have C = 5, 4, 5 and 10. The third also has C = 5 but fails A > 0,
  // which leaves only A = 1.
  EXPECT_EQ(plan_tools::run_query(&dbc, "SELECT S.A FROM (SELECT A, B + 1 AS C FROM T WHERE A > 0) S WHERE S.C = 5"),
            std::vector<std::string>{"1"});
}

TEST_F(PlanRewrite, SubLinksDecorrelateIntoTheKeyedForm) {
  // An uncorrelated IN adds its constraints to the outer WHERE.
  Query *q = select("SELECT K FROM O WHERE X IN (SELECT A FROM T WHERE A > 5)");
  pullup_sublinks(q);
  bool added = false;
  // X must equal some A, and every such A is above 5, so X > 5 holds for all matching outer rows.
  // The strict bound is kept here, unlike the inclusive ones transfer_constraints derives.
  foreach_cell(c, expand_and_expr(q->where)) added |= text_of(static_cast<Expr *>(lfirst(c))) == "X > 5";
  EXPECT_TRUE(added);
  // The derived filter is an addition: the sub-link itself still has to be joined.
  EXPECT_EQ(length(q->join_sublinks), 1);

  // Joinable classification: EXISTS with an equality key.
  q = select("SELECT K FROM O WHERE EXISTS (SELECT * FROM T WHERE T.K = O.K AND T.V > 3)");
  pullup_sublinks(q);
  ASSERT_EQ(length(q->join_sublinks), 1);
  ExprSubLink *l = static_cast<ExprSubLink *>(lfirst(q->join_sublinks));
  // The correlated T.K = O.K leaves the inner WHERE and is split in two: O.K becomes the outer key
  // and T.K the inner target at the same position. Only V > 3 remains inside, so the inner query
  // no longer refers to the outer row.
  EXPECT_EQ(col_of(static_cast<Expr *>(lfirst(l->outer_keys))), "K");
  Expr *ik = static_cast<Expr *>(lfirst(l->subquery->targets));
  EXPECT_EQ(col_of(ik), "K");
  // Paired keys must have the same type, as they are matched against each other.
  EXPECT_EQ(ik->type->type_id, static_cast<Expr *>(lfirst(l->outer_keys))->type->type_id);
  EXPECT_EQ(conjuncts(l->subquery->where), "V > 3");
  // No equality: unchanged, back in the WHERE.
  q = select("SELECT K FROM O WHERE EXISTS (SELECT * FROM T WHERE T.K > O.K)");
  pullup_sublinks(q);
  EXPECT_EQ(q->join_sublinks, nullptr);
  // T.K > O.K offers no key to match on, so the condition is the sub-link alone, as it was before
  // the call.
  EXPECT_EQ(q->where->tag, T_ExprSubLink);
  // Aggregate: grouped by the inner key, compared value behind it.
  q = select("SELECT K FROM O WHERE O.X = (SELECT MAX(T.V) FROM T WHERE T.K = O.K)");
  pullup_sublinks(q);
  ASSERT_EQ(length(q->join_sublinks), 1);
  l = static_cast<ExprSubLink *>(lfirst(q->join_sublinks));
  EXPECT_EQ(l->sublink_kind, SUBLK_COMPARE);
  ASSERT_EQ(length(l->subquery->group_exprs), 1);
  EXPECT_EQ(col_of(static_cast<Expr *>(lfirst(l->subquery->group_exprs))), "K");
  ASSERT_EQ(length(l->subquery->targets), 2);
  EXPECT_EQ(static_cast<Expr *>(nth(1, l->subquery->targets))->tag, T_ExprAggr);
  ASSERT_EQ(l->col_count, 1);
  // The inner targets are now K at index 0 and MAX(V) at index 1. The map says that the value to
  // compare with O.X is at index 1, behind the key.
  EXPECT_EQ(l->col_map[0], 1);
  // A plain scalar: an EXISTS-one with two key pairs.
  q = select("SELECT K FROM O WHERE O.X = (SELECT T.V FROM T WHERE T.K = O.K)");
  pullup_sublinks(q);
  ASSERT_EQ(length(q->join_sublinks), 1);
  l = static_cast<ExprSubLink *>(lfirst(q->join_sublinks));
  EXPECT_EQ(l->sublink_kind, SUBLK_EXISTS_ONE);
  // Without an aggregate the comparison itself serves as a key. The pairs are O.K with T.K and O.X
  // with T.V, and position links the two lists.
  ASSERT_EQ(length(l->outer_keys), 2);
  EXPECT_EQ(col_of(static_cast<Expr *>(nth(0, l->outer_keys))), "K");
  EXPECT_EQ(col_of(static_cast<Expr *>(nth(1, l->outer_keys))), "X");
  EXPECT_EQ(col_of(static_cast<Expr *>(nth(0, l->subquery->targets))), "K");
  EXPECT_EQ(col_of(static_cast<Expr *>(nth(1, l->subquery->targets))), "V");

  // A sub-link inside an expression stays and is keyed when planned (mode
  // 7); a sub-link without equality runs per row (mode 0).
  for (auto [sql, mode] :
       {std::pair{"SELECT K FROM O WHERE CASE WHEN EXISTS (SELECT * FROM T WHERE T.K = O.K AND T.V > 3) THEN 1 "
                  "ELSE 0 END = 1",
                  SLK_KEYED},
        std::pair{"SELECT K FROM O WHERE EXISTS (SELECT * FROM T WHERE T.K > O.K)", SLK_PLAIN}}) {
    q = select(sql);
    // Planning sets eval on the sub-links that remain in the query, so the mode can only be read
    // afterwards.
    plan(curr_mem(), q);
    ASSERT_EQ(length(q->sublinks), 1) << sql;
    SubLk *s = reinterpret_cast<SubLk *>(static_cast<ExprSubLink *>(lfirst(q->sublinks))->eval);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->mode, mode) << sql;
  }
  // A correlated equality on a large object cannot be a key.
  EXPECT_EQ(raised([&] { plan(curr_mem(), select("SELECT K FROM O WHERE EXISTS (SELECT * FROM L WHERE L.K = O.C)")); }),
            ERR_5272);
}

// Which WHERE sub-links go to the join search and which stay filters. A
// comparison with a correlated COUNT stays: over an outer row without inner
// rows the count is 0, which a join over the grouped rows never sees.
TEST_F(PlanRewrite, SubLinksThatStayFilters) {
  struct Case {
    const char *sql;
    bool joins;
    int kind;  // set on the sub-link before pull-up when not -1
  } cases[] = {
      {"SELECT K FROM O WHERE X NOT IN (SELECT A FROM T)", true, -1},
      {"SELECT K FROM O WHERE NOT EXISTS (SELECT * FROM T WHERE T.K = O.K)", true, -1},
      {"SELECT K FROM O WHERE X > ALL (SELECT V FROM T WHERE T.K = O.K)", true, -1},
      {"SELECT K FROM O WHERE X < ANY (SELECT V FROM T WHERE T.K = O.K)", true, -1},
      {"SELECT K FROM O WHERE EXISTS (SELECT * FROM T)", false, -1},
      {"SELECT K FROM O WHERE X > ANY (SELECT A FROM T)", false, -1},
      {"SELECT K FROM O WHERE X IN (SELECT A FROM T WHERE ROWNUM < 3)", false, -1},
      {"SELECT K FROM O WHERE 0 = (SELECT COUNT(*) FROM T WHERE T.K = O.K)", false, -1},
      {"SELECT K FROM O WHERE X IN (SELECT COUNT(*) FROM T WHERE T.K = O.K)", false, -1},
      {"SELECT K FROM O WHERE X = 1 OR EXISTS (SELECT * FROM T WHERE T.K = O.K)", false, -1},
      {"SELECT K FROM O WHERE X IN (SELECT V FROM T WHERE T.K = O.K)", false, SUBLK_MATCH},
      {"SELECT K FROM O WHERE X IN (SELECT V FROM T WHERE T.K = O.K)", false, SUBLK_SCALAR},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.sql);
    Query *q = select(c.sql);
    ASSERT_EQ(length(q->sublinks), 1);
    ExprSubLink *l = static_cast<ExprSubLink *>(lfirst(q->sublinks));
    // Overrides the kind that analysis chose, so the last two cases use the same SQL and differ
    // only in this value. Written normally, that IN would have usable keys.
    if (c.kind >= 0) l->sublink_kind = c.kind;
    pullup_sublinks(q);
    EXPECT_EQ(length(q->join_sublinks), c.joins ? 1 : 0);
    // The sub-link must be in one list only; in both it would be evaluated twice, in neither its
    // condition would be lost.
    EXPECT_EQ(length(q->sublinks), c.joins ? 0 : 1);
    if (!c.joins) {
      // no keyed form, and back in the WHERE (a comparison as the sub-link
      // that pull-up made of it)
      ExprSubLink *kept = static_cast<ExprSubLink *>(lfirst(q->sublinks));
      EXPECT_EQ(kept->outer_keys, nullptr);
      bool in_where = false;
      // Compares pointers, as the node itself must be back in the WHERE. The first loop finds it
      // as a conjunct; the second is for X = 1 OR EXISTS, where it is a branch of the OR.
      foreach_cell(w, expand_and_expr(q->where)) in_where |= lfirst(w) == kept;
      foreach_cell(w, or_to_list(q->where)) in_where |= lfirst(w) == kept;
      EXPECT_TRUE(in_where);
    }
  }
  // The COUNT comparison is planned as a filter re-evaluated per outer row.
  Query *q = select("SELECT K FROM O WHERE 0 = (SELECT COUNT(*) FROM T WHERE T.K = O.K)");
  auto *root = static_cast<SelectNode *>(plan(curr_mem(), q));
  ASSERT_NE(root->root, nullptr);
  // A plain scan at the root shows that no join was built, so the COUNT is tested as a filter
  // while O is read.
  EXPECT_EQ(root->root->tag, TAG_SEQ_SCAN);
  ASSERT_EQ(length(q->sublinks), 1);
  SubLk *s = reinterpret_cast<SubLk *>(static_cast<ExprSubLink *>(lfirst(q->sublinks))->eval);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->kind, SUBLK_COMPARE);
  EXPECT_EQ(s->mode, SLK_PLAIN);
}

// The keyed EXISTS left in an expression reads its inner table once for all
// outer rows.
TEST_F(PlanRewrite, KeyedExistsBeginsItsInnerScanOnce) {
  std::vector<std::vector<std::optional<int>>> outer, inner;
  // O gets 1000 rows with K equal to the row number, except for a NULL at each multiple of 50. T
  // gets the multiples of 3 with V = K % 7, so each key occurs once there.
  for (int i = 0; i < 1000; i++) outer.push_back({i % 50 == 0 ? std::nullopt : std::optional<int>(i), i});
  for (int i = 0; i < 1000; i += 3) inner.push_back({i, i % 7});
  put(1602, {"K", "X"}, outer);
  put(1601, {"K", "V"}, inner);
  Query *q = select(
      "SELECT COUNT(*) FROM O WHERE CASE WHEN EXISTS (SELECT * FROM T WHERE T.K = O.K AND T.V > 3) THEN 1 ELSE 0 END "
      "= 1");
  // Fetched before planning, which then fills in eval on this same node.
  ExprSubLink *l = static_cast<ExprSubLink *>(lfirst(q->sublinks));
  SelectNode *root = static_cast<SelectNode *>(plan(curr_mem(), q));
  SubLk *s = reinterpret_cast<SubLk *>(l->eval);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->mode, SLK_KEYED);
  CountingScan *counter = new (mc_alloc0(curr_mem(), sizeof(CountingScan))) CountingScan(s->sub_scan);
  // The swap has to come after planning, which creates sub_scan, and before the run, so that the
  // begin is counted. The wrapper is allocated from the memory context, so nothing deletes it
  // here.
  s->sub_scan = counter;
  int expect = 0;
  for (int i = 0; i < 1000; i++)
    if (i % 50 != 0 && i % 3 == 0 && i % 7 > 3) expect++;
  EXPECT_EQ(plan_tools::run_plan(root), std::vector<std::string>{std::to_string(expect)});
  // Evaluating the sub-query per outer row would begin the scan again and again. One begin means
  // the inner keys were collected once and then looked up.
  EXPECT_EQ(counter->begins, 1);
}

// ---- estimates ---------------------------------------------------------------------------------

TEST_F(PlanRewrite, SelectivityOnAFilledColumn) {
  Table *t = open_table(1, 1601, LOCK_NONE);
  ASSERT_NE(t, nullptr);
  // The estimates use this row count, so it is set by hand and no rows need to be inserted.
  t->record_num = 1000;
  Field &f = t->fields[0];  // A
  // The bounds are changed directly on the opened table's field, so the old values are kept and
  // put back at the end.
  ZPVar saved_min = f.min_val, saved_max = f.max_val;
  f.min_val = ZPVar{};
  f.max_val = ZPVar{};
  f.min_val.len = f.max_val.len = 4;
  // The not-null flag and the 4-byte length make the bounds count as real integers; a cleared
  // ZPVar alone would be a NULL.
  f.min_val.flags = f.max_val.flags = VAR_NOTNULL;
  int32_t mn = 0, mx = 100;
  std::memcpy(f.min_val.val.bytes, &mn, 4);
  std::memcpy(f.max_val.val.bytes, &mx, 4);
  bool from_statis = false;
  // Taken from the code after the bounds are set, not written as a number. The cases then check
  // that conditions use the equality rate, whatever it is.
  const double eq = get_field_select_rate(t, 0, from_statis);
  auto rate = [&](const char *where) {
    Query *q = select(std::string("SELECT A FROM T WHERE ") + where);
    // Starts empty for every estimate, so that nothing noted for one condition affects the next.
    BitMask used{};
    return compute_select_rate(t, q->where, used);
  };
  // With bounds 0 and 100, A > 25 gives (100 - 25) / 100 = 0.75. A > -5 covers the whole range,
  // while A > 100 falls back to the equality rate and not to zero. Two one-sided bounds are
  // multiplied as if independent, 0.5625, though the range really covers half. Repeating an
  // equality does not lower the rate again, and OR adds its branches. B has no bounds set here and
  // A + 1 is no plain column, so both get 0.4.
  const struct {
    const char *where;
    double rate;
  } cases[] = {
      {"A > 25", 0.75},       {"A < 25", 0.25},  {"25 < A", 0.75},         {"A > 100", eq},
      {"A > -5", 1.0},        {"A = 5", eq},     {"A = 5 AND A = 5 AND A > 3", eq},
      {"A IS NULL", 0.6},     {"B > 5", 0.4},    {"A > 25 AND A < 75", 0.75 * 0.75},
      {"A + 1 > 3", 0.4},     {"A = 5 OR B = 5", eq + get_field_select_rate(t, 1, from_statis)},
  };
  for (const auto &c : cases) EXPECT_DOUBLE_EQ(rate(c.where), c.rate) << c.where;

  // Supplies the constants 20, 50, 200 and 300 for the hand-built ranges below.
  Query *b = select("SELECT A FROM T WHERE A = 20 AND A = 50 AND A = 200 AND A = 300");
  List *v = expand_and_expr(b->where);
  auto val = [&](int i) { return reinterpret_cast<ExprOp *>(nth(i, v))->right; };
  Expr *a = reinterpret_cast<ExprOp *>(nth(0, v))->left;
  BitMask used{};
  // A range is estimated as one piece: (50 - 20) / 100 = 0.3.
  EXPECT_DOUBLE_EQ(compute_select_rate(t, reinterpret_cast<Expr *>(make_between(3, a, val(0), val(1))), used), 0.3);
  used = BitMask{};
  // 200 to 300 lies wholly above the maximum of 100. The estimate is then one row of the 1000, not
  // zero.
  EXPECT_DOUBLE_EQ(compute_select_rate(t, reinterpret_cast<Expr *>(make_between(3, a, val(2), val(3))), used),
                   1.0 / 1000);
  // LIKE: a prefix counts as an equality, a leading % or a parameter 0.1.
  Table *o = open_table(1, 1602, LOCK_NONE);
  ASSERT_NE(o, nullptr);
  o->record_num = 1000;
  auto like = [&](const char *where) {
    // PREP_PLANNED is needed for the case with a ? parameter.
    Query *q = select(std::string("SELECT K FROM O WHERE ") + where, PREP_PLANNED);
    BitMask u{};
    return compute_select_rate(o, q->where, u);
  };
  // Index 3 is S, the fourth column of O.
  EXPECT_DOUBLE_EQ(like("S LIKE 'ab%'"), get_field_select_rate(o, 3, from_statis));
  EXPECT_DOUBLE_EQ(like("S LIKE '%ab'"), 0.1);
  EXPECT_DOUBLE_EQ(like("S LIKE ?"), 0.1);
  // An empty table keeps every row.
  t->record_num = 0;
  // The bounds are still 0 and 100, which gave 0.75 for this condition above, so the 1.0 comes
  // from the row count alone.
  EXPECT_DOUBLE_EQ(rate("A > 25"), 1.0);
  f.min_val = saved_min;
  f.max_val = saved_max;
}

}  // namespace plan_rewrite_test
