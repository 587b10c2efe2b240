// B-tree lets: the B-tree of one index partition inside one local store.
//
// Block 0 is always the root, block 1 the first leaf; every level is a chain
// of pages linked to the right. A page is a slotted block (storage/block.h)
// of kind 2 (leaf), 3 (upper non-leaf) or 4 (lowest non-leaf) whose slots are
// kept in key order; slot 0 is the page's low fence. Rows:
//  - leaf row (BtLRow): u64 row position, i16 total length, one i16 start
//    offset per key column (negative: NULL; 0 in the first: sentinel), key bytes;
//  - non-leaf row (BtNLRow): i16 child block, i16 total length, the offsets,
//    key bytes: the complete key of the child's first row.
// Modules: btlet_pages.cpp (format, insert, split, delete, descriptor),
// btlet_search.cpp (searches), btlet_maint.cpp (descriptor of a store,
// counts, checks, min/max, rebuild of the non-leaf levels), btlet_redo.cpp
// (redo replay, replica apply, format conversion), btlet_proto.cpp (store
// lock, change mutex and redo barrier of the store change protocol).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "frame/containers.h"
#include "storage/block.h"
#include "storage/buffer.h"
#include "storage/heap_change.h"
#include "storage/search_key.h"
#include "storage/store.h"
#include "storage/txn_calls.h"
#include "types/zpvar.h"

struct List;
struct Eval;

enum {
  BT_LEAF = 2,
  BT_UPPER = 3,  // non-leaf page over non-leaf pages
  BT_LOWER = 4,  // non-leaf page over leaves
  BT_LHDR = 10,  // leaf row: position + length
  BT_NLHDR = 4,  // non-leaf row: child + length
  BT_LEAF_SENTINEL_LEN = 12,
  BT_NL_SENTINEL_LEN = 6,
  BT_RESERVE_BLKS = 10,    // blocks kept free for the splits of an insert
  BT_MAX_DESCENT = 1000,   // non-leaf pages a descent may pass
  VSTACK_PAIRS = 40,
  BT_HELD_LEVELS = 6,      // levels the batched search keeps locked
  BT_BATCH_RELOCK = 32,    // keys after which the batched search lets go
  STO_F2_LET_FULL = 0x40,  // store flag2: the let is full
  // Results of the page operations.
  BT_OK = 0,
  BT_FULL = 47,
  BT_NO_ENTRY = 802,
  BT_NOT_MAJOR = 1132,
  // Store lock modes of the local lock manager.
  LOCK_X_MODE = 2,
  LOCK_IS_MODE = 3,
  LOCK_IX_MODE = 4,
};

constexpr uint64_t BT_POS_NONE = ~0ull;

// ---- rows ---------------------------------------------------------------------
inline int16_t rd16(const char *p, int off) {
  int16_t v;
  std::memcpy(&v, p + off, 2);
  return v;
}
inline void wr16(char *p, int off, int v) {
  int16_t x = static_cast<int16_t>(v);
  std::memcpy(p + off, &x, 2);
}
inline uint64_t irow_pos(const char *r) {
  uint64_t v;
  std::memcpy(&v, r, 8);
  return v;
}
inline void irow_set_pos(char *r, uint64_t v) { std::memcpy(r, &v, 8); }
inline int abs16(int v) { return v < 0 ? -v : v; }
// Length of a row that starts with hdr bytes before its offsets.
inline int irow_len(const char *r, int hdr) { return abs16(rd16(r, hdr - 2)); }
inline bool irow_sentinel(const char *r, int hdr) { return rd16(r, hdr) == 0; }
inline int nlrow_child(const char *r) { return rd16(r, 0); }
// Column i (of n) of a row: its bytes, or null for NULL, and its length.
inline const char *irow_col(const char *r, int hdr, int n, int i, int *len) {
  int o = rd16(r, hdr + 2 * i);
  int start = abs16(o);
  int end = i + 1 < n ? abs16(rd16(r, hdr + 2 * i + 2)) : irow_len(r, hdr);
  *len = end > start ? end - start : 0;
  if (o < 0) {
    *len = 0;
    return nullptr;
  }
  return r + start;
}

// Builds a leaf row in the current memory context from n column values (a
// null pointer is NULL); the caller frees it with mc_free.
char *make_bt_lrow(uint64_t pos, int n, const char *const *vals, const int *lens);
// The same for a row of either let kind whose offsets start at hdr: the
// 8-byte first field, zeros up to the i16 length at hdr - 2, the offsets
// (negative for NULL) and the key bytes.
char *bt_build_row(int hdr, uint64_t first, int n, const char *const *vals, const int *lens);

// ---- descent path ---------------------------------------------------------------
struct VStack {
  int32_t v[2 * VSTACK_PAIRS];
  int32_t n;  // integers in use
};
inline void vstack_clear(VStack &s) { std::memset(&s, 0, sizeof s); }
// Pushes a pair; error 329 for the store and block when the path is full.
void vstack_push(VStack &s, const Store *st, int blk, int slot);
inline void vstack_pop(VStack &s, int &blk, int &slot) {
  if (s.n < 2) {
    blk = slot = -1;
    return;
  }
  s.n -= 2;
  blk = s.v[s.n];
  slot = s.v[s.n + 1];
}

// ---- let descriptor ---------------------------------------------------------------
struct Btlet {
  uint32_t gsto_no;
  uint16_t len;
  int16_t offs[1];  // n offsets, then the key bytes
};
Btlet *make_btlet(const char *lrow, uint32_t gsto_no, int n);

// ---- search keys (storage/search_key.h) ------------------------------------------
// A zeroed key of n columns from the current memory context.
Key *key_alloc(int n);
// Frees a key and the buffers its cells own.
void key_free(Key *k);

struct KeyEx {
  uint16_t node;
  uint32_t sto_no;
  Key *key;
};

// ---- comparisons ---------------------------------------------------------------
// Compares two values of type word t (null pointer: NULL, above every value).
int bt_cmp_val(int t, const char *a, int alen, const char *b, int blen);
// A row (header rh) against an entry (header eh) over n columns; a sentinel
// entry is below the row.
int bt_cmp_row(const char *row, int rh, const char *ent, int eh, const uint16_t *types, int n);
// A key against an entry (header eh, n key columns in the entry) over the
// key's columns from 'from' to 'to' - 1; markers decide by their sign.
int bt_cmp_key(const Key *k, int from, int to, const char *ent, int eh, int n);
// The first column of a key read once for searches that compare it with
// many entries: width 4 or 8 when it is a non-NULL value (no marker) of a
// type bt_cmp_key compares as a 32- or 64-bit integer, else 0 (bt_key_lead).
struct BtKeyLead {
  int width = 0;
  bool desc = false;  // bit 15 of the type word
  int64_t v = 0;
};
void bt_key_lead(const Key *k, BtKeyLead *lead);
// A key against an entry over the key's columns [0, to) with its lead read
// before: 1 for a sentinel entry (below every key), else bt_cmp_key's sign.
// An entry's non-NULL first column is compared here as bt_cmp_key compares
// the integer types; a tie there goes on with the later columns, and a
// NULL entry column or a key without a lead takes bt_cmp_key.
inline int bt_cmp_key_lead(const BtKeyLead &lead, const Key *k, int to, const char *ent, int eh, int n) {
  if (irow_sentinel(ent, eh)) return 1;
  const int last = to < k->n ? to : k->n;
  if (lead.width == 0 || last < 1) return bt_cmp_key(k, 0, last, ent, eh, n);
  int bl;
  const char *b = irow_col(ent, eh, n, 0, &bl);
  if (!b) return bt_cmp_key(k, 0, last, ent, eh, n);
  int64_t y;
  if (lead.width == 4) {
    int32_t w;
    std::memcpy(&w, b, 4);
    y = w;
  } else {
    std::memcpy(&y, b, 8);
  }
  if (lead.v != y) {
    const int r = lead.v < y ? -1 : 1;
    return lead.desc ? -r : r;
  }
  return bt_cmp_key(k, 1, last, ent, eh, n);
}

// The separator of a page for its parent: a non-leaf row whose child is
// the page and whose key is the page's first row's (the 6-byte sentinel for a
// sentinel leaf row); current memory context.
char *bt_make_separator(const char *page, int child, int n);

// ---- pages -------------------------------------------------------------------------
inline int bt_hdr(const char *blk) { return blk_kind(blk) == BT_LEAF ? BT_LHDR : BT_NLHDR; }
inline const char *blk_tup(const char *b, int i) { return b + slot_offset(blk_slot(b, i)); }
inline char *blk_tup(char *b, int i) { return b + slot_offset(blk_slot(b, i)); }
inline int bt_usable() { return g_blk_size - BLK_HEAD_SIZE; }
// The bytes the rows of a page take, slot entries included: what a build
// of the same rows uses before its fill rule.
inline int64_t bt_leaf_row_bytes(const char *b) {
  int64_t n = 0;
  for (int i = 0; i < blk_tup_num(b); i++) n += slot_length(blk_slot(b, i)) + 4;
  return n;
}
// Longest index row a let takes: the smaller of def_index_row_length and a
// third of the usable page, so that every split leaves rows on both sides.
int btlet_max_row_len();

// Locks block b of the store (mode BUF_S/BUF_X, flags of lock_space_buff) and
// writes the store's encryptor id; error 329 when it cannot be locked.
Buffer *bt_lock(Store *s, int b, int mode, int flags = 0);
// Takes a new block H + 1 (error 47 when the store has none left) and saves
// the store record.
int bt_new_blk(Store *s);
inline bool sto_logged(const Store *s) { return (s->flag1 & 1) == 0; }
// The store's next change number; the record is marked for the flush
// after the number is raised (see sto_mark_dirty).
inline uint64_t sto_next_chg(Store *s) {
  const uint64_t n = std::atomic_ref<uint64_t>(s->lsn).fetch_add(1, std::memory_order_relaxed) + 1;
  sto_mark_dirty(s);
  return n;
}

// Formats a new let: root block 0 and first leaf block 1 with their
// sentinels. replay_chg, when not 0, is the change number of the redo
// record being replayed: the pages take it and the store keeps the larger
// of its own and it (a number drawn from the store would put the pages
// above the later records of the log, which would then be skipped).
void btlet_init_root_page(Store *s, bool log, bool ship, uint64_t replay_chg = 0);
Buffer *find_insert_page(Store *s, const char *row, const uint16_t *types, int n, VStack *path);
int btlet_insert(Store *s, const char *row, const uint16_t *types, int n);
int btlet_delete(Store *s, const char *row, const uint16_t *types, int n);
void btlet_split_insert(Store *s, VStack &path, int blk, int slot, Buffer *page, const char *row, int n);
uint64_t xlog_reg_btlet_insert(uint64_t chg, uint32_t sto, int blk, int slot, const char *row, int len);

// ---- search -------------------------------------------------------------------------
void btlet_get_rowposs(Store *s, const Key *low, const Key *high, int n, Eval *filter, XVector1K<long long> &out);
// cap > 0 keeps at most cap positions per key (the first ones in key order).
void btlet_get_rowposs(Store *s, XVector2<KeyEx> &keys, int n, int first, int count, XVector1K<long long> &out,
                       int cap = 0);
void btlet_get_rowposs(Store *s, const Key *k, int n, Buffer **held, XVector1K<long long> &out);
// ahead, when given, is the key ahead_keys keys later in a sorted batch: a
// child page the descent needs and the pool lacks is read with the children
// of the same parent up to ahead's, in one read (btlet_search.cpp).
void btlet_get_rowposs(Store *s, const Key *k, int n, Buffer **held, XVector1K<long long> &out, int cap,
                       const Key *ahead = nullptr, int ahead_keys = 0);
int btlet_get_rowposs(Store *s, const Key *k, int n, long long pos, XVector1K<long long> &out);
bool fast_skip_scan_pos(const char *leaf, Key *sk, int n, int e, short &slot);
int check_irow_exist(Store *s, const char *row, const uint16_t *types, int n);
// Pages the batched search has locked so far in this thread (tests).
extern thread_local int64_t bt_batch_page_locks;

// ---- maintenance ---------------------------------------------------------------------
Btlet *get_btlet_info(uint16_t, uint32_t sto_no, int n);
uint32_t btlet_get_irow_num(Store *s);
int btlet_check_irows(Store *s);
int btlet_check_irows(Store *s, const uint16_t *types, int n);
// Walks the live entries of s in key order after *prev (the last live entry
// of the let before, empty at the first): true at the first entry whose n
// key columns, none NULL, equal those of the entry before it. *prev holds
// the last live entry walked.
bool btlet_adjacent_equal(Store *s, const uint16_t *types, int n, std::string *prev);
void btlet_get_max_val(uint32_t sto_no, ZPVar *cells, int n);
void btlet_get_min_val(uint32_t sto_no, ZPVar *cells, int n);
void btlet_rebuild_nlblks(Store *s, int n, int sep_total, bool log);

// ---- redo and replica apply ------------------------------------------------------------
int redo_btlet_init(const void *rec);
int redo_btlet_root(const void *rec);
int redo_btlet_insert(const void *rec);
int redo_btlet_split1(const void *rec);
int redo_btlet_split2(const void *rec);
int redo_btlet_del(const void *rec);
void on_sync_btlet_init(uint32_t sto_no);
void convert_btlet_format(Store *s, int n, bool ship);
void on_sync_btlet_insert(uint32_t sto_no, int blk, int slot, const char *row, int len);
void on_sync_btlet_split_insert(uint32_t sto_no, VStack &path, int blk, int slot, const char *row, int n);
void on_sync_btlet_split1(uint32_t sto_no, int blk, int right, int keep);
void on_sync_btlet_split2(uint32_t sto_no, int blk, const char *front, int flen, const char *dir, int dlen);
void on_sync_btlet_delete(uint32_t sto_no, int blk, int slot);

// ---- store change protocol (btlet_proto.cpp; the redo barrier and the
// change mutexes are the heap's, storage/heap_change.h) -------------------------------------
constexpr uint64_t STORE_LOCK_ID = 0x6000000000000000ull;
void store_lock(const Store *s, int mode);
void store_unlock(const Store *s, int mode);
constexpr uint64_t STORE_ALLOC_LOCK_ID = 0x7000000000000000ull;
void store_alloc_lock(const Store *s, int mode);
void store_alloc_unlock(const Store *s, int mode);
// Contract (the locks of a deletion from a let): take() takes the store lock
// IX and answers BT_NOT_MAJOR when the store is not the valid major copy,
// else BT_OK. A let marked full may be in a let split that has copied its
// entries to the new lets and not yet taken this copy out of the major
// state; an entry deleted here then would live on in the new let. For such
// a let (not a temporary one) the store lock is let go and the split waited
// out on the chain lock of the let's global store (IS; the split holds it X
// from before the copy until the old copy has left the major state), which
// stays held with the store lock until the deletion ends; the state is then
// tested again. What is held is released by release() or the destructor.
class LetDeleteLocks {
 public:
  explicit LetDeleteLocks(Store *s) : s_(s) {}
  ~LetDeleteLocks() { release(); }
  LetDeleteLocks(const LetDeleteLocks &) = delete;
  LetDeleteLocks &operator=(const LetDeleteLocks &) = delete;
  int take();
  void release();

 private:
  Store *s_;
  uint32_t chain_ = 0;  // the global store whose chain lock is held, 0 none
  bool store_ = false;
};
// The id of the calling thread's transaction (0 without one); the
// transaction layer's call (storage/txn_calls.h).
inline uint64_t curr_trans_id() { return store_txn_calls.curr_trans_id(); }
// The split point of a page that is to take a row of rlen bytes at slot pos
// (see btlet_pages.cpp).
int bt_split_point(const char *page, int pos, int rlen);
// Raises error 329 for block b of the store after reporting it.
[[noreturn]] void bt_blk_error(const Store *s, int b);

// ---- page steps shared with the bitmap lets (storage/bmplet.h) -----------------------
// The page kinds and entry headers a descent reads (B-tree or bitmap let).
struct BtDescentKinds {
  int leaf, upper, lower;  // page kinds: leaves hang under lower pages
  int lhdr, nlhdr;         // entry header lengths in leaves and in other pages
};
// Contract: descends from the root to the leaf that takes a row: in every
// page the last slot whose entry is at or below the row (cmp(entry, hdr) is
// the row's sign against an entry; a sentinel is below every row, equal
// rows go right). The path gets (-1, -1), then one pair per level (the leaf
// slot is 0 when it has fewer than two rows). Children of upper pages are
// locked shared, those of lower pages exclusively; the leaf comes back
// locked. Error 329 for an empty or unknown non-leaf page and past
// BT_MAX_DESCENT non-leaf pages.
template <class Cmp, class Child>
Buffer *bt_descend_insert(Store *s, const BtDescentKinds &k, VStack *path, Cmp cmp, Child child_of) {
  vstack_push(*path, s, -1, -1);
  int blk = 0, passed = 0;
  Buffer *buf = bt_lock(s, 0, BUF_S);
  for (;;) {
    const char *b = buf->data;
    int kind = blk_kind(b);
    int hdr = kind == k.leaf ? k.lhdr : k.nlhdr;
    int cnt = blk_tup_num(b);
    int lo = 0, hi = cnt - 1;
    while (lo < hi) {
      int mid = (lo + hi + 1) / 2;
      if (cmp(blk_tup(b, mid), hdr) < 0)
        hi = mid - 1;
      else
        lo = mid;
    }
    if (kind == k.leaf) {
      vstack_push(*path, s, blk, cnt < 2 ? 0 : lo);
      return buf;
    }
    if (cnt == 0 || (kind != k.upper && kind != k.lower)) {
      unlock_buff(buf, 1, false);
      bt_blk_error(s, blk);
    }
    vstack_push(*path, s, blk, lo);
    int child = child_of(blk_tup(b, lo));
    unlock_buff(buf, 1, false);
    if (++passed > BT_MAX_DESCENT) bt_blk_error(s, child);
    blk = child;
    buf = bt_lock(s, child, kind == k.upper ? BUF_S : BUF_X);
  }
}
// What the splits and the non-leaf rebuild of a let depend on that differs
// between B-tree lets and bitmap lets: page kinds, row headers, redo record
// types and the block steps.
struct BtLetShape {
  int leaf, upper, lower;  // page kinds
  int lhdr, nlhdr;         // row header lengths in leaves and in other pages
  int rec_root, rec_insert, rec_split1, rec_split2;  // redo record types
  char *(*make_sep)(const char *page, int child, int n);
  int (*new_blk)(Store *s);                   // takes block H + 1
  void (*blk_error)(const Store *s, int b);   // raises 329 for block b; never returns
  bool root_chg_from_zero;  // a root split restarts block 0's change number at 0
  bool ship_unlogged;       // rebuilt pages are shipped also without redo
};
extern const BtLetShape BT_LET_SHAPE;
// Contract: see btlet_split_insert; the records and steps are the shape's.
void bt_split_insert_shaped(Store *s, const BtLetShape &k, VStack &path, int blk, int slot, Buffer *page,
                            const char *row, int n);
// Contract: see btlet_rebuild_nlblks; separators, new blocks and errors are
// the shape's. A failure releases the pages held.
void bt_rebuild_nlblks_shaped(Store *s, const BtLetShape &k, int n, int sep_total, bool log);
// Writes alone a row record (types 42 and 72: block, slot, length, the row,
// 6 bytes not significant) of len + 32 bytes; its redo position.
uint64_t bt_reg_row_rec(int type, uint64_t chg, uint32_t sto, int blk, int slot, const char *row, int len);
// Contract: descends from the root to the leftmost leaf that may hold
// entries equal to the row (ties go left): in every page the last slot whose
// entry is below the row (cmp(entry, hdr) > 0: the row is above the entry),
// slot 0 when none is. Children of upper pages are locked shared, those of
// lower pages exclusively; the leaf comes back locked, its block in blk and
// its last slot below the row in slot. blk_error (329) for an empty or
// unknown non-leaf page and past BT_MAX_DESCENT non-leaf pages; a failure
// releases the page held.
template <class Cmp, class Child>
Buffer *bt_descend_delete(Store *s, const BtDescentKinds &k, Cmp cmp, Child child_of,
                          void (*blk_error)(const Store *s, int b), int &blk, int &slot) {
  auto last_below = [&](const char *b) {
    int hdr = blk_kind(b) == k.leaf ? k.lhdr : k.nlhdr;
    int lo = 0, hi = blk_tup_num(b) - 1;
    while (lo < hi) {
      int mid = (lo + hi + 1) / 2;
      if (cmp(blk_tup(b, mid), hdr) > 0)
        lo = mid;
      else
        hi = mid - 1;
    }
    return lo < 0 ? 0 : lo;
  };
  int passed = 0;
  blk = 0;
  Buffer *buf = bt_lock(s, 0, BUF_S);
  try {
    while (blk_kind(buf->data) != k.leaf) {
      int kind = blk_kind(buf->data);
      if (blk_tup_num(buf->data) == 0 || (kind != k.upper && kind != k.lower)) blk_error(s, blk);
      int child = child_of(blk_tup(buf->data, last_below(buf->data)));
      unlock_buff(buf, 1, false);
      buf = nullptr;
      if (++passed > BT_MAX_DESCENT) blk_error(s, child);
      blk = child;
      buf = bt_lock(s, child, kind == k.upper ? BUF_S : BUF_X);
    }
    slot = last_below(buf->data);
  } catch (...) {
    if (buf) unlock_buff(buf, 1, false);
    throw;
  }
  return buf;
}
// Clears a page and gives it a kind, a right link, the store's encryptor id
// and an empty directory; the change number is kept.
void bt_format_page(const Store *s, char *b, int kind, int right);
// Formats a let's blocks under change number chg with redo position g:
// block 0 a page of root_kind holding the non-leaf sentinel nl, block 1 a
// page of leaf_kind holding the leaf sentinel lf; then sets the root field
// to 0 and H to 1 and saves the store record (with redo when log is set).
void bt_format_let(Store *s, int root_kind, int leaf_kind, uint64_t chg, uint64_t g, const char *nl, int nl_len,
                   const char *lf, int lf_len, bool log);
// Appends the rows of slots from ... to - 1 of src to dst in order.
void bt_append_rows(char *dst, const char *src, int from, int to);
// A zeroed redo record of len bytes with its type, change number and store
// (current memory context).
char *bt_new_rec(int type, int len, uint64_t chg, uint32_t sto);
// A page image record (types 44 and 74): the page's front part and slot
// directory, the page's change number.
char *bt_rec_image(int type, const Store *s, int blk, const char *b);
// Writes one record and frees it; its redo position.
uint64_t bt_write_rec(char *r, int len);
// Cuts a page back to its first k rows with a new right link.
void bt_cut_page(const Store *s, char *b, int right, int k);
// Rebuilds a page from its front part and slot directory.
void bt_load_image(const Store *s, char *b, const char *front, int flen, const char *dir, int dlen);
// The store of a record to replay (store number at byte 16): null when it
// does not exist (*res 0) or is neither a major nor a replica copy (*res 1).
Store *bt_replay_store(const char *r, int *res);
// Marks the store changed and gives it the record's change number.
void bt_replayed(Store *s, const char *r);
// The replica copy a shipped change applies to, after the redo barrier:
// error 847 when the store is missing, null when it is not a replica.
Store *bt_apply_store(uint32_t sto_no);
