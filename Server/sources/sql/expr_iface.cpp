// Stand-ins of the expression analysers not built yet; see expr_iface.h.
#include "sql/expr_iface.h"

#include "frame/error.h"

Expr *parse_ident(Query *, Node *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
Expr *parse_attr(Query *, int, int, const char *, const char *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
Expr *pqry_parse_attr(Query *, int, int, const char *, const char *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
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
