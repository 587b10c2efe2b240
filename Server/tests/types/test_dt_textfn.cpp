// The date and time text conversion functions and the date arithmetic and
// epoch functions at the handler level: NULL arguments, the clock of
// UNIX_TIMESTAMP(), the exact NUMERIC of UNIX_TIMESTAMP, the text limits of
// the parsers, results longer than the first buffer, date elements in a
// TIME mask, the range checks of TIMESTAMPADD and TIMEDIFF (on the cells
// INTERVAL HOUR TO SECOND holds: int64 microseconds, length 8) and the
// registry records. Expected values come from Python's datetime or hand
// computation as noted.
#include <gtest/gtest.h>
#include <sys/time.h>

#include <cstring>
#include <string>
#include <vector>

#include "frame/memctx.h"
#include "test_raised.h"
#include "value_cells.h"
#include "types/cast.h"
#include "types/datetime/dt_epoch.h"
#include "types/datetime/dt_textfn.h"
#include "types/datetime/dt_type.h"
#include "types/numeric/decimal.h"
#include "types/registry.h"
#include "types/type_table.h"

namespace dt_textfn_test {

using cells::i4;
using cells::i8;
using cells::text;  // an empty text is not NULL

constexpr int64_t kUsDay = 86400000000LL;
constexpr int64_t kUsHour = 3600000000LL;
// 2024-01-01 as days and microseconds since 1970-01-01 (Python).
constexpr int32_t kDay20240101 = 19723;

ZPVar dtz(int64_t instant, int16_t zone) {
  ZPVar v{};
  dtz_set(&v, instant, zone);
  return v;
}

// Calls fn on argument cells; the result cell, or the error number.
struct Call {
  ZPVar out{};
  int error = 0;
  Call(SysFuncFn fn, std::vector<ZPVar> args) {
    SysFuncArgs sa{static_cast<int>(args.size()), nullptr, args.data()};
    out.flags = VAR_NOTNULL;  // a NULL result must clear it
    error = raised([&] { fn(&sa, &out); });
  }
  int32_t i4v() const { return dt_read_i4(var_data(&out)); }
  int64_t i8v() const { return dt_read_i8(var_data(&out)); }
  std::string str() const { return std::string(var_data(&out), out.len); }
  int boolv() const { return var_data(&out)[0]; }
  bool is_null() const { return var_is_null(&out); }
};

TEST(DtTextFn, NullArgumentGivesNull) {
  const ZPVar n{};
  const struct {
    SysFuncFn fn;
    std::vector<ZPVar> args;
  } cases[] = {
      {date2char1, {n}},
      {date2char, {i4(0), n}},
      {date2char2, {n, text("%Y")}},
      {dt2char, {n, text("YYYY")}},
      {dtz2char2, {dtz(0, 0), n}},
      {time2char, {n, text("HH24")}},
      {time2char2, {i4(0), n}},
      {get_format, {i4(0), n}},
      {str2dt_p1, {n}},
      {str2dt_p2, {text("2024"), n}},
      {str2dtz_p2, {text("2024-01-01"), n}},
      {dt_unix_timestamp, {n}},
      {from_unixtime, {n}},
      {period_add, {i4(202401), n}},
      {period_diff, {n, i4(202401)}},
      {date_timestampadd, {i4(4), n, i4(0)}},
      {datetime_timestampdiff, {i4(4), i8(0), n}},
      {dtz_diff_day, {n, dtz(0, 0)}},
      {datetime_sub_dt, {i8(0), n}},
      {date_to_days, {n}},
      {dt_to_seconds, {n}},
      {date_from_days, {n}},
      {dt_overlaps, {i8(0), i8(1), n, i8(2)}},
  };
  for (const auto &c : cases) {
    Call r(c.fn, c.args);
    EXPECT_EQ(r.error, 0);
    EXPECT_TRUE(var_is_null(&r.out));
  }
}

// UNIX_TIMESTAMP() reads the system clock: its answer lies between two
// readings taken around the call.
TEST(DtTextFn, UnixTimestampReadsTheClock) {
  struct timeval before, after;
  gettimeofday(&before, nullptr);
  Call r(unix_timestamp0, {});
  gettimeofday(&after, nullptr);
  ASSERT_EQ(r.error, 0);
  EXPECT_EQ(r.out.len, 8u);
  EXPECT_GE(r.i8v(), before.tv_sec);
  EXPECT_LE(r.i8v(), after.tv_sec);
}

// A DATETIME's seconds as a NUMERIC of scale 6, also before 1970; and
// FROM_UNIXTIME's scales above and below 6 (rounding the seventh decimal).
TEST(DtTextFn, EpochSecondsAsNumeric) {
  for (const int64_t us : {1500000LL, -1500001LL, 253402300799999999LL}) {
    Call r(dt_unix_timestamp, {i8(us)});
    ASSERT_EQ(r.error, 0);
    Decimal d{};
    std::memcpy(&d, var_data(&r.out), r.out.len);
    EXPECT_EQ(dec_scale(&d), 6);
    int status = 0;
    d.flag = static_cast<uint8_t>(d.flag & ~DEC_SCALE_MASK);
    EXPECT_EQ(numeric2i8(&d, DEC_MAX_LEN, &status), us);
  }
  const struct {
    const char *n;
    bool null;
    int64_t us;
  } cases[] = {
      {"1.5", false, 1500000},
      {"0.0000015", false, 2},
      {"-1", false, -1000000},
      {"253402300799.999999", false, 253402300799999999LL},
      {"253402300800", true, 0},
      {"-377673580801", true, 0},
      {"92233720368547.7580", true, 0},  // the microseconds overflow 64 bits
  };
  for (const auto &c : cases) {
    Decimal d{};
    ASSERT_EQ(str2numeric(c.n, static_cast<int>(std::strlen(c.n)), &d, -1), DEC_OK) << c.n;
    ZPVar v{};
    var_set_bytes(&v, &d, static_cast<uint32_t>(dec_fix_len(&d)));
    Call r(from_unixtime, {v});
    ASSERT_EQ(r.error, 0) << c.n;
    EXPECT_EQ(var_is_null(&r.out), c.null) << c.n;
    if (!c.null) {
      EXPECT_EQ(r.i8v(), c.us) << c.n;
    }
  }
  // A count that does not convert to 64 bits at all raises 73.
  Decimal big{};
  ASSERT_EQ(str2numeric("100000000000000.0000001", 23, &big, -1), DEC_OK);
  ZPVar bv{};
  var_set_bytes(&bv, &big, static_cast<uint32_t>(dec_fix_len(&big)));
  EXPECT_EQ(Call(from_unixtime, {bv}).error, 73);
}

// The formatters write the whole text, however long, into the result.
TEST(DtTextFn, LongTextsAreWrittenWhole) {
  // 2024-05-17: Julian day 2460448 (Python: toordinal() + 1721425).
  const int32_t d = 19860;
  Call j(date2char, {i4(d), text("J J J J J J J J J J J J J J J J")});
  ASSERT_EQ(j.error, 0);
  std::string want = "2460448";
  for (int i = 1; i < 16; ++i) want += " 2460448";
  EXPECT_EQ(j.str(), want);
  Call f(date2char2, {i4(d), text("%W %M %W %M %W %M %W %M %W %M")});
  ASSERT_EQ(f.error, 0);
  EXPECT_EQ(f.str(), "Friday May Friday May Friday May Friday May Friday May");
  Call z(dtz2char2, {dtz(0, -330), text("%W %M %d %Y %H:%i:%s")});
  ASSERT_EQ(z.error, 0);
  EXPECT_EQ(z.str(), "Wednesday December 31 1969 18:30:00-05:30");
}

// A TIME has no date: date elements of a mask or format raise 387, the
// time elements print.
TEST(DtTextFn, TimeMasksRefuseDateElements) {
  const int32_t t = (22 * 3600 + 5 * 60 + 9) * 1000 + 250;
  for (const char *m : {"MM", "DD", "DDD", "J", "YYYY", "DAY", "D", "MON"})
    EXPECT_EQ(Call(time2char, {i4(t), text(m)}).error, 387) << m;
  for (const char *f : {"%M", "%b", "%j", "%W", "%a", "%Y", "%d", "%U"})
    EXPECT_EQ(Call(time2char2, {i4(t), text(f)}).error, 387) << f;
  EXPECT_EQ(Call(time2char, {i4(t), text("")}).error, 387);  // the default mask has a date
  EXPECT_EQ(Call(time2char, {i4(t), text("HH24:MI:SS HH AM")}).str(), "22:05:09 10 PM");
  EXPECT_EQ(Call(time2char2, {i4(t), text("%H.%i.%s %f %%")}).str(), "22.05.09 250000 %");
  EXPECT_EQ(Call(time2char1, {i4(t)}).str(), "22:05:09.250");
}

// GET_FORMAT: the kind picks the column, the name matches whole in any
// case.
TEST(DtTextFn, GetFormat) {
  const struct {
    int32_t kind;
    const char *name;
    const char *want;  // null: NULL
  } cases[] = {
      {0, "usa", "%m.%d.%Y"}, {2, "EUR", "%H.%i.%s"},   {1, "ISO", "%Y-%m-%d %H:%i:%s"},
      {2, "Internal", "%H%i%s"}, {0, "XYZ", nullptr}, {0, "", nullptr},
      {0, "US", nullptr},     {3, "ISO", nullptr},       {-1, "ISO", nullptr},
  };
  for (const auto &c : cases) {
    Call r(get_format, {i4(c.kind), text(c.name)});
    ASSERT_EQ(r.error, 0);
    if (c.want == nullptr) {
      EXPECT_TRUE(var_is_null(&r.out)) << c.kind << c.name;
    } else {
      EXPECT_EQ(r.str(), c.want) << c.kind << c.name;
    }
  }
}

// The parsers read a text of exactly their limit whole and refuse a
// longer one with 607; 608 for a text or literal that does not parse.
TEST(DtTextFn, ParseLimitsAndLiterals) {
  const std::string d32 = std::string(13, ' ') + "2024-05-17 10:45:39";
  ASSERT_EQ(d32.size(), 32u);
  Call p(str2dt_p1, {text(d32)});
  ASSERT_EQ(p.error, 0);
  EXPECT_EQ(p.i8v(), 1715942739000000LL);  // Python: 2024-05-17 10:45:39
  EXPECT_EQ(Call(str2dt_p1, {text(" " + d32)}).error, 607);
  EXPECT_EQ(Call(str2dt_p2, {text(" " + d32), text("YYYY")}).error, 607);
  EXPECT_TRUE(Call(str2dt_p1, {text("")}).is_null());
  EXPECT_EQ(Call(str2dt_p1, {text("2024-02-30")}).error, 608);

  const std::string z48 = std::string(22, ' ') + "2020-01-01 10:00:00 +05:30";
  ASSERT_EQ(z48.size(), 48u);
  Call z(str2dtz_p1, {text(z48)});
  ASSERT_EQ(z.error, 0);
  EXPECT_EQ(dtz_val(&z.out).zone, 330);
  EXPECT_EQ(dtz_val(&z.out).instant, 1577853000000000LL);  // 2020-01-01 04:30 UTC
  EXPECT_EQ(Call(str2dtz_p1, {text(" " + z48)}).error, 607);
  for (const char *t : {"TIMESTAMP '2024-05-17 10:00:00' x", "TIMESTAMP '2024-05-17 10:00:00", "DATE 2024-05-17",
                        "timestamp"})
    EXPECT_EQ(Call(str2dtz_p1, {text(t)}).error, 608) << t;
  Call lit(str2dtz_p1, {text("  datetime '2024-05-17 10:00:00 +00:00'  ")});
  ASSERT_EQ(lit.error, 0);
  EXPECT_EQ(dtz_val(&lit.out).zone, 0);
  EXPECT_EQ(dtz_val(&lit.out).instant, 1715940000000000LL);
}

// TIMESTAMPADD checks its arithmetic and its result: 73 beyond the type's
// printable range, however the count overflows.
TEST(DtTextFn, TimestampAddIsChecked) {
  const int64_t jan1 = kDay20240101 * kUsDay;
  const struct {
    SysFuncFn fn;
    int32_t unit, n;
    ZPVar v;
  } refused[] = {
      {date_timestampadd, 3, 2000000000, i4(kDay20240101)},
      {date_timestampadd, 0, 7976, i4(kDay20240101)},            // year 10000
      {date_timestampadd, 2, -2147483647 - 1, i4(kDay20240101)},  // year below the range
      {datetime_timestampadd, 0, 2147483647, i8(jan1)},
      {datetime_timestampadd, 4, 2147483647, i8(jan1)},  // the product overflows 64 bits
      {datetime_timestampadd, 7, -2147483647 - 1, i8(DT_MIN + kUsHour)},
      {datetimez_timestampadd, 1, 40000, dtz(jan1, 480)},
  };
  for (const auto &c : refused) EXPECT_EQ(Call(c.fn, {i4(c.unit), i4(c.n), c.v}).error, 73) << c.unit << " " << c.n;
  // The last printable value is reached, one more microsecond is not.
  const int64_t last = 253402300799999999LL;
  EXPECT_EQ(Call(datetime_timestampadd, {i4(9), i4(1), i8(last - 1)}).i8v(), last);
  EXPECT_EQ(Call(datetime_timestampadd, {i4(9), i4(1), i8(last)}).error, 73);
  // Codes without a unit give NULL; a DATE takes YEAR to DAY only.
  for (const int32_t unit : {8, 10, -1})
    EXPECT_TRUE(Call(datetime_timestampadd, {i4(unit), i4(1), i8(jan1)}).is_null()) << unit;
  EXPECT_TRUE(Call(date_timestampadd, {i4(5), i4(1), i4(kDay20240101)}).is_null());
  // A value with a zone moves its local time and keeps its zone.
  Call z(datetimez_timestampadd, {i4(2), i4(1), dtz(jan1 + 30 * kUsDay - 8 * kUsHour, 480)});
  ASSERT_EQ(z.error, 0);
  EXPECT_EQ(dtz_val(&z.out).zone, 480);
  EXPECT_EQ(dtz_val(&z.out).instant, jan1 + 61 * kUsDay - 8 * kUsHour);  // 01-31 + 1 month = 03-02
}

// TIMEDIFF's handlers on interval cells: the difference of the (local)
// times, 73 beyond 9999999:59:59.999999.
TEST(DtTextFn, TimeDiffHandlers) {
  Call a(datetime_sub_dt, {i8(kUsDay), i8(kUsDay / 2)});
  ASSERT_EQ(a.error, 0);
  EXPECT_EQ(a.out.len, 8u);
  EXPECT_EQ(a.i8v(), 12 * kUsHour);
  const int64_t max = 35999999999999999LL;
  EXPECT_EQ(Call(datetime_sub_dt, {i8(max), i8(0)}).i8v(), max);
  EXPECT_EQ(Call(datetime_sub_dt, {i8(max + 1), i8(0)}).error, 73);
  EXPECT_EQ(Call(datetime_sub_dt, {i8(0), i8(max + 1)}).error, 73);
  EXPECT_EQ(Call(datetime_sub_dt, {i8(INT64_MIN), i8(1)}).error, 73);
  // 10:00 at +08:00 and 10:00 at +00:00: the same local times.
  EXPECT_EQ(Call(dtz_diff_tlhs, {dtz(2 * kUsHour, 480), dtz(10 * kUsHour, 0)}).i8v(), 0);
}

// OVERLAPS over (start, interval) pairs: the ends are start + interval,
// both ends count as inside, a negative interval is not reordered, and the
// sums raise the range errors of "+". Values with a zone meet by instant.
TEST(DtTextFn, OverlapsOverIntervals) {
  const int64_t t10 = 10 * kUsHour, h1 = kUsHour;
  const struct {
    int64_t s1, i1, s2, i2;
    bool want;
  } us_cases[] = {
      {t10, h1, t10 + h1, h1, true},        // [10:00, 11:00] and [11:00, 12:00] touch
      {t10, h1, t10 + h1 + 1, h1, false},   // the second starts 1 us after 11:00
      {t10 + h1 + 1, h1, t10, h1, false},   // the same, the periods swapped
      {t10, 0, t10, 0, true},               // two points in the same instant
      // [10:00, 09:00] is not reordered: it meets [08:00, 11:00], but
      // neither [09:30, 10:30] nor anything that starts after 10:00.
      {t10, -h1, t10 - 2 * h1, 3 * h1, true},
      {t10, -h1, t10 - h1 / 2, h1, false},
      {t10, -h1, t10 + 1, h1, false},
  };
  for (const auto &c : us_cases) {
    Call r(dt_overlaps1, {i8(c.s1), i8(c.i1), i8(c.s2), i8(c.i2)});
    ASSERT_EQ(r.error, 0);
    EXPECT_EQ(r.out.len, 1u);
    EXPECT_EQ(var_data(&r.out)[0] != 0, c.want) << c.s1 << " " << c.i1 << " " << c.s2 << " " << c.i2;
  }
  // 2024-01-31 + 1 month ends on 2024-02-29 (clamped), which 2024-02-29
  // 12:00 lies after; 2024-02-29 00:00 touches it.
  const int64_t jan31 = (kDay20240101 + 30) * kUsDay, feb29 = (kDay20240101 + 59) * kUsDay;
  EXPECT_EQ(Call(dt_overlaps2, {i8(jan31), i4(1), i8(feb29), i4(0)}).boolv(), 1);
  EXPECT_EQ(Call(dt_overlaps2, {i8(jan31), i4(1), i8(feb29 + 12 * kUsHour), i4(0)}).boolv(), 0);
  EXPECT_EQ(Call(dt_overlaps2, {i8(feb29 + 1), i4(-1), i8(jan31), i4(0)}).boolv(), 0);
  // 10:00 +08:00 lasting an hour ends at 03:00 UTC, where 03:00 +00:00 starts.
  EXPECT_EQ(Call(dtz_overlaps1, {dtz(2 * kUsHour, 480), i8(h1), dtz(3 * kUsHour, 0), i8(0)}).boolv(),
            1);
  EXPECT_EQ(
      Call(dtz_overlaps1, {dtz(2 * kUsHour, 480), i8(h1), dtz(3 * kUsHour + 1, 0), i8(0)}).boolv(), 0);
  // Ends past 9999-12-31 23:59:59.999999, or an over-long span: 73.
  const int64_t last = 253402300799999999LL;
  EXPECT_EQ(Call(dt_overlaps1, {i8(0), i8(0), i8(last), i8(1)}).error, 73);
  EXPECT_EQ(Call(dt_overlaps2, {i8(last - kUsDay), i4(1), i8(0), i4(0)}).error, 73);
  EXPECT_EQ(Call(dtz_overlaps1, {dtz(0, 0), i8(3153600000000000001LL), dtz(0, 0), i8(0)}).error, 73);
  // A NULL anywhere gives NULL.
  const ZPVar n{};
  EXPECT_TRUE(Call(dt_overlaps1, {i8(0), n, i8(0), i8(0)}).is_null());
  EXPECT_TRUE(Call(dt_overlaps2, {i8(0), i4(0), n, i4(0)}).is_null());
  EXPECT_TRUE(Call(dtz_overlaps1, {dtz(0, 0), i8(0), dtz(0, 0), n}).is_null());
}

// Day numbers count on through the year 0 (hand computed from the day
// number formula: 0000-01-01 is 1, 0000-02-29 and 0000-03-01 both 60).
TEST(DtTextFn, DayNumbersAroundYearZero) {
  const int32_t y0 = -719528;  // 0000-01-01 (Python: 1970-01-01 is 719528 days after 0000-01-01)
  const struct {
    int32_t days;
    int32_t want;
  } cases[] = {{y0, 1}, {y0 + 59, 60}, {y0 + 60, 60}, {y0 + 366, 366}, {0, 719528}};
  for (const auto &c : cases) EXPECT_EQ(Call(date_to_days, {i4(c.days)}).i4v(), c.want) << c.days;
  EXPECT_EQ(Call(date_to_seconds, {i4(y0)}).i8v(), 86400);
  for (const int32_t n : {365, 3652425, -5})
    EXPECT_TRUE(Call(date_from_days, {i4(n)}).is_null()) << n;
  EXPECT_EQ(Call(date_from_days, {i4(366)}).i4v(), -719162);     // 0001-01-01
  EXPECT_EQ(Call(date_from_days, {i4(3652424)}).i4v(), 2932896);  // 9999-12-31
}

// Periods beyond what INTEGER holds, or before year 0, raise 73.
TEST(DtTextFn, PeriodAddRange) {
  EXPECT_EQ(Call(period_add, {i4(202401), i4(2000000000)}).error, 73);
  EXPECT_EQ(Call(period_add, {i4(202401), i4(-2000000000)}).error, 73);
  EXPECT_EQ(Call(period_add, {i4(202401), i4(12)}).i4v(), 202501);
  EXPECT_TRUE(Call(period_add, {i4(-202401), i4(1)}).is_null());
  EXPECT_EQ(Call(period_diff, {i4(202400), i4(202401)}).error, 578);
}

TEST(DtTextFn, RegistryRecords) {
  init_mem_mgr();
  init_dtype_tab();
  init_converts_map();
  testing::internal::CaptureStdout();
  init_buildin_ops();
  init_buildin_mthds();
  testing::internal::GetCapturedStdout();
  TType *date = get_type(TID_DATE), *dt = get_type(TID_DT), *i4t = get_type(TID_I4), *chr = get_type(TID_CHAR);
  ASSERT_NE(date, nullptr);
  TType *args[3] = {date};
  Method *m = get_method("TO_CHAR", args, 1, true);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->func, date2char1);
  args[0] = i4t;
  m = get_method("TO_CHAR", args, 1, true);
  ASSERT_NE(m, nullptr);
  EXPECT_NE(m->func, date2char1);
  EXPECT_NE(m->func, dt2char1);
  args[0] = i4t;
  args[1] = chr;
  m = get_method("GET_FORMAT", args, 2, true);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->func, get_format);
  // TIMEDIFF and OVERLAPS over their date-time and interval operands.
  TType *dtzt = get_type(TID_DTZ), *d2s = get_type(TID_D2S), *y2m = get_type(TID_Y2M);
  ASSERT_NE(d2s, nullptr);
  const struct {
    const char *name;
    std::vector<TType *> args;
    SysFuncFn fn;
  } cases[] = {
      {"TIMEDIFF", {dt, dt}, datetime_sub_dt},
      {"timediff", {dtzt, dtzt}, dtz_diff_tlhs},
      {"OVERLAPS", {dt, dt, dt, dt}, dt_overlaps},
      {"OVERLAPS", {dt, d2s, dt, d2s}, dt_overlaps1},
      {"OVERLAPS", {dt, y2m, dt, y2m}, dt_overlaps2},
      {"OVERLAPS", {dtzt, d2s, dtzt, d2s}, dtz_overlaps1},
  };
  for (const auto &c : cases) {
    m = get_method(c.name, c.args.data(), static_cast<int>(c.args.size()), true);
    ASSERT_NE(m, nullptr) << c.name << c.args.size();
    EXPECT_EQ(m->func, c.fn) << c.name;
  }
  args[0] = dt;
  args[1] = dt;
  m = get_method("TIMEDIFF", args, 2, true);
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m->ret_type, "INTERVAL HOUR TO SECOND");
}

}  // namespace dt_textfn_test
