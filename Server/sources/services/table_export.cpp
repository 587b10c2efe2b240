// EXPORT TABLE and EXPORT DATABASE (see the header).
#include "services/table_export.h"

#include <cstring>
#include <string>

#include "catalog/cscan.h"
#include "catalog/schema.h"
#include "catalog/systab.h"
#include "catalog/tab_open.h"
#include "catalog/table.h"
#include "executor/scan.h"
#include "executor/syncscan.h"
#include "executor/workspace.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/session_state.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "parser/gram_backup.h"
#include "sql/dispatch.h"
#include "storage/txn_calls.h"
#include "types/reply.h"
#include "types/ttype.h"
#include "types/type_table.h"

namespace {

constexpr int kExportFlushRows = 200;

// The scan of one export in a block of the current context, stopped,
// cleaned and freed however the export ends.
struct ExportScanHold {
  TabScan *scan = nullptr;
  char *ws = nullptr;
  bool begun = false;
  ~ExportScanHold() {
    if (scan == nullptr) return;
    Thd *t = curr_thd();
    ThdErrSave saved(t);
    try {
      if (begun) scan->stop(ws);
      scan->clean(ws);
    } catch (ZPEx &) {
    }
    saved.restore(t);
    scan->~TabScan();
    mc_free(scan);
    if (ws != nullptr) mc_free(ws);
  }
};

// The scan of t over [from, to) and its zeroed workspace. The thread's
// running workspace size is 0 around the construction and put back after.
void export_make_scan(ExportScanHold &h, Table *t, uint64_t from, uint64_t to) {
  const SyncCtl ctl{from, to, 0};
  const int32_t saved = ws_counter();
  set_ws_counter(0);
  try {
    MemCtx *mc = curr_mem();
    if (t->table_type == TAB_HEAP)
      h.scan = new (mc_alloc0(mc, sizeof(SyncScan))) SyncScan(mc, t, ctl);
    else
      h.scan = new (mc_alloc0(mc, sizeof(ISyncScan))) ISyncScan(mc, t, ctl);
  } catch (...) {
    set_ws_counter(saved);
    throw;
  }
  const int32_t len = ws_counter();
  set_ws_counter(saved);
  h.ws = static_cast<char *>(mc_alloc0(curr_mem(), static_cast<size_t>(len) + 8));
}

void export_send_col(SessionState *dbc, const char *name, int32_t type_id, int32_t modifier) {
  reply_col_name(dbc, name);
  reply_i32(dbc, reply_col_type(dbc, type_id));
  reply_i32(dbc, reply_col_modifier(type_id, modifier));
  reply_i32(dbc, 0);
}

// One value in the client form of its type, raw bytes for a type without
// an output operation; a secret column goes out empty, as SQL reads it.
void export_send_value(SessionState *dbc, const Field &f, ZPVar *v) {
  if (f.secret || var_is_null(v)) {
    reply_i32(dbc, 0);
    return;
  }
  if (f.type != nullptr && f.type->output != nullptr) {
    f.type->output(v, dbc);
    return;
  }
  reply_i32(dbc, static_cast<int32_t>(v->len));
  if (v->len > 0) dbc_send(dbc, var_data(v), static_cast<int>(v->len));
}

// The result set of the open table t. Contract: the header always
// precedes the rows; a row is sent whole; the scan is stopped and freed on
// every path.
void export_rows(Table *t, uint64_t from, uint64_t to) {
  SessionState *dbc = curr_thd()->conn;
  if (dbc == nullptr || dbc->ops == nullptr) return;

  int cols = 0;
  for (int i = 0; i < t->field_num; i++)
    if (!t->fields[i].deleted) cols++;
  char *schema = get_schema_name(t->db_id, t->schema_id);
  const std::string prefix = std::string(schema != nullptr ? schema : "") + "." + (t->name != nullptr ? t->name : "") + ".";
  if (schema != nullptr) mc_free(schema);

  reply_byte(dbc, 'A');
  reply_i32(dbc, cols + 2);
  export_send_col(dbc, "#F1", TID_BOOL, -1);
  export_send_col(dbc, "#F2", TID_I8, -1);
  for (int i = 0; i < t->field_num; i++) {
    const Field &f = t->fields[i];
    if (f.deleted) continue;
    export_send_col(dbc, (prefix + f.name).c_str(), f.type != nullptr ? f.type->type_id : TID_CHAR, f.scale);
  }

  ExportScanHold h;
  export_make_scan(h, t, from, to);
  h.scan->init(h.ws);
  if (h.scan->begin(h.ws)) {
    h.begun = true;
    TypeOutputFn pos_out = sys_dtypes[TID_I8]->output;
    for (int64_t r = 1; h.scan->next(h.ws); r++) {
      ZPVar *v = op_values(h.scan, h.ws);
      const bool del = h.scan->isdel(h.ws);
      reply_byte(dbc, 'R');
      reply_i32(dbc, 1);
      reply_byte(dbc, del ? 'F' : 'T');
      pos_out(&v[0], dbc);
      int k = 1;
      for (int i = 0; i < t->field_num; i++) {
        const Field &f = t->fields[i];
        if (f.deleted) continue;
        if (del)
          reply_i32(dbc, 0);
        else
          export_send_value(dbc, f, &v[k]);
        k++;
      }
      if (r % kExportFlushRows == 0) {
        dbc_flush(dbc);
        if (dbc_has_input(dbc)) {
          char b = 0;
          dbc_read(dbc, &b, 1);
          if (b == '.') break;
        }
      }
    }
  }
  dbc_flush(dbc);
}

}  // namespace

// Contract: 191 before anything is sent.
void export_table(const char *name, uint64_t from, uint64_t to) {
  Thd *thd = curr_thd();
  Table *t = open_table(thd->db_id, name, LOCK_IS, ddl_timeout);
  if (t == nullptr) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, name != nullptr ? name : "");
  export_rows(t, from, to);
}

// Contract: the tables in SYS_TABLES order of the current database, each
// opened by its id, so that exactly the table of the row is read whatever
// its name holds; a table dropped meanwhile is passed over.
void export_database(uint64_t from, uint64_t to) {
  Thd *thd = curr_thd();
  CScanHold c(cscan_new(curr_mem(), thd->db_id, get_sys_table(0, "SYS_TABLES"), nullptr, nullptr, false));
  if (!c->begin()) return;
  while (c->next()) {
    Table *t = open_table(thd->db_id, get_field_i4(c.get(), "TABLE_ID"), LOCK_IS);
    if (t != nullptr) export_rows(t, from, to);
  }
}

void init_table_export() {
  export_stmt_hook = [](Node *n) {
    auto *b = reinterpret_cast<BackupStmt *>(n);
    const uint64_t from = static_cast<uint64_t>(b->trans_from);
    const uint64_t to = static_cast<uint64_t>(b->trans_to);
    if (b->backup_kind == BACKUP_EXPORT_TABLE)
      export_table(b->object, from, to);
    else
      export_database(from, to);
  };
}
