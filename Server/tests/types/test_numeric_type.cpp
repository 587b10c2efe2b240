// The NUMERIC type module: operators, rounding and the other functions,
// casts with precision and scale, the text, wire, load and stored forms.
#include <gtest/gtest.h>

#include <string>

#include "frame/containers.h"
#include "frame/memctx.h"
#include "test_lob_dbc.h"
#include "test_numeric_type_util.h"
#include "types/cast.h"
#include "types/cast_funcs.h"
#include "types/type_table.h"

using namespace numtest;

namespace numeric_type_test {

// Calls the NUMERIC handlers directly on cells built from text, numbers or raw bytes, and compares
// values, scales, stored lengths and error numbers. Results are read back as plain text where only
// the value counts and with the scale where that matters too. An expected error of 0 means that
// the call must succeed. The last test builds the type, operator, method and aggregate tables and
// checks that lookups by name and type reach the expected handlers.
std::string run_num(SysFuncFn fn, std::vector<ZPVar> args) { return as_num(call(fn, std::move(args))); }

TEST(NumericOps, ArithmeticAndOverflow) {
  EXPECT_EQ(run_num(numeric_div_n, {num("1"), num("3")}), "0.333333");
  EXPECT_EQ(run_num(numeric_add_n, {num("1.5"), num("2.25")}), "3.75");
  // A product's scale is the sum of its operands' scales, 1 + 0, so the result is -3.0.
  EXPECT_EQ(as_exact(call(numeric_mul_n, {num("-1.5"), num("2")})), "-3/1");
  // MOD takes the sign of the dividend.
  EXPECT_EQ(run_num(numeric_mod_n, {num("-7"), num("2")}), "-1");
  // Values reach 128 bits: 2 * (10^38 - 1) fits, 4 * (10^38 - 1) does not.
  const std::string big(38, '9');
  ZPVar r = call(numeric_add_n, {num(big), num(big)});
  // Twice 38 nines is a 1, 37 nines and an 8: 39 digits, still below 2^128, about 3.4 * 10^38.
  EXPECT_EQ(as_num(r), "1" + std::string(37, '9') + "8");
  EXPECT_EQ(raised([&] { call(numeric_add_n, {r, r}); }), 73);
  EXPECT_EQ(raised([&] { call(numeric_mul_n, {num(big), num("4")}); }), 73);
  // The difference is -3 * (10^38 - 1), whose magnitude still fits, so no error is expected.
  EXPECT_EQ(raised([&] { call(numeric_sub_n, {num("-" + big), r}); }), 0);
  {
    // With the setting on, a zero divisor raises 5; with it off, the same division gives NULL. The
    // inner block ends this scope before the other one starts.
    DivZeroScope on(true);
    EXPECT_EQ(raised([] { call(numeric_div_n, {num("1"), num("0")}); }), 5);
    // A zero with a scale is still a zero divisor.
    EXPECT_EQ(raised([] { call(numeric_mod_n, {num("5"), num("0.00")}); }), 5);
    EXPECT_EQ(raised([] { call(numeric_mdiv, {num("5"), num("0")}); }), 5);
  }
  DivZeroScope off(false);
  r = call(numeric_div_n, {num("1"), num("0")});
  EXPECT_TRUE(var_is_null(&r));
  r = call(numeric_remainder, {num("-5"), num("0")});
  EXPECT_TRUE(var_is_null(&r));
}

// MOD of integral values: cells at full stored length (as loaded rows hold
// them) and NULL operands; the values themselves are in the case table.
TEST(NumericOps, ModCellForms) {
  ZPVar a{}, b{};
  // The third argument is the length of the text, 20 characters here.
  numeric_import("-9223372036854775808", -1, 20, 0, &a);
  numeric_import("-1", -1, 2, 0, &b);
  // The checks below are about full-length cells, so the test stops if the import gives a shorter
  // one.
  ASSERT_EQ(a.len, 17u);
  // This is the smallest signed 64-bit value by -1, a pair whose signed 64-bit remainder overflows
  // in C++. The expected zero also carries no sign.
  EXPECT_EQ(as_exact(call(numeric_mod_n, {a, b})), "0/0");
  EXPECT_EQ(as_exact(call(numeric_mod_n, {a, num("1000")})), "-808/0");
  EXPECT_EQ(as_exact(call(numeric_mod_n, {num("18446744073709551623"), b})), "0/0");
  // The dividend is 2^64 + 7; working on its low 64 bits alone would give 7 instead of 623.
  EXPECT_EQ(as_exact(call(numeric_mod_n, {num("18446744073709551623"), num("1000")})), "623/0");
  ZPVar z{};
  numeric_import("0", -1, 1, 0, &z);
  {
    DivZeroScope on(true);
    EXPECT_EQ(raised([&] { call(numeric_mod_n, {a, z}); }), 5);
  }
  DivZeroScope off(false);
  ZPVar r = call(numeric_mod_n, {a, z});
  EXPECT_TRUE(var_is_null(&r));
  // The divisor is not zero here, so the NULL comes from the operand and not from the division
  // setting.
  r = call(numeric_mod_n, {null_cell(), num("3")});
  EXPECT_TRUE(var_is_null(&r));
  r = call(numeric_mod_n, {num("3"), null_cell()});
  EXPECT_TRUE(var_is_null(&r));
}

TEST(NumericOps, SignsAndComparisons) {
  ZPVar z = call(numeric_ssub, {num("0")});
  EXPECT_EQ(as_num(z), "0");
  EXPECT_FALSE(var_data(&z)[0] & DEC_NEG) << "a negated zero stays positive";
  EXPECT_EQ(run_num(numeric_ssub, {num("2.5")}), "-2.5");
  // The absolute value keeps the scale 2 of its argument.
  EXPECT_EQ(as_exact(call(numeric_abs, {num("-0.50")})), "0.5/2");
  EXPECT_EQ(as_int(call(numeric_sign, {num("-0.00")})), 0);
  EXPECT_EQ(as_int(call(numeric_sign, {num("-3.1")})), -1);
  // Equality is by value, so differing scales do not matter.
  EXPECT_EQ(as_int(call(numeric_e_cmp_n, {num("1.50"), num("1.5")})), 1);
  EXPECT_EQ(as_int(call(numeric_l_cmp_n, {num("-2"), num("-1.99")})), 1);
  EXPECT_EQ(as_int(call(numeric_ge_cmp_n, {num("-2"), num("-1.99")})), 0);
  // The value sits on the upper bound: the form ending in 1 includes that bound and the form
  // ending in 0 does not.
  EXPECT_EQ(as_int(call(num_between01, {num("3"), num("1"), num("3")})), 1);
  EXPECT_EQ(as_int(call(num_between00, {num("3"), num("1"), num("3")})), 0);
  ZPVar n = call(num_between11, {num("3"), null_cell(), num("3")});
  EXPECT_TRUE(var_is_null(&n));
}

// The order of two values given as (sign, mantissa digits, scale), by
// their digit strings: the integer parts aligned to one length, then the
// fractions padded to 38 digits.
int text_order(bool neg_a, const std::string &ma, int sa, bool neg_b, const std::string &mb, int sb) {
  // For digits "24" and scale 3 the text is padded to "0024" and split into "0" and "024", then
  // widened to 40 integer and 38 fraction digits.
  auto parts = [](const std::string &m, int s) {
    std::string d = std::string(s + 1 > static_cast<int>(m.size()) ? s + 1 - m.size() : 0, '0') + m;
    std::string ip = d.substr(0, d.size() - s), fp = d.substr(d.size() - s);
    ip = std::string(40 - ip.size(), '0') + ip;
    return ip + fp + std::string(38 - s, '0');
  };
  // Both strings have the same length, so comparing them as text gives the numeric order of the
  // magnitudes.
  const std::string a = parts(ma, sa), b = parts(mb, sb);
  const bool za = a.find_first_not_of('0') == std::string::npos, zb = b.find_first_not_of('0') == std::string::npos;
  // A zero gets sign 0 whatever its flag says, so -0 and 0 compare equal.
  const int sga = za ? 0 : (neg_a ? -1 : 1), sgb = zb ? 0 : (neg_b ? -1 : 1);
  if (sga != sgb) return sga < sgb ? -1 : 1;
  const int c = a < b ? -1 : (a > b ? 1 : 0);
  // Between two negatives the larger magnitude is the smaller value, so the order flips.
  return sga < 0 ? -c : c;
}

TEST(NumericOps, OrderOfUnequalScalesAsTheDigits) {
  // Magnitudes up to the largest of 8 bytes, scales whose alignment stays
  // in 64 bits, reaches exactly 10^19 and leaves it; both signs.
  const std::vector<std::string> mags = {"0", "1", "7", "24", "2400", "999999999", "1000000000000000000",
                                         "9223372036854775807", "18446744073709551615", "1844674407370955161"};
  // Aligning two scales multiplies one magnitude by ten to their difference. Scales 0 and 19 need
  // 10^19, the largest power of ten in unsigned 64 bits. The magnitude 1844674407370955161 is the
  // largest that can still be multiplied by 10 there.
  const std::vector<int> scales = {0, 1, 2, 3, 17, 19, 20, 37};
  struct V {
    bool neg;
    std::string mag;
    int scale;
    ZPVar cell;
  };
  std::vector<V> vals;
  for (const std::string &m : mags)
    for (int s : scales)
      for (bool neg : {false, true}) {
        std::string t = m;
        if (s > 0) {
          // A number below one needs a digit before the point: 24 at scale 3 becomes "0024" and
          // then "0.024".
          if (static_cast<int>(t.size()) <= s) t = std::string(s + 1 - t.size(), '0') + t;
          t.insert(t.size() - s, ".");
        }
        // The cell is built through the text conversion, while the parts are kept so that the
        // expected order never depends on the code under test.
        vals.push_back({neg, m, s, num((neg ? "-" : "") + t)});
      }
  int unequal = 0;
  for (const V &a : vals)
    for (const V &b : vals) {
      const char *pa = var_data(&a.cell), *pb = var_data(&b.cell);
      const int la = static_cast<int>(a.cell.len), lb = static_cast<int>(b.cell.len);
      const int want = text_order(a.neg, a.mag, a.scale, b.neg, b.mag, b.scale);
      const int got = numeric_order(pa, la, pb, lb);
      // Only the sign of numeric_order's result is compared, so its size is free.
      ASSERT_EQ((got > 0) - (got < 0), want) << (a.neg ? "-" : "") << a.mag << "/" << a.scale << " against "
                                             << (b.neg ? "-" : "") << b.mag << "/" << b.scale;
      // Counts pairs with different scales whose cells take at most 9 bytes, the flag byte and 8
      // of magnitude. Without the check on this count, a change in the inputs could leave that
      // path untested unnoticed.
      unequal += (pa[0] & DEC_SCALE_MASK) != (pb[0] & DEC_SCALE_MASK) && la <= 9 && lb <= 9;
    }
  EXPECT_GT(unequal, 1000) << "the pairs reach the 64-bit alignment";
  // Each cell takes part in many pairs, so they are freed only after the whole comparison.
  for (V &v : vals) var_free(&v.cell);
}

TEST(NumericFuncs, Rounding) {
  struct Case {
    SysFuncFn fn;
    const char *x;
    int places;  // -100: the one-argument form
    const char *want;
    int scale;
  } cases[] = {
      {numeri_round, "2.5", -100, "3", 0},
      {numeri_round, "-2.5", -100, "-3", 0},
      {numeri_round1, "1.2345", 2, "1.23", 2},
      {numeri_round1, "1.2", 5, "1.2", 1},
      {numeri_round1, "1250", -2, "1300", 0},
      {numeri_round1, "1.5", 99, "1.5", 1},
      {numeri_round_ties_to_even1, "2.5", -100, "2", 1},
      {numeri_round_ties_to_even2, "0.125", 2, "0.12", 3},
      {numeri_trunc1, "1.29", 1, "1.2", 2},
      {numeri_trunc, "-1.9", -100, "-1", 1},
      {numeric_ceiling, "-1.5", -100, "-1", 1},
      {numeric_floor, "-1.5", -100, "-2", 1},
  };
  for (const Case &c : cases) {
    ZPVar r = c.places == -100 ? call(c.fn, {num(c.x)}) : call(c.fn, {num(c.x), i4(c.places)});
    EXPECT_EQ(as_num(r), c.want) << c.x << " " << c.places;
    // The text comparison drops trailing zeros, so a wrong scale would show only here.
    EXPECT_EQ(num_scale(r), c.scale) << c.x << " " << c.places;
  }
}

TEST(NumericFuncs, DivRemainderGcdFactorial) {
  // The quotient -3.5 is cut towards zero, where a floor would give -4.
  EXPECT_EQ(run_num(numeric_mdiv, {num("-7"), num("2")}), "-3");
  EXPECT_EQ(run_num(numeric_mdiv, {num("7"), num("2")}), "3");
  EXPECT_EQ(run_num(numeric_remainder, {num("3"), num("4")}), "3");
  EXPECT_EQ(run_num(numeric_remainder, {num("5"), num("4")}), "1");
  // The quotient 1.75 counts as 2 here, so the remainder is 7 - 8 = -1, where MOD gives 3.
  EXPECT_EQ(run_num(numeric_remainder, {num("7"), num("4")}), "-1");
  EXPECT_EQ(run_num(numeric_remainder, {num("-3"), num("4")}), "1");
  // The divisor and the multiple come out positive whatever the signs of the arguments.
  EXPECT_EQ(run_num(num_gcd, {num("-12"), num("18")}), "6");
  EXPECT_EQ(run_num(num_lcm, {num("4"), num("-6")}), "12");
  EXPECT_EQ(run_num(numeric_factorial, {i8(33)}), "8683317618811886495518194401280000000");
  EXPECT_EQ(run_num(numeric_factorial, {i8(0)}), "1");
  // 34! is about 2.95 * 10^38: it would fit 128 bits but needs 39 digits, and it is refused.
  EXPECT_EQ(raised([] { call(numeric_factorial, {i8(34)}); }), 73);
  EXPECT_EQ(raised([] { call(numeric_factorial, {i8(-1)}); }), 73);
}

TEST(NumericFuncs, LogBitandInterval) {
  // The base comes first and the result is a double, not a NUMERIC.
  ZPVar l = call(numeric_log, {num("2"), num("8")});
  EXPECT_DOUBLE_EQ(l.val.f8, 3.0);
  // The logarithm of base 1 is zero and cannot divide, so the answer is NULL and not an error.
  l = call(numeric_log, {num("1"), num("8")});
  EXPECT_TRUE(var_is_null(&l));
  EXPECT_EQ(as_int(call(ns_numeric::bit_and, {num("12"), i8(10)})), 8);
  // The value is integral, but its scale of 1 is enough for a refusal.
  EXPECT_EQ(raised([] { call(ns_numeric::bit_and, {num("12.0"), i8(10)}); }), 73);
  EXPECT_EQ(raised([] { call(ns_numeric::bit_and, {num("99999999999999999999"), i8(1)}); }), 73);
  // The result counts the bounds that the first argument reaches: 5 reaches 1, 3 and 5, so 3.
  EXPECT_EQ(as_int(call(numeric_interval, {text("5"), text("1"), text("3"), text("5"), text("7")})), 3);
  EXPECT_EQ(as_int(call(numeric_interval, {text("0"), text("1"), text("3")})), 0);
  EXPECT_EQ(as_int(call(numeric_interval, {text("9"), text("1"), text("3")})), 2);
  // With no bounds, or with a NULL first argument, the answer is -1, which keeps both apart from
  // 0, below the first bound.
  EXPECT_EQ(as_int(call(numeric_interval, {text("9")})), -1);
  EXPECT_EQ(as_int(call(numeric_interval, {null_cell(), text("1")})), -1);
}

TEST(NumericFuncs, IntervalBuilders) {
  ZPVar r = call(num_to_tlym_interval, {num("1.5"), text("YEAR")});
  EXPECT_EQ(r.len, 4u);
  // The four-byte form counts months, so 1.5 years is 18.
  EXPECT_EQ(as_int(r), 18);
  EXPECT_EQ(raised([] { call(num_to_tlym_interval, {num("1"), text("WEEK")}); }), 702);
  // The unit is matched without regard to case or surrounding blanks. The eight-byte form counts
  // microseconds: 1.5 hours is 5400 seconds.
  r = call(num_to_tlds_interval, {num("1.5"), text(" hour ")});
  EXPECT_EQ(r.len, 8u);
  EXPECT_EQ(as_int(r), 5400000000LL);
  EXPECT_EQ(raised([] { call(num_to_tlds_interval, {num("1"), text("")}); }), 702);
  // The 1.2 * 10^9 months would still fit a signed 32-bit integer, so this is a tighter limit on
  // the interval itself.
  EXPECT_EQ(raised([] { call(num_to_tlym_interval, {num("100000000"), text("year")}); }), 73);
  EXPECT_EQ(raised([] { call(num_to_tlds_interval, {num("10000000"), text("DAY")}); }), 73);
}

// Rounding to the scale comes before the precision check: 999.995 at (5,2) becomes 1000.00, which
// needs six digits and raises 73. For 123.455 the rounded 123.46 still fits.
TEST(NumericCast, PrecisionScaleAndSources) {
  struct Case {
    const char *text;
    int prec, scale;  // prec 0: the free form
    const char *want;
    int err;
  } cases[] = {
      {"123.455", 5, 2, "123.46", 0},  {"999.995", 5, 2, nullptr, 73},
      {"1234.567", 6, 2, "1234.57", 0}, {"1234.567", 5, 2, nullptr, 73},
      {"1e400", 0, 0, nullptr, 73},    {"1,5", 0, 0, nullptr, 71},
      {" -0.0 ", 0, 0, "0", 0},
      {"7", 5, 2, "7", 0},
  };
  for (const Case &c : cases) {
    ZPVar src = text(c.text), r{};
    // A modifier of -1 means that no precision or scale applies.
    const int w = c.prec ? num_modifier(c.prec, c.scale) : -1;
    EXPECT_EQ(raised([&] { str_to_n(&src, w, &r); }), c.err) << c.text;
    if (!c.err) {
      EXPECT_EQ(as_num(r), c.want) << c.text;
    }
  }
  ZPVar n = num("1234.567"), r{};
  EXPECT_EQ(raised([&] { num_to_n(&n, num_modifier(5, 2), &r); }), 73);
  // The target is still NULL after the failed cast, so no partial value is left in it.
  EXPECT_TRUE(var_is_null(&r));
  num_to_n(&n, num_modifier(6, 2), &r);
  EXPECT_EQ(as_num(r), "1234.57");

  // The smallest value is written as a subtraction because 9223372036854775808 alone does not fit
  // a signed 64-bit literal.
  ZPVar i = i8(-9223372036854775807LL - 1);
  i8_to_num(&i, -1, &r);
  EXPECT_EQ(as_num(r), "-9223372036854775808");
  ZPVar small = i4(123);
  // Precision 4 with scale 2 leaves two integer digits, and 123 needs three.
  EXPECT_NE(raised([&] { i4_to_num(&small, num_modifier(4, 2), &r); }), 0);
  ZPVar d = r8(0.1);
  r8_to_num(&d, -1, &r);
  // The double nearest to 0.1 is converted by its short decimal text, not by its long binary
  // expansion.
  EXPECT_EQ(as_num(r), "0.1");
  EXPECT_EQ(raised([&] { ZPVar e = r8(1e300); r8_to_num(&e, -1, &r); }), 73);
}

TEST(NumericSlots, WireStoredAndLiteralForms) {
  lobtest::TestConn c;
  ZPVar v = num("1.5"), nul{};
  numeric_output(&v, &c.dbc);
  numeric_output(&nul, &c.dbc);
  // Each value is sent as a four-byte big-endian length and its text; a NULL is a length of 0 with
  // nothing after it. The explicit sizes keep the zero bytes in the expected string.
  EXPECT_EQ(c.out, std::string("\0\0\0\x03", 4) + "1.5" + std::string(4, '\0'));

  ZPVar r{};
  numeric_import("-12.50", -1, 6, 0, &r);
  EXPECT_EQ(r.len, 17u) << "a loaded value keeps the full length";
  EXPECT_EQ(as_exact(r), "-12.5/2");
  // A length of 0 loads a NULL, so the text itself is not parsed.
  numeric_import("x", -1, 0, 0, &r);
  EXPECT_TRUE(var_is_null(&r));
  EXPECT_EQ(raised([&] { numeric_import("abc", -1, 3, 0, &r); }), 71);

  char stored[18] = {};
  // At 18 bytes the input is one longer than a full-length value and must be refused.
  EXPECT_EQ(raised([&] { numeric_restore(stored, &r, 18, nullptr); }), 71);
  ZPVar big = num("123456789012345678.9");
  numeric_restore(var_data(&big), &r, static_cast<int>(big.len), nullptr);
  EXPECT_EQ(as_num(r), "123456789012345678.9");

  XString out;
  const char *cur = var_data(&big);
  numeric_modify(&out, &cur, static_cast<int>(big.len));
  EXPECT_STREQ(out.tostr(), "123456789012345678.9");
  // The cursor ends just past the value, so a caller can go on reading from there.
  EXPECT_EQ(cur, var_data(&big) + big.len);

  ZPVar t{};
  numeric_out(&big, -1, &t);
  EXPECT_EQ(as_text(t), "123456789012345678.9");
  EXPECT_EQ(as_text(call(numeric_to_str, {num("-0.05")})), "-0.05");

  // The first byte holds the scale and the second the magnitude: 15 at scale 1 is 1.5.
  const char a[] = "\x01\x0F", b[] = "\x00\x02";  // 1.5 and 2
  EXPECT_EQ(numeric_cmp(a, 2, b, 2), -1);
  // A missing value compares greater than a present one, and the mixed NUMERIC and integer
  // comparison below follows the same order.
  EXPECT_EQ(numeric_cmp(nullptr, 0, b, 2), 1);
  const int32_t two = 2;
  const double onefive = 1.5;
  EXPECT_EQ(w_numeric_cmp_int_op(a, 2, &two, 4), -1);
  // Swapping the operands must turn the sign of the answer round.
  EXPECT_EQ(w_int_cmp_numeric_op(&two, 4, a, 2), 1);
  EXPECT_EQ(w_numeric_cmp_r_op(a, 2, &onefive, 8), 0);
  EXPECT_EQ(w_numeric_cmp_int_op(nullptr, 0, &two, 4), 1);
}

TEST(NumericFuncs, ToNumber) {
  // Surrounding blanks are ignored, but the trailing zero still counts towards the scale.
  EXPECT_EQ(as_exact(call(str_to_number, {text(" 12.50 ")})), "12.5/2");
  ZPVar e = call(str_to_number, {text("")});
  EXPECT_TRUE(var_is_null(&e));
  EXPECT_EQ(raised([] { call(str_to_number, {text("1..2")}); }), 71);
  EXPECT_EQ(run_num(num_to_number, {num("-3.25")}), "-3.25");
}

TEST(NumericType, Descriptors) {
  init_mem_mgr();
  TType *t = make_type_numeric();
  EXPECT_STREQ(t->name, "NUMERIC");
  EXPECT_EQ(t->type_id, TID_NUM);
  // The size is -1 and not a byte count, since cells vary in length.
  EXPECT_EQ(t->fixed_size, -1);
  EXPECT_EQ(t->restore, numeric_restore);
  TArrType *a = static_cast<TArrType *>(make_type_num_array());
  EXPECT_STREQ(a->name, "NUMERIC[]");
  EXPECT_EQ(a->type_id, 10007);
  EXPECT_EQ(a->is_large, 1);
  // The array type reuses the element's input function but has its own cast from text.
  EXPECT_EQ(a->in, numeric_in);
  EXPECT_EQ(a->cast_from_text, cast_str_to_num_array);
}

}  // namespace numeric_type_test

namespace numeric_type_test {

// The tables are filled before the first lookup. Handlers are compared by address, so a record
// that resolves to a related function of the same signature still fails.
TEST(NumericRegistry, RecordsResolve) {
  init_mem_mgr();
  init_dtype_tab();
  init_converts_map();
  init_buildin_ops();
  init_buildin_mthds();
  init_buildin_aggrs();
  TType *n = get_type(TID_NUM), *i = get_type(TID_I4), *l = get_type(TID_I8), *t = get_type(TID_I1);
  ASSERT_NE(n, nullptr);
  ASSERT_NE(i, nullptr);
  ASSERT_NE(l, nullptr);
  ASSERT_NE(t, nullptr);

  Operator *op = get_operator("+", i, i);
  ASSERT_NE(op, nullptr);
  EXPECT_EQ(op->func, int_add_i);
  // Comparing pointers works because the operator record refers to the same type object that
  // get_type returns.
  EXPECT_EQ(op->ret_type, l) << "INTEGER + INTEGER is a BIGINT";
  op = get_operator("<", n, n);
  ASSERT_NE(op, nullptr);
  EXPECT_EQ(op->func, numeric_l_cmp_n);
  // The links follow the algebra: a < b is b > a with the operands swapped, and its negation is a
  // >= b.
  EXPECT_EQ(op->commutator->func, numeric_g_cmp_n);
  EXPECT_EQ(op->negator->func, numeric_ge_cmp_n);
  op = get_operator("<<", l, l);
  ASSERT_NE(op, nullptr);
  EXPECT_EQ(op->func, ns_bigint::shift_l);

  TType *args_ni[] = {n, i};
  Method *m = get_method("ROUND", args_ni, 2, true);
  ASSERT_NE(m, nullptr);
  // The second argument selects the form of ROUND that takes a number of places.
  EXPECT_EQ(m->func, numeri_round1);
  TType *args_l[] = {l};
  m = get_method("HEX", args_l, 1, true);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->func, i8_hex);

  Aggre *ag = get_aggregate("VAR_SAMP", n);
  ASSERT_NE(ag, nullptr);
  EXPECT_EQ(ag->merge, numeric_varpop_merge);
  // The declared size must match the structure that the state functions work on, as the state is
  // allocated from outside them.
  EXPECT_EQ(ag->state_size, static_cast<int32_t>(sizeof(SampData)));
  ag = get_aggregate("COUNT", t);
  ASSERT_NE(ag, nullptr);
  // COUNT is looked up by its argument type, and the one-byte integer has its own result function.
  EXPECT_EQ(ag->result, tiny_count_result);
}

}  // namespace numeric_type_test
