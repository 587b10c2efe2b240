// Stand-in of the row makers not built yet; see vtab_makers_iface.h.
#include "executor/vtab_makers_iface.h"

#include "frame/error.h"

void sys_restores_rows_maker(MemCtx *, XVector<SRow *> &) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
