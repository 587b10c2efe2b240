// The signed integer type modules TINYINT, SMALLINT, INTEGER and BIGINT:
// descriptor operations, casts into the integer types, SQL handlers and the
// MIN, MAX (and TINYINT COUNT) aggregates. The four modules are built alike;
// the INTEGER and BIGINT bit handlers share their names and live in the
// namespaces ns_integer and ns_bigint.
#pragma once

#include <cstdint>

#include "types/registry.h"
#include "types/ttype.h"

struct SessionState;

// ---- helpers shared by the exact numeric modules ------------------------------
// The session of the calling thread, or null.
SessionState *ix_session();
// The session's compatibility mode (0 NONE without a session; 3 POSTGRESQL).
int ix_compat_mode();
enum { IX_COMPAT_NONE = 0, IX_COMPAT_ORACLE = 1, IX_COMPAT_MYSQL = 2, IX_COMPAT_PG = 3 };
// A zero divisor: error 5, or NULL with notice 5 when error_for_division_zero is off.
void ix_div_zero(ZPVar *r);
// Sends a 4-byte big-endian length and the bytes.
void ix_send_framed(SessionState *dbc, const void *data, uint32_t len);
// Writes an inline integer value of the given width (1, 2, 4 or 8).
void ix_set_int(ZPVar *r, int64_t v, int width);
// A truth value (one byte, 1 or 0): what ix_set_int writes at width 1, in
// line, as every comparison of a filter ends with it.
inline void ix_set_bool(ZPVar *r, bool b) {
  if (r->flags2 & VAR2_OWNS_OBJ) {
    ix_set_int(r, b ? 1 : 0, 1);
    return;
  }
  r->flags = static_cast<uint8_t>((r->flags & ~(VAR_BYPTR | VAR_OBJECT)) | VAR_NOTNULL);
  r->len = 1;
  r->val.bytes[0] = static_cast<char>(b ? 1 : 0);
}
// The integer of the given width held by a cell (sign-extended).
int64_t ix_get(const ZPVar *v, int width);
// True (and the result made NULL) when any of the first n arguments is NULL.
bool ix_any_null(SysFuncArgs *a, int n, ZPVar *r);
// The import and restore of the scalar types' array descriptors.
void ix_import_arr(const char *text, int len, ZPVar *result, TypeConvFn cast);
void ix_restore_arr(const char *bytes, ZPVar *result, int len);

#define ZP_INT_MODULE_DECL(P)                                                   \
  int P##_cmp(const char *a, int alen, const char *b, int blen);               \
  void P##_output(ZPVar *v, SessionState *session);                                     \
  void P##_in(ZPVar *src, int modifier, ZPVar *result);                        \
  void P##_out(ZPVar *src, int modifier, ZPVar *result);                       \
  void P##_import(const char *text, int modifier, int len, int mode, ZPVar *result); \
  void P##_modify(XString *out, const char **cursor, int len);                 \
  void P##_restore(const char *bytes, ZPVar *result, int len, const CharSet *cs); \
  void P##_import_arr(const char *text, int modifier, int len, int mode, ZPVar *result); \
  void P##_restore_arr(const char *bytes, ZPVar *result, int len, const CharSet *cs); \
  void P##_to_str(SysFuncArgs *a, ZPVar *r);                                   \
  void P##_remainder(SysFuncArgs *a, ZPVar *r);                                \
  void P##_min_ini(void *s);                                                   \
  void P##_min(void *s, ZPVar *v);                                             \
  void P##_min_final(void *s);                                                 \
  void P##_min_merge(void *s, void *o);                                        \
  void P##_min_result(void *s, ZPVar *r);                                      \
  void P##_max_ini(void *s);                                                   \
  void P##_max(void *s, ZPVar *v);                                             \
  void P##_max_final(void *s);                                                 \
  void P##_max_merge(void *s, void *o);                                        \
  void P##_max_result(void *s, ZPVar *r);

ZP_INT_MODULE_DECL(tiny)
ZP_INT_MODULE_DECL(short)
ZP_INT_MODULE_DECL(int)
ZP_INT_MODULE_DECL(long)
#undef ZP_INT_MODULE_DECL

#define ZP_INT_BETWEEN_DECL(N)                     \
  void N##_between00(SysFuncArgs *a, ZPVar *r);    \
  void N##_between01(SysFuncArgs *a, ZPVar *r);    \
  void N##_between10(SysFuncArgs *a, ZPVar *r);    \
  void N##_between11(SysFuncArgs *a, ZPVar *r);
ZP_INT_BETWEEN_DECL(i1)
ZP_INT_BETWEEN_DECL(i2)
ZP_INT_BETWEEN_DECL(i4)
ZP_INT_BETWEEN_DECL(i8)
#undef ZP_INT_BETWEEN_DECL

#define ZP_INT_CMP_DECL(P, S)                          \
  void P##_e_cmp_##S(SysFuncArgs *a, ZPVar *r);        \
  void P##_ne_cmp_##S(SysFuncArgs *a, ZPVar *r);       \
  void P##_l_cmp_##S(SysFuncArgs *a, ZPVar *r);        \
  void P##_le_cmp_##S(SysFuncArgs *a, ZPVar *r);       \
  void P##_g_cmp_##S(SysFuncArgs *a, ZPVar *r);        \
  void P##_ge_cmp_##S(SysFuncArgs *a, ZPVar *r);
ZP_INT_CMP_DECL(tiny, t)
ZP_INT_CMP_DECL(short, s)
ZP_INT_CMP_DECL(int, i)
ZP_INT_CMP_DECL(long, l)
#undef ZP_INT_CMP_DECL

// Unary operators, ABS, SIGN, ISNULL.
void tiny_sadd(SysFuncArgs *a, ZPVar *r);
void short_sadd(SysFuncArgs *a, ZPVar *r);
void int_sadd(SysFuncArgs *a, ZPVar *r);
void tiny_ssub(SysFuncArgs *a, ZPVar *r);
void short_ssub(SysFuncArgs *a, ZPVar *r);
void int_ssub(SysFuncArgs *a, ZPVar *r);
void long_ssub(SysFuncArgs *a, ZPVar *r);
void tiny_abs(SysFuncArgs *a, ZPVar *r);
void short_abs(SysFuncArgs *a, ZPVar *r);
void int_abs(SysFuncArgs *a, ZPVar *r);
void short_sign(SysFuncArgs *a, ZPVar *r);
void int_sign(SysFuncArgs *a, ZPVar *r);
void long_sign(SysFuncArgs *a, ZPVar *r);
void tiny_isnull(SysFuncArgs *a, ZPVar *r);
void short_isnull(SysFuncArgs *a, ZPVar *r);
void bigint_isnull(SysFuncArgs *a, ZPVar *r);

// INTEGER and BIGINT arithmetic.
void int_add_i(SysFuncArgs *a, ZPVar *r);
void int_sub_i(SysFuncArgs *a, ZPVar *r);
void int_mul_i(SysFuncArgs *a, ZPVar *r);
void int_div_i(SysFuncArgs *a, ZPVar *r);
void int_mod_i(SysFuncArgs *a, ZPVar *r);
void long_add_l(SysFuncArgs *a, ZPVar *r);
void long_sub_l(SysFuncArgs *a, ZPVar *r);
void long_mul_l(SysFuncArgs *a, ZPVar *r);
void long_div_l(SysFuncArgs *a, ZPVar *r);
void long_mod(SysFuncArgs *a, ZPVar *r);

// Bit handlers of the INTEGER (32-bit) and BIGINT (64-bit) modules.
#define ZP_INT_BITS_DECL                         \
  void bit_and(SysFuncArgs *a, ZPVar *r);        \
  void bit_or(SysFuncArgs *a, ZPVar *r);         \
  void bit_xor(SysFuncArgs *a, ZPVar *r);        \
  void bit_not(SysFuncArgs *a, ZPVar *r);        \
  void shift_l(SysFuncArgs *a, ZPVar *r);        \
  void shift_r(SysFuncArgs *a, ZPVar *r);        \
  void bit_test(SysFuncArgs *a, ZPVar *r);       \
  void bit_set(SysFuncArgs *a, ZPVar *r);        \
  void bit_clr(SysFuncArgs *a, ZPVar *r);
namespace ns_integer { ZP_INT_BITS_DECL }
namespace ns_bigint { ZP_INT_BITS_DECL }
#undef ZP_INT_BITS_DECL

// Texts of integers.
void i8_hex(SysFuncArgs *a, ZPVar *r);
void i4_to_hex(SysFuncArgs *a, ZPVar *r);
void i8_to_hex(SysFuncArgs *a, ZPVar *r);
void i8_to_bin(SysFuncArgs *a, ZPVar *r);
void inet4_ntoa(SysFuncArgs *a, ZPVar *r);

// COUNT over TINYINT.
void tiny_count_ini(void *s);
void tiny_count(void *s, ZPVar *v);
void tiny_count_final(void *s);
void tiny_count_merge(void *s, void *o);
void tiny_count_result(void *s, ZPVar *r);

// Window-frame comparison of two integers of widths 1, 2, 4 or 8.
int w_int_cmp_int_op(const void *a, int a_width, const void *b, int b_width);

extern const RegContrib tinyint_reg_contrib;
extern const RegContrib smallint_reg_contrib;
extern const RegContrib integer_reg_contrib;
extern const RegContrib bigint_reg_contrib;
