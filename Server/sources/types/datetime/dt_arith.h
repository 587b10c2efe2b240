// Arithmetic of DATE, TIME, DATETIME and DATETIME WITH TIME ZONE: adding
// and subtracting intervals, whole days (INTEGER) and fractional days
// (DOUBLE), a DATE plus a TIME, and the differences of two values.
//
// Every handler takes the date or time value first and the amount second
// and gives NULL when either is NULL. Interval operands and results are the
// interval types' cells: INTERVAL YEAR int32 years; YEAR TO MONTH and MONTH
// int32 months; DAY int32 days; DAY TO HOUR and HOUR int32 hours; DAY TO
// MINUTE and MINUTE int32 minutes; DAY TO SECOND and HOUR TO SECOND int64
// microseconds. Every result is checked: a value beyond its type's range,
// a DATE, DATETIME or DATETIME WITH TIME ZONE (its local time) after
// 9999-12-31 23:59:59.999999, which could not be printed, or an intermediate
// that overflows raises 73; a month shift below the year -99999 (or the
// type's range) raises 380.
#pragma once

#include <cstdint>

#include "types/registry.h"
#include "types/ttype.h"

// DATE.
void date_add_tld(SysFuncArgs *a, ZPVar *r);   // + days (INTERVAL DAY, INTEGER) -> DATE
void date_sub_tld(SysFuncArgs *a, ZPVar *r);
void date_add_tl2(SysFuncArgs *a, ZPVar *r);   // + months -> DATE
void date_sub_tl2(SysFuncArgs *a, ZPVar *r);
void date_add_tl(SysFuncArgs *a, ZPVar *r);    // + microseconds -> DATETIME
void date_sub_tl(SysFuncArgs *a, ZPVar *r);
void date_add_tlh(SysFuncArgs *a, ZPVar *r);   // + hours -> DATETIME
void date_sub_tlh(SysFuncArgs *a, ZPVar *r);
void date_add_tldm(SysFuncArgs *a, ZPVar *r);  // + minutes -> DATETIME
void date_sub_tldm(SysFuncArgs *a, ZPVar *r);
void date_add_day(SysFuncArgs *a, ZPVar *r);   // + DOUBLE days -> DATETIME
void date_sub_day(SysFuncArgs *a, ZPVar *r);
void date_add_time(SysFuncArgs *a, ZPVar *r);  // + TIME -> DATETIME
void date_sub_date(SysFuncArgs *a, ZPVar *r);  // -> INTERVAL DAY TO SECOND
void date_sub_dt(SysFuncArgs *a, ZPVar *r);    // DATE - DATETIME -> INTERVAL DAY TO SECOND

// DATETIME.
void datetime_add_tld(SysFuncArgs *a, ZPVar *r);
void datetime_sub_tld(SysFuncArgs *a, ZPVar *r);
void datetime_add_tlh(SysFuncArgs *a, ZPVar *r);
void datetime_sub_tlh(SysFuncArgs *a, ZPVar *r);
void datetime_add_tldm(SysFuncArgs *a, ZPVar *r);
void datetime_sub_tldm(SysFuncArgs *a, ZPVar *r);
void datetime_add_tlds(SysFuncArgs *a, ZPVar *r);
void datetime_sub_tlds(SysFuncArgs *a, ZPVar *r);
void datetime_add_day(SysFuncArgs *a, ZPVar *r);
void datetime_sub_day(SysFuncArgs *a, ZPVar *r);
void datetime_add_tl2(SysFuncArgs *a, ZPVar *r);
void datetime_sub_tl2(SysFuncArgs *a, ZPVar *r);
void datetime_sub_dt_day(SysFuncArgs *a, ZPVar *r);  // -> NUMERIC days
void dt_sub_dt_ym(SysFuncArgs *a, ZPVar *r);         // -> months
void dt_sub_dt_y(SysFuncArgs *a, ZPVar *r);          // -> years

// DATETIME WITH TIME ZONE: on the UTC instant, the zone kept.
void datetimez_add_tld(SysFuncArgs *a, ZPVar *r);
void datetimez_sub_tld(SysFuncArgs *a, ZPVar *r);
void datetimez_add_tlh(SysFuncArgs *a, ZPVar *r);
void datetimez_sub_tlh(SysFuncArgs *a, ZPVar *r);
void datetimez_add_tldm(SysFuncArgs *a, ZPVar *r);
void datetimez_sub_tldm(SysFuncArgs *a, ZPVar *r);
void datetimez_add_day(SysFuncArgs *a, ZPVar *r);
void datetimez_sub_day(SysFuncArgs *a, ZPVar *r);
void datetimez_add_tl(SysFuncArgs *a, ZPVar *r);
void datetimez_sub_tl(SysFuncArgs *a, ZPVar *r);
void datetimez_add_tl2(SysFuncArgs *a, ZPVar *r);
void datetimez_sub_tl2(SysFuncArgs *a, ZPVar *r);
void datetimez_sub_t(SysFuncArgs *a, ZPVar *r);  // -> INTERVAL DAY TO SECOND
void dtz_sub_t_ym(SysFuncArgs *a, ZPVar *r);     // -> months
void dtz_sub_t_y(SysFuncArgs *a, ZPVar *r);      // -> years

// TIME: results wrap around midnight.
void time_add_tl(SysFuncArgs *a, ZPVar *r);
void time_sub_tl(SysFuncArgs *a, ZPVar *r);
void time_add_th(SysFuncArgs *a, ZPVar *r);
void time_sub_th(SysFuncArgs *a, ZPVar *r);
void time_add_tmi(SysFuncArgs *a, ZPVar *r);
void time_sub_tmi(SysFuncArgs *a, ZPVar *r);
void time_add_day(SysFuncArgs *a, ZPVar *r);
void time_sub_day(SysFuncArgs *a, ZPVar *r);
void time_sub_time(SysFuncArgs *a, ZPVar *r);  // -> INTERVAL DAY TO SECOND

// The sums the handlers above and OVERLAPS share, with the same checks:
// a DATETIME plus microseconds or months, and the instant of a DATETIME
// WITH TIME ZONE shown in zone (minutes) plus microseconds.
int64_t dt_plus_micros(int64_t v, int64_t us);
int64_t dt_plus_months(int64_t v, int64_t months);
int64_t dtz_plus_micros(int64_t instant, int16_t zone, int64_t us);

// The arithmetic records: the "+" and "-" operators and the functions
// DATE_ADD, ADDDATE, ADDTIME, DATE_SUB, SUBDATE, SUBTIME, TIMESTAMP and
// TIMEDIFF over the date and time types, the INTERVAL types among them.
extern const RegContrib dt_arith_reg_contrib;
