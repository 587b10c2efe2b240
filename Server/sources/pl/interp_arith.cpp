// The instructions that compute new values from the top slots of the value
// stack: the four arithmetic operations, the remainder and unary minus for
// each operand kind, string concatenation, the logical opcodes and the
// two-operand steps of LEAST, GREATEST and COALESCE.
//
// A binary instruction pops the right operand (top slot) and leaves its
// result in the left one below it; a unary one works on the top slot. The
// fixed-width kinds (BOOL, I1, I2, I, L, F, D) read and write the value
// field in place without any call; NUMERIC and strings release what they
// drop. INTEGER and BIGINT +, - and * raise 73 on overflow as a PL
// exception, as the same operators of SQL do.
#include <cstring>
#include <limits>

#include "charset/charset.h"
#include "frame/memctx.h"
#include "frame/session_state.h"
#include "pl/interp_calc_ops.h"
#include "types/numeric/numeric_type.h"

namespace {

// ---- slots of the fixed-width kinds ------------------------------------------------

template <class T>
inline T ar_get(const ZPVar *v) {
  T x;
  std::memcpy(&x, v->val.bytes, sizeof(T));
  return x;
}

// Writes x inline as the slot's value, with the kind's length.
template <class T>
inline void ar_put(ZPVar *v, T x) {
  v->val.i8 = 0;
  std::memcpy(v->val.bytes, &x, sizeof(T));
  v->len = sizeof(T);
  v->flags = static_cast<uint8_t>((v->flags & ~(VAR_BYPTR | VAR_OBJECT)) | VAR_NOTNULL);
}

// The NULL result: an all-zero slot (anything the slot owned is released).
inline void ar_null(ZPVar *v) { pl_release(v); }

// Moves s into d (all 32 bytes); s is left zeroed.
inline void ar_move(ZPVar *d, ZPVar *s) {
  std::memcpy(static_cast<void *>(d), s, sizeof(ZPVar));
  std::memset(static_cast<void *>(s), 0, sizeof(ZPVar));
}

// The two operands of a binary instruction: the right one is popped.
struct ArOperands {
  ZPVar *l;
  ZPVar *r;
};
inline ArOperands ar_pop2(PlRun &r) {
  ZPVar *right = &r.stack[--r.top];
  return {&r.stack[r.top - 1], right};
}

// ---- fixed-width arithmetic ------------------------------------------------------

enum ArOp { AR_ADD, AR_SUB, AR_MUL };

// Contract: l = l op r for INTEGER or BIGINT; NULL when either is NULL; a
// result outside the width raises 73 as a PL exception.
template <class T, ArOp O>
inline void ar_int(PlRun &r) {
  const ArOperands o = ar_pop2(r);
  if (__builtin_expect(var_is_null(o.l) || var_is_null(o.r), 0)) {
    ar_null(o.l);
    r.ip += 1;
    return;
  }
  const T a = ar_get<T>(o.l), b = ar_get<T>(o.r);
  T x;
  bool over;
  if constexpr (O == AR_ADD)
    over = __builtin_add_overflow(a, b, &x);
  else if constexpr (O == AR_SUB)
    over = __builtin_sub_overflow(a, b, &x);
  else
    over = __builtin_mul_overflow(a, b, &x);
  if (__builtin_expect(over, 0)) pl_raise(r, r.ip + 1, ERR_DATA_LEN);
  ar_put<T>(o.l, x);
  r.ip += 1;
}

// Contract: l = l op r in IEEE arithmetic; NULL when either is NULL.
template <class T, ArOp O>
inline void ar_real(PlRun &r) {
  const ArOperands o = ar_pop2(r);
  if (__builtin_expect(var_is_null(o.l) || var_is_null(o.r), 0)) {
    ar_null(o.l);
    r.ip += 1;
    return;
  }
  const T a = ar_get<T>(o.l), b = ar_get<T>(o.r);
  T x;
  if constexpr (O == AR_ADD)
    x = a + b;
  else if constexpr (O == AR_SUB)
    x = a - b;
  else
    x = a * b;
  ar_put<T>(o.l, x);
  r.ip += 1;
}

// Contract: integer division and remainder. A NULL operand gives NULL
// (before the divisor is looked at); a zero divisor raises 5 as a PL
// exception; the quotient truncates toward zero and the remainder has the
// dividend's sign. The smallest value divided by -1 has no quotient in the
// width (73, a PL exception) and the remainder 0; the machine division
// would trap on it.
template <class T, bool MOD>
inline void ar_intdiv(PlRun &r) {
  const ArOperands o = ar_pop2(r);
  if (var_is_null(o.r) || var_is_null(o.l)) {
    ar_null(o.l);
    r.ip += 1;
    return;
  }
  const T a = ar_get<T>(o.l), b = ar_get<T>(o.r);
  if (b == 0) pl_raise(r, r.ip + 1, ERR_DIV_ZERO);
  if (b == -1) {
    if constexpr (MOD) {
      ar_put<T>(o.l, 0);
    } else {
      if (a == std::numeric_limits<T>::min()) pl_raise(r, r.ip + 1, ERR_DATA_LEN);
      ar_put<T>(o.l, static_cast<T>(-a));
    }
    r.ip += 1;
    return;
  }
  ar_put<T>(o.l, MOD ? static_cast<T>(a % b) : static_cast<T>(a / b));
  r.ip += 1;
}

// Contract: IEEE division; NULL first, then a divisor equal to 0.0 (so also
// -0.0, never NaN) raises 5 as a PL exception.
template <class T>
inline void ar_realdiv(PlRun &r) {
  const ArOperands o = ar_pop2(r);
  if (var_is_null(o.r) || var_is_null(o.l)) {
    ar_null(o.l);
    r.ip += 1;
    return;
  }
  const T b = ar_get<T>(o.r);
  if (b == 0) pl_raise(r, r.ip + 1, ERR_DIV_ZERO);
  ar_put<T>(o.l, ar_get<T>(o.l) / b);
  r.ip += 1;
}

// Contract: unary minus of a signed integer in place; NULL stays NULL; the
// smallest value of the width raises 73 and leaves the run at once.
template <class T>
inline void ar_neg_int(PlRun &r) {
  ZPVar *x = &r.stack[r.top - 1];
  if (!var_is_null(x)) {
    const T a = ar_get<T>(x);
    if (a == std::numeric_limits<T>::min()) pl_leave(r, ERR_DATA_LEN);
    ar_put<T>(x, static_cast<T>(-a));
  }
  r.ip += 1;
}

// Contract: unary minus of FLOAT or DOUBLE: the sign bit is inverted (0.0
// becomes -0.0, NaN stays NaN); NULL stays NULL.
template <class T>
inline void ar_neg_real(PlRun &r) {
  ZPVar *x = &r.stack[r.top - 1];
  if (!var_is_null(x)) x->val.bytes[sizeof(T) - 1] = static_cast<char>(x->val.bytes[sizeof(T) - 1] ^ 0x80);
  r.ip += 1;
}

// ---- NUMERIC ---------------------------------------------------------------------

// Contract: l = fn(l, r) through the NUMERIC operator, the two adjacent
// slots passed as its arguments; both operands are released and the result
// moved into l. A NULL operand gives NULL; for division a NULL operand wins
// over a zero divisor, and a zero divisor (every magnitude byte 0) raises 5
// as a PL exception. A result beyond the NUMERIC range raises 73 inside the
// operator and leaves the run.
inline void ar_numeric(PlRun &r, SysFuncFn fn, bool divides) {
  const ArOperands o = ar_pop2(r);
  if (divides) {
    if (var_is_null(o.r) || var_is_null(o.l)) {
      pl_release(o.r);
      ar_null(o.l);
      r.ip += 1;
      return;
    }
    const char *d = var_data(o.r);
    bool zero = true;
    for (uint32_t i = 1; i < o.r->len && zero; i++) zero = d[i] == 0;
    if (zero) pl_raise(r, r.ip + 1, ERR_DIV_ZERO);
  }
  SysFuncArgs args{2, nullptr, o.l};
  ZPVar t;
  std::memset(static_cast<void *>(&t), 0, sizeof t);
  try {
    fn(&args, &t);
  } catch (ZPEx &) {
    pl_release(&t);
    throw;
  }
  pl_release(o.r);
  pl_release(o.l);
  ar_move(o.l, &t);
  r.ip += 1;
}

// ---- LEAST, GREATEST and COALESCE steps ------------------------------------------------

// Contract: the fixed-width LEAST (MAX false) or GREATEST step: NULL when
// either is NULL; r replaces l when it is smaller (greater); equal values
// and NaN keep l.
template <class T, bool MAX>
inline void ar_minmax(PlRun &r) {
  const ArOperands o = ar_pop2(r);
  if (var_is_null(o.l) || var_is_null(o.r)) {
    ar_null(o.l);
  } else {
    const T a = ar_get<T>(o.l), b = ar_get<T>(o.r);
    if (MAX ? a < b : a > b) ar_put<T>(o.l, b);
  }
  r.ip += 1;
}

// The order of two strings by the collation of the database's character
// set (the thread's working set, which holds them), without blank padding.
inline int ar_strcmp(const PlRun &r, const ZPVar *a, const ZPVar *b) {
  const CharSet *cs = r.thd->work_cset != nullptr ? r.thd->work_cset : &zp_charset_utf8_general_ci;
  return cs->collation_ops->strnncoll(cs, reinterpret_cast<const uchar *>(var_data(a)), a->len,
                             reinterpret_cast<const uchar *>(var_data(b)), b->len, false);
}

// Contract: the NUMERIC or string LEAST (MAX false) or GREATEST step: NULL
// when either is NULL (for strings in ORACLE compatibility also when either
// is empty); otherwise r replaces l when it orders before (after) it, and
// the operand dropped is released.
template <bool STR, bool MAX>
inline void ar_minmax_var(PlRun &r) {
  const ArOperands o = ar_pop2(r);
  if (var_is_null(o.l) || var_is_null(o.r) || (STR && pl_oracle_mode(r) && (o.l->len == 0 || o.r->len == 0))) {
    pl_release(o.r);
    ar_null(o.l);
    r.ip += 1;
    return;
  }
  int c;
  if constexpr (STR)
    c = ar_strcmp(r, o.r, o.l);
  else
    c = numeric_cmp(var_data(o.r), static_cast<int>(o.r->len), var_data(o.l), static_cast<int>(o.l->len));
  if (MAX ? c > 0 : c < 0) {
    pl_release(o.l);
    ar_move(o.l, o.r);
  } else {
    pl_release(o.r);
  }
  r.ip += 1;
}

// Contract: the fixed-width COALESCE step: l when present, else r's value
// (inline, with the kind's length), else NULL.
template <class T>
inline void ar_coalesce(PlRun &r) {
  const ArOperands o = ar_pop2(r);
  if (var_is_null(o.l)) {
    if (var_is_null(o.r))
      ar_null(o.l);
    else
      ar_put<T>(o.l, ar_get<T>(o.r));
  }
  r.ip += 1;
}

// Contract: the NUMERIC or string COALESCE step: l when present, else r
// (moved into l), else NULL; what is dropped is released. A string counts
// as present in ORACLE compatibility only when it is not empty.
template <bool STR>
inline void ar_coalesce_var(PlRun &r) {
  const ArOperands o = ar_pop2(r);
  const bool empty_null = STR && pl_oracle_mode(r);
  auto present = [empty_null](const ZPVar *v) { return !var_is_null(v) && !(empty_null && v->len == 0); };
  if (present(o.l)) {
    pl_release(o.r);
  } else if (present(o.r)) {
    pl_release(o.l);
    ar_move(o.l, o.r);
  } else {
    pl_release(o.r);
    ar_null(o.l);
  }
  r.ip += 1;
}

// ---- logical opcodes -------------------------------------------------------------------

// The three truth values of a BOOLEAN slot: 1 true, 0 false, -1 unknown.
inline int ar_truth(const ZPVar *v) { return var_is_null(v) ? -1 : (v->val.bytes[0] != 0 ? 1 : 0); }
inline void ar_put_truth(ZPVar *v, int t) {
  if (t < 0)
    ar_null(v);
  else
    ar_put<uint8_t>(v, static_cast<uint8_t>(t));
}

}  // namespace

// ---- the instructions ------------------------------------------------------------------

PL_OP(add_i) { ar_int<int32_t, AR_ADD>(r); }
PL_OP(add_l) { ar_int<int64_t, AR_ADD>(r); }
PL_OP(add_f) { ar_real<float, AR_ADD>(r); }
PL_OP(add_d) { ar_real<double, AR_ADD>(r); }
PL_OP(add_n) { ar_numeric(r, numeric_add_n, false); }
PL_OP(sub_i) { ar_int<int32_t, AR_SUB>(r); }
PL_OP(sub_l) { ar_int<int64_t, AR_SUB>(r); }
PL_OP(sub_f) { ar_real<float, AR_SUB>(r); }
PL_OP(sub_d) { ar_real<double, AR_SUB>(r); }
PL_OP(sub_n) { ar_numeric(r, numeric_sub_n, false); }
PL_OP(mul_i) { ar_int<int32_t, AR_MUL>(r); }
PL_OP(mul_l) { ar_int<int64_t, AR_MUL>(r); }
PL_OP(mul_f) { ar_real<float, AR_MUL>(r); }
PL_OP(mul_d) { ar_real<double, AR_MUL>(r); }
PL_OP(mul_n) { ar_numeric(r, numeric_mul_n, false); }
PL_OP(div_i) { ar_intdiv<int32_t, false>(r); }
PL_OP(div_l) { ar_intdiv<int64_t, false>(r); }
PL_OP(div_f) { ar_realdiv<float>(r); }
PL_OP(div_d) { ar_realdiv<double>(r); }
PL_OP(div_n) { ar_numeric(r, numeric_div_n, true); }
PL_OP(mod_i) { ar_intdiv<int32_t, true>(r); }
PL_OP(mod_l) { ar_intdiv<int64_t, true>(r); }
PL_OP(neg_i1) { ar_neg_int<int8_t>(r); }
PL_OP(neg_i2) { ar_neg_int<int16_t>(r); }
PL_OP(neg_i) { ar_neg_int<int32_t>(r); }
PL_OP(neg_l) { ar_neg_int<int64_t>(r); }
PL_OP(neg_f) { ar_neg_real<float>(r); }
PL_OP(neg_d) { ar_neg_real<double>(r); }

PL_OP(neg_n) {
  ZPVar *x = &r.stack[r.top - 1];
  if (!var_is_null(x)) {
    SysFuncArgs args{1, nullptr, x};
    ZPVar t;
    std::memset(static_cast<void *>(&t), 0, sizeof t);
    numeric_ssub(&args, &t);
    pl_release(x);
    ar_move(x, &t);
  }
  r.ip += 1;
}

// Contract: concatenation. A NULL l takes r as it is (NULL when r is NULL);
// a NULL r leaves l; otherwise the bytes of l then r, followed by two zero
// bytes, inline when they fit in 8 bytes, else in one new buffer of
// exactly the length + 3 bytes from the current memory context. A total
// length of 2^31 or more raises 963 and leaves the run.
PL_OP(add_str) {
  const ArOperands o = ar_pop2(r);
  if (var_is_null(o.l)) {
    pl_release(o.l);
    ar_move(o.l, o.r);
    r.ip += 1;
    return;
  }
  if (var_is_null(o.r) || ((o.r->flags & VAR_BYPTR) && o.r->val.ptr == nullptr)) {
    pl_release(o.r);
    r.ip += 1;
    return;
  }
  const uint32_t nl = o.l->len, nr = o.r->len;
  const int32_t n = static_cast<int32_t>(nl + nr);
  if (n < 0 || nl > INT32_MAX || nr > INT32_MAX) pl_leave(r, ERR_STR_TOO_LONG);
  ZPVar t;
  std::memset(static_cast<void *>(&t), 0, sizeof t);
  if (n + 2 <= 8) {
    std::memcpy(t.val.bytes, var_data(o.l), nl);
    std::memcpy(t.val.bytes + nl, var_data(o.r), nr);
  } else {
    const uint32_t size = static_cast<uint32_t>(n) + 3;
    char *b = static_cast<char *>(mc_alloc(curr_mem(), size));
    std::memcpy(b, var_data(o.l), nl);
    std::memcpy(b + nl, var_data(o.r), nr);
    b[n] = b[n + 1] = b[n + 2] = 0;
    t.buf = b;
    t.cap = size;
    t.val.ptr = b;
    t.flags = VAR_BYPTR;
  }
  t.len = static_cast<uint32_t>(n);
  t.flags |= VAR_NOTNULL;
  pl_release(o.r);
  pl_release(o.l);
  ar_move(o.l, &t);
  r.ip += 1;
}

PL_OP(min_b) { ar_minmax<int8_t, false>(r); }
PL_OP(min_i1) { ar_minmax<int8_t, false>(r); }
PL_OP(min_i2) { ar_minmax<int16_t, false>(r); }
PL_OP(min_i) { ar_minmax<int32_t, false>(r); }
PL_OP(min_l) { ar_minmax<int64_t, false>(r); }
PL_OP(min_f) { ar_minmax<float, false>(r); }
PL_OP(min_d) { ar_minmax<double, false>(r); }
PL_OP(min_num) { ar_minmax_var<false, false>(r); }
PL_OP(min_str) { ar_minmax_var<true, false>(r); }
PL_OP(max_b) { ar_minmax<int8_t, true>(r); }
PL_OP(max_i1) { ar_minmax<int8_t, true>(r); }
PL_OP(max_i2) { ar_minmax<int16_t, true>(r); }
PL_OP(max_i) { ar_minmax<int32_t, true>(r); }
PL_OP(max_l) { ar_minmax<int64_t, true>(r); }
PL_OP(max_f) { ar_minmax<float, true>(r); }
PL_OP(max_d) { ar_minmax<double, true>(r); }
PL_OP(max_num) { ar_minmax_var<false, true>(r); }
PL_OP(max_str) { ar_minmax_var<true, true>(r); }

PL_OP(coalesce_b) { ar_coalesce<uint8_t>(r); }
PL_OP(coalesce_i1) { ar_coalesce<int8_t>(r); }
PL_OP(coalesce_i2) { ar_coalesce<int16_t>(r); }
PL_OP(coalesce_i) { ar_coalesce<int32_t>(r); }
PL_OP(coalesce_l) { ar_coalesce<int64_t>(r); }
PL_OP(coalesce_f) { ar_coalesce<float>(r); }
PL_OP(coalesce_d) { ar_coalesce<double>(r); }
PL_OP(coalesce_num) { ar_coalesce_var<false>(r); }
PL_OP(coalesce_str) { ar_coalesce_var<true>(r); }

// The logical opcodes follow SQL's three-valued logic: AND is false when
// either operand is false, else unknown when either is unknown; OR the
// same with true; NOT of unknown is unknown.
PL_OP(and_) {
  const ArOperands o = ar_pop2(r);
  const int a = ar_truth(o.l), b = ar_truth(o.r);
  ar_put_truth(o.l, (a == 0 || b == 0) ? 0 : (a < 0 || b < 0) ? -1 : 1);
  r.ip += 1;
}

PL_OP(or_) {
  const ArOperands o = ar_pop2(r);
  const int a = ar_truth(o.l), b = ar_truth(o.r);
  ar_put_truth(o.l, (a == 1 || b == 1) ? 1 : (a < 0 || b < 0) ? -1 : 0);
  r.ip += 1;
}

PL_OP(not_) {
  ZPVar *x = &r.stack[r.top - 1];
  const int a = ar_truth(x);
  ar_put_truth(x, a < 0 ? -1 : 1 - a);
  r.ip += 1;
}
