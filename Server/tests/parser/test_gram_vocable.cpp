// The grammar of LOAD VOCABLE TABLE and RECOMPILE VOCABLE TABLE: their
// nodes, spans and copies, and the texts they refuse.
#include <cstring>

#include "gram_fixture.h"
#include "parser/gram_maint.h"
#include "parser/treefuncs.h"

namespace {

// Parses statement texts through the GramTest helpers and inspects what comes back. The first test
// takes three statements from one text, checks each node's tag before casting it, then clones two
// of them and compares their fields again. The second gives errors_of one malformed text at a time
// and compares the full list of error numbers.
TEST_F(GramTest, VocableStatementsBuildTheirNodes) {
  const char *text = "LOAD VOCABLE TABLE 'zoo'; RECOMPILE VOCABLE TABLE 'Zoo$1'; "
                     "recompile vocable table 'z' auto load";
  List *l = parse(text);
  ASSERT_EQ(length(l), 3) << error_texts();
  Node *n0 = static_cast<Node *>(nth(0, l)), *n1 = static_cast<Node *>(nth(1, l)),
       *n2 = static_cast<Node *>(nth(2, l));
  ASSERT_TRUE(is_a(n0, T_LoadVocableStmt));
  ASSERT_TRUE(is_a(n1, T_CompileVocableStmt));
  ASSERT_TRUE(is_a(n2, T_CompileVocableStmt));
  auto *ld = reinterpret_cast<LoadVocableStmt *>(n0);
  auto *c1 = reinterpret_cast<CompileVocableStmt *>(n1);
  auto *c2 = reinterpret_cast<CompileVocableStmt *>(n2);
  EXPECT_STREQ(ld->file, "zoo");
  EXPECT_STREQ(c1->file, "Zoo$1");
  EXPECT_EQ(c1->auto_load, 0);
  EXPECT_STREQ(c2->file, "z");
  EXPECT_EQ(c2->auto_load, 1);
  // Offsets count bytes from the start of the whole text and the end is exclusive: the span is 0
  // to 24, which leaves out the semicolon.
  EXPECT_EQ(std::string(text + ld->start_offset, text + ld->end_offset), "LOAD VOCABLE TABLE 'zoo'");

  auto *c = reinterpret_cast<CompileVocableStmt *>(clone_node(curr_mem(), n2));
  ASSERT_NE(c, nullptr);
  EXPECT_NE(c->file, c2->file) << "the text is copied, not shared";
  EXPECT_STREQ(c->file, "z");
  EXPECT_EQ(c->auto_load, 1);
  auto *cl = reinterpret_cast<LoadVocableStmt *>(clone_node(curr_mem(), n0));
  ASSERT_NE(cl, nullptr);
  EXPECT_STREQ(cl->file, "zoo");
}

TEST_F(GramTest, VocableSyntaxErrors) {
  const char *bad[] = {
      "LOAD VOCABLE TABLE zoo",
      "LOAD VOCABLE 'zoo'",
      "LOAD VOCABLE TABLE 'zoo' AUTO LOAD",
      "RECOMPILE VOCABLE TABLE 'zoo' AUTO",
      "RECOMPILE VOCABLE TABLE 'zoo' LOAD",
      "RECOMPILE TABLE 'zoo'",
  };
  // The whole vector is compared, so a second error from the same text fails the case too.
  for (const char *sql : bad) EXPECT_EQ(errors_of(sql), std::vector<int>{1009}) << sql;
}

}  // namespace
