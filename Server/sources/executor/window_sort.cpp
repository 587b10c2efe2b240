// The sort of a window group's key rows by packed integer keys: when every
// compare item of the group orders its column as a signed integer (the
// integer types, DATE, TIME and DATETIME), each key row is encoded once
// into one to four 64-bit words whose unsigned order is the order of the
// compare chain followed by the input row number, and the words are sorted
// instead of the rows. See window.h.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "executor/window.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "storage/srow.h"
#include "types/datetime/dt_cmp.h"
#include "types/type_table.h"

namespace {

// How one compare item's column reads as a signed integer: its width in
// bytes (0 when the item's compare is not a plain integer compare).
int ws_int_width(const CmpItem *c) {
  static const int32_t kInts[] = {TID_I1, TID_I2, TID_I4, TID_I8};
  static const int kWidths[] = {1, 2, 4, 8};
  for (int k = 0; k < 4; k++) {
    const TType *t = get_type(kInts[k]);
    if (t && reinterpret_cast<CmpFn>(t->compare) == c->cmp) return kWidths[k];
  }
  if (c->cmp == reinterpret_cast<CmpFn>(&date_cmp)) return 4;
  if (c->cmp == reinterpret_cast<CmpFn>(&datetime_cmp)) return 8;
  return 0;
}

// The signed integer of width w at p, mapped to an unsigned value of the
// same order.
inline uint64_t ws_ordered(const char *p, int w) {
  int64_t v = 0;
  switch (w) {
    case 1: v = static_cast<int8_t>(p[0]); break;
    case 2: { int16_t x; std::memcpy(&x, p, 2); v = x; break; }
    case 4: { int32_t x; std::memcpy(&x, p, 4); v = x; break; }
    default: std::memcpy(&v, p, 8); break;
  }
  return static_cast<uint64_t>(v) ^ (uint64_t{1} << 63);
}

// One key field of the packed words.
struct WsField {
  int col;
  int width;         // bytes of the column's integer
  bool desc;
  bool nulls_first;
  bool has_null;     // some row holds NULL here
  bool has_value;    // some row holds a value here
  uint64_t lo, hi;   // the smallest and largest ordered value
  int null_bits;     // 1 when both NULL and values occur, else 0
  int value_bits;    // bits of hi - lo
};

inline bool ws_null(const SRow *row, int col) { return col >= srow_col_num(row) || srow_is_null(row, col); }

// Appends the low n bits (n <= 64) of v at bit position pos of the words,
// counted from the most significant bit of word 0.
inline void ws_put(uint64_t *words, int &pos, uint64_t v, int n) {
  while (n > 0) {
    const int wi = pos / 64, room = 64 - pos % 64;
    const int take = n < room ? n : room;
    const uint64_t mask = take == 64 ? ~uint64_t{0} : ((uint64_t{1} << take) - 1);
    const uint64_t chunk = (v >> (n - take)) & mask;
    words[wi] |= chunk << (room - take);
    pos += take;
    n -= take;
  }
}

// Whether the first bits bits of two entries are equal.
inline bool ws_prefix_eq(const uint64_t *a, const uint64_t *b, int bits) {
  int k = 0;
  for (; bits >= 64; bits -= 64, k++)
    if (a[k] != b[k]) return false;
  if (bits == 0) return true;
  const uint64_t m = ~uint64_t{0} << (64 - bits);
  return ((a[k] ^ b[k]) & m) == 0;
}

// Allocates the marks the group needs: the partition bits when it has
// partition keys, the peer positions when a function reads them.
void ws_alloc_marks(const WindGrp *grp, WGrpWksp *w, int rows, bool peers) {
  int32_t *row_nos = w->row_nos;
  w->row_nos = nullptr;
  window_free_marks(w);
  w->row_nos = row_nos;
  if (grp->part_num > 0)
    w->part_bits = static_cast<uint64_t *>(
        mc_alloc0(curr_mem(), sizeof(uint64_t) * (static_cast<size_t>(rows) / 64 + 1)));
  if (peers) {
    w->peer_first = static_cast<int32_t *>(mc_alloc(curr_mem(), sizeof(int32_t) * static_cast<size_t>(rows)));
    w->peer_last = static_cast<int32_t *>(mc_alloc(curr_mem(), sizeof(int32_t) * static_cast<size_t>(rows)));
  }
}

// Records row i as beginning a partition (new_part) or a peer group
// (new_peer, also set at a partition start).
inline void ws_mark(WGrpWksp *w, int i, bool new_part, bool new_peer) {
  if (new_part && w->part_bits) w->part_bits[i / 64] |= uint64_t{1} << (i % 64);
  if (w->peer_first) w->peer_first[i] = new_peer ? i : w->peer_first[i - 1];
}

// The last peer of every row, from the first peers.
void ws_close_peers(WGrpWksp *w, int rows) {
  if (!w->peer_first) return;
  w->peer_last[rows - 1] = rows - 1;
  for (int i = rows - 2; i >= 0; i--)
    w->peer_last[i] = w->peer_first[i + 1] == w->peer_first[i] ? w->peer_last[i + 1] : i;
}

// Sorts n single-word entries whose set bits all lie in the low bits bits
// (n below 2^32): a least-significant-digit radix sort by 11-bit digits through a buffer of
// n words, skipping the digits that are equal in every entry. Stable, and
// the entries are distinct, so the order is the unsigned order.
void ws_radix_sort(uint64_t *words, int n, int bits) {
  constexpr int kDigit = 11, kBuckets = 1 << kDigit;
  const int passes = (bits + kDigit - 1) / kDigit;
  auto *counts = static_cast<uint32_t *>(
      mc_alloc0(curr_mem(), sizeof(uint32_t) * static_cast<size_t>(kBuckets) * static_cast<size_t>(passes)));
  auto *buf = static_cast<uint64_t *>(mc_alloc(curr_mem(), sizeof(uint64_t) * static_cast<size_t>(n)));
  struct Free {
    void *a, *b;
    ~Free() {
      mc_free(a);
      mc_free(b);
    }
  } release{counts, buf};
  for (int i = 0; i < n; i++)
    for (int d = 0; d < passes; d++) counts[d * kBuckets + ((words[i] >> (d * kDigit)) & (kBuckets - 1))]++;
  uint64_t *from = words, *to = buf;
  for (int d = 0; d < passes; d++) {
    uint32_t *c = counts + d * kBuckets;
    bool one = false;
    for (int b = 0; b < kBuckets && !one; b++) one = c[b] == static_cast<uint32_t>(n);
    if (one) continue;  // every entry has this digit
    uint32_t sum = 0;
    for (int b = 0; b < kBuckets; b++) {
      const uint32_t k = c[b];
      c[b] = sum;
      sum += k;
    }
    for (int i = 0; i < n; i++) to[c[(from[i] >> (d * kDigit)) & (kBuckets - 1)]++] = from[i];
    uint64_t *t = from;
    from = to;
    to = t;
  }
  if (from != words) std::memcpy(words, from, sizeof(uint64_t) * static_cast<size_t>(n));
}

template <int W>
void ws_sort_words(uint64_t *words, int rows) {
  auto *e = reinterpret_cast<std::array<uint64_t, W> *>(words);
  std::sort(e, e + rows);
}

}  // namespace

// Contract: true when the group's key rows were put in the order of its
// compare chain, ties by the input row number (column 0), which must be the
// row's position in the vector as buffered; false, with the rows untouched,
// when an item does not compare as a signed integer, a value is not of its
// width, or the packed entry would exceed four words. Each item becomes a
// field of the bits its values span in this group (the value less the
// smallest, or the largest less the value for a descending item) behind
// one bit that places NULL first or last when both NULL and values occur;
// the position closes the entry. The unsigned order of the entries is the
// chain's order: equal fields are equal keys, and NULL equals NULL.
bool window_sort_packed(WindGrp *grp, WGrpWksp *w, int rows) {
  if (rows < 2 || grp->item_num <= 0) return false;
  const int n = grp->item_num;
  auto *fields = static_cast<WsField *>(mc_alloc0(curr_mem(), sizeof(WsField) * static_cast<size_t>(n)));
  struct FreeFields {
    WsField *f;
    ~FreeFields() { mc_free(f); }
  } free_fields{fields};
  for (int k = 0; k < n; k++) {
    const CmpItem *c = &grp->items[k];
    WsField &f = fields[k];
    f.width = ws_int_width(c);
    if (f.width == 0) return false;
    f.col = c->col;
    f.desc = c->dir < 1;
    f.nulls_first = c->nulls_first != 0;
    f.lo = ~uint64_t{0};
    f.hi = 0;
  }
  // The range of every field; the row numbers must be the positions.
  for (int i = 0; i < rows; i++) {
    if (loop_abort_due()) zp_raise(4, ERR_ABORT);
    const SRow *row = w->keys[i];
    int len = 0;
    int32_t r = -1;
    const char *p = srow_col(row, 0, &len);
    if (len != 4) return false;
    std::memcpy(&r, p, 4);
    if (r != i) return false;
    for (int k = 0; k < n; k++) {
      WsField &f = fields[k];
      if (ws_null(row, f.col)) {
        f.has_null = true;
        continue;
      }
      p = srow_col(row, f.col, &len);
      if (len != f.width) return false;
      const uint64_t v = ws_ordered(p, f.width);
      f.has_value = true;
      if (v < f.lo) f.lo = v;
      if (v > f.hi) f.hi = v;
    }
  }
  int key_bits = 0, part_bits = 0;
  for (int k = 0; k < n; k++) {
    WsField &f = fields[k];
    f.null_bits = f.has_null && f.has_value ? 1 : 0;
    f.value_bits = f.has_value ? static_cast<int>(std::bit_width(f.hi - f.lo)) : 0;
    key_bits += f.null_bits + f.value_bits;
    if (k < grp->part_num) part_bits = key_bits;
  }
  const int pos_bits = static_cast<int>(std::bit_width(static_cast<uint32_t>(rows - 1)));
  const int words_per = (key_bits + pos_bits + 63) / 64;
  if (words_per > 4) return false;
  const size_t total = static_cast<size_t>(rows) * static_cast<size_t>(words_per);
  auto *words = static_cast<uint64_t *>(mc_alloc(curr_mem(), sizeof(uint64_t) * total));
  struct FreeWords {
    uint64_t *p;
    ~FreeWords() { mc_free(p); }
  } free_words{words};
  std::memset(words, 0, sizeof(uint64_t) * total);
  for (int i = 0; i < rows; i++) {
    if (loop_abort_due()) zp_raise(4, ERR_ABORT);
    const SRow *row = w->keys[i];
    uint64_t *e = words + static_cast<size_t>(i) * static_cast<size_t>(words_per);
    int pos = 0;
    for (int k = 0; k < n; k++) {
      const WsField &f = fields[k];
      if (ws_null(row, f.col)) {
        // NULL sorts before or after every value of the field, in both
        // directions; its value bits stay zero.
        ws_put(e, pos, f.nulls_first ? 0 : 1, f.null_bits);
        pos += f.value_bits;
        continue;
      }
      int len = 0;
      const uint64_t v = ws_ordered(srow_col(row, f.col, &len), f.width);
      ws_put(e, pos, f.nulls_first ? 1 : 0, f.null_bits);
      ws_put(e, pos, f.desc ? f.hi - v : v - f.lo, f.value_bits);
    }
    // The position sits in the last word's low bits.
    e[words_per - 1] |= static_cast<uint64_t>(i);
  }
  switch (words_per) {
    case 1:
      // Many rows go by radix passes; the digits of the bits between the
      // key and the position are zero everywhere and skipped.
      if (rows >= 65536) {
        ws_radix_sort(words, rows, 64);
      } else {
        std::sort(words, words + rows);
      }
      break;
    case 2: ws_sort_words<2>(words, rows); break;
    case 3: ws_sort_words<3>(words, rows); break;
    default: ws_sort_words<4>(words, rows); break;
  }
  // Partitions and peers: where the leading fields change.
  ws_alloc_marks(grp, w, rows, window_needs_peers(grp));
  for (int i = 0; i < rows; i++) {
    const uint64_t *e = words + static_cast<size_t>(i) * static_cast<size_t>(words_per);
    const bool new_part = i == 0 || !ws_prefix_eq(e - words_per, e, part_bits);
    const bool new_peer = new_part || !ws_prefix_eq(e - words_per, e, key_bits);
    ws_mark(w, i, new_part, new_peer);
  }
  ws_close_peers(w, rows);
  // The rows by their sorted positions: all read before any is written.
  // A position is the row's input row number.
  const uint64_t pos_mask = pos_bits >= 64 ? ~uint64_t{0} : ((uint64_t{1} << pos_bits) - 1);
  mc_free(w->row_nos);
  w->row_nos = static_cast<int32_t *>(mc_alloc(curr_mem(), sizeof(int32_t) * static_cast<size_t>(rows)));
  for (int i = 0; i < rows; i++) {
    uint64_t *e = words + static_cast<size_t>(i) * static_cast<size_t>(words_per);
    const auto at = static_cast<int>(e[words_per - 1] & pos_mask);
    w->row_nos[i] = at;
    e[0] = reinterpret_cast<uintptr_t>(w->keys[at]);
  }
  for (int i = 0; i < rows; i++)
    w->keys[i] = reinterpret_cast<SRow *>(static_cast<uintptr_t>(words[static_cast<size_t>(i) * words_per]));
  return true;
}

// Contract: the marks of a sorted group from its neighbouring rows: a
// partition begins where the partition keys differ under their compares,
// a peer group where any key does (NULL equals NULL), as the routines
// would find them by comparing.
void window_mark_rows(WindGrp *grp, WGrpWksp *w, int rows) {
  if (rows < 1 || grp->item_num <= 0) return;
  ws_alloc_marks(grp, w, rows, window_needs_peers(grp));
  for (int i = 0; i < rows; i++) {
    if (loop_abort_due()) zp_raise(4, ERR_ABORT);
    bool new_part = i == 0, new_peer = i == 0;
    if (i > 0) {
      const SRow *a = w->keys[i - 1], *b = w->keys[i];
      new_part = grp->part_num > 0 && !window_keys_equal(a, b, grp->items, 0, grp->part_num);
      new_peer = new_part || !window_keys_equal(a, b, grp->items, grp->part_num, grp->item_num);
    }
    ws_mark(w, i, new_part, new_peer);
  }
  ws_close_peers(w, rows);
}

void window_free_marks(WGrpWksp *w) {
  mc_free(w->peer_first);
  mc_free(w->peer_last);
  mc_free(w->part_bits);
  mc_free(w->row_nos);
  w->peer_first = nullptr;
  w->peer_last = nullptr;
  w->part_bits = nullptr;
  w->row_nos = nullptr;
}

bool window_needs_peers(const WindGrp *grp) {
  if (grp->item_num <= grp->part_num) return false;
  for (int f = 0; f < grp->func_num; f++) {
    const WindFun &fn = grp->funcs[f];
    if (fn.kind == WIN_RANK || fn.kind == WIN_DENSE_RANK || (fn.frame_flags & WF_RANGE) ||
        (fn.kind == WIN_AGGR && fn.running))
      return true;
  }
  return false;
}

namespace {

// A key row with the places of its compare columns read out once, for the
// sort of groups the packed words cannot hold.
template <int M>
struct WsRef {
  const char *data[M];
  int32_t len[M];
  uint32_t nulls;  // bit k: column of item k is NULL
  int32_t row_no;
  SRow *row;
};

// A merge sort of n entries through a buffer of n: runs of 24 by
// insertion, then merges of doubling width. Every step stays inside the
// runs whatever the compare answers, so a compare that is not a strict
// order (a type's own) cannot lead it out of the array.
template <class T, class Less>
void ws_merge_sort(T *a, T *buf, int n, const Less &less) {
  constexpr int kRun = 24;
  for (int lo = 0; lo < n; lo += kRun) {
    const int hi = lo + kRun < n ? lo + kRun : n;
    for (int i = lo + 1; i < hi; i++) {
      T v = a[i];
      int j = i;
      while (j > lo && less(v, a[j - 1])) {
        a[j] = a[j - 1];
        j--;
      }
      a[j] = v;
    }
  }
  T *from = a, *to = buf;
  for (int width = kRun; width < n; width *= 2) {
    for (int lo = 0; lo < n; lo += 2 * width) {
      const int mid = lo + width < n ? lo + width : n;
      const int hi = lo + 2 * width < n ? lo + 2 * width : n;
      int i = lo, j = mid, k = lo;
      while (i < mid && j < hi) to[k++] = less(from[j], from[i]) ? from[j++] : from[i++];
      while (i < mid) to[k++] = from[i++];
      while (j < hi) to[k++] = from[j++];
    }
    T *t = from;
    from = to;
    to = t;
  }
  if (from != a) std::memcpy(static_cast<void *>(a), from, sizeof(T) * static_cast<size_t>(n));
}

template <int M>
bool ws_sort_refs(WindGrp *grp, WGrpWksp *w, int rows) {
  const CmpItem *items = grp->items;
  auto *refs = static_cast<WsRef<M> *>(mc_alloc(curr_mem(), sizeof(WsRef<M>) * static_cast<size_t>(rows)));
  auto *buf = static_cast<WsRef<M> *>(mc_alloc(curr_mem(), sizeof(WsRef<M>) * static_cast<size_t>(rows)));
  struct FreeRefs {
    void *p, *q;
    ~FreeRefs() {
      mc_free(p);
      mc_free(q);
    }
  } release{refs, buf};
  for (int i = 0; i < rows; i++) {
    if (loop_abort_due()) zp_raise(4, ERR_ABORT);
    SRow *row = w->keys[i];
    WsRef<M> &r = refs[i];
    r.row = row;
    r.nulls = 0;
    int len = 0;
    std::memcpy(&r.row_no, srow_col(row, 0, &len), sizeof r.row_no);
    const int cols = srow_col_num(row);
    for (int k = 0; k < M; k++) {
      const int col = items[k].col;
      if (col >= cols || srow_is_null(row, col)) {
        r.nulls |= 1u << k;
        r.data[k] = nullptr;
        r.len[k] = 0;
        continue;
      }
      r.data[k] = srow_col(row, col, &len);
      r.len[k] = len;
    }
  }
  ws_merge_sort(refs, buf, rows, [items](const WsRef<M> &a, const WsRef<M> &b) {
    if (loop_abort_due()) zp_raise(4, ERR_ABORT);
    for (int k = 0; k < M; k++) {
      const CmpItem &c = items[k];
      const bool an = (a.nulls >> k) & 1, bn = (b.nulls >> k) & 1;
      if (an && bn) continue;
      if (an) return c.nulls_first != 0;
      if (bn) return c.nulls_first == 0;
      const int r = c.cmp(a.data[k], a.len[k], b.data[k], b.len[k]);
      if (r != 0) return c.dir >= 1 ? r < 0 : r > 0;
    }
    return a.row_no < b.row_no;
  });
  mc_free(w->row_nos);
  w->row_nos = static_cast<int32_t *>(mc_alloc(curr_mem(), sizeof(int32_t) * static_cast<size_t>(rows)));
  for (int i = 0; i < rows; i++) {
    w->keys[i] = refs[i].row;
    w->row_nos[i] = refs[i].row_no;
  }
  return true;
}

}  // namespace

// Contract: the order of srow_compare under the group's chain, ties by the
// input row number (column 0), for a group of one to four compare items
// (false, the rows untouched, for more): each row's key columns are read
// out once and the read-out places are merge-sorted.
bool window_sort_refs(WindGrp *grp, WGrpWksp *w, int rows) {
  if (rows < 2) return rows == 1;
  switch (grp->item_num) {
    case 1: return ws_sort_refs<1>(grp, w, rows);
    case 2: return ws_sort_refs<2>(grp, w, rows);
    case 3: return ws_sort_refs<3>(grp, w, rows);
    case 4: return ws_sort_refs<4>(grp, w, rows);
    default: return false;
  }
}
