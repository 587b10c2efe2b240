// Row makers installed from above; see vtab_makers_iface.h.
#include "executor/vtab_makers_iface.h"

#include "frame/error.h"

void (*restores_rows_hook)(MemCtx *ctx, XVector<SRow *> &rows) = nullptr;

void sys_restores_rows_maker(MemCtx *ctx, XVector<SRow *> &rows) {
  if (restores_rows_hook == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  restores_rows_hook(ctx, rows);
}
