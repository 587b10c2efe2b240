// The lexer: tokens, values, positions, lexical errors and the keyword table.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "charset/charset.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "net/dbc.h"
#include "parser/gram.hpp"
#include "parser/keywords.h"
#include "parser/lexer.h"

namespace {

// Feeds short texts to base_yylex and compares token codes, values and source positions with fixed
// expectations. The fixture points the thread's connection at its own SessionState, so a test
// changes lexing by setting fields of dbc before it calls lex_all. That helper collects tokens
// until code 0, and lex_error wraps it to turn a thrown ZPEx into its number. Parser state kept
// per thread outlives a single lex_all call, so tests that depend on it reset it between texts.
// The KeywordTable tests need no session and query the keyword lookup directly.
struct Tok {
  int code;
  std::string val;  // text value, or the integer of an ICONST
  TokLoc loc;
};

class LexerTest : public ::testing::Test {
 protected:
  SessionState dbc{};
  Thd *thd = nullptr;
  SessionState *saved_conn = nullptr;

  void SetUp() override {
    init_mem_mgr();
    thd = curr_thd();
    // The old connection has to be saved before thd->conn is redirected to dbc, because TearDown
    // puts it back and dbc dies with the fixture.
    saved_conn = thd->conn;
    dbc.compat_mode = CMODE_ORACLE;
    dbc.sess_cset = &zp_charset_utf8_general_ci;
    thd->conn = &dbc;
    parse_thd_state()->kw_filter = 0;
    parse_thd_state()->last_token = 0;
  }
  void TearDown() override {
    thd->conn = saved_conn;
    parse_thd_state()->kw_filter = 0;
    // This flag is not part of dbc, so a test that turns it on would otherwise change how later
    // tests read backslashes in strings.
    backslash_escapes = false;
  }

  // Every token of the text through the parser's token function.
  std::vector<Tok> lex_all(const char *text, const CharSet *cs = &zp_charset_utf8_general_ci,
                           bool request = true) {
    LexInfo lex{};
    lex.thd = thd;
    lex.is_request = request ? 1 : 0;
    lex.cset = cs;
    // No length is handed over, so the text must end in a NUL byte and cannot hold one inside.
    lex.text = lex.cursor = lex.tok_start = text;
    std::vector<Tok> out;
    for (;;) {
      TokVal v;
      TokLoc l;
      int t = base_yylex(&v, &l, &lex);
      if (t == 0) break;
      Tok k{t, "", l};
      // ICONST is tested first because it is a named token too, but carries its value in ival.
      // Named tokens start at 258 in a Bison grammar; those without text, such as TWO_DOT, leave
      // val empty. Of the single-character tokens, '~' alone has its text read here.
      if (t == ICONST)
        k.val = std::to_string(v.ival);
      else if (t >= 258 && v.str)
        k.val = v.str;
      else if (t == '~')
        k.val = v.str;
      out.push_back(k);
    }
    return out;
  }

  // The error number a text raises while lexing (0 when none).
  int lex_error(const char *text) {
    try {
      // The tokens read before the error are lost; a caller gets the number and can look up the
      // position in the thread's state.
      lex_all(text);
    } catch (const ZPEx &e) {
      return e.number;
    }
    return 0;
  }
};

// Reduces the tokens to their codes, so that one comparison covers both count and order. The table
// tests assert on it before they index vals by token number.
std::vector<int> codes(const std::vector<Tok> &t) {
  std::vector<int> c;
  for (const Tok &k : t) c.push_back(k.code);
  return c;
}

TEST_F(LexerTest, IdentifiersFoldByCompatibilityMode) {
  struct Case {
    int mode;
    const char *want;
  } cases[] = {{CMODE_NONE, "T"}, {CMODE_ORACLE, "T"}, {CMODE_POSTGRESQL, "t"}, {CMODE_MYSQL, "t"}};
  for (const Case &c : cases) {
    dbc.compat_mode = static_cast<uint8_t>(c.mode);
    auto t = lex_all("select * from t");
    // The codes must be the same in each mode; what changes is the case of the text that the
    // tokens carry, keywords included.
    ASSERT_EQ(codes(t), (std::vector<int>{SELECT, '*', FROM, IDENT})) << c.mode;
    EXPECT_EQ(t[3].val, c.want);
    EXPECT_EQ(t[0].val, c.mode == CMODE_POSTGRESQL || c.mode == CMODE_MYSQL ? "select" : "SELECT");
  }
  dbc.compat_mode = CMODE_MYSQL;
  // Lower-case input cannot tell folding to lower case from leaving the name alone. The mixed-case
  // name shows that MySQL mode keeps it as written.
  EXPECT_EQ(lex_all("MyTab")[0].val, "MyTab");
  // no connection counts as mode NONE
  thd->conn = nullptr;
  EXPECT_EQ(lex_all("abc")[0].val, "ABC");
  // non-ASCII letters fold through the UTF-8 case tables
  thd->conn = &dbc;
  dbc.compat_mode = CMODE_ORACLE;
  EXPECT_EQ(lex_all("\xc3\xa9t\xc3\xa9")[0].val, "\xc3\x89T\xc3\x89");
}

TEST_F(LexerTest, QuotedIdentifiers) {
  // Quotes turn a keyword into a plain IDENT, a doubled quote yields one, and outer blanks are
  // trimmed. Either quote character ends the name, whichever opened it: the last case opens with a
  // double quote and closes with a backtick.
  struct Case {
    const char *text;
    const char *want;
  } cases[] = {{"\"My Col\"", "My Col"},    {"\"a\"\"b\"", "a\"b"}, {"\"a.b\"", "a\x01" "b"},
               {"\"  name  \"", "name"},    {"`x y`", "x y"},       {"\"select\"", "select"},
               {"\"ab`", "ab"}};
  for (const Case &c : cases) {
    auto t = lex_all(c.text);
    ASSERT_EQ(t.size(), 1u) << c.text;
    EXPECT_EQ(t[0].code, IDENT) << c.text;
    EXPECT_EQ(t[0].val, c.want) << c.text;
  }
  // A name of blanks gives the same 588 as an empty one, since nothing is left after trimming. A
  // line break inside the quotes has its own number, distinct from the 591 of a missing closing
  // quote.
  struct Err {
    const char *text;
    int err;
  } errs[] = {{"\"\"", 588}, {"\"   \"", 588}, {"\"abc", 591}, {"\"a\nb\"", 1369},
              {"\"a%b\"", 1011}, {"\"a\rb\"", 1369}};
  for (const Err &e : errs) EXPECT_EQ(lex_error(e.text), e.err) << e.text;
}

// The byte a quoted name's '.' is stored as: a client that sends it inside
// a quoted name is refused (it would name the same object as the '.'); a
// stored text read back holds it for its quoted dots and keeps it.
TEST_F(LexerTest, StoredDotByteInQuotedNames) {
  // The string literal is split after \x01 because a hex escape takes in every hex digit that
  // follows, and 'b' is one.
  EXPECT_EQ(lex_error("\"a\x01" "b\""), 584);
  EXPECT_EQ(lex_error("\"\x01\""), 584);
  const auto t = lex_all("\"a\x01" "b\"", &zp_charset_utf8_general_ci, false);
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].code, IDENT);
  EXPECT_EQ(t[0].val, "a\x01" "b");
  // Both routes must end in the same stored name: the raw byte read from a stored text and the '.'
  // typed in a request.
  EXPECT_EQ(t[0].val, lex_all("\"a.b\"")[0].val);
}

TEST_F(LexerTest, IdentifierLengthLimit) {
  // The two sizes sit on either side of the limit: 127 bytes is the longest name accepted and 128
  // the shortest refused.
  std::string ok(127, 'a'), bad(128, 'a');
  EXPECT_EQ(lex_all(ok.c_str())[0].val.size(), 127u);
  EXPECT_EQ(lex_error(bad.c_str()), 586);
  EXPECT_NE(std::strstr(thd->err_msg, "128"), nullptr);
  EXPECT_EQ(lex_error(("\"" + bad + "\"").c_str()), 586);
  EXPECT_EQ(lex_error(("\"" + std::string(129, 'b') + "\"").c_str()), 586);
}

TEST_F(LexerTest, Numbers) {
  // 2147483647 is the largest 32-bit signed integer; one more becomes an FCONST that keeps its
  // digits as text. Size is judged by value, not digit count: ten digits with leading zeros still
  // give ICONST 12. In "1..10" the dots form a range and the 1 stays an integer, while in "1...2"
  // the first dot belongs to the number. A trailing f or D makes an FCONST and is dropped from the
  // value.
  struct Case {
    const char *text;
    std::vector<int> codes;
    std::vector<std::string> vals;
  } cases[] = {
      {"123456789", {ICONST}, {"123456789"}},
      {"2147483647", {ICONST}, {"2147483647"}},
      {"2147483648", {FCONST}, {"2147483648"}},
      {"0000000012", {ICONST}, {"12"}},
      {"12345678901", {FCONST}, {"12345678901"}},
      {"1.5", {FCONST}, {"1.5"}},
      {".5", {FCONST}, {".5"}},
      {".5e3", {FCONST}, {".5e3"}},
      {"1e10", {FCONST}, {"1e10"}},
      {"1E+10", {FCONST}, {"1E+10"}},
      {"1e", {FCONST}, {"1e"}},
      {"1.", {FCONST}, {"1."}},
      {"3f", {FCONST}, {"3"}},
      {"2.5D", {FCONST}, {"2.5"}},
      {"1..10", {ICONST, TWO_DOT, ICONST}, {"1", "", "10"}},
      {"1...2", {FCONST, TWO_DOT, ICONST}, {"1.", "", "2"}},
      {"1.2.3", {FCONST, FCONST}, {"1.2", ".3"}},
      {"3abc", {ICONST, IDENT}, {"3", "ABC"}},
      {"x1", {IDENT}, {"X1"}},
      {"1-2", {ICONST, '-', ICONST}, {"1", "", "2"}},
  };
  for (const Case &c : cases) {
    auto t = lex_all(c.text);
    ASSERT_EQ(codes(t), c.codes) << c.text;
    // Indexing vals is in bounds as long as each case lists one value per code, since the
    // assertion above has matched the token count to codes.
    for (size_t i = 0; i < t.size(); ++i) EXPECT_EQ(t[i].val, c.vals[i]) << c.text;
  }
}

TEST_F(LexerTest, StringsAndPrefixedLiterals) {
  // The N and M prefixes count in upper case alone: n'abc' is an identifier followed by a string.
  // X and q work in both cases. In abq'<z>' the q is split off the word to open a Q-string,
  // leaving AB. An h inside a hex literal is dropped, so x'1h2' gives 12.
  struct Case {
    const char *text;
    std::vector<int> codes;
    std::vector<std::string> vals;
  } cases[] = {
      {"'it''s'", {SCONST}, {"it's"}},
      {"''", {SCONST}, {""}},
      {"'a\\nb'", {SCONST}, {"a\\nb"}},  // backslash escapes off
      {"N'abc'", {SCONST}, {"abc"}},
      {"M'abc'", {SCONST}, {"abc"}},
      {"n'abc'", {IDENT, SCONST}, {"N", "abc"}},
      {"X'1F'", {HEXCONST}, {"1F"}},
      {"x'1h2'", {HEXCONST}, {"12"}},
      {"h'AB'", {IDENT, SCONST}, {"H", "AB"}},
      {"B'0101'", {BITCONST}, {"0101"}},
      {"q'[it's]'", {SCONST}, {"it's"}},
      {"Q'!a'b!'", {SCONST}, {"a'b"}},
      {"q'(x)'", {SCONST}, {"x"}},
      {"abq'<z>'", {IDENT, SCONST}, {"AB", "z"}},
      {"'line1\nline2'", {SCONST}, {"line1\nline2"}},
  };
  for (const Case &c : cases) {
    auto t = lex_all(c.text);
    ASSERT_EQ(codes(t), c.codes) << c.text;
    for (size_t i = 0; i < t.size(); ++i) EXPECT_EQ(t[i].val, c.vals[i]) << c.text;
  }
  // A bracket alone does not close a Q-string; the quote must follow it, so q'[abc] runs to the
  // end of the text and raises 592. '#' is refused as a delimiter with 584.
  struct Err {
    const char *text;
    int err;
  } errs[] = {{"X'1G'", 93}, {"B'0121'", 1368}, {"q'#x#'", 584}, {"'abc", 592},
              {"X'12", 592}, {"q'[abc]", 592}, {"B'01", 592}};
  for (const Err &e : errs) EXPECT_EQ(lex_error(e.text), e.err) << e.text;
}

TEST_F(LexerTest, BackslashEscapes) {
  backslash_escapes = true;
  // \n, \t and \' become the characters they stand for, and an unknown escape such as \q loses its
  // backslash. \% and \_ keep theirs.
  auto t = lex_all("'a\\nb\\%c\\_d\\te\\'f\\qg'");
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].val, "a\nb\\%c\\_d\te'fqg");
  // The last quote is escaped and so belongs to the content, which leaves the literal without an
  // end.
  EXPECT_EQ(lex_error("'abc\\'"), 592);
}

TEST_F(LexerTest, MysqlDoubleQuotedStringsOnlyInRequests) {
  dbc.compat_mode = CMODE_MYSQL;
  auto t = lex_all("\"a\"\"b\"");
  ASSERT_EQ(codes(t), (std::vector<int>{SCONST}));
  EXPECT_EQ(t[0].val, "a\"b");
  t = lex_all("\"a\"", &zp_charset_utf8_general_ci, false);
  EXPECT_EQ(codes(t), (std::vector<int>{IDENT}));
  // An open double quote now reports the string error 592, not the 591 that a quoted name gives in
  // Oracle mode.
  EXPECT_EQ(lex_error("\"abc"), 592);
}

TEST_F(LexerTest, CommentsAndHints) {
  EXPECT_EQ(codes(lex_all("a -- comment")), (std::vector<int>{IDENT}));
  EXPECT_EQ(codes(lex_all("a /* x \n y */ b")), (std::vector<int>{IDENT, IDENT}));
  EXPECT_EQ(lex_error("a /* open"), 585);
  // An unfinished hint raises the same error as an unfinished comment.
  EXPECT_EQ(lex_error("/*+ open"), 585);
  auto t = lex_all("select /*+ INDEX(t) */ 1");
  ASSERT_EQ(codes(t), (std::vector<int>{SELECT, _HINT_TEXT, ICONST}));
  // The hint's value is the text between the markers, with its blanks untouched.
  EXPECT_EQ(t[1].val, " INDEX(t) ");
}

TEST_F(LexerTest, Operators) {
  // != is rewritten to <>, so later code sees one spelling. The outer join mark must be written
  // without blanks: "( +)" falls apart into three tokens. "<<" comes out as two '<' tokens, yet
  // "<<|" is a single Op, and "<=>" is split into LE and '>'.
  struct Case {
    const char *text;
    std::vector<int> codes;
    std::vector<std::string> vals;
  } cases[] = {
      {"a != b", {IDENT, NE, IDENT}, {"A", "<>", "B"}},
      {"a<>b", {IDENT, NE, IDENT}, {"A", "<>", "B"}},
      {"a <=> b", {IDENT, LE, '>', IDENT}, {"A", "<=", "", "B"}},
      {">=", {GE}, {">="}},
      {"::", {TYPECAST}, {""}},
      {":=", {ASSIGN}, {""}},
      {"(+)", {_O_JOIN}, {""}},
      {"( +)", {'(', '+', ')'}, {"", "", ""}},
      {"->> -> ||", {Op, Op, Op}, {"->>", "->", "||"}},
      {"<<", {'<', '<'}, {"", ""}},
      {"<<|", {Op}, {"<<|"}},
      {"#", {Op}, {"#"}},
      {"##", {Op}, {"##"}},
      {"a#b", {IDENT, Op, IDENT}, {"A", "#", "B"}},
      {"~", {'~'}, {"~"}},
      {"~=", {Op}, {"~="}},
      {"?-|", {Op}, {"?-|"}},
      {"@-@", {Op}, {"@-@"}},
      {"%;[]{}^", {MOD_OP, ';', '[', ']', '{', '}', '^'}, {"", "", "", "", "", "", ""}},
  };
  for (const Case &c : cases) {
    auto t = lex_all(c.text);
    ASSERT_EQ(codes(t), c.codes) << c.text;
    for (size_t i = 0; i < t.size(); ++i) EXPECT_EQ(t[i].val, c.vals[i]) << c.text;
  }
  EXPECT_EQ(lex_error("a \x01 b"), 584);
  EXPECT_EQ(lex_error("a \xff"), 584);
}

TEST_F(LexerTest, WordPairs) {
  auto t = lex_all("double precision x");
  ASSERT_EQ(codes(t), (std::vector<int>{_DOUBLE, IDENT}));
  // The merged token's offset runs to the end of PRECISION, 6 + 1 + 9 = 16, while its value and
  // end position still describe DOUBLE.
  EXPECT_EQ(t[0].loc.end_offset, 16);
  EXPECT_EQ(t[0].loc.end_pos, 0u + 6);  // the end position stays DOUBLE's
  EXPECT_EQ(t[0].val, "DOUBLE");
  EXPECT_EQ(codes(lex_all("double x")), (std::vector<int>{_DOUBLE, IDENT}));
  t = lex_all("a union join b");
  EXPECT_EQ(codes(t), (std::vector<int>{IDENT, UNIONJOIN, IDENT}));
  EXPECT_EQ(t[1].loc.end_offset, 12);
  // When the second word does not complete a pair, it must come out as a token of its own and not
  // be swallowed by the lookahead.
  EXPECT_EQ(codes(lex_all("union all")), (std::vector<int>{UNION, ALL}));
  // ACCOUNT is a keyword only with LOCK or UNLOCK behind it, and PARALLEL needs a number behind
  // it; otherwise both are ordinary identifiers.
  EXPECT_EQ(codes(lex_all("select account")), (std::vector<int>{SELECT, IDENT}));
  EXPECT_EQ(codes(lex_all("account unlock")), (std::vector<int>{ACCOUNT, UNLOCK}));
  EXPECT_EQ(codes(lex_all("account lock")), (std::vector<int>{ACCOUNT, _LOCK}));
  EXPECT_EQ(codes(lex_all("parallel 4")), (std::vector<int>{PARALLEL, ICONST}));
  EXPECT_EQ(codes(lex_all("parallel x")), (std::vector<int>{IDENT, IDENT}));
  // REVERSE depends on the token before it: after IN it is a keyword, after another word an
  // identifier.
  EXPECT_EQ(codes(lex_all("in reverse")), (std::vector<int>{_IN, REVERSE}));
  EXPECT_EQ(codes(lex_all("x reverse")), (std::vector<int>{IDENT, IDENT}));
}

// '%' before an attribute word is the attribute mark, anywhere else the
// remainder operator; the word after it is read again as its own token.
TEST_F(LexerTest, PercentMarkOrRemainder) {
  // Blanks and line breaks may stand between the mark and the word. ROW is enough to make '%' a
  // mark, and "row type" then stays two tokens. A quoted "FOUND" or a longer word such as found_x
  // does not count.
  struct Case {
    const char *text;
    std::vector<int> codes;
  } cases[] = {
      {"c%found", {IDENT, '%', FOUND}},
      {"c % NOTFOUND", {IDENT, '%', NOTFOUND}},
      {"c%nofound c%isopen c%rowcount", {IDENT, '%', NOFOUND, IDENT, '%', ISOPEN, IDENT, '%', ROWCOUNT}},
      {"t.c%type", {IDENT, '.', IDENT, '%', TYPE}},
      {"t%rowtype t %\n row type", {IDENT, '%', ROWTYPE, IDENT, '%', ROW, TYPE}},
      {"a % b", {IDENT, MOD_OP, IDENT}},
      {"a%5", {IDENT, MOD_OP, ICONST}},
      {"a % \"FOUND\"", {IDENT, MOD_OP, IDENT}},
      {"a % found_x", {IDENT, MOD_OP, IDENT}},
      {"a % (b)", {IDENT, MOD_OP, '(', IDENT, ')'}},
      {"a %", {IDENT, MOD_OP}},
  };
  for (const Case &c : cases) EXPECT_EQ(codes(lex_all(c.text)), c.codes) << c.text;
  auto t = lex_all("ab % cd");
  ASSERT_EQ(t.size(), 3u);
  // Looking at the next word must not stretch the operator or lose input: '%' covers bytes 3 to 4
  // and cd still starts at 5.
  EXPECT_EQ(t[1].loc.start_offset, 3);
  EXPECT_EQ(t[1].loc.end_offset, 4);
  EXPECT_EQ(t[2].loc.start_offset, 5);
  EXPECT_EQ(t[2].val, "CD");
}

TEST_F(LexerTest, KeywordFilter) {
  char filter[] = ",LEVEL,";
  dbc.keyword_filter = filter;
  // LEVEL is on the filter list but stays a keyword here, because the filter takes effect only
  // once its flag is set, as SELECT does in the next text.
  EXPECT_EQ(codes(lex_all("level")), (std::vector<int>{LEVEL}));
  EXPECT_EQ(codes(lex_all("select level")), (std::vector<int>{SELECT, IDENT}));
  // The flag lives in the thread's state and survives the end of a text; left set, it would make
  // the next check pass without CREATE TABLE.
  parse_thd_state()->kw_filter = 0;
  // TABLE after CREATE sets the flag; TABLE elsewhere does not
  EXPECT_EQ(codes(lex_all("create table level")), (std::vector<int>{CREATE, TABLE, IDENT}));
  parse_thd_state()->kw_filter = 0;
  EXPECT_EQ(codes(lex_all("table level")), (std::vector<int>{TABLE, LEVEL}));
  // a filter that merely contains the word as part of another is no match
  char filter2[] = ",LEVELS,";
  dbc.keyword_filter = filter2;
  EXPECT_EQ(codes(lex_all("select level")), (std::vector<int>{SELECT, LEVEL}));
  // The filter arrays are locals of this test while dbc lives on until the fixture is destroyed,
  // so the pointer is cleared before they go out of scope.
  dbc.keyword_filter = nullptr;
}

TEST_F(LexerTest, Positions) {
  auto t = lex_all("select a,\n  bb , c\nd");
  ASSERT_EQ(t.size(), 7u);
  EXPECT_EQ(t[0].loc.start_pos, lex_pos(0, 0));
  EXPECT_EQ(t[1].loc.start_pos, lex_pos(0, 7));
  EXPECT_EQ(t[3].loc.start_pos, lex_pos(1, 2));
  EXPECT_EQ(t[3].loc.end_pos, lex_pos(1, 4));
  EXPECT_EQ(t[3].loc.start_offset, 12);
  EXPECT_EQ(t[3].loc.end_offset, 14);
  EXPECT_EQ(t[4].loc.start_pos, lex_pos(1, 5));
  EXPECT_EQ(t[5].loc.start_pos, lex_pos(1, 7));
  EXPECT_EQ(t[6].loc.start_pos, lex_pos(2, 0));
  // a literal over lines (an empty one among them) and plain runs on both
  // sides of a doubled quote: what follows it is counted from its last line
  t = lex_all("'a\nbc\n\nd''e' x\n 'f' y");
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t[0].val, "a\nbc\n\nd'e");
  EXPECT_EQ(t[1].loc.start_pos, lex_pos(3, 6));
  EXPECT_EQ(t[2].loc.start_pos, lex_pos(4, 1));
  EXPECT_EQ(t[3].loc.start_pos, lex_pos(4, 5));
}

TEST_F(LexerTest, ErrorPositionIsRecorded) {
  EXPECT_EQ(lex_error("a\n  'abc"), 592);
  ParseThdState *st = parse_thd_state();
  EXPECT_EQ(st->err_start_offset, 4);
  EXPECT_EQ(st->err_start_pos, lex_pos(1, 2));
  EXPECT_EQ(thd->parse_pos, static_cast<int32_t>(lex_pos(1, 2)));
  // at the text's first byte the position is kept as the origin, not as none
  EXPECT_EQ(lex_error("'abc"), 592);
  EXPECT_EQ(thd->parse_pos, ZP_POS_ORIGIN);
  clear_parse_err_pos();
  // 0 stands for no position, which is why an error at the very first byte needs a value of its
  // own.
  EXPECT_EQ(thd->parse_pos, 0);
}

TEST_F(LexerTest, MultiByteText) {
  // GBK: two Chinese characters form one identifier; the full-width space
  // (A1 A1) separates words.
  auto t = lex_all("\xd6\xd0\xce\xc4\xa1\xa1x", &zp_charset_gbk_chinese_ci);
  ASSERT_EQ(codes(t), (std::vector<int>{IDENT, IDENT}));
  EXPECT_EQ(t[0].val, "\xe4\xb8\xad\xe6\x96\x87");  // converted to UTF-8
  // a GBK character whose second byte is a backslash stays whole in a string
  backslash_escapes = true;
  // Read byte by byte, the 0x5C would escape the closing quote and the literal would never end.
  t = lex_all("'\xd5\\'", &zp_charset_gbk_chinese_ci);
  ASSERT_EQ(codes(t), (std::vector<int>{SCONST}));
  // UTF-8 identifiers
  t = lex_all("\xe4\xb8\xad_1 \xe6\x96\x87");
  ASSERT_EQ(codes(t), (std::vector<int>{IDENT, IDENT}));
  // ASCII digits and underscores continue a name that began with a multi-byte character.
  EXPECT_EQ(t[0].val, "\xe4\xb8\xad_1");
}

TEST(KeywordTable, CountsOrderAndLookup) {
  init_lexer_keyword();
  // Adding or removing a keyword means changing this count, and the reserved total below if the
  // word is reserved.
  ASSERT_EQ(g_keyword_num, 613);
  int reserved = 0;
  for (int i = 0; i < KEYWORD_NUM; ++i) {
    reserved += ScanKeywords[i].reserved;
    if (i) {
      // The strict comparison rules out duplicates as well as wrong order; the first entry has no
      // predecessor to compare with.
      ASSERT_LT(std::strcmp(ScanKeywords[i - 1].name, ScanKeywords[i].name), 0) << i;
    }
    // Pointers are compared, so the lookup must return the table's own entry and not an equal
    // copy.
    ASSERT_EQ(find_keyword(ScanKeywords[i].name), &ScanKeywords[i]);
  }
  EXPECT_EQ(reserved, 169);
  EXPECT_EQ(find_keyword("select")->token, SELECT);
  EXPECT_EQ(find_keyword("SeLeCt")->reserved, 1u);
  EXPECT_EQ(find_keyword("ACCOUNT")->reserved, 0u);
  EXPECT_EQ(find_keyword("selects"), nullptr);
  // Alternative spellings have entries of their own but share one token, so the grammar needs a
  // single rule for both.
  EXPECT_EQ(find_keyword("ANALYSE")->token, find_keyword("ANALYZE")->token);
  EXPECT_EQ(find_keyword("CHAR")->token, CHARACTER);
  EXPECT_EQ(find_keyword("EXEC")->token, EXECUTE);
  EXPECT_EQ(find_keyword("ELSEIF")->token, ELSIF);
  EXPECT_EQ(find_keyword("TOPOVERLAPS")->token, AOVERLAPS);
  EXPECT_EQ(find_keyword("CONTEXT")->token, _CONTXT);
  EXPECT_EQ(find_keyword("DOMAIN")->token, _DOMAIN_);
  EXPECT_EQ(find_keyword("BEGIN")->token, _BEGIN);
}

// Near misses of every name, looked up against a plain scan of the table
// with a-z read as A-Z: other cases, one byte more or less, a changed last
// byte, bytes of 0x80 and above (which sort before every ASCII letter) at
// the front, in the middle and at the end, and words that share the first
// eight bytes of a name and differ after them.
TEST(KeywordTable, NearMissesMatchAPlainScan) {
  init_lexer_keyword();
  // Only a-z is changed, by plain arithmetic, so bytes of 0x80 and above pass through whatever the
  // locale.
  auto fold = [](std::string w) {
    for (char &c : w)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return w;
  };
  auto scan = [&](const std::string &w) -> const ScanKeyword * {
    for (int i = 0; i < KEYWORD_NUM; ++i)
      if (fold(w) == ScanKeywords[i].name) return &ScanKeywords[i];
    return nullptr;
  };
  std::vector<std::string> words = {"", "A", "\x80", "\xff", "ZZZZZZZZZZ", "SELECT\xc3\xa9", "\xe4\xb8\xadSELECT"};
  for (int i = 0; i < KEYWORD_NUM; ++i) {
    const std::string n = ScanKeywords[i].name;
    std::string lower = n;
    // The cast to unsigned char is required, since tolower is undefined for negative values other
    // than EOF.
    for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    words.push_back(lower);
    words.push_back(n + "X");
    words.push_back(n + "\xc3");
    words.push_back(n.substr(0, n.size() - 1));
    // A changed or shortened name may happen to be another keyword. That does no harm, because the
    // scan decides what the right answer is.
    words.push_back(n.substr(0, n.size() - 1) + static_cast<char>(n.back() + 1));
    words.push_back("\xc3" + n);
    words.push_back(n.substr(0, n.size() / 2) + "\x80" + n.substr(n.size() / 2));
    // TOPOVERLAPS becomes TOPOVERL_APS: the first eight bytes agree with a real name, so a lookup
    // that compared no further would wrongly match.
    if (n.size() >= 8) words.push_back(n.substr(0, 8) + "_" + n.substr(8));
  }
  for (const std::string &w : words) ASSERT_EQ(find_keyword(w.c_str()), scan(w)) << "word '" << w << "'";
}

}  // namespace
