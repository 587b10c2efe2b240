// Small helpers shared by the FLOAT and DOUBLE modules: reading arguments
// from the inline field and writing result cells.
#pragma once

#include <cmath>
#include <cstring>

#include "types/ttype.h"
#include "types/zpvar.h"

struct SessionState;

inline double r8_of(const ZPVar *v) { return v->val.f8; }
inline float r4_of(const ZPVar *v) {
  float f;
  std::memcpy(&f, v->val.bytes, 4);
  return f;
}
inline double r8_at(const char *p) {
  double d;
  std::memcpy(&d, p, 8);
  return d;
}
inline float r4_at(const char *p) {
  float f;
  std::memcpy(&f, p, 4);
  return f;
}

// Drops an owned object and the by-pointer and object marks before a fixed
// size result is written inline.
inline void fp_prep(ZPVar *r) {
  if (r->flags2 & VAR2_OWNS_OBJ) var_clear(r);
  r->flags = static_cast<uint8_t>((r->flags & ~(VAR_BYPTR | VAR_OBJECT)) | VAR_NOTNULL);
}
inline void set_r8(ZPVar *r, double d) {
  fp_prep(r);
  r->len = 8;
  r->val.f8 = d;
}
inline void set_r4(ZPVar *r, float f) {
  fp_prep(r);
  r->len = 4;
  r->val.i8 = 0;
  std::memcpy(r->val.bytes, &f, 4);
}
inline void set_bool(ZPVar *r, bool b) {
  fp_prep(r);
  r->len = 1;
  r->val.i8 = 0;
  r->val.bytes[0] = b ? 1 : 0;
}
inline void set_i4(ZPVar *r, int32_t i) {
  fp_prep(r);
  r->len = 4;
  r->val.i8 = 0;
  std::memcpy(r->val.bytes, &i, 4);
}

// True (and the result made NULL) when any of the first n arguments is NULL.
inline bool fp_any_null(SysFuncArgs *a, int n, ZPVar *r) {
  for (int i = 0; i < n; ++i)
    if (var_is_null(&a->args[i])) {
      var_set_null(r);
      return true;
    }
  return false;
}

// The total order of the sort: NaN after every number and equal to NaN,
// -0 equal to +0.
inline int fp_order(double a, double b) {
  const bool an = std::isnan(a), bn = std::isnan(b);
  if (an || bn) return an == bn ? 0 : (an ? 1 : -1);
  return a < b ? -1 : (a > b ? 1 : 0);
}

// The session of the calling thread, or null.
SessionState *fp_session();
// The session's compatibility mode (0 NONE without a session).
enum { FP_COMPAT_NONE = 0, FP_COMPAT_ORACLE = 1, FP_COMPAT_MYSQL = 2, FP_COMPAT_PG = 3 };
int fp_compat_mode();

// Sends a 4-byte big-endian length and the bytes.
void fp_send_framed(SessionState *dbc, const void *data, uint32_t len);
// The shortest text into a CHAR result cell.
void fp_set_text(ZPVar *r, const char *s, int n);

// Reads exactly 2 * n hexadecimal digits into n bytes in memory order; 71
// for another count or a character that is no hexadecimal digit.
void fp_read_hex_image(const char *digits, uint32_t ndigits, void *out, int n);
// atof_zp of a CHAR cell's text through a NUL-terminated copy, kept on the
// stack when shorter than stack_max bytes.
double fp_read_text(const ZPVar *src, int stack_max);
// strtod of len bytes (no validation).
double fp_strtod_n(const char *text, int len);
// The import of an array type: the text field through the array text cast.
void fp_import_arr(const char *text, int len, ZPVar *result, TypeConvFn cast);
// The restore of an array type: a 16-byte array reference to the bytes.
void fp_restore_arr(const char *bytes, ZPVar *result, int len);
// A new array descriptor with the array module's shared operations.
TArrType *fp_new_arr_type(const char *name, int32_t id);
// Error 4 when the result is infinite while neither operand is.
void fp_check_add(bool r_inf, bool x_inf, bool y_inf);
// A zero divisor: NULL and notice 5 when error_for_division_zero is off,
// else error 5.
bool fp_div_zero(ZPVar *r);
// ACOS outside [-1, 1] (or NaN): NULL in the NONE and MYSQL modes, error 73
// in the others and without a session. True when the result is decided.
bool fp_acos_domain(double x, ZPVar *r);
// "H" and the n bytes in memory order as upper-case hexadecimal pairs.
void fp_hex_image(ZPVar *r, const void *bytes, int n);

struct R8VarState;
// The moments of the variance families: add one input; fold another state.
// Both raise 1392 when finite inputs overflow, leaving the state unchanged.
void fp_var_add(R8VarState *s, double x);
void fp_var_merge(R8VarState *s, const R8VarState *o);
