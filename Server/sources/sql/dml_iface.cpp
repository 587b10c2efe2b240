// Stand-ins: see dml_iface.h.
#include "sql/dml_iface.h"

#include "frame/error.h"
#include "frame/session_state.h"

void do_rtable_insert(InsertNode *, Table *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
