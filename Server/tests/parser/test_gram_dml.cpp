// The grammar of the data-changing statements, LOCK, DECLARE ... CURSOR,
// PREPARE and DEALLOCATE: trees of a table of statements compared with
// expected one-line dumps, a corpus that must parse cleanly, the statement
// wrapper's words on SELECT, and the lexer state between parses.
#include "gram_fixture.h"
#include "parser/gram.hpp"
#include "parser/gram_dml.h"

namespace {


// The statement wrapper's words: parallel degree, lock wait and flags.
std::string head(int32_t par, int32_t wait, int32_t flags) {
  return " p" + num(par) + " w" + num(wait) + (flags ? " f" + num(flags) : "");
}

// VALUES rows: a list of rows, each a list of expressions ("-" for DEFAULT).
std::string rows(const List *l) {
  std::string s = "[";
  for (const List *c = l; c; c = c->next) s += (c != l ? "," : "") + dump_list(static_cast<const List *>(lfirst(c)));
  return s + "]";
}

std::string returning(const List *ret, uint8_t bulk, const List *into) {
  std::string s;
  if (ret) s += " RET" + dump_list(ret);
  if (bulk) s += " BULK";
  if (into) s += " INTO" + dump_list(into);
  return s;
}

// branch: an INTO clause of a multi-table INSERT, whose values field holds
// one row instead of a list of rows.
std::string insert_body(const InsertStmt *i, bool branch) {
  std::string s = "INSERT{" + dump_node(i->relation);
  if (branch) s += " @" + num(i->start_offset) + "-" + num(i->end_offset);
  if (i->columns) s += " COLS" + dump_list(i->columns);
  if (i->values) s += " VALUES" + (branch ? dump_list(i->values) : rows(i->values));
  if (i->values_var) s += " VAR " + dump_node(i->values_var);
  if (i->select) s += " " + dump_node(i->select);
  if (!i->values && !i->select && !i->values_var) s += " DEFAULT VALUES";
  s += returning(i->returning, i->bulk, i->into_list);
  if (!branch) s += head(i->parallel, i->wait, i->dml_flags);
  return s + "}";
}

std::string dump_insert(const void *p) { return insert_body(static_cast<const InsertStmt *>(p), false); }

std::string branches(const List *l) {
  std::string s = "[";
  for (const List *c = l; c; c = c->next) s += (c != l ? "," : "") + insert_body(static_cast<const InsertStmt *>(lfirst(c)), true);
  return s + "]";
}

std::string dump_multi(const void *p) {
  auto m = static_cast<const InsertMultiTabStmt *>(p);
  std::string s = std::string("INSERT_") + (m->insert_all ? "ALL{" : "FIRST{");
  for (const List *c = m->whens; c; c = c->next) {
    auto w = static_cast<const InsertWhenNode *>(lfirst(c));
    s += "WHEN " + dump_node(w->cond);
    if (w->cond) s += " @" + num(w->start_offset) + "-" + num(w->end_offset);
    s += " " + branches(w->into_list) + " ";
  }
  if (m->else_into) s += "ELSE " + branches(m->else_into) + " ";
  return s + dump_node(m->select) + head(m->parallel, m->wait, m->dml_flags) + "}";
}

std::string dump_set_target(const void *p) {
  auto t = static_cast<const SetTargetNode *>(p);
  return dump_node(t->target) + "=" + dump_node(t->value);
}

std::string dump_update(const void *p) {
  auto u = static_cast<const UpdateStmt *>(p);
  std::string s = "UPDATE{" + dump_list(u->tables) + " SET" + dump_list(u->set_list);
  if (u->set_select) s += " = " + dump_node(u->set_select);
  if (u->from_list) s += " FROM" + dump_list(u->from_list);
  if (u->where_clause) s += " WHERE " + dump_node(u->where_clause);
  if (u->cursor_name) s += std::string(" CURRENT OF ") + u->cursor_name;
  s += returning(u->returning, u->bulk, u->into_list);
  return s + head(u->parallel, u->wait, u->dml_flags) + "}";
}

std::string dump_delete(const void *p) {
  auto d = static_cast<const DeleteStmt *>(p);
  std::string s = "DELETE{" + dump_node(d->table);
  if (d->from_list) s += " FROM" + dump_list(d->from_list);
  if (d->where_clause) s += " WHERE " + dump_node(d->where_clause);
  if (d->cursor_name) s += std::string(" CURRENT OF ") + d->cursor_name;
  s += returning(d->returning, d->bulk, d->into_list);
  return s + head(d->parallel, d->wait, d->dml_flags) + "}";
}

// The join is shown with its merge mark; the update and insert are shown
// only by what MERGE puts in them beyond the target.
std::string dump_merge(const void *p) {
  auto m = static_cast<const MergeIntoStmt *>(p);
  std::string s = "MERGE" + num(m->branches) + "{" + dump_node(m->target);
  auto sel = reinterpret_cast<const SelectStmt *>(m->join_select);
  auto j = static_cast<const JoinNode *>(lfirst(sel->from_list));
  s += " " + dump_list(sel->target_list) + " FROM " + dump_node(j) + (j->merge_join ? " MJ" : "");
  if (m->update) {
    auto u = reinterpret_cast<const UpdateStmt *>(m->update);
    s += " UPD" + dump_list(u->set_list);
  }
  if (m->update_where) s += " UW " + dump_node(m->update_where);
  if (m->delete_where) s += " DW " + dump_node(m->delete_where);
  if (m->insert) {
    auto i = reinterpret_cast<const InsertStmt *>(m->insert);
    s += " INS";
    if (i->columns) s += dump_list(i->columns);
    s += i->values ? rows(i->values) : std::string("DEFAULT");
  }
  if (m->insert_where) s += " IW " + dump_node(m->insert_where);
  return s + head(m->parallel, m->wait, m->dml_flags) + "}";
}

std::string dump_lock(const void *p) {
  auto l = static_cast<const LockStmt *>(p);
  return "LOCK{" + dump_names(l->tables) + " mode" + num(l->lock_mode) + " w" + num(l->wait) + "}";
}

std::string dump_cursor(const void *p) {
  auto c = static_cast<const CursorDef *>(p);
  std::string s = std::string("CURSOR{") + c->name + " k" + num(c->cursor_kind);
  if (c->params) s += " PARAMS" + dump_list(c->params);
  if (c->stmt_name) s += std::string(" FOR ") + c->stmt_name;
  if (c->query) {
    auto q = reinterpret_cast<const SelectStmt *>(c->query);
    s += " " + dump_node(q) + head(q->parallel, q->wait, q->dml_flags);
  }
  return s + " @" + num(c->start_offset) + "-" + num(c->end_offset) + "}";
}

std::string dump_prepare(const void *p) {
  auto s = static_cast<const PrepareStmt *>(p);
  return "PREPARE{" + num(s->flag) + " " + s->name + " " + dump_node(s->stmt) + "}";
}

std::string dump_deallocate(const void *p) {
  return std::string("DEALLOCATE{") + static_cast<const DeallocateStmt *>(p)->name + "}";
}

std::string dump_open(const void *p) {
  auto o = static_cast<const OpenCursorStmt *>(p);
  std::string s = std::string("OPEN{") + o->cursor;
  if (o->query_text) s += " TEXT " + dump_node(o->query_text);
  if (o->query) s += " " + dump_node(o->query);
  if (o->args) s += " ARGS" + dump_list(o->args);
  return s + " @" + num(o->start_offset) + "-" + num(o->end_offset) + "}";
}

std::string dump_close(const void *p) {
  auto c = static_cast<const CloseCursorStmt *>(p);
  return std::string("CLOSE{") + (c->cursor ? c->cursor : "-") + "}";
}

std::string dump_fetch(const void *p) {
  auto f = static_cast<const FetchStmt *>(p);
  std::string s = std::string("FETCH{") + f->cursor;
  if (f->count) s += " n" + num(f->count);
  if (f->bulk) s += " BULK";
  if (f->into) s += " INTO" + dump_list(f->into);
  if (f->limit) s += " LIMIT " + num(f->limit);
  return s + "}";
}

std::string dump_execute(const void *p) {
  auto e = static_cast<const ExecuteStmt *>(p);
  std::string s = "EXEC{";
  if (e->call) {
    auto h = reinterpret_cast<const Ident *>(e->call);
    s += dump_node(e->call) + (h->next ? " CALLPART" : "");
  }
  if (e->text_expr) s += "IMMEDIATE " + dump_node(e->text_expr);
  if (e->using_list) s += " USING" + dump_list(e->using_list);
  if (e->bulk) s += " BULK";
  if (e->into) s += " INTO" + dump_list(e->into);
  return s + " l" + num(e->limit) + "}";
}

std::string dump_call_prepared(const void *p) {
  auto c = static_cast<const ExePrepareStmt *>(p);
  std::string s = std::string("?{") + c->name;
  if (c->args) s += dump_list(c->args);
  if (c->cursor) s += std::string(" CURSOR ") + c->cursor;
  return s + " r" + num(c->return_count) + "}";
}

const bool registered_dml = gram_dump_register(T_InsertStmt, dump_insert) &&
                        gram_dump_register(T_OpenCursorStmt, dump_open) &&
                        gram_dump_register(T_CloseCursorStmt, dump_close) &&
                        gram_dump_register(T_FetchStmt, dump_fetch) &&
                        gram_dump_register(T_ExecuteStmt, dump_execute) &&
                        gram_dump_register(T_ExePrepareStmt, dump_call_prepared) &&
                        gram_dump_register(T_InsertMultiTabStmt, dump_multi) &&
                        gram_dump_register(T_SetTargetNode, dump_set_target) &&
                        gram_dump_register(T_UpdateStmt, dump_update) &&
                        gram_dump_register(T_DeleteStmt, dump_delete) &&
                        gram_dump_register(T_MergeIntoStmt, dump_merge) &&
                        gram_dump_register(T_LockStmt, dump_lock) &&
                        gram_dump_register(T_CursorDef, dump_cursor) &&
                        gram_dump_register(T_PrepareStmt, dump_prepare) &&
                        gram_dump_register(T_DeallocateStmt, dump_deallocate);

TEST_F(GramTest, DmlTreesMatchExpectedDumps) {
  ASSERT_TRUE(registered_dml);
  expect_trees("gram_dml.txt", 40);
}

TEST_F(GramTest, DmlCorpusParsesCleanly) {
  EXPECT_GT(expect_corpus("dml_corpus.sql"), 30);
}

// Texts the grammar must refuse with a syntax error.
constexpr int kSyntaxError = 1009;

TEST_F(GramTest, DmlSyntaxErrors) {
  const char *bad[] = {
      "INSERT INTO t VALUES ()",
      "INSERT INTO t VALUES (1) (2",
      "REPLACE INTO t VALUES (1) RETURNING a",  // RETURNING belongs to INSERT INTO only
      "INSERT ALL SELECT 1",                    // no INTO branch
      "INSERT WHEN a THEN SELECT 1",            // a WHEN branch needs an INTO
      "UPDATE t SET (a, b) = (SELECT 1, 2) FROM u",
      "UPDATE t SET a = 1 WHERE CURRENT OF",
      "DELETE",
      "MERGE INTO t USING s ON a = b WHEN MATCHED THEN UPDATE SET a = 1",  // ON needs parentheses
      "MERGE INTO t USING s ON (a = b)",
      "MERGE INTO t USING s ON (a = b) WHEN MATCHED THEN UPDATE SET a = 1 WHEN MATCHED THEN UPDATE SET a = 2",
      "LOCK TABLE t IN SHARE ROW MODE",
      "LOCK t WAIT x",
      "SELECT 1 WITH ROLLBACK",
      "SELECT 1 WAIT 5 PARALLEL 2",  // the parallel degree comes first
      "DECLARE c CURSOR FOR",
      "DECLARE c (x INT) CURSOR FOR SELECT 1",  // parameter declarations are procedural
      "PREPARE p AS PREPARE q AS SELECT 1",
      "PREPARE p AS",
      "BEGIN LOCK t END",
      "FETCH",
      "FETCH c LIMIT x",
      "FETCH c FROM d",
      "OPEN c FOR",
      "OPEN c FOR SELECT a FROM t ORDER BY a USING :x",  // USING there is the sort operator
      "CLOSE c d",
      "EXECUTE IMMEDIATE",
      "? q AS CURSOR",
      "? q RETURN 5",
  };
  for (const char *sql : bad) EXPECT_EQ(errors_of(sql), std::vector<int>{kSyntaxError}) << sql;
}

SelectStmt *only_select(List *l) {
  if (length(l) != 1 || !is_a(lfirst(l), T_SelectStmt)) return nullptr;
  return static_cast<SelectStmt *>(lfirst(l));
}

// SELECT keeps its own dump; its wrapper words are checked here.
TEST_F(GramTest, SelectTakesTheStatementWrapper) {
  struct Case {
    const char *sql;
    int32_t parallel, wait, flags;
  } cases[] = {
      {"SELECT a FROM t", 1, DML_WAIT_DEFAULT, 0},
      {"SELECT a FROM t FOR UPDATE WAIT 5", 1, 5, 0},
      {"SELECT a FROM t FOR UPDATE NOWAIT", 1, 0, 0},
      {"SELECT a FROM t FOR UPDATE WAIT", 1, -1, 0},
      {"SELECT a FROM t PARALLEL 4", 4, DML_WAIT_DEFAULT, 0},
      {"SELECT a FROM t NOPARALLEL", 1, DML_WAIT_DEFAULT, 0},
      {"SELECT a FROM t PARALLEL 8 WAIT 3 WITH NOT UNDO", 8, 3, DML_NO_UNDO},
      {"(SELECT a FROM t) WITH NO ROLLBACK", 1, DML_WAIT_DEFAULT, DML_NO_UNDO},
      {"BEGIN SELECT a FROM t NOWAIT END", 1, 0, 0},
      {"SELECT a::TIME WITH TIME ZONE FROM t", 1, DML_WAIT_DEFAULT, 0},
  };
  for (auto &c : cases) {
    SelectStmt *s = only_select(parse(c.sql));
    ASSERT_NE(s, nullptr) << c.sql << "\n" << error_texts();
    EXPECT_EQ(curr_thd()->parse_errs, nullptr) << c.sql;
    EXPECT_EQ(s->parallel, c.parallel) << c.sql;
    EXPECT_EQ(s->wait, c.wait) << c.sql;
    EXPECT_EQ(s->dml_flags, c.flags) << c.sql;
  }
}

// A DML block takes the span of the whole block, a statement of the list
// its own.
TEST_F(GramTest, DmlBlockSpansTheBlock) {
  List *l = parse("  BEGIN DELETE t END; DELETE u");
  ASSERT_EQ(length(l), 2);
  auto *a = static_cast<DeleteStmt *>(lfirst(l));
  auto *b = static_cast<DeleteStmt *>(lfirst(l->next));
  EXPECT_EQ(a->start_offset, 2);
  EXPECT_EQ(a->end_offset, 20);
  EXPECT_EQ(b->start_offset, 21);
  EXPECT_EQ(b->end_offset, 30);
}

// The target of MERGE is one shared node: the join's left side, the only
// table of the update and the relation of the insert.
TEST_F(GramTest, MergeSharesItsTarget) {
  List *l = parse(
      "MERGE INTO t USING s ON (t.a = s.a) WHEN MATCHED THEN UPDATE SET b = s.b "
      "WHEN NOT MATCHED THEN INSERT VALUES (s.a, s.b)");
  ASSERT_EQ(length(l), 1);
  auto *m = static_cast<MergeIntoStmt *>(lfirst(l));
  ASSERT_EQ(m->tag, T_MergeIntoStmt);
  auto *sel = reinterpret_cast<SelectStmt *>(m->join_select);
  auto *j = static_cast<JoinNode *>(lfirst(sel->from_list));
  auto *u = reinterpret_cast<UpdateStmt *>(m->update);
  auto *i = reinterpret_cast<InsertStmt *>(m->insert);
  EXPECT_EQ(j->left, m->target);
  EXPECT_EQ(length(u->tables), 1);
  EXPECT_EQ(lfirst(u->tables), m->target);
  EXPECT_EQ(i->relation, m->target);
  // the join, its select and the update carry no location
  EXPECT_EQ(j->start_offset | j->end_offset, 0);
  EXPECT_EQ(sel->start_offset | sel->end_offset, 0);
  EXPECT_EQ(u->start_offset | u->end_offset, 0);
}

// A DML statement clears the keyword-filter flag when it is reduced, so a
// following statement of the same text lexes its words normally.
TEST_F(GramTest, DmlStatementClearsKeywordFilter) {
  LexInfo lex{};
  const char *text = "DELETE t; LOCK t";
  lex.thd = curr_thd();
  lex.is_request = 1;
  lex.cset = &zp_charset_utf8_general_ci;
  lex.text = lex.cursor = lex.tok_start = text;
  List *result = nullptr;
  EXPECT_EQ(psql_yyparse(&result, &lex), 0);
  EXPECT_EQ(parse_thd_state()->kw_filter, 0);
  EXPECT_EQ(length(result), 2);
}

// The look-back of the token function (TABLE after DROP, REVERSE after IN)
// starts afresh with every parse: the last token of an earlier parse must
// not change how the first word of the next text is read.
TEST_F(GramTest, LastTokenIsResetBetweenParses) {
  // REVERSE reads as a name (here a call of a routine REVERSE) unless the
  // token before it was IN
  parse_thd_state()->last_token = _IN;
  List *l = parse_request(&dbc, "REVERSE");
  ASSERT_EQ(length(l), 1);
  EXPECT_EQ(dump_node(lfirst(l)), "EXEC{REVERSE l0}");
}

}  // namespace
