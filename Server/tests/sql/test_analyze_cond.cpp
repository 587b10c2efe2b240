// Conditional and boolean forms: BETWEEN as two comparisons, NOT pushed
// into conditions, three-valued folding of AND, OR and NOT, CASE pruning,
// NVL, IF, and the typing and folding of COALESCE, LEAST and GREATEST.
#include "oper_fixture.h"

namespace analyze_cond_test {

using namespace oper_test;

// Checks how conditions and conditional expressions are rewritten, folded and shared. Input comes
// as SQL text through analyse, as raw nodes through parse_expr, or as analysed operands given
// straight to builders such as between_expr, not_expr and args_expr. Constants let a result be
// decided during the analysis, while columns and opaque operands keep the tree standing so that
// its shape can be checked. Expressions built for the query q are shared, so asking again for an
// equal one must return the same pointer.
class CondTest : public OperEnv {
 protected:
  // Builds the operator node by hand, so that an opaque operand, which has no SQL text, can stand
  // on either side.
  static Node *bool_node(int kind, Node *l, Node *r) {
    OpNode *n = new_node<OpNode>(T_OpNode);
    n->op_kind = kind;
    n->left = l;
    n->right = r;
    return reinterpret_cast<Node *>(n);
  }
  // Parses the text but does not analyse it, for use as a child of a hand-built node.
  Node *raw(const std::string &text) { return target(text); }
  // e must be a constant, as the cast is unchecked. The bytes are taken by length, so no
  // terminator is needed.
  static std::string text_of(const Expr *e) {
    const ZPVar &v = reinterpret_cast<const ExprConst *>(e)->value;
    return std::string(var_data(&v), v.len);
  }
};

TEST_F(CondTest, BetweenIsTwoComparisons) {
  Expr *a = col(t, 0);
  // The quoted '1' is converted to the column's INTEGER before the lookup, which is why the later
  // call with a plain 1 finds this same node.
  Expr *e = between_expr(q, a, lit("'1'"), lit("10"), false);
  ASSERT_EQ(e->tag, T_ExprAnd);
  ExprOp *lo = op(boolean(e)->left), *hi = op(boolean(e)->right);
  EXPECT_STREQ(lo->op_name, ">=");
  EXPECT_STREQ(hi->op_name, "<=");
  // Both comparisons point at the same column node, with no cast around it, since the bounds were
  // converted instead.
  EXPECT_EQ(lo->left, a);
  EXPECT_EQ(hi->left, a);
  ASSERT_EQ(lo->right->tag, T_ExprConst);
  EXPECT_EQ(type_id_of(lo->right), TID_I4);
  EXPECT_EQ(int_of(lo->right), 1);
  EXPECT_EQ(type_id_of(hi->right), TID_I4);
  EXPECT_EQ(int_of(hi->right), 10);
  EXPECT_TRUE(q->defer_plan);
  // written again: the same node
  EXPECT_EQ(between_expr(q, a, lit("1"), lit("10"), false), e);
  // The negated form flips both comparisons and joins them with OR: a < 1 OR a > 10.
  Expr *n = between_expr(q, a, lit("1"), lit("10"), true);
  ASSERT_EQ(n->tag, T_ExprOr);
  EXPECT_STREQ(op(boolean(n)->left)->op_name, "<");
  EXPECT_STREQ(op(boolean(n)->right)->op_name, ">");
}

TEST_F(CondTest, BetweenBoundThatWouldChangeStays) {
  Expr *a = col(t, 0);
  // As INTEGER the bound 2.5 would become 3 and let in a row where a is 3. The bound therefore
  // keeps its type and the column is cast to NUMERIC for this comparison.
  Expr *e = between_expr(q, a, lit("1"), lit("2.5"), false);
  ASSERT_EQ(e->tag, T_ExprAnd);
  // the comparison is made in NUMERIC: a <= 2.5, not a <= 3
  ExprOp *hi = op(boolean(e)->right);
  EXPECT_EQ(type_id_of(hi->right), TID_NUM);
  ASSERT_EQ(hi->left->tag, T_ExprCast);
  EXPECT_EQ(reinterpret_cast<ExprCast *>(hi->left)->arg, a);
}

TEST_F(CondTest, BetweenFromTheGrammar) {
  Expr *e = analyse("1 BETWEEN 0 AND 2", q);
  // The two comparisons stay a tree even though the three operands are constants.
  ASSERT_EQ(e->tag, T_ExprAnd);
  EXPECT_TRUE(q->defer_plan);
  Expr *n = analyse("1 NOT BETWEEN 0 AND 2", q);
  ASSERT_EQ(n->tag, T_ExprOr);
  EXPECT_STREQ(op(boolean(n)->left)->op_name, "<");
}

TEST_F(CondTest, BetweenOfUnrelatedTypesRaises75) {
  RTable *r = make_rtable("R", {{"D", TID_BLOB, -1}});
  // A BLOB and a BOOLEAN bound have no comparison type, and that surfaces as a conversion error.
  EXPECT_EQ(raised([&] { between_expr(q, col(r, 0), lit("TRUE"), lit("FALSE"), false); }), ERR_TYPE_CONVER);
}

TEST_F(CondTest, NotIsPushedIntoTheCondition) {
  Expr *a = col(t, 0), *b = col(t, 1);
  // NOT (a < b) becomes a >= b with the operands in place. Both forms are NULL when either side is
  // NULL, so the rewrite is exact.
  Expr *e = not_expr(q, oper_expr(q, "<", a, b, nullptr));
  ASSERT_EQ(e->tag, T_ExprOp);
  EXPECT_STREQ(op(e)->op_name, ">=");
  EXPECT_EQ(op(e)->left, a);
  EXPECT_EQ(op(e)->right, b);
  EXPECT_EQ(oper_expr(q, ">=", a, b, nullptr), e);  // the same shared node

  Expr *both = bool_expr(q, OP_AND, oper_expr(q, ">", a, lit("0"), nullptr), oper_expr(q, ">", b, lit("0"), nullptr));
  Expr *n = not_expr(q, both);
  // NOT (a > 0 AND b > 0) turns into a <= 0 OR b <= 0: the connective flips and the negation goes
  // down into both sides.
  ASSERT_EQ(n->tag, T_ExprOr);
  EXPECT_STREQ(op(boolean(n)->left)->op_name, "<=");
  EXPECT_EQ(op(boolean(n)->left)->left, a);
  EXPECT_STREQ(op(boolean(n)->right)->op_name, "<=");
  EXPECT_EQ(op(boolean(n)->right)->left, b);

  Expr *p = opaque();
  Expr *np = not_expr(q, p);
  // An opaque condition has no operator to invert, so a NOT node is needed. Its operand sits in
  // right.
  ASSERT_EQ(np->tag, T_ExprNot);
  EXPECT_EQ(boolean(np)->right, p);
  // A second NOT takes the first one off and returns the original operand instead of nesting.
  EXPECT_EQ(not_expr(q, np), p);
  EXPECT_EQ(raised([&] { not_expr(q, col(t, 0)); }), ERR_MUST_BOOL);
}

TEST_F(CondTest, NotExistsReplacesTheSublink) {
  ExprSubLink *s = new_node<ExprSubLink>(T_ExprSubLink);
  s->sublink_kind = SUBLINK_EXISTS;
  s->type = get_type(TID_BOOL);
  // The query keeps its own list of sub-links. After the negation, the entry must be the returned
  // node, still as the single one, or list and tree would disagree.
  q->sublinks = lappend(nullptr, s);
  Expr *e = not_expr(q, reinterpret_cast<Expr *>(s));
  ASSERT_EQ(e->tag, T_ExprSubLink);
  EXPECT_EQ(reinterpret_cast<ExprSubLink *>(e)->sublink_kind, SUBLINK_NOT_EXISTS);
  EXPECT_EQ(lfirst(q->sublinks), e);
  EXPECT_EQ(length(q->sublinks), 1);
}

TEST_F(CondTest, ConstantsFoldInThreeValuedLogic) {
  // -1 NULL, 0 FALSE, 1 TRUE
  struct Case {
    const char *text;
    int want;
  };
  // A deciding operand wins over NULL: NULL AND FALSE is FALSE and NULL OR TRUE is TRUE. With the
  // neutral operand the result stays NULL.
  const Case cases[] = {
      {"TRUE AND TRUE", 1},
      {"TRUE AND FALSE", 0},
      {"CAST(NULL AS BOOLEAN) AND FALSE", 0},
      {"CAST(NULL AS BOOLEAN) AND TRUE", -1},
      {"FALSE OR FALSE", 0},
      {"CAST(NULL AS BOOLEAN) OR TRUE", 1},
      {"CAST(NULL AS BOOLEAN) OR FALSE", -1},
      {"NOT TRUE", 0},
      {"NOT CAST(NULL AS BOOLEAN)", -1},
  };
  for (const Case &c : cases) EXPECT_EQ(bool_of(analyse(c.text, q)), c.want) << c.text;
  // Folded results are plain constants and must not leave entries in the shared list.
  EXPECT_EQ(q->shared_exprs, nullptr);
  // the untyped NULL literal is the unknown truth value
  EXPECT_EQ(bool_of(analyse("NULL AND TRUE", q)), -1);
  EXPECT_EQ(bool_of(analyse("NULL AND FALSE", q)), 0);
  EXPECT_EQ(bool_of(analyse("NULL OR TRUE", q)), 1);
  EXPECT_EQ(bool_of(analyse("NOT NULL", q)), -1);
  // A number is not accepted as a truth value, even beside a TRUE that would decide the OR.
  EXPECT_EQ(error_of("1 OR TRUE"), ERR_MUST_BOOL);
}

TEST_F(CondTest, ConstantBesideACondition) {
  Node *p = opaque_raw();
  Expr *pe = reinterpret_cast<Expr *>(p);
  // TRUE changes nothing in an AND, nor FALSE in an OR, so the other operand comes back itself,
  // without a new node.
  EXPECT_EQ(parse_expr(q, bool_node(OP_AND, raw("TRUE"), p)), pe);
  EXPECT_EQ(parse_expr(q, bool_node(OP_OR, raw("FALSE"), p)), pe);
  // The same operand on both sides collapses to that operand.
  EXPECT_EQ(parse_expr(q, bool_node(OP_AND, p, p)), pe);
  // FALSE decides an AND whatever p yields, so p is dropped although it comes first.
  EXPECT_EQ(bool_of(parse_expr(q, bool_node(OP_AND, p, raw("FALSE")))), 0);
  EXPECT_EQ(bool_of(parse_expr(q, bool_node(OP_OR, raw("TRUE"), p))), 1);
  EXPECT_EQ(q->shared_exprs, nullptr);
  // a NULL constant leaves the result to p
  Expr *a = parse_expr(q, bool_node(OP_AND, raw("CAST(NULL AS BOOLEAN)"), p));
  // NULL AND p is FALSE when p is FALSE and NULL otherwise, so neither operand can be dropped.
  ASSERT_EQ(a->tag, T_ExprAnd);
  EXPECT_EQ(boolean(a)->right, pe);
  Expr *o = parse_expr(q, bool_node(OP_OR, p, raw("CAST(NULL AS BOOLEAN)")));
  ASSERT_EQ(o->tag, T_ExprOr);
  EXPECT_EQ(boolean(o)->left, pe);
}

TEST_F(CondTest, AndOrAreSharedInEitherOrder) {
  Expr *x = opaque(), *y = opaque();
  Expr *a = bool_expr(q, OP_AND, x, y);
  // The lookup ignores operand order, so y AND x finds the node made for x AND y.
  EXPECT_EQ(bool_expr(q, OP_AND, y, x), a);
  EXPECT_NE(bool_expr(q, OP_OR, x, y), a);
  // A null operand counts as absent, so the other one is returned as it is.
  EXPECT_EQ(bool_expr(q, OP_AND, nullptr, x), x);
}

TEST_F(CondTest, CaseDropsDecidedWhens) {
  CaseNode *c = new_node<CaseNode>(T_CaseNode);
  Node *p = opaque_raw();
  // The list stands for WHEN FALSE THEN 1 WHEN p THEN 2. The first arm can be decided during the
  // analysis, the second cannot.
  for (std::pair<Node *, int> w : {std::pair<Node *, int>{raw("FALSE"), 1}, {p, 2}}) {
    CaseWhenNode *wn = new_node<CaseWhenNode>(T_CaseWhenNode);
    wn->cond = w.first;
    wn->result = int_literal(w.second);
    c->whens = lappend(c->whens, wn);
  }
  Expr *e = parse_expr(q, reinterpret_cast<Node *>(c));
  ASSERT_EQ(e->tag, T_ExprCase);
  ExprCase *k = reinterpret_cast<ExprCase *>(e);
  ASSERT_EQ(length(k->whens), 1);
  ExprWhen *w = static_cast<ExprWhen *>(lfirst(k->whens));
  EXPECT_EQ(w->cond, reinterpret_cast<Expr *>(p));
  EXPECT_EQ(int_of(w->result), 2);
  EXPECT_EQ(type_id_of(e), type_id_of(lit("2")));
  // Analysing the same raw tree again must give the shared node, so the first pass may not spoil
  // the tree.
  EXPECT_EQ(parse_expr(q, reinterpret_cast<Node *>(c)), e);  // shared

  // The FALSE arm is dropped, and TRUE then ends the search with 2, so ELSE is not reached.
  Expr *two = analyse("CASE WHEN FALSE THEN 1 WHEN TRUE THEN 2 ELSE 3 END");
  ASSERT_EQ(two->tag, T_ExprConst);
  EXPECT_EQ(int_of(two), 2);
  EXPECT_EQ(int_of(analyse("CASE WHEN FALSE THEN 1 ELSE 3 END")), 3);
  // A NULL condition counts as not met. With no ELSE the result is NULL, but it still has the type
  // of the dropped arm's result.
  Expr *none = analyse("CASE WHEN CAST(NULL AS BOOLEAN) THEN 1 END");
  EXPECT_TRUE(is_null_const(none));
  EXPECT_EQ(type_id_of(none), type_id_of(lit("1")));
  // 2 = 1 and 2 = 2 are both decided here, which leaves the constant b.
  Expr *v = analyse("CASE 2 WHEN 1 THEN 'a' WHEN 2 THEN 'b' END");
  ASSERT_EQ(v->tag, T_ExprConst);
  EXPECT_EQ(text_of(v), "b");
}

TEST_F(CondTest, CaseOperandWhenNullTestsIsNull) {
  CaseNode *c = new_node<CaseNode>(T_CaseNode);
  Node *x = opaque_raw(TID_I4);
  c->arg = x;
  CaseWhenNode *w1 = new_node<CaseWhenNode>(T_CaseWhenNode);
  // A comparison x = NULL could not be true, so this arm would be dead; it becomes x IS NULL,
  // while the arm with 5 keeps its equals sign.
  w1->cond = raw("NULL");
  w1->result = int_literal(1);
  CaseWhenNode *w2 = new_node<CaseWhenNode>(T_CaseWhenNode);
  w2->cond = int_literal(5);
  w2->result = int_literal(2);
  c->whens = lappend(lappend(nullptr, w1), w2);
  Expr *e = parse_expr(q, reinterpret_cast<Node *>(c));
  ASSERT_EQ(e->tag, T_ExprCase);
  List *ws = reinterpret_cast<ExprCase *>(e)->whens;
  ASSERT_EQ(length(ws), 2);
  Expr *c1 = static_cast<ExprWhen *>(nth(0, ws))->cond, *c2 = static_cast<ExprWhen *>(nth(1, ws))->cond;
  ASSERT_EQ(c1->tag, T_ExprIsNull);
  EXPECT_EQ(reinterpret_cast<ExprIsNull *>(c1)->arg, reinterpret_cast<Expr *>(x));
  ASSERT_EQ(c2->tag, T_ExprOp);
  EXPECT_STREQ(op(c2)->op_name, "=");
}

TEST_F(CondTest, CoalesceTyping) {
  // INTEGER and CHAR meet in CHAR, so the chosen 1 comes out as the text 1.
  Expr *e = analyse("COALESCE(1, 'a')");
  ASSERT_EQ(e->tag, T_ExprConst);
  EXPECT_EQ(type_id_of(e), TID_CHAR);
  EXPECT_EQ(text_of(e), "1");
  EXPECT_EQ(type_id_of(analyse("COALESCE(1, 2.5)")), TID_NUM);
  Expr *all_null = analyse("COALESCE(NULL, CAST(NULL AS INTEGER))");
  EXPECT_TRUE(is_null_const(all_null));

  Expr *empty = analyse("COALESCE('', 'a')");
  ASSERT_EQ(empty->tag, T_ExprConst);
  EXPECT_FALSE(is_null_const(empty));
  EXPECT_EQ(text_of(empty), "");
  dbc.compat_mode = CMODE_ORACLE;
  // In Oracle mode the first argument counts as NULL and is passed over.
  EXPECT_EQ(text_of(analyse("COALESCE('', 'a')")), "a");
}

TEST_F(CondTest, CoalesceOverAColumnIsShared) {
  Expr *a = col(t, 0);
  Expr *e = args_expr(q, T_ExprCoalesce, {a, lit("1")});
  ASSERT_EQ(e->tag, T_ExprCoalesce);
  EXPECT_EQ(e->typmod, -1);
  EXPECT_EQ(type_id_of(e), TID_I4);
  EXPECT_EQ(args_expr(q, T_ExprCoalesce, {a, lit("1")}), e);
  // The arguments are part of the identity: another constant gives another node.
  EXPECT_NE(args_expr(q, T_ExprCoalesce, {a, lit("2")}), e);
  Expr *g = args_expr(q, T_ExprGreatest, {a, lit("1")});
  ASSERT_EQ(g->tag, T_ExprGreatest);
  // GREATEST carries a typmod of 0 where COALESCE has -1, though the arguments are equal.
  EXPECT_EQ(g->typmod, 0);
}

TEST_F(CondTest, LeastAndGreatestFold) {
  EXPECT_EQ(int_of(analyse("LEAST(3, 1, 2)")), 1);
  EXPECT_EQ(int_of(analyse("GREATEST(3, 1, 2)")), 3);
  // One NULL argument makes the whole result NULL, unlike COALESCE, which skips it.
  EXPECT_TRUE(is_null_const(analyse("LEAST(1, NULL, 2)")));
  EXPECT_EQ(text_of(analyse("GREATEST('a', 'b')")), "b");
  EXPECT_EQ(int_of(analyse("GREATEST(2, 7, 7, 1)")), 7);
  Expr *empty = analyse("LEAST('', 'a')");
  EXPECT_FALSE(is_null_const(empty));
  dbc.compat_mode = CMODE_ORACLE;
  // Here the first argument is NULL in Oracle mode, and that makes the result NULL.
  EXPECT_TRUE(is_null_const(analyse("LEAST('', 'a')")));
}

TEST_F(CondTest, NoCommonTypeErrors) {
  RTable *r = make_rtable("R", {{"F", TID_BOOL, -1}, {"L", TID_BLOB, -1}});
  Expr *f = col(r, 0), *l = col(r, 1);
  EXPECT_EQ(raised([&] { args_expr(q, T_ExprCoalesce, {f, l}); }), ERR_COALESCE_NO_COMM_TYPE);
  // LEAST and GREATEST report the missing common type under codes of their own, different from
  // those of COALESCE and NVL.
  EXPECT_EQ(raised([&] { args_expr(q, T_ExprLeast, {f, l}); }), 611);
  EXPECT_EQ(raised([&] { args_expr(q, T_ExprGreatest, {f, l}); }), 614);
  NvlNode *n = new_node<NvlNode>(T_NvlNode);
  n->arg = opaque_raw(TID_BOOL);
  n->if_null = opaque_raw(TID_BLOB);
  EXPECT_EQ(raised([&] { parse_expr(q, reinterpret_cast<Node *>(n)); }), ERR_NO_COMMON_TYPE);
}

TEST_F(CondTest, NvlAndIf) {
  EXPECT_EQ(int_of(analyse("NVL(CAST(NULL AS INTEGER), 5)")), 5);
  EXPECT_EQ(int_of(analyse("NVL(3, 5)")), 3);
  NvlNode *n = new_node<NvlNode>(T_NvlNode);
  Node *x = opaque_raw(TID_I4);
  n->arg = x;
  // The CHAR replacement pulls the common type to CHAR, so the INTEGER x needs a cast.
  n->if_null = raw("'a'");
  Expr *e = parse_expr(q, reinterpret_cast<Node *>(n));
  ASSERT_EQ(e->tag, T_ExprNvl);
  EXPECT_EQ(type_id_of(e), TID_CHAR);
  ExprNvl *v = reinterpret_cast<ExprNvl *>(e);
  ASSERT_EQ(v->arg->tag, T_ExprCast);  // the tested value in the value type
  EXPECT_EQ(parse_expr(q, reinterpret_cast<Node *>(n)), e);

  IfExprNode *i = new_node<IfExprNode>(T_IfExprNode);
  i->cond = raw("TRUE");
  i->then_expr = int_literal(1);
  i->else_expr = raw("2.5");
  Expr *f = parse_expr(q, reinterpret_cast<Node *>(i));
  // A constant TRUE condition does not prune IF as it prunes CASE: the node stays.
  ASSERT_EQ(f->tag, T_ExprIf);
  EXPECT_EQ(f->typmod, -1);
}

}  // namespace analyze_cond_test
