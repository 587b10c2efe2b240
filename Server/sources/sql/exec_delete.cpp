// DELETE execution; see exec_delete.h.
#include "sql/exec_delete.h"

#include <cstring>

#include "catalog/row_hooks_iface.h"
#include "catalog/tab_open.h"
#include "catalog/table.h"
#include "catalog/table_row.h"
#include "catalog/trigger.h"
#include "catalog/view.h"
#include "executor/expr_build.h"
#include "executor/expr_param.h"
#include "executor/scan.h"
#include "executor/workspace.h"
#include "frame/error.h"
#include "sql/dml_iface.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "frame/session_state.h"
#include "types/reply.h"
#include "parser/eval_nodes.h"
#include "sql/cursor.h"
#include "sql/dml_into.h"
#include "sql/exec_insert.h"
#include "sql/plan_target.h"
#include "sql/plan_update.h"
#include "storage/expr_iface.h"
#include "storage/record.h"
#include "storage/row_image.h"
#include "txn/lock.h"
#include "txn/transctl.h"
#include "types/ttype.h"

namespace {

constexpr auto kErrDeleteRow = static_cast<ZPErrNo>(946);  // the row to delete cannot be located
constexpr uint64_t kObjLockClass = 0x2000000000000000ull;
constexpr int32_t kNotCounted = 0x02;  // row-operation flag: no change count

}  // namespace

// ---- shared with UPDATE ----------------------------------------------------------

// The client sent the statement itself: not a trigger, not PL code (whose
// statements write no messages of their own to the client).
bool dml_top_level(const Thd *thd) {
  return thd->conn != nullptr && thd->trig_depth == 0 && thd->stmt_origin != 2;
}

void dml_send_count(Thd *thd, char letter, int32_t count) {
  SessionState *dbc = thd->conn;
  if (!dml_top_level(thd) || dbc->proto_ver <= 199) return;
  dbc_send(dbc, &letter, 1);
  reply_i32(dbc, count);
}

void dml_check_change(int32_t options, bool add) {
  if (options & kNotCounted) return;
  TransCtl *c = curr_thd()->curr_trans;
  if (c == nullptr) return;
  if (max_trans_modify > 0 && c->modify_count > max_trans_modify)
    zp_raise(ZP_ERROR, ERR_TRAN_MODIFY_EXCEED, max_trans_modify);
  if (add) c->modify_count++;
}

void dml_add_change() {
  TransCtl *c = curr_thd()->curr_trans;
  if (c != nullptr) c->modify_count++;
}

ROWID dml_rowid(Eval *e, char *ws, int err) {
  ROWID id{kNoRowPos, 0};
  if (e != nullptr) {
    ZPVar v{};
    compute_expr(e, &v, ws);
    if (!var_is_null(&v) && v.len >= sizeof(uint64_t))
      std::memcpy(&id, var_data(&v), v.len >= sizeof id ? sizeof id : sizeof(uint64_t));
    var_free(&v);
  }
  if (id.pos == kNoRowPos) {
    if (err == 848) zp_raise(ZP_ERROR, static_cast<ZPErrNo>(848));
    zp_raise(ZP_ERROR, kErrDeleteRow);
  }
  return id;
}

bool dml_cursor_on_row(const Cursor *c) { return c != nullptr && c->opened && c->found == 1; }

DmlBatchParams::DmlBatchParams(Thd *t) : thd(t), first(t->bound_params) {}
void DmlBatchParams::row(int k) {
  if (first != nullptr)
    thd->bound_params = static_cast<BoundParam *>(first) + static_cast<int64_t>(k) * thd->bound_param_num;
}
DmlBatchParams::~DmlBatchParams() { thd->bound_params = static_cast<BoundParam *>(first); }

// Contract: heap rows carry an 18-byte header before their serialised row,
// index-organised rows 24; a compressed heap body is expanded first.
DmlRowImage::DmlRowImage(Table *t, ROWID rowid) {
  CurRow &cr = cur_row();
  saved_body_ = cr.body;
  saved_pos_ = cr.pos;
  saved_ver_ = cr.ver;
  saved_rec_id_ = cr.rec_id;
  try {
    load_table_vi_row(t, rowid, &image_);
    if (var_is_null(&image_)) zp_raise(ZP_ERROR, ERR_BAD_BOOKMARK);
    const char *img = var_data(&image_);
    if (t->table_type == TAB_IOT) {
      cr.body = img + BROW_HDR_LEN;
    } else if (row_flags(img) & ROW_COMPRESSED) {
      row_decompress(reinterpret_cast<SRow *>(const_cast<char *>(img) + ROW_OFF_FLAGS), &expanded_);
      cr.body = var_data(&expanded_);
    } else {
      cr.body = img + ROW_HDR_LEN;
    }
    cr.pos = rowid.pos;
    cr.rec_id = rowid.rec_id;
  } catch (...) {
    var_free(&image_);
    var_free(&expanded_);
    cr.body = saved_body_;
    cr.pos = saved_pos_;
    cr.rec_id = saved_rec_id_;
    throw;
  }
}

DmlRowImage::~DmlRowImage() {
  CurRow &cr = cur_row();
  cr.body = saved_body_;
  cr.pos = saved_pos_;
  cr.rec_id = saved_rec_id_;
  cr.ver = saved_ver_;
  cr.rec_id = saved_rec_id_;
  var_free(&image_);
  var_free(&expanded_);
}

// ---- DELETE ----------------------------------------------------------------------

namespace {

void release_cells(Record *rec) {
  for (int i = 0; i < rec->col_num; i++) var_clear(&rec->cols[i]);
}

// The execution state of one DELETE: the target, the workspace and the
// old-row record, reused for every row and freed with the statement.
struct DeleteRun {
  DeleteNode *root;
  Thd *thd;
  SessionState *dbc;
  Table *table;
  char *ws;
  Record *old = nullptr;

  explicit DeleteRun(DeleteNode *r) : root(r), thd(curr_thd()), dbc(thd->conn) {
    table = root->table;
    if (table == nullptr && root->tab_id != 0) table = open_table(root->db_id, root->tab_id, LOCK_NONE);
    if (table == nullptr && root->view == nullptr) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, "");
    ws = ws_alloc(curr_mem(), root->ws_len > 0 ? (root->ws_len + 15) & ~15 : 16);
    if (dbc != nullptr) {
      dbc->row_count = 0;
      dbc->found = 0;
    }
  }
  ~DeleteRun() {
    if (old != nullptr) {
      for (int i = 0; i < old->col_num; i++) var_free(&old->cols[i]);
      mc_free(old);
    }
    mc_free(ws);
  }
  DeleteRun(const DeleteRun &) = delete;
  DeleteRun &operator=(const DeleteRun &) = delete;

  // The old-row record: one cell per column of the table, or of the view.
  void make_old() { old = make_record(curr_mem(), table != nullptr ? table->field_num : root->view->col_count); }

  // System tables change only in maintenance mode (the batch form never);
  // tables of database links are deleted from by the remote database
  // (answers true), never with bound parameters (1325); heap and
  // index-organised tables are the only other kinds with rows to delete.
  bool guard(bool batch) {
    const char *name = table->name != nullptr ? table->name : "";
    if (table->table_type == TAB_REMOTE) {
      if (batch) zp_raise(ZP_ERROR, ERR_DBLINK_2047);
      return true;
    }
    if (table->is_sys && (batch || !g_sys_maint_mode)) zp_raise(ZP_ERROR, ERR_DEL_SYS_TAB, name);
    if (table->table_type == TAB_HEAP || table->table_type == TAB_IOT) return false;
    zp_raise(ZP_ERROR, ERR_DEL_SYS_TAB, name);
  }

  // The old-row values of the current row; columns without an expression
  // stay NULL.
  void old_values(char *w) {
    const int n = root->col_num < old->col_num ? root->col_num : old->col_num;
    for (int i = 0; i < old->col_num; i++) var_set_null(&old->cols[i]);
    for (int i = 0; i < n; i++)
      if (root->col_vals[i] != nullptr) compute_expr(root->col_vals[i], &old->cols[i], w);
  }

  void returning(ZPVar *cells) {
    for (int i = 0; i < root->target_num; i++) compute_expr(root->targets[i].value, &cells[i], ws);
    if (root->into_num > 0) dml_into(root->target_num, root->targets, cells);
  }

  void release_db_lock() {
    unlock(kObjLockClass | (static_cast<uint64_t>(static_cast<uint32_t>(thd->db_id)) << 32), LOCK_IX);
  }
};

bool before_triggers(Table *t) { return try_run_trigger(t, 2, 4, 3, nullptr, nullptr, false, nullptr) != 0; }
void after_triggers(Table *t) { try_run_trigger(t, 2, 4, 4, nullptr, nullptr, false, nullptr); }

// Positioned DELETE: the row the cursor stands on, re-read in the version
// the transaction sees. 1 when a row was handed to the table layer.
int delete_current(DeleteRun &run) {
  Cursor *cur = run.root->cursor;
  if (!dml_cursor_on_row(cur)) return 0;
  const int slot = cursor_table_slot(cur, run.table);
  if (slot < 0) return 0;
  MemCtx *mem = cur->mem != nullptr ? cur->mem : curr_mem();
  CurrMemScope in(mem);
  Eval *rowid_expr = make_cursor_data(mem, cur, slot, -1, TID_ROWID);
  const ROWID id = dml_rowid(rowid_expr, run.ws, kErrDeleteRow);
  {
    DmlRowImage image(run.table, id);
    run.old_values(nullptr);
  }
  dml_check_change(run.root->options, true);
  delete_table_row(run.table, id, run.old, run.root->options);
  return 1;
}

// Searched DELETE: RETURNING reads each row before it goes; a row the table
// layer did not delete (already deleted by this transaction) is not
// counted.
int64_t delete_searched(DeleteRun &run) {
  if (before_triggers(run.table)) return 0;
  DeleteNode *root = run.root;
  Scan *src = root->root;
  if (src == nullptr) return 0;
  const int nret = root->target_num;
  ZPVar *ret = nret > 0 ? values_alloc(nret) : nullptr;
  struct RetCells {
    ZPVar *&v;
    int n;
    ~RetCells() { values_free(v, n); }
  } ret_guard{ret, nret};
  int64_t count = 0;
  src->init(run.ws);
  try {
    if (src->begin(run.ws)) {
      while (src->next(run.ws)) {
        if (nret > 0) run.returning(ret);
        const ROWID id = dml_rowid(root->rowid, run.ws, kErrDeleteRow);
        run.old_values(run.ws);
        dml_check_change(root->options, false);
        if (delete_table_row(run.table, id, run.old, root->options) == 0) {
          count++;
          dml_add_change();
        }
        release_cells(run.old);
      }
    }
  } catch (...) {
    src->stop(run.ws);
    src->clean(run.ws);
    throw;
  }
  src->stop(run.ws);
  src->clean(run.ws);
  return count;
}

// ---- DELETE through a view ------------------------------------------------------

constexpr auto kErrInFunction = static_cast<ZPErrNo>(984);  // data changes inside a function called from SQL

// The view's INSTEAD OF triggers at statement level; true when one ran.
bool view_stmt_triggers(View *v) { return try_run_view_trigger(v, 2, TRIG_EV_DELETE, 2, nullptr, nullptr) != 0; }

// The view's INSTEAD OF row triggers with the old-row record as OLD. The
// source is paused first, so that the trigger's statements may change the
// tables it reads.
void view_row_triggers(DeleteRun &run, Scan *src) {
  src->pause(run.ws);
  Record *saved = run.thd->old_rec;
  run.thd->old_rec = run.old;
  try {
    try_run_view_trigger(run.root->view, 1, TRIG_EV_DELETE, 2, nullptr, run.old);
  } catch (...) {
    run.thd->old_rec = saved;
    throw;
  }
  run.thd->old_rec = saved;
}

// The source operator from init to stop, each row's old values handed to
// the row triggers (RETURNING, when asked, first). The rows handed over.
int64_t view_delete_rows(DeleteRun &run, ZPVar *ret) {
  Scan *src = run.root->root;
  if (src == nullptr) return 0;
  int64_t count = 0;
  src->init(run.ws);
  try {
    if (src->begin(run.ws)) {
      while (src->next(run.ws)) {
        if (ret != nullptr) run.returning(ret);
        run.old_values(run.ws);
        view_row_triggers(run, src);
        release_cells(run.old);
        count++;
      }
    }
  } catch (...) {
    src->stop(run.ws);
    src->clean(run.ws);
    throw;
  }
  src->stop(run.ws);
  src->clean(run.ws);
  return count;
}

}  // namespace

// Contract: a batch request goes to the batch variant; 984 inside a
// function called from SQL; WHERE CURRENT OF has no plan in this form. A
// statement-level INSTEAD OF trigger takes the statement's place (count 0,
// no row read); otherwise every row the view's query finds is the OLD row
// of the view's INSTEAD OF row triggers. The session's row counter is the
// count; 'D' carries it; the database's IX lock is released at the end.
void do_view_delete(DeleteNode *root) {
  Thd *thd = curr_thd();
  if (thd->batch_rows > 1) {
    do_bulk_view_delete(root);
    return;
  }
  if (root->view == nullptr) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, "");
  if (thd->in_func != 0) zp_raise(ZP_ERROR, kErrInFunction);
  if (root->cursor != nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  DeleteRun run(root);
  run.make_old();
  int64_t count = 0;
  if (!view_stmt_triggers(root->view)) {
    const int nret = root->target_num;
    ZPVar *ret = nret > 0 ? values_alloc(nret) : nullptr;
    struct RetCells {
      ZPVar *&v;
      int n;
      ~RetCells() { values_free(v, n); }
    } ret_guard{ret, nret};
    count = view_delete_rows(run, ret);
  }
  if (run.dbc != nullptr) {
    run.dbc->row_count = static_cast<int32_t>(count);
    run.dbc->found = count > 0;
  }
  dml_send_count(thd, 'D', static_cast<int32_t>(count));
  run.release_db_lock();
}

// Contract: as do_bulk_table_delete, with the rows of each batch row handed
// to the view's INSTEAD OF row triggers; a statement-level INSTEAD OF
// trigger takes the place of every batch row (count 0).
void do_bulk_view_delete(DeleteNode *root) {
  Thd *thd = curr_thd();
  const int n = thd->batch_rows;
  thd->batch_rows = 0;
  if (root->target_num > 0 || root->cursor != nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  if (root->view == nullptr) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, "");
  if (thd->in_func != 0) zp_raise(ZP_ERROR, kErrInFunction);
  DeleteRun run(root);
  run.make_old();
  int done = 0;
  if (!view_stmt_triggers(root->view) && n >= 1) {
    DmlBatchParams params(thd);
    for (int k = 0; k < n; k++) {
      params.row(k);
      try {
        view_delete_rows(run, nullptr);
      } catch (const ZPEx &) {
        dml_send_count(thd, 'D', k);
        throw;
      }
      done = k + 1;
    }
    if (run.dbc != nullptr) {
      run.dbc->found = 1;
      run.dbc->row_count = n;
    }
  }
  dml_send_count(thd, 'D', done);
  run.release_db_lock();
}

// Contract: a batch request goes to the batch variant; the target guard
// runs before any trigger. The positioned form runs no statement trigger
// and leaves the session's row counter at 0; the searched form's BEFORE
// trigger may take the statement's place (count 0), its AFTER triggers run
// in any case. 'D' carries the count; the database's IX lock of the
// statement is released at its end.
void do_table_delete(DeleteNode *root) {
  Thd *thd = curr_thd();
  if (thd->batch_rows > 1) {
    do_bulk_table_delete(root);
    return;
  }
  DeleteRun run(root);
  if (run.guard(false)) {
    const int64_t n = do_rtable_delete(root, run.table);
    if (run.dbc != nullptr) {
      run.dbc->row_count = static_cast<int32_t>(n);
      run.dbc->found = n > 0;
    }
    dml_send_count(thd, 'D', static_cast<int32_t>(n));
    run.release_db_lock();
    return;
  }
  run.make_old();
  int64_t count;
  if (root->cursor != nullptr) {
    count = delete_current(run);
  } else {
    count = delete_searched(run);
    if (run.dbc != nullptr) {
      run.dbc->row_count = static_cast<int32_t>(count);
      run.dbc->found = count > 0;
    }
    after_triggers(run.table);
  }
  dml_send_count(thd, 'D', static_cast<int32_t>(count));
  run.release_db_lock();
}

// Contract: the batch row count is taken and set to 0; RETURNING and
// WHERE CURRENT OF are refused (245); each batch row reads the next
// parameter row; an error at batch row k sends 'D' k and is raised again,
// rows before it stay. 'D' at the end carries the number of batch rows.
void do_bulk_table_delete(DeleteNode *root) {
  Thd *thd = curr_thd();
  const int n = thd->batch_rows;
  thd->batch_rows = 0;
  if (root->target_num > 0 || root->cursor != nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  DeleteRun run(root);
  run.guard(true);
  run.make_old();
  int done = 0;
  if (!before_triggers(run.table) && n >= 1 && root->root != nullptr) {
    Scan *src = root->root;
    DmlBatchParams params(thd);
    for (int k = 0; k < n; k++) {
      params.row(k);
      try {
        src->init(run.ws);
        try {
          if (src->begin(run.ws)) {
            while (src->next(run.ws)) {
              const ROWID id = dml_rowid(root->rowid, run.ws, kErrDeleteRow);
              run.old_values(run.ws);
              dml_check_change(root->options, true);
              delete_table_row(run.table, id, run.old, root->options);
              release_cells(run.old);
            }
          }
        } catch (...) {
          src->stop(run.ws);
          src->clean(run.ws);
          throw;
        }
        src->stop(run.ws);
        src->clean(run.ws);
      } catch (const ZPEx &) {
        dml_send_count(thd, 'D', k);
        throw;
      }
      done = k + 1;
    }
    if (run.dbc != nullptr) {
      run.dbc->found = 1;
      run.dbc->row_count = n;
    }
  }
  after_triggers(run.table);
  dml_send_count(thd, 'D', done);
  run.release_db_lock();
}
