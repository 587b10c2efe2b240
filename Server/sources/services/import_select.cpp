// IMPORT TABLE ... FROM a query (see the header).
#include "services/import_select.h"

#include <string>

#include "catalog/heap_table.h"
#include "catalog/iot_table.h"
#include "catalog/lob_cells.h"
#include "catalog/tab_open.h"
#include "catalog/tab_rownum.h"
#include "catalog/tab_stats.h"
#include "catalog/table.h"
#include "catalog/table_row.h"
#include "frame/error.h"
#include "frame/logfile.h"
#include "frame/session_state.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "parser/gram_backup.h"
#include "services/stream_import_rows.h"
#include "sql/import_query.h"
#include "storage/record.h"
#include "txn/chkpt.h"
#include "txn/trans_model.h"

namespace {

constexpr int kSelErrFileTable = 410;
constexpr int kSelErrModiSysTable = 402;

void store_with_upkeep(Table *t, Record *rec, bool create_lobs) {
  check_insert_record(t, rec);
  if (create_lobs)
    try_insert_blob(t, rec, 0);
  else
    try_insert_mblob(t, rec, 0);
  if (t->table_type == TAB_IOT)
    insert_iot_table(t, rec, 0);
  else
    insert_heap_table(t, rec, 0);
  SessionState *s = curr_thd()->conn;
  if (s != nullptr) s->row_count++;
}

}  // namespace

// Contract: 1273, 245 (disabled), the open (X for REPLACE, IX otherwise)
// with 191, 1318, 402, 410; analysis and mapping; REPLACE's delete; the
// rows as one command; checkpoint, the row count as the statistic, the
// commit and a new transaction.
long import_table_from_select(const char *name, int mode, List *columns, SelectStmt *query, bool create_lobs) {
  Thd *th = curr_thd();
  if (th->trig_depth != 0) zp_raise(ZP_ERROR, ERR_TRIG_NO_DDL);
  if (!enable_stream_import) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  reg_sys_trace("LOAD_DATA", "Load by : %s", th->stmt_text != nullptr ? th->stmt_text : "");
  Table *t = open_table(th->db_id, name, mode == IMPORT_REPLACE ? LOCK_X : LOCK_IX, ddl_timeout);
  if (t == nullptr) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, name != nullptr ? name : "");
  if (t->in_recyclebin) zp_raise(ZP_ERROR, ERR_RECYCLE_DDL);
  if (t->is_sys) zp_raise(ZP_ERROR, kSelErrModiSysTable, t->name != nullptr ? t->name : "");
  if (t->table_type != TAB_HEAP && t->table_type != TAB_IOT) zp_raise(ZP_ERROR, kSelErrFileTable);
  tx_model->begin_command(false);
  ImpSelect sel = imp_prepare_select(t, columns != nullptr, columns, query);
  long rows = 0;
  try {
    if (mode == IMPORT_REPLACE) sir_delete_all_rows(t, name);
    const int identity = th->conn != nullptr ? th->conn->identity_mode : 0;
    rows = imp_run_select(t, sel, create_lobs, identity, store_with_upkeep);
  } catch (ZPEx &) {
    imp_free_select(&sel);
    throw;
  }
  imp_free_select(&sel);
  tx_model->end_command();
  int64_t count = 0;
  try {
    count = get_table_row_num(t, false, true);
  } catch (ZPEx1 &) {
    count = 0;
  }
  compute_field_repeat(t);
  if (count > 0) t->record_num = count;
  const std::string table_name = t->name != nullptr ? t->name : "";  // t may go once committed
  tx_model->commit_trans(th->curr_trans);
  tx_model->begin_trans(false);
  sys_checkpoint();
  reg_sys_trace("LOAD_DATA", "Load finish,table:%s,total rows:%ld,import rows:%ld", table_name.c_str(),
                static_cast<long>(count), rows);
  return rows;
}
