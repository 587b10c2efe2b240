// The single remote calls of the LOB store: each runs one LOB let (loblet.h)
// on the node that holds the major copy of a unit's global store and
// returns the let's code (0, or 1132 when that store is no longer the major
// copy). Remote LOB calls: the node messaging is not built; a call to
// another node fails as for a dead node (error 1125): see lob_rfc_iface.cpp.
#pragma once

#include <cstdint>

struct LobCtl;

int rfc_loblet_open_lob(int node, uint32_t sto, int64_t id, LobCtl &out, bool writer);
int rfc_loblet_save_lob_ctl(int node, uint32_t sto, LobCtl *ctl, int flags);
int rfc_loblet_init_meta(int node, uint32_t sto, int64_t unit);
int rfc_loblet_get_lob_meta_idx(int node, uint32_t sto, int64_t unit, int i, int64_t &out);
int rfc_loblet_get_lob_idx(int node, uint32_t sto, int64_t unit, int first, int64_t *out, int n);
int rfc_loblet_reg_lob_idx(int node, uint32_t sto, int64_t unit, int first, const int64_t *in, int n);
// Fewer than 100 units; larger allocations use the RPC service 31.
int rfc_loblet_alloc_blks(int node, uint32_t sto, int64_t *out, int n, int &got);
int rfc_loblet_free_blks(int node, uint32_t sto, const int64_t *units, int n);
