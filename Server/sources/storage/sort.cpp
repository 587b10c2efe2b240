// External sort: see sort.h.
#include "storage/sort.h"

#include <cstring>
#include <vector>

#include "frame/codecs.h"
#include "frame/error.h"
#include "frame/thd.h"
#include "storage/btkey_sort.h"
#include "storage/spill.h"
#include "storage/srow.h"
#include "types/ttype.h"
#include "types/type_table.h"

thread_local int sort_last_passes = 0;

namespace {
// Rows of the error table without a name of their own.
constexpr int ERR_SGA_ALLOC = 1040;  // the shared memory area gave no room
}  // namespace

namespace {

inline uint32_t kind_of(const Sort *s) { return s->opts & SORT_KIND_MASK; }


// Reads and consumes the thread's abort request; 101 cleans the sort up
// and raises error 1 at level 4, any other value is dropped.
void check_abort(Sort *s) {
  Thd *t = curr_thd();
  int code = __atomic_exchange_n(&t->abort_code, 0, __ATOMIC_ACQ_REL);
  if (code == 101) {
    cleanup_sort(s);
    zp_raise(4, ERR_ABORT);
  }
}

void free_cur(Sort *s) {
  if (s->cur.buf) mc_free(s->cur.buf);
  s->cur = ZPVar{};
}

// Makes room for an item of n bytes in the current item: inline up to 8
// bytes, else the owned buffer (len + 1 at first, then twice the length plus
// one when a longer item comes); the byte after the item is 0.
char *cur_room(Sort *s, uint32_t n) {
  ZPVar &v = s->cur;
  v.len = n;
  v.flags = VAR_NOTNULL;
  if (n <= 8) {
    v.val.i8 = 0;
    return v.val.bytes;
  }
  if (!v.buf) {
    v.buf = static_cast<char *>(mc_alloc(curr_mem(), n + 1));
    v.cap = n + 1;
  } else if (v.cap < n + 1) {
    v.buf = static_cast<char *>(mc_realloc(mc_owner(v.buf), v.buf, 2 * n + 1));
    v.cap = 2 * n + 1;
  }
  v.flags |= VAR_BYPTR;
  v.val.ptr = v.buf;
  v.buf[n] = 0;
  return v.buf;
}

void release_items(Sort *s) {
  s->items.clear();
}

void release_files(Sort *s) {
  if (s->fa) delete_vfile(s->fa);
  if (s->fb) delete_vfile(s->fb);
  s->fa = s->fb = nullptr;
}

// The bytes of column c of a serialised row (see srow.h); a column past the
// row's last has length 0.
const char *srow_key(const SRow *row, int c, int *len) {
  int n = srow_col_num(row);
  if (c >= n) {
    *len = 0;
    return reinterpret_cast<const char *>(row) + srow_hdr_len(row);
  }
  return srow_col(row, c, len);
}

// The in-memory quicksort of table t between lo and hi inclusive, by the
// three-way compare cmp of two entries; r is the pivot rotation shared by
// all partitions (callers start it at 2). A stop of the work
// (loop_abort_due) cleans the sort up and raises 1 at level 4, as
// check_abort. The order depends only on the signs cmp gives, so two
// compares that always agree in sign leave the same order.
template <class Table, class Cmp>
void quicksort(Sort *s, Table &t, int lo, int hi, int &r, const Cmp &cmp) {
  while (lo < hi) {
    int p = lo + static_cast<int>(static_cast<int64_t>(r) * (hi - lo) / 4);
    const auto pivot = t[p];
    r = r >= 3 ? 1 : r + 1;
    int i = lo, j = hi;
    for (;;) {
      if (loop_abort_due()) {
        cleanup_sort(s);
        zp_raise(4, ERR_ABORT);
      }
      while (cmp(t[i], pivot) < 0) i++;
      while (cmp(t[j], pivot) > 0) j--;
      if (i > j) break;
      const auto x = t[i];
      t[i] = t[j];
      t[j] = x;
      i++;
      j--;
      if (j <= i) break;
    }
    if (lo < j) quicksort(s, t, lo, j, r, cmp);
    if (i >= hi) break;
    lo = i;
  }
}

// A row item with the image of its first key value.
struct ImgItem {
  uint64_t img;
  char *item;
};

// Contract: for a row sort whose first compare item compares by its type's
// own compare, and whose type has key images (btkey_sort.h) that every
// row's value takes, e[i] gets item i with an image placed as the row
// compare places it: a value's image (complemented for a descending key),
// NULL 0 when the compare puts NULL first and all ones when it puts NULL
// last. For two rows whose images differ, the row compare then orders them
// as their images do; equal images decide nothing. False (e left empty)
// when some row has no image or its first key column lies past its values.
bool srow_images(Sort *s, std::vector<ImgItem> &e) {
  const CmpItem *c = s->cmp;
  if (c == nullptr) return false;
  const int tid = c->type_id;
  const TType *tt = tid >= 0 && tid < SYS_DTYPE_SLOTS ? sys_dtypes[tid] : nullptr;
  if (tt == nullptr || tt->compare == nullptr || reinterpret_cast<CmpFn>(tt->compare) != c->cmp) return false;
  BtKeyImg k = bt_key_img_of(tid | (c->dir < 1 ? 0x8000 : 0));
  if (k.kind == 0) return false;
  const int n = s->items.count;
  std::vector<BtKeyVal> vals(static_cast<size_t>(n));
  for (int i = 0; i < n; i++) {
    const auto *row = reinterpret_cast<const SRow *>(s->items[i]);
    if (c->col >= srow_col_num(row)) return false;
    BtKeyVal &v = vals[static_cast<size_t>(i)];
    v.len = 0;
    v.v = srow_is_null(row, c->col) ? nullptr : srow_col(row, c->col, &v.len);
  }
  std::vector<uint64_t> imgs(static_cast<size_t>(n));
  if (!bt_key_images(k, vals.data(), vals.size(), imgs.data())) return false;
  const bool null_first = s->nulls_high ? c->dir < 1 : c->nulls_first != 0;
  const uint64_t null_img = null_first ? 0 : ~uint64_t{0};
  e.resize(static_cast<size_t>(n));
  for (int i = 0; i < n; i++) {
    const size_t u = static_cast<size_t>(i);
    e[u] = ImgItem{vals[u].v != nullptr ? imgs[u] : null_img, s->items[i]};
  }
  return true;
}

// Contract: the item table in the order the quicksort by sort_cmp_items
// gives. Row items whose first key has images are sorted as entries of
// image and item, the images deciding where they differ (in the same sense
// as the row compare, so every comparison has the sign the row compare
// would give and the order is the same); a comparison that the first key
// decides then reads two integers held beside the pointers instead of both
// rows, which in a large sort are mostly out of the cache.
void sort_table(Sort *s) {
  const int n = s->items.count;
  if (n <= 1) return;
  int r = 2;
  std::vector<ImgItem> e;
  if (kind_of(s) == SORT_KIND_SROW && srow_images(s, e)) {
    quicksort(s, e, 0, n - 1, r, [s](const ImgItem &a, const ImgItem &b) {
      if (a.img != b.img) return a.img < b.img ? -1 : 1;
      return sort_cmp_items(s, a.item, b.item);
    });
    for (int i = 0; i < n; i++) s->items[i] = e[static_cast<size_t>(i)].item;
    return;
  }
  quicksort(s, s->items, 0, n - 1, r, [s](const char *a, const char *b) { return sort_cmp_items(s, a, b); });
}

// The bytes of a record as written to a run: data items lie in memory with
// their length prefix already; rows get one.
void write_item(Sort *s, VFile *f, const char *item) {
  switch (kind_of(s)) {
    case SORT_KIND_DATA: {
      uint16_t n;
      std::memcpy(&n, item, 2);
      vf_write(f, item, 2 + static_cast<int64_t>(n));
      break;
    }
    default: {
      uint16_t n = static_cast<uint16_t>(kind_of(s) == SORT_KIND_SROW
                                             ? sort_srow_size(reinterpret_cast<const SRow *>(item))
                                             : sort_btrow_size(item));
      vf_write(f, &n, 2);
      vf_write(f, item, n);
      break;
    }
  }
}

// Room for an item of n bytes in the memory area. With write_runs, a refusal
// with items in memory writes them as a run and asks once more; otherwise a
// refusal gives null. A refusal that remains raises 1040 after cleanup.
char *item_room(Sort *s, int n, bool write_runs) {
  if (s->mem_cnt >= (1 << 30)) {
    if (!write_runs) return nullptr;
    local_sort(s);
  }
  void *p = alloc_sga_mem(&s->sga, n);
  if (!p) {
    if (!write_runs) return nullptr;
    if (s->mem_cnt == 0) {
      cleanup_sort(s);
      zp_raise(3, ERR_SGA_ALLOC);
    }
    local_sort(s);
    p = alloc_sga_mem(&s->sga, n);
    if (!p) {
      cleanup_sort(s);
      zp_raise(3, ERR_SGA_ALLOC);
    }
  }
  return static_cast<char *>(p);
}

int push_item(Sort *s, char *p) {
  s->items.add(p);
  s->mem_cnt++;
  s->total++;
  return s->mem_cnt;
}

// One run being merged: its unread byte range in the file and a buffer of
// at most SORT_MERGE_BUF bytes holding [file_pos, file_pos + have).
struct RunReader {
  VFile *f;
  int64_t file_pos;  // file offset of buf[0]
  int64_t end;
  char *buf;
  int64_t have;
  int64_t at;        // offset in buf of the current record
  int64_t rec_len;   // bytes of the current record with its prefix; 0 none

  // Makes the next record current; false at the run's end.
  bool next() {
    at += rec_len;
    rec_len = 0;
    if (file_pos + at >= end) return false;
    if (at + 2 > have || at + 2 + len_at(at) > have) {
      file_pos += at;
      at = 0;
      int64_t want = end - file_pos;
      if (want > SORT_MERGE_BUF) want = SORT_MERGE_BUF;
      vf_seek(f, file_pos, 0);
      have = vf_read(f, buf, want);
      if (have < 2 || 2 + len_at(0) > have) zp_raise(3, ERR_BLK_ERROR, 0, 0, 0);
    }
    rec_len = 2 + len_at(at);
    return true;
  }
  int64_t len_at(int64_t o) const {
    uint16_t n;
    std::memcpy(&n, buf + o, 2);
    return n;
  }
  const char *rec() const { return buf + at; }
};

// The item a run record stands for, as the compare sees it: data items keep
// their length prefix, rows start after it.
const char *rec_item(Sort *s, const char *rec) { return kind_of(s) == SORT_KIND_DATA ? rec : rec + 2; }

// Merges runs a and b of src (a the lower index) into dst at its position;
// on a tie the record of b goes first. A stop of the work (loop_abort_due)
// ends the merge, cleans the sort up and raises 1 at level 4.
SortRun merge_pair(Sort *s, VFile *src, const SortRun &a, const SortRun &b, VFile *dst) {
  check_abort(s);
  MemCtx *mc = curr_mem();
  RunReader ra{src, a.start, a.end, static_cast<char *>(mc_alloc(mc, SORT_MERGE_BUF)), 0, 0, 0};
  RunReader rb{src, b.start, b.end, nullptr, 0, 0, 0};
  try {
    rb.buf = static_cast<char *>(mc_alloc(mc, SORT_MERGE_BUF));
    SortRun out{vf_seek(dst, 0, 1), 0, a.count + b.count};
    bool ha = ra.next(), hb = rb.next();
    bool stopped = false;
    while (ha && hb) {
      if (loop_abort_due()) {
        stopped = true;
        break;
      }
      if (sort_cmp_items(s, rec_item(s, ra.rec()), rec_item(s, rb.rec())) < 0) {
        vf_write(dst, ra.rec(), ra.rec_len);
        ha = ra.next();
      } else {
        vf_write(dst, rb.rec(), rb.rec_len);
        hb = rb.next();
      }
    }
    for (; ha && !stopped; ha = ra.next()) vf_write(dst, ra.rec(), ra.rec_len);
    for (; hb && !stopped; hb = rb.next()) vf_write(dst, rb.rec(), rb.rec_len);
    out.end = vf_seek(dst, 0, 1);
    mc_free(ra.buf);
    mc_free(rb.buf);
    vf_release_buff(src);
    vf_release_buff(dst);
    if (!stopped) return out;
  } catch (...) {
    mc_free(ra.buf);
    if (rb.buf) mc_free(rb.buf);
    throw;
  }
  // The work is being stopped (loop_abort_due): as check_abort.
  cleanup_sort(s);
  zp_raise(4, ERR_ABORT);
}

}  // namespace

int sort_srow_size(const SRow *row) { return srow_len(row); }

int sort_btrow_size(const void *btrow) {
  int n = load_host<int16_t>(static_cast<const char *>(btrow) + 8);
  return n < 0 ? -n : n;
}

// Contract: data items compare by the first compare item's function alone,
// unchanged. Row items take the list in order: both NULL is equal; one NULL
// orders by nulls_high (+dir when a is NULL) or else by nulls_first (whatever
// the direction); otherwise cmp, negated for a direction below 1. Index rows
// pass a NULL key (offset <= 0) as a null pointer of length 0, and the last
// key of the list runs to the row's length.
int sort_cmp_items(Sort *s, const char *a, const char *b) {
  CmpItem *c = s->cmp;
  switch (kind_of(s)) {
    case SORT_KIND_DATA: {
      if (!c) return 0;
      uint16_t la, lb;
      std::memcpy(&la, a, 2);
      std::memcpy(&lb, b, 2);
      return c->cmp(a + 2, la, b + 2, lb);
    }
    case SORT_KIND_SROW: {
      auto *ra = reinterpret_cast<const SRow *>(a), *rb = reinterpret_cast<const SRow *>(b);
      int na = srow_col_num(ra), nb = srow_col_num(rb);
      for (; c; c = c->next) {
        bool a_null = c->col < na && srow_is_null(ra, c->col);
        bool b_null = c->col < nb && srow_is_null(rb, c->col);
        if (a_null && b_null) continue;
        if (a_null || b_null) {
          int dir = c->dir >= 1 ? 1 : -1;
          if (s->nulls_high) return a_null ? dir : -dir;
          if (c->nulls_first) return a_null ? -1 : 1;
          return a_null ? 1 : -1;
        }
        int la, lb;
        const char *pa = srow_key(ra, c->col, &la), *pb = srow_key(rb, c->col, &lb);
        int r = c->cmp(pa, la, pb, lb);
        if (r != 0) return c->dir < 1 ? (r < 0 ? 1 : -1) : r;
      }
      return 0;
    }
    default: {
      int len_a = sort_btrow_size(a), len_b = sort_btrow_size(b);
      for (; c; c = c->next) {
        int k = c->col;
        int oa = load_host<int16_t>(a + 10 + 2 * k), ob = load_host<int16_t>(b + 10 + 2 * k);
        int sa = oa < 0 ? -oa : oa, sb = ob < 0 ? -ob : ob;
        int ea, eb;
        if (c->next) {
          int na = load_host<int16_t>(a + 12 + 2 * k), nb = load_host<int16_t>(b + 12 + 2 * k);
          ea = na < 0 ? -na : na;
          eb = nb < 0 ? -nb : nb;
        } else {
          ea = len_a;
          eb = len_b;
        }
        const char *pa = oa > 0 ? a + oa : nullptr, *pb = ob > 0 ? b + ob : nullptr;
        int r = c->cmp(pa, oa > 0 ? ea - sa : 0, pb, ob > 0 ? eb - sb : 0);
        if (r != 0) return c->dir < 1 ? (r < 0 ? 1 : -1) : r;
      }
      return 0;
    }
  }
}

Sort *create_sort(MemCtx *ctx, uint32_t kind, bool owner) {
  auto *s = static_cast<Sort *>(mc_alloc0(ctx, sizeof(Sort)));
  s->opts = kind;
  s->owner = owner;
  s->read_idx = -1;
  s->ctx = ctx;
  init_sga_ctl(&s->sga);
  return s;
}

int sort_add_data(Sort *s, uint16_t len, const void *bytes) {
  if (len > SORT_MAX_ITEM) {
    cleanup_sort(s);
    zp_raise(3, SORT_OBJ_OVERSIZE);
  }
  char *p = item_room(s, len + 2, true);
  std::memcpy(p, &len, 2);
  std::memcpy(p + 2, bytes, len);
  return push_item(s, p);
}

int sort_add_data_no_file(Sort *s, uint16_t len, const void *bytes) {
  if (len > SORT_MAX_ITEM) {
    cleanup_sort(s);
    zp_raise(3, SORT_OBJ_OVERSIZE);
  }
  char *p = item_room(s, len + 2, false);
  if (!p) return 0;
  std::memcpy(p, &len, 2);
  std::memcpy(p + 2, bytes, len);
  push_item(s, p);
  return 1;
}

int sort_add_srow(Sort *s, const SRow *row) {
  int n = sort_srow_size(row);
  if (n > SORT_MAX_ITEM) {
    cleanup_sort(s);
    zp_raise(3, SORT_OBJ_OVERSIZE);
  }
  char *p = item_room(s, n, true);
  std::memcpy(p, row, static_cast<size_t>(n));
  return push_item(s, p);
}

void sort_add_srow(Sort *s, ZPVar *values, int n) {
  int d = count_vars_len(values, n);
  if (d > SORT_MAX_ITEM) {
    cleanup_sort(s);
    zp_raise(3, SORT_OBJ_OVERSIZE);
  }
  if (n > SROW_MAX_COLS) zp_raise(3, ERR_5271);
  int h = 2 + (n + 7) / 8 + n * (d > 255 ? 2 : 1);
  if (h + d > SROW_MAX_LEN) zp_raise(3, ERR_REC_LEN);
  char *p = item_room(s, h + d, true);
  build_srow(values, n, p, h, d);
  push_item(s, p);
}

int sort_add_btrow(Sort *s, const void *btrow) {
  int n = sort_btrow_size(btrow);
  if (n > SORT_MAX_ITEM) {
    cleanup_sort(s);
    zp_raise(3, SORT_OBJ_OVERSIZE);
  }
  char *p = item_room(s, n, true);
  std::memcpy(p, btrow, static_cast<size_t>(n));
  return push_item(s, p);
}

// Contract: sorts the items in memory and appends them to run file A as one
// run (the files are made on the first run; failure raises 62 after
// cleanup); then the memory area is reused from its start.
void local_sort(Sort *s) {
  check_abort(s);
  sort_table(s);
  if (!s->fa) {
    try {
      s->fa = create_vfile(true);
      s->fb = create_vfile(true);
    } catch (const ZPEx1 &) {
      cleanup_sort(s);
      zp_raise(3, ERR_CRE_SORT_FILE);
    }
    vf_seek(s->fa, 0, 0);
  }
  SortRun run{vf_seek(s->fa, 0, 1), 0, s->mem_cnt};
  for (int i = 0; i < s->items.count; i++) write_item(s, s->fa, s->items[i]);
  run.end = vf_seek(s->fa, 0, 1);
  s->runs.add(run);
  s->opts |= SORT_SPILLED;
  s->mem_cnt = 0;
  reset_sga_mems(&s->sga);
  release_items(s);
}

namespace {

// The arrays do_sort_by_image keeps between its sorts while a
// SortImgReuse lives on the thread.
struct ImgSortSpare {
  int scopes = 0;
  std::vector<const char *> items;
  BtSortScratch<const char> sc;
};
thread_local ImgSortSpare t_img_sort_spare;

}  // namespace

// Contract: as do_sort. A data sort held in memory whose compare is the
// compare of type type_id (no descending bit) is sorted by the values' key
// images first (btkey_sort.h), the compare deciding only between equal
// images, so that most comparisons read two integers instead of calling
// the compare; the order is one do_sort could give (values equal by the
// compare may come in another order among themselves).
void do_sort_by_image(Sort *s, int type_id) {
  const TType *tt = type_id >= 0 && type_id < SYS_DTYPE_SLOTS ? sys_dtypes[type_id] : nullptr;
  if ((s->opts & SORT_SPILLED) || kind_of(s) != SORT_KIND_DATA || s->cmp == nullptr || s->items.count < 2 ||
      tt == nullptr || tt->compare == nullptr || reinterpret_cast<CmpFn>(tt->compare) != s->cmp->cmp) {
    do_sort(s);
    return;
  }
  check_abort(s);
  sort_last_passes = 0;
  const CmpFn cmp = s->cmp->cmp;
  const size_t n = static_cast<size_t>(s->items.count);
  ImgSortSpare &sp = t_img_sort_spare;
  sp.sc.keep = sp.scopes > 0;
  std::vector<const char *> &items = sp.items;
  items.resize(n);
  for (size_t i = 0; i < n; i++) items[i] = s->items[static_cast<int>(i)];
  auto value = [](const char *item, int *len) {
    uint16_t l;
    std::memcpy(&l, item, 2);
    *len = l;
    return item + 2;
  };
  // The compare is asked only between equal images; in a column of few
  // values most such pairs hold the very same bytes, which any compare
  // finds equal.
  auto by_cmp = [&](const char *a, const char *b) {
    int la = 0, lb = 0;
    const char *va = value(a, &la), *vb = value(b, &lb);
    if (la == lb && std::memcmp(va, vb, static_cast<size_t>(la)) == 0) return 0;
    return cmp(va, la, vb, lb);
  };
  // Equal whole images are equal values: any order among them will do.
  auto no_tie = [](const char *) { return int64_t{0}; };
  bt_prefix_sort(items.data(), n, type_id, 1, value, by_cmp, no_tie, sp.sc);
  for (size_t i = 0; i < n; i++) s->items[static_cast<int>(i)] = const_cast<char *>(items[i]);
  if (!sp.sc.keep) std::vector<const char *>().swap(items);
}

SortImgReuse::SortImgReuse() { t_img_sort_spare.scopes++; }
SortImgReuse::~SortImgReuse() {
  ImgSortSpare &sp = t_img_sort_spare;
  if (--sp.scopes == 0) {
    std::vector<const char *>().swap(sp.items);
    sp.sc = BtSortScratch<const char>{};
  }
}

void copy_vfile_seg(VFile *src, int64_t start, int64_t end, VFile *dst) {
  char buf[SORT_COPY_PIECE];
  for (int64_t at = start; at < end;) {
    int64_t n = end - at < int64_t{SORT_COPY_PIECE} ? end - at : int64_t{SORT_COPY_PIECE};
    vf_seek(src, at, 0);
    int64_t got = vf_read(src, buf, n);
    if (got != n) zp_raise(3, ERR_BLK_ERROR, 0, 0, 0);
    vf_write(dst, buf, n);
    at += n;
  }
}

// Contract: in memory, a quicksort of the item table. Spilled: the items in
// memory become the last run, then passes merge runs (0,1), (2,3), ... from
// one file into the other (an odd last run is copied), the files exchanging
// roles each pass, until one run remains at the start of file A.
void do_sort(Sort *s) {
  check_abort(s);
  sort_last_passes = 0;
  if (!(s->opts & SORT_SPILLED)) {
    sort_table(s);
    return;
  }
  if (s->mem_cnt > 0) local_sort(s);
  release_items(s);
  free_sga_mems(&s->sga);
  if (s->runs.count == 1) {
    delete_vfile(s->fb);
    s->fb = nullptr;
    vf_seek(s->fa, 0, 0);
    vf_release_buff(s->fa);
    return;
  }
  int q = 0;
  while (s->runs.count > 1) {
    XVector<SortRun> in = s->runs;
    s->runs = XVector<SortRun>{};
    VFile *src = q % 2 == 0 ? s->fa : s->fb, *dst = q % 2 == 0 ? s->fb : s->fa;
    vf_seek(src, 0, 0);
    vf_seek(dst, 0, 0);
    int m = in.count;
    try {
      for (int k = 0; k < m / 2; k++) s->runs.add(merge_pair(s, src, in[2 * k], in[2 * k + 1], dst));
      if (m % 2) {
        SortRun last = in[m - 1];
        int64_t start = vf_seek(dst, 0, 1);
        copy_vfile_seg(src, last.start, last.end, dst);
        s->runs.add(SortRun{start, vf_seek(dst, 0, 1), last.count});
      }
    } catch (...) {
      in.clear();
      throw;
    }
    in.clear();
    q++;
  }
  sort_last_passes = q;
  if (q % 2 == 1) {
    delete_vfile(s->fa);
    s->fa = s->fb;
  } else {
    delete_vfile(s->fb);
  }
  s->fb = nullptr;
  vf_seek(s->fa, 0, 0);
  vf_release_buff(s->fa);
}

void sort_begin(Sort *s) {
  if (s->opts & SORT_SPILLED) {
    vf_seek(s->fa, 0, 0);
    s->read_pos = 0;
  }
  free_cur(s);
  s->read_idx = -1;
}

namespace {

// Reads the run record at pos into the current item.
const char *read_rec(Sort *s, int64_t pos) {
  vf_seek(s->fa, pos, 0);
  uint16_t n = 0;
  if (vf_read(s->fa, &n, 2) != 2) zp_raise(3, ERR_BLK_ERROR, 0, 0, 0);
  char *dst = cur_room(s, n);
  if (vf_read(s->fa, dst, n) != n) zp_raise(3, ERR_BLK_ERROR, 0, 0, 0);
  return dst;
}

// The next item: in memory its pointer, spilled the record after the
// current one read into the current item; null at the end.
const char *next_item(Sort *s) {
  s->read_idx++;
  if (s->read_idx >= s->total) {
    free_cur(s);
    s->read_idx = s->total;
    return nullptr;
  }
  if (!(s->opts & SORT_SPILLED)) {
    const char *p = s->items[static_cast<int>(s->read_idx)];
    return p;
  }
  s->read_pos = s->read_idx == 0 ? 0 : s->read_pos + 2 + s->cur.len;
  return read_rec(s, s->read_pos);
}

}  // namespace

const char *sort_next_data(Sort *s, int &len) {
  const char *p = next_item(s);
  if (!p) return nullptr;
  if (!(s->opts & SORT_SPILLED)) {
    uint16_t n;
    std::memcpy(&n, p, 2);
    len = n;
    return p + 2;
  }
  len = static_cast<int>(s->cur.len);
  return p;
}

const char *sort_next_row(Sort *s) { return next_item(s); }

SortPos sort_get_scan_pos(Sort *s) { return SortPos{s->read_idx, s->read_pos}; }

const char *sort_set_scan_pos(Sort *s, SortPos p) {
  s->read_idx = p.index;
  bool inside = p.index >= 0 && p.index < s->total;
  if (!(s->opts & SORT_SPILLED)) {
    if (!inside) return nullptr;
    const char *item = s->items[static_cast<int>(p.index)];
    return kind_of(s) == SORT_KIND_DATA ? item + 2 : item;
  }
  if (!inside) {
    free_cur(s);
    return nullptr;
  }
  s->read_pos = p.pos;
  return read_rec(s, p.pos);
}

// Back to empty: everything released; only the kind and the compare list
// survive.
void cleanup_sort(Sort *s) {
  uint32_t kind = kind_of(s);
  CmpItem *cmp = s->cmp;
  MemCtx *ctx = s->ctx;
  release_items(s);
  s->runs.clear();
  free_sga_mems(&s->sga);
  release_files(s);
  free_cur(s);
  std::memset(static_cast<void *>(s), 0, sizeof(Sort));
  init_sga_ctl(&s->sga);
  s->opts = kind;
  s->cmp = cmp;
  s->ctx = ctx;
  s->read_idx = -1;
}

void delete_sort(Sort *s) {
  if (!s) return;
  release_items(s);
  s->runs.clear();
  free_sga_mems(&s->sga);
  release_files(s);
  free_cur(s);
  if (s->cmp) mc_free(s->cmp);
  mc_free(s);
}
