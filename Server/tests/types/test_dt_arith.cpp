// Date and time arithmetic: days, fractional days, hours, minutes,
// microseconds and months added to the four types, the differences of two
// values, the range and overflow checks, and the registry records. Interval
// operands and results are cells as the interval types hold them (int32
// counts inline with length 4, int64 microseconds inline with length 8).
// Expected counts come from Python's datetime.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "frame/memctx.h"
#include "test_raised.h"
#include "value_cells.h"
#include "types/cast.h"
#include "types/datetime/dt_arith.h"
#include "types/datetime/dt_type.h"
#include "types/numeric/decimal.h"
#include "types/numeric/numeric_type.h"
#include "types/registry.h"
#include "types/type_table.h"

namespace dt_arith_test {

using cells::i4;
using cells::i8;
using cells::r8;

constexpr int64_t kUsDay = 86400000000LL;
constexpr int64_t kUsHour = 3600000000LL;

ZPVar dtz(int64_t instant, int16_t zone) {
  ZPVar v{};
  dtz_set(&v, instant, zone);
  return v;
}

// Calls fn on two argument cells; the result cell, or the error number.
struct Call {
  ZPVar out{};
  int error = 0;
  Call(SysFuncFn fn, ZPVar a, ZPVar b) {
    ZPVar args[2] = {a, b};
    SysFuncArgs sa{2, nullptr, args};
    out.flags = VAR_NOTNULL;  // a NULL result must clear it
    error = raised([&] { fn(&sa, &out); });
  }
  int32_t i4v() const { return dt_read_i4(var_data(&out)); }
  int64_t i8v() const { return dt_read_i8(var_data(&out)); }
  int64_t instant() const { return dtz_val(&out).instant; }
};

TEST(DtArith, NullOperandGivesNull) {
  const SysFuncFn fns[] = {date_add_tld, date_sub_tl2, date_add_day, date_add_time, date_sub_date,
                           datetime_add_tlds, datetime_sub_dt_day, dt_sub_dt_ym, datetimez_add_tl2,
                           datetimez_sub_t, time_add_th, time_sub_time};
  for (SysFuncFn fn : fns) {
    Call l(fn, ZPVar{}, i4(1)), r(fn, i4(1), ZPVar{});
    EXPECT_EQ(l.error, 0);
    EXPECT_TRUE(var_is_null(&l.out));
    EXPECT_EQ(r.error, 0);
    EXPECT_TRUE(var_is_null(&r.out));
  }
}

TEST(DtArith, DateByDays) {
  Call a(date_add_tld, i4(2932895), i4(1));  // 9999-12-30 + 1 = 9999-12-31
  EXPECT_EQ(a.i4v(), 2932896);
  EXPECT_EQ(a.out.len, 4u);
  // 9999-12-31 + 1 was once stored as 10000-01-01, a value no text SELECT
  // could print again (608): a result the server cannot print is refused.
  EXPECT_EQ(Call(date_add_tld, i4(2932896), i4(1)).error, 73);
  EXPECT_EQ(Call(date_sub_tld, i4(2932896), i4(-1)).error, 73);
  EXPECT_EQ(Call(date_sub_tld, i4(18262), i4(-31)).i4v(), 18293);
  EXPECT_EQ(Call(date_add_tld, i4(DATE_MAX), i4(1)).error, 73);
  EXPECT_EQ(Call(date_sub_tld, i4(DATE_MIN), i4(1)).error, 73);
  EXPECT_EQ(Call(date_sub_tld, i4(0), i4(std::numeric_limits<int32_t>::min())).error, 73);
  EXPECT_EQ(Call(date_add_tld, i4(DATE_MIN), i4(0)).i4v(), DATE_MIN);
}

// DATE with a time, hours, minutes, microseconds or fractional days is a
// DATETIME.
TEST(DtArith, DateToDatetime) {
  const int64_t d0 = 18262 * kUsDay;  // 2020-01-01
  EXPECT_EQ(Call(date_add_day, i4(18262), r8(0.5)).i8v(), d0 + 12 * kUsHour);
  EXPECT_EQ(Call(date_sub_day, i4(18262), r8(0.25)).i8v(), d0 - 6 * kUsHour);
  EXPECT_EQ(Call(date_add_time, i4(18262), i4(45296789)).i8v(), d0 + 45296789000LL);
  EXPECT_EQ(Call(date_add_tlh, i4(18262), i4(-1)).i8v(), d0 - kUsHour);
  EXPECT_EQ(Call(date_sub_tldm, i4(18262), i4(90)).i8v(), d0 - 90 * 60000000LL);
  EXPECT_EQ(Call(date_add_tl, i4(18262), i8(1)).i8v(), d0 + 1);
  Call t(date_add_day, i4(18262), r8(0.5));
  EXPECT_EQ(t.out.len, 8u);
  // Beyond the DATETIME range, or amounts that do not fit 64 bits.
  EXPECT_EQ(Call(date_add_day, i4(DATE_MAX), r8(1.0)).error, 73);
  EXPECT_EQ(Call(date_add_day, i4(0), r8(1e300)).error, 73);
  EXPECT_EQ(Call(date_add_day, i4(0), r8(std::nan(""))).error, 73);
  EXPECT_EQ(Call(date_add_tlh, i4(DATE_MAX), i4(24)).error, 73);
  EXPECT_EQ(Call(date_sub_tl, i4(0), i8(std::numeric_limits<int64_t>::min())).error, 73);
  EXPECT_EQ(Call(date_add_time, i4(std::numeric_limits<int32_t>::max()), i4(0)).error, 73);
  // The last printable DATETIME is 9999-12-31 23:59:59.999999.
  EXPECT_EQ(Call(date_add_time, i4(2932896), i4(86399999)).i8v(), DT_PRINT_MAX - 999);
  EXPECT_EQ(Call(date_add_tl, i4(2932896), i8(kUsDay - 1)).i8v(), DT_PRINT_MAX);
  EXPECT_EQ(Call(date_add_tl, i4(2932896), i8(kUsDay)).error, 73);
  EXPECT_EQ(Call(date_add_day, i4(2932896), r8(1.0)).error, 73);
}

TEST(DtArith, Differences) {
  Call dd(date_sub_date, i4(18263), i4(18262));
  EXPECT_EQ(dd.i8v(), kUsDay);
  EXPECT_EQ(dd.out.len, 8u);
  EXPECT_EQ(Call(date_sub_dt, i4(18262), i8(18262 * kUsDay + 1)).i8v(), -1);
  // Beyond the largest INTERVAL DAY TO SECOND (9999999 days and a bit).
  EXPECT_EQ(Call(date_sub_date, i4(DATE_MAX), i4(DATE_MIN)).error, 73);
  EXPECT_EQ(Call(date_sub_date, i4(10000000), i4(0)).error, 73);
  EXPECT_EQ(Call(date_sub_date, i4(9999999), i4(0)).i8v(), 9999999 * kUsDay);

  // 2020-01-02 12:00:00 - 2020-01-01 00:00:00 is 1.5 days.
  Call n(datetime_sub_dt_day, i8(1577966400000000LL), i8(1577836800000000LL));
  ASSERT_EQ(n.error, 0);
  Decimal q{};
  num_get(&n.out, &q);
  EXPECT_EQ(numeric2r8(&q, DEC_MAX_LEN), 1.5);
  Call neg(datetime_sub_dt_day, i8(0), i8(kUsDay / 4));
  num_get(&neg.out, &q);
  EXPECT_EQ(numeric2r8(&q, DEC_MAX_LEN), -0.25);

  // 2020-03-01 - 2020-02-29 23:00 is one month and no year.
  EXPECT_EQ(Call(dt_sub_dt_ym, i8(1583020800000000LL), i8(1583017200000000LL)).i4v(), 1);
  EXPECT_EQ(Call(dt_sub_dt_y, i8(1583020800000000LL), i8(1583017200000000LL)).i4v(), 0);
  EXPECT_EQ(Call(dt_sub_dt_y, i8(0), i8(1583020800000000LL)).i4v(), -50);  // -602 months
  EXPECT_EQ(Call(dtz_sub_t_ym, dtz(1583020800000000LL, 0), dtz(1583017200000000LL, 480)).i4v(), 1);
  EXPECT_EQ(Call(datetimez_sub_t, dtz(10, 60), dtz(4, -60)).i8v(), 6);

  EXPECT_EQ(Call(time_sub_time, i4(36000000), i4(43200000)).i8v(), -7200000000LL);
}

TEST(DtArith, DatetimeByAmounts) {
  const int64_t v = 1577872800000000LL;  // 2020-01-01 10:00:00
  EXPECT_EQ(Call(datetime_add_tld, i8(v), i4(2)).i8v(), v + 2 * kUsDay);
  EXPECT_EQ(Call(datetime_sub_tlh, i8(v), i4(3)).i8v(), v - 3 * kUsHour);
  EXPECT_EQ(Call(datetime_add_tldm, i8(v), i4(-1)).i8v(), v - 60000000LL);
  EXPECT_EQ(Call(datetime_sub_tlds, i8(v), i8(5)).i8v(), v - 5);
  EXPECT_EQ(Call(datetime_add_day, i8(v), r8(-1.5)).i8v(), v - kUsDay - 12 * kUsHour);
  // ADDDATE(DATETIME '2020-01-01', 2147483647): the day count overflows.
  EXPECT_EQ(Call(datetime_add_tld, i8(1577836800000000LL), i4(2147483647)).error, 73);
  EXPECT_EQ(Call(datetime_add_tlds, i8(DT_MAX), i8(1)).error, 73);
  EXPECT_EQ(Call(datetime_sub_tlds, i8(DT_MIN), i8(1)).error, 73);
  // Results stop at the last printable value (the type's own range goes on
  // to year 99999, which the calendar split cannot print).
  EXPECT_EQ(DT_PRINT_MAX, 253402300799999999LL);  // (2932896 + 1) days - 1 us
  EXPECT_EQ(Call(datetime_add_tlds, i8(DT_PRINT_MAX - 1), i8(1)).i8v(), DT_PRINT_MAX);
  EXPECT_EQ(Call(datetime_add_tlds, i8(DT_PRINT_MAX), i8(1)).error, 73);
  EXPECT_EQ(Call(datetime_add_tld, i8(DT_PRINT_MAX - kUsDay + 1), i4(1)).error, 73);
  EXPECT_EQ(Call(datetime_sub_tlh, i8(DT_PRINT_MAX), i4(-1)).error, 73);
  EXPECT_EQ(Call(datetime_sub_tlds, i8(0), i8(std::numeric_limits<int64_t>::min())).error, 73);
  EXPECT_EQ(Call(datetime_add_day, i8(0), r8(36500000.5)).error, 73);
  EXPECT_EQ(Call(datetime_sub_day, i8(0), r8(-36500000.5)).error, 73);
  EXPECT_EQ(Call(datetime_add_day, i8(0), r8(std::nan(""))).error, 73);
  EXPECT_EQ(Call(datetime_sub_day, i8(0), r8(36500000.0)).i8v(), -36500000 * kUsDay);
  EXPECT_EQ(Call(datetime_add_day, i8(0), r8(36500000.0)).error, 73);  // past 99999-12-31
}

// Month shifts cut the day to the new month and keep the time of day.
TEST(DtArith, MonthShifts) {
  const struct {
    SysFuncFn fn;
    int32_t date, months, expect;
  } dates[] = {
      {date_add_tl2, 18292, 1, 18321},   // 2020-01-31 + 1 = 2020-02-29
      {date_add_tl2, 17927, 1, 17955},   // 2019-01-31 + 1 = 2019-02-28
      {date_sub_tl2, 18352, 1, 18321},   // 2020-03-31 - 1 = 2020-02-29
      {date_add_tl2, 18321, 12, 18686},  // 2020-02-29 + 12 = 2021-02-28
      {date_sub_tl2, 18321, -12, 18686},
      {date_add_tl2, 18292, 0, 18292},
  };
  for (const auto &c : dates) EXPECT_EQ(Call(c.fn, i4(c.date), i4(c.months)).i4v(), c.expect) << c.date;

  EXPECT_EQ(Call(datetime_add_tl2, i8(1580466030500000LL), i4(1)).i8v(), 1582971630500000LL);
  EXPECT_EQ(Call(date_add_tl2, i4(0), i4(1200001)).error, 73);
  EXPECT_EQ(Call(date_sub_tl2, i4(0), i4(-1200001)).error, 73);
  // Past 9999-12-31: refused like every result the server cannot print
  // (a shift into the year 10000 once gave that year; into 100000, 380).
  EXPECT_EQ(Call(date_add_tl2, i4(2932532), i4(1200000)).error, 73);  // 9999-01-01 into year 109999
  EXPECT_EQ(Call(date_add_tl2, i4(2932866), i4(1)).error, 73);        // 9999-12-01 + 1 month
  EXPECT_EQ(Call(date_add_tl2, i4(2932835), i4(1)).i4v(), 2932865);   // 9999-10-31 + 1 = 9999-11-30
  EXPECT_EQ(Call(datetime_sub_tl2, i8(DT_PRINT_MAX - 20 * kUsDay), i4(-1)).error, 73);  // 9999-12-11 + 1 month
  EXPECT_EQ(Call(date_add_tl2, i4(2932897), i4(1)).error, 608);        // year 10000 cannot be split
  // 100000 years back are 250 cycles of 146097 days: -98030-01-01.
  EXPECT_EQ(Call(datetime_sub_tl2, i8(0), i4(1200000)).i8v(), -36524250 * kUsDay);

  // DATETIME WITH TIME ZONE moves its UTC fields and keeps its zone:
  // '2020-01-31 23:00:00 +08:00' (UTC 2020-01-31 15:00) + 1 month is UTC
  // 2020-02-29 15:00; '2020-02-01 05:00:00 +08:00' (UTC 2020-01-31 21:00)
  // becomes UTC 2020-02-29 21:00, shown as 2020-03-01 05:00 +08:00.
  Call z1(datetimez_add_tl2, dtz(1580482800000000LL, 480), i4(1));
  EXPECT_EQ(dtz_val(&z1.out).instant, 1582988400000000LL);
  EXPECT_EQ(dtz_val(&z1.out).zone, 480);
  EXPECT_EQ(z1.out.len, 10u);
  Call z2(datetimez_sub_tl2, dtz(1580504400000000LL, 480), i4(-1));
  EXPECT_EQ(dtz_val(&z2.out).instant, 1583010000000000LL);
}

TEST(DtArith, DatetimeWithTimeZoneByAmounts) {
  const ZPVar v = dtz(1577836800000000LL, -330);
  Call d(datetimez_add_tld, v, i4(1));
  EXPECT_EQ(dtz_val(&d.out).instant, 1577836800000000LL + kUsDay);
  EXPECT_EQ(dtz_val(&d.out).zone, -330);
  EXPECT_EQ(Call(datetimez_sub_tlh, v, i4(2)).instant(), 1577836800000000LL - 2 * kUsHour);
  EXPECT_EQ(Call(datetimez_add_tldm, v, i4(1)).instant(), 1577836800000000LL + 60000000LL);
  EXPECT_EQ(Call(datetimez_sub_day, v, r8(0.5)).instant(), 1577836800000000LL - 12 * kUsHour);
  EXPECT_EQ(Call(datetimez_add_tl, v, i8(7)).instant(), 1577836800000000LL + 7);
  EXPECT_EQ(Call(datetimez_add_tl, v, i8(3153600000000000001LL)).error, 73);
  EXPECT_EQ(Call(datetimez_add_tl, dtz(DT_MAX, 0), i8(1)).error, 73);
  // The local time shown (instant + zone) stops at 9999-12-31 23:59:59.999999.
  EXPECT_EQ(Call(datetimez_add_tl, dtz(DT_PRINT_MAX - 2 * kUsHour, 120), i8(1)).error, 73);
  EXPECT_EQ(Call(datetimez_add_tl, dtz(DT_PRINT_MAX - 2 * kUsHour - 1, 120), i8(1)).instant(),
            DT_PRINT_MAX - 2 * kUsHour);
  EXPECT_EQ(Call(datetimez_add_tlh, dtz(DT_PRINT_MAX, -120), i4(1)).instant(), DT_PRINT_MAX + kUsHour);
  EXPECT_EQ(Call(datetimez_add_tl2, dtz(DT_PRINT_MAX - 40 * kUsDay, 0), i4(2)).error, 73);
  // UTC 9999-10-31 20:00 + 2 months is UTC 9999-12-31 20:00: kept at +00:00,
  // refused at +08:00, where it shows as 10000-01-01 04:00.
  const int64_t oct31 = 2932835 * kUsDay + 20 * kUsHour;
  EXPECT_EQ(Call(datetimez_add_tl2, dtz(oct31, 0), i4(2)).instant(), 2932896 * kUsDay + 20 * kUsHour);
  EXPECT_EQ(Call(datetimez_add_tl2, dtz(oct31, 480), i4(2)).error, 73);
  EXPECT_EQ(Call(datetimez_add_tld, v, i4(2147483647)).error, 73);
  EXPECT_EQ(Call(datetimez_add_day, v, r8(1e300)).error, 73);
}

// TIME results wrap around midnight.
TEST(DtArith, TimeWraps) {
  const struct {
    SysFuncFn fn;
    int32_t t;
    ZPVar amount;
    int32_t expect;
  } cases[] = {
      {time_add_th, 84600000, i4(1), 1800000},              // 23:30 + 1 hour = 00:30
      {time_sub_th, 1800000, i4(1), 84600000},              // 00:30 - 1 hour = 23:30
      {time_add_th, 3600000, i4(-2), 82800000},             // 01:00 + -2 hours = 23:00
      {time_add_tmi, 0, i4(-1), 86340000},                  // 00:00 - 1 minute
      {time_add_tl, 0, i8(-1500), 86399999},                // -1.5 ms counts -1 ms
      {time_sub_tl, 0, i8(86400000000LL * 3 + 1000), 86399999},
      {time_add_day, 0, r8(0.5), 43200000},
      {time_sub_day, 0, r8(1.25), 64800000},
      {time_add_th, 0, i4(2147483647), 25200000},           // 2147483647 mod 24 = 7 hours
  };
  for (const auto &c : cases) {
    Call r(c.fn, i4(c.t), c.amount);
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(r.i4v(), c.expect) << c.t;
    EXPECT_EQ(r.out.len, 4u);
  }
  EXPECT_EQ(Call(time_add_day, i4(0), r8(1e300)).error, 73);
}

// The records whose types exist resolve; expressions that need an interval
// type raise 245 instead of resolving through casts.
// The registry resolves each operand pair to its record: exact interval
// operands, an INTERVAL MONTH through its cast to YEAR TO MONTH, and
// DATETIME - DATETIME to the NUMERIC day count, ahead of the month and
// year differences over the same operands.
TEST(DtArith, RegistryRecords) {
  init_mem_mgr();
  init_dtype_tab();
  init_converts_map();
  testing::internal::CaptureStdout();
  init_buildin_ops();
  init_buildin_mthds();
  const std::string console = testing::internal::GetCapturedStdout();
  EXPECT_EQ(console.find("operator:"), std::string::npos) << console;
  ASSERT_NE(get_type(TID_DTZ), nullptr);
  ASSERT_NE(get_type(TID_D2S), nullptr);

  const struct {
    const char *sym;
    int32_t l, r;
    SysFuncFn fn;
    int32_t ret;
  } ops[] = {
      {"+", TID_DATE, TID_R8, date_add_day, TID_DT},
      {"+", TID_DATE, TID_TIME, date_add_time, TID_DT},
      {"-", TID_DT, TID_DT, datetime_sub_dt_day, TID_NUM},
      {"-", TID_DTZ, TID_R8, datetimez_sub_day, TID_DTZ},
      {"+", TID_DATE, TID_D, date_add_tld, TID_DATE},
      {"+", TID_DATE, TID_Y2M, date_add_tl2, TID_DATE},
      {"-", TID_DATE, TID_MON, date_sub_tl2, TID_DATE},
      {"+", TID_DATE, TID_D2H, date_add_tlh, TID_DT},
      {"-", TID_DATE, TID_DATE, date_sub_date, TID_D2S},
      {"-", TID_DATE, TID_DT, date_sub_dt, TID_D2S},
      {"+", TID_DT, TID_H2S, datetime_add_tlds, TID_DT},
      {"-", TID_DT, TID_D2M, datetime_sub_tldm, TID_DT},
      {"+", TID_DT, TID_MON, datetime_add_tl2, TID_DT},
      {"-", TID_DTZ, TID_DTZ, datetimez_sub_t, TID_D2S},
      {"+", TID_DTZ, TID_Y2M, datetimez_add_tl2, TID_DTZ},
      {"-", TID_TIME, TID_TIME, time_sub_time, TID_D2S},
      {"-", TID_TIME, TID_MI, time_sub_tmi, TID_TIME},
  };
  for (const auto &c : ops) {
    Operator *op = get_operator(c.sym, get_type(c.l), get_type(c.r));
    ASSERT_NE(op, nullptr) << c.l << c.sym << c.r;
    EXPECT_EQ(op->func, c.fn) << c.l << c.sym << c.r;
    EXPECT_EQ(op->ret_type, get_type(c.ret)) << c.l << c.sym << c.r;
  }

  const struct {
    const char *name;
    int32_t a, b;
    SysFuncFn fn;
    int32_t ret;
  } fns[] = {
      {"ADDDATE", TID_DT, TID_I4, datetime_add_tld, TID_DT},
      {"TIMESTAMP", TID_DATE, TID_TIME, date_add_time, TID_DT},
      {"TIMESTAMP", TID_DT, TID_H2S, datetime_add_tlds, TID_DT},
      {"TIMEDIFF", TID_TIME, TID_TIME, time_sub_time, TID_H2S},
      {"DATE_ADD", TID_DATE, TID_MON, date_add_tl2, TID_DATE},
      {"ADDTIME", TID_DT, TID_D2S, datetime_add_tlds, TID_DT},
      {"SUBDATE", TID_DTZ, TID_Y2M, datetimez_sub_tl2, TID_DTZ},
      {"SUBTIME", TID_TIME, TID_H, time_sub_th, TID_TIME},
      {"date_sub", TID_DATE, TID_D, date_sub_tld, TID_DATE},
  };
  for (const auto &c : fns) {
    TType *args[2] = {get_type(c.a), get_type(c.b)};
    Method *m = get_method(c.name, args, 2, true);
    ASSERT_NE(m, nullptr) << c.name;
    EXPECT_EQ(m->func, c.fn) << c.name;
    EXPECT_STREQ(m->ret_type, get_type(c.ret)->name) << c.name;
  }
}

}  // namespace dt_arith_test
