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
Buffer *find_insert_page(Store *s, const char *row, const uint16_t *types, int k, VStack *path, bool exclusive);
void iotlet_init_root_page(Store *s);
// rowid: two words, global store << 32 | block << 16 | slot, and the record id.
int insert_iot_row(Store *s, char *row, const uint16_t *types, int k, uint64_t *rowid, int flags);
int import_iot_row(Store *s, char *row, const uint16_t *types, int k, uint64_t *rowid);
void iot_split_insert(Store *s, VStack &path, int blk, int slot, Buffer *leaf, const char *row, int k,
                      uint64_t *rowid, int flags);
void iot_split_import(Store *s, VStack &path, int blk, int slot, Buffer *leaf, const char *row, int k,
                      uint64_t *rowid);
void iotlet_rebuild_nlblks(Store *s, const uint16_t *types, int k);
int iotlet_get_irow_num(Store *s);
Btlet *get_iotlet_info(uint16_t, uint32_t sto_no, int n);
