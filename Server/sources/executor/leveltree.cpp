// The hierarchical query operator: see leveltree.h.
#include "executor/leveltree.h"

#include <cstring>

#include "executor/cmpitem.h"
#include "executor/ejcreate_iface.h"
#include "executor/hashtab.h"
#include "executor/prun.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "parser/eval_nodes.h"
#include "storage/expr_iface.h"
#include "storage/record.h"
#include "storage/row_image.h"
#include "storage/srow.h"
#include "types/zpvar.h"

namespace {

// Columns of a hierarchy row in front of the kept child columns.
enum : int {
  LT_COL_PARENT = 0,
  LT_COL_LEVEL = 1,
  LT_COL_ISCYCLE = 2,
  LT_COL_ISLEAF = 3,
  LT_COL_SIBLINGS = 4,
  LT_COL_ROWNUM = 5,
  LT_FIXED_COLS = 6,
};

// Bounds of the bucket array: one bucket per input row within them.
constexpr uint32_t LT_MIN_BUCKETS = 10;
constexpr uint32_t LT_MAX_BUCKETS = 100000;

// The bytes of column i of a hierarchy row, writable: the operator owns the
// rows it builds, and the fixed columns keep their widths.
char *lt_col(SRow *row, int i) {
  int len = 0;
  return const_cast<char *>(srow_col(row, i, &len));
}

void lt_put_i4(SRow *row, int i, int32_t x) { std::memcpy(lt_col(row, i), &x, 4); }

const SRow *lt_parent(const SRow *row) {
  int len = 0;
  uint64_t a = 0;
  std::memcpy(&a, srow_col(row, LT_COL_PARENT, &len), 8);
  return reinterpret_cast<const SRow *>(static_cast<uintptr_t>(a));
}

int64_t lt_rownum(const SRow *row) {
  int len = 0;
  int64_t n = 0;
  std::memcpy(&n, srow_col(row, LT_COL_ROWNUM, &len), 8);
  return n;
}

// A copy of a hierarchy row in the current memory context whose parent link
// is parent.
SRow *lt_copy(const SRow *src, const SRow *parent) {
  const int n = srow_len(src);
  auto *row = static_cast<SRow *>(mc_alloc(curr_mem(), static_cast<size_t>(n)));
  std::memcpy(row, src, static_cast<size_t>(n));
  const auto a = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(parent));
  std::memcpy(lt_col(row, LT_COL_PARENT), &a, 8);
  return row;
}

// Whether a START WITH or CONNECT BY condition accepts the current rows: an
// absent condition does; otherwise only a value whose byte is exactly 1
// (UNKNOWN, in either form, rejects).
bool lt_accepts(Eval *cond, ZPVar *cell, char *ws) {
  if (!cond) return true;
  var_clear(cell);
  compute_expr(cond, cell, ws);
  return !var_is_null(cell) && cell->len > 0 && static_cast<int8_t>(*var_data(cell)) == 1;
}

// The chained hash of n key expressions over the current rows, each by the
// canonical form of its type, so that keys "=" holds equal share a bucket
// whatever their representation; 0 without keys.
uint32_t lt_key_hash(Eval **keys, int n, ZPVar *cell, char *ws) {
  int32_t h = 0;
  for (int i = 0; i < n; i++) {
    var_clear(cell);
    compute_expr(keys[i], cell, ws);
    hash_pack_composite(cell);
    h = hash_value_canon(h, cell, keys[i]->type);
  }
  return static_cast<uint32_t>(h);
}

// Whether candidate would close a cycle below parent: one of parent's
// ancestors (parent included) is the same input row.
bool lt_closes_cycle(const SRow *parent, const SRow *candidate) {
  const int64_t id = lt_rownum(candidate);
  for (const SRow *up = parent; up; up = lt_parent(up))
    if (lt_rownum(up) == id) return true;
  return false;
}

// A value cell freed when the scope ends, however it ends.
struct LtCell {
  ZPVar v{};
  LtCell() = default;
  LtCell(const LtCell &) = delete;
  LtCell &operator=(const LtCell &) = delete;
  ~LtCell() { var_free(&v); }
};

// The thread's hierarchy slots of one depth (prior row, current row) as a
// caller left them, put back when the scope ends however it ends. A
// hierarchy can run inside another's condition or select list (a sub-query
// with its own CONNECT BY): it has slots of its own depth, and its begin
// and next still hand the slots back, for two hierarchies at one depth (a
// hierarchy over a view that walks one) or past the last depth.
struct LtSlots {
  const SRow *&prior_slot, *&cur_slot;
  const SRow *row1, *row2;
  LtSlots(Thd *t, int depth)
      : prior_slot(thd_ltree_row(t, depth, 0)), cur_slot(thd_ltree_row(t, depth, 1)), row1(prior_slot),
        row2(cur_slot) {}
  LtSlots(const LtSlots &) = delete;
  LtSlots &operator=(const LtSlots &) = delete;
  ~LtSlots() {
    prior_slot = row1;
    cur_slot = row2;
  }
};

}  // namespace

LevelTree::LevelTree(Scan *c, Eval **cols, int ncols, Eval **pkeys, Eval **ckeys, int nkeys, Eval *conn,
                     Eval *start, Eval *keep, Eval **tgts, int ntgts, Eval *filt, bool no_cycle, uint16_t step,
                     uint16_t step2)
    : LevelTree(c, cols, ncols, pkeys, ckeys, nkeys, conn, start, keep, nullptr, tgts, ntgts, filt, no_cycle, step,
                step2) {}

LevelTree::LevelTree(Scan *c, Eval **cols, int ncols, Eval **pkeys, Eval **ckeys, int nkeys, Eval *conn,
                     Eval *start, Eval *keep, CmpItem *items, Eval **tgts, int ntgts, Eval *filt, bool no_cycle,
                     uint16_t step, uint16_t step2)
    : Scan(TAG_LEVEL_TREE, sizeof(State)),
      sibling_items(items),
      child(c),
      col_count(ncols),
      key_count(nkeys),
      col_exprs(cols),
      start_with(start),
      prior_keys(pkeys),
      child_keys(ckeys),
      connect_by(conn),
      keep_filter(keep),
      nocycle(no_cycle) {
  target_num = ntgts;
  targets = tgts;
  filter = filt;
  step_no = step;
  input_no = step2;
}

void LevelTree::init(char *ws) {
  State *s = state<State>(ws);
  values_free(s->values, target_num);
  std::memset(static_cast<void *>(s), 0, sizeof(State));
  s->cursor = -1;
  child->init(ws);
  s->values = values_alloc(target_num);
}

// Contract: reads every child row into an input row (a HashRow whose hash is
// that of the child keys over it, the row being the thread's current
// hierarchy row) and copies the rows START WITH accepts to level 1, sorted
// by the sibling items when given; then finds the levels below one after
// the other and keeps the rows depth first in the result. Always true,
// except when a constant filter is not TRUE. A hierarchy left by an earlier
// begin is freed first.
bool LevelTree::begin(char *ws) {
  State *s = state<State>(ws);
  stop(ws);
  s->rows = 0;
  s->done = 0;
  if (const_guard(ws, filter)) return false;

  MemCtx *mc = curr_mem();
  Thd *thd = curr_thd();
  LtSlots slots(thd, depth);
  auto *levels = static_cast<XVector<SRow *> *>(mc_alloc0(mc, sizeof(XVector<SRow *>) * LTREE_MAX_LEVEL));
  XVector<HashRow *> input;
  LtCell cell;

  const int ncols = col_count + LT_FIXED_COLS;
  Record *rec = make_record(mc, ncols);
  const uint64_t no_parent = 0;
  const int32_t zero = 0, one = 1;
  var_set_bytes(&rec->cols[LT_COL_PARENT], &no_parent, 8);
  var_set_bytes(&rec->cols[LT_COL_LEVEL], &zero, 4);
  var_set_bytes(&rec->cols[LT_COL_ISCYCLE], &zero, 4);
  var_set_bytes(&rec->cols[LT_COL_ISLEAF], &one, 4);
  var_set_bytes(&rec->cols[LT_COL_SIBLINGS], &zero, 4);
  int64_t read = 0;
  if (child->begin(ws)) {
    while (child->next(ws)) {
      read++;
      var_set_bytes(&rec->cols[LT_COL_ROWNUM], &read, 8);
      for (int i = 0; i < col_count; i++) {
        ZPVar *c = &rec->cols[LT_FIXED_COLS + i];
        var_clear(c);
        compute_expr(col_exprs[i], c, ws);
      }
      HashRow *hr = make_hash_row(mc, rec);
      SRow *row = hash_row_srow(hr);
      slots.cur_slot = row;
      hr->hash = lt_key_hash(child_keys, key_count, &cell.v, ws);
      input.add(hr);
      // START WITH reads the child's row, still current here.
      if (lt_accepts(start_with, &cell.v, ws)) {
        SRow *root = lt_copy(row, nullptr);
        lt_put_i4(root, LT_COL_LEVEL, 1);
        levels[1].add(root);
      }
    }
  }
  child->stop(ws);
  for (int i = 0; i < ncols; i++) var_free(&rec->cols[i]);
  mc_free(rec);

  // Every bucket lists its rows in input order: they are pushed at the
  // heads from the last row to the first.
  const auto n = static_cast<uint32_t>(input.count);
  const uint32_t bucket_count = n < LT_MIN_BUCKETS ? LT_MIN_BUCKETS : n > LT_MAX_BUCKETS ? LT_MAX_BUCKETS : n;
  auto **buckets = static_cast<HashRow **>(mc_alloc0(mc, sizeof(HashRow *) * bucket_count));
  for (int i = input.count - 1; i >= 0; i--) {
    HashRow *hr = input[i];
    HashRow *&head = buckets[hr->hash % bucket_count];
    hr->next = head;
    head = hr;
  }

  if (sibling_items && levels[1].count >= 2) {
    int rot = 2;
    SRow_QSort(levels[1], 0, levels[1].count - 1, rot, sibling_items);
  }
  for (int level = 2;; level++) {
    if (level >= LTREE_MAX_LEVEL) zp_raise(ZP_ERROR, ERR_LTREE_DEPTH);
    if (!search_sibling(ws, buckets, bucket_count, levels, level)) break;
  }

  for (int i = 0; i < input.count; i++) mc_free(input[i]);
  input.clear();
  mc_free(buckets);

  gen_result(ws, levels);
  for (int i = 0; i < LTREE_MAX_LEVEL; i++) levels[i].clear();
  mc_free(levels);
  // The slots pointed at input rows, which are gone: they get the caller's
  // rows back when the scope ends.
  s->cursor = -1;
  return true;
}

// Contract: for each row P of level - 1 in list order, made the thread's
// prior row, walks the bucket of the prior keys' hash; each input row C of
// it with the same hash, made the current hierarchy row with LEVEL set to
// level, is a child of P when CONNECT BY accepts it and, with keys, P and
// its ancestors are not the same input row as C (under NOCYCLE P gets
// ISCYCLE 1 and C is skipped; otherwise 1152 is raised). P's children, each
// a copy of C linked to P, go to level in input order, or sibling order
// when given; P with a child gets ISLEAF 0. A stop of the work
// (loop_abort_due) raises 1 at level 4; the levels are in the statement's
// context.
bool LevelTree::search_sibling(char *ws, HashRow **buckets, uint32_t bucket_count, XVector<SRow *> *levels,
                               int level) {
  XVector<SRow *> &up = levels[level - 1];
  XVector<SRow *> &out = levels[level];
  Thd *thd = curr_thd();
  LtCell cell;
  for (int i = 0; i < up.count; i++) {
    SRow *p = up[i];
    thd_ltree_row(thd, depth, 0) = p;
    const uint32_t h = lt_key_hash(prior_keys, key_count, &cell.v, ws);
    const int first = out.count;
    for (HashRow *c = buckets[h % bucket_count]; c; c = c->next) {
      if (loop_abort_due()) zp_raise(4, ERR_ABORT);
      if (c->hash != h) continue;
      SRow *cand = hash_row_srow(c);
      thd_ltree_row(thd, depth, 1) = cand;
      lt_put_i4(cand, LT_COL_LEVEL, level);
      if (!lt_accepts(connect_by, &cell.v, ws)) continue;
      if (key_count > 0 && lt_closes_cycle(p, cand)) {
        if (!nocycle) zp_raise(ZP_ERROR, ERR_LTREE_CYCLE);
        lt_put_i4(p, LT_COL_ISCYCLE, 1);
        continue;
      }
      lt_put_i4(p, LT_COL_ISLEAF, 0);
      out.add(lt_copy(cand, p));
    }
    if (sibling_items && out.count - first >= 2) {
      int rot = 2;
      SRow_QSort(out, first, out.count - 1, rot, sibling_items);
    }
  }
  return out.count > 0;
}

// Contract: appends every row of the levels to the result, depth first: a
// row, then the subtrees of its children in their level's order. Each
// level's rows are grouped by parent in the order of the level above, so
// one cursor per level walks it; no recursion.
void LevelTree::gen_result(char *ws, XVector<SRow *> *levels) {
  State *s = state<State>(ws);
  auto *at = static_cast<int32_t *>(mc_alloc0(curr_mem(), sizeof(int32_t) * LTREE_MAX_LEVEL));
  auto **parent = static_cast<const SRow **>(mc_alloc0(curr_mem(), sizeof(SRow *) * LTREE_MAX_LEVEL));
  int level = 1;
  while (level >= 1) {
    XVector<SRow *> &lv = levels[level];
    if (at[level] < lv.count && lt_parent(lv[at[level]]) == parent[level]) {
      SRow *row = lv[at[level]++];
      s->result.add(row);
      if (level + 1 < LTREE_MAX_LEVEL) parent[++level] = row;
    } else {
      level--;
    }
  }
  mc_free(at);
  mc_free(parent);
}

// Contract: the next row of the result that passes the filter and the KEEP
// condition, read (with the output values) with the row as the current
// hierarchy row and its parent as the prior row; the slots are the
// caller's again on return. Rows the conditions drop still led to their
// children. At the end the output values are left empty.
bool LevelTree::next(char *ws) {
  if (!row_step(ws)) return false;
  State *s = state<State>(ws);
  Thd *thd = curr_thd();
  LtSlots slots(thd, depth);
  for (;;) {
    if (s->cursor + 1 >= s->result.count) {
      s->done = 1;
      for (int i = 0; i < target_num; i++) var_set_null(&s->values[i]);
      return false;
    }
    const SRow *row = s->result[++s->cursor];
    slots.cur_slot = row;
    slots.prior_slot = lt_parent(row);
    if (cond_holds(filter, ws) && cond_holds(keep_filter, ws)) break;
  }
  eval_targets(ws);
  return true;
}

void LevelTree::pause(char *) {}

// Contract: frees every row of the result and its pages; the thread's
// hierarchy slots never point at them here (begin and next give the
// caller's back), and they are left as they are: an outer hierarchy whose
// condition ran this one still reads its own rows there. The child was
// stopped by begin.
void LevelTree::stop(char *ws) {
  State *s = state<State>(ws);
  for (int i = 0; i < s->result.count; i++) mc_free(s->result[i]);
  s->result.clear();
  s->cursor = -1;
}

void LevelTree::clean(char *ws) {
  child->clean(ws);
  values_free(state<State>(ws)->values, target_num);
}

// Contract: see prun.h. Every child row goes to the first PE (DIST_ONE),
// where one hierarchy worker builds the whole hierarchy; 1 is returned. The
// worker's creation call carries no sibling items, so a hierarchy with
// ORDER SIBLINGS BY raises 245 before anything is created and runs serially.
int LevelTree::run(char *ws, uint64_t query_id, int pe_num, PE *pes, uint32_t parent_step, PE consumer,
                   int32_t mode, int32_t key_num, Eval **keys, XVector<EjeNode> &start,
                   XVector<EjeNode> *producers) {
  if (sibling_items) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  const PE first = pe_num > 0 && pes ? pes[0] : local_pe();
  const int h = run_child(child, ws, query_id, pe_num, pes, step_no, first, DIST_ONE, start);
  rfc_cre_ltree_ej(ws, first, query_id, step_no, static_cast<uint16_t>(parent_step), input_no,
                   static_cast<uint8_t>(mode), pe_num, pes, consumer, key_num, keys, target_num, targets, filter,
                   col_exprs, col_count, prior_keys, child_keys, key_count, connect_by, start_with, keep_filter,
                   nocycle, h);
  eje_note(producers, first.node, step_no, first.slot);
  return 1;
}
