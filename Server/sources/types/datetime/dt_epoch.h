// Date functions in fixed units. Every handler gives NULL when an argument
// is NULL. Values with a zone work on their local times (instant + zone);
// OVERLAPS compares their instants.
//
// UNIX_TIMESTAMP: the clock's whole seconds since 1970 (BIGINT), a DATE's
// days * 86400, a DATETIME's microseconds as a NUMERIC of scale 6 (no zone
// applied). FROM_UNIXTIME(n): the DATETIME n seconds after 1970, NULL past
// 9999-12-31 23:59:59.999999. PERIOD_ADD / PERIOD_DIFF on YYMM or YYYYMM
// periods (a two-digit year below 70 is 20yy, else 19yy; 578 for a month
// part outside 1 to 12 in PERIOD_DIFF, NULL in PERIOD_ADD). TIMESTAMPADD
// and TIMESTAMPDIFF take the unit as its code (0 YEAR, 1 QUARTER, 2 MONTH,
// 3 WEEK, 4 DAY, 5 HOUR, 6 MINUTE, 7 SECOND, 9 MICROSECOND; any other code
// gives NULL, as does a unit below a day for TIMESTAMPADD of a DATE); a
// month shift keeps the day of month, which runs on into the next month;
// a result outside its type's printable range raises 73. TO_DAYS and
// TO_SECONDS count days from year 0 (0000-01-01 is day 1), FROM_DAYS takes
// 366 to 3652424 (else NULL). TIMEDIFF gives an INTERVAL HOUR TO SECOND
// (microseconds; 73 beyond 9999999:59:59.999999).
#pragma once

#include "types/registry.h"

void unix_timestamp0(SysFuncArgs *a, ZPVar *r);
void date_unix_timestamp(SysFuncArgs *a, ZPVar *r);
void dt_unix_timestamp(SysFuncArgs *a, ZPVar *r);
void from_unixtime(SysFuncArgs *a, ZPVar *r);
void period_add(SysFuncArgs *a, ZPVar *r);
void period_diff(SysFuncArgs *a, ZPVar *r);
void date_timestampadd(SysFuncArgs *a, ZPVar *r);
void datetime_timestampadd(SysFuncArgs *a, ZPVar *r);
void datetimez_timestampadd(SysFuncArgs *a, ZPVar *r);
void date_timestampdiff(SysFuncArgs *a, ZPVar *r);
void datetime_timestampdiff(SysFuncArgs *a, ZPVar *r);
void datetimez_timestampdiff(SysFuncArgs *a, ZPVar *r);
void date_diff(SysFuncArgs *a, ZPVar *r);
void dtz_diff_day(SysFuncArgs *a, ZPVar *r);
void datetime_sub_dt(SysFuncArgs *a, ZPVar *r);  // TIMEDIFF
void dtz_diff_tlhs(SysFuncArgs *a, ZPVar *r);    // TIMEDIFF
void date_to_days(SysFuncArgs *a, ZPVar *r);
void dtz_to_days(SysFuncArgs *a, ZPVar *r);
void date_to_seconds(SysFuncArgs *a, ZPVar *r);
void dt_to_seconds(SysFuncArgs *a, ZPVar *r);
void dtz_to_seconds(SysFuncArgs *a, ZPVar *r);
void date_from_days(SysFuncArgs *a, ZPVar *r);
void dt_overlaps(SysFuncArgs *a, ZPVar *r);
void dtz_overlaps(SysFuncArgs *a, ZPVar *r);
// OVERLAPS over (start, interval) pairs: DATETIME with INTERVAL DAY TO
// SECOND and with INTERVAL YEAR TO MONTH, DATETIME WITH TIME ZONE with
// INTERVAL DAY TO SECOND. The ends are the sums of "+", whose range errors
// pass through.
void dt_overlaps1(SysFuncArgs *a, ZPVar *r);
void dt_overlaps2(SysFuncArgs *a, ZPVar *r);
void dtz_overlaps1(SysFuncArgs *a, ZPVar *r);

// The records of these functions in the registry.
extern const RegContrib dt_epoch_reg_contrib;
