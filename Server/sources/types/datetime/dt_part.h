// DATE_PART(unit, x): one field of a date or time value as a DOUBLE; and
// DATE_TRUNC(unit, x [, zone]): a DATETIME or DATETIME WITH TIME ZONE cut
// down to the start of a unit. The unit is a unit word (DecodeUints, any
// case); a NULL argument or an empty unit or zone text gives NULL, a text
// longer than 32 bytes raises 607, a word that names no unit or a unit the
// value type has not raises 729 with the lower-cased word.
#pragma once

#include "types/registry.h"

void date_part(SysFuncArgs *a, ZPVar *r);         // CHAR, DATE
void timestamp_part(SysFuncArgs *a, ZPVar *r);    // CHAR, DATETIME
void timestamptz_part(SysFuncArgs *a, ZPVar *r);  // CHAR, DATETIME WITH TIME ZONE (its local time)
void time_part(SysFuncArgs *a, ZPVar *r);         // CHAR, TIME
void timestamp_trunc(SysFuncArgs *a, ZPVar *r);   // CHAR, DATETIME
// CHAR, DATETIME WITH TIME ZONE: cut as seen in def_timezone, the result in
// def_timezone.
void timestamptz_trunc(SysFuncArgs *a, ZPVar *r);
// CHAR, DATETIME WITH TIME ZONE, CHAR zone "GMT+hh:mm": cut as seen at the
// instant minus the zone's offset (the zone text counts west of UTC), the
// result in def_timezone.
void timestamptz_trunc_zone(SysFuncArgs *a, ZPVar *r);

extern Method mtd_date_part, mtd_timestamp_part, mtd_timestamptz_part, mtd_time_part, mtd_timestamp_trunc,
    mtd_timestamptz_trunc, mtd_timestamptz_trunc_zone;
