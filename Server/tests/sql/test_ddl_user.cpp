// The trusted-address check of CREATE and ALTER USER: which texts pass, and
// that the text it cuts while reading is the same bytes afterwards.
#include <gtest/gtest.h>

#include <string>

#include "sql/ddl_user.h"

TEST(TrustIpFormat, AcceptsAndRefusesLeavingTextIntact) {
  struct {
    const char *text;
    bool valid;
  } cases[] = {
      {"", true},
      {"any", true},
      {"ANY", true},
      {"10.0.0.1", true},
      {"10.0.0.1,", true},  // the empty item after a trailing comma
      {"10.0.0.1-10.0.0.9,192.168.1.5", true},
      {"10.0.1.200-10.0.2.1", true},  // addresses compare as numbers, not texts
      {"10.0.0.1,10.0.0.2,10.0.0.3,10.0.0.4", true},
      {"10.0.0.1,10.0.0.2,10.0.0.3,10.0.0.4,", true},
      {"10.0.0.9-10.0.0.1", false},
      {"10.0.0.256", false},
      {"10.0.0.1,abc", false},
      {"255.255.255.255", false},
      {"10.0.0.1,10.0.0.2,10.0.0.3,10.0.0.4,10.0.0.5", false},  // five ranges: the record holds four
      {"10.0.0", false},
      {"10.0.0.1.2", false},
      {"10.0.0.1-", false},
      {"abc-10.0.0.1,10.0.0.2", false},
      {"10.0.0.1 ", false},
  };
  for (const auto &c : cases) {
    std::string text = c.text;
    const std::string before = text;
    EXPECT_EQ(check_ipstr_format(text.data()), c.valid) << '"' << c.text << '"';
    EXPECT_EQ(text, before) << "the text changed: \"" << c.text << '"';
  }
}
