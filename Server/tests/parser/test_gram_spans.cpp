// Spans the grammar gives expressions and statements, and the positions of
// syntax and grammar errors. Every reduction combines the locations of its
// parts, so a change to how locations are carried or to the expression rules
// shows here first. Expected spans are written as the text they cover; the
// positions (line and column) are worked out from that text by hand-written
// rules, independently of the lexer.
#include <string>
#include <vector>

#include "gram_fixture.h"
#include "parser/gram_dml.h"
#include "parser/gram_nodes.h"

namespace gram_spans_test {

// Line and column of a byte offset of an ASCII text, in the lexer's form.
uint32_t pos_at(const std::string &text, size_t off) {
  uint32_t line = 0, col = 0;
  for (size_t i = 0; i < off; i++) {
    if (text[i] == '\n') {
      ++line;
      col = 0;
    } else {
      ++col;
    }
  }
  return lex_pos(line, col);
}

struct Span {
  int32_t start, end;
  uint32_t start_pos, end_pos;
};

// The span of the n-th occurrence (from 1) of part in text.
Span span_of(const std::string &text, const std::string &part, int n = 1) {
  size_t at = std::string::npos;
  for (int i = 0; i < n; i++) at = text.find(part, at == std::string::npos ? 0 : at + 1);
  if (at == std::string::npos) return {-1, -1, 0, 0};
  return {static_cast<int32_t>(at), static_cast<int32_t>(at + part.size()), pos_at(text, at),
          pos_at(text, at + part.size())};
}

std::string show(const Span &s) {
  return std::to_string(s.start) + "-" + std::to_string(s.end) + " pos " + std::to_string(s.start_pos >> 16) + ":" +
         std::to_string(s.start_pos & 0xFFFF) + "-" + std::to_string(s.end_pos >> 16) + ":" +
         std::to_string(s.end_pos & 0xFFFF);
}

std::string show_node(const void *n) {
  const auto *l = static_cast<const LocNode *>(n);
  return show({l->start_offset, l->end_offset, static_cast<uint32_t>(l->start_pos), static_cast<uint32_t>(l->end_pos)});
}

// Each value of a one-row VALUES list spans its whole text, parentheses and
// signs included (the value rules relocate what they pass up); the first
// row's values are listed with the text each one covers.
TEST_F(GramTest, ValuesOfEveryLiteralKindSpanTheirText) {
  struct Case {
    std::string sql;
    std::vector<std::string> spans;  // one per value, in order
    std::vector<std::string> dump;   // the value's dump, as a check of what was parsed
  };
  const std::vector<Case> cases = {
      {"INSERT INTO t VALUES (1, -1, - 1, +1, 2147483648, 1.5, -1.5e3, .25)",
       {"1", "-1", "- 1", "+1", "2147483648", "1.5", "-1.5e3", ".25"},
       {"1", "(- 1)", "(- 1)", "1", "N2147483648", "N1.5", "(- N1.5e3)", "N.25"}},
      {"INSERT INTO t VALUES ('a''b', X'0A', TRUE, FALSE, NULL)",
       {"'a''b'", "X'0A'", "TRUE", "FALSE", "NULL"},
       {"'a'b'", "X'0A'", "{BOOLEAN,-1}TRUE", "{BOOLEAN,-1}FALSE", "NULL"}},
      {"INSERT INTO t VALUES (DATE '2001-02-03', TIMESTAMP '2001-02-03 04:05:06', TIME '04:05:06')",
       {"DATE '2001-02-03'", "TIMESTAMP '2001-02-03 04:05:06'", "TIME '04:05:06'"},
       {"", "", ""}},
      {"INSERT INTO t VALUES (INTERVAL '1' DAY, INTERVAL -3 DAY, INTERVAL '-1-2' YEAR TO MONTH)",
       {"INTERVAL '1' DAY", "INTERVAL -3 DAY", "INTERVAL '-1-2' YEAR TO MONTH"},
       {"", "", ""}},
      {"INSERT INTO t VALUES ((1), ((1 + 2)), (1) * (2), -(-(1)), 1 + -2, 2 * (3 - 4) / 5)",
       {"(1)", "((1 + 2))", "(1) * (2)", "-(-(1))", "1 + -2", "2 * (3 - 4) / 5"},
       {"", "", "", "", "", ""}},
      {"INSERT INTO t VALUES (1 = 1, NOT TRUE, 1 IS NULL, (1 < 2) AND (2 < 3), DEFAULT)",
       {"1 = 1", "NOT TRUE", "1 IS NULL", "(1 < 2) AND (2 < 3)", ""},
       {"", "", "", "", ""}},
      {"INSERT INTO t VALUES (\n  1,\n    -2 ,(\n3))",
       {"1", "-2", "(\n3)"},
       {"1", "(- 2)", "3"}},
  };
  for (const Case &c : cases) {
    int rc = 0;
    List *l = parse(c.sql, &rc);
    ASSERT_EQ(rc, 0) << c.sql << "\n" << error_texts();
    ASSERT_EQ(curr_thd()->parse_errs, nullptr) << c.sql << "\n" << error_texts();
    ASSERT_EQ(length(l), 1) << c.sql;
    auto *ins = static_cast<InsertStmt *>(lfirst(l));
    ASSERT_EQ(ins->tag, T_InsertStmt) << c.sql;
    ASSERT_EQ(length(ins->values), 1) << c.sql;
    List *row = static_cast<List *>(lfirst(ins->values));
    ASSERT_EQ(length(row), static_cast<int>(c.spans.size())) << c.sql;
    size_t i = 0;
    foreach_cell(v, row) {
      const std::string &part = c.spans[i];
      const Node *n = static_cast<const Node *>(lfirst(v));
      if (part.empty()) {
        EXPECT_EQ(n, nullptr) << c.sql << " value " << i;
      } else {
        ASSERT_NE(n, nullptr) << c.sql << " value " << i;
        if (!c.dump[i].empty()) {
          EXPECT_EQ(dump_node(n), c.dump[i]) << c.sql << " value " << i;
        }
        ASSERT_TRUE(node_has_loc(n)) << c.sql << " value " << i;
        EXPECT_EQ(show_node(n), show(span_of(c.sql, part))) << c.sql << " value " << i << ": " << part;
      }
      ++i;
    }
  }
}

// A statement spans its first word to its last token, also when it ends in
// optional clauses left out (empty rules sit at the end of the symbol below
// them) and when it runs over several lines.
TEST_F(GramTest, StatementsEndAtTheirLastTokenThroughEmptyRules) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"INSERT INTO t VALUES (1)", "INSERT INTO t VALUES (1)"},
      {"  INSERT INTO t\n VALUES (1) ;", "INSERT INTO t\n VALUES (1)"},
      {"DELETE FROM t\n\n", "DELETE FROM t"},
      {"UPDATE t SET a = 1\n  WHERE b = 2", "UPDATE t SET a = 1\n  WHERE b = 2"},
  };
  for (const auto &[sql, part] : cases) {
    int rc = 0;
    List *l = parse(sql, &rc);
    ASSERT_EQ(rc, 0) << sql << "\n" << error_texts();
    ASSERT_EQ(length(l), 1) << sql;
    EXPECT_EQ(show_node(lfirst(l)), show(span_of(sql, part))) << sql;
  }
}

// Bad texts: the error recorded, its message and its position. A syntax
// error sits on the offending token (its start to the lexer's cursor), with
// both positions at the end of the token before it; a grammar rule's own
// error covers the rule's text. After a whole value only AND and OR go on
// with it and only ',' and ')' end it, so a stray word there lists those
// four (in the order of their symbols); where more than four tokens could
// follow, the message names the unexpected one alone.
TEST_F(GramTest, BadTextsReportTheirErrorAtTheOffendingPlace) {
  struct Case {
    std::string sql;
    int error;
    std::string message;  // the whole recorded text, when given
    std::string at;       // the text the error covers (its n-th occurrence); empty: the end of the text
    int nth;
    std::string before;   // syntax errors: the token before the offending one (its n-th occurrence)
    int before_nth;
  };
  const std::string exp = "期待符号: syntax error, unexpected ";
  const std::string after_value = ", expecting AND or OR or ')' or ','";
  const std::vector<Case> cases = {
      {"INSERT INTO t VALUES (1,)", 1009, exp + "')'", ")", 1, ",", 1},
      {"INSERT INTO t VALUES (1 2)", 1009, exp + "ICONST", "2", 1, "1", 1},
      {"INSERT INTO t VALUES (- , 1)", 1009, exp + "','", ",", 1, "-", 1},
      {"INSERT INTO t VALUES ((1)\n", 1009, exp + "end of file" + after_value, "", 0, ")", 1},
      {"INSERT INTO t VALUES (1) (2", 1009, exp + "end of file" + after_value, "", 0, "2", 1},
      {"INSERT INTO t VALUES (1 +\n  * 2)", 1009, exp + "'*'", "*", 1, "+", 1},
      {"INSERT INTO t VALUES (1 FROM u)", 1009, exp + "FROM" + after_value, "FROM", 1, "1", 1},
      {"INSERT INTO t VALUES (0, 'a' x)", 1009, exp + "IDENT" + after_value, "x", 1, "'a'", 1},
      {"INSERT INTO t VALUES (1.5, NULL ;", 1009, exp + "';'" + after_value, ";", 1, "NULL", 1},
      {"INSERT INTO t VALUES (1, 2 3)", 1009, exp + "ICONST", "3", 1, "2", 1},
      {"INSERT INTO t VALUES (CAST(1 AS TIMESTAMP(9)))", 0, "", "TIMESTAMP(9)", 1, "", 0},
  };
  for (const Case &c : cases) {
    parse(c.sql);
    std::vector<int> codes = error_codes();
    ASSERT_FALSE(codes.empty()) << c.sql;
    if (c.error != 0) {
      EXPECT_EQ(codes[0], c.error) << c.sql << "\n" << error_texts();
    }
    if (!c.message.empty()) {
      EXPECT_EQ(error_texts(), c.message + "\n") << c.sql;
    }
    const ParseThdState *st = parse_thd_state();
    Span want;
    if (c.at.empty()) {  // at the end of the text
      const auto n = static_cast<int32_t>(c.sql.size());
      want = {n, n, 0, 0};
    } else {
      want = span_of(c.sql, c.at, c.nth);
    }
    if (!c.before.empty()) want.start_pos = want.end_pos = span_of(c.sql, c.before, c.before_nth).end_pos;
    EXPECT_EQ(show({st->err_start_offset, st->err_end_offset, st->err_start_pos, st->err_end_pos}), show(want))
        << c.sql << "\n" << error_texts();
  }
}

}  // namespace gram_spans_test
