// Casts into DATE, TIME, DATETIME and DATETIME WITH TIME ZONE: text under
// the session mask and the literal forms, the length limits, the time-of-day
// reader, the casts between the types, from BINARY and to arrays. Expected
// day and microsecond counts come from Python's datetime.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "frame/memctx.h"
#include "frame/params.h"
#include "test_raised.h"
#include "types/cast_funcs.h"
#include "types/datetime/dt_cast.h"
#include "types/datetime/dt_type.h"
#include "types/dt_iface.h"

namespace dt_cast_test {

constexpr int32_t kDay20200101 = 18262;
constexpr int64_t kUs20200101 = 18262LL * 86400000000LL;

ZPVar text(const std::string &s) {
  ZPVar v{};
  var_set_bytes(&v, s.data(), static_cast<uint32_t>(s.size()));
  return v;
}
ZPVar i4_cell(int32_t x) {
  ZPVar v{};
  var_set_bytes(&v, &x, 4);
  return v;
}
ZPVar i8_cell(int64_t x) {
  ZPVar v{};
  var_set_bytes(&v, &x, 8);
  return v;
}

// The server zone for one case.
struct ServerZone {
  int saved = g_sys_timez;
  explicit ServerZone(int seconds) { g_sys_timez = seconds; }
  ~ServerZone() { g_sys_timez = saved; }
};

using CastFn = void (*)(ZPVar *, int, ZPVar *);

int cast_error(CastFn fn, const std::string &s, int mod = -1) {
  ZPVar src = text(s), out{};
  return raised([&] { fn(&src, mod, &out); });
}

TEST(DtCast, NullAndEmptyTextGiveNull) {
  for (CastFn fn : {str_to_date, str_to_time, str_to_dt, str_to_dtz, date_in, time_in, dt_in, dtz_in}) {
    ZPVar out{}, empty = text(""), null{};
    out.flags = VAR_NOTNULL;
    fn(&empty, -1, &out);
    EXPECT_TRUE(var_is_null(&out));
    out.flags = VAR_NOTNULL;
    fn(&null, -1, &out);
    EXPECT_TRUE(var_is_null(&out));
  }
  // Blanks alone reach the parser, which refuses them.
  EXPECT_EQ(cast_error(str_to_date, "   "), 608);
}

TEST(DtCast, TextToDateAndDatetime) {
  ZPVar src = text("2020-01-01"), out{};
  str_to_date(&src, -1, &out);
  EXPECT_EQ(date_val(&out), kDay20200101);
  EXPECT_EQ(out.len, 4u);
  src = text("  2020-01-01 10:00:09");
  str_to_dt(&src, -1, &out);
  EXPECT_EQ(dt_val(&out), 1577872809000000LL);
  EXPECT_EQ(out.len, 8u);
  // The modifier is the number of fraction digits kept.
  src = text("2020-01-01 10:00:09.123456");
  str_to_dt(&src, 3, &out);
  EXPECT_EQ(dt_val(&out), 1577872809123000LL);
}

// A text up to the cast's limit is read whole, a longer one refused.
TEST(DtCast, LengthLimitsReadTheWholeText) {
  const std::string dt = "2020-01-01 10:00:09";
  ZPVar src = text(std::string(40 - dt.size(), ' ') + dt), out{};
  ASSERT_EQ(src.len, 40u);
  str_to_dt(&src, -1, &out);
  EXPECT_EQ(dt_val(&out), 1577872809000000LL);  // the last 9 counts
  EXPECT_EQ(cast_error(str_to_dt, std::string(41 - dt.size(), ' ') + dt), 607);
  EXPECT_EQ(cast_error(str_to_date, std::string(41, ' ')), 607);

  ServerZone z(28800);
  const std::string dtz = "2020-01-01 10:00:00 +05:30";
  src = text(std::string(48 - dtz.size(), ' ') + dtz);
  str_to_dtz(&src, -1, &out);
  EXPECT_EQ(dtz_val(&out).zone, 330);
  EXPECT_EQ(dtz_val(&out).instant, 1577872800000000LL - 330LL * 60000000);
  EXPECT_EQ(cast_error(str_to_dtz, std::string(49 - dtz.size(), ' ') + dtz), 607);

  src = text(std::string(32 - 8, ' ') + "12:30:45");
  str_to_time(&src, -1, &out);
  EXPECT_EQ(time_val(&out), 45045000);
  EXPECT_EQ(cast_error(str_to_time, std::string(33 - 8, ' ') + "12:30:45"), 607);
}

TEST(DtCast, LiteralForms) {
  const struct {
    CastFn fn;
    const char *text;
    int64_t value;  // the DATE or DATETIME count
    int error;
  } cases[] = {
      {str_to_date, "date '2020-01-01'", kDay20200101, 0},
      {str_to_date, "  DATETIME '2020-01-01'  ", kDay20200101, 0},  // DATE matches four letters
      {str_to_date, "date 2020-01-01", 0, 608},                     // no quotes
      {str_to_date, "DATE '2020-01-01", 0, 608},                    // no closing quote
      {str_to_date, "DATE '2020-01-01' x", 0, 608},
      {str_to_date, "date 2020-01-01'", 0, 608},  // the value would be empty of quotes
      {str_to_dt, "TIMESTAMP '2020-01-01 10:00:09'", 1577872809000000LL, 0},
      {str_to_dt, "datetime '2020-01-01 10:00:09' ", 1577872809000000LL, 0},
      {str_to_dt, "DATE '2020-01-01'", 0, 608},  // DATE opens no DATETIME literal
  };
  for (const auto &c : cases) {
    ZPVar src = text(c.text), out{};
    const int err = raised([&] { c.fn(&src, -1, &out); });
    EXPECT_EQ(err, c.error) << c.text;
    if (err != 0 || c.error != 0) continue;
    EXPECT_EQ(c.fn == str_to_date ? date_val(&out) : dt_val(&out), c.value) << c.text;
  }
  ServerZone z(28800);
  ZPVar src = text("DATE '2020-01-01'"), out{};
  str_to_dtz(&src, -1, &out);
  EXPECT_EQ(dtz_val(&out).instant, kUs20200101 - 28800LL * 1000000);
}

// A text without a zone is local time of the server's zone; one with a zone
// keeps it.
TEST(DtCast, TextToDatetimeWithTimeZone) {
  ServerZone z(28800);
  ZPVar src = text("2020-01-01 08:00:00"), out{};
  str_to_dtz(&src, -1, &out);
  EXPECT_EQ(out.len, 10u);
  EXPECT_EQ(dtz_val(&out).instant, kUs20200101);
  EXPECT_EQ(dtz_val(&out).zone, 480);
  src = text("2020-01-01 10:00:00 -04:30");
  dtz_in(&src, -1, &out);
  EXPECT_EQ(dtz_val(&out).instant, 1577872800000000LL + 270LL * 60000000);
  EXPECT_EQ(dtz_val(&out).zone, -270);
  // A zone of the server west of UTC that is not whole minutes.
  ServerZone w(-12345);
  src = text("2020-01-01 00:00:00");
  str_to_dtz(&src, -1, &out);
  EXPECT_EQ(dtz_val(&out).instant, kUs20200101 + 12345LL * 1000000);
  EXPECT_EQ(dtz_val(&out).zone, -205);
}

TEST(DtCast, MalformedText) {
  EXPECT_EQ(cast_error(str_to_date, "2023-02-29"), 608);
  EXPECT_EQ(cast_error(str_to_date, "date 2020-01-01"), 608);
  EXPECT_EQ(cast_error(str_to_dt, "2020-01-01 25:00:00"), 608);
  EXPECT_EQ(cast_error(str_to_time, "24:00:00"), 608);
  EXPECT_EQ(cast_error(str_to_time, "TIME 10:20:30"), 608);
}

TEST(DtCast, TimeOfDayText) {
  const struct {
    const char *text;
    int digits;
    int ms;  // -1: refused with 608
  } cases[] = {
      {"12:30", -1, 45000000},        {":15", -1, 900000},          {"23:59:59.9999", 6, 86399999},
      {"10:20:30.1239", 3, 37230123}, {"10:20:30.1239", 0, 37230000}, {"10:20:30.5", 9, 37230500},
      {" \t12:30:00\r\n", -1, 45000000}, {"12:30:", -1, 45000000},     {"1:2:3", -1, 3723000},
      {"12.30", -1, -1},              {"24:00:00", -1, -1},         {"12:60", -1, -1},
      {"12:30:60", -1, -1},           {"123:00", -1, -1},           {"12:30 x", -1, -1},
      {"", -1, -1},
  };
  for (const auto &c : cases) {
    int ms = -2;
    const int err = raised([&] { ms = str2time(c.text, c.digits); });
    if (c.ms < 0) {
      EXPECT_EQ(err, 608) << c.text;
    } else {
      EXPECT_EQ(err, 0) << c.text;
      EXPECT_EQ(ms, c.ms) << c.text;
    }
  }
  ZPVar src = text("TIME '10:20:30.123'"), out{};
  str_to_time(&src, -1, &out);
  EXPECT_EQ(time_val(&out), 37230123);
  EXPECT_EQ(out.len, 4u);
  src = text("10:20:30.1239");
  time_in(&src, 0, &out);
  EXPECT_EQ(time_val(&out), 37230000);
}

TEST(DtCast, BetweenTheTypes) {
  ZPVar src = i8_cell(-1), out{};
  dt_to_date(&src, -1, &out);
  EXPECT_EQ(date_val(&out), -1);
  dt_to_time(&src, -1, &out);
  EXPECT_EQ(time_val(&out), 86399999);
  src = i8_cell(-86400000000LL);  // midnight stays on its own day
  dt_to_date(&src, -1, &out);
  EXPECT_EQ(date_val(&out), -1);
  dt_to_time(&src, -1, &out);
  EXPECT_EQ(time_val(&out), 0);
  src = i8_cell(1577872809123456LL);
  dt_to_date(&src, -1, &out);
  EXPECT_EQ(date_val(&out), kDay20200101);
  dt_to_time(&src, -1, &out);
  EXPECT_EQ(time_val(&out), 36009123);

  src = i4_cell(kDay20200101);
  date_to_dt(&src, -1, &out);
  EXPECT_EQ(dt_val(&out), kUs20200101);
  EXPECT_EQ(out.len, 8u);

  ServerZone z(28800);
  src = i8_cell(kUs20200101);
  dt_to_dtz(&src, -1, &out);
  EXPECT_EQ(dtz_val(&out).instant, kUs20200101 - 28800LL * 1000000);
  EXPECT_EQ(dtz_val(&out).zone, 480);
  // A year above 9999 cannot be split into fields.
  src = i8_cell(2932897LL * 86400000000LL);
  EXPECT_EQ(raised([&] { dt_to_dtz(&src, -1, &out); }), 608);

  ZPVar null{};
  for (CastFn fn : {date_to_dt, dt_to_date, dt_to_time, dt_to_dtz}) {
    out.flags = VAR_NOTNULL;
    fn(&null, -1, &out);
    EXPECT_TRUE(var_is_null(&out));
  }
}

// The bytes are the stored form of the target, copied: the result never
// shares the source's storage.
TEST(DtCast, FromBinary) {
  const unsigned char four[4] = {0x56, 0x47, 0x00, 0x00};  // 18262 little-endian
  ZPVar src{}, out{};
  var_set_bytes(&src, four, 4);
  bin_to_date(&src, -1, &out);
  EXPECT_EQ(date_val(&out), kDay20200101);
  for (int n : {0, 3, 5, 8}) {
    std::string b(static_cast<size_t>(n), '\1');
    ZPVar s = text(b);
    EXPECT_EQ(raised([&] { bin_to_date(&s, -1, &out); }), 71) << n;
  }
  src = i8_cell(kUs20200101);
  bin_to_dt(&src, -1, &out);
  EXPECT_EQ(dt_val(&out), kUs20200101);
  EXPECT_EQ(raised([&] { bin_to_dtz(&src, -1, &out); }), 71);

  char ten[10];
  const int64_t instant = kUs20200101;
  const int16_t zone = 480;
  std::memcpy(ten, &instant, 8);
  std::memcpy(ten + 8, &zone, 2);
  src = text(std::string(ten, 10));
  bin_to_dtz(&src, -1, &out);
  EXPECT_EQ(out.len, 10u);
  EXPECT_NE(var_data(&out), var_data(&src));
  std::memset(src.buf, 0, 10);  // the source changes; the result does not
  EXPECT_EQ(dtz_val(&out).instant, instant);
  EXPECT_EQ(dtz_val(&out).zone, 480);
  var_free(&src);
  var_free(&out);
}

// Array texts are read by the array module, each item by the type's own
// reader: a date is no time of day (608).
TEST(DtCast, TextToArraysReachTheArrayModule) {
  const struct {
    CastFn fn;
    int err;
  } cases[] = {{cast_str_to_date_array, 0}, {cast_str_to_time_array, 608}, {cast_str_to_datet_array, 0},
               {cast_str_to_datetz_array, 0}};
  for (const auto &k : cases) {
    ZPVar out{}, empty = text("");
    out.flags = VAR_NOTNULL;
    k.fn(&empty, 0, &out);
    EXPECT_TRUE(var_is_null(&out));
    EXPECT_EQ(cast_error(k.fn, "{2020-01-01}", 0), k.err);
  }
}

}  // namespace dt_cast_test
