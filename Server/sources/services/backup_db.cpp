// BACKUP DATABASE; see backup_db.h.
#include "services/backup_db.h"

#include <cstring>
#include <vector>

#include "catalog/cscan.h"
#include "catalog/dbreg.h"
#include "catalog/systab.h"
#include "catalog/tab_open.h"
#include "catalog/table.h"
#include "frame/error.h"
#include "frame/logfile.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "parser/gram_backup.h"
#include "services/dump_format.h"
#include "sql/ddl_bracket.h"
#include "storage/record.h"
#include "txn/chkpt.h"
#include "txn/glock.h"
#include "types/zpvar.h"

namespace {

// The share lock of a database (class 0x11): ALTER and DROP DATABASE take
// it exclusively.
constexpr uint64_t db_lock_id(int db) { return (uint64_t{0x11} << 56) | static_cast<uint32_t>(db); }

// A memory context of its own, destroyed when it goes out of scope.
struct OwnMem {
  MemCtx *ctx = &create_link_mem(curr_mem(), false)->head;
  OwnMem() = default;
  OwnMem(const OwnMem &) = delete;
  OwnMem &operator=(const OwnMem &) = delete;
  ~OwnMem() { destroy_mem_ctx(ctx); }
};

// The audit of a database backup: class, object kind, action.
constexpr int kAuditDb = 2, kAuditObjDb = 1, kActBackup = 41;

void put_i32(BackupFile *bf, int32_t v) {
  char b[4];
  for (int i = 0; i < 4; i++) b[i] = static_cast<char>(static_cast<uint32_t>(v) >> (8 * i));
  bf->write_file(b, 4);
}

// Contract: the data of "$SYS_TABLES": for every stored catalog table k of
// 0 to 43 but 24 and 36 (neither holds rows of one database), the i32 k,
// the i32 count of its rows of database db, then those rows in the row
// format of the table entries. The rows are read in the backup's
// transaction.
void export_sys_tables(BackupFile *bf, int db) {
  for (int k = 0; k < SYS_STORED_TAB_NUM; k++) {
    if (k == 24 || k == 36) continue;
    Table *st = sys_tables[k];
    if (st == nullptr) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, sys_tab_defs[k].name);
    OwnMem m;
    CScanHold c(cscan_new(m.ctx, db, st, nullptr, nullptr, false));
    const int32_t n = c->begin() ? c->rows.count : 0;
    put_i32(bf, k);
    put_i32(bf, n);
    // The row's cells are the cursor's own: the record only lends them.
    Record *rec = make_record(m.ctx, st->field_num);
    int32_t written = 0;
    while (written < n && c->next()) {
      std::memcpy(static_cast<void *>(rec->cols), c->values(), sizeof(ZPVar) * static_cast<size_t>(st->field_num));
      dump_put_row(bf, st, rec);
      written++;
    }
    // The count was written first: fewer rows would misplace every table
    // after this one.
    if (written != n) zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
  }
}

// The user tables of the database (SYS_TABLES rows not IS_SYS and not
// temporary), in catalog order.
std::vector<int32_t> user_table_ids(int db) {
  std::vector<int32_t> ids;
  CScanHold c(cscan_new(curr_mem(), db, get_sys_table(0, "SYS_TABLES"), nullptr, nullptr, false));
  if (!c->begin()) return ids;
  while (c->next()) {
    if (get_field_bool(c.get(), "IS_SYS") || get_field_i4(c.get(), "TEMP_TYPE") != 0) continue;
    ids.push_back(get_field_i4(c.get(), "TABLE_ID"));
  }
  return ids;
}

}  // namespace

void backup_hold_database(int db) {
  glock(db_lock_id(db), LOCK_S, -1);
  sys_checkpoint();
}

void backup_write_sys_tables(BackupFile *bf, int db) { export_sys_tables(bf, db); }

void backup_database(BackupStmt *stmt, const std::string &os) {
  Thd *t = curr_thd();
  const int db = t->db_id;
  DBInfo info{};
  if (!get_db_info(db, info)) zp_raise(ZP_ERROR, ERR_DB_NO_EXIST, "");
  ddl_audit(kAuditDb, db, 0, 0, 0, info.name, kAuditObjDb, kActBackup);
  glock(db_lock_id(db), LOCK_S, -1);
  sys_checkpoint();
  DumpOut out;
  backup_create_dump(out, os, stmt->path, stmt);
  reg_sys_event("BACKUP", info.name, "", "Backup database %s to %s", info.name, stmt->path);
  reg_sys_trace("BACKUP", "Backup database %s to %s start", info.name, stmt->path);
  out.bf->to_entry_end();
  out.bf->entry_begin(DUMP_SYS_TABLES);
  export_sys_tables(out.bf, db);
  out.bf->entry_end();
  out.bf->entry_begin(DUMP_USER_TABLES);
  out.bf->entry_end();
  for (int32_t id : user_table_ids(db)) {
    Table *tab = open_table(db, id, LOCK_IS);
    if (tab != nullptr && !tab->is_sys && tab->temp_type == 0) backup_export_table(out.bf, tab, nullptr);
  }
  const char *key = stmt->encryptor != nullptr ? stmt->encryptor : "";
  bf_commit(out.bf, key, static_cast<int>(std::strlen(key)));
  reg_sys_trace("BACKUP", "Backup database %s finish", info.name);
}
