// The grammar of CHECK TABLE: its node with the table names as written
// (identifiers folded like every name), its copy, and the texts it refuses.
#include "gram_fixture.h"
#include "parser/gram_maint.h"
#include "parser/treefuncs.h"

namespace {

std::vector<std::string> names(const List *l) {
  std::vector<std::string> v;
  foreach_cell(c, const_cast<List *>(l)) v.emplace_back(static_cast<const char *>(lfirst(c)));
  return v;
}

TEST_F(GramTest, CheckTableKeepsTheNamesInOrderAndCopiesThem) {
  List *l = parse("CHECK TABLE t1, \"Mixed\", t1");
  ASSERT_EQ(length(l), 1) << error_texts();
  ASSERT_EQ(curr_thd()->parse_errs, nullptr) << error_texts();
  Node *n = static_cast<Node *>(lfirst(l));
  ASSERT_TRUE(is_a(n, T_CheckTabStmt));
  auto *c = reinterpret_cast<CheckTabStmt *>(n);
  const std::vector<std::string> want = {"T1", "Mixed", "T1"};
  EXPECT_EQ(names(c->tables), want);

  auto *copy = reinterpret_cast<CheckTabStmt *>(clone_node(curr_mem(), n));
  ASSERT_NE(copy, nullptr);
  ASSERT_TRUE(is_a(copy, T_CheckTabStmt));
  EXPECT_EQ(names(copy->tables), want);
  EXPECT_NE(lfirst(copy->tables), lfirst(c->tables)) << "the names are copied, not shared";
}

TEST_F(GramTest, CheckTableSyntaxErrors) {
  const char *bad[] = {"CHECK TABLE", "CHECK t", "CHECK TABLE t,", "CHECK TABLE (t)"};
  for (const char *sql : bad) EXPECT_EQ(errors_of(sql), std::vector<int>{1009}) << sql;
}

}  // namespace
