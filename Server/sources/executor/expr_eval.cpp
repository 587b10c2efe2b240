// The evaluator of executable expressions: see expr_eval.h.
#include "executor/expr_eval.h"

#include <cstring>

#include "executor/scan.h"
#include "frame/error.h"
#include "frame/thd.h"
#include "parser/eval_nodes.h"
#include "storage/heap_change.h"
#include "storage/srow.h"
#include "txn/transctl.h"
#include "types/ttype.h"

namespace {

// Makes r NULL the evaluator's way: an owned object is freed, the owned
// buffer and its capacity stay.
void set_null(ZPVar *r) { var_clear(r); }

// Stores n bytes at p as r's value: inline up to 8 bytes, else by pointer
// (the bytes stay where they are); r is not NULL afterwards.
void put_ref(ZPVar *r, const char *p, uint32_t n, bool by_ptr) {
  var_clear(r);
  if (by_ptr || n > 8) {
    r->val.ptr = const_cast<char *>(p);
    r->flags = VAR_NOTNULL | VAR_BYPTR;
  } else {
    if (n) std::memcpy(r->val.bytes, p, n);
    r->flags = VAR_NOTNULL;
  }
  r->len = n;
}

void put_i8(ZPVar *r, uint64_t v) {
  var_clear(r);
  std::memcpy(r->val.bytes, &v, 8);
  r->len = 8;
  r->flags = VAR_NOTNULL;
}

void put_bool(ZPVar *r, bool v) {
  var_clear(r);
  r->val.bytes[0] = v ? 1 : 0;
  r->len = 1;
  r->flags = VAR_NOTNULL;
}

bool is_true(const ZPVar *v) { return !var_is_null(v) && static_cast<int8_t>(var_data(v)[0]) > 0; }
bool is_false(const ZPVar *v) { return !var_is_null(v) && var_data(v)[0] == 0; }

// Contract (column of the current table row): the thread's current row
// body (an SRow) is the source; no row, a column past the row's count or a
// NULL bit give NULL. CHAR drops trailing spaces and zero bytes, NUMERIC
// trailing zero bytes down to 2; BLOB is always by pointer. Pseudo columns:
// ROWID the 16-byte ROWID (the row position, record id 0) in the result's
// own buffer; ROWVER the row version; ROWPOS the row position; TRANID the
// current transaction id; ISDEL and #F store nothing.
void eval_field(const EvFieldVal *e, ZPVar *r) {
  const CurRow &cr = cur_row();
  if (e->col_no < 0) {
    switch (e->col_no) {
      case -1: {
        ROWID id{cr.pos, 0};
        var_clear(r);
        var_set_bytes(r, &id, sizeof id);
        return;
      }
      case -2:
        put_i8(r, cr.ver);
        return;
      case -3:
        put_i8(r, cr.pos);
        return;
      case -4: {
        TransCtl *c = curr_thd()->curr_trans;
        put_i8(r, c ? c->trans_id : 0);
        return;
      }
      default:
        return;
    }
  }
  const auto *row = reinterpret_cast<const SRow *>(cr.body);
  if (!row || e->col_no >= srow_col_num(row) || srow_is_null(row, e->col_no)) {
    set_null(r);
    return;
  }
  int len = 0;
  const char *p = srow_col(row, e->col_no, &len);
  switch (e->type) {
    case TID_CHAR:
      while (len > 0 && (p[len - 1] == ' ' || p[len - 1] == 0)) len--;
      break;
    case TID_NUM:
      while (len > 2 && p[len - 1] == 0) len--;
      break;
    default:
      break;
  }
  // Conversion between two character sets comes with the session-aware
  // column readers.
  if ((e->type == TID_CHAR || e->type == TID_CLOB) && e->src_cset != e->dst_cset && len > 0)
    zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  put_ref(r, p, static_cast<uint32_t>(len), e->type == TID_BLOB);
}

// Contract (operator call): the present operands are evaluated in the order
// left, right, third into zeroed cells packed from the first; the operator
// function decides about NULL operands; the cells are freed afterwards.
void eval_oper(const EvOper *e, ZPVar *r, char *ws) {
  ZPVar cells[3] = {};
  int n = 0;
  try {
    for (Eval *a : {e->left, e->right, e->third})
      if (a) exec_compute_expr(a, &cells[n++], ws);
    SysFuncArgs args{n, nullptr, cells};
    e->fn(&args, r);
  } catch (...) {
    for (ZPVar &c : cells) var_free(&c);
    throw;
  }
  for (ZPVar &c : cells) var_free(&c);
}

// Contract (AND): a left operand that is FALSE decides without evaluating
// the right; otherwise FALSE on the right gives FALSE, TRUE on both TRUE,
// anything else NULL.
void eval_and(const EvBinary *e, ZPVar *r, char *ws) {
  ZPVar t{};
  try {
    exec_compute_expr(e->left, &t, ws);
    if (is_false(&t)) {
      var_free(&t);
      put_bool(r, false);
      return;
    }
    bool left_true = is_true(&t);
    var_clear(&t);
    exec_compute_expr(e->right, &t, ws);
    if (is_false(&t))
      put_bool(r, false);
    else if (left_true && is_true(&t))
      put_bool(r, true);
    else
      set_null(r);
  } catch (...) {
    var_free(&t);
    throw;
  }
  var_free(&t);
}

// A borrowed copy of the constant's value: length, flags and value word;
// the result keeps its own buffer and owns no object.
void eval_const(const EvConst *e, ZPVar *r) {
  if (var_is_null(&e->value)) {
    set_null(r);
    return;
  }
  var_clear(r);
  r->len = e->value.len;
  r->flags = e->value.flags;
  r->flags2 = static_cast<uint8_t>(e->value.flags2 & ~VAR2_OWNS_OBJ);
  r->val = e->value.val;
}

}  // namespace

// Contract (dispatch): tags outside 890..950 and the tags without an
// executable layout (907, 929, 942 to 946, 948) leave the result as it is;
// the kinds built here are evaluated; every other kind raises 245.
void exec_compute_expr(Eval *e, ZPVar *result, char *ws) {
  int tag = e->tag;
  if (tag < 890 || tag > 950 || tag == 907 || tag == 929 || (tag >= 942 && tag <= 946) || tag == 948) return;
  switch (tag) {
    case T_EvFieldVal:
      eval_field(reinterpret_cast<const EvFieldVal *>(e), result);
      return;
    case T_EvOper:
      eval_oper(reinterpret_cast<const EvOper *>(e), result, ws);
      return;
    case T_EvAnd:
      eval_and(reinterpret_cast<const EvBinary *>(e), result, ws);
      return;
    case T_EvConst:
      eval_const(reinterpret_cast<const EvConst *>(e), result);
      return;
    default:
      zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  }
}
