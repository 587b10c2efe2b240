// Type conversion at compile time, common types and trial compilation.
#include "pl/comp_conv.h"

#include "frame/error.h"
#include "frame/thd.h"
#include "pl/comp_expr.h"
#include "pl/compiler.h"
#include "types/cast.h"
#include "types/type_table.h"

namespace {

int32_t tid(const TType *t) { return t->type_id; }

void emit_convert(Compiler *c, int32_t from, int32_t from_len, int32_t to, int32_t to_len) {
  emit_code(c, PLOP_TYPE_CONVERT);
  emit_code(c, static_cast<uint32_t>(from));
  emit_code(c, static_cast<uint32_t>(from_len));
  emit_code(c, static_cast<uint32_t>(to));
  emit_code(c, static_cast<uint32_t>(to_len));
}

bool is_bits(int32_t id) { return id == TID_BIT || id == TID_VARBIT; }

// The element type id of an array type id.
int32_t elem_of(int32_t array_id) { return array_id % 10000; }

// What one trial compilation saves and puts back.
struct TrialState {
  int32_t code_len;
  uint32_t const_len;
  int32_t scope_depth;
  PlUnit *unit;
  int32_t next_slot;
  uint8_t was_trial;  // a trial inside a trial stays one when it ends
};

TrialState save_trial(Compiler *c) {
  TrialState s{c->code_len, c->const_len, c->scope_depth, innermost_unit(c), 0, c->trial};
  if (s.unit) s.next_slot = s.unit->next_slot;
  return s;
}

void restore_trial(Compiler *c, const TrialState &s) {
  c->trial = s.was_trial;
  c->code_len = s.code_len;
  c->const_len = s.const_len;
  pop_scope_to(c, s.scope_depth);
  if (s.unit) s.unit->next_slot = s.next_slot;
}

// The trial itself; record_errors false drops what the trial reports.
DType trial_dtype(Compiler *c, Node *n, bool record_errors) {
  TrialState s = save_trial(c);
  Thd *thd = curr_thd();
  ParseErr *errs = thd->parse_errs, *tail = thd->parse_errs_tail;
  if (!record_errors) thd->parse_errs = thd->parse_errs_tail = nullptr;
  DType r{0, nullptr, -1};
  c->trial = 1;
  try {
    r = compile_expr(c, n);
  } catch (const ZPEx1 &ex) {
    r = DType{0, nullptr, -1};
    if (record_errors) add_compile_error(ex.number, thd->err_msg);
  } catch (...) {
    restore_trial(c, s);
    if (!record_errors) {
      thd->parse_errs = errs;
      thd->parse_errs_tail = tail;
    }
    throw;
  }
  restore_trial(c, s);
  if (!record_errors) {
    thd->parse_errs = errs;
    thd->parse_errs_tail = tail;
  }
  return r;
}

}  // namespace

TType *pl_type_by_id(int32_t id) {
  if (id >= 0 && id <= 65535) id &= ~0x8000;
  if (id < 0) return nullptr;
  if (id <= 79) return get_type(id);
  if (id == TID_REFCUR) return get_type(id);
  if (tid_is_array(id)) return elem_of(id) <= 79 ? get_type(id) : nullptr;
  if (id > 1013) return get_udt(id, 0);
  return nullptr;
}

// Descriptor form: equal built-in ids need nothing; other built-in pairs
// follow the cast matrix; arrays convert element-wise (and to and from
// CHAR); any other pair only when the descriptors are the same type.
bool compile_type_convert(Compiler *c, TType *from, TType *to) {
  if (from == nullptr || to == nullptr) return false;
  int32_t f = tid(from), t = tid(to);
  if (f == TID_NULL || t == TID_NULL) return true;
  if (f <= TID_MAX_SCALAR && t <= TID_MAX_SCALAR) {
    if (f == t) return true;
    if (!can_convert(f, -1, t, -1)) return false;
    emit_convert(c, f, -1, t, -1);
    return true;
  }
  if (tid_is_array(f) && tid_is_array(t)) {
    if (can_convert(elem_of(f), -1, elem_of(t), -1)) {
      emit_convert(c, f, -1, t, -1);
      return true;
    }
  } else if ((f == TID_CHAR && tid_is_array(t)) || (tid_is_array(f) && t == TID_CHAR)) {
    if (!can_convert(f, -1, t, -1)) return false;
    emit_convert(c, f, -1, t, -1);
    return true;
  }
  return is_same_type(to, from);
}

// DType form: as above, with BIT/VARBIT lengths carried; CHAR to an array
// is not accepted here.
bool compile_type_convert(Compiler *c, DType from, DType to) {
  if (from.type == nullptr || to.type == nullptr) return false;
  int32_t f = tid(from.type), t = tid(to.type);
  if (f == TID_NULL || t == TID_NULL) return true;
  if (f > TID_MAX_SCALAR || t > TID_MAX_SCALAR) {
    if (tid_is_array(f) && (tid_is_array(t) || t == TID_CHAR)) {
      int32_t te = t == TID_CHAR ? TID_CHAR : elem_of(t);
      if (can_convert(elem_of(f), -1, te, -1)) {
        emit_convert(c, f, -1, t, -1);
        return true;
      }
    }
    return is_same_type(to.type, from.type);
  }
  if (f == t) {
    if (is_bits(f) && from.modifier != to.modifier) emit_convert(c, f, from.modifier, t, to.modifier);
    return true;
  }
  if (!can_convert(f, -1, t, -1)) return false;
  emit_convert(c, f, is_bits(f) ? from.modifier : -1, t, is_bits(t) ? to.modifier : -1);
  return true;
}

bool set_common_type(DType &out, DType &a, DType &b) {
  if (a.type && tid(a.type) == TID_CHAR) {
    out = DType{0, a.type, -1};
    return b.type && can_convert(b.type, a.type);
  }
  if (b.type && tid(b.type) == TID_CHAR) {
    out = DType{0, b.type, -1};
    return a.type && can_convert(a.type, b.type);
  }
  out = get_common_dtype(a, b);
  return out.type != nullptr;
}

DType get_expr_dtype(Compiler *c, Node *n) { return trial_dtype(c, n, true); }
DType get_expr_dtype0(Compiler *c, Node *n) { return trial_dtype(c, n, false); }
