// RESTORE DATABASE from one dump file; see restore_db.h.
#include "services/restore_db.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "catalog/auth_iface.h"
#include "catalog/cata_objs.h"
#include "catalog/cata_reg.h"
#include "catalog/cscan.h"
#include "catalog/dbreg.h"
#include "catalog/idx_rows.h"
#include "catalog/index.h"
#include "catalog/systab.h"
#include "catalog/tab_open.h"
#include "catalog/tab_rownum.h"
#include "catalog/tab_stats.h"
#include "catalog/table.h"
#include "catalog/table_row.h"
#include "catalog/lob_cells.h"
#include "frame/error.h"
#include "frame/logfile.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "parser/gram_backup.h"
#include "security/audit.h"
#include "services/bulk_stores.h"
#include "services/dump_format.h"
#include "services/table_import.h"
#include "sql/ddl_partis.h"
#include "storage/backup_file.h"
#include "storage/gstore_ops.h"
#include "storage/record.h"
#include "txn/chkpt.h"
#include "services/job/job_catalog.h"
#include "txn/commit_drops.h"
#include "txn/trans_model.h"
#include "txn/transctl.h"
#include "types/zpvar.h"

// What the catalog rows of one restore tell about a table.
struct DbRestoreTabFacts {
  int32_t copies = 1;
  int32_t encry = 0;
  int32_t kind = 0;  // TABLE_TYPE
};

// The state of one database restore.
struct DbRestore {
  int db = 0;
  std::unordered_map<int32_t, DbRestoreTabFacts> tables;  // by TABLE_ID
  std::unordered_map<int32_t, int32_t> index_tab;          // INDEX_ID -> TABLE_ID (the index map)
  std::vector<int32_t> table_ids;                          // user tables, in dump order
  std::vector<std::string> sealed_links;                   // links restored with a password
};

namespace {

constexpr int kErrDamaged = 822;        // "备份数据含有错误(%s)"
constexpr int kErrNotEmpty = 1234;      // "不能在非空库执行库级恢复"
constexpr int64_t kRowBufStart = 65536;
constexpr int64_t kMaxRow = int64_t{1} << 31;
// Catalog table positions the restore treats by kind.
enum : int {
  K_DATABASES = 0, K_SCHEMAS = 1, K_USERS = 2, K_ROLE_MEMBERS = 3, K_ACLS = 4, K_OBJECTS = 5, K_TABLES = 6,
  K_PARTIS = 7, K_LOBS = 10, K_INDEXES = 12, K_IDX_PARTIS = 13, K_PACKAGES = 18, K_DBLINKS = 27,
  K_SNAPSRCS = 24, K_STO_ZONES = 36,
};
// Store kinds of ddl_new_gstore: rows (tables, partitions, indexes), LOBs.
constexpr int kStoreRows = 0, kStoreLob = 2;

Thd *thd() { return curr_thd(); }

bool ascii_eq(const char *a, const char *b) {
  for (;; a++, b++) {
    unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
    if (x != y) return false;
    if (x == 0) return true;
  }
}

// ---- cells of a decoded catalog row ---------------------------------------------

ZPVar *cell(Record *rec, Table *t, const char *name) {
  const int i = cata_col_no(t, name);
  if (i < 0) zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
  return &rec->cols[i];
}

int64_t cell_int(Record *rec, Table *t, const char *name) {
  const ZPVar *v = cell(rec, t, name);
  if (var_is_null(v)) return 0;
  const char *p = var_data(v);
  switch (v->len) {
    case 1: return static_cast<int8_t>(p[0]);
    case 2: { int16_t x; std::memcpy(&x, p, 2); return x; }
    case 4: { int32_t x; std::memcpy(&x, p, 4); return x; }
    case 8: { int64_t x; std::memcpy(&x, p, 8); return x; }
    default: return 0;
  }
}

bool cell_bool(Record *rec, Table *t, const char *name) { return cell_int(rec, t, name) != 0; }

std::string cell_text(Record *rec, Table *t, const char *name) {
  const ZPVar *v = cell(rec, t, name);
  if (var_is_null(v)) return "";
  return std::string(var_data(v), static_cast<size_t>(v->len));
}

using TabFacts = DbRestoreTabFacts;
using SysRestore = DbRestore;

uint64_t obj_key(int db, int32_t table_id) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(db)) << 32) | static_cast<uint32_t>(table_id);
}

uint32_t new_store(const SysRestore &r, int32_t table_id, int kind) {
  auto it = r.tables.find(table_id);
  const TabFacts f = it != r.tables.end() ? it->second : TabFacts{};
  return ddl_new_gstore(obj_key(r.db, table_id), f.copies > 0 ? f.copies : 1, kind, f.encry, 0);
}

// Every non-zero 4-byte store number of the column replaced by a new store
// of the table; a single number stays an integer cell.
void renew_stores(Record *rec, Table *st, const char *col, const SysRestore &r, int32_t table_id, int kind) {
  ZPVar *v = cell(rec, st, col);
  if (var_is_null(v) || v->len <= 0 || v->len % 4 != 0) return;
  std::vector<uint32_t> nos(static_cast<size_t>(v->len / 4));
  std::memcpy(nos.data(), var_data(v), static_cast<size_t>(v->len));
  for (uint32_t &n : nos)
    if (n != 0) n = new_store(r, table_id, kind);
  if (nos.size() == 1)
    set_field_i4(rec, st, col, static_cast<int>(nos[0]));
  else
    set_field_data(rec, st, col, nos.data(), static_cast<int>(4 * nos.size()));
}

// Contract: the current database's SYS_DATABASES row takes the id counters
// of the dump's row where they are higher, so that no new object, user or
// package id meets a restored one.
void take_counters(Record *src, Table *st, int db) {
  ZPVar key = cata_int_key(db);
  CScanHold s(cscan_new(curr_mem(), -1, st, "DB_ID", &key, true));
  if (!s->begin() || !s->next()) zp_raise(ZP_ERROR, ERR_DB_NO_EXIST, "");
  Record *rec = make_record(curr_mem(), st->field_num);
  for (const char *col : {"MAX_PACK_ID", "MAX_OBJ_ID", "MAX_USER_ID"}) {
    const int64_t have = get_field_i4(s.get(), col), want = cell_int(src, st, col);
    set_field_i4(rec, st, col, static_cast<int>(want > have ? want : have));
  }
  s->update(rec);
  mc_free(rec);
}

// Contract: whether the row of catalog table k is left out, and the changes
// a row that goes in needs (new stores, the index map, indexes not valid);
// 364 for an object whose id and kind the database has already.
bool skip_or_fix(int k, Record *rec, Table *st, SysRestore &r) {
  switch (k) {
    case K_SCHEMAS: return cell_int(rec, st, "SCHEMA_ID") <= 10;
    case K_USERS:
    case K_ROLE_MEMBERS: return cell_int(rec, st, "USER_ID") <= 10;
    case K_ACLS:
      // The built-in grants of the built-in users and roles are the
      // database's own; a grant a user made to one of them (PUBLIC above
      // all) is restored.
      return cell_int(rec, st, "GRANTEE_ID") <= 10 && cell_bool(rec, st, "IS_SYS");
    case K_OBJECTS: {
      if (cell_bool(rec, st, "IS_SYS")) return true;
      const ObjInfo o = get_obj_info(r.db, static_cast<int>(cell_int(rec, st, "OBJ_ID")));
      if (o.obj_type != 0 && o.obj_type == cell_int(rec, st, "OBJ_TYPE"))
        zp_raise(ZP_ERROR, ERR_OBJ_SAME_NAME, obj_type_name(o.obj_type), o.name != nullptr ? o.name : "");
      return false;
    }
    case K_TABLES: {
      // A table the server made itself (the result tables of the audit)
      // comes back too: its SYS_OBJECTS row and its columns are restored
      // whatever its IS_SYS, and without this row the name would be taken
      // by an object no one can open or make again. Its rows are not in
      // the dump: it starts empty.
      const int32_t id = static_cast<int32_t>(cell_int(rec, st, "TABLE_ID"));
      TabFacts f;
      f.copies = static_cast<int32_t>(cell_int(rec, st, "COPY_NUM"));
      f.encry = static_cast<int32_t>(cell_int(rec, st, "ENCRY_ID"));
      f.kind = static_cast<int32_t>(cell_int(rec, st, "TABLE_TYPE"));
      r.tables[id] = f;
      if (cell_int(rec, st, "TEMP_TYPE") == 0) r.table_ids.push_back(id);
      if (cell_int(rec, st, "PARTI_TYPE") == 0) renew_stores(rec, st, "GSTO_NO", r, id, kStoreRows);
      return false;
    }
    case K_PARTIS:
      renew_stores(rec, st, "GSTO_NOS", r, static_cast<int32_t>(cell_int(rec, st, "TABLE_ID")), kStoreRows);
      return false;
    case K_LOBS:
      renew_stores(rec, st, "LOB_GSTOS", r, static_cast<int32_t>(cell_int(rec, st, "TABLE_ID")), kStoreLob);
      return false;
    case K_INDEXES: {
      const int32_t tid = static_cast<int32_t>(cell_int(rec, st, "TABLE_ID"));
      r.index_tab[static_cast<int32_t>(cell_int(rec, st, "INDEX_ID"))] = tid;
      if (cell_int(rec, st, "PARTI_TYPE") == 0) renew_stores(rec, st, "GSTO_NO", r, tid, kStoreRows);
      // An index-organised table's rows go in through its indexes, which
      // stay valid; the others' indexes are empty until rebuilt.
      auto it = r.tables.find(tid);
      if (it == r.tables.end() || it->second.kind != TAB_IOT) set_field_i1(rec, st, "VALID", 0);
      return false;
    }
    case K_IDX_PARTIS: {
      auto it = r.index_tab.find(static_cast<int32_t>(cell_int(rec, st, "INDEX_ID")));
      if (it == r.index_tab.end() || it->second == 0) {
        std::printf("not find idx's tab_id\r\n");
        std::fflush(stdout);
        return false;
      }
      renew_stores(rec, st, "GSTO_NOS", r, it->second, kStoreRows);
      return false;
    }
    case K_PACKAGES: return cell_bool(rec, st, "IS_SYS");
    case K_DBLINKS:
      // The password stays sealed under the key of the server that made
      // the dump: another home cannot open it.
      if (!var_is_null(cell(rec, st, "PASSWORD"))) r.sealed_links.push_back(cell_text(rec, st, "DBLK_NAME"));
      return false;
    default: return false;
  }
}

// Contract: the data of a "$SYS_TABLES" entry (the dump positioned at its
// start) into the catalog of the current database, in the restore's
// transaction: every row but the left-out ones gets the current database's
// DB_ID and is inserted; SYS_DATABASES only lends its id counters.
void restore_sys_tables(SimpleBackupFile *bf, SysRestore &r) {
  std::vector<char> buf(static_cast<size_t>(kRowBufStart));
  for (int k = 0; k < SYS_STORED_TAB_NUM; k++) {
    if (k == K_SNAPSRCS || k == K_STO_ZONES) continue;
    Table *st = sys_tables[k];
    if (st == nullptr) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, sys_tab_defs[k].name);
    const int32_t tag = dump_get_i32(bf);
    const int32_t count = dump_get_i32(bf);
    // The tables come in their fixed order: another one here means the
    // entry is not what this reader knows.
    if (count < 0 || tag != k) zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
    Record *rec = make_record(curr_mem(), st->field_num);
    rec->col_num = static_cast<int16_t>(st->field_num);
    for (int32_t i = 0; i < count; i++) {
      const int64_t len = dump_get_i64(bf);
      if (len == 0) break;
      if (len < 0 || len >= kMaxRow) zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
      if (len + 8 > static_cast<int64_t>(buf.size())) buf.resize(static_cast<size_t>(len + 8));
      if (bf->read_file(buf.data(), len) != len) zp_raise(ZP_ERROR, kErrDamaged, DUMP_SYS_TABLES);
      buf[static_cast<size_t>(len)] = 0;
      // Catalog values are copied as the catalog stores them: no character
      // set conversion.
      dump_row_to_record(st, buf.data(), len, rec, nullptr);
      if (k == K_DATABASES) {
        take_counters(rec, st, r.db);
        continue;
      }
      if (skip_or_fix(k, rec, st, r)) continue;
      set_field_i4(rec, st, "DB_ID", r.db);
      insert_table_row(st, rec, 0);
    }
    mc_free(rec);
  }
}

// One table entry of a database dump: the table the catalog rows made is
// filled (made from its CREATE TABLE text when they did not make it).
void restore_db_table(SimpleBackupFile *bf, const std::string &entry, SysRestore &r) {
  const size_t dot = entry.find('.');
  if (dot == std::string::npos) return;
  const std::string schema = entry.substr(0, dot), table = entry.substr(dot + 1);
  if (table.find('.') != std::string::npos) zp_raise(ZP_ERROR, OBJ_NAME_ERR, schema.c_str());
  if (schema.size() >= 128 || table.size() >= 128) zp_raise(ZP_ERROR, NAME_TOO_LONG, 128);
  const CharSet *cs = restore_dump_charset(dump_get_stext(bf));
  const std::string ddl = dump_get_stext(bf);
  const std::string full = schema + "." + table;
  Table *t = open_table(r.db, full.c_str(), LOCK_X, -1);
  if (t == nullptr) {
    t = restore_create_table(ddl, schema, table);
    r.table_ids.push_back(t->obj_id);
  }
  // Only heap and index-organised tables have rows in a dump.
  if (t->table_type != TAB_HEAP && t->table_type != TAB_IOT) {
    if (dump_get_i64(bf) != 0) zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
    return;
  }
  int64_t skipped = 0;
  std::unique_ptr<ThdErrSave> first_err;
  const int64_t rows = restore_import_rows(bf, t, cs, entry, &skipped, &first_err);
  if (skipped > 0 && first_err != nullptr) {
    // The client learns that rows are missing: the first refusal and the
    // count, then the thread's error slot is clear again.
    first_err->restore(thd());
    dump_send_warning(entry + ", " + std::to_string(skipped) + " rows skipped");
    thd()->err_level = 0;
    thd()->err_no = 0;
  }
  const int64_t n = get_table_row_num(t, false, true);
  compute_field_repeat(t);
  if (n > 0) t->record_num = n;
  reg_sys_trace("RESTORE", "import table %s data row %ld", entry.c_str(), static_cast<long>(rows));
  dump_send_msg("restore table " + dump_pad63(entry) + " data rows " + std::to_string(rows - skipped) + " success");
}

// Contract: every index of the restored heap tables built from the
// table's rows into new stores (services/bulk_stores.h), marked valid and
// committed, one table a transaction: a failure or a crash leaves the
// tables not yet done with their indexes not valid, the rows whole. A
// checkpoint at the end. Index-organised tables keep their indexes as the
// rows built them.
void restore_db_reindex(const SysRestore &r) {
  reg_sys_trace("RESTORE", "rebuild all tables indexes");
  for (int32_t id : r.table_ids) {
    Table *t = open_table(r.db, id, LOCK_X);
    if (t == nullptr || t->table_type != TAB_HEAP || t->indexes == nullptr) continue;
    const std::string tname = t->name != nullptr ? t->name : "";
    reg_sys_trace("RESTORE", "rebuild index of %s", tname.c_str());
    t = bulk_rebuild_indexes(t);
    std::vector<std::string> names;
    foreach_cell(c, t->indexes) {
      auto *x = static_cast<Index *>(lfirst(c));
      set_index_valid(r.db, static_cast<int>(x->index_id), IDX_VALID);
      names.emplace_back(x->index_name != nullptr ? x->index_name : "");
    }
    commit_trans_dropping(thd()->curr_trans);
    tx_model->begin_trans(false);
    for (const std::string &n : names) restore_send_index_step("Reindex", tname, n);
  }
  sys_checkpoint();
}

// After a failed restore: the definitions opened over the rows rolled back
// leave the caches, the stores made for them go, the users are read again.
void forget_restored(const SysRestore &r, size_t mark) {
  ddl_gstores_drop_from(mark);
  for (int32_t id : r.table_ids) {
    ZPDBObj *o = cache_get_obj(r.db, id);
    if (o != nullptr && o->obj_type == OBJ_TABLE) close_table(static_cast<Table *>(o), 1);
  }
  close_all_objs(r.db);
  load_sys_auths(r.db);
}

}  // namespace

bool is_empty_database() {
  const int db = thd()->db_id;
  for (int k = 1; k < SYS_STORED_TAB_NUM; k++) {
    if (k == K_SNAPSRCS || k == K_STO_ZONES) continue;
    Table *st = sys_tables[k];
    if (st == nullptr) continue;
    const char *id_col = k == K_SCHEMAS ? "SCHEMA_ID"
                         : k == K_USERS ? "USER_ID"
                         : k == K_ROLE_MEMBERS ? "ROLE_ID"
                         : k == K_ACLS ? "GRANTEE_ID"
                                       : nullptr;
    CScanHold c(cscan_new(curr_mem(), db, st, nullptr, nullptr, false));
    if (!c->begin()) continue;
    while (c->next()) {
      if (id_col == nullptr) return false;
      const int32_t id = get_field_i4(c.get(), id_col);
      if (id > 100 || id == -1) return false;
    }
  }
  return true;
}

void restore_db_sys_entry(DbRestore &r, SimpleBackupFile *bf) { restore_sys_tables(bf, r); }

void restore_db_note_table(DbRestore &r, int32_t table_id) {
  for (int32_t id : r.table_ids)
    if (id == table_id) return;
  r.table_ids.push_back(table_id);
}

void restore_database_run(ImportStmt *stmt, const std::function<void(DbRestore &)> &body) {
  Thd *t = thd();
  SysRestore r;
  r.db = t->db_id;
  DBInfo info{};
  if (!get_db_info(r.db, info)) zp_raise(ZP_ERROR, ERR_DB_NO_EXIST, "");
  if (!is_empty_database()) zp_raise(ZP_ERROR, kErrNotEmpty);
  const size_t mark = ddl_gstores_mark();
  try {
    body(r);
    commit_trans_dropping(t->curr_trans);
  } catch (ZPEx &) {
    ThdErrSave failed(t);
    if (failed.level <= 3) {
      try {
        tx_model->rollback_trans(t->curr_trans);
        tx_model->begin_trans(false);
        forget_restored(r, mark);
      } catch (ZPEx &) {
      }
    }
    clear_delay_gstores();
    failed.restore(t);
    zp_raise0();
  }
  ddl_gstores_keep_from(mark);
  tx_model->begin_trans(false);
  load_sys_auths(r.db);
  // The audit definitions read before the restore (the restore statement's
  // own look-up among them) give way to the restored ones.
  load_all_audits(r.db);
  // The restored jobs run from now on, as those created here do.
  load_jobs(r.db);
  for (const std::string &link : r.sealed_links)
    dump_send_msg("database link " + link + " restored: its password is sealed by the server that made the dump; "
                  "give it again on another home");
  sys_checkpoint();
  if (stmt->reindex) restore_db_reindex(r);
  reg_sys_event("RESTORE", info.name, "", "database %s restore complete", info.name);
}

void restore_database(ImportStmt *stmt) {
  restore_database_run(stmt, [stmt](DbRestore &r) {
    DumpReader d;
    dump_open_read(d, stmt->path, stmt->encryptor);
    bool catalog_done = false;
    for (const char *n = d.bf->next_entry(); n != nullptr; n = d.bf->next_entry()) {
      const std::string entry = n;
      if (ascii_eq(n, DUMP_SYS_TABLES)) {
        if (catalog_done) zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
        restore_sys_tables(d.bf, r);
        catalog_done = true;
        continue;
      }
      if (entry.empty() || entry[0] == '$' || ascii_eq(n, DUMP_ATTR_ENTRY)) continue;
      restore_db_table(d.bf, entry, r);
    }
  });
}
