// Redo replay of the R-tree let records 55 to 61 and the application of
// shipped R-tree let changes (codes 41 to 44) on replica copies. Index pages
// keep no undo: nothing here is rolled back.
#include "frame/error.h"
#include "frame/memctx.h"
#include "storage/btlet_sync_iface.h"
#include "storage/rtlet.h"
#include "storage/tablespace.h"
#include "txn/xlog.h"

namespace {

uint64_t rec_chg(const char *r) {
  uint64_t v;
  std::memcpy(&v, r + 8, 8);
  return v;
}

bool kind_ok(const char *b) { return blk_kind(b) == RT_LEAF || blk_kind(b) == RT_NONLEAF; }

// Contract (common part of a replay): the store of the record (none: 0),
// left alone unless a major or replica copy (1); the block locked
// exclusive gets the store's encryptor, apply(page) runs, the block is
// released and the store marked changed with the larger of its change
// number and the record's.
template <class F>
int replay(const void *rec, F apply, int flags = 0) {
  const char *r = static_cast<const char *>(rec);
  int res;
  Store *s = bt_replay_store(r, &res);
  if (!s) return res;
  Buffer *b = bt_lock(s, rd16(r, 20), BUF_X, flags);
  try {
    apply(s, b->data);
  } catch (...) {
    unlock_buff(b, 1, false);
    throw;
  }
  unlock_buff(b, 1, true);
  bt_replayed(s, r);
  return 1;
}

// Contract (records that change entries of an existing page): apply runs
// on an R-tree page whose change number is at most the record's (strictly
// below for a removal, the one record that is not idempotent); the page
// then takes the record's number. The records of one insert share its
// change number: the widening of a parent during the descent and the
// parent's entries the split changes afterwards all carry it.
template <class F>
int replay_entry(const void *rec, bool strict, F apply) {
  const uint64_t chg = rec_chg(static_cast<const char *>(rec));
  return replay(rec, [&](Store *, char *d) {
    if (!kind_ok(d)) return;
    uint64_t pc = blk_chg_no(d);
    if (strict ? pc >= chg : pc > chg) return;
    apply(d);
    blk_set_chg_no(d, chg);
  });
}

// A page that becomes the root of its let in replay: the store record may
// not have been saved before the crash.
void note_root(Store *s, int blk, bool always) {
  if (always || s->root_blk < 0) s->root_blk = static_cast<int16_t>(blk);
  if (s->hot_blk < blk) s->hot_blk = static_cast<int16_t>(blk);
  sto_mark_dirty(s);
}

// The replica copy a shipped change applies to, under its exclusive store
// lock (null: not a replica copy; the lock is released by the holder).
class ApplyHold {
 public:
  explicit ApplyHold(uint32_t sto_no) {
    Store *s = get_store(sto_no);
    if (!s) zp_raise(ZP_SYSEX, ERR_STORE_SWITCHING);
    store_lock(s, LOCK_X_MODE);
    s_ = s;
    heap_redo_barrier();
  }
  ~ApplyHold() { store_unlock(s_, LOCK_X_MODE); }
  ApplyHold(const ApplyHold &) = delete;
  ApplyHold &operator=(const ApplyHold &) = delete;
  Store *replica() const { return store_state(s_) == 2 ? s_ : nullptr; }

 private:
  Store *s_ = nullptr;
};

}  // namespace

char *rt_new_rec(int type, int len, uint64_t chg, uint32_t sto, int blk) {
  char *r = bt_new_rec(type, len, chg, sto);
  wr16(r, 20, blk);
  return r;
}

uint64_t rt_write_rec(char *r, int len) { return bt_write_rec(r, len); }

// ---- redo replay ---------------------------------------------------------------

// 55: the page rebuilt as a leaf holding the entry (change number 0, so
// that the later records of the page apply over it).
int redo_rtree_init(const void *rec) {
  const char *r = static_cast<const char *>(rec);
  return replay(rec, [&](Store *s, char *d) {
    rt_format_page(s, d, RT_LEAF);
    rt_append(d, r + 22);
    note_root(s, rd16(r, 20), false);
  }, BUF_NEW_BLK);
}

// 56: the page rebuilt as the non-leaf root of two entries; the let's root
// becomes it.
int redo_rtree_root(const void *rec) {
  const char *r = static_cast<const char *>(rec);
  return replay(rec, [&](Store *s, char *d) {
    rt_format_page(s, d, RT_NONLEAF);
    rt_append(d, r + 22);
    rt_append(d, r + 56);
    blk_set_chg_no(d, rec_chg(r));
    note_root(s, rd16(r, 20), true);
  }, BUF_NEW_BLK);
}

int redo_rtree_set_bound(const void *rec) {
  const char *r = static_cast<const char *>(rec);
  return replay_entry(rec, false, [&](char *d) {
    int i = rd16(r, 22);
    if (i < 0 || i >= rt_count(d)) return;
    std::memcpy(rt_ent(d, i), r + 24, sizeof(Rect));
  });
}

// 58: entry index := (rectangle, child); an index at or past the count
// raises the count to index + 1.
int redo_rtree_prow_insert(const void *rec) {
  const char *r = static_cast<const char *>(rec);
  return replay_entry(rec, false, [&](char *d) {
    int i = rd16(r, 22);
    if (blk_kind(d) != RT_NONLEAF || i < 0 || i >= rt_nonleaf_cap()) return;
    std::memcpy(d + RT_HDR + RT_NLENT * i, r + 24, RT_NLENT);
    int n = rt_count(d);
    if (i >= n) {
      blk_set_u16(d, BLK_OFF_TUP_NUM, static_cast<uint16_t>(i + 1));
      blk_set_u16(d, BLK_OFF_FREE_SIZE, static_cast<uint16_t>(blk_free_size(d) - RT_NLENT * (i + 1 - n)));
    }
  });
}

// 59: entry index := the leaf entry; an index equal to the count appends.
int redo_rtree_insert(const void *rec) {
  const char *r = static_cast<const char *>(rec);
  return replay_entry(rec, false, [&](char *d) {
    int i = rd16(r, 22);
    if (blk_kind(d) != RT_LEAF || i < 0 || i >= rt_leaf_cap()) return;
    int n = rt_count(d);
    if (i > n) return;
    std::memcpy(d + RT_HDR + RT_LENT * i, r + 24, RT_LENT);
    if (i == n) {
      blk_set_u16(d, BLK_OFF_TUP_NUM, static_cast<uint16_t>(n + 1));
      blk_set_u16(d, BLK_OFF_FREE_SIZE, static_cast<uint16_t>(blk_free_size(d) - RT_LENT));
    }
  });
}

// 60: the image's bytes over the start of the page (the rest is kept).
int redo_rtree_split(const void *rec) {
  const char *r = static_cast<const char *>(rec);
  return replay(rec, [&](Store *s, char *d) {
    int n = static_cast<uint16_t>(rd16(r, 22));
    if (n < RT_HDR || n > g_blk_size) return;
    std::memcpy(d, r + 24, static_cast<size_t>(n));
    d[BLK_OFF_ENCRYPTOR] = static_cast<char>(s->encry_id);
    int blk = rd16(r, 20);
    if (s->hot_blk < blk) {
      s->hot_blk = static_cast<int16_t>(blk);
      sto_mark_dirty(s);
    }
  });
}

// 61: leaf entry index removed; the entries after it move down.
int redo_rtree_del(const void *rec) {
  const char *r = static_cast<const char *>(rec);
  return replay_entry(rec, true, [&](char *d) {
    int i = rd16(r, 22), n = rt_count(d);
    if (blk_kind(d) != RT_LEAF || i < 0 || i >= n) return;
    char *e = d + RT_HDR + RT_LENT * i;
    std::memmove(e, e + RT_LENT, static_cast<size_t>(RT_LENT * (n - 1 - i)));
    std::memset(d + RT_HDR + RT_LENT * (n - 1), 0, RT_LENT);
    blk_set_u16(d, BLK_OFF_TUP_NUM, static_cast<uint16_t>(n - 1));
    blk_set_u16(d, BLK_OFF_FREE_SIZE, static_cast<uint16_t>(blk_free_size(d) + RT_LENT));
  });
}

// ---- replica apply ---------------------------------------------------------------

// Contract (41): the block becomes the let's one-entry leaf root (redo 55
// unless unlogged) and the let's last used block; the store record saved.
void on_sync_rt_init(uint32_t sto_no, int16_t blk, const RtLRow *entry, uint64_t chg) {
  ApplyHold h(sto_no);
  Store *s = h.replica();
  if (!s) return;
  Buffer *b = bt_lock(s, blk, BUF_X, BUF_NEW_BLK);
  try {
    rt_format_page(s, b->data, RT_LEAF);
    if (sto_logged(s)) {
      blk_set_chg_no(b->data, chg);
      char *r = rt_new_rec(XT_RT_INIT, RT_REC_INIT_LEN, chg, s->sto_no, blk);
      std::memcpy(r + 22, entry, RT_LENT);
      b->redo_pos = rt_write_rec(r, RT_REC_INIT_LEN);
    }
    rt_append(b->data, entry);
  } catch (...) {
    unlock_buff(b, 1, true);
    throw;
  }
  unlock_buff(b, 1, true);
  s->root_blk = blk;
  s->hot_blk = blk;
  if (s->lsn < chg) s->lsn = chg;
  sto_mark_dirty(s);
  save_store_ctl(s, true, false);
}

// Contract (42): the entry goes at the copy's own count (the major copy's
// index is not used), redo 59 with that index.
void on_sync_rt_insert(uint32_t sto_no, int16_t blk, int16_t, const RtLRow *entry, uint64_t chg) {
  ApplyHold h(sto_no);
  Store *s = h.replica();
  if (!s) return;
  Buffer *b = bt_lock(s, blk, BUF_X);
  try {
    char *d = b->data;
    if (blk_kind(d) != RT_LEAF || blk_free_size(d) < RT_LENT) bt_blk_error(s, blk);
    int at = rt_count(d);
    if (sto_logged(s)) {
      blk_set_chg_no(d, chg);
      char *r = rt_new_rec(XT_RT_INSERT, RT_REC_INSERT_LEN, chg, s->sto_no, blk);
      wr16(r, 22, at);
      std::memcpy(r + 24, entry, RT_LENT);
      b->redo_pos = rt_write_rec(r, RT_REC_INSERT_LEN);
    }
    rt_append(d, entry);
  } catch (...) {
    unlock_buff(b, 1, true);
    throw;
  }
  unlock_buff(b, 1, true);
  if (s->lsn < chg) s->lsn = chg;
  sto_mark_dirty(s);
}

// Contract (43): entry index widened by the rectangle; redo 57 with the
// result.
void on_sync_rt_set_bound(uint32_t sto_no, int16_t blk, int16_t index, const Rect *rect, uint64_t chg) {
  ApplyHold h(sto_no);
  Store *s = h.replica();
  if (!s) return;
  Buffer *b = bt_lock(s, blk, BUF_X);
  try {
    char *d = b->data;
    if (blk_kind(d) != RT_NONLEAF || index < 0 || index >= rt_count(d)) bt_blk_error(s, blk);
    char *e = rt_ent(d, index);
    Rect r = rect_bound(rt_ent_rect(e), *rect);
    std::memcpy(e, &r, sizeof r);
    if (sto_logged(s)) {
      blk_set_chg_no(d, chg);
      char *x = rt_new_rec(XT_RT_BOUND, RT_REC_BOUND_LEN, chg, s->sto_no, blk);
      wr16(x, 22, index);
      std::memcpy(x + 24, &r, sizeof r);
      b->redo_pos = rt_write_rec(x, RT_REC_BOUND_LEN);
    }
  } catch (...) {
    unlock_buff(b, 1, true);
    throw;
  }
  unlock_buff(b, 1, true);
  if (s->lsn < chg) s->lsn = chg;
  sto_mark_dirty(s);
}

// Contract (44): the node split of the block with the received path and
// entry; the copy takes its new blocks from its own store record.
void on_sync_rt_split(uint32_t sto_no, VStack *path, int16_t blk, const RtLRow *entry, uint64_t chg) {
  ApplyHold h(sto_no);
  Store *s = h.replica();
  if (!s) return;
  Buffer *b = bt_lock(s, blk, BUF_X);
  if (blk_kind(b->data) != RT_LEAF) {
    unlock_buff(b, 1, false);
    bt_blk_error(s, blk);
  }
  if (s->lsn < chg) s->lsn = chg;
  sto_mark_dirty(s);
  rtree_split(s, blk, b, path, entry, chg);
}
