// The regular-expression functions and their match letters. The value cases
// come from data/regex_cases.txt, which scripts/gen/gen_regex_cases.c
// computes with the PCRE library itself; each runs in a UTF-8 database, in
// a GBK one (texts converted on the way in and out) and, when its texts are
// ASCII, in a single-byte one. The limit cases are written here: they are
// what the functions make of the library's limit results.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "charset/charset.h"
#include "charset/strconv.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "test_lob_dbc.h"
#include "types/cast.h"
#include "types/numeric/int_type.h"
#include "types/registry.h"
#include "types/string/char_regex.h"
#include "types/string/char_type.h"
#include "types/type_table.h"
#include "zp_test_util.h"

namespace char_regex_test {

using lobtest::CsetScope;

// An argument: a text, NULL, or an INTEGER.
struct Arg {
  enum Kind { kText, kNull, kInt } kind = kNull;
  std::string s;
  int32_t i = 0;
};

Arg text(std::string s) { return Arg{Arg::kText, std::move(s), 0}; }
Arg num(int32_t i) { return Arg{Arg::kInt, {}, i}; }
Arg null() { return Arg{}; }

const CharSet *cs_utf8() { return &zp_charset_utf8_general_ci; }

// The handler of each form, by name and argument count.
SysFuncFn handler(const std::string &name, size_t argc) {
  struct {
    const char *name;
    size_t argc;
    SysFuncFn fn;
  } rows[] = {
      {"REGEXP_LIKE", 2, regexp_like2},       {"REGEXP_LIKE", 3, regexp_like3},
      {"REGEXP_COUNT", 2, regexp_count2},     {"REGEXP_COUNT", 3, regexp_count3},
      {"REGEXP_COUNT", 4, regexp_count4},     {"REGEXP_INSTR", 2, regexp_instr2},
      {"REGEXP_INSTR", 3, regexp_instr3},     {"REGEXP_INSTR", 4, regexp_instr4},
      {"REGEXP_INSTR", 5, regexp_instr5},     {"REGEXP_SUBSTR", 2, regexp_substr2},
      {"REGEXP_SUBSTR", 3, regexp_substr3},   {"REGEXP_SUBSTR", 4, regexp_substr4},
      {"REGEXP_SUBSTR", 5, regexp_substr5},   {"REGEXP_REPLACE", 2, regexp_replace2},
      {"REGEXP_REPLACE", 3, regexp_replace3}, {"REGEXP_REPLACE", 4, regexp_replace4},
      {"REGEXP_REPLACE", 5, regexp_replace5}, {"REGEXP_REPLACE", 6, regexp_replace6},
  };
  for (const auto &r : rows)
    if (name == r.name && argc == r.argc) return r.fn;
  return nullptr;
}

// Converts a text between two character sets (UTF-8 to GBK and back).
std::string conv(const std::string &s, const CharSet *from, const CharSet *to) {
  if (s.empty()) return s;
  int n = 0;
  char *p = strconv(curr_mem(), from, to, s.data(), static_cast<int>(s.size()), &n);
  std::string r(p, static_cast<size_t>(n));
  mc_free(p);
  return r;
}

// Runs one call in the thread's database character set (texts given and
// returned in UTF-8, converted to and from db when it is another set). The
// result as the data file writes it: a text, \N, true/false, #n or En.
std::string run(const std::string &name, const std::vector<Arg> &args, const CharSet *db) {
  SysFuncFn fn = handler(name, args.size());
  if (!fn) return "no handler";
  std::vector<ZPVar> cells(args.size());
  std::vector<TypeID> types;
  for (size_t i = 0; i < args.size(); ++i) {
    cells[i] = ZPVar{};
    if (args[i].kind == Arg::kText) {
      std::string t = conv(args[i].s, &zp_charset_utf8_general_ci, db);
      SetData(&cells[i], t.data(), static_cast<int>(t.size()));
    }
    if (args[i].kind == Arg::kInt) ix_set_int(&cells[i], args[i].i, 4);
    types.push_back(args[i].kind == Arg::kInt ? TID_I4 : TID_CHAR);
  }
  SysFuncArgs a{static_cast<int>(cells.size()), types.data(), cells.data()};
  ZPVar r{};
  std::string out;
  int err = raised([&] { fn(&a, &r); });
  if (err) {
    out = "E" + std::to_string(err);
  } else if (var_is_null(&r)) {
    out = "\\N";
  } else if (name == "REGEXP_LIKE") {
    out = r.len == 1 && var_data(&r)[0] == 1 ? "true" : r.len == 1 && var_data(&r)[0] == 0 ? "false" : "bad";
  } else if (name == "REGEXP_COUNT" || name == "REGEXP_INSTR") {
    int32_t x = 0;
    std::memcpy(&x, var_data(&r), 4);
    out = r.len == 4 ? "#" + std::to_string(x) : "bad";
  } else {
    out = conv(std::string(var_data(&r), r.len), db, &zp_charset_utf8_general_ci);
  }
  for (ZPVar &v : cells) var_free(&v);
  var_free(&r);
  return out;
}

std::string unescape(const std::string &f) {
  std::string s;
  for (size_t i = 0; i < f.size(); ++i) {
    if (f[i] == '\\' && i + 1 < f.size()) {
      char c = f[++i];
      s += c == 'n' ? '\n' : c == 't' ? '\t' : c;
    } else {
      s += f[i];
    }
  }
  return s;
}

struct FileCase {
  std::string name;
  std::vector<Arg> args;
  std::string want;  // unescaped
  std::string line;
  bool ascii = true;
};

std::vector<FileCase> load_cases() {
  std::vector<FileCase> cases;
  std::ifstream in(std::string(ZP_TEST_DATA_DIR) + "/regex_cases.txt");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f;
    std::stringstream ss(line);
    for (std::string x; std::getline(ss, x, '\t');) f.push_back(x);
    if (line.back() == '\t') f.push_back("");
    FileCase c;
    c.line = line;
    c.name = f.front();
    for (size_t i = 1; i + 1 < f.size(); ++i) {
      const std::string &x = f[i];
      if (x == "\\N") c.args.push_back(null());
      else if (!x.empty() && x[0] == '#') c.args.push_back(num(std::stoi(x.substr(1))));
      else c.args.push_back(text(unescape(x)));
    }
    c.want = f.back() == "\\N" ? f.back() : unescape(f.back());
    for (unsigned char ch : line) c.ascii = c.ascii && ch < 0x80;
    cases.push_back(std::move(c));
  }
  return cases;
}

struct ParamScope {
  bool *p, saved;
  ParamScope(bool *param, bool v) : p(param), saved(*param) { *p = v; }
  ~ParamScope() { *p = saved; }
};

class CharRegex : public ::testing::Test {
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
  ParamScope case_sensitive_{&cata_case_sensitive, false};
};

TEST_F(CharRegex, SqlNamesReachTheHandlers) {
  TType *c = get_type(TID_CHAR), *i = get_type(TID_I4);
  struct {
    const char *name;
    std::vector<TType *> args;
  } rows[] = {
      {"REGEXP_LIKE", {c, c}},          {"REGEXP_LIKE", {c, c, c}},
      {"REGEXP_COUNT", {c, c}},         {"REGEXP_COUNT", {c, c, i}},
      {"REGEXP_COUNT", {c, c, i, c}},   {"REGEXP_INSTR", {c, c}},
      {"REGEXP_INSTR", {c, c, i}},      {"REGEXP_INSTR", {c, c, i, i}},
      {"REGEXP_INSTR", {c, c, i, i, c}}, {"REGEXP_SUBSTR", {c, c}},
      {"REGEXP_SUBSTR", {c, c, i}},     {"REGEXP_SUBSTR", {c, c, i, i}},
      {"REGEXP_SUBSTR", {c, c, i, i, c}}, {"REGEXP_REPLACE", {c, c}},
      {"REGEXP_REPLACE", {c, c, c}},    {"REGEXP_REPLACE", {c, c, c, i}},
      {"REGEXP_REPLACE", {c, c, c, i, i}}, {"REGEXP_REPLACE", {c, c, c, i, i, c}},
  };
  for (const auto &r : rows) {
    Method *m = get_method(r.name, r.args.data(), static_cast<int>(r.args.size()), false);
    ASSERT_NE(m, nullptr) << r.name << "/" << r.args.size();
    EXPECT_EQ(m->func, handler(r.name, r.args.size())) << r.name << "/" << r.args.size();
  }
}

TEST_F(CharRegex, MatchLetters) {
  auto opt = [](const char *s) {
    ZPVar v{};
    SetData(&v, s, static_cast<int>(std::strlen(s)));
    int r = -1;
    int err = raised([&] { r = parse_option(&v); });
    var_free(&v);
    return err ? -err : r;
  };
  EXPECT_EQ(opt(""), 1);
  {
    ParamScope on(&cata_case_sensitive, true);
    EXPECT_EQ(opt(""), 0);
    EXPECT_EQ(opt("i"), 1) << "letters do not read the parameter";
  }
  ZPVar null{};
  EXPECT_EQ(parse_option(&null), 1) << "a NULL cell is the empty text";
  struct {
    const char *in;
    int want;  // negative: the error
  } cases[] = {{"ci", 1}, {"ic", 0}, {"c", 0}, {"mnx", 14}, {"iiim", 3}, {"I", -578}, {"C", -578},
               {"g", -578}, {" ", -578}, {"im ", -578}};
  for (const auto &k : cases) EXPECT_EQ(opt(k.in), k.want) << "'" << k.in << "'";
}

// Every case of the data file, in the three kinds of database character set.
TEST_F(CharRegex, ReferenceCases) {
  std::vector<FileCase> cases = load_cases();
  ASSERT_GT(cases.size(), 60u) << "missing regex_cases.txt";
  const CharSet *sets[] = {&zp_charset_utf8_general_ci, &zp_charset_gbk_chinese_ci, &zp_charset_latin1};
  for (const CharSet *db : sets) {
    CsetScope cs(db, db);
    for (const FileCase &c : cases) {
      if (db == &zp_charset_latin1 && !c.ascii) continue;
      EXPECT_EQ(run(c.name, c.args, db), c.want) << db->collation_name << ": " << c.line;
    }
  }
}

TEST_F(CharRegex, CaseSensitiveCatalogDefault) {
  CsetScope cs(&zp_charset_utf8_general_ci, &zp_charset_utf8_general_ci);
  ParamScope on(&cata_case_sensitive, true);
  EXPECT_EQ(run("REGEXP_INSTR", {text("ABC"), text("b")}, cs_utf8()), "#0");
  EXPECT_EQ(run("REGEXP_LIKE", {text("ABC"), text("abc"), text("")}, cs_utf8()), "false");
  EXPECT_EQ(run("REGEXP_REPLACE", {text("A"), text("a"), text("x"), num(1), num(0), text("")}, cs_utf8()), "A");
}

// A single-byte database matches bytes: a byte above 0x7F is one character
// (no UTF-8 mode), also where REGEXP_COUNT steps past an empty match.
TEST_F(CharRegex, SingleByteCharacters) {
  CsetScope cs(&zp_charset_latin1, &zp_charset_latin1);
  const CharSet *l1 = &zp_charset_latin1;
  const std::string e_acute = conv("\xC3\xA9", &zp_charset_utf8_general_ci, l1);
  ASSERT_EQ(e_acute, "\xE9");
  EXPECT_EQ(run("REGEXP_COUNT", {text("\xC3\xA9" "ab"), text("x*")}, l1), "#4");
  EXPECT_EQ(run("REGEXP_INSTR", {text("\xC3\xA9" "b"), text("b")}, l1), "#2");
  EXPECT_EQ(run("REGEXP_REPLACE", {text("\xC3\xA9" "b"), text("x*"), text("-")}, l1), "-\xC3\xA9-b-");
}

// Text that is no UTF-8 in a UTF-8 database: the library refuses it, and
// that is no match.
TEST_F(CharRegex, InvalidUtf8IsNoMatch) {
  CsetScope cs(&zp_charset_utf8_general_ci, &zp_charset_utf8_general_ci);
  EXPECT_EQ(run("REGEXP_LIKE", {text("a\xFF"), text("a")}, cs_utf8()), "false");
  EXPECT_EQ(run("REGEXP_COUNT", {text("a\xFF"), text("a")}, cs_utf8()), "#0");
  EXPECT_EQ(run("REGEXP_REPLACE", {text("a\xFF"), text("a"), text("b")}, cs_utf8()), "a\xFF");
  EXPECT_EQ(run("REGEXP_LIKE", {text("a"), text("\xFF")}, cs_utf8()), "E1075") << "a pattern that is no UTF-8";
}

// The recursion limit raises 1436 in every function, REGEXP_COUNT included
// (under the library's default limit the same match overflows the stack);
// the step limit ends a match as no match.
TEST_F(CharRegex, MatchLimits) {
  CsetScope cs(&zp_charset_utf8_general_ci, &zp_charset_utf8_general_ci);
  const std::string deep(200000, 'a');
  const char *pat = "(a|b)*c";
  EXPECT_EQ(run("REGEXP_LIKE", {text(deep), text(pat)}, cs_utf8()), "E1436");
  EXPECT_EQ(run("REGEXP_COUNT", {text(deep), text(pat)}, cs_utf8()), "E1436");
  EXPECT_EQ(run("REGEXP_INSTR", {text(deep), text(pat)}, cs_utf8()), "E1436");
  EXPECT_EQ(run("REGEXP_SUBSTR", {text(deep), text(pat)}, cs_utf8()), "E1436");
  EXPECT_EQ(run("REGEXP_REPLACE", {text(deep), text(pat), text("x")}, cs_utf8()), "E1436");
  // Exponential backtracking with a shallow recursion: the step limit.
  const std::string steps = std::string(40, 'a') + "!";
  EXPECT_EQ(run("REGEXP_LIKE", {text(steps), text("^(a+)+$")}, cs_utf8()), "false");
  EXPECT_EQ(run("REGEXP_COUNT", {text(steps), text("^(a+)+$")}, cs_utf8()), "#0");
}

// Patterns above the length the thread keeps compiled take the path that
// compiles and frees per call; the same text under other options is
// another compiled pattern.
TEST_F(CharRegex, LongPatternsAndOptionsKeepApart) {
  CsetScope cs(&zp_charset_utf8_general_ci, &zp_charset_utf8_general_ci);
  const std::string p300(300, 'a');
  EXPECT_EQ(run("REGEXP_COUNT", {text(std::string(601, 'a')), text(p300)}, cs_utf8()), "#2");
  EXPECT_EQ(run("REGEXP_LIKE", {text("a"), text(p300 + "(")}, cs_utf8()), "E1075");
  EXPECT_EQ(run("REGEXP_COUNT", {text(std::string(601, 'A')), text(p300), num(1), text("c")}, cs_utf8()), "#0");
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(run("REGEXP_LIKE", {text("ABC"), text("abc")}, cs_utf8()), "false");
    EXPECT_EQ(run("REGEXP_LIKE", {text("ABC"), text("abc"), text("i")}, cs_utf8()), "true");
  }
  // More patterns than the thread keeps: the earliest are compiled again.
  for (int k = 0; k < 20; ++k) {
    const std::string pat = "x{" + std::to_string(k) + "}";
    EXPECT_EQ(run("REGEXP_INSTR", {text(std::string(30, 'x') + "y"), text(pat + "y")}, cs_utf8()),
              "#" + std::to_string(31 - k));
  }
}

// A huge occurrence over an empty match answers at once: every further
// search finds the same empty match.
TEST_F(CharRegex, RepeatedEmptyMatchEndsTheSearch) {
  CsetScope cs(&zp_charset_utf8_general_ci, &zp_charset_utf8_general_ci);
  EXPECT_EQ(run("REGEXP_INSTR", {text("abc"), text("x*"), num(2), num(2000000000)}, cs_utf8()), "#2");
}

// The result cell may hold an earlier, longer value in its buffer (a cell
// evaluated row after row); results replace it whole.
TEST_F(CharRegex, ResultCellReused) {
  CsetScope cs(&zp_charset_utf8_general_ci, &zp_charset_utf8_general_ci);
  ZPVar cells[3] = {};
  TypeID types[3] = {TID_CHAR, TID_CHAR, TID_CHAR};
  SetData(&cells[0], "abcabc", 6);
  SetData(&cells[1], "b", 1);
  SetData(&cells[2], "a replacement longer than the source", 36);
  SysFuncArgs a{3, types, cells};
  ZPVar r{};
  regexp_replace3(&a, &r);
  EXPECT_EQ(std::string(var_data(&r), r.len),
            "aa replacement longer than the sourcecaa replacement longer than the sourcec");
  SetData(&cells[2], "", 0);
  regexp_replace3(&a, &r);
  EXPECT_EQ(std::string(var_data(&r), r.len), "acac");
  SysFuncArgs two{2, types, cells};
  regexp_substr2(&two, &r);
  EXPECT_EQ(std::string(var_data(&r), r.len), "b");
  for (ZPVar &v : cells) var_free(&v);
  var_free(&r);
}

// A call walks its text once however many matches it finds: 400,000
// matches over a 400,000-character text (a multi-byte character in it, in
// a UTF-8 and in a converted GBK database) end well within a second. Were
// the text checked or copied again per match, the calls would take minutes.
TEST_F(CharRegex, ManyMatchesStayLinear) {
  const int n = 400000;
  std::string big = "\xE4\xB8\xAD" + std::string(n - 1, 'a');
  const std::string want_count = "#" + std::to_string(n - 1);
  const std::string want_rep = "\xE4\xB8\xAD" + std::string(n - 1, 'b');
  for (const CharSet *db : {&zp_charset_utf8_general_ci, &zp_charset_gbk_chinese_ci}) {
    CsetScope cs(db, db);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(run("REGEXP_COUNT", {text(big), text("a")}, db), want_count) << db->collation_name;
    EXPECT_TRUE(run("REGEXP_REPLACE", {text(big), text("a"), text("b")}, db) == want_rep) << db->collation_name;
    EXPECT_EQ(run("REGEXP_INSTR", {text(big), text("a"), num(1), num(n - 1)}, db), "#" + std::to_string(n))
        << db->collation_name;
    EXPECT_TRUE(run("REGEXP_SUBSTR", {text(big), text("a+"), num(2), num(1)}, db) == std::string(n - 1, 'a'));
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(ms, test_ms(5000)) << db->collation_name << ": " << ms << " ms";
  }
}

}  // namespace char_regex_test
