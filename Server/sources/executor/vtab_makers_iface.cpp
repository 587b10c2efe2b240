// Stand-in of the row makers not built yet; see vtab_makers_iface.h.
#include "executor/vtab_makers_iface.h"

#include "frame/error.h"

void sys_views_rows_maker(MemCtx *, XVector<SRow *> &) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
void sys_thd_status_rows_maker(MemCtx *, XVector<SRow *> &) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
void sys_thd_session_rows_maker(MemCtx *, XVector<SRow *> &) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
void sys_encryptor_maker(MemCtx *, XVector<SRow *> &) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
void sys_glocks_rows_maker(MemCtx *, XVector<SRow *> &) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
void sys_gowners_rows_maker(MemCtx *, XVector<SRow *> &) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
void sys_gwaiters_rows_maker(MemCtx *, XVector<SRow *> &) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
void sys_locks_rows_maker(MemCtx *, XVector<SRow *> &) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
void sys_lowners_rows_maker(MemCtx *, XVector<SRow *> &) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
void sys_lwaiters_rows_maker(MemCtx *, XVector<SRow *> &) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
void sys_restores_rows_maker(MemCtx *, XVector<SRow *> &) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
