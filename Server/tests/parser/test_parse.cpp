// The parser driver, the parse entries and the statement-list rules.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "charset/charset.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "net/dbc.h"
#include "parser/gram_dml.h"
#include "parser/gram_util.h"
#include "parser/lexer.h"
#include "parser/parse.h"

namespace {

std::vector<std::string> parse_errors() {
  std::vector<std::string> v;
  for (ParseErr *e = curr_thd()->parse_errs; e; e = e->next) v.push_back(e->text);
  return v;
}

class ParseTest : public ::testing::Test {
 protected:
  SessionState dbc{};
  void SetUp() override {
    init_mem_mgr();
    dbc.compat_mode = CMODE_ORACLE;
    dbc.sess_cset = &zp_charset_utf8_general_ci;
    clear_parse_errors();
  }
  void TearDown() override { clear_parse_errors(); }

  // The error number parse_request raises (0 when it returns).
  int request_error(const char *text) {
    try {
      parse_request(&dbc, text);
    } catch (const ZPEx &e) {
      return e.number;
    }
    return 0;
  }

  // Runs the parser itself and returns its result code.
  int raw_parse(const char *text, List **result) {
    LexInfo lex{};
    lex.thd = curr_thd();
    lex.is_request = 1;
    lex.cset = &zp_charset_utf8_general_ci;
    lex.text = lex.cursor = lex.tok_start = text;
    clear_parse_errors();
    *result = nullptr;
    int rc = psql_yyparse(result, &lex);
    parse_thd_state()->kw_filter = 0;
    return rc;
  }
};

TEST_F(ParseTest, EmptyTextsGiveNoStatements) {
  for (const char *text : {"", ";", " ;; ", "-- only a comment", "/* c */ ;"}) {
    List *r = reinterpret_cast<List *>(1);
    EXPECT_EQ(raw_parse(text, &r), 0) << text;
    EXPECT_EQ(r, nullptr) << text;
    EXPECT_TRUE(parse_errors().empty()) << text;
    EXPECT_EQ(request_error(text), ERR_PARSE) << text;
  }
}

TEST_F(ParseTest, SyntaxErrorMessageAndPosition) {
  List *r = nullptr;
  EXPECT_EQ(raw_parse("\n  from", &r), 1);
  auto errs = parse_errors();
  ASSERT_EQ(errs.size(), 1u);
  EXPECT_EQ(errs[0], "期待符号: syntax error, unexpected FROM");
  // reported where the token before the offending one ended: the start,
  // kept as the origin (a position, unlike 0)
  EXPECT_EQ(curr_thd()->parse_errs->pos, ZP_POS_ORIGIN);
  EXPECT_EQ(parse_thd_state()->err_start_offset, 3);
  EXPECT_EQ(parse_thd_state()->err_end_offset, 7);

  EXPECT_EQ(raw_parse(" ;  'x'", &r), 1);
  errs = parse_errors();
  ASSERT_EQ(errs.size(), 1u);
  EXPECT_EQ(errs[0], "期待符号: syntax error, unexpected SCONST");
  EXPECT_EQ(curr_thd()->parse_errs->pos, static_cast<int32_t>(lex_pos(0, 2)));
}

TEST_F(ParseTest, BrokenStatementAfterSeparatorIsDropped) {
  List *r = nullptr;
  // after a ';' the error rule takes the broken statement up to the next ';'
  // and the parse goes on; every broken statement is reported
  EXPECT_EQ(raw_parse("; from 1 ; ; then x ;", &r), 0);
  EXPECT_EQ(r, nullptr);
  auto errs = parse_errors();
  ASSERT_EQ(errs.size(), 2u);
  EXPECT_NE(errs[0].find("unexpected FROM"), std::string::npos);
  EXPECT_NE(errs[1].find("unexpected THEN"), std::string::npos);
  // a broken last statement without its ';' ends the parse
  EXPECT_EQ(raw_parse("; from 1", &r), 1);
  EXPECT_EQ(parse_errors().size(), 1u);
}

TEST_F(ParseTest, RequestFailsWithRecordedErrorsForTheClient) {
  EXPECT_EQ(request_error("select"), ERR_PARSE);
  ASSERT_EQ(parse_errors().size(), 1u);
  EXPECT_EQ(curr_thd()->parse_pos, 0);
  EXPECT_EQ(parse_thd_state()->kw_filter, 0);
  // lexical errors are raised at once with their position
  EXPECT_EQ(request_error("  /* open"), 585);
  EXPECT_EQ(curr_thd()->parse_pos, static_cast<int32_t>(lex_pos(0, 2)));
  EXPECT_EQ(parse_thd_state()->kw_filter, 0);
  // internal texts: mode 1 is refused
  try {
    parse_str("", 0, 1);
    ADD_FAILURE();
  } catch (const ZPEx &e) {
    EXPECT_EQ(e.number, 1277);
  }
}

struct Capture {
  std::string out;
};
void cap_send(SessionState *dbc, const void *data, int len) {
  static_cast<Capture *>(dbc->user_data)->out.append(static_cast<const char *>(data), (size_t)len);
}
void cap_flush(SessionState *) {}
const DBCOps cap_ops = {cap_send, cap_flush};

TEST_F(ParseTest, ClientSeesErrorWithLineAndColumn) {
  EXPECT_EQ(request_error("then ;"), ERR_PARSE);
  clear_parse_errors();
  EXPECT_EQ(request_error(" ;\n  from 1"), ERR_PARSE);
  Capture cap;
  dbc.ops = &cap_ops;
  dbc.user_data = &cap;
  send_err_info(&dbc);
  ASSERT_GT(cap.out.size(), 5u);
  EXPECT_EQ(cap.out[0], 'E');
  std::string text = cap.out.substr(5);
  EXPECT_NE(text.find("语法错误\r\n\t[E"), std::string::npos) << text;
  EXPECT_NE(text.find(" L1 C3] 期待符号: syntax error, unexpected FROM"),
            std::string::npos)
      << text;
}

TEST_F(ParseTest, ParseStrKeepsTheCallersErrorPosition) {
  set_parse_err_pos(5, 9, lex_pos(2, 3), lex_pos(2, 7));
  try {
    parse_str(";", 0, 0);
    ADD_FAILURE();
  } catch (const ZPEx &e) {
    EXPECT_EQ(e.number, ERR_PARSE);
  }
  EXPECT_EQ(parse_thd_state()->err_start_offset, 5);
  EXPECT_EQ(curr_thd()->parse_pos, static_cast<int32_t>(lex_pos(2, 3)));
  clear_parse_err_pos();
}

TEST_F(ParseTest, LongRunOfSeparatorsKeepsTheStackFlat) {
  // Each ';' of an empty statement is shifted and reduced at once, so a long
  // run of separators keeps the stack flat.
  std::string text(50000, ';');
  List *r = nullptr;
  EXPECT_EQ(raw_parse(text.c_str(), &r), 0);
  EXPECT_TRUE(parse_errors().empty());
}

// The statement-list rules, on nodes made directly.
TEST_F(ParseTest, StatementSpans) {
  Node *a = newNode(sizeof(LocNode) + 8, T_SelectStmt);
  Node *b = newNode(sizeof(LocNode) + 8, T_TransactionStmt);
  TokLoc la{0, lex_pos(0, 0), 8, lex_pos(0, 8)};
  List *l = stmt_list_first(a, la);
  ASSERT_EQ(length(l), 1);
  EXPECT_EQ(reinterpret_cast<LocNode *>(a)->end_offset, 8);

  TokLoc semi{8, lex_pos(0, 8), 9, lex_pos(0, 9)};
  TokLoc lb{11, lex_pos(1, 1), 17, lex_pos(1, 7)};
  TokLoc prod{0, lex_pos(0, 0), 17, lex_pos(1, 7)};
  l = stmt_list_append(l, b, semi, lb, prod);
  ASSERT_EQ(length(l), 2);
  const LocNode *nb = reinterpret_cast<LocNode *>(b);
  EXPECT_EQ(nb->start_offset, 9);  // right after the ';'
  EXPECT_EQ(nb->start_pos, static_cast<int32_t>(lex_pos(0, 9)));
  EXPECT_EQ(nb->end_offset, 17);
  EXPECT_EQ(nb->end_pos, static_cast<int32_t>(lex_pos(1, 7)));

  // an empty statement adds nothing
  EXPECT_EQ(stmt_list_append(l, nullptr, semi, lb, prod), l);
  EXPECT_EQ(stmt_list_first(nullptr, la), nullptr);
  // after only empty statements a statement keeps its own span
  Node *c = newNode(sizeof(LocNode), T_SelectStmt);
  List *l2 = stmt_list_append(nullptr, c, semi, lb, prod);
  ASSERT_EQ(length(l2), 1);
  EXPECT_EQ(reinterpret_cast<LocNode *>(c)->start_offset, 11);
  EXPECT_EQ(reinterpret_cast<LocNode *>(c)->end_offset, 17);
}

// A request that is only "? name" is recognised without the grammar; the
// statement list must be the grammar's, byte for byte in every field, in
// each folding mode, and every other text must still reach the grammar.
TEST_F(ParseTest, PreparedCallByNameMatchesTheGrammar) {
  Thd *thd = curr_thd();
  SessionState *saved_conn = thd->conn;
  thd->conn = &dbc;
  struct Case {
    const char *text;
    bool short_form;  // recognised without the grammar
  };
  const Case cases[] = {
      {"? ps", true},          {"?ps", true},           {"  ?   Ps_1  ", true},   {"? bsq_ps0;", true},
      {"? a$b ; ", true},      {"? X9", true},          {"? q(1)", false},        {"? q AS CURSOR c", false},
      {"? q AS CURSOR c RETURN 5", false}, {"? select", false}, {"? \"ps\"", false}, {"\t? ps", false},
      {"? ps\n", false},       {"? ps -- c", false},    {"? ps /* c */", false},  {"? ps; ? pt", false},
      {"? _ps", false},        {"? 1", false},          {"?", false},             {"? ps;;", false},
  };
  const int modes[] = {CMODE_ORACLE, CMODE_POSTGRESQL, CMODE_MYSQL};
  for (int mode : modes) {
    dbc.compat_mode = static_cast<uint8_t>(mode);
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.text) + " mode " + std::to_string(mode));
      LexInfo lex{};
      lex.thd = thd;
      lex.cset = dbc.sess_cset;
      lex.text = lex.cursor = lex.tok_start = c.text;
      int32_t s = -1, e = -1;
      EXPECT_EQ(lex_prepared_call_name(&lex, &s, &e) != nullptr, c.short_form);
      List *fast = nullptr;
      int fast_err = 0;
      try {
        fast = parse_request(&dbc, c.text);
      } catch (const ZPEx &ex) {
        fast_err = ex.number;
      }
      clear_parse_errors();
      List *slow = nullptr;
      const int rc = raw_parse(c.text, &slow);
      if (fast_err != 0) {
        EXPECT_TRUE(rc != 0 || !parse_errors().empty());
        continue;
      }
      ASSERT_EQ(rc, 0);
      ASSERT_EQ(length(fast), length(slow));
      for (List *a = fast, *b = slow; a && b; a = lnext(a), b = lnext(b)) {
        const Node *na = static_cast<const Node *>(lfirst(a));
        const Node *nb = static_cast<const Node *>(lfirst(b));
        ASSERT_EQ(na->tag, nb->tag);
        if (na->tag != T_ExePrepareStmt) continue;
        const auto *pa = reinterpret_cast<const ExePrepareStmt *>(na);
        const auto *pb = reinterpret_cast<const ExePrepareStmt *>(nb);
        EXPECT_STREQ(pa->name, pb->name);
        EXPECT_EQ(pa->args == nullptr, pb->args == nullptr);
        EXPECT_EQ(pa->cursor == nullptr, pb->cursor == nullptr);
        EXPECT_EQ(pa->return_count, pb->return_count);
        EXPECT_EQ(pa->parallel, pb->parallel);
        EXPECT_EQ(pa->dml_flags, pb->dml_flags);
        EXPECT_EQ(pa->start_offset, pb->start_offset);
        EXPECT_EQ(pa->end_offset, pb->end_offset);
        EXPECT_EQ(pa->start_pos, pb->start_pos);
        EXPECT_EQ(pa->end_pos, pb->end_pos);
      }
    }
  }
  thd->conn = saved_conn;
}

// The short form leaves no parameter of an earlier parse behind: the secret
// check of the request log reads the parse's parameters.
TEST_F(ParseTest, PreparedCallByNameClearsTheParameters) {
  List *r = nullptr;
  ASSERT_EQ(raw_parse("SELECT ? FROM dual WHERE 1 = ?", &r), 0);
  ASSERT_GT(parse_thd_state()->params.n_all, 0);
  parse_request(&dbc, "? ps");
  EXPECT_EQ(parse_thd_state()->params.n_all, 0);
  EXPECT_EQ(parse_thd_state()->kw_filter, 0);
}

}  // namespace
