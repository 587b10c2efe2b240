// TIME WITH TIME ZONE at the handler level: the text parser and the text
// form, the cast from CHAR (literal form, length limit), compare, the wire
// forms, import and restore, interval arithmetic, the field getters, ROUND
// and TRUNC, DATE_PART, TO_CHAR and TIME_FORMAT, and MIN and MAX. The
// millisecond counts are worked out by hand in the comments (local time
// minus the zone in minutes times 60000).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "frame/containers.h"
#include "frame/memctx.h"
#include "frame/params.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "test_lob_dbc.h"
#include "test_raised.h"
#include "value_cells.h"
#include "types/cast.h"
#include "types/cast_funcs.h"
#include "types/datetime/dt_type.h"
#include "types/datetime/timez.h"
#include "types/datetime/timez_fn.h"
#include "types/type_table.h"

namespace timez_test {

using cells::i4;
using cells::i8;
using cells::text;
using cells::text_of;

using lobtest::be16;
using lobtest::be32;
using lobtest::TestConn;

// Cell values are 32-bit milliseconds, so kHour and kMin are 32-bit too. DAY TO SECOND intervals
// count 64-bit microseconds, and one hour of them, 3600000000, already exceeds an int32_t.
constexpr int32_t kHour = 3600000;
constexpr int32_t kMin = 60000;
constexpr int64_t kUsHour = 3600000000LL;

// Takes the UTC time, not the local one: 10:00+08:00 is tz(2 * kHour, 480), since 10 h minus 480
// minutes is 2 h. The zone is in minutes east of UTC.
ZPVar tz(int32_t utc_ms, int16_t zone) {
  ZPVar v{};
  timez_set(&v, utc_ms, zone);
  return v;
}

// Calls fn on argument cells; the result cell, or the error number.
struct Call {
  ZPVar out{};
  int error = 0;
  // Takes over the argument cells and frees them itself, so pass cells that nothing else will
  // free. raised() turns an error into a number, which lets the freeing loop run after a failed
  // call as well.
  Call(SysFuncFn fn, std::vector<ZPVar> args) {
    SysFuncArgs sa{static_cast<int>(args.size()), nullptr, args.data()};
    out.flags = VAR_NOTNULL;  // a NULL result must clear it
    error = raised([&] { fn(&sa, &out); });
    for (ZPVar &a : args) var_free(&a);
  }
  ~Call() { var_free(&out); }
  // False after an error too, so a call that raised is not mistaken for one that returned NULL.
  bool null() const { return error == 0 && var_is_null(&out); }
  // The readers below check neither error nor NULL. Test those first wherever the call may fail,
  // because the cell then holds no result to read.
  int32_t i4v() const { return dt_read_i4(var_data(&out)); }
  int64_t i8v() const { return dt_read_i8(var_data(&out)); }
  double r8v() const {
    double x;
    std::memcpy(&x, var_data(&out), sizeof x);
    return x;
  }
  TimezVal z() const { return timez_val(&out); }
  std::string s() const { return text_of(out); }
};

// The cast from CHAR: the stored value, or the error number.
struct Cast {
  ZPVar out{};
  int error = 0;
  // digits is the number of fraction digits to keep; the tests pass -1 to set no limit. The source
  // cell is freed whether or not the cast raised.
  Cast(const std::string &s, int digits) {
    ZPVar src = text(s);
    error = raised([&] { str_to_timez(&src, digits, &out); });
    var_free(&src);
  }
  ~Cast() { var_free(&out); }
  TimezVal z() const { return timez_val(&out); }
};

// Brings up the engine tables once for the suite and pins the server zone for each test, because
// text without a zone is read in the server's zone and its UTC value would otherwise depend on the
// machine.
class Timez : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    init_mem_mgr();
    // Whatever the table setup prints is captured and dropped, which keeps it out of the test
    // report.
    testing::internal::CaptureStdout();
    init_dtype_tab();
    init_converts_map();
    testing::internal::GetCapturedStdout();
  }
  // The server's zone is GMT+08:00 in every test.
  void SetUp() override {
    // Clears an error number left on the thread by an earlier test, so that each test starts from
    // zero.
    curr_thd()->err_no = 0;
    saved_zone_ = g_sys_timez;
    // The server zone is held in seconds, unlike the zone inside a value, which is in minutes:
    // 28800 here shows up as 480 in the cells.
    g_sys_timez = 8 * 3600;
  }
  // The zone is a global, so it is put back for other suites that run in the same process.
  void TearDown() override { g_sys_timez = saved_zone_; }
  int saved_zone_ = 0;
};

// ---- parsing and the text form ---------------------------------------------------------

TEST_F(Timez, ParserCases) {
  // Fractions are cut, not rounded: 23:59:59.9999 with 2 digits gives 86399000 + 990 = 86399990,
  // and with 3 or more gives 86399999, so it cannot spill into 24:00. Accepted zones run from
  // -12:59 to +14:59, that is -779 to 899 minutes, which leaves 9999 free as the mark for no zone.
  const struct {
    const char *text;
    int digits;
    int32_t local;  // milliseconds of the day
    int zone;       // minutes; 9999: no zone in the text
    int error;
  } cases[] = {
      {"10:00", -1, 10 * kHour, 9999, 0},
      {"10:", -1, 10 * kHour, 9999, 0},
      {" \t10:05:07\r\n", -1, 10 * kHour + 5 * kMin + 7000, 9999, 0},
      {":", -1, 0, 9999, 0},  // every field may be left out
      {"10:00:00 +08:00", -1, 10 * kHour, 480, 0},
      {"10:00:00+8", -1, 10 * kHour, 480, 0},
      {"10:00-05:30", -1, 10 * kHour, -330, 0},
      {"10:00:00 -12:59 ", -1, 10 * kHour, -779, 0},
      {"10:00:00+14:59", -1, 10 * kHour, 899, 0},
      {"10:00:00-0", -1, 10 * kHour, 0, 0},
      // fraction digits: those kept, cut to milliseconds
      {"23:59:59.9999", 3, 86399999, 9999, 0},
      {"23:59:59.9999", 6, 86399999, 9999, 0},
      {"23:59:59.9999", -1, 86399999, 9999, 0},
      {"23:59:59.9999", 2, 86399990, 9999, 0},
      {"23:59:59.9999", 0, 86399000, 9999, 0},
      {"00:00:00.05", -1, 50, 9999, 0},
      // refused
      {"10", -1, 0, 0, 608},
      {"", -1, 0, 0, 608},
      {"24:00", -1, 0, 0, 608},
      {"10:60", -1, 0, 0, 608},
      {"10:00:60", -1, 0, 0, 608},
      {"100:00", -1, 0, 0, 608},
      {"10:00:00+15:00", -1, 0, 0, 608},
      {"10:00:00-13:00", -1, 0, 0, 608},
      {"10:00:00 x", -1, 0, 0, 608},
      {"10:00:00+08:00 x", -1, 0, 0, 608},
      {"10:00:00+08:00:00", -1, 0, 0, 608},
  };
  for (const auto &k : cases) {
    TimezText t{};
    EXPECT_EQ(raised([&] { t = str2timez(k.text, k.digits); }), k.error) << k.text;
    // On an error t was not assigned, so there is nothing to compare.
    if (k.error != 0) continue;
    EXPECT_EQ(t.local_ms, k.local) << k.text;
    EXPECT_EQ(t.has_zone, k.zone != 9999) << k.text;
    if (k.zone != 9999) {
      EXPECT_EQ(t.zone, k.zone) << k.text;
    }
  }
}

TEST_F(Timez, CastFromTextStoresUtcAndZone) {
  // The stored time is local minus zone: 10:00 at -05:30 is 36000000 + 19800000 = 55800000. With a
  // positive zone the result can be negative, and it is kept that way.
  const struct {
    std::string text;
    int32_t utc;
    int zone;
    int error;
  } cases[] = {
      // no zone: the server's (+08:00), 10:00 - 8 h
      {"10:00", 2 * kHour, 480, 0},
      {"10:00:00+08:00", 2 * kHour, 480, 0},
      {"02:00:00-00:00", 2 * kHour, 0, 0},
      // 10:00 + 5:30
      {"10:00:00-05:30", 15 * kHour + 30 * kMin, -330, 0},
      // 01:00 - 8 h lies before midnight UTC: not reduced
      {"01:00:00+08:00", -7 * kHour, 480, 0},
      // the literal form, any letter case, blanks around
      {"TIME '10:00:00+08:00'", 2 * kHour, 480, 0},
      {"  time'10:00:00+08:00'  ", 2 * kHour, 480, 0},
      {"TIME 10:00", 0, 0, 608},
      {"TIME '10:00", 0, 0, 608},
      {"TIME '10:00' x", 0, 0, 608},
      // exactly 32 bytes are read whole: the last digit of the zone counts
      // (10:00:00.123 at +08:30 is 01:30:00.123 UTC)
      {"10:00:00.12345678901234567+08:30", 1 * kHour + 30 * kMin + 123, 510, 0},
      {"10:00:00.123456789012345678+08:30", 0, 0, 607},
  };
  for (const auto &k : cases) {
    // Three fraction digits for every row, so the long fraction .12345678901234567 counts as 123
    // ms.
    Cast c(k.text, 3);
    EXPECT_EQ(c.error, k.error) << k.text;
    if (k.error != 0) continue;
    // Four bytes of UTC milliseconds and two bytes of zone.
    EXPECT_EQ(c.out.len, 6u) << k.text;
    EXPECT_EQ(c.z().utc_ms, k.utc) << k.text;
    EXPECT_EQ(c.z().zone, k.zone) << k.text;
  }
  // Guards the hand-typed row above: 8 characters of time, a point, 17 digits and 6 of zone make
  // 32. The row with one more digit is 33 long and gets 607.
  ASSERT_EQ(std::string("10:00:00.12345678901234567+08:30").size(), 32u);

  // A NULL source and an empty text both cast to NULL; the empty one is not the error 608 that the
  // parser itself raises for it.
  ZPVar null_src{}, empty = text(""), out{};
  str_to_timez(&null_src, -1, &out);
  EXPECT_TRUE(var_is_null(&out));
  // Marks the cell as not NULL first, so the next check proves that the cast cleared the flag
  // rather than left it from the call before.
  out.flags = VAR_NOTNULL;
  str_to_timez(&empty, -1, &out);
  EXPECT_TRUE(var_is_null(&out));
  var_free(&empty);
}

TEST_F(Timez, TextFormWritesTheWrappedLocalTime) {
  // Local time is utc plus zone, brought into one day by whole days. For -100000000, adding two
  // days gives 72800000, which is 20:13:20; 596 hours are 24 days and 20 hours, so 20:00:00. A
  // fraction is written only when it is not zero, then with three digits, and a zero zone is
  // written as -00:00.
  const struct {
    int32_t utc;
    int16_t zone;
    const char *text;
  } cases[] = {
      {2 * kHour, 480, "10:00:00+08:00"},
      {-7 * kHour, 480, "01:00:00+08:00"},
      {0, 0, "00:00:00-00:00"},
      {15 * kHour + 30 * kMin, -330, "10:00:00-05:30"},
      {2 * kHour + 50, 480, "10:00:00.050+08:00"},
      // beyond one day either way: reduced into 0..86399999
      {25 * kHour, 0, "01:00:00-00:00"},
      {-1, 0, "23:59:59.999-00:00"},
      {-100000000, 0, "20:13:20-00:00"},
      {2145600000, 0, "20:00:00-00:00"},  // 596 hours
      {0, -779, "11:01:00-12:59"},
      {0, 899, "14:59:00+14:59"},
  };
  for (const auto &k : cases) {
    char out[TIMEZ_TEXT_CAP];
    ZPVar v = tz(k.utc, k.zone);
    // The return value is the text length without the closing zero byte.
    EXPECT_EQ(timez2s(var_data(&v), out), static_cast<int>(std::strlen(k.text)));
    EXPECT_STREQ(out, k.text);
  }
  // a parsed text written back
  Cast c("10:00:00.05+08:00", -1);
  char out[TIMEZ_TEXT_CAP];
  timez2s(var_data(&c.out), out);
  EXPECT_STREQ(out, "10:00:00.050+08:00");
}

// Every value's text form reads back to the same local time and zone.
TEST_F(Timez, TextFormParsesBack) {
  // A fixed seed, so a failure comes back with the same values on the next run.
  std::mt19937 rng(12);
  // The span of UTC times that a local time within one day can have: 0 minus 899 minutes is
  // -53940000, and 86399999 plus 779 minutes is 133139999.
  std::uniform_int_distribution<int32_t> ms(-53940000, 133139999);
  std::uniform_int_distribution<int> zone(-779, 899);
  for (int i = 0; i < 2000; ++i) {
    const TimezVal v{ms(rng), static_cast<int16_t>(zone(rng))};
    ZPVar cell = tz(v.utc_ms, v.zone);
    char out[TIMEZ_TEXT_CAP];
    timez2s(var_data(&cell), out);
    Cast back(out, -1);
    ASSERT_EQ(back.error, 0) << out;
    EXPECT_EQ(back.z().zone, v.zone) << out;
    // utc_ms itself may differ after the round trip, because the text does not carry the day: 25 h
    // at zone 0 is written 01:00:00 and reads back as 1 h. Only the wrapped local times can be
    // compared.
    EXPECT_EQ(timez_local_wrapped(back.z()), timez_local_wrapped(v)) << out;
  }
}

// ---- compare, descriptors, wire forms, import, restore --------------------------------------

TEST_F(Timez, CompareByUtcAlone) {
  // a and b are one instant in two zones. early has the later local time, 01:00 against 00:00, yet
  // is the earlier instant, so a compare by local time would fail here.
  ZPVar a = tz(2 * kHour, 480), b = tz(2 * kHour, 0), early = tz(-7 * kHour, 480), zero = tz(0, 0);
  const char *pa = var_data(&a), *pb = var_data(&b), *pe = var_data(&early), *pz = var_data(&zero);
  EXPECT_EQ(timez_cmp(pa, 6, pb, 6), 0);  // 10:00+08:00 = 02:00-00:00
  EXPECT_EQ(timez_cmp(pe, 6, pz, 6), -1);  // 01:00+08:00 < 00:00-00:00
  EXPECT_EQ(timez_cmp(pz, 6, pe, 6), 1);
  EXPECT_EQ(timez_cmp(nullptr, 0, nullptr, 0), 0);
  // NULL sorts after a value, and two NULLs are equal.
  EXPECT_EQ(timez_cmp(nullptr, 0, pa, 6), 1);
  EXPECT_EQ(timez_cmp(pa, 6, nullptr, 0), -1);

  const struct {
    SysFuncFn fn;
    bool eq, lt;  // results for (a, b) equal instants and for (early, zero)
  } ops[] = {
      {timez_e_cmp, true, false}, {timez_ne_cmp, false, true}, {timez_l_cmp, false, true},
      {timez_le_cmp, true, true}, {timez_g_cmp, false, false}, {timez_ge_cmp, true, false},
  };
  for (const auto &o : ops) {
    // The truth value is read from the first byte stored inline in the result cell.
    EXPECT_EQ(Call(o.fn, {tz(2 * kHour, 480), tz(2 * kHour, 0)}).out.val.bytes[0], o.eq ? 1 : 0);
    EXPECT_EQ(Call(o.fn, {tz(-7 * kHour, 480), tz(0, 0)}).out.val.bytes[0], o.lt ? 1 : 0);
    EXPECT_TRUE(Call(o.fn, {ZPVar{}, tz(0, 0)}).null());
  }
  // BETWEENxy(v, lo, hi) at both bounds
  const struct {
    // The first digit of the name says whether the lower bound is included, the second whether the
    // upper one is.
    SysFuncFn fn;
    bool at_lo, at_hi;
  } betweens[] = {
      {timez_between00, false, false},
      {timez_between01, false, true},
      {timez_between10, true, false},
      {timez_between11, true, true},
  };
  for (const auto &k : betweens) {
    // The value equals the bound in UTC but has another zone, so this also shows that the zone
    // plays no part in the range test.
    EXPECT_EQ(Call(k.fn, {tz(0, 480), tz(0, 0), tz(kHour, 0)}).out.val.bytes[0], k.at_lo ? 1 : 0);
    EXPECT_EQ(Call(k.fn, {tz(kHour, -60), tz(0, 0), tz(kHour, 0)}).out.val.bytes[0], k.at_hi ? 1 : 0);
    EXPECT_EQ(Call(k.fn, {tz(1, 0), tz(0, 0), tz(kHour, 0)}).out.val.bytes[0], 1);
    // A NULL bound makes the result NULL even though the value passes the other bound.
    EXPECT_TRUE(Call(k.fn, {tz(1, 0), tz(0, 0), ZPVar{}}).null());
  }
  var_free(&a);
  var_free(&b);
  var_free(&early);
  var_free(&zero);
}

TEST_F(Timez, DescriptorsCarryTheTypesOperations) {
  const TType *t = SysTypeTz;
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t->name, "TIME WITH TIME ZONE");
  EXPECT_EQ(t->type_id, 12);
  EXPECT_EQ(t->fixed_size, 6);
  EXPECT_EQ(t->compare, timez_cmp);
  EXPECT_EQ(t->output, timez_output);
  EXPECT_EQ(t->in, timez_in);
  EXPECT_EQ(t->out, timez_out);
  EXPECT_EQ(t->import, timez_import);
  EXPECT_EQ(t->modify, timez_modify);
  EXPECT_EQ(t->restore, timez_restore);
  // static_cast checks nothing at run time: it relies on SysTypeTzArr really pointing to an array
  // descriptor, which holds fields such as the delimiter and the cast from text.
  const TArrType *a = static_cast<const TArrType *>(SysTypeTzArr);
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(a->name, "TIME WITH TIME ZONE[]");
  EXPECT_EQ(a->type_id, 10012);
  EXPECT_EQ(a->fixed_size, 16);
  EXPECT_EQ(a->base_type_id, TID_ARRAY);
  EXPECT_EQ(a->is_large, 1);
  EXPECT_EQ(a->delimiter, ',');
  // The array type shares the scalar's in function but has its own import and restore.
  EXPECT_EQ(a->in, timez_in);
  EXPECT_EQ(a->import, timez_import_arr);
  EXPECT_EQ(a->restore, timez_restore_arr);
  EXPECT_EQ(a->cast_from_text, cast_str_to_timez_array);
}

TEST_F(Timez, WireFormsInBothModes) {
  // Built by count, since a string literal would end at its first zero byte.
  const std::string zero4(4, '\0');
  // Both modes start with a four-byte length. Binary then sends 6 bytes, the time and the zone
  // with the high byte first; text mode sends 14 characters, or 18 with a fraction. NULL is a zero
  // length with nothing after it. Negative numbers are cast to unsigned to get their two's
  // complement bits.
  const struct {
    ZPVar v;
    std::string binary, text;
  } cases[] = {
      {tz(2 * kHour, 480), be32(6) + be32(7200000) + be16(480), be32(14) + "10:00:00+08:00"},
      {tz(-7 * kHour, 480), be32(6) + be32(static_cast<uint32_t>(-25200000)) + be16(480),
       be32(14) + "01:00:00+08:00"},
      {tz(15 * kHour + 30 * kMin + 5, -330), be32(6) + be32(55800005) + be16(static_cast<uint16_t>(-330)),
       be32(18) + "10:00:00.005-05:30"},
      {tz(0, 0), be32(6) + zero4 + be16(0), be32(14) + "00:00:00-00:00"},
      {ZPVar{}, zero4, zero4},
  };
  for (const auto &k : cases) {
    for (bool char_mode : {false, true}) {
      // A new connection for each pass, so that c.out holds the bytes of this value only.
      TestConn c;
      c.dbc.result_char = char_mode ? 1 : 0;
      ZPVar v = k.v;
      timez_output(&v, &c.dbc);
      EXPECT_EQ(c.out, char_mode ? k.text : k.binary);
    }
  }
}

TEST_F(Timez, LiteralTextImportRestore) {
  ZPVar v = tz(-7 * kHour, 480);
  XString lit;
  const char *cursor = var_data(&v);
  // The cursor moves past the 6 bytes it has read, so a caller can go on to whatever follows the
  // value.
  timez_modify(&lit, &cursor, 0);
  EXPECT_EQ(cursor, var_data(&v) + 6);
  char *s = lit.tostr();
  EXPECT_STREQ(s, "'01:00:00+08:00'");
  mc_free(s);

  // import: into the owned buffer, a zero byte after the 6 value bytes
  ZPVar r{};
  // With 2 digits kept, .1234 becomes 120 ms; 10:00 at -05:30 is 55800000, which gives 55800120.
  const char field[] = "10:00:00.1234-05:30";
  timez_import(field, 2, static_cast<int>(std::strlen(field)), 0, &r);
  ASSERT_FALSE(var_is_null(&r));
  EXPECT_EQ(r.len, 6u);
  EXPECT_TRUE(r.flags & VAR_BYPTR);
  EXPECT_EQ(var_data(&r)[6], 0);
  EXPECT_EQ(timez_val(&r).utc_ms, 55800120);  // two fraction digits kept
  EXPECT_EQ(timez_val(&r).zone, -330);
  // The same cell is imported into again and again, so a new value, and later a NULL, must fully
  // replace the old one.
  timez_import("02:00", -1, 5, 0, &r);
  EXPECT_EQ(timez_val(&r).utc_ms, -6 * kHour);  // the server's zone
  EXPECT_EQ(timez_val(&r).zone, 480);
  EXPECT_EQ(raised([&] { timez_import("24:00", -1, 5, 0, &r); }), 608);
  timez_import("", -1, 0, 0, &r);
  EXPECT_TRUE(var_is_null(&r));

  // restore: the bytes as they are
  timez_restore(var_data(&v), &r, 6, nullptr);
  EXPECT_EQ(r.len, 6u);
  EXPECT_EQ(std::memcmp(var_data(&r), var_data(&v), 6), 0);
  var_free(&r);
  var_free(&v);
}

TEST_F(Timez, CastToText) {
  ZPVar v = tz(2 * kHour + 50, 480), r{};
  // Length 0 sets no limit. The 18 used below is exactly the length of this text, so it still
  // fits.
  timez_to_str(&v, 0, &r);
  EXPECT_EQ(text_of(r), "10:00:00.050+08:00");
  timez_out(&v, 18, &r);
  EXPECT_EQ(text_of(r), "10:00:00.050+08:00");
  const bool saved = str_trunc_warning;
  // With the flag off, cutting the text to 5 characters is an error. The flag is global, hence the
  // save and restore around the call.
  str_trunc_warning = false;
  EXPECT_EQ(raised([&] { timez_to_str(&v, 5, &r); }), 963);
  str_trunc_warning = saved;
  ZPVar null_v{};
  timez_to_str(&null_v, 0, &r);
  EXPECT_TRUE(var_is_null(&r));
  var_free(&r);
  var_free(&v);
}

// ---- arithmetic ------------------------------------------------------------------------------

TEST_F(Timez, IntervalArithmetic) {
  // DAY TO SECOND wraps and HOUR does not: 23 h plus 2 h gives 1 h in the first row, but 25 h with
  // timez_add_th. The limits follow from INT32_MAX, 2147483647: 596 hours are 2145600000 and fit,
  // 597 are 2149200000 and do not; likewise 35791 minutes fit and 35792 do not. The rows with
  // 999999999 hours need the product in 64 bits, or it could wrap back into range unnoticed.
  const struct {
    SysFuncFn fn;
    ZPVar iv;
    int32_t utc;  // of the value, zone +08:00
    int32_t want;
    int error;
  } cases[] = {
      // DAY TO SECOND: moved, then wrapped into one day
      {timez_add_tl, i8(2 * kUsHour), 23 * kHour, kHour, 0},
      {timez_add_tl, i8(20 * kUsHour), -7 * kHour, 13 * kHour, 0},
      {timez_sub_tl, i8(2000000), 1000, 86399000, 0},
      {timez_add_tl, i8(1999), 0, 1, 0},  // microseconds cut toward zero
      {timez_sub_tl, i8(1999), 5, 4, 0},
      {timez_add_tl, i8(-1999), 5, 4, 0},
      {timez_add_tl, i8(3 * 86400000000LL + 1000), 0, 1, 0},
      // HOUR and MINUTE: not wrapped, 380 outside the 32-bit range
      {timez_add_th, i4(2), 23 * kHour, 25 * kHour, 0},
      {timez_sub_th, i4(2), kHour, -kHour, 0},
      {timez_add_th, i4(596), 0, 2145600000, 0},
      {timez_add_th, i4(597), 0, 0, 380},
      {timez_sub_th, i4(597), 0, 0, 380},
      {timez_add_th, i4(999999999), 0, 0, 380},
      {timez_add_th, i4(-999999999), 0, 0, 380},
      {timez_add_tmi, i4(90), 0, 90 * kMin, 0},
      {timez_sub_tmi, i4(-90), 0, 90 * kMin, 0},
      {timez_add_tmi, i4(35791), 0, 2147460000, 0},
      {timez_add_tmi, i4(35792), 0, 0, 380},
      {timez_sub_tmi, i4(35792), 0, 0, 380},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const auto &k = cases[i];
    Call c(k.fn, {tz(k.utc, 480), k.iv});
    EXPECT_EQ(c.error, k.error) << "case " << i;
    if (k.error != 0) continue;
    EXPECT_EQ(c.z().utc_ms, k.want) << "case " << i;
    EXPECT_EQ(c.z().zone, 480) << "case " << i;
  }
  // the difference in microseconds, either way, with no range check
  EXPECT_EQ(Call(timez_sub_timez, {tz(2 * kHour, 480), tz(0, 0)}).i8v(), 7200000000LL);
  EXPECT_EQ(Call(timez_sub_timez, {tz(0, 0), tz(2 * kHour, -60)}).i8v(), -7200000000LL);
  // The widest difference, 4294967295 ms, does not fit 32 bits, so the operands must be widened
  // before the subtraction.
  EXPECT_EQ(Call(timez_sub_timez, {tz(INT32_MAX, 0), tz(INT32_MIN, 0)}).i8v(), 4294967295000LL);
  EXPECT_TRUE(Call(timez_add_th, {tz(0, 0), ZPVar{}}).null());
  EXPECT_TRUE(Call(timez_sub_timez, {ZPVar{}, tz(0, 0)}).null());
}

// ---- fields ----------------------------------------------------------------------------------

TEST_F(Timez, FieldsOfTheLocalTime) {
  // Each field comes from the local time wrapped into one day: -596 hours is -24 days and -20
  // hours, so hour 4. micro holds the fraction alone, 250000, while xsecond holds seconds and
  // fraction together, 30.25.
  const struct {
    int32_t utc;
    int16_t zone;
    int hour, minute, second, micro;
    double xsecond;
    int32_t time;
  } cases[] = {
      // 10:29:30.250-05:30
      {10 * kHour + 29 * kMin + 30250 + 330 * kMin, -330, 10, 29, 30, 250000, 30.25, 37770250},
      // 01:00:00+08:00
      {-7 * kHour, 480, 1, 0, 0, 0, 0.0, kHour},
      // 00:00 UTC at -05:30 is 18:30 the day before
      {0, -330, 18, 30, 0, 0, 0.0, 66600000},
      // after INTERVAL HOUR arithmetic: 596 hours and -596 hours
      {2145600000, 0, 20, 0, 0, 0, 0.0, 72000000},
      {-2145600000, 0, 4, 0, 0, 0, 0.0, 14400000},
      // local time past midnight the next day: 23:00 UTC at +08:00
      {23 * kHour + 1, 480, 7, 0, 0, 1000, 0.001, 7 * kHour + 1},
  };
  for (const auto &k : cases) {
    EXPECT_EQ(Call(timez_get_hour, {tz(k.utc, k.zone)}).i4v(), k.hour) << k.utc;
    EXPECT_EQ(Call(timez_get_minute, {tz(k.utc, k.zone)}).i4v(), k.minute) << k.utc;
    EXPECT_EQ(Call(timez_get_second_i4, {tz(k.utc, k.zone)}).i4v(), k.second) << k.utc;
    EXPECT_EQ(Call(timez_get_microsecond, {tz(k.utc, k.zone)}).i4v(), k.micro) << k.utc;
    EXPECT_DOUBLE_EQ(Call(timez_get_second, {tz(k.utc, k.zone)}).r8v(), k.xsecond) << k.utc;
    Call t(timez_get_time, {tz(k.utc, k.zone)});
    // The result is a plain TIME, four bytes with no zone.
    EXPECT_EQ(t.out.len, 4u);
    EXPECT_EQ(t.i4v(), k.time) << k.utc;
  }
  for (SysFuncFn fn : {timez_get_hour, timez_get_minute, timez_get_second, timez_get_second_i4,
                       timez_get_microsecond, timez_get_time})
    EXPECT_TRUE(Call(fn, {ZPVar{}}).null());
}

// ---- ROUND and TRUNC ------------------------------------------------------------------------

TEST_F(Timez, RoundAndTrunc) {
  // 10:29:30.500-05:30: L = 37770500, utc_ms = L + 19800000
  const int32_t l = 10 * kHour + 29 * kMin + 30500, off = 330 * kMin;
  // The unit is applied to the local time, not to UTC. At -05:30 the two differ by half an hour,
  // so HH on the UTC value would give another answer. For MI, 30.5 seconds round up to 10:30; for
  // HH, 29 minutes 30.5 seconds round down to 10:00. ROUND refuses an unknown unit, whereas TRUNC
  // refuses the month units and returns the value unchanged for X and the empty text.
  const struct {
    SysFuncFn fn;
    const char *unit;
    int32_t want_local;
    int error;
  } cases[] = {
      {timez_round_t, "MI", 10 * kHour + 30 * kMin, 0},
      {timez_round_t, "minute", 10 * kHour + 30 * kMin, 0},
      {timez_round_t, "HH", 10 * kHour, 0},
      {timez_round_t, "SS", l + 500, 0},
      {timez_round_t, "s", l + 500, 0},
      {timez_round_t, "X", 0, 387},
      {timez_round_t, "", 0, 387},
      {timez_trunc_t, "HOUR", 10 * kHour, 0},
      {timez_trunc_t, "hh24", 10 * kHour, 0},
      {timez_trunc_t, "MI", 10 * kHour + 29 * kMin, 0},
      {timez_trunc_t, "Minute", 10 * kHour + 29 * kMin, 0},
      {timez_trunc_t, "SS", l - 500, 0},
      {timez_trunc_t, "MONTH", 0, 387},
      {timez_trunc_t, "MM", 0, 387},
      {timez_trunc_t, "X", l, 0},  // any other letter keeps the value
      {timez_trunc_t, "", l, 0},
  };
  for (const auto &k : cases) {
    Call c(k.fn, {tz(l + off, -330), text(k.unit)});
    EXPECT_EQ(c.error, k.error) << k.unit;
    if (k.error != 0) continue;
    // The rounded local time is turned back into UTC: 10:30 is 37800000, plus 19800000 is
    // 57600000.
    EXPECT_EQ(c.z().utc_ms, k.want_local + off) << k.unit;
    EXPECT_EQ(c.z().zone, -330) << k.unit;
  }
  // ROUND('10:29:30+00:00', 'MI') is 10:30:00
  EXPECT_EQ(Call(timez_round_t, {tz(10 * kHour + 29 * kMin + 30000, 0), text("MI")}).z().utc_ms,
            10 * kHour + 30 * kMin);
  // without a unit: on utc_ms to the second, the remainder keeping its sign
  const struct {
    // For -1500 the remainder is -500, which is not 500 or more, so it is dropped and ROUND gives
    // -1000, the same as TRUNC.
    int32_t utc, round, trunc;
  } plain[] = {{1500, 2000, 1000}, {1499, 1000, 1000}, {-1500, -1000, -1000}, {-1499, -1000, -1000}};
  for (const auto &k : plain) {
    EXPECT_EQ(Call(timez_round_t1, {tz(k.utc, 60)}).z().utc_ms, k.round) << k.utc;
    EXPECT_EQ(Call(timez_trunc_t1, {tz(k.utc, 60)}).z().utc_ms, k.trunc) << k.utc;
    EXPECT_EQ(Call(timez_round_t1, {tz(k.utc, 60)}).z().zone, 60);
  }
  // 2147483647 leaves 647 ms and would round up to 2147484000, beyond the 32-bit range.
  EXPECT_EQ(Call(timez_round_t1, {tz(INT32_MAX, 0)}).error, 380);
  EXPECT_TRUE(Call(timez_round_t, {tz(0, 0), ZPVar{}}).null());
  EXPECT_TRUE(Call(timez_trunc_t1, {ZPVar{}}).null());
}

// ---- DATE_PART -----------------------------------------------------------------------------

TEST_F(Timez, DatePart) {
  // 10:29:30.250-05:30
  const int32_t utc = 10 * kHour + 29 * kMin + 30250 + 330 * kMin;
  // Both zone parts carry the sign: -330 minutes are -5 hours and -30 minutes, or -19800 seconds.
  // epoch is the UTC time, 57570.25, while hour, minute and second are local. The milliseconds and
  // microsecond units include the whole seconds, 30250 and 30250000, unlike timez_get_microsecond,
  // which gives 250000.
  const struct {
    const char *unit;
    double want;
    int error;
  } cases[] = {
      {"timezone_hour", -5, 0},
      {"timezone_minute", -30, 0},
      {"TimeZone", -19800, 0},
      {"epoch", utc / 1000.0, 0},
      {"hour", 10, 0},
      {"minute", 29, 0},
      {"second", 30.25, 0},
      {"milliseconds", 30250, 0},
      {"microsecond", 30250000, 0},
      {"week", 0, 729},
      {"day", 0, 729},
      {"fortnight", 0, 729},
  };
  for (const auto &k : cases) {
    // The unit comes first here and the value second, the reverse of ROUND and TRUNC.
    Call c(timez_part, {text(k.unit), tz(utc, -330)});
    EXPECT_EQ(c.error, k.error) << k.unit;
    if (k.error == 0) {
      EXPECT_DOUBLE_EQ(c.r8v(), k.want) << k.unit;
    }
  }
  // '10:00:00-05:30'
  EXPECT_DOUBLE_EQ(Call(timez_part, {text("timezone_minute"), tz(55800000, -330)}).r8v(), -30);
  // the fields of L, not wrapped: 23:00 UTC at +08:00 is hour 31
  EXPECT_DOUBLE_EQ(Call(timez_part, {text("hour"), tz(23 * kHour, 480)}).r8v(), 31);
  // An empty unit gives NULL, not the error 729 of an unknown one.
  EXPECT_TRUE(Call(timez_part, {text(""), tz(0, 0)}).null());
  EXPECT_TRUE(Call(timez_part, {text("hour"), ZPVar{}}).null());
}

// ---- TO_CHAR and TIME_FORMAT ---------------------------------------------------------------

TEST_F(Timez, ToCharAndTimeFormat) {
  // 10:29:30.250-05:30 and 01:00:00+08:00
  const int32_t west = 10 * kHour + 29 * kMin + 30250 + 330 * kMin;
  // Both functions add a blank and the zone after the formatted text. In the long mask, four times
  // HH24:MI with three colons is exactly 31 bytes, so the closing SS is cut off and no seconds
  // appear.
  const struct {
    SysFuncFn fn;
    int32_t utc;
    int16_t zone;
    const char *mask;
    const char *want;
    int error;
  } cases[] = {
      {timez2char, west, -330, "HH24:MI:SS", "10:29:30 -05:30", 0},
      {timez2char, west, -330, "HH24:MI:SSSSS", "10:29:30.250 -05:30", 0},
      {timez2char, -7 * kHour, 480, "HH:MI AM", "01:00 AM +08:00", 0},
      {timez2char, 0, 0, "HH24", "00 -00:00", 0},
      // the mask is cut to 31 bytes
      {timez2char, west, -330, "HH24:MI:HH24:MI:HH24:MI:HH24:MISS", "10:29:10:29:10:29:10:29 -05:30", 0},
      // date elements read no date
      {timez2char, west, -330, "YYYY-MM-DD HH24", nullptr, 387},
      {timez2char, west, -330, "HH24 DAY", nullptr, 387},
      {timez2char, west, -330, "DDD", nullptr, 387},
      {timez2char, west, -330, "J", nullptr, 387},
      {timez2char2, west, -330, "%H:%i:%s.%f", "10:29:30.250000 -05:30", 0},
      {timez2char2, -7 * kHour, 480, "%T", "01:00:00 +08:00", 0},
      {timez2char2, west, -330, "%Y %H", nullptr, 387},
      {timez2char2, west, -330, "%M", nullptr, 387},
      {timez2char2, west, -330, "%j", nullptr, 387},
  };
  for (const auto &k : cases) {
    Call c(k.fn, {tz(k.utc, k.zone), text(k.mask)});
    EXPECT_EQ(c.error, k.error) << k.mask;
    // want is a null pointer in the error rows and must not be compared with a string.
    if (k.error == 0) {
      EXPECT_EQ(c.s(), k.want) << k.mask;
    }
  }
  // a format whose text is far longer than 48 bytes comes back whole
  std::string expanded;
  // Each %r writes 11 characters, so 15 of them make 165, and the zone brings the text to 172.
  for (int i = 0; i < 15; ++i) expanded += "10:29:30 AM";
  EXPECT_EQ(Call(timez2char2, {tz(west, -330), text("%r%r%r%r%r%r%r%r%r%r%r%r%r%r%r")}).s(),
            expanded + " -05:30");

  // Without a mask the result is the plain text form, with no blank before the zone.
  EXPECT_EQ(Call(timez2char1, {tz(west, -330)}).s(), "10:29:30.250-05:30");
  EXPECT_TRUE(Call(timez2char2, {tz(0, 0), text("")}).null());
  EXPECT_TRUE(Call(timez2char, {ZPVar{}, text("HH24")}).null());
  EXPECT_TRUE(Call(timez2char1, {ZPVar{}}).null());
}

// ---- MIN and MAX ---------------------------------------------------------------------------

TEST_F(Timez, MinMaxKeepTheFirstOfEqualInstants) {
  using Accum = void (*)(void *, ZPVar *);
  using Merge = void (*)(void *, void *);
  using Result = void (*)(void *, ZPVar *);
  // The four steps of an aggregate, kept together so that MIN and MAX run through the same checks.
  // Call ini before the others, since it is what makes the state bytes valid.
  struct Agg {
    void (*ini)(void *);
    Accum accum;
    Merge merge;
    Result result;
  };
  const Agg min{timez_min_ini, timez_min, timez_min_merge, timez_min_result};
  const Agg max{timez_max_ini, timez_max, timez_max_merge, timez_max_result};
  auto run = [](const Agg &g, std::vector<ZPVar> vals) {
    // Six value bytes and a flag byte that is 1 once a value has been taken. The 0x55 fill makes a
    // state that ini failed to clear show up as a wrong result.
    char st[7];
    std::memset(st, 0x55, sizeof st);
    g.ini(st);
    for (ZPVar &v : vals) g.accum(st, &v);
    ZPVar r{};
    g.result(st, &r);
    // Zone 9999 stands for a NULL result, as a real zone cannot reach it.
    const TimezVal out = var_is_null(&r) ? TimezVal{0, 9999} : timez_val(&r);
    var_free(&r);
    for (ZPVar &v : vals) var_free(&v);
    return out;
  };
  // 10:00+08:00 and 02:00-00:00 are the same instant
  TimezVal r = run(min, {tz(2 * kHour, 480), ZPVar{}, tz(2 * kHour, 0)});
  // The zone tells which of two equal instants was kept: the first one, with the NULL between them
  // skipped.
  EXPECT_EQ(r.zone, 480);
  r = run(min, {tz(2 * kHour, 0), tz(2 * kHour, 480)});
  EXPECT_EQ(r.zone, 0);
  r = run(max, {tz(2 * kHour, 480), tz(2 * kHour, 0)});
  EXPECT_EQ(r.zone, 480);
  r = run(min, {tz(kHour, 0), tz(-7 * kHour, 480), tz(0, -60)});
  EXPECT_EQ(r.utc_ms, -7 * kHour);
  r = run(max, {tz(kHour, 0), tz(-7 * kHour, 480), tz(5 * kHour, -60)});
  EXPECT_EQ(r.utc_ms, 5 * kHour);
  EXPECT_EQ(r.zone, -60);
  EXPECT_EQ(run(min, {ZPVar{}, ZPVar{}}).zone, 9999);  // NULL

  // merging: the receiving state is the earlier one
  auto state = [](const Agg &g, int32_t utc, int16_t zone) {
    // A string serves as a seven-byte buffer, as the state may contain zero bytes and has to be
    // returned by value.
    std::string st(7, '\0');
    g.ini(st.data());
    ZPVar v = tz(utc, zone);
    g.accum(st.data(), &v);
    var_free(&v);
    return st;
  };
  for (const Agg *g : {&min, &max}) {
    std::string a = state(*g, 2 * kHour, 480), b = state(*g, 2 * kHour, 0);
    g->merge(a.data(), b.data());
    // On equal instants the receiving state keeps its own value, so partial states must be merged
    // in row order to give the same result as a single pass.
    EXPECT_EQ(timez_read(a.data()).zone, 480);
    std::string empty(7, '\0');
    g->ini(empty.data());
    // An empty receiver takes over the other state whole, zone and flag included. The opposite
    // case below, an empty source, must leave the receiver as it was.
    g->merge(empty.data(), b.data());
    EXPECT_EQ(timez_read(empty.data()).zone, 0);
    EXPECT_EQ(empty[6], 1);
    std::string none(7, '\0');
    g->ini(none.data());
    g->merge(a.data(), none.data());
    EXPECT_EQ(timez_read(a.data()).utc_ms, 2 * kHour);
  }
  std::string lo = state(min, kHour, 0), hi = state(min, 3 * kHour, 0);
  // The receiver holds 3 h and the source 1 h, so this shows that a smaller value arriving by
  // merge does replace the one held.
  min.merge(hi.data(), lo.data());
  EXPECT_EQ(timez_read(hi.data()).utc_ms, kHour);
}

}  // namespace timez_test
