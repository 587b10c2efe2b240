// The path of one FROM item: base tables (sequential scan or the best index
// path), parenthesised joins and sub-queries; see plan_path.h.
#include <strings.h>

#include <cstring>

#include "catalog/index.h"
#include "catalog/table.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "parser/gram_hint.h"
#include "parser/walkers.h"
#include "sql/plan_ikey.h"
#include "sql/plan_index.h"
#include "catalog/tab_open.h"
#include "catalog/tab_rownum.h"
#include "txn/glock.h"
#include "sql/plan_parti.h"
#include "sql/plan_path.h"
#include "sql/plan_rewrite.h"
#include "sql/plan_util.h"
#include "types/ttype.h"

bool path_refresh_rows = true;

namespace {

template <class T>
T *new_path(NodeTag tag) {
  return reinterpret_cast<T *>(newNode(sizeof(T), tag));
}

const char *rel_hint_name(Relation *r) { return r->alias != nullptr ? r->alias : r->name; }

bool name_eq(const char *a, const char *b) { return a != nullptr && b != nullptr && strcasecmp(a, b) == 0; }

// Whether a table is under a label policy: a policy id or a label column.
bool under_label_policy(const Table *t) {
  if (t->zls_pid != 0) return true;
  for (int i = 0; i < t->field_num; i++)
    if (t->fields[i].zls_pid != 0) return true;
  return false;
}

// A heap or index-organised table is costed with its current row count T:
// the sum of its stores' (or iotlets') counts (no scan), so that a table
// filled after it was opened gets its indexes used. Catalog tables keep their fixed estimates; a session's
// temporary table counts its rows as they change. Many planners may refresh
// one shared Table: T is written as a relaxed atomic. The partition map of
// a table partitioned on the fly is read under its shared table lock (as
// the partition-pruned cost reads it); other tables take no lock.
void refresh_table_rows(Table *t) {
  if (!path_refresh_rows || (t->table_type != TAB_HEAP && t->table_type != TAB_IOT) || t->temp_type != 0 || t->is_sys)
    return;
  store_rows(&t->record_num, get_table_row_num(t, false, t->auto_parti_type != 0));
}

// Contract (base table): the exports of the table join its output list; a
// table under a label policy is refused (the label restrictions need label
// security, which does not exist yet); a restriction that gives ROWID
// constants makes the ROWID path, which wins at once; then the hash-key
// path, when there is one, wins; an index path delivering the ORDER BY
// order wins when its first rows cost less than any other path plus a
// sort, unless the index path is a full-text one, which always wins (the
// CONTAINS it serves means the pattern language only through it); the
// index path, when there is one and it
// is forced by a hint or cheaper than reading every row (and, partitioned,
// cheaper than the pruned sequential scan), wins; on an unpartitioned
// table an index path that pins every column of a unique key to one value
// wins too, at any row count; else the sequential scan.
Path *path_base_table(Query *q, RTable *rel, List *exports) {
  Table *t = rel->object;
  if (t == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  if (t->table_type == TAB_FUNC || t->table_type == TAB_REMOTE) {
    // A table function has one path: reading every member; a remote table
    // one too: reading every row over its link.
    push_down_export_exprs(rel, exports);
    return path_seqscan(q, rel);
  }
  if (t->table_type != TAB_HEAP && t->table_type != TAB_IOT && t->table_type != TAB_VIRTUAL &&
      t->table_type != TAB_LOG)
    zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  if (under_label_policy(t)) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  refresh_table_rows(t);
  push_down_export_exprs(rel, exports);
  if (PathTabScan *tid = path_tidscan(q, rel)) return tid;
  if (PathTabScan *h = path_hash_scan(q, rel)) return h;
  PathTabScan *b = path_orderby_idx_scan(q, rel);
  PathTabScan *p = path_idx_scan(q, rel);
  // A CONTAINS its full-text index serves is answered through that index
  // whatever the costs: any other path would test it as a substring, so the
  // answer would depend on the table's size.
  const bool ft = p != nullptr && p->access == ACCESS_FTEXT;
  if (ft && b != nullptr) {
    free_path(b);
    b = nullptr;
  }
  if (b != nullptr && (b = choose_orderby_path(q, rel, b, p)) != nullptr) return b;
  if (p == nullptr) return path_seqscan(q, rel);
  if (ft || have_hint_idx_path(q, p) == 1) return p;
  if (t->parti_num * t->subparti_num > 1 && rel->restriction != nullptr) {
    PathTabScan *s = path_seqscan(q, rel);
    if (path_total(p) > path_total(s)) {
      free_path(p);
      return s;
    }
    free_path(s);
    return p;
  }
  // A read of one row by every column of a unique key goes through its
  // index whatever T says: the descent costs the same at any table size,
  // while T is only the committed count when planning (0 for a table this
  // transaction is filling, stale in a kept plan). A sequential scan
  // instead would visit, and for UPDATE and DELETE wait on, every row
  // other sessions hold.
  if (is_unique_point_key(p->keys)) return p;
  if (static_cast<double>(load_rows(&t->record_num)) * SSCAN_ONE_COST > path_total(p)) return p;
  free_path(p);
  return path_seqscan(q, rel);
}

// A FROM sub-query: its own columns and the columns of its restriction are
// delivered upward; the sub-query gets its own best path. Over a set
// operation the sub-query's WHERE is prepared first and the restriction
// of the set operation joins the item's, which its operator applies.
Path *path_subqry(MemCtx *ctx, Query *q, RSubQry *rel, List *exports) {
  Query *sub = rel->query;
  if (sub == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  push_down_export_exprs(rel, exports);
  traver_expr(rel->restriction, pick_expr_fields, &rel->outputs, q);
  pullup_subqry(sub, 1);
  pullup_sublinks(sub);
  Path *sp;
  if (sub->setop_tree != nullptr) {
    if (sub->where != nullptr) pretreat_where_clause(sub);
    rel->restriction = make_and_expr(rel->restriction, sub->setop_tree->restriction);
    sub->setop_tree->restriction = nullptr;
    sp = path_setop(ctx, static_cast<RSetOp *>(sub->setop_tree));
  } else {
    sp = path_one_qry(ctx, sub);
  }
  sub->best_path = sp;
  return subqry_path(rel, sp);
}

// A parenthesised join: the exports that are columns of the join become
// the member expressions they stand for; the members' own columns (those
// of the ON condition and the restriction too) are exported to the members.
Path *path_subjoin(MemCtx *ctx, Query *q, RSubJoin *rel, List *exports) {
  if (rel->join_type > JT_RIGHT) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  pretreat_join(q, rel);
  List *join_outputs = nullptr;
  List *member_exports = nullptr;
  List *path_outputs = nullptr;
  foreach_cell(c, exports) {
    Expr *e = static_cast<Expr *>(lfirst(c));
    if (e->tag != T_ExprAttr) continue;
    ExprAttr *a = reinterpret_cast<ExprAttr *>(e);
    if (a->rel == rel) {
      if (a->col_no < 0 || a->col_no >= rel->column_count || rel->column_map[a->col_no] == nullptr) continue;
      Expr *m = rel->column_map[a->col_no]->expr;
      if (m == nullptr) continue;
      join_outputs = lappend(join_outputs, m);
      traver_expr(m, pick_expr_fields, &member_exports, q);
      path_outputs = lappend(path_outputs, e);
    } else if (e->type != nullptr && e->type->type_id == TID_ROWID) {
      traver_expr(e, pick_expr_fields, &member_exports, q);
    }
  }
  traver_expr(rel->join_cond, pick_expr_fields, &member_exports, q);
  traver_expr(rel->restriction, pick_expr_fields, &member_exports, q);
  rel->outputs = join_outputs;
  Path *left = path_one_rel(ctx, q, rel->left, member_exports);
  Path *right = path_one_rel(ctx, q, rel->right, member_exports);
  if (left == nullptr || right == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  List *on = rel->join_cond != nullptr ? expand_and_expr(rel->join_cond) : nullptr;
  Path *j = path_join(ctx, q, left, right, on, rel->join_type, join_outputs, false);
  // A table function over items outside this join (it cannot read the
  // other member: analysis resolves the members apart).
  if (j == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  j->filter = make_and_expr(j->filter, rel->restriction);
  PathSubJoin *p = new_path<PathSubJoin>(T_PathSubJoin);
  p->join = j;
  p->rel = rel;
  p->rels = j->rels;
  p->startup = j->startup;
  p->run = j->run;
  p->rows = j->rows;
  p->outputs = path_outputs;
  return p;
}

}  // namespace

// Contract: a reference reads the rows its WITH item materialised, so it
// costs nothing before the first row and one unit per row after; its rows
// are the item's. The item's path was searched by the statement's planner
// before the main query (245 when it was not: a statement kind that plans
// no WITH items). The exports of the reference join its output list; its
// restriction is its filter.
PathWithRef *path_with_ref(RWithRef *rel, List *exports) {
  RSubQry *item = rel->object;
  Query *sub = item != nullptr ? item->query : nullptr;
  if (sub == nullptr || sub->best_path == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  push_down_export_exprs(rel, exports);
  const double rows = static_cast<Path *>(sub->best_path)->rows;
  PathWithRef *p = new_path<PathWithRef>(T_PathWithRef);
  p->rel = rel;
  p->rels = rel->rel_mask;
  p->filter = rel->restriction;
  p->outputs = rel->outputs;
  p->startup = 0;
  p->run = rows;
  p->rows = rows;
  return p;
}

PathSubQry *subqry_path(RSubQry *rel, Path *sp) {
  PathSubQry *p = new_path<PathSubQry>(T_PathSubQry);
  p->rel = rel;
  p->sub = sp;
  p->rels = rel->rel_mask;
  p->filter = rel->restriction;
  p->outputs = rel->outputs;
  if (sp != nullptr) {
    p->startup = sp->startup;
    p->run = sp->run;
    p->rows = sp->rows;
  } else {
    // A sub-query without a path (no FROM item, or a stored row count)
    // gives one row at no cost.
    p->rows = 1;
  }
  return p;
}

Path *path_one_rel(MemCtx *ctx, Query *q, Relation *rel, List *exports) {
  switch (rel->tag) {
    case T_RTable:
      return path_base_table(q, static_cast<RTable *>(rel), exports);
    case T_RSubJoin:
      return path_subjoin(ctx, q, static_cast<RSubJoin *>(rel), exports);
    case T_RSubQry:
      return path_subqry(ctx, q, static_cast<RSubQry *>(rel), exports);
    case T_RSetOp: {
      push_down_export_exprs(rel, exports);
      Path *p = path_setop(ctx, static_cast<RSetOp *>(rel));
      p->filter = rel->restriction;
      p->outputs = rel->outputs;
      return p;
    }
    default:
      if (rel->tag == TAG_RWITHREF) return path_with_ref(static_cast<RWithRef *>(rel), exports);
      return nullptr;
  }
}

namespace {

// Whether e is rel's ROWID column (of the row being read), and whether e
// is a ROWID constant.
bool tid_is_rowid_col(const Expr *e, const RTable *rel) {
  if (e == nullptr || e->tag != T_ExprAttr) return false;
  const auto *a = reinterpret_cast<const ExprAttr *>(e);
  return a->col_no == PSEUDO_ROWID && a->rel == rel && a->row_kind == ATTR_ROW_CURRENT;
}
bool tid_is_rowid_const(const Expr *e) {
  return e != nullptr && e->tag == T_ExprConst && e->type != nullptr && e->type->type_id == TID_ROWID;
}

// Contract: as pick_tidscan_keys; the values found are appended to *out
// only when the whole node yields (an OR whose right side gives nothing
// leaves *out as it was).
bool tid_pick(Expr *e, List **out, const RTable *rel) {
  if (e == nullptr) return false;
  switch (static_cast<int32_t>(e->tag)) {
    case T_ExprAnd: {
      auto *b = reinterpret_cast<ExprBool *>(e);
      return tid_pick(b->left, out, rel) || tid_pick(b->right, out, rel);
    }
    case T_ExprOr: {
      auto *b = reinterpret_cast<ExprBool *>(e);
      List *both = nullptr;
      if (!tid_pick(b->left, &both, rel) || !tid_pick(b->right, &both, rel)) return false;
      foreach_cell(c, both) *out = lappend(*out, lfirst(c));
      return true;
    }
    case T_ExprOp: {
      auto *o = reinterpret_cast<ExprOp *>(e);
      if (o->op_name == nullptr || std::strcmp(o->op_name, "=") != 0) return false;
      Expr *value = nullptr;
      if (tid_is_rowid_col(o->left, rel) && tid_is_rowid_const(o->right)) value = o->right;
      else if (tid_is_rowid_col(o->right, rel) && tid_is_rowid_const(o->left)) value = o->left;
      if (value == nullptr) return false;
      *out = lappend(*out, value);
      return true;
    }
    case T_ExprIn: {
      auto *in = reinterpret_cast<ExprIn *>(e);
      if (in->not_in || !tid_is_rowid_col(in->arg, rel) || in->items == nullptr) return false;
      foreach_cell(c, in->items) if (!tid_is_rowid_const(static_cast<Expr *>(lfirst(c)))) return false;
      foreach_cell(c, in->items) *out = lappend(*out, lfirst(c));
      return true;
    }
    default: return false;
  }
}

}  // namespace

bool pick_tidscan_keys(Expr *e, List **keys, const RTable *rel) { return tid_pick(e, keys, rel); }

// Contract: the ROWID constants of the restriction (pick_tidscan_keys);
// none: no path. The path reads n = their number rows at startup 1 and run
// n, and keeps the whole restriction as its filter.
PathTabScan *path_tidscan(Query *, RTable *rel) {
  List *keys = nullptr;
  if (rel->restriction == nullptr || !pick_tidscan_keys(rel->restriction, &keys, rel)) return nullptr;
  PathTabScan *p = new_path<PathTabScan>(T_PathTabScan);
  p->rel = rel;
  p->access = ACCESS_SEQ_OR_BTREE;
  p->rels = rel->rel_mask;
  p->filter = rel->restriction;
  p->outputs = rel->outputs;
  p->rowids = keys;
  const double n = static_cast<double>(length(keys));
  p->startup = 1;
  p->run = n;
  p->rows = n;
  return p;
}

// Contract: the relation's whole restriction is the filter; C is T rows x
// SSCAN_ONE_COST, or for a heap table with partition restrictions the rows
// of the partitions that survive pruning; rows max(1, T x sel).
PathTabScan *path_seqscan(Query *, RTable *rel) {
  Table *t = rel->object;
  PathTabScan *p = new_path<PathTabScan>(T_PathTabScan);
  p->rel = rel;
  p->access = ACCESS_SEQ_OR_BTREE;
  p->rels = rel->rel_mask;
  p->filter = rel->restriction;
  p->outputs = rel->outputs;
  double trows = t != nullptr ? static_cast<double>(load_rows(&t->record_num)) : 0.0;
  if (t != nullptr && t->table_type == TAB_HEAP && rel->restriction != nullptr) {
    if (t->parti_num > 1) p->parti_rests = pick_parti_restrains(t, rel->restriction);
    if (t->subparti_num > 1) p->subparti_rests = pick_subparti_restrains(t, rel->restriction);
  } else if (t != nullptr && t->table_type == TAB_IOT && t->primary != nullptr && rel->restriction != nullptr) {
    // An index-organised table is partitioned as its key index.
    Index *x = t->primary;
    if (x->parti_type != PARTI_NONE && x->parti_num > 1) p->parti_rests = pick_parti_restrains(x, rel->restriction);
    if (x->parti_type != PARTI_NONE && x->subparti_type != PARTI_NONE && x->subparti_num > 1)
      p->subparti_rests = pick_subparti_restrains(x, rel->restriction);
  }
  // C = T, or for a heap table the rows of the partitions that survive
  // pruning (taken under the table's partition-map lock when partitions are
  // added on the fly).
  double c = trows * SSCAN_ONE_COST;
  if (t != nullptr && t->table_type == TAB_HEAP && (p->parti_rests != nullptr || p->subparti_rests != nullptr)) {
    const uint64_t id = auto_parti_lock_id(t->db_id, t->obj_id);
    const bool held = t->auto_parti_type != 0 && glock(id, LOCK_S, -1) != LOCK_COVERED;
    struct Release {
      uint64_t id;
      bool held;
      ~Release() {
        if (held) gunlock(id, LOCK_S);
      }
    } release{id, held};
    c = static_cast<double>(count_visit_parti_rown(t, p->parti_rests, p->subparti_rests)) * SSCAN_ONE_COST;
  }
  double sel = t != nullptr && t->table_type != TAB_FUNC ? compute_select_rate(t, rel->restriction, p->cols) : 1.0;
  cost_seqscan(p, trows, c, sel);
  return p;
}

void push_down_export_exprs(Relation *rel, List *l) {
  foreach_cell(c, l) {
    Expr *e = static_cast<Expr *>(lfirst(c));
    if (e->tag == T_ExprAttr && reinterpret_cast<ExprAttr *>(e)->rel == rel && !member(e, rel->outputs))
      rel->outputs = lappend(rel->outputs, e);
  }
}

int have_hint_idx_path(Query *q, PathTabScan *p) {
  if (q->hints == nullptr || p->index == nullptr) return 0;
  AssistantStmt *h = static_cast<AssistantStmt *>(lfirst(q->hints));
  if (h == nullptr || h->tables == nullptr) return 0;
  const char *tab = static_cast<const char *>(lfirst(h->tables));
  if (!name_eq(tab, rel_hint_name(p->rel))) return 0;
  const char *idx = h->indexes != nullptr ? static_cast<const char *>(lfirst(h->indexes)) : nullptr;
  switch (h->hint) {
    case HINT_INDEX:
      return name_eq(idx, p->index->index_name) ? 1 : 0;
    case HINT_NOINDEX:
      return name_eq(idx, p->index->index_name) ? -1 : 0;
    case HINT_FULL:
      return -1;
    default:
      return 0;
  }
}

// Contract: AND distributes over the disjunct lists of its sides (cross
// product, or the plain side ANDed into every disjunct); OR concatenates
// them; anything else stays as it is (is_list false).
void *and_to_or(Expr *e, bool &is_list) {
  is_list = false;
  if (e == nullptr) return nullptr;
  if (e->tag != T_ExprAnd && e->tag != T_ExprOr) return e;
  ExprBool *b = reinterpret_cast<ExprBool *>(e);
  bool ll = false, rl = false;
  void *l = and_to_or(b->left, ll);
  void *r = and_to_or(b->right, rl);
  List *out = nullptr;
  if (e->tag == T_ExprOr) {
    if (ll) foreach_cell(c, static_cast<List *>(l)) out = lappend(out, lfirst(c));
    else out = lappend(out, l);
    if (rl) foreach_cell(c, static_cast<List *>(r)) out = lappend(out, lfirst(c));
    else out = lappend(out, r);
    is_list = true;
    return out;
  }
  if (!ll && !rl) return make_and_expr(static_cast<Expr *>(l), static_cast<Expr *>(r));
  if (ll && rl) {
    foreach_cell(x, static_cast<List *>(l))
      foreach_cell(y, static_cast<List *>(r))
        out = lappend(out, make_and_expr(static_cast<Expr *>(lfirst(x)), static_cast<Expr *>(lfirst(y))));
  } else if (ll) {
    foreach_cell(x, static_cast<List *>(l))
      out = lappend(out, make_and_expr(static_cast<Expr *>(lfirst(x)), static_cast<Expr *>(r)));
  } else {
    foreach_cell(y, static_cast<List *>(r))
      out = lappend(out, make_and_expr(static_cast<Expr *>(l), static_cast<Expr *>(lfirst(y))));
  }
  is_list = true;
  return out;
}

bool have_or_expr(Expr *e) {
  if (e == nullptr) return false;
  if (e->tag == T_ExprOr) return true;
  if (e->tag != T_ExprAnd) return false;
  ExprBool *b = reinterpret_cast<ExprBool *>(e);
  return have_or_expr(b->left) || have_or_expr(b->right);
}
