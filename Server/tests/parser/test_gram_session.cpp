// Session variables, transactions and connections: the statements parsed
// into their trees, the keyword filter around them, and the rejection of
// chained transactions.
#include "gram_fixture.h"
#include "parser/gram_session.h"

namespace {


// Commas go before each element except the first, which is told by its cell being the head of the
// list. A null list never enters the loop and gives "[]".
std::string str_list(const List *l) {
  std::string s = "[";
  for (const List *c = l; c; c = c->next) {
    if (c != l) s += ",";
    s += str_or(static_cast<const char *>(lfirst(c)));
  }
  return s + "]";
}

// Scope and node are printed as bare numbers, so an expected dump such as
// SET{ISO_LEVEL=1,scope=3,node=0} pins the numeric values. Renumbering the scopes breaks the
// expected texts.
std::string dump_set(const void *n) {
  auto s = static_cast<const VariableSetStmt *>(n);
  return "SET{" + str_or(s->variable) + "=" + str_or(s->value) + ",scope=" + std::to_string(s->set_scope) +
         ",node=" + std::to_string(s->node) + "}";
}
std::string dump_show(const void *n) {
  return "SHOW{" + str_or(static_cast<const VariableShowStmt *>(n)->variable) + "}";
}
// Each value here is a tree and goes through dump_node, unlike the value of dump_set, which is
// plain text.
std::string dump_var_list(const void *n) {
  auto s = static_cast<const VarListSetStmt *>(n);
  std::string o = "SETVARS[";
  for (const List *c = s->items; c; c = c->next) {
    auto u = static_cast<const UserVarNode *>(lfirst(c));
    if (c != s->items) o += ",";
    o += "@" + str_or(u->name) + "=" + dump_node(u->value);
  }
  return o + "]";
}
// A null constraint list is how the statement says ALL, so it is printed as that word and not as
// an empty list.
std::string dump_cons(const void *n) {
  auto s = static_cast<const ConstraintsSetStmt *>(n);
  return "SETCONS{" + (s->constraints ? str_list(s->constraints) : "ALL") +
         ",deferred=" + std::to_string(s->deferred) + "}";
}
std::string dump_trans(const void *n) {
  auto t = static_cast<const TransactionStmt *>(n);
  return "TRANS{" + std::to_string(t->trans_kind) + "," + str_or(t->savepoint) + "}";
}
std::string dump_login(const void *n) {
  auto l = static_cast<const LoginStmt *>(n);
  return "USE{" + str_or(l->database) + "," + str_or(l->user) + "," + str_or(l->password) + "}";
}
std::string dump_logout(const void *) { return "LOGOUT"; }
std::string dump_drop_sess(const void *n) {
  auto s = static_cast<const DropSessionStmt *>(n);
  return "DROPSESS{" + std::to_string(s->session_id) + ",imm=" + std::to_string(s->immediate) + "}";
}
std::string dump_abort_sess(const void *n) {
  return "ABORTSESS{" + std::to_string(static_cast<const AbortSessionStmt *>(n)->session_id) + "}";
}
std::string dump_notify(const void *n) {
  auto s = static_cast<const NotifyStmt *>(n);
  return "NOTIFY{" + str_or(s->channel) + "," + str_or(s->payload) + "}";
}
// Registered for both the LISTEN and the UNLISTEN tag, so both nodes are read through the
// ListenStmt layout. If the two structs ever differ in where they keep the tag or the channel,
// this function has to be split.
std::string dump_listen(const void *n) {
  auto s = static_cast<const ListenStmt *>(n);
  return std::string(s->tag == T_ListenStmt ? "LISTEN{" : "UNLISTEN{") + str_or(s->channel) + "}";
}

// The constant exists for its initialiser, which runs the registrations during static
// initialisation, ahead of the test bodies. The && chain stops at the first call that returns
// false, leaving the dumpers after it unregistered.
const bool registered_session = gram_dump_register(T_VariableSetStmt, dump_set) &&
                        gram_dump_register(T_VariableShowStmt, dump_show) &&
                        gram_dump_register(T_VarListSetStmt, dump_var_list) &&
                        gram_dump_register(T_ConstraintsSetStmt, dump_cons) &&
                        gram_dump_register(T_TransactionStmt, dump_trans) &&
                        gram_dump_register(T_LoginStmt, dump_login) &&
                        gram_dump_register(T_LogoutStmt, dump_logout) &&
                        gram_dump_register(T_DropSessionStmt, dump_drop_sess) &&
                        gram_dump_register(T_AbortSessionStmt, dump_abort_sess) &&
                        gram_dump_register(T_NotifyStmt, dump_notify) &&
                        gram_dump_register(T_ListenStmt, dump_listen) &&
                        gram_dump_register(T_UnlistenStmt, dump_listen);

TEST_F(GramTest, SessionTreesMatchExpectedDumps) {
  expect_trees("gram_session.txt", 60);
}

TEST_F(GramTest, SessionCorpusParsesCleanly) {
  // The result has to exceed 20, so a corpus that was emptied or cut short fails here and does not
  // pass for lack of statements.
  EXPECT_GT(expect_corpus("gram_session_corpus.txt"), 20);
}

TEST_F(GramTest, ChainedTransactionsAreParseErrors) {
  // The whole error list is compared: a syntax error 1009 in place of ERR_PARSE fails, and so does
  // a second error beside it.
  for (const char *sql : {"COMMIT AND CHAIN", "COMMIT WORK AND CHAIN", "ROLLBACK AND CHAIN",
                          "ROLLBACK TRANSACTION AND CHAIN"})
    EXPECT_EQ(errors_of(sql), std::vector<int>{ERR_PARSE}) << sql;
  // the error points at the AND CHAIN clause
  parse("COMMIT WORK AND CHAIN");
  // The offsets below belong to the last error, so they say something about this text only if it
  // recorded one.
  ASSERT_NE(curr_thd()->parse_errs, nullptr);
  // "COMMIT WORK " takes bytes 0 to 11, so AND starts at 12. "AND CHAIN" is 9 bytes long, which
  // puts the exclusive end at 21.
  EXPECT_EQ(parse_thd_state()->err_start_offset, 12);
  EXPECT_EQ(parse_thd_state()->err_end_offset, 21);
  for (const char *sql : {"COMMIT AND NO CHAIN", "ROLLBACK WORK AND NO CHAIN"})
    EXPECT_EQ(errors_of(sql), std::vector<int>{}) << sql;
}

// Many of these are one step away from a valid form: SET X TO 5 parses while SET X = 5 does not.
// Each must record exactly one error, so recovery after the bad token may not add another.
TEST_F(GramTest, SessionSyntaxErrors) {
  // (a bare SHOW, UNLISTEN or LOGOUT is a call of a procedure of that name)
  for (const char *sql : {"SET X TO", "SET X = 5", "SET TRANSACTION ISOLATION LEVEL READ", "SHOW X Y",
                          "SET CONSTRAINTS ALL", "SET CONSTRAINTS A, ALL DEFERRED", "ROLLBACK TO",
                          "RELEASE S1", "DROP SESSION S1", "ABORT SESSION", "USE D PASSWORD 'x'",
                          "UNLISTEN X Y", "SET @A", "ALTER SESSION SET X TO 5", "SET NULL 5", "LOGOUT X"})
    EXPECT_EQ(errors_of(sql), std::vector<int>{1009}) << sql;
}

TEST_F(GramTest, SessionNodeLocations) {
  // the session-kill statements carry the span of their rule; the others
  // get theirs from the statement list
  List *l = parse("SELECT 1; DROP SESSION 12 IMMEDIATE");
  // Stops the test before nth(1, l) reads a second statement that is not there.
  ASSERT_EQ(length(l), 2);
  auto d = static_cast<const DropSessionStmt *>(nth(1, l));
  EXPECT_EQ(d->tag, T_DropSessionStmt);
  EXPECT_EQ(d->start_offset, 9);
  EXPECT_EQ(d->end_offset, 35);
  l = parse("SET X TO 5;COMMIT");
  ASSERT_EQ(length(l), 2);
  auto s = static_cast<const VariableSetStmt *>(nth(0, l));
  // "SET X TO 5" fills bytes 0 to 9, so the end is 10 and the semicolon at 10 is left out. COMMIT
  // follows at 11 without a blank.
  EXPECT_EQ(s->end_offset, 10);
  EXPECT_STREQ(s->variable, "X");
  EXPECT_STREQ(s->value, "5");
  auto t = static_cast<const TransactionStmt *>(nth(1, l));
  EXPECT_EQ(t->start_offset, 11);
  EXPECT_EQ(t->trans_kind, TRANS_COMMIT);
}

TEST_F(GramTest, KeywordFilterAppliesAfterDmlWordsOnly) {
  char filter[] = ",LEVEL,ORDER,";
  // The array is local to this test, so the pointer must be cleared before the test returns. The
  // checks in between are EXPECTs, which carry on after a failure and so reach the reset.
  dbc.keyword_filter = filter;
  // after SELECT the filtered words are names
  EXPECT_EQ(expr("level"), "LEVEL");
  // Equal trees show that the bare word became the same upper-case identifier that the quoted
  // "ORDER" names.
  EXPECT_EQ(tree("SELECT order FROM t"), tree("SELECT \"ORDER\" FROM t"));
  // outside DML they stay keywords
  EXPECT_EQ(tree("SET TRANSACTION ISOLATION LEVEL READ COMMITTED"), "SET{ISO_LEVEL=1,scope=3,node=0}");
  EXPECT_EQ(tree("SHOW TRANSACTION ISOLATION LEVEL"), "SHOW{ISO_LEVEL}");
  dbc.keyword_filter = nullptr;
  // The same text parsed a few lines above, so the filter alone made ORDER usable as a name.
  EXPECT_EQ(errors_of("SELECT order FROM t"), std::vector<int>{1009});
}

}  // namespace
