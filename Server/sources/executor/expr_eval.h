// The evaluator of executable expressions (Eval trees, parser/eval_nodes.h),
// installed as compute_expr's evaluator (storage/expr_iface.h) as soon as
// the builders are linked.
//
// Value conventions: a cell is NULL when its not-NULL flag is clear; values
// of at most 8 bytes are inline, longer ones by pointer. Values taken from
// rows, operator targets, row images, constants and bound parameters are
// borrowed: the result points at the source and is valid only while the
// source stays. The caller passes a result cell zero-filled the first time
// and may evaluate into the same cell row after row.
#pragma once

#include <cstdint>

#include "types/zpvar.h"

struct Cursor;
struct Eval;

// Prepares a result cell (var_clear in line, for cells computed again row
// after row): an owned object is freed; length, flags and value are
// cleared; the owned buffer stays.
inline void exec_clear_cell(ZPVar *r) {
  if (r->flags2 & VAR2_OWNS_OBJ) {
    var_clear(r);
    return;
  }
  r->len = 0;
  r->flags = 0;
  r->flags2 = 0;
  r->val.i8 = 0;
}

// The ROWID of base relation tab_no at a cursor's current row (false: the
// cursor has none), installed by the statement layer that owns cursors; a
// cursor's ROWID pseudo column (901, column -1) reads it.
extern bool (*cursor_rowid_fn)(Cursor *c, int tab_no, ZPVar *out);

// Evaluates e for the calling thread's current row into result; ws is the
// per-execution workspace of the plan e belongs to (null where the caller
// has none: column, constant and operator trees need none).
void exec_compute_expr(Eval *e, ZPVar *result, char *ws);

// exec_compute_expr(e) for an item of the list an operator computes over
// its child's row: the child's output column (899), the usual item, is read
// in line, and an operator, a function call, a cast or a CASE goes straight
// to its evaluator.
void exec_compute_item(Eval *e, ZPVar *result, char *ws);

struct EvOper;
// The call of the two-operand operator e (no third operand, no prepared
// pattern) with its operand side (0 left, 1 right) given as a borrowed copy
// of given and the other operand evaluated as exec_compute_expr evaluates
// it: the operator function, its NULL handling and its errors are those of
// exec_compute_expr(e), given standing for that operand's value.
void exec_oper_given(const EvOper *e, int side, const ZPVar *given, ZPVar *result, char *ws);

// ---- helpers shared by the evaluator's files ---------------------------------
// A not-NULL BOOLEAN of length 1.
inline void ev_put_bool(ZPVar *r, bool v) {
  if (r->flags2 & VAR2_OWNS_OBJ) var_clear(r);
  r->flags2 = 0;
  r->val.i8 = 0;
  r->val.bytes[0] = v ? 1 : 0;
  r->len = 1;
  r->flags = VAR_NOTNULL;
}
// A not-NULL INTEGER of length 4.
inline void ev_put_i4(ZPVar *r, int32_t v) {
  var_clear(r);
  r->val.i8 = 0;
  __builtin_memcpy(r->val.bytes, &v, 4);
  r->len = 4;
  r->flags = VAR_NOTNULL;
}
// A borrowed copy of src: length, both flag bytes and the value word; the
// result keeps its own owned buffer and owns no object.
inline void ev_borrow(ZPVar *r, const ZPVar *src) {
  r->len = src->len;
  r->flags = src->flags;
  r->flags2 = static_cast<uint8_t>(src->flags2 & ~VAR2_OWNS_OBJ);
  r->val = src->val;
}
