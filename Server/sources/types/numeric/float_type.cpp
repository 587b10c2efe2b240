// The FLOAT type module: descriptors of FLOAT and FLOAT[], the descriptor
// operations, the comparison, arithmetic and BETWEEN handlers and the casts
// into FLOAT. Arithmetic is done in single precision and widened to DOUBLE.
#include <cmath>
#include <cstring>

#include "frame/containers.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/session_state.h"
#include "types/array_iface.h"
#include "types/cast_funcs.h"
#include "types/numeric/decimal.h"
#include "types/numeric/double.h"
#include "types/numeric/double_int.h"
#include "types/numeric/fp_shortest.h"
#include "types/type_table.h"

// ---- descriptor operations ----------------------------------------------------------

int float_cmp(const char *a, int, const char *b, int) {
  // A null pointer sorts after a value: with only b null the result is -1, with only a null it is
  // 1, and two nulls are equal.
  if (!a || !b) return a ? -1 : (b ? 1 : 0);
  return fp_order(r4_at(a), r4_at(b));
}

void float_output(ZPVar *v, SessionState *session) {
  if (var_is_null(v)) {
    fp_send_framed(session, nullptr, 0);
    return;
  }
  const float f = r4_of(v);
  if (session->result_char) {
    char text[FLOAT_SHORTEST_DECIMAL_LEN];
    const int n = float_to_shortest_decimal_bufn(f, text);
    fp_send_framed(session, text, static_cast<uint32_t>(n));
    return;
  }
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  uint8_t be[4];
  // Sends the most significant byte first whatever the byte order of the host: 1.0 has the bits
  // 0x3f800000 and goes out as 3f 80 00 00.
  for (int i = 0; i < 4; ++i) be[i] = static_cast<uint8_t>(bits >> (24 - 8 * i));
  fp_send_framed(session, be, 4);
}

void str_to_r4(ZPVar *src, int, ZPVar *result) {
  if (var_is_null(src)) {
    var_set_null(result);
    return;
  }
  const char *t = var_data(src);
  // The length test comes first so that empty text is not read at t[0]. After the H marker the
  // remaining len - 1 characters are the hexadecimal image of the four bytes of the float, taken
  // as they are and not parsed as a number.
  if (src->len > 0 && (t[0] == 'H' || t[0] == 'h')) {
    float f;
    fp_read_hex_image(t + 1, src->len - 1, &f, 4);
    set_r4(result, f);
    return;
  }
  // Rounded to float without a range check: "1e300" becomes Infinity.
  set_r4(result, static_cast<float>(fp_read_text(src, 32)));
}

void float_in(ZPVar *src, int modifier, ZPVar *result) { str_to_r4(src, modifier, result); }

void float_out(ZPVar *src, int, ZPVar *result) {
  if (var_is_null(src)) {
    var_set_null(result);
    return;
  }
  char text[FLOAT_SHORTEST_DECIMAL_LEN];
  const int n = float_to_shortest_decimal_bufn(r4_of(src), text);
  fp_set_text(result, text, n);
}

void float_import(const char *text, int, int len, int, ZPVar *result) {
  // An empty field is imported as NULL, so it never reaches the number reader.
  if (len < 1) {
    var_set_null(result);
    return;
  }
  set_r4(result, static_cast<float>(fp_strtod_n(text, len)));
}

void float_modify(XString *out, const char **cursor, int) {
  char text[FLOAT_SHORTEST_DECIMAL_LEN];
  // The variant that ends the text with NUL is needed here because the append below takes a plain
  // C string. The cursor then moves past the four bytes just read, ready for the next value.
  float_to_shortest_decimal_buf(r4_at(*cursor), text);
  *out += text;
  *cursor += 4;
}

void float_restore(const char *bytes, ZPVar *result, int len, const CharSet *) {
  // Fewer than four bytes are accepted, down to none; a negative or larger length raises an error
  // before anything is copied.
  if (len < 0 || len > 4) zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
  fp_prep(result);
  // Cleared before the copy so that a short image leaves zeros behind it: with len 2, the bytes
  // after the first two are 0 and not remains of an earlier value.
  result->val.i8 = 0;
  if (len) std::memcpy(result->val.bytes, bytes, len);
  result->len = static_cast<uint32_t>(len);
}

void cast_str_to_r4_array(ZPVar *src, int, ZPVar *result) {
  // Empty text gives a NULL array, the same as NULL input.
  if (var_is_null(src) || src->len == 0) {
    var_set_null(result);
    return;
  }
  // Elements are four bytes wide, separated by commas and read by str_to_r4, so each one follows
  // the scalar rules, the H form included.
  const ArrayInMeta meta{SysTypeR4, 4, ',', str_to_r4};
  array_inout(src, &meta, result);
}

void float_import_arr(const char *text, int, int len, int, ZPVar *result) {
  fp_import_arr(text, len, result, cast_str_to_r4_array);
}

void float_restore_arr(const char *bytes, ZPVar *result, int len, const CharSet *) {
  fp_restore_arr(bytes, result, len);
}

// ---- builders -------------------------------------------------------------------------

TType *make_type_float() {
  // Zeroed memory leaves every handler not set below null. The name is copied into the same memory
  // context, so it lives as long as the descriptor.
  TType *t = static_cast<TType *>(mc_alloc0(&cata_mem.head, sizeof(TType)));
  t->name = mc_strdup(&cata_mem.head, "FLOAT");
  t->type_id = TID_R4;
  t->fixed_size = 4;
  t->compare = float_cmp;
  t->output = float_output;
  t->in = float_in;
  t->out = float_out;
  t->import = float_import;
  t->modify = float_modify;
  t->restore = float_restore;
  return t;
}

TType *make_type_float_array() {
  TArrType *t = fp_new_arr_type("FLOAT[]", TID_ARR_BASE + TID_R4);
  t->in = float_in;
  t->out = float_out;
  t->import = float_import_arr;
  t->restore = float_restore_arr;
  // float_import_arr hands this same function to fp_import_arr, so casting and importing read
  // array text alike.
  t->cast_from_text = cast_str_to_r4_array;
  return t;
}

// ---- operators ------------------------------------------------------------------------

namespace {

// Fills x and y only when it returns true. On false the callers return at once and leave the
// result as fp_any_null left it.
inline bool r4_args(SysFuncArgs *a, ZPVar *r, float *x, float *y) {
  if (fp_any_null(a, 2, r)) return false;
  *x = r4_of(&a->args[0]);
  *y = r4_of(&a->args[1]);
  return true;
}

}  // namespace

// All six operators test the sign of one fp_order result, the ordering that float_cmp also uses,
// so they agree with it and with each other. For any pair exactly one of < and >= holds, as the
// negator links of the registry need.
#define ZP_R4_CMP(fn, test)               \
  void fn(SysFuncArgs *a, ZPVar *r) {     \
    float x, y;                           \
    if (!r4_args(a, r, &x, &y)) return;   \
    const int c = fp_order(x, y);         \
    set_bool(r, test);                    \
  }
ZP_R4_CMP(float_e_cmp_f, c == 0)
ZP_R4_CMP(float_ne_cmp_f, c != 0)
ZP_R4_CMP(float_l_cmp_f, c < 0)
ZP_R4_CMP(float_g_cmp_f, c > 0)
ZP_R4_CMP(float_le_cmp_f, c <= 0)
ZP_R4_CMP(float_ge_cmp_f, c >= 0)
#undef ZP_R4_CMP

void float_add_f(SysFuncArgs *a, ZPVar *r) {
  float x, y;
  if (!r4_args(a, r, &x, &y)) return;
  // Rounded to float before widening, so 3e38 + 3e38 becomes infinite here although 6e38 would fit
  // the DOUBLE result.
  const float z = x + y;
  // The check is told which operands were infinite already, since infinity in the result is an
  // overflow only if neither was.
  fp_check_add(std::isinf(z), std::isinf(x), std::isinf(y));
  set_r8(r, z);
}

void float_sub_f(SysFuncArgs *a, ZPVar *r) {
  float x, y;
  if (!r4_args(a, r, &x, &y)) return;
  const float z = x - y;
  fp_check_add(std::isinf(z), std::isinf(x), std::isinf(y));
  set_r8(r, z);
}

void float_mul_f(SysFuncArgs *a, ZPVar *r) {
  float x, y;
  if (!r4_args(a, r, &x, &y)) return;
  const float z = x * y;
  fp_check_add(std::isinf(z), std::isinf(x), std::isinf(y));
  // A zero product of two nonzero factors is an underflow: 1e-30 * 1e-30 would be 1e-60, below the
  // smallest float, and raises an error.
  if (z == 0 && x != 0 && y != 0) zp_raise(ZP_ERROR, ERR_FPE);
  set_r8(r, z);
}

void float_div_f(SysFuncArgs *a, ZPVar *r) {
  float x, y;
  if (!r4_args(a, r, &x, &y)) return;
  // Matches -0 as well, and has to come before the division, which would otherwise give infinity
  // or NaN.
  if (y == 0) {
    fp_div_zero(r);
    return;
  }
  const float z = x / y;
  // An infinite dividend may give infinity, but a finite one such as 1e30 / 1e-30 has overflowed.
  if (std::isinf(z) && !std::isinf(x)) zp_raise(ZP_ERROR, ERR_FPE);
  // Dividing by infinity gives a true 0, so that case is exempt from the underflow error.
  if (z == 0 && x != 0 && !std::isinf(y)) zp_raise(ZP_ERROR, ERR_FPE);
  set_r8(r, z);
}

void float_sadd(SysFuncArgs *a, ZPVar *r) {
  if (fp_any_null(a, 1, r)) return;
  set_r4(r, r4_of(&a->args[0]));
}

void float_ssub(SysFuncArgs *a, ZPVar *r) {
  if (fp_any_null(a, 1, r)) return;
  const float x = r4_of(&a->args[0]);
  // Zero is returned as it is; negating it would give -0, which the text output prints with its
  // sign.
  set_r4(r, x == 0 ? x : -x);
}

// In the names, the first digit stands for the lower bound and the second for the upper, with 1
// for inclusive. For x = 5 between 5 and 10, r4_between01 is false and r4_between11 true. These
// are plain C comparisons, not fp_order, so a NaN in any position gives false.
#define ZP_R4_BETWEEN(fn, lo_op, hi_op)                                              \
  void fn(SysFuncArgs *a, ZPVar *r) {                                                \
    if (fp_any_null(a, 3, r)) return;                                                \
    const float x = r4_of(&a->args[0]), lo = r4_of(&a->args[1]), hi = r4_of(&a->args[2]); \
    set_bool(r, (lo lo_op x) && (x hi_op hi));                                       \
  }
ZP_R4_BETWEEN(r4_between00, <, <)
ZP_R4_BETWEEN(r4_between01, <, <=)
ZP_R4_BETWEEN(r4_between10, <=, <)
ZP_R4_BETWEEN(r4_between11, <=, <=)
#undef ZP_R4_BETWEEN

// ---- casts into FLOAT -----------------------------------------------------------------------

void bin_to_r4(ZPVar *src, int, ZPVar *result) {
  if (var_is_null(src)) {
    var_set_null(result);
    return;
  }
  // The length has to be exactly four, as the read below takes a whole float from the data.
  if (src->len != 4) zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
  set_r4(result, r4_at(var_data(src)));
}

// Integers beyond 2^24 may be rounded: 16777217 becomes 16777216. No range check is needed, since
// even the largest int64, about 9.2e18, is far below the float maximum.
#define ZP_INT_TO_R4(fn, T)                     \
  void fn(ZPVar *src, int, ZPVar *result) {     \
    if (var_is_null(src)) {                     \
      var_set_null(result);                     \
      return;                                   \
    }                                           \
    T v;                                        \
    std::memcpy(&v, src->val.bytes, sizeof(T)); \
    set_r4(result, static_cast<float>(v));      \
  }
ZP_INT_TO_R4(i1_to_r4, int8_t)
ZP_INT_TO_R4(i2_to_r4, int16_t)
ZP_INT_TO_R4(i4_to_r4, int32_t)
ZP_INT_TO_R4(i8_to_r4, int64_t)
#undef ZP_INT_TO_R4

void num_to_r4(ZPVar *src, int, ZPVar *result) {
  if (var_is_null(src)) {
    var_set_null(result);
    return;
  }
  set_r4(result, numeric2r4(reinterpret_cast<const Decimal *>(var_data(src)), static_cast<int>(src->len)));
}

void r8_to_r4(ZPVar *src, int, ZPVar *result) {
  if (var_is_null(src)) {
    var_set_null(result);
    return;
  }
  const double d = r8_of(src);
  const float f = static_cast<float>(d);
  // Refuses finite values that turn infinite, such as 1e300, and nonzero ones that turn into 0,
  // such as 1e-60. Infinity and NaN in the source pass through, and so does a value that is merely
  // rounded, such as 0.1.
  if ((std::isfinite(d) && std::isinf(f)) || (d != 0 && f == 0)) zp_raise(ZP_ERROR, ERR_DATA_LEN);
  set_r4(result, f);
}
