// The bounded heap of ORDER BY ... LIMIT n: see topheap.h.
#include "executor/topheap.h"

#include <cstring>

#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "storage/sort.h"
#include "storage/srow.h"

namespace {

int row_cmp(const TopHeap *h, const SRow *a, const SRow *b) {
  return sort_cmp_items(h->order, reinterpret_cast<const char *>(a), reinterpret_cast<const char *>(b));
}

// Moves rows[i] down until both children are no larger.
void sift_down(TopHeap *h, int i) {
  SRow **r = h->rows;
  for (;;) {
    int big = i, l = 2 * i + 1, rt = l + 1;
    if (l < h->num && row_cmp(h, r[l], r[big]) > 0) big = l;
    if (rt < h->num && row_cmp(h, r[rt], r[big]) > 0) big = rt;
    if (big == i) return;
    SRow *t = r[i];
    r[i] = r[big];
    r[big] = t;
    const int32_t m = h->room[i];
    h->room[i] = h->room[big];
    h->room[big] = m;
    i = big;
  }
}

void sift_up(TopHeap *h, int i) {
  SRow **r = h->rows;
  while (i > 0) {
    int p = (i - 1) / 2;
    if (row_cmp(h, r[i], r[p]) <= 0) return;
    SRow *t = r[i];
    r[i] = r[p];
    r[p] = t;
    const int32_t m = h->room[i];
    h->room[i] = h->room[p];
    h->room[p] = m;
    i = p;
  }
}

// A value cell as the row builder stores it: NULL without the not-NULL flag
// or when held by a null pointer.
inline bool cell_null(const ZPVar *v) {
  return !(v->flags & VAR_NOTNULL) || ((v->flags & VAR_BYPTR) && v->val.ptr == nullptr);
}

// Contract: the order of the row the n values would serialise to against
// row b, exactly as sort_cmp_items orders the two rows (the same key
// columns, directions and NULL placement, the key bytes as the row builder
// copies them). *plain is cleared, and 0 returned, when a key value is an
// object, whose stored form is packed: the caller then builds the row.
int values_cmp_row(const TopHeap *h, const ZPVar *values, int n, const SRow *b, bool *plain) {
  static const char kEmpty[1] = {0};
  const Sort *s = h->order;
  const int nb = srow_col_num(b);
  for (const CmpItem *c = s->cmp; c; c = c->next) {
    const ZPVar *v = c->col < n ? &values[c->col] : nullptr;
    if (v && (v->flags & VAR_OBJECT)) {
      *plain = false;
      return 0;
    }
    const bool a_null = v && cell_null(v);
    const bool b_null = c->col < nb && srow_is_null(b, c->col);
    if (a_null && b_null) continue;
    if (a_null || b_null) {
      const int dir = c->dir >= 1 ? 1 : -1;
      if (s->nulls_high) return a_null ? dir : -dir;
      if (c->nulls_first) return a_null ? -1 : 1;
      return a_null ? 1 : -1;
    }
    const char *pa = v ? var_data(v) : kEmpty;
    const int la = v ? static_cast<int>(v->len) : 0;
    int lb = 0;
    const char *pb = c->col < nb ? srow_col(b, c->col, &lb) : reinterpret_cast<const char *>(b) + srow_hdr_len(b);
    const int r = c->cmp(pa, la, pb, lb);
    if (r != 0) return c->dir < 1 ? (r < 0 ? 1 : -1) : r;
  }
  return 0;
}

SRow *copy_row(const char *row, int len) {
  auto *p = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(len)));
  std::memcpy(p, row, static_cast<size_t>(len));
  return reinterpret_cast<SRow *>(p);
}

}  // namespace

void top_heap_init(TopHeap *h, Sort *order, int cap) {
  std::memset(static_cast<void *>(h), 0, sizeof *h);
  h->order = order;
  h->cap = cap < 1 ? 1 : cap;
  h->rows = static_cast<SRow **>(mc_alloc0(curr_mem(), sizeof(SRow *) * static_cast<size_t>(h->cap)));
  h->room = static_cast<int32_t *>(mc_alloc0(curr_mem(), sizeof(int32_t) * static_cast<size_t>(h->cap)));
}

// Contract: the row is checked against the limits the sort checks an added
// row against (SORT_MAX_ITEM, the column count, SROW_MAX_LEN), so a query
// raises the same error with or without the heap. A full heap compares the
// values with its top before it builds the row, so a dropped row costs one
// compare and no copy.
bool top_heap_offer(TopHeap *h, ZPVar *values, int n) {
  int d = count_vars_len(values, n);
  if (d > SORT_MAX_ITEM) zp_raise(3, SORT_OBJ_OVERSIZE);
  if (n > SROW_MAX_COLS) zp_raise(3, ERR_5271);
  int hd = 2 + (n + 7) / 8 + n * (d > 255 ? 2 : 1);
  if (hd + d > SROW_MAX_LEN) zp_raise(3, ERR_REC_LEN);
  const int len = hd + d;
  // A full heap drops a row no smaller than its top without building it,
  // and builds a row that replaces the top in the top's own room when it
  // fits there.
  if (h->num >= h->cap) {
    bool plain = true;
    const int c = values_cmp_row(h, values, n, h->rows[0], &plain);
    if (plain) {
      if (c >= 0) return true;
      h->bytes += len - sort_srow_size(h->rows[0]);
      if (len > h->room[0]) {
        mc_free(h->rows[0]);
        h->rows[0] = static_cast<SRow *>(mc_alloc(curr_mem(), static_cast<size_t>(len)));
        h->room[0] = len;
      }
      build_srow(values, n, reinterpret_cast<char *>(h->rows[0]), hd, d);
      sift_down(h, 0);
      return (h->bytes >> 20) < max_hash_mem;
    }
  }
  if (len > h->scratch_cap) {
    if (h->scratch) mc_free(h->scratch);
    h->scratch_cap = len < 256 ? 256 : 2 * len;
    h->scratch = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(h->scratch_cap)));
  }
  build_srow(values, n, h->scratch, hd, d);
  const auto *row = reinterpret_cast<const SRow *>(h->scratch);
  if (h->num < h->cap) {
    h->room[h->num] = len;
    h->rows[h->num++] = copy_row(h->scratch, len);
    h->bytes += len;
    sift_up(h, h->num - 1);
  } else {
    if (row_cmp(h, row, h->rows[0]) >= 0) return true;
    h->bytes += len - sort_srow_size(h->rows[0]);
    mc_free(h->rows[0]);
    h->rows[0] = copy_row(h->scratch, len);
    h->room[0] = len;
    sift_down(h, 0);
  }
  return (h->bytes >> 20) < max_hash_mem;
}

bool top_heap_drops(TopHeap *h, ZPVar *values, int n) {
  const int d = count_vars_len(values, n);
  if (d > SORT_MAX_ITEM) zp_raise(3, SORT_OBJ_OVERSIZE);
  if (n > SROW_MAX_COLS) zp_raise(3, ERR_5271);
  const int hd = 2 + (n + 7) / 8 + n * (d > 255 ? 2 : 1);
  if (hd + d > SROW_MAX_LEN) zp_raise(3, ERR_REC_LEN);
  if (h->num < h->cap) return false;
  bool plain = true;
  const int c = values_cmp_row(h, values, n, h->rows[0], &plain);
  return plain && c >= 0;
}

void top_heap_drain(TopHeap *h, Sort *sort) {
  for (int i = 0; i < h->num; i++) {
    sort_add_srow(sort, h->rows[i]);
    mc_free(h->rows[i]);
    h->rows[i] = nullptr;
  }
  h->num = 0;
  h->bytes = 0;
}

void top_heap_free(TopHeap *h) {
  if (h->rows) {
    for (int i = 0; i < h->num; i++) mc_free(h->rows[i]);
    mc_free(h->rows);
  }
  if (h->room) mc_free(h->room);
  if (h->scratch) mc_free(h->scratch);
  std::memset(static_cast<void *>(h), 0, sizeof *h);
}
