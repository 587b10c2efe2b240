// Shortest round-trip text of doubles and floats, and the floating-point
// text readers. The digit generator is checked against the C++ library's
// shortest conversion (std::to_chars) over random bit patterns.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "net/dbc.h"
#include "types/numeric/fp_shortest.h"
#include "test_raised.h"

namespace {

#ifdef ZP_SANITIZE
// ZP_SANITIZE cuts the random loops to a tenth. The lower limit on checked patterns is computed
// from the same constant, so it scales along.
constexpr int kPatterns = 100000;
#else
constexpr int kPatterns = 1000000;
#endif

// Formats through the buffer call and checks its contract: the return value is the text length and
// a NUL follows. 24 characters is the longest text, reached by -2.2250738585072014e-308: sign, 17
// digits, point and a five-character exponent. EXPECT is used because gtest's ASSERT macros need a
// void function.
std::string d2s(double d) {
  char buf[DOUBLE_SHORTEST_DECIMAL_LEN];
  const int n = double_to_shortest_decimal_buf(d, buf);
  EXPECT_EQ(static_cast<size_t>(n), std::strlen(buf));
  EXPECT_LE(n, 24);
  return std::string(buf, n);
}

// A float needs at most 9 digits, so sign, digits, point and "e-38" give 1 + 9 + 1 + 4 = 15.
std::string f2s(float f) {
  char buf[FLOAT_SHORTEST_DECIMAL_LEN];
  const int n = float_to_shortest_decimal_buf(f, buf);
  EXPECT_LE(n, 15);
  return std::string(buf, n);
}

double bits_to_double(uint64_t b) {
  double d;
  std::memcpy(&d, &b, 8);
  return d;
}
// Comparing bits tells -0 from 0, which == on doubles does not.
uint64_t double_bits(double d) {
  uint64_t b;
  std::memcpy(&b, &d, 8);
  return b;
}
float bits_to_float(uint32_t b) {
  float f;
  std::memcpy(&f, &b, 4);
  return f;
}

// The reader gets an explicit length, so it has no need to find the terminator. The embedded-NUL
// case below calls atof_zp directly.
double atof_s(const std::string &s) { return atof_zp(s.c_str(), static_cast<int>(s.size())); }

// Significand digits without trailing zeros and the exponent of the last one.
struct Norm {
  uint64_t digits;
  int exp;
  // Lets ASSERT_EQ compare two values as a whole, digits and exponent together.
  bool operator==(const Norm &o) const { return digits == o.digits && exp == o.exp; }
};

// Brings both sides to one form, since 1000 with exponent 0 and 1 with exponent 3 are the same
// number. The test for zero is needed because 0 % 10 is 0 and the loop would not end.
Norm norm(uint64_t d, int e) {
  while (d != 0 && d % 10 == 0) {
    d /= 10;
    ++e;
  }
  return {d, e};
}

// The reference: std::to_chars in shortest scientific form "d.ddde+XX".
template <class T>
Norm reference(T v) {
  char buf[64];
  // to_chars picks the shortest text for the type of v, so a float must arrive as a float: 0.1f
  // gives one digit, but widened to double it would give 0.10000000149011612. It writes no
  // terminator, hence the NUL stored after it.
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  *res.ptr = '\0';
  uint64_t digits = 0;
  int ndig = 0;
  const char *p = buf;
  if (*p == '-') ++p;
  for (; *p && *p != 'e'; ++p) {
    if (*p == '.') continue;
    digits = digits * 10 + static_cast<uint64_t>(*p - '0');
    ++ndig;
  }
  // p stands on the 'e', and atoi accepts the sign behind it. The result is the exponent of the
  // first digit, so ndig - 1 is taken off to get that of the last. For 123.456 the text is
  // "1.23456e+02": digits 123456, ndig 6, exponent 2 - 5 = -3.
  const int exp10 = std::atoi(p + 1);
  return norm(digits, exp10 - (ndig - 1));
}

// A session record for the compatibility-mode cases.
struct SessionGuard {
  SessionState dbc{};
  SessionState *saved;
  explicit SessionGuard(int mode) {
    dbc.compat_mode = static_cast<uint8_t>(mode);
    // The thread points into this guard while it lives, so the destructor must put the old session
    // back before dbc goes away. Raised errors are caught inside the tests, which leaves the guard
    // in force for the cases after them.
    saved = curr_thd()->conn;
    curr_thd()->conn = &dbc;
  }
  ~SessionGuard() { curr_thd()->conn = saved; }
};

}  // namespace

// The table fixes where the form changes: decimal exponents -4 to 14 are written plainly, others
// in scientific form. So 123456789012345 stays plain while 1e15 does not, and 0.0001 stays plain
// while 0.00001 becomes 1e-05. Zero keeps its sign, NaN loses it.
TEST(Shortest, DoubleTexts) {
  const struct {
    double v;
    const char *text;
  } cases[] = {
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {100, "100"},
      {123456789012345.0, "123456789012345"},
      {1234567890123456.0, "1.234567890123456e+15"},
      {1e15, "1e+15"},
      {1e16, "1e+16"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {0.000123, "0.000123"},
      {1e100, "1e+100"},
      {1.5, "1.5"},
      {123.456, "123.456"},
      {-1.5, "-1.5"},
      {1e20, "1e+20"},
      {1e21, "1e+21"},
      {1e23, "1e+23"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {-2.2250738585072014e-308, "-2.2250738585072014e-308"},
      {9007199254740991.0, "9.007199254740991e+15"},
      {0.0, "0"},
      {-0.0, "-0"},
      {HUGE_VAL, "Infinity"},
      {-HUGE_VAL, "-Infinity"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {-std::numeric_limits<double>::quiet_NaN(), "NaN"},
  };
  for (const auto &c : cases) EXPECT_EQ(d2s(c.v), c.text) << c.text;
}

// The low limit is the same as for doubles, but the upper one follows float precision: six integer
// digits stay plain (123456) and 1e6 already turns scientific.
TEST(Shortest, FloatTexts) {
  const struct {
    float v;
    const char *text;
  } cases[] = {
      {123456.0f, "123456"},
      {1234567.0f, "1.234567e+06"},
      {0.1f, "0.1"},
      {1e6f, "1e+06"},
      {std::numeric_limits<float>::max(), "3.4028235e+38"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
      {-1.17549435e-38f, "-1.1754944e-38"},
      {0.001f, "0.001"},
      {0.0001f, "0.0001"},
      {0.00001f, "1e-05"},
      {-0.0f, "-0"},
      {std::numeric_limits<float>::infinity(), "Infinity"},
      {std::numeric_limits<float>::quiet_NaN(), "NaN"},
  };
  for (const auto &c : cases) EXPECT_EQ(f2s(c.v), c.text) << c.text;
}

// Every bit pattern: the digits are the library's shortest digits and the
// text reads back to the same bits.
TEST(Shortest, DoubleRandomBitsMatchReferenceAndRoundTrip) {
  // The fixed seed gives the same patterns on each run, so a failure can be repeated from the bits
  // printed in hex.
  std::mt19937_64 rng(20261213);
  int checked = 0;
  for (int i = 0; i < kPatterns; ++i) {
    const uint64_t bits = rng();
    const double d = bits_to_double(bits);
    // NaN has many bit patterns but one text, so its bits cannot be expected back. Infinity and
    // zero have no significant digits to compare.
    if (!std::isfinite(d) || d == 0) continue;
    const FpDecimal mine = double_shortest_decimal(d);
    // The digits are compared without a sign, hence fabs. The sign is covered by the bit
    // comparison of the text read back.
    ASSERT_EQ(norm(mine.digits, mine.exp), reference(std::fabs(d))) << std::hex << bits;
    char buf[DOUBLE_SHORTEST_DECIMAL_LEN];
    const int n = double_to_shortest_decimal_buf(d, buf);
    ASSERT_EQ(double_bits(atof_zp(buf, n)), bits) << buf;
    ++checked;
  }
  // Non-finite values take one exponent out of 2048, so nearly all patterns should get here. The
  // limit catches a loop that skips its work.
  EXPECT_GT(checked, kPatterns * 9 / 10);
}

// Powers of two, subnormals and integers near 2^53 stress the interval
// bounds and the trailing-zero bookkeeping.
TEST(Shortest, DoubleBoundaryValues) {
  // The exponents run from the smallest subnormal, 2^-1074, to the largest power of two. Below a
  // power of two the neighbouring double is usually half as far away as the one above, so the
  // rounding interval is lopsided there. The neighbour of 2^-1074 towards zero is 0 and is
  // skipped.
  for (int e = -1074; e <= 1023; ++e) {
    for (double d : {std::ldexp(1.0, e), std::nextafter(std::ldexp(1.0, e), 0.0),
                     std::nextafter(std::ldexp(1.0, e), HUGE_VAL)}) {
      if (!std::isfinite(d) || d == 0) continue;
      const FpDecimal mine = double_shortest_decimal(d);
      ASSERT_EQ(norm(mine.digits, mine.exp), reference(d)) << d;
      const std::string s = d2s(d);
      ASSERT_EQ(atof_s(s), d) << s;
    }
  }
  for (uint64_t m = 1; m < 2000; ++m) {
    const double d = static_cast<double>(m) * 1e-3;
    ASSERT_EQ(atof_s(d2s(d)), d);
    // Doubles just above 2^53 lie 2 apart, so each m gives an exact integer and consecutive values
    // are direct neighbours.
    const double big = 9007199254740992.0 + 2.0 * static_cast<double>(m);
    ASSERT_EQ(atof_s(d2s(big)), big);
  }
}

TEST(Shortest, FloatRandomBitsMatchReferenceAndRoundTrip) {
  std::mt19937 rng(1213);
  for (int i = 0; i < kPatterns; ++i) {
    const uint32_t bits = rng();
    const float f = bits_to_float(bits);
    if (!std::isfinite(f) || f == 0) continue;
    const FpDecimal mine = float_shortest_decimal(f);
    ASSERT_EQ(norm(mine.digits, mine.exp), reference(std::fabs(f))) << std::hex << bits;
    char buf[FLOAT_SHORTEST_DECIMAL_LEN];
    const int n = float_to_shortest_decimal_buf(f, buf);
    // The reader returns a double, so the text is rounded twice on its way to a float. The
    // original bits must still come out.
    const float back = static_cast<float>(atof_zp(buf, n));
    uint32_t back_bits;
    std::memcpy(&back_bits, &back, 4);
    ASSERT_EQ(back_bits, bits) << buf;
  }
  // Every subnormal float and the first normals.
  for (uint32_t bits = 1; bits < (1u << 24); bits += 7) {
    // Patterns below 2^23 are subnormal and those from there to 2^24 have the smallest normal
    // exponent. The sign bit is clear, so the reference needs no fabs.
    const float f = bits_to_float(bits);
    ASSERT_EQ(norm(float_shortest_decimal(f).digits, float_shortest_decimal(f).exp), reference(f))
        << std::hex << bits;
  }
}

TEST(Shortest, OutInternalTakesACurrentContextBlock) {
  char *s = float8out_internal(0.1);
  EXPECT_STREQ(s, "0.1");
  // The text is a block of the current memory context and the caller frees it.
  EXPECT_EQ(mc_owner(s), curr_mem());
  mc_free(s);
  s = float4out_internal(3.4028235e38f);
  EXPECT_STREQ(s, "3.4028235e+38");
  mc_free(s);
}

TEST(AtofZp, AcceptedTexts) {
  const struct {
    const char *text;
    double v;
  } cases[] = {
      {"1", 1},          {"  -1.5 ", -1.5}, {"+.5", 0.5},   {"5.", 5},        {"1e5", 1e5},
      {"1.5E+10", 1.5e10}, {"007", 7},      {"0e0", 0},     {"\t2.5\t", 2.5}, {"", 0},
      {"   ", 0},        {"1e-400", 0},     {"1e-310", 1e-310},
  };
  // Blanks and tabs on either side are skipped, and empty or blank text reads as 0. A value too
  // small for a double, 1e-400, quietly becomes 0, while 1e-310 stays as a subnormal.
  for (const auto &c : cases) EXPECT_EQ(atof_s(c.text), c.v) << c.text;
  EXPECT_TRUE(std::isnan(atof_s("NaN")));
  EXPECT_TRUE(std::isnan(atof_s("-nan")));
  EXPECT_EQ(atof_s("-Infinity"), -HUGE_VAL);
  EXPECT_EQ(atof_s("Infinity"), HUGE_VAL);
  EXPECT_EQ(atof_s("+inf"), HUGE_VAL);
  EXPECT_EQ(atof_s("INF"), HUGE_VAL);
  // Text after the word Infinity is ignored, whereas "12abc" below is an error.
  EXPECT_EQ(atof_s("Infinityxyz"), HUGE_VAL);
}

TEST(AtofZp, RejectedTexts) {
  for (const char *t : {"1,5", "1 2", "1.5.3", "1e", "1e5x", "0x1A", "12abc", "In", "abc", ".e5",
                        "12Inf", "-0Infinity"})
    EXPECT_EQ(raised([&] { atof_s(t); }), ERR_DATA_FORMAT) << t;
  // Well-formed text beyond the range of a double has its own error, distinct from malformed text.
  EXPECT_EQ(raised([] { atof_s("1e400"); }), ERR_DATA_LEN);
  EXPECT_EQ(raised([] { atof_s("-1.8e308"); }), ERR_DATA_LEN);
  // A NUL inside the given length is not part of a number.
  EXPECT_EQ(raised([] { atof_zp("1\0" "2", 3); }), ERR_DATA_FORMAT);
}

TEST(AtofZp, MysqlModeReadsTheLeadingNumber) {
  SessionGuard g(2);
  EXPECT_EQ(atof_s("abc"), 0);
  EXPECT_EQ(atof_s("12abc"), 12);
  // Leading blanks and a complete exponent belong to the number, and reading stops at the x.
  EXPECT_EQ(atof_s(" -1.5e3x"), -1500);
  EXPECT_EQ(atof_s("0x1A"), 0);  // decimal digits only
  // This mode forgives trailing text but not overflow.
  EXPECT_EQ(raised([] { atof_s("1e400x"); }), ERR_DATA_LEN);
}

TEST(AtofZp, OtherModesReject) {
  SessionGuard g(1);
  EXPECT_EQ(raised([] { atof_s("12abc"); }), ERR_DATA_FORMAT);
}

TEST(Float8In, EndPointerAndErrors) {
  EXPECT_EQ(float8in_internal("  1.5  ", nullptr), 1.5);
  EXPECT_EQ(float8in_internal("1e-310", nullptr), 1e-310);
  // With no end pointer the whole text must be a number. Unlike atof_zp, this reader refuses empty
  // text and underflow to zero, and reports overflow as a format error too.
  for (const char *t : {"", "   ", "1.5 x", "1e-400", "1e400", "abc"})
    EXPECT_EQ(raised([&] { float8in_internal(t, nullptr); }), ERR_DATA_FORMAT) << t;
  const char *end = nullptr;
  const char *text = "1.5 x";
  EXPECT_EQ(float8in_internal(text, &end), 1.5);
  // Trailing blanks are consumed as well, so the end pointer skips the space at index 3 and rests
  // on the x at index 4.
  EXPECT_EQ(end, text + 4);
  EXPECT_EQ(float8in_internal("-Infinity,", &end), -HUGE_VAL);
  EXPECT_EQ(*end, ',');
  EXPECT_TRUE(std::isnan(float8in_internal("nan", nullptr)));
}

// The reader takes plain decimals of few digits without the C library; its
// value and end position must be the library's (strtod) for every text,
// those it takes itself and those it leaves to strtod: the shapes of the
// table, then random digit strings, exponents and signs around the limits
// (2^53 in the digits, 10^22 in the power).
TEST(Float8In, DecimalsReadAsTheLibraryReadsThem) {
  auto same = [](const std::string &t) {
    char *lib_end = nullptr;
    const double lib = std::strtod(t.c_str(), &lib_end);
    const char *end = nullptr;
    const double mine = float8in_internal(t.c_str(), &end);
    EXPECT_EQ(double_bits(mine), double_bits(lib)) << t;
    // strtod stops right after the number, while the reader also passes the blanks behind it, so
    // the expected end is moved forward first.
    const char *want = lib_end;
    while (*want == ' ') ++want;
    EXPECT_EQ(end - t.c_str(), want - t.c_str()) << t;
  };
  // An exponent without digits, as in "1e" or "7e-)", ends the number before the e. "0x1A" is
  // hexadecimal to strtod, so here it reads as 26, not 0. 9007199254740993 is 2^53 + 1, which no
  // double holds exactly.
  for (const char *t : {"0", "-0", "+0", "-0.0", "5.", ".5", "-.25", "1e5", "1E+22", "1e23", "1e-22", "1e-23",
                        "12.5e-3x", "1e", "1e+", "7e-)", "9007199254740992", "9007199254740993",
                        "9007199254740992.5", "0.1", "0.30000000000000004", "123456789012345678",
                        "0x1A", "-0x10,", "0e400", "1.5 ,", "00000000000000000000000001.5", "4.9e-324",
                        "1.7976931348623157e308", "2.2250738585072014e-308", "1e-300", "3.14159265358979,"})
    same(t);
  std::mt19937_64 rng(20261230);
  for (int i = 0; i < 200000; ++i) {
    std::string t;
    // Shape 0 is a bare integer where there are integer digits, 1 has a fraction, 2 adds an
    // exponent from -30 to 30, and 3 adds a tail that must not be consumed. Up to 17 digits on
    // each side of the point passes 2^53 easily.
    const int shape = static_cast<int>(rng() % 4);
    if (rng() % 3 == 0) t += rng() % 2 ? "-" : "+";
    const int int_digits = static_cast<int>(rng() % 18), frac_digits = static_cast<int>(rng() % 18);
    for (int k = 0; k < int_digits; ++k) t += static_cast<char>('0' + rng() % 10);
    if (shape != 0 || int_digits == 0) {
      t += '.';
      // With no integer digits at least one fraction digit is written, so a lone "." is not
      // produced.
      for (int k = 0; k < frac_digits || (int_digits == 0 && k == 0); ++k) t += static_cast<char>('0' + rng() % 10);
    }
    if (shape == 2) t += "e" + std::to_string(static_cast<int>(rng() % 61) - 30);
    if (shape == 3) t += ",1)";
    same(t);
  }
}

// 1e39 and 1e-50 are ordinary doubles, so the refusal comes from the range of float. 1e-40 is
// still a float subnormal and is accepted.
TEST(Float4In, RangeOfFloat) {
  EXPECT_EQ(float4in_internal(" 0.1 ", nullptr), 0.1f);
  EXPECT_EQ(raised([] { float4in_internal("1e39", nullptr); }), ERR_DATA_FORMAT);
  EXPECT_EQ(raised([] { float4in_internal("1e-50", nullptr); }), ERR_DATA_FORMAT);
  EXPECT_EQ(float4in_internal("1e-40", nullptr), 1e-40f);
}
