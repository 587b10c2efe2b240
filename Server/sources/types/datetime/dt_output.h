// The date and time values at the server's edges: the client output of the
// four types (binary or text by the session's RESULT setting), the import of
// IMPORT and LOAD fields, the restore of stored bytes, the SQL literal text
// of change records, the descriptors' out operations and the casts to text,
// with the two text writers they share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "types/ttype.h"

// Room for any text the fixed masks of this module write (a DATETIME WITH
// TIME ZONE with six fraction digits, " BC" and its zone included).
constexpr size_t DT_TEXT_CAP = 64;

// A TIME as "HH:MI:SS", with ".mmm" when the milliseconds are not 0, into
// buf (cap bytes, terminator included; cut to fit). Returns the length.
int time2str(int32_t ms, char *buf, size_t cap);
// The local time (instant + zone) of the 10 value bytes at value under mask,
// followed by the zone as "+hh:mi" when above 0, else "-hh:mi" (so a zero
// zone is "-00:00"), into buf (cap bytes; 387 when the text does not fit).
// 608 for a year above 9999. Returns the length.
int dtz2s(const char *value, char *buf, size_t cap, const char *mask);

// Client output: a 4-byte big-endian length, then the bytes; NULL is the
// length 0 alone. RESULT = CHAR sends text: DATE "yyyy-mm-dd", TIME as
// time2str, DATETIME and DATETIME WITH TIME ZONE "yyyy-mm-dd hh24:mi:sssss"
// (the latter in local time with its zone). Otherwise big-endian binary:
// DATE days, TIME milliseconds, DATETIME milliseconds (rounded toward minus
// infinity), DATETIME WITH TIME ZONE the microsecond instant and the zone.
void date_output(ZPVar *v, SessionState *dbc);
void time_output(ZPVar *v, SessionState *dbc);
void datetime_output(ZPVar *v, SessionState *dbc);
void datetimez_output(ZPVar *v, SessionState *dbc);

// SQL literal text: the value read at *cursor (4, 8 or 10 bytes) appended in
// single quotes; the cursor moves past the value.
void date_modify(XString *out, const char **cursor, int len);
void time_modify(XString *out, const char **cursor, int len);
void datetime_modify(XString *out, const char **cursor, int len);
void datetimez_modify(XString *out, const char **cursor, int len);

// Import of one zero-terminated field of len bytes (len <= 0 is NULL) under
// the session's mask; modifier is the column's fraction-digit count. A text
// the parser refuses raises 608 with the text.
void date_import(const char *text, int modifier, int len, int mode, ZPVar *result);
void time_import(const char *text, int modifier, int len, int mode, ZPVar *result);
void datetime_import(const char *text, int modifier, int len, int mode, ZPVar *result);
void datetimez_import(const char *text, int modifier, int len, int mode, ZPVar *result);
// Arrays: the field goes through the type's text-to-array cast.
void date_import_arr(const char *text, int modifier, int len, int mode, ZPVar *result);
void time_import_arr(const char *text, int modifier, int len, int mode, ZPVar *result);
void datetime_import_arr(const char *text, int modifier, int len, int mode, ZPVar *result);
void datetimez_import_arr(const char *text, int modifier, int len, int mode, ZPVar *result);

// Restore of stored bytes: up to 8 inline, more in the owned buffer by
// pointer. DATETIME refuses more than 8 bytes with 71.
void date_restore(const char *bytes, ZPVar *result, int len, const CharSet *cs);
void time_restore(const char *bytes, ZPVar *result, int len, const CharSet *cs);
void datetime_restore(const char *bytes, ZPVar *result, int len, const CharSet *cs);
void datetimez_restore(const char *bytes, ZPVar *result, int len, const CharSet *cs);
// Arrays: the stored image is kept unparsed behind a reference the array
// operations decode (the bytes must outlive the cell).
void date_restore_arr(const char *bytes, ZPVar *result, int len, const CharSet *cs);
void time_restore_arr(const char *bytes, ZPVar *result, int len, const CharSet *cs);
void datetime_restore_arr(const char *bytes, ZPVar *result, int len, const CharSet *cs);
void datetimez_restore_arr(const char *bytes, ZPVar *result, int len, const CharSet *cs);

// The descriptors' out operations: the casts to text (date_to_str,
// time_to_str, dt_to_str, dtz_to_str), modifier the target length.
void date_out(ZPVar *src, int modifier, ZPVar *result);
void time_out(ZPVar *src, int modifier, ZPVar *result);
void dt_out(ZPVar *src, int modifier, ZPVar *result);
void dtz_out(ZPVar *src, int modifier, ZPVar *result);
