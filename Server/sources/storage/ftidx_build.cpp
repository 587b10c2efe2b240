// The bulk build of a full-text index partition: the k-way merge of the
// nodes' sorted (word, row position) streams and the let writer that packs
// equal words into word rows and streams them through service 28 into one
// new let after the other.
#include <cstring>
#include <utility>

#include "catalog/index.h"
#include "catalog/table.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "storage/bmpidx.h"
#include "storage/btidx_int.h"
#include "storage/ftidx.h"
#include "storage/ftidx_build.h"
#include "storage/ftidx_pick_iface.h"
#include "storage/gstore_ops.h"
#include "storage/heap_change.h"
#include "storage/rowpos.h"
#include "storage/rpc_pipe.h"
#include "storage/srow.h"
#include "storage/tablespace.h"

namespace {

constexpr int64_t FTB_ROWS_LIMIT = 0x100000;
constexpr int FTB_MAX_COUNT = 127;
constexpr int FTB_PENDING_ROOM = 250;  // beyond the word: 24 items and slack

int ftb_parti_count(const Table *t) { return t->parti_type != 0 && t->parti_num > 0 ? t->parti_num : 1; }
int ftb_subparti_count(const Table *t) { return t->subparti_type != 0 && t->subparti_num > 0 ? t->subparti_num : 1; }
uint32_t ftb_first_gstore(const Table *t, int flat) { return t->gsto_nos ? t->gsto_nos[flat] : t->gsto_no; }

bool ftb_key_lob(const Index *x) {
  const Table *t = x->table;
  int f = x->fields[0].field_no;
  return t != nullptr && t->fields != nullptr && f >= 0 && f < t->field_num && t->fields[f].is_lob;
}

// The word and row position of a stream record; a record too short for
// what it declares is a broken stream.
void ftb_parse(const SRow *r, const char *&word, int &wlen, int &occ, int64_t &pos) {
  int l0 = 0, l1 = 0;
  const char *c0 = srow_col(r, 0, &l0);
  const char *c1 = srow_col_num(r) > 1 ? srow_col(r, 1, &l1) : nullptr;
  if (l0 < 4 || c1 == nullptr || l1 < 8) zp_raise(ZP_NETER, ERR_NET_RECV, "full-text word stream");
  uint16_t o, w;
  std::memcpy(&o, c0, 2);
  std::memcpy(&w, c0 + 2, 2);
  if (4 + w > l0) zp_raise(ZP_NETER, ERR_NET_RECV, "full-text word stream");
  word = c0 + 4;
  wlen = w;
  occ = o;
  std::memcpy(&pos, c1, 8);
}

// Stream records: an ended stream is above every record.
int ftb_rec_cmp(const SRow *a, const SRow *b) {
  if (!a) return b ? 1 : 0;
  if (!b) return -1;
  const char *wa, *wb;
  int la, lb, oa, ob;
  int64_t pa, pb;
  ftb_parse(a, wa, la, oa, pa);
  ftb_parse(b, wb, lb, ob, pb);
  int c = ft_word_cmp(wa, la, wb, lb);
  if (c) return c < 0 ? -1 : 1;
  return pa < pb ? -1 : pa > pb ? 1 : 0;
}

// The streams of a build: records freed and pipes broken off however the
// build ends; stop() closes them normally (a remote error is raised there).
class FtStreams {
 public:
  XVector<SortPipe> v;
  FtStreams() = default;
  FtStreams(const FtStreams &) = delete;
  FtStreams &operator=(const FtStreams &) = delete;
  ~FtStreams() {
    for (int i = 0; i < v.count; i++) {
      if (v[i].row) mc_free(v[i].row);
      if (v[i].pipe) rpc_abort(v[i].pipe);
    }
    v.clear();
  }
  void stop() {
    for (int i = 0; i < v.count; i++) {
      SortPipe &p = v[i];
      if (p.row) mc_free(p.row);
      p.row = nullptr;
      RpcPipe *q = p.pipe;
      p.pipe = nullptr;
      if (q) rpc_stop(q);
    }
  }
};

}  // namespace

// ---- pipe order ------------------------------------------------------------------------

int cmp(SortPipe &a, SortPipe &b) { return ftb_rec_cmp(a.row, b.row); }

// Contract: entries 1 .. count - 1 are in order and entry 0 has just read
// its next record (or ended). Entry 0 stays while it is not above entry 1;
// else entry 1 moves to the front and the old entry 0 goes behind every
// entry of 2 .. count - 1 that is not above it (two streams: a swap; three:
// one comparison with entry 2; more: a binary search), so that of equal
// records the one already in front is taken first; an ended entry goes to
// the end.
void resort_pipes(XVector<SortPipe> &v) {
  const int n = v.count;
  if (n < 2) return;
  if (cmp(v[0], v[1]) <= 0) return;
  SortPipe taken = v[0];
  v[0] = v[1];
  if (n == 2) {
    v[1] = taken;
    return;
  }
  if (n == 3) {
    if (cmp(taken, v[2]) <= 0) {
      v[1] = taken;
    } else {
      v[1] = v[2];
      v[2] = taken;
    }
    return;
  }
  int lo = 2, hi = n;  // the first place whose entry is above the taken one
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    if (cmp(v[mid], taken) <= 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  for (int i = 1; i < lo - 1; i++) v[i] = v[i + 1];
  v[lo - 1] = taken;
}

// Contract: a Hoare partition around the record of entry lo + sel * (hi -
// lo) / 4 (sel rotating 1, 2, 3 and shared by every level); two entries
// that both equal the pivot are not swapped, so two streams with equal
// records keep their order. The lower part is sorted recursively, the
// upper part in the same call.
template <class V, class T>
void QuickSort(V &v, int lo, int hi, int &sel) {
  while (lo < hi) {
    T pivot = v[lo + sel * (hi - lo) / 4];
    sel = sel > 2 ? 1 : sel + 1;
    int i = lo, j = hi;
    while (i <= j) {
      while (cmp(v[i], pivot) < 0) i++;
      while (cmp(v[j], pivot) > 0) j--;
      if (i <= j) {
        if (i < j && cmp(v[i], v[j]) != 0) std::swap(v[i], v[j]);
        i++;
        j--;
      }
    }
    if (lo < j) QuickSort<V, T>(v, lo, j, sel);
    lo = i;
  }
}
template void QuickSort<XVector<SortPipe>, SortPipe>(XVector<SortPipe> &v, int lo, int hi, int &sel);

// ---- the let writer ------------------------------------------------------------------------

FtLRow *ftidx_stream_row(const SRow *rec) {
  const char *word;
  int wlen, occ;
  int64_t pos;
  ftb_parse(rec, word, wlen, occ, pos);
  if (wlen > FT_MAX_WORD) return nullptr;
  auto *r = static_cast<FtLRow *>(mc_alloc(curr_mem(), static_cast<size_t>(FT_LHDR + wlen + FT_ITEM)));
  ftrow_set_head(r, wlen, 1);
  if (wlen) std::memcpy(r + FT_LHDR, word, static_cast<size_t>(wlen));
  int16_t c = static_cast<int16_t>(occ > FTB_MAX_COUNT ? FTB_MAX_COUNT : occ);
  std::memcpy(r + FT_LHDR + wlen, &pos, 8);
  std::memcpy(r + FT_LHDR + wlen + 8, &c, 2);
  return r;
}

BldFtCtl::BldFtCtl(Index *x, int part) : index_(x), part_(part) {}

BldFtCtl::~BldFtCtl() {
  if (pending_) mc_free(pending_);
  if (let_) mc_free(let_);
  if (pipe_) rpc_abort(pipe_);
}

void BldFtCtl::send_row(const char *row, int len) {
  int16_t l = static_cast<int16_t>(len);
  rpc_send(pipe_, &l, 2);
  rpc_send(pipe_, row, static_cast<size_t>(len));
  sent_ += len;
}

// Contract: the first let of the build is the partition's head store, every
// later one a store appended to the partition's chain (so the chain is in
// word order); its major copy (none: 847) gets service 28, unlogged. The
// first let has the empty key and begins with a word row of four zero
// bytes; a later let is keyed by the first row it will receive: the pending
// row when there is one, else the incoming row.
void BldFtCtl::open_let(const FtLRow *incoming) {
  GStore rec{};
  idx_build_let_gstore(index_->partis[part_].head_gsto, count_ == 0, rec);
  uint16_t node = 0;
  uint32_t sto = 0;
  idx_major_copy(rec, node, sto);
  pipe_ = rpc_build_ft(node, sto, false);
  gsto_ = rec;
  sent_ = 0;
  if (count_ == 0) {
    const char zero[4] = {0, 0, 0, 0};
    let_ = make_ftlet(zero, gsto_.gsto_no);
    send_row(zero, 4);
  } else {
    let_ = make_ftlet(pending_ ? pending_ : incoming, gsto_.gsto_no);
  }
}

// Contract: opens a let when none is open, counts the row, appends its item
// to the pending row of the same word while that holds fewer than 24
// items; otherwise sends the pending row (ending the let once half a
// storage chunk was sent) and keeps the incoming row as the pending one.
void BldFtCtl::insert_irow(FtLRow *row) {
  if (!let_open()) open_let(row);
  count_++;
  const int wl = ftrow_word_len(row);
  if (pending_) {
    const int pn = ftrow_items(pending_), pl = ftrow_word_len(pending_);
    if (pn < FT_BUILD_ITEMS && pl == wl && std::memcmp(ftrow_word(pending_), ftrow_word(row), static_cast<size_t>(wl)) == 0) {
      std::memcpy(pending_ + FT_LHDR + pl + FT_ITEM * pn, row + FT_LHDR + wl, FT_ITEM);
      ftrow_set_head(pending_, pl, pn + 1);
      return;
    }
    send_row(pending_, ftrow_size(pending_));
    mc_free(pending_);
    pending_ = nullptr;
    if (sent_ >= blks_per_chunk() * g_blk_size / 2) flush();
  }
  pending_ = static_cast<FtLRow *>(mc_alloc(curr_mem(), static_cast<size_t>(wl + FTB_PENDING_ROOM)));
  std::memcpy(pending_, row, static_cast<size_t>(ftrow_size(row)));
}

// Contract: with no let open and no row pending, nothing. A row pending
// without an open let (the let before it ended on the row before) opens the
// next let. The pending row, the end mark, the service's answer; then the
// let is announced when the index registers lets while it is built (on the
// master of the store's group, which must be this node: remote announces
// have no transport yet, 1125), and the let state cleared.
void BldFtCtl::flush() {
  if (!let_open()) {
    if (!pending_) return;
    open_let(pending_);
  }
  if (pending_) {
    send_row(pending_, ftrow_size(pending_));
    mc_free(pending_);
    pending_ = nullptr;
  }
  idx_end_build(pipe_);
  if (index_->reg_lets) {
    int master = gsto_acting_master(gsto_group(gsto_.gsto_no));
    if (master != my_node_id) zp_raise(ZP_ERROR, ERR_NODE_FAILED);
    sys_append_ftlet(index_->db_id, index_->table_id, static_cast<int>(index_->index_id), part_, 0, let_);
  }
  mc_free(let_);
  let_ = nullptr;
  gsto_ = GStore{};
  sent_ = 0;
}

// ---- the build -----------------------------------------------------------------------------

// Contract: see ftidx.h. Records are freed as their pipe advances; a row
// for a word no row can hold is skipped.
void ftidx_merge(XVector<SortPipe> &v, BldFtCtl &ctl) {
  for (int i = 0; i < v.count; i++) sortpipe_read(v[i]);
  if (v.count > 1) {
    int sel = 2;
    QuickSort<XVector<SortPipe>, SortPipe>(v, 0, v.count - 1, sel);
  }
  while (v.count > 0 && v[0].row) {
    FtLRow *row = ftidx_stream_row(v[0].row);
    if (row) {
      try {
        ctl.insert_irow(row);
      } catch (...) {
        mc_free(row);
        throw;
      }
      mc_free(row);
    }
    sortpipe_read(v[0]);
    if (v.count > 1) resort_pipes(v);
  }
  if (ctl.let_open() || ctl.has_pending()) ctl.flush();
}

int ftidx_build_way(const Table *t) {
  if (t->temp_type > 0) return FTIDX_BUILD_ROWS;
  if (heap_single_node() && t->record_num < FTB_ROWS_LIMIT) return FTIDX_BUILD_ROWS;
  return FTIDX_BUILD_BULK;
}

// Contract: the stores of table partition (p, s) for a local partitioned
// index, of every partition otherwise; none: nothing is built. The tablets
// are sorted by node and store and every node's run gets one picking pipe
// (key column, row position, whether the key is a large object, the
// vocabulary name, the word length); the merge feeds the writer of index
// partition p * SUBPARTI_NUM + s.
void build_ftidx_parti(Index *x, Table *t, int p, int s) {
  TabletList tabs;
  if (x->parti_type != PARTI_NONE) {
    collect_chain_stores(ftb_first_gstore(t, p * ftb_subparti_count(t) + s), tabs.v);
  } else {
    const int flats = ftb_parti_count(t) * ftb_subparti_count(t);
    for (int f = 0; f < flats; f++) {
      uint32_t head = ftb_first_gstore(t, f);
      if (head) collect_chain_stores(head, tabs.v);
    }
  }
  if (tabs.v.count == 0) return;
  sort_tablet_tab(tabs.v);
  const int16_t cols[2] = {static_cast<int16_t>(x->fields[0].field_no), -3};
  const bool lob = ftb_key_lob(x);
  FtStreams st;
  int i = 0;
  while (i < tabs.v.count) {
    int j = i + 1;
    while (j < tabs.v.count && tabs.v[j].node == tabs.v[i].node) j++;
    st.v.add(SortPipe{nullptr, nullptr, nullptr});
    st.v[st.v.count - 1].pipe =
        rpc_pick_ftidx_data(tabs.v[i].node, 1, cols, 2, lob, x->voc_name, x->word_len, tabs.v, i, j - i, nullptr);
    i = j;
  }
  BldFtCtl ctl(x, x->parti_type != PARTI_NONE ? p * x->subparti_num + s : 0);
  ftidx_merge(st.v, ctl);
  st.stop();
}
