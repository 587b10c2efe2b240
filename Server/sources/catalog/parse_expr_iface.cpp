#include "catalog/parse_expr_iface.h"

#include "frame/error.h"

Expr *parse_expr(Query *, Node *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
