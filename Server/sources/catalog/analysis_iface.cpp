/*
 * Raises ERR_NO_SUPPORT for every expression instead of returning an access-check tree.
 */
#include "catalog/analysis_iface.h"

#include "frame/error.h"

AuthChk *collect_expr_auth(MemCtx *, Expr *, int) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
