// The CHAR functions that rewrite or join texts: REPLACE, TRANSLATE, STUFF,
// OVERLAY, REVERSE, UPPER, LOWER, INITCAP, CONCAT, CONCAT_WS and ELT, called through
// their argument blocks in the session character sets where the rules
// differ and in both def_empty_str_as_null modes. Expected values are worked
// out by hand from each function's rule (the UTF-8, GBK and latin1 bytes
// from the code charts).
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "charset/charset.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "test_lob_dbc.h"
#include "types/cast.h"
#include "types/numeric/int_type.h"
#include "types/registry.h"
#include "types/string/char_rewrite.h"
#include "types/string/char_type.h"
#include "types/type_table.h"

namespace char_rewrite_test {

using lobtest::CsetScope;
using Opt = std::optional<std::string>;  // nullopt: NULL

// An argument: a text, NULL, or an INTEGER.
struct Arg {
  enum Kind { kText, kNull, kInt } kind;
  std::string s;
  int32_t i = 0;
  Arg(const char *t) : kind(kText), s(t) {}  // NOLINT: tables read better without wrappers
  Arg(std::string t) : kind(kText), s(std::move(t)) {}  // NOLINT
  Arg(int32_t v) : kind(kInt), i(v) {}  // NOLINT
  Arg(std::nullptr_t) : kind(kNull) {}  // NOLINT
};

// A SysFuncArgs block over its own cells; every cell is freed at the end.
struct Call {
  std::vector<ZPVar> cells;
  std::vector<TypeID> types;
  SysFuncArgs args{};
  ZPVar result{};
  explicit Call(const std::vector<Arg> &in) {
    for (const Arg &a : in) {
      ZPVar v{};
      if (a.kind == Arg::kText) SetData(&v, a.s.data(), static_cast<int>(a.s.size()));
      if (a.kind == Arg::kInt) ix_set_int(&v, a.i, 4);
      cells.push_back(v);
      types.push_back(a.kind == Arg::kInt ? TID_I4 : TID_CHAR);
    }
    args.argc = static_cast<int>(cells.size());
    args.types = types.data();
    args.args = cells.data();
  }
  ~Call() {
    for (ZPVar &v : cells) var_free(&v);
    var_free(&result);
  }
  Opt run(SysFuncFn fn) {
    fn(&args, &result);
    return value();
  }
  Opt value() const {
    if (var_is_null(&result)) {
      EXPECT_EQ(result.len, 0u);
      return std::nullopt;
    }
    // The plain store's layout: inline up to 8 bytes, else a zero byte after.
    if (result.len <= 8) {
      EXPECT_FALSE(result.flags & VAR_BYPTR);
    } else {
      EXPECT_TRUE(result.flags & VAR_BYPTR);
      EXPECT_EQ(var_data(&result)[result.len], 0);
    }
    return std::string(var_data(&result), result.len);
  }
};

Opt call(SysFuncFn fn, const std::vector<Arg> &args) {
  Call c(args);
  return c.run(fn);
}

int call_error(SysFuncFn fn, const std::vector<Arg> &args) {
  Call c(args);
  return raised([&] { c.run(fn); });
}

struct ParamScope {
  bool *p, saved;
  ParamScope(bool *param, bool v) : p(param), saved(*param) { *p = v; }
  ~ParamScope() { *p = saved; }
};

std::string show(const Opt &o) { return o ? "'" + *o + "'" : "NULL"; }

// One case run in both empty-as-NULL modes: on is the result with
// def_empty_str_as_null true, off with it false.
struct Case {
  std::vector<Arg> args;
  Opt on, off;
};

void run_table(SysFuncFn fn, const char *name, const std::vector<Case> &cases) {
  for (bool mode : {true, false}) {
    ParamScope ps(&def_empty_str_as_null, mode);
    for (const Case &k : cases) {
      std::string label = name;
      label += "(";
      for (size_t i = 0; i < k.args.size(); ++i) {
        const Arg &a = k.args[i];
        label += (i ? ", " : "") +
                 (a.kind == Arg::kNull ? std::string("NULL")
                                       : a.kind == Arg::kInt ? std::to_string(a.i) : "'" + a.s + "'");
      }
      label += mode ? ") with empty-as-NULL" : ")";
      EXPECT_EQ(show(call(fn, k.args)), show(mode ? k.on : k.off)) << label;
    }
  }
}

// Cases whose result does not depend on the mode.
Case same(std::vector<Arg> a, Opt r) { return Case{std::move(a), r, r}; }

const Opt kNull = std::nullopt;

class CharRewrite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    init_mem_mgr();
    testing::internal::CaptureStdout();
    init_dtype_tab();
    init_converts_map();
    init_buildin_ops();
    init_buildin_mthds();
    testing::internal::GetCapturedStdout();
    init_buildin_aggrs();
  }
  void SetUp() override { curr_thd()->err_no = 0; }
  CsetScope cs_{&zp_charset_utf8_general_ci, &zp_charset_utf8_general_ci};
};

// UTF-8 bytes of the Chinese characters used below.
const std::string kZhong = "\xE4\xB8\xAD", kWen = "\xE6\x96\x87", kZi = "\xE5\xAD\x97";
// U+1D11E, four bytes in UTF-8.
const std::string kClef = "\xF0\x9D\x84\x9E";

// ---- registration ---------------------------------------------------------------------

TEST_F(CharRewrite, SqlNamesReachTheHandlers) {
  TType *c = get_type(TID_CHAR), *i = get_type(TID_I4);
  struct {
    const char *name;
    std::vector<TType *> args;
    SysFuncFn fn;
  } rows[] = {
      {"REPLACE", {c, c}, str_replace2},        {"REPLACE", {c, c, c}, str_replace},
      {"TRANSLATE", {c, c, c}, str_translate},  {"STUFF", {c, i, i, c}, str_stuff},
      {"INSERT", {c, i, i, c}, str_stuff},      {"OVERLAY", {c, c, i, i}, str_overlay},
      {"OVERLAY", {c, c, i}, str_overlay1},     {"REVERSE", {c}, str_reverse},
      {"REVERSE_STR", {c}, str_reverse},        {"UPPER", {c}, str_upper},
      {"UCASE", {c}, str_upper},                {"LOWER", {c}, str_lower},
      {"LCASE", {c}, str_lower},                {"INITCAP", {c}, initcap},
      {"CONCAT", {c}, str_concat},              {"CONCAT", {c, c}, str_concat},
      {"CONCAT", {c, c, c, c, c}, str_concat},  {"CONCAT", {}, str_concat},
      {"CONCAT_WS", {c, c, c}, str_concat_ws},  {"ELT", {c, c, c, c}, str_elt},
  };
  for (const auto &r : rows) {
    Method *m = get_method(r.name, r.args.data(), static_cast<int>(r.args.size()), false);
    ASSERT_NE(m, nullptr) << r.name << "/" << r.args.size();
    EXPECT_EQ(m->func, r.fn) << r.name << "/" << r.args.size();
  }
  // CONCAT has the one variadic record.
  TType *two[] = {c, c};
  EXPECT_EQ(get_method("CONCAT", two, 2, false), &mtd_str_concat);
  EXPECT_EQ(mtd_str_concat.param_num, -1);
}

// ---- REPLACE ------------------------------------------------------------------------------

TEST_F(CharRewrite, Replace) {
  run_table(str_replace, "REPLACE",
            {
                same({"Hello", "l", "L"}, "HeLLo"),
                same({"HELLO", "l", "x"}, "HExxO"),  // the search ignores ASCII case
                same({"hello", "LL", "_"}, "he_o"),
                same({"aaa", "aa", "b"}, "ba"),  // occurrences do not overlap
                same({"abc", "b", nullptr}, "ac"),
                same({"abc", nullptr, "x"}, "abc"),
                same({"abc", "", "x"}, "abc"),
                same({"", "a", "x"}, ""),  // the string as it is, in both modes
                same({nullptr, "a", "x"}, kNull),
                same({"abc", "abcd", "x"}, "abc"),
                same({"abcabc", "abc", ""}, ""),
                same({"a.b.c", ".", "--"}, "a--b--c"),
                same({"x" + kZhong + "y", kZhong, kWen}, "x" + kWen + "y"),
                // Only ASCII letters fold: the case of 'ä' is kept apart.
                same({"\xC3\xA4\xC3\x84", "\xC3\xA4", "a"}, "a\xC3\x84"),
            });
  run_table(str_replace2, "REPLACE",
            {
                same({"abc", "b"}, "ac"),
                same({"ABAB", "b"}, "AA"),
                same({"abc", nullptr}, "abc"),
                same({nullptr, "b"}, kNull),
                same({"aaaa", "aa"}, ""),
            });
}

TEST_F(CharRewrite, ReplaceMatchesBytesNotCharacters) {
  // 中 is E4 B8 AD and 文 E6 96 87: the bytes AD E6 straddle the two
  // characters and are still an occurrence.
  EXPECT_EQ(call(str_replace, {kZhong + kWen, "\xAD\xE6", "|"}), "\xE4\xB8|\x96\x87");
}

TEST_F(CharRewrite, ReplaceSizeLimitAndGrowth) {
  // 60000 + 60000 * 59999 bytes at worst: far past 1073741823, even though
  // a 32-bit product would wrap to a small size.
  const std::string a60k(60000, 'a'), b60k(60000, 'b');
  EXPECT_EQ(call_error(str_replace, {a60k, "a", b60k}), 963);
  // Below the bound, and a search longer than the replacement never raises.
  EXPECT_EQ(call(str_replace, {"aaa", "a", "bb"}), "bbbbbb");
  EXPECT_EQ(call(str_replace, {a60k, std::string(2, 'a'), "b"}), std::string(30000, 'b'));
  // Every byte replaced by 100 bytes: the result outgrows its first buffer.
  const std::string rep(100, 'r');
  std::string want;
  for (int i = 0; i < 50; ++i) want += rep + "-";
  std::string src;
  for (int i = 0; i < 50; ++i) src += "x-";
  EXPECT_EQ(call(str_replace, {src, "X", rep}), want);
}

// ---- TRANSLATE ----------------------------------------------------------------------------

TEST_F(CharRewrite, Translate) {
  run_table(str_translate, "TRANSLATE",
            {
                same({"abcd", "abc", "x"}, "xd"),  // b and c have no counterpart: dropped
                same({"abc", "b", ""}, kNull),     // an empty argument gives NULL in both modes
                same({"", "a", "b"}, kNull),
                same({"abc", "", "b"}, kNull),
                same({nullptr, "a", "b"}, kNull),
                same({"abc", "a", nullptr}, kNull),
                same({"aabb", "aa", "xy"}, "xxbb"),  // the first match in from wins
                same({"ABC", "abc", "xyz"}, "ABC"),  // exact bytes, no case folding
                same({"bb", "ab", "a"}, ""),         // everything dropped: an empty text
                same({kZhong + kWen + "a", kWen + "a", kZi + "b"}, kZhong + kZi + "b"),
                same({kZhong + "x", kZhong, "z"}, "zx"),
            });
}

TEST_F(CharRewrite, TranslateGrowsPastThreeTimes) {
  // Each one-byte 'a' becomes four bytes: 4000 bytes from 1000, more than the
  // 3000 first reserved.
  std::string want;
  for (int i = 0; i < 1000; ++i) want += kClef;
  EXPECT_EQ(call(str_translate, {std::string(1000, 'a'), "a", kClef}), want);
}

// ---- STUFF --------------------------------------------------------------------------------

TEST_F(CharRewrite, Stuff) {
  run_table(str_stuff, "STUFF",
            {
                same({"abcdef", 2, 3, "X"}, "aXef"),
                same({"abc", 4, 1, "X"}, "abc"),  // start past the end
                same({"abc", 0, 1, "X"}, "abc"),  // start before the first character
                same({"abc", 2, 9, "X"}, "aX"),   // length past the end
                same({"abc", 2, -1, "X"}, "abc"),
                same({"abc", 3, 0, "XY"}, "abXYc"),
                same({"abc", 1, 3, ""}, ""),
                same({"abc", 1, 1, nullptr}, kNull),
                same({"", 1, 1, "X"}, ""),
                // Characters, not bytes, in UTF-8.
                same({kZhong + kWen + kZi, 2, 1, "-"}, kZhong + "-" + kZi),
                same({kZhong + kWen, 3, 1, "-"}, kZhong + kWen),
                same({kZhong + kWen, 2, 5, "-"}, kZhong + "-"),
            });
  // In latin1 positions are bytes.
  CsetScope l1(&zp_charset_latin1, &zp_charset_latin1);
  EXPECT_EQ(call(str_stuff, {kZhong + kWen, 2, 1, "-"}), "\xE4-\xAD" + kWen);
}

// ---- OVERLAY ----------------------------------------------------------------------------

TEST_F(CharRewrite, Overlay) {
  run_table(str_overlay, "OVERLAY",
            {
                same({"abcdef", "X", 3, 2}, "abXef"),
                same({"abcdef", "XY", 3, -1}, "abXYbcdef"),  // a negative length repeats part of the head
                same({"abcdef", "X", 1, 0}, "Xabcdef"),
                same({"abc", "X", 2, 9}, "aX"),
                same({"abc", "", 1, 3}, ""),  // an empty text in both modes
                same({"abc", nullptr, 1, 1}, kNull),
                same({"abc", "X", nullptr, 1}, kNull),
                same({kZhong + kWen + kZi, "-", 2, 1}, kZhong + "-" + kZi),
            });
  run_table(str_overlay1, "OVERLAY",
            {
                same({"abc", "X", 10}, "abcX"),  // past the end: appended
                same({"abcdef", "XY", 2}, "aXYdef"),
                same({"abc", "", 2}, "abc"),
                same({"", "X", 1}, "X"),
                // The length is the replacement's character count, not bytes.
                same({kZhong + kWen + kZi, kClef, 2}, kZhong + kClef + kZi),
            });
  EXPECT_EQ(call_error(str_overlay1, {"abc", "X", 0}), 1405);
  EXPECT_EQ(call_error(str_overlay, {"abc", "X", -5, 10}), 1405);
  // start + length past 2147483647 (it would wrap in 32 bits).
  EXPECT_EQ(call_error(str_overlay, {"abc", "X", 2147483647, 1}), 73);
  EXPECT_EQ(call_error(str_overlay, {"abc", "X", 2, 2147483647}), 73);
  // The lowest length from start 1 stays in range: the tail is the whole text.
  EXPECT_EQ(call(str_overlay, {"abc", "X", 1, -2147483647 - 1}), "Xabc");
}

// ---- REVERSE ------------------------------------------------------------------------------

TEST_F(CharRewrite, ReverseKeepsEachCharacterWhole) {
  struct {
    const CharSet *cs;
    std::string in, out;
  } rows[] = {
      {&zp_charset_utf8_general_ci, kZhong + kWen, kWen + kZhong},
      {&zp_charset_utf8_general_ci, "ab" + kClef + "c", "c" + kClef + "ba"},
      // A byte that starts no character moves as one byte: a lone lead byte,
      // a character cut short by the end, an overlong form.
      {&zp_charset_utf8_general_ci, "a\xE4" "b", "b\xE4" "a"},
      {&zp_charset_utf8_general_ci, "x\xE4\xB8", "\xB8\xE4x"},
      {&zp_charset_utf8_general_ci, "\xE0\x80\x80" "a", "a\x80\x80\xE0"},
      // Two bytes (é), and a three-byte form the decoder takes (a surrogate).
      {&zp_charset_utf8_general_ci, "\xC3\xA9x", "x\xC3\xA9"},
      {&zp_charset_utf8_general_ci, "a\xED\xA0\x80", "\xED\xA0\x80" "a"},
      {&zp_charset_utf8_general_ci, "", ""},
      // GBK 中文 is D6 D0 CE C4.
      {&zp_charset_gbk_chinese_ci, "\xD6\xD0\xCE\xC4x", "x\xCE\xC4\xD6\xD0"},
      // latin1: bytes.
      {&zp_charset_latin1, kZhong, "\xAD\xB8\xE4"},
  };
  for (const auto &r : rows) {
    CsetScope s(r.cs, r.cs);
    EXPECT_EQ(call(str_reverse, {r.in}), r.out) << r.cs->charset_name;
  }
  EXPECT_EQ(call(str_reverse, {nullptr}), kNull);
}

// ---- UPPER, LOWER and INITCAP -------------------------------------------------------------

TEST_F(CharRewrite, UpperAndLower) {
  struct {
    const CharSet *cs;
    std::string in, up, down;
  } rows[] = {
      // ä is C3 A4 and Ä C3 84 in UTF-8; Chinese has no case.
      {&zp_charset_utf8_general_ci, "Ab\xC3\xA4" + kZhong, "AB\xC3\x84" + kZhong, "ab\xC3\xA4" + kZhong},
      {&zp_charset_utf8_general_ci, "", "", ""},
      // latin1 ä is E4, Ä C4.
      {&zp_charset_latin1, "aB\xE4", "AB\xC4", "ab\xE4"},
      // GBK: the ASCII letters change, the two-byte character does not.
      {&zp_charset_gbk_chinese_ci, "q\xD6\xD0Q", "Q\xD6\xD0Q", "q\xD6\xD0q"},
  };
  for (const auto &r : rows) {
    CsetScope s(r.cs, r.cs);
    EXPECT_EQ(call(str_upper, {r.in}), r.up) << r.cs->charset_name;
    EXPECT_EQ(call(str_lower, {r.in}), r.down) << r.cs->charset_name;
  }
  EXPECT_EQ(call(str_upper, {nullptr}), kNull);
  // Long enough for the owned buffer.
  EXPECT_EQ(call(str_upper, {std::string(40, 'x')}), std::string(40, 'X'));
}

TEST_F(CharRewrite, Initcap) {
  // The tests run under the C locale: only ASCII letters and digits make words.
  run_table(initcap, "INITCAP",
            {
                same({""}, kNull),  // NULL in both modes
                same({nullptr}, kNull),
                same({"hello-wORLD 2nd"}, "Hello-World 2nd"),
                same({"hELLO wORLD"}, "Hello World"),
                same({"1st"}, "1st"),  // digits belong to words
                same({"a1B c_d"}, "A1b C_D"),
                same({"\xC3\xA9t\xC3\xA9"}, "\xC3\xA9T\xC3\xA9"),  // é breaks the word, itself kept
            });
}

// ---- CONCAT, CONCAT_WS and ELT ------------------------------------------------------------

TEST_F(CharRewrite, Concat) {
  run_table(str_concat, "CONCAT",
            {
                same({"a", nullptr, "b"}, "ab"),
                same({nullptr, nullptr}, kNull),
                same({nullptr, nullptr, nullptr}, kNull),
                {{"", ""}, kNull, ""},
                {{"", nullptr, ""}, kNull, ""},
                {{"", nullptr}, kNull, ""},
                same({"a"}, "a"),
                same({nullptr, "a"}, "a"),
                same({"ab", "cd", "ef", "gh", "ij"}, "abcdefghij"),
                same({kZhong, "", kWen}, kZhong + kWen),
            });
  EXPECT_EQ(call_error(str_concat, {}), 604);
}

TEST_F(CharRewrite, ConcatWs) {
  run_table(str_concat_ws, "CONCAT_WS",
            {
                same({",", "a", nullptr, "b"}, "a,b"),
                same({",", "a", "", "b"}, "a,,b"),
                same({",", "a", nullptr, "", "b"}, "a,,b"),
                same({nullptr, "a"}, kNull),
                same({",", nullptr, nullptr}, kNull),
                same({",", "a"}, "a"),
                {{",", ""}, kNull, ""},
                same({",", "", ""}, ","),
                same({"", "a", "b"}, "ab"),
                same({" - ", "a", "b", "c"}, "a - b - c"),
            });
  EXPECT_EQ(call_error(str_concat_ws, {","}), 604);
  EXPECT_EQ(call_error(str_concat_ws, {}), 604);
}

TEST_F(CharRewrite, Elt) {
  run_table(str_elt, "ELT",
            {
                same({"2", "a", "b", "c"}, "b"),
                same({" 2x", "a", "b"}, "b"),
                same({"3", "a", "b"}, kNull),
                same({"-1", "a"}, kNull),
                same({"0", "a"}, kNull),
                same({"x", "a"}, kNull),
                same({"", "a"}, kNull),
                same({nullptr, "a"}, kNull),
                same({"1", nullptr, "b"}, kNull),  // the chosen argument's NULL
                same({"1", "", "b"}, ""),          // and its empty text, in both modes
                same({"01", "a"}, "a"),
                same({"99999999999999999999999", "a"}, kNull),  // no wrap to a small index
                same({"4294967297", "a", "b"}, kNull),
            });
  EXPECT_EQ(call_error(str_elt, {"1"}), 604);
}

// ---- results written over their own arguments ---------------------------------------------

// An argument may point into the result cell's own buffer (a borrowed value):
// the result must not overwrite it before reading it.
TEST_F(CharRewrite, ArgumentInTheResultBuffer) {
  const std::string src = "abcabcabcabcabcabc";
  struct {
    SysFuncFn fn;
    std::vector<Arg> rest;
    std::string want;
  } rows[] = {
      {str_replace, {"b", "XYZ"}, "aXYZcaXYZcaXYZcaXYZcaXYZcaXYZc"},
      {str_translate, {"abc", "xy"}, "xyxyxyxyxyxy"},
      {str_reverse, {}, "cbacbacbacbacbacba"},
      {str_upper, {}, "ABCABCABCABCABCABC"},
      {str_stuff, {2, 1, "----------"}, "a----------cabcabcabcabcabc"},
      {str_overlay, {"----------", 2, 1}, "a----------cabcabcabcabcabc"},
      {str_concat, {"123456789", "z"}, src + "123456789z"},
      {str_concat_ws, {"123456789", "tail"}, src + "123456789tail"},
  };
  for (const auto &r : rows) {
    std::vector<Arg> args{std::string("")};
    args.insert(args.end(), r.rest.begin(), r.rest.end());
    Call c(args);
    // The result's buffer holds the text, and the first argument borrows it.
    SetData(&c.result, src.data(), static_cast<int>(src.size()));
    ZPVar &a0 = c.cells[0];
    var_free(&a0);
    a0.flags = VAR_NOTNULL | VAR_BYPTR;
    a0.val.ptr = c.result.buf;
    a0.len = static_cast<uint32_t>(src.size());
    if (r.fn == str_concat_ws) {
      // The separator first: the borrowed text is the second argument.
      std::swap(c.cells[0], c.cells[1]);
    }
    EXPECT_EQ(c.run(r.fn), r.want);
  }
}

}  // namespace char_rewrite_test
