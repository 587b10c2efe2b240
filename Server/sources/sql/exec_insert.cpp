// INSERT execution; see exec_insert.h.
#include "sql/exec_insert.h"

#include <cstring>

#include "catalog/col_default.h"
#include "catalog/heap_table.h"
#include "catalog/row_hooks_iface.h"
#include "catalog/tab_open.h"
#include "catalog/tab_rownum.h"
#include "catalog/table.h"
#include "catalog/table_row.h"
#include "catalog/trig_run.h"
#include "executor/expr_param.h"
#include "executor/scan.h"
#include "executor/workspace.h"
#include "executor/withqry.h"
#include "frame/codecs.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "frame/session_state.h"
#include "types/reply.h"
#include "parser/eval_nodes.h"
#include "sql/dml_iface.h"
#include "sql/exec_delete.h"
#include "sql/exec_insert_rows.h"
#include "sql/plan_insert.h"
#include "sql/plan_target.h"
#include "storage/expr_iface.h"
#include "storage/record.h"
#include "txn/lock.h"
#include "txn/transctl.h"
#include "types/cast.h"
#include "types/ttype.h"

void (*insert_default_val)(Table *t, Record *rec, int col) = get_default_val;
bool g_sys_maint_mode = false;

namespace exec_insert {

namespace {
constexpr auto kErrColValue = static_cast<ZPErrNo>(1211);  // a value that does not fit its column
constexpr uint64_t kObjLockClass = 0x2000000000000000ull;
}  // namespace

// The client sent the statement itself: not a trigger, not PL code (whose
// statements write no messages of their own to the client).
bool top_level(const Thd *t) { return t->conn != nullptr && t->trig_depth == 0 && t->stmt_origin != 2; }

void release_cells(Record *rec) {
  for (int i = 0; i < rec->col_num; i++) {
    ZPVar *c = &rec->cols[i];
    // A cell holding neither a buffer nor an object of its own (an inline
    // value, a borrowed one) has nothing to give back.
    if (c->buf != nullptr || (c->flags2 & VAR2_OWNS_OBJ) != 0) var_free(c);
    *c = ZPVar{};
  }
}

RowRec::RowRec(int n) : rec(make_record(curr_mem(), n)) {}
RowRec::RowRec(const Table *t) : RowRec(t->field_num) {}
RowRec::~RowRec() {
  release_cells(rec);
  mc_free(rec);
}

// Contract: only errors of levels 2 and 3 (ZPEx1) are wrapped; the message
// of the expression's error is the third argument of 1211.
void compute_column(Table *t, int col, Eval *e, ZPVar *cell, char *ws) {
  try {
    compute_expr(e, cell, ws);
  } catch (const ZPEx1 &) {
    Thd *thd = curr_thd();
    char msg[THD_ERR_MSG_LEN];
    std::memcpy(msg, thd->err_msg, sizeof msg);
    msg[sizeof msg - 1] = 0;
    const char *name = t->fields[col].name;
    zp_raise(ZP_ERROR, kErrColValue, col, name ? name : "", static_cast<const char *>(msg));
  }
}

// Contract: a link table is a remote insert (true) where remote inserts
// are allowed, else 246 (1325 for a batch of bound parameters); a system
// table outside maintenance mode, for a user other than the server's own
// identity, is 246; then heap and index-organised tables pass (false), and
// every other kind is 246.
bool target_guard(InsertNode *, Table *t, const Thd *thd, bool local_only) {
  if (t->table_type == TAB_REMOTE) {
    if (!local_only) return true;
    zp_raise(ZP_ERROR, ERR_INSERT_SYS_TAB, t->name ? t->name : "");
  }
  if (t->is_sys && !g_sys_maint_mode && thd->user_id >= 0) zp_raise(ZP_ERROR, ERR_INSERT_SYS_TAB, t->name ? t->name : "");
  if (t->table_type == TAB_HEAP || t->table_type == TAB_IOT) return false;
  zp_raise(ZP_ERROR, ERR_INSERT_SYS_TAB, t->name ? t->name : "");
}

void release_db_lock(int db) { unlock(kObjLockClass | (static_cast<uint64_t>(static_cast<uint32_t>(db)) << 32), LOCK_IX); }

namespace {

// The value of an integer or NUMERIC cell as a 64-bit integer; false when
// the cell is NULL, of another type, or out of range.
bool cell_i64(const ZPVar *v, TypeID type, int64_t *out) {
  if (var_is_null(v)) return false;
  switch (type) {
    case TID_I1:
    case TID_I2:
    case TID_I4:
    case TID_I8: *out = fixed_int_value(type, v->val.bytes); return true;
    case TID_NUM: {
      ZPVar src = *v;
      src.buf = nullptr;
      src.cap = 0;
      src.flags2 = 0;
      ZPVar r{};
      bool ok;
      try {
        ok = convert_data(&src, TID_NUM, &r, TID_I8, -1);
      } catch (const ZPEx1 &) {
        ok = false;
      }
      if (ok && !var_is_null(&r)) *out = r.val.i8;
      var_free(&r);
      return ok;
    }
    default: return false;
  }
}

TypeID col_type(const Table *t, int col) {
  const TType *ty = t->fields[col].type;
  return ty != nullptr ? ty->type_id : 0;
}

// The execution state of one INSERT statement.
struct InsertRun {
  InsertNode *root;
  Thd *thd;
  SessionState *dbc;
  Table *table;
  char *ws;
  int key_col = -1;
  bool top;
  // The rows of the statement go into the same stores one after another.
  HeapInsertScope heap_scope;
  // The workspace of a plan that reserves little lives on the stack; a
  // larger one comes from the current memory context.
  static constexpr int kStackWs = 512;
  alignas(16) char stack_ws[kStackWs];

  // The plan's table, or the temporary table opened by its ids (191 when
  // it cannot be opened).
  explicit InsertRun(InsertNode *r) : root(r), thd(curr_thd()), dbc(thd->conn) {
    top = top_level(thd);
    const int ws_len = root->ws_len > 0 ? (root->ws_len + 15) & ~15 : 16;
    if (ws_len <= kStackWs) {
      ws = stack_ws;
      std::memset(ws, 0, static_cast<size_t>(ws_len));
    } else {
      ws = ws_alloc(curr_mem(), ws_len);
    }
    table = root->table;
    if (table == nullptr) table = open_table(root->db_id, root->table_id, LOCK_NONE);
    if (table == nullptr) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, "");
    if (dbc != nullptr) {
      dbc->row_count = 0;
      dbc->found = 0;
    }
  }
  ~InsertRun() {
    if (ws != stack_ws) mc_free(ws);
  }

  // The default of column col into the row; on the first row an identity
  // column's value becomes the session's last insert id.
  void fill_default(Record *rec, int col, bool first) {
    insert_default_val(table, rec, col);
    rec->cols[col].flags &= static_cast<uint8_t>(~kFlag04);
    if (first) note_last_id(rec, col);
  }

  void note_last_id(Record *rec, int col) {
    int64_t id;
    if (dbc != nullptr && table->fields[col].is_serial && cell_i64(&rec->cols[col], col_type(table, col), &id))
      dbc->last_insert_id = static_cast<uint64_t>(id);
  }

  void identity_rule(Record *rec, int col, bool first) {
    if (table->fields[col].is_serial && insert_identity_rule(table, rec, col) && first) note_last_id(rec, col);
  }

  // The first column that is both an identity and a primary-key column.
  void find_key_col() {
    if (key_col >= 0) return;
    for (int i = 0; i < table->field_num; i++)
      if (table->fields[i].is_serial && table->fields[i].is_pkey) {
        key_col = i;
        return;
      }
  }

  // CHECK OPTION conditions of the views the statement was written
  // through: each must hold for the row to store (939 otherwise).
  void check_view(Record *rec) {
    foreach_cell(c, root->view_check) check_view_cond(table, static_cast<Eval *>(lfirst(c)), rec);
  }

  // The transaction's change limit: the count is tested before it grows, so
  // a transaction makes at most max_trans_modify + 1 counted changes.
  void count_change() {
    if (root->options & ROW_MODE_NO_UNDO) return;
    TransCtl *c = thd->curr_trans;
    if (c == nullptr) return;
    if (max_trans_modify > 0 && c->modify_count > max_trans_modify)
      zp_raise(ZP_ERROR, ERR_TRAN_MODIFY_EXCEED, max_trans_modify);
    c->modify_count++;
  }

  // Stores the row after the key column, CHECK OPTION and change limit
  // steps; a stored row adds 1 to the session's row counter.
  ROWID store(Record *rec) {
    find_key_col();
    check_view(rec);
    count_change();
    const ROWID id = insert_table_row(table, rec, root->options);
    if (id.pos != kNoRowPos && dbc != nullptr) dbc->row_count++;
    return id;
  }

  void announce(Record *rec, const ROWID &id) {
    if (top && dbc != nullptr) send_auto_inc_pk_val(dbc, rec, id, key_col, key_col >= 0 ? col_type(table, key_col) : 0);
  }
};

// Statement-level triggers (before and INSTEAD OF); true when an INSTEAD
// OF trigger took the statement's place.
bool before_triggers(Table *t) { return try_run_trigger(t, 2, 1, 3, nullptr, nullptr, false, nullptr) != 0; }
void after_triggers(Table *t) { try_run_trigger(t, 2, 1, 4, nullptr, nullptr, false, nullptr); }

// One row of INSERT ... SELECT: each column from the value array, computed
// from the current source row (vals null) or taken from the values kept
// of it, copied into the row cell; columns without an entry take their
// defaults.
void insert_source_row(InsertRun &run, Record *rec, Eval **row, const ZPVar *vals, bool first) {
  for (int i = 0; i < run.table->field_num; i++) {
    ZPVar *cell = &rec->cols[i];
    if (row[i] == nullptr) {
      run.fill_default(rec, i, first);
      continue;
    }
    if (vals != nullptr) {
      var_copy(cell, &vals[i]);
    } else {
      ZPVar tmp{};
      compute_expr(row[i], &tmp, run.ws);
      var_copy(cell, &tmp);
      var_free(&tmp);
    }
    run.identity_rule(rec, i, first);
    cell->flags2 |= kAssigned;
  }
  const ROWID id = run.store(rec);
  if (id.pos != kNoRowPos) run.announce(rec, id);
  release_cells(rec);
}

// The source rows kept until the source is done (a source that reads the
// target table would otherwise read the rows the statement inserts).
struct KeptRows {
  LinkMem *mem = nullptr;
  List *rows = nullptr;
  ~KeptRows() {
    if (mem != nullptr) destroy_mem_ctx(&mem->head);
  }
  void keep(InsertRun &run, Eval **row) {
    if (mem == nullptr) mem = create_link_mem(curr_mem(), false);
    CurrMemScope in(&mem->head);
    const int n = run.table->field_num;
    auto *vals = static_cast<ZPVar *>(mc_alloc0(&mem->head, sizeof(ZPVar) * static_cast<size_t>(n > 0 ? n : 1)));
    for (int i = 0; i < n; i++) {
      if (row[i] == nullptr) continue;
      ZPVar tmp{};
      compute_expr(row[i], &tmp, run.ws);
      var_copy(&vals[i], &tmp);
      var_free(&tmp);
    }
    rows = mc_lappend(&mem->head, rows, vals);
  }
};

// Cleans the serial materialisation of the plan's WITH items. On an error
// path (quiet) a failure of the cleaning is dropped and the thread's error
// record is the one of the first failure again.
void clean_source_with(InsertRun &run, bool quiet) {
  if (!quiet) {
    foreach_cell(c, run.root->with_list) static_cast<WithQry *>(lfirst(c))->clean(run.ws);
    return;
  }
  Thd *t = run.thd;
  const int32_t level = t->err_level, number = t->err_no, code = t->err_code;
  char msg[THD_ERR_MSG_LEN];
  std::memcpy(msg, t->err_msg, sizeof msg);
  foreach_cell(c, run.root->with_list) {
    try {
      static_cast<WithQry *>(lfirst(c))->clean(run.ws);
    } catch (ZPEx &) {
    }
  }
  t->err_level = level;
  t->err_no = number;
  t->err_code = code;
  std::memcpy(t->err_msg, msg, sizeof msg);
}

// INSERT ... SELECT: the WITH items of the plan are materialised (serially)
// first and cleaned once the source is read, also when a step fails; the
// rows go in row by row from the source, or, when the source reads the
// target table, all source rows first; afterwards the table's cached row
// count is refreshed.
void insert_from_source(InsertRun &run, Record *rec) {
  Eval **row = static_cast<Eval **>(lfirst(run.root->value_rows));
  Scan *src = run.root->root;
  const bool keep_first = run.root->source_reads_target != 0;
  KeptRows kept;
  int64_t n = 0;
  bool begun = false;
  try {
    foreach_cell(c, run.root->with_list) static_cast<WithQry *>(lfirst(c))->prepare(run.ws);
    src->init(run.ws);
    begun = true;
    if (src->begin(run.ws)) {
      while (src->next(run.ws)) {
        if (keep_first)
          kept.keep(run, row);
        else
          insert_source_row(run, rec, row, nullptr, ++n == 1);
      }
    }
  } catch (...) {
    if (begun) src->stop(run.ws);
    clean_source_with(run, true);
    throw;
  }
  src->stop(run.ws);
  src->clean(run.ws);
  clean_source_with(run, false);
  foreach_cell(c, kept.rows) insert_source_row(run, rec, row, static_cast<ZPVar *>(lfirst(c)), ++n == 1);
  run.table->record_num = get_table_row_num(run.table->db_id, run.table->obj_id, true);
}

}  // namespace
}  // namespace exec_insert

namespace exec_insert {
namespace {

// RETURNING of a VALUES row: the targets read the new row (the thread's
// new-row record for the time of the computation).
void compute_returning(InsertRun &run, Record *rec, ZPVar *cells) {
  Record *saved = run.thd->new_rec;
  run.thd->new_rec = rec;
  try {
    for (int i = 0; i < run.root->target_num; i++) compute_expr(run.root->targets[i].value, &cells[i], run.ws);
  } catch (...) {
    run.thd->new_rec = saved;
    throw;
  }
  run.thd->new_rec = saved;
}

// VALUES rows in statement order: each value computed straight into its
// cell (an ordinary error becomes 1211 naming the column), then the
// identity rule and DEFAULT ON NULL; empty entries take their defaults.
void insert_values(InsertRun &run, Record *rec) {
  const int nret = run.root->target_num;
  ZPVar *ret = nret > 0 ? values_alloc(nret) : nullptr;
  struct RetCells {
    ZPVar *&v;
    int n;
    ~RetCells() { values_free(v, n); }
  } ret_guard{ret, nret};
  int64_t n = 0;
  foreach_cell(r, run.root->value_rows) {
    Eval **row = static_cast<Eval **>(lfirst(r));
    const bool first = ++n == 1;
    for (int i = 0; i < run.table->field_num; i++) {
      ZPVar *cell = &rec->cols[i];
      const Field &f = run.table->fields[i];
      if (row[i] == nullptr) {
        run.fill_default(rec, i, first);
        continue;
      }
      compute_column(run.table, i, row[i], cell, run.ws);
      run.identity_rule(rec, i, first);
      if (var_is_null(cell) && (f.on_null == 1 || f.on_null == 2)) insert_default_val(run.table, rec, i);
      cell->flags &= static_cast<uint8_t>(~kFlag04);
      cell->flags2 |= kAssigned;
    }
    const ROWID id = run.store(rec);
    if (id.pos != kNoRowPos) {
      if (run.dbc != nullptr) run.dbc->found = 1;
      if (nret > 0) compute_returning(run, rec, ret);
      run.announce(rec, id);
    }
    release_cells(rec);
  }
}

// Points the thread's bound parameters at batch row k for the time of a
// batch statement; the first row is current again afterwards.
struct BatchParams {
  Thd *thd;
  BoundParam *first;
  explicit BatchParams(Thd *t) : thd(t), first(t->bound_params) {}
  void row(int k) {
    if (first != nullptr) thd->bound_params = first + static_cast<int64_t>(k) * thd->bound_param_num;
  }
  ~BatchParams() { thd->bound_params = first; }
};

}  // namespace
}  // namespace exec_insert

using namespace exec_insert;

// Contract: only with IDENTITY_MODE above 0 and only for an identity
// column; NULL (or, in mode 2, zero) is replaced by the column's generated
// value, through the same default filling as a column left out.
bool insert_identity_rule(Table *t, Record *rec, int col) {
  const SessionState *dbc = curr_thd()->conn;
  if (dbc == nullptr || dbc->identity_mode <= 0 || !t->fields[col].is_serial) return false;
  ZPVar *cell = &rec->cols[col];
  int64_t v = 0;
  const bool zero = dbc->identity_mode == 2 && cell_i64(cell, col_type(t, col), &v) && v == 0;
  if (!var_is_null(cell) && !zero) return false;
  insert_default_val(t, rec, col);
  return true;
}

// Contract: a batch request goes to the batch variant; the target guard
// runs before any trigger; an INSTEAD OF statement trigger replaces the
// rows but not the AFTER triggers; RETURNING ... INTO needs the INTO
// binding of PL variables, which is not built yet (245 before any row).
// The database's IX lock of the statement is released at its end.
void do_insert_table(InsertNode *root) {
  Thd *thd = curr_thd();
  if (thd->batch_rows > 1) {
    do_bulk_insert_table(root);
    return;
  }
  InsertRun run(root);
  if (target_guard(root, run.table, thd, false)) {
    // The remote rows have no ROWID to announce: 'U' carries their count,
    // as for the multi-table INSERT.
    const int64_t n = do_rtable_insert(root, run.table);
    if (run.dbc != nullptr) {
      run.dbc->row_count = static_cast<int32_t>(n);
      run.dbc->found = n > 0;
    }
    dml_send_count(thd, 'U', static_cast<int32_t>(n));
    release_db_lock(thd->db_id);
    return;
  }
  if (root->into_flag != 0) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  // An automatically partitioned target's partition map is read under one
  // S lock for all the statement's rows.
  AutoPartiStmtLock parti_lock(run.table);
  if (!before_triggers(run.table)) {
    RowRec row(run.table);
    if (root->root != nullptr)
      insert_from_source(run, row.rec);
    else
      insert_values(run, row.rec);
    if (run.dbc != nullptr) run.dbc->found = run.dbc->row_count > 0;
  }
  after_triggers(run.table);
  release_db_lock(thd->db_id);
}

// Contract: the batch row count is taken and set to 0; only a plan of one
// VALUES row without RETURNING runs per batch row (245 otherwise); each
// batch row reads the next parameter row and runs as a command of its own
// (split_command after it); an error at row k sends 'U' k at top level and
// is raised again: the request's undo then takes back row k's command
// only, so the rows before it stay (committed under AUTO_COMMIT).
void do_bulk_insert_table(InsertNode *root) {
  Thd *thd = curr_thd();
  const int n = thd->batch_rows;
  thd->batch_rows = 0;
  if (length(root->value_rows) != 1 || root->target_num != 0 || root->root != nullptr)
    zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  InsertRun run(root);
  // Bound parameters are never sent over a link.
  if (run.table->table_type == TAB_REMOTE) zp_raise(ZP_ERROR, ERR_DBLINK_2047);
  target_guard(root, run.table, thd, true);
  AutoPartiStmtLock parti_lock(run.table);
  if (!before_triggers(run.table)) {
    RowRec row(run.table);
    Record *rec = row.rec;
    Eval **vals = static_cast<Eval **>(lfirst(root->value_rows));
    BatchParams params(thd);
    TransCtl *trans = thd->curr_trans;
    for (int k = 0; k < n; k++) {
      params.row(k);
      try {
        for (int i = 0; i < run.table->field_num; i++) {
          ZPVar *cell = &rec->cols[i];
          if (vals[i] == nullptr) {
            insert_default_val(run.table, rec, i);
          } else {
            compute_expr(vals[i], cell, run.ws);
            cell->flags2 |= kAssigned;
          }
          cell->flags &= static_cast<uint8_t>(~kFlag04);
        }
        const ROWID id = run.store(rec);
        if (id.pos != kNoRowPos) run.announce(rec, id);
        release_cells(rec);
        // Each batch row is a command of its own: a later row's failure
        // undoes that row only, and the rows before it stay.
        if (trans != nullptr && trans->active) split_command(trans);
      } catch (const ZPEx &) {
        if (run.top && run.dbc != nullptr) {
          dbc_send(run.dbc, "U", 1);
          reply_i32(run.dbc, k);
        }
        throw;
      }
    }
    // Every row is done: a failure from here on is the statement's.
    if (trans != nullptr) trans->split_cmds = 0;
    if (run.dbc != nullptr) {
      run.dbc->found = 1;
      run.dbc->row_count = n;
    }
  }
  after_triggers(run.table);
  release_db_lock(thd->db_id);
}

// Contract: 'I', the i32 length and the Base64 text of the ROWID's 16
// bytes as held in memory; from protocol 302 the key column and, when it is
// 0 or more, its value as a big-endian i64. The value is the column's
// integer value (a NUMERIC converted), never the cell's pointer bits; a
// value without a 64-bit integer form is sent as key column -1. The message
// is assembled whole and handed to the connection in one send (an INSERT ...
// SELECT sends one per row).
void send_auto_inc_pk_val(SessionState *dbc, Record *rec, ROWID rowid, int key_col, TypeID key_type) {
  unsigned char raw[16];
  std::memcpy(raw, &rowid.pos, 8);
  std::memcpy(raw + 8, &rowid.rec_id, 8);
  unsigned char msg[1 + 4 + 32 + 4 + 8];
  auto put_be = [&msg](int at, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; i++) msg[at + i] = static_cast<unsigned char>(v >> (8 * (bytes - 1 - i)));
  };
  const int len = base64_encode(raw, 16, reinterpret_cast<char *>(msg + 5));
  msg[0] = 'I';
  put_be(1, static_cast<uint32_t>(len), 4);
  int n = 5 + len;
  if (dbc->proto_ver > 301) {
    int64_t key = 0;
    if (key_col >= 0 && !(key_col < rec->col_num && cell_i64(&rec->cols[key_col], key_type, &key))) key_col = -1;
    put_be(n, static_cast<uint32_t>(key_col), 4);
    n += 4;
    if (key_col >= 0) {
      put_be(n, static_cast<uint64_t>(key), 8);
      n += 8;
    }
  }
  dbc_send(dbc, msg, n);
}
