// The NUMERIC descriptors, their operations, the casts into NUMERIC, the
// arithmetic and comparison operators and the window-frame comparators.
#include <cstring>

#include "frame/containers.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/session_state.h"
#include "types/array_iface.h"
#include "types/cast_funcs.h"
#include "types/numeric/decimal_int.h"
#include "types/numeric/int_type.h"
#include "types/numeric/numeric_type.h"
#include "types/string/char_func.h"
#include "types/type_table.h"

namespace {

inline const Decimal *dec_of(const ZPVar *v) { return reinterpret_cast<const Decimal *>(var_data(v)); }
inline int dlen(const ZPVar *v) { return static_cast<int>(v->len); }

// The flag byte and the magnitude of a NUMERIC cell whose magnitude fits 64
// bits, at any stored length (a loaded value keeps all 17 bytes); false for
// a larger magnitude or a cell of no NUMERIC length.
inline bool num_u64(const ZPVar *v, uint8_t *flag, uint64_t *mag) {
  if (v->len < 1 || v->len > DEC_MAX_LEN) return false;
  const Decimal *d = dec_of(v);
  const u128 m = dec_load(d, dlen(v));
  if ((m >> 64) != 0) return false;
  *flag = d->flag;
  *mag = static_cast<uint64_t>(m);
  return true;
}

// Writes the value num_set would write for flag and a magnitude below 2^56
// (its minimal form: the overflow mark cleared, a zero positive) straight
// into the cell's inline bytes, as var_set_bytes stores a value of up to 8
// bytes. False, with nothing written, for a larger magnitude or a cell that
// owns an object (var_set_bytes frees it first).
inline bool num_put_small(ZPVar *r, uint8_t flag, uint64_t mag) {
  if ((mag >> 56) != 0 || (r->flags2 & VAR2_OWNS_OBJ) != 0) return false;
  flag = static_cast<uint8_t>(flag & ~DEC_OVF);
  if (mag == 0) flag = static_cast<uint8_t>(flag & ~DEC_NEG);
  const uint32_t n = mag == 0 ? 2 : 1 + static_cast<uint32_t>(71 - __builtin_clzll(mag)) / 8;
  r->val.i8 = static_cast<int64_t>(static_cast<uint64_t>(flag) | mag << 8);
  r->flags = static_cast<uint8_t>((r->flags & ~(VAR_BYPTR | VAR_OBJECT)) | VAR_NOTNULL);
  r->len = n;
  return true;
}

// Applies the status of a conversion into NUMERIC.
void conv_status(int st) {
  if (st == DEC_OUT_OF_RANGE) zp_raise(ZP_ERROR, ERR_DATA_LEN);
  if (st != DEC_OK) zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
}

void parse_text(const char *t, int len, int32_t word, ZPVar *r) {
  Decimal d;
  std::memset(&d, 0, sizeof d);
  conv_status(str2numeric(t, len, &d, word));
  num_set(r, &d);
}

}  // namespace

// ---- cells -------------------------------------------------------------------------

void num_set(ZPVar *r, Decimal *d) {
  uint64_t lo, hi;
  std::memcpy(&lo, d->mag, 8);
  std::memcpy(&hi, d->mag + 8, 8);
  if (hi == 0 && (lo >> 56) == 0 && !(r->flags2 & VAR2_OWNS_OBJ)) {
    // The short results of arithmetic: d's minimal form as dec_fix_len
    // leaves it, written inline without the length scan.
    d->flag &= static_cast<uint8_t>(~DEC_OVF);
    if (lo == 0) d->flag &= static_cast<uint8_t>(~DEC_NEG);
    num_put_small(r, d->flag, lo);
    return;
  }
  const int len = dec_fix_len(d);
  d->flag &= static_cast<uint8_t>(~DEC_OVF);
  if (len <= 8) {
    uint64_t lo;
    std::memcpy(&lo, d->mag, 8);
    if (num_put_small(r, d->flag, lo)) return;
  }
  var_set_bytes(r, d, static_cast<uint32_t>(len));
}

void num_set_exact(ZPVar *r, int64_t v, int scale) {
  const uint64_t m = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  const auto flag = static_cast<uint8_t>((v < 0 ? DEC_NEG : 0) | (scale & DEC_SCALE_MASK));
  if (num_put_small(r, flag, m)) return;
  Decimal d;
  std::memset(&d, 0, sizeof d);
  d.flag = flag;
  std::memcpy(d.mag, &m, 8);
  num_set(r, &d);
}

void num_get(const ZPVar *v, Decimal *d) {
  std::memset(d, 0, sizeof *d);
  uint32_t n = v->len;
  if (n > DEC_MAX_LEN) n = DEC_MAX_LEN;
  std::memcpy(d, var_data(v), n);
}


// ---- descriptor operations ------------------------------------------------------------

int numeric_cmp(const char *a, int alen, const char *b, int blen) {
  return numeric_cmp(reinterpret_cast<const Decimal *>(a), alen, reinterpret_cast<const Decimal *>(b),
                     blen);
}

void numeric_output(ZPVar *v, SessionState *session) {
  if (var_is_null(v)) {
    ix_send_framed(session, nullptr, 0);
    return;
  }
  char t[DEC_STR_SIZE];
  const int n = numeric2str(dec_of(v), dlen(v), t);
  ix_send_framed(session, t, static_cast<uint32_t>(n));
}

void str_to_n(ZPVar *src, int modifier, ZPVar *r) {
  if (var_is_null(src) || src->len == 0) return var_set_null(r);
  parse_text(var_data(src), dlen(src), modifier, r);
}

void numeric_in(ZPVar *src, int modifier, ZPVar *r) { str_to_n(src, modifier, r); }

void numeric_out(ZPVar *src, int, ZPVar *r) {
  if (var_is_null(src)) return var_set_null(r);
  char t[DEC_STR_SIZE];
  const int n = numeric2str(dec_of(src), dlen(src), t);
  var_set_bytes(r, t, static_cast<uint32_t>(n));
}

void num_to_str(ZPVar *src, int modifier, ZPVar *r) {
  numeric_out(src, modifier, r);
  str_cast_fit(r, modifier);
}

void numeric_import(const char *text, int, int len, int, ZPVar *r) {
  if (len <= 0) return var_set_null(r);
  Decimal d;
  std::memset(&d, 0, sizeof d);
  conv_status(str2numeric(text, len, &d, -1));
  dec_fix_len(&d);
  var_set_bytes(r, &d, DEC_MAX_LEN);  // a loaded value keeps the full length
}

void numeric_restore(const char *bytes, ZPVar *r, int len, const CharSet *) {
  if (len < 0 || len > DEC_MAX_LEN) zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
  var_set_bytes(r, bytes, static_cast<uint32_t>(len));
}

// The SQL literal of a stored NUMERIC: the text of the len stored bytes at
// the cursor.
void numeric_modify(XString *out, const char **cursor, int len) {
  Decimal d;
  std::memset(&d, 0, sizeof d);
  const int n = len < 0 ? 0 : (len > DEC_MAX_LEN ? DEC_MAX_LEN : len);
  std::memcpy(&d, *cursor, static_cast<size_t>(n));
  char t[DEC_STR_SIZE];
  numeric2str(&d, n < 2 ? 2 : n, t);
  *out += t;
  *cursor += len;
}

void cast_str_to_num_array(ZPVar *src, int modifier, ZPVar *r) {
  if (var_is_null(src) || src->len == 0) return var_set_null(r);
  // The array reader hands each element's text to str_to_n; the element
  // descriptor carries no length word of its own.
  (void)modifier;
  ArrayInMeta meta{get_sys_type(TID_NUM), -1, ',', str_to_n};
  array_inout(src, &meta, r);
}

void numeric_import_arr(const char *text, int, int len, int, ZPVar *r) {
  ix_import_arr(text, len, r, cast_str_to_num_array);
}

void numeric_restore_arr(const char *bytes, ZPVar *r, int len, const CharSet *) {
  ix_restore_arr(bytes, r, len);
}

// ---- casts into NUMERIC -------------------------------------------------------------

namespace {

// An integer as a NUMERIC of scale 0 at its minimal length: the sign and the
// magnitude, which always fits 64 bits (the smallest BIGINT included).
void num_set_int(ZPVar *r, int64_t v) {
  const uint64_t m = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  if (num_put_small(r, v < 0 ? DEC_NEG : 0, m)) return;
  Decimal d;
  d.flag = v < 0 ? DEC_NEG : 0;
  std::memcpy(d.mag, &m, 8);
  const int n = m == 0 ? 1 : (71 - __builtin_clzll(m)) / 8;
  var_set_bytes(r, &d, static_cast<uint32_t>(1 + n));
}

}  // namespace

// Without a precision and scale (modifier -1) the integer is taken as it is;
// a modifier goes through the checked conversion.
#define ZP_INT_TO_NUM(N, T, W, conv)                      \
  void N##_to_num(ZPVar *src, int modifier, ZPVar *r) {   \
    if (var_is_null(src)) return var_set_null(r);         \
    if (modifier == -1) return num_set_int(r, ix_get(src, W)); \
    Decimal d;                                            \
    std::memset(&d, 0, sizeof d);                         \
    if (conv(static_cast<T>(ix_get(src, W)), &d, modifier) != DEC_OK) \
      zp_raise(ZP_ERROR, ERR_DATA_LEN);                   \
    num_set(r, &d);                                       \
  }
ZP_INT_TO_NUM(i1, int8_t, 1, i12numeric)
ZP_INT_TO_NUM(i2, int16_t, 2, i22numeric)
ZP_INT_TO_NUM(i4, int32_t, 4, i42numeric)
ZP_INT_TO_NUM(i8, int64_t, 8, i82numeric)
#undef ZP_INT_TO_NUM

void r4_to_num(ZPVar *src, int modifier, ZPVar *r) {
  if (var_is_null(src)) return var_set_null(r);
  float f;
  std::memcpy(&f, var_data(src), 4);
  Decimal d;
  std::memset(&d, 0, sizeof d);
  if (r42numeric(f, &d, modifier) != DEC_OK) zp_raise(ZP_ERROR, ERR_DATA_LEN);
  num_set(r, &d);
}

void r8_to_num(ZPVar *src, int modifier, ZPVar *r) {
  if (var_is_null(src)) return var_set_null(r);
  double x;
  std::memcpy(&x, var_data(src), 8);
  Decimal d;
  std::memset(&d, 0, sizeof d);
  if (r82numeric(x, &d, modifier) != DEC_OK) zp_raise(ZP_ERROR, ERR_DATA_LEN);
  num_set(r, &d);
}

namespace {

// Contract: the common widening of a small value (an integer compared with
// a NUMERIC of some scale) under modifier: the magnitude m of a value of
// flag f times 10^k in machine integers into *x, true when the modifier has
// a scale at or above f's, k is at most 19 and the precision holds as
// numeric_adj_scale checks it. False for anything else (a narrowing scale,
// no scale, a precision it would not meet), which num_to_n leaves to the
// general path, the only one that rounds or raises.
inline bool num_widen(uint8_t f, uint64_t m, int modifier, u128 *x) {
  const int s = modifier & 0xFFFF;
  if (s == 0xFFFF || s > DEC_MAX_PREC) return false;
  const int k = s - (f & DEC_SCALE_MASK);
  if (k < 0 || k > 19) return false;
  *x = static_cast<u128>(m) * static_cast<uint64_t>(dec_pow10[k]);
  const int p = static_cast<int>(static_cast<uint32_t>(modifier) >> 16);
  return modifier <= 0xFFFF || p > DEC_MAX_PREC || *x < dec_pow10[p];
}

}  // namespace

bool num_exact_of(const char *p, int len, int64_t *v, int *scale) {
  if (len < 1 || len > DEC_MAX_LEN) return false;
  const auto *d = reinterpret_cast<const Decimal *>(p);
  if ((d->flag & DEC_OVF) != 0) return false;
  const u128 m = dec_load(d, len);
  if ((m >> 63) != 0) return false;
  *v = (d->flag & DEC_NEG) ? -static_cast<int64_t>(m) : static_cast<int64_t>(m);
  *scale = d->flag & DEC_SCALE_MASK;
  return true;
}

bool num_exact_adj(int64_t v, int scale, int modifier, int64_t *out, int *out_scale) {
  if ((modifier & 0xFFFF) == 0xFFFF) {
    *out = v;
    *out_scale = scale;
    return true;
  }
  const uint64_t m = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  u128 x = 0;
  if (!num_widen(static_cast<uint8_t>(scale), m, modifier, &x) || (x >> 63) != 0) return false;
  *out = v < 0 ? -static_cast<int64_t>(x) : static_cast<int64_t>(x);
  *out_scale = modifier & 0xFFFF;
  return true;
}

void num_to_n(ZPVar *src, int modifier, ZPVar *r) {
  if (var_is_null(src)) return var_set_null(r);
  // The widening of a small value in machine integers (num_widen); the
  // general path below gives the same values and errors for the rest.
  uint8_t f = 0;
  uint64_t m = 0;
  u128 x = 0;
  if (num_u64(src, &f, &m) && num_widen(f, m, modifier, &x) && (x >> 64) == 0 &&
      num_put_small(r, static_cast<uint8_t>((modifier & 0xFFFF) | (f & DEC_NEG)), static_cast<uint64_t>(x)))
    return;
  Decimal d;
  // A modifier without a scale half (-1 among them) changes nothing, as
  // numeric_adj_scale would keep the value: it is copied as it is.
  if ((modifier & 0xFFFF) == 0xFFFF) {
    num_get(src, &d);
  } else if (numeric_adj_scale(dec_of(src), dlen(src), modifier, &d) != DEC_OK) {
    var_set_null(r);
    zp_raise(ZP_ERROR, ERR_DATA_LEN);
  }
  num_set(r, &d);
}

// ---- operators --------------------------------------------------------------------

// Contract: the sign of numeric_cmp. Two operands of one flag byte
// (sign and scale) whose magnitudes fit 64 bits, a column against a
// constant of its scale, compare their magnitudes directly (inverted when
// negative). Of one sign, of any length, and with magnitudes that fit 64
// bits (a NUMERIC(15,2) column against an integer constant, a constant at
// full length), the magnitude of the smaller scale is aligned in 64 bits;
// where that overflows it is the larger, as in numeric_cmp's 128-bit
// alignment. The rest is left to numeric_cmp.
int numeric_order(const char *a, int la, const char *b, int lb) {
  const auto *dx = reinterpret_cast<const Decimal *>(a), *dy = reinterpret_cast<const Decimal *>(b);
  if (la >= 1 && la <= 9 && lb >= 1 && lb <= 9 && dx->flag == dy->flag) {
    const uint64_t A = static_cast<uint64_t>(dec_load(dx, la)), B = static_cast<uint64_t>(dec_load(dy, lb));
    const int c = A > B ? 1 : (A < B ? -1 : 0);
    return (dx->flag & DEC_NEG) ? -c : c;
  }
  if (la < 1 || la > DEC_MAX_LEN || lb < 1 || lb > DEC_MAX_LEN || ((dx->flag ^ dy->flag) & DEC_NEG) != 0)
    return numeric_cmp(dx, la, dy, lb);
  const u128 A128 = dec_load(dx, la), B128 = dec_load(dy, lb);
  if (((A128 | B128) >> 64) != 0) return numeric_cmp(dx, la, dy, lb);
  uint64_t A = static_cast<uint64_t>(A128), B = static_cast<uint64_t>(B128);
  const int sx = dx->flag & DEC_SCALE_MASK, sy = dy->flag & DEC_SCALE_MASK;
  const int neg = (dx->flag & DEC_NEG) != 0 ? -1 : 1;
  if (sx != sy) {
    uint64_t &lo = sx < sy ? A : B;
    const int d = sx < sy ? sy - sx : sx - sy;
    // 10^19 is the largest power of ten in 64 bits; a nonzero magnitude
    // times a larger one exceeds every 64-bit magnitude.
    if (lo != 0 && (d > 19 || __builtin_mul_overflow(lo, static_cast<uint64_t>(dec_pow10[d]), &lo)))
      return neg * (sx < sy ? 1 : -1);
  }
  return neg * (A > B ? 1 : (A < B ? -1 : 0));
}

namespace {

typedef int (*DecOp)(const Decimal *, int, const Decimal *, int, Decimal *);

void arith(SysFuncArgs *a, ZPVar *r, DecOp op, bool divides) {
  if (var_is_null(&a->args[0]) || var_is_null(&a->args[1])) return var_set_null(r);
  Decimal d;
  std::memset(&d, 0, sizeof d);
  const int st = op(dec_of(&a->args[0]), dlen(&a->args[0]), dec_of(&a->args[1]), dlen(&a->args[1]), &d);
  if (st == DEC_DIV_ZERO && divides) return ix_div_zero(r);
  num_set(r, &d);
  if (st == DEC_OUT_OF_RANGE) zp_raise(ZP_ERROR, ERR_DATA_LEN);
}

// NULL when either operand is NULL, else the truth of p over the order
// numeric_order gives.
template <class P>
void compare(SysFuncArgs *a, ZPVar *r, P p) {
  const ZPVar *x = &a->args[0], *y = &a->args[1];
  if (var_is_null(x) || var_is_null(y)) return var_set_null(r);
  ix_set_bool(r, p(numeric_order(var_data(x), dlen(x), var_data(y), dlen(y))));
}

}  // namespace

void numeric_add_n(SysFuncArgs *a, ZPVar *r) { arith(a, r, numeric_add, false); }
void numeric_sub_n(SysFuncArgs *a, ZPVar *r) { arith(a, r, numeric_sub, false); }
void numeric_mul_n(SysFuncArgs *a, ZPVar *r) { arith(a, r, numeric_mul, false); }
void numeric_div_n(SysFuncArgs *a, ZPVar *r) { arith(a, r, numeric_div, true); }
// MOD and %: the remainder of the truncating division, with the sign of the
// dividend and the larger operand scale (numeric_mod); a zero divisor applies
// the division-by-zero setting, NULL gives NULL.
// Operands of one scale whose magnitudes fit 64 bits (every integer cast to
// NUMERIC) are divided by the machine and the result written inline when it
// is short: the value numeric_mod gives, without its 128-bit loads and the
// general cell store. Others, a zero divisor and NULL go through arith.
void numeric_mod_n(SysFuncArgs *a, ZPVar *r) {
  const ZPVar *x = &a->args[0], *y = &a->args[1];
  uint8_t fx = 0, fy = 0;
  uint64_t A = 0, B = 0;
  if (!var_is_null(x) && !var_is_null(y) && num_u64(x, &fx, &A) && num_u64(y, &fy, &B) && B != 0 &&
      ((fx ^ fy) & DEC_SCALE_MASK) == 0) {
    // A 32-bit division is several times faster where both operands fit.
    const uint64_t R = ((A | B) >> 32) == 0 ? static_cast<uint32_t>(A) % static_cast<uint32_t>(B) : A % B;
    if (num_put_small(r, static_cast<uint8_t>(fx & (DEC_NEG | DEC_SCALE_MASK)), R)) return;
  }
  arith(a, r, numeric_mod, true);
}

void numeric_sadd(SysFuncArgs *a, ZPVar *r) {
  if (ix_any_null(a, 1, r)) return;
  Decimal d;
  num_get(&a->args[0], &d);
  num_set(r, &d);
}

void numeric_ssub(SysFuncArgs *a, ZPVar *r) {
  if (ix_any_null(a, 1, r)) return;
  Decimal d;
  num_get(&a->args[0], &d);
  d.flag ^= DEC_NEG;
  num_set(r, &d);  // a zero stays positive
}

void numeric_e_cmp_n(SysFuncArgs *a, ZPVar *r) { compare(a, r, [](int c) { return c == 0; }); }
void numeric_ne_cmp_n(SysFuncArgs *a, ZPVar *r) { compare(a, r, [](int c) { return c != 0; }); }
void numeric_l_cmp_n(SysFuncArgs *a, ZPVar *r) { compare(a, r, [](int c) { return c < 0; }); }
void numeric_le_cmp_n(SysFuncArgs *a, ZPVar *r) { compare(a, r, [](int c) { return c <= 0; }); }
void numeric_g_cmp_n(SysFuncArgs *a, ZPVar *r) { compare(a, r, [](int c) { return c > 0; }); }
void numeric_ge_cmp_n(SysFuncArgs *a, ZPVar *r) { compare(a, r, [](int c) { return c >= 0; }); }

// ---- window-frame comparators ---------------------------------------------------------

namespace {

int int_as_dec(const void *p, int width, Decimal *d) {
  std::memset(d, 0, sizeof *d);
  const char *c = static_cast<const char *>(p);
  switch (width) {
    case 1: return i12numeric(static_cast<int8_t>(c[0]), d, -1);
    case 2: { int16_t x; std::memcpy(&x, c, 2); return i22numeric(x, d, -1); }
    case 4: { int32_t x; std::memcpy(&x, c, 4); return i42numeric(x, d, -1); }
    default: { int64_t x; std::memcpy(&x, c, 8); return i82numeric(x, d, -1); }
  }
}

}  // namespace

int w_numeric_cmp_int_op(const void *dec, int len, const void *p, int width) {
  if (!dec || !p) return dec ? -1 : (p ? 1 : 0);
  Decimal d;
  int_as_dec(p, width, &d);
  return numeric_cmp(static_cast<const Decimal *>(dec), len, &d, DEC_MAX_LEN);
}

int w_int_cmp_numeric_op(const void *p, int width, const void *dec, int len) {
  return -w_numeric_cmp_int_op(dec, len, p, width);
}

// Contract: a NUMERIC key against a FLOAT (4 bytes) or DOUBLE bound,
// exactly: neither is rounded to the other's type. NaN and +infinity lie
// above every NUMERIC, -infinity below; a null pointer (NULL) above all.
int w_numeric_cmp_r_op(const void *dec, int len, const void *p, int width) {
  if (!dec || !p) return dec ? -1 : (p ? 1 : 0);
  double v;
  if (width == 4) {
    float f;
    std::memcpy(&f, p, 4);
    v = f;
  } else {
    std::memcpy(&v, p, 8);
  }
  return numeric_cmp_r8(static_cast<const Decimal *>(dec), len, v);
}

int w_r_cmp_numeric_op(const void *p, int width, const void *dec, int len) {
  return -w_numeric_cmp_r_op(dec, len, p, width);
}

// ---- descriptors ------------------------------------------------------------------------

TType *make_type_numeric() {
  TType *t = static_cast<TType *>(mc_alloc0(&cata_mem.head, sizeof(TType)));
  t->name = mc_strdup(&cata_mem.head, "NUMERIC");
  t->type_id = TID_NUM;
  t->fixed_size = -1;
  t->compare = numeric_cmp;
  t->output = numeric_output;
  t->in = numeric_in;
  t->out = numeric_out;
  t->import = numeric_import;
  t->modify = numeric_modify;
  t->restore = numeric_restore;
  return t;
}

TType *make_type_num_array() {
  TArrType *t = static_cast<TArrType *>(mc_alloc0(&cata_mem.head, sizeof(TArrType)));
  t->name = mc_strdup(&cata_mem.head, "NUMERIC[]");
  t->type_id = TID_ARR_BASE + TID_NUM;
  t->base_type_id = TID_ARRAY;
  t->fixed_size = 16;
  t->is_large = 1;
  t->delimiter = ',';
  t->compare = array_compare;
  t->output = array_output;
  t->in = numeric_in;
  t->out = numeric_out;
  t->import = numeric_import_arr;
  t->modify = modify_array;
  t->restore = numeric_restore_arr;
  t->cast_from_text = cast_str_to_num_array;
  return t;
}
