// Update groups; see plan_upgroup.h.
#include "sql/plan_upgroup.h"

#include <cstring>

#include "catalog/sequence.h"
#include "catalog/tab_insctl.h"
#include "catalog/table.h"
#include "catalog/trigger.h"
#include "executor/expr_build.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "parser/eval_nodes.h"
#include "parser/walkers.h"
#include "sql/expr_make.h"
#include "sql/parse_expr.h"
#include "sql/plan_expr.h"
#include "sql/plan_util.h"
#include "sql/view_dml.h"
#include "types/registry.h"
#include "types/system/rowver_type.h"
#include "types/type_table.h"

namespace {

// Error rows without a constant of their own.
constexpr ZPErrNo kErrColNoModi = static_cast<ZPErrNo>(664);         // 字段%s不可更改
constexpr ZPErrNo kErrCheckViews = static_cast<ZPErrNo>(942);        // one table, two check lists
constexpr ZPErrNo kErrCheckJoinCol = static_cast<ZPErrNo>(941);      // SET column in a checked join view's join
constexpr ZPErrNo kErrCompositeMember = static_cast<ZPErrNo>(1117);  // SET target is no column
constexpr ZPErrNo kErrColValue = static_cast<ZPErrNo>(1211);         // value does not fit its column

constexpr int32_t kArrayBase = 10000;

bool is_array_type(const TType *t) { return t != nullptr && tid_is_array(t->type_id); }

ExprAttr *as_attr(Expr *e) { return reinterpret_cast<ExprAttr *>(e); }

Table *rel_table(Relation *r) { return r != nullptr && r->tag == T_RTable ? static_cast<RTable *>(r)->object : nullptr; }

// The slice flag of a subscript chain (its first member's).
bool chain_slice(Expr *chain) {
  return chain != nullptr && chain->tag == T_ExprArrayMember && reinterpret_cast<ExprArrayMember *>(chain)->slice != 0;
}

// A reference to a column of a MERGE join: the query's existing reference to
// the join column that stands for column col of r, or none. No reference is
// made, so nothing is added to what the join delivers.
Expr *join_column_ref(Query *q, Relation *join, Relation *r, int col) {
  foreach_cell(c, q->columns) {
    auto *e = static_cast<Expr *>(lfirst(c));
    if (e->tag != T_ExprAttr) continue;
    ExprAttr *a = as_attr(e);
    if (a->rel != join || a->row_kind != ATTR_ROW_CURRENT || a->elem != nullptr || a->col_no < 0) continue;
    Expr *base = get_under_attr(join, a->col_no);
    if (base != nullptr && base->tag == T_ExprAttr && as_attr(base)->rel == r && as_attr(base)->col_no == col) {
      if (!member(e, q->targets)) q->targets = lappend(q->targets, e);
      return e;
    }
  }
  return nullptr;
}

// An old value of column col of r: through the MERGE join when there is one.
Expr *fetch_old(Query *q, Relation *r, Relation *merge_join, int col) { return fetch_join_column(q, merge_join, r, col); }

// The join of a MERGE query (its one FROM item), or none.
Relation *merge_join_of(Query *q) {
  if (q->kind != QRY_MERGE || q->from_list == nullptr || q->from_list->next != nullptr) return nullptr;
  auto *r = static_cast<Relation *>(lfirst(q->from_list));
  return r->tag == T_RSubJoin ? r : nullptr;
}

// The value of a SET item converted to its column: to the element type for
// a single-element target, else to the column's type and modifier. An
// ordinary conversion error becomes 1211 with the column and its text.
Expr *convert_set_value(Expr *value, Table *t, int col, Expr *chain) {
  Field &f = t->fields[col];
  TType *to = f.type;
  int mod = f.scale;
  if (chain != nullptr && !chain_slice(chain) && is_array_type(f.type)) {
    to = get_type(f.type->type_id % kArrayBase);
    mod = -1;
  }
  try {
    return cast_expr(value, to, mod);
  } catch (const ZPEx &e) {
    if (e.level > ZP_ERROR) throw;
    char text[THD_ERR_MSG_LEN];
    std::strncpy(text, curr_thd()->err_msg, sizeof text - 1);
    text[sizeof text - 1] = '\0';
    zp_raise(ZP_ERROR, kErrColValue, col, f.name != nullptr ? f.name : "", static_cast<const char *>(text));
  }
}

// The old value of every column of a group's table: the CHECK OPTION
// conditions of a view read the row after the change, whose unchanged
// columns come from the old row.
void fetch_whole_row(Query *q, Relation *r, UpdateInfo *g, Relation *merge_join) {
  for (int i = 0; i < g->col_num; i++)
    if (!g->table->fields[i].deleted && g->old_refs[i] == nullptr) g->old_refs[i] = fetch_old(q, r, merge_join, i);
}

// A new table group over column references of r: the ROWID, the modify key
// (every column with log_supplement), the update-time and row-version
// columns as automatic values, and the columns RETURNING reads.
UpdateInfo *new_table_group(Query *q, Relation *r, Table *t, Relation *merge_join, List *check) {
  auto *g = static_cast<UpdateInfo *>(mc_alloc0(curr_mem(), sizeof(UpdateInfo)));
  const int n = t->field_num;
  g->table = t;
  g->rel = r;
  g->col_num = n;
  g->old_refs = static_cast<Expr **>(mc_alloc0(curr_mem(), sizeof(Expr *) * (n > 0 ? n : 1)));
  g->new_vals = static_cast<Expr **>(mc_alloc0(curr_mem(), sizeof(Expr *) * (n > 0 ? n : 1)));
  g->rowid = fetch_column(q, r, PSEUDO_ROWID);
  for (int i = 0; i < n; i++) {
    const Field &f = t->fields[i];
    if (f.deleted) continue;
    if (log_supplement || is_modify_key(t, i)) g->old_refs[i] = fetch_old(q, r, merge_join, i);
    if (f.timestamp_t == 'u' || (f.type != nullptr && f.type->type_id == TID_ROWVER)) g->new_vals[i] = upd_auto_value();
  }
  fetch_returning_columns(q, r, g->old_refs, n);
  g->view_check = check;
  if (check != nullptr) fetch_whole_row(q, r, g, merge_join);
  return g;
}

// One SET item of a view whose INSTEAD OF UPDATE trigger takes the rows:
// the value converted to the view column (DEFAULT stays the marker: the
// view column has no default, so NEW gets NULL); the view's group, made on
// first use with every view column fetched as its old value, so that the
// trigger's OLD is the whole view row and NEW the SET values over it.
void add_view_item(Query *q, Relation *r, View *v, UpdAssign *item, int col, Query *owner, List **groups) {
  if (col < 0 || col >= v->col_count || item->target->tag != T_ExprAttr || as_attr(item->target)->elem != nullptr)
    zp_raise(ZP_ERROR, kErrCompositeMember);
  r->for_update = true;
  UpdateInfo *g = nullptr;
  foreach_cell(c, *groups) {
    auto *o = static_cast<UpdateInfo *>(lfirst(c));
    if (o->view == v && o->rel == r) g = o;
  }
  if (g == nullptr) {
    const int n = v->col_count;
    g = static_cast<UpdateInfo *>(mc_alloc0(curr_mem(), sizeof(UpdateInfo)));
    g->view = v;
    g->rel = r;
    g->col_num = n;
    g->old_refs = static_cast<Expr **>(mc_alloc0(curr_mem(), sizeof(Expr *) * (n > 0 ? n : 1)));
    g->new_vals = static_cast<Expr **>(mc_alloc0(curr_mem(), sizeof(Expr *) * (n > 0 ? n : 1)));
    for (int k = 0; k < n; k++) g->old_refs[k] = fetch_column(q, r, k);
    *groups = lappend(*groups, g);
  }
  if (item->value == nullptr) {
    g->new_vals[col] = upd_auto_value();
    return;
  }
  item->value = cast_expr(item->value, v->cols[col].type, v->cols[col].type_mod);
  g->new_vals[col] = item->value;
  if (item->position == 0) traver_expr(item->value, pick_expr_fields, &q->targets, owner);
}

UpdateInfo *find_group(List *groups, Table *t) {
  foreach_cell(c, groups) {
    auto *g = static_cast<UpdateInfo *>(lfirst(c));
    if (t != nullptr && g->table == t) return g;
  }
  return nullptr;
}

// The automatic value of column i of t, first match: serial number, update
// time stamp, row version, default. A column without default takes NULL,
// also a NOT NULL one: writing it then fails the NOT NULL check for every
// row the statement changes, as SET c = NULL would, instead of leaving the
// column unchanged.
Eval *auto_value(MemCtx *ctx, Table *t, int i) {
  const Field &f = t->fields[i];
  if (f.is_serial) return make_serial_func(ctx, t, i);
  if (f.timestamp_t == 'u') {
    // SYSDATE is computed when the row is written: the statement's clock,
    // the same for every row of the statement.
    Method *sysdate = get_method("SYSDATE", nullptr, 0, true);
    if (sysdate == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
    Eval *call = make_funcall_node(ctx, sysdate, nullptr, 0, 0, nullptr);
    call->type = TID_DT;
    const TypeID to = f.type != nullptr ? static_cast<TypeID>(f.type->type_id) : TID_DT;
    return to == TID_DT ? call : make_cast_node(ctx, call, TID_DT, to, f.scale);
  }
  if (f.type != nullptr && f.type->type_id == TID_ROWVER) {
    // DBTS is called per row, when the row is written, so that a reused
    // plan stamps the id of the transaction that runs it.
    Eval *call = make_funcall_node(ctx, &mtd_dbts, nullptr, 0, 0, nullptr);
    call->type = TID_ROWVER;
    return call;
  }
  if (f.def_val != nullptr) return f.def_val;
  return upd_null_value();
}

}  // namespace

Expr *fetch_join_column(Query *q, Relation *join, Relation *r, int col) {
  if (join != nullptr && col >= 0) {
    if (Expr *e = join_column_ref(q, join, r, col)) return e;
  }
  return fetch_column(q, r, col);
}

Eval *upd_null_value() {
  static Eval *const value = [] {
    ZPVar null{};
    return make_const_node(nullptr, &null, TID_NULL);
  }();
  return value;
}

bool is_modify_key(Table *t, int col) {
  if (t->modi_key_num == 0) build_modify_key(t, false);
  for (int k = 0; k < t->modi_key_num; k++)
    if (t->modi_keys[k] == col) return true;
  return false;
}

// fetch_column: a current-row reference of q to the column (no subscript
// chain) is reused; a new one is owned by q's level, named "ROWID" for the
// ROWID, and appended to q's column references.
Expr *fetch_column(Query *q, Relation *r, int col) {
  Expr *found = nullptr;
  foreach_cell(c, q->columns) {
    auto *e = static_cast<Expr *>(lfirst(c));
    if (e->tag != T_ExprAttr) continue;
    ExprAttr *a = as_attr(e);
    if (a->rel == r && a->col_no == col && a->row_kind == ATTR_ROW_CURRENT && a->elem == nullptr) {
      found = e;
      break;
    }
  }
  if (found == nullptr) {
    found = make_expr_attr(col == PSEUDO_ROWID ? "ROWID" : nullptr, r, col);
    ExprAttr *a = as_attr(found);
    a->query = q->level != nullptr ? q->level : q;
    a->rel_name = r->alias != nullptr ? r->alias : r->name;
    q->columns = lappend(q->columns, found);
  }
  if (!member(found, q->targets)) q->targets = lappend(q->targets, found);
  return found;
}

// fetch_returning_columns: the references of q in the RETURNING list that
// belong to r: current-row references of r, and the NEW and OLD references
// of an UPDATE, which name r's table instead of the relation.
void fetch_returning_columns(Query *q, Relation *r, Expr **old_refs, int n) {
  if (q->returning == nullptr) return;
  Query *owner = q->level != nullptr ? q->level : q;
  List *refs = nullptr;
  foreach_cell(c, q->returning) traver_expr(static_cast<Expr *>(lfirst(c)), pick_expr_fields, &refs, owner);
  Table *t = rel_table(r);
  foreach_cell(c, refs) {
    ExprAttr *a = as_attr(static_cast<Expr *>(lfirst(c)));
    if (a->col_no < 0 || a->col_no >= n) continue;
    const bool of_r = a->rel == r || (a->rel == nullptr && t != nullptr && a->row_kind != ATTR_ROW_CURRENT &&
                                      a->schema_id == t->schema_id && a->rel_name != nullptr &&
                                      cata_name_eq(a->rel_name, t->name));
    if (of_r) old_refs[a->col_no] = fetch_column(q, r, a->col_no);
  }
}

// split_update_items: per SET item in order.
//  1. the target must be a column reference (1117);
//  2. its relation: a base table is the group key as it is; a view must
//     be changeable (249, 1284); one with an INSTEAD OF UPDATE trigger is
//     the key itself (add_view_item); otherwise the column takes no part
//     in the join of a view WITH CHECK OPTION (941) and leads to a base-table column (249), whose table becomes
//     the key with the CHECK OPTION conditions of the views over it (the
//     group then reads the whole old row); a join or sub-query column leads
//     to its base-table column (664 when none), whose table becomes the key;
//  3. a system or file table raises 248; the value is converted to its
//     column (1211);
//  4-5. the group of the key table, else a new one;
//  6. the value: DEFAULT is the automatic marker; a large object fetches
//     its old value; an element target fetches the column through a new
//     reference carrying the subscript chain; the columns a single-column
//     value reads are delivered by the query.
// Every table reached gets the changed-rows mark.
List *split_update_items(Query *q) {
  List *groups = nullptr;
  Query *owner = q->level != nullptr ? q->level : q;
  foreach_cell(c, q->set_items) {
    auto *item = static_cast<UpdAssign *>(lfirst(c));
    Expr *target = item->target;
    if (target == nullptr || target->tag != T_ExprAttr) zp_raise(ZP_ERROR, kErrCompositeMember);
    ExprAttr *ta = as_attr(target);
    Expr *chain = ta->elem;
    Relation *r = ta->rel;
    int col = ta->col_no;
    Relation *merge_join = nullptr;
    const char *target_name = ta->col_name != nullptr ? ta->col_name : ta->name != nullptr ? ta->name : "";
    if (r == nullptr) zp_raise(ZP_ERROR, kErrColNoModi, target_name);
    List *check = nullptr;
    if (View *v = view_of(r)) {
      const char *vname = v->name != nullptr ? v->name : r->name != nullptr ? r->name : "";
      check_view_changeable(v, vname);
      if (view_has_instead_trigger(v, TRIG_EV_UPDATE)) {
        add_view_item(q, r, v, item, col, owner, &groups);
        continue;
      }
      if (v->option == VIEW_OPTION_CHECK && v->join_view &&
          ((col >= 0 && col < v->col_count && v->cols[col].in_join_cond) ||
           view_col_in_join(static_cast<RSubQry *>(r)->query, col)))
        zp_raise(ZP_ERROR, kErrCheckJoinCol, target_name);
      Expr *base = view_base_column(r, col, vname);
      if (base == nullptr) zp_raise(ZP_ERROR, ERR_NO_MODI_VIEW, vname);
      if (chain == nullptr) item->target = base;
      r = as_attr(base)->rel;
      col = as_attr(base)->col_no;
      lock_view_base(rel_table(r));
      check = view_check_list(v, rel_table(r), static_cast<RSubQry *>(ta->rel)->query);
    } else if (r->tag == T_RTable) {
      // A MERGE target column: the old values come through the join's own
      // columns where it has them.
      merge_join = merge_join_of(q);
    } else {
      if (q->kind == QRY_MERGE && r->tag == T_RSubJoin) merge_join = r;
      Expr *base = get_under_attr(r, col);
      if (base == nullptr || base->tag != T_ExprAttr || rel_table(as_attr(base)->rel) == nullptr)
        zp_raise(ZP_ERROR, kErrColNoModi, target_name);
      if (chain == nullptr) item->target = base;
      r = as_attr(base)->rel;
      col = as_attr(base)->col_no;
    }
    Table *t = rel_table(r);
    if (t == nullptr || col < 0 || col >= t->field_num) zp_raise(ZP_ERROR, kErrColNoModi, target_name);
    r->for_update = true;
    if (t->table_type >= 2 && t->table_type <= 4) zp_raise(ZP_ERROR, ERR_MODI_SYS_TAB, t->name);
    if (item->value != nullptr) item->value = convert_set_value(item->value, t, col, chain);

    UpdateInfo *g = find_group(groups, t);
    if (g != nullptr) {
      if (check != nullptr) {
        if (g->view_check != nullptr && g->view_check != check) zp_raise(ZP_ERROR, kErrCheckViews, t->name);
        if (g->view_check == nullptr) fetch_whole_row(q, r, g, merge_join);
        g->view_check = check;
      }
    } else {
      g = new_table_group(q, r, t, merge_join, check);
      groups = lappend(groups, g);
    }

    if (item->value == nullptr) {
      g->new_vals[col] = upd_auto_value();
      continue;
    }
    const Field &f = t->fields[col];
    if (f.is_lob || (f.type != nullptr && f.type->is_large)) g->old_refs[col] = fetch_old(q, r, merge_join, col);
    if (chain != nullptr) {
      Expr *ref = make_expr_attr(nullptr, r, col);
      as_attr(ref)->query = owner;
      as_attr(ref)->rel_name = r->alias != nullptr ? r->alias : r->name;
      as_attr(ref)->elem = chain;
      q->columns = lappend(q->columns, ref);
      if (!member(ref, q->targets)) q->targets = lappend(q->targets, ref);
      g->old_refs[col] = ref;
    }
    g->new_vals[col] = item->value;
    if (item->position == 0) traver_expr(item->value, pick_expr_fields, &q->targets, owner);
  }
  return groups;
}

// plan_update_group: a temporary table is recorded by its ids, any other by
// its record; per column the old value (with the subscript chain of an
// array column, marked as assigned) and the new value (the automatic value
// for the marker); the ROWID last.
UpdateDescri *plan_update_group(MemCtx *ctx, UpdateInfo *g) {
  auto *d = static_cast<UpdateDescri *>(mc_alloc0(ctx, sizeof(UpdateDescri)));
  Table *t = g->table;
  if (t != nullptr) {
    if (t->temp_type != 0) {
      d->db_id = t->db_id;
      d->tab_id = t->obj_id;
    } else {
      d->table = t;
    }
  }
  d->view = g->view;
  d->view_check = g->view_check;
  const int n = g->col_num;
  d->col_num = n;
  const size_t bytes = sizeof(Eval *) * static_cast<size_t>(n > 0 ? n : 1);
  d->new_vals = static_cast<Eval **>(mc_alloc0(ctx, bytes));
  d->old_vals = static_cast<Eval **>(mc_alloc0(ctx, bytes));
  d->array_members = static_cast<Eval **>(mc_alloc0(ctx, bytes));
  for (int i = 0; i < n; i++) {
    if (Expr *ref = g->old_refs[i]; ref != nullptr) {
      d->old_vals[i] = planner_plan_expr(ctx, ref);
      if (is_array_type(ref->type)) {
        Expr *chain = ref->tag == T_ExprAttr ? as_attr(ref)->elem : nullptr;
        Eval *planned = chain != nullptr ? planner_plan_expr(ctx, chain) : nullptr;
        if (planned != nullptr && planned->tag == T_EvArrayMember) {
          const uint8_t slice = chain_slice(chain) ? 1 : 0;
          for (auto *m = reinterpret_cast<EvArrayMember *>(planned); m != nullptr; m = m->next) {
            m->assign = 1;
            m->slice = slice;
          }
        }
        d->array_members[i] = planned;
        d->has_arrays = 1;
      }
    }
    if (Expr *v = g->new_vals[i]; v != nullptr) {
      if (v == upd_auto_value())
        d->new_vals[i] = t != nullptr ? auto_value(ctx, t, i) : upd_null_value();
      else
        d->new_vals[i] = planner_plan_expr(ctx, v);
    }
  }
  // An element or slice target: its chain computes the column's new array
  // from the old one and the item's value.
  for (int i = 0; i < n; i++) {
    Eval *chain = d->array_members[i];
    if (chain != nullptr && chain->tag == T_EvArrayMember && d->new_vals[i] != nullptr)
      reinterpret_cast<EvArrayMember *>(chain)->new_value = d->new_vals[i];
  }
  d->rowid = g->rowid != nullptr ? planner_plan_expr(ctx, g->rowid) : nullptr;
  return d;
}

// make_serial_func: NEXTVAL(database id, sequence id) as a BIGINT, cast to
// the column's type. The private sequences of local temporary tables have
// no id for the call: not supported.
Eval *make_serial_func(MemCtx *ctx, Table *t, int col) {
  const Field &f = t->fields[col];
  TType *i4 = get_type(TID_I4);
  TType *const arg_types[2] = {i4, i4};
  Method *m = get_method("NEXTVAL", arg_types, 2, true);
  if (m == nullptr || f.seq == nullptr || f.seq->temp) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  ZPVar ids[2] = {};
  const int32_t id_vals[2] = {f.seq->head.db_id, f.seq->head.obj_id};
  for (int k = 0; k < 2; k++) {
    std::memcpy(ids[k].val.bytes, &id_vals[k], sizeof id_vals[k]);
    ids[k].len = sizeof id_vals[k];
    ids[k].flags = VAR_NOTNULL;
  }
  auto **args = static_cast<Eval **>(mc_alloc0(ctx, sizeof(Eval *) * 2));
  args[0] = make_const_node(ctx, &ids[0], TID_I4);
  args[1] = make_const_node(ctx, &ids[1], TID_I4);
  TypeID types[2] = {TID_I4, TID_I4};
  Eval *call = make_funcall_node(ctx, m, args, 2, 0, types);
  call->type = TID_I8;
  const TypeID col_type = f.type != nullptr ? f.type->type_id : TID_I8;
  if (col_type != TID_I8) call = make_cast_node(ctx, call, TID_I8, col_type, -1);
  return call;
}
