// Stand-in of the INSERT plan root; see plan_insert_iface.h.
#include "sql/plan_insert_iface.h"

#include "frame/error.h"

InsertNode *make_insert_row_node(MemCtx *, Table *, int32_t, Eval **) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
