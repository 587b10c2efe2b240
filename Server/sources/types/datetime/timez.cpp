// TIME WITH TIME ZONE: text input and text form, the descriptor operations,
// the casts to and from CHAR and the descriptors of the type and its array.
#include "types/datetime/timez.h"

#include <cstdio>
#include <cstring>

#include "frame/containers.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/params.h"
#include "frame/session_state.h"
#include "types/array_iface.h"
#include "types/cast_funcs.h"
#include "types/numeric/int_type.h"
#include "types/string/char_func.h"
#include "types/type_errors.h"
#include "types/type_table.h"

namespace {

bool tz_is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool tz_is_digit(char c) { return c >= '0' && c <= '9'; }

// Up to two digits at *p (none reads 0); *p moves past them.
int tz_two_digits(const char *&p) {
  int v = 0;
  for (int i = 0; i < 2 && tz_is_digit(*p); ++i) v = v * 10 + (*p++ - '0');
  return v;
}

void tz_put_be(char *p, uint32_t v, int n) {
  for (int i = n - 1; i >= 0; --i) {
    p[i] = static_cast<char>(v & 0xff);
    v >>= 8;
  }
}

// The value of a parsed text as stored: a text without a zone is local time
// of the server's zone (g_sys_timez, seconds east of UTC).
TimezVal tz_from_text(const TimezText &t) {
  if (t.has_zone) return {static_cast<int32_t>(t.local_ms - t.zone * 60000), t.zone};
  return {static_cast<int32_t>(t.local_ms - static_cast<int64_t>(g_sys_timez) * 1000),
          static_cast<int16_t>(g_sys_timez / 60)};
}

// Contract: the value text of a cast source, zero-terminated in work
// (TIMEZ_TEXT_MAX + 1 bytes); null for a NULL or empty source. A source
// longer than TIMEZ_TEXT_MAX bytes raises 607; one of that length is taken
// whole. After leading blanks a text that starts with "TIME" (any letter
// case) is a literal: the value stands between the first single quote after
// the word and the next one, and only blanks may follow; a missing quote or
// anything else after the closing one raises 608 with the rest of the text.
char *tz_value_text(const ZPVar *src, char *work) {
  if (var_is_null(src) || src->len == 0) return nullptr;
  if (src->len > TIMEZ_TEXT_MAX) zp_raise(ZP_ERROR, ERR_TIME_STR_LONG);
  std::memcpy(work, var_data(src), src->len);
  work[src->len] = 0;
  char *p = work;
  while (tz_is_blank(*p)) ++p;
  static const char kWord[] = "TIME";
  for (int i = 0; i < 4; ++i) {
    char c = p[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != kWord[i]) return p;
  }
  char *rest = p + 4;
  char *open = std::strchr(rest, '\'');
  if (open == nullptr) zp_raise(ZP_ERROR, ERR_TIME_CONST, rest);
  char *close = std::strchr(open + 1, '\'');
  if (close == nullptr) zp_raise(ZP_ERROR, ERR_TIME_CONST, open);
  const char *after = close + 1;
  while (tz_is_blank(*after)) ++after;
  if (*after != 0) zp_raise(ZP_ERROR, ERR_TIME_CONST, after);
  *close = 0;
  return open + 1;
}

}  // namespace

void timez_set(ZPVar *r, int32_t utc_ms, int16_t zone) {
  char b[TIMEZ_LEN];
  std::memcpy(b, &utc_ms, 4);
  std::memcpy(b + 4, &zone, 2);
  var_set_bytes(r, b, TIMEZ_LEN);
}

// ---- text -------------------------------------------------------------------------------

// Contract: hours, minutes and seconds of up to two digits each (none
// reads 0); "HH:" alone is HH:00:00, a text without any ':' is refused.
// Hours below 24, minutes and seconds below 60. The zone is "+" or "-"
// with up to two digits of hours and an optional ":" with up to two digits
// of minutes, within -779..+899 minutes. Digits of the fraction beyond the
// kept ones are skipped; microseconds are cut to milliseconds.
TimezText str2timez(const char *text, int fraction_digits) {
  const int keep = fraction_digits >= 0 && fraction_digits <= 6 ? fraction_digits : 6;
  const char *p = text;
  while (tz_is_blank(*p)) ++p;
  const int hours = tz_two_digits(p);
  if (*p != ':') zp_raise(ZP_ERROR, ERR_TIME_CONST, text);
  ++p;
  const int minutes = tz_two_digits(p);
  int seconds = 0, usec = 0;
  if (*p == ':') {
    ++p;
    seconds = tz_two_digits(p);
    if (*p == '.') {
      ++p;
      int kept = 0;
      for (; tz_is_digit(*p); ++p)
        if (kept < keep) usec = usec * 10 + (*p - '0'), ++kept;
      for (; kept < 6; ++kept) usec *= 10;
    }
  }
  if (hours > 23 || minutes > 59 || seconds > 59) zp_raise(ZP_ERROR, ERR_TIME_CONST, text);
  while (tz_is_blank(*p)) ++p;
  TimezText t{hours * 3600000 + minutes * 60000 + seconds * 1000 + usec / 1000, 0, false};
  if (*p == '+' || *p == '-') {
    const bool west = *p == '-';
    ++p;
    const int zh = tz_two_digits(p);
    int zm = 0;
    if (*p == ':') {
      ++p;
      zm = tz_two_digits(p);
    }
    int zone = zh * 60 + zm;
    if (west) zone = -zone;
    while (tz_is_blank(*p)) ++p;
    if (zone < TIMEZ_ZONE_MIN || zone > TIMEZ_ZONE_MAX) zp_raise(ZP_ERROR, ERR_TIME_CONST, text);
    t.zone = static_cast<int16_t>(zone);
    t.has_zone = true;
  }
  if (*p != 0) zp_raise(ZP_ERROR, ERR_TIME_CONST, text);
  return t;
}

int timez2s(const char *value, char *out) {
  const TimezVal v = timez_read(value);
  const int32_t w = timez_local_wrapped(v);
  const int h = w / 3600000, mi = w / 60000 % 60, s = w / 1000 % 60, ms = w % 1000;
  const int z = v.zone > 0 ? v.zone : -v.zone;
  const char sign = v.zone > 0 ? '+' : '-';
  const int n = ms != 0 ? std::snprintf(out, TIMEZ_TEXT_CAP, "%02d:%02d:%02d.%03d%c%02d:%02d", h, mi, s, ms, sign,
                                        z / 60, z % 60)
                        : std::snprintf(out, TIMEZ_TEXT_CAP, "%02d:%02d:%02d%c%02d:%02d", h, mi, s, sign, z / 60,
                                        z % 60);
  return n;
}

// ---- descriptor operations -----------------------------------------------------------

int timez_cmp(const char *a, int, const char *b, int) {
  if (a == nullptr) return b != nullptr ? 1 : 0;
  if (b == nullptr) return -1;
  const int32_t x = timez_read(a).utc_ms, y = timez_read(b).utc_ms;
  return x < y ? -1 : (x > y ? 1 : 0);
}

void timez_output(ZPVar *v, SessionState *dbc) {
  if (var_is_null(v)) return ix_send_framed(dbc, nullptr, 0);
  if (dbc->result_char) {
    char t[TIMEZ_TEXT_CAP];
    const int n = timez2s(var_data(v), t);
    return ix_send_framed(dbc, t, static_cast<uint32_t>(n));
  }
  const TimezVal z = timez_val(v);
  char b[TIMEZ_LEN];
  tz_put_be(b, static_cast<uint32_t>(z.utc_ms), 4);
  tz_put_be(b + 4, static_cast<uint16_t>(z.zone), 2);
  ix_send_framed(dbc, b, TIMEZ_LEN);
}

// The 6 bytes go into the owned buffer, with room for at least 11 bytes and
// a zero byte after the value: a 10-byte write (the value and four zero
// bytes) sizes and fills the buffer, the length is then cut to the value.
void timez_import(const char *text, int modifier, int len, int, ZPVar *result) {
  if (len <= 0) return var_set_null(result);
  const TimezVal v = tz_from_text(str2timez(text, modifier));
  char b[10] = {};
  std::memcpy(b, &v.utc_ms, 4);
  std::memcpy(b + 4, &v.zone, 2);
  var_set_bytes(result, b, sizeof b);
  result->len = TIMEZ_LEN;
}

void timez_import_arr(const char *text, int, int len, int, ZPVar *result) {
  ix_import_arr(text, len, result, cast_str_to_timez_array);
}

void timez_restore(const char *bytes, ZPVar *result, int len, const CharSet *) {
  if (len < 0) zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
  var_set_bytes(result, bytes, static_cast<uint32_t>(len));
}

void timez_restore_arr(const char *bytes, ZPVar *result, int len, const CharSet *) {
  ix_restore_arr(bytes, result, len);
}

void timez_modify(XString *out, const char **cursor, int) {
  char t[TIMEZ_TEXT_CAP];
  timez2s(*cursor, t);
  *cursor += TIMEZ_LEN;
  char q[TIMEZ_TEXT_CAP + 3];
  std::snprintf(q, sizeof q, "'%s'", t);
  *out += q;
}

// ---- casts ------------------------------------------------------------------------------

void str_to_timez(ZPVar *src, int modifier, ZPVar *result) {
  char work[TIMEZ_TEXT_MAX + 1];
  const char *value = tz_value_text(src, work);
  if (value == nullptr) return var_set_null(result);
  const TimezVal v = tz_from_text(str2timez(value, modifier));
  timez_set(result, v.utc_ms, v.zone);
}

// Contract: the text form, cut to n bytes by the rule of casts to text
// (963 as an error, or a notice when str_trunc_warning is on).
void timez_to_str(ZPVar *src, int n, ZPVar *result) {
  if (var_is_null(src)) return var_set_null(result);
  char t[TIMEZ_TEXT_CAP];
  const int len = timez2s(var_data(src), t);
  str_cast_store(result, t, len, n);
}

void cast_str_to_timez_array(ZPVar *src, int, ZPVar *result) {
  if (var_is_null(src) || src->len == 0) return var_set_null(result);
  const ArrayInMeta meta{SysTypeTz, TIMEZ_LEN, ',', str_to_timez};
  array_inout(src, &meta, result);
}

void timez_in(ZPVar *text, int modifier, ZPVar *result) { str_to_timez(text, modifier, result); }
void timez_out(ZPVar *src, int modifier, ZPVar *result) { timez_to_str(src, modifier, result); }

// ---- descriptors ---------------------------------------------------------------------

namespace {
const TypeSlots kTimezSlots = {"TIME WITH TIME ZONE", TID_TZ,         TIMEZ_LEN,      timez_cmp,
                               timez_output,          timez_in,       timez_out,      timez_import,
                               timez_import_arr,      timez_modify,   timez_restore,  timez_restore_arr,
                               cast_str_to_timez_array};
}  // namespace

// The array descriptor has the element's in and out.
TType *make_type_timez() { return make_scalar_desc(kTimezSlots); }
TType *make_type_timez_array() { return make_array_desc(kTimezSlots, true); }
