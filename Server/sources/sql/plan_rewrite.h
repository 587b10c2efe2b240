// The planner's rewrites of an analysed query and its estimates: sub-query
// and sub-link pull-up (plan_pullup.cpp), predicate push-down
// (plan_pushdown.cpp), constraint merging and transfer (plan_merge.cpp) and
// selectivity estimation (plan_selrate.cpp). The rewrites change the query
// in place; new nodes come from the current memory context.
#pragma once

#include "parser/expr_nodes.h"
#include "parser/relation.h"

struct Path;
struct Table;

// ---- sub-query and sub-link pull-up ------------------------------------------------------------

// Flattens q's FROM list: plain sub-queries are merged into q, and in mode 2
// inner parenthesised joins are dissolved into their members.
void pullup_subqry(Query *q, int mode);
// Whether an output column of s draws a sequence value (NEXTVAL at s's
// level or in a sub-link of its targets): merged into the query above, or
// with conditions of the query above pushed into it, a reference to the
// column would draw once more.
bool qry_outputs_draw(Query *s);
// The flattened query of an inner join (its WHERE the ON condition), or null.
Query *pullup_join(RSubJoin *j, int mode);
// Merges s, the query behind FROM item rel, into q.
void merge_qry(Query *q, Relation *rel, Query *s);
// Re-points parent and correlation links from s to q in t and the queries
// nested in t's sub-links.
void redir_pqry(Query *q, Query *s, Query *t);
// Examines the sub-links of q's WHERE: decorrelates what can be keyed,
// collects the joinable ones and puts the rest back (all of them in a
// query with CONNECT BY).
void pullup_sublinks(Query *q);
Expr *split_sublink_expr(Query *q, Expr *e, List *&collected);
bool split_sublink_where(Query *s, Expr *w, Expr *&own, Expr *&outer_only, List *&inner_keys, List *&outer_keys,
                         List *&mixed);
void transfer_constraint_parent(Query *q, ExprSubLink *link);
// The keyed form of a separately planned sub-link of q, once q's root path
// (outer) exists; otherwise its filter key list.
void pretreat_sublink(Query *q, ExprSubLink *link, Path *outer);
// The column references of q and its ancestors used inside s.
List *pick_above_expr_list(Query *s, Query *q);
void pick_above_expr_list(Query *s, Query *q, List *&out);
void pick_above_expr_list2(Query *s, Query *q, List *&out);

// ---- predicate push-down -----------------------------------------------------------------------

// Pushes a simple constraint into the one FROM item it depends on; false
// (nothing done) when there is not exactly one.
bool push_down_constraint(Query *q, Expr *c);
// Pushes e into rel: a join, a set operation or a sub-query (without LIMIT)
// takes it inside; anything else ANDs it onto rel's restriction.
void push_down_relation_cons(Query *q, Relation *rel, Expr *e);
void push_down_subqry_cons(Query *q, RSubQry *rel, Expr *e);
void push_down_join_expr(Query *q, RSubJoin *rel, Expr *e);
void push_down_setop_cons(Query *q, RSetOp *rel, Expr *e);
// Prepares a parenthesised join before its paths are built: inlines
// single-table sub-query members, pretreats ON and restriction and pushes
// their conjuncts into the members where outer-join semantics allow.
void pretreat_join(Query *q, RSubJoin *j);
Expr *split_pushdown_jnode_scan_filter(Query *q, RSubJoin *j, Expr *e);
Expr *split_pushdown_jnode_join_cond(Query *q, RSubJoin *j, Expr *e);

// ---- OR factoring (plan_orfactor.cpp) ---------------------------------------------------------

// The one relation a conjunct alone depends on, or null (none, several).
using OrfRelFn = Relation *(*)(Expr *conjunct, void *ctx);
// Rewrites every OR among cond's top-level conjuncts: conjuncts common to
// all branches come out, and for every relation on which each branch has
// conjuncts an implied filter (the OR of those conjuncts' ANDs) is ANDed
// on, before the OR, which stays as it was otherwise.
Expr *or_factor_cond(Expr *cond, OrfRelFn rel_of, void *ctx);
// OrfRelFn over the FROM items of the Query that ctx points to.
Relation *or_factor_from_item(Expr *conjunct, void *q);

// ---- constraint merging and transfer -----------------------------------------------------------

// Merges constraints on the same expression; a contradiction sets the flag
// and returns null.
List *merge_constraints(List *constraints, bool &contradiction);
// The marker merge_constraint1 and merge_constraint2 return for a
// contradiction.
Expr *merge_contradiction();
Expr *merge_constraint1(ExprOp *a, ExprOp *b);
Expr *merge_constraint2(ExprBetween *r, ExprOp *c);
// A BETWEEN of kind k (bit 0: lower bound inclusive, bit 1: upper), or null
// when the tested expression's type has no such function.
ExprBetween *make_between(int k, Expr *tested, Expr *low, Expr *high);
// The constraints derived from constraints through the equalities and
// comparisons of rest, in order.
List *transfer_constraints(Expr *rest, List *constraints);
List *transfer_constraint(List *out, List *targets, const char *op, Expr *value, Expr *third = nullptr);
List *get_transfer_list(Expr *rest, int direction, Expr *start);
bool append_transfer_list(List *&set, int direction, Expr *rest);
void transfer_constraints_sublk(Query *q, List *constraints);

// ---- selectivity estimation --------------------------------------------------------------------

// The fraction of t's rows cond keeps, at most n / rows when cond pins every
// column of a unique key to n values; used collects the column ids that
// already reduced the estimate.
double compute_select_rate(Table *t, Expr *cond, BitMask &used);
// The share of [min, max] covered by [lo, hi] (either may be null: open).
double compute_range_select_rate(int type_id, const ZPVar *min, const ZPVar *max, const ZPVar *lo, const ZPVar *hi);
// The base-table column reference behind e, or null.
Expr *get_basic_attr(Expr *e);
