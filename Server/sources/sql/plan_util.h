// Small operations on analysed expressions and paths that the rewrite, the
// path search and the planner share, and the pretreatment of a query's WHERE
// condition (simple constraints, OR to IN, common factors, equality
// families, join-condition records). They work on the analysed tree in place
// or build new nodes in the thread's current memory context. Column
// references are compared by node identity: the analyser hands out one node
// per FROM item and column of a query.
#pragma once

#include <cstdint>

#include "parser/expr_nodes.h"
#include "parser/relation.h"

struct Path;

// ---- expression utilities ------------------------------------------------------------------

// The one relation whose columns e references (column references of every
// query level count); null when e references none or several.
Relation *get_depended_relation(Expr *e);
// The conjuncts of an AND tree, left to right, nested ANDs flattened; any
// other expression gives a one-element list.
List *expand_and_expr(Expr *e);
// traver_expr visitor: appends to the List* that acc points to every column
// reference owned by the query q (the second pointer) or by no query, each
// once; the walk always continues.
char pick_expr_fields(Expr *e, void *acc, void *q);
// The base-table column reference that column col of r stands for, or null.
Expr *get_under_attr(Relation *r, int col);
// Whether e can be computed from the rows of path p.
bool is_path_expr(Path *p, Expr *e);
// The estimated evaluation cost of e; AND and OR operands are reordered so
// that the cheaper one is evaluated first.
unsigned adjust_expr(Expr *e);
// The same for the conditions and filters of a path tree.
void adjust_path_expr(Path *p);
// traver_modify_expr modifiers: replace the column references of the FROM
// item r (the second pointer; q is reached through e's owner) by the
// expressions they stand for. redir_expr_to takes the query as p and the
// relation as the second pointer.
Expr *redir_expr_to(Expr *e, void *q, void *r);
Expr *redir_expr_to_join_inner(Expr *e, void *q, void *j);
// Compare function of the bound operations: (value, length, value, length).
typedef int (*BoundCmpFn)(const void *a, int alen, const void *b, int blen);
// A run-time maximum (tag 233) or minimum (234) of a and b, typed as a.
Expr *make_max_expr(BoundCmpFn cmp, Expr *a, Expr *b);
Expr *make_min_expr(BoundCmpFn cmp, Expr *a, Expr *b);
// The larger or smaller of two constants (NULL gives the other; ties keep a).
Expr *get_max_const(BoundCmpFn cmp, Expr *a, Expr *b);
Expr *get_min_const(BoundCmpFn cmp, Expr *a, Expr *b);
// A CHAR constant holding text.
Expr *make_const_str_expr(const char *text);
// Rewrites a comparison whose operand on side (1 left, 2 right) is an
// addition or subtraction with a column so that the column stands alone.
ExprOp *convert_rela_expr(ExprOp *op, int side);

// ---- WHERE pretreatment ------------------------------------------------------------------------

// Pretreats q's WHERE in place: simple constraints, equality families and
// distribution to the FROM items and join-condition records.
void pretreat_where_clause(Query *q);
// The full pipeline for one condition; returns what is left for the caller.
Expr *pretreat_cond_expr(Query *q, Expr *cond);
// The short pipeline of a single base table (no transfer, no push-down, no
// equality families).
Expr *simplify_where_clause(Query *q, Expr *cond);
// Distributes the conjuncts of cond to FROM items and join-condition
// records; returns the residual.
Expr *split_where_clause(Query *q, Expr *cond);
// Appends the simple constraints of cond to constraints and returns the AND
// of the rest, or null.
Expr *split_constraints(Expr *cond, List *&constraints);
// Factors the conjuncts common to all branches out of every OR in e.
Expr *or_to_and(Expr *e);
// Removes column = column conjuncts from e into families; returns the rest.
Expr *pick_equal_family(Expr *e, List *&families);
// The AND of two conditions; a null side gives the other.
Expr *make_and_expr(Expr *a, Expr *b);
// The OR branches of e, left to right (nested ORs flattened).
List *or_to_list(Expr *e);
// For every OR branch the List of its AND conjuncts.
List *expand_or_expr(Expr *e);
// traver_check_expr visitors: 1 at a sub-link / ROWNUM / a node that may be
// non-NULL for a NULL input (constant, NVL, IS NULL, IS NOT NULL), else -1;
// 0 for a null node.
signed char expr_contain_sublink(Expr *e, void *, void *);
signed char expr_contain_rownum(Expr *e, void *, void *);
signed char expr_contain_check(Expr *e, void *, void *);
// The FROM items of q that e refers to, once each, in the order met; outer
// references are ignored, sub-links contribute the items of q their
// contents refer to.
void get_depended_relations(Expr *e, List *&rels, Query *q);
