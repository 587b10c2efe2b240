// Repeated values in the expression list an operator evaluates for every
// input row (the keys, extra outputs and aggregate arguments of a hash
// grouping). When a later item of the list repeats an earlier one, or is a
// two-operand operator call one of whose operands repeats an earlier item,
// the earlier item's cell of the same row stands in for the repeat instead
// of computing it again.
//
// Only items whose value depends on the row and the statement alone are
// shared: columns of the current row, operator outputs, constants,
// statement parameters, casts and operator calls over them. Function calls
// (among them the volatile ones: sequences, random values, clocks, stored
// functions), sub-links, ROWNUM and every other kind are computed where
// they stand. The earlier item is computed first in the list's order, so
// the value, the NULL and the error a repeat would give are the ones the
// earlier item gave; nothing is carried from one row to the next.
//
// A run of consecutive picks over one key (exec_case_pick_key: CASE WHEN
// key = constant THEN v END, the form of a pivot's aggregate arguments)
// whose results and ELSE values are of the shared kinds is computed
// together, the key read once (exec_case_picks).
#pragma once

#include <cstdint>

struct CasePicks;
struct Eval;
struct MemCtx;
struct ZPVar;

// How item j is computed: whole >= 0 takes a borrowed copy of that earlier
// item's cell; left or right >= 0 (a two-operand operator call) takes that
// item's cell as the operand; picks, at the first item of a run of picks,
// computes the run's items from j on together; otherwise computed as it
// stands.
struct ShareStep {
  int16_t whole;
  int16_t left;
  int16_t right;
  const CasePicks *picks;
};

struct ExprShare {
  int n;
  ShareStep *steps;
};

// The steps for items[0..n) in ctx, or null when no item repeats another
// and no run of picks is found (the list is then computed as it stands, at
// no cost).
ExprShare *expr_share_plan(MemCtx *ctx, Eval *const *items, int n);

// Computes item j of the row into cells[j] (cleared by the caller), the
// items before j of this row being in cells[0..j); at the first item of a
// run of picks the whole run, the run's later cells cleared here. Returns
// the count of items computed (1, or the run's length).
int expr_share_eval(const ExprShare *s, Eval *const *items, int j, ZPVar *cells, char *ws);

// Whether two trees of the shared kinds (above) compute the same value for
// any row; false for any other kind.
bool expr_share_same(const Eval *a, const Eval *b);
