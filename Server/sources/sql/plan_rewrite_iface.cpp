// Stand-in of the index-key selectivity; see plan_rewrite_iface.h.
#include "sql/plan_rewrite_iface.h"

#include "frame/error.h"

double compute_ikey_select_rate(Node *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
