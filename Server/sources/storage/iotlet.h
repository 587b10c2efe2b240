// Iotlets: the B-tree of an index-organised table inside one local store.
//
// Leaves (kind 5) hold the stored rows (BRow) in key order; non-leaf pages
// (kind 6 over non-leaf pages, 7 over leaves) hold separator rows in the
// non-leaf row format of B-tree lets. Block 0 is the leftmost leaf for the
// iotlet's whole life and holds the sentinel in slot 0; the root moves up as
// the tree grows and is kept in the store record.
//
// BRow (big-endian unless noted): 0 record id (48 bits); 6 undo position
// (u64, host order, all ones: none); 14 writer transaction id (48 bits); 20
// row lock id (24 bits); 23 reserved; 24 flags (bit 0 deleted, bit 1
// sentinel, bit 4 column count bit 10, bit 5 two-byte offsets, bits 6-7
// column count bits 0-1); 25 column count bits 2-9; 26 null bitmap; offset
// table (entry 0 the data length, entry i the start of column i); data.
#pragma once

#include <cstdint>

#include "storage/btlet.h"

enum {
  IOT_LEAF = 5,
  IOT_UPPER = 6,  // over non-leaf pages
  IOT_LOWER = 7,  // over leaves
  IOT_SENTINEL_LEN = 27,
  IOT_ROW_MAX = 1024,
  BROW_HDR = 26,
  IOT_DUP_KEY = 12,  // insert_iot_row: a row with the key exists (unique violation)
};

// ---- rows ------------------------------------------------------------------------
inline int brow_ncols(const char *r) {
  uint8_t f = static_cast<uint8_t>(r[24]);
  return ((f >> 6) & 3) | (static_cast<uint8_t>(r[25]) << 2) | (((f >> 4) & 1) << 10);
}
inline bool brow_sentinel(const char *r) { return (r[24] & 0x02) != 0; }
// Total length of a row image.
int brow_len(const char *r);
// Column i: its bytes (null for NULL) and length.
const char *brow_col(const char *r, int i, int *len);
// Builds a row image of n values (a null pointer is NULL) in the current
// memory context: record id 0, undo position all ones, writer and lock 0.
char *make_brow(int n, const char *const *vals, const int *lens, int *out_len);
inline uint64_t brow_rec_id(const char *r) {
  uint64_t v = 0;
  for (int i = 0; i < 6; i++) v = v << 8 | static_cast<uint8_t>(r[i]);
  return v;
}
// The stamped header fields of a stored row (record id, writer and lock id
// big-endian; the undo position in host order, all ones: no older version).
constexpr uint64_t BROW_UNDO_NONE = ~0ull;
constexpr uint64_t BROW_NO_REC_ID = 0xFFFFFFFFFFFFull;
inline uint64_t brow_be(const char *p, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; i++) v = v << 8 | static_cast<uint8_t>(p[i]);
  return v;
}
inline void brow_put_be(char *p, uint64_t v, int n) {
  for (int i = n - 1; i >= 0; i--, v >>= 8) p[i] = static_cast<char>(v & 0xFF);
}
inline uint64_t brow_undo_pos(const char *r) {
  uint64_t v;
  __builtin_memcpy(&v, r + 6, 8);
  return v;
}
inline void brow_set_undo_pos(char *r, uint64_t v) { __builtin_memcpy(r + 6, &v, 8); }
inline uint64_t brow_writer(const char *r) { return brow_be(r + 14, 6); }
inline void brow_set_writer(char *r, uint64_t tid) { brow_put_be(r + 14, tid & 0xFFFFFFFFFFFFull, 6); }
inline uint32_t brow_lock_id(const char *r) { return static_cast<uint32_t>(brow_be(r + 20, 3)); }
inline void brow_set_lock_id(char *r, uint64_t tid) { brow_put_be(r + 20, tid & 0xFFFFFF, 3); }
inline void brow_set_rec_id(char *r, uint64_t id) { brow_put_be(r, id & BROW_NO_REC_ID, 6); }
inline bool brow_deleted(const char *r) { return (r[24] & 0x01) != 0; }
inline void brow_set_deleted(char *r, bool on) { r[24] = static_cast<char>(on ? (r[24] | 0x01) : (r[24] & ~0x01)); }
// Stamps bytes 14-22 for transaction tid: writer id and lock id.
inline void brow_stamp(char *r, uint64_t tid) {
  brow_set_writer(r, tid);
  brow_set_lock_id(r, tid);
}
// Longest row an iotlet takes: the smaller of 1024 bytes and a third of the
// usable page, so that every split leaves rows on both sides.
int iotlet_max_row_len();

// Key against a row's leading columns (markers decide by their sign).
int key_cmp_brow(const Key *key, const char *row);
// The separator of a child from a row's key columns (the 6-byte sentinel
// separator for the sentinel); error 15 above 1024 bytes.
char *make_prow(const char *row, int child, int key_count);
// A copy of a separator with another child.
char *make_prow1(const char *nlrow, int child);
// The descriptor of an iotlet whose lowest row is row.
Btlet *make_iotlet(const char *row, uint32_t gsto_no, int key_count);

// ---- pages -----------------------------------------------------------------------
// Called by an insert whose row does not fit its leaf after it let go of
// the store's allocation lock and before it takes the lock exclusive: the
// moment a let split may run in between. Null in the server.
extern void (*iotlet_upgrade_hook)(Store *s);
Buffer *find_insert_page(Store *s, const char *row, const uint16_t *types, int k, VStack *path, bool exclusive);
void iotlet_init_root_page(Store *s);
// rowid: two words, global store << 32 | block << 16 | slot, and the record id.
// insert_iot_row returns 0, 47, 1132, or 12 (nothing stored) when a live row
// has the key or one that another transaction inserted or changed commits
// (such a transaction's end is awaited first); rows deleted by finished
// transactions or by the caller's own do not count. Imports are unchecked.
int insert_iot_row(Store *s, char *row, const uint16_t *types, int k, uint64_t *rowid, int flags);
int import_iot_row(Store *s, char *row, const uint16_t *types, int k, uint64_t *rowid);
void iot_split_insert(Store *s, VStack &path, int blk, int slot, Buffer *leaf, const char *row, int k,
                      uint64_t *rowid, int flags);
void iot_split_import(Store *s, VStack &path, int blk, int slot, Buffer *leaf, const char *row, int k,
                      uint64_t *rowid);
void iotlet_rebuild_nlblks(Store *s, const uint16_t *types, int k);
int iotlet_get_irow_num(Store *s);
Btlet *get_iotlet_info(uint16_t, uint32_t sto_no, int n);
