// Date-time services the parameter module and the analyser use: the
// format-mask check (the formatter's, types/datetime/dt_format.cpp), the
// time-of-day reader (types/datetime/dt_cast.cpp) and the unit classifier
// (types/datetime/dt_unit.cpp).
#pragma once

// Whether a date-time format mask is valid (formats today's date into a
// short text); raises 387 for elements the formatter refuses.
bool check_dt_fmt(const char *format);
// A time of day "HH:MI[:SS[.fraction]]" in milliseconds of the day, keeping
// at most `digits` fraction digits (outside 0 to 6: 6); raises error 608 on
// bad text.
int str2time(const char *text, int digits);
// Installs check_dt_fmt and str2time as the parameter table's time checks
// (param_calls, frame/params.h); done by the server before it loads the
// parameters and once at load time.
void install_dt_param_calls();
// Classifies a date-time unit name held in a writable, zero-terminated text
// (surrounding blanks ignored, trailing ones cut in place, any letter case):
// 0 YEAR, 2 MONTH, 4 DAY, 5 HOUR, 6 MINUTE, 7 SECOND, -1 anything else
// (types/datetime/dt_unit.cpp).
int get_datetime_unit(char *text);
