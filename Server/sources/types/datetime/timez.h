// TIME WITH TIME ZONE: the stored value, its text input and text form, the
// descriptor operations (compare, client output, import, restore, SQL
// literal text, out) and the casts to and from CHAR and to its array.
//
// A value is 6 bytes in host order: int32 utc_ms, the local time of day in
// milliseconds less the zone (local - zone * 60000, not reduced to one day),
// then int16 zone, minutes east of UTC (-779 to +899). In a cell the 6 bytes
// lie inline with length 6. The order of values is that of utc_ms alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "types/ttype.h"
#include "types/zpvar.h"

constexpr int TIMEZ_LEN = 6;
constexpr int32_t TIMEZ_DAY_MS = 86400000;
// Zone limits in minutes east of UTC.
constexpr int TIMEZ_ZONE_MIN = -779;
constexpr int TIMEZ_ZONE_MAX = 899;
// Longest text the cast from CHAR takes (blanks included); longer raises 607.
constexpr uint32_t TIMEZ_TEXT_MAX = 32;
// Room for the text form and its terminator ("hh:mi:ss.mmm+hh:mi").
constexpr size_t TIMEZ_TEXT_CAP = 32;

struct TimezVal {
  int32_t utc_ms;
  int16_t zone;
};

inline TimezVal timez_read(const char *p) {
  TimezVal v;
  std::memcpy(&v.utc_ms, p, 4);
  std::memcpy(&v.zone, p + 4, 2);
  return v;
}
inline TimezVal timez_val(const ZPVar *v) { return timez_read(var_data(v)); }
// The local time of day, not wrapped: utc_ms + zone * 60000 (64 bits).
inline int64_t timez_local(TimezVal v) { return static_cast<int64_t>(v.utc_ms) + v.zone * 60000LL; }
// The local time wrapped into one day, 0 to 86399999.
inline int32_t timez_local_wrapped(TimezVal v) {
  const int64_t l = timez_local(v) % TIMEZ_DAY_MS;
  return static_cast<int32_t>(l < 0 ? l + TIMEZ_DAY_MS : l);
}
// Writes a value inline into a cell: not NULL, length 6.
void timez_set(ZPVar *r, int32_t utc_ms, int16_t zone);

// What str2timez read: the local time in milliseconds, the zone in minutes
// and whether the text carried one.
struct TimezText {
  int32_t local_ms;
  int16_t zone;
  bool has_zone;
};
// Parses "HH:MI[:SS[.fraction]] [+|-HH[:MI]]" with blanks around the parts;
// fraction_digits (outside 0 to 6: 6) digits of the fraction are kept and
// cut to milliseconds. 608 with the text for anything else.
TimezText str2timez(const char *text, int fraction_digits);
// The text form of the 6 value bytes at value: the local time of day as
// "HH:MI:SS", ".mmm" when the milliseconds are not 0, then the zone as
// "+hh:mi" above 0, else "-hh:mi" (a zero zone is "-00:00"). out holds
// TIMEZ_TEXT_CAP bytes. Returns the length.
int timez2s(const char *value, char *out);

// The descriptor's compare: 1, 0 or -1 by utc_ms; a missing a is 0 against
// a missing b and 1 otherwise, a missing b gives -1.
int timez_cmp(const char *a, int alen, const char *b, int blen);
// Client output: NULL as the 4-byte length 0; RESULT = CHAR the text form
// after its 4-byte big-endian length; else the length 6, utc_ms (4 bytes)
// and the zone (2 bytes), big-endian.
void timez_output(ZPVar *v, SessionState *dbc);
// Import of one LOAD field of len bytes (len <= 0 is NULL), modifier the
// column's fraction digits; the value goes into the cell's owned buffer.
void timez_import(const char *text, int modifier, int len, int mode, ZPVar *result);
void timez_import_arr(const char *text, int modifier, int len, int mode, ZPVar *result);
// Restore of stored bytes: copied unchanged (up to 8 inline, more owned).
void timez_restore(const char *bytes, ZPVar *result, int len, const CharSet *cs);
void timez_restore_arr(const char *bytes, ZPVar *result, int len, const CharSet *cs);
// SQL literal text: the value at *cursor in single quotes; the cursor moves
// past its 6 bytes.
void timez_modify(XString *out, const char **cursor, int len);
// The descriptor's in (the cast from CHAR) and out (the cast to CHAR).
void timez_in(ZPVar *text, int modifier, ZPVar *result);
void timez_out(ZPVar *src, int modifier, ZPVar *result);
