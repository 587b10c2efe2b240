// Date-time services the parameter module uses before the date and time
// types exist: the format-mask check and the time-of-day reader.
#pragma once

// Whether a date-time format mask is valid.
bool check_dt_fmt(const char *format);
// A time of day "HH:MI:SS[.fraction]" in milliseconds of the day; raises
// error 608 on bad text.
int str2time(const char *text, int flags);
// Classifies a date-time unit name held in a writable, zero-terminated text
// (surrounding blanks ignored, trailing ones cut in place, any letter case):
// 0 YEAR, 2 MONTH, 4 DAY, 5 HOUR, 6 MINUTE, 7 SECOND, -1 anything else.
int get_datetime_unit(char *text);
