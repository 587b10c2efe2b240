// R-tree let pages: inserts with the choice of subtree, bound widening and
// node splits, the search by a list of rectangles, deletions, the rebuild of
// the non-leaf levels and the choice of the blocks of a let split.
#include <algorithm>
#include <vector>

#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "storage/btlet_sync_iface.h"
#include "storage/rtlet.h"
#include "storage/tablespace.h"
#include "txn/xlog.h"

namespace {

// The store lock held for the scope of one let operation.
class StoreHold {
 public:
  StoreHold(const Store *s, int mode) : s_(s), mode_(mode) { store_lock(s, mode); }
  ~StoreHold() { store_unlock(s_, mode_); }
  StoreHold(const StoreHold &) = delete;
  StoreHold &operator=(const StoreHold &) = delete;

 private:
  const Store *s_;
  int mode_;
};

void set_free(char *b, int v) { blk_set_u16(b, BLK_OFF_FREE_SIZE, static_cast<uint16_t>(v)); }
void set_count(char *b, int v) { blk_set_u16(b, BLK_OFF_TUP_NUM, static_cast<uint16_t>(v)); }
void set_rect(char *e, const Rect &r) { std::memcpy(e, &r, sizeof r); }

// A non-leaf entry (rectangle, child).
void make_nlent(char *out, const Rect &r, int child) {
  set_rect(out, r);
  wr16(out, 32, child);
}

// Contract: the entry of a non-leaf page that takes rectangle r: the
// lowest cost area(bound(e, r)) - area(e ∩ r), the earlier on ties; an
// entry of cost exactly 0 is taken at once.
int choose_subtree(const char *b, const Rect &r) {
  int best = -1;
  double best_cost = -1.0;
  for (int i = 0; i < rt_count(b); i++) {
    Rect e = rt_ent_rect(rt_ent(b, i));
    double cost = rect_area(rect_bound(e, r)) - rect_inter_area(e, r);
    if (cost == 0.0) return i;
    if (best < 0 || cost < best_cost) {
      best = i;
      best_cost = cost;
    }
  }
  return best;
}

// Widens e to cover r; whether anything changed.
bool widen(Rect &e, const Rect &r) {
  Rect w = rect_bound(e, r);
  if (std::memcmp(&w, &e, sizeof w) == 0) return false;
  e = w;
  return true;
}

// The buffers a split holds and the records it prepared, released (and
// freed) however it ends.
struct SplitHold {
  std::vector<Buffer *> bufs;
  std::vector<char *> recs;
  ~SplitHold() {
    for (Buffer *b : bufs) unlock_buff(b, 1, true);
    for (char *r : recs) mc_free(r);
  }
};

char *image_rec(const Store *s, int blk, const char *b, uint64_t chg) {
  int n = RT_HDR + rt_count(b) * rt_ent_size(b);
  char *r = rt_new_rec(XT_RT_SPLIT, RT_REC_SPLIT_HDR + n, chg, s->sto_no, blk);
  wr16(r, 22, n);
  std::memcpy(r + 24, b, static_cast<size_t>(n));
  return r;
}

// The groups of a node split of the candidates c (entry bytes of size esz).
void split_groups(const std::vector<const char *> &c, int esz, std::vector<int> &g1, std::vector<int> &g2, Rect &r1,
                  Rect &r2) {
  const int k = static_cast<int>(c.size()) - 1;
  std::vector<Rect> rc(c.size());
  for (size_t i = 0; i < c.size(); i++) rc[i] = rt_ent_rect(c[i]);
  int si = 0, sj = 0;
  double best = 0.0;
  bool found = false;
  for (int i = 0; i < k; i++)
    for (int j = i + 1; j <= k; j++) {
      double score = rect_area(rect_bound(rc[i], rc[j])) - rect_inter_area(rc[i], rc[j]);
      if (score > best) {
        best = score;
        si = i;
        sj = j;
        found = true;
      }
    }
  r1 = rc[si];
  r2 = rc[sj];
  g1.push_back(si);
  if (found) g2.push_back(sj);
  double a1 = rect_area(r1), a2 = rect_area(r2);
  int budget1 = 3 * g_blk_size / 4, budget2 = budget1;
  for (int i = 0; i <= k; i++) {
    if (i == si || (found && i == sj)) continue;
    double grow1 = rect_area(rect_bound(r1, rc[i])) - a1;
    double grow2 = rect_area(rect_bound(r2, rc[i])) - a2;
    bool to1;
    if (grow2 > grow1)
      to1 = budget1 >= esz;
    else
      to1 = budget2 < esz;
    if (to1) {
      g1.push_back(i);
      r1 = rect_bound(r1, rc[i]);
      a1 = rect_area(r1);
      budget1 -= esz;
    } else {
      g2.push_back(i);
      r2 = rect_bound(r2, rc[i]);
      a2 = rect_area(r2);
      budget2 -= esz;
    }
  }
  std::sort(g1.begin(), g1.end());
  std::sort(g2.begin(), g2.end());
}

// A new block formatted as an empty page of kind, locked exclusive.
Buffer *new_page(Store *s, int kind, int &blk) {
  blk = bt_new_blk(s);
  Buffer *b = bt_lock(s, blk, BUF_X, BUF_NEW_BLK);
  rt_format_page(s, b->data, kind);
  return b;
}

// Two doubles (the compiler's vector extension: one instruction compares
// both lanes and gives a lane mask).
typedef double RtV2 __attribute__((vector_size(16)));

// Whether the rectangle at e (page bytes) meets one of the n rectangles q;
// the coordinates are read in place, one rectangle at a time. The four
// comparisons are made on both lanes at once and combined without a branch
// each: whether an entry meets a window is close to random from entry to
// entry, so branches per comparison are mispredicted often. A NaN
// coordinate fails its comparison as with scalar ones.
inline bool ent_meets_any(const char *e, int n, const Rect *q) {
  RtV2 lo, hi;
  std::memcpy(&lo, e, sizeof lo);
  std::memcpy(&hi, e + 16, sizeof hi);
  for (int j = 0; j < n; j++) {
    const RtV2 qh = {q[j].hx, q[j].hy}, ql = {q[j].lx, q[j].ly};
    const auto m = (lo <= qh) & (hi >= ql);
    if (m[0] & m[1]) return true;
  }
  return false;
}

// Contract (search step): visits block b under a shared lock kept while its
// children are visited; leaves give the positions of entries meeting a
// rectangle. A page of another kind, or counting more entries than it can
// hold, is a block error.
void coll_rowposs(Store *s, int b, int n, const Rect *q, XVector1K<long long> &out, int depth) {
  if (b < 0) return;
  if (depth > RT_MAX_DEPTH) bt_blk_error(s, b);
  Buffer *buf = bt_lock(s, b, BUF_S);
  try {
    const char *d = buf->data;
    const int kind = blk_kind(d), cnt = rt_count(d);
    if (kind == RT_LEAF) {
      if (cnt > rt_leaf_cap()) bt_blk_error(s, b);
      const char *e = d + RT_HDR;
      for (int i = 0; i < cnt; i++, e += RT_LENT)
        if (ent_meets_any(e, n, q)) out.add(rt_ent_pos(e));
    } else if (kind == RT_NONLEAF) {
      if (cnt > rt_nonleaf_cap()) bt_blk_error(s, b);
      const char *e = d + RT_HDR;
      for (int i = 0; i < cnt; i++, e += RT_NLENT)
        if (ent_meets_any(e, n, q)) coll_rowposs(s, rt_ent_child(e), n, q, out, depth + 1);
    } else {
      bt_blk_error(s, b);
    }
  } catch (...) {
    unlock_buff(buf, 1, false);
    throw;
  }
  unlock_buff(buf, 1, false);
}

// Contract (deletion step): the leaf holding (rectangle, position) below
// block b, searched through every entry whose rectangle meets the
// entry's; the leaf comes back locked exclusive with the entry index, null
// when none holds it.
Buffer *find_entry(Store *s, int b, const RtLRow &e, int &idx, int &leaf, int depth) {
  if (b < 0) return nullptr;
  if (depth > RT_MAX_DEPTH) bt_blk_error(s, b);
  Buffer *buf = bt_lock(s, b, BUF_S);
  int kind = blk_kind(buf->data);
  if (kind == RT_LEAF) {
    // Taken again exclusive: deletions share the store lock with each other.
    unlock_buff(buf, 1, false);
    buf = bt_lock(s, b, BUF_X);
    const char *d = buf->data;
    for (int i = 0; i < rt_count(d); i++) {
      const char *x = rt_ent(d, i);
      if (rt_ent_pos(x) == e.pos && std::memcmp(x, &e.r, sizeof e.r) == 0) {
        idx = i;
        leaf = b;
        return buf;
      }
    }
    unlock_buff(buf, 1, false);
    return nullptr;
  }
  try {
    if (kind != RT_NONLEAF) bt_blk_error(s, b);
    const char *d = buf->data;
    for (int i = 0; i < rt_count(d); i++) {
      const char *x = rt_ent(d, i);
      if (!rect_meets(rt_ent_rect(x), e.r)) continue;
      if (Buffer *f = find_entry(s, rt_ent_child(x), e, idx, leaf, depth + 1)) {
        unlock_buff(buf, 1, false);
        return f;
      }
    }
  } catch (...) {
    unlock_buff(buf, 1, false);
    throw;
  }
  unlock_buff(buf, 1, false);
  return nullptr;
}

// The bounding rectangle of the entries of a page (zeros when empty).
Rect page_bound(const char *d) {
  Rect r{0, 0, 0, 0};
  for (int i = 0; i < rt_count(d); i++) {
    Rect e = rt_ent_rect(rt_ent(d, i));
    r = i == 0 ? e : rect_bound(r, e);
  }
  return r;
}

// Finishes a parent page of the rebuild: shipped and (asked) imaged.
void finish_parent(Store *s, int blk, Buffer *b, bool log_images) {
  if (sto_logged(s)) {
    sync_block_data(s, blk, b->data, true);
    if (log_images) b->redo_pos = xlog_reg_copy_blk(s, blk, b->data);
  }
  unlock_buff(b, 1, true);
}

void collect_blknos_rec(Store *s, int b, std::vector<int16_t> &out, int levels);

}  // namespace

void rt_format_page(const Store *s, char *b, int kind) {
  std::memset(b, 0, static_cast<size_t>(g_blk_size));
  b[BLK_OFF_ENCRYPTOR] = static_cast<char>(s->encry_id);
  blk_set_kind(b, kind);
  set_free(b, g_blk_size - RT_HDR);
}

void rt_append(char *b, const void *ent) {
  int n = rt_count(b), sz = rt_ent_size(b);
  std::memcpy(b + RT_HDR + sz * n, ent, static_cast<size_t>(sz));
  set_count(b, n + 1);
  set_free(b, blk_free_size(b) - sz);
}

// Contract: under the exclusive store lock, after the redo barrier: 1132
// when the store is not the major copy, 47 when the let is marked full. The
// change number N is raised once for the insert. An empty let takes a new
// block as its leaf root (47 and the mark when no block is left). Else the
// descent widens the chosen entry of every non-leaf page (code 43, redo
// 57); a leaf with 39 free bytes or fewer is split (code 44) while the
// store has more than 10 unused blocks, else 47 and the let marked full
// with the leaf unchanged; any other leaf takes the entry at its count
// (code 42, redo 59). A page whose count it cannot hold is a block error.
int rtlet_insert(Store *s, const RtLRow *entry) {
  heap_redo_barrier();
  StoreHold hold(s, LOCK_X_MODE);
  if (store_state(s) != 1) return BT_NOT_MAJOR;
  if (s->flag2 & STO_F2_LET_FULL) return BT_FULL;
  const bool logged = sto_logged(s);
  const int bps = blks_per_chunk();
  if (s->root_blk < 0) {
    if (s->hot_blk + 1 >= bps) {
      s->flag2 |= STO_F2_LET_FULL;
      return BT_FULL;
    }
    uint64_t chg = sto_next_chg(s);
    int b = bt_new_blk(s);
    sync_rt_init(s, static_cast<int16_t>(b), entry, chg);
    Buffer *buf = bt_lock(s, b, BUF_X, BUF_NEW_BLK);
    try {
      rt_format_page(s, buf->data, RT_LEAF);
      if (logged) {
        blk_set_chg_no(buf->data, chg);
        char *r = rt_new_rec(XT_RT_INIT, RT_REC_INIT_LEN, chg, s->sto_no, b);
        std::memcpy(r + 22, entry, RT_LENT);
        buf->redo_pos = rt_write_rec(r, RT_REC_INIT_LEN);
      }
      rt_append(buf->data, entry);
    } catch (...) {
      unlock_buff(buf, 1, true);
      throw;
    }
    unlock_buff(buf, 1, true);
    s->root_blk = static_cast<int16_t>(b);
    sto_mark_dirty(s);
    save_store_ctl(s, true, false);
    return BT_OK;
  }
  uint64_t chg = sto_next_chg(s);
  VStack path;
  vstack_clear(path);
  vstack_push(path, s, -1, -1);
  int blk = s->root_blk;
  Buffer *buf = bt_lock(s, blk, BUF_X);
  try {
    int depth = 0;
    while (blk_kind(buf->data) == RT_NONLEAF) {
      char *d = buf->data;
      if (rt_count(d) == 0 || rt_count(d) > rt_nonleaf_cap() || ++depth > RT_MAX_DEPTH) bt_blk_error(s, blk);
      int i = choose_subtree(d, entry->r);
      vstack_push(path, s, blk, i);
      char *e = rt_ent(d, i);
      Rect r = rt_ent_rect(e);
      bool changed = widen(r, entry->r);
      if (changed) {
        sync_rt_set_bound(s, static_cast<int16_t>(blk), static_cast<int16_t>(i), &r, chg);
        if (logged) {
          blk_set_chg_no(d, chg);
          char *x = rt_new_rec(XT_RT_BOUND, RT_REC_BOUND_LEN, chg, s->sto_no, blk);
          wr16(x, 22, i);
          std::memcpy(x + 24, &r, sizeof r);
          buf->redo_pos = rt_write_rec(x, RT_REC_BOUND_LEN);
        }
        set_rect(e, r);
      }
      int child = rt_ent_child(e);
      Buffer *old = buf;
      buf = nullptr;
      unlock_buff(old, 1, changed);
      blk = child;
      buf = bt_lock(s, blk, BUF_X);
    }
    char *d = buf->data;
    // A count the page cannot hold (or that leaves no room while the free
    // bytes say otherwise) would put the entry past the page.
    if (blk_kind(d) != RT_LEAF || rt_count(d) > rt_leaf_cap() ||
        (blk_free_size(d) > 39 && rt_count(d) >= rt_leaf_cap()))
      bt_blk_error(s, blk);
    if (blk_free_size(d) <= 39) {
      if (s->hot_blk < bps - RT_RESERVE_BLKS && s->hot_blk + path.n / 2 + 1 < bps) {
        sync_rt_split(s, &path, static_cast<int16_t>(blk), entry, chg);
        Buffer *held = buf;
        buf = nullptr;  // the split releases it
        rtree_split(s, static_cast<int16_t>(blk), held, &path, entry, chg);
        return BT_OK;
      }
      unlock_buff(buf, 1, false);
      buf = nullptr;
      s->flag2 |= STO_F2_LET_FULL;
      return BT_FULL;
    }
    int at = rt_count(d);
    sync_rt_insert(s, static_cast<int16_t>(blk), static_cast<int16_t>(at), entry, chg);
    if (logged) {
      blk_set_chg_no(d, chg);
      char *x = rt_new_rec(XT_RT_INSERT, RT_REC_INSERT_LEN, chg, s->sto_no, blk);
      wr16(x, 22, at);
      std::memcpy(x + 24, entry, RT_LENT);
      buf->redo_pos = rt_write_rec(x, RT_REC_INSERT_LEN);
    }
    rt_append(d, entry);
  } catch (...) {
    if (buf) unlock_buff(buf, 1, true);
    throw;
  }
  unlock_buff(buf, 1, true);
  return BT_OK;
}

// Contract: the node split, level by level from the full block with the
// new entry (a leaf entry, then 34-byte parent entries): the page's entries
// and the new one are divided by the seeds of greatest waste and the least
// growth (each group within three quarters of a block), the first group
// stays in the block, the second goes to a new block; the parent's entry
// takes the first group's rectangle and receives (second group's
// rectangle, new block), or is split in turn; a split root gives a new
// non-leaf root. All records (60 per page, 57 and 58 or 56) form one redo
// group whose position every changed page takes; the new root is recorded
// in the store record after the group.
void rtree_split(Store *s, int16_t blk, Buffer *held, VStack *path, const RtLRow *entry, uint64_t chg) {
  const bool logged = sto_logged(s);
  SplitHold h;
  h.bufs.push_back(held);
  std::vector<int> rec_lens;
  auto prep = [&](char *r, int len) {
    if (!logged) {
      mc_free(r);
      return;
    }
    h.recs.push_back(r);
    rec_lens.push_back(len);
  };
  char ent[RT_LENT];
  std::memcpy(ent, entry, RT_LENT);
  int cur = blk;
  Buffer *cb = held;
  int new_root = -1;
  std::vector<char> copy(static_cast<size_t>(g_blk_size));
  for (;;) {
    char *b = cb->data;
    const int kind = blk_kind(b);
    const int esz = kind == RT_LEAF ? RT_LENT : RT_NLENT;
    std::memcpy(copy.data(), b, copy.size());
    const int k = rt_count(copy.data());
    std::vector<const char *> cand;
    for (int i = 0; i < k; i++) cand.push_back(rt_ent(copy.data(), i));
    cand.push_back(ent);
    std::vector<int> g1, g2;
    Rect r1, r2;
    split_groups(cand, esz, g1, g2, r1, r2);
    rt_format_page(s, b, kind);
    int nb;
    Buffer *nbuf = new_page(s, kind, nb);
    h.bufs.push_back(nbuf);
    for (int i : g1) rt_append(b, cand[static_cast<size_t>(i)]);
    for (int i : g2) rt_append(nbuf->data, cand[static_cast<size_t>(i)]);
    blk_set_chg_no(b, chg);
    blk_set_chg_no(nbuf->data, chg);
    if (logged) {
      char *x = image_rec(s, cur, b, chg);
      prep(x, RT_REC_SPLIT_HDR + rd16(x, 22));
      x = image_rec(s, nb, nbuf->data, chg);
      prep(x, RT_REC_SPLIT_HDR + rd16(x, 22));
    }
    char pent[RT_NLENT];
    make_nlent(pent, r2, nb);
    int p, x;
    vstack_pop(*path, p, x);
    if (p < 0) {
      int r;
      Buffer *rb = new_page(s, RT_NONLEAF, r);
      h.bufs.push_back(rb);
      char first[RT_NLENT];
      make_nlent(first, r1, cur);
      rt_append(rb->data, first);
      rt_append(rb->data, pent);
      blk_set_chg_no(rb->data, chg);
      char *rr = rt_new_rec(XT_RT_ROOT, RT_REC_ROOT_LEN, chg, s->sto_no, r);
      std::memcpy(rr + 22, first, RT_NLENT);
      std::memcpy(rr + 56, pent, RT_NLENT);
      prep(rr, RT_REC_ROOT_LEN);
      new_root = r;
      break;
    }
    Buffer *pb = bt_lock(s, p, BUF_X);
    h.bufs.push_back(pb);
    char *pd = pb->data;
    if (blk_kind(pd) != RT_NONLEAF || x < 0 || x >= rt_count(pd)) bt_blk_error(s, p);
    set_rect(rt_ent(pd, x), r1);
    blk_set_chg_no(pd, chg);
    char *br = rt_new_rec(XT_RT_BOUND, RT_REC_BOUND_LEN, chg, s->sto_no, p);
    wr16(br, 22, x);
    std::memcpy(br + 24, &r1, sizeof r1);
    prep(br, RT_REC_BOUND_LEN);
    if (blk_free_size(pd) > 39) {
      int at = rt_count(pd);
      rt_append(pd, pent);
      char *nr = rt_new_rec(XT_RT_NLINSERT, RT_REC_NLINSERT_LEN, chg, s->sto_no, p);
      wr16(nr, 22, at);
      std::memcpy(nr + 24, pent, RT_NLENT);
      prep(nr, RT_REC_NLINSERT_LEN);
      break;
    }
    cur = p;
    cb = pb;
    std::memcpy(ent, pent, RT_NLENT);
  }
  if (logged && !h.recs.empty()) {
    uint64_t pos = reg_xgroup(reinterpret_cast<void *const *>(h.recs.data()), static_cast<int>(h.recs.size()));
    for (Buffer *b : h.bufs) xlog_set_buff_pos(b, pos);
  }
  if (new_root >= 0) {
    s->root_blk = static_cast<int16_t>(new_root);
    sto_mark_dirty(s);
    sync_store_ctl(s);
    save_store_ctl(s, true, false);
  }
}

// Contract: see rtlet.h; the store lock is shared for the whole search.
void rtlet_get_rowposs(Store *s, int n, const Rect *rects, XVector1K<long long> &out) {
  if (!s) zp_raise(ZP_SYSEX, ERR_STORE_SWITCHING);
  if (n <= 0) return;
  StoreHold hold(s, LOCK_S);
  coll_rowposs(s, s->root_blk, n, rects, out, 0);
}

// Contract: under the locks of a deletion (LetDeleteLocks: 1132 when not
// the major copy; a let in a let split is waited out), after the redo
// barrier, the leaf entry equal to (rectangle, position) is found through
// the entries meeting its rectangle and removed: the following entries move
// down, the last slot is zeroed (redo 61 under its own change number). The
// bounds above stay as they are: they still cover the tree. A replica of
// the store cannot be told (no change code exists): 245.
int rtlet_delete(Store *s, const RtLRow *entry) {
  heap_redo_barrier();
  LetDeleteLocks locks(s);
  if (locks.take() != BT_OK) return BT_NOT_MAJOR;
  sync_rt_delete(s);
  int idx = -1, leaf = -1;
  Buffer *buf = find_entry(s, s->root_blk, *entry, idx, leaf, 0);
  if (!buf) return BT_NO_ENTRY;
  try {
    char *d = buf->data;
    if (sto_logged(s)) {
      uint64_t chg = sto_next_chg(s);
      blk_set_chg_no(d, chg);
      char *x = rt_new_rec(XT_RT_DEL, RT_REC_DEL_LEN, chg, s->sto_no, leaf);
      wr16(x, 22, idx);
      buf->redo_pos = rt_write_rec(x, RT_REC_DEL_LEN);
    } else {
      sto_next_chg(s);
    }
    int n = rt_count(d);
    char *e = rt_ent(d, idx);
    std::memmove(e, e + RT_LENT, static_cast<size_t>(RT_LENT * (n - 1 - idx)));
    std::memset(rt_ent(d, n - 1), 0, RT_LENT);
    set_count(d, n - 1);
    set_free(d, blk_free_size(d) + RT_LENT);
  } catch (...) {
    unlock_buff(buf, 1, true);
    throw;
  }
  unlock_buff(buf, 1, true);
  return BT_OK;
}

// Contract: parents of 34-byte entries (bound of each child, child) are
// packed level by level from block `leaves` on until one parent remains,
// the root; each finished parent is shipped and, with log_images, imaged in
// the redo log. Then the store's change number rises, the root and the last
// block written are recorded, shipped and saved.
void rtlet_rebuild_nlblks(Store *s, int leaves, bool log_images) {
  int root = leaves - 1, last = leaves - 1;
  if (leaves > 1) {
    int first = 0, count = leaves, next = leaves;
    for (;;) {
      int made = 0, pfirst = next;
      int pb = next++;
      if (pb >= blks_per_chunk()) zp_raise(ZP_ERROR, ERR_DISK_SPACE);
      Buffer *par = bt_lock(s, pb, BUF_X, BUF_NEW_BLK);
      rt_format_page(s, par->data, RT_NONLEAF);
      made = 1;
      try {
        for (int c = first; c < first + count; c++) {
          Buffer *cb = bt_lock(s, c, BUF_S);
          Rect r = page_bound(cb->data);
          unlock_buff(cb, 1, false);
          if (blk_free_size(par->data) <= 33) {
            Buffer *done = par;
            par = nullptr;
            finish_parent(s, pb, done, log_images);
            pb = next++;
            if (pb >= blks_per_chunk()) zp_raise(ZP_ERROR, ERR_DISK_SPACE);
            par = bt_lock(s, pb, BUF_X, BUF_NEW_BLK);
            rt_format_page(s, par->data, RT_NONLEAF);
            made++;
          }
          char e[RT_NLENT];
          make_nlent(e, r, c);
          rt_append(par->data, e);
        }
      } catch (...) {
        if (par) unlock_buff(par, 1, true);
        throw;
      }
      finish_parent(s, pb, par, log_images);
      last = pb;
      if (made == 1) {
        root = pb;
        break;
      }
      first = pfirst;
      count = made;
    }
  }
  sto_next_chg(s);
  s->root_blk = static_cast<int16_t>(root);
  s->hot_blk = static_cast<int16_t>(last);
  sto_mark_dirty(s);
  sync_store_ctl(s);
  save_store_ctl(s, true, false);
}

namespace {

void collect_blknos_rec(Store *s, int b, std::vector<int16_t> &out, int levels) {
  if (levels <= 0) {
    out.push_back(static_cast<int16_t>(b));
    return;
  }
  Buffer *buf = bt_lock(s, b, BUF_S);
  std::vector<int> kids;
  for (int i = 0; i < rt_count(buf->data); i++) kids.push_back(rt_ent_child(rt_ent(buf->data, i)));
  unlock_buff(buf, 1, false);
  for (int c : kids) collect_blknos_rec(s, c, out, levels - 1);
}

// Non-leaf levels from block b down to the leaves, following first children.
int depth_below(Store *s, int b) {
  int levels = 0;
  for (;;) {
    Buffer *buf = bt_lock(s, b, BUF_S);
    bool leaf = blk_kind(buf->data) == RT_LEAF || rt_count(buf->data) == 0;
    int child = leaf ? -1 : rt_ent_child(rt_ent(buf->data, 0));
    unlock_buff(buf, 1, false);
    if (leaf) return levels;
    if (++levels > RT_MAX_DEPTH) bt_blk_error(s, b);
    b = child;
  }
}

}  // namespace

// Contract: the candidates are the root's entries when it holds more than
// 3, else its children's entries; they are divided as in a node split, by
// counts (each group at most 3k/5 besides its seed); each group's leaf
// blocks follow in candidate order. The caller holds the store lock.
void rtlet_split_blks(Store *s, int16_t *first, int &n1, int16_t *second, int &n2) {
  n1 = n2 = 0;
  if (s->root_blk < 0) return;
  Buffer *rb = bt_lock(s, s->root_blk, BUF_S);
  std::vector<std::vector<char>> cand;
  std::vector<int> rootkids;
  bool root_leaf = blk_kind(rb->data) == RT_LEAF;
  if (!root_leaf) {
    for (int i = 0; i < rt_count(rb->data); i++) {
      const char *e = rt_ent(rb->data, i);
      rootkids.push_back(rt_ent_child(e));
      if (rt_count(rb->data) > 3) cand.emplace_back(e, e + RT_NLENT);
    }
  }
  unlock_buff(rb, 1, false);
  if (root_leaf) {
    first[n1++] = s->root_blk;
    return;
  }
  if (cand.empty()) {
    for (int c : rootkids) {
      Buffer *cb = bt_lock(s, c, BUF_S);
      if (blk_kind(cb->data) == RT_LEAF) {
        // Children that are leaves are candidates themselves.
        Rect r = page_bound(cb->data);
        std::vector<char> e(RT_NLENT);
        make_nlent(e.data(), r, c);
        cand.push_back(e);
      } else {
        for (int i = 0; i < rt_count(cb->data); i++) {
          const char *e = rt_ent(cb->data, i);
          cand.emplace_back(e, e + RT_NLENT);
        }
      }
      unlock_buff(cb, 1, false);
    }
  }
  const int k = static_cast<int>(cand.size());
  if (k == 0) return;
  std::vector<Rect> rc(cand.size());
  for (int i = 0; i < k; i++) rc[static_cast<size_t>(i)] = rt_ent_rect(cand[static_cast<size_t>(i)].data());
  int si = 0, sj = 0;
  double best = 0.0;
  bool found = false;
  for (int i = 0; i < k; i++)
    for (int j = i + 1; j < k; j++) {
      double score = rect_area(rect_bound(rc[i], rc[j])) - rect_inter_area(rc[i], rc[j]);
      if (score > best) {
        best = score;
        si = i;
        sj = j;
        found = true;
      }
    }
  std::vector<int> g1{si}, g2;
  if (found) g2.push_back(sj);
  Rect r1 = rc[static_cast<size_t>(si)], r2 = rc[static_cast<size_t>(sj)];
  double a1 = rect_area(r1), a2 = rect_area(r2);
  int q1 = 3 * k / 5, q2 = q1;
  for (int i = 0; i < k; i++) {
    if (i == si || (found && i == sj)) continue;
    double grow1 = rect_area(rect_bound(r1, rc[i])) - a1, grow2 = rect_area(rect_bound(r2, rc[i])) - a2;
    bool to2 = grow2 > grow1 ? q1 < 1 : q2 > 0;
    if (to2) {
      g2.push_back(i);
      r2 = rect_bound(r2, rc[i]);
      a2 = rect_area(r2);
      q2--;
    } else {
      g1.push_back(i);
      r1 = rect_bound(r1, rc[i]);
      a1 = rect_area(r1);
      q1--;
    }
  }
  std::sort(g1.begin(), g1.end());
  std::sort(g2.begin(), g2.end());
  int levels = depth_below(s, rt_ent_child(cand[0].data()));
  auto put = [&](const std::vector<int> &g, int16_t *out, int &n) {
    for (int i : g) {
      std::vector<int16_t> blks;
      collect_blknos_rec(s, rt_ent_child(cand[static_cast<size_t>(i)].data()), blks, levels);
      for (int16_t b : blks) out[n++] = b;
    }
  };
  put(g1, first, n1);
  put(g2, second, n2);
}

uint32_t rtlet_entry_num(Store *s) {
  uint32_t n = 0;
  StoreHold hold(s, LOCK_S);
  std::vector<int> todo;
  if (s->root_blk >= 0) todo.push_back(s->root_blk);
  size_t guard = 0;
  while (!todo.empty()) {
    int b = todo.back();
    todo.pop_back();
    if (++guard > static_cast<size_t>(blks_per_chunk())) bt_blk_error(s, b);
    Buffer *buf = bt_lock(s, b, BUF_S);
    if (blk_kind(buf->data) == RT_LEAF) {
      n += static_cast<uint32_t>(rt_count(buf->data));
    } else {
      for (int i = 0; i < rt_count(buf->data); i++) todo.push_back(rt_ent_child(rt_ent(buf->data, i)));
    }
    unlock_buff(buf, 1, false);
  }
  return n;
}
