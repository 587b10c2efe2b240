// The expression analysis tests' setting: the built-in types and casts, a
// UTF-8 session of the calling thread, "SELECT <expr>" texts parsed through
// the request entry, and their first target analysed over an empty query.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "catalog/systab.h"
#include "charset/charset.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/params.h"
#include "frame/thd.h"
#include "net/dbc.h"
#include "parser/expr_nodes.h"
#include "parser/gram_build.h"
#include "parser/gram_nodes.h"
#include "parser/lexer.h"
#include "parser/parse.h"
#include "parser/relation.h"
#include "sql/expr_make.h"
#include "sql/parse_expr.h"
#include "types/cast.h"
#include "types/registry.h"
#include "types/type_table.h"
#include "zp_raised.h"

namespace analyze_test {

using zp_test::raised;

// The value bytes of a constant.
inline std::vector<uint8_t> bytes_of(const Expr *e) {
  const ExprConst *c = reinterpret_cast<const ExprConst *>(e);
  const uint8_t *d = reinterpret_cast<const uint8_t *>(var_data(&c->value));
  return std::vector<uint8_t>(d, d + c->value.len);
}

inline TypeID type_id_of(const Expr *e) { return e->type ? e->type->type_id : -1; }

class AnalyzeEnv {
 public:
  SessionState dbc{};
  SessionState *saved_conn = nullptr;
  const CharSet *saved_cset = nullptr;
  int32_t saved_db = 0, saved_schema = 0;
  // These cases run without a catalog: system tables that an earlier case
  // of the program left loaded are hidden for the time of the case.
  Table *saved_sys_tables[SYS_TAB_NUM] = {};

  void setup() {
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
    saved_db = t->db_id;
    saved_schema = t->schema_id;
    t->conn = &dbc;
    t->sess_cset = &zp_charset_utf8_general_ci;
    t->db_id = 1;
    t->schema_id = 1;
    t->err_level = t->err_no = 0;
    clear_parse_errors();
    clear_parse_err_pos();
  }
  void teardown() {
    for (int i = 0; i < SYS_TAB_NUM; i++) sys_tables[i] = saved_sys_tables[i];
    Thd *t = curr_thd();
    t->conn = saved_conn;
    t->sess_cset = saved_cset;
    t->db_id = saved_db;
    t->schema_id = saved_schema;
    clear_parse_errors();
    clear_parse_err_pos();
  }

  // An empty SELECT level.
  static Query *new_query() {
    Query *q = new_node<Query>(T_Query);
    q->kind = QRY_SELECT;
    q->level = q;
    q->limit_count = -1;
    return q;
  }

  // The grammar's expressions of the targets of "SELECT <exprs>".
  std::vector<Node *> targets(const std::string &exprs) {
    List *l = parse_request(&dbc, ("SELECT " + exprs).c_str());
    SelectStmt *s = static_cast<SelectStmt *>(lfirst(l));
    std::vector<Node *> v;
    foreach_cell(c, s->target_list) v.push_back(static_cast<TargetNode *>(lfirst(c))->expr);
    return v;
  }
  Node *target(const std::string &expr) { return targets(expr).at(0); }

  // The analysed first target of "SELECT <expr>" over q (a new one when null).
  Expr *analyse(const std::string &expr, Query *q = nullptr) {
    return parse_expr(q ? q : new_query(), target(expr));
  }
  // The error number analysing "SELECT <expr>" raises (0 when none).
  int error_of(const std::string &expr) {
    return raised([&] { analyse(expr); });
  }
};

// A literal as the grammar or a caller builds it: value kind, text (or
// integer) and the type name written before it.
inline Node *literal(NodeTag kind, const char *text, const char *type_name = nullptr) {
  ConstNode *c = new_node<ConstNode>(T_ConstNode);
  c->val.tag = kind;
  c->val.val.str = const_cast<char *>(text);
  c->type_name = const_cast<char *>(type_name);
  c->type_mod = -1;
  return reinterpret_cast<Node *>(c);
}
inline Node *int_literal(int v, const char *type_name = nullptr) {
  ConstNode *c = reinterpret_cast<ConstNode *>(literal(T_Integer, nullptr, type_name));
  c->val.val.ival = v;
  return reinterpret_cast<Node *>(c);
}

// A relation of one kind with the given columns (type id and length word).
struct ColSpec {
  const char *name;
  TypeID type;
  int32_t type_mod;
};
inline RTable *make_rtable(const char *name, std::initializer_list<ColSpec> cols, Table *object = nullptr) {
  RTable *r = static_cast<RTable *>(mc_alloc0(curr_mem(), sizeof(RTable)));
  r->tag = T_RTable;
  r->name = const_cast<char *>(name);
  r->schema_id = 1;
  r->object = object;
  r->column_count = static_cast<int32_t>(cols.size());
  r->column_map = static_cast<RColumn **>(mc_alloc0(curr_mem(), sizeof(RColumn *) * cols.size()));
  int i = 0;
  for (const ColSpec &s : cols) {
    RColumn *c = static_cast<RColumn *>(mc_alloc0(curr_mem(), sizeof(RColumn)));
    c->tag = static_cast<NodeTag>(TAG_RCOLUMN);
    c->name = const_cast<char *>(s.name);
    c->type = get_type(s.type);
    c->type_mod = s.type_mod;
    r->column_map[i++] = c;
  }
  return r;
}

}  // namespace analyze_test
