// R-tree lets: the tree of rectangles of one R-tree index partition inside
// one local store.
//
// Pages are whole blocks of kind 14 (leaf) or 16 (non-leaf) with the common
// 24-byte header (change number at 0, kind at 10, encryptor at 11, free
// bytes at 14, entry count at 16) and the entries packed from byte 24 in
// insertion order, without a slot directory:
//  - leaf entry (RtLRow, 40 bytes): the rectangle, the i64 row position;
//  - non-leaf entry (34 bytes): the rectangle covering every entry below,
//    the i16 child block.
// The store record keeps the root block (-1: empty let) and the last used
// block; new blocks are taken by raising it. Inserts hold the store lock
// exclusively, searches share it, deletions take it intention-exclusive.
// Index pages keep no undo. Modules: rtlet_pages.cpp (insert, node split,
// search, deletion, rebuild of the non-leaf levels, choice of the blocks of
// a let split), rtlet_redo.cpp (redo records 55 to 61, their replay and the
// apply of shipped changes 41 to 44).
#pragma once

#include <cstdint>
#include <cstring>

#include "frame/containers.h"
#include "storage/btlet.h"
#include "storage/rtrect.h"

enum {
  RT_LEAF = 14,
  RT_NONLEAF = 16,
  RT_HDR = 24,
  RT_LENT = 40,
  RT_NLENT = 34,
  RT_RESERVE_BLKS = 10,  // blocks kept for the splits of one insert
  RT_MAX_DEPTH = 32,     // non-leaf levels a descent may pass
  // Redo record types and lengths.
  XT_RT_INIT = 55,
  XT_RT_ROOT = 56,
  XT_RT_BOUND = 57,
  XT_RT_NLINSERT = 58,
  XT_RT_INSERT = 59,
  XT_RT_SPLIT = 60,
  XT_RT_DEL = 61,
  RT_REC_INIT_LEN = 64,
  RT_REC_ROOT_LEN = 92,
  RT_REC_BOUND_LEN = 56,
  RT_REC_NLINSERT_LEN = 60,
  RT_REC_INSERT_LEN = 64,
  RT_REC_SPLIT_HDR = 28,  // + the image length
  RT_REC_DEL_LEN = 24,
};

// ---- pages -------------------------------------------------------------------------
inline int rt_count(const char *b) { return blk_tup_num(b); }
inline int rt_leaf_cap() { return (g_blk_size - RT_HDR) / RT_LENT; }
inline int rt_nonleaf_cap() { return (g_blk_size - RT_HDR) / RT_NLENT; }
inline int rt_ent_size(const char *b) { return blk_kind(b) == RT_LEAF ? RT_LENT : RT_NLENT; }
inline const char *rt_ent(const char *b, int i) { return b + RT_HDR + rt_ent_size(b) * i; }
inline char *rt_ent(char *b, int i) { return b + RT_HDR + rt_ent_size(b) * i; }
inline Rect rt_ent_rect(const char *e) {
  Rect r;
  std::memcpy(&r, e, sizeof r);
  return r;
}
inline int64_t rt_ent_pos(const char *e) {
  int64_t v;
  std::memcpy(&v, e + 32, 8);
  return v;
}
inline int rt_ent_child(const char *e) { return rd16(e, 32); }
// Clears a page and gives it a kind, the store's encryptor and an empty
// entry area (change number 0).
void rt_format_page(const Store *s, char *b, int kind);
// Appends one entry (40 or 34 bytes by the page kind) and counts it.
void rt_append(char *b, const void *ent);

// ---- let operations ----------------------------------------------------------------
// 0, 47 (the let needs a let split; the let is marked full) or 1132 (not the
// major copy).
int rtlet_insert(Store *s, const RtLRow *entry);
// Splits the full block blk (held exclusive as held) while adding entry,
// under change number chg; path is the descent path from the root. The
// pages changed are written as one redo group and released.
void rtree_split(Store *s, int16_t blk, Buffer *held, VStack *path, const RtLRow *entry, uint64_t chg);
// Appends the position of every leaf entry meeting at least one of the n
// rectangles, once per entry, in tree order. 847 (level 7) without a store.
void rtlet_get_rowposs(Store *s, int n, const Rect *rects, XVector1K<long long> &out);
// Removes the leaf entry of (rectangle, position) (redo 61): 0 removed, 802
// none found, 1132 not the major copy.
int rtlet_delete(Store *s, const RtLRow *entry);
// Builds the non-leaf levels over leaves 0 to leaves - 1 and records the
// root (-1 without leaves); log_images writes each new page's image.
void rtlet_rebuild_nlblks(Store *s, int leaves, bool log_images);
// The leaf blocks of a full let that stay (first) and that move (second).
void rtlet_split_blks(Store *s, int16_t *first, int &n1, int16_t *second, int &n2);
// The number of leaf entries of the let (tests and splits).
uint32_t rtlet_entry_num(Store *s);

// ---- redo records (types 55 to 61) and replica apply (codes 41 to 44) -------------
// Layout: 0 u16 type, 4 u32 stamp, 8 u64 change number, 16 u32 store, 20
// i16 block, then by type: 55 the leaf entry (64); 56 rect, i16 child, rect,
// i16 child (92); 57 i16 index, rect (56); 58 i16 index, rect, i16 child
// (60); 59 i16 index, the leaf entry (64); 60 u16 image length n, the first
// n bytes of the page, 4 zero bytes (28 + n); 61 i16 index (24).
char *rt_new_rec(int type, int len, uint64_t chg, uint32_t sto, int blk);
// Writes one record alone and frees it; its redo position.
uint64_t rt_write_rec(char *r, int len);
int redo_rtree_init(const void *rec);
int redo_rtree_root(const void *rec);
int redo_rtree_set_bound(const void *rec);
int redo_rtree_prow_insert(const void *rec);
int redo_rtree_insert(const void *rec);
int redo_rtree_split(const void *rec);
int redo_rtree_del(const void *rec);

void on_sync_rt_init(uint32_t sto_no, int16_t blk, const RtLRow *entry, uint64_t chg);
void on_sync_rt_insert(uint32_t sto_no, int16_t blk, int16_t index, const RtLRow *entry, uint64_t chg);
void on_sync_rt_set_bound(uint32_t sto_no, int16_t blk, int16_t index, const Rect *rect, uint64_t chg);
void on_sync_rt_split(uint32_t sto_no, VStack *path, int16_t blk, const RtLRow *entry, uint64_t chg);
