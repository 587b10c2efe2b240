// Operator expressions: choosing the registry operator for an operator text
// and its operand types, the casts it needs, sharing equal operator nodes
// within a query, bringing two operands to a common type and folding
// operators over constants; the grammar's operator expressions and the
// "(+)" outer-join conditions; the conditional and boolean forms (BETWEEN,
// AND, OR, NOT, CASE, NVL, IF, COALESCE, LEAST, GREATEST).
#pragma once

#include <vector>

#include "parser/expr_nodes.h"

struct List;
struct Node;

// ---- operator resolution, reuse and folding ----------------------------------------------
// The operator node of text over the operands (left null for a prefix
// operator, third never cast), shared through q's shared expressions.
Expr *find_make_expr_op(Query *q, const char *text, Expr *left, Expr *right, Expr *third);
// The same, always a new node that no query holds.
Expr *make_expr_op(const char *text, Expr *left, Expr *right, Expr *third);
// An operator node of list equal to text over the operands, or null.
Expr *find_parsed_op(List *list, const char *text, Expr *left, Expr *right, Expr *third);
// Casts both operands to their common type (NUMERIC: precision 38 and the
// larger scale); leaves them when either does not convert to it.
void unify_operand_dtype(Query *q, Expr *&left, Expr *&right);
// The constant that text over the constant operands gives.
ExprConst *compute_const_op(const char *text, ExprConst *left, ExprConst *right);

// Constant c converted to the type and length word of column (null when a
// numeric value would change or not fit, c is then left as it is).
Expr *cast_const_to_column(Query *q, Expr *c, Expr *column);

// ---- operator expressions ------------------------------------------------------------------
// The grammar's operator expression (kind 0): an operator node, a constant,
// or null when it was an outer-join condition that became part of a join.
Expr *parse_oper(Query *q, Node *n);
// The operator expression over operands already analysed (no outer-join
// mark): the casts, folding and sharing of parse_oper.
Expr *oper_expr(Query *q, const char *text, Expr *left, Expr *right, Expr *third);
// The outer-join condition text over analysed operands; mark is 1 (the mark
// after the right operand: left join) or 3 (after the left one: right join);
// n is the length of q's shared expressions before the operands were
// analysed. Builds or extends a join of q's FROM list.
void ora_join_cond(Query *q, const char *text, int mark, Expr *left, Expr *right, Expr *third, int n);

// ---- conditional and boolean expressions ---------------------------------------------------
Expr *parse_expr_between(Query *q, Node *n);
Expr *parse_bool_expr(Query *q, Node *n);
Expr *parse_case_when(Query *q, Node *n);
Expr *parse_nvl(Query *q, Node *n);
Expr *parse_if(Query *q, Node *n);
Expr *parse_coalesce(Query *q, Node *n);
Expr *parse_least(Query *q, Node *n);
Expr *parse_greatest(Query *q, Node *n);

// The forms over analysed operands.
Expr *between_expr(Query *q, Expr *x, Expr *lo, Expr *hi, bool negated);
// AND (kind 1) or OR (kind 2) of two conditions (a null side gives the other).
Expr *bool_expr(Query *q, int kind, Expr *left, Expr *right);
Expr *not_expr(Query *q, Expr *e);
// The untyped NULL literal as a condition (an operand of AND, OR, NOT, a
// WHERE clause) is a BOOLEAN NULL constant; any other e is returned as it is.
Expr *null_as_bool(Expr *e);
// The negation of condition e: De Morgan over AND and OR, the negator of a
// comparison, NOT EXISTS for EXISTS, a NOT node otherwise.
Expr *push_not(Query *q, Expr *e);
// AND (230), OR (231) or NOT (232, a only) of BOOLEAN constants in
// three-valued logic; any other tag gives a NULL BOOLEAN constant.
ExprConst *compute_const_bool(NodeTag tag, Expr *a, Expr *b);
// COALESCE (235), LEAST (236) or GREATEST (237) over analysed arguments.
Expr *args_expr(Query *q, NodeTag tag, const std::vector<Expr *> &args);
// GREATEST (sign > 0) or LEAST (sign < 0) of constant arguments of type t.
ExprConst *compute_const_greatest_or_least(List *args, TType *t, int sign);
