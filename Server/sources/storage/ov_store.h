// Overflow stores: the blocks that hold the continuation pieces of long heap
// rows.
//
// Each node has one persistent overflow store per data tablespace (local
// stores 3 to 34, chain heads without blocks of their own; chunk stores are
// appended as blocks are needed) and one temporary overflow store per
// temporary tablespace (temporary stores made at every boot, never saved;
// their chunk stores are temporary too). A tablespace's `idx` is the index
// of the overflow store that serves it; a no-log data store is served by
// the temporary overflow store of that index, any other by the persistent
// one, and nothing done for a no-log store writes redo. The overflow-block fields of an overflow store's head
// record (ov_sto_no, ov_blk_no) hold the head of its free list; those of a
// data store hold its current overflow block, older ones following through
// the blocks' next fields (u16 at 18: block, i32 at 20: store).
//
// A piece is data bytes followed by an 8-byte link, the position of the next
// piece (0 in the last piece). A position is local store << 32 | block << 16
// | slot, the block relative to its store; store 0 names the row's own store.
// A piece rewritten shorter keeps its slot length, so readers stop by count.
#pragma once

#include <cstdint>

#include "txn/xlog.h"

struct Buffer;
struct MemCtx;
struct Store;
struct Tablespace;
template <class T> struct XVector;

enum {
  OV_STORE_NUM = 32,
  OV_STORE_FIRST = 3,                                // local store of overflow store 0
  OV_STORE_LAST = OV_STORE_FIRST + OV_STORE_NUM - 1,  // 34
  OV_BLK_KIND = 1,                                   // the block kind of overflow (and heap) blocks
  OV_MIN_FREE = 80,                                  // a block with less room takes no new piece
  OV_LINK_SIZE = 8,
  OV_BLK_OFF_NEXT_STO = 20,                          // i32 next store of a block's chain
  OV_NO_SPACE = 0xFFFF,                              // tablespace id of an unassigned overflow store
};

// ---- piece positions -----------------------------------------------------------
inline int64_t ov_pos(uint32_t store, int blk, int slot) {
  return static_cast<int64_t>((static_cast<uint64_t>(store) << 32) | (static_cast<uint64_t>(blk & 0xFFFF) << 16) |
                              static_cast<uint64_t>(slot & 0xFFFF));
}
inline uint32_t ov_pos_store(int64_t pos) { return static_cast<uint32_t>(static_cast<uint64_t>(pos) >> 32); }
inline int16_t ov_pos_blk(int64_t pos) { return static_cast<int16_t>((static_cast<uint64_t>(pos) >> 16) & 0xFFFF); }
inline int16_t ov_pos_slot(int64_t pos) { return static_cast<int16_t>(static_cast<uint64_t>(pos) & 0xFFFF); }

// ---- the overflow stores -------------------------------------------------------
// Boot: creates the overflow mutexes; on a new database (no local store 3)
// creates the 32 persistent overflow stores 3 to 34, store i serving data
// tablespace i (0xFFFF when none), each saved with redo; on an existing one
// takes them back and repairs the tablespaces' sequence numbers. Then, in
// both cases, creates the 32 temporary overflow stores, store i serving
// temporary tablespace i (0xFFFF when none). Needs the temporary store
// manager.
void init_ov_mgr();
// A new data tablespace takes the first unassigned persistent overflow store
// (saved), a temporary tablespace the first unassigned temporary one (not
// saved); its idx becomes that store's index. Other kinds are ignored.
// True when it took a store.
bool init_ov_mgr4new_space(Tablespace *space);
// Gives back the overflow store a tablespace whose creation is undone took
// (the persistent one saved with redo); nothing when it took none.
void release_ov_store_of(const Tablespace *space);
// Releases (saved with redo) every persistent overflow store that names a
// tablespace id above the open ones: one taken by a tablespace whose
// creation a crash cut off before the control file named it.
void release_unopened_ov_stores();
// The persistent overflow store i (0..31), null before init_ov_mgr.
Store *get_ov_store(int i);
// The temporary overflow store i (0..31), null before init_ov_mgr.
Store *get_tmp_ov_store(int i);
// Forgets the overflow stores (tests and shutdown: the store table goes).
void close_ov_mgr();

// ---- piece chains ------------------------------------------------------------------
// The block that takes the next piece of data store p, locked X, with the
// position of the new piece in pos. held: a block the caller holds X (used
// when it is p's current overflow block, never released here). Error 47 at
// level 3 when no block can be taken.
Buffer *alloc_ov(Store *p, Buffer *held, int64_t &pos);
// Writes data as a new chain and returns the position of its first piece.
// The caller's buffer must have 8 writable bytes behind data (borrowed for
// the links and restored).
int64_t insert_ov(Store *p, char *data, int len);
// Rewrites the chain that starts at first (its block first_buf, locked X by
// the caller, may be null) with data, reusing its pieces and placing the rest
// in new blocks; in append mode the data is placed as by insert_ov from
// first_buf and first. caller_buf stays locked; first_buf is released unless
// it is caller_buf. Returns the remaining length, 0 when written.
int replace_ov(Store *p, Buffer *caller_buf, Buffer *first_buf, int64_t first, char *data, int len, bool append);
// Deletes the pieces of a chain; every piece must lie in p.
void delete_ov(Store *p, int64_t first);
// Returns the chain of overflow blocks that starts at (store, blk), a data
// store's current overflow block, to the free lists when ov_reuse is on.
void free_ov_blks(uint32_t store, int16_t blk);
// Copies up to len bytes of the chain at pos into dst; returns the bytes
// copied (short on a broken chain, after an "OV Error" trace).
int copy_ov_data(Store *p, int64_t pos, char *dst, int len);

// ---- redo ----------------------------------------------------------------------------
// The piece records share the heap's range of record types; types 30 to 33
// are XT_INIT_OV, XT_APPEND_OV, XT_DEL_OV and XT_FREE_OV_BLK in txn/xlog.h.
enum { XT_OV_INSERT_PIECE = 23, XT_OV_REPLACE_PIECE = 27 };
#pragma pack(push, 2)
// Types 23 (insert piece) and 27 (replace piece); the piece bytes follow the
// header: record length = piece length + 36.
struct XInsertOv {
  uint16_t type;
  uint16_t rsv;
  uint32_t stamp;
  uint64_t chg_no;
  uint32_t row_sto;    // the row's local store
  uint32_t piece_sto;  // the piece's local store (the row's for store 0)
  int16_t blk;
  int16_t slot;
  uint16_t len;
  // followed by len piece bytes
};
typedef XInsertOv XReplaceOv;
struct XInitOv {  // type 30, 20 bytes
  uint16_t type;
  uint16_t rsv;
  uint32_t stamp;
  uint64_t rsv2;
  uint32_t sto_no;  // the new chunk store
};
struct XAppendOv {  // type 31, 32 bytes
  uint16_t type;
  uint16_t rsv;
  uint32_t stamp;
  uint64_t chg_no;  // the block's change number after it was taken
  uint32_t data_sto;
  uint32_t blk_sto;
  int32_t old_ov_sto;  // the data store's former current overflow block
  int16_t blk;
  int16_t old_ov_blk;
};
struct XDelOv {  // type 32, 24 bytes
  uint16_t type;
  uint16_t rsv;
  uint32_t stamp;
  uint64_t chg_no;
  uint32_t sto_no;
  int16_t blk;
  int16_t slot;
};
struct XFreeOvBlk {  // type 33, 28 bytes
  uint16_t type;
  uint16_t rsv;
  uint32_t stamp;
  uint64_t chg_no;  // the block's change number after it was freed
  uint32_t blk_sto;
  int32_t old_head_sto;  // the former free-list head
  int16_t blk;
  int16_t old_head_blk;
};
#pragma pack(pop)
static_assert(sizeof(XInsertOv) == 30, "the piece record header is 30 bytes");
static_assert(sizeof(XInitOv) == 20 && sizeof(XAppendOv) == 32, "overflow chunk and block record sizes");
static_assert(sizeof(XDelOv) == 24 && sizeof(XFreeOvBlk) == 28, "overflow delete and free record sizes");
inline int xinsert_ov_len(int piece_len) { return piece_len + 36; }

// Writes a record 23 or 27 for a piece; returns its redo position.
uint64_t xlog_reg_insert_ov(uint64_t chg_no, uint32_t row_sto, uint32_t piece_sto, int16_t blk, int16_t slot,
                            const void *bytes, int len);
uint64_t xlog_reg_replace_ov(uint64_t chg_no, uint32_t row_sto, uint32_t piece_sto, int16_t blk, int16_t slot,
                             const void *bytes, int len);

// Replay: 1 done (or not to apply), 0 a store the record names is missing.
int redo_insert_ov(const void *item);     // 23
int redo_replace_ov(const void *item);    // 27
int redo_init_ov_store(const void *item);  // 30
int redo_append_ov(const void *item);     // 31
int redo_del_ov(const void *item);        // 32
int redo_free_ov_blk(const void *item);   // 33

// ---- system view rows ------------------------------------------------------------------
// One row of SYS_OV_STORES / SYS_ALL_OV_STORES.
struct OvStoreRow {
  int32_t node_id;
  int32_t store_no;
  int32_t head_no;  // 0 for the head store
  int32_t tail_no;  // head store: the chain's last store; else 0
  int32_t prev_no;
  int32_t next_no;
  int32_t gsto_no;
  int32_t chunk_no;
  int32_t blk_size;
  int32_t blk_num;
  int16_t space_id;
  int32_t hot_blk_no;
  int32_t root_blk_no;
  int32_t store_type;
  int32_t store_sta;
  int32_t row_num;
  int32_t del_num;
  int64_t lsn;
  bool delay_drop;
  bool media_error;
  int32_t ov_sto_no;
  int32_t ov_blk_no;
};
// Rows of the persistent overflow stores and their chunk stores, in order;
// the temporary overflow stores are not shown.
void sys_ov_stores_rows_maker(MemCtx *ctx, XVector<OvStoreRow> &rows);
