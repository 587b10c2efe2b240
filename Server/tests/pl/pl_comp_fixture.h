// The PL compiler tests' setting: the built-in types and casts, a UTF-8
// session of the calling thread, PL texts parsed through the request entry
// and compiled, and the compile errors as the client sees them (external
// code, line and column counted from 1).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "catalog/systab.h"
#include "charset/charset.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/params.h"
#include "frame/request.h"
#include "frame/thd.h"
#include "net/dbc.h"
#include "parser/gram_pl.h"
#include "parser/lexer.h"
#include "parser/parse.h"
#include "pl/comp_call.h"
#include "pl/compiler.h"
#include "pl_asm.h"
#include "types/cast.h"
#include "types/registry.h"
#include "types/type_table.h"
#include "zp_raised.h"

namespace pl_test {

using zp_test::raised;

// A recorded compile error: external code and 1-based line and column.
struct CompErr {
  int code, line, col;
  bool operator==(const CompErr &o) const { return code == o.code && line == o.line && col == o.col; }
};
inline std::ostream &operator<<(std::ostream &os, const CompErr &e) {
  return os << "[E" << e.code << " L" << e.line << " C" << e.col << "]";
}

class PlCompTest : public ::testing::Test {
 protected:
  SessionState dbc{};
  SessionState *saved_conn = nullptr;
  const CharSet *saved_cset = nullptr;
  Table *saved_sys_tables[SYS_TAB_NUM] = {};
  Compiler comp{};
  PlCataCalls saved_cata = pl_cata_calls;

  void SetUp() override {
    // No catalog: a name that is no variable names no stored object,
    // unless a test puts its own objects in these calls.
    pl_cata_calls.open_procedure = [](int, int, const char *, int) -> StoredProc * { return nullptr; };
    pl_cata_calls.unref = [](StoredProc *) {};
    pl_cata_calls.open_sequence = [](int, int, const char *, int) -> Sequence * { return nullptr; };
    pl_cata_calls.schema_id = [](int, const char *) { return 0; };
    pl_cata_calls.obj_type = [](int, int, const char *) { return 0; };
    for (int i = 0; i < SYS_TAB_NUM; i++) {
      saved_sys_tables[i] = sys_tables[i];
      sys_tables[i] = nullptr;
    }
    init_mem_mgr();
    g_cata_caps = true;
    init_charsets();
    init_dtype_tab();
    init_buildin_ops();
    init_converts_map();
    dbc.compat_mode = CMODE_NONE;
    dbc.sess_cset = &zp_charset_utf8_general_ci;
    Thd *t = curr_thd();
    saved_conn = t->conn;
    saved_cset = t->sess_cset;
    t->conn = &dbc;
    t->sess_cset = &zp_charset_utf8_general_ci;
    t->db_id = 1;
    t->schema_id = 1;
    clear_parse_errors();
    clear_parse_err_pos();
  }
  void TearDown() override {
    pl_cata_calls = saved_cata;
    for (int i = 0; i < SYS_TAB_NUM; i++) sys_tables[i] = saved_sys_tables[i];
    Thd *t = curr_thd();
    t->conn = saved_conn;
    t->sess_cset = saved_cset;
    clear_parse_errors();
    clear_parse_err_pos();
  }

  // The unit of a PL text (its one statement, a ProcDef).
  ProcDef *unit(const std::string &text) {
    clear_parse_errors();
    List *l = parse_request(&dbc, text.c_str());
    EXPECT_EQ(length(l), 1) << text;
    EXPECT_EQ(curr_thd()->parse_errs, nullptr) << text;
    if (length(l) != 1) return nullptr;
    Node *n = static_cast<Node *>(lfirst(l));
    EXPECT_EQ(n->tag, T_ProcDef) << text;
    return n->tag == T_ProcDef ? reinterpret_cast<ProcDef *>(n) : nullptr;
  }

  // The routine of a CREATE PROCEDURE / FUNCTION text.
  ProcDef *routine(const std::string &text) {
    clear_parse_errors();
    List *l = parse_request(&dbc, text.c_str());
    EXPECT_EQ(length(l), 1) << text;
    if (length(l) != 1) return nullptr;
    Node *n = static_cast<Node *>(lfirst(l));
    EXPECT_EQ(n->tag, T_CreProcedureStmt) << text;
    if (n->tag != T_CreProcedureStmt) return nullptr;
    return reinterpret_cast<ProcDef *>(reinterpret_cast<CreProcedureStmt *>(n)->proc);
  }
  int compile_routine(const std::string &text) {
    ProcDef *def = routine(text);
    if (def == nullptr) return -1;
    clear_parse_errors();
    return raised([&] { compile(&comp, curr_mem(), def, text.c_str(), nullptr); });
  }

  // Compiles a PL text into comp; the number a raised error has (0 when
  // the compilation returned).
  int compile_text(const std::string &text, const Request *req = nullptr) {
    ProcDef *def = unit(text);
    if (def == nullptr) return -1;
    clear_parse_errors();
    return raised([&] { compile(&comp, curr_mem(), def, text.c_str(), req); });
  }

  std::vector<uint32_t> code() const { return std::vector<uint32_t>(comp.code, comp.code + comp.code_len); }

  static std::vector<CompErr> errors() {
    std::vector<CompErr> v;
    for (ParseErr *e = curr_thd()->parse_errs; e; e = e->next)
      v.push_back(CompErr{e->code, zp_pos_line(e->pos) + 1, zp_pos_col(e->pos) + 1});
    return v;
  }
  static std::vector<int> error_codes() {
    std::vector<int> v;
    for (ParseErr *e = curr_thd()->parse_errs; e; e = e->next) v.push_back(e->code);
    return v;
  }
};

// The external code of an error number.
inline int code_of(int number) { return err_row(number)->code; }

}  // namespace pl_test

namespace pl_test {

// A literal as the grammar builds it: value kind, text (or integer) and the
// type name written before it.
inline Node *literal(NodeTag kind, const char *text, const char *type_name = nullptr) {
  ConstNode *c = new_node<ConstNode>(T_ConstNode);
  c->val.tag = kind;
  c->val.val.str = const_cast<char *>(text);
  c->type_name = const_cast<char *>(type_name);
  c->type_mod = -1;
  return reinterpret_cast<Node *>(c);
}
inline Node *int_literal(int v) {
  ConstNode *c = reinterpret_cast<ConstNode *>(literal(T_Integer, nullptr));
  c->val.val.ival = v;
  return reinterpret_cast<Node *>(c);
}
inline Node *bool_literal(int v) {
  ConstNode *c = reinterpret_cast<ConstNode *>(literal(T_Boolean, nullptr));
  c->val.val.ival = v;
  return reinterpret_cast<Node *>(c);
}

}  // namespace pl_test
