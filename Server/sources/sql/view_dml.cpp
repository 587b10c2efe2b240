// Writing rows through views; see view_dml.h.
#include "sql/view_dml.h"

#include <mutex>
#include <vector>

#include "catalog/index.h"
#include "catalog/tab_open.h"
#include "catalog/table.h"
#include "catalog/trigger.h"
#include "executor/workspace.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "parser/expr_nodes.h"
#include "parser/nodes.h"
#include "parser/relation.h"
#include "parser/walkers.h"
#include "sql/plan_expr.h"
#include "sql/plan_rewrite.h"
#include "sql/plan_util.h"

namespace view_dml_impl {
namespace {

// The workspace a view condition is evaluated with (check_view_cond).
constexpr int kViewCondWs = 512;

// Guards the building of the check conditions kept in the shared records.
std::mutex view_check_mutex;

bool same_table(const Table *a, const Table *b) {
  return a == b || (a != nullptr && b != nullptr && a->db_id == b->db_id && a->obj_id == b->obj_id);
}

// What column col of a sub-query or join item stands for; null otherwise.
Expr *item_column(Relation *r, int col) {
  if (r->tag == T_RSubQry) {
    Query *q = static_cast<RSubQry *>(r)->query;
    if (q == nullptr || col < 0 || col >= length(q->targets)) return nullptr;
    return static_cast<Expr *>(nth(col, q->targets));
  }
  if (r->tag == T_RSubJoin) {
    if (col < 0 || col >= r->column_count || r->column_map == nullptr || r->column_map[col] == nullptr) return nullptr;
    return r->column_map[col]->expr;
  }
  return nullptr;
}

// The table a condition is mapped onto and whether the conjunct being
// mapped reads another table.
struct MapTo {
  Table *table;
  bool other_table;
};

Expr *map_onto_table(Expr *e, MapTo *to);

// traver_modify_expr callback over a copy of a view condition: a column of
// the table becomes a column of the row being written (a new reference,
// nothing planned for it yet); a column of an inner view or join becomes a
// mapped copy of what it stands for; a column of another table marks the
// conjunct. Constants and parameters are copied with no planned form; the
// compound kinds the copy made are cleared of theirs; any other kind cannot
// be checked against one row (245).
Expr *map_view_node(Expr *e, void *p, void *) {
  auto *to = static_cast<MapTo *>(p);
  switch (static_cast<int32_t>(e->tag)) {
    case T_ExprAttr: {
      auto *a = reinterpret_cast<ExprAttr *>(e);
      if (a->row_kind != ATTR_ROW_CURRENT || a->rel == nullptr || a->elem != nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
      if (a->rel->tag == T_RTable) {
        if (a->rel->db_id != to->table->db_id || a->rel->obj_id != to->table->obj_id) {
          to->other_table = true;
          return e;
        }
        // A pseudo column of a row not yet stored has no value to test.
        if (a->col_no < 0 || a->col_no >= to->table->field_num) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
        auto *rel = static_cast<RTable *>(mc_alloc0(curr_mem(), sizeof(RTable)));
        rel->tag = T_RTable;
        rel->db_id = to->table->db_id;
        rel->obj_id = to->table->obj_id;
        rel->object = to->table;
        auto *c = reinterpret_cast<ExprAttr *>(dup_expr(curr_mem(), e));
        c->eval = nullptr;
        c->rel = rel;
        return reinterpret_cast<Expr *>(c);
      }
      Expr *under = item_column(a->rel, a->col_no);
      if (under == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
      return map_onto_table(under, to);
    }
    case T_ExprConst:
    case T_ExprParam: {
      Expr *c = dup_expr(curr_mem(), e);
      c->eval = nullptr;
      return c;
    }
    case T_ExprCast:
    case T_ExprXmlCast:
    case T_ExprFunc:
    case T_ExprOp:
    case T_ExprBetween:
    case T_ExprAnd:
    case T_ExprOr:
    case T_ExprNot:
    case T_ExprMax:
    case T_ExprMin:
    case T_ExprCoalesce:
    case T_ExprLeast:
    case T_ExprGreatest:
    case T_ExprCase:
    case T_ExprWhen:
    case T_ExprNvl:
    case T_ExprIf:
    case T_ExprIsNull:
    case T_ExprIsNotNull:
    case T_ExprIn:
    case T_ExprVIn:
      e->eval = nullptr;
      return e;
    default: zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  }
}

Expr *map_onto_table(Expr *e, MapTo *to) { return traver_modify_expr(Copy_Expr(e), map_view_node, to, nullptr); }

// Appends to *out the mapped conjuncts of q's WHERE when checked is set or
// v has CHECK OPTION, then those of the views and sub-queries in q's FROM
// (a view under a checked one is checked with it).
void collect_checks(Query *q, View *v, bool checked, Table *t, List **out) {
  if (q == nullptr) return;
  const bool own = checked || (v != nullptr && v->option == VIEW_OPTION_CHECK);
  if (own && q->where != nullptr) {
    foreach_cell(c, expand_and_expr(q->where)) {
      MapTo to{t, false};
      Expr *m = map_onto_table(static_cast<Expr *>(lfirst(c)), &to);
      if (!to.other_table) *out = lappend(*out, m);
    }
  }
  List *items = nullptr;
  foreach_cell(c, q->from_list) items = lappend(items, lfirst(c));
  while (items != nullptr) {
    auto *r = static_cast<Relation *>(lfirst(items));
    items = items->next;
    if (r == nullptr) continue;
    if (r->tag == T_RSubJoin) {
      auto *j = static_cast<RSubJoin *>(r);
      items = lcons(j->left, lcons(j->right, items));
    } else if (r->tag == T_RSubQry) {
      auto *s = static_cast<RSubQry *>(r);
      collect_checks(s->query, s->from_view ? static_cast<View *>(s->object) : nullptr, own, t, out);
    }
  }
}

// The table FROM items of q, through its joins, in order.
void table_items(Query *q, std::vector<Relation *> &out) {
  List *items = nullptr;
  foreach_cell(c, q->from_list) items = lappend(items, lfirst(c));
  while (items != nullptr) {
    auto *r = static_cast<Relation *>(lfirst(items));
    items = items->next;
    if (r == nullptr) continue;
    if (r->tag == T_RTable) out.push_back(r);
    if (r->tag == T_RSubJoin) items = lcons(static_cast<RSubJoin *>(r)->left, lcons(static_cast<RSubJoin *>(r)->right, items));
  }
}

// The table column reference e stands for through joins, or null.
ExprAttr *table_attr(Expr *e) {
  for (int guard = 0; e != nullptr && e->tag == T_ExprAttr && guard < 4096; guard++) {
    auto *a = reinterpret_cast<ExprAttr *>(e);
    if (a->rel == nullptr || a->row_kind != ATTR_ROW_CURRENT) return nullptr;
    if (a->rel->tag == T_RTable) return a;
    if (a->rel->tag != T_RSubJoin) return nullptr;
    e = item_column(a->rel, a->col_no);
  }
  return nullptr;
}

// Whether the select list of q holds every column of a valid unique or
// primary index of the table of item r.
bool key_in_select(Query *q, Relation *r) {
  Table *t = static_cast<RTable *>(r)->object;
  if (t == nullptr) return false;
  foreach_cell(c, t->indexes) {
    auto *x = static_cast<Index *>(lfirst(c));
    if (x == nullptr || !(x->is_unique || x->is_primary) || x->valid != IDX_VALID || x->key_num <= 0) continue;
    bool all = true;
    for (int k = 0; k < x->key_num && all; k++) {
      if (x->fields[k].func_expr != nullptr) {
        all = false;
        break;
      }
      bool found = false;
      foreach_cell(tc, q->targets) {
        ExprAttr *a = table_attr(static_cast<Expr *>(lfirst(tc)));
        if (a != nullptr && a->rel == r && a->col_no == x->fields[k].field_no) found = true;
      }
      all = found;
    }
    if (all) return true;
  }
  return false;
}

ViewCheck *check_entry(View *v, Table *t) {
  for (int i = 0; i < v->check_num; i++)
    if (same_table(v->checks[i].table, t)) return &v->checks[i];
  auto *grown = static_cast<ViewCheck *>(mc_alloc0(v->mem, sizeof(ViewCheck) * static_cast<size_t>(v->check_num + 1)));
  for (int i = 0; i < v->check_num; i++) grown[i] = v->checks[i];
  grown[v->check_num].table = t;
  v->checks = grown;
  return &v->checks[v->check_num++];
}

}  // namespace
}  // namespace view_dml_impl

using namespace view_dml_impl;

// Contract: one entry per base table in the view's record, its conditions
// built once (under a process-wide mutex, in the view's memory) from the
// view's analysed query; an error leaves the entry unbuilt.
List *view_check_list(View *v, Table *t, Query *analysed) {
  if (v == nullptr || t == nullptr) return nullptr;
  std::lock_guard<std::mutex> guard(view_check_mutex);
  ViewCheck *e = check_entry(v, t);
  if (e->evals_ready) return e->evals;
  Query *q = v->query != nullptr ? v->query : analysed;
  if (q == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  List *conds = nullptr;
  collect_checks(q, v, false, t, &conds);
  List *evals = nullptr;
  {
    WsBuild ws;
    foreach_cell(c, conds) evals = mc_lappend(v->mem, evals, planner_plan_expr(v->mem, static_cast<Expr *>(lfirst(c))));
    if (ws.length() > kViewCondWs) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  }
  e->evals = evals;
  e->evals_ready = true;
  return evals;
}

View *view_of(Relation *r) {
  if (r == nullptr || r->tag != T_RSubQry || !static_cast<RSubQry *>(r)->from_view) return nullptr;
  return static_cast<View *>(static_cast<RSubQry *>(r)->object);
}

void check_view_changeable(View *v, const char *name) {
  if (!v->updatable || v->option == VIEW_OPTION_READ_ONLY) zp_raise(ZP_ERROR, ERR_NO_MODI_VIEW, name);
  if (v->has_temp) zp_raise(ZP_ERROR, ERR_NO_MODI_VIEW_6026, name);
}

bool view_has_instead_trigger(View *v, int event) {
  foreach_cell(c, v->triggers) {
    auto *t = static_cast<Trigger *>(lfirst(c));
    if (t != nullptr && t->enabled && (t->events & event) != 0) return true;
  }
  return false;
}

Expr *view_base_column(Relation *r, int col, const char *outer) {
  for (int guard = 0; r != nullptr && guard < 4096; guard++) {
    if (View *v = view_of(r)) check_view_changeable(v, outer);
    Expr *x = item_column(r, col);
    if (x == nullptr || x->tag != T_ExprAttr) return nullptr;
    auto *a = reinterpret_cast<ExprAttr *>(x);
    if (a->rel == nullptr || a->row_kind != ATTR_ROW_CURRENT) return nullptr;
    if (a->rel->tag == T_RTable) return x;
    // A column of a sub-query in the view's FROM is computed by it.
    if (a->rel->tag == T_RSubQry && view_of(a->rel) == nullptr) return nullptr;
    r = a->rel;
    col = a->col_no;
  }
  return nullptr;
}

// Contract: a table item is key-preserved when its table occurs once among
// the view's FROM items and a unique or primary key of it lies in the view's
// select list; exactly one must be.
Relation *view_key_item(Query *vq, const char *name) {
  std::vector<Relation *> items;
  if (vq != nullptr) table_items(vq, items);
  Relation *key = nullptr;
  for (Relation *r : items) {
    int same = 0;
    for (Relation *o : items) same += o->db_id == r->db_id && o->obj_id == r->obj_id;
    if (same != 1 || !key_in_select(vq, r)) continue;
    if (key != nullptr) zp_raise(ZP_ERROR, static_cast<ZPErrNo>(943), name);
    key = r;
  }
  if (key == nullptr) zp_raise(ZP_ERROR, static_cast<ZPErrNo>(944), name);
  return key;
}

namespace view_dml_impl {
namespace {

// traver_expr visitor: the table column references of a condition, through
// joins, appended to the List* acc points to.
char pick_table_attrs(Expr *e, void *acc, void *) {
  if (e != nullptr && e->tag == T_ExprAttr) {
    if (ExprAttr *a = table_attr(e)) *static_cast<List **>(acc) = lappend(*static_cast<List **>(acc), a);
    return 0;
  }
  return 1;
}

// Whether cond reads two table items, one of them through column col of r.
bool joins_on(Expr *cond, Relation *r, int col) {
  bool uses = false, other = false;
  foreach_cell(c, expand_and_expr(cond)) {
    List *attrs = nullptr;
    traver_expr(static_cast<Expr *>(lfirst(c)), pick_table_attrs, &attrs, nullptr);
    uses = other = false;
    foreach_cell(a, attrs) {
      auto *x = static_cast<ExprAttr *>(lfirst(a));
      if (x->rel == r && x->col_no == col) uses = true;
      if (x->rel != r) other = true;
    }
    if (uses && other) return true;
  }
  return false;
}

}  // namespace
}  // namespace view_dml_impl

bool view_col_in_join(Query *vq, int col) {
  if (vq == nullptr || col < 0 || col >= length(vq->targets)) return false;
  ExprAttr *a = table_attr(static_cast<Expr *>(nth(col, vq->targets)));
  if (a == nullptr) return false;
  if (vq->where != nullptr && joins_on(vq->where, a->rel, a->col_no)) return true;
  List *items = nullptr;
  foreach_cell(c, vq->from_list) items = lappend(items, lfirst(c));
  while (items != nullptr) {
    auto *r = static_cast<Relation *>(lfirst(items));
    items = items->next;
    if (r == nullptr || r->tag != T_RSubJoin) continue;
    if (r->join_cond != nullptr && joins_on(r->join_cond, a->rel, a->col_no)) return true;
    items = lcons(static_cast<RSubJoin *>(r)->left, lcons(static_cast<RSubJoin *>(r)->right, items));
  }
  return false;
}

// Contract: the view's own query is flattened first (the views inside it
// merged into it), then it is merged into q in place of r; a view whose
// query cannot be merged (ordering, ROWNUM, a limit, a hierarchy) refuses
// the change (249 with its name).
void flatten_view_item(Query *q, Relation *r) {
  View *v = view_of(r);
  Query *s = static_cast<RSubQry *>(r)->query;
  const char *name = v != nullptr && v->name != nullptr ? v->name : r->name != nullptr ? r->name : "";
  if (s == nullptr || s->from_list == nullptr || s->order_by != nullptr || s->uses_rownum || s->has_limit ||
      s->connect_by != nullptr || s->start_with != nullptr || s->setop_tree != nullptr || s->aggregates != nullptr ||
      s->group_exprs != nullptr || s->distinct || s->window_funcs != nullptr || s->having != nullptr)
    zp_raise(ZP_ERROR, ERR_NO_MODI_VIEW, name);
  pullup_subqry(s, 1);
  pullup_sublinks(s);
  List *kept = nullptr;
  foreach_cell(c, q->from_list) if (lfirst(c) != r) kept = lappend(kept, lfirst(c));
  q->from_list = kept;
  merge_qry(q, r, s);
}

Expr *redirect_view_refs(Query *q, Relation *r, Expr *e) {
  if (e == nullptr) return nullptr;
  return traver_modify_expr(e, redir_expr_to, q, r);
}

Table *lock_view_base(Table *t) {
  if (t == nullptr) return nullptr;
  Table *locked = open_table(t->db_id, t->obj_id, LOCK_IX);
  if (locked == nullptr) {
    if (curr_thd()->err_level > 1) zp_raise0();
    zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, t->name != nullptr ? t->name : "");
  }
  return locked;
}
