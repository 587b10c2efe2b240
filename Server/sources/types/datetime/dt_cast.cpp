// Casts into the date and time types and their text input.
#include "types/datetime/dt_cast.h"

#include <cstring>

#include "frame/error.h"
#include "frame/params.h"
#include "types/array_iface.h"
#include "types/datetime/dt_calendar.h"
#include "types/datetime/dt_text.h"
#include "types/datetime/dt_type.h"
#include "types/dt_iface.h"
#include "types/type_errors.h"
#include "types/type_table.h"

namespace {

bool is_space(char c) { return c == ' '; }
bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Case-insensitive test that text begins with the upper-case word kw.
bool begins_with_word(const char *text, const char *kw) {
  for (; *kw != 0; ++kw, ++text) {
    char c = *text;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != *kw) return false;
  }
  return true;
}

// What a text cast accepts: its length limit, the blanks it skips and the
// keywords that open the literal form KEYWORD 'value'.
struct TextCastRule {
  int limit;
  bool (*blank)(char);
  const char *keywords[2];
};

constexpr TextCastRule kDateRule{DATE_TEXT_MAX, is_space, {"DATE", nullptr}};
constexpr TextCastRule kDtRule{DT_TEXT_MAX, is_space, {"DATETIME", "TIMESTAMP"}};
constexpr TextCastRule kDtzRule{DTZ_TEXT_MAX, is_space, {"DATE", "TIMESTAMP"}};
constexpr TextCastRule kTimeRule{TIME_TEXT_MAX, is_ws, {"TIME", nullptr}};

constexpr int kWorkCap = DTZ_TEXT_MAX + 1;  // the largest limit and a zero byte

// The value text of a text cast's source, zero-terminated in work (kWorkCap
// bytes); null when the source is NULL or empty (the cast gives NULL).
//
// A text longer than the rule's limit raises 607; a text of the limit is
// taken whole. Leading blanks are skipped. A text that begins with one of
// the rule's keywords (any letter case, over the keyword's whole length)
// is a literal: the value is what stands between the first quote after the
// keyword and the next quote, and only blanks may follow the closing quote.
// A missing quote raises 608 with an empty text, anything else after the
// closing quote 608 naming the text from there on.
char *value_text(const ZPVar *src, const TextCastRule &rule, char *work) {
  if (var_is_null(src) || src->len == 0) return nullptr;
  if (src->len > static_cast<uint32_t>(rule.limit)) zp_raise(ZP_ERROR, ERR_TIME_STR_LONG);
  std::memcpy(work, var_data(src), src->len);
  work[src->len] = 0;
  char *p = work;
  while (rule.blank(*p)) ++p;
  for (const char *kw : rule.keywords) {
    if (kw == nullptr || !begins_with_word(p, kw)) continue;
    char *open = std::strchr(p + std::strlen(kw), '\'');
    if (open == nullptr) zp_raise(ZP_ERROR, ERR_TIME_CONST, "");
    char *close = std::strchr(open + 1, '\'');
    if (close == nullptr) zp_raise(ZP_ERROR, ERR_TIME_CONST, "");
    const char *rest = close + 1;
    while (rule.blank(*rest)) ++rest;
    if (*rest != 0) zp_raise(ZP_ERROR, ERR_TIME_CONST, rest);
    *close = 0;
    return open + 1;
  }
  return p;
}

// The parser keeps years far beyond what the types hold; a value outside
// the types' years (-99998 to 99999) is refused like any malformed text.
void parse_fields(const char *value, int fraction_digits, tagDateTime &tm) {
  if (!str2tm(value, dt_session_mask(), fraction_digits, tm) || tm.year < -99998 || tm.year > 99999)
    zp_raise(ZP_ERROR, ERR_TIME_CONST, value);
}


// BINARY bytes taken as the stored form of a target of n bytes: copied, so
// the result never shares the source's storage.
void bin_to_stored(const ZPVar *src, uint32_t n, ZPVar *result) {
  if (var_is_null(src)) return var_set_null(result);
  if (src->len != n) zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
  var_set_bytes(result, var_data(src), n);
}

void str_to_array(ZPVar *src, TType *elem, int32_t size, TypeConvFn reader, ZPVar *result) {
  if (var_is_null(src) || src->len == 0) return var_set_null(result);
  const ArrayInMeta meta{elem, size, ',', reader};
  array_inout(src, &meta, result);
}

}  // namespace

int64_t dt_local_to_server_instant(int64_t local, int16_t *zone) {
  *zone = static_cast<int16_t>(g_sys_timez / 60);
  return local - static_cast<int64_t>(g_sys_timez) * 1000000;
}

// ---- text to the four types -----------------------------------------------------

void str_to_date(ZPVar *src, int, ZPVar *result) {
  char work[kWorkCap];
  const char *value = value_text(src, kDateRule, work);
  if (value == nullptr) return var_set_null(result);
  tagDateTime tm{};
  parse_fields(value, -1, tm);
  date_set(result, tm2date(&tm));
}

void str_to_dt(ZPVar *src, int modifier, ZPVar *result) {
  char work[kWorkCap];
  const char *value = value_text(src, kDtRule, work);
  if (value == nullptr) return var_set_null(result);
  tagDateTime tm{};
  parse_fields(value, modifier, tm);
  dt_set(result, tm2dt(&tm));
}

// A text with its own zone keeps it; one without is local time of the
// server's zone.
void str_to_dtz(ZPVar *src, int modifier, ZPVar *result) {
  char work[kWorkCap];
  const char *value = value_text(src, kDtzRule, work);
  if (value == nullptr) return var_set_null(result);
  tagDateTime tm{};
  parse_fields(value, modifier, tm);
  const int64_t local = tm2dt(&tm);
  if (tm.has_zone) return dtz_set(result, local - tm.zone * DT_USECS_PER_MIN, tm.zone);
  int16_t zone;
  const int64_t instant = dt_local_to_server_instant(local, &zone);
  dtz_set(result, instant, zone);
}

void str_to_time(ZPVar *src, int modifier, ZPVar *result) {
  char work[kWorkCap];
  const char *value = value_text(src, kTimeRule, work);
  if (value == nullptr) return var_set_null(result);
  time_set(result, str2time(value, modifier));
}

void date_in(ZPVar *text, int modifier, ZPVar *result) { str_to_date(text, modifier, result); }
void time_in(ZPVar *text, int modifier, ZPVar *result) { str_to_time(text, modifier, result); }
void dt_in(ZPVar *text, int modifier, ZPVar *result) { str_to_dt(text, modifier, result); }
void dtz_in(ZPVar *text, int modifier, ZPVar *result) { str_to_dtz(text, modifier, result); }

// "HH:MI[:SS[.fraction]]" with blanks around: hours, minutes and seconds of
// up to two digits each (none counts 0), the first `digits` fraction digits
// (outside 0 to 6: 6) kept, truncated to milliseconds. 608 naming the text
// for any other text or a field out of range.
int str2time(const char *text, int digits) {
  if (text == nullptr) zp_raise(ZP_ERROR, ERR_TIME_CONST, "");
  if (digits < 0 || digits > 6) digits = 6;
  const char *p = text;
  auto field = [&p]() {
    int v = 0;
    for (int i = 0; i < 2 && is_digit(*p); ++i) v = v * 10 + (*p++ - '0');
    return v;
  };
  while (is_ws(*p)) ++p;
  const int hours = field();
  if (*p != ':') zp_raise(ZP_ERROR, ERR_TIME_CONST, text);
  ++p;
  const int minutes = field();
  int seconds = 0, usec = 0;
  if (*p == ':') {
    ++p;
    seconds = field();
    if (*p == '.') {
      ++p;
      int kept = 0;
      for (; is_digit(*p); ++p)
        if (kept < digits) usec = usec * 10 + (*p - '0'), ++kept;
      for (; kept < 6; ++kept) usec *= 10;
    }
  }
  while (is_ws(*p)) ++p;
  if (*p != 0 || hours > 23 || minutes > 59 || seconds > 59) zp_raise(ZP_ERROR, ERR_TIME_CONST, text);
  return hours * 3600000 + minutes * 60000 + seconds * 1000 + usec / 1000;
}

void install_dt_param_calls() {
  param_calls.check_time_fmt = check_dt_fmt;
  param_calls.time_of_day = str2time;
}

namespace {
[[maybe_unused]] const bool dt_param_calls_installed = (install_dt_param_calls(), true);
}  // namespace

// ---- between the types ----------------------------------------------------------

void date_to_dt(ZPVar *src, int, ZPVar *result) {
  if (var_is_null(src)) return var_set_null(result);
  dt_set(result, static_cast<int64_t>(date_val(src)) * DT_USECS_PER_DAY);
}

// The day that holds the instant (toward minus infinity).
void dt_to_date(ZPVar *src, int, ZPVar *result) {
  if (var_is_null(src)) return var_set_null(result);
  date_set(result, static_cast<int32_t>(dt_floor_div(dt_val(src), DT_USECS_PER_DAY)));
}

// The time of day, also for instants before 1970.
void dt_to_time(ZPVar *src, int, ZPVar *result) {
  if (var_is_null(src)) return var_set_null(result);
  time_set(result, static_cast<int32_t>(dt_floor_mod(dt_floor_div(dt_val(src), 1000), 86400000)));
}

// The DATETIME is local time of the server's zone; one that cannot be split
// into fields (a year above 9999) raises 608.
void dt_to_dtz(ZPVar *src, int, ZPVar *result) {
  if (var_is_null(src)) return var_set_null(result);
  const int64_t v = dt_val(src);
  tagDateTime tm{};
  dt2tm(v, &tm);
  int16_t zone;
  const int64_t instant = dt_local_to_server_instant(v, &zone);
  dtz_set(result, instant, zone);
}

// ---- from BINARY ---------------------------------------------------------------

void bin_to_date(ZPVar *src, int, ZPVar *result) { bin_to_stored(src, 4, result); }
void bin_to_dt(ZPVar *src, int, ZPVar *result) { bin_to_stored(src, 8, result); }
void bin_to_dtz(ZPVar *src, int, ZPVar *result) { bin_to_stored(src, DTZ_LEN, result); }

// ---- text to arrays ------------------------------------------------------------

void cast_str_to_date_array(ZPVar *src, int, ZPVar *result) {
  str_to_array(src, SysTypeDate, 4, str_to_date, result);
}
void cast_str_to_time_array(ZPVar *src, int, ZPVar *result) {
  str_to_array(src, SysTypeTime, 4, str_to_time, result);
}
void cast_str_to_datet_array(ZPVar *src, int, ZPVar *result) {
  str_to_array(src, SysTypeDt, 8, str_to_dt, result);
}
void cast_str_to_datetz_array(ZPVar *src, int, ZPVar *result) {
  str_to_array(src, SysTypeDtz, DTZ_LEN, str_to_dtz, result);
}
