// Compare operations, comparison operators, BETWEEN, MIN and MAX of DATE,
// TIME, DATETIME and DATETIME WITH TIME ZONE, and their registry records.
#include "types/datetime/dt_cmp.h"

#include <cstdint>
#include <cstring>

#include "types/datetime/dt_type.h"
#include "types/ordered_ops.h"
#include "types/registry.h"
#include "types/string/bool_type.h"

namespace {

// Compares instead of subtracting, because a difference can overflow: with int32 values
// -2147483648 and 1, x - y does not fit, while the two tests give -1. The result is exactly -1, 0
// or 1.
template <class T>
inline int sign_of(T x, T y) {
  return x < y ? -1 : (x > y ? 1 : 0);
}

// The compared quantity of each type, read from a non-NULL cell or from
// the stored bytes a MIN or MAX state keeps.
template <class T>
struct ScalarKey {
  using V = T;
  // Width of the kept value, 4 or 8 bytes. With the has-value byte this gives the state sizes 5
  // and 9 in the aggregate records below.
  static constexpr size_t kLen = sizeof(T);
  static V key(const char *p) {
    T x;
    // Copied bytewise because p may point into an aggregate state or a cell, where no alignment
    // for T is promised; a cast and dereference would need it.
    std::memcpy(&x, p, sizeof x);
    return x;
  }
  // Reads the data without a null test, so the caller must have ruled out NULL first.
  static V get(const ZPVar *v) { return key(var_data(v)); }
  // Writes the kept bytes back unchanged, so DATE and TIME can share one int32 key: nothing here
  // depends on which of the two it is.
  static void put(ZPVar *r, const char *p) { var_set_bytes(r, p, sizeof(T)); }
};
using DateKey = ScalarKey<int32_t>;
using TimeKey = ScalarKey<int32_t>;
using DtKey = ScalarKey<int64_t>;
// DATETIME WITH TIME ZONE orders by its instant; the zone travels with it.
struct DtzKey {
  using V = int64_t;
  // Covers the whole stored value, zone included, although only the instant is compared. Keeping
  // just the eight instant bytes would leave put without a zone to return.
  static constexpr size_t kLen = DTZ_LEN;
  // Dropping the zone makes equal instants equal keys: 12:00 at zone 120 and 10:00 at zone 0 are
  // both 10:00 UTC, so = is true and < is false for them.
  static V key(const char *p) { return dtz_read(p).instant; }
  static V get(const ZPVar *v) { return dtz_val(v).instant; }
  // Restores instant and zone together, so a MIN or MAX result shows the zone of the value that
  // was kept.
  static void put(ZPVar *r, const char *p) {
    const DtzVal v = dtz_read(p);
    dtz_set(r, v.instant, v.zone);
  }
};

// The state already holds the finished extreme and the result step reads it from there, so the
// final step has nothing to compute.
void agg_final_none(void *) {}

using I4Min = OrdExtreme<ScalarKey<int32_t>, true>;
using I4Max = OrdExtreme<ScalarKey<int32_t>, false>;
using I8Min = OrdExtreme<ScalarKey<int64_t>, true>;
using I8Max = OrdExtreme<ScalarKey<int64_t>, false>;
using DtzMin = OrdExtreme<DtzKey, true>;
using DtzMax = OrdExtreme<DtzKey, false>;

}  // namespace

// ---- descriptor compares ------------------------------------------------------------

int date_cmp(const char *a, int, const char *b, int) {
  // Both pointers are tested before any read. Two NULLs compare equal, which keeps the order
  // consistent for sorting.
  if (a == nullptr) return b != nullptr ? 1 : 0;
  if (b == nullptr) return -1;
  return sign_of(dt_read_i4(a), dt_read_i4(b));
}

// TIME is stored as an int32 like DATE, so the same read and the same NULL placement apply.
int time_cmp(const char *a, int alen, const char *b, int blen) { return date_cmp(a, alen, b, blen); }

// The lengths are ignored; a non-null pointer must have eight readable bytes behind it.
int datetime_cmp(const char *a, int, const char *b, int) {
  if (a == nullptr) return b != nullptr ? 1 : 0;
  if (b == nullptr) return -1;
  return sign_of(dt_read_i8(a), dt_read_i8(b));
}

// The NULL results have the opposite sign to those of the other descriptor compares. The
// eight-byte read takes the instant, which opens the stored value, and never reaches the zone
// behind it.
int datetimez_cmp(const char *a, int, const char *b, int) {
  if (a == nullptr) return b != nullptr ? -1 : 0;
  if (b == nullptr) return 1;
  return sign_of(dt_read_i8(a), dt_read_i8(b));
}

// Ranks NULL above values even for DATETIME WITH TIME ZONE, unlike datetimez_cmp, so the two
// cannot be swapped for one another where NULLs occur.
int w_date_cmp_datetime_op(const void *a, int alen, const void *b, int blen) {
  if (a == nullptr) return b != nullptr ? 1 : 0;
  if (b == nullptr) return -1;
  // A day count far outside the DATE range saturates instead of wrapping.
  auto usecs = [](const void *p, int len) {
    const char *c = static_cast<const char *>(p);
    // Length alone selects the reading: 4 means a day count, anything else an int64 of
    // microseconds. A wrong length would therefore misread the value.
    if (len != 4) return dt_read_i8(c);
    const int32_t days = dt_read_i4(c);
    int64_t us;
    // Day 1 becomes 86400000000 microseconds. The product fits in int64 up to 106751991 days
    // either way, but an int32 can hold far more, and a wrapped product could change sign and
    // reverse the order.
    if (__builtin_mul_overflow(static_cast<int64_t>(days), DT_USECS_PER_DAY, &us))
      return days < 0 ? INT64_MIN : INT64_MAX;
    return us;
  };
  // Each side is converted by its own length, so the DATE may be either operand.
  return sign_of(usecs(a, alen), usecs(b, blen));
}

// ---- operators, BETWEEN and aggregates -------------------------------------------

#define ZP_DT_CMP_DEF(P, K)                                                       \
  void P##_e_cmp(SysFuncArgs *a, ZPVar *r) { ord_compare<K, ORD_EQ>(a, r); }        \
  void P##_ne_cmp(SysFuncArgs *a, ZPVar *r) { ord_compare<K, ORD_NE>(a, r); }       \
  void P##_l_cmp(SysFuncArgs *a, ZPVar *r) { ord_compare<K, ORD_LT>(a, r); }        \
  void P##_le_cmp(SysFuncArgs *a, ZPVar *r) { ord_compare<K, ORD_LE>(a, r); }       \
  void P##_g_cmp(SysFuncArgs *a, ZPVar *r) { ord_compare<K, ORD_GT>(a, r); }        \
  void P##_ge_cmp(SysFuncArgs *a, ZPVar *r) { ord_compare<K, ORD_GE>(a, r); }
// These prefixes must match the function names the operator records paste: the records named dt
// and dtz use datetime and datetimez here. The BETWEEN functions take the short prefixes dt and
// dtz instead, because their records build both names from one.
ZP_DT_CMP_DEF(date, DateKey)
ZP_DT_CMP_DEF(time, TimeKey)
ZP_DT_CMP_DEF(datetime, DtKey)
ZP_DT_CMP_DEF(datetimez, DtzKey)
#undef ZP_DT_CMP_DEF

#define ZP_DT_BETWEEN_DEF(P, K)                                                         \
  void P##_between00(SysFuncArgs *a, ZPVar *r) { ord_between<K, false, false>(a, r); }      \
  void P##_between01(SysFuncArgs *a, ZPVar *r) { ord_between<K, false, true>(a, r); }       \
  void P##_between10(SysFuncArgs *a, ZPVar *r) { ord_between<K, true, false>(a, r); }       \
  void P##_between11(SysFuncArgs *a, ZPVar *r) { ord_between<K, true, true>(a, r); }
ZP_DT_BETWEEN_DEF(date, DateKey)
ZP_DT_BETWEEN_DEF(time, TimeKey)
ZP_DT_BETWEEN_DEF(dt, DtKey)
ZP_DT_BETWEEN_DEF(dtz, DtzKey)
#undef ZP_DT_BETWEEN_DEF

#define ZP_DT_AGG_DEF(P, W, IMPL)                                                  \
  void P##_##W##_ini(void *st) { IMPL::ini(st); }                                  \
  void P##_##W(void *st, ZPVar *v) { IMPL::accum(st, v); }                         \
  void P##_##W##_final(void *st) { agg_final_none(st); }                           \
  void P##_##W##_merge(void *st, void *other) { IMPL::merge(st, other); }          \
  void P##_##W##_result(void *st, ZPVar *r) { IMPL::result(st, r); }
ZP_DT_AGG_DEF(date, min, I4Min)
ZP_DT_AGG_DEF(date, max, I4Max)
ZP_DT_AGG_DEF(time, min, I4Min)
ZP_DT_AGG_DEF(time, max, I4Max)
ZP_DT_AGG_DEF(datetime, min, I8Min)
ZP_DT_AGG_DEF(datetime, max, I8Max)
ZP_DT_AGG_DEF(datetimez, min, DtzMin)
ZP_DT_AGG_DEF(datetimez, max, DtzMax)
#undef ZP_DT_AGG_DEF

// ---- registry records ----------------------------------------------------------------

// Commutator: the operator with the same result for swapped operands;
// negator: the operator with the opposite result.
#define ZP_DT_OP(sym, T, comm, neg, fn) \
  Operator { sym, T, T, "BOOLEAN", nullptr, nullptr, nullptr, &comm, &neg, fn, 0, 0 }
#define ZP_DT_OPS(R, T, P)                                                                 \
  Operator op_##R##_e_##R = ZP_DT_OP("=", T, op_##R##_e_##R, op_##R##_ne_##R, P##_e_cmp);   \
  Operator op_##R##_ne_##R = ZP_DT_OP("<>", T, op_##R##_ne_##R, op_##R##_e_##R, P##_ne_cmp); \
  Operator op_##R##_l_##R = ZP_DT_OP("<", T, op_##R##_g_##R, op_##R##_ge_##R, P##_l_cmp);   \
  Operator op_##R##_le_##R = ZP_DT_OP("<=", T, op_##R##_ge_##R, op_##R##_g_##R, P##_le_cmp); \
  Operator op_##R##_g_##R = ZP_DT_OP(">", T, op_##R##_l_##R, op_##R##_le_##R, P##_g_cmp);   \
  Operator op_##R##_ge_##R = ZP_DT_OP(">=", T, op_##R##_le_##R, op_##R##_l_##R, P##_ge_cmp);
ZP_DT_OPS(date, "DATE", date)
ZP_DT_OPS(time, "TIME", time)
ZP_DT_OPS(dt, "DATETIME", datetime)
ZP_DT_OPS(dtz, "DATETIME WITH TIME ZONE", datetimez)
#undef ZP_DT_OPS
#undef ZP_DT_OP

namespace {

// Builds a chain of three parameters of one type, each pointing to the one defined before it:
// p_date3 leads to p_date2, then p_date1, then null. Records must start from number 3 to reach all
// of them.
#define ZP_DT_PARAMS(R, T)                                      \
  MthdParam p_##R##1{T, nullptr, nullptr, 0, nullptr};          \
  MthdParam p_##R##2{T, &p_##R##1, nullptr, 0, nullptr};        \
  MthdParam p_##R##3{T, &p_##R##2, nullptr, 0, nullptr};
ZP_DT_PARAMS(date, "DATE")
ZP_DT_PARAMS(time, "TIME")
ZP_DT_PARAMS(dt, "DATETIME")
ZP_DT_PARAMS(dtz, "DATETIME WITH TIME ZONE")
#undef ZP_DT_PARAMS

}  // namespace

// The count 3 must agree with the length of the parameter chain. The four records of a type share
// that chain and differ in name and function only.
#define ZP_DT_BETWEENS(R)                                                                        \
  Method mtd_##R##_between00{"BETWEEN00", "BOOLEAN", 3, &p_##R##3, R##_between00, 0, 0, nullptr, 0}; \
  Method mtd_##R##_between01{"BETWEEN01", "BOOLEAN", 3, &p_##R##3, R##_between01, 0, 0, nullptr, 0}; \
  Method mtd_##R##_between10{"BETWEEN10", "BOOLEAN", 3, &p_##R##3, R##_between10, 0, 0, nullptr, 0}; \
  Method mtd_##R##_between11{"BETWEEN11", "BOOLEAN", 3, &p_##R##3, R##_between11, 0, 0, nullptr, 0};
// The names BETWEEN00 to BETWEEN11 repeat for every type; the parameter types tell the records
// apart.
ZP_DT_BETWEENS(date)
ZP_DT_BETWEENS(time)
ZP_DT_BETWEENS(dt)
ZP_DT_BETWEENS(dtz)
#undef ZP_DT_BETWEENS

#define ZP_DT_AGG(name, T, P, W, size)                                                                 \
  Aggre { name, T, T, P##_##W##_ini, P##_##W, P##_##W##_final, nullptr, P##_##W##_merge, P##_##W##_result, \
          size, 0, 0, nullptr, 0, 0 }
Aggre agg_min_date = ZP_DT_AGG("MIN", "DATE", date, min, 5);
// The size 5 is four value bytes plus the has-value byte, and must cover all that the state
// functions write.
Aggre agg_max_date = ZP_DT_AGG("MAX", "DATE", date, max, 5);
Aggre agg_min_time = ZP_DT_AGG("MIN", "TIME", time, min, 5);
// DATE and TIME aggregates run the same int32 code and differ only in the type their records name.
Aggre agg_max_time = ZP_DT_AGG("MAX", "TIME", time, max, 5);
// Eight bytes of microseconds and the has-value byte make 9.
Aggre agg_min_datetime = ZP_DT_AGG("MIN", "DATETIME", datetime, min, 9);
Aggre agg_max_datetime = ZP_DT_AGG("MAX", "DATETIME", datetime, max, 9);
// Eight bytes of instant, two of zone and the has-value byte make 11.
Aggre agg_min_datetimez = ZP_DT_AGG("MIN", "DATETIME WITH TIME ZONE", datetimez, min, 11);
Aggre agg_max_datetimez = ZP_DT_AGG("MAX", "DATETIME WITH TIME ZONE", datetimez, max, 11);
#undef ZP_DT_AGG

namespace {

// Holds addresses, not copies, so the commutator and negator links refer to the same objects as
// the table: op_date_l_date links to op_date_g_date (a < b is b > a) and to op_date_ge_date (its
// opposite). A new operator must be listed here to be part of the contribution.
Operator *const dt_op_ptrs[] = {
    &op_date_e_date, &op_date_ne_date, &op_date_l_date, &op_date_le_date, &op_date_g_date, &op_date_ge_date,
    &op_time_e_time, &op_time_ne_time, &op_time_l_time, &op_time_le_time, &op_time_g_time, &op_time_ge_time,
    &op_dt_e_dt,     &op_dt_ne_dt,     &op_dt_l_dt,     &op_dt_le_dt,     &op_dt_g_dt,     &op_dt_ge_dt,
    &op_dtz_e_dtz,   &op_dtz_ne_dtz,   &op_dtz_l_dtz,   &op_dtz_le_dtz,   &op_dtz_g_dtz,   &op_dtz_ge_dtz,
};
Method *const dt_mthd_ptrs[] = {
    &mtd_date_between00, &mtd_date_between01, &mtd_date_between10, &mtd_date_between11,
    &mtd_time_between00, &mtd_time_between01, &mtd_time_between10, &mtd_time_between11,
    &mtd_dt_between00,   &mtd_dt_between01,   &mtd_dt_between10,   &mtd_dt_between11,
    &mtd_dtz_between00,  &mtd_dtz_between01,  &mtd_dtz_between10,  &mtd_dtz_between11,
};
Aggre *const dt_aggr_ptrs[] = {
    &agg_min_date,     &agg_max_date,     &agg_min_time,      &agg_max_time,
    &agg_min_datetime, &agg_max_datetime, &agg_min_datetimez, &agg_max_datetimez,
};
// Works on true arrays only; given a pointer it would divide the pointer's size. Taking the counts
// from the tables keeps them right when entries are added.
#define ZP_COUNT(a) static_cast<int>(sizeof(a) / sizeof((a)[0]))

}  // namespace

// One contribution, named DATETIME, carries all four types: 16 methods, 24 operators and 8
// aggregates. It is visible to other sources because the header declares it extern; a const at
// this scope would otherwise be local to this one.
const RegContrib datetime_reg_contrib = {"DATETIME",         dt_mthd_ptrs, ZP_COUNT(dt_mthd_ptrs), dt_op_ptrs,
                                         ZP_COUNT(dt_op_ptrs), dt_aggr_ptrs, ZP_COUNT(dt_aggr_ptrs)};
#undef ZP_COUNT
