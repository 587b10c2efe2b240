// Join paths: nested loop, hash join and index join of two input paths,
// their row estimate, the pair version of the first-rows search and the
// join of a MERGE statement; see plan_path.h.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "catalog/index.h"
#include "catalog/tab_rownum.h"
#include "catalog/table.h"
#include "frame/error.h"
#include "frame/thd.h"
#include "frame/session_state.h"
#include "parser/gram_hint.h"
#include "parser/walkers.h"
#include "sql/functable.h"
#include "sql/plan_group.h"
#include "sql/plan_index.h"
#include "sql/plan_path.h"
#include "sql/plan_rewrite.h"
#include "sql/plan_sublink.h"
#include "sql/plan_util.h"

namespace {

template <class T>
T *new_path(NodeTag tag) {
  return reinterpret_cast<T *>(newNode(sizeof(T), tag));
}

int session_opt_mode() {
  Thd *t = curr_thd();
  return t->conn != nullptr ? t->conn->opt_mode : 0;
}

bool is_eq_op(const Expr *e) {
  return e != nullptr && e->tag == T_ExprOp && reinterpret_cast<const ExprOp *>(e)->op_name != nullptr &&
         std::strcmp(reinterpret_cast<const ExprOp *>(e)->op_name, "=") == 0;
}

bool is_lob(const Expr *e) { return e != nullptr && e->type != nullptr && e->type->is_large; }

// The outputs of a join: the column references of exports under a's and
// b's relations, each once, in the order of exports.
List *filter_outputs(List *exports, Path *a, Path *b) {
  List *rels = lconc(pick_path_relations(a), pick_path_relations(b));
  List *out = nullptr;
  foreach_cell(c, exports) {
    Expr *e = static_cast<Expr *>(lfirst(c));
    if (e->tag != T_ExprAttr) continue;
    Relation *r = reinterpret_cast<ExprAttr *>(e)->rel;
    if (r != nullptr && member(r, rels) && !member(e, out)) out = lappend(out, e);
  }
  return out;
}

void and_conds(Path *p, List *conds) {
  foreach_cell(c, conds) p->cond = make_and_expr(p->cond, static_cast<Expr *>(lfirst(c)));
}

// Replaces r by x when x exists and r costs more in total (or when force
// holds); the loser is freed.
Path *take_cheaper(Path *r, Path *x, bool force) {
  if (x == nullptr) return r;
  if (path_total(r) > path_total(x) || force) {
    free_path(r);
    return x;
  }
  free_path(x);
  return r;
}

const char *hint_rel_name(Path *p) {
  Relation *r = static_cast<PathTabScan *>(p)->rel;
  return r->alias != nullptr ? r->alias : r->name;
}

bool name_eq(const char *a, const char *b) { return a != nullptr && b != nullptr && strcasecmp(a, b) == 0; }

// The unique-key floor of the row estimate: the columns seen all belong to
// one table and cover every key column of one of its ready unique or
// primary indexes.
bool covers_unique_key(const std::vector<ExprAttr *> &cols, Table *&t) {
  if (cols.size() < 2) return false;
  Relation *rel = cols[0]->rel;
  for (ExprAttr *a : cols)
    if (a->rel != rel) return false;
  t = static_cast<RTable *>(rel)->object;
  if (t == nullptr) return false;
  foreach_cell(c, t->indexes) {
    Index *x = static_cast<Index *>(lfirst(c));
    if (x->valid != IDX_VALID || !(x->is_unique || x->is_primary)) continue;
    bool all = x->key_num > 0;
    for (int k = 0; k < x->key_num && all; k++) {
      int col = x->key_fnos != nullptr ? x->key_fnos[k] : -1;
      bool seen = false;
      for (ExprAttr *a : cols)
        if (a->col_no == col) seen = true;
      all = seen;
    }
    if (all) return true;
  }
  return false;
}

}  // namespace

// Contract: every "=" conjunct whose operands lie one on each side (by
// is_path_expr; constants and parameters belong to both) becomes a key pair
// in conjunct order, a's operand first; "=" on a large-object operand
// raises 1301; every other conjunct is returned.
List *get_join_keys(List *conds, Path *a, Path *b, List *&a_keys, List *&b_keys) {
  a_keys = b_keys = nullptr;
  List *rest = nullptr;
  foreach_cell(c, conds) {
    Expr *e = static_cast<Expr *>(lfirst(c));
    if (!is_eq_op(e)) {
      rest = lappend(rest, e);
      continue;
    }
    ExprOp *op = reinterpret_cast<ExprOp *>(e);
    if (is_lob(op->left) || is_lob(op->right)) zp_raise(ZP_ERROR, ERR_5272);
    bool la = is_path_expr(a, op->left), lb = is_path_expr(b, op->left);
    bool ra = is_path_expr(a, op->right), rb = is_path_expr(b, op->right);
    if (la && !lb && rb && !ra) {
      a_keys = lappend(a_keys, op->left);
      b_keys = lappend(b_keys, op->right);
    } else if (lb && !la && ra && !rb) {
      a_keys = lappend(a_keys, op->right);
      b_keys = lappend(b_keys, op->left);
    } else {
      rest = lappend(rest, e);
    }
  }
  return rest;
}

// Contract: a right outer nested loop is built as a left outer one with the
// inputs exchanged; sets are the unions of the inputs'.
PathNestJoin *make_nest_join_path(Query *, Path *a, Path *b, List *outputs, int jt) {
  PathNestJoin *p = new_path<PathNestJoin>(T_PathNestJoin);
  if (jt == JT_RIGHT) {
    p->jtype = JT_LEFT;
    p->in1 = b;
    p->in2 = a;
  } else {
    p->jtype = jt;
    p->in1 = a;
    p->in2 = b;
  }
  p->rels = a->rels | b->rels;
  p->cols = a->cols | b->cols;
  p->outputs = outputs;
  cost_nest_join(p, p->in1, p->in2);
  return p;
}

// Contract: the input with fewer rows builds (b on equal rows); when a
// builds, the inputs, the key lists and the outer side of the join type are
// exchanged.
PathHashJoin *make_hash_join_path(Query *, Path *a, Path *b, List *a_keys, List *b_keys, List *outputs, int jt) {
  PathHashJoin *p = new_path<PathHashJoin>(T_PathHashJoin);
  if (b->rows > a->rows) {
    p->in1 = b;
    p->in2 = a;
    p->keys1 = b_keys;
    p->keys2 = a_keys;
    p->jtype = jt == JT_LEFT ? JT_RIGHT : jt == JT_RIGHT ? JT_LEFT : jt;
  } else {
    p->in1 = a;
    p->in2 = b;
    p->keys1 = a_keys;
    p->keys2 = b_keys;
    p->jtype = jt;
  }
  p->rels = a->rels | b->rels;
  p->cols = a->cols | b->cols;
  p->outputs = outputs;
  cost_hash_join(p, p->in1, p->in2);
  return p;
}

int have_hint_join_type(Query *q, Path *a, Path *b) {
  if (q->hints == nullptr || a->tag != T_PathTabScan || b->tag != T_PathTabScan) return 0;
  AssistantStmt *h = static_cast<AssistantStmt *>(lfirst(q->hints));
  if (h == nullptr || length(h->tables) < 2) return 0;
  if (h->hint != HINT_INDEX_JOIN && h->hint != HINT_USE_HASH) return 0;
  const char *n1 = static_cast<const char *>(nth(0, h->tables));
  const char *n2 = static_cast<const char *>(nth(1, h->tables));
  const char *an = hint_rel_name(a), *bn = hint_rel_name(b);
  if ((name_eq(n1, an) && name_eq(n2, bn)) || (name_eq(n1, bn) && name_eq(n2, an))) return h->hint;
  return 0;
}

// Contract: s multiplies the one-value rates of the base columns behind the
// keys of the smaller input (b's keys unless b has more rows), each column
// id counted once per path column set (ids of 128 and more always count);
// keys of either input covering a unique key of one table give at least
// 1 / (T + 1), T that table's rows; rows
// are max(2, rows(a) x rows(b) x s), or the preserved input's rows for an
// outer join.
void set_join_rows(Path *j, Path *a, Path *b, List *a_keys, List *b_keys, int jt) {
  List *keys = b->rows > a->rows ? a_keys : b_keys;
  double s = 1.0;
  std::vector<ExprAttr *> seen;
  Thd *thd = curr_thd();
  foreach_cell(c, keys) {
    Expr *base = get_basic_attr(static_cast<Expr *>(lfirst(c)));
    if (base == nullptr) continue;
    ExprAttr *attr = reinterpret_cast<ExprAttr *>(base);
    seen.push_back(attr);
    if (attr->select_rate == 0) {
      bool from_statis = false;
      Table *t = attr->rel != nullptr && attr->rel->tag == T_RTable ? static_cast<RTable *>(attr->rel)->object : nullptr;
      attr->select_rate = get_field_select_rate(t, attr->col_no, from_statis);
      attr->rate_from_statis = from_statis;
    }
    if (attr->col_id == 0) attr->col_id = ++thd->col_id_no;
    if (attr->col_id < 128) {
      if (!j->cols.has_bit(attr->col_id)) {
        j->cols.set_bit(attr->col_id);
        s *= attr->select_rate;
      }
    } else {
      s *= attr->select_rate;
    }
  }
  Table *t = nullptr;
  if (covers_unique_key(seen, t)) s = std::max(s, 1.0 / (static_cast<double>(load_rows(&t->record_num)) + 1));
  // The keys of the larger input covering a unique key of its table bound
  // the join the same way: each row of the smaller input meets at most one
  // row of that table per key value.
  std::vector<ExprAttr *> other;
  foreach_cell(c, keys == a_keys ? b_keys : a_keys) {
    Expr *base = get_basic_attr(static_cast<Expr *>(lfirst(c)));
    if (base != nullptr) other.push_back(reinterpret_cast<ExprAttr *>(base));
  }
  if (covers_unique_key(other, t)) s = std::max(s, 1.0 / (static_cast<double>(load_rows(&t->record_num)) + 1));
  if (jt == JT_LEFT) j->rows = a->rows;
  else if (jt == JT_RIGHT) j->rows = b->rows;
  else j->rows = std::max(2.0, a->rows * b->rows * s);
}

// ---- table functions over other FROM items ------------------------------------------------

namespace {

struct LateralAcc {
  Query *q;
  const Relation *self;
  BitMask deps;
};

// Whether r is m or one of the items of m's parenthesised joins.
bool rel_within(const Relation *m, const Relation *r) {
  if (m == nullptr) return false;
  if (m == r) return true;
  if (m->tag != T_RSubJoin) return false;
  const RSubJoin *j = static_cast<const RSubJoin *>(m);
  return rel_within(j->left, r) || rel_within(j->right, r);
}

// Whether r is a FROM item of q (at any depth of its parenthesised joins).
bool from_item_of(Query *q, const Relation *r) {
  foreach_cell(c, q->from_list) if (rel_within(static_cast<const Relation *>(lfirst(c)), r)) return true;
  return false;
}

char lateral_visit(Expr *e, void *p, void *);

void lateral_walk(Expr *e, LateralAcc *acc) {
  if (e != nullptr) traver_expr(e, lateral_visit, acc, nullptr);
}

char lateral_visit(Expr *e, void *p, void *) {
  LateralAcc *acc = static_cast<LateralAcc *>(p);
  if (e->tag == T_ExprAttr) {
    const ExprAttr *a = reinterpret_cast<const ExprAttr *>(e);
    if (a->rel != nullptr && a->rel != acc->self && from_item_of(acc->q, a->rel))
      acc->deps |= a->rel->rel_mask;
    return 1;
  }
  if (e->tag == T_ExprSubLink) {
    ExprSubLink *s = reinterpret_cast<ExprSubLink *>(e);
    foreach_cell(c, s->left_exprs) lateral_walk(static_cast<Expr *>(lfirst(c)), acc);
    foreach_cell(c, s->outer_keys) lateral_walk(static_cast<Expr *>(lfirst(c)), acc);
    lateral_walk(s->residual, acc);
    if (s->subquery != nullptr) traver_whole_query(s->subquery, lateral_visit, acc, nullptr);
    return 0;
  }
  return 1;
}

bool mask_within(const BitMask &m, const BitMask &of) { return (m.w[0] & ~of.w[0]) == 0 && (m.w[1] & ~of.w[1]) == 0; }

// The nested loop of a lateral pairing: outer holds the items inner's
// function reads; jt is INNER or LEFT (outer preserved).
Path *lateral_nest_join(Query *q, Path *outer, Path *inner, List *conds, int jt, List *outputs) {
  PathNestJoin *r = make_nest_join_path(q, outer, inner, outputs, jt);
  r->rescan = 1;
  and_conds(r, conds);
  set_join_rows(r, outer, inner, nullptr, nullptr, jt);
  return r;
}

// Contract: *handled false when neither a nor b is a table function with
// lateral references; otherwise the nested loop under the side holding the
// function's items, or null when neither side holds them. A function that
// a right, left or full join would preserve raises 245.
Path *lateral_join(Query *q, Path *a, Path *b, List *conds, int jt, List *outputs, bool *handled) {
  const BitMask da = lateral_deps(q, a), db = lateral_deps(q, b);
  *handled = !da.empty() || !db.empty();
  if (!*handled) return nullptr;
  if (!db.empty() && mask_within(db, a->rels)) {
    if (jt != JT_INNER && jt != JT_LEFT) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
    return lateral_nest_join(q, a, b, conds, jt, outputs);
  }
  if (!da.empty() && mask_within(da, b->rels)) {
    if (jt != JT_INNER && jt != JT_RIGHT) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
    return lateral_nest_join(q, b, a, conds, jt == JT_RIGHT ? JT_LEFT : JT_INNER, outputs);
  }
  return nullptr;
}

}  // namespace

BitMask lateral_deps(Query *q, const Path *p) {
  if (p == nullptr || p->tag != T_PathTabScan) return BitMask{};
  const Relation *r = static_cast<const PathTabScan *>(p)->rel;
  if (!is_func_table(r)) return BitMask{};
  LateralAcc acc{q, r, BitMask{}};
  lateral_walk(static_cast<FuncTable *>(static_cast<const RTable *>(r)->object)->expr, &acc);
  return acc.deps;
}

// Contract: without equality keys a nested loop; otherwise under the
// all-rows rules (optimize mode 0, parallel, aggregates, GROUP BY or ORDER
// BY) the hash join unless USE_HASH holds and an index join probing a (jt 0
// or 3) or b (jt 0 or 1) is strictly cheaper or INDEX_JOIN forces it; under
// the first-rows rules the cheaper index join, else the hash join. The
// conditions are ANDed into the result's condition and its rows set.
Path *path_join(MemCtx *, Query *q, Path *a, Path *b, List *conds, int jt, List *exports, bool filter_exports) {
  List *outputs = filter_exports ? filter_outputs(exports, a, b) : exports;
  bool lateral = false;
  Path *l = lateral_join(q, a, b, conds, jt, outputs, &lateral);
  if (lateral) return l;
  List *a_keys = nullptr, *b_keys = nullptr;
  get_join_keys(conds, a, b, a_keys, b_keys);
  Path *r;
  if (a_keys == nullptr || b_keys == nullptr) {
    r = make_nest_join_path(q, a, b, outputs, jt);
  } else if (session_opt_mode() == 0 || q->parallel > 1 || q->aggregates != nullptr || q->group_exprs != nullptr ||
             q->order_by != nullptr) {
    r = make_hash_join_path(q, a, b, a_keys, b_keys, outputs, jt);
    int h = have_hint_join_type(q, a, b);
    if (h != HINT_USE_HASH) {
      if ((jt == JT_INNER || jt == JT_RIGHT) && a->tag == T_PathTabScan)
        r = take_cheaper(r, make_idx_join_path(q, a, b, conds, a_keys, b_keys, outputs, jt),
                         h == HINT_INDEX_JOIN && r->tag == T_PathHashJoin);
      if ((jt == JT_INNER || jt == JT_LEFT) && b->tag == T_PathTabScan)
        r = take_cheaper(r, make_idx_join_path(q, b, a, conds, b_keys, a_keys, outputs, jt == JT_LEFT ? JT_RIGHT : JT_INNER),
                         h == HINT_INDEX_JOIN && r->tag == T_PathHashJoin);
    }
  } else {
    Path *x1 = (jt == JT_INNER || jt == JT_RIGHT) && a->tag == T_PathTabScan
                   ? make_idx_join_path(q, a, b, conds, a_keys, b_keys, outputs, jt)
                   : nullptr;
    Path *x2 = (jt == JT_INNER || jt == JT_LEFT) && b->tag == T_PathTabScan
                   ? make_idx_join_path(q, b, a, conds, b_keys, a_keys, outputs, jt == JT_LEFT ? JT_RIGHT : JT_INNER)
                   : nullptr;
    if (x1 != nullptr && x2 != nullptr) {
      r = path_total(x2) < path_total(x1) ? x2 : x1;
      free_path(r == x1 ? x2 : x1);
    } else if (x1 != nullptr || x2 != nullptr) {
      r = x1 != nullptr ? x1 : x2;
    } else {
      r = make_hash_join_path(q, a, b, a_keys, b_keys, outputs, jt);
    }
  }
  and_conds(r, conds);
  set_join_rows(r, a, b, a_keys, b_keys, jt);
  return r;
}

namespace {

struct PairBest {
  Path *s = nullptr;  // lowest startup
  Path *t = nullptr;  // lowest total

  void offer(Path *p) {
    if (p == nullptr) return;
    bool kept = false;
    if (s == nullptr || p->startup < s->startup) {
      Path *old = s;
      s = p;
      kept = true;
      if (old != nullptr && old != t) free_path(old);
    }
    if (t == nullptr || path_total(p) < path_total(t)) {
      Path *old = t;
      t = p;
      kept = true;
      if (old != nullptr && old != s) free_path(old);
    }
    if (!kept) free_path(p);
  }
};

}  // namespace

// Contract: every pairing of a's members (driving) with b's members is
// offered as hash join and index joins in both directions; the lowest
// startup and the lowest total survive; a pairing that leaves no startup
// candidate yet is offered as a nested loop. Both survivors carry the
// conditions and the row estimate of the last pairing.
PathPair path_join2(MemCtx *, Query *q, PathPair *pa, PathPair *pb, List *conds, int jt, List *exports) {
  List *outputs = filter_outputs(exports, pa->first, pb->first);
  // A lateral table function is a single scan path (first and second are
  // the same), so its pairing has one nested loop.
  bool lateral = false;
  if (Path *l = lateral_join(q, pa->first, pb->first, conds, jt, outputs, &lateral)) return PathPair{l, l};
  if (lateral) return PathPair{nullptr, nullptr};
  List *a_keys = nullptr, *b_keys = nullptr;
  get_join_keys(conds, pa->first, pb->first, a_keys, b_keys);
  Path *drive[2] = {pa->first, pa->second};
  Path *other[2] = {pb->first, pb->second};
  int nd = pa->first == pa->second ? 1 : 2;
  int no = pb->first == pb->second ? 1 : 2;
  PairBest best;
  Path *last_d = nullptr, *last_e = nullptr;
  for (int i = 0; i < nd; i++) {
    for (int k = 0; k < no; k++) {
      Path *d = drive[i], *e = other[k];
      last_d = d;
      last_e = e;
      if (a_keys != nullptr && b_keys != nullptr) {
        best.offer(make_hash_join_path(q, d, e, a_keys, b_keys, outputs, jt));
        if ((jt == JT_INNER || jt == JT_RIGHT) && d->tag == T_PathTabScan)
          best.offer(make_idx_join_path(q, d, e, conds, a_keys, b_keys, outputs, jt));
        if ((jt == JT_INNER || jt == JT_LEFT) && e->tag == T_PathTabScan)
          best.offer(make_idx_join_path(q, e, d, conds, b_keys, a_keys, outputs, jt == JT_LEFT ? JT_RIGHT : JT_INNER));
      }
      if (best.s == nullptr) {
        Path *n = make_nest_join_path(q, d, e, outputs, jt);
        best.s = best.t = n;
      }
    }
  }
  and_conds(best.s, conds);
  if (best.t != best.s) best.t->cond = best.s->cond;
  set_join_rows(best.s, last_d, last_e, a_keys, b_keys, JT_INNER);
  if (best.t != best.s) {
    best.t->rows = best.s->rows;
    best.t->cols = best.s->cols;
  }
  return PathPair{best.s, best.t};
}

// Contract: the all-rows rules whatever the optimize mode, with b always
// building the hash join (join type kept as given); INDEX_JOIN replaces the
// hash join only by an index join that exists.
Path *path_join4mergeinto(MemCtx *, Query *q, Path *a, Path *b, List *conds, int jt, List *exports,
                          bool filter_exports) {
  List *outputs = filter_exports ? filter_outputs(exports, a, b) : exports;
  bool lateral = false;
  Path *l = lateral_join(q, a, b, conds, jt, outputs, &lateral);
  if (lateral) return l;
  List *a_keys = nullptr, *b_keys = nullptr;
  get_join_keys(conds, a, b, a_keys, b_keys);
  Path *r;
  if (a_keys == nullptr || b_keys == nullptr) {
    r = make_nest_join_path(q, a, b, outputs, jt);
  } else {
    double saved = b->rows;
    b->rows = -1;
    r = make_hash_join_path(q, a, b, a_keys, b_keys, outputs, jt);
    b->rows = saved;
    cost_hash_join(r, a, b);
    int h = have_hint_join_type(q, a, b);
    if (h != HINT_USE_HASH) {
      if ((jt == JT_INNER || jt == JT_RIGHT) && a->tag == T_PathTabScan)
        r = take_cheaper(r, make_idx_join_path(q, a, b, conds, a_keys, b_keys, outputs, jt),
                         h == HINT_INDEX_JOIN && r->tag == T_PathHashJoin);
      if ((jt == JT_INNER || jt == JT_LEFT) && b->tag == T_PathTabScan)
        r = take_cheaper(r, make_idx_join_path(q, b, a, conds, b_keys, a_keys, outputs, jt == JT_LEFT ? JT_RIGHT : JT_INNER),
                         h == HINT_INDEX_JOIN && r->tag == T_PathHashJoin);
    }
  }
  and_conds(r, conds);
  set_join_rows(r, a, b, a_keys, b_keys, jt);
  return r;
}
