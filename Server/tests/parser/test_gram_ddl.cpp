// The DDL conventions: DROP of the named objects and COMMENT ON parsed into
// their trees, and the value conversions of the shared optional clauses.
#include "gram_fixture.h"
#include "parser/gram_build.h"
#include "parser/gram_ddl.h"

namespace {


std::string dump_drop(const void *n) {
  auto d = static_cast<const DropStmt *>(n);
  return "DROP{" + std::to_string(d->drop_kind) + "," + str_or(d->name) + ",if=" + std::to_string(d->if_exists) +
         ",casc=" + std::to_string(d->cascade) + ",purge=" + std::to_string(d->purge) +
         ",keep=" + std::to_string(d->keep_table) + ",par=" + std::to_string(d->parallel) +
         ",dml=" + std::to_string(d->dml_flags) + "}";
}

std::string dump_comment(const void *n) {
  auto c = static_cast<const CommentStmt *>(n);
  return "COMMENT{" + std::to_string(c->object_kind) + "," + str_or(c->object) + ",'" + str_or(c->comment) + "'}";
}

const bool registered_ddl = gram_dump_register(T_DropStmt, dump_drop) &&
                        gram_dump_register(T_CommentStmt, dump_comment) &&
                        gram_known_errors_add({380, ERR_BIT_STR});

TEST_F(GramTest, DdlTreesMatchExpectedDumps) {
  expect_trees("gram_ddl.txt", 40);
}

TEST_F(GramTest, DdlCorpusParsesCleanly) {
  EXPECT_GT(expect_corpus("gram_ddl_corpus.txt", {T_DropStmt, T_CommentStmt}), 20);
}

TEST_F(GramTest, DropFunctionAndProcedureGiveTheSameNode) {
  EXPECT_EQ(tree("DROP FUNCTION S.F CASCADE"), tree("DROP PROCEDURE S.F CASCADE"));
  EXPECT_EQ(tree("DROP SNAPSHOT M KEEP TABLE"), tree("DROP MATERIALIZED VIEW M KEEP TABLE"));
}

TEST_F(GramTest, DropTableLocationAndFilterReset) {
  // the statement's span is that of its text; the location words of the node
  // are set by the rule as well as by the statement list
  List *l = parse("DROP TABLE T CASCADE CONSTRAINTS");
  ASSERT_EQ(length(l), 1);
  auto d = static_cast<const DropStmt *>(lfirst(l));
  EXPECT_EQ(d->start_offset, 0);
  EXPECT_EQ(d->end_offset, 32);
  EXPECT_EQ(d->drop_kind, DROP_TABLE);
  EXPECT_EQ(d->cascade, 1);

  // a filtered keyword names the table after DROP TABLE; the filter ends
  // with the DROP, so the next statement reads the word as a keyword again
  char filter[] = ",ORDER,LEVEL,";
  dbc.keyword_filter = filter;
  l = parse("DROP TABLE order; SET TRANSACTION ISOLATION LEVEL READ COMMITTED");
  dbc.keyword_filter = nullptr;
  ASSERT_EQ(length(l), 2) << error_texts();
  EXPECT_EQ(dump_node(nth(0, l)), "DROP{4,ORDER,if=0,casc=0,purge=0,keep=0,par=0,dml=0}");
  EXPECT_EQ(curr_thd()->parse_errs, nullptr) << error_texts();
  // without the filter the reserved word cannot name a table
  EXPECT_EQ(errors_of("DROP TABLE order"), std::vector<int>{1009});
}

TEST_F(GramTest, DdlSyntaxErrors) {
  for (const char *sql : {"DROP TABLE", "DROP TABLE IF T", "DROP CURSOR C", "DROP INDEX I CASCADE",
                          "DROP ROLE R CASCADE", "DROP TABLE T CONSTRAINTS", "COMMENT ON T IS 'x'",
                          "COMMENT ON TABLE T IS 5", "COMMENT ON PUBLIC T IS 'x'", "DROP DATABASE LINK"})
    EXPECT_EQ(errors_of(sql), std::vector<int>{1009}) << sql;
}

// ---- the value conversions of the shared clauses ---------------------------------------

TEST_F(GramTest, ParallelPairPacksLowAndHigh) {
  TokLoc loc{};
  EXPECT_EQ(parallel_pair(4, 2, loc), 0x00020004);
  EXPECT_EQ(parallel_pair(32767, 32767, loc), 0x7FFF7FFF);
  EXPECT_EQ(curr_thd()->parse_errs, nullptr);
  // a degree that would spill into the other half, or make the word
  // negative (where -1 means PARALLEL without a degree), is a range error
  for (auto [lo, hi] : {std::pair{65536, 1}, {70000, 2}, {1, 32768}, {65535, 65535}}) {
    clear_parse_errors();
    EXPECT_EQ(parallel_pair(lo, hi, loc), 1) << lo << "," << hi;
    EXPECT_EQ(error_codes(), std::vector<int>{380}) << lo << "," << hi;
  }
}

TEST_F(GramTest, TerminatorLiteralsDecodeInPlace) {
  TokLoc loc{};
  char hex_odd[] = "abc";
  EXPECT_EQ(std::string(hex_terminator(hex_odd)), std::string("\x0A\xBC"));
  char hex_even[] = "0D0a";
  EXPECT_EQ(std::string(hex_terminator(hex_even)), std::string("\r\n"));
  char hex_one[] = "F";
  EXPECT_EQ(std::string(hex_terminator(hex_one)), std::string("\x0F"));

  char bits16[] = "0000000100000010";
  EXPECT_EQ(std::string(bit_terminator(bits16, loc)), std::string("\x01\x02"));
  char bits3[] = "101";
  EXPECT_EQ(std::string(bit_terminator(bits3, loc)), std::string("\x05"));
  char bits9[] = "101111100";
  EXPECT_EQ(std::string(bit_terminator(bits9, loc)), std::string("\x01\x7C"));
  EXPECT_EQ(curr_thd()->parse_errs, nullptr);
  char bad[] = "0120";
  bit_terminator(bad, loc);
  EXPECT_EQ(error_codes(), std::vector<int>{ERR_BIT_STR});
}

TEST_F(GramTest, EndNameClosesTheUnitByItsTail) {
  struct Case {
    const char *unit, *end;
    bool ok;
  } cases[] = {
      {"S.P", "P", true},     {"S.P", "s.p", true}, {"S.P", "X.P", false}, {"S.P", "Q", false},
      {"SHOP", "P", true},    {"P", "S.P", false},  {"P", "", true},       {"S.P", "S.P", true},
  };
  for (auto &c : cases) EXPECT_EQ(end_name_matches(c.unit, c.end), c.ok) << c.unit << " / " << c.end;

  TokLoc loc{3, lex_pos(0, 3), 20, lex_pos(0, 20)};
  check_end_name("S.P", nullptr, 575, loc);
  check_end_name("S.P", "p", 575, loc);
  EXPECT_EQ(curr_thd()->parse_errs, nullptr);
  check_end_name("S.P", "Q", 575, loc);
  ASSERT_NE(curr_thd()->parse_errs, nullptr);
  EXPECT_STREQ(curr_thd()->parse_errs->text, "包开始名S.P与结束名Q不一致");
  EXPECT_EQ(parse_thd_state()->err_start_offset, 3);
  EXPECT_EQ(parse_thd_state()->err_end_offset, 20);
}

TEST_F(GramTest, NullDefaultStoresNoExpression) {
  EXPECT_EQ(default_expr(N(const_null())), nullptr);
  Node *one = N(const_int(1));
  EXPECT_EQ(default_expr(one), one);
  EXPECT_EQ(default_expr(nullptr), nullptr);
}

TEST_F(GramTest, IntegerTexts) {
  EXPECT_STREQ(int_text(-5), "-5");
  EXPECT_STREQ(int_text(2147483647), "2147483647");
  EXPECT_STREQ(int_text(-2147483647), "-2147483647");
}

}  // namespace
