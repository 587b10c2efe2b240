// Comparison, NOT, AND, OR, XOR, the shifts, LENGTH, BIT_LENGTH, BIT_COUNT and
// BITTOCHAR over BIT and VARBIT values. They read the shared layout only and
// never the type id, so each works on either type. All counts and lengths
// are worked in 64 bits.
#include <cstring>
#include <utility>

#include "frame/memctx.h"
#include "types/bits/bit_func.h"
#include "types/bits/bit_value.h"
#include "types/cast_funcs.h"
#include "types/numeric/int_type.h"
#include "types/string/binary_type.h"

namespace bit_fn {

// The bytes of a non-NULL operand, copied to the current memory context when
// they lie in the result cell (inline or in its buffer), which is rewritten
// before they are read. `owned` is set to the copy to release.
const char *operand(const ZPVar *v, const ZPVar *result, char *&owned) {
  const char *p = var_data(v);
  owned = nullptr;
  if (v == result || (result->buf && p == result->buf)) {
    owned = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(v->len) + 1));
    std::memcpy(owned, p, v->len);
    p = owned;
  }
  return p;
}

// A result of n bits: the count field written, the data bytes zeroed.
unsigned char *new_value(ZPVar *r, uint64_t n) {
  const uint64_t len = bit_value_len(n);
  char *p = var_alloc_result(r, static_cast<uint32_t>(len));
  bit_put_count(p, static_cast<uint32_t>(n));
  std::memset(p + BIT_HDR, 0, static_cast<size_t>(len - BIT_HDR));
  return bit_data(p);
}

// Shifts the n-bit string in `src` (db data bytes) by c bits towards its
// front (left) or its end (right) into `dst`, which has db bytes and does
// not overlap `src`. The data bytes are one big-endian number, so a left
// shift of the string is a left shift of the number cut to n bits.
void shift_bytes(const unsigned char *src, unsigned char *dst, uint64_t db, uint64_t n, uint64_t c, bool left) {
  if (c >= n) {
    std::memset(dst, 0, db);
    return;
  }
  const uint64_t q = c / 8;
  const unsigned r = static_cast<unsigned>(c % 8);
  for (uint64_t j = 0; j < db; ++j) {
    unsigned hi = 0, lo = 0;
    if (left) {
      // dst[j] = src[j+q] << r | src[j+q+1] >> (8-r)
      if (j + q < db) hi = src[j + q];
      if (r && j + q + 1 < db) lo = src[j + q + 1];
      dst[j] = static_cast<unsigned char>((hi << r) | (r ? lo >> (8 - r) : 0));
    } else {
      // dst[j] = src[j-q] >> r | src[j-q-1] << (8-r)
      if (j >= q) lo = src[j - q];
      if (r && j >= q + 1) hi = src[j - q - 1];
      dst[j] = static_cast<unsigned char>((lo >> r) | (r ? hi << (8 - r) : 0));
    }
  }
  if (db) dst[0] = static_cast<unsigned char>(dst[0] & bit_head_mask(n));
}

template <class F>
inline void combine_with(const unsigned char *x, const unsigned char *y, unsigned char *d, uint64_t n, F f) {
  uint64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t u, v;
    std::memcpy(&u, x + i, 8);
    std::memcpy(&v, y + i, 8);
    u = f(u, v);
    std::memcpy(d + i, &u, 8);
  }
  for (; i < n; ++i) d[i] = static_cast<unsigned char>(f(x[i], y[i]));
}

}  // namespace bit_fn

// d = x op y over n bytes, eight at a time (d may be x).
void bit_combine_bytes(BitOp op, const unsigned char *x, const unsigned char *y, unsigned char *d, uint64_t n) {
  switch (op) {
    case BIT_OP_AND: bit_fn::combine_with(x, y, d, n, [](uint64_t u, uint64_t v) { return u & v; }); break;
    case BIT_OP_OR: bit_fn::combine_with(x, y, d, n, [](uint64_t u, uint64_t v) { return u | v; }); break;
    case BIT_OP_XOR: bit_fn::combine_with(x, y, d, n, [](uint64_t u, uint64_t v) { return u ^ v; }); break;
  }
}

namespace bit_fn {

// The integer operand of a shift, whatever width its cell carries.
int64_t shift_count(const ZPVar *v) {
  const int w = v->len == 1 || v->len == 2 || v->len == 8 ? static_cast<int>(v->len) : 4;
  return ix_get(v, w);
}

// Contract: NULL when either cell is NULL; the result keeps the operand's bit
// count n. A negative count shifts the other way by its magnitude (taken in
// 64 bits, so -2147483648 gives all zero bits); a count of n or more clears
// every bit.
void do_shift(ZPVar *ops, ZPVar *result, bool left) {
  if (var_is_null(&ops[0]) || var_is_null(&ops[1])) {
    var_set_null(result);
    return;
  }
  int64_t c = shift_count(&ops[1]);
  if (c < 0) {
    left = !left;
    c = -c;
  }
  char *owned;
  const char *v = operand(&ops[0], result, owned);
  const uint64_t n = bit_count(v), db = bit_data_bytes(n);
  unsigned char *d = new_value(result, n);
  shift_bytes(bit_data(v), d, db, n, static_cast<uint64_t>(c), left);
  if (owned) mc_free(owned);
}

bool any_null(SysFuncArgs *a, int k, ZPVar *r) {
  for (int i = 0; i < k; ++i)
    if (var_is_null(&a->args[i])) {
      var_set_null(r);
      return true;
    }
  return false;
}

template <class Rel>
void compare_op(SysFuncArgs *a, ZPVar *r, Rel rel) {
  if (any_null(a, 2, r)) return;
  const ZPVar *x = &a->args[0], *y = &a->args[1];
  ix_set_bool(r, rel(bit_value_order(var_data(x), x->len, var_data(y), y->len)));
}

void combine_op(SysFuncArgs *a, ZPVar *r, BitOp op) {
  if (any_null(a, 2, r)) return;
  const ZPVar *x = &a->args[0], *y = &a->args[1];
  bit_combine(op, var_data(x), x->len, var_data(y), y->len, r);
}

}  // namespace bit_fn

// ---- shared routines ---------------------------------------------------------------

int bit_value_order(const char *a, uint32_t alen, const char *b, uint32_t blen) {
  const unsigned char *da = bit_data(a), *db = bit_data(b);
  uint64_t na = alen - BIT_HDR, nb = blen - BIT_HDR;
  int sign = 1;
  if (na < nb) {  // make a the value with more data bytes
    std::swap(da, db);
    std::swap(na, nb);
    std::swap(a, b);
    sign = -1;
  }
  if (na != nb) {
    if (nb == 0) return sign;  // the other one is the empty string
    const uint64_t extra = na - nb;
    for (uint64_t i = 0; i < extra; ++i)
      if (da[i]) return sign;
    da += extra;
  }
  if (nb) {
    const int c = std::memcmp(da, db, nb);
    if (c) return c < 0 ? -sign : sign;
  }
  const uint32_t ca = bit_count(a), cb = bit_count(b);
  return ca == cb ? 0 : (ca < cb ? -sign : sign);
}

void bit_combine(BitOp op, const char *a, uint32_t alen, const char *b, uint32_t blen, ZPVar *out) {
  const uint64_t na = bit_count(a), nb = bit_count(b);
  const uint64_t da = alen - BIT_HDR, dbn = blen - BIT_HDR;
  // The common case: equal byte counts and neither operand held by `out`
  // (a value always starts at the front of its cell's bytes).
  if (da == dbn && a != out->val.bytes && b != out->val.bytes && (!out->buf || (a != out->buf && b != out->buf))) {
    char *p = var_alloc_result(out, alen);
    bit_put_count(p, static_cast<uint32_t>(na > nb ? na : nb));
    unsigned char *d = bit_data(p);
    bit_combine_bytes(op, bit_data(a), bit_data(b), d, da);
    return;
  }
  // Operands are read into a private copy of the shorter one only when it
  // must be widened or when `out` may hold them.
  char *tmp = nullptr;
  const unsigned char *x = bit_data(a), *y = bit_data(b);
  uint64_t n, bytes;
  if (da == dbn) {
    n = na > nb ? na : nb;
    bytes = da;
  } else {
    const bool a_short = da < dbn;
    n = a_short ? nb : na;
    bytes = a_short ? dbn : da;
    const unsigned char *s = a_short ? x : y;
    const uint64_t ns = a_short ? na : nb, ds = a_short ? da : dbn;
    // Widen to n bits: the string's own bits first, then n - ns zero bits.
    tmp = static_cast<char *>(mc_alloc0(curr_mem(), static_cast<size_t>(bytes) + 1));
    unsigned char *w = reinterpret_cast<unsigned char *>(tmp);
    std::memcpy(w + (bytes - ds), s, ds);
    unsigned char *shifted = static_cast<unsigned char *>(mc_alloc0(curr_mem(), static_cast<size_t>(bytes) + 1));
    bit_fn::shift_bytes(w, shifted, bytes, n, n - ns, true);
    std::memcpy(w, shifted, bytes);
    mc_free(shifted);
    if (a_short) x = w; else y = w;
  }
  // Copy operands that live in `out` before it is resized.
  char *ox = nullptr, *oy = nullptr;
  auto in_out = [out](const void *p) {
    const char *c = static_cast<const char *>(p);
    return (c >= out->val.bytes && c < out->val.bytes + 8) || (out->buf && c >= out->buf && c < out->buf + out->cap);
  };
  if (in_out(x)) {
    ox = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(bytes) + 1));
    std::memcpy(ox, x, bytes);
    x = reinterpret_cast<unsigned char *>(ox);
  }
  if (in_out(y)) {
    oy = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(bytes) + 1));
    std::memcpy(oy, y, bytes);
    y = reinterpret_cast<unsigned char *>(oy);
  }
  unsigned char *d = bit_fn::new_value(out, n);
  bit_combine_bytes(op, x, y, d, bytes);
  if (ox) mc_free(ox);
  if (oy) mc_free(oy);
  if (tmp) mc_free(tmp);
}

// ---- operators ---------------------------------------------------------------------

void bit_e_cmp(SysFuncArgs *a, ZPVar *r) { bit_fn::compare_op(a, r, [](int c) { return c == 0; }); }
void bit_ne_cmp(SysFuncArgs *a, ZPVar *r) { bit_fn::compare_op(a, r, [](int c) { return c != 0; }); }
void bit_l_cmp(SysFuncArgs *a, ZPVar *r) { bit_fn::compare_op(a, r, [](int c) { return c < 0; }); }
void bit_g_cmp(SysFuncArgs *a, ZPVar *r) { bit_fn::compare_op(a, r, [](int c) { return c > 0; }); }
void bit_le_cmp(SysFuncArgs *a, ZPVar *r) { bit_fn::compare_op(a, r, [](int c) { return c <= 0; }); }
void bit_ge_cmp(SysFuncArgs *a, ZPVar *r) { bit_fn::compare_op(a, r, [](int c) { return c >= 0; }); }

// Every bit inverted; the padding bits of the first byte stay zero.
void zp_bit_type_not(SysFuncArgs *a, ZPVar *r) {
  if (bit_fn::any_null(a, 1, r)) return;
  char *owned;
  const char *v = bit_fn::operand(&a->args[0], r, owned);
  const uint64_t n = bit_count(v), db = bit_data_bytes(n);
  const unsigned char *s = bit_data(v);
  unsigned char *d = bit_fn::new_value(r, n);
  for (uint64_t i = 0; i < db; ++i) d[i] = static_cast<unsigned char>(~s[i]);
  if (db) d[0] = static_cast<unsigned char>(d[0] & bit_head_mask(n));
  if (owned) mc_free(owned);
}

void zp_bit_type_and(SysFuncArgs *a, ZPVar *r) { bit_fn::combine_op(a, r, BIT_OP_AND); }
void zp_bit_type_or(SysFuncArgs *a, ZPVar *r) { bit_fn::combine_op(a, r, BIT_OP_OR); }
void zp_bit_type_xor(SysFuncArgs *a, ZPVar *r) { bit_fn::combine_op(a, r, BIT_OP_XOR); }

void zp_bit_type_left_shift(ZPVar *ops, ZPVar *r) { bit_fn::do_shift(ops, r, true); }
void zp_bit_type_right_shift(ZPVar *ops, ZPVar *r) { bit_fn::do_shift(ops, r, false); }
void bit_left_shift_op(SysFuncArgs *a, ZPVar *r) { zp_bit_type_left_shift(a->args, r); }
void bit_right_shift_op(SysFuncArgs *a, ZPVar *r) { zp_bit_type_right_shift(a->args, r); }

// ---- functions ---------------------------------------------------------------------

void bit_length(SysFuncArgs *a, ZPVar *r) {
  if (bit_fn::any_null(a, 1, r)) return;
  ix_set_int(r, static_cast<int64_t>(bit_count(var_data(&a->args[0]))), 4);
}

void bit_count(SysFuncArgs *a, ZPVar *r) {
  if (bit_fn::any_null(a, 1, r)) return;
  const ZPVar *v = &a->args[0];
  const unsigned char *d = bit_data(var_data(v));
  int64_t k = 0;
  for (uint64_t i = 0, n = v->len - BIT_HDR; i < n; ++i) k += __builtin_popcount(d[i]);
  ix_set_int(r, k, 4);
}

void bit_to_char_func(SysFuncArgs *a, ZPVar *r) { bit_to_char(&a->args[0], -1, r); }
