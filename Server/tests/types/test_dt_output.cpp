// Date and time values at the server's edges: the client wire forms in both
// RESULT modes, the text writers, SQL literal text, restore of stored bytes,
// import of LOAD fields and the casts to text under the session's mask.
// Day and microsecond counts come from Python's datetime.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "frame/containers.h"
#include "frame/memctx.h"
#include "frame/params.h"
#include "frame/thd.h"
#include "test_lob_dbc.h"
#include "types/cast.h"
#include "types/cast_funcs.h"
#include "types/datetime/dt_output.h"
#include "types/datetime/dt_type.h"
#include "types/type_table.h"

namespace dt_output_test {

using lobtest::be16;
using lobtest::be32;
using lobtest::be64;
using lobtest::TestConn;

// Sends date and time values out of the server and reads them back in, comparing exact bytes and
// texts. The cell helpers build values in storage units: days and microseconds from 1970-01-01,
// milliseconds of the day, and for zoned values a microsecond instant with a zone in minutes.
// Output calls write into a TestConn whose collected bytes are compared; imports and casts take
// their mask from the thread's connection, which SessionScope swaps for a block. The suite setup
// has to run first, because the casts need the type and conversion tables.
constexpr int32_t kLeapDay = 11016;                     // 2000-02-29
constexpr int32_t k20240305 = 19787;                    // 2024-03-05
// 19787 days of 86400 seconds plus 50829 seconds for 14:07:09 give 1709647629 seconds; the quarter
// second adds 250000 microseconds.
constexpr int64_t kTea = 1709647629250000LL;            // 2024-03-05 14:07:09.25
constexpr int64_t k2020 = 1577836800000000LL;           // 2020-01-01 00:00:00
constexpr int32_t kYear10000 = 2932897;                 // 10000-01-01

// A zero-initialized ZPVar counts as NULL; the setter is what makes it a value, even for day 0.
ZPVar date_cell(int32_t d) {
  ZPVar v{};
  date_set(&v, d);
  return v;
}
ZPVar time_cell(int32_t ms) {
  ZPVar v{};
  time_set(&v, ms);
  return v;
}
ZPVar dt_cell(int64_t us) {
  ZPVar v{};
  dt_set(&v, us);
  return v;
}
// Packs the ten stored bytes, the instant and then the zone, in the machine's own byte order. The
// explicit length keeps the zero bytes, which would otherwise end the string.
std::string dtz_bytes(int64_t instant, int16_t zone) {
  char b[10];
  std::memcpy(b, &instant, 8);
  std::memcpy(b + 8, &zone, 2);
  return std::string(b, 10);
}
std::string text_of(const ZPVar &v) { return std::string(var_data(&v), v.len); }

// What one output call sends, in binary (char_mode false) or text mode.
std::string sent(TypeOutputFn out, ZPVar v, bool char_mode) {
  // A new connection for each call, so the collected output holds this call's bytes alone.
  TestConn c;
  c.dbc.result_char = char_mode ? 1 : 0;
  out(&v, &c.dbc);
  return c.out;
}

// Makes conn the thread's connection, with the given TIME_FORMAT.
struct SessionScope {
  TestConn c;
  // The connection the thread had before, so that scopes can nest and unwind in reverse order.
  SessionState *saved;
  explicit SessionScope(const char *mask) {
    std::snprintf(c.dbc.time_format, sizeof c.dbc.time_format, "%s", mask);
    saved = curr_thd()->conn;
    // The thread now points into this object, which therefore has to stay in place until its
    // destructor runs.
    curr_thd()->conn = &c.dbc;
  }
  // Runs however the block is left; without it the thread would keep a pointer to a destroyed
  // connection.
  ~SessionScope() { curr_thd()->conn = saved; }
};

class DtOutput : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    init_mem_mgr();
    // Anything the table setup prints is captured and dropped, which keeps it out of the test log.
    testing::internal::CaptureStdout();
    init_dtype_tab();
    init_converts_map();
    testing::internal::GetCapturedStdout();
  }
  // Many cases raise errors on purpose; clearing the code keeps one test's error from reaching the
  // next.
  void SetUp() override { curr_thd()->err_no = 0; }
};

// ---- wire forms --------------------------------------------------------------------------------

TEST_F(DtOutput, WireFormsInBothModes) {
  ZPVar dtz_east{}, dtz_utc{};
  // 480 minutes is 0x01E0, the two bytes 01 E0 expected at the end of the binary form.
  var_set_bytes(&dtz_east, dtz_bytes(0, 480).data(), 10);
  var_set_bytes(&dtz_utc, dtz_bytes(1500, 0).data(), 10);
  // NULL is sent as a bare zero length in either mode, with no payload after it.
  const std::string zero4 = std::string(4, '\0');
  const struct {
    TypeOutputFn out;
    ZPVar v;
    // Both forms start with a four-byte big-endian length. For the instant -1500 the milliseconds
    // are -2, not -1, so the text ends in .998 of the second before 1970.
    std::string binary, text;
  } cases[] = {
      {date_output, date_cell(0), be32(4) + zero4, be32(10) + "1970-01-01"},
      {date_output, ZPVar{}, zero4, zero4},
      {date_output, date_cell(-719528), be32(4) + be32(static_cast<uint32_t>(-719528)),
       be32(13) + "0001-01-01 BC"},
      {time_output, time_cell(45296000), be32(4) + be32(45296000), be32(8) + "12:34:56"},
      {time_output, time_cell(5), be32(4) + be32(5), be32(12) + "00:00:00.005"},
      {time_output, ZPVar{}, zero4, zero4},
      // DATETIME goes out in milliseconds rounded toward minus infinity
      {datetime_output, dt_cell(1500), be32(8) + be64(1), be32(23) + "1970-01-01 00:00:00.001"},
      {datetime_output, dt_cell(-1500), be32(8) + be64(static_cast<uint64_t>(-2)),
       be32(23) + "1969-12-31 23:59:59.998"},
      {datetime_output, dt_cell(-1), be32(8) + be64(static_cast<uint64_t>(-1)), be32(23) + "1969-12-31 23:59:59.999"},
      {datetime_output, dt_cell(kTea), be32(8) + be64(1709647629250ULL), be32(23) + "2024-03-05 14:07:09.250"},
      {datetime_output, ZPVar{}, zero4, zero4},
      // DATETIME WITH TIME ZONE: the microsecond instant and the zone, or the
      // local time followed by the zone
      {datetimez_output, dtz_east, be32(10) + std::string(8, '\0') + "\x01\xE0",
       be32(29) + "1970-01-01 08:00:00.000+08:00"},
      {datetimez_output, dtz_utc, be32(10) + be64(1500) + be16(0), be32(29) + "1970-01-01 00:00:00.001-00:00"},
      {datetimez_output, ZPVar{}, zero4, zero4},
  };
  for (const auto &k : cases) {
    EXPECT_EQ(sent(k.out, k.v, false), k.binary);
    EXPECT_EQ(sent(k.out, k.v, true), k.text);
  }
  // Released only after the loop, since the table rows were built from these two cells.
  var_free(&dtz_east);
  var_free(&dtz_utc);
}

TEST_F(DtOutput, YearAboveTheCalendarGoesOutOnlyInBinary) {
  // The binary form carries just the day number, so the year needs no text and is not refused.
  EXPECT_EQ(sent(date_output, date_cell(kYear10000), false), be32(4) + be32(kYear10000));
  TestConn c;
  c.dbc.result_char = 1;
  ZPVar d = date_cell(kYear10000);
  EXPECT_EQ(raised([&] { date_output(&d, &c.dbc); }), ERR_TIME_CONST);
  EXPECT_EQ(c.out, "");  // nothing half-sent
}

// ---- text writers --------------------------------------------------------------------------------

TEST_F(DtOutput, TextWriters) {
  const struct {
    int32_t ms;
    const char *text;
  } times[] = {{0, "00:00:00"},          {5, "00:00:00.005"},      {50, "00:00:00.050"},
               {500, "00:00:00.500"},    {45296000, "12:34:56"},   {86399999, "23:59:59.999"}};
  // The fraction is left out when it is zero and otherwise has three digits: 5 milliseconds become
  // ".005". The returned length does not count the terminator.
  for (const auto &t : times) {
    char buf[DT_TEXT_CAP];
    EXPECT_EQ(time2str(t.ms, buf, sizeof buf), static_cast<int>(std::strlen(t.text)));
    EXPECT_STREQ(buf, t.text);
  }
  const struct {
    int64_t instant;
    int16_t zone;
    const char *text;
  } zoned[] = {
      {0, 0, "1970-01-01 00:00:00.000000-00:00"},
      {0, -330, "1969-12-31 18:30:00.000000-05:30"},
      {0, 480, "1970-01-01 08:00:00.000000+08:00"},
      {k2020 + 123456, 45, "2020-01-01 00:45:00.123456+00:45"},
  };
  // The stored instant is UTC and the text shows local time: zone -330 moves midnight back to
  // 18:30 of the day before. The offset is appended although the mask has no element for it.
  for (const auto &z : zoned) {
    const std::string b = dtz_bytes(z.instant, z.zone);
    char buf[DT_TEXT_CAP];
    EXPECT_EQ(dtz2s(b.data(), buf, sizeof buf, "YYYY-MM-DD HH24:MI:SSSSSSSS"), static_cast<int>(std::strlen(z.text)));
    EXPECT_STREQ(buf, z.text);
  }
  // A buffer too small for the text or for its zone raises 387, never
  // writing past its end.
  const std::string b = dtz_bytes(0, 480);
  char small[40];
  std::memset(small, 'x', sizeof small);
  // The date and time need 19 characters and the zone 6 more. With 12 bytes the masked text itself
  // fails; with 22 it fits and the zone does not. The 'x' just past each limit shows that nothing
  // was written there.
  EXPECT_EQ(raised([&] { dtz2s(b.data(), small, 12, "YYYY-MM-DD HH24:MI:SS"); }), ERR_BAD_FORMAT);
  EXPECT_EQ(small[12], 'x');
  EXPECT_EQ(raised([&] { dtz2s(b.data(), small, 22, "YYYY-MM-DD HH24:MI:SS"); }), ERR_BAD_FORMAT);
  EXPECT_EQ(small[22], 'x');
  // 25 characters and the terminator: the smallest buffer that works.
  char fits[26];
  EXPECT_EQ(dtz2s(b.data(), fits, sizeof fits, "YYYY-MM-DD HH24:MI:SS"), 25);
  EXPECT_STREQ(fits, "1970-01-01 08:00:00+08:00");
}

// ---- literal text --------------------------------------------------------------------------------

TEST_F(DtOutput, LiteralTextsAdvanceTheCursor) {
  const int32_t day = kLeapDay, ms = 5;
  const int64_t us = kTea;
  // Kept in a named string because the table below holds a pointer into it.
  const std::string zoned = dtz_bytes(0, 480);
  const struct {
    TypeModifyFn fn;
    const char *bytes;
    int width;
    const char *text;
  } cases[] = {
      {date_modify, reinterpret_cast<const char *>(&day), 4, "'2000-02-29'"},
      {time_modify, reinterpret_cast<const char *>(&ms), 4, "'00:00:00.005'"},
      {datetime_modify, reinterpret_cast<const char *>(&us), 8, "'2024-03-05 14:07:09.250000'"},
      {datetimez_modify, zoned.data(), 10, "'1970-01-01 08:00:00.000000+08:00'"},
  };
  for (const auto &k : cases) {
    XString out;
    const char *cursor = k.bytes;
    // Each writer appends a quoted literal and moves the cursor past the bytes it read, so a
    // caller can go straight on to the next value.
    k.fn(&out, &cursor, 0);
    EXPECT_EQ(cursor, k.bytes + k.width);
    char *s = out.tostr();
    EXPECT_STREQ(s, k.text);
    // tostr hands over a buffer that the caller has to free.
    mc_free(s);
  }
  XString out;
  const char *cursor = reinterpret_cast<const char *>(&kYear10000);
  EXPECT_EQ(raised([&] { date_modify(&out, &cursor, 0); }), ERR_TIME_CONST);
}

// ---- restore -------------------------------------------------------------------------------------

TEST_F(DtOutput, RestorePutsBytesInlineOrByPointer) {
  const char nine[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  ZPVar r{};
  // Nine bytes are too many for a DATETIME and are refused, while the DATE restore below takes
  // them and keeps them by pointer.
  EXPECT_EQ(raised([&] { datetime_restore(nine, &r, 9, nullptr); }), ERR_DATA_FORMAT);
  date_restore(nine, &r, 9, nullptr);
  EXPECT_EQ(r.len, 9u);
  EXPECT_TRUE(r.flags & VAR_BYPTR);
  EXPECT_EQ(std::memcmp(var_data(&r), nine, 9), 0);
  // A zero byte follows the nine restored ones.
  EXPECT_EQ(r.buf[9], 0);

  const std::string z = dtz_bytes(k2020, -330);
  datetimez_restore(z.data(), &r, 10, nullptr);
  EXPECT_EQ(r.len, 10u);
  EXPECT_EQ(dtz_val(&r).instant, k2020);
  EXPECT_EQ(dtz_val(&r).zone, -330);

  const int64_t us = -1;
  datetime_restore(reinterpret_cast<const char *>(&us), &r, 8, nullptr);
  // The same variable held a by-pointer value before, so this also checks that restoring eight
  // bytes inline clears that flag.
  EXPECT_EQ(r.flags & (VAR_BYPTR | VAR_NOTNULL), VAR_NOTNULL);
  EXPECT_EQ(dt_val(&r), -1);
  time_restore(nine, &r, 0, nullptr);  // no bytes: a value of length 0, not NULL
  EXPECT_FALSE(var_is_null(&r));
  EXPECT_EQ(r.len, 0u);
  EXPECT_EQ(raised([&] { date_restore(nine, &r, -1, nullptr); }), ERR_DATA_FORMAT);
  var_free(&r);

  // An array image stays where it is, behind a reference.
  ZPVar a{};
  datetimez_restore_arr(nine, &a, 9, nullptr);
  EXPECT_EQ(a.flags & (VAR_OBJECT | VAR_BYPTR | VAR_NOTNULL), VAR_OBJECT | VAR_BYPTR | VAR_NOTNULL);
  EXPECT_TRUE(a.flags2 & VAR2_OWNS_OBJ);
  // The reference is 16 bytes: a '*' mark at offset 0, the image length at 4 and the address at 8.
  EXPECT_EQ(a.len, 16u);
  const char *ref = static_cast<const char *>(a.val.ptr);
  EXPECT_EQ(ref[0], '*');
  int32_t n;
  const char *p;
  std::memcpy(&n, ref + 4, 4);
  std::memcpy(&p, ref + 8, sizeof p);
  EXPECT_EQ(n, 9);
  // The address is that of the caller's bytes, not of a copy, so the image has to outlive the
  // reference.
  EXPECT_EQ(p, nine);
}

// ---- import --------------------------------------------------------------------------------------

TEST_F(DtOutput, ImportReadsFieldsUnderTheSessionMask) {
  ZPVar r{};
  // An empty field becomes NULL instead of a format error.
  date_import("", -1, 0, 0, &r);
  EXPECT_TRUE(var_is_null(&r));
  date_import("2000-02-29", -1, 10, 0, &r);
  EXPECT_EQ(date_val(&r), kLeapDay);
  EXPECT_EQ(raised([&] { date_import("2023-02-29", -1, 10, 0, &r); }), ERR_TIME_CONST);
  EXPECT_NE(std::string(curr_thd()->err_msg).find("2023-02-29"), std::string::npos);

  // The column's fraction digits bound the fraction kept.
  datetime_import("2024-01-01 10:00:00.1234567", 3, 27, 0, &r);
  // Three fraction digits keep .123; the -1 below sets no such bound and keeps six. The seventh
  // digit is cut off, not rounded, or the next result would end in 457.
  EXPECT_EQ(dt_val(&r), 1704103200123000LL);
  datetime_import("2024-01-01 10:00:00.1234567", -1, 27, 0, &r);
  EXPECT_EQ(dt_val(&r), 1704103200123456LL);
  time_import("10:20:30.123", 3, 12, 0, &r);
  EXPECT_EQ(time_val(&r), 37230123);
  EXPECT_EQ(raised([&] { time_import("12.30", 3, 5, 0, &r); }), ERR_TIME_CONST);

  // A zone in the text is kept; without one the server's zone applies.
  datetimez_import("2020-01-01 10:00:00 +08:00", -1, 26, 0, &r);
  // 10:00 at +08:00 is 02:00 UTC, two hours or 7200000000 microseconds after midnight.
  EXPECT_EQ(dtz_val(&r).instant, k2020 + 7200000000LL);
  EXPECT_EQ(dtz_val(&r).zone, 480);
  const int saved_tz = g_sys_timez;
  // The server's zone is in seconds and the value's in minutes: -19800 becomes -330. Local
  // midnight there is 05:30 UTC, hence the 19800 seconds added to the instant.
  g_sys_timez = -5 * 3600 - 1800;
  datetimez_import("2020-01-01 00:00:00", -1, 19, 0, &r);
  // Put back straight after the call, as the setting is global and later imports read it.
  g_sys_timez = saved_tz;
  EXPECT_EQ(dtz_val(&r).instant, k2020 + 19800000000LL);
  EXPECT_EQ(dtz_val(&r).zone, -330);
  EXPECT_EQ(r.len, 10u);
  EXPECT_EQ(raised([&] { datetimez_import("2020-13-01", -1, 10, 0, &r); }), ERR_TIME_CONST);

  {
    SessionScope s("DD.MM.YYYY");
    date_import("05.03.2024", -1, 10, 0, &r);
    EXPECT_EQ(date_val(&r), k20240305);
  }
  // Arrays go through the array text reader; an empty field is NULL before
  // it is asked, a malformed one is refused by it (1398).
  date_import_arr("", 0, 0, 0, &r);
  EXPECT_TRUE(var_is_null(&r));
  EXPECT_EQ(raised([&] { datetime_import_arr("{2020-01-01", 0, 11, 0, &r); }), 1398);
  var_free(&r);
}

// ---- casts to text ---------------------------------------------------------------------------------

TEST_F(DtOutput, CastsToTextFollowTheSessionMask) {
  ZPVar d = date_cell(k20240305), t = time_cell(45296789), x = dt_cell(kTea), z{};
  var_set_bytes(&z, dtz_bytes(kTea, 480).data(), 10);
  // Casts with no length limit by default, copies the text out and frees the result, so each check
  // below is one line.
  auto cast = [](ZPVar *src, TypeID from, int n = -1) {
    ZPVar out{};
    EXPECT_TRUE(convert_data(src, from, &out, TID_CHAR, n)) << from;
    std::string s = text_of(out);
    var_free(&out);
    return s;
  };
  // Without a connection: def_timefmt.
  EXPECT_EQ(cast(&d, TID_DATE), "2024-03-05 00:00:00");
  EXPECT_EQ(cast(&x, TID_DT), "2024-03-05 14:07:09");
  // TIME does not follow the date mask; the next scope therefore leaves it out.
  EXPECT_EQ(cast(&t, TID_TIME), "12:34:56.789");
  // 14:07:09 UTC is 22:07:09 at +08:00; the mask shapes the local time and the offset comes after
  // it.
  EXPECT_EQ(cast(&z, TID_DTZ), "2024-03-05 22:07:09+08:00");
  {
    SessionScope s("DD.MM.YYYY");
    EXPECT_EQ(cast(&d, TID_DATE), "05.03.2024");
    EXPECT_EQ(cast(&x, TID_DT), "05.03.2024");
    EXPECT_EQ(cast(&z, TID_DTZ), "05.03.2024+08:00");
    // The out operations are the same casts.
    ZPVar out{};
    // Goes through the type table's entry instead of convert_data and must give the same text.
    SysTypeDate->out(&d, -1, &out);
    EXPECT_EQ(text_of(out), "05.03.2024");
    var_free(&out);
  }
  {
    // A mask of wide elements (weekday names, Julian days) fits.
    SessionScope s("DAY DAY DAY J J J J J J J J");
    // A weekday name is three characters of three bytes each and a Julian day has seven digits;
    // eleven elements leave ten blanks between them, 93 bytes in all.
    EXPECT_EQ(cast(&d, TID_DATE).size(), 3 * 9 + 8 * 7 + 10u);  // names, days, blanks
  }
  ZPVar null_in{};
  ZPVar out{};
  // Casting NULL succeeds and gives NULL, not an empty text.
  EXPECT_TRUE(convert_data(&null_in, TID_DATE, &out, TID_CHAR, -1));
  EXPECT_TRUE(var_is_null(&out));
  var_free(&z);
}

}  // namespace dt_output_test
