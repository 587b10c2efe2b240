// The dotted-name helpers: a name split into identifier parts and joined
// back.
#include <string>

#include "gram_fixture.h"
#include "parser/gram_build.h"
#include "parser/gram_nodes.h"

namespace {

std::string parts_of(Ident *i) {
  std::string s;
  for (; i != nullptr; i = reinterpret_cast<Ident *>(i->next)) s += std::string("[") + (i->name ? i->name : "-") + "]";
  return s;
}

TEST_F(GramTest, DottedNamesSplitAndJoin) {
  struct Case {
    const char *names;
    const char *parts;
  } cases[] = {
      {"A", "[A]"},
      {"DB.S.T.C", "[DB][S][T][C]"},
      {"A..B", "[A][-][B]"},  // an empty part has no name
      {"#F", "[#F]"},
  };
  for (const Case &c : cases) {
    std::string text = c.names;
    Ident *id = names2ident(text.c_str());
    EXPECT_EQ(parts_of(id), c.parts) << c.names;
    text[0] = 'x';  // the parts point into a copy
    EXPECT_EQ(parts_of(id), c.parts) << c.names;
  }
  EXPECT_STREQ(ident2names(reinterpret_cast<Node *>(names2ident("DB.S.T"))), "DB.S.T");
  EXPECT_EQ(ident2names(reinterpret_cast<Node *>(names2ident("A..B"))), nullptr) << "a part without a name";
}

}  // namespace
