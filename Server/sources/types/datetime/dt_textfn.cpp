// The text conversion functions of the date and time types: TO_CHAR (and
// its synonyms TO_NCHAR and STROF), DATE_FORMAT and TIME_FORMAT turn a value
// into text under a mask, GET_FORMAT names the standard '%' formats, and
// TO_DATE, TO_TIMESTAMP, TO_XDATE and TO_TIMESTAMPZ read text under a mask.
#include "types/datetime/dt_textfn.h"

#include <strings.h>

#include <cstring>

#include "frame/error.h"
#include "types/reg_ptrs.h"
#include "frame/params.h"
#include "frame/sysvars.h"
#include "types/datetime/dt_calendar.h"
#include "types/datetime/dt_format.h"
#include "types/datetime/dt_output.h"
#include "types/datetime/dt_text.h"
#include "types/datetime/dt_type.h"

namespace {

// Room for the text of any mask these functions accept: a mask of at most
// 63 bytes writes at most about eleven bytes per mask byte (a weekday name
// in a multi-byte character set from "DAY", seven digits from "J").
constexpr size_t kTfWork = 1024;
// Mask and text limits (bytes kept of the argument).
constexpr size_t kTfMaskShort = 31;
constexpr size_t kTfMaskLong = 63;
constexpr uint32_t kTfDateTextMax = 32;
constexpr uint32_t kTfDtzTextMax = 48;

bool tf_null(const SysFuncArgs *a) {
  for (int i = 0; i < a->argc; ++i)
    if (var_is_null(&a->args[i])) return true;
  return false;
}

// The text of a CHAR argument cut to at most max bytes, zero-terminated in
// out (max + 1 bytes).
void tf_copy(const ZPVar *v, char *out, size_t max) {
  size_t n = v->len < max ? v->len : max;
  std::memcpy(out, var_data(v), n);
  out[n] = 0;
}

void tf_set_text(ZPVar *r, const char *text) { var_set_bytes(r, text, static_cast<uint32_t>(std::strlen(text))); }

// Calendar fields of a DATE with its day of the year, which the split
// leaves alone, so that '%j' prints it.
tagDateTime tf_date_fields(int32_t days) {
  tagDateTime tm{};
  date2tm(days, &tm);
  tagDateTime jan1 = tm;
  jan1.month = 1;
  jan1.day = 1;
  tm.yday = days - tm2date(&jan1) + 1;
  return tm;
}

tagDateTime tf_dt_fields(int64_t usecs) {
  tagDateTime tm{};
  dt2tm(usecs, &tm);
  return tm;
}

// The local time of a DATETIME WITH TIME ZONE argument; 73 when it
// overflows.
int64_t tf_dtz_local(const ZPVar *v) {
  const DtzVal z = dtz_val(v);
  int64_t local;
  if (__builtin_add_overflow(z.instant, z.zone * DT_USECS_PER_MIN, &local)) zp_raise(ZP_ERROR, ERR_DATA_LEN);
  return local;
}

// Calendar fields of a TIME: only the seconds of the day and the
// microseconds are set.
tagDateTime tf_time_fields(int32_t ms) {
  tagDateTime tm{};
  tm.secs = ms / 1000;
  tm.usec = ms % 1000 * 1000;
  return tm;
}

// tm under a date-time mask (empty: def_timefmt) or a '%' format into the
// result; the whole text, however long, goes into the result's buffer.
void tf_put_mask(ZPVar *r, const tagDateTime &tm, const char *mask) {
  char out[kTfWork];
  tm2str(tm, out, sizeof out, mask);
  tf_set_text(r, out);
}
void tf_put_format(ZPVar *r, const tagDateTime &tm, const char *format) {
  char out[kTfWork];
  format_date(tm, out, sizeof out, format);
  tf_set_text(r, out);
}

// The zone suffix of a DATETIME WITH TIME ZONE text: "+hh:mi" above 0,
// else "-hh:mi" (a zero zone is "-00:00").
void tf_append_zone(char *out, size_t cap, int16_t zone) {
  const size_t n = std::strlen(out);
  const int z = zone > 0 ? zone : -zone;
  if (n + 7 > cap) zp_raise(ZP_ERROR, ERR_BAD_FORMAT, "");
  out[n] = zone > 0 ? '+' : '-';
  out[n + 1] = static_cast<char>('0' + z / 600 % 10);
  out[n + 2] = static_cast<char>('0' + z / 60 % 10);
  out[n + 3] = ':';
  out[n + 4] = static_cast<char>('0' + z % 60 / 10);
  out[n + 5] = static_cast<char>('0' + z % 10);
  out[n + 6] = 0;
}

// GET_FORMAT's table: a standard's formats for DATE, DATETIME and TIME.
struct TfFormatRow {
  const char *name;
  const char *fmt[3];
};
constexpr TfFormatRow kTfFormats[] = {
    {"USA", {"%m.%d.%Y", "%Y-%m-%d %H.%i.%s", "%h:%i:%s %p"}},
    {"JIS", {"%Y-%m-%d", "%Y-%m-%d %H:%i:%s", "%H:%i:%s"}},
    {"ISO", {"%Y-%m-%d", "%Y-%m-%d %H:%i:%s", "%H:%i:%s"}},
    {"EUR", {"%d.%m.%Y", "%Y-%m-%d %H.%i.%s", "%H.%i.%s"}},
    {"INTERNAL", {"%Y%m%d", "%Y%m%d%H%i%s", "%H%i%s"}},
};

// The text argument of a parse, zero-terminated in out (at least max + 1
// bytes): false for an empty text (the call gives NULL); 607 for a text
// longer than max bytes, which is otherwise kept whole.
bool tf_parse_text(const ZPVar *v, char *out, uint32_t max) {
  if (v->len == 0) return false;
  if (v->len > max) zp_raise(ZP_ERROR, ERR_TIME_STR_LONG);
  tf_copy(v, out, max);
  return true;
}

// The fields of text under mask (null: the session's mask); 608 with the
// text when it does not parse.
tagDateTime tf_parse(const char *text, const char *mask) {
  tagDateTime tm{};
  if (!str2tm(text, mask, -1, tm)) zp_raise(ZP_ERROR, ERR_TIME_CONST, text);
  return tm;
}

// Contract: the value text of TO_TIMESTAMPZ. After leading blanks, a text
// that starts with "DATE" (any case, so "DATETIME" too) or "TIMESTAMP" is
// a literal: the value is what stands between the first single quote after
// the fourth character and the next one, and only blanks may follow; else
// the whole text is the value. 608 with the text for a malformed literal.
const char *tf_literal_value(char *text) {
  char *p = text;
  while (*p == ' ') ++p;
  if (strncasecmp(p, "DATE", 4) != 0 && strncasecmp(p, "TIMESTAMP", 9) != 0) return text;
  char *open = std::strchr(p + 4, '\'');
  char *close = open != nullptr ? std::strchr(open + 1, '\'') : nullptr;
  if (close == nullptr) zp_raise(ZP_ERROR, ERR_TIME_CONST, text);
  for (const char *q = close + 1; *q != 0; ++q)
    if (*q != ' ') zp_raise(ZP_ERROR, ERR_TIME_CONST, text);
  *close = 0;
  return open + 1;
}

void tf_to_timestampz(SysFuncArgs *a, ZPVar *r, const char *mask) {
  char text[kTfDtzTextMax + 1];
  if (!tf_parse_text(&a->args[0], text, kTfDtzTextMax)) return var_set_null(r);
  const tagDateTime tm = tf_parse(tf_literal_value(text), mask);
  const int64_t local = tm2dt(&tm);
  if (tm.has_zone) return dtz_set(r, local - tm.zone * DT_USECS_PER_MIN, tm.zone);
  dtz_set(r, local - static_cast<int64_t>(g_sys_timez) * 1000000, static_cast<int16_t>(g_sys_timez / 60));
}

}  // namespace

// A TIME has no date: a mask element that prints a date field (a name of a
// day or month, a day, month or year number, a day of the year, a Julian
// day, an era) raises 387 with the rest of the mask rather than print the
// zero fields.
void tf_time_mask_check(const char *mask) {
  MaskWalk walk(mask);
  const char *sep = nullptr;
  for (int code; (code = walk.next(sep)) != TFMT_END;) {
    switch (code) {
      case TFMT_AD:
      case TFMT_BC:
      case TFMT_DAY:
      case TFMT_D:
      case TFMT_DD:
      case TFMT_DDD:
      case TFMT_DY:
      case TFMT_J:
      case TFMT_MM:
      case TFMT_MON:
      case TFMT_MONTH:
      case TFMT_YY:
      case TFMT_YYY:
      case TFMT_YYYY:
        zp_raise(ZP_ERROR, ERR_BAD_FORMAT, walk.rest());
      default:
        break;
    }
  }
}
// The same for a '%' format: the date directives raise 387 with the format.
void tf_time_format_check(const char *format) {
  for (const char *f = format; *f != 0; ++f) {
    if (*f != '%') continue;
    if (*++f == 0) break;
    if (std::strchr("abcDdejMmUuVvWwXxYy", *f) != nullptr) zp_raise(ZP_ERROR, ERR_BAD_FORMAT, format);
  }
}

// ---- values to text ---------------------------------------------------------------------

void date2char1(SysFuncArgs *a, ZPVar *r) {
  if (tf_null(a)) return var_set_null(r);
  tf_put_mask(r, tf_date_fields(date_val(&a->args[0])), dt_session_mask());
}
void date2char(SysFuncArgs *a, ZPVar *r) {
  if (tf_null(a)) return var_set_null(r);
  char mask[kTfMaskShort + 1];
  tf_copy(&a->args[1], mask, kTfMaskShort);
  tf_put_mask(r, tf_date_fields(date_val(&a->args[0])), mask);
}
void date2char2(SysFuncArgs *a, ZPVar *r) {
  if (tf_null(a) || a->args[1].len == 0) return var_set_null(r);
  char format[kTfMaskLong + 1];
  tf_copy(&a->args[1], format, kTfMaskLong);
  tf_put_format(r, tf_date_fields(date_val(&a->args[0])), format);
}

void dt2char1(SysFuncArgs *a, ZPVar *r) {
  if (tf_null(a)) return var_set_null(r);
  tf_put_mask(r, tf_dt_fields(dt_val(&a->args[0])), dt_session_mask());
}
void dt2char(SysFuncArgs *a, ZPVar *r) {
  if (tf_null(a)) return var_set_null(r);
  char mask[kTfMaskShort + 1];
  tf_copy(&a->args[1], mask, kTfMaskShort);
  tf_put_mask(r, tf_dt_fields(dt_val(&a->args[0])), mask);
}
void dt2char2(SysFuncArgs *a, ZPVar *r) {
  if (tf_null(a) || a->args[1].len == 0) return var_set_null(r);
  char format[kTfMaskLong + 1];
  tf_copy(&a->args[1], format, kTfMaskLong);
  tf_put_format(r, tf_dt_fields(dt_val(&a->args[0])), format);
}

void dtz2char1(SysFuncArgs *a, ZPVar *r) {
  if (tf_null(a)) return var_set_null(r);
  char out[kTfWork];
  dtz2s(var_data(&a->args[0]), out, sizeof out, dt_session_mask());
  tf_set_text(r, out);
}
void dtz2char(SysFuncArgs *a, ZPVar *r) {
  if (tf_null(a)) return var_set_null(r);
  char mask[kTfMaskShort + 1];
  tf_copy(&a->args[1], mask, kTfMaskShort);
  char out[kTfWork];
  dtz2s(var_data(&a->args[0]), out, sizeof out, mask);
  tf_set_text(r, out);
}
void dtz2char2(SysFuncArgs *a, ZPVar *r) {
  if (tf_null(a) || a->args[1].len == 0) return var_set_null(r);
  char format[kTfMaskShort + 1];
  tf_copy(&a->args[1], format, kTfMaskShort);
  char out[kTfWork];
  format_date(tf_dt_fields(tf_dtz_local(&a->args[0])), out, sizeof out, format);
  tf_append_zone(out, sizeof out, dtz_val(&a->args[0]).zone);
  tf_set_text(r, out);
}

void time2char1(SysFuncArgs *a, ZPVar *r) {
  if (tf_null(a)) return var_set_null(r);
  char out[32];
  time2str(time_val(&a->args[0]), out, sizeof out);
  tf_set_text(r, out);
}
void time2char(SysFuncArgs *a, ZPVar *r) {
  if (tf_null(a)) return var_set_null(r);
  char mask[kTfMaskShort + 1];
  tf_copy(&a->args[1], mask, kTfMaskShort);
  tf_time_mask_check(mask[0] != 0 ? mask : def_timefmt);
  tf_put_mask(r, tf_time_fields(time_val(&a->args[0])), mask);
}
void time2char2(SysFuncArgs *a, ZPVar *r) {
  if (tf_null(a) || a->args[1].len == 0) return var_set_null(r);
  char format[kTfMaskShort + 1];
  tf_copy(&a->args[1], format, kTfMaskShort);
  tf_time_format_check(format);
  tf_put_format(r, tf_time_fields(time_val(&a->args[0])), format);
}

// Contract: kind 0 DATE, 1 DATETIME, 2 TIME; the name is matched whole
// against the standards without regard to ASCII case. An unknown kind or
// name gives NULL.
void get_format(SysFuncArgs *a, ZPVar *r) {
  if (tf_null(a)) return var_set_null(r);
  const int32_t kind = dt_read_i4(var_data(&a->args[0]));
  const ZPVar *name = &a->args[1];
  if (kind < 0 || kind > 2) return var_set_null(r);
  for (const TfFormatRow &row : kTfFormats)
    if (std::strlen(row.name) == name->len && strncasecmp(row.name, var_data(name), name->len) == 0)
      return tf_set_text(r, row.fmt[kind]);
  var_set_null(r);
}

// ---- text to values ----------------------------------------------------------------------

void str2dt_p1(SysFuncArgs *a, ZPVar *r) {
  char text[kTfDateTextMax + 1];
  if (tf_null(a) || !tf_parse_text(&a->args[0], text, kTfDateTextMax)) return var_set_null(r);
  const tagDateTime tm = tf_parse(text, dt_session_mask());
  dt_set(r, tm2dt(&tm));
}
void str2dt_p2(SysFuncArgs *a, ZPVar *r) {
  char text[kTfDateTextMax + 1];
  if (tf_null(a) || !tf_parse_text(&a->args[0], text, kTfDateTextMax)) return var_set_null(r);
  char mask[kTfMaskShort + 1];
  tf_copy(&a->args[1], mask, kTfMaskShort);
  const tagDateTime tm = tf_parse(text, mask);
  dt_set(r, tm2dt(&tm));
}
void str2xdate(SysFuncArgs *a, ZPVar *r) {
  char text[kTfDateTextMax + 1];
  if (tf_null(a) || !tf_parse_text(&a->args[0], text, kTfDateTextMax)) return var_set_null(r);
  char mask[kTfMaskShort + 1];
  tf_copy(&a->args[1], mask, kTfMaskShort);
  const tagDateTime tm = tf_parse(text, mask);
  date_set(r, tm2date(&tm));
}
void str2dtz_p1(SysFuncArgs *a, ZPVar *r) {
  if (tf_null(a)) return var_set_null(r);
  tf_to_timestampz(a, r, dt_session_mask());
}
void str2dtz_p2(SysFuncArgs *a, ZPVar *r) {
  if (tf_null(a)) return var_set_null(r);
  char mask[kTfMaskShort + 1];
  tf_copy(&a->args[1], mask, kTfMaskShort);
  tf_to_timestampz(a, r, mask);
}

// ---- registry records --------------------------------------------------------------------

namespace {
MthdParam tf_p_c{"CHAR", nullptr, nullptr, 0, nullptr};
MthdParam tf_p_date{"DATE", nullptr, nullptr, 0, nullptr};
MthdParam tf_p_dt{"DATETIME", nullptr, nullptr, 0, nullptr};
MthdParam tf_p_dtz{"DATETIME WITH TIME ZONE", nullptr, nullptr, 0, nullptr};
MthdParam tf_p_time{"TIME", nullptr, nullptr, 0, nullptr};
MthdParam tf_p_date_c{"DATE", &tf_p_c, nullptr, 0, nullptr};
MthdParam tf_p_dt_c{"DATETIME", &tf_p_c, nullptr, 0, nullptr};
MthdParam tf_p_dtz_c{"DATETIME WITH TIME ZONE", &tf_p_c, nullptr, 0, nullptr};
MthdParam tf_p_time_c{"TIME", &tf_p_c, nullptr, 0, nullptr};
MthdParam tf_p_c_c{"CHAR", &tf_p_c, nullptr, 0, nullptr};
MthdParam tf_p_i4_c{"INTEGER", &tf_p_c, nullptr, 0, nullptr};

#define TF_FN(name, ret, n, params, fn) \
  Method { name, ret, n, params, fn, 0, 0, nullptr, 0 }
// TO_CHAR, TO_NCHAR and STROF are three names of one handler.
#define TF_TO_CHAR(n, params, fn)                                                 \
  TF_FN("TO_CHAR", "CHAR", n, params, fn), TF_FN("TO_NCHAR", "CHAR", n, params, fn), \
      TF_FN("STROF", "CHAR", n, params, fn)
Method tf_mthds[] = {
    TF_TO_CHAR(1, &tf_p_date, date2char1),
    TF_TO_CHAR(2, &tf_p_date_c, date2char),
    TF_FN("DATE_FORMAT", "CHAR", 2, &tf_p_date_c, date2char2),
    TF_TO_CHAR(1, &tf_p_dt, dt2char1),
    TF_TO_CHAR(2, &tf_p_dt_c, dt2char),
    TF_FN("DATE_FORMAT", "CHAR", 2, &tf_p_dt_c, dt2char2),
    TF_TO_CHAR(1, &tf_p_dtz, dtz2char1),
    TF_TO_CHAR(2, &tf_p_dtz_c, dtz2char),
    TF_FN("DATE_FORMAT", "CHAR", 2, &tf_p_dtz_c, dtz2char2),
    TF_TO_CHAR(1, &tf_p_time, time2char1),
    TF_TO_CHAR(2, &tf_p_time_c, time2char),
    TF_FN("TIME_FORMAT", "CHAR", 2, &tf_p_time_c, time2char2),
    TF_FN("GET_FORMAT", "CHAR", 2, &tf_p_i4_c, get_format),
    TF_FN("TO_DATE", "DATETIME", 1, &tf_p_c, str2dt_p1),
    TF_FN("TO_DATE", "DATETIME", 2, &tf_p_c_c, str2dt_p2),
    TF_FN("TO_TIMESTAMP", "DATETIME", 2, &tf_p_c_c, str2dt_p2),
    TF_FN("TO_XDATE", "DATE", 2, &tf_p_c_c, str2xdate),
    TF_FN("TO_TIMESTAMPZ", "DATETIME WITH TIME ZONE", 1, &tf_p_c, str2dtz_p1),
    TF_FN("TO_TIMESTAMPZ", "DATETIME WITH TIME ZONE", 2, &tf_p_c_c, str2dtz_p2),
};
#undef TF_TO_CHAR
#undef TF_FN

constexpr auto tf_mthd_ptrs = ptrs_of(tf_mthds);
}  // namespace

const RegContrib dt_textfn_reg_contrib = {"DATETIME", tf_mthd_ptrs.data(), static_cast<int>(tf_mthd_ptrs.size()),
                                          nullptr, 0, nullptr, 0};
