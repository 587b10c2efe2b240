// The grammar of GET LOB: its node, its span, its copy, and the texts it
// refuses.
#include <cstring>

#include "gram_fixture.h"
#include "parser/gram_maint.h"
#include "parser/treefuncs.h"

namespace {

TEST_F(GramTest, GetLobBuildsItsNode) {
  const char *text = "SELECT 1; GET LOB 'CEDABAAEAAMA=' OFFSET 70000 LIMIT 0";
  List *l = parse(text);
  ASSERT_EQ(length(l), 2) << error_texts();
  Node *n = static_cast<Node *>(lfirst(lnext(l)));
  ASSERT_TRUE(is_a(n, T_GetLobStmt));
  auto *g = reinterpret_cast<GetLobStmt *>(n);
  EXPECT_STREQ(g->lob_ref, "CEDABAAEAAMA=");
  EXPECT_EQ(g->offset, 70000);
  EXPECT_EQ(g->limit, 0);
  // The statement's own text is cut out of the request by its span.
  EXPECT_EQ(std::string(text + g->start_offset, text + g->end_offset),
            " GET LOB 'CEDABAAEAAMA=' OFFSET 70000 LIMIT 0");

  auto *c = reinterpret_cast<GetLobStmt *>(clone_node(curr_mem(), n));
  ASSERT_NE(c, nullptr);
  EXPECT_NE(c->lob_ref, g->lob_ref) << "the text is copied, not shared";
  EXPECT_STREQ(c->lob_ref, g->lob_ref);
  EXPECT_EQ(c->offset, 70000);
  EXPECT_EQ(c->start_offset, 0) << "copies carry no span";
}

TEST_F(GramTest, GetLobSyntaxErrors) {
  const char *bad[] = {
      "GET LOB 'x' OFFSET 1",
      "GET LOB 'x' LIMIT 1 OFFSET 1",
      "GET LOB x OFFSET 1 LIMIT 1",
      "GET LOB 'x' OFFSET -1 LIMIT 1",
      "GET LOB 'x' OFFSET 1 LIMIT 1.5",
      "GET 'x' OFFSET 1 LIMIT 1",
      "BEGIN GET LOB 'x' OFFSET 1 LIMIT 1 END",
  };
  for (const char *sql : bad) EXPECT_EQ(errors_of(sql), std::vector<int>{1009}) << sql;
}

}  // namespace
