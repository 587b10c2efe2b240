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
#include <cstring>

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

// Copies n (at most 8) bytes at p into r's inline value, with the common
// widths as fixed-size copies.
inline void put_inline_bytes(ZPVar *r, const char *p, uint32_t n) {
  switch (n) {
    case 8: std::memcpy(r->val.bytes, p, 8); break;
    case 4: std::memcpy(r->val.bytes, p, 4); break;
    case 2: std::memcpy(r->val.bytes, p, 2); break;
    case 1: r->val.bytes[0] = p[0]; break;
    default:
      if (n) std::memcpy(r->val.bytes, p, n);
  }
}

// put_ref's value (not by pointer) written over a cell that owns no object
// (a new cell, or one exec_clear_cell emptied): what put_ref leaves, without
// reading the cell first. Always inlined, as the column read of
// plain_row_col is, wherever an operand is evaluated.
[[gnu::always_inline]] inline void put_ref_over(ZPVar *r, const char *p, uint32_t n) {
  r->flags2 = 0;
  if (n > 8) {
    r->val.ptr = const_cast<char *>(p);
    r->flags = VAR_NOTNULL | VAR_BYPTR;
  } else {
    r->val.i8 = 0;
    put_inline_bytes(r, p, n);
    r->flags = VAR_NOTNULL;
  }
  r->len = n;
}

// The ROWID of base relation tab_no at a cursor's current row (false: the
// cursor has none), installed by the statement layer that owns cursors; a
// cursor's ROWID pseudo column (901, column -1) reads it.
extern bool (*cursor_rowid_fn)(Cursor *c, int tab_no, ZPVar *out);

// Evaluates e for the calling thread's current row into result; ws is the
// per-execution workspace of the plan e belongs to (null where the caller
// has none: column, constant and operator trees need none).
void exec_compute_expr(Eval *e, ZPVar *result, char *ws);
// Contract: whether the condition e is TRUE for the current row (the value
// exec_compute_expr gives is not NULL and its byte is 1 or above), as a
// scan's filter reads it; a comparison or BETWEEN of constants and columns,
// alone or under AND and OR, is decided without a result cell.
bool exec_filter_true(Eval *e, char *ws);

// exec_compute_expr(e) for an item of the list an operator computes over
// its child's row: the child's output column (899), the usual item, is read
// in line, and an operator, a function call, a cast or a CASE goes straight
// to its evaluator.
void exec_compute_item(Eval *e, ZPVar *result, char *ws);

// Contract: the n items into cells[0..n), each as var_set_null and then
// exec_compute_expr leave it, in order (a scan's targets). Plain columns of
// the current serialized row (those plain_row_col reads) are read with the
// row's header decoded once; after an item of any other kind the next
// column looks at the current row again.
void exec_compute_row(Eval *const *items, int n, ZPVar *cells, char *ws);

// A scan target that is a plain column of the current serialized row (one
// plain_row_col reads), prepared once: the column number and how its value
// is trimmed (ROWCOL_CHAR and ROWCOL_NUM as the evaluator trims CHAR and
// NUMERIC).
enum : uint8_t { ROWCOL_PLAIN = 0, ROWCOL_CHAR = 1, ROWCOL_NUM = 2 };
struct ExecRowCol {
  uint32_t col;
  uint8_t trim;
};
// Contract: true when each of the n items is such a column; cols[0..n)
// then describe them. False (cols left undefined) when any is not.
bool exec_row_plan(Eval *const *items, int n, ExecRowCol *cols);
// Contract: for n items exec_row_plan accepted, with the current row's
// body published, what exec_compute_row leaves in cells[0..n): each value
// NULL or the column's bytes (trimmed), borrowed from the row. Without a
// published body it is exec_compute_row itself.
void exec_read_row(Eval *const *items, const ExecRowCol *cols, int n, ZPVar *cells, char *ws);

struct EvOper;
struct EvFuncall;
struct SysFuncArgs;
// The code under which the evaluator decides a comparison operator in place
// (=, <>, <, >, <=, >= of two values of one integer type, of NUMERIC, or
// of DATE, TIME or DATETIME):
// make_oper_node keeps it in EvOper::cmp_code. 0 for any other function.
// An operator with a code whose operands are constants or columns (of the
// current row, or an operator's output) is decided from their bytes, with
// the function's answer and NULL rule, without argument cells or a call.
uint8_t exec_cmp_code(void (*fn)(SysFuncArgs *, ZPVar *));
// The same for the BETWEEN functions (bounds included or not) of the
// integer types, NUMERIC, DATE, TIME and DATETIME: make_funcall_node keeps it in
// EvFuncall::between_code, and a call whose three operands are constants
// or columns is decided from their bytes with the function's answer and
// NULL rule. 0 for any other function.
uint8_t exec_between_code(void (*fn)(SysFuncArgs *, ZPVar *));
// The order in which one execution of a scan takes the conditions of its
// filter when the filter is an AND of two to kExecOrderMax comparisons and
// BETWEENs of a column with constants (col_cmp prepared): such conditions
// have no side effects and raise nothing, so any order gives the filter's
// answer, and the one that rejects a row soonest costs least. The counts
// are of the rows sampled in the current window.
constexpr int kExecOrderMax = 8;
struct ExecFilterOrder {
  Eval *cond[kExecOrderMax];       // the conditions, in the order they are taken
  uint32_t not_true[kExecOrderMax];  // rows of the window where each was not TRUE
  uint32_t rows;                   // rows judged so far
  int8_t n;                        // conditions; 0: the filter is not such an AND
};
// Contract: sets up o for the filter e (none: n 0).
void exec_filter_order_open(Eval *e, ExecFilterOrder *o);
// Contract: whether the filter e is TRUE for the current row, as
// exec_filter_true answers. With o set up for it (n above 0), every
// condition is judged on the first rows of each window of 65,536 and the
// conditions are then taken, until the next window, by how often each was
// not TRUE there, most often first, the first not TRUE ending the row; a
// condition its in-place path does not decide sends the row to
// exec_filter_true.
bool exec_filter_order_true(Eval *e, ExecFilterOrder *o, char *ws);

// Contract: prepares e->col_cmp when e (a comparison with a cmp_code) sets
// a column of the current row (not a pseudo column, of the kind's type)
// against a constant that is not NULL (for NUMERIC also a cast of one into
// NUMERIC that keeps it exact in machine integers): the constant decoded
// once, the operator read with the column first. Anything else leaves op 0.
// The evaluator then decides the comparison from the column's stored
// bytes, with the answer and NULL rule of the comparison's function.
void exec_prep_col_cmp(EvOper *e);
// The same for a BETWEEN call (a between_code) of a column and two such
// constants, into e->col_cmp.
void exec_prep_col_between(EvFuncall *e);
// Contract: the value of e when it is a NUMERIC expression the comparisons
// compute in machine integers (constants and columns read in place, casts
// into NUMERIC, MOD of them): 1 with the value *v / 10^*scale, 0 when it is
// NULL; -1 when e is of another kind or leaves that path, with nothing
// evaluated that has effects: exec_compute_expr then computes it.
int exec_num_exact(const Eval *e, char *ws, int64_t *v, int *scale);
// A NUMERIC MOD of an integer column by a positive integer constant, as the
// planner builds GROUP BY MOD(a, 10) over an integer a (MOD(CAST(a AS
// NUMERIC), 10)), recognised once so that each row computes it from the
// column's bytes.
struct ExecNumMod {
  const Eval *col = nullptr;  // the column (an operator output column)
  int32_t from = 0;           // its integer type (TypeID)
  int64_t div = 0;            // the divisor, above 0, at scale 0
  // With a divisor below 2^32: 2^64 / div rounded up, so that the remainder
  // of a dividend below 2^32 takes two multiplies instead of a divide.
  uint64_t inv = 0;
};
// Contract: true with *m when e has exactly that form (the cast without a
// modifier, the constant an exact NUMERIC of scale 0 above 0); false for
// any other expression.
bool exec_num_mod_of(const Eval *e, ExecNumMod *m);
// Contract: exec_num_exact over the expression m was made from: 1 with the
// remainder in *v (scale 0, the sign of the dividend), 0 when the column is
// NULL, -1 for the smallest BIGINT (left to the general path).
int exec_num_mod_value(const ExecNumMod &m, char *ws, int64_t *v);

// A pick: a CASE of one WHEN whose condition compares a key, a column of
// the current row or an operator's output column, with a constant in place
// (cmp_code, the key on the left) and with no other WHEN. Its key, and in
// *kind the comparison's operand kind, or null for any other expression.
const Eval *exec_case_pick_key(const Eval *e, uint8_t *kind);

// A run of picks over one key whose comparisons have one operand kind, as
// exec_case_picks reads it: each pick's CASE, its constant (also as an
// integer for the integer kinds) and its comparison's code.
struct EvCase;
struct MemCtx;
struct CasePick {
  const EvCase *item;
  const ZPVar *value;
  int64_t ival;
  uint8_t code;
  uint8_t null_value;  // the constant is NULL
};
struct CasePicks {
  int n;
  uint8_t kind;
  uint8_t code;      // the picks' one comparison code, or 0 when they differ
  uint8_t any_else;  // a pick has an ELSE value
  CasePick *picks;
};
// The run of the n picks items[0..n) (their keys the same tree, see
// expr_share_same, and their kinds one), from ctx.
CasePicks *exec_case_picks_plan(MemCtx *ctx, Eval *const *items, int n);
// Contract: computes the run's picks into cells[0..n), each as
// exec_compute_expr computes it: the result where the key compares TRUE
// with the pick's constant, else the ELSE value, or NULL without one; the
// key is read once for all of them (each pick goes its own way when the key
// needs more than a look at the row). cells[0] is cleared by the caller, the
// others here. Only the branches taken are computed, in the picks' order,
// so their errors are those of the items computed one by one.
void exec_case_picks(const CasePicks *p, ZPVar *cells, char *ws);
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
