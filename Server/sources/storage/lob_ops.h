// The LOB store as every node uses it: creating, opening, reading, writing,
// truncating and deleting large objects, and loading a whole value into
// memory. Each step on a unit goes to the node holding the major copy of the
// unit's global store: the LOB lets (loblet.h) when that copy is here, the
// remote calls or the RPC pipe services 31 (allocation of 100 units or
// more), 32 (data writes) and 33 (data reads) otherwise. A result of 1132
// (no longer the major copy) makes the step fetch the global store again and
// retry on the new major copy; freeing is not retried.
//
// An open LOB is the caller's copy of its 120-byte control record (LobCtl,
// types/string/lob_store.h); units[0] is the LOB id. Flags of the changing
// calls: LOB_F_NO_UNDO (2) writes without undo.
//
// Errors: 18 (level 3) the store cannot provide the units needed; 19 (level
// 3) a length the allocated units cannot hold; 57 (level 3) a write beyond
// what a LOB can address; the lets' errors pass through unchanged.
#pragma once

#include <cstdint>

#include "types/string/lob_store.h"

struct Blob;
struct RpcPipe;
struct ZPVar;

constexpr int RPC_LOB_ALLOC = 31;

// ---- one LOB ----------------------------------------------------------------------
// Creates a LOB of len bytes (data may be null for an empty one) in the LOB
// store whose chain holds gsto and fills ctl; ctl.units[0] is the new id.
void create_lob(LobCtl &ctl, uint32_t gsto, const char *data, int len, int flags);
// Fills ctl with the version of LOB id the caller may see; as a writer it
// first waits for another active writer. All zeros when the id's global
// store has no major copy.
void open_lob(LobCtl &ctl, int64_t id, bool writer);
// Copies min(len, length - off) bytes from off into buf; 0 at or past the
// end. The count is the bytes read, which is that many unless a unit of
// the LOB is missing.
int read_lob(LobCtl &ctl, uint32_t off, char *buf, int len);
int read_lob(int64_t id, uint32_t off, char *buf, int len);
// Writes len bytes at min(off, length) (0xFFFFFFFF appends), growing the
// LOB; the caller's copy gets the new length, which reaches the stored
// control record at the next trunc_lob. Returns len.
int write_lob(LobCtl &ctl, uint32_t off, const char *data, int len, int flags);
// Sets the length and saves the control record.
void trunc_lob(LobCtl &ctl, uint32_t len, int flags);
void trunc_lob(int64_t id, uint32_t len, int flags);
// Frees every unit of the LOB, index units included.
void delete_lob(LobCtl &ctl);
void delete_lob(int64_t id);

// ---- whole values ---------------------------------------------------------------------
// The whole value of a descriptor in a new buffer from the current memory
// context with a 0 byte after it; null for an empty value or a null pointer.
char *load_lob_data(const Blob *b);
// The value's bytes: in-line and in-memory descriptors directly; a stored
// LOB is read into memory first and the cell then holds an owned in-memory
// descriptor. Null for an empty stored LOB or another kind.
char *LobDPtr(ZPVar *v);

// ---- building blocks --------------------------------------------------------------------
// Allocates n units in the chain holding gsto, appending global stores to
// the chain as its stores fill; returns how many it got.
int alloc_lob_blks(uint32_t gsto, int64_t *out, int n);
// Frees units, grouping runs of one global store; stops at an entry 0.
void release_lob_blks(const int64_t *units, int n);
// A new empty index unit in the chain holding gsto.
int64_t create_lob_meta_blk(uint32_t gsto);
void get_lob_idx(int64_t unit, int first, int64_t *out, int n);
void reg_lob_idx(int64_t unit, int first, const int64_t *in, int n);
// Entry i of an index unit (0 when its global store has no major copy); the
// form with gsto puts a new index unit into an entry that is 0.
int64_t get_lob_meta_idx(int64_t unit, int i);
int64_t get_lob_meta_idx(uint32_t gsto, int64_t unit, int i);
void get_l2_lob_idx(int64_t unit, int first, int64_t *out, int n);
void reg_l2_lob_idx(uint32_t gsto, int64_t unit, int first, const int64_t *in, int n);
// Unit addresses of positions first .. first + n - 1 through every level;
// registering creates the index units it needs and records new top-level
// index units in ctl.
void get_lob_poss(const LobCtl *ctl, int64_t first, int64_t *out, int n);
void reg_lob_poss(LobCtl *ctl, uint32_t gsto, const int64_t *in, int64_t first, int n);
// Writes len bytes into the units, from the data offset carried in the
// first address; returns the bytes written.
int lob_write_data(const int64_t *units, int n, const char *data, int len, int flags);

// ---- the RPC pipe steps ------------------------------------------------------------
// Each opens a pipe to node (rpc_pipe.h; another node fails with 1125 until
// the remote transport exists). Allocation (service 31) and data writes
// (service 32) return 0 or 1132; a data read (service 33) returns the bytes
// read. A write's answer names the nodes that took part in the caller's
// transaction there.
int rpc_loblet_alloc_blks(int node, uint32_t sto, int64_t *out, int n, int &got);
int rpc_loblet_write_data(int node, uint32_t sto, const int64_t *units, int n, const char *data, int len,
                          int &written, int flags);
int rpc_loblet_read_data(int node, uint32_t sto, const int64_t *units, int n, char *buf, int len);
// Service 31 on the data node. Request: i32 local store, i32 n. Answer: i32
// code (0, or 1132 from a store that is not the major copy), i32 got, got
// unit addresses (u64).
void _rpc_loblet_alloc_blks(RpcPipe *p);

// Installs the LOB store behind the large-value calls of the types layer
// and registers the services 31 to 33; run once at start-up.
void lob_store_install();
