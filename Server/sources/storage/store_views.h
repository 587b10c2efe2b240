// The system views of this node's tablespaces, data files, global stores
// and local stores; the global-store services that read and copy the
// record caches (RPC services 5, 6 and 7); the result set of SHOW GSTORES.
#pragma once

#include <cstdint>

#include "frame/containers.h"

struct GStore;
struct MemCtx;
struct RpcPipe;
struct SessionState;
struct SRow;

constexpr int RPC_GET_GSTORES = 6;   // every copied gstore of the groups held here
constexpr int RPC_LOAD_GSTORES = 7;  // the cached records of one chain

// Each rows maker appends one serialised row per row of its view to rows,
// built in ctx, in the column order of the view's definition.

// SYS_TABLESPACES: one row per open tablespace, in id order.
void sys_spaces_rows_maker(MemCtx *ctx, XVector<SRow *> &rows);
// SYS_DATAFILES: one row per file of each open tablespace.
void sys_dfile_rows_maker(MemCtx *ctx, XVector<SRow *> &rows);
// SYS_GSTORES: the records service 6 of the session database's group master
// streams.
void sys_gstores_rows_maker(MemCtx *ctx, XVector<SRow *> &rows);
// SYS_LGSTORES: the copied records of this node's cache.
void sys_lgstores_rows_maker(MemCtx *ctx, XVector<SRow *> &rows);
// SYS_FREE_GSTORES: per group held here, record 0 and its free chain.
void sys_free_gstores_rows_maker(MemCtx *ctx, XVector<SRow *> &rows);
// SYS_STORES: the in-memory store records of a global store.
void sys_stores_rows_maker(MemCtx *ctx, XVector<SRow *> &rows);
// SYS_DELAY_STORES, SYS_DROPPED_STORES, SYS_FREE_STORES: the stores of the
// delayed-drop, dropped and free lists, read from the control blocks.
void sys_delay_stores_rows_maker(MemCtx *ctx, XVector<SRow *> &rows);
void sys_dropped_stores_rows_maker(MemCtx *ctx, XVector<SRow *> &rows);
void sys_free_stores_rows_maker(MemCtx *ctx, XVector<SRow *> &rows);

// SHOW GSTORES: the 12-column result set of the records service 6 of the
// session database's group master streams. The header goes out first.
void send_gstores_info(SessionState *dbc);

// The group master whose service 6 answers for database db_id.
int gstores_master_of_db(int32_t db_id);
// Calls service 6 on node and hands each streamed record to take.
void rpc_get_gstores(int node, void (*take)(const GStore &rec, void *arg), void *arg);

// Service 5: see gstore_sync.h (serve_sync_gstores).
// Service 6: no request; every cached record of the groups whose global
// system space is open here with a number and copies, then a zero record.
void serve_get_gstores(RpcPipe *p);
// Service 7: a u32 chain head; the cached records of the chain from it, then
// a zero record.
void serve_load_gstores(RpcPipe *p);
// The client of service 7 through a pipe to node (the default transport of
// the load of gstore chains).
void pipe_load_gstores(int node, uint32_t head, void (*take)(GStore &rec));
