// The operators, functions and aggregates of TIME WITH TIME ZONE, and their
// registry records. Every handler gives NULL when an argument it reads is
// NULL. L is a value's local time of day, utc_ms + zone * 60000; "wrapped"
// means reduced into 0..86399999.
#pragma once

#include "types/registry.h"

// Comparison operators and BETWEENxy(v, lo, hi) (x = 1 includes lo, y = 1
// includes hi), by utc_ms alone.
void timez_e_cmp(SysFuncArgs *a, ZPVar *r);
void timez_ne_cmp(SysFuncArgs *a, ZPVar *r);
void timez_l_cmp(SysFuncArgs *a, ZPVar *r);
void timez_le_cmp(SysFuncArgs *a, ZPVar *r);
void timez_g_cmp(SysFuncArgs *a, ZPVar *r);
void timez_ge_cmp(SysFuncArgs *a, ZPVar *r);
void timez_between00(SysFuncArgs *a, ZPVar *r);
void timez_between01(SysFuncArgs *a, ZPVar *r);
void timez_between10(SysFuncArgs *a, ZPVar *r);
void timez_between11(SysFuncArgs *a, ZPVar *r);

// a - b and TIMEDIFF: (a.utc_ms - b.utc_ms) microseconds (an 8-byte
// interval).
void timez_sub_timez(SysFuncArgs *a, ZPVar *r);
// +/- INTERVAL DAY TO SECOND: utc_ms moved by the microseconds cut toward
// zero to milliseconds, then wrapped into one day. The zone is kept.
void timez_add_tl(SysFuncArgs *a, ZPVar *r);
void timez_sub_tl(SysFuncArgs *a, ZPVar *r);
// +/- INTERVAL HOUR and INTERVAL MINUTE: utc_ms moved, not wrapped; 380
// when the result leaves the 32-bit range.
void timez_add_th(SysFuncArgs *a, ZPVar *r);
void timez_sub_th(SysFuncArgs *a, ZPVar *r);
void timez_add_tmi(SysFuncArgs *a, ZPVar *r);
void timez_sub_tmi(SysFuncArgs *a, ZPVar *r);

// Fields of the wrapped local time: HOUR, MINUTE, SECOND (INTEGER),
// EXTRACT_SECOND (DOUBLE, with the milliseconds), MICROSECOND, and TIME
// (the wrapped local time as a TIME).
void timez_get_hour(SysFuncArgs *a, ZPVar *r);
void timez_get_minute(SysFuncArgs *a, ZPVar *r);
void timez_get_second(SysFuncArgs *a, ZPVar *r);
void timez_get_second_i4(SysFuncArgs *a, ZPVar *r);
void timez_get_microsecond(SysFuncArgs *a, ZPVar *r);
void timez_get_time(SysFuncArgs *a, ZPVar *r);

// ROUND and TRUNC without a unit work on utc_ms to whole seconds. With a
// unit text they work on L: its first letter picks seconds, minutes or
// hours (ROUND raises 387 for any other; TRUNC keeps the value, but a text
// starting with 'M' must be MINUTE or MI, else 387).
void timez_round_t1(SysFuncArgs *a, ZPVar *r);
void timez_round_t(SysFuncArgs *a, ZPVar *r);
void timez_trunc_t1(SysFuncArgs *a, ZPVar *r);
void timez_trunc_t(SysFuncArgs *a, ZPVar *r);

// DATE_PART(unit, v) on L as a DOUBLE; 729 for a unit without meaning here.
void timez_part(SysFuncArgs *a, ZPVar *r);

// TO_CHAR without a mask (the text form), TO_CHAR with a mask and
// TIME_FORMAT with a '%' format; the last two write the wrapped local time
// followed by " +hh:mi" (zone above 0) or " -hh:mi", and raise 387 for date
// elements.
void timez2char1(SysFuncArgs *a, ZPVar *r);
void timez2char(SysFuncArgs *a, ZPVar *r);
void timez2char2(SysFuncArgs *a, ZPVar *r);

// MIN and MAX: state {int32 utc_ms, int16 zone, uint8 has-value}; a later
// value replaces the kept one only when its utc_ms is strictly smaller
// (MIN) or larger (MAX), so the first of equal instants stays, zone and
// all. Merging treats the receiving state as the earlier one.
void timez_min_ini(void *st);
void timez_min(void *st, ZPVar *v);
void timez_min_merge(void *st, void *other);
void timez_min_result(void *st, ZPVar *r);
void timez_max_ini(void *st);
void timez_max(void *st, ZPVar *v);
void timez_max_merge(void *st, void *other);
void timez_max_result(void *st, ZPVar *r);

// The records of the type's operators, functions and aggregates.
extern Operator op_timez_e_timez, op_timez_ne_timez, op_timez_l_timez, op_timez_le_timez, op_timez_g_timez,
    op_timez_ge_timez, op_timez_sub_timez, op_timez_add_tl, op_timez_sub_tl;
extern Aggre agg_min_timez, agg_max_timez;
extern const RegContrib timez_reg_contrib;
