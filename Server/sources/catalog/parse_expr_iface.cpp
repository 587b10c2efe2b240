// The catalog's expression analysis before the analyser installs its own:
// see parse_expr_iface.h.
#include "catalog/parse_expr_iface.h"

#include "frame/error.h"

namespace {

Expr *no_parse_expr(Query *, Node *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
Query *no_table_expr_query(Table *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
Expr *no_cast_expr(Expr *, TType *, int) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
DType no_parse_typenam(int, Typenam *, Domain &) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }

}  // namespace

CatExprCalls cat_expr_calls = {no_parse_expr, no_table_expr_query, no_cast_expr, no_parse_typenam};
