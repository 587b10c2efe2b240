// The FLOAT and DOUBLE type modules: ordering, operators, casts, client wire
// form, stored forms, SQL functions, the session random generator and the
// aggregates.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include "frame/containers.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "net/dbc.h"
#include "types/cast.h"
#include "types/cast_funcs.h"
#include "types/numeric/decimal.h"
#include "types/numeric/double.h"
#include "types/registry.h"
#include "types/type_table.h"
#include "test_raised.h"

namespace float_test {

// Exercises the FLOAT and DOUBLE modules by calling their functions directly on hand-built value
// cells, without parsing any SQL. Small helpers wrap numbers into cells and read them back, call
// runs a scalar function, and an Agg table of function pointers drives an aggregate from its
// initial state to its result. Behaviour that depends on a connection is tested by installing a
// TestSession on the current thread for the length of a scope. Expected failures go through
// raised, which gives the error number, or 0 when nothing was raised. Results are mostly compared
// exactly, so a change in rounding or in the order of operations can fail a test.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = HUGE_VAL;

// Builds a DOUBLE cell with the value inside it. Without VAR_NOTNULL the cell would read as NULL
// whatever the value is.
ZPVar r8(double d) {
  ZPVar v{};
  v.flags = VAR_NOTNULL;
  v.len = 8;
  v.val.f8 = d;
  return v;
}
// A FLOAT takes the first 4 bytes of the value area, and the length of 4 is what tells it from a
// DOUBLE in functions that accept both widths.
ZPVar r4(float f) {
  ZPVar v{};
  v.flags = VAR_NOTNULL;
  v.len = 4;
  std::memcpy(v.val.bytes, &f, 4);
  return v;
}
ZPVar i4(int32_t i) {
  ZPVar v{};
  v.flags = VAR_NOTNULL;
  v.len = 4;
  std::memcpy(v.val.bytes, &i, 4);
  return v;
}
// A zeroed cell has no VAR_NOTNULL flag and therefore is NULL.
ZPVar null_var() { return ZPVar{}; }
ZPVar text_cell(const char *s) {
  ZPVar v{};
  var_set_text(&v, s);
  return v;
}

// The as_ readers ignore the flags and the length, so a NULL has to be tested with var_is_null,
// and a FLOAT cell must not be read as a DOUBLE.
double as_r8(const ZPVar &v) { return v.val.f8; }
float as_r4(const ZPVar &v) {
  float f;
  std::memcpy(&f, v.val.bytes, 4);
  return f;
}
bool as_bool(const ZPVar &v) { return v.val.bytes[0] != 0; }
int32_t as_i4(const ZPVar &v) {
  int32_t i;
  std::memcpy(&i, v.val.bytes, 4);
  return i;
}
// Uses the stored length, not a terminator, so stray bytes in the text would show up in a
// comparison.
std::string as_text(const ZPVar &v) { return std::string(var_data(&v), v.len); }

// Copies the arguments to a vector because the elements of an initializer list are const while the
// function gets a plain pointer. The vector is gone when call returns, so a result must not point
// into its arguments. An empty list calls a function without arguments.
ZPVar call(SysFuncFn fn, std::initializer_list<ZPVar> args) {
  std::vector<ZPVar> cells(args);
  SysFuncArgs a{static_cast<int>(cells.size()), nullptr, cells.data()};
  ZPVar r{};
  fn(&a, &r);
  return r;
}

// A session whose sends are collected.
struct TestSession {
  SessionState dbc{};
  // The connection points at this member and at the enclosing object, so a TestSession must stay
  // where it was built and not be copied.
  DBCOps ops{};
  std::string sent;
  // The connection that was current before, put back by the destructor; nested or successive
  // sessions thus end in reverse order.
  SessionState *saved;
  explicit TestSession(int mode = 0) {
    // A lambda without captures is needed to convert to a plain function pointer, so the object is
    // found again through user_data.
    ops.send = [](SessionState *d, const void *p, int n) {
      static_cast<TestSession *>(d->user_data)->sent.append(static_cast<const char *>(p), n);
    };
    ops.flush = [](SessionState *) {};
    dbc.ops = &ops;
    dbc.user_data = this;
    dbc.compat_mode = static_cast<uint8_t>(mode);
    saved = curr_thd()->conn;
    curr_thd()->conn = &dbc;
  }
  // Without this the thread would keep a pointer to a dead object, and tests that expect no
  // session would see one.
  ~TestSession() { curr_thd()->conn = saved; }
};

std::string hex_of(const std::string &s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: a byte from 0x80 up held in a signed char would shift to a negative
  // index.
  for (unsigned char c : s) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}


// ---- ordering and operators ---------------------------------------------------------

TEST(DoubleType, CompareIsATotalOrderWithNullLast) {
  const double a = -0.0, b = 0.0, one = 1.0, inf = kInf, nan = kNaN;
  // Takes the number by reference, as a by-value parameter would leave the returned pointer
  // dangling.
  auto p = [](const double &d) { return reinterpret_cast<const char *>(&d); };
  // The order runs from numbers through Infinity and NaN to NULL. Both zeros are equal and NaN
  // equals itself, which sorting needs in order to have one consistent sequence. A null pointer of
  // length 0 stands for NULL.
  EXPECT_EQ(double_cmp(p(a), 8, p(b), 8), 0);
  EXPECT_EQ(double_cmp(p(b), 8, p(one), 8), -1);
  EXPECT_EQ(double_cmp(p(one), 8, p(inf), 8), -1);
  EXPECT_EQ(double_cmp(p(inf), 8, p(nan), 8), -1);
  EXPECT_EQ(double_cmp(p(nan), 8, p(nan), 8), 0);
  EXPECT_EQ(double_cmp(nullptr, 0, p(nan), 8), 1);
  EXPECT_EQ(double_cmp(p(nan), 8, nullptr, 0), -1);
  EXPECT_EQ(double_cmp(nullptr, 0, nullptr, 0), 0);
  const float fn = std::numeric_limits<float>::quiet_NaN(), f1 = 1.0f;
  EXPECT_EQ(float_cmp(reinterpret_cast<const char *>(&fn), 4, reinterpret_cast<const char *>(&f1), 4), 1);
}

TEST(DoubleType, ComparisonOperatorsTreatNaNAsLargest) {
  // These operators follow the sort order and not IEEE rules, under which NaN = NaN would be
  // false.
  EXPECT_TRUE(as_bool(call(double_e_cmp_d, {r8(kNaN), r8(kNaN)})));
  EXPECT_FALSE(as_bool(call(double_ne_cmp_d, {r8(kNaN), r8(kNaN)})));
  EXPECT_TRUE(as_bool(call(double_g_cmp_d, {r8(kNaN), r8(1e308)})));
  EXPECT_TRUE(as_bool(call(double_ge_cmp_d, {r8(kNaN), r8(kInf)})));
  EXPECT_FALSE(as_bool(call(double_l_cmp_d, {r8(kNaN), r8(1)})));
  EXPECT_TRUE(as_bool(call(double_l_cmp_d, {r8(1), r8(kNaN)})));
  EXPECT_TRUE(as_bool(call(double_e_cmp_d, {r8(-0.0), r8(0.0)})));
  EXPECT_TRUE(as_bool(call(float_le_cmp_f, {r4(2), r4(std::nanf(""))})));
  // A NULL operand makes the result NULL, neither true nor false, although the sort comparison
  // does place NULL.
  const ZPVar n = call(double_e_cmp_d, {null_var(), r8(1)});
  EXPECT_TRUE(var_is_null(&n));
  // BETWEEN uses plain comparisons: a NaN anywhere gives FALSE.
  EXPECT_FALSE(as_bool(call(r8_between11, {r8(kNaN), r8(kNaN), r8(kNaN)})));
  // The two digits say whether the lower and the upper bound are included. With 2 between 1 and 2,
  // form 01 accepts the upper bound and form 10 does not.
  EXPECT_TRUE(as_bool(call(r8_between01, {r8(2), r8(1), r8(2)})));
  EXPECT_FALSE(as_bool(call(r8_between10, {r8(2), r8(1), r8(2)})));
  EXPECT_TRUE(as_bool(call(r4_between10, {r4(1), r4(1), r4(2)})));
  EXPECT_FALSE(as_bool(call(r4_between00, {r4(1), r4(1), r4(2)})));
}

TEST(DoubleType, ArithmeticOverflowAndUnderflow) {
  EXPECT_EQ(raised([] { call(double_mul_d, {r8(1e308), r8(10)}); }), ERR_FPE);
  // The true product, 1e-400, is below the smallest double. A zero result from two non-zero
  // factors is reported as underflow and not returned.
  EXPECT_EQ(raised([] { call(double_mul_d, {r8(1e-200), r8(1e-200)}); }), ERR_FPE);
  EXPECT_EQ(raised([] { call(double_add_d, {r8(1e308), r8(1e308)}); }), ERR_FPE);
  EXPECT_EQ(raised([] { call(double_sub_d, {r8(-1e308), r8(1e308)}); }), ERR_FPE);
  // An infinite operand switches the overflow check off: Infinity times 0 gives NaN, and adding to
  // Infinity stays Infinity, both without an error.
  EXPECT_TRUE(std::isnan(as_r8(call(double_mul_d, {r8(kInf), r8(0)}))));
  EXPECT_EQ(as_r8(call(double_add_d, {r8(1e308), r8(kInf)})), kInf);
  EXPECT_EQ(raised([] { call(double_div_d, {r8(1e-300), r8(1e300)}); }), ERR_FPE);
  EXPECT_EQ(raised([] { call(double_div_d, {r8(1e300), r8(1e-300)}); }), ERR_FPE);
  // A zero quotient is no underflow when the divisor is infinite, unlike 1e-300 / 1e300 above.
  EXPECT_EQ(as_r8(call(double_div_d, {r8(1), r8(kInf)})), 0.0);
  // FLOAT computes in single precision and widens the result.
  EXPECT_EQ(raised([] { call(float_add_f, {r4(3e38f), r4(3e38f)}); }), ERR_FPE);
  // Two 4-byte operands give an 8-byte result, so it has to be read as a DOUBLE.
  const ZPVar s = call(float_add_f, {r4(1.5f), r4(2.25f)});
  EXPECT_EQ(s.len, 8u);
  EXPECT_EQ(as_r8(s), 3.75);
  // The product is rounded to single precision before it is widened. Multiplying the widened
  // operands would keep more digits and give a different double.
  EXPECT_EQ(as_r8(call(float_mul_f, {r4(0.1f), r4(3)})), static_cast<double>(0.1f * 3.0f));
  EXPECT_EQ(raised([] { call(float_mul_f, {r4(1e-30f), r4(1e-30f)}); }), ERR_FPE);
}

TEST(DoubleType, DivisionByZero) {
  EXPECT_EQ(raised([] { call(double_div_d, {r8(1), r8(0)}); }), ERR_DIV_ZERO);
  // The divisor is what decides: minus zero counts as zero, and a NaN dividend does not turn the
  // error into a NaN result.
  EXPECT_EQ(raised([] { call(double_div_d, {r8(kNaN), r8(-0.0)}); }), ERR_DIV_ZERO);
  EXPECT_EQ(raised([] { call(float_div_f, {r4(1), r4(0)}); }), ERR_DIV_ZERO);
  // This switch is global, so it is set back before the first expectation. The call sits inside
  // raised so that an error cannot skip that reset.
  error_for_division_zero = false;
  ZPVar r{};
  const int e = raised([&] { r = call(double_div_d, {r8(0), r8(0)}); });
  error_for_division_zero = true;
  EXPECT_EQ(e, 0);
  // With the switch off the quotient is NULL and the statement goes on, but the thread still
  // records the error number at notice level.
  EXPECT_TRUE(var_is_null(&r));
  EXPECT_EQ(curr_thd()->err_no, ERR_DIV_ZERO);  // recorded as a notice
  EXPECT_EQ(curr_thd()->err_level, ZP_NOTICE);
}

TEST(DoubleType, PrefixOperators) {
  EXPECT_EQ(as_r8(call(double_ssub, {r8(2)})), -2.0);
  // Negating a zero returns it as it came: 0.0 does not become -0.0, and -0.0 keeps its sign.
  EXPECT_FALSE(std::signbit(as_r8(call(double_ssub, {r8(0.0)}))));
  EXPECT_TRUE(std::signbit(as_r8(call(double_ssub, {r8(-0.0)}))));
  EXPECT_EQ(as_r4(call(float_ssub, {r4(1.5f)})), -1.5f);
  // The prefix operators keep the 4-byte width, while the binary FLOAT operators widen to 8.
  EXPECT_EQ(call(float_sadd, {r4(1.5f)}).len, 4u);
}

// ---- casts and text forms -------------------------------------------------------------

TEST(DoubleType, TextAndHexImageCasts) {
  ZPVar r{};
  // The digits after H are the value's bytes in memory order, low byte first. 1.0 is
  // 3FF0000000000000 as a number, so its image reads 000000000000F03F; the letter case of H and of
  // the digits does not matter.
  ZPVar t = text_cell("H000000000000F03F");
  str_to_r8(&t, -1, &r);
  EXPECT_EQ(as_r8(r), 1.0);
  t = text_cell("h000000000000f03f");
  str_to_r8(&t, -1, &r);
  EXPECT_EQ(as_r8(r), 1.0);
  // The same digits with the high byte first are a well-formed image, but of another number, so
  // the cast raises nothing and only the value differs.
  t = text_cell("H3FF0000000000000");
  str_to_r8(&t, -1, &r);
  EXPECT_NE(as_r8(r), 1.0);
  // Too few digits, a letter that is no hexadecimal digit, and one digit too many: an image needs
  // exactly 16.
  for (const char *bad : {"H123", "H000000000000F03G", "H000000000000F03F0"}) {
    ZPVar b = text_cell(bad);
    EXPECT_EQ(raised([&] { str_to_r8(&b, -1, &r); }), ERR_DATA_FORMAT) << bad;
  }
  t = text_cell("  -1.25e2 ");
  str_to_r8(&t, -1, &r);
  EXPECT_EQ(as_r8(r), -125.0);
  // Decimal text beyond the DOUBLE range raises, whereas the FLOAT cast further down accepts 1e300
  // as Infinity.
  ZPVar big = text_cell("1e400");
  EXPECT_EQ(raised([&] { str_to_r8(&big, -1, &r); }), ERR_DATA_LEN);
  // A text longer than the stack buffer.
  std::string longtext = "0." + std::string(100, '0') + "1";
  // With a point, 100 zeros and a 1, the digit stands at decimal place 101, so a text cut short
  // would read as 0.
  t = text_cell(longtext.c_str());
  str_to_r8(&t, -1, &r);
  EXPECT_EQ(as_r8(r), 1e-101);

  // FLOAT: 8 hexadecimal digits; out-of-range text rounds to Infinity.
  t = text_cell("H0000803F");
  str_to_r4(&t, -1, &r);
  EXPECT_EQ(r.len, 4u);
  EXPECT_EQ(as_r4(r), 1.0f);
  t = text_cell("1e300");
  str_to_r4(&t, -1, &r);
  EXPECT_EQ(as_r4(r), std::numeric_limits<float>::infinity());
  // r still holds a number from the cast before, so this also shows that a NULL input clears an
  // earlier result.
  ZPVar nul = null_var();
  str_to_r8(&nul, -1, &r);
  EXPECT_TRUE(var_is_null(&r));
  var_free(&t);
  var_free(&r);
}

TEST(DoubleType, NumericCasts) {
  ZPVar r{};
  ZPVar v = i4(-7);
  i4_to_r8(&v, -1, &r);
  EXPECT_EQ(as_r8(r), -7.0);
  ZPVar b{};
  b.flags = VAR_NOTNULL;
  b.len = 8;
  // 2^53 + 1 lies halfway between two doubles; the tie goes to the even one, 2^53 =
  // 9007199254740992.
  b.val.i8 = (int64_t(1) << 53) + 1;
  i8_to_r8(&b, -1, &r);
  EXPECT_EQ(as_r8(r), 9007199254740992.0);  // rounded to nearest
  // 2^24 + 1 is the first whole number a FLOAT cannot hold, and it becomes 16777216.
  v = i4(16777217);
  i4_to_r4(&v, -1, &r);
  EXPECT_EQ(as_r4(r), 16777216.0f);
  ZPVar f = r4(0.1f);
  r4_to_r8(&f, -1, &r);
  // Widening adds no digits back: the result is the double nearest to nothing but 0.1f itself,
  // which is not the double 0.1.
  EXPECT_EQ(as_r8(r), static_cast<double>(0.1f));

  ZPVar d = r8(1e300);
  // Narrowing a finite DOUBLE raises both when it is too large and when a non-zero value would
  // shrink to 0. Infinity and NaN have FLOAT forms and pass.
  EXPECT_EQ(raised([&] { r8_to_r4(&d, -1, &r); }), ERR_DATA_LEN);
  d = r8(1e-50);
  EXPECT_EQ(raised([&] { r8_to_r4(&d, -1, &r); }), ERR_DATA_LEN);
  d = r8(kInf);
  r8_to_r4(&d, -1, &r);
  EXPECT_EQ(as_r4(r), std::numeric_limits<float>::infinity());
  d = r8(kNaN);
  r8_to_r4(&d, -1, &r);
  EXPECT_TRUE(std::isnan(as_r4(r)));

  Decimal dec;
  ASSERT_EQ(str2numeric("12.5", 4, &dec, -1), DEC_OK);
  ZPVar num{};
  // Only the bytes in use, as counted by dec_min_len, go into the cell, not the whole Decimal
  // object.
  var_set_bytes(&num, &dec, static_cast<uint32_t>(dec_min_len(&dec)));
  num_to_r8(&num, -1, &r);
  EXPECT_EQ(as_r8(r), 12.5);
  num_to_r4(&num, -1, &r);
  EXPECT_EQ(as_r4(r), 12.5f);
  var_free(&num);
}

TEST(DoubleType, BinaryCasts) {
  ZPVar r{};
  const double one = 1.0;
  ZPVar bin{};
  var_set_bytes(&bin, &one, 8);
  bin_to_r8(&bin, -1, &r);
  EXPECT_EQ(as_r8(r), 1.0);
  // The result carries its number inside the cell, so it stays usable after the source bytes are
  // gone.
  EXPECT_FALSE(r.flags & VAR_BYPTR);
  ZPVar shortbin{};
  var_set_bytes(&shortbin, &one, 7);
  // The length must match the target exactly: 7 bytes are refused for a DOUBLE, and 8 are refused
  // for a FLOAT.
  EXPECT_EQ(raised([&] { bin_to_r8(&shortbin, -1, &r); }), ERR_DATA_FORMAT);
  EXPECT_EQ(raised([&] { bin_to_r4(&bin, -1, &r); }), ERR_DATA_FORMAT);
  // A value reached by pointer (a row image) is read through the pointer.
  ZPVar byptr{};
  byptr.flags = VAR_NOTNULL | VAR_BYPTR;
  byptr.len = 8;
  byptr.val.ptr = const_cast<double *>(&one);
  bin_to_r8(&byptr, -1, &r);
  EXPECT_EQ(as_r8(r), 1.0);
}

TEST(DoubleType, WireFormToTheClient) {
  TestSession s;
  ZPVar v = r8(0.1);
  double_output(&v, &s.dbc);
  // A 4-byte length comes first and then the value, both with the high byte first: 00000008, then
  // 3FB999999999999A for 0.1.
  EXPECT_EQ(hex_of(s.sent), "000000083FB999999999999A");
  s.sent.clear();
  s.dbc.result_char = 1;
  double_output(&v, &s.dbc);
  // The length 7 is given because the text starts with zero bytes. The literal is in two pieces so
  // that the 0 of 0.1 is not taken into the octal escape \3.
  EXPECT_EQ(s.sent, std::string("\0\0\0\3" "0.1", 7));
  s.sent.clear();
  ZPVar n = null_var();
  double_output(&n, &s.dbc);
  // NULL is a length of 0 with no bytes after it, in text mode too.
  EXPECT_EQ(hex_of(s.sent), "00000000");
  s.sent.clear();
  ZPVar byptr{};
  byptr.flags = VAR_NOTNULL | VAR_BYPTR;
  byptr.len = 8;
  double_output(&byptr, &s.dbc);  // a null pointer goes as NULL
  EXPECT_EQ(hex_of(s.sent), "00000000");
  s.sent.clear();
  // Back to binary results, where a FLOAT is sent with its own length of 4.
  s.dbc.result_char = 0;
  ZPVar f = r4(1.0f);
  float_output(&f, &s.dbc);
  EXPECT_EQ(hex_of(s.sent), "000000043F800000");
}

TEST(DoubleType, StoredFormsAndLiterals) {
  const double vals[] = {1.5, 1e20, -0.0, kNaN, kInf};
  const char *texts[] = {"1.5", "1e+20", "-0", "NaN", "Infinity"};
  XString out;
  const char *cur = reinterpret_cast<const char *>(vals);
  for (int i = 0; i < 5; ++i) {
    // double_modify appends, so the text of this round starts at the old length; without the
    // offset the second round would compare "1.51e+20".
    const int before = out.len;
    double_modify(&out, &cur, 8);
    char *all = out.tostr();
    EXPECT_EQ(std::string(all + before), texts[i]);
    mc_free(all);
  }
  // Each call moves the cursor on by the 8 bytes it read, and after five values it stands just
  // past the array.
  EXPECT_EQ(cur, reinterpret_cast<const char *>(vals + 5));

  ZPVar r{};
  double_restore(reinterpret_cast<const char *>(vals), &r, 8, nullptr);
  EXPECT_EQ(as_r8(r), 1.5);
  EXPECT_FALSE(var_is_null(&r));
  // A stored value must have exactly the width of its type, so 9 bytes for a DOUBLE and 5 for a
  // FLOAT are refused before use.
  EXPECT_EQ(raised([&] { double_restore(reinterpret_cast<const char *>(vals), &r, 9, nullptr); }),
            ERR_DATA_FORMAT);
  EXPECT_EQ(raised([&] { float_restore(reinterpret_cast<const char *>(vals), &r, 5, nullptr); }),
            ERR_DATA_FORMAT);

  // The four characters are 2.5e, an exponent without digits, so the number ends at 2.5. Reading
  // one character further would give 25.
  double_import("2.5e1xyz", -1, 4, 1, &r);  // only the given length is read
  EXPECT_EQ(as_r8(r), 2.5);
  // Zero length means NULL, even though the pointer leads to a readable digit.
  double_import("1", -1, 0, 1, &r);
  EXPECT_TRUE(var_is_null(&r));
  float_import("0.1", -1, 3, 1, &r);
  EXPECT_EQ(as_r4(r), 0.1f);

  // An array's stored bytes come back wrapped in a 16-byte reference.
  const char stored[] = "arraybytes";
  // The reference has a '*' in byte 0, the length at offset 4 and a pointer at offset 8. It points
  // at the stored bytes without copying them, so they must outlive it; only the reference itself
  // is released with mc_free.
  ZPVar a{};
  double_restore_arr(stored, &a, 10, nullptr);
  EXPECT_EQ(a.len, 16u);
  EXPECT_EQ(a.flags & (VAR_OBJECT | VAR_BYPTR | VAR_NOTNULL), VAR_OBJECT | VAR_BYPTR | VAR_NOTNULL);
  const char *ref = static_cast<const char *>(a.val.ptr);
  int32_t n;
  const char *p;
  std::memcpy(&n, ref + 4, 4);
  std::memcpy(&p, ref + 8, sizeof p);
  EXPECT_EQ(ref[0], '*');
  EXPECT_EQ(n, 10);
  EXPECT_EQ(p, stored);
  mc_free(a.val.ptr);
  ZPVar empty = text_cell("");
  cast_str_to_r8_array(&empty, -1, &r);
  EXPECT_TRUE(var_is_null(&r));
}

TEST(DoubleType, Descriptors) {
  init_mem_mgr();
  TType *d = make_type_double();
  EXPECT_STREQ(d->name, "DOUBLE");
  EXPECT_EQ(d->type_id, 9);
  EXPECT_EQ(d->fixed_size, 8);
  // Sorting through the descriptor must use the same function as the comparison tests above, or
  // the NaN and NULL order could differ.
  EXPECT_EQ(d->compare, double_cmp);
  // The factory's result is used as an array descriptor, since the delimiter and the other array
  // settings are checked through that type.
  TArrType *fa = static_cast<TArrType *>(make_type_float_array());
  EXPECT_STREQ(fa->name, "FLOAT[]");
  EXPECT_EQ(fa->type_id, 10008);
  EXPECT_EQ(fa->base_type_id, TID_ARRAY);
  EXPECT_EQ(fa->is_large, 1);
  EXPECT_EQ(fa->delimiter, ',');
  EXPECT_EQ(fa->cast_from_text, cast_str_to_r4_array);
  EXPECT_EQ(fa->import, float_import_arr);
}

TEST(DoubleType, WindowFrameComparators) {
  const double one = 1, nan = kNaN;
  const float two = 2;
  const int16_t i2 = 1;
  auto p = [](const auto &v) { return reinterpret_cast<const char *>(&v); };
  // The left operand may be 4 or 8 bytes wide and is read by its length; here a FLOAT 2 is
  // compared with a DOUBLE 1.
  EXPECT_EQ(w_doule_cmp_float_op(p(two), 4, p(one), 8), 1);
  EXPECT_EQ(w_doule_cmp_float_op(p(one), 8, p(one), 8), 0);
  // NaN sorts after every number, so a frame search places it there too.
  EXPECT_EQ(w_doule_cmp_float_op(p(nan), 8, p(one), 8), 1);
  // NULL goes after the other values on either side, the same place double_cmp gives it.
  EXPECT_EQ(w_doule_cmp_float_op(nullptr, 0, p(one), 8), 1);
  EXPECT_EQ(w_doule_cmp_float_op(p(one), 8, nullptr, 0), -1);
  // The whole-number variant takes a 2-byte right operand and keeps NaN above it, as the floating
  // one does.
  EXPECT_EQ(w_doule_cmp_int_op(p(one), 8, p(i2), 2), 0);
  EXPECT_EQ(w_doule_cmp_int_op(p(nan), 8, p(i2), 2), 1);
}

// ---- SQL functions --------------------------------------------------------------------

TEST(DoubleFunc, Rounding) {
  // Halves go toward zero: 2.5 gives 2, 3.5 gives 3 and -2.5 gives -2, while 2.51 goes up to 3.
  // Rounding halves to even would turn 3.5 into 4. Negative digit counts clear places before the
  // point, so -2 makes 1234.5678 into 1200, and a count beyond the precision leaves the value
  // alone.
  const struct {
    double x;
    int d;
    double round, trunc;
  } cases[] = {
      {2.5, 0, 2, 2},       {3.5, 0, 3, 3},         {-2.5, 0, -2, -2},      {2.51, 0, 3, 2},
      {-2.7, 0, -3, -2},    {1234.5678, -2, 1200, 1200}, {0.125, 2, 0.12, 0.12}, {1.5, 100, 1.5, 1.5},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(as_r8(call(double_round1, {r8(c.x), i4(c.d)})), c.round) << c.x << " " << c.d;
    EXPECT_EQ(as_r8(call(double_trunc1, {r8(c.x), i4(c.d)})), c.trunc) << c.x << " " << c.d;
  }
  EXPECT_EQ(as_r8(call(double_round, {r8(2.5)})), 2.0);
  EXPECT_EQ(as_r8(call(double_trunc, {r8(-2.7)})), -2.0);
  EXPECT_TRUE(std::isnan(as_r8(call(double_round, {r8(kNaN)}))));
  EXPECT_EQ(as_r4(call(float_round, {r4(2.5f)})), 2.0f);
  EXPECT_EQ(as_r4(call(float_round1, {r4(1234.5678f), i4(-2)})), 1200.0f);
  // Here too a digit count far beyond the precision returns the very same FLOAT.
  EXPECT_EQ(as_r4(call(float_trunc1, {r4(1.99f), i4(50)})), 1.99f);
}

TEST(DoubleFunc, DegreesAreExactAtTheUsualAngles) {
  // The comparison is exact, so converting to radians and calling the ordinary function is not
  // enough: the sine of 30 * pi / 180 can miss 0.5 in the last bit. 390 checks that full turns are
  // removed, 120, 135 and 150 the signs in the second quadrant.
  const struct {
    SysFuncFn fn;
    double x, want;
  } cases[] = {
      {double_sind, 30, 0.5},   {double_cosd, 60, 0.5},    {double_tand, 45, 1},
      {double_cotd, 45, 1},     {double_sind, 180, 0},     {double_cosd, 90, 0},
      {double_asind, 0.5, 30},  {double_acosd, 0.5, 60},   {double_acosd, -1, 180},
      {double_atand, 1, 45},    {double_sind, -30, -0.5},  {double_sind, 390, 0.5},
      {double_cosd, 120, -0.5}, {double_sind, 150, 0.5},   {double_tand, 135, -1},
      {double_tand, 90, kInf},  {double_cotd, 0, kInf},    {double_asind, -0.5, -30},
  };
  for (const auto &c : cases) EXPECT_EQ(as_r8(call(c.fn, {r8(c.x)})), c.want) << c.x;
  const double t180 = as_r8(call(double_tand, {r8(180)}));
  EXPECT_EQ(t180, 0.0);
  // The equality above cannot tell -0.0 from 0.0, so the sign bit is checked by itself.
  EXPECT_FALSE(std::signbit(t180));
  EXPECT_EQ(as_r8(call(double_atan2d, {r8(1), r8(1)})), 45.0);
  // An infinite angle gives NaN without an error, but an arcsine argument outside -1 to 1 raises;
  // a NaN argument is passed through.
  EXPECT_TRUE(std::isnan(as_r8(call(double_sind, {r8(kInf)}))));
  EXPECT_EQ(raised([] { call(double_asind, {r8(2)}); }), ERR_DATA_LEN);
  EXPECT_TRUE(std::isnan(as_r8(call(double_acosd, {r8(kNaN)}))));
}

TEST(DoubleFunc, DomainsGiveNullOrErrors) {
  auto is_null = [](const ZPVar &v) { return var_is_null(&v); };
  // Functions differ in how they refuse an argument: ASIN, LOG, SQRT and POWER return NULL,
  // whereas ATANH and ACOSH raise ERR_DATA_LEN.
  EXPECT_TRUE(is_null(call(double_asin, {r8(2)})));
  EXPECT_TRUE(is_null(call(float_asin, {r4(std::nanf(""))})));
  // The first argument is the base. Base 1 has no logarithm, since ln(1) = 0 would be the divisor,
  // while base 2 of 8 gives 3.
  EXPECT_TRUE(is_null(call(double_log1, {r8(1), r8(8)})));
  EXPECT_EQ(as_r8(call(double_log1, {r8(2), r8(8)})), 3.0);
  EXPECT_TRUE(is_null(call(double_log, {r8(0)})));
  EXPECT_TRUE(is_null(call(double_sqrt, {r8(-1)})));
  EXPECT_TRUE(is_null(call(float_sqrt, {r4(-1)})));
  EXPECT_TRUE(is_null(call(double_power, {r8(-8), r8(1.0 / 3)})));
  // 10 to the power 400 exceeds the DOUBLE range and gives NULL, where the multiplication operator
  // would raise ERR_FPE.
  EXPECT_TRUE(is_null(call(double_power, {r8(10), r8(400)})));
  EXPECT_EQ(as_r8(call(double_poweri, {r8(2), i4(-1)})), 0.5);
  EXPECT_TRUE(is_null(call(float_poweri, {r4(10), i4(40)})));
  // The ends of the domain are the limits of the function, so 1 and -1 give Infinity with the
  // matching sign and only values beyond them raise.
  EXPECT_EQ(as_r8(call(double_atanh, {r8(1)})), kInf);
  EXPECT_EQ(as_r8(call(double_atanh, {r8(-1)})), -kInf);
  EXPECT_EQ(raised([] { call(double_atanh, {r8(1.5)}); }), ERR_DATA_LEN);
  EXPECT_EQ(raised([] { call(double_acosh, {r8(0.5)}); }), ERR_DATA_LEN);
  EXPECT_TRUE(std::isnan(as_r8(call(double_acosh, {r8(kNaN)}))));
  EXPECT_TRUE(is_null(call(double_cot, {r8(0)})));
  // ACOS outside [-1, 1] by compatibility mode; no session counts as strict.
  EXPECT_EQ(raised([] { call(double_acos, {r8(2)}); }), ERR_DATA_LEN);
  {
    TestSession s(0);
    EXPECT_TRUE(is_null(call(double_acos, {r8(2)})));
    // The mode is read again at each call, so changing it on the live session is enough: modes 0
    // and 2 give NULL and mode 1 raises.
    s.dbc.compat_mode = 2;
    EXPECT_TRUE(is_null(call(float_acos, {r4(2)})));
    s.dbc.compat_mode = 1;
    EXPECT_EQ(raised([] { call(double_acos, {r8(2)}); }), ERR_DATA_LEN);
  }
}

TEST(DoubleFunc, SignNanvlIsnullTextAndHex) {
  EXPECT_EQ(as_i4(call(double_sign, {r8(-0.0)})), 0);
  // NaN has no sign here and counts as 0, just as both zeros do.
  EXPECT_EQ(as_i4(call(double_sign, {r8(kNaN)})), 0);
  EXPECT_EQ(as_i4(call(float_sign, {r4(-3)})), -1);
  EXPECT_EQ(as_r8(call(r8_nanvl, {r8(kNaN), r8(1)})), 1.0);
  EXPECT_EQ(as_r8(call(r8_nanvl, {r8(2), r8(1)})), 2.0);
  // Only NaN is replaced, but a NULL second argument makes the result NULL even when the first is
  // an ordinary number.
  const ZPVar nv = call(r8_nanvl, {r8(2), null_var()});
  EXPECT_TRUE(var_is_null(&nv));
  // The null test is the exception among these functions: it answers a NULL argument with TRUE and
  // not with NULL.
  EXPECT_TRUE(as_bool(call(double_isnull, {null_var()})));
  EXPECT_FALSE(as_bool(call(double_isnull, {r8(1)})));
  ZPVar s = call(double_to_str, {r8(1234567890123456.0)});
  // The text keeps the digits the value needs and changes to an exponent for large numbers; the
  // FLOAT form does so at 1234567.
  EXPECT_EQ(as_text(s), "1.234567890123456e+15");
  var_free(&s);
  s = call(float_to_str, {r4(1234567.0f)});
  EXPECT_EQ(as_text(s), "1.234567e+06");
  var_free(&s);
  s = call(double_to_hex, {r8(1.0)});
  EXPECT_EQ(as_text(s), "H000000000000F03F");
  // The image reads back through the cast from text.
  ZPVar back{};
  // The text cell is read here, so it may only be freed after this cast.
  str_to_r8(&s, -1, &back);
  EXPECT_EQ(as_r8(back), 1.0);
  var_free(&s);
  s = call(float_to_hex, {r4(1.0f)});
  EXPECT_EQ(as_text(s), "H0000803F");
  var_free(&s);
  ZPVar out{};
  ZPVar v = r8(0.5);
  double_out(&v, -1, &out);
  EXPECT_EQ(as_text(out), "0.5");
}

TEST(DoubleFunc, SessionRandomGenerator) {
  // The generator of a known seed: splitmix64 seeding, xoroshiro128** steps.
  uint64_t st[2];
  fp_rand_seed(st, 0);
  EXPECT_EQ(st[0], 0xE220A8397B1DCDAFull);
  EXPECT_EQ(st[1], 0x6E789E6AA1B965F4ull);

  // This has to run before the first TestSession of the test. The generator's state lives in the
  // session, so without one there is nothing to draw from.
  const ZPVar none = call(double_random, {});
  EXPECT_TRUE(var_is_null(&none));  // no session

  std::vector<double> first, second;
  {
    TestSession s;
    const ZPVar e = call(double_setseed, {r8(0.5)});
    // The result is an empty value and not NULL: flagged as present, with length 0.
    EXPECT_FALSE(var_is_null(&e));
    EXPECT_EQ(e.len, 0u);
    for (int i = 0; i < 5; ++i) first.push_back(as_r8(call(double_random, {})));
    EXPECT_EQ(raised([] { call(double_setseed, {r8(1.5)}); }), ERR_DATA_LEN);
    EXPECT_EQ(raised([] { call(double_setseed, {r8(kNaN)}); }), ERR_DATA_LEN);
  }
  {
    // A second session with the same seed must repeat the first five draws, which shows that the
    // state is kept per session and set completely by the seed.
    TestSession s;
    call(double_setseed, {r8(0.5)});
    for (int i = 0; i < 5; ++i) second.push_back(as_r8(call(double_random, {})));
    for (int i = 0; i < 1000; ++i) {
      const double d = as_r8(call(double_random, {}));
      // 1 is excluded, which code that scales a draw to an index depends on.
      ASSERT_TRUE(d >= 0 && d < 1);
    }
  }
  EXPECT_EQ(first, second);
  EXPECT_NE(first[0], first[1]);

  {
    TestSession s;
    // One argument too many is refused with error 578 instead of being ignored.
    EXPECT_EQ(raised([] { call(double_random_normal, {r8(0), r8(1), r8(2)}); }), 578);
    call(double_setseed, {r8(-0.25)});
    // Saved after seeding and before the draw, so the expected value can be replayed from the same
    // starting point.
    const uint64_t saved0 = s.dbc.rand_state[0], saved1 = s.dbc.rand_state[1];
    const double z = as_r8(call(double_random_normal, {r8(10), r8(2)}));
    // Two uniform draws, Box-Muller.
    uint64_t ref[2] = {saved0, saved1};
    // Dropping 12 of 64 bits leaves 52, and scaling by 2^-52 gives a number from 0 up to but not
    // including 1. The two draws must stay in this order, the first for the radius and the second
    // for the angle.
    const double u1 = static_cast<double>(fp_rand_next(ref) >> 12) * 0x1.0p-52;
    const double u2 = static_cast<double>(fp_rand_next(ref) >> 12) * 0x1.0p-52;
    // 1 - u1 lies above 0, so the logarithm stays finite even when a draw is 0. The result is the
    // mean 10 plus 2 times the normal value.
    EXPECT_EQ(z, 10 + 2 * (std::sqrt(-2.0 * std::log(1.0 - u1)) * std::sin(6.283185307179586 * (1.0 - u2))));
    // Equal state afterwards shows that the function used up two draws, no more and no fewer.
    EXPECT_EQ(s.dbc.rand_state[0], ref[0]);
    // Implicit seeding on first use of an unseeded session.
    s.dbc.rand_seeded = 0;
    call(double_random, {});
    // The next draw has to seed the generator itself and set the flag, otherwise later draws would
    // seed it again.
    EXPECT_EQ(s.dbc.rand_seeded, 1);
  }
}

// ---- aggregates -----------------------------------------------------------------------


struct Agg {
  // The steps run in this order: ini once, acc for each row, fin after the last row, then res. mrg
  // joins a second partial state into the first and belongs before fin.
  void (*ini)(void *);
  void (*acc)(void *, ZPVar *);
  void (*fin)(void *);
  void (*mrg)(void *, void *);
  void (*res)(void *, ZPVar *);
};

// Runs an aggregate over a state placed at an odd offset, as the executor
// may place it right behind a flag byte.
ZPVar run_r8(const Agg &a, std::initializer_list<double> xs) {
  // The buffer is aligned so that buf + 1 is sure to be odd. The aggregate functions thus cannot
  // count on an aligned state, and 40 bytes leave room for the 24-byte variance state behind the
  // offset.
  alignas(8) char buf[40];
  char *st = buf + 1;
  a.ini(st);
  for (double x : xs) {
    ZPVar v = r8(x);
    a.acc(st, &v);
  }
  a.fin(st);
  ZPVar r{};
  a.res(st, &r);
  return r;
}

const Agg kVarSamp{double_trans_data_ini, double_trans_data_accum, double_var_samp_final,
                   double_trans_data_merge, double_var_samp_result};
// Differs from kVarSamp only in the result function, which is where the compatibility mode can
// change the answer for one row.
const Agg kVariance{double_trans_data_ini, double_trans_data_accum, double_var_samp_final,
                    double_trans_data_merge, double_var_result};
const Agg kVarPop{double_trans_data_ini, double_trans_data_accum, double_var_pop_final,
                  double_trans_data_merge, double_var_pop_result};
const Agg kStddev{double_trans_data_ini, double_trans_data_accum, double_stddev_samp_final,
                  double_trans_data_merge, double_stddev_result};


TEST(DoubleAggr, VarianceFamily) {
  // The mean is 2.5 and the squared deviations add up to 5, so the sample variance is 5 / 3 and
  // the population variance 5 / 4.
  EXPECT_EQ(as_r8(run_r8(kVariance, {1, 2, 3, 4})), 1.6666666666666667);
  EXPECT_EQ(as_r8(run_r8(kVarPop, {1, 2, 3, 4})), 1.25);
  // The mean is 5 and the squared deviations sum to 32 over 8 rows, hence the root of 32 / 7.
  EXPECT_EQ(as_r8(run_r8(kStddev, {2, 4, 4, 4, 5, 5, 7, 9})), std::sqrt(32.0 / 7));
  // One row.
  ZPVar r = run_r8(kVarSamp, {5});
  // With one row the sample divisor n - 1 is 0, so the result is NULL, while the population form
  // divides by 1 and gives 0.
  EXPECT_TRUE(var_is_null(&r));
  r = run_r8(kVariance, {5});
  EXPECT_TRUE(var_is_null(&r));
  EXPECT_EQ(as_r8(run_r8(kVarPop, {5})), 0.0);
  {
    TestSession s(1);  // ORACLE
    // In this mode VARIANCE of a single row is 0, not NULL.
    EXPECT_EQ(as_r8(run_r8(kVariance, {5})), 0.0);
  }
  r = run_r8(kVarPop, {});
  EXPECT_TRUE(var_is_null(&r));
  // Overflow of finite inputs raises; infinite inputs give NaN.
  EXPECT_EQ(raised([] { run_r8(kStddev, {1e308, -1e308}); }), ERR_DATA_OVERFLOW);
  EXPECT_TRUE(std::isnan(as_r8(run_r8(kStddev, {kInf, 1}))));
}

TEST(DoubleAggr, FailedStepLeavesTheStateAsItWas) {
  R8VarState st;
  double_trans_data_ini(&st);
  ZPVar a = r8(1e308), b = r8(-1e308);
  double_trans_data_accum(&st, &a);
  // A full copy, so the byte comparison at the end covers the whole state. A step that stored the
  // new count before noticing the overflow would fail it.
  const R8VarState before = st;
  EXPECT_EQ(raised([&] { double_trans_data_accum(&st, &b); }), ERR_DATA_OVERFLOW);
  EXPECT_EQ(std::memcmp(&before, &st, sizeof st), 0);
}

TEST(DoubleAggr, MergeEqualsOnePass) {
  R8VarState all, p1, p2;
  double_trans_data_ini(&all);
  double_trans_data_ini(&p1);
  double_trans_data_ini(&p2);
  for (double x : {1.0, 2.0, 3.0, 4.0}) {
    ZPVar v = r8(x);
    double_trans_data_accum(&all, &v);
    // The rows 1 and 2 go to one part, 3 and 4 to the other. Such small numbers keep the
    // arithmetic exact, so the merged fields can be compared for equality.
    double_trans_data_accum(x <= 2 ? &p1 : &p2, &v);
  }
  double_trans_data_merge(&p1, &p2);
  EXPECT_EQ(p1.n, all.n);
  EXPECT_EQ(p1.sx, all.sx);
  EXPECT_EQ(p1.sxx, all.sxx);
  // Merging into an empty state takes the other; merging an empty one is a no-op.
  R8VarState empty;
  double_trans_data_ini(&empty);
  // An empty target must become a byte copy of the other state, not the outcome of a formula that
  // divides by a count of 0.
  double_trans_data_merge(&empty, &all);
  EXPECT_EQ(std::memcmp(&empty, &all, sizeof all), 0);
  R8VarState none;
  double_trans_data_ini(&none);
  double_trans_data_merge(&all, &none);
  // empty has been a copy of all since the first merge, so it serves as the unchanged image to
  // compare with.
  EXPECT_EQ(std::memcmp(&empty, &all, sizeof all), 0);
}

TEST(DoubleAggr, SumAvgMinMax) {
  const Agg sum{double_sum_ini, double_sum, double_sum_final, double_sum_merge, double_sum_result};
  const Agg avg{double_avg_ini, double_avg, double_avg_final, double_avg_merge, double_avg_result};
  const Agg mn{double_min_ini, double_min, double_min_final, double_min_merge, double_min_result};
  const Agg mx{double_max_ini, double_max, double_max_final, double_max_merge, double_max_result};
  // SUM lets finite inputs run over to Infinity, unlike the + operator and the variance family,
  // which raise.
  EXPECT_EQ(as_r8(run_r8(sum, {1e308, 1e308})), kInf);
  EXPECT_EQ(as_r8(run_r8(avg, {1, 2})), 1.5);
  // The place of a NaN matters for MIN: as the first row it stays the result, but after a number
  // it is passed over.
  EXPECT_TRUE(std::isnan(as_r8(run_r8(mn, {kNaN, 1, 2}))));
  EXPECT_EQ(as_r8(run_r8(mn, {1, kNaN, 2})), 1.0);
  EXPECT_EQ(as_r8(run_r8(mx, {1, 3, 2})), 3.0);
  for (const Agg *a : {&sum, &avg, &mn, &mx}) {
    // Without any rows the result is NULL, for SUM as well, where a 0 might be expected.
    ZPVar r = run_r8(*a, {});
    EXPECT_TRUE(var_is_null(&r));
  }
  // NULL inputs are ignored.
  R8SumState st;
  double_sum_ini(&st);
  ZPVar n = null_var();
  double_sum(&st, &n);
  ZPVar r{};
  double_sum_result(&st, &r);
  EXPECT_TRUE(var_is_null(&r));
  // Merges of partial MIN states.
  R8SumState a, b;
  double_min_ini(&a);
  double_min_ini(&b);
  ZPVar v3 = r8(3), v1 = r8(1);
  double_min(&a, &v3);
  // b has seen no rows yet, so merging it must leave 3. After b takes in 1, the second merge
  // brings the minimum down to 1.
  double_min_merge(&a, &b);
  EXPECT_EQ(a.value, 3.0);
  double_min(&b, &v1);
  double_min_merge(&a, &b);
  EXPECT_EQ(a.value, 1.0);
}

TEST(FloatAggr, SinglePrecisionAndMergeableVariance) {
  const Agg avg{float_avg_ini, float_avg, float_avg_final, float_avg_merge, float_avg_result};
  alignas(8) char st[32];
  avg.ini(st);
  for (float x : {1.0f, 2.0f}) {
    ZPVar v = r4(x);
    avg.acc(st, &v);
  }
  avg.fin(st);
  ZPVar r{};
  avg.res(st, &r);
  // FLOAT aggregates return FLOAT, unlike the binary FLOAT operators, whose result is 8 bytes.
  EXPECT_EQ(r.len, 4u);
  EXPECT_EQ(as_r4(r), 1.5f);

  const Agg var{float_var_ini, float_var, float_var_final, float_var_merge, float_var_result};
  const Agg varp{float_varp_ini, float_varp, float_varp_final, float_varp_merge, float_varp_result};
  // The standard deviation shares the state, the row step and the merge of the variance; only the
  // last two steps are its own.
  const Agg sd{float_var_ini, float_var, float_ftdev_final, float_var_merge, float_ftddev_result};
  auto run4 = [](const Agg &a, std::initializer_list<float> xs) {
    // The FLOAT variance functions work on the same state type as the DOUBLE ones.
    R8VarState s;
    a.ini(&s);
    for (float x : xs) {
      ZPVar v = r4(x);
      a.acc(&s, &v);
    }
    a.fin(&s);
    ZPVar out{};
    a.res(&s, &out);
    return out;
  };
  EXPECT_EQ(as_r4(run4(var, {1, 2, 3, 4})), 5.0f / 3);
  EXPECT_EQ(as_r4(run4(varp, {1, 2, 3, 4})), 1.25f);
  EXPECT_EQ(as_r4(run4(sd, {1, 2, 3, 4})), sqrtf(5.0f / 3));
  // For FLOAT the sample variance of one row is 0, where the DOUBLE function gives NULL without a
  // session. No rows at all still give NULL.
  EXPECT_EQ(as_r4(run4(var, {7})), 0.0f);
  EXPECT_EQ(as_r4(run4(varp, {7})), 0.0f);
  ZPVar none = run4(var, {});
  EXPECT_TRUE(var_is_null(&none));

  // Partial states merged give the value of one state over all rows.
  std::vector<float> xs;
  for (int i = 0; i < 1000; ++i) xs.push_back(static_cast<float>(std::sin(i) * 100));
  R8VarState one, parts[4];
  float_var_ini(&one);
  for (auto &p : parts) float_var_ini(&p);
  for (size_t i = 0; i < xs.size(); ++i) {
    ZPVar v = r4(xs[i]);
    float_var(&one, &v);
    // Rows are dealt out in turn, so each part sees 250 values spread over the whole series and
    // adds them in an order unlike that of the single state.
    float_var(&parts[i % 4], &v);
  }
  // The parts are joined before the final step, which runs once on the combined state.
  for (int i = 1; i < 4; ++i) float_var_merge(&parts[0], &parts[i]);
  float_var_final(&one);
  float_var_final(&parts[0]);
  ZPVar r1{}, r2{};
  float_var_result(&one, &r1);
  float_var_result(&parts[0], &r2);
  // Compared as FLOAT results: small differences left in the state by another order of adding can
  // disappear in the rounding to 4 bytes.
  EXPECT_EQ(as_r4(r1), as_r4(r2));
}

// ---- registry records ------------------------------------------------------------------

TEST(DoubleRegistry, RecordsResolve) {
  init_mem_mgr();
  // The type table comes before the operator, method and aggregate tables, whose entries are
  // looked up below by type descriptor.
  init_dtype_tab();
  init_converts_map();
  init_buildin_ops();
  init_buildin_mthds();
  init_buildin_aggrs();
  TType *d = get_type(TID_R8), *f = get_type(TID_R4);
  ASSERT_NE(d, nullptr);
  ASSERT_NE(f, nullptr);

  Operator *op = get_operator("=", d, d);
  ASSERT_NE(op, nullptr);
  EXPECT_EQ(op->func, double_e_cmp_d);
  // The linked operators must fit the meaning: the negator of = is <>, and the commutator of < is
  // >, since a < b says the same as b > a.
  EXPECT_EQ(op->negator->func, double_ne_cmp_d);
  op = get_operator("<", f, f);
  ASSERT_NE(op, nullptr);
  EXPECT_EQ(op->commutator->func, float_g_cmp_f);
  // A null left type asks for the prefix operator, so this finds the negation and not the
  // subtraction.
  op = get_operator("-", nullptr, d);
  ASSERT_NE(op, nullptr);
  EXPECT_EQ(op->func, double_ssub);

  // The argument types choose among functions of one name: ROUND of a FLOAT takes the
  // single-argument FLOAT version, and ATAN with two DOUBLE arguments leads to double_atan2.
  TType *args1[] = {f};
  Method *m = get_method("ROUND", args1, 1, true);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->func, float_round);
  TType *args2[] = {d, d};
  m = get_method("ATAN", args2, 2, true);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->func, double_atan2);
  m = get_method("RANDOM", nullptr, 0, true);
  ASSERT_NE(m, nullptr);
  // The whole option value is compared, so a further flag on RANDOM would fail here too. Its
  // result depends on the session's generator state.
  EXPECT_EQ(m->options, MTHD_SESSION_DEP);

  Aggre *ag = get_aggregate("VARIANCE", d);
  ASSERT_NE(ag, nullptr);
  // The registered size has to cover what the step functions write, since the caller reserves the
  // state by it.
  EXPECT_EQ(ag->state_size, 24);
  EXPECT_EQ(ag->result, double_var_result);
  ag = get_aggregate("STDDEVP", f);
  ASSERT_NE(ag, nullptr);
  EXPECT_EQ(ag->result, float_ftdevp_result);
  ag = get_aggregate("MIN", f);
  ASSERT_NE(ag, nullptr);
  EXPECT_EQ(ag->state_size, 5);
}

}  // namespace float_test
