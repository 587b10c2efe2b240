// Full-text lets: the word tree of one full-text index partition inside
// one local store.
//
// Page 0 is always the root and never a leaf, page 1 the leftmost leaf;
// every level is a chain of pages linked to the right. Pages are slotted
// blocks (storage/block.h) of kind 11 (leaf), 12 (non-leaf over non-leaf
// pages) or 13 (non-leaf over leaves) whose rows are kept in key order;
// slot 0 is never compared, so it covers everything below slot 1.
//  - leaf row (FtLRow): u8 item count in bits 0-5 and the two low bits of
//    the word length in bits 6-7, u8 word length >> 2, the word, then per
//    item an i64 row position (a deleted item stores -pos - 2) and an i16
//    occurrence count;
//  - non-leaf row (FtNLRow): i64 position, i16 child page, i16 word
//    length, the word.
// Modules: ftlet_pages.cpp (format, descriptor, descents, search, rebuild
// of the non-leaf levels, word item order), ftlet_change.cpp (insert,
// split, delete), ftlet_redo.cpp (redo records, replay, replica apply).
#pragma once

#include <cstdint>
#include <cstring>

#include "frame/containers.h"
#include "storage/btlet.h"
#include "storage/vocable.h"

struct List;

enum {
  FT_LEAF = 11,
  FT_UPPER = 12,  // non-leaf page over non-leaf pages
  FT_LOWER = 13,  // non-leaf page over leaves
  FT_LHDR = 2,    // leaf row header: count and length bytes
  FT_NLHDR = 12,  // non-leaf row header: position, child, length
  FT_ITEM = 10,   // one item: i64 position, i16 count
  FT_MAX_ITEMS = 32,   // items of a row before a new row of the word starts
  FT_MAX_WORD = 1023,  // longest word a row can hold (10-bit length)
  FT_RESERVE_PAGES = 10,
};

// ---- rows ---------------------------------------------------------------------
using FtLRow = char;   // leaf row bytes
using FtNLRow = char;  // non-leaf row bytes

inline int ftrow_word_len(const char *r) {
  return (static_cast<uint8_t>(r[1]) << 2) | (static_cast<uint8_t>(r[0]) >> 6);
}
inline int ftrow_items(const char *r) { return static_cast<uint8_t>(r[0]) & 0x3F; }
inline void ftrow_set_head(char *r, int wlen, int items) {
  r[0] = static_cast<char>(((wlen & 3) << 6) | (items & 0x3F));
  r[1] = static_cast<char>(wlen >> 2);
}
inline const char *ftrow_word(const char *r) { return r + 2; }
inline int ftrow_size(const char *r) { return 2 + ftrow_word_len(r) + FT_ITEM * ftrow_items(r); }
inline int64_t ftrow_item_raw(const char *r, int i) {
  int64_t v;
  std::memcpy(&v, r + 2 + ftrow_word_len(r) + FT_ITEM * i, 8);
  return v;
}
inline int ftrow_item_count(const char *r, int i) {
  int16_t v;
  std::memcpy(&v, r + 10 + ftrow_word_len(r) + FT_ITEM * i, 2);
  return v;
}
// The position a stored item stands for (a deleted item stores -pos - 2).
inline int64_t ft_decode_pos(int64_t v) { return v < 0 ? ~v - 1 : v; }  // ~v - 1 == -v - 2 without overflow
inline int64_t ftrow_item_pos(const char *r, int i) { return ft_decode_pos(ftrow_item_raw(r, i)); }

inline int64_t ftnl_pos(const char *r) {
  int64_t v;
  std::memcpy(&v, r, 8);
  return v;
}
inline int ftnl_child(const char *r) { return rd16(r, 8); }
inline int ftnl_word_len(const char *r) { return rd16(r, 10); }
inline const char *ftnl_word(const char *r) { return r + FT_NLHDR; }
inline int ftnl_size(const char *r) { return FT_NLHDR + ftnl_word_len(r); }

// Word order: bytewise unsigned over the common length, then the shorter
// first.
int ft_word_cmp(const char *a, int alen, const char *b, int blen);

// ---- let descriptor ---------------------------------------------------------------
struct Ftlet {
  uint32_t gsto_no;
  uint16_t len;   // key length
  char key[1];    // the let's lowest word
};
Ftlet *make_ftlet(const FtLRow *row, uint32_t gsto_no);
// Formats the let of local store sto_no when it has no tree, then
// describes it; raises on failure.
Ftlet *get_ftlet_info(uint16_t, uint32_t sto_no);

// ---- descents and search -----------------------------------------------------------
Buffer *find_insert_page(Store *s, Word *w, int64_t pos, VStack *path);
void ftlet_get_rowposs(Store *s, const char *word, int len, XVector1K<long long> &out);
void ftlet_rebuild_nlblks(Store *s, int sep_total, bool log);
int wi_cmp(const void *a, int, const void *b, int);
uint32_t ftlet_get_irow_num(Store *s);

// ---- changes ----------------------------------------------------------------------
// 0, 47 (let full) or 1132 (not the major copy).
int ftlet_insert_item(Store *s, Word *w, int64_t pos);
// 0 when an item was marked deleted, 802 when none was, 1132.
int ftlet_delete(Store *s, const FtLRow *row);
// lead: a record of the page's own change that the row completes (the
// in-row insertion whose moved item the row carries), written first in the
// split's redo group and freed by the split; null for none.
int ft_split_insert(Store *s, VStack &path, int16_t page, int16_t slot, Buffer *buf, const FtLRow *row,
                    char *lead = nullptr);
void ftlet_split_root_page(Store *s, Buffer *root, const FtNLRow *sep, int slot, List *&held, List *&recs);

// ---- steps shared by the let's modules ------------------------------------------------
// Reports a store error for the page and raises error 329 at the level.
[[noreturn]] void ft_page_error(const Store *s, int page, int level);
// Takes a new page (the last-used page number + 1, the store record saved
// with redo); error 47 when the store has no page left, before any is taken.
int ft_new_page(Store *s);
// The separator of a page for its parent, made from its slot-0 row, with
// child page `child` (current memory context; the caller frees it). A leaf
// row gives its word and the decoded position of its first item (0 for a
// row without items), a non-leaf row its word and position.
FtNLRow *ft_make_separator(const char *page, int child);
// Formats pages 0 and 1 of the store as a fresh let with change number chg
// and redo position g in their buffers, whatever they held; then root mark
// 0, last-used page 1, the store record saved (with redo when log is set).
void ft_format_let(Store *s, uint64_t chg, uint64_t g, bool log);
// The deletion descent for (word, pos): non-leaf pages shared (leaves
// under kind-13 pages exclusively), in each the last slot strictly below the
// target; returns the leaf locked exclusively, its page and the leaf slot
// the scan starts at. Error 329 (level 3) past 1000 pages.
Buffer *ft_find_delete_page(Store *s, const char *word, int len, int64_t pos, int *page, int *slot);

// ---- redo records (types 62 to 69) and replica apply (codes 33 to 40) -------------
// Record layouts: offset 0 u16 type, 4 i32 stamp, 8 u64 change number, 16
// u32 store number, then per type (all host order):
//  62 XFtInit (20 bytes); 63 XFtRoot: i32 L1, i32 L2, the two root rows;
//  64 XFtInsertTup: i16 page, i16 slot, i32 L, the row (L + 32 bytes);
//  65 XFtSplit1: i16 page, i16 right link, i16 rows kept, 2 zero (28);
//  66 XFtSplit2: i16 page, u16 F, u16 D, the page's first F and last D
//     bytes (F + D + 32); 67 XFtAppendItem / 68 XFtInsertItem: i16 page,
//     i16 slot, i16 item, 2 unused, i64 position, u64 count (44);
//  69 XFtDelItem: i16 page, i16 slot, i16 item, 2 unused (28).
enum {
  FT_REC_INIT_LEN = 20,
  FT_REC_SPLIT1_LEN = 28,
  FT_REC_ITEM_LEN = 44,
  FT_REC_DEL_LEN = 28,
};
uint64_t xlog_reg_ft_insert_row(uint64_t chg, uint32_t sto, int16_t page, int16_t slot, const void *row, int len);
int redo_ft_new_init(const void *rec);
int redo_ft_root(const void *rec);
int redo_ft_insert_row(const void *rec);
int redo_ftlet_split1(const void *rec);
int redo_ftlet_split2(const void *rec);
int redo_ft_append_item(const void *rec);
int redo_ft_insert_item(const void *rec);
int redo_ftlet_del_item(const void *rec);

void on_sync_ftlet_init(uint32_t sto_no);
void on_sync_ftlet_insert_row(uint32_t sto_no, int16_t page, int16_t slot, const FtLRow *row, int len);
void on_sync_ftlet_append_item(uint32_t sto_no, int16_t page, int16_t slot, int item, int64_t pos, int count);
void on_sync_ftlet_insert_item(uint32_t sto_no, int16_t page, int16_t slot, int item, int64_t pos, int count);
void on_sync_ftlet_split_insert(uint32_t sto_no, VStack &path, int16_t page, int16_t slot, const FtLRow *row, int len);
void on_sync_ftlet_split1(uint32_t sto_no, int16_t page, int16_t right, int16_t keep);
void on_sync_ftlet_split2(uint32_t sto_no, int16_t page, const void *front, int flen, const void *dir, int dlen);
void on_sync_ftlet_delete_item(uint32_t sto_no, int16_t page, int16_t slot, int item);
