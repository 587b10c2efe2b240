// Gstore control blocks on the master: the records of a master group in its
// global system space (space id g, "GSYS<g>.SYS"), their free list, their
// redo and their loading into the cache.
#pragma once

#include <cstdint>

#include "storage/gstore.h"
#include "txn/xlog.h"

// Redo records of gstores (whole 72-byte records after the header).
struct XCreGStore {  // type 6, 160 bytes: free-list head, new chain head
  XItem h;
  GStore free_head;
  GStore rec;
};
struct XAppendGStore {  // type 7, 304 bytes: free-list head, head, old tail, new
  XItem h;
  GStore recs[4];
};
struct XSaveGStore {  // type 8, 88 bytes
  XItem h;
  GStore rec;
};
struct XSaveGStore2 {  // type 10, 160 bytes: free-list head, freed record
  XItem h;
  GStore free_head;
  GStore rec;
};
static_assert(sizeof(XCreGStore) == 160 && sizeof(XAppendGStore) == 304 && sizeof(XSaveGStore) == 88 &&
                  sizeof(XSaveGStore2) == 160,
              "gstore redo record sizes");

// Records per control block: floor((block size - 12) / 72).
int gsto_recs_per_blk();
// Whether this node is the master or the mirror master of group g.
bool gsto_is_group_master(int g);

// Start-up: the cache tables of every group; seeds the random generator.
void init_gstore_mgr();
// New database: formats batch 0 of every group this node is a master of.
void sys_init_gstores();
// Boot of a master node: loads every record of its open global system
// spaces into the cache.
void sys_load_all_gstores();

// Writes rec into its slot (bytes 48-59 zeroed); a nonzero redo_pos becomes
// the block's redo position. Always asks for write-through.
void save_gstore_ctl(const GStore *rec, uint64_t redo_pos);
// Computes rec_crc (numbers above 1), logs type 8 when log, writes the slot.
void save_gstore_ctl1(GStore &rec, bool log, bool write_through);
// Caches rec, logs type 8 and writes all 72 bytes into the slot.
void sys_save_gstore(GStore &rec, bool write_through);
// Returns the chain starting at n to the free list (space mutex held),
// each record logged as release_gstore_ctl logs it, each control block
// changed written through once at the end.
void release_gstore_ctls(uint32_t n);
// Returns record n alone to the free list (space mutex held); the number
// that followed it in its chain.
uint32_t release_gstore_ctl(uint32_t n);
// Adds one batch to group g (space mutex held, free list empty); the first
// new free number, 0 when the space cannot grow.
uint32_t append_gstore_ctls(int g);
// Sets encry_id in every record of the chain starting at n.
void encry_gstore_ctls(uint32_t n, int encry);

// Replay of redo types 6, 7, 8 and 10; each returns 1.
int redo_cre_gstore(const void *item);
int redo_append_gstore(const void *item);
int redo_save_gstore(const void *item);
int redo_save_gstore2(const void *item);

// The other master's side of the acting master's changes.
// A creation: free-list head and new record. Applied even when the new
// number is not this node's first free one while the sender is alive (the
// acting master decides); ignored when the sender is gone.
void on_sync_create_gstore(GStore &free_head, GStore &rec);
// Frees the chain that starts at n.
void on_sync_drop_gstores(uint32_t n);
// Sets the duplicate mask of n in the cache only.
void on_sync_dupli_gstore(uint32_t n, uint64_t mask);

struct RbcArg;
// Batched-call items: sync_gstore (RbcID 5) saves the record at byte 16 of
// the item (sys_save_gstore, no write-through); renew_gstore (RbcID 6)
// renews the cached record. Each returns the reply length 16.
int on_rbc_sync_gstore(uint16_t node, RbcArg *in, RbcArg *out);
int on_rbc_renew_gstore(uint16_t node, RbcArg *in, RbcArg *out);
