// Local stores: one chunk of a data space holding the blocks of one piece
// of a table, index or LOB, chained into a copy of a global store. Every
// store has an 80-byte control record, kept in a table of batches in memory
// and in the local system space on disk (block n / K at byte 12 + 80 * (n mod
// K), K = (block size - 12) / 80), protected by redo records.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "txn/xlog.h"

struct Store {
  uint32_t sto_no;
  uint32_t head_tail;  // head: last store of the chain (0 alone); others: the head
  uint32_t prev_no;
  uint32_t next_no;
  uint32_t gsto_no;    // on the head store only
  uint32_t chunk_no;
  uint16_t rsv1;
  uint16_t space_id;   // 0: the slot holds no store
  int16_t hot_blk;     // last used block, -1 empty
  int16_t root_blk;
  uint32_t ov_sto_no;
  int16_t ov_blk_no;
  uint8_t encry_id;
  uint8_t rsv2;
  uint8_t flag1;       // bits 0-2 type, 4 dirty, 5-6 copy state, 7 delayed drop
  uint8_t flag2;       // bits 0-3 mirror states, 4 head, 5 media error, 7 has gno
  uint16_t rsv3;
  uint16_t mirror_nid[2];
  uint32_t mirror_sto[2];
  int32_t row_num;
  int32_t del_num;
  uint64_t dup_mask;   // in memory only
  uint64_t lsn;
};
static_assert(sizeof(Store) == 80, "a store control record is 80 bytes");

enum {
  STO_REC_SIZE = 80,
  STO_BATCH_SIZE = 65536,
  STO_BATCH_MAX = 65536,
  STO_ANCHOR_DELAY = 0,
  STO_ANCHOR_DROPPED = 1,
  STO_ANCHOR_FREE = 2,
  STO_FIRST = 3,
  STO_F1_DIRTY = 0x10,
  STO_F1_DELAY_DROP = 0x80,
  STO_F2_HEAD = 0x10,
  STO_F2_MEDIA_ERR = 0x20,
  STO_F2_HAS_GNO = 0x80,
};
constexpr uint32_t TMP_STORE_FIRST = 0xC0000000u;  // numbers from here on are temporary
enum { STO_TYPE_SPILL = 5 };                        // the temporary store of a spill file

inline bool sto_is_tmp(uint32_t n) { return n >= TMP_STORE_FIRST; }

// The dirty bit of a store record against the flush that saves it. A
// changer first changes the change number or the counts, then marks the
// record (release); the flush takes the mark (acquire) before it reads
// them. A change the flush missed therefore leaves the mark set, and a
// number handed out before the flush took the mark is in what it saves.
// Both sides are atomic read-modify-writes of the flag byte, so no mark
// is lost to a clear that races with it.
static_assert(offsetof(Store, lsn) % 8 == 0, "the change number is read atomically");
inline void sto_mark_dirty(Store *s) {
  std::atomic_ref<uint8_t>(s->flag1).fetch_or(STO_F1_DIRTY, std::memory_order_release);
}
// Clears the mark; whether it was set.
inline bool sto_take_dirty(Store *s) {
  return (std::atomic_ref<uint8_t>(s->flag1).fetch_and(static_cast<uint8_t>(~STO_F1_DIRTY),
                                                        std::memory_order_acq_rel) &
          STO_F1_DIRTY) != 0;
}
inline bool sto_is_dirty(Store *s) {
  return (std::atomic_ref<uint8_t>(s->flag1).load(std::memory_order_relaxed) & STO_F1_DIRTY) != 0;
}
// The change number as a flush or a reader on another thread sees it.
inline uint64_t sto_lsn(Store *s) { return std::atomic_ref<uint64_t>(s->lsn).load(std::memory_order_acquire); }

inline int store_type(const Store *s) { return s->flag1 & 7; }
inline int store_state(const Store *s) { return (s->flag1 >> 5) & 3; }
inline void store_set_state(Store *s, int st) {
  s->flag1 = static_cast<uint8_t>((s->flag1 & ~0x60) | ((st & 3) << 5));
}
inline bool store_is_head(const Store *s) { return (s->flag2 & STO_F2_HEAD) != 0; }
// Clears a store record for its next use: it keeps its number and, unless
// it carries a media-error mark, its space and chunk.
inline void store_rec_clear(Store *s) {
  const uint32_t no = s->sto_no;
  const bool media = (s->flag2 & STO_F2_MEDIA_ERR) != 0;
  const uint16_t space = s->space_id;
  const uint32_t chunk = s->chunk_no;
  *s = Store{};
  s->sto_no = no;
  if (!media) {
    s->space_id = space;
    s->chunk_no = chunk;
  }
}

// Redo records of stores (images are whole 80-byte records).
#pragma pack(push, 4)
struct XStoreImgs {  // types 11, 96 (2 images), 13 (1), 14 (2), 15 (3)
  XItem h;
  Store img[3];
};
struct XZeroStore {  // type 12, 20 bytes
  uint16_t type;
  uint16_t rsv;
  uint32_t stamp;
  uint64_t lsn;
  uint32_t sto_no;
};
struct XStoreLsn {  // type 16, 36 bytes
  XItem h;
  uint32_t sto_no;
  uint64_t lsn;
  int32_t row_num;
  int32_t del_num;
};
struct XBlkEncry {  // type 83, 28 bytes
  XItem h;
  uint32_t sto_no;
  uint16_t blk_idx;
  uint16_t rsv;
  uint32_t encry_id;
};
// XBlkCopy (type 18): +16 store number, +20 block index, +22 the block
// image, 6 unused bytes at the end: block size + 28 bytes.
enum { XBLK_COPY_HEAD = 22, XBLK_COPY_TAIL = 6 };
#pragma pack(pop)
static_assert(sizeof(XBlkEncry) == 28, "XBlkEncry is 28 bytes");
static_assert(sizeof(XZeroStore) == 20 && sizeof(XStoreLsn) == 36, "store redo record sizes");
inline int ximgs_len(int n) { return 16 + 80 * n; }

extern Store **store_batch_tab;
extern int store_batch_num;
extern pthread_mutex_t store_tab_spin;
extern int32_t free_store_num;
extern int32_t dropped_store_num;
extern int32_t delay_drop_num;
extern std::atomic<int32_t> major_num;
extern std::atomic<int32_t> store_num;

// Control records per block of the local system space.
int sto_recs_per_blk();
// The record of ordinary store number n (list anchors included) when its
// batch exists, whatever it holds; null for temporary numbers.
Store *store_rec(uint32_t n);
// Writes a store redo record of type 11, 96, 13, 14 or 15 with the images
// of n records; its redo position.
uint64_t xlog_store_imgs(int type, Store *const *imgs, int n);

void init_stores();
void load_stores();
void reload_stores();
void statistics_store_num();
// Odd types make temporary stores (create_tmp_store), whose state is 1.
Store *create_store(uint32_t gno, int type, int state, int encryptor, uint32_t head, uint32_t previous,
                    int32_t space);
// A temporary chain grows through append_tmp_store.
Store *append_store(Store *store, int32_t space);
Store *seek_store(Store *store, int n);
// Temporary numbers are looked up by get_tmp_store.
Store *get_store(uint32_t n);
void get_store(uint32_t n, Store &out);
uint64_t get_store_lsn(uint32_t n);
void set_store_state(uint32_t n, int state);
// Empties the store: block 0 zeroed under a zero record (a LOB store's
// formatted again as its allocation map), no block in use, no rows.
void zero_store(uint32_t n);
// Records the copies of the store's global store: 2-bit states per copy j
// (bits 2j) on nodes[j] as stores[j]; mask is the duplication mask.
void set_store_mirror(uint32_t n, int states, const uint16_t nodes[3], const uint32_t stores[3], uint64_t mask);
bool remove_dup_mask(uint32_t n, int node);
void encry_store(uint32_t n, int encryptor);
// The batched-remote-call handler (item 11) of encry_store: the item holds
// the store number (u32) at byte 16 and the encryptor id (i32) at byte 20.
// Returns the result length, the 16-byte header alone.
struct RbcArg;
int on_rbc_encry_store(uint16_t node, RbcArg *in, RbcArg *out);
// Logs a whole block image of the store; returns its redo position.
uint64_t xlog_reg_copy_blk(Store *store, int blk_idx, const char *blk);
// A temporary store is never written into a control slot.
void save_store_ctl(Store *store, bool log, bool write_through);
void save_store_ctl1(Store *store, uint64_t pos);
// save_store_ctl1 of each of n records of one logged change, with one
// write-through per run of records that share a control block.
void save_store_ctls1(Store *const *recs, int n, uint64_t pos);
void save_store_ctl2(Store *store, uint64_t pos);
// save_store_ctls1 without the write-through: the records' blocks are left
// dirty (their redo position raised to pos) for a later
// write_through_store_ctls, which a run of logged changes calls once at its
// end.
void save_store_ctls2(Store *const *recs, int n, uint64_t pos);
// Writes through, once each, the control blocks that hold the records
// numbered in nos (numbers without a control slot are passed over); each
// write first flushes the redo up to the block's position, so a block
// reaches the disk only after the redo of the changes it carries.
void write_through_store_ctls(const uint32_t *nos, int n);
void flush_store_ctls(bool log);
// Writes the dirty blocks of the store control records (and syncs them):
// a checkpoint calls it after flush_store_ctls, whose blocks are dirtied
// after the clock its buffer flush goes by. False when a write failed.
bool write_store_ctl_blks();
int32_t get_major_num();
int32_t get_store_num();

int redo_cre_store(const void *item);
int redo_cre_ov_mgr_store(const void *item);
int redo_zero_store(const void *item);
int redo_store_info1(const void *item);
int redo_store_info2(const void *item);
int redo_store_info3(const void *item);
int redo_store_lsn(const void *item);
int redo_copy_blk(const void *item);
int redo_encry_blk(const void *item);
