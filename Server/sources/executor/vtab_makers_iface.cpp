// Stand-in of the row makers not built yet; see vtab_makers_iface.h.
#include "executor/vtab_makers_iface.h"

#include "frame/error.h"

void sys_views_rows_maker(MemCtx *, XVector<SRow *> &) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
void sys_charsets_rows_maker(MemCtx *, XVector<SRow *> &) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
void sys_ctlvars_rows_maker(MemCtx *, XVector<SRow *> &) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
void sys_clusters_rows_maker(MemCtx *, XVector<SRow *> &) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
void sys_run_info_maker(MemCtx *, XVector<SRow *> &) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
void sys_mem_status_maker(MemCtx *, XVector<SRow *> &) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
void sys_gstores_rows_maker(MemCtx *, XVector<SRow *> &) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
void sys_lgstores_rows_maker(MemCtx *, XVector<SRow *> &) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
void sys_free_gstores_rows_maker(MemCtx *, XVector<SRow *> &) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
void sys_stores_rows_maker(MemCtx *, XVector<SRow *> &) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
void sys_free_stores_rows_maker(MemCtx *, XVector<SRow *> &) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
void sys_dropped_stores_rows_maker(MemCtx *, XVector<SRow *> &) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
void sys_delay_stores_rows_maker(MemCtx *, XVector<SRow *> &) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
void sys_spaces_rows_maker(MemCtx *, XVector<SRow *> &) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
void sys_dfile_rows_maker(MemCtx *, XVector<SRow *> &) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
void sys_encryptor_maker(MemCtx *, XVector<SRow *> &) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
void sys_restores_rows_maker(MemCtx *, XVector<SRow *> &) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
