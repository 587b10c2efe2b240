// IMPORT and LOAD TABLE ... FROM STREAM (see the header).
#include "services/stream_import.h"
#include "services/table_import.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "catalog/auth_iface.h"
#include "catalog/cscan.h"
#include "catalog/heap_table.h"
#include "catalog/lob_cells.h"
#include "catalog/systab.h"
#include "catalog/tab_open.h"
#include "catalog/tab_rownum.h"
#include "catalog/tab_stats.h"
#include "catalog/table.h"
#include "catalog/table_row.h"
#include "charset/charset.h"
#include "charset/cs_handlers.h"
#include "charset/strconv.h"
#include "frame/error.h"
#include "frame/event.h"
#include "frame/logfile.h"
#include "frame/memctx.h"
#include "frame/session_state.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "parser/gram_backup.h"
#include "parser/gram_nodes.h"
#include "parser/nodes.h"
#include "pl/bldin_import.h"
#include "services/import_select.h"
#include "services/stream_import_rows.h"
#include "services/stream_record.h"
#include "sql/dispatch.h"
#include "storage/record.h"
#include "txn/autonomous.h"
#include "txn/chkpt.h"
#include "txn/commit_drops.h"
#include "storage/gstore_ops.h"
#include "txn/glock.h"
#include "txn/lock.h"
#include "txn/trans_model.h"
#include "txn/transctl.h"
#include "types/zpvar.h"

namespace {

constexpr int kActImport = 42;             // the import privilege of a database
constexpr int kRowBufStart = 65536;        // the first row buffer
constexpr int kMaxRejects = 10000;         // rejected rows before the connection is broken
constexpr int kErrFileTable = 410;         // "不能更改文件表或虚拟表或函数表"
constexpr int kErrModiSysTable = 402;      // "不能更改系统表%s"
constexpr uint64_t kTableObjLock = 0x3000000000000000ull;
// In place of a row length (IMPORT) or a row count (LOAD): the client was
// cancelled and sends nothing more of the stream.
constexpr int32_t kStreamAbort = -1;

Thd *thd() { return curr_thd(); }

SessionState *session() {
  SessionState *s = thd()->conn;
  if (s == nullptr || s->req_ops == nullptr || s->req_ops->read == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  return s;
}

// The commit drops the stores a bulk REPLACE or an index rebuild replaced.
void commit_and_begin() {
  commit_trans_dropping(thd()->curr_trans);
  tx_model->begin_trans(false);
}

int64_t read_i64(SessionState *s) {
  unsigned char b[8];
  dbc_read(s, b, 8);
  uint64_t v = 0;
  for (unsigned char c : b) v = (v << 8) | c;
  return static_cast<int64_t>(v);
}

int32_t read_i32(SessionState *s) {
  unsigned char b[4];
  dbc_read(s, b, 4);
  return static_cast<int32_t>((uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3]);
}

void send_i64(SessionState *s, int64_t v) {
  unsigned char b[8];
  for (int i = 0; i < 8; i++) b[i] = static_cast<unsigned char>(static_cast<uint64_t>(v) >> (56 - 8 * i));
  dbc_send(s, b, 8);
}

// A length the client sent: at least 0 and at most max_allow_lob_len MiB, else the
// stream cannot be followed any more: the client gets 1160 and the error
// is raised again at the network level, which ends the statement's reading
// and the connection, before anything is allocated for it.
void check_stream_len(SessionState *dbc, int32_t len) {
  const int64_t limit = static_cast<int64_t>(max_allow_lob_len) << 20;  // the parameter is in MiB
  if (len >= 0 && len <= limit) return;
  // The client is told why before the connection goes.
  try {
    zp_raise(ZP_ERROR, ERR_STREAM_FORMAT);
  } catch (ZPEx1 &) {
    send_err_info(dbc);
  }
  zp_raise(8, ERR_STREAM_FORMAT);
}

// The thread's current error as the warning text: "[E<code>] <message>
// (row N)", in the client's character set, with its NUL.
std::string warning_text(SessionState *s, long long row_no) {
  Thd *t = thd();
  char head[64];
  std::snprintf(head, sizeof head, "[E%d] ", t->err_code);
  std::string msg = head;
  msg += t->err_msg;
  char tail[48];
  std::snprintf(tail, sizeof tail, " (row %lld)", row_no);
  msg += tail;
  const CharSet *to = s->sess_cset;
  if (to != nullptr && to->charset_ops != &zp_charset_utf8_handler) {
    int n = 0;
    char *conv = strconv(curr_mem(), &zp_charset_utf8_general_ci, to, msg.c_str(), static_cast<int>(msg.size()), &n);
    msg.assign(conv, static_cast<size_t>(n));
    mc_free(conv);
  }
  msg.push_back('\0');
  return msg;
}

// 'W', u32 T, the message with its NUL and (IMPORT) the row as received.
void send_import_warning(SessionState *s, long long row_no, const char *row, int len) {
  std::string msg = warning_text(s, row_no);
  const uint32_t total = static_cast<uint32_t>(msg.size()) + static_cast<uint32_t>(len > 0 ? len : 0);
  unsigned char h[5] = {'W', static_cast<unsigned char>(total >> 24), static_cast<unsigned char>(total >> 16),
                        static_cast<unsigned char>(total >> 8), static_cast<unsigned char>(total)};
  dbc_send(s, h, 5);
  dbc_send(s, msg.data(), static_cast<int>(msg.size()));
  if (len > 0) dbc_send(s, row, len);
  dbc_flush(s);
}

void check_not_in_trigger() {
  if (thd()->trig_depth != 0) zp_raise(ZP_ERROR, ERR_TRIG_NO_DDL);
}

void trace_load_by() {
  const char *text = thd()->stmt_text;
  reg_sys_trace("LOAD_DATA", "Load by : %s", text != nullptr ? text : "");
}

// Opens the target with the checks every import makes: 191, 1318, 402, 410.
Table *open_target(const char *name, LockT mode) {
  Table *t = open_table(thd()->db_id, name, mode, ddl_timeout);
  if (t == nullptr) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, name != nullptr ? name : "");
  if (t->in_recyclebin) zp_raise(ZP_ERROR, ERR_RECYCLE_DDL);
  if (t->is_sys) zp_raise(ZP_ERROR, kErrModiSysTable, t->name != nullptr ? t->name : "");
  if (t->table_type != TAB_HEAP && t->table_type != TAB_IOT) zp_raise(ZP_ERROR, kErrFileTable);
  return t;
}

void lock_table_object(Table *t) {
  const uint64_t id = kTableObjLock | (static_cast<uint64_t>(static_cast<uint32_t>(t->db_id)) << 32) |
                      static_cast<uint32_t>(t->obj_id);
  glock(id, LOCK_IX, -1);
}

// Counts the rows and keeps the count as the table's statistic (a
// user-level error while counting gives 0 and keeps nothing).
int64_t count_rows(Table *t) {
  int64_t count = 0;
  try {
    count = get_table_row_num(t, false, true);
  } catch (ZPEx1 &) {
    count = 0;
  }
  return count;
}

// Forgets a stop of the session's work made meanwhile.
void forget_stop() {
  TransCtl *c = thd()->curr_trans;
  if (c != nullptr) c->killed = 0;
  __atomic_store_n(&thd()->abort_code, 0, __ATOMIC_RELEASE);
}

// Holds off stops of the session's transaction and forgets one already
// made: the statement ends its work itself and then closes the connection.
void hold_stops(std::optional<UndoStopGuard> *g) {
  TransCtl *c = thd()->curr_trans;
  g->emplace(c);
  forget_stop();
}

// The end of a statement whose client cancelled its stream: fails as a
// cancelled request does (its transaction is rolled back by the request's
// end, the session goes on).
[[noreturn]] void raise_stream_cancel() { zp_raise(4, ERR_ABORT); }

void add_affected(long n) {
  SessionState *s = thd()->conn;
  if (s != nullptr) s->row_count += static_cast<int32_t>(n);
}

}  // namespace

// ---- positions ----------------------------------------------------------------------------

namespace {

Table *import_logs() { return get_sys_table(0, "SYS_IMPORT_LOGS"); }

// Whether the cursor stands on the row of the number for table t.
bool is_pos_row(CScan *c, const Table *t, long long import_no) {
  return get_field_i8(c, "IMPORT_NO") == import_no && get_field_oid(c, "SCHEMA_ID") == t->schema_id &&
         get_field_oid(c, "TABLE_ID") == t->obj_id;
}

}  // namespace

// Contract: '<' and a flush; the number; its position for table t (0 when
// the number is below 1 or has no row for t); the position and a flush.
void send_last_pos(SessionState *dbc, Table *t, long long *import_no, long long *position) {
  dbc_send(dbc, "<", 1);
  dbc_flush(dbc);
  *import_no = read_i64(dbc);
  *position = 0;
  if (*import_no >= 1) {
    CScanHold c(cscan_new(curr_mem(), t->db_id, import_logs(), nullptr, nullptr, false));
    if (c->begin())
      while (c->next())
        if (is_pos_row(c.get(), t, *import_no)) {
          *position = get_field_i8(c.get(), "IMPORT_POS");
          break;
        }
  }
  send_i64(dbc, *position);
  dbc_flush(dbc);
}

// Contract: an autonomous transaction, the thread's error record kept aside
// meanwhile; a first run inserts the row (with the table's ids), a later one
// moves its position to position + rows; an error rolls back and passes on.
void reg_import_pos(Table *t, long long import_no, long long position, long long rows) {
  if (import_no <= 0 || rows <= 0) return;
  Thd *th = thd();
  begin_autonomous_trans();
  ThdErrSave saved(th);
  if (th->err_level > 1) th->err_level = 0;
  try {
    Table *logs = import_logs();
    CScanHold c(cscan_new(curr_mem(), t->db_id, logs, nullptr, nullptr, true));
    bool found = false;
    if (c->begin())
      while (c->next())
        if (is_pos_row(c.get(), t, import_no)) {
          found = true;
          Record *rec = make_record(curr_mem(), logs->field_num);
          set_field_i8(rec, logs, "IMPORT_POS", position + rows);
          c->update(rec);
          break;
        }
    if (!found) {
      Record *rec = make_record(curr_mem(), logs->field_num);
      set_field_oid(rec, logs, "DB_ID", t->db_id);
      set_field_oid(rec, logs, "SCHEMA_ID", t->schema_id);
      set_field_oid(rec, logs, "TABLE_ID", t->obj_id);
      set_field_i8(rec, logs, "IMPORT_NO", import_no);
      set_field_i8(rec, logs, "IMPORT_POS", rows);
      insert_table_row(logs, rec, 0);
    }
  } catch (ZPEx &) {
    ThdErrSave failed(th);
    try {
      tx_model->rollback_trans(th->curr_trans);
    } catch (ZPEx &) {
    }
    pop_autonomous_trans();
    failed.restore(th);
    zp_raise0();
  }
  pop_autonomous_trans();
  saved.restore(th);
}

// ---- IMPORT -------------------------------------------------------------------------------

// Contract: checks 1273, 245 (disabled and not mode 2), the open with its
// errors, 1293 and 1291 before anything is read; then REPLACE deletes the
// old rows, the position exchange, the rows up to the length 0. A row that
// fails (format, conversion, constraint, unique key) is rejected with a
// warning and its own work undone; the others go on. A severe error while
// reading (the connection broke, a length the stream cannot be followed
// past, more than 10000 rejects) ends the reading: what was received is
// stored, the position recorded and committed, and the error raised again
// so that the connection is closed.
long import_table_from_stream(const char *name, int mode, int import_mode, char separator) {
  Thd *th = thd();
  SessionState *dbc = session();
  check_not_in_trigger();
  if (!enable_stream_import && import_mode != 2) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  trace_load_by();
  const LockT lock = import_mode == 2 && mode == IMPORT_APPEND ? LOCK_IX : LOCK_X;
  Table *t = open_target(name, lock);
  if (import_mode != 1 && import_mode != 2) zp_raise(ZP_ERROR, ERR_IMPORT_ERR_MODE);
  if ((t->table_type == TAB_IOT || t->auto_parti_type > 0) && import_mode != 2) zp_raise(ZP_ERROR, ERR_IMPORT_1291);
  lock_table_object(t);
  // REPLACE: row by row the old rows are deleted with undo; in bulk the
  // rows go into fresh stores that the commit swaps in.
  if (mode == IMPORT_REPLACE && import_mode == 2) sir_delete_all_rows(t, name);

  long long import_no = 0, position = 0;
  send_last_pos(dbc, t, &import_no, &position);

  SirSink *sink = sir_sink_new(t, import_mode == 1 ? SIR_BULK : SIR_ROWS, mode == IMPORT_REPLACE);
  t = sir_sink_table(sink);
  MemCtx *ctx = curr_mem();
  int cap = kRowBufStart;
  char *buf = static_cast<char *>(mc_alloc(ctx, static_cast<size_t>(cap)));
  Record *rec = make_record(ctx, t->field_num);
  long received = 0, stored = 0;
  int rejects = 0;
  bool severe = false;
  ThdErrSave severe_err(th);
  // A stop of the session's work while rows are still buffered (the client
  // closed its side after sending them, and the connection watch stopped
  // the request) does not drop them: the rows already there are read, and
  // the import ends with them as at a broken connection.
  bool draining = false;
  bool cancelled = false;
  for (bool more = true; more;) {
    try {
      for (;;) {
        if (draining && !dbc_has_input(dbc)) {
          more = false;
          break;
        }
        const int32_t len = read_i32(dbc);
        if (len == 0 || len == kStreamAbort) {
          cancelled = len == kStreamAbort;
          more = false;
          break;
        }
        check_stream_len(dbc, len);
        if (len + 8 > cap) {
          mc_free(buf);
          buf = nullptr;
          cap = len + 8;
          buf = static_cast<char *>(mc_alloc(ctx, static_cast<size_t>(cap)));
        }
        dbc_read(dbc, buf, len);
        int row_len = len;
        if (separator != 0 && buf[len - 1] != separator) buf[row_len++] = separator;
        buf[row_len] = 0;
        received++;
        try {
          if (sir_sink_row(sink, rec, buf, row_len, separator)) stored++;
        } catch (ZPEx1 &) {
          send_import_warning(dbc, received, buf, len);
          if (++rejects > kMaxRejects) zp_raise(8, ERR_NET_RECV, get_xmsg("网络流导入数据错误", true));
          th->err_level = 0;
        }
      }
    } catch (ZPEx2 &) {
      if (!severe) severe_err = ThdErrSave(th);
      severe = true;
      th->err_level = 0;
      if (!draining && severe_err.level == 4 && dbc_has_input(dbc)) {
        draining = true;
        forget_stop();
      } else {
        more = false;
      }
    }
  }
  if (buf != nullptr) mc_free(buf);
  // A cancelled stream keeps nothing: the rows still buffered are dropped
  // and the rows shipped go with the transaction's rollback.
  if (cancelled) {
    sir_sink_free(sink);
    raise_stream_cancel();
  }
  // The whole stream is read: the client's cancel stops the index rebuild
  // and the commit that follow.
  if (!severe) dbc_input_done(dbc);
  // A client gone mid-stream also has the session's work stopped (by the
  // connection watch, at any moment): what it sent is still stored and
  // committed, so no stop may fail the steps below half way.
  std::optional<UndoStopGuard> no_stop;
  if (severe) hold_stops(&no_stop);
  try {
    sir_sink_finish(sink);
  } catch (ZPEx &) {
    // The rows cannot be stored as a whole (an index rebuild failed): the
    // statement fails and do_import rolls its transaction back.
    sir_sink_free(sink);
    throw;
  }
  t = sir_sink_table(sink);
  sir_sink_free(sink);
  add_affected(stored);
  // The table is read while the statement still holds it: after the commit
  // another session may drop it.
  const int64_t count = count_rows(t);
  compute_field_repeat(t);
  if (count > 0) t->record_num = count;
  const std::string table_name = t->name != nullptr ? t->name : "";
  reg_import_pos(t, import_no, position, received);
  commit_and_begin();
  sys_checkpoint();
  reg_sys_trace("LOAD_DATA", "Load finish,table:%s,total rows:%ld,import rows:%ld", table_name.c_str(),
                static_cast<long>(count), received);
  if (severe) {
    severe_err.restore(th);
    zp_raise0();
  }
  return stored;
}

// ---- LOAD ---------------------------------------------------------------------------------

// Contract: checks 1273, 245 (disabled), the open with its errors, 245 for
// a table other than a heap table without automatically extended
// partitions; REPLACE deletes the old rows; the position exchange; then
// pieces to the count 0. The first error ends the storing: one warning, the
// rest of the stream read and dropped, the rows handed on before it stored
// and committed. Positions never move.
long load_table_from_stream(ImportStmt *stmt) {
  Thd *th = thd();
  SessionState *dbc = session();
  const char separator = stmt->field_sep != nullptr ? stmt->field_sep[0] : 0;
  check_not_in_trigger();
  if (!enable_stream_import) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  trace_load_by();
  Table *t = open_target(stmt->object, LOCK_X);
  if (t->table_type != TAB_HEAP || t->auto_parti_type > 0) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  lock_table_object(t);
  long long import_no = 0, position = 0;
  send_last_pos(dbc, t, &import_no, &position);

  SirLoad *load = sir_load_new(t, separator, stmt->parallel, stmt->append_mode == IMPORT_REPLACE);
  long long rows_before = 0;
  bool failed = false, severe = false, cancelled = false;
  ThdErrSave severe_err(th);
  try {
    for (;;) {
      const int32_t n = read_i32(dbc);
      if (n == 0) break;
      if (n == kStreamAbort) {
        cancelled = true;
        break;
      }
      const int32_t len = read_i32(dbc);
      check_stream_len(dbc, n);
      check_stream_len(dbc, len);
      if (failed) {
        sir_skip_bytes(dbc, len);
        continue;
      }
      try {
        sir_load_piece(load, dbc, n, len, rows_before);
        rows_before += n;
      } catch (ZPEx1 &) {
        failed = true;
        sir_load_fail(load);
        send_import_warning(dbc, sir_load_error_row(load), nullptr, 0);
        th->err_level = 0;
      }
    }
  } catch (ZPEx2 &) {
    severe = true;
    severe_err = ThdErrSave(th);
    th->err_level = 0;
    sir_load_fail(load);
  }
  if (cancelled) {
    // The tasks end before the loader goes (the pieces still queued are
    // dropped); what they stored goes with the transaction's rollback.
    sir_load_drop(load);
    try {
      sir_load_end(load);
    } catch (ZPEx &) {
    }
    th->err_level = 0;
    sir_load_free(load);
    raise_stream_cancel();
  }
  // The whole stream is read: the client's cancel stops the storing of the
  // last pieces, the index rebuild and the commit that follow.
  if (!severe) dbc_input_done(dbc);
  std::optional<UndoStopGuard> no_stop;
  if (severe) hold_stops(&no_stop);
  try {
    // The rows handed on are stored; an error a task stopped on is the
    // load's warning unless one was sent already.
    if (sir_load_end(load, !severe) && !failed && !severe) send_import_warning(dbc, sir_load_error_row(load), nullptr, 0);
    th->err_level = 0;
    sir_load_rebuild(load);
  } catch (ZPEx &) {
    sir_load_free(load);
    if (severe) {
      severe_err.restore(th);
      zp_raise0();
    }
    throw;
  }
  const long long stored = sir_load_stored(load);
  t = sir_load_table(load);
  sir_load_free(load);
  add_affected(static_cast<long>(stored));
  reg_import_pos(t, import_no, position, 0);
  const int64_t count = count_rows(t);
  if (count > 0) t->record_num = count;
  const std::string table_name = t->name != nullptr ? t->name : "";
  commit_and_begin();
  sys_checkpoint();
  reg_sys_trace("LOAD_DATA", "Load finish,table:%s,rownum:%ld", table_name.c_str(), static_cast<long>(count));
  if (severe) {
    severe_err.restore(th);
    zp_raise0();
  }
  return 0;
}

// ---- the statement ------------------------------------------------------------------------

namespace {
void import_or_load(ImportStmt *stmt);
}

// Contract: 1273 in a trigger; the session's work committed; 168 without
// the import privilege of the database; the import or load; committed and
// a new transaction begun.
void do_import(ImportStmt *stmt) {
  if (stmt->import_kind != IMPORT_TABLE && stmt->import_kind != IMPORT_LOAD_TABLE) return;
  check_not_in_trigger();
  Thd *th = thd();
  commit_and_begin();
  if (!sys_check_auth(th->db_id, th->user_id, 0, 0, 0, 0, kActImport)) zp_raise(ZP_ERROR, ERR_NO_AUTH);
  try {
    import_or_load(stmt);
  } catch (ZPEx &) {
    // Nothing of a failed import stays: its transaction is rolled back
    // (stores a bulk load appended or swapped in go with it) and the store
    // drops it queued are forgotten.
    ThdErrSave failed(th);
    if (failed.level <= 3) {
      try {
        tx_model->rollback_trans(th->curr_trans);
        tx_model->begin_trans(false);
      } catch (ZPEx &) {
      }
    }
    clear_delay_gstores();
    failed.restore(th);
    zp_raise0();
  }
  commit_and_begin();
}

namespace {

void import_or_load(ImportStmt *stmt) {
  if (stmt->import_kind == IMPORT_LOAD_TABLE) {
    load_table_from_stream(stmt);
  } else if (stmt->query != nullptr) {
    // The column list holds the grammar's name nodes; the mapping takes names.
    List *names = nullptr;
    foreach_cell(c, stmt->columns) {
      auto *id = static_cast<Ident *>(lfirst(c));
      names = lappend(names, id != nullptr ? id->name : nullptr);
    }
    import_table_from_select(stmt->object, stmt->append_mode, names, reinterpret_cast<SelectStmt *>(stmt->query),
                             true);
  } else {
    const char sep = stmt->field_sep != nullptr ? stmt->field_sep[0] : 0;
    import_table_from_stream(stmt->object, stmt->append_mode, stmt->import_mode, sep);
  }
}

}  // namespace

void init_stream_import() {
  import_stmt_hook = [](Node *n) { do_import(reinterpret_cast<ImportStmt *>(n)); };
  bldin_import_stream_fn = import_table_from_stream;
  install_rebuild_import();
}
