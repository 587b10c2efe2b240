// BACKUP TABLE, SCHEMA and USER; see backup.h.
#include "services/backup.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "catalog/cscan.h"
#include "catalog/schema.h"
#include "catalog/systab.h"
#include "catalog/tab_open.h"
#include "catalog/table.h"
#include "charset/charset.h"
#include "executor/vtab_makers_iface.h"
#include "frame/error.h"
#include "frame/logfile.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/process.h"
#include "frame/session_state.h"
#include "frame/thd.h"
#include "parser/gram_backup.h"
#include "security/users.h"
#include "services/backup_allnode.h"
#include "services/backup_db.h"
#include "services/dump_format.h"
#include "services/sysbackup.h"
#include "services/table_dump.h"
#include "sql/ddl_bracket.h"
#include "sql/ddl_row_walk.h"
#include "sql/ddl_text.h"
#include "sql/dispatch.h"
#include "storage/backup_file.h"
#include "storage/gstore_ops.h"
#include "storage/record.h"
#include "storage/srow_cells.h"
#include "txn/commit_drops.h"
#include "txn/trans_model.h"
#include "txn/transctl.h"
#include "types/string/char_type.h"

namespace {

constexpr int kErrNoPath = 828;        // "未指定备份文件路径"
constexpr int kErrCreate = 834;        // "创建导出文件%s失败"
constexpr int kErrSysObj = 1001;       // "不能更改或删除系统%s对象%s"
constexpr int kMinPassword = 8;
// The audit of a table backup: class, object kind, action.
constexpr int kAuditTable = 6, kAuditObjTable = 5, kActBackup = 41;
constexpr int kErrDamaged = 822;         // "备份数据含有错误(%s)"
constexpr int kErrAppendPassword = ERR_2043;  // "加密口令和原文件不一致"

std::mutex backup_info_lock;
std::vector<BackupInfo *> backup_info_list;

Thd *thd() { return curr_thd(); }

// Begins the backup's transaction at REPEATABLE READ, so that every table
// of the dump is read at the snapshot of its start.
void begin_snapshot_trans() {
  Thd *t = thd();
  SessionState *s = t->conn;
  if (s != nullptr && s->trans == t->curr_trans) {
    const int32_t saved = s->iso_level;
    s->iso_level = 2;
    try {
      tx_model->begin_trans(false);
    } catch (...) {
      s->iso_level = saved;
      throw;
    }
    s->iso_level = saved;
  } else {
    t->curr_trans->iso_level = 2;
    tx_model->begin_trans(false);
  }
}

const char *key_of(const BackupStmt *stmt) { return stmt->encryptor != nullptr ? stmt->encryptor : ""; }
int key_len_of(const BackupStmt *stmt) { return static_cast<int>(std::strlen(key_of(stmt))); }

Table *open_named(const char *name) {
  Table *t = open_table(thd()->db_id, name, LOCK_IS, -1);
  if (t == nullptr) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, name != nullptr ? name : "");
  return t;
}

void backup_table(BackupStmt *stmt, const std::string &os) {
  Table *t = open_named(stmt->object);
  if (t->is_sys) zp_raise(ZP_ERROR, kErrSysObj, "表", backup_utf8(t->name).c_str());
  if (t->temp_type != 0) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  const std::string entry = backup_schema_name(t->db_id, t->schema_id) + "." + backup_utf8(t->name);
  ddl_audit(kAuditTable, t->db_id, t->obj_id, t->schema_id, t->obj_id, backup_utf8(t->name).c_str(), kAuditObjTable,
            kActBackup);
  DumpOut out;
  if (stmt->append) {
    out.bf = bf_open_copy(os.c_str());
    if (out.bf == nullptr && errno != ENOENT) zp_raise(ZP_ERROR, kErrCreate, stmt->path);
  }
  if (out.bf != nullptr) {
    // The file appended to is checked whole first, as a reader checks it.
    const BfCheck chk = bf_read_check(out.bf);
    const char *key = chk.keyed ? key_of(stmt) : nullptr;
    const int key_len = chk.keyed ? key_len_of(stmt) : 0;
    if (chk.keyed && key_len == 0) zp_raise(ZP_ERROR, kErrAppendPassword);
    const std::string bad = bf_verify(out.bf, chk, key, key_len);
    dump_check_append(out.bf, stmt->path, stmt->encryptor, stmt->compress);
    if (!bad.empty()) zp_raise(ZP_ERROR, kErrDamaged, bad.c_str());
    if (!chk.keyed && key_len_of(stmt) > 0) zp_raise(ZP_ERROR, kErrAppendPassword);
    out.bf->delete_entry(BF_CHECK_ENTRY);
    out.bf->delete_entry(entry.c_str());
    if (key_len_of(stmt) > 0) out.bf->set_encrypt_mode(1, key_of(stmt), key_len_of(stmt));
    if (stmt->compress > 0) out.bf->set_compress_mode(stmt->compress);
    reg_sys_trace("BACKUP", "backup table %s append to %s start", entry.c_str(), stmt->path);
  } else {
    backup_create_dump(out, os, stmt->path, stmt);
    reg_sys_trace("BACKUP", "backup table %s to %s start", entry.c_str(), stmt->path);
  }
  backup_export_table(out.bf, t, nullptr);
  bf_commit(out.bf, key_of(stmt), key_len_of(stmt));
  reg_sys_trace("BACKUP", "backup table %s finish", entry.c_str());
}

// The user tables of the current database whose column col equals id, in
// catalog order: their ids.
std::vector<int32_t> table_ids_where(const char *col, int32_t id) {
  std::vector<int32_t> ids;
  CScanHold c(cscan_new(curr_mem(), thd()->db_id, get_sys_table(0, "SYS_TABLES"), nullptr, nullptr, false));
  if (!c->begin()) return ids;
  while (c->next()) {
    if (get_field_i4(c.get(), col) != id) continue;
    if (get_field_i4(c.get(), "TEMP_TYPE") != 0) continue;
    ids.push_back(get_field_i4(c.get(), "TABLE_ID"));
  }
  return ids;
}

void backup_tables(BackupStmt *stmt, const std::string &os, int kind, const std::vector<int32_t> &ids,
                   const char *what) {
  BackupInfo info(1, kind, stmt->path);
  info.total = static_cast<int64_t>(ids.size());
  DumpOut out;
  backup_create_dump(out, os, stmt->path, stmt);
  out.bf->entry_begin(DUMP_USER_TABLES);
  out.bf->entry_end();
  reg_sys_trace("BACKUP", "backup %s %s to %s start", what, stmt->object, stmt->path);
  for (int32_t id : ids) {
    Table *t = open_table(thd()->db_id, id, LOCK_IS);
    if (t != nullptr && !t->is_sys && t->temp_type == 0) backup_export_table(out.bf, t, &info);
    info.done++;
  }
  bf_commit(out.bf, key_of(stmt), key_len_of(stmt));
  reg_sys_trace("BACKUP", "backup %s %s finish", what, stmt->object);
}

void backup_schema(BackupStmt *stmt, const std::string &os) {
  const int sid = get_schema_id(thd()->db_id, stmt->object);
  if (sid < 1) zp_raise(ZP_ERROR, SCHEMA_NOT_EXIST, stmt->object);
  backup_tables(stmt, os, BACKUP_SCHEMA, table_ids_where("SCHEMA_ID", sid), "schema");
}

void backup_user(BackupStmt *stmt, const std::string &os) {
  const int uid = get_user_id(thd()->db_id, stmt->object);
  if (uid < 1) zp_raise(ZP_ERROR, ERR_USER_NO_EXIST, stmt->object);
  backup_tables(stmt, os, BACKUP_USER, table_ids_where("USER_ID", uid), "user");
}

void sys_restores_rows(MemCtx *ctx, XVector<SRow *> &rows) {
  CurrMemScope in(ctx);
  std::lock_guard<std::mutex> g(backup_info_lock);
  for (const BackupInfo *b : backup_info_list) {
    SRowCells<7> c;
    c.i4(0, b->node);
    c.i4(1, b->operation);
    c.i4(2, b->kind);
    c.text(3, b->path.c_str());
    c.i8(4, __atomic_load_n(&b->done, __ATOMIC_RELAXED));
    c.i8(5, __atomic_load_n(&b->rows, __ATOMIC_RELAXED));
    c.i8(6, b->start_us);
    c.emit(rows);
  }
}

}  // namespace

std::string backup_schema_name(int db, int schema_id) {
  char *s = get_schema_name(db, schema_id);
  std::string out = s != nullptr ? s : "";
  if (s != nullptr) mc_free(s);
  return out;
}

// Contract: one table entry "schema.table" (see dump_format.h), rows read
// through the backup's transaction; returns the rows written.
int64_t backup_export_table(SimpleBackupFile *bf, Table *t, BackupInfo *info) {
  const std::string entry = backup_schema_name(t->db_id, t->schema_id) + "." + backup_utf8(t->name);
  bf->to_entry_end();
  bf->entry_begin(entry.c_str());
  const CharSet *cs = str_db_cset();
  const char *cs_name = cs != nullptr && cs->charset_name != nullptr ? cs->charset_name : "utf8";
  dump_put_stext(bf, cs_name, std::strlen(cs_name));
  char *ddl = table2sql(t, true, false);
  dump_put_stext(bf, ddl, std::strlen(ddl));
  mc_free(ddl);
  int64_t rows = 0;
  if (t->table_type == TAB_HEAP || t->table_type == TAB_IOT) {
    ddl_each_row(t, {}, [&](Record *rec) {
      dump_put_row(bf, t, rec);
      rows++;
      if (info != nullptr) info->rows++;
    });
  }
  const char zero[8] = {};
  bf->write_file(zero, 8);
  int count = 0;
  char *idx = index2sql(t, true, count);
  const int32_t c = idx != nullptr ? count : 0;
  char cb[4] = {static_cast<char>(c), static_cast<char>(c >> 8), static_cast<char>(c >> 16),
                static_cast<char>(c >> 24)};
  bf->write_file(cb, 4);
  if (idx != nullptr) {
    if (c > 0) dump_put_stext(bf, idx, std::strlen(idx));
    mc_free(idx);
  }
  bf->entry_end();
  reg_sys_trace("BACKUP", "    export table %s rows %ld", entry.c_str(), static_cast<long>(rows));
  dump_send_msg("backup table " + dump_pad63(entry) + " data rows " + std::to_string(rows) + " success");
  return rows;
}

// A new dump under the temporary name beside os.
void backup_create_dump(DumpOut &out, const std::string &os, const std::string &db_path, const BackupStmt *stmt) {
  out.bf = bf_create(os.c_str());
  if (out.bf == nullptr) zp_raise(ZP_ERROR, kErrCreate, db_path.c_str());
  dump_write_header(out.bf);
  dump_write_attr(out.bf, stmt->encryptor, stmt->compress);
}

BackupInfo::BackupInfo(int32_t op, int32_t k, const std::string &p)
    : node(static_cast<int16_t>(my_node_id)), operation(op), kind(k), path(p), start_us(sys_time_us) {
  std::lock_guard<std::mutex> g(backup_info_lock);
  backup_info_list.push_back(this);
}

BackupInfo::~BackupInfo() {
  std::lock_guard<std::mutex> g(backup_info_lock);
  for (size_t i = 0; i < backup_info_list.size(); i++)
    if (backup_info_list[i] == this) {
      backup_info_list.erase(backup_info_list.begin() + static_cast<long>(i));
      break;
    }
}

void do_backup(BackupStmt *stmt) {
  Thd *t = thd();
  if (t->trig_depth != 0) zp_raise(ZP_ERROR, ERR_TRIG_NO_DDL);
  if (stmt->path == nullptr || stmt->path[0] == 0) zp_raise(ZP_ERROR, kErrNoPath);
  if (stmt->backup_kind < BACKUP_SYSTEM || stmt->backup_kind > BACKUP_TABLE) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  const bool tree = stmt->all_nodes && stmt->backup_kind != BACKUP_SYSTEM;
  const std::string os = dump_os_path(stmt->path);
  const size_t pw = stmt->encryptor != nullptr ? std::strlen(stmt->encryptor) : 0;
  if (pw > 0 && pw < kMinPassword) zp_raise(ZP_ERROR, ERR_BAD_ARGS);
  TransCtl *c = t->curr_trans;
  if (c == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  commit_trans_dropping(c);
  begin_snapshot_trans();
  try {
    if (tree) {
      backup_allnode(stmt);
    } else {
      switch (stmt->backup_kind) {
      case BACKUP_TABLE: backup_table(stmt, os); break;
      case BACKUP_SCHEMA: backup_schema(stmt, os); break;
      case BACKUP_DATABASE: backup_database(stmt, os); break;
      case BACKUP_SYSTEM: do_backup_sys(stmt); break;
      default: backup_user(stmt, os); break;
      }
    }
  } catch (ZPEx &) {
    ThdErrSave failed(t);
    if (failed.level <= 3) {
      try {
        tx_model->rollback_trans(t->curr_trans);
        tx_model->begin_trans(false);
      } catch (ZPEx &) {
      }
    }
    clear_delay_gstores();
    failed.restore(t);
    zp_raise0();
  }
  commit_trans_dropping(t->curr_trans);
  tx_model->begin_trans(false);
}

void init_backup() {
  backup_stmt_hook = [](Node *n) { do_backup(reinterpret_cast<BackupStmt *>(n)); };
  restores_rows_hook = sys_restores_rows;
}
