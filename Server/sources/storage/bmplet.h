// Bitmap lets: the tree of one bitmap index partition inside one local store.
//
// The geometry, page header, slot directory, descent path and store change
// protocol are those of B-tree lets (storage/btlet.h): block 0 is the root,
// block 1 the first leaf, every level a chain of pages linked to the right.
// Page kinds: 8 leaf, 9 upper non-leaf (children are non-leaf pages), 10
// lowest non-leaf (children are leaves).
//
// A leaf row names one key and a run of 64 row positions (one block's slots
// 64m ... 64m + 63 of one global store), one bit per position. Inserting an
// entry sets a bit or adds a row, deleting one clears a bit; rows never
// leave a page. Rows are ordered by key (every column ascending), then base.
//  - leaf row (BmpLRow): i64 base (low 6 bits zero; -1 in the sentinel), 8
//    bitmap bytes (bit b of byte k: position base + 8k + b), i16 total
//    length, one i16 start offset per key column (negative: NULL; 0 in the
//    first: sentinel), key bytes;
//  - non-leaf row (BmpNLRow): i64 base of the child's first row, i16 child
//    block, i16 total length, the offsets, key bytes.
// Modules: bmplet_pages.cpp (format, descriptor, insert with splits, delete),
// bmplet_search.cpp (range search, non-leaf rebuild, row count),
// bmplet_redo.cpp (replay of records 70 to 76, replica apply of codes 26
// to 32).
#pragma once

#include <cstddef>
#include <cstdint>

#include "storage/btlet.h"
#include "txn/xlog.h"

struct List;

enum {
  BMP_LEAF = 8,
  BMP_UPPER = 9,   // non-leaf page over non-leaf pages
  BMP_LOWER = 10,  // non-leaf page over leaves
  BMP_LHDR = 18,   // leaf row: base, bitmap, length
  BMP_NLHDR = 12,  // non-leaf row: base, child, length
  BMP_LEAF_SENTINEL_LEN = 20,
  BMP_NL_SENTINEL_LEN = 14,
  BMP_RUN = 64,            // positions of one row
  BMP_MAX_ROW_LEN = 1024,  // longest leaf row
};

// ---- rows ----------------------------------------------------------------------
// The layouts (all integers little-endian). Rows are byte strings of
// varying length: read them through the accessors below.
struct BmpLRow {
  int64_t base;
  uint8_t bits[8];
  int16_t len;
  int16_t offs[1];  // n offsets, then the key bytes
};
static_assert(offsetof(BmpLRow, bits) == 8, "bitmap at 8");
static_assert(offsetof(BmpLRow, len) == 16, "leaf row length at 16");
static_assert(offsetof(BmpLRow, offs) == BMP_LHDR, "leaf row offsets at 18");

struct BmpNLRow {
  int64_t base;
  int16_t child;
  int16_t len;
  int16_t offs[1];
};
static_assert(offsetof(BmpNLRow, child) == 8, "child at 8");
static_assert(offsetof(BmpNLRow, len) == 10, "non-leaf row length at 10");
static_assert(offsetof(BmpNLRow, offs) == BMP_NLHDR, "non-leaf row offsets at 12");

inline int64_t bmp_base(const char *r) {
  int64_t v;
  std::memcpy(&v, r, 8);
  return v;
}
inline void bmp_set_base(char *r, int64_t v) { std::memcpy(r, &v, 8); }
inline int64_t bmp_run_base(int64_t pos) { return pos & ~static_cast<int64_t>(BMP_RUN - 1); }
inline int bmp_nlrow_child(const char *r) { return rd16(r, 8); }
inline int bmp_hdr(const char *blk) { return blk_kind(blk) == BMP_LEAF ? BMP_LHDR : BMP_NLHDR; }
inline const BmpLRow *as_lrow(const char *r) { return reinterpret_cast<const BmpLRow *>(r); }
inline const char *row_bytes(const BmpLRow *r) { return reinterpret_cast<const char *>(r); }
inline const char *row_bytes(const BmpNLRow *r) { return reinterpret_cast<const char *>(r); }

// Builds a leaf row in the current memory context: base and bitmap zero
// except the position given in the base field, n column values (a null
// pointer is NULL); the caller frees it with mc_free.
char *make_bmp_lrow(int64_t pos, int n, const char *const *vals, const int *lens);

// A row (header rh) against an entry (header eh) by the n key columns, all
// ascending, then by base; a sentinel entry is below every row.
int bmp_cmp_row(const char *row, int rh, const char *ent, int eh, const uint16_t *types, int n);

// The separator of a page for its parent (current memory context): above
// the leaf level a copy of the page's first row with the page as child; at
// the leaf level the first row without its bitmap (the 14-byte sentinel
// separator for the leaf sentinel).
char *bmp_make_separator(const char *page, int child, int n);
// Longest leaf row a let takes: the smaller of 1024 bytes and a third of the
// usable page, so that every split leaves rows on both sides.
int bmplet_max_row_len();
// The bitmap lets' page kinds, row headers, records and block steps for the
// splits and the non-leaf rebuild shared with B-tree lets.
extern const BtLetShape BMP_LET_SHAPE;

// ---- let descriptor --------------------------------------------------------------
struct Bmplet {
  uint32_t gsto_no;
  int16_t len;
  int16_t offs[1];  // n offsets from the descriptor's start (always positive), then the key bytes
};
static_assert(offsetof(Bmplet, len) == 4 && offsetof(Bmplet, offs) == 6, "descriptor layout");

Bmplet *make_bmplet(const BmpLRow *row, uint32_t gsto_no, int n);
Bmplet *get_bmplet_info(uint16_t node, uint32_t sto_no, int n);

// ---- redo records (types XT_BMP_INIT ... XT_BMP_CLR_BIT, txn/xlog.h) ------------------------------------------------------------------
#pragma pack(push, 4)
struct XBmpInit {  // 70
  XItem h;         // h.chg_no: change number
  uint32_t sto_no;
  uint8_t rsv[4];
};
struct XBmpRoot {  // 71: L1 + L2 + 28 bytes
  XItem h;
  uint32_t sto_no;
  uint16_t l1;
  uint16_t l2;
  char rows[4];  // the left row, the right row, 4 zero bytes
};
struct XBmpInsert {  // 72: L + 32 bytes
  XItem h;
  uint32_t sto_no;
  int16_t blk;
  int16_t slot;
  uint16_t len;
  char row[6];  // the row, then 6 bytes not significant
};
struct XBmpSplit1 {  // 73
  XItem h;
  uint32_t sto_no;
  int16_t blk;
  int16_t right;
  int16_t keep;
  uint8_t rsv[2];
};
struct XBmpSplit2 {  // 74: F + D + 32 bytes
  XItem h;
  uint32_t sto_no;
  int16_t blk;
  uint16_t flen;
  uint16_t dlen;
  char data[6];  // front part, slot directory, 6 bytes not significant
};
struct XBmpSetBit {  // 75
  XItem h;
  uint32_t sto_no;
  int16_t blk;
  int16_t slot;
  int16_t bit;
  uint8_t rsv[2];
};
using XBmpClrBit = XBmpSetBit;  // 76
#pragma pack(pop)
static_assert(sizeof(XBmpInit) == 24, "XBmpInit is 24 bytes");
static_assert(sizeof(XBmpRoot) == 28 && offsetof(XBmpRoot, rows) == 24, "XBmpRoot is L1 + L2 + 28 bytes");
static_assert(sizeof(XBmpInsert) == 32 && offsetof(XBmpInsert, row) == 26, "XBmpInsert is L + 32 bytes");
static_assert(sizeof(XBmpSplit1) == 28 && offsetof(XBmpSplit1, keep) == 24, "XBmpSplit1 is 28 bytes");
static_assert(sizeof(XBmpSplit2) == 32 && offsetof(XBmpSplit2, data) == 26, "XBmpSplit2 is F + D + 32 bytes");
static_assert(sizeof(XBmpSetBit) == 28 && offsetof(XBmpSetBit, bit) == 24, "XBmpSetBit is 28 bytes");

// ---- pages (bmplet_pages.cpp) ---------------------------------------------------------
// Results: BT_OK, BT_FULL (47), BT_NO_ENTRY (802), BT_NOT_MAJOR (1132).
int bmplet_insert(Store *s, const BmpLRow *row, const uint16_t *types, uint8_t n);
int bmplet_delete(Store *s, const BmpLRow *row, const uint16_t *types, uint8_t n);
Buffer *bmp_find_insert_page(Store *s, const BmpLRow *row, const uint16_t *types, uint8_t n, VStack *path);
void bmp_split_insert(Store *s, VStack &path, int16_t blk, int16_t slot, Buffer *page, const BmpLRow *row, int n);
uint64_t xlog_reg_bmplet_insert(uint64_t chg, uint32_t sto, int16_t blk, int16_t slot, const char *row, int len);
// Formats blocks 0 and 1 with change number chg and redo position g, sets
// the root field to 0 and H to 1 and saves the store record (with redo when
// log is set).
void bmplet_format(Store *s, uint64_t chg, uint64_t g, bool log);
// Formats the let afresh under the next change number, logged as record 70
// when the store is logged (bmplet_pages.cpp).
void bmplet_init_logged(Store *s);
// Takes the new block H + 1 and saves the store record with redo; a store
// without a free block raises error 329 at level 7 for that block.
int bmp_new_blk(Store *s);
// Raises error 329 for block b of the store at level 3 after reporting it.
[[noreturn]] void bmp_blk_error3(const Store *s, int b);

// ---- search (bmplet_search.cpp) ---------------------------------------------------------
void bmplet_get_rowposs(Store *s, const Key *low, const Key *high, int n, XVector1K<long long> &out);
void bmplet_rebuild_nlblks(Store *s, uint8_t n, int sep_total, bool log);
uint32_t bmplet_get_irow_num(Store *s);

// ---- redo replay and replica apply (bmplet_redo.cpp) -------------------------------------
int redo_bmp_init(const XBmpInit *rec);
int redo_bmp_root(const XBmpRoot *rec);
int redo_bmplet_insert(const XBmpInsert *rec);
int redo_bmplet_split1(const XBmpSplit1 *rec);
int redo_bmplet_split2(const XBmpSplit2 *rec);
int redo_bmp_set_bit(const XBmpSetBit *rec);
int redo_bmp_clr_bit(const XBmpClrBit *rec);
void on_sync_bmplet_init(uint32_t sto_no);
void on_sync_bmplet_insert(uint32_t sto_no, int16_t blk, int16_t slot, const char *row, int len);
void on_sync_bmplet_split_insert(uint32_t sto_no, VStack &path, int16_t blk, int16_t slot, const char *row, int len,
                                 int n);
void on_sync_bmplet_split1(uint32_t sto_no, int16_t blk, int16_t right, int16_t keep);
void on_sync_bmplet_split2(uint32_t sto_no, int16_t blk, const char *front, int flen, const char *dir, int dlen);
void on_sync_bmplet_set_bit(uint32_t sto_no, int16_t blk, int16_t slot, int bit);
void on_sync_bmplet_clr_bit(uint32_t sto_no, int16_t blk, int16_t slot, int bit);
