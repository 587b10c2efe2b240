// Planning of a hierarchical query (START WITH ... CONNECT BY): one
// LevelTree operator above the operators of the FROM and WHERE part.
//
// The operator keeps one hierarchy row per input row: slots 1 LEVEL, 2
// CONNECT_BY_ISCYCLE, 3 CONNECT_BY_ISLEAF, 4 CONNECT_BY_SIBLINGS, then from
// slot 6 on the input values (the query's columns, then the ORDER SIBLINGS
// BY expressions that are not plain columns). Expressions above the
// operator read its output columns; the conditions inside it read the
// current hierarchy row, the parent row (through PRIOR) and the pseudo
// columns.
#pragma once

#include <cstdint>

#include "parser/expr_nodes.h"

struct MemCtx;
class LevelTree;
class Scan;

// The LevelTree of q over child, built in ctx; takes the next number of
// steps as its step and carries input as its input number. Binds q's
// exports (the columns, pseudo columns and PRIOR expressions the clauses
// above need) to its output columns. When the first ORDER BY item is
// CONNECT_BY_SIBLINGS the ORDER BY list becomes the operator's sibling
// order and is cleared. Raises 1301 for a key equality over a large
// object, 237 for a sibling sort key without compare, 309 for a
// SYS_CONNECT_BY_PATH separator that is not a constant.
LevelTree *plan_level_tree(MemCtx *ctx, Query *q, Scan *child, uint16_t &step, uint8_t input);

// Whether q's ORDER BY list is an ORDER SIBLINGS BY (its first item is the
// CONNECT_BY_SIBLINGS pseudo column).
bool has_siblings_order(const Query *q);

// ---- traver_expr visitors: acc is the List* to fill, q the query -------------------------------

// Pseudo columns and PRIOR expressions, every occurrence, without entering
// them; column references of q (or of no query), once each. In a sub-link
// the left operands are walked the same way and the sub-query for q's
// columns only.
char pick_export_fields(Expr *e, void *acc, void *q);
// Pseudo columns, once each (not entered).
char pick_pseudo_fields(Expr *e, void *acc, void *q);
// PRIOR expressions, once each (not entered).
char pick_prior_exprs(Expr *e, void *acc, void *q);
// traver_check_expr callback: 1 at a PRIOR expression, else go on.
signed char expr_contain_prior(Expr *e, void *p, void *q);

// The key pairs of a CONNECT BY condition: each top-level AND conjunct
// "l = r" where one side reads q's columns and pseudo columns only under
// PRIOR (and has a PRIOR) and the other side has no PRIOR and no pseudo
// column gives one pair, the PRIOR side appended to prior_keys, the other
// to child_keys, in conjunct order. Equalities elsewhere (under OR, NOT,
// ...) stay in the condition alone. A conjunct "=" with a large-object side
// raises 1301.
void pick_connect_by_key(Query *q, Expr *cond, List *&prior_keys, List *&child_keys);
