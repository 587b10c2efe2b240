// Stand-ins of the expression analysers not built yet; see expr_iface.h.
#include "sql/expr_iface.h"

#include "catalog/table.h"
#include "frame/error.h"
#include "parser/gram_nodes.h"
#include "sql/analyze_select.h"
#include "types/registry.h"

Expr *parse_array_member(Query *, Expr *, Node *, TType *, bool) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
Expr *parse_qry_param(Query *, Node *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
Expr *parse_expr_in(Query *, Node *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
Expr *parse_expr_vin(Query *, Node *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
Expr *parse_sublink(Query *, Node *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
Expr *parse_window_func(Query *, Node *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
Expr *parse_array_expr(Query *, Node *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
Expr *parse_xmlcast(Query *, Node *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
Expr *parse_expr_json_def_ret(Query *, Node *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
Expr *parse_expr_json_value(Query *, Node *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
Expr *parse_expr_member_of(Query *, Node *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
Expr *parse_expr_json_array_agg(Query *, Node *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
Expr *parse_expr_json_object_agg(Query *, Node *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
Expr *parse_variable_node(Query *, Node *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }

// Built-in functions: a name the function registry or the aggregate
// registry knows, and NEXTVAL, are not supported until calls are analysed;
// any other name is not a function (null).
Expr *parse_sys_func(Query *, Ident *id) {
  if (id == nullptr || id->name == nullptr) return nullptr;
  // Sequences are not supported yet.
  if (cata_name_eq(id->name, "NEXTVAL")) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  for (int i = 0; i < buildin_mthd_num; i++)
    if (buildin_mthds[i] != nullptr && cata_name_eq(buildin_mthds[i]->name, id->name)) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  for (int i = 0; i < buildin_aggr_num; i++)
    if (buildin_aggrs[i] != nullptr && cata_name_eq(buildin_aggrs[i]->name, id->name)) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  return nullptr;
}
