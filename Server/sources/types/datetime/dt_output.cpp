// Client output, import, restore, SQL literal text and text casts of DATE,
// TIME, DATETIME and DATETIME WITH TIME ZONE.
#include "types/datetime/dt_output.h"

#include <cstdio>
#include <cstring>

#include "frame/containers.h"
#include "frame/error.h"
#include "frame/params.h"
#include "frame/session_state.h"
#include "types/cast_funcs.h"
#include "types/datetime/dt_calendar.h"
#include "types/datetime/dt_format.h"
#include "types/datetime/dt_text.h"
#include "types/datetime/dt_type.h"
#include "types/dt_iface.h"
#include "types/numeric/int_type.h"
#include "types/string/char_func.h"

namespace {

// The masks of the client text forms and of the literal texts.
constexpr const char *kDateMask = "yyyy-mm-dd";
constexpr const char *kClientDtMask = "yyyy-mm-dd hh24:mi:sssss";  // three fraction digits
constexpr const char *kLiteralDtMask = "YYYY-MM-DD HH24:MI:SSSSSSSS";  // six fraction digits

// Room for the casts to text under the session's mask (at most 31 bytes of
// mask; its widest elements write about ten bytes each). A text that does
// not fit raises 387.
constexpr size_t kCastTextCap = 320;

void put_be(char *p, uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i) {
    p[i] = static_cast<char>(v & 0xff);
    v >>= 8;
  }
}

void send_null(SessionState *dbc) { ix_send_framed(dbc, nullptr, 0); }

void send_text(SessionState *dbc, const char *text) {
  ix_send_framed(dbc, text, static_cast<uint32_t>(std::strlen(text)));
}

void date_text(int32_t days, char *buf, size_t cap, const char *mask) {
  tagDateTime tm{};
  date2tm(days, &tm);
  tm2str(tm, buf, cap, mask);
}

void dt_text(int64_t usecs, char *buf, size_t cap, const char *mask) {
  tagDateTime tm{};
  dt2tm(usecs, &tm);
  tm2str(tm, buf, cap, mask);
}

// Floor division of microseconds into milliseconds (-1 us is -1 ms).
int64_t floor_ms(int64_t usecs) {
  int64_t q = usecs / 1000;
  if (usecs % 1000 < 0) --q;
  return q;
}

// Appends "'", text, "'" to a literal buffer.
void put_quoted(XString *out, const char *text) {
  char q[DT_TEXT_CAP + 3];
  std::snprintf(q, sizeof q, "'%s'", text);
  *out += q;
}

// Stored bytes back into a cell: up to 8 inline, more in the owned buffer.
void restore_bytes(const char *bytes, ZPVar *r, int len) {
  if (len < 0) zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
  var_set_bytes(r, bytes, static_cast<uint32_t>(len));
}

// The field as a CHAR cell pointing at the caller's text, read by the
// type's text-to-array cast.
void import_arr(const char *text, int len, ZPVar *r, TypeConvFn cast) {
  if (len <= 0) return var_set_null(r);
  ZPVar t{};
  t.len = static_cast<uint32_t>(len);
  t.flags = VAR_NOTNULL | VAR_BYPTR;
  t.val.ptr = const_cast<char *>(text);
  cast(&t, 0, r);
}

}  // namespace

// ---- text writers ---------------------------------------------------------------------

int time2str(int32_t ms, char *buf, size_t cap) {
  const int h = ms / 3600000, mi = ms / 60000 % 60, s = ms / 1000 % 60, f = ms % 1000;
  const int n = f == 0 ? std::snprintf(buf, cap, "%02d:%02d:%02d", h, mi, s)
                       : std::snprintf(buf, cap, "%02d:%02d:%02d.%03d", h, mi, s, f);
  return n < 0 ? 0 : (static_cast<size_t>(n) < cap ? n : static_cast<int>(cap) - 1);
}

// Contract: the local time is the instant moved by the zone's minutes; a
// zone above 0 is written with '+', a zone of 0 or below with '-', directly
// after the date-time text.
int dtz2s(const char *value, char *buf, size_t cap, const char *mask) {
  const DtzVal v = dtz_read(value);
  int64_t local;
  if (__builtin_add_overflow(v.instant, v.zone * DT_USECS_PER_MIN, &local)) zp_raise(ZP_ERROR, ERR_DATA_LEN);
  dt_text(local, buf, cap, mask);
  const size_t n = std::strlen(buf);
  const int z = v.zone > 0 ? v.zone : -v.zone;
  char zone[16];
  const int zn = std::snprintf(zone, sizeof zone, "%c%02d:%02d", v.zone > 0 ? '+' : '-', z / 60, z % 60);
  if (n + static_cast<size_t>(zn) + 1 > cap) zp_raise(ZP_ERROR, ERR_BAD_FORMAT, mask != nullptr ? mask : "");
  std::memcpy(buf + n, zone, static_cast<size_t>(zn) + 1);
  return static_cast<int>(n) + zn;
}

// ---- client output ----------------------------------------------------------------------

void date_output(ZPVar *v, SessionState *dbc) {
  if (var_is_null(v)) return send_null(dbc);
  const int32_t d = date_val(v);
  if (dbc->result_char) {
    char t[DT_TEXT_CAP];
    date_text(d, t, sizeof t, kDateMask);
    return send_text(dbc, t);
  }
  char b[4];
  put_be(b, static_cast<uint32_t>(d), 4);
  ix_send_framed(dbc, b, 4);
}

void time_output(ZPVar *v, SessionState *dbc) {
  if (var_is_null(v)) return send_null(dbc);
  const int32_t ms = time_val(v);
  if (dbc->result_char) {
    char t[DT_TEXT_CAP];
    time2str(ms, t, sizeof t);
    return send_text(dbc, t);
  }
  char b[4];
  put_be(b, static_cast<uint32_t>(ms), 4);
  ix_send_framed(dbc, b, 4);
}

void datetime_output(ZPVar *v, SessionState *dbc) {
  if (var_is_null(v)) return send_null(dbc);
  const int64_t us = dt_val(v);
  if (dbc->result_char) {
    char t[DT_TEXT_CAP];
    dt_text(us, t, sizeof t, kClientDtMask);
    return send_text(dbc, t);
  }
  char b[8];
  put_be(b, static_cast<uint64_t>(floor_ms(us)), 8);
  ix_send_framed(dbc, b, 8);
}

void datetimez_output(ZPVar *v, SessionState *dbc) {
  if (var_is_null(v)) return send_null(dbc);
  if (dbc->result_char) {
    char t[DT_TEXT_CAP];
    dtz2s(var_data(v), t, sizeof t, kClientDtMask);
    return send_text(dbc, t);
  }
  const DtzVal z = dtz_val(v);
  char b[DTZ_LEN];
  put_be(b, static_cast<uint64_t>(z.instant), 8);
  put_be(b + 8, static_cast<uint16_t>(z.zone), 2);
  ix_send_framed(dbc, b, DTZ_LEN);
}

// ---- SQL literal text ---------------------------------------------------------------------

void date_modify(XString *out, const char **cursor, int) {
  char t[DT_TEXT_CAP];
  date_text(dt_read_i4(*cursor), t, sizeof t, kDateMask);
  *cursor += 4;
  put_quoted(out, t);
}

void time_modify(XString *out, const char **cursor, int) {
  char t[DT_TEXT_CAP];
  time2str(dt_read_i4(*cursor), t, sizeof t);
  *cursor += 4;
  put_quoted(out, t);
}

void datetime_modify(XString *out, const char **cursor, int) {
  char t[DT_TEXT_CAP];
  dt_text(dt_read_i8(*cursor), t, sizeof t, kLiteralDtMask);
  *cursor += 8;
  put_quoted(out, t);
}

void datetimez_modify(XString *out, const char **cursor, int) {
  char t[DT_TEXT_CAP];
  dtz2s(*cursor, t, sizeof t, kLiteralDtMask);
  *cursor += DTZ_LEN;
  put_quoted(out, t);
}

// ---- import -------------------------------------------------------------------------------

void date_import(const char *text, int, int len, int, ZPVar *result) {
  if (len <= 0) return var_set_null(result);
  date_set(result, str2date(text, dt_session_mask(), -1));
}

void time_import(const char *text, int modifier, int len, int, ZPVar *result) {
  if (len <= 0) return var_set_null(result);
  time_set(result, str2time(text, modifier));
}

void datetime_import(const char *text, int modifier, int len, int, ZPVar *result) {
  if (len <= 0) return var_set_null(result);
  dt_set(result, str2dt(text, dt_session_mask(), modifier));
}

// A text with its own zone keeps it; one without is local time of the
// server's zone.
void datetimez_import(const char *text, int modifier, int len, int, ZPVar *result) {
  if (len <= 0) return var_set_null(result);
  tagDateTime tm{};
  if (!str2tm(text, dt_session_mask(), modifier, tm)) zp_raise(ZP_ERROR, ERR_TIME_CONST, text);
  const int64_t local = tm2dt(&tm);
  if (tm.has_zone) return dtz_set(result, local - tm.zone * DT_USECS_PER_MIN, tm.zone);
  dtz_set(result, local - static_cast<int64_t>(g_sys_timez) * 1000000, static_cast<int16_t>(g_sys_timez / 60));
}

void date_import_arr(const char *text, int, int len, int, ZPVar *result) {
  import_arr(text, len, result, cast_str_to_date_array);
}
void time_import_arr(const char *text, int, int len, int, ZPVar *result) {
  import_arr(text, len, result, cast_str_to_time_array);
}
void datetime_import_arr(const char *text, int, int len, int, ZPVar *result) {
  import_arr(text, len, result, cast_str_to_datet_array);
}
void datetimez_import_arr(const char *text, int, int len, int, ZPVar *result) {
  import_arr(text, len, result, cast_str_to_datetz_array);
}

// ---- restore ------------------------------------------------------------------------------

void date_restore(const char *bytes, ZPVar *result, int len, const CharSet *) { restore_bytes(bytes, result, len); }
void time_restore(const char *bytes, ZPVar *result, int len, const CharSet *) { restore_bytes(bytes, result, len); }
void datetime_restore(const char *bytes, ZPVar *result, int len, const CharSet *) {
  if (len > 8) zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
  restore_bytes(bytes, result, len);
}
void datetimez_restore(const char *bytes, ZPVar *result, int len, const CharSet *) {
  restore_bytes(bytes, result, len);
}

void date_restore_arr(const char *bytes, ZPVar *result, int len, const CharSet *) {
  ix_restore_arr(bytes, result, len);
}
void time_restore_arr(const char *bytes, ZPVar *result, int len, const CharSet *) {
  ix_restore_arr(bytes, result, len);
}
void datetime_restore_arr(const char *bytes, ZPVar *result, int len, const CharSet *) {
  ix_restore_arr(bytes, result, len);
}
void datetimez_restore_arr(const char *bytes, ZPVar *result, int len, const CharSet *) {
  ix_restore_arr(bytes, result, len);
}

// ---- casts to text and the out operations ----------------------------------------------

// Contract: NULL stays NULL; DATE and DATETIME follow the session's mask
// (def_timefmt when it is empty), DATETIME WITH TIME ZONE writes its local
// time under that mask and its zone, TIME is time2str; then the text is cut
// to n bytes by the rule of casts to text.
void date_to_str(ZPVar *src, int n, ZPVar *result) {
  if (var_is_null(src)) return var_set_null(result);
  char t[kCastTextCap];
  date_text(date_val(src), t, sizeof t, dt_session_mask());
  str_cast_store(result, t, static_cast<int>(std::strlen(t)), n);
}

void time_to_str(ZPVar *src, int n, ZPVar *result) {
  if (var_is_null(src)) return var_set_null(result);
  char t[DT_TEXT_CAP];
  const int len = time2str(time_val(src), t, sizeof t);
  str_cast_store(result, t, len, n);
}

void dt_to_str(ZPVar *src, int n, ZPVar *result) {
  if (var_is_null(src)) return var_set_null(result);
  char t[kCastTextCap];
  dt_text(dt_val(src), t, sizeof t, dt_session_mask());
  str_cast_store(result, t, static_cast<int>(std::strlen(t)), n);
}

void dtz_to_str(ZPVar *src, int n, ZPVar *result) {
  if (var_is_null(src)) return var_set_null(result);
  char t[kCastTextCap];
  const int len = dtz2s(var_data(src), t, sizeof t, dt_session_mask());
  str_cast_store(result, t, len, n);
}

void date_out(ZPVar *src, int modifier, ZPVar *result) { date_to_str(src, modifier, result); }
void time_out(ZPVar *src, int modifier, ZPVar *result) { time_to_str(src, modifier, result); }
void dt_out(ZPVar *src, int modifier, ZPVar *result) { dt_to_str(src, modifier, result); }
void dtz_out(ZPVar *src, int modifier, ZPVar *result) { dtz_to_str(src, modifier, result); }
