// Taking an interval apart: DATE_PART(unit, x) as a DOUBLE and
// DATE_TRUNC(unit, x) in x's own type over the interval kinds that have
// them, the EXTRACT_* functions, UNIX_TIMESTAMP of an INTERVAL DAY TO SECOND
// (milliseconds) and TIME_TO_SEC of an INTERVAL HOUR TO SECOND (whole
// seconds). A NULL argument or an empty unit text gives NULL; a unit text
// above 32 bytes raises 607, a word that is no unit or a unit intervals do
// not have 729 with the lower-cased word.
//
// Every field of a split interval is truncated toward zero, so the fields
// of a negative interval are 0 or negative; a type's leading field is not
// reduced (the hours of an INTERVAL HOUR are not split into days).
#pragma once

#include "types/registry.h"

// CHAR, then the interval.
void interval_ym_part(SysFuncArgs *a, ZPVar *r);  // YEAR TO MONTH
void interval_d_part(SysFuncArgs *a, ZPVar *r);   // DAY
void interval_dh_part(SysFuncArgs *a, ZPVar *r);  // DAY TO HOUR
void interval_h_part(SysFuncArgs *a, ZPVar *r);   // HOUR
void interval_dm_part(SysFuncArgs *a, ZPVar *r);  // DAY TO MINUTE
void interval_ds_part(SysFuncArgs *a, ZPVar *r);  // DAY TO SECOND
void interval_ym_trunc(SysFuncArgs *a, ZPVar *r);
void interval_d_trunc(SysFuncArgs *a, ZPVar *r);
void interval_dh_trunc(SysFuncArgs *a, ZPVar *r);
void interval_dm_trunc(SysFuncArgs *a, ZPVar *r);
void interval_ds_trunc(SysFuncArgs *a, ZPVar *r);

// One interval argument; INTEGER results except the DOUBLE seconds.
void extract_year_tly(SysFuncArgs *a, ZPVar *r);
void extract_year_tlym(SysFuncArgs *a, ZPVar *r);
void extract_mon_tlym(SysFuncArgs *a, ZPVar *r);
void extract_month_tlmon(SysFuncArgs *a, ZPVar *r);
void extract_day_tld(SysFuncArgs *a, ZPVar *r);
void extract_day_tldh(SysFuncArgs *a, ZPVar *r);
void extract_hour_tldh(SysFuncArgs *a, ZPVar *r);
void extract_hour_tlh(SysFuncArgs *a, ZPVar *r);
void extract_day_tldm(SysFuncArgs *a, ZPVar *r);
void extract_hour_tldm(SysFuncArgs *a, ZPVar *r);
void extract_minute_tldm(SysFuncArgs *a, ZPVar *r);
void extract_hour_tlhm(SysFuncArgs *a, ZPVar *r);
void extract_minute_tlhm(SysFuncArgs *a, ZPVar *r);
void extract_minute_tlmi(SysFuncArgs *a, ZPVar *r);
void extract_day_tlds(SysFuncArgs *a, ZPVar *r);
void extract_hour_tlds(SysFuncArgs *a, ZPVar *r);
void extract_minute_tlds(SysFuncArgs *a, ZPVar *r);
void extract_second_tlds(SysFuncArgs *a, ZPVar *r);
void extract_hour_tlhs(SysFuncArgs *a, ZPVar *r);
void extract_minute_tlhs(SysFuncArgs *a, ZPVar *r);
void extract_second_tlhs(SysFuncArgs *a, ZPVar *r);
void extract_minute_tlms(SysFuncArgs *a, ZPVar *r);
void extract_second_tlms(SysFuncArgs *a, ZPVar *r);
void extract_sec_tls(SysFuncArgs *a, ZPVar *r);  // the whole interval in seconds
// INTERVAL DAY TO SECOND in milliseconds (BIGINT).
void unix_timestamp(SysFuncArgs *a, ZPVar *r);
// INTERVAL HOUR TO SECOND in whole seconds, truncated (BIGINT).
void tlhs2sec(SysFuncArgs *a, ZPVar *r);

// The records of these functions (listed in types/reg_modules.cpp).
extern const RegContrib iv_part_reg_contrib;
