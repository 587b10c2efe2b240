// DATE_PART, DATE_TRUNC, the EXTRACT_* functions, UNIX_TIMESTAMP and
// TIME_TO_SEC over the interval types, and their registry records.
#include "types/interval/iv_part.h"

#include "types/datetime/dt_type.h"
#include "types/datetime/dt_unit.h"
#include "types/interval/iv_type.h"
#include "types/reg_ptrs.h"

namespace iv_part_impl {

// The signed fields of a split interval; those a kind has not stay 0.
struct IvFields {
  // The zero defaults matter because iv_part and iv_trunc hand over all seven fields whatever the
  // kind, so a field that the kind lacks must already hold 0 when iv_split leaves it alone.
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, usec = 0;
};

// Contract: splits a count of kind k (one of the kinds that have DATE_PART
// or DATE_TRUNC) with division and remainder truncating toward zero.
IvFields iv_split(int64_t v, IvKind k) {
  IvFields f;
  switch (k) {
    case IV_Y2M:
      // Quotient and remainder carry the same sign, so the pair always adds up to the count again:
      // -14 months gives year -1 and month -2, and iv_join returns -1 * 12 - 2 = -14.
      f.year = static_cast<int>(v / 12);
      f.month = static_cast<int>(v % 12);
      break;
    case IV_D: f.day = static_cast<int>(v); break;
    case IV_D2H:
      f.day = static_cast<int>(v / 24);
      f.hour = static_cast<int>(v % 24);
      break;
    // The hours stay whole here: a count of 30 gives hour 30 and day 0, unlike DAY TO HOUR, where
    // 30 gives day 1 and hour 6.
    case IV_H: f.hour = static_cast<int>(v); break;
    case IV_D2M:
      f.day = static_cast<int>(v / 1440);
      // v / 60 is the total number of hours, and % 24 takes off those already counted as days. For
      // 1505 minutes: day 1, hour 25 % 24 = 1, minute 5.
      f.hour = static_cast<int>(v / 60 % 24);
      f.minute = static_cast<int>(v % 60);
      break;
    case IV_D2S:
      // The count is in microseconds. For 90061500000: day 1, hour 25 % 24 = 1, minute 1501 % 60 =
      // 1, second 1 and usec 500000.
      f.day = static_cast<int>(v / IV_US_DAY);
      f.hour = static_cast<int>(v / IV_US_HOUR % 24);
      f.minute = static_cast<int>(v / IV_US_MIN % 60);
      f.second = static_cast<int>(v % IV_US_MIN / IV_US_SEC);
      f.usec = static_cast<int>(v % IV_US_MIN % IV_US_SEC);
      break;
    // A kind without a case comes out as all zeros and raises no error, so a new DATE_PART or
    // DATE_TRUNC kind needs its own case here.
    default: break;
  }
  return f;
}

// The fields joined back into a count of kind k.
int64_t iv_join(const IvFields &f, IvKind k) {
  // Each case mirrors the one in iv_split, so an untouched split joins back to the same count. The
  // LL factors make the products 64-bit before the addition.
  switch (k) {
    case IV_Y2M: return f.year * 12LL + f.month;
    case IV_D: return f.day;
    case IV_D2H: return f.day * 24LL + f.hour;
    case IV_D2M: return f.day * 1440LL + f.hour * 60LL + f.minute;
    case IV_D2S:
      return f.day * IV_US_DAY + f.hour * IV_US_HOUR + f.minute * IV_US_MIN + f.second * IV_US_SEC + f.usec;
    // IV_H also ends here: iv_split knows it for DATE_PART, but no DATE_TRUNC handler passes it. A
    // truncation for a further kind would yield 0 until a case is added above.
    default: return 0;
  }
}

// Shared body of the DATE_PART handlers: args[0] is the unit text and args[1] the interval, whose
// count is split before the unit picks a field.
void iv_part(SysFuncArgs *a, ZPVar *r, IvKind k) {
  char word[32];
  int unit = 0;
  // The interval is tested first, so a NULL interval gives NULL before the unit text is even
  // looked at. When dt_prepare_unit returns false the result is NULL as well, and neither word nor
  // unit is used.
  if (var_is_null(&a->args[1]) || !dt_prepare_unit(&a->args[0], word, &unit)) return var_set_null(r);
  const IvFields f = iv_split(iv_get(&a->args[1], k), k);
  interval_part_common(r, DTK_UNIT_WORD, unit, f.year, f.month, f.day, f.hour, f.minute, f.second, f.usec, word);
}

// Shared body of the DATE_TRUNC handlers: split, truncate the fields in place, join. With 29 hours
// of DAY TO HOUR the split is day 1, hour 5; once the hour is cleared, the join gives 24.
void iv_trunc(SysFuncArgs *a, ZPVar *r, IvKind k) {
  char word[32];
  int unit = 0;
  if (var_is_null(&a->args[1]) || !dt_prepare_unit(&a->args[0], word, &unit)) return var_set_null(r);
  IvFields f = iv_split(iv_get(&a->args[1], k), k);
  // The fields go by address because the helper changes them in f, which iv_join then reads; f
  // therefore cannot be const as it is in iv_part.
  interval_trunc_common(DTK_UNIT_WORD, unit, &f.year, &f.month, &f.day, &f.hour, &f.minute, &f.second, &f.usec,
                        word);
  // Every field only loses magnitude, so the joined count fits the kind.
  iv_set(r, k, iv_join(f, k));
}

// The count of the one argument of kind k, or false for NULL (r set NULL).
bool iv_arg(SysFuncArgs *a, ZPVar *r, IvKind k, int64_t *v) {
  if (var_is_null(&a->args[0])) {
    var_set_null(r);
    return false;
  }
  *v = iv_get(&a->args[0], k);
  // On success r has not been written yet, so the caller must set it. The handlers made by
  // IV_EXTRACT do so with their setter.
  return true;
}

}  // namespace iv_part_impl

namespace ivp = iv_part_impl;

// A handler receives only the arguments and the result, so the kind is fixed in each wrapper. It
// must agree with the parameter type in the handler's iv_part_mthds record, or the count would be
// read in the wrong unit.
void interval_ym_part(SysFuncArgs *a, ZPVar *r) { ivp::iv_part(a, r, IV_Y2M); }
void interval_d_part(SysFuncArgs *a, ZPVar *r) { ivp::iv_part(a, r, IV_D); }
void interval_dh_part(SysFuncArgs *a, ZPVar *r) { ivp::iv_part(a, r, IV_D2H); }
void interval_h_part(SysFuncArgs *a, ZPVar *r) { ivp::iv_part(a, r, IV_H); }
void interval_dm_part(SysFuncArgs *a, ZPVar *r) { ivp::iv_part(a, r, IV_D2M); }
void interval_ds_part(SysFuncArgs *a, ZPVar *r) { ivp::iv_part(a, r, IV_D2S); }
void interval_ym_trunc(SysFuncArgs *a, ZPVar *r) { ivp::iv_trunc(a, r, IV_Y2M); }
void interval_d_trunc(SysFuncArgs *a, ZPVar *r) { ivp::iv_trunc(a, r, IV_D); }
void interval_dh_trunc(SysFuncArgs *a, ZPVar *r) { ivp::iv_trunc(a, r, IV_D2H); }
void interval_dm_trunc(SysFuncArgs *a, ZPVar *r) { ivp::iv_trunc(a, r, IV_D2M); }
void interval_ds_trunc(SysFuncArgs *a, ZPVar *r) { ivp::iv_trunc(a, r, IV_D2S); }

// An extract handler: the setter writes the result computed from the count v.
#define IV_EXTRACT(name, kind, setter)       \
  void name(SysFuncArgs *a, ZPVar *r) {       \
    int64_t v = 0;                            \
    if (ivp::iv_arg(a, r, kind, &v)) setter;  \
  }
// expr is pasted into the handler's body, so it can name the local v, and it is evaluated only
// when the argument is not NULL. The arithmetic runs in 64 bits and only its result is narrowed.
#define IV_EXTRACT_I4(name, kind, expr) IV_EXTRACT(name, kind, dt_set_i4(r, static_cast<int32_t>(expr)))
// There is no cast here, so expr must already be a double: an integer division would lose the
// fraction of the seconds.
#define IV_EXTRACT_R8(name, kind, expr) IV_EXTRACT(name, kind, dt_set_r8(r, expr))
#define IV_EXTRACT_I8(name, kind, expr) IV_EXTRACT(name, kind, dt_set_i8(r, expr))

// Leading fields are plain quotients and lower ones are reduced by a remainder. extract_hour_tldm
// subtracts the hours of the whole days instead, with the same outcome: 1505 minutes gives 25 - 24
// = 1, and -1505 gives -25 + 24 = -1. The seconds keep their fraction, so 61500000 microseconds of
// MINUTE TO SECOND gives minute 1 and second 1.5, while extract_sec_tls returns 61.5 for that
// count.
IV_EXTRACT_I4(extract_year_tly, IV_Y, v)
IV_EXTRACT_I4(extract_year_tlym, IV_Y2M, v / 12)
IV_EXTRACT_I4(extract_mon_tlym, IV_Y2M, v % 12)
IV_EXTRACT_I4(extract_month_tlmon, IV_MON, v)
IV_EXTRACT_I4(extract_day_tld, IV_D, v)
IV_EXTRACT_I4(extract_day_tldh, IV_D2H, v / 24)
IV_EXTRACT_I4(extract_hour_tldh, IV_D2H, v % 24)
IV_EXTRACT_I4(extract_hour_tlh, IV_H, v)
IV_EXTRACT_I4(extract_day_tldm, IV_D2M, v / 1440)
IV_EXTRACT_I4(extract_hour_tldm, IV_D2M, v / 60 - v / 1440 * 24)
IV_EXTRACT_I4(extract_minute_tldm, IV_D2M, v % 60)
IV_EXTRACT_I4(extract_hour_tlhm, IV_H2M, v / 60)
IV_EXTRACT_I4(extract_minute_tlhm, IV_H2M, v % 60)
IV_EXTRACT_I4(extract_minute_tlmi, IV_MI, v)
IV_EXTRACT_I4(extract_day_tlds, IV_D2S, v / IV_US_DAY)
IV_EXTRACT_I4(extract_hour_tlds, IV_D2S, v / IV_US_HOUR % 24)
IV_EXTRACT_I4(extract_minute_tlds, IV_D2S, v / IV_US_MIN % 60)
IV_EXTRACT_R8(extract_second_tlds, IV_D2S, static_cast<double>(v % IV_US_MIN) / 1000000.0)
IV_EXTRACT_I4(extract_hour_tlhs, IV_H2S, v / IV_US_HOUR)
IV_EXTRACT_I4(extract_minute_tlhs, IV_H2S, v / IV_US_MIN % 60)
IV_EXTRACT_R8(extract_second_tlhs, IV_H2S, static_cast<double>(v % IV_US_MIN) / 1000000.0)
IV_EXTRACT_I4(extract_minute_tlms, IV_M2S, v / IV_US_MIN)
IV_EXTRACT_R8(extract_second_tlms, IV_M2S, static_cast<double>(v % IV_US_MIN) / 1000000.0)
IV_EXTRACT_R8(extract_sec_tls, IV_S, static_cast<double>(v) / 1000000.0)
IV_EXTRACT_I8(unix_timestamp, IV_D2S, v / 1000)
IV_EXTRACT_I8(tlhs2sec, IV_H2S, v / IV_US_SEC)

#undef IV_EXTRACT_I4
#undef IV_EXTRACT_R8
#undef IV_EXTRACT_I8
#undef IV_EXTRACT

// ---- registry records --------------------------------------------------------------------------

namespace iv_part_impl {

// A one-element parameter list. The same object serves as the whole list of an EXTRACT_* record
// and as the tail of a DATE_PART or DATE_TRUNC list, which works because nothing follows it.
#define IV_P1(var, type) MthdParam var{type, nullptr, nullptr, 0, nullptr};
// A two-element list, CHAR linked to the interval node, in the order in which iv_part and iv_trunc
// read args[0] and args[1]. Records using it state 2 parameters, those using a bare interval node
// 1; count and list have to agree.
#define IV_P2(var, one) MthdParam var{"CHAR", &one, nullptr, 0, nullptr};
IV_P1(ivp_y, "INTERVAL YEAR")
IV_P1(ivp_y2m, "INTERVAL YEAR TO MONTH")
IV_P1(ivp_mon, "INTERVAL MONTH")
IV_P1(ivp_d, "INTERVAL DAY")
IV_P1(ivp_d2h, "INTERVAL DAY TO HOUR")
IV_P1(ivp_h, "INTERVAL HOUR")
IV_P1(ivp_d2m, "INTERVAL DAY TO MINUTE")
IV_P1(ivp_h2m, "INTERVAL HOUR TO MINUTE")
IV_P1(ivp_mi, "INTERVAL MINUTE")
IV_P1(ivp_d2s, "INTERVAL DAY TO SECOND")
IV_P1(ivp_h2s, "INTERVAL HOUR TO SECOND")
IV_P1(ivp_m2s, "INTERVAL MINUTE TO SECOND")
IV_P1(ivp_s, "INTERVAL SECOND")
IV_P2(ivp_unit_y2m, ivp_y2m)
IV_P2(ivp_unit_d, ivp_d)
IV_P2(ivp_unit_d2h, ivp_d2h)
IV_P2(ivp_unit_h, ivp_h)
IV_P2(ivp_unit_d2m, ivp_d2m)
IV_P2(ivp_unit_d2s, ivp_d2s)
#undef IV_P1
#undef IV_P2

#define IV_FN(name, ret, n, params, fn) \
  Method { name, ret, n, params, fn, 0, 0, nullptr, 0 }
Method iv_part_mthds[] = {
    IV_FN("DATE_PART", "DOUBLE", 2, &ivp_unit_y2m, interval_ym_part),
    IV_FN("DATE_PART", "DOUBLE", 2, &ivp_unit_d, interval_d_part),
    IV_FN("DATE_PART", "DOUBLE", 2, &ivp_unit_d2h, interval_dh_part),
    IV_FN("DATE_PART", "DOUBLE", 2, &ivp_unit_h, interval_h_part),
    IV_FN("DATE_PART", "DOUBLE", 2, &ivp_unit_d2m, interval_dm_part),
    IV_FN("DATE_PART", "DOUBLE", 2, &ivp_unit_d2s, interval_ds_part),
    IV_FN("DATE_TRUNC", "INTERVAL YEAR TO MONTH", 2, &ivp_unit_y2m, interval_ym_trunc),
    IV_FN("DATE_TRUNC", "INTERVAL DAY", 2, &ivp_unit_d, interval_d_trunc),
    IV_FN("DATE_TRUNC", "INTERVAL DAY TO HOUR", 2, &ivp_unit_d2h, interval_dh_trunc),
    IV_FN("DATE_TRUNC", "INTERVAL DAY TO MINUTE", 2, &ivp_unit_d2m, interval_dm_trunc),
    IV_FN("DATE_TRUNC", "INTERVAL DAY TO SECOND", 2, &ivp_unit_d2s, interval_ds_trunc),
    IV_FN("EXTRACT_YEAR", "INTEGER", 1, &ivp_y, extract_year_tly),
    IV_FN("EXTRACT_YEAR", "INTEGER", 1, &ivp_y2m, extract_year_tlym),
    IV_FN("EXTRACT_MONTH", "INTEGER", 1, &ivp_y2m, extract_mon_tlym),
    IV_FN("EXTRACT_MONTH", "INTEGER", 1, &ivp_mon, extract_month_tlmon),
    IV_FN("EXTRACT_DAY", "INTEGER", 1, &ivp_d, extract_day_tld),
    IV_FN("EXTRACT_DAY", "INTEGER", 1, &ivp_d2h, extract_day_tldh),
    IV_FN("EXTRACT_HOUR", "INTEGER", 1, &ivp_d2h, extract_hour_tldh),
    IV_FN("EXTRACT_HOUR", "INTEGER", 1, &ivp_h, extract_hour_tlh),
    IV_FN("EXTRACT_DAY", "INTEGER", 1, &ivp_d2m, extract_day_tldm),
    IV_FN("EXTRACT_HOUR", "INTEGER", 1, &ivp_d2m, extract_hour_tldm),
    IV_FN("EXTRACT_MINUTE", "INTEGER", 1, &ivp_d2m, extract_minute_tldm),
    IV_FN("EXTRACT_HOUR", "INTEGER", 1, &ivp_h2m, extract_hour_tlhm),
    IV_FN("EXTRACT_MINUTE", "INTEGER", 1, &ivp_h2m, extract_minute_tlhm),
    IV_FN("EXTRACT_MINUTE", "INTEGER", 1, &ivp_mi, extract_minute_tlmi),
    IV_FN("EXTRACT_DAY", "INTEGER", 1, &ivp_d2s, extract_day_tlds),
    IV_FN("EXTRACT_HOUR", "INTEGER", 1, &ivp_d2s, extract_hour_tlds),
    IV_FN("EXTRACT_MINUTE", "INTEGER", 1, &ivp_d2s, extract_minute_tlds),
    IV_FN("EXTRACT_SECOND", "DOUBLE", 1, &ivp_d2s, extract_second_tlds),
    IV_FN("UNIX_TIMESTAMP", "BIGINT", 1, &ivp_d2s, unix_timestamp),
    IV_FN("EXTRACT_HOUR", "INTEGER", 1, &ivp_h2s, extract_hour_tlhs),
    IV_FN("EXTRACT_MINUTE", "INTEGER", 1, &ivp_h2s, extract_minute_tlhs),
    IV_FN("EXTRACT_SECOND", "DOUBLE", 1, &ivp_h2s, extract_second_tlhs),
    IV_FN("TIME_TO_SEC", "BIGINT", 1, &ivp_h2s, tlhs2sec),
    IV_FN("EXTRACT_MINUTE", "INTEGER", 1, &ivp_m2s, extract_minute_tlms),
    IV_FN("EXTRACT_SECOND", "DOUBLE", 1, &ivp_m2s, extract_second_tlms),
    IV_FN("EXTRACT_SECOND", "DOUBLE", 1, &ivp_s, extract_sec_tls),
};
#undef IV_FN

// The pointers can be constexpr although the records are not const, since the addresses of
// namespace-scope objects are constant expressions.
constexpr auto iv_part_mthd_ptrs = ptrs_of(iv_part_mthds);

}  // namespace iv_part_impl

// The extern declaration in iv_part.h gives this const object external linkage; without it the
// name would be local to this source. The count comes from the pointer array, so a record added to
// iv_part_mthds is picked up without a number to adjust.
const RegContrib iv_part_reg_contrib = {"INTERVAL", ivp::iv_part_mthd_ptrs.data(),
                                        static_cast<int>(ivp::iv_part_mthd_ptrs.size()), nullptr, 0, nullptr, 0};
