// The procedural-language grammar: units, declarations, handlers and block
// statements compared with one-line dumps of their trees; the errors the
// grammar records (END names, AUTHID, sub-query defaults, cursor loops,
// argument lists) and its recovery after broken statements; the SQL forms
// that share the BEGIN keyword; and copies of PL trees.
#include "gram_fixture.h"
#include "parser/gram_pl.h"
#include "parser/treefuncs.h"

namespace {

std::string pl_num(int64_t v) { return std::to_string(v); }
std::string pl_str(const char *s) { return s ? s : "-"; }

// A flag shown by name when it is set.
std::string pl_flag(uint8_t v, const char *name) { return v ? std::string(" ") + name : std::string(); }
// A list shown with its label when it is not empty.
std::string pl_list(const char *label, const List *l) {
  return l ? std::string(" ") + label + dump_list(l) : std::string();
}
std::string pl_opt(const char *label, const void *n) {
  return n ? std::string(" ") + label + dump_node(n) : std::string();
}

// A type name, with the fields of a RECORD (...) type.
std::string pl_type(const Node *t) {
  std::string s = dump_node(t);
  if (is_a(t, T_Typenam) && reinterpret_cast<const Typenam *>(t)->kind == TYPENAM_RECORD)
    s += dump_list(reinterpret_cast<const Typenam *>(t)->fields);
  return s;
}

std::string dump_proc_def(const void *p) {
  auto d = static_cast<const ProcDef *>(p);
  std::string s = "PROC{" + pl_str(d->name);
  if (d->member_kind) s += " m" + pl_num(d->member_kind);
  s += pl_list("ARGS", d->params) + pl_opt("RET ", d->ret_type) + pl_list("DECL", d->declarations) +
       pl_list("BODY", d->body) + pl_list("EXC", d->handlers);
  if (d->ext_language) s += " LANG " + std::string(d->ext_language) + " NAME " + pl_str(d->ext_name);
  if (d->ext_library) s += " LIB " + std::string(d->ext_library);
  s += pl_flag(d->with_context, "CTX") + pl_list("EXT", d->ext_params);
  if (d->comment) s += " C'" + std::string(d->comment) + "'";
  if (d->authid) s += " auth" + pl_num(d->authid);
  return s + pl_flag(d->if_not_exists, "INE") + pl_flag(d->pipelined, "PIPE") + "}";
}

std::string dump_proc_decl(const void *p) {
  auto d = static_cast<const ProcDecl *>(p);
  std::string s = "DECL{" + pl_str(d->name);
  if (d->member_kind) s += " m" + pl_num(d->member_kind);
  s += pl_list("ARGS", d->params) + pl_opt("RET ", d->ret_type);
  if (d->authid) s += " auth" + pl_num(d->authid);
  return s + pl_flag(d->if_not_exists, "INE") + pl_flag(d->pipelined, "PIPE") + "}";
}

std::string dump_func_arg(const void *p) {
  auto a = static_cast<const FuncArg *>(p);
  return "ARG{" + pl_str(a->name) + " io" + pl_num(a->in_out) + " " + dump_node(a->type) +
         pl_opt(":=", a->default_expr) + "}";
}

std::string dump_var_def(const void *p) {
  auto v = static_cast<const VarDef *>(p);
  return "VAR{" + pl_str(v->name) + pl_flag(v->is_constant, "CONST") + " " + pl_type(v->type) +
         pl_flag(v->not_null, "NN") + pl_opt(":=", v->default_expr) + "}";
}

std::string dump_block(const void *p) {
  auto b = static_cast<const StmtBlock *>(p);
  return "BLOCK{" + dump_list(b->stmts) + pl_list("EXC", b->handlers) + "}";
}

std::string dump_exc_item(const void *p) {
  auto e = static_cast<const ExceptionItem *>(p);
  std::string s = e->exception ? e->exception : e->stmts && !e->error_no ? "FINALLY" : "#" + pl_num(e->error_no);
  if (e->exception && e->error_no) s += "#" + pl_num(e->error_no);
  return "WHEN{" + s + pl_list("", e->stmts) + "}";
}

std::string dump_pragma(const void *p) {
  auto g = static_cast<const PragmaDef *>(p);
  return "PRAGMA{" + pl_str(g->pragma) + (g->exception_init ? pl_list("", g->args) : " " + dump_names(g->args)) + "}";
}

std::string dump_pack_decl(const void *p) {
  auto d = static_cast<const PackDecl *>(p);
  return "PACKAGE{cr" + pl_num(d->create_mode) + " " + pl_str(d->name) + " auth" + pl_num(d->authid) +
         (d->comment ? " C'" + std::string(d->comment) + "'" : "") + " " + dump_list(d->specs) + "}";
}

std::string dump_pack_body(const void *p) {
  auto d = static_cast<const PackBody *>(p);
  return "PACKBODY{cr" + pl_num(d->create_mode) + " " + pl_str(d->name) + pl_list("DECL", d->declarations) +
         pl_list("PROCS", d->routines) + pl_list("INIT", d->init_stmts) + pl_list("EXC", d->handlers) + "}";
}

std::string dump_udt(const void *p) {
  auto u = static_cast<const UdtDecl *>(p);
  std::string s = "UDT{cr" + pl_num(u->create_mode) + " " + pl_str(u->name) + " k" + pl_num(u->type_class);
  if (u->super_type) s += " UNDER " + std::string(u->super_type);
  if (u->varray_limit) s += " max" + pl_num(u->varray_limit);
  s += pl_opt("OF ", u->elem_type) + pl_list("", u->members);
  if (u->class_flags) s += " f" + pl_num(u->class_flags);
  if (u->authid) s += " auth" + pl_num(u->authid);
  return s + "}";
}

std::string dump_udt_body(const void *p) {
  auto u = static_cast<const UdtBody *>(p);
  return "UDTBODY{cr" + pl_num(u->create_mode) + " " + pl_str(u->name) + " " + dump_list(u->routines) + "}";
}

std::string dump_cre_proc(const void *p) {
  auto c = static_cast<const CreProcedureStmt *>(p);
  return "CREATE{cr" + pl_num(c->create_mode) + " " + pl_str(c->language) + " " + dump_node(c->proc) + "}";
}

std::string dump_for(const void *p) {
  auto f = static_cast<const ForStmt *>(p);
  std::string s = "FOR{" + pl_str(f->var) + pl_flag(f->reverse, "REV");
  if (f->cursor_loop) s += " CURSOR " + pl_str(f->cursor) + pl_list("", f->cursor_args);
  return s + pl_opt("Q ", f->query) + pl_opt("", f->low) + pl_opt("..", f->high) + " " + dump_list(f->stmts) +
         "}";
}

std::string dump_forall(const void *p) {
  auto f = static_cast<const ForallStmt *>(p);
  return "FORALL{" + pl_str(f->var) + pl_opt("IDX ", f->indices_of) + pl_opt("VAL ", f->values_of) +
         pl_opt("", f->low) + pl_opt("..", f->high) + " " + dump_node(f->stmt) + "}";
}

std::string dump_trace(const void *p) {
  auto t = static_cast<const TraceStmt *>(p);
  std::string s = "TRACE{" + pl_num(t->trace_cmd);
  if (t->session_id) s += " s" + pl_num(t->session_id);
  if (t->object) s += " " + std::string(t->object) + "@" + pl_num(t->position);
  return s + pl_opt("", t->var) + pl_opt("=", t->value) + pl_list("", t->watch) + "}";
}

const bool registered_pl =
    gram_dump_register(T_ProcDef, dump_proc_def) && gram_dump_register(T_ProcDecl, dump_proc_decl) &&
    gram_dump_register(T_FuncArg, dump_func_arg) && gram_dump_register(T_VarDef, dump_var_def) &&
    gram_dump_register(T_StmtBlock, dump_block) && gram_dump_register(T_ExceptionItem, dump_exc_item) &&
    gram_dump_register(T_PragmaDef, dump_pragma) && gram_dump_register(T_PackDecl, dump_pack_decl) &&
    gram_dump_register(T_PackBody, dump_pack_body) && gram_dump_register(T_UdtDecl, dump_udt) &&
    gram_dump_register(T_UdtBody, dump_udt_body) && gram_dump_register(T_CreProcedureStmt, dump_cre_proc) &&
    gram_dump_register(T_ForStmt, dump_for) && gram_dump_register(T_ForallStmt, dump_forall) &&
    gram_dump_register(T_TraceStmt, dump_trace) &&
    gram_dump_register(T_NullStmt, [](const void *) -> std::string { return "NULL"; }) &&
    gram_dump_register(T_TypeDef,
                       [](const void *p) -> std::string {
                         auto t = static_cast<const TypeDef *>(p);
                         return "TYPE{" + pl_str(t->name) + " " + pl_type(t->type) + pl_flag(t->not_null, "NN") + "}";
                       }) &&
    gram_dump_register(T_ExceptionDef,
                       [](const void *p) -> std::string {
                         auto e = static_cast<const ExceptionDef *>(p);
                         return "EXCEPTION{" + pl_str(e->name) + " " + pl_num(e->error_no) + "}";
                       }) &&
    gram_dump_register(T_ExtParamDef,
                       [](const void *p) -> std::string {
                         auto e = static_cast<const ExtParamDef *>(p);
                         return "EXTARG{" + pl_str(e->name) + " k" + pl_num(e->ext_kind) + pl_opt("", e->type) + "}";
                       }) &&
    gram_dump_register(T_LabelStmt,
                       [](const void *p) -> std::string {
                         auto l = static_cast<const LabelStmt *>(p);
                         return "<<" + pl_str(l->label) + ">>" + dump_node(l->stmt);
                       }) &&
    gram_dump_register(T_VarAssign,
                       [](const void *p) -> std::string {
                         auto a = static_cast<const VarAssign *>(p);
                         return dump_node(a->target) + ":=" + dump_node(a->value);
                       }) &&
    gram_dump_register(T_IfElseStmt,
                       [](const void *p) -> std::string {
                         auto i = static_cast<const IfElseStmt *>(p);
                         return "IF{" + dump_node(i->cond) + " " + dump_list(i->then_stmts) +
                                pl_list("ELSIF", i->elsifs) + pl_list("ELSE", i->else_stmts) + "}";
                       }) &&
    gram_dump_register(T_ElsIfItem,
                       [](const void *p) -> std::string {
                         auto e = static_cast<const ElsIfItem *>(p);
                         return dump_node(e->cond) + "->" + dump_list(e->stmts);
                       }) &&
    gram_dump_register(T_WhenItem,
                       [](const void *p) -> std::string {
                         auto w = static_cast<const WhenItem *>(p);
                         return dump_node(w->cond) + "->" + dump_list(w->stmts);
                       }) &&
    gram_dump_register(T_CaseStmt,
                       [](const void *p) -> std::string {
                         auto c = static_cast<const CaseStmt *>(p);
                         return "CASE{" + dump_node(c->arg) + " " + dump_list(c->whens) +
                                pl_list("ELSE", c->else_stmts) + "}";
                       }) &&
    gram_dump_register(T_LoopStmt,
                       [](const void *p) -> std::string {
                         auto l = static_cast<const LoopStmt *>(p);
                         return "LOOP{" + dump_node(l->cond) + " " + dump_list(l->stmts) + "}";
                       }) &&
    gram_dump_register(T_ThrowStmt,
                       [](const void *p) -> std::string {
                         auto t = static_cast<const ThrowStmt *>(p);
                         return "THROW{" + pl_str(t->exception) + pl_opt("", t->message) + "}";
                       }) &&
    gram_dump_register(T_GotoStmt,
                       [](const void *p) -> std::string {
                         return "GOTO " + pl_str(static_cast<const GotoStmt *>(p)->label);
                       }) &&
    gram_dump_register(T_BreakStmt,
                       [](const void *p) -> std::string {
                         auto b = static_cast<const BreakStmt *>(p);
                         return "EXIT{" + pl_str(b->label) + pl_opt("WHEN ", b->cond) + "}";
                       }) &&
    gram_dump_register(T_ContinueStmt,
                       [](const void *p) -> std::string {
                         return "CONTINUE{" + pl_str(static_cast<const ContinueStmt *>(p)->label) + "}";
                       }) &&
    gram_dump_register(T_ReturnStmt,
                       [](const void *p) -> std::string {
                         return "RETURN{" + dump_node(static_cast<const ReturnStmt *>(p)->value) + "}";
                       }) &&
    gram_dump_register(T_PipeRowStmt,
                       [](const void *p) -> std::string {
                         return "PIPE{" + dump_node(static_cast<const PipeRowStmt *>(p)->row) + "}";
                       }) &&
    gram_dump_register(T_DisassembleStmt, [](const void *p) -> std::string {
      return "DISASSEMBLE " + pl_str(static_cast<const DisassembleStmt *>(p)->name);
    });

const bool known_pl =
    gram_known_errors_add({ERR_PKG_END_NAME, ERR_PROC_END_NAME, ERR_CURSOR_EXPR, ERR_AUTHID, ERR_SYS_19245});

class GramPl : public GramTest {};

// Units, declarations and statements against their dumps (data/pl_trees.txt).
TEST_F(GramPl, TreesOfUnitsDeclarationsAndStatements) { expect_trees("pl_trees.txt", 50); }

// Errors recorded while the tree is still built, by number, in order.
TEST_F(GramPl, RecordedErrors) {
  const std::vector<std::pair<std::string, std::vector<int>>> cases = {
      {"CREATE PROCEDURE P (A INT := (SELECT 1)) IS BEGIN NULL; END", {}},
      {"CREATE PROCEDURE P (A INT DEFAULT (SELECT 1)) IS BEGIN NULL; END", {1283}},
      {"CREATE PROCEDURE P (A IN INT DEFAULT (SELECT 1)) IS BEGIN NULL; END", {1283}},
      {"CREATE PACKAGE P IS X INT; END Q", {}},
      {"CREATE PACKAGE BODY P IS PROCEDURE A IS BEGIN NULL; END; END Q", {575}},
      {"CREATE PACKAGE BODY S.P IS PROCEDURE A IS BEGIN NULL; END; END P", {}},
      {"CREATE PROCEDURE S.ABC IS BEGIN NULL; END BC", {}},
      {"CREATE PROCEDURE S.ABC IS BEGIN NULL; END X", {576}},
      {"CREATE TYPE BODY T IS MEMBER PROCEDURE A IS BEGIN NULL; END; END Q", {}},
      {"CREATE PROCEDURE P AUTHID NOBODY IS BEGIN NULL; END", {987}},
      {"CREATE PROCEDURE P AUTHID current_user IS BEGIN NULL; END", {}},
      {"BEGIN FOR R IN A.B.C LOOP NULL; END LOOP; END", {577}},
      {"BEGIN FOR R IN C(1)(2) LOOP NULL; END LOOP; END", {577}},
      {"BEGIN FOR R IN C(1, 2) LOOP NULL; END LOOP; END", {}},
      // pk.c and pk.c(args): a package's cursor.
      {"BEGIN FOR R IN A.B LOOP NULL; END LOOP; END", {}},
      {"BEGIN FOR R IN A.B(1) LOOP NULL; END LOOP; END", {}},
      {"BEGIN P(, 1); END", {578}},
      {"DECLARE s VARCHAR(60001); BEGIN NULL; END", {89}},
      // A comparison on the right of := needs its parentheses.
      {"BEGIN b := a > 1; END", {1009}},
      {"DECLARE b BOOLEAN := a > 1; BEGIN NULL; END", {1009}},
  };
  for (auto &[sql, want] : cases) EXPECT_EQ(errors_of(sql), want) << sql << "\n" << error_texts();
}

// 577 points at the loop's cursor expression, 575 and 576 at the start of
// the whole unit.
TEST_F(GramPl, ErrorPositions) {
  const std::vector<std::pair<std::string, int32_t>> cases = {
      {"BEGIN\n  FOR R IN A.B.C LOOP NULL; END LOOP; END", (1 << 16) | 11},
      {"SELECT 1;\n CREATE PACKAGE BODY P IS PROCEDURE A IS BEGIN NULL; END; END Q", (1 << 16) | 1},
      {"BEGIN\n  PROCEDURE Q IS BEGIN NULL; END X; END", (1 << 16) | 2},
  };
  for (auto &[sql, pos] : cases) {
    parse(sql);
    ASSERT_NE(curr_thd()->parse_errs, nullptr) << sql;
    EXPECT_EQ(curr_thd()->parse_errs->pos, pos) << sql;
  }
}

// A broken statement inside a block is skipped up to its ';': each one is
// reported, and the statements around them are kept.
TEST_F(GramPl, RecoveryReportsEveryBrokenStatement) {
  int rc = 0;
  List *l = parse("BEGIN EXIT 5; y := 1; CLOSE 'a'; NULL; END", &rc);
  EXPECT_EQ(error_codes(), (std::vector<int>{1009, 1009})) << error_texts();
  ASSERT_EQ(length(l), 1);
  EXPECT_EQ(dump_node(lfirst(l)), "PROC{- BODY[NULL,Y:=1,NULL,NULL]}");
}

// BEGIN keeps its SQL meanings beside the block.
TEST_F(GramPl, BeginKeepsItsSqlForms) {
  const std::vector<std::pair<std::string, NodeTag>> cases = {
      {"BEGIN", T_TransactionStmt},       {"BEGIN WORK", T_TransactionStmt},
      {"BEGIN TRAN", T_TransactionStmt},  {"BEGIN TRANSACTION", T_TransactionStmt},
      {"BEGIN SELECT 1 END", T_SelectStmt}, {"BEGIN NULL; END", T_ProcDef},
      {"BEGIN SELECT 1; END", T_ProcDef}, {"DECLARE C CURSOR FOR SELECT 1", T_CursorDef},
      {"DECLARE BEGIN NULL; END", T_ProcDef},
  };
  for (auto &[sql, tag] : cases) {
    int rc = 0;
    List *l = parse(sql + ";", &rc);
    EXPECT_EQ(rc, 0) << sql << "\n" << error_texts();
    ASSERT_EQ(length(l), 1) << sql;
    EXPECT_EQ(node_tag(lfirst(l)), tag) << sql;
  }
}

// Statement and declaration spans: line << 16 | column, counted from 0.
TEST_F(GramPl, Locations) {
  List *l = parse("DECLARE x INT := 1;\nBEGIN\n  x := 2;\nEND;");
  ASSERT_EQ(length(l), 1);
  auto p = static_cast<ProcDef *>(lfirst(l));
  auto v = static_cast<VarDef *>(lfirst(p->declarations));
  EXPECT_EQ(v->start_pos, 8);
  EXPECT_EQ(v->end_pos, 18);
  auto a = static_cast<VarAssign *>(lfirst(p->body));
  EXPECT_EQ(a->start_pos, (2 << 16) | 2);
  EXPECT_EQ(a->end_pos, (2 << 16) | 9);
}

// A copy reproduces the tree, the pragma forms included.
TEST_F(GramPl, CopiesKeepEveryField) {
  const char *texts[] = {
      "DECLARE E EXCEPTION; PRAGMA EXCEPTION_INIT(E, -1403); PRAGMA P(A, B); "
      "TYPE R IS RECORD (a INT := 1, b INT); BEGIN <<L>> FOR I IN 1..3 LOOP EXIT L WHEN I > 1; END LOOP; "
      "EXCEPTION WHEN E THEN RAISE; WHEN 5 THEN NULL; FINALLY NULL; END",
      "CREATE OR REPLACE PACKAGE BODY P IS X INT; FUNCTION F(A IN OUT INT) RETURN INT PIPELINED IS "
      "BEGIN PIPE ROW (A); RETURN 1; END; BEGIN CASE X WHEN 1 THEN NULL; ELSE NULL; END CASE; END",
      "TRACE RUN TO 12:3 OF P",
  };
  BinMem *target = create_bin_mem(curr_mem(), 8192, false, 121);
  for (const char *t : texts) {
    List *l = parse(t);
    ASSERT_EQ(length(l), 1) << t << "\n" << error_texts();
    ASSERT_EQ(curr_thd()->parse_errs, nullptr) << t << "\n" << error_texts();
    Node *copy = clone_node(&target->head, static_cast<Node *>(lfirst(l)));
    EXPECT_EQ(dump_node(copy), dump_node(lfirst(l))) << t;
  }
  destroy_mem_ctx(&target->head);
}

}  // namespace
