// The storage forms of DATE, TIME, DATETIME and DATETIME WITH TIME ZONE,
// their value cells and the descriptors of the four types and their
// one-dimensional arrays.
//
// DATE: int32 days since 1970-01-01. TIME: int32 milliseconds since
// midnight. DATETIME: int64 microseconds since 1970-01-01 00:00:00, read as
// local time. DATETIME WITH TIME ZONE: int64 microseconds of the UTC instant,
// then int16 minutes east of UTC; its local time is instant + zone minutes.
// DATE, TIME and DATETIME lie inline in a cell; a DATETIME WITH TIME ZONE is
// written into the cell's owned buffer and held by pointer (length 10).
#pragma once

#include <cstdint>
#include <cstring>

#include "types/ttype.h"

constexpr int64_t DT_USECS_PER_DAY = 86400000000LL;
constexpr int64_t DT_USECS_PER_MIN = 60000000LL;
// The value ranges: -99998-01-01 to 99999-12-31 (23:59:59.999999).
constexpr int32_t DATE_MIN = -37243047;
constexpr int32_t DATE_MAX = 35804721;
constexpr int64_t DT_MIN = -3217799260800000000LL;
constexpr int64_t DT_MAX = 3093527980799999999LL;
constexpr int32_t TIME_MAX_MS = 86399999;
// The last values the calendar split turns into text, 9999-12-31 and
// 9999-12-31 23:59:59.999999: arithmetic results and client parameters
// stop here, so that every value they make can be printed again.
constexpr int32_t DATE_PRINT_MAX = 2932896;
constexpr int64_t DT_PRINT_MAX = 253402300799999999LL;
constexpr int DTZ_LEN = 10;

// A DATETIME WITH TIME ZONE value.
struct DtzVal {
  int64_t instant;  // UTC microseconds
  int16_t zone;     // minutes east of UTC
};

// Readers of the value bytes (the caller has checked for NULL).
inline int32_t dt_read_i4(const char *p) {
  int32_t x;
  std::memcpy(&x, p, 4);
  return x;
}
inline int64_t dt_read_i8(const char *p) {
  int64_t x;
  std::memcpy(&x, p, 8);
  return x;
}
inline DtzVal dtz_read(const char *p) {
  DtzVal v;
  std::memcpy(&v.instant, p, 8);
  std::memcpy(&v.zone, p + 8, 2);
  return v;
}
inline int32_t date_val(const ZPVar *v) { return dt_read_i4(var_data(v)); }
inline int32_t time_val(const ZPVar *v) { return dt_read_i4(var_data(v)); }
inline int64_t dt_val(const ZPVar *v) { return dt_read_i8(var_data(v)); }
inline DtzVal dtz_val(const ZPVar *v) { return dtz_read(var_data(v)); }

// Whether any of the first n argument cells is NULL.
inline bool dt_args_null(const ZPVar *args, int n) {
  for (int i = 0; i < n; i++)
    if (var_is_null(&args[i])) return true;
  return false;
}
// Floor division and the matching non-negative remainder (m > 0).
inline int64_t dt_floor_div(int64_t x, int64_t m) {
  const int64_t q = x / m;
  return (x % m != 0 && (x < 0) != (m < 0)) ? q - 1 : q;
}
inline int64_t dt_floor_mod(int64_t x, int64_t m) { return x - dt_floor_div(x, m) * m; }
// Writers of the INTEGER, BIGINT and DOUBLE results of the date functions.
inline void dt_set_i4(ZPVar *r, int32_t v) { var_set_bytes(r, &v, 4); }
inline void dt_set_i8(ZPVar *r, int64_t v) { var_set_bytes(r, &v, 8); }
inline void dt_set_r8(ZPVar *r, double v) { var_set_bytes(r, &v, 8); }

// Writers of a result cell: DATE and TIME inline with length 4, DATETIME
// inline with length 8, DATETIME WITH TIME ZONE in the owned buffer (grown to
// hold the 10 bytes and a zero byte) by pointer with length 10.
void date_set(ZPVar *r, int32_t days);
void time_set(ZPVar *r, int32_t ms);
void dt_set(ZPVar *r, int64_t usecs);
void dtz_set(ZPVar *r, int64_t instant, int16_t zone);

// The session's date-time mask (TIME_FORMAT of the thread's connection);
// null without a connection or when it is empty, which the parser and the
// formatter read as def_timefmt.
const char *dt_session_mask();

// The text-input operations of the descriptors (the casts from CHAR).
void date_in(ZPVar *text, int modifier, ZPVar *result);
void time_in(ZPVar *text, int modifier, ZPVar *result);
void dt_in(ZPVar *text, int modifier, ZPVar *result);
void dtz_in(ZPVar *text, int modifier, ZPVar *result);
