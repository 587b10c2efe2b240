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
// SYS_THD_STATUS: one row per server thread (server frame).
void sys_thd_status_rows_maker(MemCtx *ctx, XVector<SRow *> &rows);
// SYS_THD_SESSION: one row per task worker serving a session (server frame).
void sys_thd_session_rows_maker(MemCtx *ctx, XVector<SRow *> &rows);
// SYS_ENCRYPTORS: one row per encryptor.
void sys_encryptor_maker(MemCtx *ctx, XVector<SRow *> &rows);
// SYS_GLOCKS: one row per cluster-wide lock held on this node.
void sys_glocks_rows_maker(MemCtx *ctx, XVector<SRow *> &rows);
// SYS_GOWNERS: one row per owner of a cluster-wide lock.
void sys_gowners_rows_maker(MemCtx *ctx, XVector<SRow *> &rows);
// SYS_GWAITERS: one row per waiter of a cluster-wide lock.
void sys_gwaiters_rows_maker(MemCtx *ctx, XVector<SRow *> &rows);
// SYS_LOCKS: one row per local lock.
void sys_locks_rows_maker(MemCtx *ctx, XVector<SRow *> &rows);
// SYS_LOWNERS: one row per owner of a local lock.
void sys_lowners_rows_maker(MemCtx *ctx, XVector<SRow *> &rows);
// SYS_LWAITERS: one row per waiter of a local lock.
void sys_lwaiters_rows_maker(MemCtx *ctx, XVector<SRow *> &rows);
// SYS_ALL_RESTORES: one row per running backup or restore of this node.
void sys_restores_rows_maker(MemCtx *ctx, XVector<SRow *> &rows);
