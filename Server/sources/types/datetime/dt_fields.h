// The field functions of the date and time types (YEAR ... SYS_EXTRACT_UTC),
// the calendar functions NEXT_DAY, LAST_DAY, ADD_MONTHS and MONTHS_BETWEEN,
// and the week numbers WEEK, WEEKOFYEAR and YEARWEEK, with their registry
// records (dt_fields.cpp; the handlers of the calendar functions are in
// dt_calendar_fn.cpp, those of the week numbers in dt_week.cpp).
//
// Every handler gives NULL for a NULL date or time argument. A DATETIME WITH
// TIME ZONE is read through its local time (instant + zone), except by
// SYS_EXTRACT_UTC. Functions that split a value into calendar fields raise
// 608 for a year above 9999.
#pragma once

#include <cstdint>

#include "types/registry.h"
#include "types/ttype.h"

// The clock of the functions that place a TIME on today's date (TIMESTAMP
// of a TIME, the TIME forms of the week functions): the current local
// DATETIME of the server zone. Tests swap it for a fixed one.
using DtClockFn = int64_t (*)();
extern DtClockFn dt_fn_clock;
// Midnight of today by dt_fn_clock, as a DATETIME.
int64_t dt_fn_today();

// The local time of a DATETIME WITH TIME ZONE cell: instant + zone minutes.
int64_t dtz_local_us(const ZPVar *v);

// Field extraction. Names: <type>_get_<field>; INTEGER results, DOUBLE for
// get_second, DATE, TIME, DATETIME and CHAR where the function says so.
void date_get_year(SysFuncArgs *a, ZPVar *r);
void date_get_month(SysFuncArgs *a, ZPVar *r);
void date_get_day(SysFuncArgs *a, ZPVar *r);
void datetime_get_year(SysFuncArgs *a, ZPVar *r);
void datetime_get_month(SysFuncArgs *a, ZPVar *r);
void datetime_get_day(SysFuncArgs *a, ZPVar *r);
void datetime_get_hour(SysFuncArgs *a, ZPVar *r);
void datetime_get_minute(SysFuncArgs *a, ZPVar *r);
void datetime_get_second(SysFuncArgs *a, ZPVar *r);
void datetime_get_second_i4(SysFuncArgs *a, ZPVar *r);
void datetime_get_microsecond(SysFuncArgs *a, ZPVar *r);
void datetime_get_date(SysFuncArgs *a, ZPVar *r);
void datetime_get_time(SysFuncArgs *a, ZPVar *r);
void datetime_to_datetime(SysFuncArgs *a, ZPVar *r);
void datetime_get_month_name(SysFuncArgs *a, ZPVar *r);
void datetime_get_day_name(SysFuncArgs *a, ZPVar *r);
void datetime_get_day_of_year(SysFuncArgs *a, ZPVar *r);
void datetime_get_day_of_week(SysFuncArgs *a, ZPVar *r);
void datetime_get_week_day(SysFuncArgs *a, ZPVar *r);
void datetime_get_quarter(SysFuncArgs *a, ZPVar *r);
void datetimez_get_year(SysFuncArgs *a, ZPVar *r);
void datetimez_get_month(SysFuncArgs *a, ZPVar *r);
void datetimez_get_day(SysFuncArgs *a, ZPVar *r);
void datetimez_get_hour(SysFuncArgs *a, ZPVar *r);
void datetimez_get_minute(SysFuncArgs *a, ZPVar *r);
void datetimez_get_second(SysFuncArgs *a, ZPVar *r);
void datetimez_get_second_i4(SysFuncArgs *a, ZPVar *r);
void datetimez_get_microsecond(SysFuncArgs *a, ZPVar *r);
void datetimez_get_date(SysFuncArgs *a, ZPVar *r);
void datetimez_get_time(SysFuncArgs *a, ZPVar *r);
void datetimez_get_day_name(SysFuncArgs *a, ZPVar *r);
void datetimez_get_week_day(SysFuncArgs *a, ZPVar *r);
void datetimez_get_quarter(SysFuncArgs *a, ZPVar *r);
void dtz_sys_extract_utc(SysFuncArgs *a, ZPVar *r);
void time_get_hour(SysFuncArgs *a, ZPVar *r);
void time_get_minute(SysFuncArgs *a, ZPVar *r);
void time_get_second(SysFuncArgs *a, ZPVar *r);
void time_get_second_i4(SysFuncArgs *a, ZPVar *r);
void time_get_microsecond(SysFuncArgs *a, ZPVar *r);
void time_get_time(SysFuncArgs *a, ZPVar *r);
void time_to_datetime(SysFuncArgs *a, ZPVar *r);

// Calendar functions; results keep the argument's type (MONTHS_BETWEEN:
// DOUBLE).
void date_next_day(SysFuncArgs *a, ZPVar *r);    // (DATE, CHAR day name)
void date_next_day1(SysFuncArgs *a, ZPVar *r);   // (DATE, INTEGER 1 Sunday ... 7)
void datetime_next_day(SysFuncArgs *a, ZPVar *r);
void datetime_next_day1(SysFuncArgs *a, ZPVar *r);
void datetimez_next_day(SysFuncArgs *a, ZPVar *r);
void datetimez_next_day1(SysFuncArgs *a, ZPVar *r);
void date_last_day(SysFuncArgs *a, ZPVar *r);
void datetime_last_day(SysFuncArgs *a, ZPVar *r);
void datetimez_last_day(SysFuncArgs *a, ZPVar *r);
void date_add_months(SysFuncArgs *a, ZPVar *r);  // (x, NUMERIC months)
void datetime_add_months(SysFuncArgs *a, ZPVar *r);
void datetimez_add_months(SysFuncArgs *a, ZPVar *r);
void date_months_between(SysFuncArgs *a, ZPVar *r);
void datetime_months_between(SysFuncArgs *a, ZPVar *r);
void datetimez_months_between(SysFuncArgs *a, ZPVar *r);
// The weekday (0 Sunday ... 6 Saturday) a NEXT_DAY name stands for in the
// character set of the thread's texts, or -1.
int dt_next_day_weekday(const char *name, int len);

// Week numbers: TINYINT week, INTEGER year * 100 + week.
void date_week_of_year(SysFuncArgs *a, ZPVar *r);
void date_week_p1(SysFuncArgs *a, ZPVar *r);
void date_week_p2(SysFuncArgs *a, ZPVar *r);
void date_yearweek_p1(SysFuncArgs *a, ZPVar *r);
void date_yearweek_p2(SysFuncArgs *a, ZPVar *r);
void time_week_of_year(SysFuncArgs *a, ZPVar *r);
void time_week_p1(SysFuncArgs *a, ZPVar *r);
void time_week_p2(SysFuncArgs *a, ZPVar *r);
void time_yearweek_p1(SysFuncArgs *a, ZPVar *r);
void time_yearweek_p2(SysFuncArgs *a, ZPVar *r);

// The registry records of all of the above (dt_fields.cpp).
extern const RegContrib dt_fields_reg_contrib;
