// The analysis entry points: request parsing with its refusals and error
// lists, parse_and_plan's null results and what it puts back, and the
// dependencies of prepared statements.
#include "analyze_fixture.h"

#include "sql/analyze_entry.h"

namespace analyze_entry_test {

using namespace analyze_test;

class EntryTest : public ::testing::Test, public AnalyzeEnv {
 protected:
  void SetUp() override { setup(); }
  void TearDown() override { teardown(); }
};

TEST_F(EntryTest, RequestErrorsKeepTheCallersList) {
  ParseErr *mine = add_parse_error(ERR_EXPECT_SYMBOL, "earlier");
  EXPECT_EQ(raised([&] { parse_request(&dbc, ""); }), ERR_PARSE);
  EXPECT_EQ(curr_thd()->parse_errs, mine);
  EXPECT_EQ(mine->next, nullptr);
  EXPECT_EQ(curr_thd()->parse_pos, 0);  // the main line carries no position
  // a syntax error's entries follow the caller's
  EXPECT_EQ(raised([&] { parse_request(&dbc, "SELECT 1 1"); }), ERR_PARSE);
  ASSERT_EQ(curr_thd()->parse_errs, mine);
  ASSERT_NE(mine->next, nullptr);
  EXPECT_EQ(mine->next->pos, 8);  // line 1, column 9
  EXPECT_EQ(err_row(ERR_EXPECT_SYMBOL)->code, err_row(ERR_PARSE)->code);
  // a request that parses gives the list back unchanged
  parse_request(&dbc, "SELECT 1");
  EXPECT_EQ(curr_thd()->parse_errs, mine);
}

TEST_F(EntryTest, TsqlSessionsAreRefusedBeforeLexing) {
  dbc.language = 1;
  EXPECT_EQ(raised([&] { parse_request(&dbc, "SELECT ("); }), ERR_NOT_SUPPORT_TSQL);
  EXPECT_EQ(curr_thd()->parse_errs, nullptr);
  // even a text the lexer would refuse
  EXPECT_EQ(raised([&] { parse_request(&dbc, "SELECT 'open"); }), ERR_NOT_SUPPORT_TSQL);
  EXPECT_EQ(raised([] { parse_str("SELECT 1", 0, 1); }), ERR_NOT_SUPPORT_TSQL);
}

TEST_F(EntryTest, ParseAndPlanReturnsNullAndPutsBack) {
  Thd *t = curr_thd();
  MemCtx *mem = t->curr_mem;
  const char *text = "outer statement";
  t->stmt_text = text;
  ParseErr *mine = add_parse_error(ERR_EXPECT_SYMBOL, "earlier");
  char bad[] = "SELECT * FROM";
  EXPECT_EQ(parse_and_plan(mem, bad, false, true), nullptr);
  EXPECT_EQ(t->err_no, ERR_PARSE);
  EXPECT_EQ(t->err_level, ZP_ERROR);
  EXPECT_EQ(t->curr_mem, mem);
  EXPECT_EQ(t->stmt_text, text);
  EXPECT_EQ(t->parse_errs, mine);
  EXPECT_EQ(mine->next, nullptr);
  // a statement that is not DML gives no plan and leaves the slot as it was
  t->err_level = 0;
  t->err_no = 0;
  char commit[] = "COMMIT";
  EXPECT_EQ(parse_and_plan(mem, commit, false, true), nullptr);
  EXPECT_EQ(t->err_no, 0);
  // DML is analysed and planned: here, without a system database, its
  // analysis fails at DUAL, and the error stays in the slot
  char sel[] = "SELECT 1";
  EXPECT_EQ(parse_and_plan(mem, sel, true, false), nullptr);
  EXPECT_EQ(t->err_no, ERR_NO_SYS_DB);
  char prep[] = "PREPARE p AS SELECT 1";
  EXPECT_EQ(parse_and_plan(mem, prep, true, false), nullptr);
  EXPECT_EQ(t->curr_mem, mem);
}

TEST_F(EntryTest, PreparedStatementDependencies) {
  Query *q = new_query();
  q->prepare_type = PREP_PLANNED;
  parse_collect_prepare_dep_obj(q, 2, 1048577, true);
  parse_collect_prepare_dep_obj(q, 2, 1048577, true);
  ASSERT_EQ(q->dep_objects.count, 1);
  EXPECT_EQ(static_cast<uint64_t>(q->dep_objects[0]), 0x1000000200100001ull);
  parse_collect_prepare_dep_obj(q, 2, 1048577, false);
  ASSERT_EQ(q->dep_objects.count, 2);
  EXPECT_EQ(static_cast<uint64_t>(q->dep_objects[1]), 0x0000000200100001ull);
  // a sub-query records on its parent
  Query *sub = new_query();
  sub->parent = q;
  sub->prepare_type = PREP_PLANNED;
  parse_collect_prepare_dep_obj(sub, 3, 7, true);
  EXPECT_EQ(sub->dep_objects.count, 0);
  EXPECT_EQ(q->dep_objects.count, 3);
  // direct execution records nothing
  Query *direct = new_query();
  parse_collect_prepare_dep_obj(direct, 2, 1048577, true);
  EXPECT_EQ(direct->dep_objects.count, 0);
  // more than one page of entries
  for (int i = 0; i < 300; i++) parse_collect_prepare_dep_obj(q, 5, i, true);
  EXPECT_EQ(q->dep_objects.count, 303);
  EXPECT_EQ(static_cast<uint64_t>(q->dep_objects[302]), (1ull << 60) | (5ull << 32) | 299);
}

}  // namespace analyze_entry_test
