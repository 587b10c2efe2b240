// The build of a bitmap index over a table that holds rows: row by row
// through the entry maintenance, or in bulk by merging sorted streams of
// (key values, row position) and packing the entries of one key and run
// into leaf rows that the build service writes into new lets.
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "catalog/index.h"
#include "catalog/table.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "storage/bmpidx.h"
#include "storage/bmplet.h"
#include "storage/btidx_int.h"
#include "storage/btlet.h"
#include "storage/gstore_lookup.h"
#include "storage/gstore_ops.h"
#include "storage/heap_change.h"
#include "storage/parti.h"
#include "storage/rowpos.h"
#include "storage/rpc_pipe.h"
#include "storage/srow.h"
#include "storage/tablespace.h"

void (*bmpidx_build_rows_hook)(Index *x, Table *t) = nullptr;
BmpRowSource *(*bmpidx_open_source_hook)(Index *x, Table *t, XVector<Tablet> &tablets, int first, int count) = nullptr;

namespace {

constexpr int64_t BMPB_ROWS_LIMIT = 0x100000;

// a < b for the sort: a row is lower than an exhausted stream.
int bmpb_cmp(Index *x, const SortPipe &a, const SortPipe &b) {
  if (!a.row) return b.row ? 1 : 0;
  if (!b.row) return -1;
  return bmp_cmp_srow(x, a.row, b.row);
}

// The i16 length, then the bytes of a row.
void bmpb_send(RpcPipe *p, const BmpLRow *row) {
  int16_t len = static_cast<int16_t>(bmp_irow_len(row));
  rpc_send(p, &len, 2);
  rpc_send(p, row, static_cast<size_t>(len));
}

BmpLRow *bmpb_copy(const BmpLRow *r) {
  int len = bmp_irow_len(r);
  auto *c = static_cast<BmpLRow *>(mc_alloc(curr_mem(), static_cast<size_t>(len)));
  std::memcpy(c, r, static_cast<size_t>(len));
  return c;
}

// The 20-byte leaf sentinel: base all ones, bitmap zero, length 20, first
// offset 0.
void bmpb_sentinel(char *s) {
  std::memset(s, 0, BMP_LEAF_SENTINEL_LEN);
  bmp_set_base(s, -1);
  wr16(s, 16, BMP_LEAF_SENTINEL_LEN);
}

bool bmpb_same_entry(const Index *x, const BmpLRow *a, const BmpLRow *b) {
  const char *pa = row_bytes(a), *pb = row_bytes(b);
  if (rd16(pa, BMP_LHDR) == 0 || bmp_base(pa) != bmp_base(pb)) return false;
  for (int i = 0; i < x->key_num; i++) {
    int al, bl;
    const char *va = irow_col(pa, BMP_LHDR, x->key_num, i, &al);
    const char *vb = irow_col(pb, BMP_LHDR, x->key_num, i, &bl);
    if (bt_cmp_val(x->key_types[i] & 0x7FFF, va, al, vb, bl) != 0) return false;
  }
  return true;
}

int bmpb_parti_count(const Table *t) { return t->parti_type != 0 && t->parti_num > 0 ? t->parti_num : 1; }
int bmpb_subparti_count(const Table *t) { return t->subparti_type != 0 && t->subparti_num > 0 ? t->subparti_num : 1; }
uint32_t bmpb_first_gstore(const Table *t, int flat) { return t->gsto_nos ? t->gsto_nos[flat] : t->gsto_no; }

// The stores of every partition of the table, partition by partition.
void bmpb_collect_all(const Table *t, TabletList &tabs) {
  const int flats = bmpb_parti_count(t) * bmpb_subparti_count(t);
  for (int f = 0; f < flats; f++) {
    uint32_t head = bmpb_first_gstore(t, f);
    if (head) collect_chain_stores(head, tabs.v);
  }
}

// The streams of a build: sources and pipes are closed, rows freed, however
// the build ends.
class BmpStreams {
 public:
  XVector<SortPipe> v;
  BmpStreams() = default;
  BmpStreams(const BmpStreams &) = delete;
  BmpStreams &operator=(const BmpStreams &) = delete;
  ~BmpStreams() {
    for (int i = 0; i < v.count; i++) {
      SortPipe &p = v[i];
      if (p.row) mc_free(p.row);
      if (p.pipe) rpc_abort(p.pipe);
      delete p.src;
    }
    v.clear();
  }
  // Closes every pipe (rpc_stop raises a remote error) after freeing rows.
  void stop() {
    for (int i = 0; i < v.count; i++) {
      SortPipe &p = v[i];
      if (p.row) mc_free(p.row);
      p.row = nullptr;
      delete p.src;
      p.src = nullptr;
      RpcPipe *q = p.pipe;
      p.pipe = nullptr;
      if (q) rpc_stop(q);
    }
  }
};

// One stream per run of adjacent tablets of one node: this node's rows
// through the executor's sorted source; another node's would come from the
// index-data service, which needs the cluster transport (1125).
void bmpb_open_streams(Index *x, Table *t, XVector<Tablet> &tabs, BmpStreams &st) {
  sort_tablet_tab(tabs);
  int i = 0;
  while (i < tabs.count) {
    int j = i + 1;
    while (j < tabs.count && tabs[j].node == tabs[i].node) j++;
    if (tabs[i].node != my_node_id) zp_raise(ZP_ERROR, ERR_NODE_FAILED);
    if (bmpidx_open_source_hook == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
    SortPipe p{nullptr, nullptr, nullptr};
    st.v.add(p);
    st.v[st.v.count - 1].src = bmpidx_open_source_hook(x, t, tabs, i, j - i);
    i = j;
  }
}

}  // namespace

// ---- streams ------------------------------------------------------------------------

void sortpipe_read(SortPipe &sp) {
  if (sp.row) {
    mc_free(sp.row);
    sp.row = nullptr;
  }
  if (sp.src) {
    sp.row = sp.src->next();
    return;
  }
  if (!sp.pipe) return;
  int16_t len = rpc_get<int16_t>(sp.pipe);
  if (len <= 0) return;
  auto *r = static_cast<SRow *>(mc_alloc(curr_mem(), static_cast<size_t>(len)));
  try {
    rpc_read(sp.pipe, r, static_cast<size_t>(len));
  } catch (...) {
    mc_free(r);
    throw;
  }
  sp.row = r;
}

// Contract: the n key values compared with the key columns' compare
// operations (every column ascending, NULL as the type compare orders it),
// the first non-zero result deciding; equal keys by the row position (value
// n, a signed 64-bit integer), so that equal keys reach a let in ascending
// order of (key, base) as its pages keep them.
int bmp_cmp_srow(const Index *x, const SRow *a, const SRow *b) {
  for (int i = 0; i < x->key_num; i++) {
    int al, bl;
    const char *va = srow_col(a, i, &al);
    const char *vb = srow_col(b, i, &bl);
    if (srow_is_null(a, i)) va = nullptr;
    if (srow_is_null(b, i)) vb = nullptr;
    int r = bt_cmp_val(x->key_types[i] & 0x7FFF, va, va ? al : 0, vb, vb ? bl : 0);
    if (r) return r < 0 ? -1 : 1;
  }
  int al, bl;
  const char *pa = srow_col(a, x->key_num, &al);
  const char *pb = srow_col(b, x->key_num, &bl);
  int64_t qa = 0, qb = 0;
  if (pa && al >= 8) std::memcpy(&qa, pa, 8);
  if (pb && bl >= 8) std::memcpy(&qb, pb, 8);
  return qa < qb ? -1 : qa > qb ? 1 : 0;
}

// Contract: entries 1 .. count - 1 are in order (rows lowest first,
// exhausted streams last); entry 0 has just read row R (null: exhausted).
// Entry 0 stays when R is at or below entry 1's row; else it moves behind
// the last entry whose row is at or below R (two streams: a swap; three: a
// comparison with entry 2; more: a binary search of places 2 .. count - 1).
void resort_pipes(Index *x, XVector<SortPipe> &v) {
  const int n = v.count;
  if (n < 2) return;
  const SRow *r = v[0].row;
  if (r && (!v[1].row || bmp_cmp_srow(x, r, v[1].row) <= 0)) return;
  SortPipe taken = v[0];
  v[0] = v[1];
  if (n == 2) {
    v[1] = taken;
    return;
  }
  if (n == 3) {
    if (!r) {
      v[1] = v[2];
      v[2] = taken;
    } else if (!v[2].row || bmp_cmp_srow(x, r, v[2].row) <= 0) {
      v[1] = taken;
    } else {
      v[1] = v[2];
      v[2] = taken;
    }
    return;
  }
  int lo = 2, hi = n - 1;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    if (!r) {
      lo = mid + 1;
    } else if (!v[mid].row) {
      hi = mid - 1;
    } else if (bmp_cmp_srow(x, r, v[mid].row) < 0) {
      hi = mid - 1;
    } else {
      lo = mid + 1;
    }
  }
  if (lo == 2) {
    v[1] = taken;
    return;
  }
  for (int i = 1; i < lo - 1; i++) v[i] = v[i + 1];
  v[lo - 1] = taken;
}

// Contract: a Hoare partition around the row of entry lo + sel * (hi - lo)
// / 4 (sel rotating 1, 2, 3 and shared by every level), the lower part
// sorted recursively and the upper part in the same call; rows before
// exhausted streams.
template <class V, class T>
void QuickSort(V &v, int lo, int hi, int &sel, Index *x) {
  while (lo < hi) {
    T pivot = v[lo + sel * (hi - lo) / 4];
    sel = sel > 2 ? 1 : sel + 1;
    int i = lo, j = hi;
    const int L = lo;
    for (;;) {
      while (i < hi && v[i].row && (!pivot.row || bmpb_cmp(x, v[i], pivot) < 0)) i++;
      while (j > L && (!v[j].row || (pivot.row && bmpb_cmp(x, v[j], pivot) > 0))) j--;
      if (j < i) break;
      std::swap(v[i], v[j]);
      i++;
      j--;
      if (i >= j) break;
    }
    if (L < j) QuickSort<V, T>(v, L, j, sel, x);
    if (i >= hi) return;
    lo = i;
  }
}
template void QuickSort<XVector<SortPipe>, SortPipe>(XVector<SortPipe> &v, int lo, int hi, int &sel, Index *x);

// ---- the build controller ------------------------------------------------------------

BldBmpCtl::BldBmpCtl(Index *x, int part) : index_(x), part_(part) {}

BldBmpCtl::~BldBmpCtl() {
  if (pending_) mc_free(pending_);
  if (let_) mc_free(let_);
  if (pipe_) rpc_abort(pipe_);
}

bool BldBmpCtl::store_open() const { return gsto_.store_num() > 0; }

void BldBmpCtl::send_row(const BmpLRow *row) {
  bmpb_send(pipe_, row);
  sent_ += bmp_irow_len(row);
}

// Contract: the partition's head store for the first let, else a store
// appended to the partition's chain; its major copy (the first copy in
// state 1 on a node; none: 847) gets the build service. The first let
// begins with the leaf sentinel and has the lowest let's descriptor; a
// later let takes its descriptor from the first row it will receive: the
// pending row when there is one (it goes to this store first), else the
// given row.
void BldBmpCtl::open_store() {
  GStore rec{};
  idx_build_let_gstore(index_->partis[part_].head_gsto, count_ == 0, rec);
  uint16_t node = 0;
  uint32_t sto = 0;
  idx_major_copy(rec, node, sto);
  pipe_ = rpc_build_bmp(node, sto, index_->key_num, false);
  gsto_ = rec;
  sent_ = 0;
}

void BldBmpCtl::insert_irow(BmpLRow *row) {
  if (!store_open()) {
    bool first = count_ == 0;
    open_store();
    if (first) {
      char s[BMP_LEAF_SENTINEL_LEN];
      bmpb_sentinel(s);
      let_ = make_bmplet(reinterpret_cast<const BmpLRow *>(s), gsto_.gsto_no, index_->key_num);
      send_row(reinterpret_cast<const BmpLRow *>(s));
    } else {
      let_ = make_bmplet(pending_ ? pending_ : row, gsto_.gsto_no, index_->key_num);
    }
  }
  char *r = reinterpret_cast<char *>(row);
  int64_t p = bmp_base(r);
  bmp_set_base(r, bmp_run_base(p));
  std::memset(r + 8, 0, 8);
  r[8 + ((p & 63) >> 3)] = static_cast<char>(1 << (p & 7));
  count_++;
  if (pending_) {
    if (bmpb_same_entry(index_, pending_, row)) {
      reinterpret_cast<char *>(pending_)[8 + ((p & 63) >> 3)] |= static_cast<char>(1 << (p & 7));
      return;
    }
    send_row(pending_);
    mc_free(pending_);
    pending_ = nullptr;
    if (sent_ >= blks_per_chunk() * g_blk_size * 3 / 5 && store_open()) flush();
  }
  pending_ = bmpb_copy(row);
}

// Contract: sends the pending row and the end mark, waits for the service's
// answer and closes the pipe; the new let is announced to the nodes with
// the table open when the index registers lets while it is built; an entry
// pending without a store (it arrived as the last store ended) opens the
// next store first, else the stream's last entry would be lost. The count
// stays, so the next entry opens a new store.
void BldBmpCtl::flush() {
  if (!pipe_) {
    if (!pending_) return;
    open_store();
    let_ = make_bmplet(pending_, gsto_.gsto_no, index_->key_num);
  }
  if (pending_) {
    send_row(pending_);
    mc_free(pending_);
    pending_ = nullptr;
  }
  idx_end_build(pipe_);
  if (index_->reg_lets) {
    int master = gsto_acting_master(gsto_group(gsto_.gsto_no));
    if (master != my_node_id) zp_raise(ZP_ERROR, ERR_NODE_FAILED);  // remote announce: no transport yet
    sys_append_bmplet(index_->db_id, index_->table_id, static_cast<int>(index_->index_id), part_, 0, let_);
  }
  mc_free(let_);
  let_ = nullptr;
  gsto_ = GStore{};
  sent_ = 0;
}

// ---- the builds ------------------------------------------------------------------------

// Contract: the first row of every stream, the streams sorted (more than
// one), then entry 0's row goes to its controller (one, or the one of the
// row's flat partition when global) until every stream is exhausted; open
// stores are flushed in partition order and the streams closed.
void bmpidx_merge(Index *x, XVector<SortPipe> &v, BldBmpCtl **ctls, int nctl, bool global) {
  for (int i = 0; i < v.count; i++) sortpipe_read(v[i]);
  if (v.count > 1) {
    int sel = 2;
    QuickSort<XVector<SortPipe>, SortPipe>(v, 0, v.count - 1, sel, x);
  }
  while (v.count > 0 && v[0].row) {
    BmpLRow *row = make_bmp_irow(x, v[0].row);
    try {
      int c = 0;
      if (global) {
        int p = get_parti_no(x, row);
        if (p < 0) zp_raise(ZP_ERROR, ERR_NO_PARTI);
        int s = x->subparti_type ? get_subparti_no(x, row) : 0;
        if (s < 0) zp_raise(ZP_ERROR, ERR_NO_SUBPARTI);
        c = x->subparti_type ? p * x->subparti_num + s : p;
      }
      if (c >= nctl) zp_raise(ZP_ERROR, ERR_NO_PARTI);
      ctls[c]->insert_irow(row);
    } catch (...) {
      mc_free(row);
      throw;
    }
    mc_free(row);
    sortpipe_read(v[0]);
    if (v.count > 1) resort_pipes(x, v);
  }
  for (int i = 0; i < nctl; i++)
    if (ctls[i]->store_open() || ctls[i]->has_pending()) ctls[i]->flush();
}

int bmpidx_build_way(const Table *t) {
  if (t->temp_type > 0) return BMPIDX_BUILD_ROWS;
  if (heap_single_node() && t->record_num < BMPB_ROWS_LIMIT) return BMPIDX_BUILD_ROWS;
  return BMPIDX_BUILD_BULK;
}

void build_bitmap_index(Index *x, Table *t, bool, int, int) {
  if (bmpidx_build_way(t) == BMPIDX_BUILD_ROWS) {
    if (bmpidx_build_rows_hook == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
    bmpidx_build_rows_hook(x, t);
    return;
  }
  if (x->parti_type == PARTI_NONE) {
    build_bmpidx_parti(x, t, 0, 0);
  } else if (!x->is_local) {
    build_global_bmpidx(x, t);
  } else {
    for (int p = 0; p < x->parti_num; p++)
      for (int s = 0; s < x->subparti_num; s++) build_bmpidx_parti(x, t, p, s);
  }
}

// Contract: the stores of table partition (p, s) for a local index, of
// every partition for an index without partitions; none: nothing built.
void build_bmpidx_parti(Index *x, Table *t, int p, int s) {
  TabletList tabs;
  if (x->parti_type != PARTI_NONE)
    collect_chain_stores(bmpb_first_gstore(t, p * bmpb_subparti_count(t) + s), tabs.v);
  else
    bmpb_collect_all(t, tabs);
  if (tabs.v.count == 0) return;
  BmpStreams st;
  bmpb_open_streams(x, t, tabs.v, st);
  BldBmpCtl ctl(x, x->parti_type != PARTI_NONE ? p * x->subparti_num + s : 0);
  BldBmpCtl *ctls[1] = {&ctl};
  bmpidx_merge(x, st.v, ctls, 1, false);
  st.stop();
}

void build_global_bmpidx(Index *x, Table *t) {
  TabletList tabs;
  bmpb_collect_all(t, tabs);
  if (tabs.v.count == 0) return;
  BmpStreams st;
  bmpb_open_streams(x, t, tabs.v, st);
  const int nctl = x->parti_num * x->subparti_num;
  std::vector<std::unique_ptr<BldBmpCtl>> own;
  std::vector<BldBmpCtl *> ctls;
  for (int i = 0; i < nctl; i++) {
    own.emplace_back(new BldBmpCtl(x, i));
    ctls.push_back(own.back().get());
  }
  bmpidx_merge(x, st.v, ctls.data(), nctl, true);
  st.stop();
}
