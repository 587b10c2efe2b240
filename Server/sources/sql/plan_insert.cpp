// INSERT planning; see plan_insert.h.
#include "sql/plan_insert.h"

#include <cstring>
#include <initializer_list>

#include "catalog/table.h"
#include "catalog/trig_cata.h"
#include "catalog/trigger.h"
#include "catalog/plan_expr_iface.h"
#include "executor/expr_build.h"
#include "executor/workspace.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "parser/eval_nodes.h"
#include "parser/gram_nodes.h"
#include "parser/relation.h"
#include "sql/parse_expr.h"
#include "sql/plan_entry.h"
#include "sql/plan_expr.h"
#include "sql/plan_rewrite.h"
#include "sql/plan_target.h"
#include "sql/view_dml.h"
#include "types/ttype.h"

namespace plan_insert_impl {
namespace {

constexpr auto kErrColValue = static_cast<ZPErrNo>(1211);  // a VALUES value that does not fit its column
constexpr auto kErrCheckJoinView = static_cast<ZPErrNo>(213);  // insert into a join view WITH CHECK OPTION
constexpr auto kErrComputedCol = static_cast<ZPErrNo>(936);    // a view column that is computed
constexpr auto kErrTwoBases = static_cast<ZPErrNo>(938);       // view columns of two base tables

// Clears the thread's plan root under construction however the build ends.
struct PlanInBuild {
  Thd *thd;
  PlanInBuild(Thd *t, void *root) : thd(t) { thd->plan_in_build = root; }
  ~PlanInBuild() { thd->plan_in_build = nullptr; }
};

// A column a positional INSERT fills: not dropped, not a label column and,
// for VALUES, not hidden.
bool positional(const Field &f, bool values) {
  if (f.deleted || f.zls_pid != 0) return false;
  return !(values && f.hidden);
}

int positional_count(const Table *t, bool values) {
  int n = 0;
  for (int i = 0; i < t->field_num; i++)
    if (positional(t->fields[i], values)) n++;
  return n;
}

const char *ident_name(void *cell) { return static_cast<Ident *>(cell)->name; }

// The column an item of the column list names; 220 for an unknown name, a
// pseudo column or a dropped column, at the item's place in the text.
int named_column(const Table *t, void *cell) {
  const char *name = ident_name(cell);
  const int n = name != nullptr ? get_field_no(t, name) : FIELD_NOT_FOUND;
  if (n < 0 || n >= t->field_num || t->fields[n].deleted) {
    err_pos_at(static_cast<const Node *>(cell));
    zp_raise(ZP_ERROR, ERR_FIELD_NO_EXIST, name ? name : "");
  }
  return n;
}

// 443 for an item of the column list that names a column again, at the
// item's place in the text.
[[noreturn]] void raise_dup_column(void *cell) {
  err_pos_at(static_cast<const Node *>(cell));
  zp_raise(ZP_ERROR, ERR_DUP_KEY_COL, ident_name(cell));
}

Eval **new_row(MemCtx *ctx, int n) { return static_cast<Eval **>(mc_alloc0(ctx, sizeof(Eval *) * (n > 0 ? n : 1))); }

// A ROWVERSION column always takes the id of the transaction that writes
// the row, whatever value the statement gives it (NULL, or a version copied
// from another row): its entry is left empty, which the insert fills with
// the automatic value. The value is still checked and planned first, so that
// its errors stay those of any column.
void drop_rowver_values(const Table *t, Eval **row) {
  for (int i = 0; i < t->field_num; i++)
    if (t->fields[i].type != nullptr && t->fields[i].type->type_id == TID_ROWVER) row[i] = nullptr;
}

// A VALUES value for column col: DEFAULT (null) stays empty, the NULL
// literal becomes the shared NULL constant, anything else is converted to
// the column's type and planned. An ordinary error while converting or
// planning becomes 1211 naming the column and carrying the error's text.
Eval *value_for(MemCtx *ctx, const Table *t, int col, Expr *e) {
  if (e == nullptr) return nullptr;
  if (e->tag == T_ExprConst && e->type != nullptr && e->type->type_id == TID_NULL) return const_null_eval();
  const Field &f = t->fields[col];
  try {
    // A constant that the column's type changes is planned from its
    // converted value, without the converted constant in between.
    ZPVar value{};
    if (cast_const_value(e, f.type, f.scale, &value)) return make_const_node(ctx, &value, f.type->type_id);
    return plan_expr(ctx, cast_expr(e, f.type, f.scale));
  } catch (const ZPEx1 &) {
    char msg[THD_ERR_MSG_LEN];
    std::memcpy(msg, curr_thd()->err_msg, sizeof msg);
    msg[sizeof msg - 1] = 0;
    zp_raise(ZP_ERROR, kErrColValue, col, f.name ? f.name : "", static_cast<const char *>(msg));
  }
}

// VALUES rows: each row gives one array, in statement order. With a column
// list every row must have one value per name (112) and a column may be
// named once (443); without, the positional columns take the values in
// order. No rows: one array of empty entries, every column its default.
void plan_values(InsertNode *root, Query *q, Table *t) {
  MemCtx *ctx = root->plan_mem;
  if (q->insert_rows == nullptr) {
    root->value_rows = mc_lappend(ctx, nullptr, new_row(ctx, t->field_num));
    return;
  }
  const int names = length(q->insert_columns);
  const int n = names > 0 ? names : positional_count(t, true);
  // The columns a row has filled (one array for every row; on the stack for
  // a table of common width).
  bool on_stack[256];
  const size_t width = static_cast<size_t>(t->field_num) + 1;
  bool *filled = width <= sizeof on_stack ? on_stack : static_cast<bool *>(mc_alloc(curr_mem(), width));
  std::memset(filled, 0, width);
  foreach_cell(r, q->insert_rows) {
    List *vals = static_cast<List *>(lfirst(r));
    if (length(vals) != n) zp_raise(ZP_ERROR, ERR_VAL_NUM);
    Eval **row = new_row(ctx, t->field_num);
    if (names > 0) std::memset(filled, 0, static_cast<size_t>(t->field_num) + 1);
    List *v = vals;
    if (names > 0) {
      foreach_cell(c, q->insert_columns) {
        const int col = named_column(t, lfirst(c));
        if (filled[col]) raise_dup_column(lfirst(c));
        filled[col] = true;
        row[col] = value_for(ctx, t, col, static_cast<Expr *>(lfirst(v)));
        v = lnext(v);
      }
    } else {
      for (int col = 0; col < t->field_num; col++) {
        if (!positional(t->fields[col], true)) continue;
        row[col] = value_for(ctx, t, col, static_cast<Expr *>(lfirst(v)));
        v = lnext(v);
      }
    }
    drop_rowver_values(t, row);
    root->value_rows = mc_lappend(ctx, root->value_rows, row);
  }
  if (filled != on_stack) mc_free(filled);
}

bool query_reads(Query *q, const Table *t);

bool relation_reads(Relation *r, const Table *t) {
  if (r == nullptr) return false;
  switch (r->tag) {
    case T_RTable: return r->obj_id == t->obj_id && r->db_id == t->db_id;
    case T_RSubJoin: {
      auto *j = static_cast<RSubJoin *>(r);
      return relation_reads(j->left, t) || relation_reads(j->right, t);
    }
    case T_RSubQry: return query_reads(static_cast<RSubQry *>(r)->query, t);
    case T_RSetOp: {
      auto *s = static_cast<RSetOp *>(r);
      return relation_reads(s->left, t) || relation_reads(s->right, t);
    }
    default:
      if (r->tag == static_cast<NodeTag>(TAG_RWITHREF)) {
        RSubQry *w = static_cast<RWithRef *>(r)->object;
        return w != nullptr && query_reads(w->query, t);
      }
      return false;
  }
}

// Whether q, its FROM items, set operation or sub-links (at any depth) read
// table t.
bool query_reads(Query *q, const Table *t) {
  if (q == nullptr) return false;
  if (relation_reads(q->setop_tree, t)) return true;
  foreach_cell(c, q->from_list) if (relation_reads(static_cast<Relation *>(lfirst(c)), t)) return true;
  for (List *l : {q->sublinks, q->join_sublinks})
    foreach_cell(c, l) if (query_reads(static_cast<ExprSubLink *>(lfirst(c))->subquery, t)) return true;
  return false;
}

// INSERT ... SELECT: the statement's WITH items are searched before the
// source is pulled up and planned into the root's WITH list after; the
// select items are converted to their columns (112
// for a count that differs, 220 for an unknown name, 90 for a missing
// item), the source is planned, and the one array computes each column
// from the source's output row (443 for a column named twice).
void plan_source(InsertNode *root, Query *q, Table *t) {
  MemCtx *ctx = root->plan_mem;
  Query *src = q->insert_source;
  root->source_reads_target = query_reads(src, t) ? 1 : 0;
  path_with_items(ctx, q, 1);
  pullup_subqry(src, 1);
  pullup_sublinks(src);
  plan_with_list(root, ctx, q);
  const int names = length(q->insert_columns);
  const int items = length(src->targets);
  int *cols = static_cast<int *>(mc_alloc0(curr_mem(), sizeof(int) * static_cast<size_t>(items + 1)));
  if (names > 0) {
    if (items != names) zp_raise(ZP_ERROR, ERR_VAL_NUM);
    List *c = q->insert_columns;
    int k = 0;
    foreach_cell(it, src->targets) {
      cols[k] = named_column(t, lfirst(c));
      if (lfirst(it) == nullptr) zp_raise(ZP_ERROR, ERR_PARSE);
      const Field &f = t->fields[cols[k]];
      it->data.ptr = cast_expr(static_cast<Expr *>(lfirst(it)), f.type, f.scale);
      c = lnext(c);
      k++;
    }
  } else {
    if (items != positional_count(t, false)) zp_raise(ZP_ERROR, ERR_VAL_NUM);
    int col = 0, k = 0;
    foreach_cell(it, src->targets) {
      while (!positional(t->fields[col], false)) col++;
      cols[k] = col;
      if (lfirst(it) == nullptr) zp_raise(ZP_ERROR, ERR_PARSE);
      const Field &f = t->fields[col];
      it->data.ptr = cast_expr(static_cast<Expr *>(lfirst(it)), f.type, f.scale);
      col++;
      k++;
    }
  }
  root->root = path_and_plan(ctx, src, false);
  Eval **row = new_row(ctx, t->field_num);
  List *c = names > 0 ? q->insert_columns : nullptr;
  int k = 0;
  foreach_cell(it, src->targets) {
    if (row[cols[k]] != nullptr) raise_dup_column(lfirst(c));
    row[cols[k]] = plan_expr(ctx, static_cast<Expr *>(lfirst(it)));
    if (c != nullptr) c = lnext(c);
    k++;
  }
  mc_free(cols);
  drop_rowver_values(t, row);
  root->value_rows = mc_lappend(ctx, nullptr, row);
}

// The base-table column of view column col of r: 936 for a computed one,
// 249 (named after the view) for one that leads to no table column.
Ident *view_column_ident(Relation *r, int col, const char *view, Table **base) {
  Expr *x = view_base_column(r, col, view);
  if (x == nullptr) {
    Expr *top = r->tag == T_RSubQry && static_cast<RSubQry *>(r)->query != nullptr
                    ? static_cast<Expr *>(nth(col, static_cast<RSubQry *>(r)->query->targets))
                    : nullptr;
    if (top == nullptr || top->tag != T_ExprAttr) zp_raise(ZP_ERROR, kErrComputedCol);
    zp_raise(ZP_ERROR, ERR_NO_MODI_VIEW, view);
  }
  auto *a = reinterpret_cast<ExprAttr *>(x);
  Table *t = static_cast<RTable *>(a->rel)->object;
  if (t == nullptr || a->col_no < 0 || a->col_no >= t->field_num) zp_raise(ZP_ERROR, ERR_NO_MODI_VIEW, view);
  *base = t;
  Ident *id = new_node<Ident>(T_Ident);
  id->part_kind = IDENT_NAME;
  id->name = t->fields[a->col_no].name;
  return id;
}

// Replaces q's column list by the base-table columns that the named view
// columns (every view column without a list) stand for: 220 for a name the
// view lacks, 936 for a computed column, 249 for one that cannot be
// changed, 938 when they belong to more than one table. The base table.
Table *map_view_columns(Query *q, Relation *r, const char *view) {
  Table *base = nullptr;
  List *cols = nullptr;
  auto add = [&](int col) {
    Table *t = nullptr;
    Ident *id = view_column_ident(r, col, view, &t);
    if (base != nullptr && !(base->db_id == t->db_id && base->obj_id == t->obj_id)) zp_raise(ZP_ERROR, kErrTwoBases);
    base = t;
    cols = lappend(cols, id);
  };
  if (q->insert_columns != nullptr) {
    foreach_cell(c, q->insert_columns) {
      const char *name = ident_name(lfirst(c));
      int found = -1;
      for (int i = 0; i < r->column_count && found < 0; i++) {
        const RColumn *rc = r->column_map[i];
        const char *exposed = rc->exposed_name != nullptr && rc->exposed_name[0] != 0 ? rc->exposed_name : rc->name;
        if (name != nullptr && exposed != nullptr && cata_name_eq(exposed, name)) found = i;
      }
      if (found < 0) {
        err_pos_at(static_cast<const Node *>(lfirst(c)));
        zp_raise(ZP_ERROR, ERR_FIELD_NO_EXIST, name != nullptr ? name : "");
      }
      add(found);
    }
  } else {
    for (int i = 0; i < r->column_count; i++)
      if (!r->column_map[i]->hidden) add(i);
  }
  if (base == nullptr) zp_raise(ZP_ERROR, ERR_NO_MODI_VIEW, view);
  q->insert_columns = cols;
  return base;
}

// The base table of an INTO clause (the analysis admits no other target).
Table *into_table(Query *clause) {
  Relation *r = clause->target_relation;
  if (r == nullptr || r->tag != T_RTable || static_cast<RTable *>(r)->object == nullptr)
    zp_raise(ZP_ERROR, ERR_NO_MODI_VIEW, r != nullptr && r->name != nullptr ? r->name : "");
  return static_cast<RTable *>(r)->object;
}

}  // namespace
}  // namespace plan_insert_impl

using namespace plan_insert_impl;

Eval *const_null_eval() {
  static EvConst k = [] {
    EvConst c{};
    c.tag = static_cast<NodeTag>(935);
    c.type = TID_NULL;
    return c;
  }();
  return reinterpret_cast<Eval *>(&k);
}

// plan_insert: a base table as it is. A view, in this order: 249 when it
// cannot be changed (or is WITH READ ONLY), 213 for a join view WITH CHECK
// OPTION, 1284 when it reads a temporary table; an INSTEAD OF INSERT
// trigger takes the rows: the values are planned for the view's columns and
// the root names the view, not a table; otherwise the insert goes to
// the one base table below the view's columns, with the CHECK OPTION
// conditions of the views over it. Any other relation cannot take rows.
InsertNode *plan_insert(MemCtx *ctx, Query *q) {
  install_plan_expr();
  Relation *r = q->target_relation;
  if (r != nullptr && r->tag == T_RTable && static_cast<RTable *>(r)->object != nullptr)
    return plan_insert_table(ctx, q, static_cast<RTable *>(r)->object, nullptr);
  View *v = view_of(r);
  if (v == nullptr) zp_raise(ZP_ERROR, ERR_NO_MODI_VIEW, r != nullptr && r->name != nullptr ? r->name : "");
  const char *name = v->name != nullptr ? v->name : r->name != nullptr ? r->name : "";
  if (!v->updatable || v->option == VIEW_OPTION_READ_ONLY) zp_raise(ZP_ERROR, ERR_NO_MODI_VIEW, name);
  if (v->option == VIEW_OPTION_CHECK && v->join_view) zp_raise(ZP_ERROR, kErrCheckJoinView, name);
  if (v->has_temp) zp_raise(ZP_ERROR, ERR_NO_MODI_VIEW_6026, name);
  if (view_has_instead_trigger(v, TRIG_EV_INSERT)) {
    InsertNode *root = plan_insert_table(ctx, q, view2table(v, ctx), nullptr);
    root->table = nullptr;
    root->db_id = 0;
    root->table_id = 0;
    root->view = v;
    return root;
  }
  Table *t = lock_view_base(map_view_columns(q, r, name));
  return plan_insert_table(ctx, q, t, view_check_list(v, t, static_cast<RSubQry *>(r)->query));
}

// The target of an INSERT root: a temporary table by its ids (its record
// belongs to the session), any other by its record; its column count.
static void set_insert_target(InsertNode *root, Table *t) {
  if (t->temp_type != 0) {
    root->db_id = t->db_id;
    root->table_id = t->obj_id;
  } else {
    root->table = t;
  }
  root->col_num = t->field_num;
}

// plan_insert_table: the root is the plan under construction while it is
// built; the workspace counter starts at 0 and is given back however the
// build ends; a temporary table is recorded by its ids (the executor opens
// it per execution), any other by its record. The values (or the source
// and its value array), then RETURNING, which reads the new row.
InsertNode *plan_insert_table(MemCtx *ctx, Query *q, Table *t, List *check) {
  install_plan_expr();
  Thd *thd = curr_thd();
  auto *root = static_cast<InsertNode *>(mc_alloc0(ctx, sizeof(InsertNode)));
  root->tag = static_cast<NodeTag>(TAG_INSERT_NODE);
  PlanInBuild building(thd, root);
  root->options = q->stmt_attr;
  root->plan_mem = &create_link_mem(ctx, false)->head;
  set_insert_target(root, t);
  root->view_check = check;
  WsBuild ws;
  try {
    if (q->insert_source != nullptr)
      plan_source(root, q, t);
    else
      plan_values(root, q, t);
    if (q->returning != nullptr) root->targets = plan_targets(root->plan_mem, q->returning, &root->target_num);
  } catch (...) {
    destroy_mem_ctx(root->plan_mem);
    root->plan_mem = nullptr;
    throw;
  }
  root->into_flag = q->into_vars != nullptr ? 1 : 0;
  root->ws_len = ws.length();
  return root;
}

InsertNode *make_insert_row_node(MemCtx *ctx, Table *t, int32_t col_num, Eval **row) {
  auto *root = static_cast<InsertNode *>(mc_alloc0(ctx, sizeof(InsertNode)));
  root->tag = static_cast<NodeTag>(TAG_INSERT_NODE);
  if (t->temp_type != 0) {
    root->db_id = t->db_id;
    root->table_id = t->obj_id;
  } else {
    root->table = t;
  }
  root->col_num = col_num;
  drop_rowver_values(t, row);
  root->value_rows = mc_lappend(ctx, nullptr, row);
  return root;
}

// plan_insert_values_select: the clause's own values, else a copy of the
// source's select list (so that the casts of one clause never wrap the
// items another clause converts); the counts, then each named column (220)
// and its conversion, then the array (443 for a column named twice). The
// workspace counter runs on from the caller's: the clauses of a statement
// take consecutive slices of one workspace.
InsertNode *plan_insert_values_select(MemCtx *ctx, Query *clause, Query *src) {
  install_plan_expr();
  Table *t = into_table(clause);
  auto *root = static_cast<InsertNode *>(mc_alloc0(ctx, sizeof(InsertNode)));
  root->tag = static_cast<NodeTag>(TAG_INSERT_NODE);
  List *vals = clause->insert_rows != nullptr ? static_cast<List *>(lfirst(clause->insert_rows)) : nullptr;
  if (clause->insert_rows == nullptr) {
    foreach_cell(c, src->targets) vals = lappend(vals, lfirst(c));
    clause->insert_rows = lappend(nullptr, vals);
  }
  const int names = length(clause->insert_columns);
  if (length(vals) != (names > 0 ? names : positional_count(t, false))) zp_raise(ZP_ERROR, ERR_VAL_NUM);
  PlanInBuild building(curr_thd(), root);
  root->options = clause->stmt_attr;
  root->plan_mem = &create_link_mem(ctx, false)->head;
  set_insert_target(root, t);
  MemCtx *pctx = root->plan_mem;
  Eval **row = new_row(pctx, t->field_num);
  const int n = length(vals);
  int *cols = static_cast<int *>(mc_alloc0(pctx, sizeof(int) * static_cast<size_t>(n + 1)));
  List *c = clause->insert_columns;
  int col = 0, k = 0;
  foreach_cell(v, vals) {
    if (names > 0) {
      cols[k] = named_column(t, lfirst(c));
      c = lnext(c);
    } else {
      while (!positional(t->fields[col], false)) col++;
      cols[k] = col++;
    }
    const Field &f = t->fields[cols[k]];
    if (lfirst(v) != nullptr) v->data.ptr = cast_expr(static_cast<Expr *>(lfirst(v)), f.type, f.scale);
    k++;
  }
  c = clause->insert_columns;
  k = 0;
  bool *filled = static_cast<bool *>(mc_alloc0(pctx, static_cast<size_t>(t->field_num) + 1));
  foreach_cell(v, vals) {
    if (names > 0) {
      if (filled[cols[k]]) raise_dup_column(lfirst(c));
      filled[cols[k]] = true;
      c = lnext(c);
    }
    if (lfirst(v) != nullptr) row[cols[k]] = plan_expr(pctx, static_cast<Expr *>(lfirst(v)));
    k++;
  }
  mc_free(filled);
  mc_free(cols);
  drop_rowver_values(t, row);
  root->value_rows = mc_lappend(pctx, nullptr, row);
  root->ws_len = curr_thd()->ws_len;
  return root;
}

// plan_insert_multi_tab: the source is planned first (not pulled up), so
// that the conditions, planned in the source's plan context, and the
// clauses' values read its output row; then the WHEN clauses in order with
// their INTO clauses, then ELSE; a source that reads the table of any INTO
// clause is marked to be read in full first. One workspace from 0 for the statement,
// given back however planning ends; an error frees what was built. WITH
// items (held by the statement's query) are not planned for this form: 245.
InsertMultiTabNode *plan_insert_multi_tab(MemCtx *ctx, Query *q) {
  install_plan_expr();
  if (q->with_items != nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  Thd *thd = curr_thd();
  auto *root = static_cast<InsertMultiTabNode *>(mc_alloc0(ctx, sizeof(InsertMultiTabNode)));
  root->tag = static_cast<NodeTag>(TAG_INSERT_MULTI_NODE);
  root->plan_mem = &create_link_mem(ctx, false)->head;
  root->options = q->stmt_attr;
  root->all = q->multi_insert_all ? 1 : 0;
  auto *set = q->multi_insert != nullptr ? static_cast<ExprMultiIns *>(lfirst(static_cast<List *>(q->multi_insert))) : nullptr;
  root->when_num = set != nullptr ? length(set->whens) : 0;
  const size_t slots = static_cast<size_t>(root->when_num > 0 ? root->when_num : 1);
  root->when_conds = static_cast<Eval **>(mc_alloc0(root->plan_mem, sizeof(Eval *) * slots));
  root->when_inserts = static_cast<List **>(mc_alloc0(root->plan_mem, sizeof(List *) * slots));
  WsBuild ws;
  try {
    Query *src = q->insert_source;
    root->source = plan_select_no_pullup(root->plan_mem, src);
    if (set != nullptr) {
      int i = 0;
      foreach_cell(w, set->whens) {
        auto *branch = static_cast<ExprMultiInsWhen *>(lfirst(w));
        if (branch->cond != nullptr) root->when_conds[i] = plan_expr(root->source->plan_mem, branch->cond);
        foreach_cell(c, branch->inserts) {
          InsertNode *ins = plan_insert_values_select(root->plan_mem, static_cast<Query *>(lfirst(c)), src);
          root->when_inserts[i] = mc_lappend(root->plan_mem, root->when_inserts[i], ins);
          if (query_reads(src, into_table(static_cast<Query *>(lfirst(c)))))
            root->source_reads_target = 1;
        }
        i++;
      }
      foreach_cell(c, set->else_inserts) {
        InsertNode *ins = plan_insert_values_select(root->plan_mem, static_cast<Query *>(lfirst(c)), src);
        root->else_inserts = mc_lappend(root->plan_mem, root->else_inserts, ins);
        if (query_reads(src, into_table(static_cast<Query *>(lfirst(c)))))
          root->source_reads_target = 1;
      }
    }
  } catch (...) {
    thd->plan_in_build = nullptr;
    destroy_mem_ctx(root->plan_mem);
    root->plan_mem = nullptr;
    throw;
  }
  thd->plan_in_build = nullptr;
  root->ws_len = ws.length();
  return root;
}

bool query_reads_table(Query *q, const Table *t) { return query_reads(q, t); }

bool relation_reads_table(Relation *r, const Table *t) { return relation_reads(r, t); }
