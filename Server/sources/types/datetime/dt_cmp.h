// The order of the date and time types: the descriptors' compare
// operations, the comparison operators, BETWEEN, MIN and MAX, and the
// cross-type compare of DATE, DATETIME and DATETIME WITH TIME ZONE used by
// window RANGE frames. DATE compares its days, TIME its milliseconds,
// DATETIME its microseconds and DATETIME WITH TIME ZONE its UTC instant alone
// (the zone takes no part).
#pragma once

#include "types/ttype.h"

struct Operator;
struct Method;
struct Aggre;
struct RegContrib;

// Descriptor compares: -1, 0 or 1; a null pointer is a NULL value. DATE, TIME
// and DATETIME put NULL above every value, DATETIME WITH TIME ZONE below.
int date_cmp(const char *a, int alen, const char *b, int blen);
int time_cmp(const char *a, int alen, const char *b, int blen);
int datetime_cmp(const char *a, int alen, const char *b, int blen);
int datetimez_cmp(const char *a, int alen, const char *b, int blen);

// A DATE (length 4) against a DATETIME or the instant of a DATETIME WITH
// TIME ZONE (any other length): the DATE counts as its midnight. NULL above
// every value. Entry 1 of the window planner's cross-type RANGE compares,
// for every pair of two different types among the three.
int w_date_cmp_datetime_op(const void *a, int alen, const void *b, int blen);

// Comparison operators: NULL when an operand is NULL, else a BOOLEAN.
#define ZP_DT_CMP_DECL(P)                    \
  void P##_e_cmp(SysFuncArgs *a, ZPVar *r);  \
  void P##_ne_cmp(SysFuncArgs *a, ZPVar *r); \
  void P##_l_cmp(SysFuncArgs *a, ZPVar *r);  \
  void P##_le_cmp(SysFuncArgs *a, ZPVar *r); \
  void P##_g_cmp(SysFuncArgs *a, ZPVar *r);  \
  void P##_ge_cmp(SysFuncArgs *a, ZPVar *r);
ZP_DT_CMP_DECL(date)
ZP_DT_CMP_DECL(time)
ZP_DT_CMP_DECL(datetime)
ZP_DT_CMP_DECL(datetimez)
#undef ZP_DT_CMP_DECL

// BETWEENxy(x, low, high): x = 1 includes the low bound, y = 1 the high one;
// NULL when any argument is NULL.
#define ZP_DT_BETWEEN_DECL(P)                   \
  void P##_between00(SysFuncArgs *a, ZPVar *r); \
  void P##_between01(SysFuncArgs *a, ZPVar *r); \
  void P##_between10(SysFuncArgs *a, ZPVar *r); \
  void P##_between11(SysFuncArgs *a, ZPVar *r);
ZP_DT_BETWEEN_DECL(date)
ZP_DT_BETWEEN_DECL(time)
ZP_DT_BETWEEN_DECL(dt)
ZP_DT_BETWEEN_DECL(dtz)
#undef ZP_DT_BETWEEN_DECL

// MIN and MAX. States: DATE and TIME {int32 value, uint8 has-value} in 5
// bytes, DATETIME {int64, uint8} in 9, DATETIME WITH TIME ZONE {int64
// instant, int16 zone, uint8 has-value} in 11. A later value replaces the
// kept one only when strictly smaller (MIN) or larger (MAX), so among equal
// instants the zone of the first one seen stays.
#define ZP_DT_AGG_DECL(P, W)                      \
  void P##_##W##_ini(void *st);                   \
  void P##_##W(void *st, ZPVar *v);               \
  void P##_##W##_final(void *st);                 \
  void P##_##W##_merge(void *st, void *other);    \
  void P##_##W##_result(void *st, ZPVar *r);
ZP_DT_AGG_DECL(date, min)
ZP_DT_AGG_DECL(date, max)
ZP_DT_AGG_DECL(time, min)
ZP_DT_AGG_DECL(time, max)
ZP_DT_AGG_DECL(datetime, min)
ZP_DT_AGG_DECL(datetime, max)
ZP_DT_AGG_DECL(datetimez, min)
ZP_DT_AGG_DECL(datetimez, max)
#undef ZP_DT_AGG_DECL

// The registry records.
extern Operator op_date_e_date, op_date_ne_date, op_date_l_date, op_date_le_date, op_date_g_date,
    op_date_ge_date;
extern Operator op_time_e_time, op_time_ne_time, op_time_l_time, op_time_le_time, op_time_g_time,
    op_time_ge_time;
extern Operator op_dt_e_dt, op_dt_ne_dt, op_dt_l_dt, op_dt_le_dt, op_dt_g_dt, op_dt_ge_dt;
extern Operator op_dtz_e_dtz, op_dtz_ne_dtz, op_dtz_l_dtz, op_dtz_le_dtz, op_dtz_g_dtz, op_dtz_ge_dtz;
extern Method mtd_date_between00, mtd_date_between01, mtd_date_between10, mtd_date_between11;
extern Method mtd_time_between00, mtd_time_between01, mtd_time_between10, mtd_time_between11;
extern Method mtd_dt_between00, mtd_dt_between01, mtd_dt_between10, mtd_dt_between11;
extern Method mtd_dtz_between00, mtd_dtz_between01, mtd_dtz_between10, mtd_dtz_between11;
extern Aggre agg_min_date, agg_max_date, agg_min_time, agg_max_time, agg_min_datetime, agg_max_datetime,
    agg_min_datetimez, agg_max_datetimez;

// The comparisons, BETWEEN, MIN and MAX of the four types.
extern const RegContrib datetime_reg_contrib;
