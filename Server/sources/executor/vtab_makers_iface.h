// Stand-in of the row makers of system views whose modules are not built
// yet. Each has the maker signature (context, row vector) and raises "not
// supported" (245): a view never answers "no rows" for state it cannot
// read. The owning module replaces its makers here when it is built.
#pragma once

#include "frame/containers.h"

struct MemCtx;
struct SRow;

// SYS_SYSTEM_VIEWS: one row per built-in view (schema objects).
void sys_views_rows_maker(MemCtx *ctx, XVector<SRow *> &rows);
// SYS_CHARSETS: one row per character set (variables and SHOW).
void sys_charsets_rows_maker(MemCtx *ctx, XVector<SRow *> &rows);
// SYS_CTL_VARS: the control-file variables (variables and SHOW).
void sys_ctlvars_rows_maker(MemCtx *ctx, XVector<SRow *> &rows);
// SYS_CLUSTERS: one row per cluster node (variables and SHOW).
void sys_clusters_rows_maker(MemCtx *ctx, XVector<SRow *> &rows);
// SYS_RUN_INFO: the node's run counters (variables and SHOW).
void sys_run_info_maker(MemCtx *ctx, XVector<SRow *> &rows);
// SYS_MEM_STATUS: the node's memory status (variables and SHOW).
void sys_mem_status_maker(MemCtx *ctx, XVector<SRow *> &rows);
// SYS_GSTORES: one row per global store, from the master node.
void sys_gstores_rows_maker(MemCtx *ctx, XVector<SRow *> &rows);
// SYS_LGSTORES: one row per global store cached on this node.
void sys_lgstores_rows_maker(MemCtx *ctx, XVector<SRow *> &rows);
// SYS_FREE_GSTORES: one row per free global-store slot.
void sys_free_gstores_rows_maker(MemCtx *ctx, XVector<SRow *> &rows);
// SYS_STORES: one row per local store.
void sys_stores_rows_maker(MemCtx *ctx, XVector<SRow *> &rows);
// SYS_FREE_STORES: one row per free local-store slot.
void sys_free_stores_rows_maker(MemCtx *ctx, XVector<SRow *> &rows);
// SYS_DROPPED_STORES: one row per dropped store waiting to be freed.
void sys_dropped_stores_rows_maker(MemCtx *ctx, XVector<SRow *> &rows);
// SYS_DELAY_STORES: one row per store marked for delayed drop.
void sys_delay_stores_rows_maker(MemCtx *ctx, XVector<SRow *> &rows);
// SYS_TABLESPACES: one row per tablespace.
void sys_spaces_rows_maker(MemCtx *ctx, XVector<SRow *> &rows);
// SYS_DATAFILES: one row per data file.
void sys_dfile_rows_maker(MemCtx *ctx, XVector<SRow *> &rows);
// SYS_ENCRYPTORS: one row per encryptor.
void sys_encryptor_maker(MemCtx *ctx, XVector<SRow *> &rows);
// SYS_ALL_RESTORES: one row per running backup or restore of this node.
void sys_restores_rows_maker(MemCtx *ctx, XVector<SRow *> &rows);
