// The operators, functions and MIN/MAX aggregates of TIME WITH TIME ZONE
// and their registry records.
#include "types/datetime/timez_fn.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "types/datetime/dt_calendar.h"
#include "types/datetime/dt_format.h"
#include "types/datetime/dt_textfn.h"
#include "types/datetime/dt_type.h"
#include "types/datetime/dt_unit.h"
#include "types/datetime/timez.h"
#include "types/interval/iv_type.h"
#include "types/ordered_ops.h"
#include "types/reg_ptrs.h"
#include "types/string/bool_type.h"

namespace timez_fn_impl {

constexpr int64_t kTzMsSec = 1000;
constexpr int64_t kTzMsMin = 60000;
constexpr int64_t kTzMsHour = 3600000;
// Masks and formats are read up to this many bytes.
constexpr size_t kTzMaskMax = 31;
// Room for the text of a mask of at most 31 bytes over a time of day: no
// element writes more than a few bytes once the date elements are refused.
constexpr size_t kTzTextWork = 1024;

// A utc_ms computed in 64 bits back into the value; 380 outside int32.
int32_t tz_fit(int64_t ms) {
  if (ms < INT32_MIN || ms > INT32_MAX) zp_raise(ZP_ERROR, ERR_VALUE_RANGE);
  return static_cast<int32_t>(ms);
}

// The text of a CHAR argument cut to at most max bytes, zero-terminated in
// out (max + 1 bytes).
void tz_copy_text(const ZPVar *v, char *out, size_t max) {
  const size_t n = v->len < max ? v->len : max;
  std::memcpy(out, var_data(v), n);
  out[n] = 0;
}

// The unit text of ROUND and TRUNC, zero-terminated in the current memory
// context (for the message of 387).
const char *tz_unit_text(const ZPVar *v) {
  char *t = static_cast<char *>(mc_alloc(curr_mem(), v->len + 1));
  std::memcpy(t, var_data(v), v->len);
  t[v->len] = 0;
  return t;
}
char tz_fold(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
bool tz_is_word(const ZPVar *v, const char *word) {
  const size_t n = std::strlen(word);
  if (v->len != n) return false;
  const char *p = var_data(v);
  for (size_t i = 0; i < n; ++i)
    if (tz_fold(p[i]) != word[i]) return false;
  return true;
}

// The order of TIME WITH TIME ZONE: utc_ms alone, signed; the zone travels
// with the kept value of MIN and MAX.
struct TzKey {
  using V = int32_t;
  static constexpr size_t kLen = TIMEZ_LEN;
  static V key(const char *p) { return timez_read(p).utc_ms; }
  static V get(const ZPVar *v) { return timez_val(v).utc_ms; }
  static void put(ZPVar *r, const char *p) {
    const TimezVal v = timez_read(p);
    timez_set(r, v.utc_ms, v.zone);
  }
};

// Moves utc_ms by count units of an INTERVAL HOUR or MINUTE (a 32-bit
// count); the product and the sum are taken in 64 bits.
void tz_by_units(SysFuncArgs *a, ZPVar *r, IvKind kind, int64_t unit_ms, bool subtract) {
  if (dt_args_null(a->args, 2)) return var_set_null(r);
  const TimezVal v = timez_val(&a->args[0]);
  const int64_t span = iv_get(&a->args[1], kind) * unit_ms;
  timez_set(r, tz_fit(v.utc_ms + (subtract ? -span : span)), v.zone);
}

// Moves utc_ms by the microseconds of an INTERVAL DAY TO SECOND (cut toward
// zero to milliseconds) and wraps it into one day.
void tz_by_micros(SysFuncArgs *a, ZPVar *r, bool subtract) {
  if (dt_args_null(a->args, 2)) return var_set_null(r);
  const TimezVal v = timez_val(&a->args[0]);
  const int64_t span = iv_get(&a->args[1], IV_D2S) / 1000;
  const int64_t ms = dt_floor_mod(v.utc_ms + (subtract ? -span : span), TIMEZ_DAY_MS);
  timez_set(r, static_cast<int32_t>(ms), v.zone);
}

// The wrapped local time of the one argument; false (and r NULL) for NULL.
bool tz_wrapped_arg(SysFuncArgs *a, ZPVar *r, int32_t *w) {
  if (dt_args_null(a->args, 1)) {
    var_set_null(r);
    return false;
  }
  *w = timez_local_wrapped(timez_val(&a->args[0]));
  return true;
}

// The result of a cut on L: L' back to utc_ms, the zone kept.
void tz_set_local(ZPVar *r, TimezVal v, int64_t local) { timez_set(r, tz_fit(local - v.zone * 60000LL), v.zone); }

// Rounds x to a multiple of u, halves away from zero for positive x (the
// remainder carries the sign of x, so a negative x is only cut).
int64_t tz_round(int64_t x, int64_t u) {
  const int64_t rest = x % u;
  return x - rest + (rest >= u / 2 ? u : 0);
}

// The calendar fields of a time of day (every date field 0).
tagDateTime tz_fields(int32_t w) {
  tagDateTime tm{};
  tm.secs = w / 1000;
  tm.usec = w % 1000 * 1000;
  return tm;
}

// Appends " +hh:mi" (zone above 0) or " -hh:mi" to the text in out (room
// for kTzTextWork bytes) and stores the whole text into r.
void tz_put_with_zone(ZPVar *r, char *out, int16_t zone) {
  const size_t n = std::strlen(out);
  const int z = zone > 0 ? zone : -zone;
  std::snprintf(out + n, kTzTextWork - n, " %c%02d:%02d", zone > 0 ? '+' : '-', z / 60, z % 60);
  var_set_bytes(r, out, static_cast<uint32_t>(std::strlen(out)));
}

void tz_agg_final(void *) {}

}  // namespace timez_fn_impl

namespace tzf = timez_fn_impl;

// ---- comparison and BETWEEN ------------------------------------------------------------

void timez_e_cmp(SysFuncArgs *a, ZPVar *r) { ord_compare<tzf::TzKey, ORD_EQ>(a, r); }
void timez_ne_cmp(SysFuncArgs *a, ZPVar *r) { ord_compare<tzf::TzKey, ORD_NE>(a, r); }
void timez_l_cmp(SysFuncArgs *a, ZPVar *r) { ord_compare<tzf::TzKey, ORD_LT>(a, r); }
void timez_le_cmp(SysFuncArgs *a, ZPVar *r) { ord_compare<tzf::TzKey, ORD_LE>(a, r); }
void timez_g_cmp(SysFuncArgs *a, ZPVar *r) { ord_compare<tzf::TzKey, ORD_GT>(a, r); }
void timez_ge_cmp(SysFuncArgs *a, ZPVar *r) { ord_compare<tzf::TzKey, ORD_GE>(a, r); }
void timez_between00(SysFuncArgs *a, ZPVar *r) { ord_between<tzf::TzKey, false, false>(a, r); }
void timez_between01(SysFuncArgs *a, ZPVar *r) { ord_between<tzf::TzKey, false, true>(a, r); }
void timez_between10(SysFuncArgs *a, ZPVar *r) { ord_between<tzf::TzKey, true, false>(a, r); }
void timez_between11(SysFuncArgs *a, ZPVar *r) { ord_between<tzf::TzKey, true, true>(a, r); }

// ---- arithmetic ---------------------------------------------------------------------------

void timez_sub_timez(SysFuncArgs *a, ZPVar *r) {
  if (dt_args_null(a->args, 2)) return var_set_null(r);
  const int64_t us =
      (static_cast<int64_t>(timez_val(&a->args[0]).utc_ms) - timez_val(&a->args[1]).utc_ms) * 1000;
  var_set_bytes(r, &us, 8);
}

void timez_add_tl(SysFuncArgs *a, ZPVar *r) { tzf::tz_by_micros(a, r, false); }
void timez_sub_tl(SysFuncArgs *a, ZPVar *r) { tzf::tz_by_micros(a, r, true); }
void timez_add_th(SysFuncArgs *a, ZPVar *r) { tzf::tz_by_units(a, r, IV_H, tzf::kTzMsHour, false); }
void timez_sub_th(SysFuncArgs *a, ZPVar *r) { tzf::tz_by_units(a, r, IV_H, tzf::kTzMsHour, true); }
void timez_add_tmi(SysFuncArgs *a, ZPVar *r) { tzf::tz_by_units(a, r, IV_MI, tzf::kTzMsMin, false); }
void timez_sub_tmi(SysFuncArgs *a, ZPVar *r) { tzf::tz_by_units(a, r, IV_MI, tzf::kTzMsMin, true); }

// ---- fields -------------------------------------------------------------------------------

void timez_get_hour(SysFuncArgs *a, ZPVar *r) {
  int32_t w;
  if (tzf::tz_wrapped_arg(a, r, &w)) dt_set_i4(r, w / 3600000 % 24);
}
void timez_get_minute(SysFuncArgs *a, ZPVar *r) {
  int32_t w;
  if (tzf::tz_wrapped_arg(a, r, &w)) dt_set_i4(r, w / 60000 - w / 3600000 * 60);
}
void timez_get_second(SysFuncArgs *a, ZPVar *r) {
  int32_t w;
  if (tzf::tz_wrapped_arg(a, r, &w)) dt_set_r8(r, w % 60000 / 1000.0);
}
void timez_get_second_i4(SysFuncArgs *a, ZPVar *r) {
  int32_t w;
  if (tzf::tz_wrapped_arg(a, r, &w)) dt_set_i4(r, w % 60000 / 1000);
}
void timez_get_microsecond(SysFuncArgs *a, ZPVar *r) {
  int32_t w;
  if (tzf::tz_wrapped_arg(a, r, &w)) dt_set_i4(r, w % 1000 * 1000);
}
// The local time wrapped into one day, also after INTERVAL HOUR or MINUTE
// arithmetic has moved utc_ms far outside it.
void timez_get_time(SysFuncArgs *a, ZPVar *r) {
  int32_t w;
  if (tzf::tz_wrapped_arg(a, r, &w)) time_set(r, w);
}

// ---- ROUND and TRUNC --------------------------------------------------------------------

void timez_round_t1(SysFuncArgs *a, ZPVar *r) {
  if (dt_args_null(a->args, 1)) return var_set_null(r);
  const TimezVal v = timez_val(&a->args[0]);
  timez_set(r, tzf::tz_fit(tzf::tz_round(v.utc_ms, tzf::kTzMsSec)), v.zone);
}

void timez_trunc_t1(SysFuncArgs *a, ZPVar *r) {
  if (dt_args_null(a->args, 1)) return var_set_null(r);
  const TimezVal v = timez_val(&a->args[0]);
  timez_set(r, v.utc_ms / 1000 * 1000, v.zone);
}

// Contract: the unit is chosen by the first letter alone (S, M or H in any
// case); any other raises 387 with the unit text. Rounding works on L.
void timez_round_t(SysFuncArgs *a, ZPVar *r) {
  if (dt_args_null(a->args, 2)) return var_set_null(r);
  const ZPVar *unit = &a->args[1];
  int64_t u = 0;
  switch (unit->len == 0 ? 0 : tzf::tz_fold(var_data(unit)[0])) {
    case 'S': u = tzf::kTzMsSec; break;
    case 'M': u = tzf::kTzMsMin; break;
    case 'H': u = tzf::kTzMsHour; break;
    default: zp_raise(ZP_ERROR, ERR_BAD_FORMAT, tzf::tz_unit_text(unit));
  }
  const TimezVal v = timez_val(&a->args[0]);
  tzf::tz_set_local(r, v, tzf::tz_round(timez_local(v), u));
}

// Contract: S cuts to the second, H to the hour; a text starting with M
// must be MINUTE or MI (any case, else 387) and cuts to the minute; any
// other first letter keeps the value. Divisions on L truncate toward zero.
void timez_trunc_t(SysFuncArgs *a, ZPVar *r) {
  if (dt_args_null(a->args, 2)) return var_set_null(r);
  const ZPVar *unit = &a->args[1];
  const TimezVal v = timez_val(&a->args[0]);
  int64_t u = 0;
  switch (unit->len == 0 ? 0 : tzf::tz_fold(var_data(unit)[0])) {
    case 'S': u = tzf::kTzMsSec; break;
    case 'H': u = tzf::kTzMsHour; break;
    case 'M':
      if (!tzf::tz_is_word(unit, "MINUTE") && !tzf::tz_is_word(unit, "MI"))
        zp_raise(ZP_ERROR, ERR_BAD_FORMAT, tzf::tz_unit_text(unit));
      u = tzf::kTzMsMin;
      break;
    default: return timez_set(r, v.utc_ms, v.zone);
  }
  const int64_t l = timez_local(v);
  tzf::tz_set_local(r, v, l / u * u);
}

// ---- DATE_PART ----------------------------------------------------------------------------

// Contract: the fields of L (not wrapped); the epoch is utc_ms in seconds,
// the zone units read the zone in minutes (the time zone unit in seconds).
// Any other unit raises 729 with the lower-cased word.
void timez_part(SysFuncArgs *a, ZPVar *r) {
  char word[32];
  int unit = 0;
  if (var_is_null(&a->args[1]) || !dt_prepare_unit(&a->args[0], word, &unit)) return var_set_null(r);
  const TimezVal v = timez_val(&a->args[1]);
  const int64_t l = timez_local(v);
  double d = 0;
  switch (unit) {
    case DTU_TZ: d = v.zone * 60.0; break;
    case DTU_EPOCH: d = v.utc_ms / 1000.0; break;
    case DTU_SECOND: d = static_cast<double>(l % 60000) / 1000.0; break;
    case DTU_MINUTE: d = static_cast<double>(l / 60000 - l / 3600000 * 60); break;
    case DTU_HOUR: d = static_cast<double>(l / 3600000); break;
    case DTU_MILLISEC: d = static_cast<double>(l % 60000); break;
    case DTU_MICROSEC: d = static_cast<double>(l % 60000 * 1000); break;
    case DTU_TZ_HOUR: d = v.zone / 60; break;
    case DTU_TZ_MINUTE: d = v.zone % 60; break;
    default: zp_raise(ZP_ERROR, ERR_BAD_ARG_EXPR, word);
  }
  dt_set_r8(r, d);
}

// ---- TO_CHAR and TIME_FORMAT -------------------------------------------------------------

void timez2char1(SysFuncArgs *a, ZPVar *r) {
  if (dt_args_null(a->args, 1)) return var_set_null(r);
  char t[TIMEZ_TEXT_CAP];
  const int n = timez2s(var_data(&a->args[0]), t);
  var_set_bytes(r, t, static_cast<uint32_t>(n));
}

// Contract: the mask is the first 31 bytes of the argument, an empty one
// stands for def_timefmt; a date element in it raises 387. The whole text
// goes into the result, however long.
void timez2char(SysFuncArgs *a, ZPVar *r) {
  if (dt_args_null(a->args, 2)) return var_set_null(r);
  char mask[tzf::kTzMaskMax + 1];
  tzf::tz_copy_text(&a->args[1], mask, tzf::kTzMaskMax);
  tf_time_mask_check(mask[0] != 0 ? mask : def_timefmt);
  const TimezVal v = timez_val(&a->args[0]);
  char out[tzf::kTzTextWork];
  tm2str(tzf::tz_fields(timez_local_wrapped(v)), out, sizeof out - 8, mask);
  tzf::tz_put_with_zone(r, out, v.zone);
}

// Contract: the '%' format is the first 31 bytes of the argument; an empty
// one gives NULL, a date directive in it raises 387.
void timez2char2(SysFuncArgs *a, ZPVar *r) {
  if (dt_args_null(a->args, 2) || a->args[1].len == 0) return var_set_null(r);
  char format[tzf::kTzMaskMax + 1];
  tzf::tz_copy_text(&a->args[1], format, tzf::kTzMaskMax);
  tf_time_format_check(format);
  const TimezVal v = timez_val(&a->args[0]);
  char out[tzf::kTzTextWork];
  format_date(tzf::tz_fields(timez_local_wrapped(v)), out, sizeof out - 8, format);
  tzf::tz_put_with_zone(r, out, v.zone);
}

// ---- MIN and MAX ---------------------------------------------------------------------------

void timez_min_ini(void *st) { OrdExtreme<tzf::TzKey, true>::ini(st); }
void timez_min(void *st, ZPVar *v) { OrdExtreme<tzf::TzKey, true>::accum(st, v); }
void timez_min_merge(void *st, void *other) { OrdExtreme<tzf::TzKey, true>::merge(st, other); }
void timez_min_result(void *st, ZPVar *r) { OrdExtreme<tzf::TzKey, true>::result(st, r); }
void timez_max_ini(void *st) { OrdExtreme<tzf::TzKey, false>::ini(st); }
void timez_max(void *st, ZPVar *v) { OrdExtreme<tzf::TzKey, false>::accum(st, v); }
void timez_max_merge(void *st, void *other) { OrdExtreme<tzf::TzKey, false>::merge(st, other); }
void timez_max_result(void *st, ZPVar *r) { OrdExtreme<tzf::TzKey, false>::result(st, r); }

// ---- registry records ------------------------------------------------------------------

#define TZ_T "TIME WITH TIME ZONE"
#define TZ_CMP_OP(sym, comm, neg, fn) \
  Operator { sym, TZ_T, TZ_T, "BOOLEAN", nullptr, nullptr, nullptr, &comm, &neg, fn, 0, 0 }
Operator op_timez_e_timez = TZ_CMP_OP("=", op_timez_e_timez, op_timez_ne_timez, timez_e_cmp);
Operator op_timez_ne_timez = TZ_CMP_OP("<>", op_timez_ne_timez, op_timez_e_timez, timez_ne_cmp);
Operator op_timez_l_timez = TZ_CMP_OP("<", op_timez_g_timez, op_timez_ge_timez, timez_l_cmp);
Operator op_timez_le_timez = TZ_CMP_OP("<=", op_timez_ge_timez, op_timez_g_timez, timez_le_cmp);
Operator op_timez_g_timez = TZ_CMP_OP(">", op_timez_l_timez, op_timez_le_timez, timez_g_cmp);
Operator op_timez_ge_timez = TZ_CMP_OP(">=", op_timez_le_timez, op_timez_l_timez, timez_ge_cmp);
#undef TZ_CMP_OP
#define TZ_OP(sym, r, ret, fn) \
  Operator { sym, TZ_T, r, ret, nullptr, nullptr, nullptr, nullptr, nullptr, fn, 0, 0 }
Operator op_timez_sub_timez = TZ_OP("-", TZ_T, "INTERVAL DAY TO SECOND", timez_sub_timez);
Operator op_timez_add_tl = TZ_OP("+", "INTERVAL DAY TO SECOND", TZ_T, timez_add_tl);
Operator op_timez_sub_tl = TZ_OP("-", "INTERVAL DAY TO SECOND", TZ_T, timez_sub_tl);
#undef TZ_OP

namespace timez_fn_impl {

MthdParam p_tz1{TZ_T, nullptr, nullptr, 0, nullptr};
MthdParam p_tz2{TZ_T, &p_tz1, nullptr, 0, nullptr};
MthdParam p_tz3{TZ_T, &p_tz2, nullptr, 0, nullptr};
MthdParam p_char{"CHAR", nullptr, nullptr, 0, nullptr};
MthdParam p_tz_char{TZ_T, &p_char, nullptr, 0, nullptr};
MthdParam p_char_tz{"CHAR", &p_tz1, nullptr, 0, nullptr};
MthdParam p_d2s{"INTERVAL DAY TO SECOND", nullptr, nullptr, 0, nullptr};
MthdParam p_hour{"INTERVAL HOUR", nullptr, nullptr, 0, nullptr};
MthdParam p_minute{"INTERVAL MINUTE", nullptr, nullptr, 0, nullptr};
MthdParam p_tz_d2s{TZ_T, &p_d2s, nullptr, 0, nullptr};
MthdParam p_tz_hour{TZ_T, &p_hour, nullptr, 0, nullptr};
MthdParam p_tz_minute{TZ_T, &p_minute, nullptr, 0, nullptr};

#define TZ_FN(name, ret, n, params, fn) \
  Method { name, ret, n, params, fn, 0, 0, nullptr, 0 }
#define TZ_FN3(n1, n2, n3, ret, n, params, fn) \
  TZ_FN(n1, ret, n, params, fn), TZ_FN(n2, ret, n, params, fn), TZ_FN(n3, ret, n, params, fn)

// The functions over types that always exist.
Method tz_mthds[] = {
    TZ_FN3("HOUR", "EXTRACT_HOUR", "GETHOUR", "INTEGER", 1, &p_tz1, timez_get_hour),
    TZ_FN3("MINUTE", "EXTRACT_MINUTE", "GETMINUTE", "INTEGER", 1, &p_tz1, timez_get_minute),
    TZ_FN("EXTRACT_SECOND", "DOUBLE", 1, &p_tz1, timez_get_second),
    TZ_FN("GETSECOND", "DOUBLE", 1, &p_tz1, timez_get_second),
    TZ_FN("SECOND", "INTEGER", 1, &p_tz1, timez_get_second_i4),
    TZ_FN("MICROSECOND", "INTEGER", 1, &p_tz1, timez_get_microsecond),
    TZ_FN("TIME", "TIME", 1, &p_tz1, timez_get_time),
    TZ_FN("BETWEEN00", "BOOLEAN", 3, &p_tz3, timez_between00),
    TZ_FN("BETWEEN01", "BOOLEAN", 3, &p_tz3, timez_between01),
    TZ_FN("BETWEEN10", "BOOLEAN", 3, &p_tz3, timez_between10),
    TZ_FN("BETWEEN11", "BOOLEAN", 3, &p_tz3, timez_between11),
    TZ_FN("ROUND", TZ_T, 2, &p_tz_char, timez_round_t),
    TZ_FN("ROUND", TZ_T, 1, &p_tz1, timez_round_t1),
    TZ_FN("TRUNC", TZ_T, 2, &p_tz_char, timez_trunc_t),
    TZ_FN("TRUNC", TZ_T, 1, &p_tz1, timez_trunc_t1),
    TZ_FN("DATE_PART", "DOUBLE", 2, &p_char_tz, timez_part),
    TZ_FN3("TO_CHAR", "STROF", "TO_NCHAR", "CHAR", 2, &p_tz_char, timez2char),
    TZ_FN3("TO_CHAR", "STROF", "TO_NCHAR", "CHAR", 1, &p_tz1, timez2char1),
    TZ_FN("TIME_FORMAT", "CHAR", 2, &p_tz_char, timez2char2),
};
// The functions that take or give an interval type.
Method tz_iv_mthds[] = {
    TZ_FN("TIMEDIFF", "INTERVAL HOUR TO SECOND", 2, &p_tz2, timez_sub_timez),
    TZ_FN3("ADDTIME", "ADDDATE", "DATE_ADD", TZ_T, 2, &p_tz_d2s, timez_add_tl),
    TZ_FN3("SUBTIME", "SUBDATE", "DATE_SUB", TZ_T, 2, &p_tz_d2s, timez_sub_tl),
    TZ_FN3("ADDTIME", "ADDDATE", "DATE_ADD", TZ_T, 2, &p_tz_hour, timez_add_th),
    TZ_FN3("SUBTIME", "SUBDATE", "DATE_SUB", TZ_T, 2, &p_tz_hour, timez_sub_th),
    TZ_FN3("ADDTIME", "ADDDATE", "DATE_ADD", TZ_T, 2, &p_tz_minute, timez_add_tmi),
    TZ_FN3("SUBTIME", "SUBDATE", "DATE_SUB", TZ_T, 2, &p_tz_minute, timez_sub_tmi),
};
#undef TZ_FN3
#undef TZ_FN

constexpr auto tz_mthd_ptrs = join(ptrs_of(tz_mthds), ptrs_of(tz_iv_mthds));

Operator *const tz_op_ptrs[] = {
    &op_timez_e_timez, &op_timez_ne_timez,  &op_timez_l_timez, &op_timez_le_timez, &op_timez_g_timez,
    &op_timez_ge_timez, &op_timez_sub_timez, &op_timez_add_tl,  &op_timez_sub_tl,
};

}  // namespace timez_fn_impl

#define TZ_AGG(name, W)                                                                                        \
  Aggre {                                                                                                      \
    name, TZ_T, TZ_T, timez_##W##_ini, timez_##W, tzf::tz_agg_final, nullptr, timez_##W##_merge,               \
        timez_##W##_result, 7, 0, 0, nullptr, 0, 0                                                             \
  }
Aggre agg_min_timez = TZ_AGG("MIN", min);
Aggre agg_max_timez = TZ_AGG("MAX", max);
#undef TZ_AGG
#undef TZ_T

namespace timez_fn_impl {
Aggre *const tz_aggr_ptrs[] = {&agg_min_timez, &agg_max_timez};
}  // namespace timez_fn_impl

const RegContrib timez_reg_contrib = {
    "TIME WITH TIME ZONE", tzf::tz_mthd_ptrs.data(), static_cast<int>(tzf::tz_mthd_ptrs.size()),
    tzf::tz_op_ptrs,       static_cast<int>(sizeof tzf::tz_op_ptrs / sizeof tzf::tz_op_ptrs[0]),
    tzf::tz_aggr_ptrs,     static_cast<int>(sizeof tzf::tz_aggr_ptrs / sizeof tzf::tz_aggr_ptrs[0])};
