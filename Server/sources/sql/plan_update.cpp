// UPDATE, DELETE and MERGE plan roots; see plan_update.h.
#include "sql/plan_update.h"

#include <cstring>

#include "catalog/table.h"
#include "catalog/trigger.h"
#include "executor/expr_build.h"
#include "executor/hashjoin.h"
#include "executor/nestjoin.h"
#include "executor/seqscan.h"
#include "executor/scan.h"
#include "executor/workspace.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "parser/gram_nodes.h"
#include "parser/relation.h"
#include "parser/walkers.h"
#include "sql/parse_expr.h"
#include "sql/plan_expr.h"
#include "sql/plan_insert.h"
#include "sql/plan_rewrite.h"
#include "sql/plan_target.h"
#include "sql/plan_upgroup.h"
#include "sql/plan_util.h"
#include "sql/view_dml.h"

namespace {

// Error rows without a constant of their own.
constexpr ZPErrNo kErrCursorNoTable = static_cast<ZPErrNo>(666);   // 游标%s中不含基表%s的定位信息
constexpr ZPErrNo kErrDeleteNoBase = static_cast<ZPErrNo>(945);    // DELETE not mapped onto a base table
constexpr ZPErrNo kErrColValue = static_cast<ZPErrNo>(1211);       // value does not fit its column

Table *rel_table(Relation *r) { return r != nullptr && r->tag == T_RTable ? static_cast<RTable *>(r)->object : nullptr; }

const char *rel_label(const Relation *r) { return r->alias != nullptr ? r->alias : r->name != nullptr ? r->name : ""; }

// A plan root under construction: allocated in the caller's context with
// its own plan context, and the thread's plan root while it is built. When
// the build fails, the plan context and the root are freed.
template <class N>
class RootBuild {
 public:
  RootBuild(MemCtx *ctx, int32_t tag) : thd_(curr_thd()) {
    root_ = static_cast<N *>(mc_alloc0(ctx, sizeof(N)));
    root_->tag = static_cast<NodeTag>(tag);
    thd_->plan_in_build = root_;
    root_->plan_mem = &create_link_mem(ctx, false)->head;
  }
  ~RootBuild() {
    if (thd_->plan_in_build == root_) thd_->plan_in_build = nullptr;
    if (root_ != nullptr) {
      destroy_mem_ctx(root_->plan_mem);
      mc_free(root_);
    }
  }
  RootBuild(const RootBuild &) = delete;
  RootBuild &operator=(const RootBuild &) = delete;
  N *operator->() const { return root_; }
  N *get() const { return root_; }
  // The build succeeded: the root is the caller's, and no longer the
  // thread's plan under construction.
  N *release() {
    leave_thread();
    N *r = root_;
    root_ = nullptr;
    return r;
  }
  // The root stops being the thread's plan root under construction.
  void leave_thread() {
    if (thd_->plan_in_build == root_) thd_->plan_in_build = nullptr;
  }

 private:
  Thd *thd_;
  N *root_;
};

// The temporary-table rule: a temporary table by its ids, any other by its
// record.
template <class N>
void record_table(N *root, Table *t) {
  if (t->temp_type != 0) {
    root->db_id = t->db_id;
    root->tab_id = t->obj_id;
  } else {
    root->table = t;
  }
}

// WHERE CURRENT OF binding of an UPDATE: every FROM relation is a table the
// cursor reads (666 otherwise); while the binding lives, the column
// references of q over those relations plan into columns of the cursor's
// current row. The references' cache slots are given back when it ends.
class CursorBinding {
 public:
  CursorBinding(MemCtx *ctx, Query *q, Cursor *cur, List *groups) : ctx_(ctx), cur_(cur) {
    foreach_cell(c, q->from_list) {
      auto *r = static_cast<Relation *>(lfirst(c));
      r->plan = nullptr;
      const int slot = cursor_table_slot(cur, rel_table(r));
      if (slot < 0) zp_raise(ZP_ERROR, kErrCursorNoTable, cursor_name_of(cur), rel_label(r));
      rels_ = lappend(rels_, r);
      slots_ = lappendi(slots_, slot);
    }
    foreach_cell(c, q->columns) bind(static_cast<Expr *>(lfirst(c)), this, nullptr);
    foreach_cell(c, groups) {
      auto *g = static_cast<UpdateInfo *>(lfirst(c));
      walk(g->rowid);
      for (int i = 0; i < g->col_num; i++) {
        walk(g->old_refs[i]);
        if (g->new_vals[i] != upd_auto_value()) walk(g->new_vals[i]);
      }
    }
  }
  ~CursorBinding() {
    foreach_cell(c, saved_) {
      auto *s = static_cast<Saved *>(lfirst(c));
      s->expr->eval = s->eval;
    }
  }
  CursorBinding(const CursorBinding &) = delete;
  CursorBinding &operator=(const CursorBinding &) = delete;

 private:
  struct Saved {
    Expr *expr;
    Eval *eval;
  };

  void walk(Expr *e) {
    if (e != nullptr) traver_expr(e, bind, this, nullptr);
  }

  // traver_expr visitor: a current-row column reference of a bound relation
  // gets the cursor column in its cache slot (once); the walk goes on.
  static char bind(Expr *e, void *self, void *) {
    auto *b = static_cast<CursorBinding *>(self);
    if (e == nullptr || e->tag != T_ExprAttr) return 1;
    auto *a = reinterpret_cast<ExprAttr *>(e);
    if (a->row_kind != ATTR_ROW_CURRENT) return 1;
    const int k = member_no(a->rel, b->rels_);
    if (k < 0) return 1;
    foreach_cell(c, b->saved_)
      if (static_cast<Saved *>(lfirst(c))->expr == e) return 1;
    auto *s = static_cast<Saved *>(mc_alloc0(curr_mem(), sizeof(Saved)));
    s->expr = e;
    s->eval = e->eval;
    b->saved_ = lappend(b->saved_, s);
    const TypeID type = e->type != nullptr ? e->type->type_id : 0;
    e->eval = make_cursor_data(b->ctx_, b->cur_, nthi(k, b->slots_), a->col_no, type);
    return 1;
  }

  MemCtx *ctx_;
  Cursor *cur_;
  List *rels_ = nullptr;
  List *slots_ = nullptr;
  List *saved_ = nullptr;
};

List *plan_groups(MemCtx *ctx, List *groups) {
  List *out = nullptr;
  foreach_cell(c, groups) out = mc_lappend(ctx, out, plan_update_group(ctx, static_cast<UpdateInfo *>(lfirst(c))));
  return out;
}

// The item a DELETE from view v (item s, named name) removes rows of: a join
// view's one key-preserved table (its key in the view's select list, once in
// its FROM; 943 for more, 944 for none), else the view's first FROM item.
Relation *view_delete_item(View *v, RSubQry *s, const char *name) {
  Query *vq = s->query;
  if (vq == nullptr || vq->from_list == nullptr) zp_raise(ZP_ERROR, ERR_NO_MODI_VIEW, name);
  if (!v->join_view) return static_cast<Relation *>(lfirst(vq->from_list));
  return view_key_item(vq, name);
}

// The target of a DELETE, resolved in r to the relation whose rows go: a
// base table as it is; a view must be changeable (249, WITH READ ONLY too;
// 1284); one with an INSTEAD OF DELETE trigger ends the resolution with r
// the view and no table; any other leads to the item of view_delete_item,
// resolved in turn; a sub-query raises 249 with "SubQry"; any other
// relation 945.
Table *delete_target(Relation *&r) {
  for (int guard = 0; guard < 4096; guard++) {
    if (r == nullptr) zp_raise(ZP_ERROR, ERR_EXPR);
    switch (static_cast<int32_t>(r->tag)) {
      case T_RTable: {
        Table *t = static_cast<RTable *>(r)->object;
        if (t == nullptr) zp_raise(ZP_ERROR, ERR_EXPR);
        if (guard > 0) lock_view_base(t);  // reached through a view
        return t;
      }
      case T_RSubQry: {
        View *v = view_of(r);
        if (v == nullptr) zp_raise(ZP_ERROR, ERR_NO_MODI_VIEW, "SubQry");
        const char *name = v->name != nullptr ? v->name : r->name != nullptr ? r->name : "";
        check_view_changeable(v, name);
        if (view_has_instead_trigger(v, TRIG_EV_DELETE)) return nullptr;
        r = view_delete_item(v, static_cast<RSubQry *>(r), name);
        continue;
      }
      default: zp_raise(ZP_ERROR, kErrDeleteNoBase, rel_label(r));
    }
  }
  zp_raise(ZP_ERROR, ERR_EXPR);
}

// The name of an INSERT column identifier.
const char *column_name(Node *n) {
  if (n == nullptr || n->tag != T_Ident) return nullptr;
  return reinterpret_cast<Ident *>(n)->name;
}

// One MERGE insert value for column col of t: DEFAULT empty, a NULL literal
// the NULL constant, anything else cast to the column and planned; an
// ordinary error becomes 1211 with the column and its text.
Eval *merge_insert_value(MemCtx *ctx, Expr *e, Table *t, int col) {
  if (e == nullptr) return nullptr;
  if (e->tag == T_ExprConst && e->type != nullptr && e->type->type_id == TID_NULL) return upd_null_value();
  const Field &f = t->fields[col];
  try {
    return planner_plan_expr(ctx, cast_expr(e, f.type, f.scale));
  } catch (const ZPEx &ex) {
    if (ex.level > ZP_ERROR) throw;
    char text[THD_ERR_MSG_LEN];
    std::strncpy(text, curr_thd()->err_msg, sizeof text - 1);
    text[sizeof text - 1] = '\0';
    zp_raise(ZP_ERROR, kErrColValue, col, f.name != nullptr ? f.name : "", static_cast<const char *>(text));
  }
}

// The value row of WHEN NOT MATCHED, one entry per column of t: with a
// column list, as many values as names (112), each name a column (220),
// named once (443); without, one value per column that is neither a label
// column nor dropped (112), in column order. Without values every entry is
// empty.
Eval **merge_insert_row(MemCtx *ctx, Query *q, Table *t) {
  const int n = t->field_num;
  auto **row = static_cast<Eval **>(mc_alloc0(ctx, sizeof(Eval *) * static_cast<size_t>(n > 0 ? n : 1)));
  if (q->insert_rows == nullptr) return row;
  auto *values = static_cast<List *>(lfirst(q->insert_rows));
  if (q->insert_columns != nullptr) {
    if (length(values) != length(q->insert_columns)) zp_raise(ZP_ERROR, ERR_VAL_NUM);
    bool *named = static_cast<bool *>(mc_alloc0(curr_mem(), static_cast<size_t>(n > 0 ? n : 1)));
    List *v = values;
    foreach_cell(c, q->insert_columns) {
      const char *name = column_name(static_cast<Node *>(lfirst(c)));
      const int col = name != nullptr ? get_field_no(t, name) : FIELD_NOT_FOUND;
      if (col < 0 || col >= n || t->fields[col].deleted) zp_raise(ZP_ERROR, ERR_FIELD_NO_EXIST, name != nullptr ? name : "");
      if (named[col]) zp_raise(ZP_ERROR, ERR_DUP_KEY_COL, name);
      named[col] = true;
      row[col] = merge_insert_value(ctx, static_cast<Expr *>(lfirst(v)), t, col);
      v = lnext(v);
    }
    return row;
  }
  int positional = 0;
  for (int i = 0; i < n; i++)
    if (t->fields[i].zls_pid == 0 && !t->fields[i].deleted) positional++;
  if (length(values) != positional) zp_raise(ZP_ERROR, ERR_VAL_NUM);
  List *v = values;
  for (int i = 0; i < n; i++) {
    if (t->fields[i].zls_pid != 0 || t->fields[i].deleted) continue;
    row[i] = merge_insert_value(ctx, static_cast<Expr *>(lfirst(v)), t, i);
    v = lnext(v);
  }
  return row;
}

}  // namespace

// plan_update: the SET list is split into groups first (they add what they
// need to q's target list), the columns of the multi-column SET sub-query
// are delivered by q, then q is pulled up. Cursor form: the cursor's root
// operator, and the groups planned against the cursor's current row; a SET
// sub-query or RETURNING has no plan in this form (245). Otherwise: the
// operator tree, the SET sub-query, the groups, then RETURNING.
UpdateNode *plan_update(MemCtx *ctx, Query *q) {
  install_plan_expr();
  List *groups = split_update_items(q);
  // The views among the target relations that take changes are merged into
  // q: the rows are read from their base tables, whose ROWIDs the groups
  // fetched (a view that does not was refused by the SET item naming it).
  // A view whose INSTEAD OF UPDATE trigger takes the rows stays a
  // sub-query: its rows are read as the view's query gives them.
  List *views = nullptr;
  bool view_group = false;
  foreach_cell(c, groups) view_group |= static_cast<UpdateInfo *>(lfirst(c))->view != nullptr;
  foreach_cell(c, q->update_relations) {
    View *v = view_of(static_cast<Relation *>(lfirst(c)));
    if (v != nullptr && v->updatable && !view_has_instead_trigger(v, TRIG_EV_UPDATE)) views = lappend(views, lfirst(c));
  }
  foreach_cell(v, views) {
    auto *vr = static_cast<Relation *>(lfirst(v));
    flatten_view_item(q, vr);
    foreach_cell(c, groups) {
      auto *g = static_cast<UpdateInfo *>(lfirst(c));
      for (int i = 0; i < g->col_num; i++)
        if (g->new_vals[i] != nullptr && g->new_vals[i] != upd_auto_value())
          g->new_vals[i] = redirect_view_refs(q, vr, g->new_vals[i]);
    }
  }
  Query *owner = q->level != nullptr ? q->level : q;
  if (q->set_sublink != nullptr) traver_expr(q->set_sublink, pick_expr_fields, &q->targets, owner);
  pullup_subqry(q, 1);
  pullup_sublinks(q);
  WsBuild ws;
  RootBuild<UpdateNode> root(ctx, TAG_UPDATE_NODE);
  root->options = q->stmt_attr;
  MemCtx *pm = root->plan_mem;
  if (q->cursor != nullptr) {
    auto *cur = static_cast<Cursor *>(q->cursor);
    if (q->set_sublink != nullptr || q->returning != nullptr || view_group) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
    root->cursor = cur;
    root->root = cursor_root_op(cur);
    CursorBinding binding(pm, q, cur, groups);
    root->groups = plan_groups(pm, groups);
  } else {
    root->root = path_and_plan(pm, q, false);
    if (q->set_sublink != nullptr) root->set_subquery = planner_plan_expr(pm, q->set_sublink);
    root->groups = plan_groups(pm, groups);
    if (q->returning != nullptr) root->targets = plan_targets(pm, q->returning, &root->target_num);
  }
  root->ws_len = ws.length();
  return root.release();
}

// The INSTEAD OF form of plan_delete, r the view: q delivers every view
// column, which becomes the trigger's OLD row; no ROWID, no table. WHERE
// CURRENT OF has no plan in this form (245).
static DeleteNode *plan_delete_view(MemCtx *ctx, Query *q, Relation *r) {
  View *v = view_of(r);
  if (q->cursor != nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  const int n = v->col_count;
  auto **old_refs = static_cast<Expr **>(mc_alloc0(curr_mem(), sizeof(Expr *) * static_cast<size_t>(n > 0 ? n : 1)));
  for (int k = 0; k < n; k++) old_refs[k] = fetch_column(q, r, k);
  pullup_subqry(q, 1);
  pullup_sublinks(q);
  WsBuild ws;
  RootBuild<DeleteNode> root(ctx, TAG_DELETE_NODE);
  root->options = q->stmt_attr;
  MemCtx *pm = root->plan_mem;
  root->view = v;
  root->root = path_and_plan(pm, q, false);
  root->col_num = n;
  root->col_vals = static_cast<Eval **>(mc_alloc0(pm, sizeof(Eval *) * static_cast<size_t>(n > 0 ? n : 1)));
  for (int k = 0; k < n; k++) root->col_vals[k] = planner_plan_expr(pm, old_refs[k]);
  if (q->returning != nullptr) root->targets = plan_targets(pm, q->returning, &root->target_num);
  root->ws_len = ws.length();
  return root.release();
}

// plan_delete: the target resolved to its base table and marked as changed
// (a view with an INSTEAD OF DELETE trigger: plan_delete_view);
// q delivers the ROWID, the modify key (every column with log_supplement)
// and the columns RETURNING reads. Cursor form: the cursor must read the
// table (666), no pull-up, no operator tree, ROWID or RETURNING (245 with
// RETURNING); the old values read the cursor's current row. Otherwise: the
// operator tree, the old values, the ROWID and RETURNING.
DeleteNode *plan_delete(MemCtx *ctx, Query *q) {
  install_plan_expr();
  Relation *r = q->target_relation;
  Table *t = delete_target(r);
  r->for_update = true;
  if (t == nullptr) return plan_delete_view(ctx, q, r);
  const int n = t->field_num;
  auto **old_refs = static_cast<Expr **>(mc_alloc0(curr_mem(), sizeof(Expr *) * static_cast<size_t>(n > 0 ? n : 1)));
  Expr *rowid = fetch_column(q, r, PSEUDO_ROWID);
  for (int i = 0; i < n; i++)
    if (!t->fields[i].deleted && (log_supplement || is_modify_key(t, i))) old_refs[i] = fetch_column(q, r, i);
  fetch_returning_columns(q, r, old_refs, n);

  auto *cur = static_cast<Cursor *>(q->cursor);
  if (cur == nullptr && view_of(q->target_relation) != nullptr) flatten_view_item(q, q->target_relation);
  if (cur != nullptr) {
    if (q->returning != nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
    if (cursor_table_slot(cur, t) < 0) zp_raise(ZP_ERROR, kErrCursorNoTable, cursor_name_of(cur), rel_label(r));
  } else {
    pullup_subqry(q, 1);
    pullup_sublinks(q);
  }
  WsBuild ws;
  RootBuild<DeleteNode> root(ctx, TAG_DELETE_NODE);
  root->options = q->stmt_attr;
  MemCtx *pm = root->plan_mem;
  record_table(root.get(), t);
  root->cursor = cur;
  if (cur == nullptr) root->root = path_and_plan(pm, q, false);
  root->col_num = n;
  root->col_vals = static_cast<Eval **>(mc_alloc0(pm, sizeof(Eval *) * static_cast<size_t>(n > 0 ? n : 1)));
  for (int i = 0; i < n; i++)
    if (old_refs[i] != nullptr) root->col_vals[i] = planner_plan_expr(pm, old_refs[i]);
  if (cur == nullptr) {
    root->rowid = planner_plan_expr(pm, rowid);
    if (q->returning != nullptr) root->targets = plan_targets(pm, q->returning, &root->target_num);
  }
  root->ws_len = ws.length();
  return root.release();
}

namespace plan_update_merge {
namespace {

// The join of a MERGE: its one FROM item, the join of target (left) and
// source (right) the analysis built; 245 for anything else.
RSubJoin *merge_join_of(Query *q, Table *t) {
  auto *j = q->from_list != nullptr && q->from_list->next == nullptr ? static_cast<Relation *>(lfirst(q->from_list))
                                                                     : nullptr;
  if (j == nullptr || j->tag != T_RSubJoin) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  auto *join = static_cast<RSubJoin *>(j);
  if (rel_table(join->left) != t || join->right == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  return join;
}

bool scans_table(Scan *s, const Table *t) {
  if (s == nullptr || !s->is_tab_scan()) return false;
  auto *ts = static_cast<TabScan *>(s);
  return ts->db_id == t->db_id && ts->table_id == t->obj_id;
}

// Whether the root join reads every target row before it returns its first
// row: the target is the cached inner of a nested loop or the build input of
// a hash join. Otherwise target rows are read while the statement changes
// them (the outer or probe side, an index probe per source row).
bool target_read_first(Scan *root, const Table *t) {
  if (root == nullptr) return false;
  if (root->tag == TAG_NEST_JOIN) {
    auto *nj = static_cast<NestJoin *>(root);
    return nj->inner_cache && scans_table(nj->inner, t);
  }
  if (root->tag == TAG_HASH_JOIN) return scans_table(static_cast<HashJoin *>(root)->build, t);
  return false;
}

// Whether a sub-query of q (in the ON condition, a branch condition or a
// value) reads table t: evaluated row by row, it would meet the rows the
// statement changed before.
bool sublinks_read(Query *q, const Table *t) {
  for (List *l : {q->sublinks, q->join_sublinks}) {
    foreach_cell(c, l) {
      auto *e = static_cast<Expr *>(lfirst(c));
      if (e->tag == T_ExprSubLink && query_reads_table(reinterpret_cast<ExprSubLink *>(e)->subquery, t)) return true;
    }
  }
  return false;
}

}  // namespace
}  // namespace plan_update_merge

using namespace plan_update_merge;

// plan_merge_into: the groups of WHEN MATCHED are split first; the query is
// made to deliver the target's ROWID, every source column and what the
// WHEN MATCHED and WHEN NOT MATCHED conditions read. The join of target and
// source is planned serially (whatever degree the statement asked for) with
// the conditions set aside (the query carries them in having and
// start_with, which the clause planner would take for its own); the root
// must be a join with MERGE slots (245 otherwise), which receives the two
// conditions planned over its row. The targets follow, then the groups and
// the insert row of WHEN NOT MATCHED. keep_rows is set unless neither the
// source nor a sub-query of the statement reads the target table and the
// join reads all target rows before its first row.
MergeIntoNode *plan_merge_into(MemCtx *ctx, Query *q) {
  install_plan_expr();
  WsBuild ws;
  RootBuild<MergeIntoNode> root(ctx, TAG_MERGE_NODE);
  root->flags = q->merge_branches;
  root->options = q->stmt_attr;
  Relation *r = q->target_relation;
  Table *t = rel_table(r);
  if (t == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);  // views and other targets
  if (q->connect_by != nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);  // DELETE WHERE
  RSubJoin *join = merge_join_of(q, t);
  List *groups = (root->flags & MERGE_HAS_UPDATE) != 0 ? split_update_items(q) : nullptr;
  record_table(root.get(), t);

  Query *owner = q->level != nullptr ? q->level : q;
  Expr *matched_cond = q->having;
  Expr *not_matched_cond = q->start_with;
  Expr *rowid = fetch_column(q, join->left, PSEUDO_ROWID);
  Relation *src = join->right;
  List *src_refs = nullptr;
  for (int i = 0; i < src->column_count; i++)
    if (!src->column_map[i]->hidden) src_refs = lappend(src_refs, fetch_join_column(q, join, src, i));
  if (matched_cond != nullptr) traver_expr(matched_cond, pick_expr_fields, &q->targets, owner);
  if (not_matched_cond != nullptr) traver_expr(not_matched_cond, pick_expr_fields, &q->targets, owner);

  const bool reads_target = relation_reads_table(src, t) || sublinks_read(q, t);
  MemCtx *pm = root->plan_mem;
  q->having = q->start_with = nullptr;
  q->parallel = 1;  // serial: the executor reads the slots of the join at the root
  try {
    root->root = path_and_plan(pm, q, false);
  } catch (...) {
    q->having = matched_cond;
    q->start_with = not_matched_cond;
    throw;
  }
  q->having = matched_cond;
  q->start_with = not_matched_cond;
  MergeMatch *slots = root->root != nullptr ? root->root->merge_match() : nullptr;
  if (slots == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);  // no join with MERGE slots at the root
  root->targets = plan_targets(pm, q->targets, &root->target_num);
  root.leave_thread();
  if (matched_cond != nullptr) slots->matched_cond = planner_plan_expr(pm, matched_cond);
  if (not_matched_cond != nullptr) slots->not_matched_cond = planner_plan_expr(pm, not_matched_cond);
  root->target_rowid = planner_plan_expr(pm, rowid);
  root->source_col_num = length(src_refs);
  root->source_cols = static_cast<Eval **>(
      mc_alloc0(pm, sizeof(Eval *) * static_cast<size_t>(root->source_col_num > 0 ? root->source_col_num : 1)));
  int k = 0;
  foreach_cell(c, src_refs) root->source_cols[k++] = planner_plan_expr(pm, static_cast<Expr *>(lfirst(c)));
  root->keep_rows = reads_target || !target_read_first(root->root, t) ? 1 : 0;
  if ((root->flags & MERGE_HAS_UPDATE) != 0) root->groups = plan_groups(pm, groups);
  if ((root->flags & MERGE_HAS_INSERT) != 0)
    root->insert = make_insert_row_node(pm, t, t->field_num, merge_insert_row(pm, q, t));
  root->ws_len = ws.length();
  return root.release();
}
