// CREATE [PUBLIC] DATABASE LINK parsed into its node, every written form
// and the forms the grammar refuses, and the node's copy and comparison.
#include "gram_fixture.h"
#include "parser/gram_ddl.h"
#include "parser/treefuncs.h"

namespace {

// The texts after pub are printed by position without labels, so their order here must match the
// expected strings; an absent one holds its place as <null>.
std::string dump_link(const void *n) {
  auto c = static_cast<const CreateLinkStmt *>(n);
  return "LINK{pub=" + std::to_string(c->is_public) + "," + str_or(c->link_type) + "," + str_or(c->link) + "," +
         str_or(c->target) + "," + str_or(c->user) + "," + str_or(c->password) + "," + str_or(c->using_str) + "}";
}

// Registered before the tests run, so that tree can print the node.
const bool registered_link = gram_dump_register(T_CreateLinkStmt, dump_link);

// An unquoted link name or type folds to upper case, while the quoted "l1" keeps its case. With
// FOR the CONNECT TO clause may be left out, and the target is then null. The dump has no field
// for OR REPLACE or FORCE, so those rows show only that the words are accepted.
TEST_F(GramTest, CreateLinkForms) {
  struct {
    const char *sql, *want;
  } cases[] = {
      {"CREATE DATABASE LINK l1 CONNECT TO 'd@h:1' USER 'u' IDENTIFIED BY 'p'",
       "LINK{pub=0,<null>,L1,d@h:1,u,p,<null>}"},
      {"CREATE DATABASE LINK L1 CONNECT TO 'd@h:1' USER 'u' IDENTIFIED BY 'p' USING 's'",
       "LINK{pub=0,<null>,L1,d@h:1,u,p,s}"},
      {"CREATE DATABASE LINK L1 FOR mssql CONNECT TO 'd@h:1' USER 'u' IDENTIFIED BY 'p' USING 's'",
       "LINK{pub=0,MSSQL,L1,d@h:1,u,p,s}"},
      {"CREATE DATABASE LINK L1 FOR mssql USER 'u' IDENTIFIED BY 'p' USING 's'",
       "LINK{pub=0,MSSQL,L1,<null>,u,p,s}"},
      {"CREATE PUBLIC DATABASE LINK L1 CONNECT TO 'd@h:1' USER 'u' IDENTIFIED BY 'p'",
       "LINK{pub=1,<null>,L1,d@h:1,u,p,<null>}"},
      {"CREATE OR REPLACE PUBLIC DATABASE LINK L1 CONNECT TO 'd@h:1' USER 'u' IDENTIFIED BY 'p' USING 's'",
       "LINK{pub=1,<null>,L1,d@h:1,u,p,s}"},
      {"CREATE FORCE PUBLIC DATABASE LINK L1 FOR x CONNECT TO 'd@h:1' USER 'u' IDENTIFIED BY 'p' USING 's'",
       "LINK{pub=1,X,L1,d@h:1,u,p,s}"},
      {"CREATE PUBLIC DATABASE LINK \"l1\" FOR x USER 'u' IDENTIFIED BY 'p' USING 's'",
       "LINK{pub=1,X,l1,<null>,u,p,s}"},
  };
  for (auto &c : cases) EXPECT_EQ(tree(c.sql), c.want) << c.sql;
}

// The last text lacks both FOR and CONNECT TO: only a link with FOR may go without a target. Each
// text must give exactly one syntax error.
TEST_F(GramTest, CreateLinkRefusedForms) {
  for (const char *sql : {
           "CREATE OR REPLACE DATABASE LINK L1 CONNECT TO 'd@h:1' USER 'u' IDENTIFIED BY 'p'",  // private: CREATE only
           "CREATE DATABASE LINK L1 CONNECT TO 'd@h:1' USER 'u'",                               // no password
           "CREATE DATABASE LINK L1 FOR x CONNECT TO 'd@h:1' USER 'u' IDENTIFIED BY 'p'",     // FOR needs USING
           "CREATE DATABASE LINK L1 FOR x USER 'u' IDENTIFIED BY 'p'",
           "CREATE DATABASE LINK L1 CONNECT TO d USER 'u' IDENTIFIED BY 'p'",                   // address is a text
           "CREATE DATABASE LINK L1 USER 'u' IDENTIFIED BY 'p' USING 's'",
       })
    EXPECT_EQ(errors_of(sql), std::vector<int>{1009}) << sql;
}

TEST_F(GramTest, CreateLinkCopiesAndCompares) {
  // Every optional clause is written so that no text field is null; two null pointers would be
  // equal and fail the sharing checks below.
  List *l = parse("CREATE PUBLIC DATABASE LINK L1 FOR x CONNECT TO 'd@h:1' USER 'u' IDENTIFIED BY 'p' USING 's'");
  ASSERT_EQ(length(l), 1) << error_texts();
  auto *orig = static_cast<CreateLinkStmt *>(lfirst(l));
  auto *copy = reinterpret_cast<CreateLinkStmt *>(clone_node(curr_mem(), reinterpret_cast<Node *>(orig)));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(dump_link(copy), dump_link(orig));
  EXPECT_NE(copy->password, orig->password) << "texts are copied, not shared";
  EXPECT_NE(copy->target, orig->target);
  EXPECT_TRUE(equal(copy, orig));
  // The edit is made in place in the copy's own buffer. Were the text shared, the source would
  // change with it and the two would still compare equal.
  copy->password[0] = 'q';
  EXPECT_FALSE(equal(copy, orig)) << "the password takes part in the comparison";
  // Restoring the letter leaves is_public, 1 in the source, as the only difference for the last
  // check.
  copy->password[0] = 'p';
  copy->is_public = 0;
  EXPECT_FALSE(equal(copy, orig));
}

}  // namespace
