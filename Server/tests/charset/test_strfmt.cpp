// Formatting, number parsing, integer printing and string helpers.
#include <gtest/gtest.h>

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "charset/strfmt.h"
#include "frame/memctx.h"

namespace {

// Checks parsers, printers, a small printf family and string helpers against literal expected
// values. The parser tests walk tables whose rows give the text, the value, the error and the
// number of characters used, so all results of a call are judged together. zp_strtol, zp_strtoul
// and str2int report through errno, which is preset to this constant so that a stray write shows;
// zp_strtoll10 and zp_strtod report through an int and read the end pointer as the input limit
// before moving it. Formatting goes through fmt, which guards the buffer with sentinels, and
// vslen, which builds the va_list that the length estimate needs.
constexpr int kErrnoUntouched = 12345;

// ---- zp_strtol / zp_strtoul -------------------------------------------------

struct StrtolCase {
  const char *text;
  int base;
  long value;
  int err;      // expected errno, kErrnoUntouched when it must stay as it was
  int end_off;  // expected end - text
};

// zp_strtol clamps to the 32-bit limits even where long has 64 bits, yet still consumes all the
// digits. A base it cannot use, such as 1 or 37, is read as decimal instead of being refused.
// Without a single digit it sets EDOM and puts end back at the start, before any white space it
// had skipped.
TEST(StrfmtStrtol, Table) {
  const StrtolCase cases[] = {
      {"2147483648", 10, 2147483647L, ERANGE, 10},
      {"-2147483649", 10, -2147483648L, ERANGE, 11},
      {"-2147483648", 10, -2147483648L, kErrnoUntouched, 11},
      {"2147483647", 10, 2147483647L, kErrnoUntouched, 10},
      {"99999999999999999999999", 10, 2147483647L, ERANGE, 23},
      {"-99999999999999999999999", 10, -2147483648L, ERANGE, 24},
      {"0x1A", 0, 26, kErrnoUntouched, 4},
      {"017", 0, 15, kErrnoUntouched, 3},
      {"0", 0, 0, kErrnoUntouched, 1},
      {"019", 0, 1, kErrnoUntouched, 2},  // 9 is no octal digit
      {"123", 37, 123, kErrnoUntouched, 3},
      {"12", 1, 12, kErrnoUntouched, 2},
      {"0X1f", 16, 31, kErrnoUntouched, 4},
      {"fF", 16, 255, kErrnoUntouched, 2},
      {"zZ", 36, 35 * 36 + 35, kErrnoUntouched, 2},
      {"777", 8, 511, kErrnoUntouched, 3},
      {"  \t\n+42xyz", 10, 42, kErrnoUntouched, 7},
      {"-17 ", 10, -17, kErrnoUntouched, 3},
      {"1a", 10, 1, kErrnoUntouched, 1},
      {"   ", 10, 0, EDOM, 0},
      {"", 10, 0, EDOM, 0},
      {"-", 10, 0, EDOM, 0},
      {"8", 8, 0, EDOM, 0},
      {"xyz", 10, 0, EDOM, 0},
      {"\xE9", 36, 0, EDOM, 0},  // a Latin-1 letter is no digit
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string("text=\"") + c.text + "\" base=" + std::to_string(c.base));
    char *end = nullptr;
    // Set again for each row, because a successful call leaves errno alone and an error from the
    // row before would otherwise still be there.
    errno = kErrnoUntouched;
    long v = zp_strtol(c.text, &end, c.base);
    EXPECT_EQ(v, c.value);
    EXPECT_EQ(errno, c.err);
    // White space and sign count as used: two blanks, a tab, a newline, "+" and "42" make 7, and
    // "xyz" is left over.
    EXPECT_EQ(end - c.text, c.end_off);
  }
}

TEST(StrfmtStrtol, NullEndPointer) {
  errno = kErrnoUntouched;
  EXPECT_EQ(zp_strtol("  -5", nullptr, 10), -5);
  EXPECT_EQ(zp_strtoul("7", nullptr, 10), 7u);
  EXPECT_EQ(errno, kErrnoUntouched);
}

// Same layout as StrtolCase, but the value is unsigned and reaches the full width of unsigned
// long.
struct StrtoulCase {
  const char *text;
  int base;
  unsigned long value;
  int err;
  int end_off;
};

// A minus sign is accepted and the value wraps, so "-2" gives ULONG_MAX - 1 without an error. If
// the magnitude itself overflows, the result is ULONG_MAX with ERANGE, whatever the sign. A bare
// "0x" is no number at all: its zero is not taken alone, and end stays at the start.
TEST(StrfmtStrtoul, Table) {
  const StrtoulCase cases[] = {
      {"18446744073709551616", 10, ULONG_MAX, ERANGE, 20},
      {"-18446744073709551616", 10, ULONG_MAX, ERANGE, 21},
      {"18446744073709551615", 10, ULONG_MAX, kErrnoUntouched, 20},
      {"4294967296", 10, 4294967296UL, kErrnoUntouched, 10},
      {"-1", 10, ULONG_MAX, kErrnoUntouched, 2},
      {"-2", 10, ULONG_MAX - 1, kErrnoUntouched, 2},
      {"0xFFFFFFFFFFFFFFFF", 0, ULONG_MAX, kErrnoUntouched, 18},
      {"0x10000000000000000", 0, ULONG_MAX, ERANGE, 19},
      {"0x", 16, 0, EDOM, 0},
      {"   ", 10, 0, EDOM, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string("text=\"") + c.text + "\"");
    char *end = nullptr;
    errno = kErrnoUntouched;
    EXPECT_EQ(zp_strtoul(c.text, &end, c.base), c.value);
    EXPECT_EQ(errno, c.err);
    EXPECT_EQ(end - c.text, c.end_off);
  }
}

// ---- zp_strtoll10 ------------------------------------------------------------

struct Strtoll10Case {
  const char *text;
  long long value;
  // -1 for a negative number, 0 for one without a minus sign, 1 for overflow, 2 when there is no
  // number.
  int err;
  int end_off;
};

// One return type carries both the signed and the unsigned 64-bit range, so the caller needs err
// to read it. "18446744073709551615" comes back as the bits of -1 with err 0, while a true
// negative has err -1; even "-0" does. Leading zeros do not count towards the overflow limit, so
// 40 characters can still hold a value that fits.
TEST(StrfmtStrtoll10, Table) {
  const Strtoll10Case cases[] = {
      {"-9223372036854775808", LLONG_MIN, -1, 20},
      {"-9223372036854775809", LLONG_MIN, 1, 20},
      {"-10000000000000000000", LLONG_MIN, 1, 21},
      {"18446744073709551615", (long long)ULLONG_MAX, 0, 20},
      {"18446744073709551616", (long long)ULLONG_MAX, 1, 20},
      {"18446744083709551615", (long long)ULLONG_MAX, 1, 20},
      {"123456789012345678901", (long long)ULLONG_MAX, 1, 21},
      {"9999999999999999999", (long long)9999999999999999999ULL, 0, 19},
      {"-9223372036854775807", -9223372036854775807LL, -1, 20},
      {"1234567890123456789", 1234567890123456789LL, 0, 19},
      {"123456789012345678", 123456789012345678LL, 0, 18},
      {"1234567890", 1234567890LL, 0, 10},
      {"123456789", 123456789LL, 0, 9},
      {"00000000000000000000000042", 42, 0, 26},
      {"0000000000000000000018446744073709551615", (long long)ULLONG_MAX, 0, 40},
      {" \t-17abc", -17, -1, 5},
      {"+5", 5, 0, 2},
      {"-0", 0, -1, 2},
      {"0", 0, 0, 1},
      {"", 0, 2, 0},
      {"   ", 0, 2, 0},
      {"-", 0, 2, 0},
      {"+x", 0, 2, 0},
      {"- 5", 0, 2, 0},
      {"\n5", 0, 2, 0},  // only blanks and tabs are skipped
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string("text=\"") + c.text + "\"");
    // With an end pointer at the end of the text.
    char *end = const_cast<char *>(c.text) + std::strlen(c.text);
    // 99 is none of the codes, so a call that forgets to set err fails the check below.
    int err = 99;
    EXPECT_EQ(zp_strtoll10(c.text, &end, &err), c.value);
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(end - c.text, c.end_off);
    // Without one, the terminator ends the number.
    err = 99;
    EXPECT_EQ(zp_strtoll10(c.text, nullptr, &err), c.value);
    EXPECT_EQ(err, c.err);
  }
}

TEST(StrfmtStrtoll10, EndPointerBoundsTheInput) {
  const char text[] = "1234567";
  // The limit lies after "123". On entry end says where reading must stop, and on return it says
  // where reading did stop; here both are text + 3.
  char *end = const_cast<char *>(text) + 3;
  int err = 99;
  EXPECT_EQ(zp_strtoll10(text, &end, &err), 123);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(end, text + 3);
  // A sign that is the whole input.
  end = const_cast<char *>(text);
  const char neg[] = "-9";
  // Only the "-" is inside the limit. The 9 behind it must not be seen, so this is the no-number
  // case and end returns to the start.
  end = const_cast<char *>(neg) + 1;
  EXPECT_EQ(zp_strtoll10(neg, &end, &err), 0);
  EXPECT_EQ(err, 2);
  EXPECT_EQ(end, neg);
}

// ---- zp_strtod / zp_atof -----------------------------------------------------

struct StrtodCase {
  const char *text;
  double value;
  // 0 for success, also when nothing was converted; 3 when the value was too large.
  int err;
  int end_off;
};

// Overflow gives DBL_MAX with the sign of the input, not infinity, and err 3. Underflow quietly
// gives zero with err 0. Input that runs out before any digit or point leaves end at the limit
// ("-" gives 1), but a wrong character there sends end back to the start ("-e5" gives 0).
TEST(StrfmtStrtod, Table) {
  const StrtodCase cases[] = {
      {"1.5", 1.5, 0, 3},
      {"-0.25", -0.25, 0, 5},
      {"  12abc", 12.0, 0, 4},
      {"1e308", 1e308, 0, 5},
      {"1e309", DBL_MAX, 3, 5},
      {"-1e309", -DBL_MAX, 3, 6},
      {"2e308", DBL_MAX, 3, 5},
      {"1.7976931348623157e308", DBL_MAX, 0, 22},
      {"2.5E-3", 0.0025, 0, 6},
      {"+100", 100.0, 0, 4},
      {"000.5", 0.5, 0, 5},
      {"5.", 5.0, 0, 2},
      {".5", 0.5, 0, 2},
      {"5e", 5.0, 0, 1},    // no exponent digits: the "e" is not taken
      {"5e+", 5.0, 0, 1},
      {"5ex", 5.0, 0, 1},
      {"1e-5", 1e-5, 0, 4},
      {"123.456e2", 12345.6, 0, 9},
      {"0e5000", 0.0, 0, 6},  // a zero mantissa stays zero, whatever the exponent
      {"1e-400", 0.0, 0, 6},
      {"", 0.0, 0, 0},
      {"   ", 0.0, 0, 3},     // only white space: end is the end
      {"-", 0.0, 0, 1},
      {".", 0.0, 0, 0},       // no digit at all: end stays at the start
      {"+.", 0.0, 0, 0},
      {"abc", 0.0, 0, 0},
      {"-e5", 0.0, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string("text=\"") + c.text + "\"");
    char *end = const_cast<char *>(c.text) + std::strlen(c.text);
    int err = 99;
    double v = zp_strtod(c.text, &end, &err);
    // Allows a few units in the last place, since scaling by powers of ten may round.
    EXPECT_DOUBLE_EQ(v, c.value);
    // For "0e5000" a zero multiplied by an infinite scale would be NaN; this check names that case
    // on its own.
    EXPECT_FALSE(std::isnan(v));
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(end - c.text, c.end_off);
  }
}

// Values whose digits or scale push a single power-of-ten factor out of range
// but which are themselves ordinary doubles.
TEST(StrfmtStrtod, RepresentableValuesNearTheRangeEnds) {
  // In "0.01e310" the factor 1e310 alone would be infinity. Taken together, the two fraction
  // digits lower the exponent to 308, and 1 times 1e308 is an ordinary double.
  struct {
    const char *text;
    double value;
  } cases[] = {
      {"123e-307", 1.23e-305},
      {"10e307", 1e308},
      {"12e307", 1.2e308},
      {"0.01e310", 1e308},
      {"12345678901234567890e-300", 1.234567890123456789e-281},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    char *end = const_cast<char *>(c.text) + std::strlen(c.text);
    int err = 99;
    double v = zp_strtod(c.text, &end, &err);
    EXPECT_EQ(err, 0);
    // The error is measured as a ratio, because the values run from about 1e-305 to 1e308 and no
    // fixed difference would suit both ends.
    EXPECT_NEAR(v / c.value, 1.0, 1e-12);
  }
}

TEST(StrfmtStrtod, VeryLongDigitStrings) {
  // 400 integer digits: beyond the range, reported as overflow.
  std::string big = "1" + std::string(399, '0');
  char *end = big.data() + big.size();
  int err = 0;
  EXPECT_EQ(zp_strtod(big.c_str(), &end, &err), DBL_MAX);
  EXPECT_EQ(err, 3);
  EXPECT_EQ(end, big.data() + big.size());
  // The same digits scaled down are an ordinary value.
  std::string scaled = big + "e-300";
  // The end pointer must be set up again before each call: the last call moved it, and it pointed
  // into another string.
  end = scaled.data() + scaled.size();
  double v = zp_strtod(scaled.c_str(), &end, &err);
  EXPECT_EQ(err, 0);
  // 1e399 scaled by 1e-300 is 1e99. The parser therefore may not report overflow from the digits
  // alone, before it has seen the exponent.
  EXPECT_NEAR(v / 1e99, 1.0, 1e-12);
  // Many fraction digits.
  std::string frac = "0." + std::string(400, '3');
  end = frac.data() + frac.size();
  v = zp_strtod(frac.c_str(), &end, &err);
  EXPECT_EQ(err, 0);
  // Digits beyond the precision of a double must neither disturb the result nor push the scale out
  // of range.
  EXPECT_NEAR(v, 1.0 / 3, 1e-15);
}

TEST(StrfmtStrtod, EndPointerBoundsTheInput) {
  const char text[] = "1234e5";
  // The limit cuts the text to "12", so the remaining digits and the exponent must have no effect.
  char *end = const_cast<char *>(text) + 2;
  int err = 0;
  EXPECT_EQ(zp_strtod(text, &end, &err), 12.0);
  EXPECT_EQ(end, text + 2);
  // "e" as the last byte of the input is not an exponent.
  end = const_cast<char *>(text) + 5;
  // Within the limit the text is "1234e". Without exponent digits the "e" is given back, so end is
  // 4 and not 5.
  EXPECT_EQ(zp_strtod(text, &end, &err), 1234.0);
  EXPECT_EQ(end, text + 4);
}

// zp_atof reads up to the terminator and returns only the value. A caller cannot tell trailing
// text or an empty string from a clean number.
TEST(StrfmtStrtod, Atof) {
  EXPECT_DOUBLE_EQ(zp_atof("3.25xyz"), 3.25);
  EXPECT_DOUBLE_EQ(zp_atof(" -7e2"), -700.0);
  EXPECT_EQ(zp_atof(""), 0.0);
}

// ---- str2int -------------------------------------------------------------------

struct Str2intCase {
  const char *text;
  int radix;
  // Both bounds are inclusive: "ff" passes with an upper bound of 255, and "000" passes with 0 to
  // 0.
  long lower, upper;
  long value;
  int err;      // 0, EDOM or ERANGE
  int end_off;  // -1 for a null result
};

// str2int is stricter than zp_strtol: a radix outside 2 to 36 is an error, and a value out of
// bounds gives a null result instead of a clamped one. In radix 2, twenty-one ones give 2^21 - 1 =
// 2097151, so the number of digits alone must not decide about overflow.
TEST(StrfmtStr2int, Table) {
  const Str2intCase cases[] = {
      {" -123x", 10, -1000, 1000, -123, 0, 5},
      {"+0042", 10, 0, 100, 42, 0, 5},
      {"000", 10, 0, 0, 0, 0, 3},
      {"zZ", 36, 0, 2000, 1295, 0, 2},
      {"ff", 16, 0, 255, 255, 0, 2},
      {"100", 16, 0, 255, 0, ERANGE, -1},
      {"-5", 10, 0, 10, 0, ERANGE, -1},
      {"9223372036854775807", 10, LONG_MIN, LONG_MAX, LONG_MAX, 0, 19},
      {"-9223372036854775808", 10, LONG_MIN, LONG_MAX, LONG_MIN, 0, 20},
      {"9223372036854775808", 10, LONG_MIN, LONG_MAX, 0, ERANGE, -1},
      {"-9223372036854775809", 10, LONG_MIN, LONG_MAX, 0, ERANGE, -1},
      {"99999999999999999999999999", 10, LONG_MIN, LONG_MAX, 0, ERANGE, -1},
      // Every digit counts, also past twenty.
      {"111111111111111111111", 2, 0, LONG_MAX, 2097151, 0, 21},
      {"12", 1, 0, 100, 0, EDOM, -1},
      {"12", 37, 0, 100, 0, EDOM, -1},
      {"abc", 10, 0, 100, 0, EDOM, -1},
      {"  -", 10, -100, 100, 0, EDOM, -1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string("text=\"") + c.text + "\" radix=" + std::to_string(c.radix));
    long out = 77;
    // Here success has to overwrite errno with 0, unlike zp_strtol, which leaves it untouched.
    errno = kErrnoUntouched;
    const char *r = str2int(c.text, c.radix, c.lower, c.upper, &out);
    EXPECT_EQ(errno, c.err);
    if (c.end_off < 0) {
      EXPECT_EQ(r, nullptr);
      // EDOM must store 0 over the preset 77. What out holds after ERANGE is not checked.
      if (c.err == EDOM) {
        EXPECT_EQ(out, 0);
      }
    } else {
      // An assertion that ends the test, since the pointer subtraction below has no meaning for a
      // null result.
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(r - c.text, c.end_off);
      EXPECT_EQ(out, c.value);
    }
  }
}

// ---- integer printers --------------------------------------------------------

TEST(StrfmtIntToStr, Int2str) {
  // The sign of the radix chooses how the value is read: negative means signed, positive means
  // unsigned 64-bit. So -255 in radix -16 is "-FF", while -1 in radix 16 is sixteen "f" digits.
  // The magnitude of the radix must be 2 to 36.
  struct {
    long value;
    int radix;
    int upper;
    const char *text;  // null: the radix is refused
  } cases[] = {
      {255, 16, 0, "ff"},
      {255, 16, 1, "FF"},
      {-255, -16, 1, "-FF"},
      {-1, 16, 0, "ffffffffffffffff"},
      {-1, 10, 0, "18446744073709551615"},
      {0, 2, 0, "0"},
      {5, 2, 0, "101"},
      {35, 36, 0, "z"},
      {LONG_MIN, -10, 0, "-9223372036854775808"},
      {LONG_MAX, -36, 1, "1Y2P0IJ32E8E7"},
      {1, 37, 0, nullptr},
      {1, 1, 0, nullptr},
      {1, -1, 0, nullptr},
      {1, -37, 0, nullptr},
      {1, 0, 0, nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.value) + " radix " + std::to_string(c.radix));
    // The longest possible text is 64 binary digits with a sign and a terminator, 66 bytes.
    char buf[80];
    char *end = int2str(c.value, buf, c.radix, c.upper);
    if (!c.text) {
      EXPECT_EQ(end, nullptr);
      // After a refused radix the buffer may never have been written, so it must not be compared.
      continue;
    }
    ASSERT_NE(end, nullptr);
    EXPECT_STREQ(buf, c.text);
    EXPECT_EQ(end, buf + std::strlen(c.text));
  }
}

TEST(StrfmtIntToStr, DecimalAnd64Bit) {
  char buf[32];
  char *e = int10_to_str(-5, buf, -10);
  EXPECT_STREQ(buf, "-5");
  EXPECT_EQ(e, buf + 2);
  // A positive radix reads the same bits as unsigned: 2^64 - 5 ends in 611.
  int10_to_str(-5, buf, 10);
  EXPECT_STREQ(buf, "18446744073709551611");
  int10_to_str(0, buf, -10);
  EXPECT_STREQ(buf, "0");

  // longlong2str has no argument for the letter case; its digits above 9 are capitals.
  e = longlong2str(255, buf, 16);
  EXPECT_STREQ(buf, "FF");
  EXPECT_EQ(e, buf + 2);
  longlong2str(0, buf, -10);
  EXPECT_STREQ(buf, "0");
  EXPECT_EQ(longlong2str(1, buf, 40), nullptr);

  // The magnitude of LLONG_MIN does not fit a long long, so plain negation inside the printer
  // would overflow.
  e = longlong10_to_str(LLONG_MIN, buf, -10);
  EXPECT_STREQ(buf, "-9223372036854775808");
  EXPECT_EQ(e, buf + 20);
  longlong10_to_str(-1, buf, 10);
  EXPECT_STREQ(buf, "18446744073709551615");
  longlong10_to_str(0, buf, 10);
  EXPECT_STREQ(buf, "0");

  // llstr returns the start of the buffer, not the end like the other printers, so it can stand
  // directly as a text argument.
  EXPECT_EQ(llstr(-42, buf), buf);
  EXPECT_STREQ(buf, "-42");
}

TEST(StrfmtIntToStr, IpToStr) {
  // The highest byte is printed first: in 0xC0A80001, C0 is 192, A8 is 168, and 00 and 01 follow.
  struct {
    uint32_t addr;
    const char *text;
  } cases[] = {
      {0xC0A80001u, "192.168.0.1"},
      {0x7F000001u, "127.0.0.1"},
      {0xFFFFFFFFu, "255.255.255.255"},
      {0u, "0.0.0.0"},
  };
  for (const auto &c : cases) {
    // Exactly enough for the longest address: 15 characters and the terminator.
    char buf[16];
    char *e = ip_to_str(c.addr, buf);
    EXPECT_STREQ(buf, c.text);
    EXPECT_EQ(e, buf + std::strlen(c.text));
  }
}

// ---- zp_snprintf -------------------------------------------------------------

// Formats into a buffer of size bytes, guarded by sentinels on both sides.
template <typename... A>
std::string fmt(size_t size, const char *f, A... args) {
  // The buffer starts at offset 8 and the byte after it is checked too, so size may be at most
  // 291.
  char area[300];
  std::memset(area, '#', sizeof area);
  char *buf = area + 8;
  size_t n = zp_snprintf(buf, size, f, args...);
  EXPECT_EQ(area[7], '#');
  EXPECT_EQ(buf[size], '#') << "wrote past the buffer";
  // With no room at all, not even a terminator may be written, and the result is 0.
  if (size == 0) {
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(buf[0], '#');
    return std::string();
  }
  // The result is the length actually written. The standard snprintf returns the length it would
  // have needed, so the usual truncation test does not work here.
  EXPECT_EQ(n, std::strlen(buf));
  EXPECT_LT(n, size);
  return std::string(buf);
}

TEST(StrfmtSnprintf, Conversions) {
  EXPECT_EQ(fmt(64, "a%cb", 'x'), "axb");
  EXPECT_EQ(fmt(64, "%d|%d", 0, INT_MIN), "0|-2147483648");
  // Without "l" the argument is taken as 32 bits; a 64-bit reading of -1 would print twenty
  // digits.
  EXPECT_EQ(fmt(64, "%u", -1), "4294967295");
  EXPECT_EQ(fmt(64, "%x", 255), "ff");
  EXPECT_EQ(fmt(64, "%x", -1), "ffffffff");
  EXPECT_EQ(fmt(64, "%ld", (long long)LLONG_MIN), "-9223372036854775808");
  // After "l" the argument is 64-bit signed decimal whatever the letter.
  EXPECT_EQ(fmt(64, "%lu", (long long)-1), "-1");
  EXPECT_EQ(fmt(64, "%lx|%d", (long long)255, 7), "255|7");
  EXPECT_EQ(fmt(64, "%s|%s", "abc", (const char *)nullptr), "abc|(null)");
  EXPECT_EQ(fmt(64, "%.3s", "abcdef"), "abc");
  EXPECT_EQ(fmt(64, "%q", (uint64_t)0x7F000001u), "127.0.0.1");
  // %q takes a 64-bit argument but prints only its low half, here 0xC0A80001.
  EXPECT_EQ(fmt(64, "%q", (uint64_t)0x12345678C0A80001ull), "192.168.0.1");
  int local = 0;
  char expect[32];
  std::snprintf(expect, sizeof expect, "%p", (void *)&local);
  EXPECT_EQ(fmt(64, "%p", (void *)&local), expect);
}

TEST(StrfmtSnprintf, WidthAndUnknownConversions) {
  EXPECT_EQ(fmt(64, "%5d", 42), "   42");
  // The "-" flag is accepted without effect; the number is still aligned to the right.
  EXPECT_EQ(fmt(64, "%-5d", 42), "   42");
  EXPECT_EQ(fmt(64, "%05d", 42), "00042");
  // Padding goes in front of the finished text, sign included, so the zeros come before the minus.
  EXPECT_EQ(fmt(64, "%05d", -42), "00-42");
  EXPECT_EQ(fmt(64, "%*d", 6, 7), "     7");
  EXPECT_EQ(fmt(64, "%2d", 12345), "12345");
  EXPECT_EQ(fmt(64, "%5s", "ab"), "ab");  // no width for texts
  EXPECT_EQ(fmt(64, "%5ld", (long long)-3), "   -3");
  // An unknown letter is dropped and only the percent sign is printed. "%%" below gives the
  // expected single sign in the same way.
  EXPECT_EQ(fmt(64, "a%zb"), "a%b");
  EXPECT_EQ(fmt(64, "100%%"), "100%");
  EXPECT_EQ(fmt(64, "abc%"), "abc%");
  // A format that ends inside a conversion prints the percent sign and loses the width digits.
  EXPECT_EQ(fmt(64, "abc%5"), "abc%");
  EXPECT_EQ(fmt(64, "%*z|%d", 3, 9), "%|9");  // "*" still takes its argument
}

TEST(StrfmtSnprintf, Truncation) {
  EXPECT_EQ(fmt(8, "%s", "abcdefghij"), "abcdefg");
  EXPECT_EQ(fmt(4, "abcdef"), "abc");
  // One byte holds just the terminator.
  EXPECT_EQ(fmt(1, "abc"), "");
  EXPECT_EQ(fmt(0, "abc"), "");
  // A number that does not fit ends the output.
  EXPECT_EQ(fmt(6, "ab%dcd", 12345), "ab");
  // Five characters fit beside the terminator. "ab123" fills them exactly and the literal "cd" is
  // dropped.
  EXPECT_EQ(fmt(6, "ab%dcd", 123), "ab123");
  // Padding stops at the room left.
  EXPECT_EQ(fmt(4, "%10d", 7), "  7");
  // Text stops at the room left, the rest is dropped.
  EXPECT_EQ(fmt(5, "%s%c%d", "abcd", 'x', 1), "abcd");
  // %p and %q need 16 bytes of room.
  EXPECT_EQ(fmt(16, "a%q", (uint64_t)0x7F000001u), "a");
  // 17 bytes leave 16 beside the terminator, which is enough. The address needs only 9, so the
  // test is on a fixed reserve and not on the real length.
  EXPECT_EQ(fmt(17, "%q", (uint64_t)0x7F000001u), "127.0.0.1");
  EXPECT_EQ(fmt(10, "x%p", (void *)&kErrnoUntouched), "x");
}

TEST(StrfmtSnprintf, PrecisionDoesNotReadPastIt) {
  // An unterminated buffer with a precision: no byte past it is read (the
  // sanitizer build catches an over-read).
  char *raw = new char[3]{'x', 'y', 'z'};
  // "*" takes the precision from an int argument placed before the text pointer. The "|" shows
  // that formatting goes on after the cut.
  EXPECT_EQ(fmt(64, "%.*s|", 3, raw), "xyz|");
  EXPECT_EQ(fmt(64, "%.2s", raw), "xy");
  delete[] raw;
}

// ---- zp_compute_vslen / tstr_format ------------------------------------------

size_t vslen(const char *f, ...) {
  // zp_compute_vslen takes a va_list, which only a variadic function can start, and va_end has to
  // follow in that same function.
  va_list ap;
  va_start(ap, f);
  size_t n = zp_compute_vslen(f, ap);
  va_end(ap);
  return n;
}

TEST(StrfmtVslen, Counts) {
  // The estimate uses fixed amounts: 2 for the literals, 2 for %c, 32 for a number and the real
  // length of "hello", 41 in all.
  EXPECT_EQ(vslen("ab%c%d%s", 'x', 1, "hello"), 2u + 2 + 32 + 5);
  EXPECT_EQ(vslen("%s", (const char *)nullptr), 6u);
  EXPECT_EQ(vslen("%q%p%u%x", (uint64_t)1, (void *)nullptr, 1, 1), 16u + 32 + 32 + 32);
  // Each unknown conversion counts one byte, for the percent sign it prints.
  EXPECT_EQ(vslen("%z%%"), 2u);
  EXPECT_EQ(vslen("%ld", (long long)1), 32u);
  EXPECT_EQ(vslen("%*d%.*s", 5, 1, 2, "abcdef"), 32u + 2);
  // A width wider than any number counts: the text is padded to it.
  EXPECT_EQ(vslen("%40d", 1), 40u);
  char raw[2] = {'a', 'b'};  // not terminated
  EXPECT_EQ(vslen("%.2s", raw), 2u);
}

TEST(StrfmtVslen, IsAnUpperBound) {
  char buf[512];
  // The arguments go to two separate variadic calls, so the estimate and the real output each read
  // a fresh list.
  auto check = [&](const char *f, auto... args) {
    size_t est = vslen(f, args...);
    size_t n = zp_snprintf(buf, sizeof buf, f, args...);
    EXPECT_LE(n, est) << f;
  };
  check("%d %u %x %ld", INT_MIN, UINT_MAX, -1, (long long)LLONG_MIN);
  check("%c%c%c", 'a', 'b', 'c');
  check("%s/%s", "some text", (const char *)nullptr);
  check("%q %p", (uint64_t)0xFFFFFFFFu, (void *)buf);
  check("%099d", 5);
  // After "l" these letters print a 64-bit number, here 20 characters. The amounts for a plain %q
  // or %c, 16 and 2, would be too small.
  check("%lq %lc", (long long)LLONG_MIN, (long long)LLONG_MIN);
}

TEST(StrfmtTstrFormat, FormatsIntoCurrentContext) {
  char *s = tstr_format("%d-%s", 7, (const char *)nullptr);
  EXPECT_STREQ(s, "7-(null)");
  // The text belongs to the memory context that is current during the call, and the caller frees
  // it with mc_free.
  EXPECT_EQ(mc_owner(s), curr_mem());
  mc_free(s);

  s = tstr_format("[%40d]", -1);
  // Two brackets and 40 padded characters make 42. That is more than the usual 32 for a number, so
  // the width must enter the allocation.
  EXPECT_EQ(std::strlen(s), 42u);
  EXPECT_STREQ(s + 39, "-1]");
  EXPECT_EQ(s[1], ' ');
  mc_free(s);

  s = tstr_format("%s and %q", "text", (uint64_t)0x0A000001u);
  EXPECT_STREQ(s, "text and 10.0.0.1");
  mc_free(s);
}

// ---- string helpers ----------------------------------------------------------

TEST(StrfmtStringHelpers, Copying) {
  char buf[32];
  std::memset(buf, '#', sizeof buf);
  // The result points at the terminator, so a following copy can continue from there.
  EXPECT_EQ(strmov(buf, "abc"), buf + 3);
  EXPECT_STREQ(buf, "abc");

  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(strnmov(buf, "abcdef", 3), buf + 3);
  EXPECT_EQ(std::string(buf, 4), "abc#");  // not terminated
  EXPECT_EQ(strnmov(buf, "ab", 5), buf + 2);
  EXPECT_STREQ(buf, "ab");

  std::memset(buf, '#', sizeof buf);
  // strmake terminates even when it cuts, so the target needs one byte more than the limit.
  EXPECT_EQ(strmake(buf, "abcdef", 3), buf + 3);
  EXPECT_STREQ(buf, "abc");
  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(strmake(buf, "ab", 5), buf + 2);
  EXPECT_STREQ(buf, "ab");
  // Unlike strncpy, it does not fill the rest of the space with zeros.
  EXPECT_EQ(buf[3], '#');

  // A null pointer ends the list. The empty string in the middle adds nothing and must not be
  // taken for the end.
  EXPECT_EQ(strxmov(buf, "a", "bc", "", "d", (char *)nullptr), buf + 4);
  EXPECT_STREQ(buf, "abcd");

  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(strxnmov(buf, 3, "ab", "cd", (char *)nullptr), buf + 3);
  EXPECT_EQ(std::string(buf, 4), "abc#");  // n reached: not terminated
  EXPECT_EQ(strxnmov(buf, 10, "ab", "cd", (char *)nullptr), buf + 4);
  EXPECT_STREQ(buf, "abcd");

  std::strcpy(buf, "ab");
  // The number is the total length wanted, not the count to add. A shorter text is padded to 5
  // characters, and a longer one, as below, is cut.
  EXPECT_EQ(strappend(buf, 5, '.'), buf + 5);
  EXPECT_STREQ(buf, "ab...");
  std::strcpy(buf, "abcdef");
  EXPECT_EQ(strappend(buf, 3, '.'), buf + 3);
  EXPECT_STREQ(buf, "abc");

  EXPECT_EQ(strfill(buf, 3, 'x'), buf + 3);
  EXPECT_STREQ(buf, "xxx");
  EXPECT_EQ(strfill(buf, 0, 'x'), buf);
  EXPECT_STREQ(buf, "");
}

TEST(StrfmtStringHelpers, Searching) {
  const char *s = "hello";
  EXPECT_EQ(strend(s), s + 5);
  // When the character is missing, strcend gives the terminator, whereas strcont gives null.
  EXPECT_EQ(strcend(s, 'l'), s + 2);
  EXPECT_EQ(strcend(s, 'z'), s + 5);
  EXPECT_EQ(strcont(s, "xl"), s + 2);
  EXPECT_EQ(strcont(s, "xyz"), nullptr);
  EXPECT_EQ(strcont(s, ""), nullptr);

  EXPECT_EQ(is_prefix("hello", "he"), 1);
  EXPECT_EQ(is_prefix("hello", ""), 1);
  EXPECT_EQ(is_prefix("he", "hello"), 0);
  EXPECT_EQ(is_prefix("hello", "hx"), 0);

  // Positions count from 1, so that 0 can mean not found; an empty pattern also gives 0.
  EXPECT_EQ(strinstr("hello", "ll"), 3u);
  EXPECT_EQ(strinstr("hello", "h"), 1u);
  EXPECT_EQ(strinstr("aaa", "aa"), 1u);
  EXPECT_EQ(strinstr("hello", ""), 0u);
  EXPECT_EQ(strinstr("hello", "xyz"), 0u);
  EXPECT_EQ(strinstr("he", "hello"), 0u);

  EXPECT_EQ(r_strinstr("abcabc", 6, "abc"), 4u);
  // The last match must lie wholly within the given length. The second "abc" ends at byte 6,
  // beyond 5, so the first one is reported.
  EXPECT_EQ(r_strinstr("abcabc", 5, "abc"), 1u);
  EXPECT_EQ(r_strinstr("abcabc", 2, "abc"), 0u);
  EXPECT_EQ(r_strinstr("abcabc", 6, "c"), 6u);
  EXPECT_EQ(r_strinstr("aaaa", 4, "aa"), 3u);
  EXPECT_EQ(r_strinstr("abc", 100, "bc"), 2u);  // the text ends first
  EXPECT_EQ(r_strinstr("abc", 3, ""), 0u);

  EXPECT_EQ(zp_strnlen("abc", 2), 2u);
  EXPECT_EQ(zp_strnlen("abc", 10), 3u);
  EXPECT_EQ(zp_strnlen("abc", 0), 0u);
}

TEST(StrfmtStringHelpers, BlockMoves) {
  // 600 bytes are copied as two blocks of 512, so both arrays must have room for 1024.
  unsigned char src[1024], dst[1024];
  for (int i = 0; i < 1024; i++) src[i] = (unsigned char)i;
  std::memset(dst, 0xEE, sizeof dst);
  bmove512(dst, src, 600);  // rounded up to 1024 bytes
  EXPECT_EQ(std::memcmp(dst, src, 1024), 0);
  std::memset(dst, 0xEE, sizeof dst);
  bmove512(dst, src, 0);
  EXPECT_EQ(dst[0], 0xEE);

  // Backwards copy handles a shift to the right within one buffer.
  unsigned char b[8] = {'a', 'b', 'c', 'd', 'e', 0, 0, 0};
  // Both pointers are one past the end: bytes 0 to 4 move to 2 to 6. Starting from the top reads
  // "c", "d" and "e" before they are overwritten.
  bmove_upp(b + 7, b + 5, 5);
  EXPECT_EQ(std::memcmp(b + 2, "abcde", 5), 0);

  unsigned char g[16] = "abcdefgh";
  // The first 2 of 8 bytes become 3, so the tail "cdefgh" moves one place to the right and 9 bytes
  // are in use. The buffer needs that spare room.
  EXPECT_EQ(bchange(g, 2, (const unsigned char *)"XYZ", 3, 8), g);
  EXPECT_EQ(std::memcmp(g, "XYZcdefgh", 9), 0);
  unsigned char h[16] = "abcdefgh";
  // Replacing 3 bytes by 1 moves the tail to the left instead, leaving 6 bytes.
  bchange(h, 3, (const unsigned char *)"Q", 1, 8);
  EXPECT_EQ(std::memcmp(h, "Qdefgh", 6), 0);
}

TEST(StrfmtTables, DigitsAndScalers) {
  EXPECT_EQ(std::strlen(_dig_vec_upper), 36u);
  EXPECT_EQ(_dig_vec_lower[35], 'z');
  for (int i = 0; i < 9; i++) {
    int64_t p = 1;
    for (int k = 0; k < i; k++) p *= 10;
    EXPECT_EQ(lfactor[i], p);
  }
  // Entry i of scaler1 is 10^i and entry i of scaler10 is 10^(10i), checked here at index 9. The
  // comparison is exact, so the stored doubles must be the correctly rounded ones.
  EXPECT_EQ(scaler1[9], 1e9);
  EXPECT_EQ(scaler10[9], 1e90);
  void *p = zp_str_malloc(16);
  ASSERT_NE(p, nullptr);
  zp_str_free(p);
}

}  // namespace
