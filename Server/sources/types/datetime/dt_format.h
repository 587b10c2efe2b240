// Date-time text formatting under the masks the parser reads and under the
// '%' dialect, and the calendar arithmetic the date functions share: day
// numbers from year 0, week numbers in several conventions, ISO 8601 weeks,
// Julian day numbers and year-month periods.
#pragma once

#include <cstddef>
#include <cstdint>

#include "types/datetime/dt_calendar.h"

// Writes tm under mask (null or empty: def_timefmt) into out (cap bytes,
// terminator included). Raises 387 with the rest of the mask for AD, BC,
// DY, MON and MONTH, and 387 with the mask when the text does not fit;
// what was written before stays in out.
void tm2str(const tagDateTime &tm, char *out, size_t cap, const char *mask);
// Writes tm under a '%' format into out (cap bytes, terminator included);
// 387 with the format when the text does not fit.
void format_date(const tagDateTime &tm, char *out, size_t cap, const char *format);
// Whether mask formats the current date and time into non-empty text of at
// most 35 bytes (the sessions keep the mask and its text in small fields).
// Raises 387 for the elements the formatter refuses.
bool check_dt_fmt(const char *mask);

// Weekday of a day number from year 0: 0 Monday, or with sunday_first 0
// Sunday.
int week_day(unsigned day_number, bool sunday_first);
int days_of_year(int year);
// Days since year 0 (0001-01-01 is 366, 9999-12-31 is 3652424).
unsigned days_from_00(int year, int month, int day);
// Week behaviour flags: 1 weeks start on Monday, 2 weeks numbered within
// their own year (never 0), 4 week 1 starts on the first weekday (else it
// is the first week with four days in the year).
constexpr unsigned WEEK_MONDAY_FIRST = 1;
constexpr unsigned WEEK_YEAR = 2;
constexpr unsigned WEEK_FIRST_WEEKDAY = 4;
// The week of tm's date under the behaviour flags; *week_year receives the
// year the week belongs to.
unsigned week_of_year(const tagDateTime &tm, unsigned behaviour, unsigned *week_year);
// Behaviour flags of a week mode 0 to 7.
unsigned calc_week_mode(unsigned mode);
// Year, month and day of a day number from year 0 (366 to 3652424).
void make_date_from_days(tagDateTime &tm, unsigned day_number);
// A period YYMM or YYYYMM as a month count (578 for a month outside 1..12),
// and a month count as a period YYYYMM.
int ym_to_mon(int period);
int mon_to_ym(int months);
// Whole months from from to to (the time of day plays no part).
int month_diff(const tagDateTime &from, const tagDateTime &to);
// Julian day number of a date (2000-01-01 is 2451545) and its weekday
// (0 Sunday).
int date2j(int year, int month, int day);
int j2day(int julian);
// ISO 8601 week number and week-numbering year of a date; the date of the
// Monday of ISO week week of ISO year *year.
int date2isoweek(int year, int month, int day);
int date2isoyear(int year, int month, int day);
void isoweek2date(int week, int *year, int *month, int *day);

// The English month names (month - 1), the English and the Chinese day
// names (weekday, 0 Sunday), as TO_CHAR, DAYNAME, MONTHNAME and NEXT_DAY
// spell them.
extern const char *const month_name1[12];
extern const char *const week_days1[7];
extern const char *const week_days_zh[7];
