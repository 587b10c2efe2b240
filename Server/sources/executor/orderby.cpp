// The sort operator: see orderby.h.
#include "executor/orderby.h"

#include <cstring>

#include "executor/cmpitem.h"
#include "executor/ejcreate_iface.h"
#include "executor/hashtab.h"
#include "executor/prun.h"
#include "executor/seqscan.h"
#include "executor/topheap.h"
#include "frame/memctx.h"
#include "parser/eval_nodes.h"
#include "storage/expr_iface.h"
#include "storage/spill.h"
#include "storage/srow.h"

namespace {

// Whether a DISTINCT sort must compare some column through key_bytes_canon
// (a FLOAT, DOUBLE or NUMERIC column) rather than compare whole images:
// of sorted rows that agree, the first one is kept.
bool orderby_needs_canon(Eval *const *values, int n) {
  for (int j = 0; j < n; j++)
    if (values[j] != nullptr && key_type_canon(values[j]->type)) return true;
  return false;
}

// Whether two sorted rows agree column by column: both NULL, or both not
// NULL with the same length and key bytes.
bool orderby_rows_agree(const SRow *a, const SRow *b, Eval *const *values, int n) {
  if (srow_col_num(a) != srow_col_num(b)) return false;
  if (n > srow_col_num(a)) n = srow_col_num(a);
  for (int j = 0; j < n; j++) {
    const bool an = srow_is_null(a, j);
    if (an != srow_is_null(b, j)) return false;
    if (an) continue;
    int la = 0, lb = 0;
    const char *da = srow_col(a, j, &la);
    const char *db = srow_col(b, j, &lb);
    if (!key_bytes_agree(values[j] != nullptr ? values[j]->type : 0, da, la, db, lb)) return false;
  }
  return true;
}

}  // namespace

OrderBy::OrderBy(MemCtx *, Scan *input, int value_num, Eval **values, CmpItem *chain, int ties_num, bool dist,
                 bool flag, bool marks, uint16_t step, uint16_t second_step)
    : Scan(TAG_ORDER_BY, sizeof(State)),
      child(input),
      items(chain),
      ties(ties_num),
      distinct(dist),
      sort_flag(flag),
      mark_bits(marks) {
  target_num = value_num;
  targets = values;
  step_no = step;
  input_no = second_step;
}

// Contract: what an earlier execution left is released (values, sort, row
// copy, marks); the part is zeroed, the output values allocated and a row
// sort created with its own copy of the compare items; then the child's
// init.
void OrderBy::init(char *ws) {
  State *s = st(ws);
  values_free(s->values, target_num);
  if (s->sort) delete_sort(s->sort);
  if (s->last) mc_free(s->last);
  if (s->marks) mc_free(s->marks);
  std::memset(static_cast<void *>(s), 0, sizeof(State));
  s->values = values_alloc(target_num);
  s->sort = create_sort(curr_mem(), SORT_KIND_SROW, sort_flag);
  s->sort->cmp = cmp_items_copy(curr_mem(), items);
  child->init(ws);
}

// Contract: once per execution (until stop) the child is begun, read to
// its end with one row of values per child row handed to the sort, stopped
// and the rows sorted; a child without rows (begin false) is stopped and
// begin is false. Every begin puts the read position before the first row
// and forgets the last row returned, so a second begin returns the same
// rows again.
bool OrderBy::begin(char *ws) {
  State *s = st(ws);
  s->rows = 0;
  if (s->last) mc_free(s->last);
  s->last = nullptr;
  s->last_cap = 0;
  s->cur = nullptr;
  if (!s->sorted) {
    if (!child->begin(ws)) {
      child->stop(ws);
      return false;
    }
    s->child_open = 1;
    ZPVar *vals = values_alloc(target_num);
    try {
      read_child(ws, vals);
    } catch (...) {
      values_free(vals, target_num);
      throw;
    }
    values_free(vals, target_num);
    child->stop(ws);
    s->child_open = 0;
    do_sort(s->sort);
    s->sorted = 1;
    if (mark_bits) {
      if (s->marks) mc_free(s->marks);
      s->marks = static_cast<uint8_t *>(mc_alloc0(curr_mem(), static_cast<size_t>(s->sort->total / 8 + 1)));
    }
  }
  sort_begin(s->sort);
  return true;
}

enum : int { ORDER_TOP_MAX = 65536 };  // a larger LIMIT sorts every row

// Contract: the child's rows, one row of values each, go to the sort; with
// a top count they pass through a bounded heap first and only the rows it
// keeps reach the sort, unless the heap outgrows its memory, when its rows
// and all later ones go to the sort as they are.
void OrderBy::read_child(char *ws, ZPVar *vals) {
  State *s = st(ws);
  const bool heap = top > 0 && top <= ORDER_TOP_MAX && items && !distinct && ties == 0 && !mark_bits;
  TopHeap h{};
  if (heap) top_heap_init(&h, s->sort, top);
  bool in_heap = heap;
  try {
    while (child->next(ws)) {
      for (int i = 0; i < target_num; i++) {
        var_set_null(&vals[i]);
        compute_expr(targets[i], &vals[i], ws);
      }
      if (!in_heap) {
        sort_add_srow(s->sort, vals, target_num);
      } else if (!top_heap_offer(&h, vals, target_num)) {
        top_heap_drain(&h, s->sort);
        in_heap = false;
      }
    }
    if (in_heap) top_heap_drain(&h, s->sort);
  } catch (...) {
    if (heap) top_heap_free(&h);
    throw;
  }
  if (heap) top_heap_free(&h);
}

// Keeps a private copy of row as the last row returned.
void OrderBy::keep_last(char *ws, const SRow *row) {
  State *s = st(ws);
  int len = srow_len(row);
  if (len > s->last_cap) {
    if (s->last) mc_free(s->last);
    s->last = static_cast<SRow *>(mc_alloc(curr_mem(), static_cast<size_t>(len)));
    s->last_cap = len;
  }
  std::memcpy(s->last, row, static_cast<size_t>(len));
}

void OrderBy::fill(char *ws, const SRow *row) {
  State *s = st(ws);
  int n = srow_col_num(row);
  for (int i = 0; i < target_num; i++) {
    if (i < n)
      srow_get_var(row, i, &s->values[i]);
    else
      var_set_null(&s->values[i]);
  }
}

// The end of the output: the output values become empty.
bool OrderBy::finish(char *ws) {
  State *s = st(ws);
  for (int i = 0; i < target_num; i++) {
    var_free(&s->values[i]);
    s->values[i] = ZPVar{};
  }
  return false;
}

// With a ties count n, past the n-th row a row that differs from the last
// one returned under the compare items ends the output.
bool OrderBy::tie_ends(char *ws, const SRow *row) const {
  State *s = st(ws);
  return ties > 0 && s->rows > ties && items && s->last && srow_compare(row, s->last, items) != 0;
}

// Contract: see orderby.h; the row count is raised and the interrupt word
// read first (101: stop, then error 1 at level 4).
bool OrderBy::next(char *ws) {
  State *s = st(ws);
  if (!row_step(ws)) return false;
  const SRow *row;
  if (!distinct) {
    row = reinterpret_cast<const SRow *>(sort_next_row(s->sort));
    if (!row || tie_ends(ws, row)) return finish(ws);
  } else if (!s->last) {
    row = reinterpret_cast<const SRow *>(sort_next_row(s->sort));
    if (!row) return finish(ws);
  } else {
    int last_len = srow_len(s->last);
    const bool canon = orderby_needs_canon(targets, target_num);
    for (;;) {
      row = reinterpret_cast<const SRow *>(sort_next_row(s->sort));
      if (!row) return finish(ws);
      if (canon ? !orderby_rows_agree(row, s->last, targets, target_num)
                : srow_len(row) != last_len || std::memcmp(row, s->last, static_cast<size_t>(last_len)) != 0)
        break;
    }
    if (tie_ends(ws, row)) return finish(ws);
  }
  s->cur = row;
  if (distinct || ties > 0) keep_last(ws, row);
  fill(ws, row);
  return true;
}

bool OrderBy::marked(char *ws) {
  State *s = st(ws);
  int64_t i = s->sort ? s->sort->read_idx : -1;
  return s->marks && i >= 0 && i < s->sort->total && ((s->marks[i / 8] >> (i % 8)) & 1);
}

void OrderBy::mark(char *ws) {
  State *s = st(ws);
  int64_t i = s->sort ? s->sort->read_idx : -1;
  if (s->marks && i >= 0 && i < s->sort->total) s->marks[i / 8] = static_cast<uint8_t>(s->marks[i / 8] | (1u << (i % 8)));
}

void OrderBy::label(char *ws) {
  State *s = st(ws);
  s->label = sort_get_scan_pos(s->sort);
}

// Contract: the labelled row becomes the current row again, its values are
// put back into the output values and (where a last-row copy is kept) it
// becomes the last row returned; next continues with the row after it.
void OrderBy::rewind(char *ws) {
  State *s = st(ws);
  const auto *row = reinterpret_cast<const SRow *>(sort_set_scan_pos(s->sort, s->label));
  s->cur = row;
  if (!row) return;
  if (distinct || ties > 0) keep_last(ws, row);
  fill(ws, row);
}

void OrderBy::pause(char *ws) {
  State *s = st(ws);
  if (!s->sort) return;
  vf_release_buff(s->sort->fa);
  vf_release_buff(s->sort->fb);
}

void OrderBy::stop(char *ws) {
  State *s = st(ws);
  if (s->child_open) {
    s->child_open = 0;
    child->stop(ws);
  }
  if (s->last) mc_free(s->last);
  s->last = nullptr;
  s->last_cap = 0;
  if (s->marks) mc_free(s->marks);
  s->marks = nullptr;
  s->cur = nullptr;
  if (s->sort) cleanup_sort(s->sort);
  s->sorted = 0;
}

void OrderBy::clean(char *ws) {
  State *s = st(ws);
  child->clean(ws);
  if (s->sort) delete_sort(s->sort);
  s->sort = nullptr;
  if (s->last) mc_free(s->last);
  s->last = nullptr;
  s->last_cap = 0;
  if (s->marks) mc_free(s->marks);
  s->marks = nullptr;
  values_free(s->values, target_num);
}

// Contract: see prun.h. The child's rows are dealt to the PEs in turn;
// each PE sorts its share (kind 1, step, second step i + 1) and sends it to
// the first PE, where one merging worker (kind 2, step + 1) delivers the
// merged rows to this operator's consumer. Under a LIMIT (a top bound the
// sort workers keep in a heap) over a plain table scan, a sort worker is
// chained behind each scan worker instead, so that only each worker's top
// rows travel.
int OrderBy::run(char *ws, uint64_t query_id, int pe_num, PE *pes, uint32_t parent_step, PE consumer,
                 int32_t mode, int32_t key_num, Eval **keys, XVector<EjeNode> &start, XVector<EjeNode> *producers) {
  PE first = pe_num > 0 ? pes[0] : local_pe();
  const auto merge_step = static_cast<uint16_t>(step_no + 1);
  const bool heap = top > 0 && top <= ORDER_TOP_MAX && items && !distinct && ties == 0 && !mark_bits;
  int n;
  if (heap && child->tag == TAG_SEQ_SCAN && static_cast<SeqScan *>(child)->residual == nullptr) {
    XVector<EjeNode> mine;
    child->run(ws, query_id, pe_num, pes, step_no, no_pe(), DIST_ONE, 0, nullptr, start, &mine);
    n = mine.count;
    for (int i = 0; i < n; i++)
      rfc_cre_order_ej(ws, PE{mine[i].node, mine[i].slot}, query_id, step_no, merge_step,
                       static_cast<uint16_t>(i + 1), DIST_ONE, pe_num, pes, first, 0, nullptr, target_num, targets,
                       nullptr, items, distinct, sort_flag, ties, 0, 1, top, mine[i].step);
    mine.clear();
  } else {
    const int producers_in = run_child(child, ws, query_id, pe_num, pes, step_no, no_pe(), DIST_TURN, start);
    for (int i = 0; i < pe_num; i++)
      rfc_cre_order_ej(ws, pes[i], query_id, step_no, merge_step, static_cast<uint16_t>(i + 1), DIST_ONE, pe_num,
                       pes, first, 0, nullptr, target_num, targets, nullptr, items, distinct, sort_flag, ties,
                       producers_in, 1, top);
    n = pe_num;
  }
  rfc_cre_order_ej(ws, first, query_id, merge_step, static_cast<uint16_t>(parent_step), input_no,
                   static_cast<uint8_t>(mode), pe_num, pes, consumer, key_num, keys, target_num, targets, nullptr,
                   items, distinct, sort_flag, ties, n, 2, top);
  eje_note(producers, first.node, merge_step, first.slot);
  return 1;
}
