// RESTORE from a dump file; see restore.h.
#include "services/restore.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "catalog/auth_iface.h"
#include "catalog/lob_cells.h"
#include "catalog/schema.h"
#include "catalog/tab_open.h"
#include "catalog/tab_rownum.h"
#include "catalog/tab_stats.h"
#include "catalog/table.h"
#include "catalog/table_row.h"
#include "charset/charset.h"
#include "frame/error.h"
#include "frame/logfile.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "parser/gram_backup.h"
#include "parser/gram_index.h"
#include "parser/gram_table.h"
#include "parser/nodes.h"
#include "parser/parse.h"
#include "services/bulk_stores.h"
#include "services/dump_format.h"
#include "services/sysrestore.h"
#include "services/restore_allnode.h"
#include "services/restore_db.h"
#include "services/table_import.h"
#include "sql/ddl_bracket.h"
#include "sql/ddl_create_index.h"
#include "sql/ddl_create_table.h"
#include "sql/ddl_partis.h"
#include "sql/ddl_text.h"
#include "sql/dispatch.h"
#include "storage/backup_file.h"
#include "storage/gstore_ops.h"
#include "storage/record.h"
#include "txn/chkpt.h"
#include "txn/commit_drops.h"
#include "txn/trans_model.h"
#include "txn/transctl.h"
#include "types/string/char_type.h"

namespace {

constexpr int kActRestore = 42;
// The audit of a table restore: class, object kind.
constexpr int kAuditTable = 6, kAuditObjTable = 5;
constexpr int kErrDamaged = 822;
constexpr int kErrNoEntry = 1176;     // "文件中无对象 %s 的备份实体"
constexpr int kErrNoSchema = 1396;    // "需恢复的模式不存在"
constexpr int64_t kRowBufStart = 65536;
constexpr int64_t kMaxRow = int64_t{1} << 31;

Thd *thd() { return curr_thd(); }

bool name_eq(const std::string &a, const std::string &b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace

std::string restore_quoted(const std::string &name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

namespace {

}  // namespace

void restore_send_index_step(const char *label, const std::string &table, const std::string &index) {
  std::string joined = table + "." + index;
  if (joined.size() <= 63) joined.append(63 - joined.size(), '-');
  dump_send_msg(std::string(label) + " " + joined + " success.");
}

// A name "table" or "schema.table" split; the current schema's name when no
// schema is written. 279 for a second full stop, 305 for a part of 128
// bytes or more.
void restore_split_name(const std::string &name, std::string *schema, std::string *table) {
  const size_t dot = name.find('.');
  if (dot == std::string::npos) {
    char *s = get_schema_name(thd()->db_id, thd()->schema_id);
    *schema = s != nullptr ? s : "";
    if (s != nullptr) mc_free(s);
    *table = name;
  } else {
    *schema = name.substr(0, dot);
    *table = name.substr(dot + 1);
    if (table->find('.') != std::string::npos) zp_raise(ZP_ERROR, OBJ_NAME_ERR, schema->c_str());
  }
  if (schema->size() >= 128 || table->size() >= 128) zp_raise(ZP_ERROR, NAME_TOO_LONG, 128);
}

namespace {

void split_name(const std::string &name, std::string *schema, std::string *table) {
  restore_split_name(name, schema, table);
}

// The single statement of a text the dump gave, or 71.
Node *only_stmt(const char *text, int tag) {
  List *stmts = parse_str(text, 0, 0);
  if (stmts == nullptr || length(stmts) != 1) zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
  Node *n = static_cast<Node *>(lfirst(stmts));
  if (n == nullptr || n->tag != tag) zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
  return n;
}

}  // namespace

Table *restore_create_table(const std::string &ddl, const std::string &schema, const std::string &table) {
  char *text = ddl_fill_table_name(ddl.c_str(), (restore_quoted(schema) + "." + restore_quoted(table)).c_str());
  if (text == nullptr) zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
  const std::string full = schema + "." + table;
  auto *cs = reinterpret_cast<CreateTabStmt *>(only_stmt(text, T_CreateTabStmt));
  if (cs->table == nullptr || full != cs->table || cs->temp_kind != 0) zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
  do_create_table(cs);
  mc_free(text);
  Table *t = open_table(thd()->db_id, full.c_str(), LOCK_X, -1);
  if (t == nullptr) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, full.c_str());
  return t;
}

// The index texts of an entry: each statement must be one CREATE INDEX on
// schema.table; they are made in the restore's transaction.
int restore_create_indexes(const std::string &text, const std::string &schema, const std::string &table) {
  if (text.empty()) return 0;
  char *filled = ddl_fill_index_table(text.c_str(), schema.c_str(), table.c_str());
  const std::string full = schema + "." + table;
  int made = 0;
  for (const char *p = filled; *p != 0;) {
    const char *nl = std::strchr(p, '\n');
    if (nl == nullptr) break;  // a last piece without a newline is no statement
    const std::string line(p, static_cast<size_t>(nl - p));
    p = nl + 1;
    auto *is = reinterpret_cast<IndexStmt *>(only_stmt(line.c_str(), T_IndexStmt));
    if (is->table == nullptr || full != is->table) zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
    // The table is the restore's own (created in its transaction, which
    // holds it), so the check that the transaction does not use it is not
    // made; the rest is CREATE INDEX's own.
    const size_t mark = ddl_stmt_begin();
    try {
      create_index(is, false);
    } catch (const ZPEx &e) {
      if (e.level <= ZP_ERROR) ddl_stmt_failed(mark);
      throw;
    }
    ddl_stmt_done(mark);
    made++;
    const std::string label = std::to_string(made);
    restore_send_index_step("Create index", table, label);
    reg_sys_trace("RESTORE", "Import table %s create index %s done.", table.c_str(), label.c_str());
  }
  mc_free(filled);
  return made;
}

namespace {

int create_indexes_from(const std::string &text, const std::string &schema, const std::string &table) {
  return restore_create_indexes(text, schema, table);
}

}  // namespace

int64_t restore_import_rows(SimpleBackupFile *bf, Table *t, const CharSet *cs, const std::string &entry,
                            int64_t *skipped, std::unique_ptr<ThdErrSave> *first_err) {
  MemCtx *ctx = curr_mem();
  std::vector<char> buf(static_cast<size_t>(kRowBufStart));
  Record *rec = make_record(ctx, t->field_num);
  rec->col_num = static_cast<int16_t>(t->field_num);
  TableImport *imp = nullptr;
  if (t->table_type == TAB_IOT)
    imp = new_import<TableImport2>(ctx, t);
  else
    imp = new_import<TableImport3>(ctx, t);
  int64_t rows = 0;
  try {
    for (;;) {
      const int64_t len = dump_get_i64(bf);
      if (len == 0) break;
      if (len < 0 || len >= kMaxRow) zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
      if (len + 8 > static_cast<int64_t>(buf.size())) buf.resize(static_cast<size_t>(len + 8));
      if (bf->read_file(buf.data(), len) != len) zp_raise(ZP_ERROR, kErrDamaged, entry.c_str());
      buf[static_cast<size_t>(len)] = 0;
      rows++;
      try {
        dump_row_to_record(t, buf.data(), len, rec, cs);
        check_insert_record(t, rec);
      } catch (ZPEx &e) {
        if (skipped == nullptr || e.level > ZP_ERROR) throw;
        reg_sys_trace("RESTORE", "import table %s data row %ld exception", entry.c_str(), static_cast<long>(rows));
        if (*skipped == 0) *first_err = std::make_unique<ThdErrSave>(curr_thd());
        (*skipped)++;
        curr_thd()->err_level = 0;
        curr_thd()->err_no = 0;
        continue;
      }
      try_insert_blob(t, rec, 2);
      imp->insert(rec);
    }
    imp->flush();
  } catch (...) {
    release_import(imp);
    throw;
  }
  release_import(imp);
  return rows;
}

namespace {

// The index part of the entry named entry: the entry is read through its
// rows to it, then positioned again at its rows (the cipher and staging
// restart with the entry), so that the indexes exist before the rows go in.
std::string read_index_part(SimpleBackupFile *bf, const std::string &entry) {
  std::vector<char> skip(65536);
  for (;;) {
    int64_t len = dump_get_i64(bf);
    if (len == 0) break;
    if (len < 0 || len >= kMaxRow) zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
    while (len > 0) {
      const int64_t want = len < static_cast<int64_t>(skip.size()) ? len : static_cast<int64_t>(skip.size());
      if (bf->read_file(skip.data(), want) != want) zp_raise(ZP_ERROR, kErrDamaged, entry.c_str());
      len -= want;
    }
  }
  const int32_t count = dump_get_i32(bf);
  std::string idx;
  if (count != 0) idx = dump_get_stext(bf);
  if (!bf->to_entry(entry.c_str())) zp_raise(ZP_ERROR, kErrNoEntry, entry.c_str());
  dump_get_stext(bf);
  dump_get_stext(bf);
  return idx;
}

// Contract: the rest of one table entry (positioned at its rows) restored
// into t, just created as schema.table: its indexes created, rows
// imported, every index built over them, row count kept; the rows read.
int64_t restore_entry(SimpleBackupFile *bf, const std::string &entry, Table *t, const CharSet *cs,
                      const std::string &schema, const std::string &table) {
  const std::string idx = read_index_part(bf, entry);
  create_indexes_from(idx, schema, table);
  t = open_table(thd()->db_id, (schema + "." + table).c_str(), LOCK_X, -1);
  if (t == nullptr) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, (schema + "." + table).c_str());
  const int64_t rows = restore_import_rows(bf, t, cs, bf->entry_name() ? bf->entry_name() : "", nullptr, nullptr);
  if (t->table_type != TAB_IOT && t->indexes != nullptr) {
    t = bulk_rebuild_indexes(t);
    foreach_cell(c, t->indexes) {
      auto *x = static_cast<Index *>(lfirst(c));
      restore_send_index_step("Reindex", table, x->index_name != nullptr ? x->index_name : "");
    }
  }
  const int64_t n = get_table_row_num(t, false, true);
  compute_field_repeat(t);
  if (n > 0) t->record_num = n;
  reg_sys_trace("RESTORE", "import table %s data row %ld", entry.c_str(), static_cast<long>(rows));
  dump_send_msg("restore table " + dump_pad63(entry) + " data rows " + std::to_string(rows) + " success");
  return rows;
}

}  // namespace

const CharSet *restore_dump_charset(const std::string &name) {
  const CharSet *cs = load_charset(name.c_str());
  return cs != nullptr ? cs : str_db_cset();
}

namespace {

void restore_table(ImportStmt *stmt) {
  DumpReader r;
  dump_open_read(r, stmt->path, stmt->encryptor);
  std::string schema, table;
  split_name(stmt->object != nullptr ? stmt->object : "", &schema, &table);
  const std::string entry = stmt->object != nullptr && std::strchr(stmt->object, '.') != nullptr
                                ? std::string(stmt->object)
                                : schema + "." + table;
  std::string to_schema = schema, to_table = table;
  if (stmt->rename_to != nullptr) split_name(stmt->rename_to, &to_schema, &to_table);
  if (!r.bf->to_entry(entry.c_str())) zp_raise(ZP_ERROR, kErrNoEntry, entry.c_str());
  const CharSet *cs = restore_dump_charset(dump_get_stext(r.bf));
  const std::string ddl = dump_get_stext(r.bf);
  Table *made = restore_create_table(ddl, to_schema, to_table);
  ddl_audit(kAuditTable, made->db_id, made->obj_id, made->schema_id, made->obj_id, to_table.c_str(), kAuditObjTable,
            kActRestore);
  restore_entry(r.bf, entry, made, cs, to_schema, to_table);
}

// Contract: every table entry of the dump (of the statement's schema for
// RESTORE SCHEMA), schemas created as needed; a table whose CREATE TABLE
// fails is told to the client and passed over, its statement's work rolled
// back alone. 1396 when no table entry was met.
void restore_schemas(ImportStmt *stmt) {
  DumpReader r;
  dump_open_read(r, stmt->path, stmt->encryptor);
  int handled = 0;
  for (const char *n = r.bf->next_entry(); n != nullptr; n = r.bf->next_entry()) {
    const std::string entry = n;
    if (entry.empty() || entry[0] == '$' || name_eq(entry, DUMP_ATTR_ENTRY)) continue;
    const size_t dot = entry.find('.');
    if (dot == std::string::npos) continue;
    std::string schema = entry.substr(0, dot), table = entry.substr(dot + 1);
    if (table.find('.') != std::string::npos) zp_raise(ZP_ERROR, OBJ_NAME_ERR, schema.c_str());
    if (schema.size() >= 128 || table.size() >= 128) zp_raise(ZP_ERROR, NAME_TOO_LONG, 128);
    if (stmt->import_kind == IMPORT_RESTORE_SCHEMA && !name_eq(schema, stmt->object != nullptr ? stmt->object : ""))
      continue;
    if (stmt->import_kind == IMPORT_RESTORE_SCHEMA && stmt->rename_to != nullptr &&
        !name_eq(schema, stmt->rename_to))
      schema = stmt->rename_to;
    const CharSet *cs = restore_dump_charset(dump_get_stext(r.bf));
    const std::string ddl = dump_get_stext(r.bf);
    handled++;
    if (get_schema_id(thd()->db_id, schema.c_str()) < 1)
      create_schema(thd()->db_id, schema.c_str(), thd()->user_id, false, false, nullptr, 0);
    // The table's creation alone is undone when it fails; its rows and
    // indexes fail the whole restore.
    const size_t mark = ddl_stmt_begin();
    Table *made = nullptr;
    try {
      made = restore_create_table(ddl, schema, table);
    } catch (ZPEx1 &) {
      ddl_stmt_failed(mark);
      const std::string msg = thd()->err_msg;
      reg_sys_trace("RESTORE", "create table %s failed ", (schema + "." + table).c_str());
      dump_send_msg("restore table " + dump_pad63(restore_quoted(schema) + "." + restore_quoted(table)) + " failed," + msg);
      // The statement succeeds with a table missing: the client is warned.
      dump_send_warning(schema + "." + table);
      thd()->err_level = 0;
      thd()->err_no = 0;

      continue;
    }
    ddl_stmt_done(mark);
    restore_entry(r.bf, entry, made, cs, schema, table);
  }
  if (handled == 0) zp_raise(ZP_ERROR, kErrNoSchema);
}

}  // namespace

void do_restore(ImportStmt *stmt) {
  Thd *t = thd();
  if (t->trig_depth != 0) zp_raise(ZP_ERROR, ERR_TRIG_NO_DDL);
  const int kind = stmt->import_kind;
  // RESTORE SYSTEM puts this node's storage back with or without ALL NODE.
  if (kind == IMPORT_RESTORE_SYSTEM) {
    if (t->curr_trans == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
    commit_trans_dropping(t->curr_trans);
    tx_model->begin_trans(false);
    restore_sys(stmt);
    return;
  }
  if (kind < IMPORT_RESTORE_DATABASE || kind > IMPORT_RESTORE_TABLE) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  TransCtl *c = t->curr_trans;
  if (c == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  commit_trans_dropping(c);
  tx_model->begin_trans(false);
  if (!sys_check_auth(t->db_id, t->user_id, 0, 0, 0, 0, kActRestore)) zp_raise(ZP_ERROR, ERR_NO_AUTH);
  try {
    if (kind == IMPORT_RESTORE_DATABASE) {
      // It commits and checkpoints itself: the catalog rows and the table
      // rows together, then each index rebuilt.
      if (stmt->all_nodes)
        restore_db_allnode(stmt);
      else
        restore_database(stmt);
      return;
    }
    if (stmt->all_nodes)
      restore_allnode(stmt);
    else if (kind == IMPORT_RESTORE_TABLE)
      restore_table(stmt);
    else
      restore_schemas(stmt);
  } catch (ZPEx &) {
    // Nothing of a failed restore stays: its transaction is rolled back
    // (the tables it created and the stores their rows went into go with
    // it) and the store drops it queued are forgotten.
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
  sys_checkpoint();
}

void init_restore() {
  restore_stmt_hook = [](Node *n) { do_restore(reinterpret_cast<ImportStmt *>(n)); };
}
