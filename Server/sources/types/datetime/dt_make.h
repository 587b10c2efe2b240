// Date and time values built from numeric parts, and TIME_TO_SEC. A NULL
// argument gives NULL. MAKE_DATE, MAKE_TIMESTAMP, MAKE_TIMESTAMPTZ and
// MAKE_TIME refuse a part out of range (a NaN second too) with 73;
// MAKEDATE, MAKETIME and SEC_TO_TIME give NULL for a bad part instead.
#pragma once

#include "types/registry.h"

// MAKEDATE(year, day of year): a year 0 to 99 counts as 1970 to 2069; the
// day may run into later years. NULL for a year outside 0 to 9999 or a day
// below 1; 73 past 9999-12-31. The other constructors also refuse a value
// past 9999-12-31 (23:59:59.999999) with 73.
void make_date(SysFuncArgs *a, ZPVar *r);
// MAKE_DATE(year, month, day): a negative year counts BC (-1 is the year
// before 1), year 0 raises 73.
void make_date2(SysFuncArgs *a, ZPVar *r);
// MAKE_TIMESTAMP(year, month, day, hour, minute, DOUBLE second): 24:00:00
// is midnight of the next day.
void make_timestamp(SysFuncArgs *a, ZPVar *r);
// MAKE_TIMESTAMPTZ: the fields are the wall clock of def_timezone; the
// result carries def_timezone.
void make_timestamptz(SysFuncArgs *a, ZPVar *r);
// MAKE_TIMESTAMPTZ(..., zone text "GMT+hh:mm"): the fields are the wall
// clock the zone's offset west of UTC; the result carries def_timezone. An
// empty zone text gives NULL.
void make_timestamptz_at_timezone(SysFuncArgs *a, ZPVar *r);
// MAKETIME(hour, minute, second): NULL outside 00:00:00 to 23:59:59.
void make_time(SysFuncArgs *a, ZPVar *r);
// MAKE_TIME(hour, minute, DOUBLE second): 24:00:00 gives 86400000 ms.
void make_time2(SysFuncArgs *a, ZPVar *r);
// SEC_TO_TIME(seconds): NULL outside 0 to 86399.
void sec2time(SysFuncArgs *a, ZPVar *r);
// TIME_TO_SEC(time): whole seconds since midnight.
void time2sec(SysFuncArgs *a, ZPVar *r);

extern Method mtd_make_date, mtd_make_date2, mtd_make_timestamp, mtd_make_timestamptz,
    mtd_make_timestamptz_at_timezone, mtd_make_time, mtd_make_time2, mtd_sec2time, mtd_time2sec;
