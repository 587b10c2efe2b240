// Walking and rewriting analysed (Expr) and executable (Eval) expression
// trees, and the edits of raw expression trees that go with them.
//
// Every walker hands its two opaque arguments p and q unchanged to each call
// of its callback. A search callback returns a signed verdict: negative goes
// on, zero or positive ends the whole walk and is returned. The walkers
// follow at most TREE_MAX_DEPTH levels and raise the nesting error (1215)
// below that.
#pragma once

#include <cstdint>

#include "parser/nodes.h"

struct Eval;
struct Expr;
struct MemCtx;
struct Query;

typedef signed char (*ExprCheckFn)(Expr *e, void *p, void *q);
typedef char (*ExprVisitFn)(Expr *e, void *p, void *q);
typedef Expr *(*ExprModifyFn)(Expr *e, void *p, void *q);
typedef signed char (*EvalCheckFn)(Eval *e, void *p, void *q);

// Search: the first verdict that is not negative, or a negative one (-1, or
// the last negative verdict) when the walk completes; -1 for a null tree.
// mode 1 is the GROUP BY check (aggregate arguments are not entered); every
// other caller passes 0.
signed char traver_check_expr(Expr *e, ExprCheckFn fn, void *p, void *q, int mode);
// Visit: fn is called on every node; a zero answer skips the node's children.
void traver_expr(Expr *e, ExprVisitFn fn, void *p, void *q);
// Rewrite: fn returns the node to put in the place of the one it is given; a
// conjunct or disjunct replaced by null disappears with its AND or OR.
Expr *traver_modify_expr(Expr *e, ExprModifyFn fn, void *p, void *q);
// Search over executable expressions. Function, constructor and value-list
// arguments are shown to fn without their own operands.
signed char traver_check_eval(Eval *e, EvalCheckFn fn, void *p, void *q);
// traver_check_eval that also enters the arguments of function calls,
// constructors and value lists: for callers that must see every column
// reference of a tree (the columns a CHECK condition or a function index
// reads, renumbering them when a column is dropped). Kinds that
// traver_check_eval does not walk are not walked here either.
signed char traver_all_eval(Eval *e, EvalCheckFn fn, void *p, void *q);

// Bits: 1 when e refers to a column of q, 2 when it refers to a column of a
// query enclosing q; 0 for null.
int qry_expr_relevancy(Query *q, Expr *e);
// traver_expr callback: appends the query of each column reference to the
// List* that acc points to (each query once, in the current memory context).
char pick_belong_qry(Expr *e, void *acc, void *unused);

// A shallow copy of one analysed node in ctx (the node itself for the kinds
// that are not copied).
Expr *dup_expr(MemCtx *ctx, Expr *e);
// Whether e is of itself or a shallow copy of it that only names it
// differently (a select-list item's alias).
bool expr_renamed_copy(const Expr *e, const Expr *of);
// A deep copy of an analysed expression in the current memory context (see
// expr_copy.cpp for what is shared).
Expr *Copy_Expr(Expr *e);
// Renames, in place, the column references named old_name in a raw
// expression tree: names of one part only, never a part of a dotted name
// or the name of a call; the tree keeps the new_name pointer itself.
void chg_ident_name(Node *n, const char *old_name, const char *new_name);
// Clears, in place, the outer-join markers of the comparisons of a raw
// condition reached through AND and OR.
void chg_ora_join_attr(Node *n);
