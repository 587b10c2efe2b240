// Statement parameters, IN lists, IF and GROUPING: the expression kinds
// that carry their own small algorithms. compute_expr dispatches to the
// functions below.
#pragma once

#include "parser/eval_nodes.h"
#include "parser/expr_nodes.h"

struct MemCtx;

// One bound parameter of the request being run; the thread record holds
// their count and array (Thd::bound_param_num, Thd::bound_params).
struct BoundParam {
  TypeID type_id;
  const char *name;  // may be null
  ZPVar value;
};

// The constant items of an IN list, ordered by the list's compare function
// so that a value is found by compare (equal values with other bytes, such
// as a NUMERIC of another scale or a text under a case-insensitive
// collation, are found); the NULL items are only counted.
struct InItemSet {
  int32_t n;      // not-NULL values
  int32_t nulls;  // NULL items
  ZPVar *vals;    // n cells, ascending
};

// The value of a parameter node for the bound parameters of the calling
// thread, converted to the node's type (borrowed when no conversion is
// needed). Raises 533 / 534 for a parameter that is needed but not bound,
// 75 for a value that cannot be converted.
void get_param_data(ParamVal *node, ZPVar *result);

// Contract: the value get_param_data gives for node when it hands the bound
// value over as it stands, read where it is: the bound cell itself, or *tmp
// set to NULL where it gives NULL. Null, with nothing changed, when it
// would convert the value or raise: the caller then takes that path.
const ZPVar *param_view(const ParamVal *node, ZPVar *tmp);

// Builds an IN list (938) from its analysed form in ctx: constant items are
// copied and ordered once; other items are planned with plan_expr; the
// parameter items reserve a slice of the workspace for their values.
Eval *make_in(MemCtx *ctx, ExprIn *e);
// Builds a row IN list (939), BOOLEAN.
Eval *make_vin(MemCtx *ctx, ExprVIn *e);
// Fetches and orders the values of an IN list's parameter items for one
// execution into its workspace slice (copies in ctx). compute_expr_in does
// it at the first evaluation of an execution; a runner may call it before.
void in_callback(MemCtx *ctx, void *node, char *ws);

// x [NOT] IN (...): NULL when x is NULL; TRUE (FALSE for NOT IN) on a
// match; otherwise NULL when an item is NULL, else FALSE (TRUE for NOT IN).
void compute_expr_in(InNode *node, ZPVar *result, char *ws);
// (a, b) [NOT] IN ((..), ..): a row matches when every column compares
// equal; a row with a NULL column and no unequal one is unknown. TRUE
// (FALSE) on a match, else NULL when some row is unknown, else FALSE
// (TRUE).
void compute_expr_vin(VInNode *node, ZPVar *result, char *ws);
// IF(condition, then, else): the THEN value when the condition counts as
// true by its type.
void compute_if(IfNode *node, ZPVar *result, char *ws);
// GROUPING (940) and GROUPING_ID (941): the operand's value word under the
// mask, as INTEGER; never NULL.
void compute_grouping(EvGrouping *node, ZPVar *result, char *ws);
