// Operator expressions: the casts of comparison operands and constants,
// sharing of equal operator nodes, folding over constants (the prefix minus
// bounds), the casts of "+" over CHAR, deferred plans, and the "(+)"
// outer-join conditions turning FROM relations into joins.
#include "oper_fixture.h"

#include <cmath>

#include "parser/expr_names.h"

namespace analyze_oper_test {

using namespace oper_test;

// Operands go through oper_expr, which casts them to a common type and then either folds constants
// or returns a node kept in shared_exprs of the query; a later call with equal operands gets the
// same node. The tests compare pointers for this, which works because col returns the same node
// each time for the same column. The lower half covers ora_join_cond, which takes two relations
// out of from_list, appends one RSubJoin in their place and makes the targets refer to it.
// Conditions that follow are added to that join.
class OperTest : public OperEnv {};

TEST_F(OperTest, ConstantTakesTheColumnType) {
  Expr *e = oper_expr(q, "=", col(t, 0), lit("'5'"), nullptr);
  ASSERT_EQ(e->tag, T_ExprOp);
  EXPECT_EQ(type_id_of(e), TID_BOOL);
  Expr *r = op(e)->right;
  ASSERT_EQ(r->tag, T_ExprConst);  // converted, no cast node
  EXPECT_EQ(type_id_of(r), TID_I4);
  EXPECT_EQ(int_of(r), 5);
  // The column side has to stay bare, without a cast around it.
  EXPECT_EQ(op(e)->left, col(t, 0));
  // the same with the constant on the left
  Expr *f = oper_expr(q, "<>", lit("'7'"), col(t, 1), nullptr);
  ASSERT_EQ(op(f)->left->tag, T_ExprConst);
  EXPECT_EQ(type_id_of(op(f)->left), TID_I4);
}

TEST_F(OperTest, ConstantThatWouldChangeKeepsItsType) {
  // 5.5 as an INTEGER would be 6 and 3000000000 does not fit: both compare
  // as NUMERIC with the column cast; 5.0 is exactly 5.
  Expr *a = col(t, 0);
  for (const char *text : {"5.5", "3000000000"}) {
    Expr *e = nullptr;
    // If the call raised, e would stay null, so the error is ruled out before the node is read.
    ASSERT_EQ(raised([&] { e = oper_expr(q, "=", a, lit(text), nullptr); }), 0) << text;
    ASSERT_EQ(e->tag, T_ExprOp) << text;
    EXPECT_EQ(type_id_of(op(e)->right), TID_NUM) << text;
    ASSERT_EQ(op(e)->left->tag, T_ExprCast) << text;
    // The cast wraps the column's shared node and does not copy it.
    EXPECT_EQ(reinterpret_cast<ExprCast *>(op(e)->left)->arg, a) << text;
  }
  Expr *five = oper_expr(q, "<", lit("5.0"), a, nullptr);
  EXPECT_EQ(type_id_of(op(five)->left), TID_I4);
  // The literal is written as a NUMERIC but loses nothing as an INTEGER, so it takes the column's
  // type and the column needs no cast.
  EXPECT_EQ(int_of(op(five)->left), 5);
  EXPECT_EQ(op(five)->right, a);
}

TEST_F(OperTest, NegatedLiteralIsAConstant) {
  Expr *e = analyse("- 5", q);
  ASSERT_EQ(e->tag, T_ExprConst);
  EXPECT_EQ(type_id_of(e), TID_I4);
  EXPECT_EQ(int_of(e), -5);
  // The minus leaves no operator node behind in the query.
  EXPECT_EQ(q->shared_exprs, nullptr);
}

TEST_F(OperTest, EqualComparisonsAreOneNode) {
  Expr *a5 = oper_expr(q, "=", col(t, 0), lit("5"), nullptr);
  Expr *a5b = oper_expr(q, "=", col(t, 0), lit("5"), nullptr);
  Expr *a6 = oper_expr(q, "=", col(t, 0), lit("6"), nullptr);
  EXPECT_EQ(a5, a5b);
  EXPECT_NE(a5, a6);
  // Three calls have made two nodes, one for 5 and one for 6.
  EXPECT_EQ(length(q->shared_exprs), 2);
  // a constant converted to the column's type is the same operand
  EXPECT_EQ(oper_expr(q, "=", col(t, 0), lit("'5'"), nullptr), a5);
  EXPECT_EQ(length(q->shared_exprs), 2);
}

TEST_F(OperTest, ThirdOperandTakesPartInReuse) {
  Expr *esc = lit("'!'");
  Expr *with = oper_expr(q, "LIKE", col(s, 0), lit("'a!%'"), esc);
  // The escape here is a second constant node with the same value as esc, so the third operand is
  // matched by value as well.
  Expr *with2 = oper_expr(q, "LIKE", col(s, 0), lit("'a!%'"), lit("'!'"));
  Expr *without = oper_expr(q, "LIKE", col(s, 0), lit("'a!%'"), nullptr);
  ASSERT_EQ(with->tag, T_ExprOp);
  EXPECT_EQ(op(with)->third, esc);
  EXPECT_EQ(with, with2);
  // A missing third operand differs from a given one; sharing the node would lose the escape.
  EXPECT_NE(with, without);
  EXPECT_EQ(op(without)->third, nullptr);
  // constants with an ESCAPE are not folded: the fold would drop the escape
  Expr *kept = analyse("'a%' LIKE 'a!%' ESCAPE '!'", q);
  ASSERT_EQ(kept->tag, T_ExprOp);
  ASSERT_NE(op(kept)->third, nullptr);
  EXPECT_EQ(op(kept)->third->tag, T_ExprConst);
}

TEST_F(OperTest, ReuseMatchesOperandsByValue) {
  Expr *a = col(t, 0);
  // Each call makes a fresh constant, so a match below cannot come from equal pointers.
  // find_make_expr_op is given operands that already have their final type.
  auto int4 = [&](const char *v) { return cast_expr(lit(v), get_type(TID_I4), -1); };
  Expr *left_col = find_make_expr_op(q, "<", a, int4("5"), nullptr);
  Expr *right_col = find_make_expr_op(q, "<", int4("5"), a, nullptr);
  // The operands are matched by position: a < 5 and 5 < a are two nodes.
  EXPECT_NE(left_col, right_col);
  EXPECT_EQ(find_parsed_op(q->shared_exprs, "<", a, int4("5"), nullptr), left_col);
  EXPECT_EQ(find_parsed_op(q->shared_exprs, "<", int4("5"), a, nullptr), right_col);
  // another type id or another value is another operand
  EXPECT_EQ(find_parsed_op(q->shared_exprs, "<", a, cast_expr(lit("5"), get_type(TID_I8), -1), nullptr), nullptr);
  EXPECT_EQ(find_parsed_op(q->shared_exprs, "<", a, int4("6"), nullptr), nullptr);
  // a column matches only as the same node
  EXPECT_EQ(find_parsed_op(q->shared_exprs, "<", make_expr_attr(nullptr, t, 0), int4("5"), nullptr), nullptr);
  // operator texts compare without regard to letter case while names fold
  Expr *like = find_make_expr_op(q, "LIKE", col(s, 0), lit("'a%'"), nullptr);
  EXPECT_EQ(find_parsed_op(q->shared_exprs, "like", col(s, 0), lit("'a%'"), nullptr), like);
}

TEST_F(OperTest, NumericScalesUnify) {
  Expr *m = col(t, 4), *n = col(u, 2);
  Expr *e = oper_expr(q, "=", m, n, nullptr);
  ASSERT_EQ(e->tag, T_ExprOp);
  Expr *l = op(e)->left;
  ASSERT_EQ(l->tag, T_ExprCast);
  EXPECT_EQ(reinterpret_cast<ExprCast *>(l)->arg, m);
  EXPECT_EQ(type_id_of(l), TID_NUM);
  // The upper half of the word is the precision, 0x26 or 38, and the lower half is the scale.
  EXPECT_EQ(l->typmod, 0x00260004);  // precision 38, scale 4
  EXPECT_EQ(op(e)->right, n);
}

TEST_F(OperTest, UnifyScaleRules) {
  // (left, right) -> the length word both end with
  struct Case {
    TypeID lt;
    int32_t lmod;
    TypeID rt;
    int32_t rmod;
    int32_t want;
  };
  // The larger scale wins. A NUMERIC without a modifier counts as scale 6, so 5 gives way to 6,
  // but 8 stays 8. An integer takes the scale of the other side.
  const Case cases[] = {
      {TID_NUM, num_modifier(10, 2), TID_NUM, num_modifier(12, 4), num_modifier(38, 4)},
      {TID_NUM, num_modifier(10, 5), TID_NUM, -1, num_modifier(38, 6)},
      {TID_NUM, -1, TID_NUM, num_modifier(12, 8), num_modifier(38, 8)},
      {TID_I4, -1, TID_NUM, num_modifier(12, 3), num_modifier(38, 3)},
      {TID_NUM, num_modifier(12, 3), TID_I4, -1, num_modifier(38, 3)},
  };
  for (const Case &c : cases) {
    RTable *r = make_rtable("R", {{"L", c.lt, c.lmod}, {"R", c.rt, c.rmod}});
    Expr *l = col(r, 0), *rr = col(r, 1);
    // The casts come back through l and rr themselves, which is why the integer operand reads as
    // NUMERIC afterwards.
    unify_operand_dtype(q, l, rr);
    EXPECT_EQ(type_id_of(l), TID_NUM);
    EXPECT_EQ(type_id_of(rr), TID_NUM);
    // Only the lower half, the scale, is compared; an operand that already has the right scale may
    // keep its own precision.
    EXPECT_EQ(num_scale_of(l), c.want & 0xffff) << c.lmod << " " << c.rmod;
    EXPECT_EQ(num_scale_of(rr), c.want & 0xffff) << c.lmod << " " << c.rmod;
  }
}

TEST_F(OperTest, PlusCastsTheCharOperand) {
  Expr *e = oper_expr(q, "+", col(s, 0), col(s, 1), nullptr);
  ASSERT_EQ(e->tag, T_ExprOp);
  ASSERT_EQ(op(e)->left->tag, T_ExprCast);
  // The text operand is turned into a BIGINT, and the sum has that type too.
  EXPECT_EQ(type_id_of(op(e)->left), TID_I8);
  EXPECT_EQ(reinterpret_cast<ExprCast *>(op(e)->left)->arg, col(s, 0));
  EXPECT_EQ(type_id_of(e), TID_I8);
}

TEST_F(OperTest, PlusIsTheSameRecordInEitherOrder) {
  Expr *x = oper_expr(q, "+", col(t, 0), lit("1"), nullptr);
  Expr *y = oper_expr(q, "+", lit("1"), col(t, 0), nullptr);
  ASSERT_EQ(x->tag, T_ExprOp);
  ASSERT_EQ(y->tag, T_ExprOp);
  // The two nodes may differ, but both must refer to one operator record, whichever side the
  // constant is on.
  EXPECT_EQ(op(x)->oper, op(y)->oper);
}

TEST_F(OperTest, FoldingLeavesNoNode) {
  Expr *e = analyse("1 + 2", q);
  ASSERT_EQ(e->tag, T_ExprConst);
  EXPECT_EQ(int_of(e), 3);
  EXPECT_EQ(bool_of(analyse("2 > 1", q)), 1);
  // Both the sum and the comparison were folded, so neither may leave an entry in the shared list.
  EXPECT_EQ(q->shared_exprs, nullptr);
  // An ordering comparison over a column does set this flag, but the folded 2 > 1 must not.
  EXPECT_FALSE(q->defer_plan);
}

TEST_F(OperTest, PrefixMinusBounds) {
  struct Case {
    const char *text;
    int err;
  };
  // The lowest value of a signed type has no positive partner: -(-128) is 128, above the TINYINT
  // limit of 127, while -(-127) just fits. The CAST keeps the operand in the narrow type, so the
  // bound tested is that of this type.
  const Case cases[] = {
      {"-CAST(-128 AS TINYINT)", ERR_DATA_LEN},
      {"-CAST(-127 AS TINYINT)", 0},
      {"-CAST(-32768 AS SMALLINT)", ERR_DATA_LEN},
      {"-CAST(-2147483648 AS INTEGER)", ERR_DATA_LEN},
      {"-CAST(-2147483647 AS INTEGER)", 0},
      {"-CAST(-9223372036854775808 AS BIGINT)", ERR_DATA_LEN},
      {"-CAST(NULL AS INTEGER)", 0},
      {"-CAST(1.5 AS DOUBLE)", 0},
  };
  for (const Case &c : cases) EXPECT_EQ(error_of(c.text), c.err) << c.text;
  Expr *e = analyse("-CAST(-127 AS TINYINT)");
  ASSERT_EQ(e->tag, T_ExprConst);
  // Negation does not widen the type, so 127 is still a TINYINT of one byte.
  EXPECT_EQ(type_id_of(e), TID_I1);
  EXPECT_EQ(static_cast<int8_t>(var_data(&reinterpret_cast<ExprConst *>(e)->value)[0]), 127);
  // A null operand folds to a null constant and is not checked against a bound.
  EXPECT_TRUE(is_null_const(analyse("-CAST(NULL AS INTEGER)")));
  Expr *d = analyse("-CAST(1.5 AS DOUBLE)");
  double v;
  std::memcpy(&v, var_data(&reinterpret_cast<ExprConst *>(d)->value), 8);
  EXPECT_EQ(v, -1.5);
}

TEST_F(OperTest, NumericNegationFolds) {
  // -(2.50) equals the literal -2.50 by the type's own ordering
  Expr *neg = analyse("-CAST(2.50 AS NUMERIC(5,2))");
  Expr *ref = analyse("CAST(-2.50 AS NUMERIC(5,2))");
  ASSERT_EQ(neg->tag, T_ExprConst);
  const ZPVar &a = reinterpret_cast<ExprConst *>(neg)->value, &b = reinterpret_cast<ExprConst *>(ref)->value;
  // The values are compared by the type's own function, so the test does not depend on both having
  // the same bytes.
  EXPECT_EQ(get_type(TID_NUM)->compare(var_data(&a), a.len, var_data(&b), b.len), 0);
}

TEST_F(OperTest, NoOperatorRaises79) {
  RTable *r = make_rtable("R", {{"D", TID_BLOB, -1}, {"F", TID_BOOL, -1}});
  // Both operand types exist, but no equality takes a BLOB with a BOOLEAN; the next check uses an
  // operator text that is unknown altogether.
  EXPECT_EQ(raised([&] { oper_expr(q, "=", col(r, 0), col(r, 1), nullptr); }), ERR_OP_NO_EXIST);
  EXPECT_EQ(raised([&] { find_make_expr_op(q, "@@@", col(t, 0), col(t, 1), nullptr); }), ERR_OP_NO_EXIST);
  // The failed calls must not leave a half-made node for a later lookup to find.
  EXPECT_EQ(q->shared_exprs, nullptr);
}

TEST_F(OperTest, OrderingDefersThePlanUpwards) {
  Query *sub = new_query();
  // The flag travels over this link, so it has to be set before the operators are built.
  sub->parent = q;
  RTable *r = make_rtable("T", {{"A", TID_I4, -1}});
  Expr *a = col_of(sub, r, 0);
  oper_expr(sub, "=", a, lit("5"), nullptr);
  // An equality does not defer the plan; the < that follows does, for the subquery and its parent
  // alike.
  EXPECT_FALSE(sub->defer_plan);
  oper_expr(sub, "<", a, lit("5"), nullptr);
  EXPECT_TRUE(sub->defer_plan);
  EXPECT_TRUE(q->defer_plan);
}

// ---- outer joins ----------------------------------------------------------------------------

class OuterJoinTest : public OperEnv {
 protected:
  // t.k = u.k(+) with t.a as the only target.
  RSubJoin *join_tu() {
    // The target has to be in place before the join is made, since the call below redirects it to
    // the join's column.
    q->targets = lappend(nullptr, col(t, 0));
    const int n = length(q->shared_exprs);
    ora_join_cond(q, "=", 1, col(t, 3), col(u, 1), nullptr, n);
    // The new join is appended at the end of the FROM list.
    return static_cast<RSubJoin *>(llast(q->from_list)->data.ptr);
  }
};

TEST_F(OuterJoinTest, MarkedConditionJoinsTwoRelations) {
  RSubJoin *j = join_tu();
  ASSERT_EQ(j->tag, T_RSubJoin);
  EXPECT_EQ(length(q->from_list), 2);  // s and the join
  EXPECT_FALSE(member(t, q->from_list));
  EXPECT_FALSE(member(u, q->from_list));
  // This is the value that was passed to ora_join_cond, kept as the join's type.
  EXPECT_EQ(j->join_type, 1);
  EXPECT_EQ(j->left, t);
  EXPECT_EQ(j->right, u);
  // The columns of t come first, at 0 to 4, then the three of u, so column i of u is column 5 + i
  // of the join.
  ASSERT_EQ(j->column_count, 8);
  EXPECT_STREQ(j->column_map[0]->name, "A");
  EXPECT_STREQ(j->column_map[7]->name, "N");
  EXPECT_EQ(j->column_map[3]->expr, col(t, 3));
  EXPECT_EQ(j->column_map[6]->expr, col(u, 1));
  ASSERT_EQ(j->join_cond->tag, T_ExprOp);
  EXPECT_EQ(op(j->join_cond)->left, col(t, 3));
  EXPECT_EQ(op(j->join_cond)->right, col(u, 1));
  // the target now reads the join's column
  ExprAttr *tgt = static_cast<ExprAttr *>(lfirst(q->targets));
  // Without this change the target would still read t, which is no longer in the FROM list.
  EXPECT_EQ(tgt->rel, j);
  EXPECT_EQ(tgt->col_no, 0);
}

TEST_F(OuterJoinTest, SecondConditionIsAnded) {
  RSubJoin *j = join_tu();
  Expr *first = j->join_cond;
  // The operands are given as columns of the join, since t and u can no longer be reached
  // directly.
  ora_join_cond(q, "=", 1, col(j, 0), col(j, 5), nullptr, length(q->shared_exprs));
  ASSERT_EQ(j->join_cond->tag, T_ExprAnd);
  EXPECT_EQ(boolean(j->join_cond)->left, first);
  Expr *second = boolean(j->join_cond)->right;
  ASSERT_EQ(second->tag, T_ExprOp);
  // In the condition they are the columns of the members again: join column 0 is column 0 of t,
  // and 5 is column 0 of u.
  EXPECT_EQ(op(second)->left, col(t, 0));
  EXPECT_EQ(op(second)->right, col(u, 0));
  // The second condition extends the existing join and does not add another.
  EXPECT_EQ(length(q->from_list), 2);
}

TEST_F(OuterJoinTest, ConstantGoesToConditionOrFilter) {
  RSubJoin *j = join_tu();
  Expr *first = j->join_cond;
  // u is the optional member: its column's condition joins
  ora_join_cond(q, "=", 1, col(j, 5), lit("1"), nullptr, 0);
  ASSERT_EQ(j->join_cond->tag, T_ExprAnd);
  EXPECT_EQ(boolean(j->join_cond)->left, first);
  EXPECT_EQ(op(boolean(j->join_cond)->right)->left, col(u, 0));
  // A condition on u decides which rows match, so it must not filter the result.
  EXPECT_EQ(j->filter, nullptr);
  // t is preserved: its column's condition filters the joined rows
  ora_join_cond(q, "=", 1, col(j, 2), lit("1"), nullptr, 0);
  // In the join condition this test could not remove a row of t, only leave it without a match; as
  // a filter it drops the row.
  ASSERT_NE(j->filter, nullptr);
  // Column 2 of the join is column 2 of t, and the filter holds the member's column.
  EXPECT_EQ(op(j->filter)->left, col(t, 2));
}

TEST_F(OuterJoinTest, MarkedExpressionsJoinByTheirColumns) {
  Expr *l = oper_expr(q, "+", col(t, 3), lit("1"), nullptr);
  // The left side is an expression, and the relation is found through the one column inside it,
  // column 3 of t.
  ora_join_cond(q, "=", 3, l, col(u, 1), nullptr, length(q->shared_exprs));
  RSubJoin *j = static_cast<RSubJoin *>(llast(q->from_list)->data.ptr);
  ASSERT_EQ(j->tag, T_RSubJoin);
  EXPECT_EQ(j->join_type, 3);
  // The whole expression k + 1 stays the operand, not just the column found in it.
  EXPECT_EQ(op(j->join_cond)->left, l);
}

TEST_F(OuterJoinTest, BadConditionsRaise619) {
  // both sides on t
  EXPECT_EQ(raised([&] { ora_join_cond(q, "=", 3, col(t, 0), col(t, 1), nullptr, 0); }), 619);
  // u not joined yet
  EXPECT_EQ(raised([&] { ora_join_cond(q, "=", 3, col(u, 0), lit("1"), nullptr, 0); }), 619);
  // an operand without a column
  EXPECT_EQ(raised([&] { ora_join_cond(q, "=", 1, col(t, 0), analyse("1 + 1", q), nullptr, 0); }), 619);
  // two columns on one side
  Expr *two = oper_expr(q, "+", col(t, 0), col(t, 1), nullptr);
  // Both columns belong to t, and it is still refused: a side of a marked condition has to rest on
  // one column.
  EXPECT_EQ(raised([&] { ora_join_cond(q, "=", 1, two, col(u, 0), nullptr, 0); }), 619);
  // a relation that is no longer in the FROM list
  RSubJoin *j = join_tu();
  (void)j;
  // The join has taken t out of the list, so a condition naming t itself, not the join's column,
  // finds no relation.
  EXPECT_EQ(raised([&] { ora_join_cond(q, "=", 1, col(t, 0), col(s, 1), nullptr, 0); }), 619);
}

TEST_F(OuterJoinTest, ParseOperAbsorbsTheCondition) {
  // the marked node analyses its operands and returns nothing
  OpNode *n = new_node<OpNode>(T_OpNode);
  n->op_kind = OP_OPER;
  n->op_name = const_cast<char *>("=");
  // A nonzero mark sends parse_expr to the join condition instead of an ordinary comparison.
  n->outer_join = 1;
  n->left = int_literal(1);
  n->right = int_literal(1);
  // Without the mark 1 = 1 would be a plain comparison of constants; error 619 for operands
  // without a column shows that the join path was taken.
  EXPECT_EQ(raised([&] { parse_expr(q, reinterpret_cast<Node *>(n)); }), 619);
}

}  // namespace analyze_oper_test
