// The stored dot of quoted names: names shown whole, clause texts shown
// only inside double quotes, and a name given as a value turned back.
#include <gtest/gtest.h>

#include <string>

#include "frame/name_dots.h"

namespace {

std::string shown_text(std::string s) {
  cata_text_to_user(s.data(), s.size());
  return s;
}

std::string from_user(std::string s) {
  cata_name_from_user(s.data(), s.size());
  return s;
}

TEST(NameDots, NamesAreShownWithEveryDot) {
  EXPECT_EQ(cata_name_shown("a\x01" "b\x01" "c", 5), "a.b.c");
  EXPECT_EQ(cata_name_shown("plain", 5), "plain");
  // The length counts, not a NUL: a stored name is not read past its end.
  EXPECT_EQ(cata_name_shown("x\x01yz", 3), "x.y");
  EXPECT_FALSE(name_has_dot("a.b", 3));
  EXPECT_TRUE(name_has_dot("a\x01", 2));
  EXPECT_FALSE(name_has_dot(nullptr, 4));
}

TEST(NameDots, ClauseTextsShowDotsOnlyInsideQuotedNames) {
  struct Case {
    const char *stored, *shown;
  } const cases[] = {
      {"\"c\x01" "d\" ASC", "\"c.d\" ASC"},
      // A literal keeps its bytes, a doubled quote stays inside its name.
      {"\"a\"\"\x01\" > 'x\x01y'", "\"a\"\".\" > 'x\x01y'"},
      {"'it''s \x01' AND \"k\x01\"", "'it''s \x01' AND \"k.\""},
      // Outside quotes the byte is not a name's dot.
      {"A\x01" "B", "A\x01" "B"},
      {"(\"X\x01Y\")(\"Z\")", "(\"X.Y\")(\"Z\")"},
  };
  for (const Case &c : cases) EXPECT_EQ(shown_text(c.stored), c.shown) << c.shown;
}

TEST(NameDots, ANameGivenAsValueTakesTheStoredForm) {
  EXPECT_EQ(from_user("a.b"), "a\x01" "b");
  EXPECT_EQ(from_user("ab"), "ab");
  EXPECT_EQ(cata_name_shown(from_user("..x.").c_str(), 4), "..x.");
}

}  // namespace
