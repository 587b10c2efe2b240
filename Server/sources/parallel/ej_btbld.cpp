// The parallel B-tree build: see ej_btbld.h.
#include "parallel/ej_btbld.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "catalog/index.h"
#include "catalog/table.h"
#include "charset/cs_mb.h"
#include "executor/expr_build.h"
#include "executor/idx_build.h"
#include "executor/seqscan.h"
#include "executor/uscan.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/thd.h"
#include "parallel/collector.h"
#include "storage/block.h"
#include "storage/btidx.h"
#include "storage/btkey_sort.h"
#include "storage/btlet.h"
#include "storage/gstore_lookup.h"
#include "storage/record.h"
#include "storage/rpc_pipe.h"
#include "storage/spill.h"
#include "storage/srow.h"
#include "storage/tablespace.h"
#include "types/zpvar.h"

namespace {

// The row position in column n of a source row (0 when it is missing).
int64_t srow_pos(const SRow *r, int n) {
  int len = 0;
  const char *d = srow_col_if_set(r, n, &len);
  int64_t v = 0;
  if (d != nullptr && len == 8) std::memcpy(&v, d, 8);
  return v;
}

bool leaf_has_null(const char *row, int n) {
  for (int i = 0; i < n; i++)
    if (rd16(row, BT_LHDR + 2 * i) < 0) return true;
  return false;
}

}  // namespace

int btbld_cmp_srow(const uint16_t *types, int n, const SRow *a, const SRow *b) {
  if (a == nullptr || b == nullptr) return a == b ? 0 : (a == nullptr ? 1 : -1);
  for (int i = 0; i < n; i++) {
    int al = 0, bl = 0;
    const char *ad = srow_col_if_set(a, i, &al);
    const char *bd = srow_col_if_set(b, i, &bl);
    const int r = bt_cmp_val(types[i], ad, al, bd, bl);
    if (r != 0) return r < 0 ? -1 : 1;
  }
  const int64_t pa = srow_pos(a, n), pb = srow_pos(b, n);
  return pa < pb ? -1 : (pa > pb ? 1 : 0);
}

// ---- the build ejector ---------------------------------------------------------------

BtBldEj::BtBldEj(uint64_t q, uint16_t st, uint8_t l, Index *x, int p, int inputs, BtLetSink *s, bool check)
    : DataEj(EjCommon{q, st, 3, l, 0, 0, 0, 0, nullptr, PE{0, 0}, 0, nullptr, 0, nullptr, nullptr}),
      index(x),
      part(p),
      sink(s),
      let_limit(static_cast<int64_t>(blks_per_chunk()) * g_blk_size * 3 / 5),
      check_keys(check) {
  tag = TAG_BTBLD_EJ;
  make_inputs(inputs, 1);
  for (int i = 0; i < inputs; i++) {
    in_pipes[i].producers_left = 1;
    srcs.push_back(IdxSrc{i + 1, nullptr});
  }
}

BtBldEj::~BtBldEj() = default;

void BtBldEj::execute(char *) {
  build_index();
  end_eject();
}

// Contract: an open let of a failed build is broken off.
void BtBldEj::clear(char *ws) {
  if (let_open && sink != nullptr) sink->drop();
  let_open = false;
  DataEj::clear(ws);
}

// Contract: length 10 + 2n + the non-NULL key bytes, above the longest row
// a let takes raises 15 with that limit; the row position is the source's
// (column n); a NULL column gets the negated offset at which its bytes
// would begin. The row's header is decoded once for all its columns.
const char *BtBldEj::make_leaf(const IdxSrc &s) {
  const int n = index->key_num;
  SRowCols c;
  srow_cols_open(s.row, &c);
  constexpr int kKept = 32;  // columns whose bytes are kept from the first pass
  const char *col[kKept];
  int col_len[kKept];
  const bool few = n <= kKept;
  int len = BT_LHDR + 2 * n;
  for (int i = 0; i < n; i++) {
    int l = 0;
    const char *d = srow_cols_get(&c, i, &l);
    if (d != nullptr) len += l;
    if (few) {
      col[i] = d;
      col_len[i] = l;
    }
  }
  if (len > max_row_len) zp_raise(ZP_ERROR, ERR_IDX_DATA, max_row_len);
  if (row_buf.size() < static_cast<size_t>(len)) row_buf.resize(static_cast<size_t>(len));
  char *r = row_buf.data();
  irow_set_pos(r, static_cast<uint64_t>(s.pos));
  wr16(r, 8, len);
  int at = BT_LHDR + 2 * n;
  for (int i = 0; i < n; i++) {
    int l = 0;
    const char *d = few ? col[i] : srow_cols_get(&c, i, &l);
    if (few) l = col_len[i];
    if (d == nullptr) {
      wr16(r, BT_LHDR + 2 * i, -at);
      continue;
    }
    wr16(r, BT_LHDR + 2 * i, at);
    if (l > 0) std::memcpy(r + at, d, static_cast<size_t>(l));
    at += l;
  }
  return r;
}

// Contract: with images that tell keys apart on both rows, the images
// decide; otherwise the rows' compare.
void BtBldEj::check_dup(const char *cur, const IdxSrc &s) {
  const int n = index->key_num;
  const int len = irow_len(cur, BT_LHDR);
  if (!prev_buf.empty() && !leaf_has_null(cur, n)) {
    const bool equal = img_whole_key && s.has_img && prev_has_img
                           ? s.img == prev_img
                           : bt_cmp_row(prev_buf.data(), BT_LHDR, cur, BT_LHDR, index->key_types, n) == 0;
    if (equal) zp_raise(ZP_ERROR, ERR_DUP_VAL_ON_INDEX);
  }
  prev_buf.assign(cur, cur + len);
  prev_img = s.img;
  prev_has_img = s.has_img;
}

// Contract: the first row of every input is read (waiting for its
// producer); the inputs are ordered by their rows, then the head's row is
// merged and replaced by its next one until every input has ended. A key
// checked index raises 12 at the first row whose key equals the previous
// one's without a NULL column. The last let is closed.
void BtBldEj::build_index() {
  const int n = index->key_num;
  if (n > 0) {
    img_pack = bt_key_pack_of(index->key_types, n);
    img_kind = img_pack.cols > 0 ? BtKeyImg{} : bt_key_img_of(index->key_types[0]);
    img_kind.narrow = true;
    img_whole_key = img_pack.cols > 0 ? img_pack.cols == n : img_kind.whole && n == 1;
    img_text = img_pack.cols == 0 && img_kind.kind != 0 && img_kind.cs != nullptr;
  }
  max_row_len = btlet_max_row_len();
  // Images order the sources' heads and, for a key they cover whole, tell
  // a repeated key: a lone source of a build without the key check never
  // compares one.
  imgs_needed = srcs.size() > 1 || (check_keys && img_whole_key);
  for (IdxSrc &s : srcs) read_src(s);
  if (srcs.size() > 1)
    std::sort(srcs.begin(), srcs.end(), [&](const IdxSrc &a, const IdxSrc &b) { return cmp_srcs(a, b) < 0; });
  while (!srcs.empty() && srcs[0].row != nullptr) {
    const char *leaf = make_leaf(srcs[0]);
    if (check_keys) check_dup(leaf, srcs[0]);
    insert_irow(leaf);
    read_src(srcs[0]);
    if (srcs.size() > 1) sort_idx_srcs();
  }
  flush();
}

// Contract: a row whose first key column has no image (a text its image
// refuses), or with a NULL among the packed columns, is compared by its
// columns alone; no row has one when no image is needed. The row's
// position is read here, once.
void BtBldEj::read_src(IdxSrc &s) {
  s.row = get_srow(s.input);
  s.has_img = false;
  if (s.row == nullptr) return;
  s.pos = srow_pos(s.row, index->key_num);
  if (!imgs_needed) return;
  if (img_pack.cols > 0) {
    BtKeyVal vals[BtKeyPack::kMaxCols];
    for (int c = 0; c < img_pack.cols; c++) {
      vals[c].len = 0;
      vals[c].v = srow_col_if_set(s.row, c, &vals[c].len);
    }
    s.has_img = bt_key_pack(img_pack, vals, &s.img);
    return;
  }
  if (img_kind.kind == 0) return;
  int len = 0;
  const char *v = srow_col_if_set(s.row, 0, &len);
  if (img_text && v != nullptr) keep_skip(s, v, len);
  s.has_img = bt_key_img(img_kind, v, v != nullptr ? len : 0, &s.img);
}

// Contract: the first text sets the skip to all its whole characters (its
// trailing NUL bytes cut, as the image cuts them); a later text that does
// not begin with the skip's bytes shrinks it to the whole characters both
// share, and the other sources' heads get their images again under the
// new skip, so that every image compared was taken with the same skip
// over texts that all hold its bytes.
void BtBldEj::keep_skip(const IdxSrc &s, const char *v, int len) {
  while (len > 0 && v[len - 1] == 0) --len;
  const auto tlen = static_cast<size_t>(len > 0 ? len : 0);
  const auto *u = reinterpret_cast<const uchar *>(v);
  if (!skip_set) {
    skip_set = true;
    img_kind.skip = tlen > 0 ? zp_utf8_whole_prefix(img_kind.cs, u, tlen) : 0;
    skip_ref.assign(v, v + img_kind.skip);
    return;
  }
  const size_t skip = img_kind.skip;
  if (skip == 0 || (tlen >= skip && std::memcmp(v, skip_ref.data(), skip) == 0)) return;
  size_t c = 0;
  const size_t m = std::min(skip, tlen);
  while (c < m && skip_ref[c] == v[c]) c++;
  img_kind.skip = c > 0 ? zp_utf8_whole_prefix(img_kind.cs, reinterpret_cast<const uchar *>(skip_ref.data()), c) : 0;
  skip_ref.resize(img_kind.skip);
  for (IdxSrc &o : srcs) {
    if (&o == &s || o.row == nullptr) continue;
    int ol = 0;
    const char *ov = srow_col_if_set(o.row, 0, &ol);
    o.has_img = bt_key_img(img_kind, ov, ov != nullptr ? ol : 0, &o.img);
  }
}

// Contract: two rows with images that differ are ordered by them (an image
// never orders two rows against their compare); otherwise, or with images
// that tell keys apart (equal keys: the positions decide), as
// btbld_cmp_srow. A null row is above every row.
int BtBldEj::cmp_srcs(const IdxSrc &a, const IdxSrc &b) const {
  if (a.row == nullptr || b.row == nullptr) return a.row == b.row ? 0 : (a.row == nullptr ? 1 : -1);
  const int n = index->key_num;
  if (a.has_img && b.has_img) {
    if (a.img != b.img) return a.img < b.img ? -1 : 1;
    if (img_whole_key) return a.pos < b.pos ? -1 : (a.pos > b.pos ? 1 : 0);
  }
  SRowCols ac, bc;
  srow_cols_open(a.row, &ac);
  srow_cols_open(b.row, &bc);
  for (int i = 0; i < n; i++) {
    int al = 0, bl = 0;
    const char *ad = srow_cols_get(&ac, i, &al);
    const char *bd = srow_cols_get(&bc, i, &bl);
    const int r = bt_cmp_val(index->key_types[i], ad, al, bd, bl);
    if (r != 0) return r < 0 ? -1 : 1;
  }
  return a.pos < b.pos ? -1 : (a.pos > b.pos ? 1 : 0);
}

// Contract: elements 1 .. c - 1 are in order. A head not above element 1
// stays (a single comparison); otherwise the head is re-inserted behind the
// last element not above it (binary search), an ended input behind all.
void BtBldEj::sort_idx_srcs() {
  const size_t c = srcs.size();
  IdxSrc head = srcs[0];
  if (head.row != nullptr && (srcs[1].row == nullptr || cmp_srcs(head, srcs[1]) <= 0)) return;
  size_t low = 1, high = c;  // the first element above head lies in [low, high]
  while (low < high) {
    const size_t mid = (low + high) / 2;
    if (cmp_srcs(srcs[mid], head) > 0)
      high = mid;
    else
      low = mid + 1;
  }
  for (size_t i = 1; i < low; i++) srcs[i - 1] = srcs[i];
  srcs[low - 1] = head;
}

// Contract: the check precedes the row, so a let may pass its limit by its
// last row: a let holding let_limit bytes or more is closed first. A new let
// is the partition's first (its sentinel counts 16 bytes) while no row has
// been inserted, else one that begins at this row's key.
void BtBldEj::insert_irow(const char *row) {
  const int len = irow_len(row, BT_LHDR);
  if (let_open && let_bytes >= let_limit) flush();
  if (!let_open) {
    const bool first = rows_inserted == 0;
    sink->open(first, row);
    let_open = true;
    let_bytes = first ? BT_LEAF_SENTINEL_LEN + 4 : 0;
  }
  sink->send(row, len);
  let_bytes += len + 4;
  rows_inserted++;
}

void BtBldEj::flush() {
  if (!let_open) return;
  let_open = false;
  let_bytes = 0;
  sink->close();
}

// ---- the index-source worker -----------------------------------------------------------

BtISrcEj::BtISrcEj(const EjCommon &c, Index *x, Table *t, int n, const uint32_t *stores)
    : DataEj(c), index(x), table(t), sto_num(n) {
  tag = TAG_BTISRC_EJ;
  sto_nos = static_cast<uint32_t *>(mc_alloc0(curr_mem(), sizeof(uint32_t) * static_cast<size_t>(n + 1)));
  for (int i = 0; i < n; i++) sto_nos[i] = stores[i];
}

BtISrcEj::BtISrcEj(const EjCommon &c, VFile *file) : DataEj(c), spill(file) { tag = TAG_BTISRC_EJ; }

BtISrcEj::~BtISrcEj() {
  if (spill == nullptr) return;
  try {
    delete_vfile(spill);
  } catch (const ZPEx &) {
    // A destructor cannot raise: the file's stores stay behind, as after a
    // failed drop at a request's end.
  }
  spill = nullptr;
}

// Contract: sends every record of the spill file, from its start and in
// file order, as one row each, then deletes the file (also when it held no
// rows) and ends the output. A stop request is looked at every 256 rows.
void BtISrcEj::replay() {
  ZPVar v{};
  struct Free {
    ZPVar *v;
    ~Free() { var_free(v); }
  } free_val{&v};
  vf_seek(spill, 0, 0);
  int64_t rows_out = 0;
  while (vf_read_row1(spill, &v)) {
    if ((++rows_out & 255) == 0) check_stop();
    eject_data(0, var_data(&v), static_cast<int>(v.len));
  }
  VFile *f = spill;
  spill = nullptr;
  delete_vfile(f);
  end_eject();
  trace_end(rows_out);
}

namespace {

// The memory tag of an index-source worker's arena.
constexpr int kSrcArenaTag = 112;

// The storage walker of visible rows over local stores, built in a
// workspace of its own, as the serial index-source scan reads (a row whose
// writer is not visible gives its before image, a deleted row whose
// deleter is not visible stays). Output cells: the row position, then the
// given columns.
class SrcWalker {
 public:
  SrcWalker(MemCtx *ctx, Eval **outs, int n) {
    int32_t saved = ws_counter();
    set_ws_counter(0);
    try {
      scan_ = new (mc_alloc0(ctx, sizeof(UISrcScan))) UISrcScan(outs, n, nullptr);
    } catch (...) {
      set_ws_counter(saved);
      throw;
    }
    const int32_t len = ws_counter();
    set_ws_counter(saved);
    ws_ = static_cast<char *>(mc_alloc0(ctx, static_cast<size_t>(len) + 8));
    scan_->init(ws_);
  }
  ~SrcWalker() {
    scan_->stop(ws_);
    scan_->clean(ws_);
    scan_->~UISrcScan();
  }
  SrcWalker(const SrcWalker &) = delete;
  SrcWalker &operator=(const SrcWalker &) = delete;

  // Calls fn(cells) for every row of local store sto.
  template <class Fn>
  void each_row(uint32_t sto, Fn fn) {
    UScanState *u = scan_->st(ws_);
    u->node = static_cast<uint16_t>(my_node_id);
    u->store_no = sto;
    if (scan_->begin(ws_))
      while (scan_->next(ws_)) fn(u->targets);
    scan_->stop(ws_);
  }

 private:
  UISrcScan *scan_ = nullptr;
  char *ws_ = nullptr;
};

}  // namespace

// Contract: every visible row of the listed stores (a store that is gone is
// passed over by the walker) becomes its leaf row as the row-by-row build
// makes it (15 above def_index_row_length); the rows are sorted into index
// order (key, then row position) and each is sent as the SRow of its key
// values and its position. A stop is looked for every 256 rows.
void BtISrcEj::execute(char *) {
  if (spill != nullptr) {
    replay();
    return;
  }
  // The rows live in an arena of this worker's own that takes large blocks
  // from the ejector's memory: a piece per row from the shared task memory
  // would serialise the workers on its mutex.
  BinMem *arena = create_bin_mem(mem, 1u << 20, false, kSrcArenaTag);
  struct Free {
    BinMem *m;
    ~Free() { destroy_mem_ctx(&m->head); }
  } free_mem{arena};
  MemCtx *ctx = &arena->head;
  Index *x = index;
  Table *t = table;
  const int n = x->key_num;
  int16_t cols[256];
  const int cn = std::min(btidx_build_cols(x, cols, 256), 256);
  auto **outs = static_cast<Eval **>(mc_alloc0(ctx, sizeof(Eval *) * static_cast<size_t>(cn + 1)));
  outs[0] = make_field_val(ctx, t, -3, 0, 0);  // the row position
  for (int i = 0; i < cn; i++) outs[i + 1] = make_field_val(ctx, t, cols[i], 0, 0);
  Record *rec = make_record(ctx, t->field_num);
  rec->col_num = static_cast<int16_t>(t->field_num);
  std::vector<BtLRow *> rows;
  BtRowRegion region(ctx);
  uint32_t seen = 0;
  {
    CurrMemScope scope(ctx);
    SrcWalker walker(ctx, outs, cn + 1);
    for (int s = 0; s < sto_num; s++) {
      walker.each_row(sto_nos[s], [&](ZPVar *cells) {
        if ((++seen & 255u) == 0) check_stop();
        int64_t pos = 0;
        std::memcpy(&pos, var_data(&cells[0]), sizeof pos);
        for (int i = 0; i < cn; i++) std::memcpy(static_cast<void *>(&rec->cols[cols[i]]), &cells[i + 1], sizeof(ZPVar));
        rows.push_back(make_bt_irow(x, rec, pos, region));
      });
      check_stop();
    }
  }
  bt_sort_leaf_rows(reinterpret_cast<char **>(rows.data()), rows.size(), x->key_types, n);
  std::vector<ZPVar> vals(static_cast<size_t>(n + 1));
  std::vector<char> buf(4096);
  CurrMemScope scope(ctx);  // a row too long for buf is built in the arena
  // The sorted rows lie in the arena in scan order: each is fetched ahead
  // of its turn, or nearly every row would wait for memory.
  constexpr size_t kAhead = 16;
  for (size_t at = 0; at < rows.size(); at++) {
    if (at + kAhead < rows.size()) {
      const char *p = reinterpret_cast<const char *>(rows[at + kAhead]);
      __builtin_prefetch(p);
      __builtin_prefetch(p + 48);
    }
    if ((++seen & 255u) == 0) check_stop();
    const char *r = reinterpret_cast<const char *>(rows[at]);
    for (int i = 0; i < n; i++) {
      ZPVar &v = vals[static_cast<size_t>(i)];
      v = ZPVar{};
      int l = 0;
      const char *d = irow_col(r, BT_LHDR, n, i, &l);
      if (d == nullptr) continue;
      v.flags = VAR_NOTNULL | VAR_BYPTR;
      v.len = static_cast<uint32_t>(l);
      v.val.ptr = const_cast<char *>(d);
    }
    ZPVar &pv = vals[static_cast<size_t>(n)];
    pv = ZPVar{};
    pv.flags = VAR_NOTNULL;
    pv.len = 8;
    pv.val.i8 = static_cast<int64_t>(irow_pos(r));
    int len = static_cast<int>(buf.size());
    const SRow *row = make_srow(vals.data(), n + 1, buf.data(), len);
    eject_data(0, row, len);
    if (reinterpret_cast<const char *>(row) != buf.data()) mc_free(const_cast<SRow *>(row));
    rows_out++;
  }
  end_eject();
  trace_end(rows_out);
}

void rpc_cre_isrc_scan_ej(uint64_t qid, uint8_t lpu, uint8_t cons_lpu, int input_no, Index *x, Table *t,
                          int sto_num, const uint32_t *stores) {
  const PE cons{static_cast<uint16_t>(my_node_id), cons_lpu};
  EjCommon c{qid,     1, 2,       lpu, static_cast<uint16_t>(input_no), 0, 0, 1, &cons, cons, 0, nullptr, 0,
             nullptr, nullptr};
  auto *ej = new_ejector<BtISrcEj>(c, x, t, sto_num, stores);
  reg_ejector(ej);
  on_fire_ejector(qid, ej->step, ej->lpu);
}

void rpc_cre_isrc_replay_ej(uint64_t qid, uint8_t lpu, uint8_t cons_lpu, int input_no, VFile *spill) {
  vf_detach(spill);
  BtISrcEj *ej;
  try {
    const PE cons{static_cast<uint16_t>(my_node_id), cons_lpu};
    EjCommon c{qid,     1, 2,       lpu, static_cast<uint16_t>(input_no), 0, 0, 1, &cons, cons, 0, nullptr, 0,
               nullptr, nullptr};
    ej = new_ejector<BtISrcEj>(c, spill);
  } catch (...) {
    delete_vfile(spill);
    throw;
  }
  reg_ejector(ej);
  on_fire_ejector(qid, ej->step, ej->lpu);
}

// ---- the build of one partition -----------------------------------------------------------

namespace {

// The lets of the build written by the let build service with redo: the
// first is the partition's head store, every further one a store appended
// at the chain's tail.
class BtLetWriter : public BtLetSink {
 public:
  BtLetWriter(Index *x, int part) : x_(x), part_(part) {}
  ~BtLetWriter() override { drop(); }
  void open(bool first, const char *row) override { let_ = btidx_let_open(x_, part_, row, first, true); }
  void send(const char *row, int len) override { btidx_let_send(let_, row, len); }
  void close() override {
    BtBulkLet *l = let_;
    let_ = nullptr;
    btidx_let_close(x_, part_, l);
  }
  void drop() override {
    btidx_let_drop(let_);
    let_ = nullptr;
  }

 private:
  Index *x_;
  int part_;
  BtBulkLet *let_ = nullptr;
};

// The local stores of flat table partitions first .. last (last -1: to the
// end), chain after chain on their major copies; copies on another node
// are not read here.
std::vector<uint32_t> parti_stores(Table *t, int first, int last) {
  const int pn = t->parti_type != 0 && t->parti_num > 0 ? t->parti_num : 1;
  const int sn = t->subparti_type != 0 && t->subparti_num > 0 ? t->subparti_num : 1;
  const int end = last < 0 ? pn * sn - 1 : std::min(last, pn * sn - 1);
  std::vector<uint32_t> out;
  for (int e = std::max(first, 0); e <= end; e++) {
    for (uint32_t g = t->gsto_nos != nullptr ? t->gsto_nos[e] : t->gsto_no; g != 0; g = get_next_gstore(g, nullptr)) {
      uint16_t node = 0;
      uint32_t sto = 0;
      tabscan_copy.major(g, node, sto);
      if (node == static_cast<uint16_t>(my_node_id)) out.push_back(sto);
    }
  }
  return out;
}

}  // namespace

// Contract: see ej_btbld.h. The build ejector is registered for the whole
// build (started, so no message queues it as a task) and merges on this
// thread. On any failure it leaves the registry first, then every source
// still running is cancelled and waited for, the open let broken off, and
// the error passes on; the caller drops the written lets with the index.
int64_t btbld_build_parti(Index *x, Table *t, int part, int first, int last, int source_degree) {
  const std::vector<uint32_t> stores = parti_stores(t, first, last);
  const int m = static_cast<int>(stores.size());
  if (m == 0) return 0;
  int k = std::min(std::max(source_degree, 1), std::min(m, 255));
  const uint64_t qid = ej_next_qid();
  const bool check = (x->is_primary || x->is_unique) && x->valid == IDX_VALID;
  RpcReqReuse reuse;  // the lets' streams share one buffer
  BtLetWriter sink(x, part);
  BtBldEj *b = new_ejector<BtBldEj>(qid, 2, static_cast<uint8_t>(0), x, part, k, &sink, check);
  b->started = 1;
  reg_ejector(b);
  bool registered = true;
  try {
    const int each = m / k;
    for (int i = 0; i < k; i++) {
      const int from = i * each, count = i + 1 < k ? each : m - from;
      rpc_cre_isrc_scan_ej(qid, static_cast<uint8_t>(i + 1), 0, i + 1, x, t, count, stores.data() + from);
    }
    b->build_index();
  } catch (...) {
    ThdErrSave saved(curr_thd());
    unreg_ejector(b);
    registered = false;
    cancel_query_ejectors(qid);
    delete_ejector(b);
    saved.restore(curr_thd());
    throw;
  }
  if (registered) unreg_ejector(b);
  const int64_t rows = b->rows_inserted;
  delete_ejector(b);
  return rows;
}
