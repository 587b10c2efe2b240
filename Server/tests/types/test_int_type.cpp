// The integer type modules: arithmetic and its overflow rules, division,
// bits, texts, casts, the stored and wire forms and the aggregates.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "frame/containers.h"
#include "frame/memctx.h"
#include "test_lob_dbc.h"
#include "test_numeric_type_util.h"
#include "types/cast_funcs.h"
#include "types/type_table.h"

using namespace numtest;

namespace {

// One BIGINT operation: err is the error number expected from raised, where 0 means success and
// want is compared.
struct Arith {
  SysFuncFn fn;
  int64_t x, y;
  int64_t want;  // ignored when err is set
  int err;
};

TEST(IntArith, BigintOverflowRules) {
  // The operands sit on either side of the 64-bit limits. 2^32 * 2^31 is 2^63, one past the top,
  // while 2^32 * (2^31 - 1) is 2^63 - 2^32 and fits. 3 * -3074457345618258603 is one below the
  // bottom, while 2^62 * -2 is exactly the bottom. LLONG_MIN has no positive counterpart, so 0 -
  // LLONG_MIN and LLONG_MIN * -1 both raise 73.
  const Arith cases[] = {
      {long_add_l, LLONG_MAX, 1, 0, 73},
      {long_sub_l, LLONG_MIN, 1, 0, 73},
      {long_add_l, LLONG_MAX - 1, 1, LLONG_MAX, 0},
      {long_sub_l, -1, LLONG_MAX, LLONG_MIN, 0},
      {long_sub_l, 0, LLONG_MIN, 0, 73},
      {long_mul_l, 4294967296LL, 2147483648LL, 0, 73},
      {long_mul_l, 4294967296LL, 2147483647LL, 9223372032559808512LL, 0},
      {long_mul_l, 3, -3074457345618258603LL, 0, 73},
      {long_mul_l, 4611686018427387904LL, -2, LLONG_MIN, 0},
      {long_mul_l, LLONG_MIN, -1, 0, 73},
      {long_mul_l, LLONG_MIN, 1, LLONG_MIN, 0},
  };
  for (const Arith &c : cases) {
    ZPVar r{};
    const int err = raised([&] { r = call(c.fn, {i8(c.x), i8(c.y)}); });
    EXPECT_EQ(err, c.err) << c.x << " op " << c.y;
    if (!c.err) {
      EXPECT_EQ(as_int(r), c.want) << c.x << " op " << c.y;
    }
  }
  EXPECT_EQ(raised([] { call(long_ssub, {i8(LLONG_MIN)}); }), 73);
}

TEST(IntArith, IntegerWidensToBigint) {
  // INTEGER operands are computed in 64 bits and give a BIGINT, so the 32-bit limits do not apply:
  // even INT_MIN * INT_MIN is just 2^62.
  ZPVar r = call(int_add_i, {i4(2147483647), i4(1)});
  EXPECT_EQ(r.len, 8u);
  EXPECT_EQ(as_int(r), 2147483648LL);
  EXPECT_EQ(as_int(call(int_mul_i, {i4(INT_MIN), i4(INT_MIN)})), 4611686018427387904LL);
  EXPECT_EQ(as_int(call(int_sub_i, {i4(INT_MIN), i4(1)})), -2147483649LL);
  // Negation and absolute value must fit the argument's own type instead, so the lowest value of a
  // type raises 73. For TINYINT, -127 becomes 127, the largest that fits.
  EXPECT_EQ(raised([] { call(int_ssub, {i4(INT_MIN)}); }), 73);
  EXPECT_EQ(raised([] { call(int_abs, {i4(INT_MIN)}); }), 73);
  EXPECT_EQ(raised([] { call(short_abs, {ival(-32768, 2)}); }), 73);
  EXPECT_EQ(raised([] { call(tiny_ssub, {ival(-128, 1)}); }), 73);
  EXPECT_EQ(as_int(call(tiny_abs, {ival(-127, 1)})), 127);
  ZPVar n = call(int_add_i, {i4(1), null_cell()});
  EXPECT_TRUE(var_is_null(&n));
}

TEST(IntArith, DivisionModRemainder) {
  // Integer division gives a DOUBLE, so 7 / 2 keeps its half. The length 8 is that of the DOUBLE,
  // and the value must be read from val.f8.
  ZPVar q = call(int_div_i, {i4(7), i4(2)});
  EXPECT_EQ(q.len, 8u);
  EXPECT_EQ(q.val.f8, 3.5);
  // MOD truncates the quotient toward zero, so the result takes the sign of the dividend: -7 mod 2
  // is -1 and 7 mod -2 is 1.
  EXPECT_EQ(as_int(call(int_mod_i, {i4(-7), i4(2)})), -1);
  EXPECT_EQ(as_int(call(long_mod, {i8(7), i8(-2)})), 1);
  // REMAINDER uses the nearest quotient, ties going to the even one. 7 / 2 is 3.5 and becomes 4,
  // so 7 - 8 = -1; 5 / 2 is 2.5 and becomes 2, so 5 - 4 = 1.
  EXPECT_EQ(as_int(call(int_remainder, {i4(7), i4(2)})), -1);
  EXPECT_EQ(as_int(call(int_remainder, {i4(5), i4(2)})), 1);
  // The smallest value by -1 is defined as 0 instead of trapping.
  EXPECT_EQ(as_int(call(int_mod_i, {i4(INT_MIN), i4(-1)})), 0);
  EXPECT_EQ(as_int(call(long_mod, {i8(LLONG_MIN), i8(-1)})), 0);
}

TEST(IntArith, ZeroDivisorFollowsTheSetting) {
  {
    // The braces end this scope object before the one for the other setting is made.
    DivZeroScope on(true);
    EXPECT_EQ(raised([] { call(long_div_l, {i8(5), i8(0)}); }), 5);
    EXPECT_EQ(raised([] { call(int_mod_i, {i4(5), i4(0)}); }), 5);
    EXPECT_EQ(raised([] { call(short_remainder, {ival(5, 2), ival(0, 2)}); }), 5);
  }
  DivZeroScope off(false);
  ZPVar r{};
  // With the setting off a zero divisor raises nothing, and the NULL result is the one sign of it.
  EXPECT_EQ(raised([&] { r = call(int_div_i, {i4(5), i4(0)}); }), 0);
  EXPECT_TRUE(var_is_null(&r));
  r = call(long_mod, {i8(5), i8(0)});
  EXPECT_TRUE(var_is_null(&r));
}

TEST(IntBits, ShiftsAndBitPositions) {
  // The right shift is arithmetic and keeps the sign: -8 becomes -4, and INT_MIN shifted by 31
  // becomes -1.
  EXPECT_EQ(as_int(call(ns_bigint::shift_r, {i8(-8), i4(1)})), -4);
  // Shift counts wrap at the width of the value: 64 acts as 0 for a BIGINT, and 33 acts as 1 for
  // an INTEGER.
  EXPECT_EQ(as_int(call(ns_bigint::shift_l, {i8(1), i4(64)})), 1);
  EXPECT_EQ(as_int(call(ns_bigint::shift_l, {i8(1), i8(63)})), LLONG_MIN) << "the << operator takes a BIGINT count";
  EXPECT_EQ(as_int(call(ns_integer::shift_l, {i4(1), i4(33)})), 2);
  EXPECT_EQ(as_int(call(ns_integer::shift_r, {i4(INT_MIN), i4(31)})), -1);
  // Unlike a shift count, a negative bit position is an error. Positions start at 0 from the low
  // end, so bit 2 of 5, binary 101, is set.
  EXPECT_EQ(raised([] { call(ns_bigint::bit_test, {i8(5), i4(-1)}); }), 1446);
  EXPECT_EQ(as_int(call(ns_bigint::bit_test, {i8(5), i4(2)})), 1);
  EXPECT_EQ(as_int(call(ns_integer::bit_test, {i4(5), i4(33)})), 0);
  // The highest position is the sign bit: setting bit 63 of 0 gives LLONG_MIN, and clearing bit 31
  // of -1 gives INT_MAX.
  EXPECT_EQ(as_int(call(ns_bigint::bit_set, {i8(0), i4(63)})), LLONG_MIN);
  EXPECT_EQ(as_int(call(ns_integer::bit_clr, {i4(-1), i4(31)})), INT_MAX);
  EXPECT_EQ(as_int(call(ns_integer::bit_and, {i4(12), i4(10)})), 8);
  EXPECT_EQ(as_int(call(ns_bigint::bit_xor, {i8(12), i8(10)})), 6);
  EXPECT_EQ(as_int(call(ns_integer::bit_not, {i4(0)})), -1);
}

TEST(IntText, HexBinInet) {
  // Digits are those of the unsigned 64-bit pattern, without leading zeros, and zero still prints
  // one digit.
  EXPECT_EQ(as_text(call(i8_hex, {i8(255)})), "FF");
  EXPECT_EQ(as_text(call(i8_hex, {i8(-1)})), "FFFFFFFFFFFFFFFF");
  EXPECT_EQ(as_text(call(i8_hex, {i8(0)})), "0");
  {
    CompatScope pg(IX_COMPAT_PG);
    EXPECT_EQ(as_text(call(i8_hex, {i8(255)})), "ff");
  }
  // The INTEGER form works on 32 bits, so -1 prints 8 digits; widening it with its sign first
  // would print 16.
  EXPECT_EQ(as_text(call(i4_to_hex, {i4(-1)})), "ffffffff");
  EXPECT_EQ(as_text(call(i8_to_hex, {i8(-1)})), "ffffffffffffffff");
  EXPECT_EQ(as_text(call(i8_to_bin, {i8(5)})), "101");
  EXPECT_EQ(as_text(call(i8_to_bin, {i8(0)})), "0");
  // A negative number fills all 64 digits, the longest text this function has to hold.
  EXPECT_EQ(as_text(call(i8_to_bin, {i8(-1)})), std::string(64, '1'));
  EXPECT_EQ(as_text(call(i8_to_bin, {i8(LLONG_MIN)})), "1" + std::string(63, '0'));
  // 3232235777 is 0xC0A80101, whose bytes from the top are 192, 168, 1 and 1. Values outside 0 to
  // 2^32 - 1 are not addresses and give NULL, as the two cases below show on each side.
  EXPECT_EQ(as_text(call(inet4_ntoa, {i8(3232235777LL)})), "192.168.1.1");
  EXPECT_EQ(as_text(call(inet4_ntoa, {i8(0)})), "0.0.0.0");
  ZPVar bad = call(inet4_ntoa, {i8(-1)});
  EXPECT_TRUE(var_is_null(&bad));
  bad = call(inet4_ntoa, {i8(4294967296LL)});
  EXPECT_TRUE(var_is_null(&bad));
  // The magnitude of LLONG_MIN does not fit a signed 64-bit integer, so the digits cannot come
  // from simply negating the value first.
  EXPECT_EQ(as_text(call(long_to_str, {i8(LLONG_MIN)})), "-9223372036854775808");
}

TEST(IntText, CastFromChar) {
  // Error 71 means the text is no integer, and 73 means it is one that does not fit. The
  // forty-digit number is well formed, so it must give 73 and not 71.
  struct Case {
    TypeConvFn fn;
    std::string in;
    int64_t want;
    int err;
  } cases[] = {
      {str_to_i4, " 42 ", 42, 0},
      {str_to_i4, "-2147483648", INT_MIN, 0},
      {str_to_i4, "2147483648", 0, 73},
      {str_to_i1, "128", 0, 73},
      {str_to_i2, "-32768", -32768, 0},
      {str_to_i8, "9223372036854775807", LLONG_MAX, 0},
      {str_to_i4, "12x", 0, 71},
      {str_to_i8, "1234567890123456789012345678901234567890", 0, 73},
      // Long runs of leading blanks or zeros do not hide the digits.
      {str_to_i4, std::string(40, ' ') + "17", 17, 0},
      {str_to_i4, std::string(40, '0') + "17", 17, 0},
      {str_to_i4, "-" + std::string(40, '0') + "17", -17, 0},
      {str_to_i4, std::string(40, '0'), 0, 0},
  };
  for (const Case &c : cases) {
    ZPVar src = text(c.in), r{};
    EXPECT_EQ(raised([&] { c.fn(&src, -1, &r); }), c.err) << "'" << c.in << "'";
    if (!c.err) {
      EXPECT_EQ(as_int(r), c.want) << "'" << c.in << "'";
    }
  }
  // An empty text converts to NULL; it is neither 0 nor a malformed number.
  ZPVar empty = text(""), r{};
  str_to_i4(&empty, -1, &r);
  EXPECT_TRUE(var_is_null(&r));
}

TEST(IntCast, NarrowingFloatingAndBinary) {
  ZPVar r{};
  EXPECT_EQ(raised([&] { ZPVar s = i8(128); i8_to_i1(&s, -1, &r); }), 73);
  { ZPVar s = i4(-32768); i4_to_i2(&s, -1, &r); EXPECT_EQ(as_int(r), -32768); EXPECT_EQ(r.len, 2u); }
  { ZPVar s = ival(-5, 1); i1_to_i8(&s, -1, &r); EXPECT_EQ(as_int(r), -5); EXPECT_EQ(r.len, 8u); }

  { ZPVar s = r8(2.5); r8_to_i4(&s, -1, &r); EXPECT_EQ(as_int(r), 3) << "halves away from zero"; }
  { ZPVar s = r8(-2.5); r8_to_i4(&s, -1, &r); EXPECT_EQ(as_int(r), -3); }
  {
    CompatScope pg(IX_COMPAT_PG);
    ZPVar s = r8(2.5);
    r8_to_i4(&s, -1, &r);
    EXPECT_EQ(as_int(r), 2) << "ties to even in the POSTGRESQL mode";
  }
  // The range is checked on the rounded value: 2147483647.6 rounds to 2147483648 and fails, while
  // -128.4 rounds to -128 and fits a TINYINT.
  EXPECT_EQ(raised([&] { ZPVar s = r8(2147483647.6); r8_to_i4(&s, -1, &r); }), 73);
  // 0.0 / 0.0 is NaN. It compares false with both limits, so a check that just looks for values
  // beyond them would let it pass.
  EXPECT_EQ(raised([&] { ZPVar s = r8(0.0 / 0.0); r8_to_i8(&s, -1, &r); }), 73);
  // This is 2^63, which is also what LLONG_MAX becomes when turned into a DOUBLE. A test against
  // that DOUBLE with "greater than" would accept it.
  EXPECT_EQ(raised([&] { ZPVar s = r8(9223372036854775808.0); r8_to_i8(&s, -1, &r); }), 73);
  { ZPVar s = r8(-128.4); r8_to_i1(&s, -1, &r); EXPECT_EQ(as_int(r), -128); }

  // Binary input must have exactly the bytes of the target type; three bytes for an INTEGER raise
  // 71. The length is given to std::string explicitly because the next literal contains zero
  // bytes, which would otherwise end it.
  ZPVar b3 = text(std::string("\x01\x02\x03", 3));
  EXPECT_EQ(raised([&] { bin_to_i4(&b3, -1, &r); }), 71);
  ZPVar b4 = text(std::string("\x01\x00\x00\x00", 4));
  bin_to_i4(&b4, -1, &r);
  // The low byte comes first in the binary form, so 01 00 00 00 is 1.
  EXPECT_EQ(as_int(r), 1);

  ZPVar n = num("-12.5");
  // Halves go away from zero here too, so -12.5 becomes -13.
  num_to_i2(&n, -1, &r);
  EXPECT_EQ(as_int(r), -13);
  ZPVar big = num("128");
  EXPECT_EQ(raised([&] { num_to_i1(&big, -1, &r); }), 73);
}

TEST(IntSlots, WireStoredAndLiteralForms) {
  lobtest::TestConn c;
  ZPVar v = i4(-2), nul{};
  int_output(&v, &c.dbc);
  int_output(&nul, &c.dbc);
  ZPVar s = ival(0x1234, 2);
  short_output(&s, &c.dbc);
  // Each value goes out as a 4-byte length and then its bytes, both high byte first. NULL is a
  // bare length of 0 with no bytes after it. The explicit length 4 keeps the FF bytes and the 0xFE
  // together as one piece.
  EXPECT_EQ(c.out, lobtest::be32(4) + std::string("\xFF\xFF\xFF\xFE", 4) + lobtest::be32(0) +
                       lobtest::be32(2) + "\x12\x34");
  c.out.clear();
  // With result_char set the same function sends the decimal text, so the length counts
  // characters: "-905" has 4.
  c.dbc.result_char = 1;
  ZPVar l = i8(-905);
  long_output(&l, &c.dbc);
  EXPECT_EQ(c.out, lobtest::be32(4) + "-905");

  ZPVar r{};
  // A stored length of 0 restores an empty cell that is not NULL; NULL is not expressed through
  // the length here.
  int_restore("", &r, 0, nullptr);
  EXPECT_FALSE(var_is_null(&r));
  EXPECT_EQ(r.len, 0u);
  const char five[] = "\x05\x00\x00\x00\x00";
  EXPECT_EQ(raised([&] { int_restore(five, &r, 5, nullptr); }), 71) << "INTEGER refuses long values too";
  EXPECT_EQ(raised([&] { tiny_restore(five, &r, 2, nullptr); }), 71);
  // BIGINT accepts a stored value shorter than its 8 bytes and the cell keeps the length 4, so
  // code reading it must go by len.
  long_restore(five, &r, 4, nullptr);
  EXPECT_EQ(r.len, 4u);

  // The third argument is the length of the text. With 0 the result is NULL, although the pointer
  // still leads to "77".
  int_import("77", -1, 2, 0, &r);
  EXPECT_EQ(as_int(r), 77);
  int_import("77", -1, 0, 0, &r);
  EXPECT_TRUE(var_is_null(&r));
  EXPECT_EQ(raised([&] { tiny_import("300", -1, 3, 0, &r); }), 73);

  XString out;
  // Two stored SMALLINT values, low byte first: FE FF is -2 and 07 00 is 7. Each short_modify call
  // appends one as text and moves the cursor on by 2 bytes, so both calls together end at stored +
  // 4.
  const char stored[] = "\xFE\xFF\x07\x00";
  const char *cur = stored;
  short_modify(&out, &cur, 99);
  out += ",";
  short_modify(&out, &cur, 99);
  EXPECT_STREQ(out.tostr(), "-2,7");
  EXPECT_EQ(cur, stored + 4);
}

TEST(IntCompare, CompareAndBetween) {
  // 1 and -1 as stored INTEGER bytes. Compared as raw bytes b would be the larger, so the result 1
  // shows a signed compare.
  const char a[] = "\x01\x00\x00\x00", b[] = "\xFF\xFF\xFF\xFF";
  EXPECT_EQ(int_cmp(a, 4, b, 4), 1);
  EXPECT_EQ(int_cmp(nullptr, 0, b, 4), 1) << "NULL sorts after every value";
  EXPECT_EQ(int_cmp(a, 4, nullptr, 0), -1);
  EXPECT_EQ(int_cmp(nullptr, 0, nullptr, 0), 0);
  // The two digits say whether the lower and the upper bound belong to the range. With 00, 1 is
  // not within 1 to 3; with 10 it is. At the other end, 3 is within for 01 but not for 10.
  EXPECT_EQ(as_int(call(i4_between00, {i4(1), i4(1), i4(3)})), 0);
  EXPECT_EQ(as_int(call(i4_between10, {i4(1), i4(1), i4(3)})), 1);
  EXPECT_EQ(as_int(call(i8_between11, {i8(3), i8(1), i8(3)})), 1);
  EXPECT_EQ(as_int(call(i8_between01, {i8(3), i8(1), i8(3)})), 1);
  EXPECT_EQ(as_int(call(i2_between10, {ival(3, 2), ival(1, 2), ival(3, 2)})), 0);
  EXPECT_EQ(as_int(call(long_l_cmp_l, {i8(-1), i8(0)})), 1);
  EXPECT_EQ(as_int(call(tiny_ge_cmp_t, {ival(-1, 1), ival(0, 1)})), 0);
  ZPVar isn = call(bigint_isnull, {null_cell()});
  EXPECT_FALSE(var_is_null(&isn));
  EXPECT_EQ(as_int(isn), 1);
  // Operands may have different widths, each read by its own length. In the next line a null
  // pointer means NULL whatever the length says, and it sorts last as in int_cmp.
  EXPECT_EQ(w_int_cmp_int_op(a, 4, "\x02", 1), -1);
  EXPECT_EQ(w_int_cmp_int_op(nullptr, 8, "\x02", 1), 1);
  EXPECT_EQ(as_int(call(long_sign, {i8(-9)})), -1);
}

TEST(IntAggr, MinMaxCountAndMerge) {
  // MIN and MAX states are one byte longer than their value: 9 for BIGINT, 2 for TINYINT further
  // down. Each state needs its ini call before anything else.
  char s1[9], s2[9];
  long_min_ini(s1);
  long_min_ini(s2);
  ZPVar nul{};
  long_min(s1, &nul);
  ZPVar r{};
  // Reading the result here does not close the state: more values are accumulated into s1 below.
  long_min_result(s1, &r);
  EXPECT_TRUE(var_is_null(&r)) << "MIN over only NULLs";
  for (int64_t v : {5, -3, 8}) {
    ZPVar c = i8(v);
    long_min(s1, &c);
  }
  ZPVar m = i8(-10);
  long_min(s2, &m);
  // Folds the second state into the first. s1 holds -3 from its own values and must come out as
  // -10, the value that just s2 has seen.
  long_min_merge(s1, s2);
  long_min_final(s1);
  long_min_result(s1, &r);
  EXPECT_EQ(as_int(r), -10);

  char t[2];
  tiny_max_ini(t);
  for (int v : {-5, 100, 7}) {
    ZPVar c = ival(v, 1);
    tiny_max(t, &c);
  }
  tiny_max_result(t, &r);
  EXPECT_EQ(as_int(r), 100);

  char c1[8], c2[8];
  tiny_count_ini(c1);
  tiny_count_ini(c2);
  // COUNT skips the NULL cell, so c1 stays at 0 and ends with 1 before the merge adds the 2 from
  // c2.
  tiny_count(c1, &nul);
  tiny_count_result(c1, &r);
  EXPECT_EQ(as_int(r), 0) << "COUNT over only NULLs is 0, not NULL";
  ZPVar one = ival(1, 1);
  tiny_count(c1, &one);
  tiny_count(c2, &one);
  tiny_count(c2, &one);
  tiny_count_merge(c1, c2);
  tiny_count_result(c1, &r);
  EXPECT_EQ(as_int(r), 3);
  // The count is a BIGINT even for TINYINT input, so more than 127 rows can be counted.
  EXPECT_EQ(r.len, 8u);
}

TEST(IntType, Descriptors) {
  init_mem_mgr();
  TType *t = make_type_integer();
  EXPECT_STREQ(t->name, "INTEGER");
  EXPECT_EQ(t->type_id, TID_I4);
  EXPECT_EQ(t->fixed_size, 4);
  EXPECT_EQ(t->compare, int_cmp);
  // The cast relies on the array makers building a TArrType behind the TType pointer they return.
  TArrType *a = static_cast<TArrType *>(make_type_tinyint_array());
  EXPECT_STREQ(a->name, "TINYINT[]");
  EXPECT_EQ(a->type_id, 10003);
  // Each array type has its own type_id, while base_type_id marks it as an array.
  EXPECT_EQ(a->base_type_id, TID_ARRAY);
  EXPECT_EQ(a->in, nullptr) << "TINYINT[] has no in/out";
  EXPECT_EQ(a->cast_from_text, cast_str_to_i1_array);
  TArrType *b = static_cast<TArrType *>(make_type_bigint_array());
  EXPECT_EQ(b->in, long_in);
  EXPECT_EQ(b->fixed_size, 16);
  EXPECT_EQ(b->delimiter, ',');
}

}  // namespace
