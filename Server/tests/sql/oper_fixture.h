// The operator and condition tests' setting: a SELECT level over the tables
// t(a, b, c, k INTEGER, m NUMERIC(10,2)), u(b, k INTEGER, n NUMERIC(12,4))
// and s(x VARCHAR(10), y INTEGER), their column references made once per
// level, constants from literals, and an opaque non-constant operand that
// the dispatcher hands back as it is.
#pragma once

#include "analyze_fixture.h"
#include "sql/analyze_oper.h"

namespace oper_test {

using namespace analyze_test;

class OperEnv : public ::testing::Test, public AnalyzeEnv {
 protected:
  void SetUp() override {
    setup();
    init_buildin_mthds();
    q = new_query();
    t = make_rtable("T", {{"A", TID_I4, -1}, {"B", TID_I4, -1}, {"C", TID_I4, -1}, {"K", TID_I4, -1},
                          {"M", TID_NUM, num_modifier(10, 2)}});
    u = make_rtable("U", {{"B", TID_I4, -1}, {"K", TID_I4, -1}, {"N", TID_NUM, num_modifier(12, 4)}});
    s = make_rtable("S", {{"X", TID_CHAR, 10}, {"Y", TID_I4, -1}});
    q->from_list = lappend(lappend(lappend(nullptr, t), u), s);
  }
  void TearDown() override { teardown(); }

  Query *q = nullptr;
  RTable *t = nullptr, *u = nullptr, *s = nullptr;

  // The column reference of query level lq to column col of rel, made once.
  static Expr *col_of(Query *lq, Relation *rel, int col) {
    foreach_cell(c, lq->columns) {
      ExprAttr *a = static_cast<ExprAttr *>(lfirst(c));
      if (a->rel == rel && a->col_no == col) return reinterpret_cast<Expr *>(a);
    }
    Expr *e = make_expr_attr(nullptr, rel, col);
    reinterpret_cast<ExprAttr *>(e)->query = lq;
    lq->columns = lappend(lq->columns, e);
    return e;
  }
  Expr *col(Relation *rel, int c) { return col_of(q, rel, c); }
  // The constant of a literal text ("5", "'5'", "TRUE", ...).
  Expr *lit(const std::string &text) { return analyse(text, q); }
  // A non-constant operand of type id (BOOLEAN unless given) that the
  // dispatcher returns unchanged.
  static Node *opaque_raw(TypeID id = TID_BOOL) {
    ExprConstructor *c = new_node<ExprConstructor>(T_ExprConstructor);
    c->type = get_type(id);
    c->typmod = -1;
    return reinterpret_cast<Node *>(c);
  }
  static Expr *opaque(TypeID id = TID_BOOL) { return reinterpret_cast<Expr *>(opaque_raw(id)); }

  static int32_t num_scale_of(const Expr *e) { return e->typmod & 0xffff; }
  static ExprOp *op(Expr *e) { return reinterpret_cast<ExprOp *>(e); }
  static ExprBool *boolean(Expr *e) { return reinterpret_cast<ExprBool *>(e); }
  // The value of an integer constant of any width.
  static int64_t int_of(const Expr *e) {
    const ZPVar &v = reinterpret_cast<const ExprConst *>(e)->value;
    const char *d = var_data(&v);
    switch (v.len) {
      case 1: return static_cast<int8_t>(d[0]);
      case 2: { int16_t x; std::memcpy(&x, d, 2); return x; }
      case 4: { int32_t x; std::memcpy(&x, d, 4); return x; }
      case 8: { int64_t x; std::memcpy(&x, d, 8); return x; }
      default: ADD_FAILURE() << "not an integer constant"; return 0;
    }
  }
  static bool is_null_const(const Expr *e) {
    return e->tag == T_ExprConst && var_is_null(&reinterpret_cast<const ExprConst *>(e)->value);
  }
  // -1 NULL, 0 FALSE, 1 TRUE, -2 not a BOOLEAN constant.
  static int bool_of(const Expr *e) {
    if (e->tag != T_ExprConst || type_id_of(e) != TID_BOOL) return -2;
    if (is_null_const(e)) return -1;
    return var_data(&reinterpret_cast<const ExprConst *>(e)->value)[0] == 1 ? 1 : 0;
  }
};

}  // namespace oper_test
