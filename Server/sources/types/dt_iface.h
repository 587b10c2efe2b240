// Date-time services the parameter module uses: the format-mask check (the
// formatter's, types/datetime/dt_format.h) and, until the time type exists,
// the time-of-day reader.
#pragma once

// Whether a date-time format mask is valid (formats today's date into a
// short text); raises 387 for elements the formatter refuses.
bool check_dt_fmt(const char *format);
// A time of day "HH:MI:SS[.fraction]" in milliseconds of the day; raises
// error 608 on bad text.
int str2time(const char *text, int flags);
// Classifies a date-time unit name held in a writable, zero-terminated text
// (surrounding blanks ignored, trailing ones cut in place, any letter case):
// 0 YEAR, 2 MONTH, 4 DAY, 5 HOUR, 6 MINUTE, 7 SECOND, -1 anything else
// (types/datetime/dt_unit.cpp).
int get_datetime_unit(char *text);
