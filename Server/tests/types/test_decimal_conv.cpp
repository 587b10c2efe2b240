// Decimal conversions: text in both directions, floating point, the integer
// widths, the precision check and the integer text parser.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "frame/error.h"
#include "test_decimal_util.h"

namespace {

// "status" or "status:exact" of str2numeric under a word.
std::string parse(const std::string &text, int32_t word) {
  Decimal d;
  // The filler makes any magnitude byte that str2numeric leaves unset show up as wrong digits;
  // zeroed memory would hide it.
  std::memset(&d, 0xAB, sizeof d);
  int st = str2numeric(text.data(), (int)text.size(), &d, word);
  if (st != DEC_OK) return std::to_string(st);
  return std::to_string(st) + ":" + dec_exact(d);
}


}  // namespace

// Status 2 is a value out of range, 4 is malformed text. The exponent moves the scale: "1.5E-3" is
// 15 with scale 1 + 3 = 4, and "12.55e1" is 1255 with scale 2 - 1 = 1. Scale stops at 38, so
// "5E-39" rounds up to 1/38 and "1E-39" down to 0/38. "1E38" fits the 128-bit magnitude, "9E38"
// does not.
TEST(DecimalText, FreeForm) {
  struct {
    const char *in, *want;
  } cases[] = {
      {"  -0012.3400 ", "0:-123400/4"}, {"1e3", "0:1000/0"},      {"1.5E-3", "0:15/4"},
      {"+-7", "0:-7/0"},               {"-0", "0:0/0"},           {"", "0:0/0"},
      {".", "0:0/0"},                  {"-", "0:0/0"},            {"\t5\t", "0:5/0"},
      {"1.2.3", "4"},                  {"12a", "4"},              {"1E", "0:1/0"},
      {"1Ex", "4"},                    {"-+5", "4"},              {"++5", "4"},
      {"1 2", "4"},                    {"1E+-2", "0:1/2"},        {"1E-+2", "4"},
      {"0.00", "0:0/2"},               {"12.5e1", "0:125/0"},     {"12.55e1", "0:1255/1"},
      {"1E38", "0:100000000000000000000000000000000000000/0"},
      {"9E38", "2"},                   {"1E40", "2"},             {"1E-39", "0:0/38"},
      {"1E-40", "2"},                  {"5E-39", "0:1/38"},       {"1E99999999999", "2"},
      {"99999999999999999999999999999999999999", "0:99999999999999999999999999999999999999/0"},
      {"999999999999999999999999999999999999999", "2"},
      // A zero, the point and 40 digits: 38 places rounded at the 39th.
      {"0.1234567890123456789012345678901234567850",
       "0:12345678901234567890123456789012345679/38"},
      {"0.99999999999999999999999999999999999999999", "0:100000000000000000000000000000000000000/38"},
      // Beyond the kept digits the text is still checked and an exponent applies.
      {"0.1234567890123456789012345678901234567890x", "4"},
      {"0.1234567890123456789012345678901234567890.1", "4"},
      {"0.1234567890123456789012345678901234567890E2", "0:12345678901234567890123456789012345679/36"},
  };
  for (auto &c : cases) EXPECT_EQ(parse(c.in, -1), c.want) << "'" << c.in << "'";
}

// The text is rounded to s places first and its digits are counted against p afterwards. Under
// (5,2) "999.994" becomes 99999 and fits, while "999.995" becomes 100000, six digits, and returns
// 2. A negative value that rounds to zero loses its sign.
TEST(DecimalText, PrecisionAndScale) {
  struct {
    const char *in;
    int p, s;
    const char *want;
  } cases[] = {
      {"123.456", 5, 2, "0:12346/2"},   {"123.455", 5, 2, "0:12346/2"}, {"-123.455", 5, 2, "0:-12346/2"},
      {"1234.5", 5, 2, "2"},            {"999.995", 5, 2, "2"},         {"999.994", 5, 2, "0:99999/2"},
      {"123E1", 2, 0, "2"},             {"12345E-3", 2, 0, "0:12/0"},   {"99.5", 2, 0, "2"},
      {"0.5", 3, 3, "0:500/3"},         {"1", 3, 3, "2"},               {"7", 10, 5, "0:700000/5"},
      {"3.14159265358979323846264338327950288419716939937510", 10, 5, "0:314159/5"},
      {"9.999995", 10, 5, "0:1000000/5"}, {"99999.999995", 10, 5, "2"}, {"-0.0001", 5, 2, "0:0/2"},
      {"12.5", 0, 1, "0:125/1"},
  };
  for (auto &c : cases)
    EXPECT_EQ(parse(c.in, dec_word(c.p, c.s)), c.want) << c.in << " (" << c.p << "," << c.s << ")";
}

// Trailing zeros of the fraction are dropped, but those of the integer part must stay: "10.10"
// prints as 10.1 and "100" as 100.
TEST(DecimalText, ToText) {
  struct {
    const char *in, *want;
  } cases[] = {{"1.50", "1.5"}, {"2.000", "2"},   {"0.05", "0.05"}, {"-0.5", "-0.5"},
               {"100", "100"},  {"0.00", "0"},    {"-0.05", "-0.05"}, {"10.10", "10.1"},
               {"-120.0", "-120"}};
  for (auto &c : cases) EXPECT_EQ(dec_str(dec_of(c.in)), c.want) << c.in;
  // Parsing "-0" gives a plain zero, so the sign bit on a zero has to be set by hand to check that
  // printing ignores it.
  Decimal negzero = dec_raw(0, 3, true);
  EXPECT_EQ(dec_str(negzero), "0");
  // Sign, "0.", 62 zeros and the 7 make 1 + 2 + 63 = 66 characters.
  Decimal deep = dec_raw(7, 63, true);  // the longest text
  char buf[DEC_STR_SIZE];
  int n = numeric2str(&deep, L(deep), buf);
  EXPECT_EQ(n, 66);
  EXPECT_EQ(std::string(buf, 5), "-0.00");
  // All 128 magnitude bits set, 39 digits, one more than the 38 nines the parser test accepts.
  Decimal maxv = dec_raw(~(dec_u128)0, 0, false);
  EXPECT_EQ(dec_str(maxv), "340282366920938463463374607431768211455");
}

TEST(DecimalFloat, Conversions) {
  Decimal r;
  ASSERT_EQ(r82numeric(0.1, &r, -1), 0);
  EXPECT_EQ(dec_str(r), "0.1");
  EXPECT_EQ(r82numeric(1e300, &r, -1), 2);
  EXPECT_EQ(r82numeric(INFINITY, &r, -1), 2);
  EXPECT_EQ(r82numeric(NAN, &r, -1), 2);
  // 2 to the power 129 is finite but above the largest 128-bit magnitude.
  EXPECT_EQ(r82numeric(0x1p129, &r, -1), 2);
  // An amount far below the scale is a success, not an error, and the zero comes back with scale 0
  // instead of the 2 in the word.
  ASSERT_EQ(r82numeric(1e-200, &r, dec_word(5, 2)), 0);
  EXPECT_EQ(dec_exact(r), "0/0");
  ASSERT_EQ(r82numeric(2.5, &r, dec_word(1, 0)), 0);
  EXPECT_EQ(dec_str(r), "3");
  EXPECT_EQ(r82numeric(99.5, &r, dec_word(2, 0)), 2);
  ASSERT_EQ(r82numeric(-1234.5678, &r, dec_word(10, 2)), 0);
  EXPECT_EQ(dec_exact(r), "-123457/2");
  // The float nearest to 1e20 is really 100000002004087734272. The expected text shows that only
  // the digits a float can carry are kept; the same holds for 0.1f below.
  ASSERT_EQ(r42numeric(1e20f, &r, -1), 0);
  EXPECT_EQ(dec_str(r), "100000000000000000000");
  ASSERT_EQ(r42numeric(0.1f, &r, -1), 0);
  EXPECT_EQ(dec_str(r), "0.1");

  Decimal d = dec_of("-1234.5678");
  EXPECT_DOUBLE_EQ(numeric2r8(&d, L(d)), -1234.5678);
  EXPECT_FLOAT_EQ(numeric2r4(&d, L(d)), -1234.5678f);
}

// Halves round away from zero, and the range is checked on the rounded value: 2147483647.5 becomes
// 2147483648 and returns 2, while -2147483648.4 becomes INT32_MIN and fits.
TEST(DecimalInt, ToInteger) {
  struct {
    const char *in;
    int bits;
    int st;
    int64_t want;
  } cases[] = {
      {"2147483647.5", 32, 2, 0},          {"-2147483648.4", 32, 0, INT32_MIN},
      {"2147483647.4", 32, 0, INT32_MAX},  {"-128", 8, 0, -128},
      {"128", 8, 2, 0},                    {"-32768.5", 16, 2, 0},
      {"9223372036854775807", 64, 0, INT64_MAX}, {"-9223372036854775808", 64, 0, INT64_MIN},
      {"9223372036854775808", 64, 2, 0},   {"-2.5", 64, 0, -3},
      {"0.4", 8, 0, 0},
  };
  for (auto &c : cases) {
    Decimal d = dec_of(c.in);
    // No case expects -1, so a conversion that never sets the status fails the test.
    int st = -1;
    int64_t v = 0;
    switch (c.bits) {
      case 8: v = numeric2i1(&d, L(d), &st); break;
      case 16: v = numeric2i2(&d, L(d), &st); break;
      case 32: v = numeric2i4(&d, L(d), &st); break;
      default: v = numeric2i8(&d, L(d), &st); break;
    }
    EXPECT_EQ(st, c.st) << c.in;
    // On failure the returned value is not compared; the 0 in those rows is only a filler.
    if (st == 0) {
      EXPECT_EQ(v, c.want) << c.in;
    }
  }
}

// An integer needs room for its digits plus the scale: 123 under (4,2) would be 12300, five
// digits, and throws, while 12 becomes 1200 and fits.
TEST(DecimalInt, FromIntegerAndChecks) {
  Decimal r;
  EXPECT_THROW(i82numeric(123, &r, dec_word(4, 2)), ZPEx1);
  ASSERT_EQ(i82numeric(12, &r, dec_word(4, 2)), 0);
  EXPECT_EQ(dec_exact(r), "1200/2");
  // The low 32 bits of 4294967296 are all zero, so a check on a value cut to 32 bits would wrongly
  // accept it. This overflow is returned as status 2, not thrown.
  EXPECT_EQ(i82numeric(4294967296LL, &r, dec_word(5, 0)), 2);
  // The magnitude of INT64_MIN does not fit int64_t, so a plain signed negation would overflow
  // here.
  ASSERT_EQ(i82numeric(INT64_MIN, &r, -1), 0);
  EXPECT_EQ(dec_str(r), "-9223372036854775808");
  ASSERT_EQ(i42numeric(INT32_MIN, &r, dec_word(12, 2)), 0);
  EXPECT_EQ(dec_exact(r), "-214748364800/2");
  ASSERT_EQ(i22numeric(-7, &r, -1), 0);
  EXPECT_EQ(dec_str(r), "-7");
  ASSERT_EQ(i12numeric(INT8_MIN, &r, dec_word(3, 0)), 0);
  EXPECT_EQ(dec_str(r), "-128");
  // With precision equal to scale there is no integer digit left: 1 would need 100, three digits,
  // and only 0 fits.
  EXPECT_THROW(i12numeric(1, &r, dec_word(2, 2)), ZPEx1);
  ASSERT_EQ(i12numeric(0, &r, dec_word(2, 2)), 0);

  Decimal v = dec_of("99.99");
  EXPECT_EQ(check_numeric(&v, L(v), -1), 0);
  EXPECT_EQ(check_numeric(&v, L(v), dec_word(4, 2)), 0);
  // 99.99 is held as 9999, four digits, one too many for precision 3 at the same scale.
  EXPECT_EQ(check_numeric(&v, L(v), dec_word(3, 2)), 2);

  struct {
    const char *in;
    int want;
  } bools[] = {{"0.9", 0}, {"1.7", 1}, {"-1.2", -1}, {"2", 2}, {"-0", 0}};
  // The result is the integer part cut toward zero, not just 0 or 1: 0.9 counts as false, and 2
  // and -1.2 keep their size and sign.
  for (auto &c : bools) {
    Decimal d = dec_of(c.in);
    EXPECT_EQ(numeric2bool(&d, L(d)), c.want) << c.in;
  }
}

// This grammar differs from that of str2numeric: a blank may follow a plus but not a minus, and
// "1e" without exponent digits is refused where the free form reads 1. The exponent applies before
// rounding, so "15e-1" is 1.5 and gives 2. "1e-39" returns 2, yet the last row, far smaller in
// value but written with exponent -30, gives 0 with status 0.
TEST(DecimalInt, TextToInteger) {
  struct {
    const char *in;
    int st;
    int64_t want;
  } cases[] = {
      {" + 12 ", 0, 12},       {"1.5", 0, 2},         {"-2.5", 0, -3},       {"2147483648", 2, 0},
      {"-2147483648", 0, INT32_MIN}, {"1e2", 0, 100}, {"e2", 4, 0},          {"1e", 4, 0},
      {"", 0, 0},              {"1.2.3", 4, 0},       {"12x", 4, 0},         {"1e+", 4, 0},
      {"15e-1", 0, 2},         {"0.5e1", 0, 5},       {"1e-38", 0, 0},       {"1e-39", 2, 0},
      {"000123", 0, 123},      {"1e2x", 4, 0},        {"- 1", 4, 0},
      {"1234567890123456789012345678901234567890", 2, 0},
      {"0.000000000000000000000000000000000005e-30", 0, 0},
  };
  for (auto &c : cases) {
    int st = -1;
    int32_t v = str2i4(c.in, (int)std::strlen(c.in), &st);
    EXPECT_EQ(st, c.st) << "'" << c.in << "'";
    if (st == 0) {
      EXPECT_EQ(v, c.want) << "'" << c.in << "'";
    }
  }
  // One status variable serves all the calls below. The expected value alternates between 0 and 2,
  // so a call that left it untouched would be noticed.
  int st = -1;
  EXPECT_EQ(str2i8("-9223372036854775808", 20, &st), INT64_MIN);
  EXPECT_EQ(st, 0);
  str2i8("9223372036854775808", 19, &st);
  EXPECT_EQ(st, 2);
  EXPECT_EQ(str2i2("-32768", 6, &st), INT16_MIN);
  EXPECT_EQ(st, 0);
  str2i2("32768", 5, &st);
  EXPECT_EQ(st, 2);
  // 127.4 rounds down into the int8 range; 127.5 rounds to 128 and leaves it.
  EXPECT_EQ(str2i1("127.4", 5, &st), 127);
  EXPECT_EQ(st, 0);
  str2i1("127.5", 5, &st);
  EXPECT_EQ(st, 2);
}
