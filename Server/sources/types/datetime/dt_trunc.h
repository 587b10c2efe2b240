// TRUNC and ROUND of DATE, TIME, DATETIME and DATETIME WITH TIME ZONE, with
// a fixed unit (one argument) or a format text naming the unit (second
// argument, CHAR). The result has the argument's type; a NULL argument gives
// NULL. A format text the type does not accept raises 387 with the text.
//
// Format texts are read mostly by their first letter, ASCII case folded:
// D day, H hour, M minute ("MINUTE", "MI") or month ("MONTH", "MON", "MM";
// ROUND of a DATETIME rounds to the month for every M text but "MINUTE"),
// R month ("RM"), S second or year ("SYYYY", "SYEAR"), Y year ("YYYY",
// "YEAR", "YYY", "YY", "Y").
#pragma once

#include "types/registry.h"

// DATE: day, hour and second units leave the value as it is.
void date_trunc_t1(SysFuncArgs *a, ZPVar *r);
void date_trunc_t(SysFuncArgs *a, ZPVar *r);
void date_round_t1(SysFuncArgs *a, ZPVar *r);
void date_round_t(SysFuncArgs *a, ZPVar *r);
// DATETIME: the one-argument forms cut or round to the day. Clock units
// round by the stored count (exactly half a unit rounds down), month and
// year by the calendar (day 16 and July round up).
void datetime_trunc_t1(SysFuncArgs *a, ZPVar *r);
void datetime_trunc_t(SysFuncArgs *a, ZPVar *r);
void datetime_round_t1(SysFuncArgs *a, ZPVar *r);
void datetime_round_t(SysFuncArgs *a, ZPVar *r);
// DATETIME WITH TIME ZONE: the local time is cut or rounded as a DATETIME
// and the zone kept.
void datetimez_trunc_t1(SysFuncArgs *a, ZPVar *r);
void datetimez_trunc_t(SysFuncArgs *a, ZPVar *r);
void datetimez_round_t1(SysFuncArgs *a, ZPVar *r);
void datetimez_round_t(SysFuncArgs *a, ZPVar *r);
// TIME: to the second (one argument), minute or hour; exactly half a unit
// rounds up, and rounding up at the end of the day gives 24:00:00.
void time_trunc_t1(SysFuncArgs *a, ZPVar *r);
void time_trunc_t(SysFuncArgs *a, ZPVar *r);
void time_round_t1(SysFuncArgs *a, ZPVar *r);
void time_round_t(SysFuncArgs *a, ZPVar *r);

// The registry records of TRUNC, ROUND, DATE_PART, DATE_TRUNC and the value
// constructors (dt_part.cpp, dt_make.cpp), as one contribution of the
// date-time module.
extern const RegContrib dt_trunc_reg_contrib;
