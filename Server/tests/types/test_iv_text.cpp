// Interval values as text: the parsers and text forms of the thirteen types,
// the casts to and from CHAR, TO_CHAR, the client wire forms, SQL literal
// text, import, restore and the type descriptors. Expected counts are worked
// out by hand from the unit sizes below.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "frame/containers.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "test_lob_dbc.h"
#include "test_raised.h"
#include "types/cast_funcs.h"
#include "types/interval/iv_io.h"
#include "types/interval/iv_text.h"
#include "types/numeric/int_type.h"
#include "types/registry.h"
#include "types/type_table.h"

namespace iv_text_test {

using lobtest::be32;
using lobtest::be64;
using lobtest::TestConn;

// Types that end in seconds count microseconds, and these constants build their expected values.
// The coarser types count their own last unit instead: 1 day 5 hours is 29 in IV_D2H, and one year
// six months is 18 in IV_Y2M.
constexpr int64_t kSec = 1000000, kMin = 60 * kSec, kHour = 60 * kMin, kDay = 24 * kHour;
constexpr int kNone = 0;  // no error expected

// A length word: leading precision lead, fractional-second precision frac.
constexpr int32_t word(int lead, int frac) { return static_cast<int32_t>((lead << 16) | frac); }

// Sets the global str_trunc_warning for one block and puts the old value back in the destructor,
// so the setting is restored even when a failed assertion or an exception leaves the block early.
struct TruncScope {
  bool saved;
  explicit TruncScope(bool v) : saved(str_trunc_warning) { str_trunc_warning = v; }
  ~TruncScope() { str_trunc_warning = saved; }
};

// The cell is zeroed before iv_set fills it, so no stray length or flag bits reach the code under
// test. A cell left as ZPVar{} is what these tests use for NULL.
ZPVar cell(IvKind k, int64_t v) {
  ZPVar c{};
  iv_set(&c, k, v);
  return c;
}
// The length is passed explicitly, so a NUL byte inside s becomes part of the cell. Callers hand
// the cell to var_free when done.
ZPVar text_cell(const std::string &s) {
  ZPVar c{};
  var_set_bytes(&c, s.data(), static_cast<uint32_t>(s.size()));
  return c;
}
// Reads by the stored length and not up to a NUL, so it says nothing about termination;
// ToCharKeepsShortTextsInline checks that byte separately.
std::string text_of(const ZPVar &v) { return std::string(var_data(&v), v.len); }
// Besides returning the text, this checks that the count iv_format returns equals the length up to
// the NUL. Every test that formats through it therefore checks the returned length too.
std::string format(IvKind k, int64_t v) {
  char buf[IV_TEXT_CAP];
  const int n = iv_format(k, v, buf);
  EXPECT_EQ(n, static_cast<int>(std::strlen(buf)));
  return buf;
}
// A new TestConn per call means the returned bytes belong to this one value. result_char chooses
// between the text form and the binary form of the count.
std::string sent(IvKind k, ZPVar v, bool char_mode) {
  TestConn c;
  c.dbc.result_char = char_mode ? 1 : 0;
  iv_output(k, &v, &c.dbc);
  return c.out;
}

class IvText : public ::testing::Test {
 protected:
  // The type, conversion, operator and method tables must be filled before a test calls get_type
  // or get_method. It runs once for the suite, and whatever the set-up prints is captured and
  // dropped.
  static void SetUpTestSuite() {
    init_mem_mgr();
    testing::internal::CaptureStdout();
    init_dtype_tab();
    init_converts_map();
    init_buildin_ops();
    init_buildin_mthds();
    testing::internal::GetCapturedStdout();
  }
  // The error number lives in the thread object and outlasts a test, so a leftover one would break
  // checks such as the err_no == 0 in CastToTextCutsByTheTruncationSetting.
  void SetUp() override { curr_thd()->err_no = 0; }
};

// ---- parsers ---------------------------------------------------------------------------------

TEST_F(IvText, ParsersAcceptAndRefuseByTheFieldLayouts) {
  // The value column counts only where error is kNone. In most rows 380 means more digits than a
  // field takes and 609 a broken layout or a field out of range. A dash can be sign or separator:
  // in IV_Y2M "-6" is minus six years, -72 months, while "--6" is a sign, an empty year and six
  // months, -6. The largest year text gives 99999999 * 12 + 11 = 1199999999.
  const struct {
    IvKind k;
    const char *text;
    int32_t word;
    int64_t value;
    int error;
  } cases[] = {
      // empty texts and a lone sign are 0; only the space is skipped
      {IV_D, "", -1, 0, kNone},
      {IV_D2S, "   ", -1, 0, kNone},
      {IV_Y2M, "-", -1, 0, kNone},
      {IV_S, "+", -1, 0, kNone},
      {IV_D, "\t5", -1, 0, 609},
      {IV_D, "5\t", -1, 0, 609},
      {IV_D, "abc", -1, 0, 609},
      // single-field types
      {IV_D, "  -  5 ", -1, -5, kNone},
      {IV_D, "+7", -1, 7, kNone},
      {IV_D, "--5", -1, 0, 609},
      {IV_D, "5-", -1, 0, 609},
      {IV_D, "12 3", -1, 0, 380},
      {IV_D, "1234567890", -1, 0, 380},
      {IV_D, "123456789", -1, 123456789, kNone},
      {IV_D, "001", word(2, 0), 0, 380},  // leading zeros count
      {IV_D, "99", word(2, 0), 99, kNone},
      {IV_D, "99", word(0, 6), 99, kNone},  // a high half of 0 is the default
      {IV_Y, "-999999999", -1, -999999999, kNone},
      {IV_MON, "13", -1, 13, kNone},
      {IV_H, "48", -1, 48, kNone},
      {IV_MI, "1.5", -1, 0, 609},
      // YEAR TO MONTH
      {IV_Y2M, "1-6", -1, 18, kNone},
      {IV_Y2M, "-1-6", -1, -18, kNone},
      {IV_Y2M, "1-", -1, 12, kNone},
      {IV_Y2M, "1-12", -1, 0, 609},
      {IV_Y2M, "1-123", -1, 0, 380},
      {IV_Y2M, "1 - 6", -1, 0, 609},
      {IV_Y2M, "-6", -1, -72, kNone},
      {IV_Y2M, "--6", -1, -6, kNone},
      {IV_Y2M, "99999999-11", -1, 1199999999, kNone},
      {IV_Y2M, "123456789-0", -1, 0, 380},
      // DAY TO HOUR: one ':' or one space after the days, any leftover is 609
      {IV_D2H, "1 5", -1, 29, kNone},
      {IV_D2H, "1:5", -1, 29, kNone},
      {IV_D2H, "1  5", -1, 0, 609},
      {IV_D2H, "1 24", -1, 0, 609},
      {IV_D2H, "1 123", -1, 0, 609},
      {IV_D2H, "12345678", -1, 0, 380},
      // DAY TO MINUTE: a run of spaces, or ':', before the hours
      {IV_D2M, "5 :07", -1, 5 * 1440 + 7, kNone},
      {IV_D2M, "1   2:03", -1, 1440 + 123, kNone},
      {IV_D2M, "1 23:59", -1, 1440 + 1439, kNone},
      {IV_D2M, "1 24:00", -1, 0, 609},
      {IV_D2M, "1 2:60", -1, 0, 609},
      {IV_D2M, "1 2 :03", -1, 0, 609},
      // DAY TO SECOND
      {IV_D2S, "1 2:3:4.5", -1, kDay + 2 * kHour + 3 * kMin + 4 * kSec + 500000, kNone},
      {IV_D2S, "1:02:03:04", -1, kDay + 2 * kHour + 3 * kMin + 4 * kSec, kNone},
      {IV_D2S, "0 24:00:00", -1, 0, 609},
      {IV_D2S, "0 0:60:00", -1, 0, 609},
      {IV_D2S, "1 02:03:04.1234567", -1, kDay + 2 * kHour + 3 * kMin + 4 * kSec + 123456, kNone},
      {IV_D2S, "1 02:03:04.1234567", word(7, 0), kDay + 2 * kHour + 3 * kMin + 4 * kSec, kNone},
      {IV_D2S, "-0 00:00:00.000001", -1, -1, kNone},
      {IV_D2S, "1 02:03.5", -1, 0, 609},  // the fraction needs the seconds
      {IV_D2S, "1 02:03:04 .5", -1, 0, 609},
      {IV_D2S, "1 02:03:04x", -1, 0, 609},
      // HOUR TO MINUTE and HOUR TO SECOND: the hours are not held to 23
      {IV_H2M, "123:04", -1, 123 * 60 + 4, kNone},
      {IV_H2M, "1:60", -1, 0, 609},
      {IV_H2M, "1:2:3", -1, 0, 609},
      {IV_H2M, "1:234", -1, 0, 380},
      {IV_H2S, "100:00:00", -1, 100 * kHour, kNone},
      {IV_H2S, "1:2:3.25", -1, kHour + 2 * kMin + 3 * kSec + 250000, kNone},
      {IV_H2S, "1:2:3.", -1, kHour + 2 * kMin + 3 * kSec, kNone},
      {IV_H2S, "1:2:60", -1, 0, 609},
      // MINUTE TO SECOND
      {IV_M2S, "5.5", -1, 0, 609},
      {IV_M2S, "5:.5", -1, 5 * kMin + 500000, kNone},
      {IV_M2S, "100:00", -1, 100 * kMin, kNone},
      {IV_M2S, "5:60", -1, 0, 609},
      {IV_M2S, "5:123", -1, 0, 380},
      // SECOND: digits beyond F are cut, never rounded
      {IV_S, "1.25", -1, 1250000, kNone},
      {IV_S, "1.2345", word(9, 3), 1234000, kNone},
      {IV_S, "1.9999999", -1, 1999999, kNone},
      {IV_S, "-0.5", -1, -500000, kNone},
      {IV_S, "999999999.999999", -1, 999999999999999, kNone},
      {IV_S, "1.5 x", -1, 0, 609},
      {IV_S, "1.5 5", -1, 0, 380},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(iv_info[c.k].name) + " '" + c.text + "'");
    int64_t v = 0;
    // raised gives back the number of the error the call throws, or 0 when it throws none, which
    // is why kNone is 0 and one comparison covers both outcomes.
    EXPECT_EQ(raised([&] { v = iv_parse(c.k, c.text, c.word); }), c.error);
    // A refused text throws before v is assigned, so v still holds its initial 0 and there is no
    // result to compare.
    if (c.error == kNone) {
      EXPECT_EQ(v, c.value);
    }
  }
  // The named entry points are the same parsers.
  EXPECT_EQ(str2tlym("1-6", -1), 18);
  EXPECT_EQ(str2tldh("1 5", -1), 29);
  EXPECT_EQ(str2tls("1.25", -1), 1250000);
  // A second sign is a layout error through the named function as well, so it shares the error
  // path of iv_parse and not just its results.
  EXPECT_EQ(raised([] { str2tld("--5", -1); }), 609);
}

// Formats each value and parses the text without a length word, so the default precision must
// accept the widest text that iv_format can produce for a value in range.
TEST_F(IvText, EveryTextFormParsesBackToItsValue) {
  // The fixed seed makes every run draw the same values, so a failure can be repeated.
  std::mt19937_64 rng(20261216);
  for (int k = 0; k < IV_KIND_NUM; ++k) {
    const IvKind kind = static_cast<IvKind>(k);
    const int64_t max = iv_info[k].max_mag;
    // The range is symmetric: a type's largest magnitude is valid with either sign.
    std::uniform_int_distribution<int64_t> any(-max, max);
    // Zero, both signs of the smallest step and the values at the limits are listed by hand, since
    // random draws from so wide a range would hardly hit them. With the 3000 draws below that
    // makes 3006 values per type.
    std::vector<int64_t> values = {0, 1, -1, max, -max, max - 1};
    for (int i = 0; i < 3000; ++i) values.push_back(any(rng));
    for (int64_t v : values) {
      const std::string t = format(kind, v);
      int64_t back = 0;
      // ASSERT ends the test at the first bad value, as a broken formatter would otherwise report
      // thousands of failures.
      ASSERT_EQ(raised([&] { back = iv_parse(kind, t.c_str(), -1); }), 0) << iv_info[k].name << " '" << t << "'";
      ASSERT_EQ(back, v) << iv_info[k].name << " '" << t << "'";
    }
  }
}

// ---- text forms ------------------------------------------------------------------------------

TEST_F(IvText, TextForms) {
  // A leading day or year is not padded, but later fields have two digits, as do the leading hours
  // and minutes of IV_H2M, IV_H2S and IV_M2S. The sign applies to the whole value and must show
  // even when the leading field is 0: -1 in IV_D2H is 0 days and 1 hour, "-0 01". Trailing zeros
  // of the fraction are dropped, and the point goes with them when nothing is left.
  const struct {
    IvKind k;
    int64_t v;
    const char *text;
  } cases[] = {
      {IV_D, -3, "-3"},
      {IV_Y, 0, "0"},
      {IV_MI, 999999999, "999999999"},
      {IV_Y2M, 18, "1-06"},
      {IV_Y2M, -1, "-0-01"},
      {IV_D2H, 25, "1 01"},
      {IV_D2H, -1, "-0 01"},
      {IV_D2M, 1440 + 123, "1 02:03"},
      {IV_H2M, -1, "-00:01"},
      {IV_H2M, 123 * 60 + 4, "123:04"},
      {IV_D2S, 0, "0 00:00:00"},
      {IV_D2S, 1500000, "0 00:00:01.5"},
      {IV_D2S, -1, "-0 00:00:00.000001"},
      {IV_D2S, 863999999999999999, "9999999 23:59:59.999999"},
      {IV_D2S, kDay + 10 * kSec, "1 00:00:10"},  // a trailing zero of the seconds stays
      {IV_H2S, 0, "00:00:00"},
      {IV_H2S, 100 * kHour + 120000, "100:00:00.12"},
      {IV_M2S, 0, "00:00"},
      {IV_M2S, -(5 * kMin + 500000), "-05:00.5"},
      {IV_S, 0, "0"},
      {IV_S, 1250000, "1.25"},
      {IV_S, -500000, "-0.5"},
      {IV_S, 20 * kSec, "20"},
  };
  for (const auto &c : cases) EXPECT_EQ(format(c.k, c.v), c.text) << iv_info[c.k].name << " " << c.v;
  // Values beyond the range (a damaged stored value) still fit the buffer.
  EXPECT_EQ(format(IV_S, INT64_MIN), "-9223372036854.775808");
  // The magnitude 2147483648 does not fit int32_t, so negating the count in 32 bits would
  // overflow. The text also has ten digits, one more than any value in range.
  EXPECT_EQ(format(IV_D, INT32_MIN), "-2147483648");

  char buf[IV_TEXT_CAP];
  // The returned count leaves out the terminating NUL: "-0 01" is five characters.
  EXPECT_EQ(tldh2str(-1, buf), 5);
  EXPECT_STREQ(buf, "-0 01");
  EXPECT_EQ(tlds2str(1500000, buf), 12);
  EXPECT_STREQ(buf, "0 00:00:01.5");
}

// ---- SQL literal text ------------------------------------------------------------------------

TEST_F(IvText, LiteralTextAdvancesTheCursorByTheTypeWidth) {
  // The variables have the exact stored widths, four bytes for the coarse types and eight for
  // those with seconds, because the functions read raw bytes through the cursor.
  const int32_t d = -3, y = 0, dh = 25, dhneg = -1, dm = 1;
  const int64_t ds = 1500000, s = 0;
  const struct {
    TypeModifyFn fn;
    const void *bytes;
    int width;
    const char *text;
  } cases[] = {
      {tld_modify, &d, 4, "'-3'"},          {tly_modify, &y, 4, "'0'"},
      {tldh_modify, &dh, 4, "'1 01'"},      {tldh_modify, &dhneg, 4, "'-0 01'"},
      {tldm_modify, &dm, 4, "'0 00:01'"},   {tlds_modify, &ds, 8, "'0 00:00:01.5'"},
      {tls_modify, &s, 8, "'0'"},
  };
  for (const auto &c : cases) {
    for (int len : {0, 4, 8, 99}) {  // the passed length is not read
      XString out;
      const char *cursor = static_cast<const char *>(c.bytes);
      c.fn(&out, &cursor, len);
      // The step comes from the type, not from len. A wrong step would make the reader of a row
      // take the next column from the wrong place.
      EXPECT_EQ(cursor, static_cast<const char *>(c.bytes) + c.width) << c.text;
      // tostr hands out a buffer that the caller has to release with mc_free.
      char *t = out.tostr();
      EXPECT_STREQ(t, c.text);
      mc_free(t);
    }
  }
  // Literals appended one after the other, unaligned and across text pages.
  char row[1 + 8 * 100];
  std::string expect;
  for (int i = 0; i < 100; ++i) {
    // Values next to the negative limit give the longest texts, and subtracting i makes neighbours
    // differ, so a skipped or repeated literal shows up in the comparison.
    const int64_t v = -(863999999999999999 - i);
    // The extra first byte puts the values at offsets 1, 9, 17 and so on. memcpy is needed to
    // write there, since storing through an int64_t pointer at such an address is undefined.
    std::memcpy(row + 1 + 8 * i, &v, 8);
    expect += "'" + format(IV_D2S, v) + "'";
  }
  XString out;
  const char *cursor = row + 1;
  // One cursor runs through all hundred calls, each starting where the one before stopped, as when
  // a whole row is written out.
  for (int i = 0; i < 100; ++i) tlds_modify(&out, &cursor, 8);
  EXPECT_EQ(cursor, row + sizeof row);
  // Keeps the case meaningful: a hundred literals of about 26 bytes, quotes included, come to
  // nearly 2600. With much shorter texts the crossing between pages might go untested.
  ASSERT_GT(expect.size(), 2048u);
  char *t = out.tostr();
  EXPECT_EQ(std::string(t), expect);
  mc_free(t);
}

// ---- client output ---------------------------------------------------------------------------

TEST_F(IvText, WireFormsInBothModes) {
  // Built with a count because a plain "\0" literal would convert to an empty string. A NULL is
  // sent as this zero length word with nothing after it, in both modes.
  const std::string zero4(4, '\0');
  // Both forms start with a big-endian four-byte length. In binary it is the width of the count,
  // which follows in big-endian two's complement, so -5 ends in FB; in text it is the number of
  // characters. One second is 1000000, or 0F4240 in hex.
  const struct {
    IvKind k;
    ZPVar v;
    std::string binary, text;
  } cases[] = {
      {IV_D, cell(IV_D, 5), be32(4) + be32(5), be32(1) + "5"},
      {IV_D, cell(IV_D, -5), be32(4) + "\xFF\xFF\xFF\xFB", be32(2) + "-5"},
      {IV_D2H, cell(IV_D2H, 25), be32(4) + be32(25), be32(4) + "1 01"},
      {IV_S, cell(IV_S, kSec), be32(8) + std::string("\0\0\0\0\0\x0F\x42\x40", 8), be32(1) + "1"},
      {IV_D2S, cell(IV_D2S, -1), be32(8) + std::string(8, '\xFF'), be32(18) + "-0 00:00:00.000001"},
      {IV_D, ZPVar{}, zero4, zero4},
      {IV_S, ZPVar{}, zero4, zero4},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(sent(c.k, c.v, false), c.binary) << iv_info[c.k].name;
    EXPECT_EQ(sent(c.k, c.v, true), c.text) << iv_info[c.k].name;
  }
  // The descriptors' output slot is the same writer.
  TestConn c;
  ZPVar v = cell(IV_D, 5);
  // result_char is left as TestConn sets it, and the expected bytes are those of the binary form.
  get_type(TID_D)->output(&v, &c.dbc);
  EXPECT_EQ(c.out, be32(4) + be32(5));
}

// ---- casts and TO_CHAR -----------------------------------------------------------------------

TEST_F(IvText, CastFromTextReadsTheCellUnderTheTargetWord) {
  ZPVar r{};
  ZPVar t = text_cell("1 2:3:4.5");
  // The second half of the word allows one fractional digit, just enough to keep the .5 as 500000
  // microseconds.
  str_to_tlds(&t, word(7, 1), &r);
  EXPECT_EQ(r.len, 8u);
  EXPECT_EQ(iv_get(&r, IV_D2S), kDay + 2 * kHour + 3 * kMin + 4 * kSec + 500000);
  var_free(&t);

  // The text ends at its length or at a NUL byte, whichever comes first.
  t = text_cell(std::string("12\0" "99", 5));
  // The cell is five bytes long, but reading stops at the NUL after "12", so the 99 behind it
  // neither counts nor raises an error.
  tld_in(&t, -1, &r);
  EXPECT_EQ(r.len, 4u);
  EXPECT_EQ(iv_get(&r, IV_D), 12);
  var_free(&t);
  t = text_cell("123456");
  // Only the length is shortened and the bytes "456" stay in memory. A cast that looked for the
  // terminator instead of using len would return 123456.
  t.len = 3;
  str_to_tld(&t, -1, &r);
  EXPECT_EQ(iv_get(&r, IV_D), 123);
  var_free(&t);

  // A long text (spaces around the value) and its errors.
  t = text_cell(std::string(200, ' ') + "-7" + std::string(100, ' '));
  // The text is 302 bytes long, far more than any interval needs, so the cast may not assume that
  // its source fits a small fixed buffer.
  str_to_tlh(&t, -1, &r);
  EXPECT_EQ(iv_get(&r, IV_H), -7);
  var_free(&t);
  t = text_cell(std::string(200, ' ') + "1-12");
  EXPECT_EQ(raised([&] { str_to_tlym(&t, -1, &r); }), 609);
  var_free(&t);

  ZPVar null{};
  str_to_tls(&null, -1, &r);
  // r still held the previous result, so the cast must actively turn it into NULL and reset its
  // length, not just return early.
  EXPECT_TRUE(var_is_null(&r));
  EXPECT_EQ(r.len, 0u);
  var_free(&r);
}

TEST_F(IvText, CastToTextCutsByTheTruncationSetting) {
  ZPVar r{};
  ZPVar v = cell(IV_D2S, kDay + 2 * kHour);  // '1 02:00:00'
  {
    TruncScope off(false);
    int level = 0;
    // With the setting off, a text that is too long is an error and no shortened result is
    // delivered. The second argument of raised receives the level.
    EXPECT_EQ(raised([&] { tlds_to_str(&v, 5, &r); }, &level), 963);
    EXPECT_EQ(level, ZP_ERROR);
  }
  {
    TruncScope on(true);
    // With the setting on, the same call succeeds: it keeps the first five characters and records
    // 963 as a notice.
    tlds_to_str(&v, 5, &r);
    EXPECT_EQ(text_of(r), "1 02:");
    EXPECT_EQ(curr_thd()->err_no, 963);
    EXPECT_EQ(curr_thd()->err_level, ZP_NOTICE);
  }
  // The notice above would otherwise still be there when the check after the loop expects no error
  // number.
  curr_thd()->err_no = 0;
  TruncScope off(false);
  // The value 10 is the boundary, the exact length of "1 02:00:00".
  for (int n : {0, -1, 10, 64}) {  // no cut at 0 or below, nor when it fits
    tlds_out(&v, n, &r);
    EXPECT_EQ(text_of(r), "1 02:00:00");
  }
  EXPECT_EQ(curr_thd()->err_no, 0);
  ZPVar null{};
  tld_to_str(&null, 5, &r);
  EXPECT_TRUE(var_is_null(&r));
  var_free(&r);
}

TEST_F(IvText, ToCharKeepsShortTextsInline) {
  ZPVar r{};
  ZPVar args[1] = {cell(IV_H2M, -1)};
  TypeID types[1] = {TID_H2M};
  // The argument block refers to the two arrays, so the later assignments to args[0] and types[0]
  // change what the next call sees.
  SysFuncArgs a{1, types, args};
  tlhm_to_char(&a, &r);
  EXPECT_EQ(text_of(r), "-00:01");
  // VAR_BYPTR is clear: the six characters sit in the cell itself.
  EXPECT_EQ(r.flags & (VAR_BYPTR | VAR_NOTNULL), VAR_NOTNULL);

  args[0] = cell(IV_D2S, -863999999999999999);
  types[0] = TID_D2S;
  tlds_to_char(&a, &r);
  EXPECT_EQ(text_of(r), "-9999999 23:59:59.999999");
  // At 24 characters the text no longer fits in the cell, so it is held by pointer, and r has to
  // be released at the end.
  EXPECT_EQ(r.flags & (VAR_BYPTR | VAR_NOTNULL), VAR_BYPTR | VAR_NOTNULL);
  // A NUL follows the text although r.len does not count it.
  EXPECT_EQ(var_data(&r)[r.len], 0);

  args[0] = ZPVar{};
  tlds_to_char(&a, &r);
  EXPECT_TRUE(var_is_null(&r));
  var_free(&r);

  // TO_CHAR, STROF and TO_NCHAR of every type resolve to the type's handler.
  const struct {
    int32_t id;
    SysFuncFn fn;
  } fns[] = {{TID_Y, tly_to_char},   {TID_Y2M, tlym_to_char}, {TID_MON, tlmonum_to_char}, {TID_D, tld_to_char},
             {TID_D2H, tldh_to_char}, {TID_H, tlh_to_char},   {TID_D2M, tldm_to_char},    {TID_H2M, tlhm_to_char},
             {TID_MI, tlmi_to_char},  {TID_D2S, tlds_to_char}, {TID_H2S, tlhs_to_char},   {TID_M2S, tlms_to_char},
             {TID_S, tls_to_char}};
  for (const auto &f : fns) {
    TType *arg[1] = {get_type(f.id)};
    ASSERT_NE(arg[0], nullptr) << f.id;
    for (const char *name : {"TO_CHAR", "STROF", "TO_NCHAR"}) {
      Method *m = get_method(name, arg, 1, true);
      // The assertion also protects the next line, which reads through m.
      ASSERT_NE(m, nullptr) << name << " " << f.id;
      EXPECT_EQ(m->func, f.fn) << name << " " << f.id;
    }
  }
}

// ---- import and restore ----------------------------------------------------------------------

TEST_F(IvText, ImportAndRestore) {
  ZPVar r{};
  tldh_import("1 5", -1, 3, 0, &r);
  EXPECT_EQ(iv_get(&r, IV_D2H), 29);
  // An empty text means NULL on import, whereas iv_parse turns the same text into 0.
  tldh_import("", -1, 0, 0, &r);
  EXPECT_TRUE(var_is_null(&r));
  // Three fractional digits are kept, so 1.2345 becomes 1.234 seconds, or 1234000.
  tls_import("1.2345", word(9, 3), 6, 0, &r);  // the column's word holds
  EXPECT_EQ(iv_get(&r, IV_S), 1234000);
  // Three digits exceed the two the word allows, although two of them are leading zeros.
  EXPECT_EQ(raised([&] { tld_import("001", word(2, 0), 3, 0, &r); }), 380);

  const int64_t us = -(kDay + 1);
  // The source is the raw image of the count as it lies in memory, with no text step in between.
  tlds_restore(reinterpret_cast<const char *>(&us), &r, 8, nullptr);
  EXPECT_EQ(r.len, 8u);
  EXPECT_EQ(r.flags & (VAR_BYPTR | VAR_NOTNULL), VAR_NOTNULL);
  EXPECT_EQ(iv_get(&r, IV_D2S), us);
  const int32_t d = -7;
  tld_restore(reinterpret_cast<const char *>(&d), &r, 4, nullptr);
  EXPECT_EQ(iv_get(&r, IV_D), -7);
  var_free(&r);

  // An array image is kept as stored, behind a reference, as for the other
  // array types.
  const char image[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  ZPVar a{};
  tlds_restore_arr(image, &a, 12, nullptr);
  EXPECT_EQ(a.flags & (VAR_OBJECT | VAR_BYPTR | VAR_NOTNULL), VAR_OBJECT | VAR_BYPTR | VAR_NOTNULL);
  const char *ref = static_cast<const char *>(a.val.ptr);
  int32_t n;
  const char *p;
  // The reference holds the image length at offset 4 and its address at offset 8. memcpy reads
  // them without relying on the alignment of ref.
  std::memcpy(&n, ref + 4, 4);
  std::memcpy(&p, ref + 8, sizeof p);
  EXPECT_EQ(n, 12);
  // Compares addresses, not contents: the cell points at the caller's bytes, so they have to
  // outlive it.
  EXPECT_EQ(p, image);
  var_free(&a);

  // An empty or NULL source of the text-to-array cast is NULL.
  ZPVar empty = text_cell("");
  cast_str_to_second_array(&empty, 0, &a);
  EXPECT_TRUE(var_is_null(&a));
  ZPVar null{};
  cast_str_to_day_array(&null, 0, &a);
  EXPECT_TRUE(var_is_null(&a));
  tld_import_arr("", -1, 0, 0, &a);
  EXPECT_TRUE(var_is_null(&a));
  var_free(&empty);
}

// ---- descriptors -----------------------------------------------------------------------------

TEST_F(IvText, Descriptors) {
  for (int k = 0; k < IV_KIND_NUM; ++k) {
    const IvInfo &i = iv_info[k];
    TType *t = get_type(i.type_id);
    ASSERT_NE(t, nullptr) << i.name;
    EXPECT_STREQ(t->name, i.name);
    EXPECT_EQ(t->fixed_size, i.width);
    // The comparison function must match the stored width, since it reads its operands as raw
    // bytes.
    EXPECT_EQ(t->compare, i.width == 4 ? int_cmp : long_cmp) << i.name;
    EXPECT_TRUE(t->in && t->out && t->output && t->import && t->modify && t->restore) << i.name;
    EXPECT_EQ(t->base_type_id, 0);

    // An array type's id is its element type's id plus TID_ARR_BASE, so one loop can check both
    // descriptors.
    TType *a = get_type(TID_ARR_BASE + i.type_id);
    ASSERT_NE(a, nullptr) << i.name;
    EXPECT_EQ(std::string(a->name), std::string(i.name) + "[]");
    EXPECT_EQ(a->fixed_size, 16);
    EXPECT_EQ(a->base_type_id, TID_ARRAY);
    EXPECT_EQ(a->is_large, 1);
    EXPECT_EQ(static_cast<TArrType *>(a)->delimiter, ',');
    // Array types leave the in and out slots empty; conversion from text goes through
    // cast_from_text, which exists only in TArrType, hence the casts.
    EXPECT_EQ(a->in, nullptr);
    EXPECT_EQ(a->out, nullptr);
    EXPECT_TRUE(a->import && a->modify && a->restore && static_cast<TArrType *>(a)->cast_from_text) << i.name;
  }
  // The id is written as a plain number, so this also fails if TID_ARR_BASE or the element's id
  // changes.
  EXPECT_EQ(static_cast<TArrType *>(get_type(10018))->cast_from_text, cast_str_to_day_array);
  // The compare slot orders signed counts.
  const int32_t m1 = -1, p1 = 1;
  TType *d = get_type(TID_D);
  // As raw bytes -1 is all FF, so an unsigned or bytewise comparison would place it after 1.
  EXPECT_EQ(d->compare(reinterpret_cast<const char *>(&m1), 4, reinterpret_cast<const char *>(&p1), 4), -1);
}

}  // namespace iv_text_test
