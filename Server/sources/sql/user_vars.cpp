// User session variables in statements: the SET of user variables and the
// analysis of an @name reference.
#include "sql/user_vars.h"

#include <cstring>

#include "catalog/plan_expr_iface.h"
#include "executor/workspace.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "parser/expr_nodes.h"
#include "parser/gram_nodes.h"
#include "parser/nodes.h"
#include "sql/expr_iface.h"
#include "sql/expr_make.h"
#include "sql/parse_expr.h"
#include "storage/expr_iface.h"
#include "types/sess_var.h"
#include "types/type_table.h"
#include "types/zpvar.h"

namespace {

Query *uv_empty_query() {
  auto *q = static_cast<Query *>(mc_alloc0(curr_mem(), sizeof(Query)));
  q->tag = T_Query;
  q->kind = QRY_SELECT;
  q->level = q;
  q->limit_count = -1;
  return q;
}

// Frees a value cell however the scope ends.
struct UvCell {
  ZPVar v{};
  ~UvCell() { var_free(&v); }
};

// The type id stored with a value: the result type's id (a PL object,
// varray or nested table carries its user-defined type's id there too).
int32_t uv_type_id(const Expr *e) { return e != nullptr && e->type != nullptr ? e->type->type_id : TID_NULL; }

}  // namespace

void reg_variables(List *items) {
  foreach_cell(c, items) {
    auto *item = static_cast<UserVarNode *>(lfirst(c));
    if (item == nullptr || item->name == nullptr) continue;
    if (item->value != nullptr && item->value->tag == T_SubLinkNode) zp_raise(ZP_ERROR, ERR_SYS_19245);
    Query *q = uv_empty_query();
    Expr *e = parse_expr(q, item->value);
    if (q->sublinks != nullptr) zp_raise(ZP_ERROR, ERR_SYS_19245);
    UvCell value;
    if (e != nullptr) {
      Eval *ev = nullptr;
      int32_t ws_len = 0;
      {
        WsBuild build;
        ev = plan_expr(curr_mem(), e);
        ws_len = build.length();
      }
      char *ws = ws_alloc(curr_mem(), ws_len > 0 ? ws_len : 8);
      try {
        compute_expr(ev, &value.v, ws);
      } catch (...) {
        mc_free(ws);
        throw;
      }
      mc_free(ws);
    }
    update_variable(item->name, &value.v, uv_type_id(e));
  }
}

// Contract: a constant of the variable's type holding a copy of its value
// made in the statement's memory (a later store under the name cannot free
// what the statement reads); an unknown variable, or one set only by the
// typed setters, is a NULL of the NULL type.
Expr *parse_variable_node(Query *, Node *n) {
  auto *ref = reinterpret_cast<UserVarNode *>(n);
  const char *name = ref->name != nullptr ? ref->name : "";
  SessVar *v = get_session_var(curr_thd()->conn, name, static_cast<int>(std::strlen(name)), 0);
  TType *t = v != nullptr ? get_type(v->type_id) : nullptr;
  if (t == nullptr) return reinterpret_cast<Expr *>(make_const(get_type(TID_NULL), 0));
  ExprConst *c = make_const(t, 0);
  var_copy(&c->value, &v->value);
  if (t->type_id == TID_CHAR && !var_is_null(&c->value)) c->typmod = static_cast<int32_t>(c->value.len);
  return reinterpret_cast<Expr *>(c);
}
