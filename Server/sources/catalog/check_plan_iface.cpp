// Stand-in of the check conditions' planning; see check_plan_iface.h.
#include "catalog/check_plan_iface.h"

#include "frame/error.h"

Eval *plan_check_cond(MemCtx *, Expr *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
