// IMPORT from a query, table-rebuild form (see the header).
#include "sql/import_query.h"

#include <cstring>

#include "catalog/analysis_iface.h"
#include "catalog/col_default.h"
#include "catalog/col_stats.h"
#include "catalog/heap_table.h"
#include "catalog/idx_ddl.h"
#include "catalog/index.h"
#include "catalog/iot_table.h"
#include "catalog/lob_cells.h"
#include "catalog/tab_open.h"
#include "catalog/tab_rownum.h"
#include "catalog/tab_stats.h"
#include "catalog/table.h"
#include "catalog/table_row.h"
#include "executor/scan.h"
#include "executor/workspace.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "parser/expr_nodes.h"
#include "parser/gram_nodes.h"
#include "parser/relation.h"
#include "sql/ddl_create_index.h"
#include "sql/ddl_truncate.h"
#include "sql/parse_expr.h"
#include "sql/plan_entry.h"
#include "sql/plan_target.h"
#include "storage/expr_iface.h"
#include "storage/record.h"
#include "txn/chkpt.h"
#include "txn/trans_model.h"
#include "txn/transctl.h"
#include "types/ttype.h"
#include "types/zpvar.h"

ImpBulkHooks imp_bulk_hooks{};

namespace {

// Whether a relation of the query reads the target table (same name by the
// catalog rule, same schema); sub-queries and set operations are searched.
bool imp_reads_target(const Query *q, const Table *t);
bool imp_relation_reads(const Relation *r, const Table *t) {
  if (r == nullptr) return false;
  switch (r->tag) {
    case T_RTable: {
      const Table *o = static_cast<const RTable *>(r)->object;
      return o != nullptr && o->schema_id == t->schema_id && cata_name_eq(o->name, t->name);
    }
    case T_RSubJoin: {
      auto *j = static_cast<const RSubJoin *>(r);
      return imp_relation_reads(j->left, t) || imp_relation_reads(j->right, t);
    }
    case T_RSubQry: return imp_reads_target(static_cast<const RSubQry *>(r)->query, t);
    case T_RSetOp: {
      auto *s = static_cast<const RSetOp *>(r);
      return imp_relation_reads(s->left, t) || imp_relation_reads(s->right, t);
    }
    default: return false;
  }
}
bool imp_reads_target(const Query *q, const Table *t) {
  if (q == nullptr) return false;
  if (q->setop_tree != nullptr && imp_relation_reads(q->setop_tree, t)) return true;
  foreach_cell(c, q->from_list) if (imp_relation_reads(static_cast<Relation *>(lfirst(c)), t)) return true;
  return false;
}

// A column that takes an output when no column list is given.
bool imp_insertable(const Field &f) { return !f.deleted && f.zls_pid == 0; }

// Maps the query's outputs to t's columns and casts each to its column's
// type: cols[k] receives the column of output k; returns the number of
// mapped outputs.
int imp_map_columns(Table *t, Query *q, bool listed, List *columns, int *cols) {
  const int outputs = length(q->targets);
  if (listed || columns != nullptr) {
    List *out = q->targets;
    int k = 0;
    foreach_cell(c, columns) {
      if (out == nullptr) zp_raise(ZP_ERROR, ERR_VAL_NUM);
      const char *name = static_cast<const char *>(lfirst(c));
      const int32_t col = get_field_no(t, name);
      if (col < 0) zp_raise(ZP_ERROR, ERR_FIELD_NO_EXIST, name != nullptr ? name : "");
      if (lfirst(out) == nullptr) zp_raise(ZP_ERROR, ERR_PARSE);
      const Field &f = t->fields[col];
      out->data.ptr = cast_expr(static_cast<Expr *>(lfirst(out)), f.type, f.scale);
      cols[k++] = col;
      out = lnext(out);
    }
    return k;
  }
  int want = 0;
  for (int i = 0; i < t->field_num; i++) want += imp_insertable(t->fields[i]) ? 1 : 0;
  if (want != outputs) zp_raise(ZP_ERROR, ERR_VAL_NUM);
  int col = 0, k = 0;
  foreach_cell(out, q->targets) {
    while (!imp_insertable(t->fields[col])) col++;
    if (lfirst(out) == nullptr) zp_raise(ZP_ERROR, ERR_PARSE);
    const Field &f = t->fields[col];
    out->data.ptr = cast_expr(static_cast<Expr *>(lfirst(out)), f.type, f.scale);
    cols[k++] = col++;
  }
  return k;
}

// Whether a computed identity value is 0 (the integer kinds an identity
// column has: 1, 2, 4 or 8 bytes held in the cell).
bool imp_is_zero(const ZPVar *v) {
  if (var_is_null(v) || (v->flags & VAR_BYPTR) != 0 || v->len == 0 || v->len > 8) return false;
  for (uint32_t i = 0; i < v->len; i++)
    if (v->val.bytes[i] != 0) return false;
  return true;
}

// Releases and zeroes the cells of a record.
void imp_reset_cells(Record *rec) {
  for (int i = 0; i < rec->col_num; i++) {
    var_free(&rec->cols[i]);
    std::memset(&rec->cols[i], 0, sizeof(ZPVar));
  }
}

// The per-row store of the rebuild's copy: the value check, the LOB step and
// the storage insert of the table's kind, all without undo. The heap insert
// keeps no index entries here (the caller detached the list); the
// index-organised insert stores the row in its primary index.
void imp_store_row(Table *t, Record *rec, bool create_lobs) {
  check_insert_record(t, rec);
  if (create_lobs)
    try_insert_blob(t, rec, ROW_MODE_NO_UNDO);
  else
    try_insert_mblob(t, rec, ROW_MODE_NO_UNDO);
  if (t->table_type == TAB_HEAP)
    insert_heap_table(t, rec, static_cast<int>(ROW_MODE_NO_UNDO) | static_cast<int>(ROWOP_NO_UNIQUE_CHECK));
  else if (t->table_type == TAB_IOT)
    insert_iot_table(t, rec, ROW_MODE_NO_UNDO);
  else
    zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
}

// Runs the plan and stores a record per row; the rows read. identity_mode
// (above 0) replaces a NULL of an identity column, and with 2 also a 0, by
// the column's next value. store, when given, stores the record in place of
// the rebuild's store.
long imp_copy_rows(Table *t, SelectNode *node, Eval **map, bool create_lobs, const bool *must_fill,
                   int identity_mode, void (*store)(Table *, Record *, bool), void *bulk = nullptr) {
  MemCtx *ctx = curr_mem();
  Record *rec = make_record(ctx, t->field_num);
  char *ws = ws_alloc(ctx, node->ws_len > 0 ? node->ws_len : 8);
  long rows = 0;
  auto one_row = [&] {
    for (int i = 0; i < t->field_num; i++) {
      ZPVar *cell = &rec->cols[i];
      if (map[i] != nullptr) {
        compute_expr(map[i], cell, ws);
        if (identity_mode > 0 && t->fields[i].is_serial &&
            (var_is_null(cell) || (identity_mode == 2 && imp_is_zero(cell)))) {
          var_free(cell);
          std::memset(cell, 0, sizeof(ZPVar));
          get_default_val(t, rec, i);
        }
      } else {
        get_default_val(t, rec, i);
      }
      cell->flags2 |= 0x02;
      if (must_fill != nullptr && must_fill[i] && var_is_null(cell))
        zp_raise(ZP_ERROR, ERR_NULL_VAL, t->fields[i].name != nullptr ? t->fields[i].name : "");
    }
    if (store != nullptr) {
      store(t, rec, create_lobs);
    } else if (bulk != nullptr) {
      check_insert_record(t, rec);
      if (create_lobs)
        try_insert_blob(t, rec, ROW_MODE_NO_UNDO);
      else
        try_insert_mblob(t, rec, ROW_MODE_NO_UNDO);
      imp_bulk_hooks.row(bulk, rec);
    } else {
      imp_store_row(t, rec, create_lobs);
    }
    imp_reset_cells(rec);
    rows++;
  };
  Scan *root = node->root;
  bool started = false;
  try {
    if (root == nullptr) {
      one_row();
    } else {
      root->init(ws);
      started = true;
      if (root->begin(ws))
        while (root->next(ws)) one_row();
      started = false;
      root->stop(ws);
      root->clean(ws);
    }
  } catch (ZPEx &) {
    Thd *thd = curr_thd();
    ThdErrSave saved(thd);
    try {
      if (started) {
        root->stop(ws);
        root->clean(ws);
      }
    } catch (ZPEx &) {
    }
    imp_reset_cells(rec);
    mc_free(rec);
    mc_free(ws);
    saved.restore(thd);
    throw;
  }
  mc_free(rec);
  mc_free(ws);
  return rows;
}

// Empties and builds every index of the list again over the stored rows,
// each committed on its own; it is marked valid once built.
void imp_rebuild_indexes(Table *t, List *indexes) {
  foreach_cell(c, indexes) {
    auto *x = static_cast<Index *>(lfirst(c));
    truncate_index(x);
    x->valid = IDX_INVALID;
    x->build_mode = 0;
    if (idx_build_hook != nullptr)
      idx_build_hook(x, t);
    else
      build_index(x, t, false, -1, para_eje_seqscan_num);
    tx_model->commit_trans(curr_thd()->curr_trans);
    tx_model->begin_trans(false);
    x->valid = IDX_VALID;
  }
}

}  // namespace

// Contract: the analysis, the 135 check, the mapping and the plan, as the
// rebuild makes them; nothing is read.
ImpSelect imp_prepare_select(Table *t, bool listed, List *columns, SelectStmt *query) {
  MemCtx *ctx = curr_mem();
  ImpSelect r{};
  r.map = static_cast<Eval **>(mc_alloc0(ctx, sizeof(Eval *) * static_cast<size_t>(t->field_num + 1)));
  try {
    StatsReadGuard stats;
    Query *q = parse_select(nullptr, reinterpret_cast<Node *>(query), PREP_DIRECT, nullptr);
    if (imp_reads_target(q, t)) zp_raise(ZP_ERROR, ERR_TARG_SRC, t->name != nullptr ? t->name : "");
    int *cols = static_cast<int *>(mc_alloc0(ctx, sizeof(int) * static_cast<size_t>(length(q->targets) + 1)));
    const int mapped = imp_map_columns(t, q, listed, columns, cols);
    r.node = plan_select(ctx, q);
    if (r.node->with_list != nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
    for (int k = 0; k < mapped && k < r.node->target_num; k++) r.map[cols[k]] = r.node->targets[k].value;
    mc_free(cols);
  } catch (ZPEx &) {
    imp_free_select(&r);
    throw;
  }
  return r;
}

long imp_run_select(Table *t, const ImpSelect &s, bool create_lobs, int identity_mode,
                    void (*store)(Table *, Record *, bool)) {
  return imp_copy_rows(t, s.node, s.map, create_lobs, nullptr, identity_mode, store);
}

void imp_free_select(ImpSelect *s) {
  if (s->node != nullptr) free_dml_root(s->node);
  if (s->map != nullptr) mc_free(s->map);
  s->node = nullptr;
  s->map = nullptr;
}

long import_table_for_transfer(const char *table_name, int mode, List *columns, SelectStmt *query, bool create_lobs) {
  (void)mode;
  Table *t = open_table(curr_thd()->db_id, table_name, LOCK_IX, -1);
  if (t == nullptr) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, table_name != nullptr ? table_name : "");
  return import_table_for_transfer(t, columns != nullptr, columns, query, create_lobs, nullptr);
}

// Contract: analysis, the 135 check and the mapping come before any row;
// a heap table's index list is detached while rows go in and put back
// however the copy ends; then a checkpoint, the row count as the table's
// statistic, and the rebuild of the detached indexes in the current
// transaction, which is committed at the end.
long import_table_for_transfer(Table *t, bool listed, List *columns, SelectStmt *query, bool create_lobs,
                               const bool *must_fill) {
  MemCtx *ctx = curr_mem();
  SelectNode *node = nullptr;
  Eval **map = static_cast<Eval **>(mc_alloc0(ctx, sizeof(Eval *) * static_cast<size_t>(t->field_num + 1)));
  {
    StatsReadGuard stats;  // column statistics stay in place while planning
    Query *q = parse_select(nullptr, reinterpret_cast<Node *>(query), PREP_DIRECT, nullptr);
    if (imp_reads_target(q, t)) zp_raise(ZP_ERROR, ERR_TARG_SRC, t->name != nullptr ? t->name : "");
    int *cols = static_cast<int *>(mc_alloc0(ctx, sizeof(int) * static_cast<size_t>(length(q->targets) + 1)));
    const int mapped = imp_map_columns(t, q, listed, columns, cols);
    node = plan_select(ctx, q);
    if (node->with_list != nullptr) {
      free_dml_root(node);
      zp_raise(ZP_ERROR, ERR_NO_SUPPORT);  // WITH items are not prepared here
    }
    for (int k = 0; k < mapped && k < node->target_num; k++) map[cols[k]] = node->targets[k].value;
    mc_free(cols);
  }
  List *detached = nullptr;
  const bool detach = t->table_type == TAB_HEAP;
  if (detach) {
    detached = t->indexes;
    t->indexes = nullptr;
  }
  // Any other table's rows go to the parallel bulk inserter when the
  // services installed it, else one by one.
  void *bulk = nullptr;
  long rows = 0;
  try {
    if (!detach && imp_bulk_hooks.begin != nullptr) bulk = imp_bulk_hooks.begin(t);
    rows = imp_copy_rows(t, node, map, create_lobs, must_fill, 0, nullptr, bulk);
    if (bulk != nullptr) {
      void *b = bulk;
      bulk = nullptr;
      imp_bulk_hooks.end(b);
    }
  } catch (ZPEx &) {
    if (bulk != nullptr) {
      Thd *thd = curr_thd();
      ThdErrSave saved(thd);
      imp_bulk_hooks.abort(bulk);
      saved.restore(thd);
    }
    if (detach) t->indexes = detached;
    free_dml_root(node);
    mc_free(map);
    throw;
  }
  if (detach) t->indexes = detached;
  free_dml_root(node);
  mc_free(map);

  sys_checkpoint();
  int64_t count = 0;
  try {
    count = get_table_row_num(t, false, true);
  } catch (ZPEx1 &) {
    count = 0;
  }
  compute_field_repeat(t);
  if (count > 0) t->record_num = count;
  tx_model->begin_trans(false);
  if (detach) imp_rebuild_indexes(t, detached);
  tx_model->commit_trans(curr_thd()->curr_trans);
  sys_checkpoint();
  return rows;
}
