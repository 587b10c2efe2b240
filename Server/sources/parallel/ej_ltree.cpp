// The hierarchical query worker: see ej_ltree.h.
#include "parallel/ej_ltree.h"

#include <cstring>

#include "executor/hashtab.h"
#include "executor/leveltree.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "parallel/ej_create.h"
#include "parallel/ej_eval.h"
#include "parallel/ej_ops.h"
#include "parser/eval_nodes.h"
#include "storage/expr_iface.h"
#include "storage/record.h"
#include "storage/row_image.h"
#include "storage/srow.h"
#include "types/registry.h"
#include "types/zpvar.h"

namespace {

// Columns of a tree row in front of the user columns (as the serial
// hierarchy's rows).
enum : int {
  LTE_COL_PARENT = 0,
  LTE_COL_LEVEL = 1,
  LTE_COL_ISCYCLE = 2,
  LTE_COL_ISLEAF = 3,
  LTE_COL_SIBLINGS = 4,
  LTE_COL_COPY = 5,
  LTE_FIXED_COLS = 6,
};

// Bounds of the bucket array: one bucket per row within them.
constexpr uint32_t LTE_MIN_BUCKETS = 10;
constexpr uint32_t LTE_MAX_BUCKETS = 100000;

// Column i of a tree row, writable: the worker owns its rows and the fixed
// columns keep their widths.
char *lte_col(SRow *row, int i) {
  int len = 0;
  return const_cast<char *>(srow_col(row, i, &len));
}
int32_t lte_i4(const SRow *row, int i) {
  int len = 0;
  int32_t x = 0;
  std::memcpy(&x, srow_col(row, i, &len), 4);
  return x;
}
void lte_put_i4(SRow *row, int i, int32_t x) { std::memcpy(lte_col(row, i), &x, 4); }
SRow *lte_ptr(const SRow *row, int i) {
  int len = 0;
  uint64_t a = 0;
  std::memcpy(&a, srow_col(row, i, &len), 8);
  return reinterpret_cast<SRow *>(static_cast<uintptr_t>(a));
}
void lte_put_ptr(SRow *row, int i, const SRow *p) {
  const auto a = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p));
  std::memcpy(lte_col(row, i), &a, 8);
}

// Puts a tree row's pseudo columns back as a fresh row has them.
void lte_reset(SRow *row) {
  lte_put_ptr(row, LTE_COL_PARENT, nullptr);
  lte_put_i4(row, LTE_COL_LEVEL, 0);
  lte_put_i4(row, LTE_COL_ISCYCLE, 0);
  lte_put_i4(row, LTE_COL_ISLEAF, 1);
  lte_put_ptr(row, LTE_COL_COPY, nullptr);
}

// START WITH and CONNECT BY accept the current rows only with a value
// whose byte is exactly 1; an absent condition accepts.
bool lte_accepts(Eval *cond, ZPVar *cell, char *ws) {
  if (cond == nullptr) return true;
  var_clear(cell);
  compute_expr(cond, cell, ws);
  return !var_is_null(cell) && cell->len > 0 && static_cast<int8_t>(*var_data(cell)) == 1;
}
// An output filter passes with a value whose byte is above 0.
bool lte_passes(Eval *cond, ZPVar *cell, char *ws) {
  if (cond == nullptr) return true;
  var_clear(cell);
  compute_expr(cond, cell, ws);
  return !var_is_null(cell) && cell->len > 0 && static_cast<int8_t>(*var_data(cell)) > 0;
}

// The chained hash of the keys over the current rows, by each key type's
// canonical form as the serial hierarchy hashes them (keys "=" holds equal
// share a bucket whatever their representation); 0 without keys.
uint32_t lte_key_hash(Eval **keys, int n, ZPVar *cell, char *ws) {
  int32_t h = 0;
  for (int i = 0; i < n; i++) {
    var_clear(cell);
    compute_expr(keys[i], cell, ws);
    hash_pack_composite(cell);
    h = hash_value_canon(h, cell, keys[i]->type);
  }
  return static_cast<uint32_t>(h);
}

// A value cell freed however the scope ends.
struct LteCell {
  ZPVar v{};
  LteCell() = default;
  LteCell(const LteCell &) = delete;
  LteCell &operator=(const LteCell &) = delete;
  ~LteCell() { var_free(&v); }
};

// The thread's depth-0 hierarchy slots as the task found them, given back
// however the scope ends.
struct LteSlots {
  Thd *t;
  const SRow *a, *b;
  LteSlots() : t(curr_thd()), a(t->input_row1), b(t->input_row2) {}
  ~LteSlots() {
    t->input_row1 = a;
    t->input_row2 = b;
  }
  LteSlots(const LteSlots &) = delete;
  LteSlots &operator=(const LteSlots &) = delete;
};

EjCommon lte_without_filter(const EjCommon &c) {
  EjCommon r = c;
  r.filter = nullptr;
  return r;
}

// One parent of the walk: its bucket chain cursor and the level of its
// children.
struct LteFrame {
  SRow *parent;
  HashRow *next;
  uint32_t hash;
  int32_t level;
};

}  // namespace

LevelTreeEj::LevelTreeEj(const EjCommon &c, int m, Eval **cols, int k, Eval **pkeys, Eval **ckeys, Eval *conn,
                         Eval *start, Eval *keep2, bool no_cycle, int producers)
    : DataEj(lte_without_filter(c)),
      col_num(m),
      key_num_ct(k),
      col_exprs(dup_evals(curr_mem(), cols, m)),
      prior_keys(dup_evals(curr_mem(), pkeys, k)),
      child_keys(dup_evals(curr_mem(), ckeys, k)),
      connect_by(dup_eval(curr_mem(), conn)),
      start_with(dup_eval(curr_mem(), start)),
      out_filter(dup_eval(curr_mem(), c.filter)),
      keep(dup_eval(curr_mem(), keep2)),
      nocycle(no_cycle) {
  make_inputs(1, producers);
  // The received rows are decoded into the values of the operator the
  // inputs and START WITH read: the plan's child of the hierarchy.
  in.collect(col_exprs, col_num, start_with);
}

void LevelTreeEj::release_rows() {
  // The output values may point into the copies: they go first.
  if (out_vals != nullptr)
    for (int i = 0; i < out_expr_num; i++) {
      var_free(&out_vals[i]);
      out_vals[i] = ZPVar{};
    }
  for (int i = 0; i < rows.count; i++) mc_free(rows[i]);
  rows.clear();
  roots.clear();
  for (int i = 0; i < result.count; i++) mc_free(result[i]);
  result.clear();
  if (buckets != nullptr) mc_free(buckets);
  buckets = nullptr;
}

// Contract: every row of input 1 becomes a tree row (fresh pseudo columns,
// the user columns computed with the received row bound and first current)
// hashed on the child keys with the tree row as the second current row;
// the rows START WITH accepts there are the roots, in arrival order.
void LevelTreeEj::collect(char *ws) {
  Thd *t = curr_thd();
  const int ncols = col_num + LTE_FIXED_COLS;
  Record *rec = make_record(curr_mem(), ncols);
  struct FreeRec {
    Record *r;
    int n;
    ~FreeRec() {
      for (int i = 0; i < n; i++) var_free(&r->cols[i]);
      mc_free(r);
    }
  } free_rec{rec, ncols};
  const uint64_t none = 0;
  const int32_t zero = 0, one = 1;
  var_set_bytes(&rec->cols[LTE_COL_PARENT], &none, 8);
  var_set_bytes(&rec->cols[LTE_COL_LEVEL], &zero, 4);
  var_set_bytes(&rec->cols[LTE_COL_ISCYCLE], &zero, 4);
  var_set_bytes(&rec->cols[LTE_COL_ISLEAF], &one, 4);
  var_set_bytes(&rec->cols[LTE_COL_SIBLINGS], &zero, 4);
  var_set_bytes(&rec->cols[LTE_COL_COPY], &none, 8);
  LteCell cell;
  for (;;) {
    const SRow *in_row = get_srow(1);
    if (in_row == nullptr) break;
    if ((rows.count & 255) == 255) check_stop();
    in.bind(ws, in_row);
    for (int i = 0; i < col_num; i++) {
      ZPVar *c = &rec->cols[LTE_FIXED_COLS + i];
      var_clear(c);
      compute_expr(col_exprs[i], c, ws);
    }
    HashRow *hr = make_hash_row(curr_mem(), rec);
    rows.add(hr);
    t->input_row2 = hash_row_srow(hr);
    hr->hash = lte_key_hash(child_keys, key_num_ct, &cell.v, ws);
    if (lte_accepts(start_with, &cell.v, ws)) roots.add(hr);
  }
}

// Contract: preorder walk below parent, as a recursion over each parent's
// bucket chain would make it: a candidate C with the prior keys' hash,
// given level L while CONNECT BY is evaluated (parent first, C second
// current row), is P's child when the condition holds and C is not placed
// in this tree yet; a placed C is a loop (1152; NOCYCLE: P's cycle flag, C
// skipped), an unplaced one past LTREE_MAX_LEVEL raises 1153. A child is
// linked to P (P no leaf), appended to out, and its own children follow
// before P's chain goes on.
void LevelTreeEj::search_sibling(char *ws, XVector<SRow *> &out, SRow *parent, HashRow **bk, uint32_t nb,
                                 int level) {
  Thd *t = curr_thd();
  LteCell cell;
  XVector<LteFrame> stack;
  struct FreeStack {
    XVector<LteFrame> &s;
    ~FreeStack() { s.clear(); }
  } free_stack{stack};
  auto push = [&](SRow *p, int lv) {
    t->input_row1 = p;
    const uint32_t h = lte_key_hash(prior_keys, key_num_ct, &cell.v, ws);
    stack.add(LteFrame{p, bk[h % nb], h, lv});
  };
  push(parent, level);
  uint32_t seen = 0;
  while (stack.count > 0) {
    LteFrame &f = stack[stack.count - 1];
    HashRow *c = f.next;
    if (c == nullptr) {
      stack.count--;
      continue;
    }
    f.next = c->next;
    if ((++seen & 1023) == 0) check_stop();
    if (c->hash != f.hash) continue;
    SRow *p = f.parent;
    const int lv = f.level;
    SRow *cand = hash_row_srow(c);
    t->input_row1 = p;
    t->input_row2 = cand;
    const int32_t was = lte_i4(cand, LTE_COL_LEVEL);
    lte_put_i4(cand, LTE_COL_LEVEL, lv);
    if (!lte_accepts(connect_by, &cell.v, ws)) {
      lte_put_i4(cand, LTE_COL_LEVEL, was);
      continue;
    }
    if (was > 0) {
      if (!nocycle) zp_raise(ZP_ERROR, ERR_LTREE_CYCLE);
      lte_put_i4(cand, LTE_COL_LEVEL, was);
      lte_put_i4(p, LTE_COL_ISCYCLE, 1);
      continue;
    }
    if (lv > LTREE_MAX_LEVEL) zp_raise(ZP_ERROR, ERR_LTREE_DEPTH);
    lte_put_i4(p, LTE_COL_ISLEAF, 0);
    lte_put_ptr(cand, LTE_COL_PARENT, p);
    out.add(cand);
    push(cand, lv + 1);  // f is not used past this point: the stack may move
  }
}

// Contract: the rows go into clamp(rows, 10, 100000) buckets, each chain
// latest-arrived first; per root in arrival order its tree is walked and
// every placed row copied, the copy's parent link naming the parent's copy
// made just before in the same walk; then the placed rows get fresh pseudo
// columns for the next root (only they changed). The tree rows are freed.
void LevelTreeEj::build(char *ws) {
  const auto n = static_cast<uint32_t>(rows.count);
  const uint32_t nb = n < LTE_MIN_BUCKETS ? LTE_MIN_BUCKETS : n > LTE_MAX_BUCKETS ? LTE_MAX_BUCKETS : n;
  buckets = static_cast<HashRow **>(mc_alloc0(curr_mem(), sizeof(HashRow *) * nb));
  for (int i = 0; i < rows.count; i++) {
    HashRow *hr = rows[i];
    HashRow *&head = buckets[hr->hash % nb];
    hr->next = head;
    head = hr;
  }
  XVector<SRow *> out;
  struct FreeOut {
    XVector<SRow *> &v;
    ~FreeOut() { v.clear(); }
  } free_out{out};
  for (int r = 0; r < roots.count; r++) {
    check_stop();
    SRow *root = hash_row_srow(roots[r]);
    lte_put_i4(root, LTE_COL_LEVEL, 1);
    out.add(root);
    search_sibling(ws, out, root, buckets, nb, 2);
    for (int i = 0; i < out.count; i++) {
      SRow *row = out[i];
      const int len = srow_len(row);
      auto *copy = static_cast<SRow *>(mc_alloc(curr_mem(), static_cast<size_t>(len)));
      std::memcpy(copy, row, static_cast<size_t>(len));
      const SRow *up = lte_ptr(row, LTE_COL_PARENT);
      lte_put_ptr(copy, LTE_COL_PARENT, up != nullptr ? lte_ptr(up, LTE_COL_COPY) : nullptr);
      lte_put_ptr(copy, LTE_COL_COPY, nullptr);
      lte_put_ptr(row, LTE_COL_COPY, copy);
      result.add(copy);
    }
    for (int i = 0; i < out.count; i++) lte_reset(out[i]);
    out.clear();
  }
  for (int i = 0; i < rows.count; i++) mc_free(rows[i]);
  rows.clear();
  roots.clear();
  mc_free(buckets);
  buckets = nullptr;
}

// Contract: each copy in order, second current row with its parent's copy
// (or none) first, goes out when both output filters pass, as the row of
// the output expressions computed there.
void LevelTreeEj::send(char *ws) {
  Thd *t = curr_thd();
  LteCell cell;
  for (int i = 0; i < result.count; i++) {
    if ((i & 255) == 255) check_stop();
    const SRow *row = result[i];
    t->input_row2 = row;
    t->input_row1 = lte_ptr(row, LTE_COL_PARENT);
    if (!lte_passes(out_filter, &cell.v, ws) || !lte_passes(keep, &cell.v, ws)) continue;
    for (int j = 0; j < out_expr_num; j++) {
      var_clear(&out_vals[j]);
      compute_expr(out_exprs[j], &out_vals[j], ws);
    }
    emit_values(ws);
  }
}

// Contract: collect, build and walk, send, end; all in the worker's own
// memory, released by clear however the run ends.
void LevelTreeEj::execute(char *ws) {
  CurrMemScope scope(mem);
  LteSlots slots;
  release_rows();
  collect(ws);
  build(ws);
  send(ws);
  end_eject();
  const auto sent = static_cast<uint64_t>(result.count);
  release_rows();
  trace_end(sent);
}

void LevelTreeEj::clear(char *ws) {
  release_rows();
  in.release();
  DataEj::clear(ws);
}

// ---- the tree check ----
namespace {

// Nodes a hierarchy worker evaluates from its own copies: the hierarchy's
// row columns of the outermost depth (the worker's slots), CONNECT_BY_ROOT
// and SYS_CONNECT_BY_PATH over them, and every node a worker copies and
// evaluates elsewhere (ej_expr_ok); a scan column only where reads_child
// allows it.
struct LteCheck {
  const Scan *child;  // the one operator a scan column may name; null: none
  // The argument of CONNECT_BY_ROOT or SYS_CONNECT_BY_PATH: the copies
  // share those nodes with the plan, so nothing in them is made a constant
  // on the query's thread and only what a worker evaluates as it stands
  // passes.
  bool shared = false;
};
signed char lte_refuses(Eval *e, void *p, void *);

bool lte_expr_ok(Eval *e, const Scan *child, bool shared = false) {
  if (e == nullptr) return true;
  LteCheck ck{child, shared};
  return ej_walk_eval(e, lte_refuses, &ck) < 0;
}

signed char lte_refuses(Eval *e, void *p, void *) {
  if (e == nullptr) return -1;
  auto *ck = static_cast<LteCheck *>(p);
  switch (e->tag) {
    case T_EvPriorCol:
    case T_EvLtreeCol:
      return reinterpret_cast<EvColNo *>(e)->depth == 0 ? -1 : 1;
    case T_EvConnRoot: {
      auto *r = reinterpret_cast<EvConnRoot *>(e);
      return r->depth == 0 && lte_expr_ok(r->arg, nullptr, true) ? -1 : 1;
    }
    case T_EvConnPath: {
      auto *r = reinterpret_cast<EvConnPath *>(e);
      return r->depth == 0 && lte_expr_ok(r->arg, nullptr, true) ? -1 : 1;
    }
    case T_ParamVal:
    case T_SubLk:
    case T_InNode:
    case T_VInNode:
      if (ck->shared) return 1;
      break;
    case T_EvScanData:
      return ck->child != nullptr && reinterpret_cast<EvScanData *>(e)->scan == ck->child ? -1 : 1;
    case T_EvFuncall: {
      // Built-in calls that need no session, or the statement's constants.
      auto *f = reinterpret_cast<EvFuncall *>(e);
      if (f->user_func != 0 || f->func == nullptr) return 1;
      const auto *m = static_cast<const Method *>(f->func);
      if ((m->options & (MTHD_SESSION_DEP | MTHD_NO_PREEVAL)) != 0) return !ck->shared && ej_session_const(f) ? -1 : 1;
      return -1;
    }
    case T_EvFieldVal:
    case T_EvIdxVal:
    case T_EvInputCol:
      // Rows of other operators or storage: not the worker's.
      return 1;
    default:
      break;
  }
  // A kind the walk descends into is judged by its children; any other
  // (parameters, uncorrelated scalar sub-queries, which the copies turn into
  // constants) as the generic worker check judges it.
  if (!ej_walk_known(e->tag)) return ej_expr_ok(e) ? -1 : 1;
  return -1;
}

bool lte_exprs_ok(Eval **e, int n, const Scan *child) {
  for (int i = 0; i < n; i++)
    if (e == nullptr || e[i] == nullptr || !lte_expr_ok(e[i], child)) return false;
  return true;
}

}  // namespace

bool ej_ltree_tree_ok(LevelTree *t) {
  if (t == nullptr || t->sibling_items != nullptr || t->depth != 0 || t->key_count < 1 || t->child == nullptr)
    return false;
  if (t->child->input_no != 1 || t->connect_by == nullptr) return false;
  return lte_exprs_ok(t->col_exprs, t->col_count, t->child) && lte_expr_ok(t->start_with, t->child) &&
         lte_exprs_ok(t->prior_keys, t->key_count, nullptr) && lte_exprs_ok(t->child_keys, t->key_count, nullptr) &&
         lte_expr_ok(t->connect_by, nullptr) && lte_expr_ok(t->keep_filter, nullptr) &&
         lte_expr_ok(t->filter, nullptr) && lte_exprs_ok(t->targets, t->target_num, nullptr) &&
         ej_tree_ok(t->child);
}
