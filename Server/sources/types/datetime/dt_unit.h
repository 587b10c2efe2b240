// Date-time unit words and the shared bodies of the part and trunc
// functions: the unit vocabulary of DATE_PART and DATE_TRUNC, the unit
// names of the interval builders, part and trunc of interval fields, trunc
// of DATETIME WITH TIME ZONE, and the field check of MAKE_TIMESTAMPTZ.
#pragma once

#include <cstdint>

#include "types/datetime/dt_calendar.h"
#include "types/zpvar.h"

constexpr int DTK_UNIT_WORD = 17;   // kind of a unit word
constexpr int DTK_UNKNOWN = 31;     // kind reported for anything else
// Unit codes.
enum DtUnit : int {
  DTU_TZ = 4,
  DTU_EPOCH = 11,
  DTU_SECOND = 18,
  DTU_MINUTE = 19,
  DTU_HOUR = 20,
  DTU_DAY = 21,
  DTU_WEEK = 22,
  DTU_MONTH = 23,
  DTU_QUARTER = 24,
  DTU_YEAR = 25,
  DTU_DECADE = 26,
  DTU_CENTURY = 27,
  DTU_MILLENNIUM = 28,
  DTU_MILLISEC = 29,
  DTU_MICROSEC = 30,
  DTU_JULIAN = 31,
  DTU_DOW = 32,
  DTU_DOY = 33,
  DTU_TZ_HOUR = 34,
  DTU_TZ_MINUTE = 35,
  DTU_ISOYEAR = 36,
  DTU_ISODOW = 37,
};

// Looks a lower-case unit word up (words longer than 10 characters match
// on their first 10): the kind (17, or 31 when unknown) and the unit code
// in *code (0 when unknown). field is a cache slot, 0 to 24.
int DecodeUints(int field, const char *word, int *code);
// 0 YEAR, 2 MONTH, 4 DAY, 5 HOUR, 6 MINUTE, 7 SECOND (any case, blanks
// around ignored; trailing blanks cut in place), -1 for anything else.
int get_datetime_unit(char *text);
// The unit word of a part or trunc call: null for a NULL or empty text
// (the call gives NULL); 607 for more than 32 bytes; 729 with the
// lower-cased word when it names no unit. Else the unit code, the word
// lower-cased into word (32 bytes).
bool dt_prepare_unit(const ZPVar *unit_text, char word[32], int *code);
// The part of an interval given as signed fields, as a DOUBLE in result
// (729 with unit_text for a unit intervals do not have).
void interval_part_common(ZPVar *result, int kind, int unit, int year, int month, int day, int hour, int minute,
                          int second, int usec, const char *unit_text);
// Clears the fields of an interval below unit (729 for week and the other
// units intervals cannot be cut to).
void interval_trunc_common(int kind, int unit, int *year, int *month, int *day, int *hour, int *minute, int *second,
                           int *usec, const char *unit_text);
// DATE_TRUNC(args[0] unit text, args[1] DATETIME WITH TIME ZONE) in the
// zone trunc_zone (seconds east of UTC), stored with zone result_zone.
void timestamptz_trunc_common(const ZPVar *args, ZPVar *result, int result_zone, int trunc_zone);
// Checked fields of MAKE_TIMESTAMPTZ (73 for any field out of range; a
// negative year counts BC; hour 24 only at 24:00:00).
tagDateTime make_timestamp_common(int year, int month, int day, int hour, int minute, double second);
