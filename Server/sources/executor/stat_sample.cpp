// The storage side of statistics gathering: see stat_sample.h.
#include "executor/stat_sample.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "charset/charset.h"
#include "executor/rpc_eval_iface.h"
#include "executor/uasrcscan.h"
#include "executor/workspace.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/thd.h"
#include "storage/btlet.h"
#include "storage/rpc_pipe.h"
#include "storage/sort.h"
#include "storage/store.h"
#include "storage/tablespace.h"
#include "types/type_table.h"

namespace {

int statsamp_bytes_cmp(const void *a, int la, const void *b, int lb) {
  int r = std::memcmp(a, b, static_cast<size_t>(la < lb ? la : lb));
  return r != 0 ? r : la - lb;
}

// The ordering of a column's values: its type's compare, bytes without one.
CmpFn statsamp_cmp_of(TypeID type) {
  TType *t = get_type(type);
  return t && t->compare ? reinterpret_cast<CmpFn>(t->compare) : statsamp_bytes_cmp;
}

// A value sort ordered ascending by the type's compare.
Sort *statsamp_make_sort(MemCtx *ctx, TypeID type) {
  Sort *s = create_sort(ctx, SORT_KIND_DATA, false);
  auto *it = static_cast<CmpItem *>(mc_alloc0(ctx, sizeof(CmpItem)));
  it->col = -1;
  it->dir = 1;
  it->type_id = type;
  it->cmp = statsamp_cmp_of(type);
  it->range_cmp = it->cmp;
  s->cmp = it;
  return s;
}

// What a service holds while it runs: its memory context (made current),
// the thread's character set as it was, and its sorts. Everything is given
// back however the service ends.
class StatSampWork {
 public:
  explicit StatSampWork(int32_t cset_id)
      : thd_(curr_thd()),
        saved_cset_(thd_->work_cset),
        saved_mem_(thd_->curr_mem),
        ctx_(create_link_mem(saved_mem_, false)) {
    thd_->curr_mem = &ctx_->head;
    if (const CharSet *c = charset_by_id(static_cast<uint32_t>(cset_id))) thd_->work_cset = c;
  }
  ~StatSampWork() {
    if (scan_) {
      scan_->stop(ws_);
      scan_->clean(ws_);
    }
    for (int i = 0; i < nsorts_; i++) delete_sort(sorts_[i]);
    thd_->curr_mem = saved_mem_;
    destroy_mem_ctx(&ctx_->head);
    thd_->work_cset = saved_cset_;
  }
  StatSampWork(const StatSampWork &) = delete;
  StatSampWork &operator=(const StatSampWork &) = delete;

  MemCtx *mc() { return &ctx_->head; }
  // One sort per column, all made before anything is added.
  Sort **make_sorts(int n, const TypeID *types) {
    sorts_ = static_cast<Sort **>(mc_alloc0(mc(), sizeof(Sort *) * static_cast<size_t>(n > 0 ? n : 1)));
    for (int i = 0; i < n; i++) {
      sorts_[i] = statsamp_make_sort(mc(), types[i]);
      nsorts_ = i + 1;
    }
    return sorts_;
  }
  void drop_sort(int i) {
    delete_sort(sorts_[i]);
    sorts_[i] = nullptr;
  }
  void hold_scan(UASrcScan *scan, char *ws) {
    scan_ = scan;
    ws_ = ws;
  }

 private:
  Thd *thd_;
  const CharSet *saved_cset_;
  MemCtx *saved_mem_;
  LinkMem *ctx_;
  Sort **sorts_ = nullptr;
  int nsorts_ = 0;
  UASrcScan *scan_ = nullptr;
  char *ws_ = nullptr;
};

// Reads a count of the request; a negative one means a stream this node
// cannot follow.
int32_t statsamp_count(RpcPipe *p) {
  int32_t n = rpc_get<int32_t>(p);
  if (n < 0) zp_raise(3, ERR_NO_SUPPORT);
  return n;
}

// Sends a column's sorted values, each as a 16-bit length and its bytes
// (lengths above 32767 read back as unsigned), then the 0 that ends them.
// The values are gathered into pieces of up to 64 KiB, each sent at once.
void statsamp_send_values(RpcPipe *p, Sort *s) {
  do_sort_by_image(s, s->cmp != nullptr ? s->cmp->type_id : -1);
  sort_begin(s);
  constexpr size_t kPiece = 64 * 1024;
  static_assert(kPiece >= 2 + SORT_MAX_ITEM, "a piece holds any value with its length");
  std::vector<char> piece(kPiece);
  size_t at = 0;
  int len = 0;
  // Sorted items held in memory are read in an order unrelated to where
  // they lie: the one some places ahead is asked for while this one is sent.
  constexpr int kAhead = 16;
  const bool in_memory = !(s->opts & SORT_SPILLED);
  while (const char *v = sort_next_data(s, len)) {
    if (in_memory && s->read_idx + kAhead < s->items.count)
      __builtin_prefetch(s->items[static_cast<int>(s->read_idx) + kAhead]);
    const size_t need = 2 + static_cast<size_t>(len);
    if (at + need > kPiece) {
      rpc_send(p, piece.data(), at);
      at = 0;
    }
    const auto l = static_cast<uint16_t>(len);
    std::memcpy(piece.data() + at, &l, 2);
    std::memcpy(piece.data() + at + 2, v, static_cast<size_t>(len));
    at += need;
  }
  if (at > 0) rpc_send(p, piece.data(), at);
  rpc_put<int16_t>(p, 0);
}

void statsamp_send_stores(RpcPipe *p, const XVector<Tablet> &tablets, int first, int count) {
  rpc_put<int32_t>(p, count);
  for (int i = 0; i < count; i++) rpc_put<int32_t>(p, static_cast<int32_t>(tablets[first + i].store));
}

// ---- reading one index store --------------------------------------------------------

// The block of an index store being read; released however the walk ends.
class StatSampBlk {
 public:
  StatSampBlk(Store *s, int blk) : b_(bt_lock(s, blk, BUF_S)) {}
  ~StatSampBlk() { unlock_buff(b_, 1, false); }
  StatSampBlk(const StatSampBlk &) = delete;
  StatSampBlk &operator=(const StatSampBlk &) = delete;
  const char *data() const { return b_->data; }

 private:
  Buffer *b_;
};

// Contract: a page of a kind other than leaf, upper or lowest non-leaf is
// damaged: reported, and 329 raised at level 7.
void statsamp_check_page(Store *s, const char *page, int blk) {
  int k = blk_kind(page);
  if (k != BT_LEAF && k != BT_UPPER && k != BT_LOWER) bt_blk_error(s, blk);
}

// Contract: passes fn(column, bytes, length) every key value of the
// requested positions in the page's rows. Sentinels, rows without key data
// and leaf rows whose row position has all bits set (fences of deleted
// entries) give nothing; NULL keys give nothing; CHAR values lose their
// trailing blanks and zero bytes, and values then empty give nothing.
template <class F>
void statsamp_page_keys(const char *page, int key_count, int count, const int *positions, const TypeID *types, F &fn) {
  const int hdr = bt_hdr(page);
  const bool leaf = blk_kind(page) == BT_LEAF;
  const int n = blk_tup_num(page);
  for (int slot = 0; slot < n; slot++) {
    const char *row = blk_tup(page, slot);
    if (irow_len(row, hdr) <= hdr + 2 * key_count || irow_sentinel(row, hdr)) continue;
    if (leaf && irow_pos(row) == BT_POS_NONE) continue;
    for (int i = 0; i < count; i++) {
      const int pos = positions[i];
      if (pos < 0 || pos >= key_count) continue;
      int len = 0;
      const char *v = irow_col(row, hdr, key_count, pos, &len);
      if (!v) continue;
      if (types[i] == TID_CHAR)
        while (len > 0 && (v[len - 1] == ' ' || v[len - 1] == 0)) len--;
      if (len > 0) fn(i, v, len);
    }
  }
}

// Contract (the walk over one index store): mode 1 reads block 0 (the
// root); mode 2 descends from the root through the upper non-leaf pages to
// the lowest non-leaf level and reads it along the right links, at most
// P + 1 pages (P blocks per chunk); mode 3 reads the leaves from block 1
// along the right links, at most P pages. Any other mode prints "optimize
// mode error!!!" and reads nothing, as does a store whose let has no blocks
// yet. A missing store raises 847 at level 7; a page that cannot be read or
// is not an index page is reported and raises 329 at level 7. The walk
// holds one page at a time and none when it ends.
template <class F>
void statsamp_walk_store(unsigned store, int key_count, int count, const int *positions, const TypeID *types, int mode,
                         F fn) {
  if (mode < 1 || mode > 3) {
    std::fputs("optimize mode error!!!\n", stderr);
    return;
  }
  Store *s = get_store(store);
  if (!s) zp_raise(7, ERR_STORE_SWITCHING);
  const int P = blks_per_chunk();
  auto read_page = [&](int blk) -> int {
    StatSampBlk b(s, blk);
    statsamp_check_page(s, b.data(), blk);
    statsamp_page_keys(b.data(), key_count, count, positions, types, fn);
    return blk_next_blk(b.data());
  };
  if (mode == 1) {
    if (s->hot_blk >= 0) read_page(0);
    return;
  }
  if (mode == 3) {
    int blk = 1;
    for (int i = 0; i < P && blk > 0 && blk <= s->hot_blk; i++) blk = read_page(blk);
    return;
  }
  if (s->hot_blk < 0) return;
  int blk = 0;
  for (int depth = 0;; depth++) {
    StatSampBlk b(s, blk);
    statsamp_check_page(s, b.data(), blk);
    if (blk_kind(b.data()) != BT_UPPER) break;
    if (blk_tup_num(b.data()) == 0 || depth >= BT_MAX_DESCENT) bt_blk_error(s, blk);
    blk = nlrow_child(blk_tup(b.data(), 0));
  }
  for (int i = 0; i <= P && blk >= 0 && blk <= s->hot_blk; i++) {
    blk = read_page(blk);
    if (blk <= 0) break;
  }
}

// ---- the servers ------------------------------------------------------------------------

// Contract (service 54): samples the requested stores in order with one
// sampling scan and adds every non-NULL, non-empty value to its column's
// in-memory sort. A sort that is full fails the whole sample: the answer
// is the status 1 alone. Otherwise status 0, then per column its value
// count, the row count and its values (ascending), ended by a 0 length.
void statsamp_serve_auto(RpcPipe *p) {
  StatSampWork w(rpc_get<int32_t>(p));
  const int32_t n = statsamp_count(p);
  auto *types = static_cast<TypeID *>(mc_alloc0(w.mc(), sizeof(TypeID) * static_cast<size_t>(n + 1)));
  for (int i = 0; i < n; i++) types[i] = rpc_get<int32_t>(p);
  auto **exprs = static_cast<Eval **>(mc_alloc0(w.mc(), sizeof(Eval *) * static_cast<size_t>(n + 1)));
  for (int i = 0; i < n; i++) exprs[i] = rpc_read_eval(p);
  const int32_t interval = rpc_get<int32_t>(p);
  const int32_t mode = rpc_get<int32_t>(p);
  const int32_t m = statsamp_count(p);
  auto *stores = static_cast<uint32_t *>(mc_alloc0(w.mc(), sizeof(uint32_t) * static_cast<size_t>(m + 1)));
  for (int i = 0; i < m; i++) stores[i] = static_cast<uint32_t>(rpc_get<int32_t>(p));

  SortImgReuse reuse;  // the columns' sorts share their arrays
  Sort **sorts = w.make_sorts(n, types);
  UASrcScan *scan = nullptr;
  int32_t len = 0;
  {
    WsBuild build;
    scan = new (mc_alloc0(w.mc(), sizeof(UASrcScan))) UASrcScan(exprs, n, interval, mode);
    len = build.length();
  }
  char *ws = ws_alloc(w.mc(), len);
  scan->init(ws);
  w.hold_scan(scan, ws);
  UASrcState *st = scan->ast(ws);
  st->node = static_cast<uint16_t>(my_node_id);
  int64_t rows = 0;
  auto *counts = static_cast<int64_t *>(mc_alloc0(w.mc(), sizeof(int64_t) * static_cast<size_t>(n + 1)));
  bool full = false;
  for (int k = 0; k < m && !full; k++) {
    st->store_no = stores[k];
    scan->begin(ws);
    while (!full && scan->next(ws)) {
      rows++;
      for (int i = 0; i < n; i++) {
        const ZPVar *v = &st->targets[i];
        if (var_is_null(v) || v->len == 0) continue;
        if (!sort_add_data_no_file(sorts[i], static_cast<uint16_t>(v->len), var_data(v))) {
          full = true;
          break;
        }
        counts[i]++;
      }
    }
    scan->stop(ws);
  }
  if (full) {
    rpc_put<uint8_t>(p, 1);
    return;
  }
  rpc_put<uint8_t>(p, 0);
  for (int i = 0; i < n; i++) {
    rpc_put<int64_t>(p, counts[i]);
    rpc_put<int64_t>(p, rows);
    statsamp_send_values(p, sorts[i]);
    w.drop_sort(i);
  }
}

// Contract (service 55): reads the key values of the requested index
// stores into one sort per column (spilling when large), every value with
// all, else each store's smallest and largest; then per column the value
// count and the values (ascending), ended by a 0 length.
void statsamp_serve_idx(RpcPipe *p) {
  StatSampWork w(rpc_get<int32_t>(p));
  const int32_t key_count = rpc_get<int32_t>(p);
  const int32_t n = statsamp_count(p);
  auto *positions = static_cast<int *>(mc_alloc0(w.mc(), sizeof(int) * static_cast<size_t>(n + 1)));
  auto *types = static_cast<TypeID *>(mc_alloc0(w.mc(), sizeof(TypeID) * static_cast<size_t>(n + 1)));
  for (int i = 0; i < n; i++) positions[i] = rpc_get<int32_t>(p);
  for (int i = 0; i < n; i++) types[i] = rpc_get<int32_t>(p);
  const int32_t mode = rpc_get<int32_t>(p);
  const int32_t interval = rpc_get<int32_t>(p);
  const bool all = rpc_get<uint8_t>(p) != 0;
  const int32_t m = statsamp_count(p);
  auto *stores = static_cast<uint32_t *>(mc_alloc0(w.mc(), sizeof(uint32_t) * static_cast<size_t>(m + 1)));
  for (int i = 0; i < m; i++) stores[i] = static_cast<uint32_t>(rpc_get<int32_t>(p));

  Sort **sorts = w.make_sorts(n, types);
  for (int k = 0; k < m; k++) {
    if (all)
      analyze_idx_store_all(stores[k], key_count, n, positions, types, mode, interval, sorts);
    else
      analyze_idx_store(stores[k], key_count, n, positions, types, mode, interval, sorts);
  }
  for (int i = 0; i < n; i++) {
    rpc_put<int64_t>(p, sorts[i]->total);
    statsamp_send_values(p, sorts[i]);
    w.drop_sort(i);
  }
}

struct StatSampRegistrar {
  StatSampRegistrar() {
    rpc_register_service(RPC_AUTO_ANALYZE_TABLETS, _rpc_auto_analyze_tablets);
    rpc_register_service(RPC_IDX_ANALYZE_TABLETS, _rpc_idx_analyze_tablets);
  }
};
StatSampRegistrar statsamp_registrar;

}  // namespace

// Contract: the request of service 54 for tablets [first, first + count),
// flushed; a failure while sending breaks the pipe off and is raised.
RpcPipe *rpc_auto_analyze_tablets(unsigned short node, int n, TypeID *types, Eval **exprs, int interval, int mode,
                                  XVector<Tablet> &tablets, int first, int count) {
  RpcPipe *p = rpc_begin(node, RPC_AUTO_ANALYZE_TABLETS);
  try {
    rpc_put<int32_t>(p, charset_id_of(curr_thd()->work_cset));
    rpc_put<int32_t>(p, n);
    for (int i = 0; i < n; i++) rpc_put<int32_t>(p, types[i]);
    for (int i = 0; i < n; i++) rpc_send_eval(nullptr, p, exprs[i], false);
    rpc_put<int32_t>(p, interval);
    rpc_put<int32_t>(p, mode);
    statsamp_send_stores(p, tablets, first, count);
    rpc_flush(p);
  } catch (...) {
    rpc_abort(p);
    throw;
  }
  return p;
}

// Contract: as rpc_auto_analyze_tablets, for service 55.
RpcPipe *rpc_idx_analyze_tablets(unsigned short node, int key_count, int n, int *positions, TypeID *types, int mode,
                                 int interval, bool all, XVector<Tablet> &tablets, int first, int count) {
  RpcPipe *p = rpc_begin(node, RPC_IDX_ANALYZE_TABLETS);
  try {
    rpc_put<int32_t>(p, charset_id_of(curr_thd()->work_cset));
    rpc_put<int32_t>(p, key_count);
    rpc_put<int32_t>(p, n);
    for (int i = 0; i < n; i++) rpc_put<int32_t>(p, positions[i]);
    for (int i = 0; i < n; i++) rpc_put<int32_t>(p, types[i]);
    rpc_put<int32_t>(p, mode);
    rpc_put<int32_t>(p, interval);
    rpc_put<uint8_t>(p, all ? 1 : 0);
    statsamp_send_stores(p, tablets, first, count);
    rpc_flush(p);
  } catch (...) {
    rpc_abort(p);
    throw;
  }
  return p;
}

// Contract: per position, the smallest and the largest key value of the
// store by the column type's compare, both added to the position's sort
// when the store had a value.
void analyze_idx_store(unsigned store, int key_count, int count, int *positions, TypeID *types, int mode, int,
                       Sort **sorts) {
  MemCtx *ctx = curr_mem();
  auto *lo = static_cast<ZPVar *>(mc_alloc0(ctx, sizeof(ZPVar) * static_cast<size_t>(2 * count + 1)));
  ZPVar *hi = lo + count;
  auto *cmps = static_cast<CmpFn *>(mc_alloc0(ctx, sizeof(CmpFn) * static_cast<size_t>(count + 1)));
  for (int i = 0; i < count; i++) cmps[i] = statsamp_cmp_of(types[i]);
  auto free_cells = [&]() {
    for (int i = 0; i < 2 * count; i++) var_free(&lo[i]);
    mc_free(lo);
    mc_free(cmps);
  };
  try {
    statsamp_walk_store(store, key_count, count, positions, types, mode, [&](int i, const char *v, int len) {
      if (var_is_null(&lo[i]) || cmps[i](v, len, var_data(&lo[i]), static_cast<int>(lo[i].len)) < 0) {
        var_set_bytes(&lo[i], v, static_cast<uint32_t>(len));
        lo[i].flags |= VAR_NOTNULL;
      }
      if (var_is_null(&hi[i]) || cmps[i](v, len, var_data(&hi[i]), static_cast<int>(hi[i].len)) > 0) {
        var_set_bytes(&hi[i], v, static_cast<uint32_t>(len));
        hi[i].flags |= VAR_NOTNULL;
      }
    });
    for (int i = 0; i < count; i++) {
      if (var_is_null(&lo[i])) continue;
      sort_add_data(sorts[i], static_cast<uint16_t>(lo[i].len), var_data(&lo[i]));
      sort_add_data(sorts[i], static_cast<uint16_t>(hi[i].len), var_data(&hi[i]));
    }
  } catch (...) {
    free_cells();
    throw;
  }
  free_cells();
}

// Contract: every key value of the requested positions into the sorts.
void analyze_idx_store_all(unsigned store, int key_count, int count, int *positions, TypeID *types, int mode, int,
                           Sort **sorts) {
  statsamp_walk_store(store, key_count, count, positions, types, mode, [&](int i, const char *v, int len) {
    sort_add_data(sorts[i], static_cast<uint16_t>(len), v);
  });
}

void _rpc_auto_analyze_tablets(RpcPipe *p) { statsamp_serve_auto(p); }
void _rpc_idx_analyze_tablets(RpcPipe *p) { statsamp_serve_idx(p); }
