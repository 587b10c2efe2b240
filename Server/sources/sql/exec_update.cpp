// UPDATE execution; see exec_update.h.
#include "sql/exec_update.h"

#include <cstring>

#include "catalog/heap_table.h"
#include "catalog/row_hooks_iface.h"
#include "catalog/tab_open.h"
#include "catalog/table.h"
#include "catalog/table_row.h"
#include "catalog/trig_cata.h"
#include "catalog/trig_run.h"
#include "catalog/trigger.h"
#include "catalog/view.h"
#include "executor/scan.h"
#include "executor/workspace.h"
#include "frame/error.h"
#include "sql/dml_iface.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "frame/session_state.h"
#include "parser/eval_nodes.h"
#include "sql/cursor.h"
#include "sql/dml_into.h"
#include "sql/exec_delete.h"
#include "sql/exec_insert.h"
#include "sql/exec_update_row.h"
#include "sql/plan_target.h"
#include "sql/plan_update.h"
#include "sql/plan_upgroup.h"
#include "storage/expr_iface.h"
#include "storage/record.h"
#include "txn/lock.h"
#include "types/ttype.h"
#include "types/udt_calls.h"

namespace exec_update_row {
namespace {

constexpr auto kErrColValue = static_cast<ZPErrNo>(1211);    // a new value failed
constexpr uint8_t kAssigned = 0x02;                          // second flag byte: the statement set the cell

void free_record(Record *r, int n) {
  if (r == nullptr) return;
  r->col_num = static_cast<int16_t>(n);
  for (int i = 0; i < r->col_num; i++) var_free(&r->cols[i]);
  mc_free(r);
}

}  // namespace
}  // namespace exec_update_row

Table *upd_group_table(UpdateDescri *d) {
  if (d->table != nullptr) return d->table;
  if (d->tab_id == 0) return nullptr;
  Table *t = open_table(d->db_id, d->tab_id, LOCK_NONE);
  if (t == nullptr) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, "");
  return t;
}

void upd_share_old(ZPVar *cell, const ZPVar *o) {
  if (cell->flags2 & VAR2_OWNS_OBJ) var_clear(cell);
  cell->len = o->len;
  cell->flags = o->flags;
  cell->flags2 = static_cast<uint8_t>(o->flags2 & ~VAR2_OWNS_OBJ);
  cell->val = o->val;
}

UpdRows::~UpdRows() {
  exec_update_row::free_record(old, width);
  exec_update_row::free_record(rec, width);
}

void UpdRows::make(int w) {
  width = w;
  old = make_record(curr_mem(), width);
  rec = make_record(curr_mem(), width);
}

namespace {
// The Eval of column i's new value: the subscript chain of an element or
// slice target (which computes the whole new array from the old one), else
// the SET item's value; null for a column the statement leaves.
Eval *upd_value_eval(const UpdateDescri *d, int i) {
  if (i >= d->col_num) return nullptr;
  Eval *e = d->new_vals[i];
  if (e != nullptr && d->has_arrays && d->array_members[i] != nullptr &&
      d->array_members[i]->tag == T_EvArrayMember)
    return d->array_members[i];
  return e;
}
}  // namespace

void UpdRows::old_values(UpdateDescri *d, Table *t, char *w) {
  const int n = t->field_num;
  old->col_num = static_cast<int16_t>(n);
  rec->col_num = static_cast<int16_t>(n);
  for (int i = 0; i < n; i++) {
    var_set_null(&old->cols[i]);
    if (i < d->col_num && d->old_vals[i] != nullptr) compute_expr(d->old_vals[i], &old->cols[i], w);
  }
}

void UpdRows::new_values(UpdateDescri *d, Table *tab, char *w) {
  using namespace exec_update_row;
  for (int i = 0; i < tab->field_num; i++) {
    ZPVar *cell = &rec->cols[i];
    Eval *e = upd_value_eval(d, i);
    if (e == nullptr) {
      upd_share_old(cell, &old->cols[i]);
      continue;
    }
    const Field &f = tab->fields[i];
    try {
      compute_expr(e, cell, w);
    } catch (const ZPEx1 &) {
      char msg[THD_ERR_MSG_LEN];
      std::memcpy(msg, curr_thd()->err_msg, sizeof msg);
      msg[sizeof msg - 1] = 0;
      zp_raise(ZP_ERROR, kErrColValue, i, f.name ? f.name : "", static_cast<const char *>(msg));
    }
    if (var_is_null(cell) && f.on_null == 2) insert_default_val(tab, rec, i);
    // A value of a user-defined type is fitted to its column's type (the
    // row builder writes its flat form); a BLOB, CLOB, JSON, XML, PATH,
    // POLYGON or array value is a descriptor the row's LOB step stores.
    const int tid = f.type != nullptr ? f.type->type_id : 0;
    if (!var_is_null(cell) && (tid == TID_OBJECT || tid == TID_VARRAY || tid == TID_NTABLE) && f.type->udt_id > 0) {
      udt_values().check_cell(cell, f.type);
    } else if (!var_is_null(cell) && (cell->flags & VAR_OBJECT) && tid != TID_BLOB && tid != TID_CLOB &&
               tid != TID_JSON && tid != TID_XML && tid != TID_PATH && tid != TID_POLYGON && !tid_is_array(tid)) {
      zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
    }
    cell->flags2 |= kAssigned;
  }
}

void UpdRows::view_values(UpdateDescri *d, const View *v, char *w) {
  using namespace exec_update_row;
  const int n = v->col_count < width ? v->col_count : width;
  old->col_num = static_cast<int16_t>(n);
  rec->col_num = static_cast<int16_t>(n);
  for (int i = 0; i < n; i++) {
    var_set_null(&old->cols[i]);
    if (i < d->col_num && d->old_vals[i] != nullptr) compute_expr(d->old_vals[i], &old->cols[i], w);
  }
  for (int i = 0; i < n; i++) {
    ZPVar *cell = &rec->cols[i];
    Eval *e = upd_value_eval(d, i);
    if (e == nullptr) {
      upd_share_old(cell, &old->cols[i]);
      continue;
    }
    try {
      compute_expr(e, cell, w);
    } catch (const ZPEx1 &) {
      char msg[THD_ERR_MSG_LEN];
      std::memcpy(msg, curr_thd()->err_msg, sizeof msg);
      msg[sizeof msg - 1] = 0;
      const char *name = v->cols[i].name != nullptr ? v->cols[i].name : "";
      zp_raise(ZP_ERROR, kErrColValue, i, name, static_cast<const char *>(msg));
    }
    cell->flags2 |= kAssigned;
  }
}

void UpdRows::check_views(UpdateDescri *d, Table *t) {
  foreach_cell(c, d->view_check) check_view_cond(t, static_cast<Eval *>(lfirst(c)), rec);
}

void UpdRows::release_row() {
  for (int i = 0; i < rec->col_num; i++) {
    ZPVar *c = &rec->cols[i];
    var_clear(c);
    c->flags2 = 0;
  }
}

namespace {

constexpr auto kErrUpdateRow = 848;                          // the row to update cannot be located

Table *group_table(UpdateDescri *d) { return upd_group_table(d); }

// One target of the statement while it runs.
struct UpdTarget {
  UpdateDescri *d;
  Table *table;
  bool skip;       // a statement-level INSTEAD OF trigger took its place
  uint64_t last;   // first ROWID word of the last row changed, or none
};

// The execution state of one UPDATE: the targets, the workspace and the two
// row records sized by the widest target.
struct UpdateRun {
  UpdateNode *root;
  Thd *thd;
  SessionState *dbc;
  char *ws;
  int ntargets = 0;
  UpdTarget *targets = nullptr;
  UpdRows rows;
  Table *remote = nullptr;  // a table of a database link: the remote database runs the statement
  // The rows of one store are changed one after another.
  HeapInsertScope heap_scope;

  explicit UpdateRun(UpdateNode *r) : root(r), thd(curr_thd()), dbc(thd->conn) {
    ws = ws_alloc(curr_mem(), root->ws_len > 0 ? (root->ws_len + 15) & ~15 : 16);
    if (dbc != nullptr) {
      dbc->row_count = 0;
      dbc->found = 0;
    }
  }
  ~UpdateRun() {
    if (targets != nullptr) mc_free(targets);
    mc_free(ws);
  }
  UpdateRun(const UpdateRun &) = delete;
  UpdateRun &operator=(const UpdateRun &) = delete;

  // Targets resolved and guarded: a system table changes only in
  // maintenance mode (the batch form never); remote tables have no remote
  // UPDATE yet (245); a view target has no table to guard; heap and
  // index-organised tables are the only other kinds with rows to change.
  void resolve(bool batch) {
    ntargets = length(root->groups);
    targets = static_cast<UpdTarget *>(mc_alloc0(curr_mem(), sizeof(UpdTarget) * static_cast<size_t>(ntargets + 1)));
    int i = 0;
    foreach_cell(c, root->groups) {
      auto *d = static_cast<UpdateDescri *>(lfirst(c));
      UpdTarget &t = targets[i++];
      t.d = d;
      t.last = kNoRowPos;
      if (d->view != nullptr) continue;  // the view's INSTEAD OF UPDATE triggers take its rows
      t.table = group_table(d);
      if (t.table == nullptr) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, "");
      const char *name = t.table->name != nullptr ? t.table->name : "";
      if (t.table->table_type == TAB_REMOTE) {
        // The remote database runs the whole statement.
        if (batch) zp_raise(ZP_ERROR, ERR_DBLINK_2047);
        remote = t.table;
        return;
      }
      if (t.table->is_sys && (batch || !g_sys_maint_mode)) zp_raise(ZP_ERROR, ERR_MODI_SYS_TAB, name);
      if (t.table->table_type == TAB_HEAP || t.table->table_type == TAB_IOT) continue;
      zp_raise(ZP_ERROR, ERR_MODI_SYS_TAB, name);
    }
    rows.make(get_max_update_field_num(root->groups) + 2);
  }

  // The columns target i's group assigns, for the UPDATE OF lists of the
  // statement triggers.
  TrigAssigned assigned(int i) {
    const UpdateDescri *d = targets[i].d;
    auto *a = static_cast<bool *>(mc_alloc0(curr_mem(), static_cast<size_t>(d->col_num) + 1));
    for (int c = 0; c < d->col_num; c++) a[c] = d->new_vals[c] != nullptr;
    return TrigAssigned{d->col_num, a};
  }
  // A view target runs its statement-level INSTEAD OF triggers; only the
  // batch form lets them take the place of its rows.
  void before_triggers(bool batch) {
    for (int i = 0; i < ntargets; i++) {
      if (View *v = targets[i].d->view) {
        const bool ran = try_run_view_trigger(v, 2, TRIG_EV_UPDATE, 2, nullptr, nullptr) != 0;
        if (batch) targets[i].skip = ran;
        continue;
      }
      if (targets[i].table->triggers == nullptr) continue;
      TrigAssigned a = assigned(i);
      targets[i].skip = try_run_trigger(targets[i].table, 2, 2, 3, nullptr, nullptr, false, &a) != 0;
      mc_free(const_cast<bool *>(a.assigned));
    }
  }
  void after_triggers() {
    for (int i = 0; i < ntargets; i++) {
      if (targets[i].table == nullptr || targets[i].table->triggers == nullptr) continue;
      TrigAssigned a = assigned(i);
      try_run_trigger(targets[i].table, 2, 2, 4, nullptr, nullptr, false, &a);
      mc_free(const_cast<bool *>(a.assigned));
    }
  }

  // Checks the limit, changes the row, keeps its ROWID for the same-row
  // test.
  void change(UpdTarget &t, const ROWID &id) {
    if (t.d->view_check != nullptr) rows.check_views(t.d, t.table);
    dml_check_change(root->options, true);
    update_table_row(t.table, id, rows.old, rows.rec, true, root->options);
    t.last = id.pos;
  }

  void returning(ZPVar *cells) {
    Record *saved_new = thd->new_rec, *saved_old = thd->old_rec;
    thd->new_rec = rows.rec;
    thd->old_rec = rows.old;
    try {
      for (int i = 0; i < root->target_num; i++) compute_expr(root->targets[i].value, &cells[i], ws);
      if (root->into_num > 0) dml_into(root->target_num, root->targets, cells);
    } catch (...) {
      thd->new_rec = saved_new;
      thd->old_rec = saved_old;
      throw;
    }
    thd->new_rec = saved_new;
    thd->old_rec = saved_old;
  }

  // One source row for every target whose statement trigger left it: the
  // ROWID (848), the same-row test (1339), the two rows, the change and
  // RETURNING. The number of target rows changed.
  // A view target's row: the source paused (the trigger's statements may
  // change the tables it reads), OLD and NEW built, the view's INSTEAD OF
  // row triggers run with them.
  void view_row(UpdTarget &t, Scan *src) {
    src->pause(ws);
    rows.view_values(t.d, t.d->view, ws);
    Record *saved_new = thd->new_rec, *saved_old = thd->old_rec;
    thd->new_rec = rows.rec;
    thd->old_rec = rows.old;
    try {
      try_run_view_trigger(t.d->view, 1, TRIG_EV_UPDATE, 2, rows.rec, rows.old);
    } catch (...) {
      thd->new_rec = saved_new;
      thd->old_rec = saved_old;
      throw;
    }
    thd->new_rec = saved_new;
    thd->old_rec = saved_old;
  }

  int64_t source_row(Scan *src, ZPVar *ret, bool same_row_test) {
    // SET (a, b) = (sub-query): the sub-query's row (NULL without a row)
    // is what the new values' sub-query columns read for this source row.
    ZPVar sub{};
    Thd *thd = curr_thd();
    const SRow *saved_sub = thd->set_sub_row;
    struct SubRowScope {
      Thd *thd;
      const SRow *saved;
      ZPVar *v;
      ~SubRowScope() {
        thd->set_sub_row = saved;
        var_free(v);
      }
    } sub_scope{thd, saved_sub, &sub};
    if (root->set_subquery != nullptr) {
      compute_expr(root->set_subquery, &sub, ws);
      thd->set_sub_row = var_is_null(&sub) ? nullptr : reinterpret_cast<const SRow *>(var_data(&sub));
    }
    int64_t n = 0;
    for (int i = 0; i < ntargets; i++) {
      UpdTarget &t = targets[i];
      if (t.skip) continue;
      if (t.d->view != nullptr) {
        view_row(t, src);
        if (ret != nullptr) returning(ret);
        rows.release_row();
        n++;
        continue;
      }
      const ROWID id = dml_rowid(t.d->rowid, ws, kErrUpdateRow);
      if (same_row_test && id.pos == t.last) zp_raise(ZP_ERROR, ERR_UPDATE_SAME_ROW);
      rows.old_values(t.d, t.table, ws);
      rows.new_values(t.d, t.table, ws);
      change(t, id);
      if (ret != nullptr) returning(ret);
      rows.release_row();
      n++;
    }
    return n;
  }

  // The source operator from init to stop, each row through source_row.
  int64_t run_source(ZPVar *ret, bool same_row_test) {
    Scan *src = root->root;
    if (src == nullptr) return 0;
    int64_t count = 0;
    src->init(ws);
    try {
      if (src->begin(ws))
        while (src->next(ws)) count += source_row(src, ret, same_row_test);
    } catch (...) {
      src->stop(ws);
      src->clean(ws);
      throw;
    }
    src->stop(ws);
    src->clean(ws);
    return count;
  }

  // Positioned form: each target's row at the cursor, re-read in the
  // version the transaction sees, changed under the cursor's memory
  // context. The count is the number of targets.
  int64_t run_current() {
    Cursor *cur = root->cursor;
    if (!dml_cursor_on_row(cur)) return 0;
    int64_t n = 0;
    for (int i = 0; i < ntargets; i++) {
      UpdTarget &t = targets[i];
      const ROWID id = dml_rowid(t.d->rowid, nullptr, kErrUpdateRow);
      {
        DmlRowImage image(t.table, id);
        rows.old_values(t.d, t.table, nullptr);
        rows.new_values(t.d, t.table, nullptr);
      }
      {
        CurrMemScope in(cur->mem != nullptr ? cur->mem : curr_mem());
        change(t, id);
      }
      rows.release_row();
      n++;
    }
    return n;
  }
};

}  // namespace

int get_max_update_field_num(List *targets) {
  int n = 0;
  foreach_cell(c, targets) {
    auto *d = static_cast<UpdateDescri *>(lfirst(c));
    Table *t = group_table(d);
    const int k = t != nullptr ? t->field_num : d->col_num;
    if (k > n) n = k;
  }
  return n;
}

// Contract: a batch request goes to the batch variant; the targets are
// guarded before any trigger. The positioned form runs no statement
// trigger; the searched form's BEFORE trigger of a target may take that
// target's place, the AFTER triggers run for every target. Two consecutive
// source rows that reach the same row of a target raise 1339. 'U' carries
// the count of target rows changed.
void do_update(UpdateNode *root) {
  Thd *thd = curr_thd();
  if (thd->batch_rows > 1) {
    do_bulk_update(root);
    return;
  }
  UpdateRun run(root);
  run.resolve(false);
  if (run.remote != nullptr) {
    const int64_t n = do_rtable_update(root, run.remote);
    if (run.dbc != nullptr) {
      run.dbc->row_count = static_cast<int32_t>(n);
      run.dbc->found = n > 0;
    }
    dml_send_count(thd, 'U', static_cast<int32_t>(n));
    return;
  }
  int64_t count;
  if (root->cursor != nullptr) {
    count = run.run_current();
  } else {
    run.before_triggers(false);
    const int nret = root->target_num;
    ZPVar *ret = nret > 0 ? values_alloc(nret) : nullptr;
    struct RetCells {
      ZPVar *&v;
      int n;
      ~RetCells() { values_free(v, n); }
    } ret_guard{ret, nret};
    count = run.run_source(ret, true);
    if (run.dbc != nullptr) run.dbc->row_count = static_cast<int32_t>(count);
    run.after_triggers();
  }
  if (run.dbc != nullptr) {
    run.dbc->row_count = static_cast<int32_t>(count);
    run.dbc->found = count > 0;
  }
  dml_send_count(thd, 'U', static_cast<int32_t>(count));
}

// Contract: the batch row count is taken and set to 0; RETURNING and
// WHERE CURRENT OF are refused (245); each batch row reads the next
// parameter row; an error at batch row k sends 'U' k and is raised again,
// rows before it stay. 'U' at the end carries the number of batch rows.
void do_bulk_update(UpdateNode *root) {
  Thd *thd = curr_thd();
  const int n = thd->batch_rows;
  thd->batch_rows = 0;
  if (root->target_num > 0 || root->cursor != nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  UpdateRun run(root);
  run.resolve(true);
  run.before_triggers(true);
  int done = 0;
  if (n >= 1) {
    DmlBatchParams params(thd);
    for (int k = 0; k < n; k++) {
      params.row(k);
      try {
        run.run_source(nullptr, false);
      } catch (const ZPEx &) {
        dml_send_count(thd, 'U', k);
        throw;
      }
      done = k + 1;
    }
    if (run.dbc != nullptr) {
      run.dbc->row_count = n;
      run.dbc->found = 1;
    }
  }
  run.after_triggers();
  dml_send_count(thd, 'U', done);
}
