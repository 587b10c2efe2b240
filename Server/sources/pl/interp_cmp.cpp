// The instructions that compare values and choose where execution goes:
// the comparisons that push a BOOLEAN, the compare-and-jump instructions of
// every operand kind, JTRUE, JZ, the NULL tests and the loop counters of
// numeric FOR loops.
//
// A comparison with a NULL operand is never true: the comparisons push
// NULL, the compare-and-jump instructions go to ELSE. The fixed-width kinds
// compare the value fields directly; the others make one call to their
// kind's comparison. The kinds that own their bytes (NUMERIC, strings, bit
// strings, zoned times, large objects, GUIDs) release both operands.
#include <cstring>

#include "charset/charset.h"
#include "frame/session_state.h"
#include "frame/sysvars.h"
#include "pl/interp_calc_ops.h"
#include "pl/udt_cmp_iface.h"
#include "types/bits/bit_type.h"
#include "types/datetime/dt_cmp.h"
#include "types/datetime/timez.h"
#include "types/numeric/numeric_type.h"
#include "types/string/lob_desc.h"
#include "types/string/lob_type.h"

namespace {

enum CmOp { CM_G, CM_L, CM_E, CM_NE, CM_GE, CM_LE };

// Whether the operator holds between a and b (ordered IEEE comparisons for
// FLOAT and DOUBLE: NaN makes all but not-equal false, +0 equals -0).
template <CmOp O, class T>
inline bool cm_holds(T a, T b) {
  if constexpr (O == CM_G) return a > b;
  if constexpr (O == CM_L) return a < b;
  if constexpr (O == CM_E) return a == b;
  if constexpr (O == CM_NE) return a != b;
  if constexpr (O == CM_GE) return a >= b;
  if constexpr (O == CM_LE) return a <= b;
}

template <class T>
inline T cm_get(const ZPVar *v) {
  T x;
  std::memcpy(&x, v->val.bytes, sizeof(T));
  return x;
}

// The kinds compared by a call: NUMERIC, strings (the compare-and-jump form
// drops trailing zero bytes), bit strings, TIME and DATETIME WITH TIME ZONE.
enum CmKind { CK_N, CK_S, CK_SJ, CK_BIT, CK_TZ, CK_DTZ };

// Strings compare in the collation of the set they are held in, the
// thread's working (the database's) set.
const CharSet *cm_charset(const PlRun &r) {
  return r.thd->work_cset != nullptr ? r.thd->work_cset : &zp_charset_utf8_general_ci;
}

// The order of a and b (negative, 0, positive) in the kind's comparison.
template <CmKind K>
inline int cm_order(const PlRun &r, const ZPVar *a, const ZPVar *b) {
  const char *da = var_data(a), *db = var_data(b);
  uint32_t na = a->len, nb = b->len;
  if constexpr (K == CK_N) return numeric_cmp(da, static_cast<int>(na), db, static_cast<int>(nb));
  if constexpr (K == CK_BIT) return bit_cmp(da, static_cast<int>(na), db, static_cast<int>(nb));
  if constexpr (K == CK_TZ) return timez_cmp(da, 6, db, 6);
  if constexpr (K == CK_DTZ) return datetimez_cmp(da, 10, db, 10);
  if constexpr (K == CK_S || K == CK_SJ) {
    if constexpr (K == CK_SJ) {
      while (na > 0 && da[na - 1] == 0) na--;
      while (nb > 0 && db[nb - 1] == 0) nb--;
    }
    const CharSet *cs = cm_charset(r);
    return cs->collation_ops->strnncoll(cs, reinterpret_cast<const uchar *>(da), na,
                                        reinterpret_cast<const uchar *>(db), nb, false);
  }
}

// The BOOLEAN result slot: length 1, flags exactly not-NULL, the value byte,
// every other byte 0.
inline void cm_put_bool(ZPVar *v, bool b) {
  std::memset(static_cast<void *>(v), 0, sizeof(ZPVar));
  v->len = 1;
  v->flags = VAR_NOTNULL;
  v->val.bytes[0] = b ? 1 : 0;
}

// Contract: the comparison of two fixed-width values pushing a BOOLEAN (NULL
// when either is NULL); nothing is released.
template <class T, CmOp O>
inline void cm_fixed(PlRun &r) {
  ZPVar *right = &r.stack[--r.top];
  ZPVar *left = right - 1;
  if (var_is_null(left) || var_is_null(right))
    std::memset(static_cast<void *>(left), 0, sizeof(ZPVar));
  else
    cm_put_bool(left, cm_holds<O>(cm_get<T>(left), cm_get<T>(right)));
  r.ip += 1;
  pl_check_top(r, r.ip);
}

// Contract: as cm_fixed for the kinds compared by a call; both operands are
// released first.
template <CmKind K, CmOp O>
inline void cm_var(PlRun &r) {
  ZPVar *right = &r.stack[--r.top];
  ZPVar *left = right - 1;
  bool is_null = var_is_null(left) || var_is_null(right);
  bool hold = false;
  if (!is_null) hold = cm_holds<O>(cm_order<K>(r, left, right), 0);
  pl_release(right);
  pl_release(left);
  if (!is_null) cm_put_bool(left, hold);
  r.ip += 1;
  pl_check_top(r, r.ip);
}

// Contract: compare-and-jump over two fixed-width values: THEN when both
// are present and the operator holds, else ELSE; nothing is released.
template <class T, CmOp O>
inline void cmj_fixed(PlRun &r) {
  const int32_t then_ip = r.code[r.ip + 1], else_ip = r.code[r.ip + 2];
  r.top -= 2;
  const ZPVar *left = &r.stack[r.top];
  const ZPVar *right = left + 1;
  const bool hold =
      !var_is_null(left) && !var_is_null(right) && cm_holds<O>(cm_get<T>(left), cm_get<T>(right));
  r.ip = hold ? then_ip : else_ip;
}

// Contract: compare-and-jump for the kinds compared by a call; both slots
// are released on every path before the jump. An error of the comparison
// leaves the run.
template <CmKind K, CmOp O>
inline void cmj_var(PlRun &r) {
  const int32_t then_ip = r.code[r.ip + 1], else_ip = r.code[r.ip + 2];
  ZPVar *left = &r.stack[r.top - 2];
  ZPVar *right = left + 1;
  const bool hold =
      !var_is_null(left) && !var_is_null(right) && cm_holds<O>(cm_order<K>(r, left, right), 0);
  r.top -= 2;
  pl_release(right);
  pl_release(left);
  r.ip = hold ? then_ip : else_ip;
}

// Equality of two large objects (the right one's descriptor is passed
// first) or of two GUIDs (their first 16 bytes).
inline bool cm_lob_equal(const ZPVar *left, const ZPVar *right) {
  return lob_cmp(reinterpret_cast<const Blob *>(var_data(right)), reinterpret_cast<const Blob *>(var_data(left))) == 0;
}
inline bool cm_guid_equal(const ZPVar *left, const ZPVar *right) {
  return std::memcmp(var_data(left), var_data(right), 16) == 0;
}

// Contract: the equality (EQ true) or inequality jump of large objects or
// GUIDs; both slots are released on every path.
template <bool (*EQUAL)(const ZPVar *, const ZPVar *), bool EQ>
inline void cmj_eq(PlRun &r) {
  const int32_t then_ip = r.code[r.ip + 1], else_ip = r.code[r.ip + 2];
  ZPVar *left = &r.stack[r.top - 2];
  ZPVar *right = left + 1;
  const bool hold = !var_is_null(left) && !var_is_null(right) && EQUAL(left, right) == EQ;
  r.top -= 2;
  pl_release(right);
  pl_release(left);
  r.ip = hold ? then_ip : else_ip;
}

// A PL composite operand (object, varray, nested table) of the UDT kind.
inline PlsObj *cm_composite(const ZPVar *v) {
  if (!(v->flags & VAR_OBJECT) || v->val.ptr == nullptr) return nullptr;
  int32_t kind;
  std::memcpy(&kind, v->val.ptr, 4);
  return kind == 1001 || kind == 1004 || kind == 1005 ? static_cast<PlsObj *>(v->val.ptr) : nullptr;
}

// Contract: the equality (EQ true) or inequality jump of user-defined
// values: both present and comparable, then equal (0) or not; values that
// cannot be compared (-2) go to ELSE either way. Two flat values of
// different lengths are unequal without a call. The operands are popped,
// not released.
template <bool EQ>
inline void cmj_udt(PlRun &r) {
  const int32_t then_ip = r.code[r.ip + 1], else_ip = r.code[r.ip + 2];
  ZPVar *left = &r.stack[r.top - 2];
  ZPVar *right = left + 1;
  bool hold = false;
  if (!var_is_null(left) && !var_is_null(right)) {
    PlsObj *a = cm_composite(left), *b = cm_composite(right);
    int c;
    if (a != nullptr && b != nullptr)
      c = udt_cmp(b, a);
    else if (b != nullptr)
      c = udt_cmp(b, const_cast<char *>(var_data(left)), left->len);
    else if (a != nullptr)
      c = udt_cmp(a, const_cast<char *>(var_data(right)), right->len);
    else if (left->len != right->len)
      c = 1;
    else
      c = udt_cmp(const_cast<char *>(var_data(right)), const_cast<char *>(var_data(left)), left->len);
    hold = c != -2 && (c == 0) == EQ;
  }
  r.top -= 2;
  r.ip = hold ? then_ip : else_ip;
}

// Whether the NULL tests count the slot as NULL: its not-NULL flag is
// clear, or, while def_empty_str_as_null holds, its length is 0.
inline bool cm_counts_null(const ZPVar *v) { return var_is_null(v) || (def_empty_str_as_null && v->len == 0); }

// Contract: the loop counter at frame slot v of the running call moves by
// step with two's-complement wrap-around; the slot becomes not NULL and
// loses the by-pointer flag.
template <class T>
inline void cm_count(PlRun &r, T step) {
  ZPVar *v = &r.stack[r.base + r.code[r.ip + 1]];
  T x;
  std::memcpy(&x, v->val.bytes, sizeof(T));
  x = static_cast<T>(x + step);
  std::memcpy(v->val.bytes, &x, sizeof(T));
  v->len = sizeof(T);
  v->flags = static_cast<uint8_t>((v->flags & ~VAR_BYPTR) | VAR_NOTNULL);
  r.ip += 2;
}

}  // namespace

// ---- comparisons pushing a BOOLEAN ---------------------------------------------------

#define PL_CMP_FAMILY(sfx, O)                                \
  PL_OP(cmp##sfx##i) { cm_fixed<int32_t, O>(r); }            \
  PL_OP(cmp##sfx##l) { cm_fixed<int64_t, O>(r); }            \
  PL_OP(cmp##sfx##f) { cm_fixed<float, O>(r); }              \
  PL_OP(cmp##sfx##d) { cm_fixed<double, O>(r); }             \
  PL_OP(cmp##sfx##n) { cm_var<CK_N, O>(r); }                 \
  PL_OP(cmp##sfx##s) { cm_var<CK_S, O>(r); }                 \
  PL_OP(cmp##sfx##bit) { cm_var<CK_BIT, O>(r); }
PL_CMP_FAMILY(g, CM_G)
PL_CMP_FAMILY(l, CM_L)
PL_CMP_FAMILY(e, CM_E)
PL_CMP_FAMILY(ne, CM_NE)
PL_CMP_FAMILY(ge, CM_GE)
PL_CMP_FAMILY(le, CM_LE)
#undef PL_CMP_FAMILY

// ---- compare-and-jump ------------------------------------------------------------------

#define PL_CMPJ_FAMILY(sfx, O)                                 \
  PL_OP(cmpj##sfx##i1) { cmj_fixed<int8_t, O>(r); }            \
  PL_OP(cmpj##sfx##i2) { cmj_fixed<int16_t, O>(r); }           \
  PL_OP(cmpj##sfx##i) { cmj_fixed<int32_t, O>(r); }            \
  PL_OP(cmpj##sfx##l) { cmj_fixed<int64_t, O>(r); }            \
  PL_OP(cmpj##sfx##f) { cmj_fixed<float, O>(r); }              \
  PL_OP(cmpj##sfx##d) { cmj_fixed<double, O>(r); }             \
  PL_OP(cmpj##sfx##n) { cmj_var<CK_N, O>(r); }                 \
  PL_OP(cmpj##sfx##s) { cmj_var<CK_SJ, O>(r); }                \
  PL_OP(cmpj##sfx##bit) { cmj_var<CK_BIT, O>(r); }             \
  PL_OP(cmpj##sfx##tz) { cmj_var<CK_TZ, O>(r); }               \
  PL_OP(cmpj##sfx##dtz) { cmj_var<CK_DTZ, O>(r); }
PL_CMPJ_FAMILY(g, CM_G)
PL_CMPJ_FAMILY(l, CM_L)
PL_CMPJ_FAMILY(e, CM_E)
PL_CMPJ_FAMILY(ne, CM_NE)
PL_CMPJ_FAMILY(ge, CM_GE)
PL_CMPJ_FAMILY(le, CM_LE)
#undef PL_CMPJ_FAMILY

// BOOLEAN equality reads the value byte.
PL_OP(cmpjeb) { cmj_fixed<uint8_t, CM_E>(r); }
PL_OP(cmpjneb) { cmj_fixed<uint8_t, CM_NE>(r); }
PL_OP(cmpjelob) { cmj_eq<cm_lob_equal, true>(r); }
PL_OP(cmpjnelob) { cmj_eq<cm_lob_equal, false>(r); }
PL_OP(cmpjeguid) { cmj_eq<cm_guid_equal, true>(r); }
PL_OP(cmpjneguid) { cmj_eq<cm_guid_equal, false>(r); }
PL_OP(cmpjeudt) { cmj_udt<true>(r); }
PL_OP(cmpjneudt) { cmj_udt<false>(r); }

// ---- other conditional transfers -----------------------------------------------------

// Contract: pops a condition computed as a BOOLEAN value: THEN when it is
// present and its value byte, as a signed 8-bit number, is above 0; a NULL
// slot goes to ELSE whatever its byte.
PL_OP(jtrue) {
  ZPVar *v = &r.stack[--r.top];
  const bool hold = !var_is_null(v) && static_cast<int8_t>(v->val.bytes[0]) > 0;
  pl_release(v);
  r.ip = hold ? r.code[r.ip + 1] : r.code[r.ip + 2];
}

// Contract: goes to the target when the latest CURSOR_NEXT of this entry of
// the interpreter fetched no row, else to the next instruction.
PL_OP(jz) { r.ip = r.no_row ? r.code[r.ip + 1] : r.ip + 2; }

// Contract: IS NULL: THEN when the popped value counts as NULL, else ELSE.
// The popped slot is released (it may own a value built for the test).
PL_OP(if_null) {
  ZPVar *v = &r.stack[--r.top];
  const bool hold = cm_counts_null(v);
  pl_release(v);
  r.ip = hold ? r.code[r.ip + 1] : r.code[r.ip + 2];
}

// Contract: as IF NULL on the top slot, which stays in place.
PL_OP(if_null_nopop) { r.ip = cm_counts_null(&r.stack[r.top - 1]) ? r.code[r.ip + 1] : r.code[r.ip + 2]; }

// Contract: IS NOT NULL: ELSE when the popped value counts as NULL.
PL_OP(if_notnull) {
  ZPVar *v = &r.stack[--r.top];
  const bool hold = !cm_counts_null(v);
  pl_release(v);
  r.ip = hold ? r.code[r.ip + 1] : r.code[r.ip + 2];
}

// ---- loop counters ---------------------------------------------------------------------

PL_OP(inc_i) { cm_count<uint32_t>(r, 1u); }
PL_OP(dec_i) { cm_count<uint32_t>(r, static_cast<uint32_t>(-1)); }
PL_OP(inc_l) { cm_count<uint64_t>(r, 1u); }
PL_OP(dec_l) { cm_count<uint64_t>(r, static_cast<uint64_t>(-1)); }
