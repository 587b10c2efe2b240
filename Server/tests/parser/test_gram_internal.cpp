// Texts the server parses on its own: optimizer hints, full-text search
// patterns and row-policy conditions each go through their own start symbol
// and can never carry a statement; plus the XML call forms and SELECT INTO.
#include "gram_fixture.h"

#include "parser/gram_hint.h"

namespace {

std::string dump_hint(const void *p) {
  auto h = static_cast<const AssistantStmt *>(p);
  std::string s = "HINT{" + std::to_string(h->hint);
  if (h->tables) s += " tables=" + dump_names(h->tables);
  if (h->indexes) s += " idx=" + dump_names(h->indexes);
  return s + "}";
}

std::string dump_pattern(const void *p) {
  auto t = static_cast<const TextPattern *>(p);
  switch (t->op) {
    case 't': return static_cast<const char *>(t->left);
    case '[': return std::string("[") + static_cast<const char *>(t->left) + "]";
    default:
      return "(" + dump_node(t->left) + " " + static_cast<char>(t->op) + " " + dump_node(t->right) + ")";
  }
}

const bool registered_internal = gram_dump_register(T_AssistantStmt, dump_hint) &&
                        gram_dump_register(T_TextPattern, dump_pattern);

class InternalText : public GramTest {
 protected:
  // The dump of what parse_str returns for text, or "ERR <n>" with the
  // numbers of the recorded errors.
  std::string parsed(const std::string &text, int mode) {
    clear_parse_errors();
    try {
      List *l = parse_str(text.c_str(), 0, mode);
      return dump_list(l);
    } catch (const ZPEx &e) {
      std::string s = "ERR " + std::to_string(e.number);
      for (int n : error_codes()) s += " " + std::to_string(n);
      return s;
    }
  }
};

TEST_F(InternalText, HintItemsGiveTheirCodesAndLists) {
  struct Case {
    const char *text, *want;
  } cases[] = {
      {"ALL_ROWS", "[HINT{1}]"},
      {"first_rows choose rule result_cache", "[HINT{2},HINT{3},HINT{4},HINT{5}]"},
      {"FULL(t)", "[HINT{6 tables=[T]}]"},
      {"INDEX(s.t ix)", "[HINT{7 tables=[S.T] idx=[IX]}]"},
      {"NOINDEX(t ix)", "[HINT{8 tables=[T] idx=[IX]}]"},
      {"INDEX_JOIN(a, b)", "[HINT{9 tables=[A,B]}]"},
      {"INDEX_ASC INDEX_DESC INDEX_FSS", "[HINT{10},HINT{11},HINT{12}]"},
      {"USE_HASH(a,b)", "[HINT{13 tables=[A,B]}]"},
      {"CACHE NOCACHE PARALLEL APPEND NOAPPEND ORDERD",
       "[HINT{14},HINT{15},HINT{16},HINT{17},HINT{18},HINT{19}]"},
      // a hint comment's text as the SELECT keeps it, and the caller's final ';'
      {" full(t) index(t ix) ", "[HINT{6 tables=[T]},HINT{7 tables=[T] idx=[IX]}]"},
      {"FULL(t);", "[HINT{6 tables=[T]}]"},
  };
  for (auto &c : cases) EXPECT_EQ(parsed(c.text, PARSE_STR_HINTS), c.want) << c.text;
  // '@' '(' names ')' gives the bare name list: its elements are names, not nodes
  List *l = parse_str("@(a, b)", 0, PARSE_STR_HINTS);
  ASSERT_EQ(length(l), 2);
  EXPECT_STREQ(static_cast<const char *>(nth(0, l)), "A");
  EXPECT_STREQ(static_cast<const char *>(nth(1, l)), "B");
}

TEST_F(InternalText, TextPatternsGroupAsTheOperatorsSay) {
  struct Case {
    const char *text, *want;
  } cases[] = {
      {"a | b & c", "((A | B) & C)"},
      {"a , b & c", "((A & B) & C)"},
      {"a - b & c", "(A ^ (B & C))"},
      {"a & b - c", "((A & B) ^ C)"},
      {"a - b - c", "((A ^ B) ^ C)"},
      {"a ^ b", "(A ^ B)"},
      {"(a - b) & c", "((A ^ B) & C)"},
      {"[select] | 12 | 1.5", "(([SELECT] | 12) | 1.5)"},
      {"word;", "WORD"},
  };
  for (auto &c : cases) EXPECT_EQ(parsed(c.text, PARSE_STR_TEXT_PATTERN), std::string("[") + c.want + "]") << c.text;
}

TEST_F(InternalText, ConditionIsOneExpression) {
  EXPECT_EQ(parsed("a = 1 AND b > 2", PARSE_STR_CONDITION), "[AND((A = 1),(B > 2))]");
  EXPECT_EQ(parsed("owner = USER;", PARSE_STR_CONDITION), "[(OWNER = CURRENT_USER)]");
}

// Whatever follows the one item, a second statement above all, is a syntax
// error that fails the whole text: nothing of it is returned.
TEST_F(InternalText, NothingButOneItemIsAccepted) {
  struct Case {
    const char *text;
    int mode;
  } cases[] = {
      {"FULL(t); DROP TABLE t", PARSE_STR_HINTS},
      {"FULL(t); SELECT 1", PARSE_STR_HINTS},
      {"FULL(t);;", PARSE_STR_HINTS},
      {"SELECT 1", PARSE_STR_HINTS},
      {"HINT FULL(t)", PARSE_STR_HINTS},
      {"", PARSE_STR_HINTS},
      {"a; DELETE FROM t", PARSE_STR_TEXT_PATTERN},
      {"a b", PARSE_STR_TEXT_PATTERN},
      {"", PARSE_STR_TEXT_PATTERN},
      {"1 = 1; DROP TABLE t", PARSE_STR_CONDITION},
      {"1 = 1) OR (1 = 1", PARSE_STR_CONDITION},
      {"1 = 1 UNION SELECT 1", PARSE_STR_CONDITION},
      {"SELECT 1", PARSE_STR_CONDITION},
      {"", PARSE_STR_CONDITION},
  };
  // (an expression may resume after its error and record a second one; the
  // text fails all the same)
  for (auto &c : cases) EXPECT_EQ(parsed(c.text, c.mode).substr(0, 11), "ERR 90 1009") << c.text;
}

// The hint and pattern grammars are not reachable from a client text or from
// a statement text of the server.
TEST_F(InternalText, StatementTextsCannotReachTheInternalGrammars) {
  EXPECT_EQ(errors_of("HINT FULL(t)"), std::vector<int>{1009});
  EXPECT_EQ(errors_of("LEXER a & b"), std::vector<int>{1009});
  EXPECT_EQ(parsed("FULL(t)", PARSE_STR_STMTS), "ERR 90 1009");
  EXPECT_EQ(parsed("SELECT 1; SELECT 2", PARSE_STR_STMTS), "[SELECT{[1]},SELECT{[2]}]");
}

TEST_F(GramTest, XmlFormsAndSelectIntoMatchExpectedDumps) {
  expect_trees("gram_internal.txt", 10);
}

TEST_F(GramTest, XmlAndIntoSyntaxErrors) {
  const char *bad[] = {
      "SELECT XMLQUERY('/a' PASSING d)",            // RETURNING CONTENT is required
      "SELECT XMLEXISTS('/a')",                     // PASSING is required
      "SELECT XMLFOREST()",                         // at least one item
      "SELECT XMLELEMENT(e, XMLATTRIBUTES(a), b, c)",
      "SELECT XMLFOREST(a + 1)",                    // an expression needs its name
      "SELECT a INTO FROM t",
      "SELECT a BULK INTO x FROM t",
  };
  for (const char *sql : bad) EXPECT_EQ(errors_of(sql), std::vector<int>{1009}) << sql;
}

}  // namespace
