// Decimal arithmetic: limb routines, the operations at their edges, rounding,
// gcd/lcm, the fast division and the square root.
#include <gtest/gtest.h>

#include <random>

#include "test_decimal_util.h"

namespace {


typedef int (*BinOp)(const Decimal *, int, const Decimal *, int, Decimal *);

// Applies op to two literals; returns "status:exact" of the output.
std::string run(BinOp op, const char *a, const char *b) {
  Decimal x = dec_of(a), y = dec_of(b), r;
  int st = op(&x, L(x), &y, L(y), &r);
  return std::to_string(st) + ":" + dec_exact(r);
}

dec_u128 words_u128(const uint32_t *w) {
  dec_u128 v;
  std::memcpy(&v, w, 16);
  return v;
}

}  // namespace

TEST(DecimalLimbs, DivMatchesNativeDivision) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    // Operands of mixed word counts, including single-word divisors above
    // zero words and divisors with a top word that needs normalising.
    dec_u128 a = ((dec_u128)rng() << 64 | rng()) >> (rng() % 128);
    dec_u128 b = ((dec_u128)rng() << 64 | rng()) >> (rng() % 128);
    if (i % 7 == 0) b = (dec_u128)(rng() & 0xFFFFFFFFu) << (32 * (rng() % 4));
    if (b == 0) b = 3;
    uint32_t u[8] = {0}, v[4], q[8] = {0}, r[4] = {0};
    std::memcpy(u, &a, 16);
    std::memcpy(v, &b, 16);
    ASSERT_EQ(ldigit_div(u, v, q, r), 0);
    if (a == 0) continue;  // nothing is written for a zero dividend
    ASSERT_EQ(words_u128(q), a / b) << u128_text(a) << " / " << u128_text(b);
    ASSERT_EQ(words_u128(r), a % b) << u128_text(a) << " % " << u128_text(b);
  }
}

TEST(DecimalLimbs, WideDivisionAndMultiplyRoundTrip) {
  // (x * y + r) / y == x remainder r, with a 256-bit dividend.
  std::mt19937_64 rng(11);
  for (int i = 0; i < 5000; ++i) {
    uint32_t x[4], y[4], prod[8] = {0};
    for (auto &w : x) w = (uint32_t)rng();
    for (auto &w : y) w = (uint32_t)rng();
    y[3] >>= rng() % 32;
    if (i % 5 == 0) y[3] = y[2] = 0;
    ldigit_mul(x, y, prod);
    dec_u128 yv = words_u128(y);
    dec_u128 rv = ((dec_u128)rng() << 64 | rng()) % yv;
    // add r into the product
    uint64_t carry = 0;
    uint32_t rw[4];
    std::memcpy(rw, &rv, 16);
    for (int k = 0; k < 8; ++k) {
      uint64_t t = (uint64_t)prod[k] + (k < 4 ? rw[k] : 0) + carry;
      prod[k] = (uint32_t)t;
      carry = t >> 32;
    }
    uint32_t q[8] = {0}, rem[4] = {0};
    ASSERT_EQ(ldigit_div(prod, y, q, rem), 0);
    ASSERT_EQ(words_u128(q), words_u128(x));
    ASSERT_EQ(q[4] | q[5] | q[6] | q[7], 0u);
    ASSERT_EQ(words_u128(rem), rv);
  }
}

TEST(DecimalLimbs, DivByZeroAndShift10) {
  uint32_t u[8] = {5}, v[4] = {0}, q[8] = {0};
  EXPECT_EQ(ldigit_div(u, v, q, nullptr), 2);

  uint32_t p[8] = {0};
  dec_u128 x = u128_of("123456789012345678901234567");
  std::memcpy(p, &x, 16);
  ldigit_shift10(p, 4, 3);
  EXPECT_EQ(u128_text(words_u128(p)), "123456789012345678901234567000");
  ldigit_shift10(p, 8, 11);  // through the table, into the upper words
  EXPECT_NE(p[4], 0u);
  ldigit_shift10(p, 8, -17);  // 8s first, then the rest
  EXPECT_EQ(u128_text(words_u128(p)), "123456789012345678901234");
  ldigit_shift10(p, 4, -5);
  EXPECT_EQ(u128_text(words_u128(p)), "1234567890123456789");
}

TEST(DecimalArith, AddSubAlignment) {
  EXPECT_EQ(run(numeric_add, "1.5", "2.25"), "0:375/2");
  EXPECT_EQ(run(numeric_sub, "1.5", "2.25"), "0:-75/2");
  EXPECT_EQ(run(numeric_add, "-3", "3.00"), "0:0/2");
  EXPECT_EQ(run(numeric_sub, "-3", "-3"), "0:0/0");
  // The alignment of 10^37 to scale 8 overflows: both operands give up digits.
  Decimal big = dec_raw(u128_of("10000000000000000000000000000000000000"), 0, false);
  Decimal tiny = dec_of("0.00000001");
  Decimal r;
  ASSERT_EQ(numeric_add(&big, L(big), &tiny, L(tiny), &r), 0);
  EXPECT_EQ(dec_exact(r), "100000000000000000000000000000000000000/1");
  // A carry out of 128 bits: status 2, overflow mark, low bits zero.
  Decimal maxv = dec_raw(~(dec_u128)0, 0, false), one = dec_of("1");
  ASSERT_EQ(numeric_add(&maxv, L(maxv), &one, L(one), &r), 2);
  EXPECT_TRUE(r.flag & DEC_OVF);
  EXPECT_EQ(dec_mag(r), (dec_u128)0);
  // Subtracting a negative carries as well.
  Decimal mone = dec_of("-1");
  EXPECT_EQ(numeric_sub(&maxv, L(maxv), &mone, L(mone), &r), 2);
}

TEST(DecimalArith, MulScalesAndOverflow) {
  // Scale 20 * scale 20: digits fit, scale 40 is cut to 38.
  EXPECT_EQ(run(numeric_mul, "0.00000000000000000002", "0.00000000000000000003"), "0:0/38");
  EXPECT_EQ(run(numeric_mul, "1.5", "-2.5"), "0:-375/2");
  // Scales 30 and 30 with many digits: truncated into 128 bits, then to 38.
  Decimal a = dec_of("1234567.123456789012345678901234567890");
  Decimal r;
  ASSERT_EQ(numeric_mul(&a, L(a), &a, L(a), &r), 0);
  EXPECT_EQ(dec_exact(r), "152415598232037052278788876695766404785/26");
  Decimal big = dec_of("100000000000000000000000000000000000");
  EXPECT_EQ(numeric_mul(&big, L(big), &big, L(big), &r), 2);
  EXPECT_TRUE(r.flag & DEC_OVF);
  // Integer multipliers, including the most negative one.
  Decimal x = dec_of("-1.25");
  ASSERT_EQ(numeric_mul_int64(&x, L(x), INT64_MIN, &r), 0);
  EXPECT_EQ(dec_exact(r), "1152921504606846976000/2");
  ASSERT_EQ(numeric_mul_int32(&x, L(x), -4, &r), 0);
  EXPECT_EQ(dec_str(r), "5");
  Decimal huge = dec_raw(~(dec_u128)0 / 3, 0, false);
  EXPECT_EQ(numeric_mul_int64(&huge, L(huge), 4, &r), 2);
  EXPECT_EQ(r.flag & DEC_SCALE_MASK, 0);
}

TEST(DecimalArith, DivScaleRule) {
  EXPECT_EQ(run(numeric_div, "1", "3"), "0:333333/6");
  EXPECT_EQ(run(numeric_div, "2", "3"), "0:666667/6");
  EXPECT_EQ(run(numeric_div, "-1", "3"), "0:-333333/6");
  EXPECT_EQ(run(numeric_div, "1", "-8"), "0:-125000/6");
  // A two-byte divisor reaches 5 digits: 7 extra places.
  EXPECT_EQ(run(numeric_div, "1", "300"), "0:33333/7");
  EXPECT_EQ(run(numeric_div, "0.5", "0.25"), "0:20000/4");
  // A dividend of scale 38 divided by 3 keeps scale 43.
  Decimal a = dec_of("0.00000000000000000000000000000000000001"), b = dec_of("3"), r;
  ASSERT_EQ(numeric_div(&a, L(a), &b, L(b), &r), 0);
  EXPECT_EQ(dec_scale(&r), 43);
  EXPECT_EQ(dec_mag(r), (dec_u128)33333);
  Decimal z = dec_of("0.00");
  EXPECT_EQ(numeric_div(&b, L(b), &z, L(z), &r), 1);
  EXPECT_TRUE(r.flag & DEC_OVF);
  // A quotient beyond 128 bits at scale 0.
  Decimal big = dec_of("99999999999999999999999999999999999999"), small = dec_of("0.01");
  EXPECT_EQ(numeric_div(&big, L(big), &small, L(small), &r), 2);
}

TEST(DecimalArith, DivScaleBeyondFlagByteComesBackTo38) {
  // 39-63 places are representable; a quotient that would need 64 or more is
  // computed directly at 38 places.
  Decimal a = dec_raw(u128_of("99999999999999999999999999999999999999"), 38, false);
  Decimal b = dec_raw((dec_u128)1 << 127, 0, false), r;
  ASSERT_EQ(numeric_div(&a, L(a), &b, L(b), &r), 0);
  EXPECT_EQ(dec_exact(r), "1/38");  // 5.877e-39 rounded at 38 places
  // Scale 42 still fits the flag byte and is kept.
  Decimal c = dec_raw(u128_of("12345678901234567890"), 38, false), d = dec_of("0.7");
  ASSERT_EQ(numeric_div(&c, L(c), &d, L(d), &r), 0);
  EXPECT_EQ(dec_exact(r), "176366841446208112714286/42");
  // A dividend already beyond 38 places keeps its own scale.
  Decimal e = dec_raw(1000000, 60, false), f = dec_of("7");
  ASSERT_EQ(numeric_div(&e, L(e), &f, L(f), &r), 0);
  EXPECT_EQ(dec_exact(r), "142857/60");
}

TEST(DecimalArith, ModAndCompare) {
  EXPECT_EQ(run(numeric_mod, "-7", "3"), "0:-1/0");
  EXPECT_EQ(run(numeric_mod, "7.5", "2"), "0:15/1");
  EXPECT_EQ(run(numeric_mod, "7", "0.3"), "0:1/1");
  Decimal a = dec_of("-7"), z = dec_of("0"), r;
  EXPECT_EQ(numeric_mod(&a, L(a), &z, L(z), &r), 1);
  EXPECT_EQ(r.flag, DEC_OVF | DEC_NEG);
  // Alignment far beyond 128 bits still gives the exact remainder.
  Decimal big = dec_of("99999999999999999999999999999999999999"), tiny = dec_raw(7, 38, false);
  ASSERT_EQ(numeric_mod(&big, L(big), &tiny, L(tiny), &r), 0);
  // 10^38 mod 7 == 2, so (10^38 - 1) * 10^38 mod 7 == 1 * 2 == 2
  EXPECT_EQ(dec_exact(r), "2/38");

  struct {
    const char *a, *b;
    int want;
  } cases[] = {{"1.0", "1.00", 0}, {"-0", "0", 0},   {"-1", "1", -1},  {"-1.5", "-1.25", -1},
               {"2", "1.999", 1},  {"0", "-0.1", 1}, {"-0.1", "0", -1}};
  for (auto &c : cases) {
    Decimal x = dec_of(c.a), y = dec_of(c.b);
    EXPECT_EQ(numeric_cmp(&x, L(x), &y, L(y)), c.want) << c.a << " vs " << c.b;
  }
  Decimal negzero = dec_raw(0, 2, true), poszero = dec_of("0");
  EXPECT_EQ(numeric_cmp(&negzero, 2, &poszero, 2), 0);
  EXPECT_EQ(numeric_cmp(nullptr, 0, nullptr, 0), 0);
  EXPECT_EQ(numeric_cmp(nullptr, 0, &poszero, 2), 1);
  EXPECT_EQ(numeric_cmp(&poszero, 2, nullptr, 0), -1);
  // Scales that differ by more than the power table: still ordered.
  Decimal deep = dec_raw(5, 60, false), one = dec_of("1");
  EXPECT_EQ(numeric_cmp(&one, L(one), &deep, L(deep)), 1);
}

TEST(DecimalArith, LengthsLimitWhatIsRead) {
  // Bytes beyond the given length are never part of the value.
  Decimal d = dec_raw(u128_of("300"), 0, false);  // 0x012C
  d.mag[5] = 0x77;                                // garbage past the length
  Decimal one = dec_of("1"), r;
  ASSERT_EQ(numeric_add(&d, 3, &one, 2, &r), 0);
  EXPECT_EQ(dec_str(r), "301");
  EXPECT_EQ(dec_min_len(&r), 3);
  Decimal z = dec_raw(0, 3, true);
  EXPECT_EQ(dec_fix_len(&z), 2);
  EXPECT_EQ(z.flag, 3);  // the sign of a zero is cleared
}

TEST(DecimalRound, PlacesAndModes) {
  typedef int (*RoundOp)(const Decimal *, int, int, Decimal *);
  struct {
    RoundOp op;
    const char *a;
    int d;
    const char *want;
  } cases[] = {
      {numeric_round, "0.5", 0, "1/0"},           {numeric_round, "2.5", 0, "3/0"},
      {numeric_round, "-2.5", 0, "-3/0"},         {numeric_round, "1250", -2, "1300/0"},
      {numeric_round, "1.2345", 2, "123/2"},      {numeric_round, "1.2", 5, "12/1"},
      {numeric_round2, "0.5", 0, "0/1"},          {numeric_round2, "1.5", 0, "20/1"},
      {numeric_round2, "2.5", 0, "20/1"},         {numeric_round2, "3.5", 0, "40/1"},
      {numeric_round2, "2.51", 0, "300/2"},       {numeric_trunc, "-1.99", 0, "-100/2"},
      {numeric_trunc, "123.456", 1, "123400/3"},  {numeric_trunc, "123.456", -1, "120000/3"},
      {numeric_floor, "-1.2", 0, "-20/1"},        {numeric_ceil, "-1.2", 0, "-10/1"},
      {numeric_ceil, "1.23", 0, "200/2"},         {numeric_floor, "1.23", 0, "100/2"},
      {numeric_round, "12.34", -39, "0/2"},       {numeric_round, "0.12", -37, "0/2"},
      {numeric_round, "55", -1, "60/0"},          {numeric_trunc, "55.5", -39, "0/1"},
  };
  for (auto &c : cases) {
    Decimal a = dec_of(c.a), r;
    EXPECT_EQ(c.op(&a, L(a), c.d, &r), 0) << c.a << " @" << c.d;
    EXPECT_EQ(dec_exact(r), c.want) << c.a << " @" << c.d;
  }
  // Rounding that carries beyond 128 bits reports it instead of wrapping.
  Decimal maxv = dec_raw(~(dec_u128)0, 0, false), r;
  EXPECT_EQ(numeric_round(&maxv, 17, -1, &r), 2);
  EXPECT_EQ(numeric_ceil(&maxv, 17, -1, &r), 2);
}

TEST(DecimalRound, AdjScale) {
  Decimal a = dec_of("9.995"), r;
  EXPECT_EQ(numeric_adj_scale(&a, L(a), dec_word(3, 2), &r), 2);
  EXPECT_EQ(dec_exact(r), "1000/2");
  EXPECT_EQ(numeric_adj_scale(&a, L(a), dec_word(4, 2), &r), 0);
  EXPECT_EQ(numeric_adj_scale(&a, L(a), dec_word(10, 6), &r), 0);
  EXPECT_EQ(dec_exact(r), "9995000/6");
  Decimal n = dec_of("-0.125");
  EXPECT_EQ(numeric_adj_scale(&n, L(n), dec_word(5, 2), &r), 0);
  EXPECT_EQ(dec_exact(r), "-13/2");
  EXPECT_EQ(numeric_adj_scale(&n, L(n), -1, &r), 0);
  EXPECT_EQ(dec_exact(r), "-125/3");
  Decimal big = dec_of("12345678901234567890123456789012345678");
  EXPECT_EQ(numeric_adj_scale(&big, L(big), dec_word(38, 10), &r), 2);  // spills past 128 bits
}

TEST(DecimalMisc, IntegerPartGcdLcm) {
  Decimal a = dec_of("-12.99"), r;
  numeric_remove_dec(&a, L(a), &r);
  EXPECT_EQ(dec_exact(r), "-12/0");
  Decimal b = dec_of("4.000"), c = dec_of("4.010");
  EXPECT_EQ(numeric_is_integer(&b, L(b)), 1);
  EXPECT_EQ(numeric_is_integer(&c, L(c)), 0);
  EXPECT_EQ(numeric_is_integer(&a, L(a)), 0);

  Decimal x = dec_of("-12"), y = dec_of("18");
  numeric_gcd(&x, L(x), &y, L(y), &r);
  EXPECT_EQ(dec_exact(r), "6/0");
  Decimal p = dec_of("4"), q = dec_of("-6");
  numeric_lcm(&p, L(p), &q, L(q), &r);
  EXPECT_EQ(dec_str(r), "12");
  EXPECT_FALSE(r.flag & DEC_NEG);
  Decimal z = dec_of("0"), f = dec_of("5.00");
  numeric_lcm(&z, L(z), &f, L(f), &r);
  EXPECT_EQ(dec_exact(r), "0/2");
  Decimal g1 = dec_of("1.5"), g2 = dec_of("0.25");
  numeric_gcd(&g1, L(g1), &g2, L(g2), &r);
  EXPECT_EQ(dec_str(r), "0.25");
}

TEST(DecimalFast, DivFastAndSqrt) {
  Decimal a = dec_of("1"), b = dec_of("3"), r;
  ASSERT_EQ(numeric_div_fast(&a, &b, &r, 28), 0);
  EXPECT_EQ(dec_str(r), "0.3333333333333333333333333333");
  Decimal c = dec_of("-2"), d = dec_of("3");
  ASSERT_EQ(numeric_div_fast(&c, &d, &r, 5), 0);
  EXPECT_EQ(dec_str(r), "-0.66667");
  Decimal e = dec_of("12345678901234567890.123"), f = dec_of("-0.0007");
  ASSERT_EQ(numeric_div_fast(&e, &f, &r, 4), 0);
  EXPECT_EQ(dec_str(r), "-17636684144620811271604.2857");
  Decimal g = dec_of("99999999"), h = dec_of("0.00000001");
  ASSERT_EQ(numeric_div_fast(&g, &h, &r, 0), 0);
  EXPECT_EQ(dec_str(r), "9999999900000000");
  Decimal z = dec_of("0");
  EXPECT_EQ(numeric_div_fast(&a, &z, &r, 4), 1);
  ASSERT_EQ(numeric_div_fast(&z, &a, &r, 4), 0);
  EXPECT_EQ(dec_exact(r), "0/4");

  struct {
    const char *in, *out;
  } roots[] = {{"2", "1.4142135623730950488"},  // 1.41421356237309504880 at scale 20
               {"4", "2"},
               {"0.0001", "0.01"},
               {"0.00000000000000000000000000000000000001", "0.0000000000000000001"},
               {"1522756", "1234"}};
  for (auto &c : roots) {
    Decimal x = dec_of(c.in);
    ASSERT_EQ(numeric_sqrt(&x, L(x), &r), 0) << c.in;
    EXPECT_EQ(dec_str(r), c.out) << c.in;
    EXPECT_EQ(dec_scale(&r), 20) << c.in;
  }
  Decimal two = dec_of("2");
  numeric_sqrt(&two, L(two), &r);
  EXPECT_EQ(dec_exact(r), "141421356237309504880/20");
  Decimal neg = dec_of("-4");
  EXPECT_EQ(numeric_sqrt(&neg, L(neg), &r), 2);
  EXPECT_EQ(numeric_sqrt(&z, L(z), &r), 0);
  EXPECT_EQ(dec_str(r), "0");
}
