// The descriptor operations, descriptors and casts of the four integer type
// modules (TINYINT, SMALLINT, INTEGER, BIGINT), and the helpers the exact
// numeric modules share.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "frame/containers.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "frame/session_state.h"
#include "types/array_iface.h"
#include "types/cast_funcs.h"
#include "types/numeric/decimal.h"
#include "types/numeric/int_type.h"
#include "types/string/char_func.h"
#include "types/type_table.h"

// ---- shared helpers -------------------------------------------------------------

SessionState *ix_session() {
  // Null both when the thread has no Thd and when its Thd has no connection, so callers must test
  // the result before using it.
  Thd *thd = curr_thd();
  return thd ? thd->conn : nullptr;
}

// Without a session the answer is IX_COMPAT_NONE, which means that from_real takes its decimal
// path there and not the PostgreSQL rounding.
int ix_compat_mode() {
  SessionState *s = ix_session();
  return s ? static_cast<int>(s->compat_mode) : static_cast<int>(IX_COMPAT_NONE);
}

// With error_for_division_zero off this function returns normally with r already NULL, so the
// caller must leave at once and must not go on to divide.
void ix_div_zero(ZPVar *r) {
  if (!error_for_division_zero) {
    var_set_null(r);
    zp_notice(ERR_DIV_ZERO);
    return;
  }
  zp_raise(ZP_ERROR, ERR_DIV_ZERO);
}

// The length goes out high byte first, whatever the byte order of the machine: 300 is sent as 0,
// 0, 1, 44. A length of 0 may come with a null data pointer, which is how output sends NULL.
void ix_send_framed(SessionState *dbc, const void *data, uint32_t len) {
  char head[4] = {static_cast<char>(len >> 24), static_cast<char>(len >> 16),
                  static_cast<char>(len >> 8), static_cast<char>(len)};
  // Short values, which include the integers sent from here, are joined with their head in one
  // buffer and cost a single dbc_send instead of two. The buffer has room for exactly the head and
  // 64 bytes.
  if (len <= 64) {
    char buf[4 + 64];
    std::memcpy(buf, head, 4);
    if (len) std::memcpy(buf + 4, data, len);
    dbc_send(dbc, buf, static_cast<int>(4 + len));
    return;
  }
  dbc_send(dbc, head, 4);
  dbc_send(dbc, data, static_cast<int>(len));
}

// Keeps only the low bytes of v without checking the range: 300 at width 1 would be stored as 44.
// Callers check against the type's limits first, as narrow does.
void ix_set_int(ZPVar *r, int64_t v, int width) {
  // An owned object has to be released while its pointer is still in the cell, because the value
  // bytes are overwritten below.
  if (r->flags2 & VAR2_OWNS_OBJ) var_clear(r);
  // The by-pointer and object flags must go, or later readers would take the inline integer for an
  // address.
  r->flags = static_cast<uint8_t>((r->flags & ~(VAR_BYPTR | VAR_OBJECT)) | VAR_NOTNULL);
  r->len = static_cast<uint32_t>(width);
  switch (width) {
    case 1: { int8_t x = static_cast<int8_t>(v); std::memcpy(r->val.bytes, &x, 1); break; }
    case 2: { int16_t x = static_cast<int16_t>(v); std::memcpy(r->val.bytes, &x, 2); break; }
    case 4: { int32_t x = static_cast<int32_t>(v); std::memcpy(r->val.bytes, &x, 4); break; }
    default: std::memcpy(r->val.bytes, &v, 8); break;
  }
}

namespace {

// Reads through memcpy because stored bytes need not be aligned for their type, then extends the
// sign to 64 bits: the single byte 0xFF gives -1. Any width other than 1, 2 or 4 is read as 8
// bytes.
int64_t int_at(const char *p, int width) {
  switch (width) {
    case 1: return static_cast<int8_t>(p[0]);
    case 2: { int16_t x; std::memcpy(&x, p, 2); return x; }
    case 4: { int32_t x; std::memcpy(&x, p, 4); return x; }
    default: { int64_t x; std::memcpy(&x, p, 8); return x; }
  }
}

}  // namespace

int64_t ix_get(const ZPVar *v, int width) { return int_at(var_data(v), width); }

// Stops at the first NULL. A true return means that r is already set, so a handler can return
// directly.
bool ix_any_null(SysFuncArgs *a, int n, ZPVar *r) {
  for (int i = 0; i < n; ++i)
    if (var_is_null(&a->args[i])) {
      var_set_null(r);
      return true;
    }
  return false;
}

// Builds the array from text by running the given cast on a temporary cell. An empty text gives
// NULL without calling the cast.
void ix_import_arr(const char *text, int len, ZPVar *result, TypeConvFn cast) {
  if (len < 1) {
    var_set_null(result);
    return;
  }
  ZPVar t{};
  var_set_bytes(&t, text, static_cast<uint32_t>(len));
  // The cast raises errors as exceptions, so the temporary is freed on both ways out and the error
  // is passed on unchanged.
  try {
    cast(&t, -1, result);
  } catch (...) {
    var_free(&t);
    throw;
  }
  var_free(&t);
}

// Wraps stored array bytes, unchanged, in a 16-byte array reference that the
// array layer decodes on use.
void ix_restore_arr(const char *bytes, ZPVar *result, int len) {
  // Layout of the reference: the mark '*' in byte 0, the byte count in bytes 4 to 7 and the
  // address of the stored bytes from byte 8. Only the address is kept, so the stored bytes must
  // stay valid until the array layer has decoded them.
  char *ref = static_cast<char *>(mc_alloc0(curr_mem(), 16));
  ref[0] = '*';
  const int32_t n = len;
  std::memcpy(ref + 4, &n, 4);
  std::memcpy(ref + 8, &bytes, sizeof(bytes));
  if (result->flags2 & VAR2_OWNS_OBJ) var_clear(result);
  result->val.ptr = ref;
  result->flags = static_cast<uint8_t>(result->flags | VAR_OBJECT | VAR_BYPTR | VAR_NOTNULL);
  // The ownership flag makes the next writer of this cell, such as ix_set_int, clear the reference
  // before replacing it.
  result->flags2 = static_cast<uint8_t>(result->flags2 | VAR2_OWNS_OBJ);
  result->len = 16;
}

// ---- the module template ---------------------------------------------------------

namespace {

// One implementation for all four widths. W selects the parsing and conversion routines at compile
// time, while values are handled as int64_t in between, so that limits and comparisons need no
// code for a single type.
template <class T>
struct IntMod {
  static constexpr int W = sizeof(T);
  static constexpr int64_t kMin = std::numeric_limits<T>::min();
  static constexpr int64_t kMax = std::numeric_limits<T>::max();

  static T parse(const char *text, int len, int *st) {
    if constexpr (W == 1) return str2i1(text, len, st);
    else if constexpr (W == 2) return str2i2(text, len, st);
    else if constexpr (W == 4) return str2i4(text, len, st);
    else return str2i8(text, len, st);
  }

  // Tells a number that is too large (ERR_DATA_LEN) from a text that is not a number
  // (ERR_DATA_FORMAT). r is written only after both checks, so a failed parse leaves it as it was.
  static void parse_into(const char *text, int len, ZPVar *r) {
    int st = DEC_OK;
    const T v = parse(text, len, &st);
    if (st == DEC_OUT_OF_RANGE) zp_raise(ZP_ERROR, ERR_DATA_LEN);
    if (st != DEC_OK) zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
    ix_set_int(r, v, W);
  }

  static int cmp(const char *a, const char *b) {
    // A null pointer sorts after every value and equals another null pointer.
    if (!a || !b) return a ? -1 : (b ? 1 : 0);
    // The values are compared and not subtracted, since the difference of two BIGINTs can
    // overflow.
    const int64_t x = int_at(a, W), y = int_at(b, W);
    return x < y ? -1 : (x > y ? 1 : 0);
  }

  // The cast from CHAR: leading blanks and zeros (after an optional sign)
  // are dropped before the text is cut to its first 31 bytes, so long runs of
  // padding never hide the digits.
  static void from_text(ZPVar *src, ZPVar *r) {
    // An empty text counts as NULL. A text of blanks alone does not: it reaches parse_into as an
    // empty buffer.
    if (var_is_null(src) || src->len == 0) {
      var_set_null(r);
      return;
    }
    const char *p = var_data(src), *end = p + src->len;
    char buf[32];
    int n = 0;
    while (p < end && *p == ' ') ++p;
    // The sign is copied before the zeros are skipped, so "  -0007" becomes "-7".
    if (p < end && (*p == '-' || *p == '+')) buf[n++] = *p++;
    const char *z = p;
    while (p < end && *p == '0') ++p;
    // Steps back when the zeros are not followed by a digit: "000" becomes "0" and "00.5" becomes
    // "0.5". Without this the first would lose its only digit.
    if (p > z && (p == end || *p < '0' || *p > '9')) --p;  // keep one zero
    while (p < end && n < 31 && *p) buf[n++] = *p++;
    // The loop above stops at 31 characters, which leaves the last of the 32 bytes for this
    // terminator. It also stops at a zero byte in the source.
    buf[n] = 0;
    parse_into(buf, n, r);
  }

  static void to_text(ZPVar *src, ZPVar *r) {
    if (var_is_null(src)) {
      var_set_null(r);
      return;
    }
    // The decimal digits as %lld writes them, without the formatter's cost.
    char t[24];
    const char *end = std::to_chars(t, t + sizeof t, static_cast<long long>(ix_get(src, W))).ptr;
    var_set_bytes(r, t, static_cast<uint32_t>(end - t));
  }

  // The session chooses the form: decimal text when result_char is set, otherwise W bytes in
  // big-endian order. NULL is a frame of length 0, which no integer produces.
  static void output(ZPVar *v, SessionState *dbc) {
    if (var_is_null(v)) {
      ix_send_framed(dbc, nullptr, 0);
      return;
    }
    const int64_t x = ix_get(v, W);
    if (dbc->result_char) {
      char t[24];
      const int n = std::snprintf(t, sizeof t, "%lld", static_cast<long long>(x));
      ix_send_framed(dbc, t, static_cast<uint32_t>(n));
      return;
    }
    uint8_t be[8];
    const uint64_t u = static_cast<uint64_t>(x);
    // Takes the highest byte first: for a SMALLINT of -2 the shifts are 8 and 0, giving the bytes
    // FF FE.
    for (int i = 0; i < W; ++i) be[i] = static_cast<uint8_t>(u >> (8 * (W - 1 - i)));
    ix_send_framed(dbc, be, W);
  }

  // Unlike from_text, this hands the text to the parser as it stands, without dropping blanks or
  // zeros or cutting the length.
  static void import(const char *text, int len, ZPVar *r) {
    if (len <= 0) {
      var_set_null(r);
      return;
    }
    parse_into(text, len, r);
  }

  // Reads one stored value at the cursor, appends its decimal text and moves the cursor W bytes
  // on, to just behind the value. The caller must make sure that W bytes are there.
  static void modify(XString *out, const char **cursor) {
    char t[24];
    std::snprintf(t, sizeof t, "%lld", static_cast<long long>(int_at(*cursor, W)));
    *out += t;
    *cursor += W;
  }

  static void restore(const char *bytes, ZPVar *r, int len) {
    // Checked before the copy, which would otherwise write more bytes than the type has.
    if (len < 0 || len > W) zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
    if (r->flags2 & VAR2_OWNS_OBJ) var_clear(r);
    r->flags = static_cast<uint8_t>((r->flags & ~(VAR_BYPTR | VAR_OBJECT)) | VAR_NOTNULL);
    // Cleared first because len may be smaller than W; the bytes that are not copied then read as
    // zero instead of as leftovers of the former value.
    r->val.i8 = 0;
    r->len = static_cast<uint32_t>(len);
    if (len) std::memcpy(r->val.bytes, bytes, static_cast<size_t>(len));
  }

  // Serves widening as well as narrowing: sw is the width of the source, W that of the target.
  // When the target is wider the range test cannot fail; INTEGER 300 to TINYINT raises
  // ERR_DATA_LEN.
  static void narrow(ZPVar *src, int sw, ZPVar *r) {
    if (var_is_null(src)) {
      var_set_null(r);
      return;
    }
    const int64_t v = ix_get(src, sw);
    if (v < kMin || v > kMax) zp_raise(ZP_ERROR, ERR_DATA_LEN);
    ix_set_int(r, v, W);
  }

  // Each width has its own conversion from Decimal, which reports overflow through st. As in
  // parse_into, the result is stored only when st is DEC_OK.
  static void from_num(ZPVar *src, ZPVar *r) {
    if (var_is_null(src)) {
      var_set_null(r);
      return;
    }
    const Decimal *d = reinterpret_cast<const Decimal *>(var_data(src));
    const int len = static_cast<int>(src->len);
    int st = DEC_OK;
    int64_t v;
    if constexpr (W == 1) v = numeric2i1(d, len, &st);
    else if constexpr (W == 2) v = numeric2i2(d, len, &st);
    else if constexpr (W == 4) v = numeric2i4(d, len, &st);
    else v = numeric2i8(d, len, &st);
    if (st == DEC_OUT_OF_RANGE) zp_raise(ZP_ERROR, ERR_DATA_LEN);
    if (st != DEC_OK) zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
    ix_set_int(r, v, W);
  }

  static void from_real(double x, ZPVar *r) {
    // NaN has to be caught here: it compares false with both limits, so the range test of the
    // PostgreSQL branch would let it through to a cast with undefined behavior.
    if (std::isnan(x) || std::isinf(x)) zp_raise(ZP_ERROR, ERR_DATA_LEN);
    if (ix_compat_mode() == IX_COMPAT_PG) {
      // Rounds before the range test, so the limits apply to the rounded value: for TINYINT,
      // -128.5 becomes -128 and is accepted, while 127.5 becomes 128 and is refused. 2.5 gives 2
      // and 3.5 gives 4.
      const double y = std::nearbyint(x);  // the default rounding: ties to even
      // Eight bytes need their own limits because kMax is not exact as a double: it becomes 2^63,
      // and a test with > would accept that value although it does not fit.
      if (W == 8 ? (y < -9223372036854775808.0 || y >= 9223372036854775808.0)
                 : (y < static_cast<double>(kMin) || y > static_cast<double>(kMax)))
        zp_raise(ZP_ERROR, ERR_DATA_LEN);
      ix_set_int(r, static_cast<int64_t>(y), W);
      return;
    }
    // This branch tests before rounding, so the limits lie half a unit outside the type: for
    // TINYINT 127.4 goes on and 127.5 is refused. The final conversion to an integer is left to
    // from_num.
    if (W == 8 ? !(x > -9223372036854775808.0 && x < 9223372036854775808.0)
               : !(x > static_cast<double>(kMin) - 0.5 && x < static_cast<double>(kMax) + 0.5))
      zp_raise(ZP_ERROR, ERR_DATA_LEN);
    Decimal d;
    if (r82numeric(x, &d, -1) != DEC_OK) zp_raise(ZP_ERROR, ERR_DATA_LEN);
    // A temporary cell that points at the local Decimal, so that from_num can be reused. It does
    // not own d and is not freed; from_num finishes with it before d goes out of scope.
    ZPVar t{};
    t.flags = VAR_NOTNULL;
    t.len = static_cast<uint32_t>(dec_fix_len(&d));
    t.flags |= VAR_BYPTR;
    t.val.ptr = &d;
    from_num(&t, r);
  }

  static void from_bin(ZPVar *src, ZPVar *r) {
    if (var_is_null(src)) {
      var_set_null(r);
      return;
    }
    // The length must match exactly; shorter binary values are not padded. The bytes are then
    // taken in the machine's own order, not in the big-endian order that output sends.
    if (src->len != static_cast<uint32_t>(W)) zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
    ix_set_int(r, int_at(var_data(src), W), W);
  }
};

using I1 = IntMod<int8_t>;
using I2 = IntMod<int16_t>;
using I4 = IntMod<int32_t>;
using I8 = IntMod<int64_t>;

// Widening to double is exact, so REAL and DOUBLE sources can share from_real. memcpy avoids any
// demand on the alignment of the cell's data.
inline double r4_in(const ZPVar *v) {
  float f;
  std::memcpy(&f, var_data(v), 4);
  return f;
}
inline double r8_in(const ZPVar *v) {
  double d;
  std::memcpy(&d, var_data(v), 8);
  return d;
}

}  // namespace

// ---- named operations of the four modules ------------------------------------------

#define ZP_INT_OPS(P, M, N, TID)                                                             \
  int P##_cmp(const char *a, int, const char *b, int) { return M::cmp(a, b); }                \
  void P##_output(ZPVar *v, SessionState *s) { M::output(v, s); }                                      \
  void P##_in(ZPVar *src, int, ZPVar *r) { M::from_text(src, r); }                            \
  void str_to_##N(ZPVar *src, int, ZPVar *r) { M::from_text(src, r); }                        \
  void P##_out(ZPVar *src, int, ZPVar *r) { M::to_text(src, r); }                             \
  void N##_to_str(ZPVar *src, int n, ZPVar *r) { M::to_text(src, r); str_cast_fit(r, n); }    \
  void P##_import(const char *t, int, int len, int, ZPVar *r) { M::import(t, len, r); }       \
  void P##_modify(XString *o, const char **c, int) { M::modify(o, c); }                       \
  void P##_restore(const char *b, ZPVar *r, int len, const CharSet *) { M::restore(b, r, len); } \
  void cast_str_to_##N##_array(ZPVar *src, int, ZPVar *r) {                                   \
    if (var_is_null(src) || src->len == 0) {                                                  \
      var_set_null(r);                                                                        \
      return;                                                                                 \
    }                                                                                         \
    ArrayInMeta meta{get_sys_type(TID), M::W, ',', str_to_##N};                               \
    array_inout(src, &meta, r);                                                               \
  }                                                                                           \
  void P##_import_arr(const char *t, int, int len, int, ZPVar *r) {                           \
    ix_import_arr(t, len, r, cast_str_to_##N##_array);                                        \
  }                                                                                           \
  void P##_restore_arr(const char *b, ZPVar *r, int len, const CharSet *) {                   \
    ix_restore_arr(b, r, len);                                                                \
  }                                                                                           \
  void num_to_##N(ZPVar *src, int, ZPVar *r) { M::from_num(src, r); }                         \
  void r4_to_##N(ZPVar *src, int, ZPVar *r) {                                                 \
    if (var_is_null(src)) return var_set_null(r);                                             \
    M::from_real(r4_in(src), r);                                                              \
  }                                                                                           \
  void r8_to_##N(ZPVar *src, int, ZPVar *r) {                                                 \
    if (var_is_null(src)) return var_set_null(r);                                             \
    M::from_real(r8_in(src), r);                                                              \
  }

// Each line generates the named functions of one type: the first argument is the prefix of the
// descriptor operations, the third the short name used by the casts. Both the in operation and the
// CHAR cast run from_text, and that same cast is given to array_inout to convert the elements of
// an array text.
ZP_INT_OPS(tiny, I1, i1, TID_I1)
ZP_INT_OPS(short, I2, i2, TID_I2)
ZP_INT_OPS(int, I4, i4, TID_I4)
ZP_INT_OPS(long, I8, i8, TID_I8)
#undef ZP_INT_OPS

// Casts between the integer types: widening extends the sign, narrowing
// checks the range.
void i1_to_i2(ZPVar *s, int, ZPVar *r) { I2::narrow(s, 1, r); }
// The digit passed to narrow is the byte width of the source and must match the first type in the
// function's name; a wrong one would read too few or too many bytes of the cell.
void i1_to_i4(ZPVar *s, int, ZPVar *r) { I4::narrow(s, 1, r); }
void i1_to_i8(ZPVar *s, int, ZPVar *r) { I8::narrow(s, 1, r); }
void i2_to_i1(ZPVar *s, int, ZPVar *r) { I1::narrow(s, 2, r); }
void i2_to_i4(ZPVar *s, int, ZPVar *r) { I4::narrow(s, 2, r); }
void i2_to_i8(ZPVar *s, int, ZPVar *r) { I8::narrow(s, 2, r); }
void i4_to_i1(ZPVar *s, int, ZPVar *r) { I1::narrow(s, 4, r); }
void i4_to_i2(ZPVar *s, int, ZPVar *r) { I2::narrow(s, 4, r); }
void i4_to_i8(ZPVar *s, int, ZPVar *r) { I8::narrow(s, 4, r); }
void i8_to_i1(ZPVar *s, int, ZPVar *r) { I1::narrow(s, 8, r); }
void i8_to_i2(ZPVar *s, int, ZPVar *r) { I2::narrow(s, 8, r); }
void i8_to_i4(ZPVar *s, int, ZPVar *r) { I4::narrow(s, 8, r); }

// The binary casts check the length only, since any pattern of W bytes is a valid integer.
void bin_to_i2(ZPVar *s, int, ZPVar *r) { I2::from_bin(s, r); }
void bin_to_i4(ZPVar *s, int, ZPVar *r) { I4::from_bin(s, r); }
void bin_to_i8(ZPVar *s, int, ZPVar *r) { I8::from_bin(s, r); }

// Compares integers of different widths by extending both to 64 bits, so a SMALLINT -1 equals a
// BIGINT -1. Null pointers sort last, as in IntMod::cmp.
int w_int_cmp_int_op(const void *a, int a_width, const void *b, int b_width) {
  if (!a || !b) return a ? -1 : (b ? 1 : 0);
  const int64_t x = int_at(static_cast<const char *>(a), a_width);
  const int64_t y = int_at(static_cast<const char *>(b), b_width);
  return x < y ? -1 : (x > y ? 1 : 0);
}

// ---- descriptors --------------------------------------------------------------------

namespace {

// The descriptor and its name are both allocated from cata_mem, so they share one lifetime that
// does not depend on the caller's current memory context. The builder adds the operations
// afterwards.
TType *new_int_type(const char *name, int32_t id, int32_t size) {
  TType *t = static_cast<TType *>(mc_alloc0(&cata_mem.head, sizeof(TType)));
  t->name = mc_strdup(&cata_mem.head, name);
  t->type_id = id;
  t->fixed_size = size;
  return t;
}

TArrType *new_int_arr_type(const char *name, int32_t id) {
  TArrType *t = static_cast<TArrType *>(mc_alloc0(&cata_mem.head, sizeof(TArrType)));
  t->name = mc_strdup(&cata_mem.head, name);
  t->type_id = id;
  // The same 16 bytes as the array reference that ix_restore_arr builds.
  t->fixed_size = 16;
  t->base_type_id = TID_ARRAY;
  t->is_large = 1;
  // Comparison, output and modify are the array layer's general functions and serve every element
  // type; the builders add only what depends on the element, such as the import and the cast from
  // text.
  t->compare = array_compare;
  t->output = array_output;
  t->modify = modify_array;
  t->delimiter = ',';
  return t;
}

}  // namespace

#define ZP_INT_BUILDERS(P, NAME, SQL, TID, W, N, ARR_INOUT)                  \
  TType *make_type_##NAME() {                                                 \
    TType *t = new_int_type(SQL, TID, W);                                     \
    t->compare = P##_cmp;                                                     \
    t->output = P##_output;                                                   \
    t->in = P##_in;                                                           \
    t->out = P##_out;                                                         \
    t->import = P##_import;                                                   \
    t->modify = P##_modify;                                                   \
    t->restore = P##_restore;                                                 \
    return t;                                                                 \
  }                                                                           \
  TType *make_type_##NAME##_array() {                                         \
    TArrType *t = new_int_arr_type(SQL "[]", TID_ARR_BASE + TID);             \
    if (ARR_INOUT) {                                                          \
      t->in = P##_in;                                                         \
      t->out = P##_out;                                                       \
    }                                                                         \
    t->import = P##_import_arr;                                               \
    t->restore = P##_restore_arr;                                             \
    t->cast_from_text = cast_str_to_##N##_array;                              \
    return t;                                                                 \
  }

// Builds the scalar and the array descriptor of each type. The array's id is TID_ARR_BASE plus the
// scalar's id, and W has to be the width that the type's operations use. The last argument decides
// whether the array descriptor gets in and out functions; TINYINT[] does without them.
ZP_INT_BUILDERS(tiny, tinyint, "TINYINT", TID_I1, 1, i1, false)
ZP_INT_BUILDERS(short, smallint, "SMALLINT", TID_I2, 2, i2, true)
ZP_INT_BUILDERS(int, integer, "INTEGER", TID_I4, 4, i4, true)
ZP_INT_BUILDERS(long, bigint, "BIGINT", TID_I8, 8, i8, true)
#undef ZP_INT_BUILDERS
