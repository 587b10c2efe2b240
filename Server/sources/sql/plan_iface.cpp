// Stand-ins of the statement analysers and of the planner; see plan_iface.h.
#include "sql/plan_iface.h"

#include "frame/error.h"

Query *analyse_dml_stmt(Node *, PrepareType, List *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }

DMLNode *plan(MemCtx *, Query *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
