// The instructions that bring values onto the value stack and put them
// back into variables: constants of the literal pool, reads and references
// of variables and host parameters, the stores with the checks of their
// declared types, the in-place conversions and the setting of output
// parameters.
//
// One rule for how a value passes into a variable (assign): a value the
// popped slot owns moves; an object it borrows is deep-copied; borrowed or
// inline bytes are copied into the variable's own buffer. A variable with
// the global bit keeps its values in proc_gmem, the others in the thread's
// current memory context.
#include <cstring>

#include "charset/charset.h"
#include "charset/strconv.h"
#include "frame/request.h"
#include "frame/sysvars.h"
#include "pl/interp_run.h"
#include "sql/plcoll_calls.h"
#include "types/cast.h"
#include "types/cast_funcs.h"
#include "types/numeric/decimal.h"
#include "types/string/lob_desc.h"
#include "types/type_table.h"
#include "types/var_obj.h"

namespace {

bool owns_shown(const ZPVar *s) {
  if (s->flags & VAR_OBJECT) return (s->flags2 & VAR2_OWNS_OBJ) != 0;
  return (s->flags & VAR_BYPTR) && s->buf != nullptr && s->val.ptr == s->buf;
}

// Frees the object d owns, if any, keeping its buffer.
void drop_obj(ZPVar *d) {
  if ((d->flags2 & VAR2_OWNS_OBJ) && d->val.ptr != nullptr) var_free_obj(static_cast<PlsObj *>(d->val.ptr));
  d->flags2 &= static_cast<uint8_t>(~VAR2_OWNS_OBJ);
}

// Contract: the buffer rule. n bytes of data become d's value: inline when
// n <= 8 (by-pointer flag cleared), else in d's own buffer, reused while it
// holds n + 1 bytes, else replaced by one of 2n + 1 bytes from ctx (or
// n + 1 bytes when d has none); a zero byte follows the value. data may lie
// in d's own buffer. With keep_old, a replaced buffer is not freed: someone
// else may still read it (the request's parameter views). d's length and
// not-NULL flag are the caller's.
void buf_rule(ZPVar *d, const char *data, uint32_t n, MemCtx *ctx, bool keep_old = false) {
  drop_obj(d);
  if (n <= 8) {
    int64_t w = 0;
    if (n) std::memcpy(&w, data, n);
    d->val.i8 = w;
    d->flags &= static_cast<uint8_t>(~(VAR_BYPTR | VAR_OBJECT));
    return;
  }
  if (d->buf == nullptr || d->cap < n + 1) {
    const uint32_t size = d->buf == nullptr ? n + 1 : 2 * n + 1;
    char *fresh = static_cast<char *>(mc_alloc(ctx, size));
    std::memcpy(fresh, data, n);
    if (d->buf != nullptr && !keep_old) mc_free(d->buf);
    d->buf = fresh;
    d->cap = size;
  } else {
    std::memmove(d->buf, data, n);
  }
  d->buf[n] = 0;
  d->val.ptr = d->buf;
  d->flags = static_cast<uint8_t>((d->flags & ~VAR_OBJECT) | VAR_BYPTR);
}

// d becomes NULL and keeps its buffer.
void set_null(ZPVar *d) {
  drop_obj(d);
  d->flags &= static_cast<uint8_t>(~(VAR_NOTNULL | VAR_BYPTR | VAR_OBJECT));
  d->len = 0;
  d->val.i8 = 0;
}

// d (global) gets its own copy of s in proc_gmem: objects are cloned,
// bytes copied inline or into a fresh buffer; the old value goes first
// unless it is what s shows.
void global_copy(ZPVar *d, const ZPVar *s) {
  if (s->flags & VAR_OBJECT) {
    PlsObj *copy = var_clone_obj(proc_gmem, static_cast<const PlsObj *>(s->val.ptr));
    pl_release(d);
    d->len = s->len;
    d->val.ptr = copy;
    d->flags = VAR_NOTNULL | VAR_BYPTR | VAR_OBJECT;
    d->flags2 = static_cast<uint8_t>(VAR2_OWNS_OBJ) | static_cast<uint8_t>(VAR2_GLOBAL);
    return;
  }
  ZPVar fresh;
  std::memset(static_cast<void *>(&fresh), 0, sizeof fresh);
  buf_rule(&fresh, var_data(s), s->len, proc_gmem);
  fresh.len = s->len;
  fresh.flags = static_cast<uint8_t>((fresh.flags & VAR_BYPTR) | (s->flags & (VAR_NOTNULL | VAR_OBJECT)));
  pl_release(d);
  std::memcpy(static_cast<void *>(d), &fresh, sizeof fresh);
  d->flags2 = VAR2_GLOBAL;
}

// Contract: the assignment rule; s is the popped slot and is given up (the
// caller does not release it again).
void assign(ZPVar *d, ZPVar *s) {
  if (d == s) return;
  if (d->flags2 & VAR2_GLOBAL) {
    global_copy(d, s);
    pl_release(s);
    return;
  }
  if (owns_shown(s)) {
    if (d->buf != s->buf) pl_release(d);
    std::memcpy(static_cast<void *>(d), s, sizeof(ZPVar));
    s->buf = nullptr;
    s->cap = 0;
    s->flags2 &= static_cast<uint8_t>(~VAR2_OWNS_OBJ);
    pl_release(s);
    return;
  }
  if (s->flags & VAR_OBJECT) {
    PlsObj *copy = var_clone_obj(curr_mem(), static_cast<const PlsObj *>(s->val.ptr));
    pl_release(d);
    d->len = s->len;
    d->val.ptr = copy;
    d->flags = VAR_NOTNULL | VAR_BYPTR | VAR_OBJECT;
    d->flags2 = VAR2_OWNS_OBJ;
    pl_release(s);
    return;
  }
  buf_rule(d, var_data(s), s->len, curr_mem());
  d->len = s->len;
  d->flags = static_cast<uint8_t>((d->flags & ~(VAR_NOTNULL | VAR_OBJECT)) | (s->flags & (VAR_NOTNULL | VAR_OBJECT)));
  pl_release(s);
}

ZPVar *pop(PlRun &r) { return &r.stack[--r.top]; }

ZPVar *push_scalar(PlRun &r, int32_t p, const void *bytes, uint32_t n) {
  ZPVar *v = pl_push(r, p);
  std::memcpy(v->val.bytes, bytes, n);
  v->len = n;
  v->flags = VAR_NOTNULL;
  return v;
}

// The set the values of the running code are held in: the thread's working
// set, the session's database set (the client's set is only the wire's).
const CharSet *sess_charset(const Thd *t) { return t->work_cset != nullptr ? t->work_cset : &zp_charset_utf8_general_ci; }

const char *type_name(int32_t id) {
  const TType *t = get_type(id);
  return t != nullptr && t->name != nullptr ? t->name : "";
}

// The cast of the conversions among INTEGER, BIGINT, DOUBLE and NUMERIC
// that arithmetic mixes most, called without the conversion table; null
// for the others.
TypeConvFn numeric_cast(int32_t from, int32_t to) {
  switch (from * 100 + to) {
    case TID_I4 * 100 + TID_I8: return i4_to_i8;
    case TID_I4 * 100 + TID_R8: return i4_to_r8;
    case TID_I4 * 100 + TID_NUM: return i4_to_num;
    case TID_I8 * 100 + TID_I4: return i8_to_i4;
    case TID_I8 * 100 + TID_R8: return i8_to_r8;
    case TID_I8 * 100 + TID_NUM: return i8_to_num;
    case TID_R8 * 100 + TID_I4: return r8_to_i4;
    case TID_R8 * 100 + TID_I8: return r8_to_i8;
    case TID_R8 * 100 + TID_NUM: return r8_to_num;
    case TID_NUM * 100 + TID_I4: return num_to_i4;
    case TID_NUM * 100 + TID_I8: return num_to_i8;
    case TID_NUM * 100 + TID_R8: return num_to_r8;
    case TID_NUM * 100 + TID_NUM: return num_to_n;
    default: return nullptr;
  }
}

// Converts slot x in place from type from to type to (modifier to_mod).
void convert_slot(PlRun &r, ZPVar *x, int32_t from, int32_t to, int32_t to_mod, int32_t p) {
  if (var_is_null(x)) {
    pl_release(x);
    return;
  }
  ZPVar res;
  std::memset(static_cast<void *>(&res), 0, sizeof res);
  const bool arrays = from >= TID_ARR_BASE && from < 2 * TID_ARR_BASE && to >= TID_ARR_BASE && to < 2 * TID_ARR_BASE;
  bool ok;
  if (TypeConvFn cast = arrays ? nullptr : numeric_cast(from, to)) {
    cast(x, to_mod, &res);
    ok = true;
  } else {
    ok = arrays ? convert_ele_data(x, static_cast<TypeID>(from), &res, static_cast<TypeID>(to), to_mod)
                : convert_data(x, static_cast<TypeID>(from), &res, static_cast<TypeID>(to), to_mod);
  }
  if (!ok) {
    // A conversion that answers false has no value to give: an error rather
    // than a silent NULL.
    pl_release(&res);
    pl_raise(r, p, ERR_TYPE_CONVER, type_name(from), type_name(to));
  }
  pl_release(x);
  std::memcpy(static_cast<void *>(x), &res, sizeof res);
}

}  // namespace

// ---- constants -----------------------------------------------------------------

void pl_op_const_null(PlRun &r) {
  pl_push(r, r.ip + 1);
  r.ip += 1;
}

// Contract: the operand is a signed word: 1 or more pushes TRUE, 0 FALSE,
// a negative one the unknown BOOLEAN (NULL), as a comparison folded with a
// NULL literal compiles to.
void pl_op_const_bool(PlRun &r) {
  const auto v = static_cast<int32_t>(r.code[r.ip + 1]);
  if (v < 0) {
    pl_push(r, r.ip + 2);
  } else {
    const uint8_t b = v > 0 ? 1 : 0;
    push_scalar(r, r.ip + 2, &b, 1);
  }
  r.ip += 2;
}

void pl_op_const_i1(PlRun &r) {
  const int8_t x = static_cast<int8_t>(r.code[r.ip + 1]);
  push_scalar(r, r.ip + 2, &x, 1);
  r.ip += 2;
}

void pl_op_const_i2(PlRun &r) {
  const int16_t x = static_cast<int16_t>(r.code[r.ip + 1]);
  push_scalar(r, r.ip + 2, &x, 2);
  r.ip += 2;
}

void pl_op_const_i(PlRun &r) {
  const int32_t x = r.code[r.ip + 1];
  push_scalar(r, r.ip + 2, &x, 4);
  r.ip += 2;
}

void pl_op_const_l(PlRun &r) {
  const uint64_t x = static_cast<uint32_t>(r.code[r.ip + 1]) | static_cast<uint64_t>(static_cast<uint32_t>(r.code[r.ip + 2])) << 32;
  push_scalar(r, r.ip + 3, &x, 8);
  r.ip += 3;
}

void pl_op_const_f(PlRun &r) {
  const int32_t x = r.code[r.ip + 1];
  push_scalar(r, r.ip + 2, &x, 4);
  r.ip += 2;
}

void pl_op_const_d(PlRun &r) { pl_op_const_l(r); }

void pl_op_const_pool(PlRun &r) {
  const int32_t off = r.code[r.ip + 1];
  ZPVar *v = pl_push(r, r.ip + 2);
  v->len = pl_pool_len(r, off);
  v->flags = VAR_NOTNULL | VAR_BYPTR;
  v->val.ptr = const_cast<char *>(pl_pool_bytes(r, off));
  r.ip += 2;
}

void pl_op_const_lob(PlRun &r) {
  const int32_t off = r.code[r.ip + 1];
  ZPVar *v = pl_push(r, r.ip + 2);
  var_set_blob(v, blob_new_borrowed(curr_mem(), pl_pool_bytes(r, off), pl_pool_len(r, off)));
  r.ip += 2;
}

// ---- reads and references ------------------------------------------------------

void pl_op_load_var(PlRun &r) {
  const ZPVar *s = pl_var_slot(r, r.code[r.ip + 1], r.ip + 2);
  ZPVar *v = pl_push(r, r.ip + 2);
  v->len = s->len;
  v->flags = s->flags;
  v->flags2 = static_cast<uint8_t>(s->flags2 & ~VAR2_OWNS_OBJ);
  v->val = s->val;
  r.ip += 2;
}

void pl_op_l_ref(PlRun &r) {
  ZPVar *s = pl_var_slot(r, r.code[r.ip + 1], r.ip + 2);
  ZPVar *v = pl_push(r, r.ip + 2);
  v->flags = VAR_NOTNULL | VAR_BYPTR | VAR_REF;
  v->val.ptr = s;
  r.ip += 2;
}

void pl_op_l_ref0(PlRun &r) {
  r.stack[r.top - 1].flags |= VAR_REF;
  r.ip += 1;
}

void pl_op_l_ref_clr(PlRun &r) {
  ZPVar *s = pl_var_slot(r, r.code[r.ip + 1], r.ip + 2);
  const uint8_t global = s->flags2 & VAR2_GLOBAL;
  pl_release(s);
  s->flags2 = global;
  ZPVar *v = pl_push(r, r.ip + 2);
  v->flags = VAR_NOTNULL | VAR_BYPTR | VAR_REF;
  v->val.ptr = s;
  r.ip += 2;
}

void pl_op_para_ref(PlRun &r) {
  const int32_t n = r.code[r.ip + 1];
  if (r.ex->params == nullptr || n < 0 || n >= r.ex->param_num) {
    // Leaves the run at once, not offered to the handlers.
    const int32_t first_base = r.frames[r.entry_level + 1].var_base;
    const CodeSrcPos *row = get_pos_by_ip(r.proc, r.ip);
    if (row != nullptr && r.thd->parse_pos == 0) r.thd->parse_pos = row->pos == 0 ? ZP_POS_ORIGIN : row->pos;
    pl_release_range(r, first_base, r.top);
    pl_restore_thread(r, first_base);
    zp_raise(ZP_ERROR, ERR_PARAM_NOT_EXIST, n + 1);
  }
  ZPVar *v = pl_push(r, r.ip + 2);
  v->flags = VAR_NOTNULL | VAR_BYPTR | VAR_REF;
  v->val.ptr = &r.ex->params[n].value;
  r.ip += 2;
}

void pl_op_get_var_ptr(PlRun &r) {
  ZPVar *s = pl_var_slot(r, r.code[r.ip + 1], r.ip + 2);
  ZPVar *v = pl_push(r, r.ip + 2);
  v->flags = VAR_NOTNULL | VAR_BYPTR;
  v->val.ptr = s;
  r.ip += 2;
}

// ---- stores --------------------------------------------------------------------

void pl_op_sto(PlRun &r) {
  ZPVar *d = pl_var_slot(r, r.code[r.ip + 1], r.ip + 2);
  ZPVar *s = pop(r);
  if (d->flags2 & VAR2_GLOBAL) {
    global_copy(d, s);
    pl_release(s);
  } else if (owns_shown(s) || !(s->flags & VAR_BYPTR)) {
    // The popped slot's value moves in; what the variable held goes first.
    if (d->buf != s->buf) pl_release(d);
    std::memcpy(static_cast<void *>(d), s, sizeof(ZPVar));
    std::memset(static_cast<void *>(s), 0, sizeof(ZPVar));
  } else {
    // Bytes of another variable or of the pool (a GUID, a cursor value read
    // with LOAD_VAR): the variable gets its own copy rather than a pointer
    // into memory it does not own.
    assign(d, s);
  }
  r.ip += 2;
}

void pl_op_sto_nopop(PlRun &r) {
  ZPVar *d = pl_var_slot(r, r.code[r.ip + 1], r.ip + 2);
  const ZPVar *s = &r.stack[r.top - 1];
  // The variable gets its own copy of the top value, so that it stays
  // readable after the slot is released.
  if (d != s) {
    if (d->flags2 & VAR2_GLOBAL) {
      global_copy(d, s);
    } else if (s->flags & VAR_OBJECT) {
      PlsObj *copy = var_clone_obj(curr_mem(), static_cast<const PlsObj *>(s->val.ptr));
      pl_release(d);
      d->len = s->len;
      d->val.ptr = copy;
      d->flags = VAR_NOTNULL | VAR_BYPTR | VAR_OBJECT;
      d->flags2 = VAR2_OWNS_OBJ;
    } else {
      buf_rule(d, var_data(s), s->len, curr_mem());
      d->len = s->len;
      d->flags = static_cast<uint8_t>((d->flags & ~(VAR_NOTNULL | VAR_OBJECT)) | (s->flags & (VAR_NOTNULL | VAR_OBJECT)));
    }
  }
  r.ip += 2;
}

void pl_op_sto_n(PlRun &r) {
  const int32_t p = r.ip + 3;
  ZPVar *d = pl_var_slot(r, r.code[r.ip + 1], p);
  const int32_t w = r.code[r.ip + 2];
  ZPVar *s = pop(r);
  r.ip = p;
  if (var_is_null(s)) {
    set_null(d);
    pl_release(s);
    return;
  }
  const auto *num = reinterpret_cast<const Decimal *>(var_data(s));
  const int len = static_cast<int>(s->len);
  if ((w & 0xFFFF) == 0xFFFF || (w & 0xFFFF) == dec_scale(num)) {
    if (check_numeric(num, len, w) != DEC_OK) {
      pl_release(s);
      pl_raise(r, p, ERR_DATA_LEN);
    }
    assign(d, s);
    return;
  }
  Decimal t;
  if (numeric_adj_scale(num, len, w, &t) == DEC_OUT_OF_RANGE) {
    pl_release(s);
    pl_raise(r, p, ERR_DATA_LEN);
  }
  const int n = dec_fix_len(&t);
  pl_release(s);
  buf_rule(d, reinterpret_cast<const char *>(&t), static_cast<uint32_t>(n),
           (d->flags2 & VAR2_GLOBAL) ? proc_gmem : curr_mem());
  d->len = static_cast<uint32_t>(n);
  d->flags |= VAR_NOTNULL;
}

void pl_op_sto_str(PlRun &r) {
  const int32_t p = r.ip + 3;
  ZPVar *d = pl_var_slot(r, r.code[r.ip + 1], p);
  const int32_t max_chars = r.code[r.ip + 2];
  ZPVar *s = pop(r);
  r.ip = p;
  if (var_is_null(s)) {
    set_null(d);
    pl_release(s);
    return;
  }
  const char *bytes = var_data(s);
  int n = static_cast<int>(s->len);
  if (max_chars > 0 && n > max_chars) {
    // The declared length counts characters of the database's character
    // set, as a column's does.
    const CharSet *cs = sess_charset(r.thd);
    if (static_cast<int64_t>(cs->charset_ops->numchars(cs, bytes, bytes + n)) > max_chars) {
      if (!str_trunc_warning) {
        pl_release(s);
        pl_raise(r, p, ERR_STR_TOO_LONG);
      }
      set_error(ZP_NOTICE, ERR_STR_TOO_LONG);
      n = strnlen(cs, bytes, n, max_chars);
    }
  }
  // The text and two zero bytes, by the buffer rule for n + 2 bytes.
  const uint32_t total = static_cast<uint32_t>(n) + 2;
  MemCtx *ctx = (d->flags2 & VAR2_GLOBAL) ? proc_gmem : curr_mem();
  if (total <= 8) {
    char tmp[8] = {};
    std::memcpy(tmp, bytes, static_cast<size_t>(n));
    buf_rule(d, tmp, total, ctx);
  } else {
    drop_obj(d);
    if (d->buf == nullptr || d->cap < total + 1) {
      const uint32_t size = d->buf == nullptr ? total + 1 : 2 * total + 1;
      char *fresh = static_cast<char *>(mc_alloc(ctx, size));
      std::memcpy(fresh, bytes, static_cast<size_t>(n));
      if (d->buf != nullptr) mc_free(d->buf);
      d->buf = fresh;
      d->cap = size;
    } else {
      std::memmove(d->buf, bytes, static_cast<size_t>(n));
    }
    d->buf[n] = d->buf[n + 1] = d->buf[n + 2] = 0;
    d->val.ptr = d->buf;
    d->flags = static_cast<uint8_t>((d->flags & ~VAR_OBJECT) | VAR_BYPTR);
  }
  d->len = static_cast<uint32_t>(n);
  d->flags |= VAR_NOTNULL;
  pl_release(s);
}

void pl_op_sto_rec(PlRun &r) {
  ZPVar *d = pl_var_slot(r, r.code[r.ip + 1], r.ip + 2);
  assign(d, pop(r));
  d->flags |= VAR_OBJECT;
  r.ip += 2;
}

void pl_op_sto_assign(PlRun &r) {
  ZPVar *d = pl_var_slot(r, r.code[r.ip + 1], r.ip + 2);
  assign(d, pop(r));
  r.ip += 2;
}

namespace {

void sto_bits(PlRun &r, void (*fit)(ZPVar *, int, ZPVar *)) {
  ZPVar *d = pl_var_slot(r, r.code[r.ip + 1], r.ip + 3);
  const int32_t n = r.code[r.ip + 2];
  ZPVar *s = pop(r);
  r.ip += 3;
  if (var_is_null(s)) {
    set_null(d);
    pl_release(s);
    return;
  }
  ZPVar fitted;
  std::memset(static_cast<void *>(&fitted), 0, sizeof fitted);
  fit(s, n, &fitted);
  pl_release(s);
  assign(d, &fitted);
}

}  // namespace

void pl_op_sto_bit(PlRun &r) { sto_bits(r, bit_to_bit); }
void pl_op_sto_varbit(PlRun &r) { sto_bits(r, bit_to_varbit); }

// ---- conversions and output parameters -----------------------------------------

void pl_op_type_convert(PlRun &r) {
  const int32_t *w = &r.code[r.ip];
  ZPVar *x = &r.stack[r.top - 1];
  // INTEGER to BIGINT or DOUBLE and BIGINT to DOUBLE widen in place.
  if (w[1] == TID_I4 && (w[3] == TID_I8 || w[3] == TID_R8) && !var_is_null(x) && !(x->flags & VAR_BYPTR)) {
    int32_t v;
    std::memcpy(&v, x->val.bytes, 4);
    if (w[3] == TID_I8)
      x->val.i8 = v;
    else
      x->val.f8 = v;
    x->len = 8;
    r.ip += 5;
    return;
  }
  if (w[1] == TID_I8 && w[3] == TID_R8 && !var_is_null(x) && !(x->flags & VAR_BYPTR)) {
    x->val.f8 = static_cast<double>(x->val.i8);
    r.ip += 5;
    return;
  }
  // INTEGER and BIGINT into a character string with no length to cut to
  // (the digits of a BIGINT are at most 20): the decimal digits written
  // here, as the cast prints them, without the formatted print.
  if ((w[1] == TID_I4 || w[1] == TID_I8) && w[3] == TID_CHAR && (w[4] <= 0 || w[4] >= 20) && !var_is_null(x) &&
      !(x->flags & (VAR_BYPTR | VAR_OBJECT))) {
    int64_t v;
    if (w[1] == TID_I4) {
      int32_t v4;
      std::memcpy(&v4, x->val.bytes, 4);
      v = v4;
    } else {
      v = x->val.i8;
    }
    char digits[24];
    char *end = digits + sizeof digits, *p = end;
    uint64_t m = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    do {
      *--p = static_cast<char>('0' + m % 10);
      m /= 10;
    } while (m != 0);
    if (v < 0) *--p = '-';
    const uint32_t n = static_cast<uint32_t>(end - p);
    var_set_bytes(x, p, n);
    x->len = n;
    x->flags |= VAR_NOTNULL;
    r.ip += 5;
    return;
  }
  convert_slot(r, x, w[1], w[3], w[4], r.ip + 5);
  r.ip += 5;
}

void pl_op_array_member_type_convert(PlRun &r) {
  const int32_t *w = &r.code[r.ip];
  const int32_t i = w[5], n = w[6];
  convert_slot(r, &r.stack[r.top - n + i], w[1], w[3], w[4], r.ip + 7);
  r.ip += 7;
}

void pl_op_set_param(PlRun &r) {
  const int32_t p = r.code[r.ip + 1];
  const int32_t t = r.code[r.ip + 2];
  ZPVar *s = pop(r);
  r.ip += 3;
  if (r.ex->params != nullptr && p >= 0 && p < r.ex->param_num) {
    ZPParam *par = &r.ex->params[p];
    ZPVar *cell = &par->value;
    // The request's parameter views (bound parameters) may still point at
    // the old value: it is overwritten in place or left to the request's
    // memory, never freed here.
    if (s->flags & VAR_OBJECT) {
      cell->val.ptr = var_clone_obj(curr_mem(), static_cast<const PlsObj *>(s->val.ptr));
      cell->len = s->len;
      cell->flags = VAR_NOTNULL | VAR_BYPTR | VAR_OBJECT;
      cell->flags2 = VAR2_OWNS_OBJ;
    } else {
      cell->flags2 &= static_cast<uint8_t>(~VAR2_OWNS_OBJ);
      buf_rule(cell, var_data(s), s->len, curr_mem(), true);
      cell->len = s->len;
      cell->flags = static_cast<uint8_t>((cell->flags & VAR_BYPTR) | (s->flags & (VAR_NOTNULL | VAR_OBJECT)));
    }
    par->type_id = t;
    par->direction |= 2;
  }
  pl_release(s);
}
