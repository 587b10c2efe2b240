// ORDER BY and window ejectors: see ej_order.h.
#include "parallel/ej_order.h"

#include <cstdio>
#include <cstring>

#include "executor/cmpitem.h"
#include "executor/hashtab.h"
#include "executor/topheap.h"
#include "executor/workspace.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "parallel/ej_eval.h"
#include "parallel/ej_ops.h"
#include "storage/expr_iface.h"
#include "storage/srow.h"
#include "types/zpvar.h"

namespace {

// The thread's two current input rows, put back at the end of a scope.
struct InputRowsScope {
  Thd *t;
  const SRow *a, *b;
  InputRowsScope() : t(curr_thd()), a(t->input_row1), b(t->input_row2) {}
  ~InputRowsScope() {
    t->input_row1 = a;
    t->input_row2 = b;
  }
  InputRowsScope(const InputRowsScope &) = delete;
  InputRowsScope &operator=(const InputRowsScope &) = delete;
};

enum : int { ORDER_EJ_TOP_MAX = 65536 };  // a larger bound sorts every row, as the serial sort does

}  // namespace

// ---- OrderEj ----------------------------------------------------------------------

OrderEj::OrderEj(const EjCommon &c, const CmpItem *chain, bool dist, bool flag, int ties_num, int top_num,
                 int producers, int k)
    : DataEj(c),
      items(cmp_items_copy(curr_mem(), chain)),
      ties(ties_num > 0 ? ties_num : 0),
      top(top_num > 0 ? top_num : 0),
      distinct(dist),
      sort_flag(flag),
      kind(static_cast<uint32_t>(k)) {
  tag = TAG_ORDER_EJ;
  if (kind == ORDER_EJ_MERGE) {
    const int f = producers > 0 ? producers : 0;
    make_inputs(f, 1);
    for (int i = 0; i < f; i++) in_pipes[i].producers_left = 1;
    srcs = static_cast<OrderSrc *>(mc_alloc0(curr_mem(), sizeof(OrderSrc) * static_cast<size_t>(f + 1)));
    src_num = f;
    for (int i = 0; i < f; i++) srcs[i].pipe = i + 1;
  } else {
    make_inputs(1, producers);
    in.collect(out_exprs, out_expr_num, nullptr);
  }
  for (int j = 0; j < out_expr_num && !canon; j++)
    canon = out_exprs != nullptr && out_exprs[j] != nullptr && key_type_canon(out_exprs[j]->type);
}

bool OrderEj::check_ties(const SRow *row) const { return prev != nullptr && srow_compare(row, prev, items) == 0; }

// Contract: the rule of the external sort that orders the runs (its compare
// list and NULL placement), so the merge and the sort never disagree; a
// source without a row after every source with one.
int OrderEj::src_cmp(const OrderSrc &a, const OrderSrc &b) {
  if (a.row == nullptr || b.row == nullptr) return a.row == nullptr ? (b.row == nullptr ? 0 : 1) : -1;
  if (items == nullptr) return 0;
  return sort_cmp_items(sort, reinterpret_cast<const char *>(a.row), reinterpret_cast<const char *>(b.row));
}

// Contract: sources 1 .. src_num - 1 are in order; the head moves to its
// place among them: before the first one ordered after it (one ordered
// equal to it stays before it, so the head keeps delivering while its rows
// tie with the next source's).
void OrderEj::sort_order_srcs() {
  if (src_num < 2) return;
  if (srcs[0].row != nullptr && (srcs[1].row == nullptr || src_cmp(srcs[0], srcs[1]) <= 0)) return;
  const OrderSrc head = srcs[0];
  int lo = 1, hi = src_num;  // the place lies in [lo, hi]: the first element ordered after head
  if (head.row == nullptr) {
    lo = src_num;
  } else {
    lo = 2;  // element 1 is ordered before head
    while (lo < hi) {
      const int mid = lo + (hi - lo) / 2;
      if (src_cmp(srcs[mid], head) <= 0) lo = mid + 1;
      else hi = mid;
    }
  }
  for (int i = 0; i + 1 < lo; i++) srcs[i] = srcs[i + 1];
  srcs[lo - 1] = head;
}

// Contract: the output rules over one row in order: DISTINCT drops a row
// equal to the one written before it (its image, or its columns' key bytes
// where a column's type has several images of one value), without counting
// it; past ties rows written, a row that does not tie with the last one
// ends the output (the input is still read). A written row goes out
// unchanged, with itself as the thread's current rows.
void OrderEj::output(char *ws, const SRow *row) {
  if (ended) return;
  const int len = srow_len(row);
  if (distinct && prev != nullptr) {
    const bool same = canon ? ej_rows_agree(row, prev, out_expr_num, out_exprs)
                            : len == srow_len(prev) && std::memcmp(row, prev, static_cast<size_t>(len)) == 0;
    if (same) return;
  }
  counted++;
  if (ties > 0 && prev != nullptr && counted > ties && !check_ties(row)) {
    ended = true;
    return;
  }
  {
    InputRowsScope rows;
    rows.t->input_row1 = rows.t->input_row2 = row;
    eject_srow(ws, row, len);
  }
  if (distinct || ties > 0) {
    if (len > prev_cap) {
      if (prev != nullptr) mc_free(prev);
      prev = nullptr;
      prev = static_cast<SRow *>(mc_alloc(curr_mem(), static_cast<size_t>(len)));
      prev_cap = len;
    }
    std::memcpy(prev, row, static_cast<size_t>(len));
  }
}

// Contract: kind 1's input starts: an empty sort under the chain, and, with
// a top bound (and neither DISTINCT nor ties), a bounded heap in front of
// it; nothing is counted or written yet.
void OrderEj::begin_input() {
  sort = create_sort(curr_mem(), SORT_KIND_SROW, sort_flag);
  sort->cmp = cmp_items_copy(curr_mem(), items);
  counted = 0;
  ended = false;
  vals = values_alloc(out_expr_num);
  heap_on = top > 0 && top <= ORDER_EJ_TOP_MAX && items != nullptr && !distinct && ties == 0;
  if (heap_on) top_heap_init(&heap, sort, top);
  in_heap = heap_on;
  fed = true;
}

// Contract: one input row, decoded for the values' operators (or, chained
// behind a scan worker, read in that worker's values of it), gives one row
// of the out_exprs values to the heap, or to the sort once the heap outgrew
// its memory (its rows and every later one then go to the sort).
void OrderEj::take_row(char *ws, const SRow *row) {
  in.bind_from(ws, row, chain_vals, chain_val_num);
  for (int i = 0; i < out_expr_num; i++) {
    var_set_null(&vals[i]);
    compute_expr(out_exprs[i], &vals[i], ws);
  }
  if (!in_heap) {
    sort_add_srow(sort, vals, out_expr_num);
  } else if (!top_heap_offer(&heap, vals, out_expr_num)) {
    top_heap_drain(&heap, sort);
    in_heap = false;
  }
}

// The heap's rows go to the sort; the input side is given back.
void OrderEj::end_input() {
  if (in_heap) top_heap_drain(&heap, sort);
  in_heap = false;
  release_input();
}

void OrderEj::release_input() {
  if (heap_on) top_heap_free(&heap);
  heap_on = in_heap = false;
  if (vals != nullptr) values_free(vals, out_expr_num);
  vals = nullptr;
}

// Contract: the sorted rows go through the output rules, then the output
// ends once and the sort is dropped.
int OrderEj::write_sorted(char *ws) {
  do_sort(sort);
  sort_begin(sort);
  uint32_t seen = 0;
  while (!ended) {
    const auto *row = reinterpret_cast<const SRow *>(sort_next_row(sort));
    if (row == nullptr) break;
    if ((++seen & 255u) == 0) check_stop();
    output(ws, row);
  }
  const int n = end_eject();
  delete_sort(sort);
  sort = nullptr;
  fed = false;
  trace_end(rows_out);
  return n;
}

void OrderEj::chain_proc(char *ws, const SRow *row, int) {
  CurrMemScope scope(mem);
  if (!fed) begin_input();
  chain_ws = ws;
  InputRowsScope rows;
  rows.t->input_row2 = row;
  take_row(ws, row);
}

// Contract: only with the heap in use and full; the values are the worker's
// own cells of the columns (viewed, not copied), checked and compared as
// top_heap_offer checks and compares them, so a row dropped here is one
// take_row would have dropped, with the same errors.
bool OrderEj::chain_drops(char *) {
  if (!fed || !in_heap || heap.num < heap.cap || chain_vals == nullptr) return false;
  if (!drop_checked) {
    drop_checked = true;
    CurrMemScope scope(mem);
    auto *cols = static_cast<int32_t *>(mc_alloc0(curr_mem(), sizeof(int32_t) * static_cast<size_t>(out_expr_num + 1)));
    bool all = out_expr_num > 0;
    for (int i = 0; all && i < out_expr_num; i++) {
      cols[i] = in.direct_col(out_exprs[i]);
      if (cols[i] < 0 || cols[i] >= chain_val_num) all = false;
    }
    if (!all) {
      mc_free(cols);
      return false;
    }
    drop_cols = cols;
    drop_same = true;
    for (int i = 0; i < out_expr_num; i++) drop_same = drop_same && cols[i] == i;
    if (!drop_same)
      drop_view = static_cast<ZPVar *>(mc_alloc0(curr_mem(), sizeof(ZPVar) * static_cast<size_t>(out_expr_num + 1)));
  }
  if (drop_cols == nullptr) return false;
  // Values that are the worker's first columns in order are read in place.
  if (drop_same) return top_heap_drops(&heap, const_cast<ZPVar *>(chain_vals), out_expr_num);
  for (int i = 0; i < out_expr_num; i++) drop_view[i] = chain_vals[drop_cols[i]];
  return top_heap_drops(&heap, drop_view, out_expr_num);
}

int OrderEj::chain_over() {
  CurrMemScope scope(mem);
  if (!fed) begin_input();
  end_input();
  return write_sorted(chain_ws);
}

void OrderEj::execute(char *ws) {
  CurrMemScope scope(mem);
  counted = 0;
  ended = false;
  if (kind != ORDER_EJ_SORT && kind != ORDER_EJ_MERGE) {
    // Its consumers still see the end of its output rather than wait.
    std::printf("OrderEj type:%u error\r\n", kind);
    end_eject();
    return;
  }
  if (kind == ORDER_EJ_SORT) {
    begin_input();
    {
      InputRowsScope rows;
      uint32_t seen = 0;
      for (;;) {
        const SRow *row = get_srow(1);
        if (row == nullptr) break;
        if ((++seen & 255u) == 0) check_stop();
        rows.t->input_row2 = row;
        take_row(ws, row);
      }
    }
    end_input();
    write_sorted(ws);
    return;
  }
  sort = create_sort(curr_mem(), SORT_KIND_SROW, sort_flag);
  sort->cmp = cmp_items_copy(curr_mem(), items);
  for (int i = 0; i < src_num; i++) srcs[i].row = get_srow(srcs[i].pipe);
  // Few sources: an insertion sort by their first rows (equal ones keep
  // their pipe order).
  for (int i = 1; i < src_num; i++) {
    const OrderSrc s = srcs[i];
    int j = i;
    while (j > 0 && src_cmp(srcs[j - 1], s) > 0) {
      srcs[j] = srcs[j - 1];
      j--;
    }
    srcs[j] = s;
  }
  uint32_t seen = 0;
  while (src_num > 0 && srcs[0].row != nullptr) {
    if ((++seen & 255u) == 0) check_stop();
    output(ws, srcs[0].row);
    srcs[0].row = get_srow(srcs[0].pipe);
    sort_order_srcs();
  }
  end_eject();
  delete_sort(sort);
  sort = nullptr;
  trace_end(rows_out);
}

void OrderEj::clear(char *ws) {
  release_input();
  fed = false;
  if (sort != nullptr) {
    cleanup_sort(sort);
    delete_sort(sort);
    sort = nullptr;
  }
  if (prev != nullptr) mc_free(prev);
  prev = nullptr;
  prev_cap = 0;
  in.release();
  DataEj::clear(ws);
}

// ---- WindowEj ---------------------------------------------------------------------

namespace {

int32_t wej_row_no(const SRow *row) {
  int len = 0;
  const char *p = srow_col(row, 0, &len);
  int32_t r = 0;
  std::memcpy(&r, p, sizeof r);
  return r;
}

void wej_set_int(ZPVar *v, int32_t x) {
  var_set_bytes(v, &x, sizeof x);
  v->flags |= VAR_NOTNULL;
}

// out a borrowed copy of src (what an operator column gives over its cell):
// its value, NULL or not, owning nothing; what out owned is released first.
inline void wej_borrow(ZPVar *out, const ZPVar *src) {
  if (out->flags2 & VAR2_OWNS_OBJ) var_clear(out);
  out->len = src->len;
  out->flags = src->flags;
  out->flags2 = static_cast<uint8_t>(src->flags2 & ~VAR2_OWNS_OBJ);
  out->val = src->val;
}

// Contract: the row window_row_make builds from the cells decoding gives
// (a NULL column, or one the row lacks, a NULL of no bytes): with with_no
// the row number r first, then columns cols[0 .. m - 1] of the input row
// rc was opened on, written into the pool straight from its bytes. Null,
// with nothing taken from the pool, when the row would not be one of
// plain cells in one-byte slots (more than SROW_PLAIN_MAX_COLS values or
// over 255 data bytes): the caller builds it from decoded cells then.
SRow *wej_row_from(WRowPool *pool, const SRowCols &rc, bool with_no, int32_t r, const int32_t *cols, int m) {
  const int n = m + (with_no ? 1 : 0);
  if (n < 1 || n > SROW_PLAIN_MAX_COLS) return nullptr;
  const char *from[SROW_PLAIN_MAX_COLS];
  int lens[SROW_PLAIN_MAX_COLS];
  int data = with_no ? 4 : 0;
  for (int i = 0; i < m; i++) {
    int len = 0;
    from[i] = srow_cols_get(&rc, cols[i], &len);
    lens[i] = from[i] != nullptr ? len : 0;
    data += lens[i];
  }
  if (data > 255) return nullptr;
  const int nb = (n + 7) / 8;
  const int total = 2 + nb + n + data + (data == 0 ? 1 : 0);
  auto *p = reinterpret_cast<uint8_t *>(window_row_room(pool, static_cast<uint32_t>(total)));
  p[0] = static_cast<uint8_t>((n & 3) << 6);  // one-byte slots, n below 1024
  p[1] = static_cast<uint8_t>(n >> 2);
  uint8_t *nulls = p + 2;
  for (int b = 0; b < nb; b++) nulls[b] = 0;
  uint8_t *slots = nulls + nb;
  slots[0] = static_cast<uint8_t>(data);
  char *const base = reinterpret_cast<char *>(slots + n);
  char *cur = base;
  int at = 0;
  if (with_no) {
    std::memcpy(cur, &r, 4);
    cur += 4;
    at = 1;
  }
  for (int i = 0; i < m; i++, at++) {
    if (at > 0) slots[at] = static_cast<uint8_t>(cur - base);
    if (from[i] == nullptr) {
      nulls[at >> 3] = static_cast<uint8_t>(nulls[at >> 3] | (1u << (at & 7)));
      continue;
    }
    // The usual integer widths by one fixed-size move each.
    const int l = lens[i];
    if (l == 8) std::memcpy(cur, from[i], 8);
    else if (l == 4) std::memcpy(cur, from[i], 4);
    else std::memcpy(cur, from[i], static_cast<size_t>(l));
    cur += l;
  }
  if (data == 0) *cur = 0;
  return reinterpret_cast<SRow *>(p);
}

// True when some node of e reads an operator's column (or is of a kind
// whose children the walk does not know).
signed char wej_reads_cols(Eval *e, void *, void *) {
  if (e == nullptr) return -1;
  return e->tag == T_EvScanData || !ej_walk_known(e->tag) ? 1 : -1;
}

}  // namespace

namespace {
// The window groups with this worker's own copies of the expressions it
// evaluates (keys, arguments, defaults, frame bounds); the compare items,
// aggregates and constant extra arguments stay shared, read only.
WindGrp *wej_own_groups(const WindGrp *gs, int gn) {
  auto *own = static_cast<WindGrp *>(mc_alloc0(curr_mem(), sizeof(WindGrp) * static_cast<size_t>(gn + 1)));
  for (int g = 0; g < gn; g++) {
    own[g] = gs[g];
    own[g].exprs = dup_evals(curr_mem(), gs[g].exprs, gs[g].expr_num);
    const int fn = gs[g].func_num;
    own[g].funcs = static_cast<WindFun *>(mc_alloc0(curr_mem(), sizeof(WindFun) * static_cast<size_t>(fn + 1)));
    for (int f = 0; f < fn; f++) {
      own[g].funcs[f] = gs[g].funcs[f];
      own[g].funcs[f].start_bound = dup_eval(curr_mem(), gs[g].funcs[f].start_bound);
      own[g].funcs[f].end_bound = dup_eval(curr_mem(), gs[g].funcs[f].end_bound);
    }
  }
  return own;
}
}  // namespace

WindowEj::WindowEj(const EjCommon &c, int pn, Eval **pe, int gn, WindGrp *gs, int producers)
    : DataEj(c),
      pass_num(pn),
      pass_exprs(dup_evals(curr_mem(), pe, pn)),
      grp_num(gn),
      groups(wej_own_groups(gs, gn)) {
  tag = TAG_WINDOW_EJ;
  make_inputs(1, producers);
  // One walk over every expression that reads the input rows.
  int n = pass_num;
  for (int g = 0; g < grp_num; g++) n += groups[g].expr_num;
  auto **all = static_cast<Eval **>(mc_alloc0(curr_mem(), sizeof(Eval *) * static_cast<size_t>(n + 1)));
  int k = 0;
  for (int j = 0; j < pass_num; j++) all[k++] = pass_exprs[j];
  for (int g = 0; g < grp_num; g++)
    for (int j = 0; j < groups[g].expr_num; j++) all[k++] = groups[g].exprs[j];
  in.collect(all, k, nullptr);
  if (k > 0) {
    in_cols = static_cast<int32_t *>(mc_alloc0(curr_mem(), sizeof(int32_t) * static_cast<size_t>(k)));
    for (int i = 0; i < k && in_cols != nullptr; i++) {
      in_cols[i] = in.direct_col(all[i]);
      if (in_cols[i] < 0 || in_cols[i] >= in.cell_num) {
        mc_free(in_cols);
        in_cols = nullptr;
      }
    }
  }
  mc_free(all);
  // The rows are built from the input rows' bytes when every value they
  // hold is a plain column and nothing else evaluated reads the input (a
  // frame bound that did would see no decoded row).
  direct_rows = in_cols != nullptr;
  for (int g = 0; g < grp_num && direct_rows; g++)
    for (int f = 0; f < groups[g].func_num && direct_rows; f++) {
      Eval *b[2] = {groups[g].funcs[f].start_bound, groups[g].funcs[f].end_bound};
      for (Eval *e : b)
        if (e != nullptr && ej_walk_eval(e, wej_reads_cols, nullptr) >= 0) direct_rows = false;
    }
}

void WindowEj::release_rows() {
  window_rows_free(&base_pool, base_rows);
  if (grps != nullptr) {
    for (int g = 0; g < grp_num; g++) {
      window_rows_free(&grps[g].key_pool, grps[g].keys);
      window_rows_free(&grps[g].res_pool, grps[g].results);
      window_free_marks(&grps[g]);
    }
    mc_free(grps);
    grps = nullptr;
  }
  row_num = 0;
}

// Contract: as the serial operator computes a group: the sorted key rows in
// order, a new partition after the end of the current one resetting the
// function workspaces; per function its frame, then its value; the result
// row (input row number, then the values) appended with one group, else put
// in the slot of its input row number.
void WindowEj::process_wind_grp(char *ws, int g) {
  WindGrp *grp = &groups[g];
  WGrpWksp *w = &grps[g];
  const int fn = grp->func_num;
  ZPVar *scratch = values_alloc(fn + 1);
  auto *fws = static_cast<WFunWksp *>(mc_alloc0(curr_mem(), sizeof(WFunWksp) * static_cast<size_t>(fn + 1)));
  struct Release {
    WindGrp *grp;
    WGrpWksp *w;
    WFunWksp *fws;
    ZPVar *scratch;
    int fn;
    ~Release() {
      clear_window_workspace(grp, w, fws);
      values_free(scratch, fn + 1);
      for (int f = 0; f < fn; f++) var_free(&fws[f].saved_result);
      mc_free(fws);
    }
  };
  init_window_workspace(grp, w, fws);
  Release release{grp, w, fws, scratch, fn};
  reset_window_workspace(grp, w, fws);
  const bool fetch = window_pass_reads_rows(grp, w);
  for (int i = 0; i < row_num; i++) {
    if ((i & 1023) == 1023) check_stop();
    if (fetch) window_fetch_ahead(w, i, row_num);
    if (i > w->part_end) {
      def_compute_parti_range(ws, grp, w, i, row_num);
      reset_window_workspace(grp, w, fws);
    }
    const int32_t r = window_row_no_at(w, i);
    wej_set_int(&scratch[0], r);
    for (int f = 0; f < fn; f++) {
      fws[f].changed = 0;
      if (def_compute_wind_range(ws, grp, w, &grp->funcs[f], &fws[f], i)) fws[f].changed = 1;
      def_compute_wind_value(ws, grp, w, &grp->funcs[f], &fws[f], i, f, &scratch[f + 1]);
    }
    SRow *row = window_row_make(&w->res_pool, scratch, fn + 1);
    if (grp_num < 2) w->results.add(row);
    else w->results[r] = row;
  }
}

// Contract: every input row is buffered (its pass-through values, one key
// row per group: the row number, then the group's expressions); the groups
// are sorted and computed; then one row per input row goes out: with one
// group in its sorted order, else in arrival order, the function values of
// every group in group order followed by the pass-through values, when the
// filter (over that row) holds. Nothing goes out before the input ended.
void WindowEj::execute(char *ws) {
  CurrMemScope scope(mem);
  InputRowsScope cur;
  release_rows();
  int width = pass_num;
  for (int g = 0; g < grp_num; g++)
    if (groups[g].expr_num > width) width = groups[g].expr_num;
  width += 1;
  grps = static_cast<WGrpWksp *>(mc_alloc0(curr_mem(), sizeof(WGrpWksp) * static_cast<size_t>(grp_num + 1)));
  ZPVar *scratch = values_alloc(width);
  try {
    int len = 0;
    for (;;) {
      const SRow *in_row = get_srow(1);
      if (in_row == nullptr) break;
      if ((++len & 255) == 0) check_stop();
      cur.t->input_row2 = in_row;
      // Every row straight from the input row's bytes; a row that does
      // not fit the short form is built from its decoded cells below.
      bool base_done = false;
      int from_g = 0;
      if (direct_rows) {
        cur.t->input_row1 = in_row;
        SRowCols rc;
        srow_cols_open(in_row, &rc);
        if (pass_num > 0) {
          SRow *b = wej_row_from(&base_pool, rc, false, 0, in_cols, pass_num);
          if (b != nullptr) base_rows.add(b);
          base_done = b != nullptr;
        } else {
          base_done = true;
        }
        const int32_t *gcols = in_cols + pass_num;
        for (; base_done && from_g < grp_num; from_g++) {
          const int e = groups[from_g].expr_num;
          SRow *k = wej_row_from(&grps[from_g].key_pool, rc, true, row_num, gcols, e);
          if (k == nullptr) break;
          grps[from_g].keys.add(k);
          gcols += e;
        }
        if (base_done && from_g == grp_num) {
          row_num++;
          continue;
        }
      }
      in.bind(ws, in_row);
      // An expression that is a plain column is its decoded cell, borrowed
      // as evaluating it would give it.
      const int32_t *col = in_cols;
      auto value = [&](Eval *e, ZPVar *out) {
        if (col != nullptr) {
          wej_borrow(out, &in.cells[*col++]);
          return;
        }
        var_clear(out);
        compute_expr(e, out, ws);
      };
      if (!base_done) {
        for (int j = 0; j < pass_num; j++) value(pass_exprs[j], &scratch[j]);
        // Without base values no one reads the row: none is kept.
        if (pass_num > 0) base_rows.add(window_row_make(&base_pool, scratch, pass_num));
      } else {
        // The rows built above: past their columns.
        col += pass_num;
        for (int g = 0; g < from_g; g++) col += groups[g].expr_num;
      }
      for (int g = from_g; g < grp_num; g++) {
        WindGrp *grp = &groups[g];
        var_clear(&scratch[0]);
        wej_set_int(&scratch[0], row_num);
        for (int j = 0; j < grp->expr_num; j++) value(grp->exprs[j], &scratch[j + 1]);
        grps[g].keys.add(window_row_make(&grps[g].key_pool, scratch, grp->expr_num + 1));
      }
      row_num++;
    }
  } catch (...) {
    values_free(scratch, width);
    throw;
  }
  values_free(scratch, width);
  sort_window_groups(groups, grps, grp_num, row_num);
  init_more_group_result_set(groups, grps, grp_num, row_num);
  for (int g = 0; g < grp_num; g++) process_wind_grp(ws, g);
  // The worker chained behind this one reads each row's values in
  // out_vals, which the row is built from, instead of decoding the row.
  struct LendVals {
    DataEj *next;
    ~LendVals() {
      if (next == nullptr) return;
      next->chain_vals = nullptr;
      next->chain_val_num = 0;
    }
  } lend{chain_next};
  if (chain_next != nullptr) {
    chain_next->chain_vals = out_vals;
    chain_next->chain_val_num = out_expr_num;
  }
  // Without a filter, a worker that takes the values alone gets no row.
  const bool vals_only = chain_next != nullptr && filter == nullptr && chain_next->chain_takes_vals();
  for (int k = 0; k < row_num; k++) {
    if ((k & 255) == 255) check_stop();
    window_fetch_out_ahead(grps, grp_num, base_rows, pass_num, k, row_num);
    int t = 0;
    int32_t r = k;
    if (grp_num == 1) {
      const SRow *row = grps[0].results[k];
      r = wej_row_no(row);
      for (int f = 0; f < groups[0].func_num && t < out_expr_num; f++) srow_get_var(row, f + 1, &out_vals[t++]);
    } else {
      for (int g = 0; g < grp_num; g++) {
        const SRow *row = grps[g].results[r];
        for (int f = 0; f < groups[g].func_num && t < out_expr_num; f++) srow_get_var(row, f + 1, &out_vals[t++]);
      }
    }
    if (pass_num > 0) {
      const SRow *base = base_rows[r];
      for (int j = 0; j < pass_num && t < out_expr_num; j++) srow_get_var(base, j, &out_vals[t++]);
    }
    if (vals_only) {
      rows_out++;
      chain_next->chain_proc(ws, nullptr, 0);
      continue;
    }
    emit_values(ws);
  }
  for (int i = 0; i < out_expr_num; i++) {
    var_free(&out_vals[i]);
    out_vals[i] = ZPVar{};
  }
  end_eject();
  const auto read = static_cast<uint64_t>(row_num);
  release_rows();
  trace_end(read);
}

void WindowEj::clear(char *ws) {
  // The output values may point into the buffered rows: they go first.
  if (out_vals != nullptr)
    for (int i = 0; i < out_expr_num; i++) {
      var_free(&out_vals[i]);
      out_vals[i] = ZPVar{};
    }
  release_rows();
  in.release();
  DataEj::clear(ws);
}
