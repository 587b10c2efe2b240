// The password rules: length, kinds and counts of character, the user's name, and
// the weak-password list (letter case, a byte-order mark, CRLF lines, a list
// that is missing or cannot be read).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "frame/error.h"
#include "frame/thd.h"
#include "security/pwd_rules.h"

namespace {

// The error number the check raised, 0 when the password passed.
int check(const PwdRules &r, const char *user, const char *pw) {
  try {
    pwd_check_rules(r, user, pw);
  } catch (ZPEx &) {
    return curr_thd()->err_no;
  }
  return 0;
}

class PwdRulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zp_pwdXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    list_ = dir_ + "/weak_pass_dictionary.txt";
    // A byte-order mark before the first word, CRLF and LF lines, an empty
    // line, words in mixed case.
    std::ofstream(list_, std::ios::binary) << "\xEF\xBB\xBFSummer_2024\r\nqwer#TYUI9\r\n\nZept-Db-1\n";
  }
  void TearDown() override { ASSERT_EQ(std::system(("rm -rf '" + dir_ + "'").c_str()), 0); }
  PwdRules rules(int len = 8, int kinds = 2, bool no_user = true, bool list = true) {
    PwdRules r;
    r.min_len = len;
    r.min_kinds = kinds;
    r.no_user = no_user;
    if (list) r.list_path = list_;
    return r;
  }
  // The default rules with least counts of digits, of each letter case and
  // of other characters.
  PwdRules counts(int digits, int mixed, int special) {
    PwdRules r = rules();
    r.min_digits = digits;
    r.min_mixed = mixed;
    r.min_special = special;
    return r;
  }
  std::string dir_, list_;
};

TEST_F(PwdRulesTest, EachRuleRefusesWithItsError) {
  const struct {
    PwdRules r;
    const char *user, *pw;
    int err;
    const char *why;
  } cases[] = {
      {rules(), "QZ", "x", ERR_PASS_COMPLEXITY, "one byte"},
      {rules(), "QZ", "ab", ERR_PASS_COMPLEXITY, "two bytes"},
      {rules(), "QZ", "Ab1_xyz", ERR_PASS_COMPLEXITY, "seven bytes, four kinds"},
      {rules(), "QZ", "password", ERR_PASS_COMPLEXITY, "one kind (lower case)"},
      {rules(), "QZ", "12345678", ERR_PASS_COMPLEXITY, "one kind (digits)"},
      {rules(), "QZ", "ab345678", 0, "two kinds, eight bytes"},
      {rules(8, 3), "QZ", "ab345678", ERR_PASS_COMPLEXITY, "mode 3 wants three kinds"},
      {rules(8, 3), "QZ", "aB345678", 0, "three kinds"},
      {rules(8, 4), "QZ", "aB345678", ERR_PASS_COMPLEXITY, "mode 4 wants all four"},
      {rules(8, 4), "QZ", "aB34567 ", 0, "a space is of the fourth kind"},
      {rules(8, 4), "QZ", "aB3\xE5\x90\x8D" "567", 0, "so is a non-ASCII letter"},
      {rules(8, 1), "QZ", "password", 0, "mode 1: any kind"},
      {rules(2, 1), "QZ", "ab", 0, "min_pass_len 2"},
      {rules(), "BOB", "bob", ERR_PASS_COMPLEXITY, "length before name"},
      {rules(), "BOB", "Bob12345", ERR_PASS_USERNAME_CHECK, "the name, another case"},
      {rules(), "BOB", "x_bOb_2024", ERR_PASS_USERNAME_CHECK, "the name inside"},
      {rules(8, 2, false), "BOB", "Bob12345", 0, "pass_username_check off"},
      {rules(), "BOB", "Bo_b1234", 0, "the name broken up"},
      {rules(), "QZ", "summer_2024", ERR_MACTH_DICTIONARY_FILE, "first word, after the byte-order mark"},
      {rules(), "QZ", "QWER#tyui9", ERR_MACTH_DICTIONARY_FILE, "a CRLF line, other case"},
      {rules(), "QZ", "zept-db-1", ERR_MACTH_DICTIONARY_FILE, "the last line"},
      {rules(), "QZ", "Summer_20245", 0, "a longer password is no word of the list"},
      {rules(), "QZ", "Summer_202", 0, "nor a shorter one"},
      {rules(8, 2, true, false), "QZ", "Summer_2024", 0, "weak_pass_dictionary off"},
      {counts(2, 0, 0), "QZ", "abcdefg1", ERR_PASS_COMPLEXITY, "min_pass_number 2, one digit"},
      {counts(2, 0, 0), "QZ", "abcdef12", 0, "two digits"},
      {counts(2, 0, 0), "QZ", "a1bcdef2", 0, "two digits apart"},
      {counts(0, 2, 0), "QZ", "Abcdefg1", ERR_PASS_COMPLEXITY, "one upper-case letter"},
      {counts(0, 2, 0), "QZ", "ABCDEFg1", ERR_PASS_COMPLEXITY, "one lower-case letter"},
      {counts(0, 2, 0), "QZ", "ABcd1234", 0, "two of each case"},
      {counts(0, 0, 2), "QZ", "abcd123_", ERR_PASS_COMPLEXITY, "min_pass_special_char 2, one"},
      {counts(0, 0, 2), "QZ", "ab d123_", 0, "a space and an underscore"},
      {counts(0, 0, 2), "QZ", "abc\xE5\x90\x8D" "12", 0, "the bytes of a non-ASCII letter"},
      {counts(1, 1, 1), "QZ", "Ab1#xyzw", 0, "one of each"},
      {counts(1, 1, 1), "QZ", "Ab#xyzwv", ERR_PASS_COMPLEXITY, "no digit"},
      {counts(0, 0, 0), "QZ", "abcdefg1", 0, "counts 0: not consulted"},
      {counts(3, 0, 0), "QZ", "a1", ERR_PASS_COMPLEXITY, "length and count both short"},
      {counts(2, 0, 0), "QZ", "summer_2024", ERR_MACTH_DICTIONARY_FILE, "counts met, then the list"},
  };
  for (const auto &c : cases) EXPECT_EQ(check(c.r, c.user, c.pw), c.err) << c.why;
}

// A missing list holds no word; one that exists but cannot be read refuses
// every password that passed the other rules.
TEST_F(PwdRulesTest, AnUnreadableListRefusesAMissingOneDoesNot) {
  PwdRules r = rules();
  r.list_path = dir_ + "/none.txt";
  EXPECT_EQ(check(r, "QZ", "Summer_2024"), 0);
  r.list_path = dir_ + "/sub";
  ASSERT_EQ(mkdir(r.list_path.c_str(), 0700), 0);
  EXPECT_EQ(check(r, "QZ", "Summer_2024"), ERR_READ_DICTIONARY_FILE) << "a directory";
  EXPECT_EQ(check(r, "QZ", "ab"), ERR_PASS_COMPLEXITY) << "the length comes first";
}

}  // namespace
