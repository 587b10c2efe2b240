// The array text form: parsing (decoration, braces, quotes, escapes, NULL
// words) and printing, with the errors of malformed texts, and the
// round trip of printed CHAR[] values.
#include <random>

#include "test_array_fixture.h"

namespace {
namespace arr_text_test {

using namespace arrtest;

TEST_F(ArrayTest, TextRoundTripsAndErrors) {
  struct Case {
    const char *text;
    int32_t elem;
    const char *want;  // the printed value, or "!" and the error text
  } cases[] = {
      {"{1,2,3}", TID_I4, "{1,2,3}"},
      {"{}", TID_I4, "{}"},
      {"  { 1 , NULL ,3 }  ", TID_I4, "{1,NULL,3}"},
      {"[0:2]={7,8,9}", TID_I4, "[0:2]={7,8,9}"},
      {"[2] = {7,8}", TID_I4, "{7,8}"},
      {"{{1,2},{3,4}}", TID_I4, "{{1,2},{3,4}}"},
      {"[0:1][1:2]={{1,2},{3,4}}", TID_I4, "[0:1][1:2]={{1,2},{3,4}}"},
      {"{{{1}},{{2}}}", TID_I4, "{{{1}},{{2}}}"},
      {"{ a b ,\"c,d\",NULL,\"NULL\",\"\"}", TID_CHAR, "{\"a b\",\"c,d\",NULL,\"NULL\",\"\"}"},
      {"{a\\\"b,\"x\\\\y\",\\{}", TID_CHAR, "{\"a\\\"b\",\"x\\\\y\",\"{\"}"},
      // An unquoted element is NULL only when its whole text is NULL.
      {"{nullable,Nullarbor,nUlL,NUL}", TID_CHAR, "{\"nullable\",\"Nullarbor\",NULL,NUL}"},
      // The element modules' readers and printers: DOUBLE, NULL, DATE.
      {"{1.5,-0.25}", TID_R8, "{1.5,-0.25}"},
      {"{NULL,null}", TID_NULL, "{NULL,NULL}"},
      {"{{}}", TID_I4, "!数组格式错误({{}}): 意外的 \"}\" 字符"},
      {"[1:3]={7,8}", TID_I4, "!数组格式错误([1:3]={7,8}): 指定的数组维度元素数量(3)与数组内容(2)不匹配"},
      {"[1:2][1:1]={7,8}", TID_I4, "!数组格式错误([1:2][1:1]={7,8}): 指定的数组维度数(2)与数组内容(1)不匹配"},
      {"[3:1]={1}", TID_I4, "!上边界(1)不允许小于下边界(3)"},
      {"[]={1}", TID_I4, "!数组格式错误([]={1}): 必须明确指定数组维度"},
      {"[1:]={1}", TID_I4, "!数组格式错误([1:]={1}): 找不到数组维度值"},
      {"[1:1={1}", TID_I4, "!数组格式错误([1:1={1}): 缺少 \"]\" 在数组维度后"},
      {"[1:1]{1}", TID_I4, "!数组格式错误([1:1]{1}): 未找到数组存在数组维度后"},
      {"[1][1][1][1][1][1][1]={1}", TID_I4, "!数组的维度(6)超过了最大允许值(6)"},
      {"1,2", TID_I4, "!数组格式错误(1,2): 数组的值必须以 \"{\" 或维度信息开始"},
      {"{{1,2},{3}}", TID_I4, "!数组格式错误: 多维数组必须包含维度匹配的子数组"},
      {"{{{{{{{1}}}}}}}", TID_I4, "!数组的维度(6)超过了最大允许的值(6)"},
      {"{a\"b}", TID_CHAR, "!数组格式错误({a\"b}): 意外的数组元素"},
      {"{1}x", TID_I4, "!数组格式错误({1}x): 右侧存在多余的非空格字符"},
      {"{1,}", TID_I4, "!数组格式错误({1,}): 意外的 \"}\" 字符"},
      {"{,1}", TID_I4, "!数组格式错误({,1}): 意外的分隔符字符"},
      {"{1", TID_I4, "!数组格式错误({1): 意外的终止输入"},
      {"{1}}", TID_I4, "!数组格式错误({1}}): 右侧存在多余的非空格字符"},
  };
  for (const Case &k : cases) {
    std::string got;
    std::string e = err([&] {
      ZPVar v = arr(k.text, k.elem);
      got = show(v);
      var_free(&v);
    });
    if (k.want[0] == '!')
      EXPECT_EQ(e, std::string("1398: 数组类型: ") + (k.want + 1)) << k.text;
    else
      EXPECT_EQ(e.empty() ? got : e, k.want) << k.text;
  }
  // An element that does not convert raises its type's own error.
  EXPECT_NE(err([&] { arr("{1,x}"); }), "");
}

TEST_F(ArrayTest, CharItemsCountAndNullWords) {
  ZPVar v = arr("{ a b ,\"c,d\",NULL,\"NULL\",\"\"}", TID_CHAR);
  ZPVar *vals;
  bool *nulls;
  int32_t n;
  deconstruct_array(arr_of(&v), &vals, &nulls, &n);
  ASSERT_EQ(n, 5);
  EXPECT_EQ(std::string(var_data(&vals[0]), vals[0].len), "a b");
  EXPECT_EQ(std::string(var_data(&vals[1]), vals[1].len), "c,d");
  EXPECT_TRUE(nulls[2]);
  EXPECT_EQ(std::string(var_data(&vals[3]), vals[3].len), "NULL");
  EXPECT_EQ(vals[4].len, 0u);
  EXPECT_FALSE(nulls[4]);
  var_free(&v);
}

// parse(print(x)) == x for CHAR[] values made of blanks, quotes,
// backslashes, braces, commas and NULL words (trailing blanks are not
// drawn: CHAR values drop them).
TEST_F(ArrayTest, PrintedCharArraysReadBack) {
  std::mt19937 rng(139);
  const char *pieces[] = {"a", " ", "\"", "\\", "{", "}", ",", "NULL", "null", "x y", "\t", "é"};
  for (int round = 0; round < 300; round++) {
    const int n = 1 + static_cast<int>(rng() % 6);
    std::vector<ZPVar> vals(static_cast<size_t>(n));
    std::vector<bool> nl(static_cast<size_t>(n));
    bool nulls[6] = {};
    for (int i = 0; i < n; i++) {
      std::string s;
      const int m = static_cast<int>(rng() % 4);
      for (int j = 0; j < m; j++) s += pieces[rng() % 12];
      while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
      nulls[i] = rng() % 7 == 0;
      vals[static_cast<size_t>(i)] = text_cell(s);
    }
    int32_t dims[1] = {n}, lbs[1] = {1};
    char *a = construct_md_array(vals.data(), nulls, 1, dims, lbs, TID_CHAR);
    const std::string text = show(a);
    ZPVar back = arr(text, TID_CHAR);
    const char *b = arr_of(&back);
    ASSERT_EQ(arr_total(b), arr_total(a)) << text;
    EXPECT_EQ(std::memcmp(a, b, static_cast<size_t>(arr_total(a))), 0) << text;
    var_free(&back);
    for (ZPVar &v : vals) var_free(&v);
  }
}

}  // namespace arr_text_test
}  // namespace
