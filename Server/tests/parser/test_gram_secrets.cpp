// Secret literals: the spans the grammar notes, their way to the log
// writers, and the masking of statement texts with them.
#include <cstring>
#include <string>
#include <vector>

#include "frame/cmdlog.h"
#include "gram_fixture.h"

namespace {

std::string masked_spans(const char *text, std::vector<SecretSpan> spans) {
  int n = 0;
  const char *m = mask_secret_spans(curr_mem(), text, (int)std::strlen(text), spans.data(), (int)spans.size(), &n);
  return std::string(m, (size_t)n);
}

std::string masked(const char *text, int len) {
  int n = 0;
  const char *m = mask_secrets(curr_mem(), text, len, &n);
  return std::string(m, (size_t)n);
}

class Secrets : public GramTest {
 protected:
  void TearDown() override {
    secret_spans_clear();
    GramTest::TearDown();
  }
};

TEST_F(Secrets, SpansAreMergedCutAndMasked) {
  struct Case {
    const char *text;
    std::vector<SecretSpan> spans;
    const char *want;
  } cases[] = {
      {"abc 'pw' def", {{5, 7}}, "abc '******' def"},
      {"abcdefg", {{0, 3}, {2, 5}}, "******fg"},
      {"abcdefg", {{0, 2}, {2, 4}}, "******efg"},
      {"abcdefg", {{4, 5}, {0, 1}}, "******bcd******fg"},
      {"abcdef", {{3, 3}}, "abc******def"},  // an empty literal is hidden too
      {"abcdef", {{4, 100}}, "abcd******"},
      {"abcdef", {{-3, 1}}, "******bcdef"},
  };
  for (auto &c : cases) EXPECT_EQ(masked_spans(c.text, c.spans), c.want) << c.text;
  const char *t = "nothing";
  int n = 0;
  EXPECT_EQ(mask_secret_spans(curr_mem(), t, 7, nullptr, 0, &n), t);
  EXPECT_EQ(n, 7);
}

// The grammar's helper notes a quoted literal without its quotes and any
// other token whole, and does nothing outside a parse entry.
TEST_F(Secrets, GrammarHelperNotesTheLiteralsSpan) {
  const char *text = "X BY 'se''cret' KEY k1 N'pw'";
  SecretCollect coll{};
  coll.text = text;
  ParseThdState *st = parse_thd_state();
  SecretCollect *saved = st->secrets;
  st->secrets = &coll;
  for (int i = 0; i < 9; i++) gram_mark_secret(TokLoc{5, 0, 15, 0});  // grows past its first block
  gram_mark_secret(TokLoc{20, 0, 22, 0});
  gram_mark_secret(TokLoc{23, 0, 28, 0});
  st->secrets = saved;
  ASSERT_EQ(coll.n, 11);
  EXPECT_FALSE(coll.lost);
  EXPECT_EQ(coll.v[0].start, 6);
  EXPECT_EQ(coll.v[0].end, 14);
  EXPECT_EQ(coll.v[8].start, 6);
  EXPECT_EQ(coll.v[9].start, 20);
  EXPECT_EQ(coll.v[9].end, 22);
  EXPECT_EQ(coll.v[10].start, 23);
  EXPECT_EQ(coll.v[10].end, 28);
  EXPECT_EQ(masked_spans(text, {coll.v[0], coll.v[9], coll.v[10]}), "X BY '******' KEY ****** ******");

  st->secrets = nullptr;
  gram_mark_secret(TokLoc{0, 0, 1, 0});  // no parse entry: nothing to note, nothing breaks
  st->secrets = saved;
}

// The log writers mask the noted spans of the request text, in the whole
// text and in each statement cut out of it, and only while the text is the
// one the spans were noted for.
TEST_F(Secrets, LogWritersMaskTheNotedSpans) {
  char req[] = "SET KEY = 'k3y'; SELECT 1";
  const int len = (int)std::strlen(req);
  SecretSpan s{11, 14};
  secret_spans_note(req, len, &s, 1);
  EXPECT_EQ(masked(req, len), "SET KEY = '******'; SELECT 1");
  EXPECT_EQ(masked(req, 15), "SET KEY = '******'");      // the first statement
  EXPECT_EQ(masked(req + 4, 11), "KEY = '******'");        // a slice starting later
  EXPECT_EQ(masked(req + 16, len - 16), " SELECT 1");      // the second statement
  std::string copy(req);
  EXPECT_EQ(masked(copy.c_str(), len), copy);              // another text
  req[0] = 's';                                            // the buffer now holds another text
  EXPECT_EQ(masked(req, len), "sET KEY = 'k3y'; SELECT 1");
  req[0] = 'S';
  secret_spans_clear();
  EXPECT_EQ(masked(req, len), "SET KEY = 'k3y'; SELECT 1");
  // spans that could not be kept hide the whole text
  secret_spans_note(req, len, nullptr, -1);
  EXPECT_EQ(masked(req + 16, len - 16), "******");
}

// A request's parse replaces the spans noted for the text before it; a
// server text parsed meanwhile leaves the request's spans alone.
TEST_F(Secrets, ParseEntriesKeepTheRequestsSpans) {
  char req[] = "SELECT 'k3y' FROM t";
  const int len = (int)std::strlen(req);
  SecretSpan s{8, 11};
  secret_spans_note(req, len, &s, 1);
  List *l = parse_str("SELECT 1", 0, PARSE_STR_STMTS);
  EXPECT_EQ(length(l), 1);
  EXPECT_EQ(masked(req, len), "SELECT '******' FROM t");
  EXPECT_EQ(length(parse_request(&dbc, req)), 1);
  EXPECT_EQ(masked(req, len), "SELECT 'k3y' FROM t");
}


// The grammar itself notes the key of CREATE ENCRYPTOR and the passwords of
// START DATABASE and of ENCRYPTOR IS (BACKUP, EXPORT, RESTORE): masking with
// only the spans it noted hides them, and leaves the encryptor's name and
// the other statements readable.
TEST_F(Secrets, EncryptionStatementsNoteTheirKeys) {
  struct Case {
    const char *text;
    const char *want;
  } cases[] = {
      {"CREATE ENCRYPTOR 'e1' BY 'K-1'", "CREATE ENCRYPTOR 'e1' BY '******'"},
      {"create encryptor 'e''2' by 'it''s'", "create encryptor 'e''2' by '******'"},
      {"START DATABASE WITH PASSWORD 'P-2'", "START DATABASE WITH PASSWORD '******'"},
      {"BACKUP DATABASE TO '/b' ENCRYPTOR IS 'e1'", "BACKUP DATABASE TO '/b' ENCRYPTOR IS '******'"},
      {"RESTORE TABLE T FROM '/b' ENCRYPTOR IS 'pw''1'", "RESTORE TABLE T FROM '/b' ENCRYPTOR IS '******'"},
      {"ENCRYPT DATABASE BY 'e1'", "ENCRYPT DATABASE BY 'e1'"},
  };
  for (auto &c : cases) {
    SecretCollect coll{};
    coll.text = c.text;
    ParseThdState *st = parse_thd_state();
    SecretCollect *saved = st->secrets;
    st->secrets = &coll;
    List *l = parse(c.text);
    st->secrets = saved;
    ASSERT_EQ(length(l), 1) << c.text << ": " << error_texts();
    EXPECT_FALSE(coll.lost);
    EXPECT_EQ(masked_spans(c.text, std::vector<SecretSpan>(coll.v, coll.v + coll.n)), c.want);
  }
}

namespace {

// The statements that take a password or key literal note it, so the log
// writers hide it in the request text.
TEST_F(Secrets, StatementsNoteTheirSecretLiterals) {
  struct Case {
    const char *text;
    const char *want;
  } cases[] = {
      {"USE db1 PASSWORD = 'Pw1'", "USE db1 PASSWORD = '******'"},
      {"USE db1 USER = u PASSWORD = 'Pw2'; SELECT 1", "USE db1 USER = u PASSWORD = '******'; SELECT 1"},
      {"CREATE PUBLIC DATABASE LINK L FOR x USER 'u' IDENTIFIED BY 'Pw3' USING 'dsn'",
       "CREATE PUBLIC DATABASE LINK L FOR x USER 'u' IDENTIFIED BY '******' USING 'dsn'"},
      {"CREATE USER u1 IDENTIFIED BY 'Pw-Secret-77' ACCOUNT LOCK",
       "CREATE USER u1 IDENTIFIED BY '******' ACCOUNT LOCK"},
      {"ALTER USER u1 IDENTIFIED BY Pw_Secret_78; SELECT 1", "ALTER USER u1 IDENTIFIED BY ******; SELECT 1"},
      {"CREATE DATABASE d1 ENCRYPT BY 'Key-79' MAX TABLE 3", "CREATE DATABASE d1 ENCRYPT BY '******' MAX TABLE 3"},
      {"CREATE ENCRYPTOR 'e1' BY 'Key-80'", "CREATE ENCRYPTOR 'e1' BY '******'"},
      {"START DATABASE WITH PASSWORD 'Pw-81'; SELECT 1", "START DATABASE WITH PASSWORD '******'; SELECT 1"},
  };
  for (auto &c : cases) {
    std::string req(c.text);
    ASSERT_GE(length(parse_request(&dbc, req.data())), 1) << c.text << ": " << error_texts();
    EXPECT_EQ(masked(req.c_str(), (int)req.size()), c.want);
  }
}

}  // namespace

}  // namespace
