// The lock system views: the local lock table (SYS_LOCKS, SYS_LOWNERS,
// SYS_LWAITERS) and the lock master's table of node grants and requests
// (SYS_GLOCKS, SYS_GOWNERS, SYS_GWAITERS), and their cluster-wide twins.
//
// Every row opens with NODEID (this node), LOCK_TYPE (the id's top four
// bits) and LOCK_ID (the id with those bits cleared; bit 59 of a
// cluster-wide lock stays). Each maker appends one SRow per entry, made in
// the context it is given.
#pragma once

#include <cstdint>

#include "frame/containers.h"

struct MemCtx;
struct SRow;

// The names of the modes set in mask (bit m for mode m), in the order S, X,
// IS, IX, SIX, joined by commas; "" for an empty mask. out holds 32 bytes.
void lock_mask_text(uint16_t mask, char *out);
// "[S]n,[X]n,[IS]n,[IX]n,[SIX]n" over five per-mode counts. out holds 96 bytes.
void lock_counts_text(const int16_t *counts, char *out);

// One row per LockItem: REF (holds per mode), NODE_OWN, NODE_REQ,
// WAIT_REVOKE (mode masks of a cluster-wide lock on this node).
void sys_locks_rows_maker(MemCtx *ctx, XVector<SRow *> &rows);
// One row per hold: OWNER_TID, LOCK_LEVEL, OWNER_SID.
void sys_lowners_rows_maker(MemCtx *ctx, XVector<SRow *> &rows);
// One row per queued thread: WAIT_TID, WAIT_THD, WAIT_LEVEL.
void sys_lwaiters_rows_maker(MemCtx *ctx, XVector<SRow *> &rows);
// One row per GLockItem of the master's table: REF (nodes per mode).
void sys_glocks_rows_maker(MemCtx *ctx, XVector<SRow *> &rows);
// One row per node grant: OWNER_NID, OWN_LKS.
void sys_gowners_rows_maker(MemCtx *ctx, XVector<SRow *> &rows);
// One row per queued node request: WAIT_NID, WAIT_LKS.
void sys_gwaiters_rows_maker(MemCtx *ctx, XVector<SRow *> &rows);
