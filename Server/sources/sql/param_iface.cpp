// Stand-ins of the request-parameter analysis; see param_iface.h.
#include "sql/param_iface.h"

#include "frame/error.h"

bool req_params_bindable() { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
Expr *param2const(Query *, Expr *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
