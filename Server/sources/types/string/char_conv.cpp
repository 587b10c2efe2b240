// Casts from the numeric, floating, NUMERIC and BINARY types to CHAR, the
// truncation rule of casts to text, concatenation, and the text-to-number
// functions ATOF and ATOL.
#include <cstdlib>
#include <cstring>

#include "frame/error.h"
#include "frame/memctx.h"
#include "types/cast_funcs.h"
#include "types/numeric/decimal.h"
#include "types/numeric/fp_shortest.h"
#include "types/numeric/int_type.h"
#include "types/registry.h"
#include "types/string/binary_type.h"
#include "types/string/char_func.h"
#include "types/string/char_type.h"

// ---- truncation rule ------------------------------------------------------------------

void str_cast_store(ZPVar *out, const char *text, int len, int n) {
  if (n > 0 && len > n) {
    SetData(out, text, n);
    str_trunc_notice();
    return;
  }
  SetData(out, text, len);
}

void str_cast_fit(ZPVar *out, int n) {
  if (var_is_null(out) || n <= 0 || out->len <= static_cast<uint32_t>(n)) return;
  // An inline text is taken aside first: the store clears the value word.
  char tmp[8];
  const char *p = var_data(out);
  if (!(out->flags & VAR_BYPTR)) {
    std::memcpy(tmp, p, sizeof tmp);
    p = tmp;
  }
  SetData(out, p, n);
  str_trunc_notice();
}

// ---- casts to text ----------------------------------------------------------------------

void r4_to_str(ZPVar *src, int n, ZPVar *out) {
  if (var_is_null(src)) return var_set_null(out);
  float f;
  std::memcpy(&f, var_data(src), sizeof f);
  char t[FLOAT_SHORTEST_DECIMAL_LEN];
  str_cast_store(out, t, float_to_shortest_decimal_buf(f, t), n);
}

void r8_to_str(ZPVar *src, int n, ZPVar *out) {
  if (var_is_null(src)) return var_set_null(out);
  double d;
  std::memcpy(&d, var_data(src), sizeof d);
  char t[DOUBLE_SHORTEST_DECIMAL_LEN];
  str_cast_store(out, t, double_to_shortest_decimal_buf(d, t), n);
}

// Two upper-case hexadecimal digits per byte; only the bytes whose digits
// survive the cut are converted.
void bin_to_str(ZPVar *src, int n, ZPVar *out) {
  if (var_is_null(src)) return var_set_null(out);
  const int full = 2 * static_cast<int>(src->len);
  const int keep = (n > 0 && full > n) ? n : full;
  char small[128];
  char *t = keep + 1 <= static_cast<int>(sizeof small)
                ? small
                : static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(keep) + 1));
  raw_to_hex(var_data(src), (keep + 1) / 2, t, true);
  str_cast_store(out, t, keep, 0);
  if (t != small) mc_free(t);
  if (keep < full) str_trunc_notice();
}

// ---- concatenation ------------------------------------------------------------------------

void str_link(ZPVar *args, ZPVar *out) {
  ZPVar *x = &args[0], *y = &args[1];
  if (var_is_null(x)) return var_move(out, y);
  if (var_is_null(y)) return var_move(out, x);
  const char *p = var_data(x), *q = var_data(y);
  uint32_t la = x->len, lb = y->len;
  while (la > 0 && p[la - 1] == 0) --la;
  uint32_t total = la + lb;
  if (total == 0) return SetStr(out, "", 0);
  char small[256];
  char *t = total <= sizeof small ? small : static_cast<char *>(mc_alloc(curr_mem(), total));
  if (la) std::memcpy(t, p, la);
  if (lb) std::memcpy(t + la, q, lb);
  SetStr(out, t, static_cast<int>(total));
  if (t != small) mc_free(t);
}

void str_link_opt(SysFuncArgs *a, ZPVar *r) { str_link(a->args, r); }

// ---- ATOF and ATOL ------------------------------------------------------------------------

namespace {

// ATOF: the longest numeric prefix of the text read by the C library (0 when
// there is none); never raises.
void str_to_r4(SysFuncArgs *a, ZPVar *r) {
  const ZPVar *s = &a->args[0];
  if (var_is_null(s)) return var_set_null(r);
  char small[32];
  size_t n = s->len;
  char *t = n < sizeof small ? small : static_cast<char *>(mc_alloc(curr_mem(), n + 2));
  std::memcpy(t, var_data(s), n);
  t[n] = 0;
  double d = std::strtod(t, nullptr);
  if (t != small) mc_free(t);
  var_set_bytes(r, &d, sizeof d);
}

// ATOL: at most the first 31 bytes, up to a zero byte, as a decimal BIGINT;
// 73 when it does not fit, 71 when it is not a number.
void str_to_i4(SysFuncArgs *a, ZPVar *r) {
  const ZPVar *s = &a->args[0];
  if (var_is_null(s)) return var_set_null(r);
  char t[32];
  size_t n = s->len < 31 ? s->len : 31;
  std::memcpy(t, var_data(s), n);
  t[n] = 0;
  int st = DEC_OK;
  int64_t v = str2i8(t, static_cast<int>(std::strlen(t)), &st);
  if (st == DEC_OUT_OF_RANGE) zp_raise(ZP_ERROR, ERR_DATA_LEN);
  if (st == DEC_BAD_TEXT) zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
  ix_set_int(r, v, 8);
}

MthdParam p_atox{"CHAR", nullptr, nullptr, 0, nullptr};

}  // namespace

Method mtd_atof{"ATOF", "DOUBLE", 1, &p_atox, str_to_r4, 0, 0, nullptr, 0};
Method mtd_atoi{"ATOL", "BIGINT", 1, &p_atox, str_to_i4, 0, 0, nullptr, 0};
