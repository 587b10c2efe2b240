// Stand-ins of the planner's rewrites and estimates (sub-query and sub-link
// pull-up, predicate push-down, constraint merging and transfer, selectivity
// estimation) until their module exists: the rewrites change nothing or do
// the least their callers need, the estimates give fixed rates.
#pragma once

#include "parser/expr_nodes.h"
#include "parser/relation.h"

struct Path;
struct Table;

// Sub-query and sub-link pull-up: nothing is pulled up.
void pullup_subqry(Query *q, int mode);
void pullup_sublinks(Query *q);
// Preparation of a separately planned sub-link: nothing to do.
void pretreat_sublink(Query *q, ExprSubLink *link, Path *outer);
// Push-down of a conjunct into the FROM item rel: ANDed onto its restriction.
void push_down_relation_cons(Query *q, Relation *rel, Expr *e);
// Push-down of a simple constraint: not pushed (false); the caller keeps it.
bool push_down_constraint(Query *q, Expr *c);
// Pretreatment of a parenthesised join: ON and restriction stay as they are.
void pretreat_join(Query *q, RSubJoin *j);
// Constraint merging: the list as it is, never a contradiction.
List *merge_constraints(List *constraints, bool &contradiction);
// Constraint transfer along column equalities: none.
List *transfer_constraints(Expr *rest, List *constraints);
void transfer_constraints_sublk(Query *q, List *constraints);

// Selectivity of cond over table t (fixed rates: 1.0 when t has no rows or
// cond is null; AND multiplies, OR adds (at most 1); an equality with a
// value the column's rate; other comparisons 0.4; LIKE and BETWEEN 0.1;
// anything else 0.6). used is left as it is.
double compute_select_rate(Table *t, Expr *cond, BitMask &used);
// The base-table column reference behind e (a column reference of a base
// table), or null.
Expr *get_basic_attr(Expr *e);
