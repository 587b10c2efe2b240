// The change protocol that every heap change of a local store follows, the
// ROWID and row positions, and the fields of a stored heap row that the
// protocol stamps.
//
// A change on the major copy runs, in this order: the redo barrier, the
// store lock (IX, kept to the end of the transaction), the store allocation
// lock (X, only when blocks are chosen or added), the block (X), the store's
// change mutex, shipping to the replicas, the new change number, the undo
// item (under the transaction mutex), the redo record; then the change mutex,
// the block and the allocation lock are released, and the row counts go
// into the transaction's list of changed stores.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <cstring>

#include "storage/heap_txn_calls.h"

struct Buffer;
struct Store;
struct TransCtl;
struct UndoItem;

// ---- return codes of the operations below the table layer --------------------
enum : int {
  HEAP_OK = 0,
  HEAP_FULL = 47,          // no block of the store can take the row
  HEAP_NO_ROW = 802,       // no live row (already deleted by another transaction)
  HEAP_NOT_MAJOR = 1132,   // the local store is not the major copy
  HEAP_OWN_DEL = -1338,    // the caller's own transaction deleted the row already
};

// ---- row positions and ROWID ----------------------------------------------------
// Row position: store << 32 | block << 16 | slot (block and slot as signed
// 16-bit values); -1 marks no row. With the local store number it is a local
// row position (undo items, links between pieces; store 0 in a link names
// the row's own store); with the global store number the first word of a
// ROWID.
inline uint64_t make_row_pos(uint32_t store, int blk, int slot) {
  return (static_cast<uint64_t>(store) << 32) | (static_cast<uint64_t>(static_cast<uint16_t>(blk)) << 16) |
         static_cast<uint16_t>(slot);
}
inline uint32_t row_pos_store(uint64_t pos) { return static_cast<uint32_t>(pos >> 32); }
inline int16_t row_pos_blk(uint64_t pos) { return static_cast<int16_t>((pos >> 16) & 0xFFFF); }
inline int16_t row_pos_slot(uint64_t pos) { return static_cast<int16_t>(pos & 0xFFFF); }

// The 16-byte row address: global store << 32 | block << 16 | slot, then the
// record id of an index-organised row (0 for a heap row).
struct ROWID {
  uint64_t pos;
  uint64_t rec_id;
};
static_assert(sizeof(ROWID) == 16, "a ROWID is 16 bytes");

// ---- lock identifiers ---------------------------------------------------------------
constexpr uint64_t STORE_LOCK_CLASS = 0x6000000000000000ull;
constexpr uint64_t STORE_ALLOC_LOCK_CLASS = 0x7000000000000000ull;
inline uint64_t store_lock_id(uint32_t store) { return STORE_LOCK_CLASS | store; }
inline uint64_t store_alloc_lock_id(uint32_t store) { return STORE_ALLOC_LOCK_CLASS | store; }

// ---- stored heap row fields ---------------------------------------------------------
// Bytes 0-7 undo position (host order), 8-13 writer id (48 bits big-endian),
// 14-16 row lock id (24 bits big-endian), 17 zero, 18 flags.
enum : int { ROW_OFF_UNDO = 0, ROW_OFF_WRITER = 8, ROW_OFF_LOCK = 14, ROW_OFF_FLAGS = 18, ROW_LINK_LEN = 8 };
constexpr uint64_t ROW_UNDO_NONE = ~0ull;

inline uint64_t row_undo_pos(const char *row) {
  uint64_t v;
  std::memcpy(&v, row + ROW_OFF_UNDO, 8);
  return v;
}
inline void row_set_undo_pos(char *row, uint64_t pos) { std::memcpy(row + ROW_OFF_UNDO, &pos, 8); }
// The 6 big-endian bytes at ROW_OFF_WRITER, read as one word (the header
// goes on past them).
inline uint64_t row_writer(const char *row) {
  uint64_t w;
  std::memcpy(&w, row + ROW_OFF_WRITER, 8);
  return __builtin_bswap64(w) >> 16;
}
inline uint32_t row_lock_no(const char *row) {
  const auto *b = reinterpret_cast<const unsigned char *>(row + ROW_OFF_LOCK);
  return static_cast<uint32_t>(b[0]) << 16 | static_cast<uint32_t>(b[1]) << 8 | b[2];
}
inline void row_set_writer(char *row, uint64_t tid) {
  for (int i = 0; i < 6; i++) row[ROW_OFF_WRITER + i] = static_cast<char>(tid >> (8 * (5 - i)));
}
inline void row_set_lock_no(char *row, uint64_t tid) {
  for (int i = 0; i < 3; i++) row[ROW_OFF_LOCK + i] = static_cast<char>(tid >> (8 * (2 - i)));
}
// Stamps the row for transaction tid: writer id tid, row lock id its low 24
// bits.
inline void row_stamp(char *row, uint64_t tid) {
  row_set_writer(row, tid);
  row_set_lock_no(row, tid & 0xFFFFFF);
}
inline uint8_t row_flags(const char *row) { return static_cast<uint8_t>(row[ROW_OFF_FLAGS]); }
inline void row_set_flag(char *row, uint8_t f) { row[ROW_OFF_FLAGS] = static_cast<char>(row_flags(row) | f); }
inline void row_clr_flag(char *row, uint8_t f) {
  row[ROW_OFF_FLAGS] = static_cast<char>(row_flags(row) & static_cast<uint8_t>(~f));
}
// The row's length L from its header (28 + C for a compressed row).
int heap_row_len(const char *row);
// The space S the row takes in a block: max(L, bitmap bytes + 32).
int heap_row_space(const char *row);

// ---- the protocol's steps --------------------------------------------------------------
// Step 1: waits, 10 ms at a time, while the redo barrier is raised; stops at
// once when an interrupt is pending in the thread record.
void heap_redo_barrier();
// Step 2: the store lock in IX for the current transaction (kept to its
// end); HEAP_NOT_MAJOR when the store is not the major copy.
int heap_lock_store(Store *store);
// The block of the store's tablespace that holds block blk of the store.
int32_t store_blk_sn(const Store *store, int blk);
// Step 4: the store's block blk locked in mode (new: a new block, locked X
// and not read). A block that cannot be taken is reported and raises 329 at
// level 7. The encryptor id of the block is set from the store.
Buffer *lock_store_blk(Store *store, int blk, int mode, bool new_blk = false);
// The store's block blk locked in mode when the pool holds it (its
// encryptor id set as above); null, with nothing read, when it does not.
Buffer *lock_cached_store_blk(Store *store, int blk, int mode);
// Step 6: the store's change mutex (one of 128, by the low 7 bits).
inline pthread_mutex_t *store_chg_mutex(const Store *store);
// Step 8 (change mutex held): raises the store's change number by one, marks
// the store changed and writes the number into the block; returns it.
uint64_t store_next_chg(Store *store, char *blk);
inline bool store_unlogged(const Store *store);
// Step 9: writes an undo item of the current transaction (type, transaction
// id and command number filled here; prev position chained under the
// transaction mutex); returns its position.
inline uint64_t heap_write_undo(UndoItem *item, uint16_t len) { return heap_txn_calls.write_undo(item, len); }
// Step 12: counts inserted or deleted rows of the store in the current
// transaction's list of changed stores.
inline void heap_count_change(Store *store, int inserted, int deleted) {
  heap_txn_calls.count_change(store, inserted, deleted);
}
// The current transaction's id (1 when the thread has none) and command
// number (0 when it has none).
inline uint64_t heap_trans_id() { return heap_txn_calls.trans_id(); }
inline uint32_t heap_cmd_id() { return heap_txn_calls.cmd_id(); }
// Whether the cluster has a single node.
bool heap_single_node();

// Formats a heap block: all bytes 0, kind 1 (bit 7 kept), the store's
// encryptor, link 0xFFFE, free bytes block size - 24, no slot, change 0.
void format_heap_blk(char *blk, int encryptor);
// Whether slot holds a row: in range and neither deleted nor a piece.
bool blk_slot_has_row(const char *blk, int slot);
// The bytes of slot (not checked).
inline char *blk_slot_ptr(char *blk, int slot);

// ---- inline bodies ----------------------------------------------------------------------
#include "storage/block.h"
#include "storage/store.h"
inline bool store_unlogged(const Store *store) { return (store->flag1 & 1) != 0; }
inline pthread_mutex_t *store_chg_mutex(const Store *store) { return heap_txn_calls.chg_mutex(store->sto_no); }
inline char *blk_slot_ptr(char *blk, int slot) { return blk + slot_offset(blk_slot(blk, slot)); }

// Holds a locked block until release() or the end of the scope (also when
// an error passes through).
#include "storage/buffer.h"
class BlkHold {
 public:
  BlkHold() = default;
  explicit BlkHold(Buffer *b) : b_(b) {}
  ~BlkHold() { release(); }
  BlkHold(const BlkHold &) = delete;
  BlkHold &operator=(const BlkHold &) = delete;
  void reset(Buffer *b) {
    release();
    b_ = b;
  }
  void release() {
    if (b_) unlock_buff(b_, 1, true);
    b_ = nullptr;
  }
  // Gives the block up without unlocking it.
  Buffer *take() {
    Buffer *b = b_;
    b_ = nullptr;
    return b;
  }
  Buffer *get() const { return b_; }
  char *data() const { return b_->data; }

 private:
  Buffer *b_ = nullptr;
};

// Holds the store allocation lock (X) until release() or the end of the
// scope.
class AllocLockHold {
 public:
  explicit AllocLockHold(Store *store);
  ~AllocLockHold() { release(); }
  AllocLockHold(const AllocLockHold &) = delete;
  AllocLockHold &operator=(const AllocLockHold &) = delete;
  void release();

 private:
  uint32_t sto_;
  bool held_;
};
