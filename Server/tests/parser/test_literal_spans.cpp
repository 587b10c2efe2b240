// Every literal form through the lexer and through the secret masker of the
// logs: both cut the literal at the same bytes, and the masker hides all of
// its content, also when the literal is cut off by the end of the text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "charset/charset.h"
#include "frame/cmdlog.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "net/dbc.h"
#include "parser/lexer.h"

namespace {

class LiteralSpans : public ::testing::Test {
 protected:
  SessionState dbc{};
  Thd *thd = nullptr;
  SessionState *saved_conn = nullptr;
  void SetUp() override {
    init_mem_mgr();
    thd = curr_thd();
    saved_conn = thd->conn;
    dbc.compat_mode = CMODE_ORACLE;
    dbc.sess_cset = &zp_charset_utf8_general_ci;
    thd->conn = &dbc;
  }
  void TearDown() override {
    thd->conn = saved_conn;
    backslash_escapes = false;
  }
  // The span [start, end) of the token the lexer reads at byte at of text;
  // {-1, error number} when lexing raises there.
  std::pair<int, int> lexer_span(const std::string &text, int at, const CharSet *cs) {
    LexInfo lex{};
    lex.thd = thd;
    lex.is_request = 1;
    lex.cset = cs;
    lex.text = lex.cursor = lex.tok_start = text.c_str();
    try {
      for (;;) {
        TokVal v;
        TokLoc l;
        if (next_token(&lex, &v, &l) == 0) return {-2, 0};
        if (l.start_offset == at) return {l.start_offset, l.end_offset};
      }
    } catch (const ZPEx &e) {
      return {-1, e.number};
    }
  }
  std::string masked(const std::string &text, const CharSet *cs) {
    int n = 0;
    const char *m = mask_secrets_cs(curr_mem(), cs, text.data(), (int)text.size(), &n);
    return std::string(m, (size_t)n);
  }
};

TEST_F(LiteralSpans, LexerAndMaskerAgreeOnEveryLiteralForm) {
  const std::string head = "alter user u identified by ";
  struct Case {
    const char *lit;     // the literal as written
    const char *shown;   // how the masked log shows it
    bool backslash;      // backslash_escapes
    int lex_error;       // 0, or the error the lexer raises at the literal
  } cases[] = {
      {"'Secret'", "'******'", false, 0},
      {"'Se''cret'", "'******'", false, 0},
      {"'Se\\'cret'", "'******'", true, 0},
      {"'Se\\\\'", "'******'", true, 0},
      {"'Se\\'", "'******'", false, 0},
      {"'Se\ncret'", "'******'", false, 0},
      {"N'Secret'", "N'******'", false, 0},
      {"M'Secret'", "M'******'", false, 0},
      {"q'[Secret]'", "q'[******]'", false, 0},
      {"Q'(Se)cret)'", "Q'(******)'", false, 0},
      {"q'{Se'cret}'", "q'{******}'", false, 0},
      {"q'<Secret>'", "q'<******>'", false, 0},
      {"q'!Secret!'", "q'!******!'", false, 0},
      {"q'\\Secret\\'", "q'\\******\\'", false, 0},
      {"X'0A1B'", "X'******'", false, 0},
      {"B'0101'", "B'******'", false, 0},
      {"\"Secret\"", "\"******\"", false, 0},
      {"'", "'", false, 592},  // nothing to hide
      {"'Secret", "'******", false, 592},
      {"'Secret\\'", "'******", true, 592},
      {"q'[Secret", "q'[******", false, 592},
      {"q'[Secret]", "q'[******", false, 592},
      {"q'xSecretx'", "q'******", false, 584},
  };
  for (const Case &c : cases) {
    backslash_escapes = c.backslash;
    bool tail = c.lex_error == 0;  // a closed literal gets a word after it
    std::string text = head + c.lit + (tail ? " x" : "");
    int at = (int)head.size();
    LitSpan sp{};
    ASSERT_TRUE(lex_scan_literal(text.data(), (int)text.size(), at, nullptr, c.backslash, &sp)) << c.lit;
    auto lx = lexer_span(text, at, &zp_charset_utf8_general_ci);
    if (c.lex_error) {
      EXPECT_EQ(lx.first, -1) << c.lit;
      EXPECT_EQ(lx.second, c.lex_error) << c.lit;
      EXPECT_FALSE(sp.closed) << c.lit;
      EXPECT_EQ(sp.end, (int)text.size()) << c.lit;
    } else {
      EXPECT_EQ(lx.first, sp.start) << c.lit;
      EXPECT_EQ(lx.second, sp.end) << c.lit;
      EXPECT_EQ(sp.end, at + (int)std::strlen(c.lit)) << c.lit;
      EXPECT_TRUE(sp.closed) << c.lit;
    }
    std::string m = masked(text, nullptr);
    EXPECT_EQ(m, head + c.shown + (tail ? " x" : "")) << c.lit;
    EXPECT_EQ(m.find("Secret"), std::string::npos) << c.lit;
    EXPECT_EQ(m.find("cret"), std::string::npos) << c.lit;
    EXPECT_EQ(m.find("0A1B"), std::string::npos) << c.lit;
  }
}

// In GBK the second byte of a character can be a backslash: with backslash
// escapes on, both the lexer and the masker take the character whole.
TEST_F(LiteralSpans, MultiByteCharactersAreTakenWhole) {
  backslash_escapes = true;
  const CharSet *gbk = &zp_charset_gbk_chinese_ci;
  std::string head = "alter user u identified by ";
  std::string text = head + "'\xD5\x5C' password 'Secret'";
  int at = (int)head.size();
  LitSpan sp{};
  ASSERT_TRUE(lex_scan_literal(text.data(), (int)text.size(), at, gbk, true, &sp));
  auto lx = lexer_span(text, at, gbk);
  EXPECT_EQ(lx.first, sp.start);
  EXPECT_EQ(lx.second, sp.end);
  EXPECT_EQ(sp.end, at + 4);
  EXPECT_EQ(masked(text, gbk), head + "'******' password '******'");
}

// A word ends where the lexer ends it: '#' is not part of a word, and a q
// followed by a quote starts a Q-string.
TEST_F(LiteralSpans, WordsEndWhereTheLexerEndsThem) {
  EXPECT_EQ(masked("x#identified by 'Secret'", nullptr), "x#identified by '******'");
  EXPECT_EQ(masked("1identified by 'Secret'", nullptr), "1identified by '******'");
  EXPECT_EQ(masked("alter user u identified byq'[Secret]'", nullptr), "alter user u identified byq'[******]'")
      << "the lexer reads BY, then the Q-string";
}

}  // namespace
