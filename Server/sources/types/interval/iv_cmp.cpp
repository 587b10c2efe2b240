// Comparison, BETWEEN, ISNULL, MIN, MAX, SUM and AVG of the interval types:
// one body per operation, generic over the kind, and the named entry points
// and registry records of each type.
#include "types/interval/iv_cmp.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "frame/error.h"
#include "types/ordered_ops.h"
#include "types/string/bool_type.h"

namespace ivc {

// The stored count of kind K.
template <IvKind K>
using Count = std::conditional_t<iv_info[K].width == 4, int32_t, int64_t>;

// The order of kind K: its signed count, in a cell or in stored bytes.
template <IvKind K>
struct Key {
  using V = Count<K>;
  // Width of the key in stored bytes: 4 for the kinds held as int32, 8 for the others. It follows
  // iv_info through Count, so it cannot drift from the stored width.
  static constexpr size_t kLen = sizeof(V);
  // The cast to V loses nothing, because V has the width the kind is stored in.
  static V key(const char *p) { return static_cast<V>(iv_read(p, K)); }
  static V get(const ZPVar *v) { return static_cast<V>(iv_get(v, K)); }
  // Turns stored bytes back into a cell of kind K. The bytes must hold a value, since this path
  // carries no NULL mark.
  static void put(ZPVar *r, const char *p) { iv_set(r, K, iv_read(p, K)); }
};

// Reads only the null state of the argument, so it needs no kind and one body serves each type
// listed in ZP_IV_EACH_ISNULL.
void isnull(SysFuncArgs *a, ZPVar *r) { bool_set(r, var_is_null(&a->args[0]) ? 1 : 0); }

// Aggregate states are plain byte buffers, so their fields go through memcpy here and in store,
// which needs neither alignment nor a typed object at that address.
template <class T>
inline T load(const void *p) {
  T x;
  std::memcpy(&x, p, sizeof x);
  return x;
}
template <class T>
inline void store(void *p, T x) {
  std::memcpy(p, &x, sizeof x);
}

// Does not return, so the writes after an overflow check in Sum and Avg are reached only with a
// valid total.
[[noreturn]] void total_out_of_range() { zp_raise(ZP_ERROR, ERR_VALUE_RANGE); }

// SUM: {total, has-value byte}, the total in the type's width. A total that
// leaves the width raises 380 before the state changes; within the width it
// is not held to the maximum magnitude.
template <IvKind K>
struct Sum {
  using V = Count<K>;
  // The has-value byte sits directly behind the total: offset 4 for int32, 8 for int64.
  static constexpr size_t kFlag = sizeof(V);
  // The 32-bit state is 4 + 1 bytes; the 64-bit one takes 16, of which the total and the flag use
  // 9. The size in the SUM registry record repeats this expression, and ini clears this many
  // bytes, so change both together.
  static constexpr size_t kSize = iv_info[K].width == 4 ? 5 : 16;
  // Serves accum and merge. The check applies to each partial total, so input order matters: in a
  // 32-bit kind 2147483647, 1, -1 raises at the second value, while 2147483647, -1, 1 gives
  // 2147483647.
  static void add(char *s, V x) {
    V t;
    if (__builtin_add_overflow(load<V>(s), x, &t)) total_out_of_range();
    store(s, t);
    s[kFlag] = 1;
  }
  static void ini(void *st) { std::memset(st, 0, kSize); }
  static void accum(void *st, ZPVar *v) {
    if (!var_is_null(v)) add(static_cast<char *>(st), static_cast<V>(iv_get(v, K)));
  }
  // A partial state without a value is skipped. Adding its zero total would set the flag and turn
  // the NULL of an all-NULL group into 0.
  static void merge(void *st, void *other) {
    const char *o = static_cast<const char *>(other);
    if (o[kFlag] != 0) add(static_cast<char *>(st), load<V>(o));
  }
  // The flag, not the total, decides on NULL: 5 and -5 sum to a real 0, while a group without
  // values also holds 0 but has no flag.
  static void result(void *st, ZPVar *r) {
    const char *s = static_cast<const char *>(st);
    if (s[kFlag] == 0) return var_set_null(r);
    iv_set(r, K, load<V>(s));
  }
};

// AVG: {int64 sum, int64 count}. final replaces the sum by the quotient,
// truncated toward zero; a sum that leaves int64 raises 380.
template <IvKind K>
struct Avg {
  // Adds n inputs whose sum is given: one value from accum, a whole partial state from merge. The
  // overflow check precedes both writes, so sum and count stay in step when it raises.
  static void add(char *s, int64_t sum, int64_t n) {
    int64_t t;
    if (__builtin_add_overflow(load<int64_t>(s), sum, &t)) total_out_of_range();
    store(s, t);
    store(s + 8, load<int64_t>(s + 8) + n);
  }
  static void ini(void *st) { std::memset(st, 0, 16); }
  // The sum is int64 even for the 32-bit kinds, so it may pass the int32 range where SUM would
  // raise.
  static void accum(void *st, ZPVar *v) {
    if (!var_is_null(v)) add(static_cast<char *>(st), iv_get(v, K), 1);
  }
  // Both states must still hold sums, so merging has to come before final, which leaves a quotient
  // in the sum's place.
  static void merge(void *st, void *other) {
    const char *o = static_cast<const char *>(other);
    const int64_t n = load<int64_t>(o + 8);
    if (n != 0) add(static_cast<char *>(st), load<int64_t>(o), n);
  }
  // Must run once, between the last accum or merge and result. The count stays as it was, so a
  // second call would divide again: sum -7 with count 2 becomes -3, then -1.
  static void final(void *st) {
    char *s = static_cast<char *>(st);
    const int64_t n = load<int64_t>(s + 8);
    // An empty group has count 0 and must skip the division; result then gives NULL.
    if (n != 0) store(s, load<int64_t>(s) / n);
  }
  // Expects the quotient left by final. A mean lies between the smallest and largest input, so it
  // fits the kind's width again.
  static void result(void *st, ZPVar *r) {
    const char *s = static_cast<const char *>(st);
    if (load<int64_t>(s + 8) == 0) return var_set_null(r);
    iv_set(r, K, load<int64_t>(s));
  }
};

// Min and Max differ only in the flag given to OrdExtreme; both order by the signed count that Key
// reads.
template <IvKind K>
using Min = OrdExtreme<Key<K>, true>;
template <IvKind K>
using Max = OrdExtreme<Key<K>, false>;

// MIN, MAX and SUM have nothing to finish before result, but the entry point macro calls a final
// function for each aggregate.
void final_none(void *) {}

}  // namespace ivc

// ---- the named entry points ------------------------------------------------------

#define ZP_IV_AGG_DEF(P, W, IMPL, FINAL)                                 \
  void P##_##W##_ini(void *st) { IMPL::ini(st); }                        \
  void P##_##W(void *st, ZPVar *v) { IMPL::accum(st, v); }               \
  void P##_##W##_final(void *st) { FINAL(st); }                          \
  void P##_##W##_merge(void *st, void *other) { IMPL::merge(st, other); } \
  void P##_##W##_result(void *st, ZPVar *r) { IMPL::result(st, r); }

// The kind is a template argument, so it is fixed at compile time and no handler looks it up per
// call. The two digits of a BETWEEN name are the two bool arguments of ord_between, in the same
// order.
#define ZP_IV_CMP_DEF(P, K)                                                                       \
  void P##_e_cmp(SysFuncArgs *a, ZPVar *r) { ord_compare<ivc::Key<K>, ORD_EQ>(a, r); }                 \
  void P##_ne_cmp(SysFuncArgs *a, ZPVar *r) { ord_compare<ivc::Key<K>, ORD_NE>(a, r); }                \
  void P##_l_cmp(SysFuncArgs *a, ZPVar *r) { ord_compare<ivc::Key<K>, ORD_LT>(a, r); }                 \
  void P##_le_cmp(SysFuncArgs *a, ZPVar *r) { ord_compare<ivc::Key<K>, ORD_LE>(a, r); }                \
  void P##_g_cmp(SysFuncArgs *a, ZPVar *r) { ord_compare<ivc::Key<K>, ORD_GT>(a, r); }                 \
  void P##_ge_cmp(SysFuncArgs *a, ZPVar *r) { ord_compare<ivc::Key<K>, ORD_GE>(a, r); }                \
  void P##_between00(SysFuncArgs *a, ZPVar *r) { ord_between<ivc::Key<K>, false, false>(a, r); }         \
  void P##_between01(SysFuncArgs *a, ZPVar *r) { ord_between<ivc::Key<K>, false, true>(a, r); }          \
  void P##_between10(SysFuncArgs *a, ZPVar *r) { ord_between<ivc::Key<K>, true, false>(a, r); }          \
  void P##_between11(SysFuncArgs *a, ZPVar *r) { ord_between<ivc::Key<K>, true, true>(a, r); }           \
  ZP_IV_AGG_DEF(P, min, ivc::Min<K>, ivc::final_none)                               \
  ZP_IV_AGG_DEF(P, max, ivc::Max<K>, ivc::final_none)                              \
  ZP_IV_AGG_DEF(P, sum, ivc::Sum<K>, ivc::final_none)                                           \
  ZP_IV_AGG_DEF(P, avg, ivc::Avg<K>, ivc::Avg<K>::final)
// Yields 30 functions for each type: six comparisons, four BETWEEN forms and five steps for each
// of four aggregates.
ZP_IV_EACH(ZP_IV_CMP_DEF)
#undef ZP_IV_CMP_DEF
#undef ZP_IV_AGG_DEF

#define ZP_IV_ISNULL_DEF(P, K) \
  void P##_isnull(SysFuncArgs *a, ZPVar *r) { ivc::isnull(a, r); }
ZP_IV_EACH_ISNULL(ZP_IV_ISNULL_DEF)
#undef ZP_IV_ISNULL_DEF

// ---- registry records ---------------------------------------------------------------

// Commutator: the operator with the same result for swapped operands;
// negator: the operator with the opposite result.
#define ZP_IVC_OP(sym, K, comm, neg, fn) \
  Operator { sym, iv_info[K].name, iv_info[K].name, "BOOLEAN", nullptr, nullptr, nullptr, &comm, &neg, fn, 0, 0 }
#define ZP_IVC_OPS(P, K)                                                                     \
  Operator op_##P##_e_cmp = ZP_IVC_OP("=", K, op_##P##_e_cmp, op_##P##_ne_cmp, P##_e_cmp);     \
  Operator op_##P##_ne_cmp = ZP_IVC_OP("<>", K, op_##P##_ne_cmp, op_##P##_e_cmp, P##_ne_cmp);  \
  Operator op_##P##_l_cmp = ZP_IVC_OP("<", K, op_##P##_g_cmp, op_##P##_ge_cmp, P##_l_cmp);     \
  Operator op_##P##_le_cmp = ZP_IVC_OP("<=", K, op_##P##_ge_cmp, op_##P##_g_cmp, P##_le_cmp);  \
  Operator op_##P##_g_cmp = ZP_IVC_OP(">", K, op_##P##_l_cmp, op_##P##_le_cmp, P##_g_cmp);     \
  Operator op_##P##_ge_cmp = ZP_IVC_OP(">=", K, op_##P##_le_cmp, op_##P##_l_cmp, P##_ge_cmp);
ZP_IV_EACH(ZP_IVC_OPS)
#undef ZP_IVC_OPS
#undef ZP_IVC_OP

namespace ivc {

// Three parameters of the type, chained: BETWEEN takes p3, ISNULL p1.
#define ZP_IVC_PARAMS(P, K)                                          \
  MthdParam p_##P##1{iv_info[K].name, nullptr, nullptr, 0, nullptr}; \
  MthdParam p_##P##2{iv_info[K].name, &p_##P##1, nullptr, 0, nullptr}; \
  MthdParam p_##P##3{iv_info[K].name, &p_##P##2, nullptr, 0, nullptr};
// The chain runs from the last parameter back to the first. It is built for all thirteen types,
// also those without ISNULL, because BETWEEN needs it.
ZP_IV_EACH(ZP_IVC_PARAMS)
#undef ZP_IVC_PARAMS

}  // namespace ivc

// The parameter count 3 must match the length of the chain that starts at p3.
#define ZP_IVC_BETWEENS(P, K)                                                                                 \
  Method mtd_##P##_between00{"BETWEEN00", "BOOLEAN", 3, &ivc::p_##P##3, P##_between00, 0, 0, nullptr, 0}; \
  Method mtd_##P##_between01{"BETWEEN01", "BOOLEAN", 3, &ivc::p_##P##3, P##_between01, 0, 0, nullptr, 0}; \
  Method mtd_##P##_between10{"BETWEEN10", "BOOLEAN", 3, &ivc::p_##P##3, P##_between10, 0, 0, nullptr, 0}; \
  Method mtd_##P##_between11{"BETWEEN11", "BOOLEAN", 3, &ivc::p_##P##3, P##_between11, 0, 0, nullptr, 0};
ZP_IV_EACH(ZP_IVC_BETWEENS)
#undef ZP_IVC_BETWEENS

#define ZP_IVC_ISNULL(P, K) \
  Method mtd_##P##_isnull{"ISNULL", "BOOLEAN", 1, &ivc::p_##P##1, P##_isnull, 0, 0, nullptr, 0};
ZP_IV_EACH_ISNULL(ZP_IVC_ISNULL)
#undef ZP_IVC_ISNULL

#define ZP_IVC_AGG(nm, P, K, W, size)                                                                  \
  Aggre { nm, iv_info[K].name, iv_info[K].name, P##_##W##_ini, P##_##W, P##_##W##_final, nullptr,      \
          P##_##W##_merge, P##_##W##_result, size, 0, 0, nullptr, 0, 0 }
#define ZP_IVC_AGGS(P, K)                                                                    \
  Aggre agg_min_##P = ZP_IVC_AGG("MIN", P, K, min, iv_info[K].width + 1);                   \
  Aggre agg_max_##P = ZP_IVC_AGG("MAX", P, K, max, iv_info[K].width + 1);                   \
  Aggre agg_sum_##P = ZP_IVC_AGG("SUM", P, K, sum, iv_info[K].width == 4 ? 5 : 16);         \
  Aggre agg_avg_##P = ZP_IVC_AGG("AVG", P, K, avg, 16);
ZP_IV_EACH(ZP_IVC_AGGS)
#undef ZP_IVC_AGGS
#undef ZP_IVC_AGG

namespace ivc {

// The expansion ends in a comma so that the types join into one initializer list, which allows a
// trailing comma. The other pointer macros do the same.
#define ZP_IVC_OP_PTRS(P, K) \
  &op_##P##_e_cmp, &op_##P##_ne_cmp, &op_##P##_l_cmp, &op_##P##_le_cmp, &op_##P##_g_cmp, &op_##P##_ge_cmp,
Operator *const op_ptrs[] = {ZP_IV_EACH(ZP_IVC_OP_PTRS)};
#undef ZP_IVC_OP_PTRS

#define ZP_IVC_MTHD_PTRS(P, K) &mtd_##P##_between00, &mtd_##P##_between01, &mtd_##P##_between10, &mtd_##P##_between11,
#define ZP_IVC_ISNULL_PTRS(P, K) &mtd_##P##_isnull,
// No comma stands between the two expansions because the first already ends in one. The array
// holds 13 * 4 + 5 = 57 methods.
Method *const mthd_ptrs[] = {ZP_IV_EACH(ZP_IVC_MTHD_PTRS) ZP_IV_EACH_ISNULL(ZP_IVC_ISNULL_PTRS)};
#undef ZP_IVC_ISNULL_PTRS
#undef ZP_IVC_MTHD_PTRS

#define ZP_IVC_AGG_PTRS(P, K) &agg_min_##P, &agg_max_##P, &agg_sum_##P, &agg_avg_##P,
Aggre *const aggr_ptrs[] = {ZP_IV_EACH(ZP_IVC_AGG_PTRS)};
#undef ZP_IVC_AGG_PTRS

// Takes the array by reference so that its length is deduced; a plain pointer does not compile
// here.
template <class T, size_t N>
constexpr int count_of(T (&)[N]) {
  return static_cast<int>(N);
}

}  // namespace ivc

// The extern declaration in the header gives this const object external linkage. The counts come
// from the arrays, so a type added to ZP_IV_EACH is registered without a change here.
const RegContrib iv_cmp_reg_contrib = {"INTERVAL",          ivc::mthd_ptrs, ivc::count_of(ivc::mthd_ptrs),
                                       ivc::op_ptrs,        ivc::count_of(ivc::op_ptrs),
                                       ivc::aggr_ptrs,      ivc::count_of(ivc::aggr_ptrs)};
