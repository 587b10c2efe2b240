// The DOUBLE type module: descriptors of DOUBLE and DOUBLE[], the descriptor
// operations, the comparison, arithmetic and BETWEEN handlers, the casts into
// DOUBLE and the window frame comparators; also the helpers both
// floating-point modules share.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "frame/containers.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "frame/session_state.h"
#include "types/array_iface.h"
#include "types/cast_funcs.h"
#include "types/numeric/decimal.h"
#include "types/numeric/double.h"
#include "types/numeric/double_int.h"
#include "types/numeric/fp_shortest.h"
#include "types/type_table.h"

// ---- shared helpers -------------------------------------------------------------

SessionState *fp_session() {
  Thd *thd = curr_thd();
  return thd ? thd->conn : nullptr;
}

int fp_compat_mode() {
  SessionState *s = fp_session();
  return s ? static_cast<int>(s->compat_mode) : static_cast<int>(FP_COMPAT_NONE);
}

void fp_send_framed(SessionState *dbc, const void *data, uint32_t len) {
  char buf[4 + 32];
  buf[0] = static_cast<char>(len >> 24);
  buf[1] = static_cast<char>(len >> 16);
  buf[2] = static_cast<char>(len >> 8);
  buf[3] = static_cast<char>(len);
  if (len) std::memcpy(buf + 4, data, len);
  dbc_send(dbc, buf, static_cast<int>(4 + len));
}

void fp_set_text(ZPVar *r, const char *s, int n) { var_set_bytes(r, s, static_cast<uint32_t>(n)); }

namespace {

int hex_val(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void send_null(SessionState *dbc) { fp_send_framed(dbc, nullptr, 0); }

}  // namespace

// Reads 'H' followed by exactly 2 * n hexadecimal digits into n bytes in
// memory order; raises 71 otherwise.
void fp_read_hex_image(const char *digits, uint32_t ndigits, void *out, int n) {
  if (ndigits != static_cast<uint32_t>(2 * n)) zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
  uint8_t *b = static_cast<uint8_t *>(out);
  for (int i = 0; i < n; ++i) {
    const int hi = hex_val(digits[2 * i]), lo = hex_val(digits[2 * i + 1]);
    if (hi < 0 || lo < 0) zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
    b[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
}

// Reads the text of a CHAR cell with atof_zp through a NUL-terminated copy
// (on the stack below `stack_max` bytes).
double fp_read_text(const ZPVar *src, int stack_max) {
  const uint32_t n = src->len;
  const char *t = var_data(src);
  char stack[64];
  if (static_cast<int>(n) < stack_max && n < sizeof(stack)) {
    std::memcpy(stack, t, n);
    stack[n] = '\0';
    return atof_zp(stack, static_cast<int>(n));
  }
  char *buf = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(n) + 1));
  std::memcpy(buf, t, n);
  buf[n] = '\0';
  double d;
  try {
    d = atof_zp(buf, static_cast<int>(n));
  } catch (...) {
    mc_free(buf);
    throw;
  }
  mc_free(buf);
  return d;
}

// ---- descriptor operations ----------------------------------------------------------

int double_cmp(const char *a, int, const char *b, int) {
  if (!a || !b) return a ? -1 : (b ? 1 : 0);
  return fp_order(r8_at(a), r8_at(b));
}

void double_output(ZPVar *v, SessionState *session) {
  const char *p = nullptr;
  if (!var_is_null(v)) p = (v->flags & VAR_BYPTR) ? static_cast<const char *>(v->val.ptr) : v->val.bytes;
  if (!p) {
    send_null(session);
    return;
  }
  const double d = r8_at(p);
  if (session->result_char) {
    char text[DOUBLE_SHORTEST_DECIMAL_LEN];
    const int n = double_to_shortest_decimal_bufn(d, text);
    fp_send_framed(session, text, static_cast<uint32_t>(n));
    return;
  }
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  uint8_t be[8];
  for (int i = 0; i < 8; ++i) be[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  fp_send_framed(session, be, 8);
}

void str_to_r8(ZPVar *src, int, ZPVar *result) {
  if (var_is_null(src)) {
    var_set_null(result);
    return;
  }
  const char *t = var_data(src);
  if (src->len > 0 && (t[0] == 'H' || t[0] == 'h')) {
    double d;
    fp_read_hex_image(t + 1, src->len - 1, &d, 8);
    set_r8(result, d);
    return;
  }
  set_r8(result, fp_read_text(src, 64));
}

void double_in(ZPVar *src, int modifier, ZPVar *result) { str_to_r8(src, modifier, result); }

void double_out(ZPVar *src, int, ZPVar *result) {
  if (var_is_null(src)) {
    var_set_null(result);
    return;
  }
  char text[DOUBLE_SHORTEST_DECIMAL_LEN];
  const int n = double_to_shortest_decimal_bufn(r8_of(src), text);
  fp_set_text(result, text, n);
}

// strtod of `len` bytes through a NUL-terminated copy.
double fp_strtod_n(const char *text, int len) {
  char stack[64];
  char *buf = stack;
  if (len >= static_cast<int>(sizeof(stack))) buf = static_cast<char *>(mc_alloc(curr_mem(), len + 1));
  std::memcpy(buf, text, len);
  buf[len] = '\0';
  const double d = std::strtod(buf, nullptr);
  if (buf != stack) mc_free(buf);
  return d;
}

void double_import(const char *text, int, int len, int, ZPVar *result) {
  if (len < 1) {
    var_set_null(result);
    return;
  }
  set_r8(result, fp_strtod_n(text, len));
}

void double_modify(XString *out, const char **cursor, int) {
  char text[DOUBLE_SHORTEST_DECIMAL_LEN];
  double_to_shortest_decimal_buf(r8_at(*cursor), text);
  *out += text;
  *cursor += 8;
}

void double_restore(const char *bytes, ZPVar *result, int len, const CharSet *) {
  if (len < 0 || len > 8) zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
  fp_prep(result);
  result->val.i8 = 0;
  if (len) std::memcpy(result->val.bytes, bytes, len);
  result->len = static_cast<uint32_t>(len);
}

// ---- arrays ------------------------------------------------------------------------

void cast_str_to_r8_array(ZPVar *src, int, ZPVar *result) {
  if (var_is_null(src) || src->len == 0) {
    var_set_null(result);
    return;
  }
  const ArrayInMeta meta{SysTypeR8, 8, ',', str_to_r8};
  array_inout(src, &meta, result);
}

// Runs an array text cast over an imported text field.
void fp_import_arr(const char *text, int len, ZPVar *result, TypeConvFn cast) {
  if (len < 1) {
    var_set_null(result);
    return;
  }
  ZPVar t{};
  var_set_bytes(&t, text, static_cast<uint32_t>(len));
  try {
    cast(&t, -1, result);
  } catch (...) {
    var_free(&t);
    throw;
  }
  var_free(&t);
}

void double_import_arr(const char *text, int, int len, int, ZPVar *result) {
  fp_import_arr(text, len, result, cast_str_to_r8_array);
}

// Wraps stored array bytes, unchanged, in a 16-byte array reference.
void fp_restore_arr(const char *bytes, ZPVar *result, int len) {
  char *ref = static_cast<char *>(mc_alloc0(curr_mem(), 16));
  ref[0] = '*';
  const int32_t n = len;
  std::memcpy(ref + 4, &n, 4);
  std::memcpy(ref + 8, &bytes, sizeof(bytes));
  if (result->flags2 & VAR2_OWNS_OBJ) var_clear(result);
  result->val.ptr = ref;
  result->flags = static_cast<uint8_t>(result->flags | VAR_OBJECT | VAR_BYPTR | VAR_NOTNULL);
  result->flags2 = static_cast<uint8_t>(result->flags2 | VAR2_OWNS_OBJ);
  result->len = 16;
}

void double_restore_arr(const char *bytes, ZPVar *result, int len, const CharSet *) {
  fp_restore_arr(bytes, result, len);
}

// ---- builders -------------------------------------------------------------------------

namespace {

TType *new_fp_type(const char *name, int32_t id, int32_t size) {
  TType *t = static_cast<TType *>(mc_alloc0(&cata_mem.head, sizeof(TType)));
  t->name = mc_strdup(&cata_mem.head, name);
  t->type_id = id;
  t->fixed_size = size;
  return t;
}

}  // namespace

TArrType *fp_new_arr_type(const char *name, int32_t id) {
  TArrType *t = static_cast<TArrType *>(mc_alloc0(&cata_mem.head, sizeof(TArrType)));
  t->name = mc_strdup(&cata_mem.head, name);
  t->type_id = id;
  t->fixed_size = 16;
  t->base_type_id = TID_ARRAY;
  t->is_large = 1;
  t->compare = array_compare;
  t->output = array_output;
  t->modify = modify_array;
  t->delimiter = ',';
  return t;
}

TType *make_type_double() {
  TType *t = new_fp_type("DOUBLE", TID_R8, 8);
  t->compare = double_cmp;
  t->output = double_output;
  t->in = double_in;
  t->out = double_out;
  t->import = double_import;
  t->modify = double_modify;
  t->restore = double_restore;
  return t;
}

TType *make_type_double_array() {
  TArrType *t = fp_new_arr_type("DOUBLE[]", TID_ARR_BASE + TID_R8);
  t->in = double_in;
  t->out = double_out;
  t->import = double_import_arr;
  t->restore = double_restore_arr;
  t->cast_from_text = cast_str_to_r8_array;
  return t;
}

// ---- operators ------------------------------------------------------------------------

namespace {

inline bool r8_args(SysFuncArgs *a, ZPVar *r, double *x, double *y) {
  if (fp_any_null(a, 2, r)) return false;
  *x = r8_of(&a->args[0]);
  *y = r8_of(&a->args[1]);
  return true;
}

}  // namespace

#define ZP_R8_CMP(fn, test)                 \
  void fn(SysFuncArgs *a, ZPVar *r) {       \
    double x, y;                            \
    if (!r8_args(a, r, &x, &y)) return;     \
    const int c = fp_order(x, y);           \
    set_bool(r, test);                      \
  }
ZP_R8_CMP(double_e_cmp_d, c == 0)
ZP_R8_CMP(double_ne_cmp_d, c != 0)
ZP_R8_CMP(double_l_cmp_d, c < 0)
ZP_R8_CMP(double_g_cmp_d, c > 0)
ZP_R8_CMP(double_le_cmp_d, c <= 0)
ZP_R8_CMP(double_ge_cmp_d, c >= 0)
#undef ZP_R8_CMP

// The overflow and underflow checks of the arithmetic, shared with FLOAT
// (which passes its single-precision operands and result widened).
void fp_check_add(bool r_inf, bool x_inf, bool y_inf) {
  if (r_inf && !x_inf && !y_inf) zp_raise(ZP_ERROR, ERR_FPE);
}

void double_add_d(SysFuncArgs *a, ZPVar *r) {
  double x, y;
  if (!r8_args(a, r, &x, &y)) return;
  const double z = x + y;
  fp_check_add(std::isinf(z), std::isinf(x), std::isinf(y));
  set_r8(r, z);
}

void double_sub_d(SysFuncArgs *a, ZPVar *r) {
  double x, y;
  if (!r8_args(a, r, &x, &y)) return;
  const double z = x - y;
  fp_check_add(std::isinf(z), std::isinf(x), std::isinf(y));
  set_r8(r, z);
}

void double_mul_d(SysFuncArgs *a, ZPVar *r) {
  double x, y;
  if (!r8_args(a, r, &x, &y)) return;
  const double z = x * y;
  fp_check_add(std::isinf(z), std::isinf(x), std::isinf(y));
  if (z == 0 && x != 0 && y != 0) zp_raise(ZP_ERROR, ERR_FPE);
  set_r8(r, z);
}

// A zero divisor: NULL and a notice when error_for_division_zero is off,
// else error 5. Returns true when the caller should stop.
bool fp_div_zero(ZPVar *r) {
  if (!error_for_division_zero) {
    var_set_null(r);
    zp_notice(ERR_DIV_ZERO);
    return true;
  }
  zp_raise(ZP_ERROR, ERR_DIV_ZERO);
  return true;
}

void double_div_d(SysFuncArgs *a, ZPVar *r) {
  double x, y;
  if (!r8_args(a, r, &x, &y)) return;
  if (y == 0) {
    fp_div_zero(r);
    return;
  }
  const double z = x / y;
  if (std::isinf(z) && !std::isinf(x)) zp_raise(ZP_ERROR, ERR_FPE);
  if (z == 0 && x != 0 && !std::isinf(y)) zp_raise(ZP_ERROR, ERR_FPE);
  set_r8(r, z);
}

void double_sadd(SysFuncArgs *a, ZPVar *r) {
  if (fp_any_null(a, 1, r)) return;
  set_r8(r, r8_of(&a->args[0]));
}

void double_ssub(SysFuncArgs *a, ZPVar *r) {
  if (fp_any_null(a, 1, r)) return;
  const double x = r8_of(&a->args[0]);
  set_r8(r, x == 0 ? x : -x);
}

#define ZP_R8_BETWEEN(fn, lo_op, hi_op)                                  \
  void fn(SysFuncArgs *a, ZPVar *r) {                                    \
    if (fp_any_null(a, 3, r)) return;                                    \
    const double x = r8_of(&a->args[0]), lo = r8_of(&a->args[1]),        \
                 hi = r8_of(&a->args[2]);                                \
    set_bool(r, (lo lo_op x) && (x hi_op hi));                           \
  }
ZP_R8_BETWEEN(r8_between00, <, <)
ZP_R8_BETWEEN(r8_between01, <, <=)
ZP_R8_BETWEEN(r8_between10, <=, <)
ZP_R8_BETWEEN(r8_between11, <=, <=)
#undef ZP_R8_BETWEEN

// ---- casts into DOUBLE --------------------------------------------------------------------

void bin_to_r8(ZPVar *src, int, ZPVar *result) {
  if (var_is_null(src)) {
    var_set_null(result);
    return;
  }
  if (src->len != 8) zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
  // The bytes are read through the cell (inline or by pointer) and kept
  // inline, where every reader of the value looks.
  set_r8(result, r8_at(var_data(src)));
}

#define ZP_INT_TO_R8(fn, T)                  \
  void fn(ZPVar *src, int, ZPVar *result) {  \
    if (var_is_null(src)) {                  \
      var_set_null(result);                  \
      return;                                \
    }                                        \
    T v;                                     \
    std::memcpy(&v, src->val.bytes, sizeof(T)); \
    set_r8(result, static_cast<double>(v));  \
  }
ZP_INT_TO_R8(i1_to_r8, int8_t)
ZP_INT_TO_R8(i2_to_r8, int16_t)
ZP_INT_TO_R8(i4_to_r8, int32_t)
ZP_INT_TO_R8(i8_to_r8, int64_t)
#undef ZP_INT_TO_R8

void num_to_r8(ZPVar *src, int, ZPVar *result) {
  if (var_is_null(src)) {
    var_set_null(result);
    return;
  }
  set_r8(result, numeric2r8(reinterpret_cast<const Decimal *>(var_data(src)), static_cast<int>(src->len)));
}

void r4_to_r8(ZPVar *src, int, ZPVar *result) {
  if (var_is_null(src)) {
    var_set_null(result);
    return;
  }
  set_r8(result, static_cast<double>(r4_of(src)));
}

// ---- window RANGE frame comparators -------------------------------------------------------

// Contract: a FLOAT or DOUBLE key (by its size) against a FLOAT or DOUBLE
// bound, in the order of the sort: a null pointer (NULL) above every value,
// NaN above every number and equal to NaN, -0 equal to +0. FLOAT widens to
// DOUBLE exactly.
int w_doule_cmp_float_op(const char *left, int lsize, const char *right, int rsize) {
  if (!left) return right ? 1 : 0;
  if (!right) return -1;
  const double l = lsize == 4 ? r4_at(left) : r8_at(left);
  const double r = rsize == 4 ? r4_at(right) : r8_at(right);
  return fp_order(l, r);
}

// Contract: a FLOAT or DOUBLE key against an integer bound of 1, 2, 4 or 8
// bytes, exactly (a BIGINT is not rounded to a double): NULL and NaN as in
// w_doule_cmp_float_op, the infinities beyond every integer.
int w_doule_cmp_int_op(const char *left, int lsize, const char *right, int rsize) {
  if (!left) return right ? 1 : 0;
  if (!right) return -1;
  const double l = lsize == 4 ? r4_at(left) : r8_at(left);
  int64_t r;
  switch (rsize) {
    case 1: r = static_cast<int8_t>(right[0]); break;
    case 2: { int16_t v; std::memcpy(&v, right, 2); r = v; break; }
    case 4: { int32_t v; std::memcpy(&v, right, 4); r = v; break; }
    default: std::memcpy(&r, right, 8); break;
  }
  if (std::isnan(l) || l >= 0x1p63) return 1;
  if (l < -0x1p63) return -1;
  // l lies within (t - 1, t + 1) of its integer part t, which is exact.
  const double tl = std::trunc(l);
  const int64_t t = static_cast<int64_t>(tl);
  if (t != r) return t < r ? -1 : 1;
  return l > tl ? 1 : (l < tl ? -1 : 0);
}
