// BIT_AND, BIT_OR, BIT_XOR, MIN and MAX over BIT and VARBIT values, and the
// registry records of the bit operators, functions and aggregates.
//
// The state is one value cell: NULL until the first non-NULL value, then the
// running result (inline up to 8 bytes, else in the cell's own buffer).
// Partial states travel between parallel workers inside rows, so their
// image is fixed:
//   bytes 0..3   length L of the state's value, unsigned, little-endian
//   byte  4      0x08 when the state is a non-NULL value of length 0, else 0
//   bytes 5..15  zero
//   bytes 16..   the value (count field first)
// A NULL state is 16 zero bytes.
#include <cstring>

#include "frame/error.h"
#include "frame/memctx.h"
#include "types/bits/bit_func.h"
#include "types/bits/bit_value.h"
#include "types/registry.h"
#include "types/zpvar.h"

namespace bit_aggr {

constexpr uint32_t kImageHead = 16;
constexpr uint8_t kImageEmpty = 0x08;

enum Kind { K_AND, K_OR, K_XOR, K_MIN, K_MAX };

void ini(void *st) {
  ZPVar *s = static_cast<ZPVar *>(st);
  var_free(s);
  std::memset(static_cast<void *>(s), 0, sizeof(ZPVar));
}

// Contract: a NULL state takes a copy of the value; otherwise AND, OR and XOR
// combine it into the state (values of different lengths aligned as the
// operators align them), MIN takes it only when the state orders after it
// and MAX only when the state orders before it.
void take(ZPVar *s, const char *data, uint32_t len, Kind k) {
  if (var_is_null(s)) {
    var_set_bytes(s, data, len);
    s->flags |= VAR_NOTNULL;
    return;
  }
  if (k <= K_XOR && s->len == len && !(s->flags & VAR_OBJECT)) {
    // Equal byte counts combine in place when the state owns its bytes
    // (inline, or in its own buffer); the longer bit count stays.
    char *own = !(s->flags & VAR_BYPTR) ? s->val.bytes : (s->val.ptr == s->buf ? s->buf : nullptr);
    if (own) {
      const BitOp op = k == K_AND ? BIT_OP_AND : (k == K_OR ? BIT_OP_OR : BIT_OP_XOR);
      const uint32_t n = bit_count(data);
      if (n > bit_count(own)) bit_put_count(own, n);
      bit_combine_bytes(op, bit_data(own), bit_data(data), bit_data(own), len - BIT_HDR);
      return;
    }
  }
  switch (k) {
    case K_AND: bit_combine(BIT_OP_AND, var_data(s), s->len, data, len, s); break;
    case K_OR: bit_combine(BIT_OP_OR, var_data(s), s->len, data, len, s); break;
    case K_XOR: bit_combine(BIT_OP_XOR, var_data(s), s->len, data, len, s); break;
    case K_MIN:
      if (bit_value_order(var_data(s), s->len, data, len) > 0) {
        var_set_bytes(s, data, len);
        s->flags |= VAR_NOTNULL;
      }
      break;
    case K_MAX:
      if (bit_value_order(var_data(s), s->len, data, len) < 0) {
        var_set_bytes(s, data, len);
        s->flags |= VAR_NOTNULL;
      }
      break;
  }
}

void accum(void *st, ZPVar *v, Kind k) {
  if (var_is_null(v)) {
    set_error(1, ERR_AGGR_NULL_SKIP);
    return;
  }
  take(static_cast<ZPVar *>(st), var_data(v), v->len, k);
}

void final_none(void *) {}

void to_image(void *st, ZPVar *out) {
  const ZPVar *s = static_cast<const ZPVar *>(st);
  const bool null_state = var_is_null(s);
  const uint32_t n = null_state ? 0 : s->len;
  char *tmp = static_cast<char *>(mc_alloc0(curr_mem(), kImageHead + static_cast<size_t>(n)));
  const unsigned char le[4] = {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
                               static_cast<unsigned char>(n >> 16), static_cast<unsigned char>(n >> 24)};
  std::memcpy(tmp, le, 4);
  if (!null_state && n == 0) tmp[4] = static_cast<char>(kImageEmpty);
  if (n) std::memcpy(tmp + kImageHead, var_data(s), n);
  var_set_bytes(out, tmp, kImageHead + n);
  out->flags |= VAR_NOTNULL;
  mc_free(tmp);
}

// Contract: a NULL image (length 0 without the empty flag) changes nothing;
// the value of any other image is checked as a value from outside (71 when
// it is not sound) and combined as accumulate combines a value, without a
// notice.
void merge(void *st, void *image, Kind k) {
  if (!image) return;
  const unsigned char *p = static_cast<const unsigned char *>(image);
  const uint32_t n = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                     static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
  if (n == 0 && !(p[4] & kImageEmpty)) return;
  const char *v = reinterpret_cast<const char *>(p + kImageHead);
  bit_check_value(v, n);
  take(static_cast<ZPVar *>(st), v, n, k);
}

// The result refers to the state's bytes without owning them; `out` keeps its
// own buffer (and capacity) for later values.
void result(void *st, ZPVar *out) {
  const ZPVar *s = static_cast<const ZPVar *>(st);
  var_set_null(out);
  out->flags2 = static_cast<uint8_t>(out->flags2 & ~VAR2_OWNS_OBJ);
  if (var_is_null(s)) return;
  out->len = s->len;
  out->flags = static_cast<uint8_t>(s->flags & (VAR_NOTNULL | VAR_BYPTR));
  out->val = s->val;
}

}  // namespace bit_aggr

#define ZP_BIT_AGG_FNS(ini_fn, acc_fn, fin_fn, img_fn, mrg_fn, res_fn, K)                           \
  void ini_fn(void *st) { bit_aggr::ini(st); }                                                         \
  void acc_fn(void *st, ZPVar *v) { bit_aggr::accum(st, v, bit_aggr::K); }                            \
  void fin_fn(void *st) { bit_aggr::final_none(st); }                                                  \
  void img_fn(void *st, ZPVar *out) { bit_aggr::to_image(st, out); }                                  \
  void mrg_fn(void *st, void *image) { bit_aggr::merge(st, image, bit_aggr::K); }                     \
  void res_fn(void *st, ZPVar *out) { bit_aggr::result(st, out); }
ZP_BIT_AGG_FNS(agg_bit_and_ini, agg_bit_and_impl, agg_bit_and_final, agg_bit_and2var, agg_bit_and_merge,
               agg_bit_and_result, K_AND)
ZP_BIT_AGG_FNS(agg_bit_or_ini, agg_bit_or_impl, agg_bit_or_final, agg_bit_or2var, agg_bit_or_merge,
               agg_bit_or_result, K_OR)
ZP_BIT_AGG_FNS(agg_bit_xor_ini, agg_bit_xor_impl, agg_bit_xor_final, agg_bit_xor2var, agg_bit_xor_merge,
               agg_bit_xor_result, K_XOR)
ZP_BIT_AGG_FNS(bit_min_ini, bit_min, bit_min_final, bit_min2var, bit_min_merge, bit_min_result, K_MIN)
ZP_BIT_AGG_FNS(bit_max_ini, bit_max, bit_max_final, bit_max2var, bit_max_merge, bit_max_result, K_MAX)
#undef ZP_BIT_AGG_FNS

// ---- registry records --------------------------------------------------------------

// Commutator: the operator with the same result for swapped operands;
// negator: the operator with the opposite result.
#define ZP_BIT_CMP(sym, comm, neg, fn) \
  Operator { sym, "VARBIT", "VARBIT", "BOOLEAN", nullptr, nullptr, nullptr, &comm, &neg, fn, 0, 0 }
#define ZP_BIT_OP(sym, l, r, fn) \
  Operator { sym, l, r, "VARBIT", nullptr, nullptr, nullptr, nullptr, nullptr, fn, 0, 0 }
extern Operator op_bit_e, op_bit_ne, op_bit_l, op_bit_g, op_bit_le, op_bit_ge;
Operator op_bit_e = ZP_BIT_CMP("=", op_bit_e, op_bit_ne, bit_e_cmp);
Operator op_bit_ne = ZP_BIT_CMP("<>", op_bit_ne, op_bit_e, bit_ne_cmp);
Operator op_bit_l = ZP_BIT_CMP("<", op_bit_g, op_bit_ge, bit_l_cmp);
Operator op_bit_g = ZP_BIT_CMP(">", op_bit_l, op_bit_le, bit_g_cmp);
Operator op_bit_le = ZP_BIT_CMP("<=", op_bit_ge, op_bit_g, bit_le_cmp);
Operator op_bit_ge = ZP_BIT_CMP(">=", op_bit_le, op_bit_l, bit_ge_cmp);
Operator op_bit_not = ZP_BIT_OP("~", "", "VARBIT", zp_bit_type_not);
Operator op_bit_and = ZP_BIT_OP("&", "VARBIT", "VARBIT", zp_bit_type_and);
Operator op_bit_or = ZP_BIT_OP("|", "VARBIT", "VARBIT", zp_bit_type_or);
Operator op_bit_xor = ZP_BIT_OP("^", "VARBIT", "VARBIT", zp_bit_type_xor);
Operator op_bit_left_shift = ZP_BIT_OP("<<", "VARBIT", "INTEGER", bit_left_shift_op);
Operator op_bit_right_shift = ZP_BIT_OP(">>", "VARBIT", "INTEGER", bit_right_shift_op);
#undef ZP_BIT_OP
#undef ZP_BIT_CMP

namespace bit_aggr {

MthdParam p_bit = {"BIT", nullptr, nullptr, 0, nullptr};
MthdParam p_varbit = {"VARBIT", nullptr, nullptr, 0, nullptr};

}  // namespace bit_aggr

#define ZP_BIT_FN(sql, ret, param, fn) Method{sql, ret, 1, &bit_aggr::param, fn, 0, 0, nullptr, 0}
Method mtd_length_bit = ZP_BIT_FN("LENGTH", "INTEGER", p_bit, bit_length);
Method mtd_length_varbit = ZP_BIT_FN("LENGTH", "INTEGER", p_varbit, bit_length);
Method mtd_bit_length_bit = ZP_BIT_FN("BIT_LENGTH", "INTEGER", p_bit, bit_length);
Method mtd_bit_length_varbit = ZP_BIT_FN("BIT_LENGTH", "INTEGER", p_varbit, bit_length);
Method mtd_bit_count = ZP_BIT_FN("BIT_COUNT", "INTEGER", p_varbit, bit_count);
Method mtd_bittochar = ZP_BIT_FN("BITTOCHAR", "CHAR", p_varbit, bit_to_char_func);
#undef ZP_BIT_FN

#define ZP_BIT_AGG(sql, T, ini_fn, acc_fn, fin_fn, img_fn, mrg_fn, res_fn)                              \
  Aggre {                                                                                               \
    sql, T, T, ini_fn, acc_fn, fin_fn, img_fn, mrg_fn, res_fn, static_cast<int32_t>(sizeof(ZPVar)), 0, 0, \
        nullptr, 0, 0                                                                                   \
  }
#define ZP_BIT_AGGS(P, T)                                                                                    \
  Aggre agg_##P##_and = ZP_BIT_AGG("BIT_AND", T, agg_bit_and_ini, agg_bit_and_impl, agg_bit_and_final,    \
                                   agg_bit_and2var, agg_bit_and_merge, agg_bit_and_result);                 \
  Aggre agg_##P##_or = ZP_BIT_AGG("BIT_OR", T, agg_bit_or_ini, agg_bit_or_impl, agg_bit_or_final,         \
                                  agg_bit_or2var, agg_bit_or_merge, agg_bit_or_result);                     \
  Aggre agg_##P##_xor = ZP_BIT_AGG("BIT_XOR", T, agg_bit_xor_ini, agg_bit_xor_impl, agg_bit_xor_final,    \
                                   agg_bit_xor2var, agg_bit_xor_merge, agg_bit_xor_result);                 \
  Aggre agg_##P##_min = ZP_BIT_AGG("MIN", T, bit_min_ini, bit_min, bit_min_final, bit_min2var,            \
                                   bit_min_merge, bit_min_result);                                          \
  Aggre agg_##P##_max = ZP_BIT_AGG("MAX", T, bit_max_ini, bit_max, bit_max_final, bit_max2var,            \
                                   bit_max_merge, bit_max_result);
ZP_BIT_AGGS(bit, "BIT")
ZP_BIT_AGGS(varbit, "VARBIT")
#undef ZP_BIT_AGGS
#undef ZP_BIT_AGG

namespace bit_aggr {

Operator *const varbit_op_ptrs[] = {
    &op_bit_e,   &op_bit_ne,  &op_bit_l,  &op_bit_g,   &op_bit_le,         &op_bit_ge,
    &op_bit_not, &op_bit_and, &op_bit_or, &op_bit_xor, &op_bit_left_shift, &op_bit_right_shift,
};
Method *const varbit_mthd_ptrs[] = {&mtd_length_varbit, &mtd_bit_length_varbit, &mtd_bit_count, &mtd_bittochar};
Method *const bit_mthd_ptrs[] = {&mtd_length_bit, &mtd_bit_length_bit};
Aggre *const varbit_aggr_ptrs[] = {&agg_varbit_and, &agg_varbit_or, &agg_varbit_xor, &agg_varbit_min,
                                   &agg_varbit_max};
Aggre *const bit_aggr_ptrs[] = {&agg_bit_and, &agg_bit_or, &agg_bit_xor, &agg_bit_min, &agg_bit_max};
#define ZP_COUNT(a) static_cast<int>(sizeof(a) / sizeof((a)[0]))

}  // namespace bit_aggr

const RegContrib varbit_reg_contrib = {"VARBIT",
                                       bit_aggr::varbit_mthd_ptrs,
                                       ZP_COUNT(bit_aggr::varbit_mthd_ptrs),
                                       bit_aggr::varbit_op_ptrs,
                                       ZP_COUNT(bit_aggr::varbit_op_ptrs),
                                       bit_aggr::varbit_aggr_ptrs,
                                       ZP_COUNT(bit_aggr::varbit_aggr_ptrs)};
const RegContrib bit_reg_contrib = {"BIT",   bit_aggr::bit_mthd_ptrs,           ZP_COUNT(bit_aggr::bit_mthd_ptrs),
                                    nullptr, 0,
                                    bit_aggr::bit_aggr_ptrs, ZP_COUNT(bit_aggr::bit_aggr_ptrs)};
#undef ZP_COUNT
