// The window operator: buffering, the group sort, partitions and the order
// of the output rows. See window.h.
#include "executor/window.h"

#include <cstring>
#include <utility>

#include "executor/cmpitem.h"
#include "executor/ejcreate_agg_iface.h"
#include "executor/prun.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "parser/eval_nodes.h"
#include "storage/expr_iface.h"
#include "storage/srow.h"
#include "types/ttype.h"
#include "types/type_table.h"

namespace {

// The size of a row pool's blocks: a row is at most 59999 bytes.
constexpr uint32_t WND_POOL_BLOCK = 256 * 1024;
static_assert(WND_POOL_BLOCK > SROW_MAX_LEN + 8, "a pool block holds the longest row");

// The input row number of a group key or result row (column 0).
int32_t wnd_row_no(const SRow *row) {
  int len = 0;
  const char *p = srow_col(row, 0, &len);
  int32_t r = 0;
  std::memcpy(&r, p, sizeof r);
  return r;
}

void wnd_set_int(ZPVar *v, int32_t x) {
  var_set_bytes(v, &x, sizeof x);
  v->flags |= VAR_NOTNULL;
}

// Rows a and b under the group's chain, then by input row number: a total
// order, so that rows with equal keys keep their input order.
int wnd_sort_cmp(const SRow *a, const SRow *b, const WindGrp *grp) {
  int c = srow_compare(a, b, grp->items);
  if (c != 0) return c;
  int32_t ra = wnd_row_no(a), rb = wnd_row_no(b);
  return ra < rb ? -1 : (ra > rb ? 1 : 0);
}

// Frees the target values (owned buffers and objects) and makes them NULL,
// keeping the array.
void wnd_release_targets(ZPVar *vals, int n) {
  if (!vals) return;
  for (int j = 0; j < n; j++) {
    var_free(&vals[j]);
    vals[j] = ZPVar{};
  }
}

}  // namespace

// Contract: items [from, to) of the group's compare items, one by one, find
// the two rows equal: both NULL, or the item's compare gives 0. Values
// with other bytes that the type holds equal (NUMERIC 1.0 and 1.00, texts
// under a case-insensitive collation) are equal, as they are for the sort.
bool window_keys_equal(const SRow *a, const SRow *b, const CmpItem *items, int from, int to) {
  const int na = srow_col_num(a), nb = srow_col_num(b);
  for (int k = from; k < to; k++) {
    const CmpItem *c = &items[k];
    const bool a_null = c->col >= na || srow_is_null(a, c->col);
    const bool b_null = c->col >= nb || srow_is_null(b, c->col);
    if (a_null || b_null) {
      if (a_null != b_null) return false;
      continue;
    }
    int la = 0, lb = 0;
    const char *pa = srow_col(a, c->col, &la);
    const char *pb = srow_col(b, c->col, &lb);
    if (c->cmp(pa, la, pb, lb) != 0) return false;
  }
  return true;
}

// ---- row pools ------------------------------------------------------------------------

// Contract: the row is make_srow's for the values (1300 and 230 raised
// before anything is taken), placed after the pool's last row, in a new
// block of the current memory context when the current one is full.
char *window_row_room(WRowPool *pool, uint32_t need) {
  if (pool->block == nullptr || pool->used + need > WND_POOL_BLOCK) {
    auto *b = static_cast<char *>(mc_alloc(curr_mem(), WND_POOL_BLOCK));
    std::memcpy(b, &pool->block, sizeof(char *));
    pool->block = b;
    pool->used = sizeof(char *);
  }
  char *row = pool->block + pool->used;
  pool->used += need;
  return row;
}

SRow *window_row_make(WRowPool *pool, ZPVar *values, int n) {
  // A row of a few plain cells (the usual key and result rows) in one
  // short pass: the same bytes build_srow writes.
  int data = 0;
  const int plain = srow_plain_cell_size(values, n, &data);
  if (plain > 0) {
    char *row = window_row_room(pool, static_cast<uint32_t>(plain));
    srow_fill_plain_cell(values, n, row, data);
    return reinterpret_cast<SRow *>(row);
  }
  const int total = srow_size_of(values, n, &data);
  char *row = window_row_room(pool, static_cast<uint32_t>(total));
  build_srow(values, n, row, total - data, data);
  return reinterpret_cast<SRow *>(row);
}

// Contract: rows from no pool (a pool without blocks) are freed one by
// one; otherwise the pool's blocks go, and with them every row.
void window_rows_free(WRowPool *pool, XVector<SRow *> &rows) {
  if (pool->block == nullptr) {
    for (int i = 0; i < rows.count; i++)
      if (rows[i]) mc_free(rows[i]);
  }
  rows.clear();
  char *b = pool->block;
  while (b != nullptr) {
    char *prev = nullptr;
    std::memcpy(&prev, b, sizeof(char *));
    mc_free(b);
    b = prev;
  }
  pool->block = nullptr;
  pool->used = 0;
}

// ---- the group steps ------------------------------------------------------------------

// Contract: SRow_QSort's quicksort; the compare is the group's chain with the
// input row number as the last key.
void QuickSort(XVector<SRow *> &rows, int low, int high, int &pivot, WindGrp *grp) {
  // A stop of the work (loop_abort_due) raises 1 at level 4 from the compare.
  srow_qsort_by(rows, low, high, pivot, [grp](const SRow *a, const SRow *b) {
    if (loop_abort_due()) zp_raise(4, ERR_ABORT);
    return wnd_sort_cmp(a, b, grp);
  });
}

namespace {

// A key row as the group sort sees it: the values of the leading integer
// compare items (TINYINT to BIGINT under their type's own compare) read
// out once, and the input row number, so that most compares need not reach
// the row itself.
constexpr int WND_SORT_KEYS = 2;
struct WSortEnt {
  // Per held item: its value, bitwise inverted for a descending item, so
  // that ascending order of key gives the item's order; 0 for NULL.
  int64_t key[WND_SORT_KEYS];
  SRow *row;
  int32_t row_no;
  // Per held item: 1 for a value, 0 for a NULL placed first, 2 for one
  // placed last; compared before the key.
  uint8_t rank[WND_SORT_KEYS];
};

// The number of leading items of the chain whose values the entries hold:
// integer types compared by their type's own compare.
int wnd_sort_int_items(const CmpItem *items, const CmpItem **rest) {
  int k = 0;
  const CmpItem *c = items;
  for (; c && k < WND_SORT_KEYS; c = c->next, k++) {
    const int32_t t = c->type_id;
    if (t != TID_I1 && t != TID_I2 && t != TID_I4 && t != TID_I8) break;
    const TType *type = get_sys_type(t);
    if (!type || reinterpret_cast<CmpFn>(type->compare) != c->cmp) break;
  }
  *rest = c;
  return k;
}

int wnd_int_width(int32_t t) { return t == TID_I1 ? 1 : t == TID_I2 ? 2 : t == TID_I4 ? 4 : 8; }

// Fills the entry of row; false when a held value has not its type's width
// (the entries cannot stand for the rows then).
bool wnd_sort_fill(WSortEnt *e, SRow *row, const CmpItem *items, int held) {
  e->row = row;
  e->row_no = wnd_row_no(row);
  const int n = srow_col_num(row);
  const CmpItem *c = items;
  for (int k = 0; k < WND_SORT_KEYS; k++) {
    e->key[k] = 0;
    e->rank[k] = 1;
  }
  for (int k = 0; k < held; k++, c = c->next) {
    if (c->col >= n || srow_is_null(row, c->col)) {
      e->rank[k] = c->nulls_first ? 0 : 2;
      continue;
    }
    int len = 0;
    const char *p = srow_col(row, c->col, &len);
    if (len != wnd_int_width(c->type_id)) return false;
    const int64_t v = fixed_int_value(c->type_id, p);
    e->key[k] = c->dir >= 1 ? v : ~v;
  }
  return true;
}

// wnd_sort_cmp over two entries with H held items: the held items from the
// entries, the rest of the chain (rest) from the rows, then the input row
// numbers.
template <int H>
int wnd_sort_ent_cmp(const WSortEnt &a, const WSortEnt &b, const CmpItem *rest) {
  for (int k = 0; k < H; k++) {
    if (a.rank[k] != b.rank[k]) return a.rank[k] < b.rank[k] ? -1 : 1;
    if (a.key[k] != b.key[k]) return a.key[k] < b.key[k] ? -1 : 1;
  }
  if (rest) {
    const int r = srow_compare(a.row, b.row, rest);
    if (r != 0) return r;
  }
  return a.row_no < b.row_no ? -1 : (a.row_no > b.row_no ? 1 : 0);
}

template <int H>
void wnd_qsort_held(WSortEnt *ents, int n, const CmpItem *rest, int &rot) {
  rot_qsort(ents, 0, n - 1, rot, [rest](const WSortEnt &a, const WSortEnt &b) {
    if (loop_abort_due()) zp_raise(4, ERR_ABORT);
    return wnd_sort_ent_cmp<H>(a, b, rest);
  });
}

// The partition marks of sorted entries (window_mark_rows's part_bits)
// when every partition key is held: a partition begins where a held
// partition key differs from the row before; null otherwise.
uint64_t *wnd_part_bits(const WSortEnt *ents, int n, const WindGrp *grp, int held) {
  const int p = grp->part_num;
  if (p <= 0 || p > held) return nullptr;
  auto *bits = static_cast<uint64_t *>(mc_alloc0(curr_mem(), sizeof(uint64_t) * (static_cast<size_t>(n) / 64 + 1)));
  bits[0] = 1;
  for (int i = 1; i < n; i++) {
    bool differ = false;
    for (int k = 0; k < p && !differ; k++)
      differ = ents[i].rank[k] != ents[i - 1].rank[k] || ents[i].key[k] != ents[i - 1].key[k];
    if (differ) bits[i / 64] |= uint64_t{1} << (i % 64);
  }
  return bits;
}

// Contract: the group's key rows in the order of wnd_sort_cmp (the chain,
// then the input row number: a total order, so the result is the one
// QuickSort gives). The rows are sorted through entries that hold the row
// number and the leading integer keys; rows whose held values are not of
// their type's width are sorted by QuickSort itself. With part_bits_out,
// *part_bits_out receives the partition marks of the sorted rows when the
// entries hold every partition key (else it is left alone). *row_nos_out
// receives the input row numbers of the sorted rows when the rows were
// sorted through entries (else it is left alone). A stop of the work raises
// 1 at level 4.
void wnd_sort_rows(XVector<SRow *> &rows, int n, WindGrp *grp, uint64_t **part_bits_out, int32_t **row_nos_out) {
  const CmpItem *rest = nullptr;
  const int held = wnd_sort_int_items(grp->items, &rest);
  auto *ents = static_cast<WSortEnt *>(mc_alloc(curr_mem(), sizeof(WSortEnt) * static_cast<size_t>(n)));
  try {
    bool ok = true;
    for (int i = 0; i < n && ok; i++) ok = wnd_sort_fill(&ents[i], rows[i], grp->items, held);
    if (ok) {
      int rot = 2;
      static_assert(WND_SORT_KEYS == 2, "one instance per count of held items");
      if (held == 0) wnd_qsort_held<0>(ents, n, rest, rot);
      else if (held == 1) wnd_qsort_held<1>(ents, n, rest, rot);
      else wnd_qsort_held<2>(ents, n, rest, rot);
      auto *nos = static_cast<int32_t *>(mc_alloc(curr_mem(), sizeof(int32_t) * static_cast<size_t>(n)));
      for (int i = 0; i < n; i++) {
        rows[i] = ents[i].row;
        nos[i] = ents[i].row_no;
      }
      *row_nos_out = nos;
      if (part_bits_out) *part_bits_out = wnd_part_bits(ents, n, grp, held);
    } else {
      int pivot = 2;
      QuickSort(rows, 0, n - 1, pivot, grp);
    }
  } catch (...) {
    mc_free(ents);
    throw;
  }
  mc_free(ents);
}

}  // namespace

void sort_window_groups(WindGrp *groups, WGrpWksp *wksp, int grp_num, int rows) {
  for (int g = 0; g < grp_num; g++) {
    WGrpWksp *w = &wksp[g];
    if (groups[g].item_num > 0) {
      // The partition marks come from the sort when it can make them and
      // no peer marks are needed (window_mark_rows makes both).
      const bool peers = window_needs_peers(&groups[g]);
      if (rows > 1) {
        window_free_marks(w);
        wnd_sort_rows(w->keys, rows, &groups[g], peers ? nullptr : &w->part_bits, &w->row_nos);
      }
      if (peers) window_mark_rows(&groups[g], w, rows);
      w->part_start = -1;
      w->part_end = -1;
    } else {
      w->part_start = 0;
      w->part_end = rows - 1;
    }
  }
}

// Contract: a hint only. With one group the output walks its results in
// order and reaches each pass-through row by its input row number; with
// several it walks the input order and reaches each group's result row by
// it. Either way those rows lie all over memory: the ones of position
// k + a few are asked for now.
void window_fetch_out_ahead(const WGrpWksp *wksp, int grp_num, const XVector<SRow *> &pass_rows, int pass_num, int k,
                            int rows) {
  constexpr int kAhead = 16;
  const int a = k + kAhead;
  if (a >= rows) return;
  if (grp_num == 1) {
    if (pass_num > 0) __builtin_prefetch(pass_rows[wnd_row_no(wksp[0].results[a])]);
    return;
  }
  for (int g = 0; g < grp_num; g++) __builtin_prefetch(wksp[g].results[a]);
  if (pass_num > 0) __builtin_prefetch(pass_rows[a]);
}

void init_more_group_result_set(WindGrp *, WGrpWksp *wksp, int grp_num, int rows) {
  if (grp_num < 2) return;
  for (int g = 0; g < grp_num; g++)
    for (int i = 0; i < rows; i++) wksp[g].results.add(nullptr);
}

// Contract: sets the partition start to start and returns the partition
// end: the last row from start on whose partition keys equal those of the
// row at start under the partition items' compares (NULL equals NULL);
// without partition keys the last row.
int def_compute_parti_range(char *, WindGrp *grp, WGrpWksp *wksp, int start, int rows) {
  wksp->part_start = start;
  int end = rows - 1;
  if (grp->part_num > 0 && wksp->part_bits) {
    // The next partition start after start, else the last row.
    int j = start + 1;
    while (j < rows) {
      const uint64_t word = wksp->part_bits[j / 64] >> (j % 64);
      if (word != 0) {
        j += __builtin_ctzll(word);
        break;
      }
      j = (j / 64 + 1) * 64;
    }
    end = (j < rows ? j : rows) - 1;
  } else if (grp->part_num > 0) {
    const SRow *first = wksp->keys[start];
    end = start;
    while (end + 1 < rows && window_keys_equal(first, wksp->keys[end + 1], grp->items, 0, grp->part_num)) end++;
  }
  wksp->part_end = end;
  return end;
}

// ---- Window --------------------------------------------------------------------------

Window::Window(MemCtx *, Scan *in, int pn, Eval **pe, int gn, WindGrp *gs, uint16_t step, uint16_t step2)
    : Scan(TAG_WINDOW, sizeof(State)), input(in), pass_num(pn), grp_num(gn), pass_exprs(pe), groups(gs) {
  int n = pn;
  for (int g = 0; g < gn; g++) n += gs[g].func_num;
  target_num = n;
  step_no = step;
  input_no = step2;
}

namespace {

// Frees what an execution buffered: the pass-through rows, every group's
// key and result rows and the group workspaces. The target values are made
// NULL first, since they may point into the freed rows.
void wnd_release_buffers(Window::State *s, int grp_num, int target_num) {
  wnd_release_targets(s->values, target_num);
  window_rows_free(&s->pass_pool, s->pass_rows);
  if (s->grps) {
    for (int g = 0; g < grp_num; g++) {
      window_rows_free(&s->grps[g].key_pool, s->grps[g].keys);
      window_rows_free(&s->grps[g].res_pool, s->grps[g].results);
      window_free_marks(&s->grps[g]);
    }
    mc_free(s->grps);
    s->grps = nullptr;
  }
  s->row_num = 0;
  s->pos = -1;
}

}  // namespace

void Window::init(char *ws) {
  State *s = wstate(ws);
  wnd_release_buffers(s, grp_num, target_num);
  values_free(s->values, target_num);
  std::memset(static_cast<void *>(s), 0, sizeof *s);
  input->init(ws);
  s->values = values_alloc(target_num);
}

// Contract: whatever an earlier begin buffered is freed first, so that a
// begin after stop, or a second begin, reads the input afresh. Reads every
// input row (pass-through row, one key row per group), stops the input,
// sorts the groups and computes every function of every group. True also
// for an empty input.
bool Window::begin(char *ws) {
  State *s = wstate(ws);
  wnd_release_buffers(s, grp_num, target_num);
  s->rows = 0;
  s->done = 0;
  int width = pass_num;
  for (int g = 0; g < grp_num; g++)
    if (groups[g].expr_num > width) width = groups[g].expr_num;
  width += 1;
  s->grps = static_cast<WGrpWksp *>(mc_alloc0(curr_mem(), sizeof(WGrpWksp) * static_cast<size_t>(grp_num + 1)));
  if (input->begin(ws)) {
    ZPVar *scratch = values_alloc(width);
    while (input->next(ws)) {
      for (int j = 0; j < pass_num; j++) {
        var_clear(&scratch[j]);
        compute_expr(pass_exprs[j], &scratch[j], ws);
      }
      // Without pass-through values no one reads the row: none is kept.
      if (pass_num > 0) s->pass_rows.add(window_row_make(&s->pass_pool, scratch, pass_num));
      for (int g = 0; g < grp_num; g++) {
        WindGrp *grp = &groups[g];
        var_clear(&scratch[0]);
        wnd_set_int(&scratch[0], s->row_num);
        for (int j = 0; j < grp->expr_num; j++) {
          var_clear(&scratch[j + 1]);
          compute_expr(grp->exprs[j], &scratch[j + 1], ws);
        }
        s->grps[g].keys.add(window_row_make(&s->grps[g].key_pool, scratch, grp->expr_num + 1));
      }
      s->row_num++;
    }
    values_free(scratch, width);
  }
  // The input is stopped also when it had no row, as the other buffering
  // operators do, so that it releases what its begin took.
  input->stop(ws);
  sort_window_groups(groups, s->grps, grp_num, s->row_num);
  init_more_group_result_set(groups, s->grps, grp_num, s->row_num);
  for (int g = 0; g < grp_num; g++) process_wind_grp(ws, g);
  s->pos = -1;
  return true;
}

// Contract: every row of the group's sorted key rows in order; a new
// partition begins after the end of the current one and resets the
// function workspaces; per function the frame, then the value; the result
// row (input row number, then the values) goes to the end of the results
// with one group, else to slot r (the input row number). The group's key
// rows are freed at the end.
void Window::process_wind_grp(char *ws, int g) {
  State *s = wstate(ws);
  WindGrp *grp = &groups[g];
  WGrpWksp *w = &s->grps[g];
  const int fn = grp->func_num;
  ZPVar *scratch = values_alloc(fn + 1);
  auto *fws = static_cast<WFunWksp *>(mc_alloc0(curr_mem(), sizeof(WFunWksp) * static_cast<size_t>(fn + 1)));
  init_window_workspace(grp, w, fws);
  // A group without keys is one partition that starts no new one: its
  // frames must still count as changed on the first row.
  reset_window_workspace(grp, w, fws);
  const int rows = s->row_num;
  const bool fetch = window_pass_reads_rows(grp, w);
  for (int i = 0; i < rows; i++) {
    if (fetch) window_fetch_ahead(w, i, rows);
    if (i > w->part_end) {
      compute_parti_range(ws, g, i);
      reset_window_workspace(grp, w, fws);
    }
    const int32_t r = window_row_no_at(w, i);
    wnd_set_int(&scratch[0], r);
    for (int f = 0; f < fn; f++) {
      fws[f].changed = 0;
      if (compute_wind_range(ws, g, f, i, &fws[f])) fws[f].changed = 1;
      compute_wind_value(ws, g, f, i, &fws[f], &scratch[f + 1]);
    }
    SRow *row = window_row_make(&w->res_pool, scratch, fn + 1);
    if (grp_num < 2) w->results.add(row);
    else w->results[r] = row;
  }
  clear_window_workspace(grp, w, fws);
  values_free(scratch, fn + 1);
  for (int f = 0; f < fn; f++) var_free(&fws[f].saved_result);
  mc_free(fws);
}

int Window::compute_parti_range(char *ws, int g, int i) {
  return def_compute_parti_range(ws, &groups[g], &wstate(ws)->grps[g], i, wstate(ws)->row_num);
}

bool Window::compute_wind_range(char *ws, int g, int f, int i, WFunWksp *fw) {
  WindGrp *grp = &groups[g];
  return def_compute_wind_range(ws, grp, &wstate(ws)->grps[g], &grp->funcs[f], fw, i);
}

void Window::compute_wind_value(char *ws, int g, int f, int i, WFunWksp *fw, ZPVar *out) {
  WindGrp *grp = &groups[g];
  def_compute_wind_value(ws, grp, &wstate(ws)->grps[g], &grp->funcs[f], fw, i, f, out);
}

// Contract: the targets are the values of every group's functions in group
// order, then the pass-through values, all read by reference from the
// buffered rows of the next output position: the sort order of the only
// group, else the input order. At the end the targets are released and
// false is returned.
bool Window::next(char *ws) {
  State *s = wstate(ws);
  if (!row_step(ws)) return false;
  if (!s->grps || s->pos >= s->row_num - 1) {
    wnd_release_targets(s->values, target_num);
    return false;
  }
  s->pos++;
  window_fetch_out_ahead(s->grps, grp_num, s->pass_rows, pass_num, s->pos, s->row_num);
  ZPVar *out = s->values;
  int t = 0;
  int32_t r = s->pos;
  if (grp_num == 1) {
    const SRow *row = s->grps[0].results[s->pos];
    r = wnd_row_no(row);
    for (int f = 0; f < groups[0].func_num; f++) srow_get_var(row, f + 1, &out[t++]);
  } else {
    for (int g = 0; g < grp_num; g++) {
      const SRow *row = s->grps[g].results[r];
      for (int f = 0; f < groups[g].func_num; f++) srow_get_var(row, f + 1, &out[t++]);
    }
  }
  if (pass_num > 0) {
    const SRow *pass = s->pass_rows[r];
    for (int j = 0; j < pass_num; j++) srow_get_var(pass, j, &out[t++]);
  }
  return true;
}

void Window::pause(char *) {}

void Window::stop(char *ws) {
  State *s = wstate(ws);
  wnd_release_buffers(s, grp_num, target_num);
}

void Window::clean(char *ws) {
  State *s = wstate(ws);
  input->clean(ws);
  values_free(s->values, target_num);
}

// Contract (parallel form): the input's rows all go to the first PE, where
// one window worker computes the groups; that worker is the one producer
// for the parent step.
int Window::run(char *ws, uint64_t query_id, int pe_num, PE *pes, uint32_t parent_step, PE consumer, int32_t mode,
                int32_t key_num, Eval **keys, XVector<EjeNode> &start, XVector<EjeNode> *producers) {
  const PE first = pes[0];
  int n = run_child(input, ws, query_id, pe_num, pes, step_no, first, DIST_ONE, start);
  rfc_cre_window_ej(ws, first, query_id, step_no, static_cast<uint16_t>(parent_step), input_no,
                    static_cast<uint8_t>(mode), pe_num, pes, consumer, key_num, keys, target_num, targets, filter,
                    pass_num, pass_exprs, grp_num, groups, n);
  if (producers) eje_note(producers, first.node, step_no, first.slot);
  return 1;
}
