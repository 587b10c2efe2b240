// Array order and equality, concatenation, ARRAY_FILL, the dimension
// functions, element access, client output, NUMERIC[] fitting and the
// element-by-element conversion between array types.
#include "test_array_fixture.h"
#include "charset/charset.h"
#include "test_lob_dbc.h"
#include "types/numeric/decimal.h"

namespace {
namespace arr_ops_test {

using namespace arrtest;

// The operators over two INTEGER[] texts ("NULL": a NULL array); "E" when
// the ordering or equality raised.
std::string op(SysFuncFn fn, const char *l, const char *r) {
  // The text NULL becomes a value-initialised ZPVar, so a NULL array takes the same path as a
  // parsed one and the case table can stay plain text.
  ZPVar a = std::string(l) == "NULL" ? ZPVar{} : arr(l);
  ZPVar b = std::string(r) == "NULL" ? ZPVar{} : arr(r);
  std::string out;
  // err() gives back the raised message, or an empty string when nothing was raised. A raise
  // therefore shows up as one letter in the caller's six-letter result instead of ending the test.
  if (!err([&] {
        ZPVar v = call(fn, {&a, &b});
        out = boolean(v);
      }).empty())
    out = "E";
  var_free(&a);
  var_free(&b);
  return out;
}

TEST_F(ArrayTest, OrderAndEquality) {
  struct Case {
    const char *l, *r;
    const char *want;  // < > <= >= = <>
  } cases[] = {
      {"{1,2}", "{1,3}", "TFTFFT"},
      {"{1,2}", "{1,2,0}", "TFTFFT"},
      {"{1,2}", "{1}", "FTFTFT"},
      {"{1,NULL}", "{1,5}", "FTFTFT"},  // a NULL element sorts last
      {"{NULL}", "{NULL}", "FFTTTF"},
      {"[0:1]={1,2}", "{1,2}", "TFTFFT"},  // the smaller lower bound first
      {"{1,2}", "{{1,2}}", "TFTFFT"},      // fewer dimensions first
      {"{}", "{}", "FFTTTF"},
      {"{{1,2},{3,4}}", "{{1,2},{3,4}}", "FFTTTF"},
      {"NULL", "{1}", "TFTFFT"},  // a NULL array sorts before every array
      {"NULL", "NULL", "FFTTTF"},
      {"{1}", "NULL", "FTFTFT"},
  };
  // The order must match the letters of want. For {1,2} against {1,3}, "TFTFFT" reads: < true, >
  // false, <= true, >= false, = false, <> true.
  const SysFuncFn fns[6] = {array_lt, array_gt, array_le, array_ge, array_e_cmp, array_ne_cmp};
  for (const Case &k : cases) {
    std::string got;
    for (SysFuncFn f : fns) got += op(f, k.l, k.r);
    EXPECT_EQ(got, k.want) << k.l << " vs " << k.r;
  }
  ZPVar i4 = arr("{1}"), i8 = arr("{1}", TID_I8), b = arr("{AB}", TID_BLOB);
  EXPECT_EQ(err([&] { call(array_lt, {&i4, &i8}); }), "1398: 数组类型: 无法比较元素类型不相同的数组(INTEGER:BIGINT)");
  // Both operands are the same value, so the refusal comes from the element type and not from a
  // difference in content.
  EXPECT_EQ(err([&] { call(array_e_cmp, {&b, &b}); }), "1398: 数组类型: 此类型无法进行相等比较");
  // The compare slot takes the two keys' descriptors; an absent one first.
  EXPECT_EQ(array_compare(nullptr, 0, var_data(&i4), 16), -1);
  EXPECT_EQ(array_compare(var_data(&i4), 16, nullptr, 0), 1);
  EXPECT_EQ(array_compare(var_data(&i4), 16, var_data(&i4), 16), 0);
  for (ZPVar *x : {&i4, &i8, &b}) var_free(x);
}

TEST_F(ArrayTest, Concatenation) {
  struct Case {
    const char *l, *r, *want;
  } cases[] = {
      {"{1,2}", "{3}", "{1,2,3}"},
      {"{{1,2}}", "{3,4}", "{{1,2},{3,4}}"},
      {"{3,4}", "{{1,2}}", "{{3,4},{1,2}}"},
      {"{1,2}", "{}", "{1,2}"},
      {"{}", "{1,2}", "{1,2}"},
      {"[0:1]={1,2}", "{3}", "[0:2]={1,2,3}"},
      {"{1,NULL}", "{3,4}", "{1,NULL,3,4}"},
      {"{3,4}", "{NULL,1}", "{3,4,NULL,1}"},
      {"{{1,2}}", "{{3}}", "!无法拼接元素维度不匹配的数组, 维度值(2:1), 下界值(1:1)"},
      {"{1}", "{{{1}}}", "!无法拼接维度不匹配的数组(1:3)"},
  };
  // A want starting with '!' holds an error text: the marker is dropped and the shared "1398"
  // prefix put in front. Otherwise want is the printed result, and an unexpected raise is compared
  // against it, so its message appears in the failure.
  for (const Case &k : cases) {
    ZPVar a = arr(k.l), b = arr(k.r);
    std::string got;
    std::string e = err([&] {
      ZPVar v = call(array_cat, {&a, &b});
      got = show(v);
      var_free(&v);
    });
    EXPECT_EQ(e.empty() ? got : e, k.want[0] == '!' ? std::string("1398: 数组类型: ") + (k.want + 1) : k.want)
        << k.l << " || " << k.r;
    var_free(&a);
    var_free(&b);
  }
  // A result with NULL items carries a bitmap whose other bits are set.
  ZPVar a = arr("{1,NULL}"), b = arr("{3,4}");
  ZPVar v = call(array_cat, {&a, &b});
  // Bits run from the lowest upwards, one for each item, and a clear bit marks a NULL.
  // {1,NULL,3,4} gives binary 1101, which is 0x0d; the bits for 3 and 4 must be set although {3,4}
  // itself has no NULL.
  EXPECT_EQ(static_cast<unsigned char>(arr_bitmap(arr_of(&v))[0]), 0x0d);
  ZPVar n{}, i8 = arr("{1}", TID_I8);
  ZPVar vn = call(array_cat, {&a, &n});
  // One NULL operand makes the whole result NULL, unlike the empty array, which leaves the other
  // operand unchanged.
  EXPECT_TRUE(var_is_null(&vn));
  EXPECT_EQ(err([&] { call(array_cat, {&a, &i8}); }), "1398: 数组类型: 无法拼接数组元素类型不相同的数组(INTEGER:BIGINT)");
  // A text operand takes the other operand's array type.
  ZPVar t = text_cell("{9}");
  v = call(array_cat, {&a, &t}, {TID_ARR_BASE + TID_I4, TID_CHAR});
  EXPECT_EQ(show(v), "{1,NULL,9}");
  for (ZPVar *x : {&a, &b, &v, &i8, &t}) var_free(x);
}

TEST_F(ArrayTest, Fill) {
  int32_t seven = 7;
  ZPVar val{};
  var_set_bytes(&val, &seven, 4);
  const TypeID I4A = TID_ARR_BASE + TID_I4, I8A = TID_ARR_BASE + TID_I8;
  struct Case {
    const char *dims, *lbs;
    TypeID dt;
    bool null_value;
    const char *want;
  } cases[] = {
      {"{2,3}", nullptr, I4A, false, "{{7,7,7},{7,7,7}}"},
      {"{3}", "{2}", I4A, false, "[2:4]={7,7,7}"},
      {"{2}", nullptr, I4A, true, "{NULL,NULL}"},
      {"{0}", nullptr, I4A, false, "{}"},
      {"{2,2}", nullptr, TID_CHAR, false, "{{7,7},{7,7}}"},
      // Sizes and bounds of another element type are converted in both forms.
      {"{2}", "{3}", I8A, false, "[3:4]={7,7}"},
      {"{1,1,1,1,1,1,1}", nullptr, I4A, false, "!当前数组维度(7)超过了最大允许维度(6)"},
      {"{2}", "{1,1}", I4A, false, "!下界数组大小(2)与维度数组大小(1)不同"},
      {"{{1}}", nullptr, I4A, false, "!维度数组必须是一维数组"},
      {"{NULL}", nullptr, I4A, false, "!维度值不可为NULL"},
  };
  for (const Case &k : cases) {
    // The remainder takes the array base off the type id, leaving the element type that arr()
    // expects. The CHAR case passes its sizes as plain text instead of an array.
    ZPVar d = k.dt == TID_CHAR ? text_cell(k.dims) : arr(k.dims, k.dt % 10000);
    ZPVar l = k.lbs ? arr(k.lbs, k.dt % 10000) : ZPVar{};
    // Only the fill value becomes NULL here; its declared type stays INTEGER in the call below, so
    // the result is an array of NULL items and not a NULL array.
    ZPVar v0 = k.null_value ? ZPVar{} : val;
    std::string got;
    std::string e = err([&] {
      // Without lower bounds the two-argument form is called, so the empty l is not handed over as
      // a NULL bounds array, which is a different case.
      ZPVar r = k.lbs ? call(array_fill_common, {&v0, &d, &l}, {TID_I4, k.dt, k.dt})
                      : call(array_fill_common, {&v0, &d}, {TID_I4, k.dt});
      got = show(r);
      var_free(&r);
    });
    EXPECT_EQ(e.empty() ? got : e, k.want[0] == '!' ? std::string("1398: 数组类型: ") + (k.want + 1) : k.want)
        << k.dims;
    var_free(&d);
    var_free(&l);
  }
  ZPVar d = arr("{2}");
  // With only the value and no sizes the call raises; just the error code is compared, not its
  // wording.
  EXPECT_EQ(err([&] { call(array_fill_common, {&val}, {TID_I4}); }).substr(0, 5), "604: ");
  ZPVar n{};
  EXPECT_EQ(err([&] { call(array_fill_common, {&val, &n}, {TID_I4, I4A}); }),
            "1398: 数组类型: 维度数组与下界数组不可为NULL");
  var_free(&d);
}

TEST_F(ArrayTest, DimensionFunctionsAndElements) {
  // m has bounds 0 to 1 and 1 to 3, so sizes 2 and 3 and 6 items. e has no dimensions: its bounds
  // text is NULL, yet its item count is 0.
  ZPVar m = arr("[0:1][1:3]={{1,2,3},{4,5,6}}"), e = arr("{}"), n{};
  const TypeID A = TID_ARR_BASE + TID_I4;
  auto text = [](ZPVar v) { return var_is_null(&v) ? std::string("NULL") : std::string(var_data(&v), v.len); };
  auto num = [](ZPVar v) {
    if (var_is_null(&v)) return std::string("NULL");
    int32_t x;
    std::memcpy(&x, var_data(&v), 4);
    return std::to_string(x);
  };
  EXPECT_EQ(text(call(get_arr_dims, {&m}, {A})), "[0:1][1:3]");
  EXPECT_EQ(text(call(get_arr_dims, {&e}, {A})), "NULL");
  EXPECT_EQ(num(call(get_arr_all_dims, {&m}, {A})), "6");
  EXPECT_EQ(num(call(get_arr_all_dims, {&e}, {A})), "0");
  EXPECT_EQ(num(call(get_arr_all_dims, {&n}, {A})), "NULL");
  std::string got;
  // Dimensions are numbered from 1, so 0 and 3 lie outside m and give NULL. Each group is
  // size/lower/upper: dimension 1 gives 2/0/1 and dimension 2 gives 3/1/3.
  for (int32_t d : {0, 1, 2, 3}) {
    ZPVar dv{};
    var_set_bytes(&dv, &d, 4);
    got += num(call(get_arr_n_dims, {&m, &dv}, {A, TID_I4})) + "/" + num(call(get_arr_lower_dims, {&m, &dv}, {A, TID_I4})) +
           "/" + num(call(get_arr_upper_dims, {&m, &dv}, {A, TID_I4})) + " ";
  }
  EXPECT_EQ(got, "NULL/NULL/NULL 2/0/1 3/1/3 NULL/NULL/NULL ");

  ZPVar a = arr("[0:2]={7,8,9}"), b = arr("{{1,2},{3,4}}"), c = arr("{abc,NULL}", TID_CLOB);
  struct Sub {
    ZPVar *v;
    std::vector<int32_t> subs;
    const char *want;
  } subs[] = {
      {&a, {0}, "7"}, {&a, {2}, "9"}, {&a, {3}, "NULL"}, {&a, {-1}, "NULL"}, {&a, {1, 1}, "NULL"},
      {&b, {2, 1}, "3"}, {&b, {1, 0}, "NULL"},
  };
  // Subscripts count from the array's own lower bounds: in [0:2]={7,8,9} subscript 0 is 7 and 2 is
  // 9. A subscript out of range, or a wrong number of them, as {1,1} on one dimension, gives NULL
  // and raises nothing.
  for (const Sub &s : subs) {
    ZPVar r{};
    array_out(s.v, s.subs.data(), static_cast<int>(s.subs.size()), &r);
    EXPECT_EQ(num(r), s.want);
  }
  // A CLOB item comes back as a CLOB value through CLOB's text input.
  ZPVar r{};
  const int32_t one = 1, two = 2;
  array_out(&c, &one, 1, &r);
  // This has to stop the test on failure, because the next line reads through the pointer.
  ASSERT_NE(var_blob(&r), nullptr);
  EXPECT_EQ(std::string(blob_bytes(var_blob(&r)), var_blob(&r)->len), "abc");
  // r still holds "abc" from the first call, so this also shows that a NULL item replaces an
  // earlier result.
  array_out(&c, &two, 1, &r);
  EXPECT_TRUE(var_is_null(&r));
  for (ZPVar *x : {&m, &e, &a, &b, &c, &r}) var_free(x);
}

TEST_F(ArrayTest, ClientOutput) {
  lobtest::CsetScope cs(&zp_charset_utf8_general_ci, &zp_charset_utf8_general_ci);
  lobtest::TestConn c;
  ZPVar n{}, v = arr("{1,2}");
  // Both calls append to the same output, so their order fixes the expected bytes. A NULL array is
  // a zero length with nothing after it; {1,2} is the length 5 and then its five characters.
  array_output(&n, &c.dbc);
  array_output(&v, &c.dbc);
  EXPECT_EQ(c.out, lobtest::be32(0) + lobtest::be32(5) + "{1,2}");
  var_free(&v);
}

TEST_F(ArrayTest, NumericFittingAndElementConversion) {
  ZPVar v = arr("[0:2]={1.234,NULL,1.005}", TID_NUM);
  // Each item is rounded to two decimals, 1.234 to 1.23 and the half in 1.005 up to 1.01, while
  // the NULL item and the lower bound 0 stay as they were.
  num_array_adj_scale(&v, num_modifier(5, 2));
  EXPECT_EQ(show(v), "[0:2]={1.23,NULL,1.01}");
  ZPVar r{};
  ASSERT_TRUE(convert_data(&v, TID_ARR_BASE + TID_NUM, &r, TID_ARR_BASE + TID_CHAR, -1));
  EXPECT_EQ(arr_elem(arr_of(&r)), TID_CHAR);
  EXPECT_EQ(show(r), "[0:2]={1.23,NULL,1.01}");
  ZPVar s = arr("{1,x}", TID_CHAR), out{};
  // The first item converts and the second does not. The error is the element conversion's own,
  // without the array prefix seen elsewhere.
  EXPECT_EQ(err([&] { convert_data(&s, TID_ARR_BASE + TID_CHAR, &out, TID_ARR_BASE + TID_I4, -1); }),
            "75: 不能实现类型CHAR到类型INTEGER的转换");
  // The element type must be the source type's.
  EXPECT_FALSE(convert_data(&s, TID_ARR_BASE + TID_I8, &out, TID_ARR_BASE + TID_I4, -1));
  for (ZPVar *x : {&v, &r, &s, &out}) var_free(x);
}

}  // namespace arr_ops_test
}  // namespace
