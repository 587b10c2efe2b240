// Searches of a B-tree let: range search with filter and skip scan, batched
// exact search with held pages, exact search with a stop row and the entry
// test. They change nothing and never return sentinels or deleted fences
// (row position 0 or all ones).
#include <algorithm>
#include <cstring>

#include "frame/error.h"
#include "frame/memctx.h"
#include "storage/btlet.h"
#include "storage/expr_iface.h"
#include "storage/tablespace.h"

thread_local int64_t bt_batch_page_locks = 0;

namespace {

bool live_pos(uint64_t p) { return p != 0 && p != BT_POS_NONE; }

// Key against entry over the key's columns [from, to); a sentinel entry is
// below every key.
int kcmp(const Key *k, int from, int to, const char *ent, int hdr, int n) {
  if (irow_sentinel(ent, hdr)) return 1;
  return bt_cmp_key(k, from, std::min(to, k->n), ent, hdr, n);
}

int kcmp_lead(const BtKeyLead &lead, const Key *k, int to, const char *ent, int hdr, int n) {
  return bt_cmp_key_lead(lead, k, to, ent, hdr, n);
}

// The last slot whose entry is strictly below the key over [0, to) (ties go
// left), or with tie_right the last at or below; slot 0 when none. lead,
// when given, is the key's (kcmp_lead).
int page_search(const char *b, const Key *k, int to, int n, bool tie_right, int from = 0,
                const BtKeyLead *lead = nullptr) {
  int hdr = bt_hdr(b);
  int lo = from, hi = blk_tup_num(b) - 1;
  while (lo < hi) {
    int mid = (lo + hi + 1) / 2;
    int c = lead ? kcmp_lead(*lead, k, to, blk_tup(b, mid), hdr, n) : kcmp(k, 0, to, blk_tup(b, mid), hdr, n);
    if (c > 0 || (tie_right && c == 0))
      lo = mid;
    else
      hi = mid - 1;
  }
  return lo < from ? from : lo;
}

// Descends with the key over [0, to) to the leaf; null when a page is empty.
Buffer *descend(Store *s, const Key *k, int to, int n, bool tie_right, int *slot) {
  int blk = 0, passed = 0;
  Buffer *b = bt_lock(s, 0, BUF_S);
  while (blk_kind(b->data) != BT_LEAF) {
    if (blk_tup_num(b->data) == 0) {
      unlock_buff(b, 1, false);
      return nullptr;
    }
    int kind = blk_kind(b->data);
    if (kind != BT_UPPER && kind != BT_LOWER) {
      unlock_buff(b, 1, false);
      bt_blk_error(s, blk);
    }
    blk = nlrow_child(blk_tup(b->data, page_search(b->data, k, to, n, tie_right)));
    unlock_buff(b, 1, false);
    if (++passed > BT_MAX_DESCENT) bt_blk_error(s, blk);
    b = bt_lock(s, blk, BUF_S);
  }
  *slot = page_search(b->data, k, to, n, tie_right);
  return b;
}

// Releases the leaf and locks its right neighbour; null at the chain's end.
Buffer *walk_right(Store *s, Buffer *b, int *leaves) {
  int next = blk_next_blk(b->data);
  unlock_buff(b, 1, false);
  if (next < 1) return nullptr;
  int P = blks_per_chunk();
  if (next >= P || ++*leaves > P) bt_blk_error(s, next);
  return bt_lock(s, next, BUF_S);
}

// A key of the given columns, values deep-copied (current memory context).
Key *copy_key(const Key *k) {
  Key *c = key_alloc(k->n);
  for (int i = 0; i < k->n; i++) {
    const KeyCol *src = key_col(k, i);
    KeyCol *dst = key_col(c, i);
    dst->type = src->type;
    dst->marker = src->marker;
    if (src->marker == 0 && !var_is_null(&src->val)) {
      var_set_bytes(&dst->val, var_data(&src->val), src->val.len);
      dst->val.len = src->val.len;
      dst->val.flags |= VAR_NOTNULL;
    }
  }
  return c;
}

// Sets key column i to entry column i (marker 0; NULL stays NULL).
void key_take_col(Key *k, int i, const char *ent, int n) {
  KeyCol *c = key_col(k, i);
  c->marker = 0;
  int len;
  const char *v = irow_col(ent, BT_LHDR, n, i, &len);
  if (!v) {
    var_set_null(&c->val);
    return;
  }
  var_set_bytes(&c->val, v, static_cast<uint32_t>(len));
  c->val.len = static_cast<uint32_t>(len);
  c->val.flags |= VAR_NOTNULL;
}

int one_col(const KeyCol *c, const char *ent, int n, int j) {
  if (c->marker) return c->marker < 0 ? -1 : 1;
  int bl;
  const char *b = irow_col(ent, BT_LHDR, n, j, &bl);
  const char *a = var_is_null(&c->val) ? nullptr : var_data(&c->val);
  return bt_cmp_val(c->type, a, a ? static_cast<int>(c->val.len) : 0, b, bl);
}

// Takes an entry: through the filter when there is one.
struct Taker {
  Eval *filter;
  XVector1K<long long> &out;
  ZPVar res{};
  bool take(const char *ent) {
    if (filter) {
      std::memset(&res, 0, sizeof res);
      curr_index_row = ent;
      compute_expr(filter, &res, nullptr);
      bool ok = !var_is_null(&res) && var_data(&res)[0] == 1;
      var_free(&res);
      if (!ok) return false;
    }
    out.add(static_cast<long long>(irow_pos(ent)));
    return true;
  }
};

}  // namespace

// Positions slot inside the leaf at the first entry not below the skip key
// (binary search from slot on): true when such an entry is in this leaf.
bool fast_skip_scan_pos(const char *leaf, Key *sk, int n, int e, short &slot) {
  (void)e;
  int cnt = blk_tup_num(leaf);
  if (cnt == 0 || slot >= cnt) return false;
  const char *last = blk_tup(leaf, cnt - 1);
  if (irow_sentinel(last, BT_LHDR) || kcmp(sk, 0, sk->n, last, BT_LHDR, n) > 0) return false;
  int s = page_search(leaf, sk, sk->n, n, false, slot);
  if (kcmp(sk, 0, sk->n, blk_tup(leaf, s), BT_LHDR, n) > 0) s++;
  slot = static_cast<short>(s);
  return true;
}

// Range search (contract): entries between the low and the high key, in
// index order. B is the number of bound columns, e the length of the prefix
// up to the first column where the keys differ (the range column). With e = B
// the entries between the keys in key order are taken (from the first entry
// at or above the low key until the high key is below an entry). With e < B
// the columns after the range column are bounded one by one (skip scan):
// an entry is taken when its first e columns lie between the keys' and each
// later bound column between the keys' values in that column (a marker
// there leaves the column open); the scan jumps
// over the entries of a prefix value that cannot match. A filter, when
// given, decides on the entries within range (error 245 until expressions
// exist).
void btlet_get_rowposs(Store *s, const Key *low, const Key *high, int n, Eval *filter, XVector1K<long long> &out) {
  int B, e;
  if (low->n <= 1) {
    B = e = low->n;
  } else {
    B = 0;
    while (B < low->n &&
           (key_col(low, B)->type != 0 || (B < high->n && key_col(high, B)->type != 0)))
      B++;
    e = B;
    for (int c = 0; c < B; c++) {
      const KeyCol *l = key_col(low, c);
      const KeyCol *h = c < high->n ? key_col(high, c) : nullptr;
      if (!h) break;  // a shorter high key bounds no later column
      if (l->marker || h->marker) {
        e = c + 1;
        break;
      }
      const char *a = var_is_null(&l->val) ? nullptr : var_data(&l->val);
      const char *b = var_is_null(&h->val) ? nullptr : var_data(&h->val);
      if (bt_cmp_val(l->type ? l->type : h->type, a, a ? static_cast<int>(l->val.len) : 0, b,
                     b ? static_cast<int>(h->val.len) : 0) != 0) {
        e = c + 1;
        break;
      }
    }
  }
  Taker tk{filter, out};
  int slot;
  Buffer *leaf = descend(s, low, B, n, false, &slot);
  if (!leaf) return;
  int leaves = 0;
  if (e == B) {
    // The entries below the low key, where the descent may start, are
    // passed over up to the first live one that is not below it (in leaf
    // order no later entry is), also under a filter, which decides only on
    // the entries within range.
    bool low_passed = B == 0;
    for (bool first_leaf = true;; first_leaf = false) {
      const char *b = leaf->data;
      int cnt = blk_tup_num(b);
      // A leaf is in key order: when its last entry is not above the high
      // key, no entry before it is, and the leaf's entries skip that check.
      // The leaf the descent ends in is checked entry by entry: a short
      // range (a key lookup) usually ends there after a few entries.
      bool high_open = high->n == 0;
      if (!high_open && !first_leaf && slot < cnt) {
        const char *last = blk_tup(b, cnt - 1);
        high_open = !irow_sentinel(last, BT_LHDR) && kcmp(high, 0, high->n, last, BT_LHDR, n) >= 0;
      }
      for (; slot < cnt; slot++) {
        const char *ent = blk_tup(b, slot);
        if (irow_sentinel(ent, BT_LHDR)) continue;
        if (!high_open && kcmp(high, 0, high->n, ent, BT_LHDR, n) < 0) {
          unlock_buff(leaf, 1, false);
          return;
        }
        if (!live_pos(irow_pos(ent))) continue;
        if (!low_passed) {
          if (kcmp(low, 0, B, ent, BT_LHDR, n) > 0) continue;
          low_passed = true;
        }
        try {
          tk.take(ent);
        } catch (...) {
          unlock_buff(leaf, 1, false);
          throw;
        }
      }
      leaf = walk_right(s, leaf, &leaves);
      if (!leaf) return;
      slot = 0;
    }
  }
  // Skip scan. sk is the position sought last: entries below it are passed.
  Key *sk = copy_key(low);
  for (int j = B; j < sk->n; j++) var_free(&key_col(sk, j)->val);
  sk->n = B;
  for (int j = 0; j < sk->n; j++)
    if (key_col(sk, j)->type == 0 && j < high->n) key_col(sk, j)->type = key_col(high, j)->type;
  try {
    for (;;) {
      const char *b = leaf->data;
      int cnt = blk_tup_num(b);
      bool jumped = false;
      for (; slot < cnt; slot++) {
        const char *ent = blk_tup(b, slot);
        if (irow_sentinel(ent, BT_LHDR)) continue;
        if (kcmp(sk, 0, sk->n, ent, BT_LHDR, n) > 0) continue;
        if (kcmp(high, 0, std::min(e, high->n), ent, BT_LHDR, n) < 0) {
          unlock_buff(leaf, 1, false);
          key_free(sk);
          return;
        }
        // The first column after the prefix that misses its bounds.
        int miss = -1, dir = 0;
        for (int j = e; j < B; j++) {
          if (j < low->n && key_col(low, j)->marker == 0 && one_col(key_col(low, j), ent, n, j) > 0) {
            miss = j;
            dir = -1;
            break;
          }
          if (j < high->n && key_col(high, j)->marker == 0 && one_col(key_col(high, j), ent, n, j) < 0) {
            miss = j;
            dir = 1;
            break;
          }
        }
        if (miss < 0) {
          if (live_pos(irow_pos(ent))) tk.take(ent);
          continue;
        }
        if (miss != e) continue;
        // Column e misses: seek the entry's prefix with column e at its low
        // bound (dir < 0) or past every value of column e (dir > 0).
        for (int j = 0; j < e; j++) key_take_col(sk, j, ent, n);
        for (int j = e; j < sk->n; j++) {
          KeyCol *c = key_col(sk, j);
          var_set_null(&c->val);
          const KeyCol *l = key_col(low, j);
          c->marker = l->marker;
          if (l->marker == 0 && !var_is_null(&l->val)) {
            var_set_bytes(&c->val, var_data(&l->val), l->val.len);
            c->val.len = l->val.len;
            c->val.flags |= VAR_NOTNULL;
          }
        }
        if (dir > 0) key_col(sk, e)->marker = 1;
        short pos = static_cast<short>(slot + 1);
        if (fast_skip_scan_pos(b, sk, n, e, pos)) {
          slot = pos - 1;
          continue;
        }
        unlock_buff(leaf, 1, false);
        leaf = descend(s, sk, sk->n, n, false, &slot);
        if (!leaf) {
          key_free(sk);
          return;
        }
        jumped = true;
        break;
      }
      if (jumped) continue;
      leaf = walk_right(s, leaf, &leaves);
      if (!leaf) break;
      slot = 0;
    }
  } catch (...) {
    key_free(sk);
    throw;
  }
  key_free(sk);
}

namespace {

// The level of the held leaf a search for k may start from instead of the
// root, or -1. The leaf's entries are in key order with every earlier leaf's
// below its first one, so when its first entry is below k (or is the
// left-most sentinel) no entry equal to k lies in an earlier leaf, and when
// its last entry is not below k the first such entry is in this leaf: the
// walk from this leaf takes exactly the entries the descent would. Sorted
// keys of a batch mostly fall in the leaf the previous key ended in.
int held_leaf_level(Store *s, Buffer **held, const Key *k, const BtKeyLead &lead, int n, int P) {
  for (int lv = BT_HELD_LEVELS - 1; lv >= 0; lv--) {
    Buffer *h = held[lv];
    if (!h) continue;
    const int first_blk = static_cast<int32_t>(s->chunk_no) * P;
    if (h->space_id != s->space_id || h->blk_sn < first_blk || h->blk_sn >= first_blk + P) return -1;
    const char *d = h->data;
    const int cnt = blk_tup_num(d);
    if (blk_kind(d) != BT_LEAF || cnt == 0) return -1;
    if (kcmp_lead(lead, k, k->n, blk_tup(d, 0), BT_LHDR, n) <= 0) return -1;
    if (kcmp_lead(lead, k, k->n, blk_tup(d, cnt - 1), BT_LHDR, n) > 0) return -1;
    return lv;
  }
  return -1;
}

// The level of the held leaf after its right neighbour took its place, or
// -1 (the held leaf may have been let go). Sorted keys that pass the end of
// the held leaf mostly fall in its right neighbour: when the key is above
// the held leaf's last entry, every entry of that leaf and of the leaves before it is
// below the key; when the neighbour's last entry is not below the key, the
// first entry not below it is in the neighbour, and the walk from there
// takes the entries a descent from the root would. The neighbour is taken
// only when the pool holds it already: a key past it would make its read a
// wasted one. The held leaf is let go before the neighbour is locked, as
// the walk to the right does; no split runs during the batch (its store
// lock), so the right link read under the leaf's lock stays true. When the
// neighbour does not do, the descent finds its pages as it would have.
int right_of_held_leaf(Store *s, Buffer **held, const Key *k, const BtKeyLead &lead, int n, int P) {
  int lv = BT_HELD_LEVELS - 1;
  while (lv >= 0 && !held[lv]) lv--;
  if (lv < 0) return -1;
  Buffer *h = held[lv];
  const int first_blk = static_cast<int32_t>(s->chunk_no) * P;
  if (h->space_id != s->space_id || h->blk_sn < first_blk || h->blk_sn >= first_blk + P) return -1;
  const char *d = h->data;
  const int cnt = blk_tup_num(d);
  if (blk_kind(d) != BT_LEAF || cnt == 0) return -1;
  if (kcmp_lead(lead, k, k->n, blk_tup(d, cnt - 1), BT_LHDR, n) <= 0) return -1;
  const int next = blk_next_blk(d);
  if (next < 1 || next >= P) return -1;
  unlock_buff(h, 1, false);
  held[lv] = nullptr;
  Buffer *b = lock_cached_space_buff(s->space_id, first_blk + next, BUF_S);
  if (!b) return -1;
  bt_batch_page_locks++;
  const char *nd = b->data;
  const int ncnt = blk_tup_num(nd);
  if (blk_kind(nd) != BT_LEAF || ncnt == 0 || kcmp_lead(lead, k, k->n, blk_tup(nd, ncnt - 1), BT_LHDR, n) > 0) {
    unlock_buff(b, 1, false);
    return -1;
  }
  held[lv] = b;
  return lv;
}

// Pages a descent reads with one read at most, and the most children of a
// parent it reads for the keys of a batch up to a later key.
constexpr int kChildRunBlks = 32;
constexpr int kChildRunMax = 24;

// Contract (a sorted batch, before the descent locks child slot cs of the
// parent page d, block blk, which the pool lacks): the children of d from
// slot cs to the one the key ahead_keys keys later (ahead) descends to are
// the pages the batch's keys up to ahead can need next. When the keys are
// at least two per such child on average (sparser keys pass over children)
// the first kChildRunMax of them that lie, with blk, less than
// kChildRunBlks blocks apart upwards and that the pool lacks are loaded with
// blk in one scattered read (read_ahead_space_buffs with its wanted blocks;
// the blocks between them into scratch), so that a batch over an index the
// pool let go pays a read per run of pages, not one per page. Loads nothing
// otherwise; the lock that follows finds the page either way.
void read_children_ahead(Store *s, const char *d, int cs, int blk, const Key *ahead, int ahead_keys, int n, int P) {
  int ce = page_search(d, ahead, ahead->n, n, false);
  if (ce <= cs || 2 * (ce - cs + 1) > ahead_keys) return;
  ce = std::min(ce, cs + kChildRunMax - 1);
  bool want[kChildRunBlks] = {};
  want[0] = true;
  int wanted = 1, span = 1;
  for (int c = cs + 1; c <= ce; c++) {
    const int b = nlrow_child(blk_tup(d, c));
    if (b <= blk || b - blk >= kChildRunBlks) continue;
    const int32_t sn = static_cast<int32_t>(s->chunk_no) * P + b;
    if (want[b - blk] || space_buff_cached(s->space_id, sn)) continue;
    want[b - blk] = true;
    wanted++;
    span = std::max(span, b - blk + 1);
  }
  if (wanted < 2) return;
  char *scratch = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(g_blk_size)));
  try {
    read_ahead_space_buffs(s->space_id, static_cast<int32_t>(s->chunk_no) * P + blk, span, scratch, want);
  } catch (...) {
    mc_free(scratch);
    throw;
  }
  mc_free(scratch);
}

}  // namespace

// One key with held pages (contract): the pages of levels 0 to 5 that the
// previous key used stay locked in held[0..5] and are reused when the
// descent passes them again; deeper pages are locked for the moment only.
// When the held leaf the previous key ended in holds the first entry not
// below the key (held_leaf_level), or its cached right neighbour does
// (right_of_held_leaf), the search starts there without a descent. With a
// look-ahead key, a child page the descent needs and the pool lacks is read
// with its siblings up to that key's (read_children_ahead). Entries equal to
// the key are appended, at most cap of them when cap is above 0; the leaf
// that ends the search stays held.
void btlet_get_rowposs(Store *s, const Key *k, int n, Buffer **held, XVector1K<long long> &out, int cap,
                       const Key *ahead, int ahead_keys) {
  if (!s) zp_raise(ZP_SYSEX, ERR_STORE_SWITCHING);
  int P = blks_per_chunk();
  auto abs_blk = [&](int b) { return static_cast<int32_t>(s->chunk_no) * P + b; };
  auto release_all = [&] {
    for (int i = 0; i < BT_HELD_LEVELS; i++)
      if (held[i]) {
        unlock_buff(held[i], 1, false);
        held[i] = nullptr;
      }
  };
  // Page of level lv for block blk: a held one when it is the same block.
  Buffer *tmp = nullptr;
  auto get = [&](int lv, int blk) -> Buffer * {
    if (lv < BT_HELD_LEVELS) {
      Buffer *h = held[lv];
      if (h && h->space_id == s->space_id && h->blk_sn == abs_blk(blk)) return h;
      if (h) unlock_buff(h, 1, false);
      held[lv] = nullptr;
      bt_batch_page_locks++;
      Buffer *b = lock_space_buff(s->space_id, abs_blk(blk), BUF_S, 0);
      if (!b) {
        release_all();
        bt_blk_error(s, blk);
      }
      held[lv] = b;
      return b;
    }
    if (tmp) unlock_buff(tmp, 1, false);
    tmp = nullptr;
    bt_batch_page_locks++;
    tmp = lock_space_buff(s->space_id, abs_blk(blk), BUF_S, 0);
    if (!tmp) {
      release_all();
      bt_blk_error(s, blk);
    }
    return tmp;
  };
  auto drop = [&](int lv) {
    if (lv < BT_HELD_LEVELS) {
      unlock_buff(held[lv], 1, false);
      held[lv] = nullptr;
    } else if (tmp) {
      unlock_buff(tmp, 1, false);
      tmp = nullptr;
    }
  };
  try {
    BtKeyLead lead;
    bt_key_lead(k, &lead);
    int lv = held_leaf_level(s, held, k, lead, n, P), blk = 0;
    if (lv < 0) lv = right_of_held_leaf(s, held, k, lead, n, P);
    Buffer *b = lv >= 0 ? held[lv] : nullptr;
    if (!b) {
      lv = 0;
      b = get(0, 0);
    }
    while (blk_kind(b->data) != BT_LEAF) {
      if (blk_tup_num(b->data) == 0) {
        drop(lv);
        return;
      }
      if (lv >= BT_MAX_DESCENT) {
        release_all();
        bt_blk_error(s, blk);
      }
      const int cs = page_search(b->data, k, k->n, n, false, 0, &lead);
      blk = nlrow_child(blk_tup(b->data, cs));
      lv++;
      if (ahead && blk > 0 && blk < P && !space_buff_cached(s->space_id, abs_blk(blk)))
        read_children_ahead(s, b->data, cs, blk, ahead, ahead_keys, n, P);
      b = get(lv, blk);
    }
    int slot = page_search(b->data, k, k->n, n, false, 0, &lead);
    int leaves = 0;
    int found = 0;
    for (;;) {
      const char *d = b->data;
      int cnt = blk_tup_num(d);
      for (; slot < cnt; slot++) {
        const char *ent = blk_tup(d, slot);
        if (irow_sentinel(ent, BT_LHDR)) continue;
        int c = kcmp_lead(lead, k, k->n, ent, BT_LHDR, n);
        if (c < 0) {
          if (tmp) drop(lv);
          return;
        }
        if (c == 0 && live_pos(irow_pos(ent))) {
          out.add(static_cast<long long>(irow_pos(ent)));
          if (cap > 0 && ++found >= cap) {
            if (tmp) drop(lv);
            return;
          }
        }
      }
      int next = blk_next_blk(d);
      drop(lv);
      if (next < 1) return;
      if (next >= P || ++leaves > P) {
        release_all();
        bt_blk_error(s, next);
      }
      b = get(lv, next);
      slot = 0;
    }
  } catch (...) {
    if (tmp) unlock_buff(tmp, 1, false);
    throw;
  }
}

void btlet_get_rowposs(Store *s, const Key *k, int n, Buffer **held, XVector1K<long long> &out) {
  btlet_get_rowposs(s, k, n, held, out, 0);
}

// Keys a sorted batch looks ahead for the pages its descents will need.
constexpr int kChildAheadKeys = 64;

// Batched exact search (contract): under the store lock in IS mode, the keys
// first .. first + count - 1 are searched one by one, reusing the pages held
// from the previous key; every page is let go after each 32 keys. cap > 0
// keeps at most cap positions per key. Each key's search is given the key
// 64 on (or the last) as its look-ahead for the pages the pool lacks.
void btlet_get_rowposs(Store *s, XVector2<KeyEx> &keys, int n, int first, int count, XVector1K<long long> &out,
                       int cap) {
  Buffer *held[BT_HELD_LEVELS] = {};
  auto release_all = [&] {
    for (auto &h : held)
      if (h) {
        unlock_buff(h, 1, false);
        h = nullptr;
      }
  };
  store_lock(s, LOCK_IS_MODE);
  try {
    for (int i = 0; i < count; i++) {
      if (i > 0 && i % BT_BATCH_RELOCK == 0) release_all();
      const int later = i + kChildAheadKeys < count ? i + kChildAheadKeys : count - 1;
      btlet_get_rowposs(s, keys[first + i].key, n, held, out, cap, later > i ? keys[first + later].key : nullptr,
                        later - i);
    }
  } catch (...) {
    release_all();
    store_unlock(s, LOCK_IS_MODE);
    throw;
  }
  release_all();
  store_unlock(s, LOCK_IS_MODE);
}

// One key with a stop row: 1 when an equal entry carries the row position
// (the positions of the equal entries before it are appended), else 0.
int btlet_get_rowposs(Store *s, const Key *k, int n, long long pos, XVector1K<long long> &out) {
  if (!s) zp_raise(ZP_SYSEX, ERR_STORE_SWITCHING);
  int slot;
  Buffer *b = descend(s, k, k->n, n, false, &slot);
  if (!b) return 0;
  int leaves = 0;
  for (;;) {
    const char *d = b->data;
    int cnt = blk_tup_num(d);
    for (; slot < cnt; slot++) {
      const char *ent = blk_tup(d, slot);
      if (irow_sentinel(ent, BT_LHDR)) continue;
      int c = kcmp(k, 0, k->n, ent, BT_LHDR, n);
      if (c < 0) {
        unlock_buff(b, 1, false);
        return 0;
      }
      if (c > 0 || !live_pos(irow_pos(ent))) continue;
      if (static_cast<long long>(irow_pos(ent)) == pos) {
        unlock_buff(b, 1, false);
        return 1;
      }
      out.add(static_cast<long long>(irow_pos(ent)));
    }
    b = walk_right(s, b, &leaves);
    if (!b) return 0;
    slot = 0;
  }
}

int check_irow_exist(Store *s, const char *row, const uint16_t *types, int n) {
  int blk = 0, passed = 0;
  uint64_t pos = irow_pos(row);
  auto search = [&](const char *b) {
    int hdr = bt_hdr(b);
    int lo = 0, hi = blk_tup_num(b) - 1;
    while (lo < hi) {
      int mid = (lo + hi + 1) / 2;
      if (bt_cmp_row(row, BT_LHDR, blk_tup(b, mid), hdr, types, n) > 0)
        lo = mid;
      else
        hi = mid - 1;
    }
    return lo < 0 ? 0 : lo;
  };
  Buffer *b = bt_lock(s, 0, BUF_S);
  while (blk_kind(b->data) != BT_LEAF) {
    if (blk_tup_num(b->data) == 0) {
      unlock_buff(b, 1, false);
      return 0;
    }
    blk = nlrow_child(blk_tup(b->data, search(b->data)));
    unlock_buff(b, 1, false);
    if (++passed > BT_MAX_DESCENT) bt_blk_error(s, blk);
    b = bt_lock(s, blk, BUF_S);
  }
  int slot = search(b->data);
  int leaves = 0;
  for (;;) {
    const char *d = b->data;
    for (int cnt = blk_tup_num(d); slot < cnt; slot++) {
      const char *ent = blk_tup(d, slot);
      if (irow_sentinel(ent, BT_LHDR)) continue;
      int c = bt_cmp_row(row, BT_LHDR, ent, BT_LHDR, types, n);
      if (c < 0) {
        unlock_buff(b, 1, false);
        return 0;
      }
      if (c == 0 && irow_pos(ent) == pos) {
        unlock_buff(b, 1, false);
        return 1;
      }
    }
    b = walk_right(s, b, &leaves);
    if (!b) return 0;
    slot = 0;
  }
}
