// BACKUP ... ALL NODE; see backup_allnode.h.
#include "services/backup_allnode.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "catalog/cscan.h"
#include "catalog/dbreg.h"
#include "catalog/schema.h"
#include "catalog/systab.h"
#include "catalog/tab_insctl.h"
#include "catalog/tab_open.h"
#include "catalog/table.h"
#include "charset/charset.h"
#include "executor/expr_build.h"
#include "executor/rpc_eval_iface.h"
#include "executor/uscan.h"
#include "executor/workspace.h"
#include "frame/codecs.h"
#include "frame/error.h"
#include "frame/logfile.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/thd.h"
#include "parser/eval_nodes.h"
#include "parser/gram_backup.h"
#include "security/users.h"
#include "services/backup.h"
#include "services/backup_cluster_iface.h"
#include "services/backup_db.h"
#include "services/dump_format.h"
#include "services/table_dump.h"
#include "sql/ddl_bracket.h"
#include "sql/ddl_row_walk.h"
#include "sql/ddl_text.h"
#include "storage/backup_file.h"
#include "storage/gstore_lookup.h"
#include "storage/mount.h"
#include "storage/record.h"
#include "storage/rpc_pipe.h"
#include "txn/transctl.h"
#include "types/string/char_type.h"
#include "types/type_table.h"
#include "types/ttype.h"
#include "types/zpvar.h"

namespace {

constexpr int kErrCreate = 834;  // "创建导出文件%s失败"
constexpr int kErrSysObj = 1001;
constexpr int kAuditTable = 6, kAuditObjTable = 5, kAuditDb = 2, kAuditObjDb = 1, kActBackup = 41;

Thd *thd() { return curr_thd(); }

const char *key_of(const char *pw) { return pw != nullptr ? pw : ""; }
int key_len(const char *pw) { return static_cast<int>(std::strlen(key_of(pw))); }

void put_i32(BackupFile *bf, int32_t v) {
  char b[4];
  for (int i = 0; i < 4; i++) b[i] = static_cast<char>(static_cast<uint32_t>(v) >> (8 * i));
  bf->write_file(b, 4);
}

// A directory name of the tree: the prefix and the bare object name, which
// must not lead out of the directory it is made in.
std::string dir_name(const char *prefix, const std::string &name) {
  if (name.empty() || name.find('/') != std::string::npos || name.find("..") != std::string::npos)
    zp_raise(ZP_ERROR, ERR_BAD_ARGS);
  return std::string(prefix) + name;
}

std::string join(const std::string &dir, const std::string &name) { return dir + "/" + name; }

void make_dir(const std::string &db_dir) { rmc_cre_dir(0, dump_os_path(db_dir), db_dir); }

// A container file of the tree, written under its temporary name and
// renamed into place by commit.
struct TreeFile {
  SimpleBackupFile *bf = nullptr;
  explicit TreeFile(const std::string &db_path) {
    bf = bf_create(dump_os_path(db_path).c_str());
    if (bf == nullptr) zp_raise(ZP_ERROR, kErrCreate, db_path.c_str());
  }
  ~TreeFile() { bf_close(bf); }
  TreeFile(const TreeFile &) = delete;
  TreeFile &operator=(const TreeFile &) = delete;
};

std::string charset_name() {
  const CharSet *cs = str_db_cset();
  return cs != nullptr && cs->charset_name != nullptr ? cs->charset_name : "utf8";
}

std::string entry_name_of(Table *t) { return backup_schema_name(t->db_id, t->schema_id) + "." + backup_utf8(t->name); }

// META.INFO of a table directory: header, attribute, schema.table.
void export_meta_define(const std::string &dir, Table *t, const char *pw, int compress) {
  TreeFile f(join(dir, "META.INFO"));
  dump_write_header(f.bf);
  dump_write_attr(f.bf, pw, compress);
  f.bf->entry_begin(entry_name_of(t).c_str());
  const std::string cs = charset_name();
  dump_put_stext(f.bf, cs.data(), cs.size());
  f.bf->entry_end();
  bf_commit(f.bf, key_of(pw), key_len(pw));
}

// table.sql or index.sql: one plain entry "Zept Dump Attr".
void export_plain_text(const std::string &path, const char *text, bool with_count, int32_t count) {
  TreeFile f(path);
  f.bf->entry_begin(DUMP_ATTR_ENTRY);
  if (with_count) put_i32(f.bf, count);
  if (text != nullptr && (!with_count || count > 0)) dump_put_stext(f.bf, text, std::strlen(text));
  f.bf->entry_end();
  bf_commit(f.bf, nullptr, 0);
}

// The data file of this node: header, attribute fields written plain, then
// the cipher and compression of the rows that follow in the same entry.
struct DataFile {
  TreeFile f;
  std::string path;
  explicit DataFile(const std::string &dir, const char *pw, int compress)
      : f(join(dir, file_name())), path(join(dir, file_name())) {
    dump_write_header(f.bf);
    f.bf->entry_begin(DUMP_ATTR_ENTRY);
    const bool keyed = key_len(pw) > 0;
    put_i32(f.bf, keyed ? 1 : 0);
    if (keyed) {
      unsigned char d[16];
      str_md5(pw, key_len(pw), d);
      dump_put_stext(f.bf, reinterpret_cast<const char *>(d), 16);
    }
    put_i32(f.bf, compress > 0 ? 1 : 0);
    // The fields go out plain; the keystream starts at the first row byte.
    f.bf->flush();
    if (keyed) {
      f.bf->set_encrypt_mode(1, pw, key_len(pw));
      f.bf->init_encryptor();
    }
    if (compress > 0) f.bf->set_compress_mode(compress);
  }
  static std::string file_name() {
    char n[64];
    std::snprintf(n, sizeof n, "data_%04d_%06d.exp", my_node_id, 0);
    return n;
  }
  void commit(const char *pw) {
    f.bf->entry_end();
    bf_commit(f.bf, key_of(pw), key_len(pw));
  }
};

// Contract: the rows of the given local stores through one storage scan
// over the column expressions, in the transaction of the calling thread,
// written to this node's data file of dir; the rows written.
int64_t export_table_local_data(const std::string &dir, const std::vector<uint32_t> &stores, Eval **cols, int n,
                                const char *pw, int compress) {
  BackupInfo info(1, 5, dir);
  info.total = static_cast<int64_t>(stores.size());
  std::unique_ptr<DataFile> out;
  try {
    out = std::make_unique<DataFile>(dir, pw, compress);
  } catch (ZPEx &) {
    info.done = -1;
    throw;
  }
  std::vector<const TType *> types(static_cast<size_t>(n));
  for (int i = 0; i < n; i++) types[static_cast<size_t>(i)] = get_type(cols[i]->type);
  std::vector<const ZPVar *> cells(static_cast<size_t>(n));
  MemCtx *ctx = &create_link_mem(curr_mem(), false)->head;
  USeqScan *scan = nullptr;
  char *ws = nullptr;
  int64_t rows = 0;
  try {
    const int32_t saved = ws_counter();
    set_ws_counter(0);
    try {
      scan = new (mc_alloc(ctx, sizeof(USeqScan))) USeqScan(cols, n, nullptr, false, true);
    } catch (...) {
      set_ws_counter(saved);
      throw;
    }
    const int32_t len = ws_counter();
    set_ws_counter(saved);
    ws = static_cast<char *>(mc_alloc0(ctx, static_cast<size_t>(len) + 8));
    scan->init(ws);
    for (uint32_t sto : stores) {
      UScanState *u = scan->st(ws);
      u->node = static_cast<uint16_t>(my_node_id);
      u->store_no = sto;
      if (scan->begin(ws)) {
        while (scan->next(ws)) {
          const ZPVar *vals = scan->st(ws)->targets;
          for (int i = 0; i < n; i++) cells[static_cast<size_t>(i)] = &vals[i];
          dump_put_cells(out->f.bf, n, types.data(), cells.data());
          rows++;
          info.rows++;
        }
      }
      scan->stop(ws);
      info.done++;
    }
    scan->clean(ws);
  } catch (...) {
    if (scan != nullptr && ws != nullptr) {
      try {
        scan->stop(ws);
        scan->clean(ws);
      } catch (const ZPEx &) {
      }
    }
    destroy_mem_ctx(ctx);
    throw;
  }
  destroy_mem_ctx(ctx);
  out->commit(pw);
  return rows;
}

// The rows of a table that has no heap stores to hand out (an
// index-organised table), read here through the table's own scan.
int64_t export_table_walk(const std::string &dir, Table *t, const char *pw, int compress) {
  DataFile out(dir, pw, compress);
  int64_t rows = 0;
  ddl_each_row(t, {}, [&](Record *rec) {
    dump_put_row(out.f.bf, t, rec);
    rows++;
  });
  out.commit(pw);
  return rows;
}

void put_text(RpcPipe *p, const std::string &s) {
  rpc_put<int32_t>(p, static_cast<int32_t>(s.size()));
  if (!s.empty()) rpc_send(p, s.data(), s.size());
}

std::string get_text(RpcPipe *p) {
  const int32_t n = rpc_get<int32_t>(p);
  if (n < 0 || n > (1 << 20)) zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
  std::string s(static_cast<size_t>(n), '\0');
  if (n > 0) rpc_read(p, s.data(), static_cast<size_t>(n));
  return s;
}

// Contract: the server side of RPC 64. The request: the caller's node,
// transaction id and database; the table directory, the password, the
// compression, the column expressions, the local store numbers, the
// progress token and the slot. Runs in the caller's transaction (a
// transaction of another node has no proxy here yet: 245); writes this
// node's data file and sends the row count back to the caller's slot.
void _rpc_backup_store(RpcPipe *p) {
  const uint16_t caller = rpc_get<uint16_t>(p);
  const uint64_t tid = rpc_get<uint64_t>(p);
  const int32_t db = rpc_get<int32_t>(p);
  TransCtl *c = curr_thd()->curr_trans;
  if (caller != my_node_id || c == nullptr || c->trans_id != tid || db != curr_thd()->db_id)
    zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  const std::string dir = get_text(p);
  const std::string pw = get_text(p);
  const int32_t compress = rpc_get<int32_t>(p);
  const int32_t n = rpc_get<int32_t>(p);
  if (n < 0 || n > 32767) zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
  std::vector<Eval *> cols(static_cast<size_t>(n) + 1, nullptr);
  for (int i = 0; i < n; i++) {
    cols[static_cast<size_t>(i)] = rpc_read_eval(p);
    if (cols[static_cast<size_t>(i)] == nullptr) zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
  }
  const int32_t sn = rpc_get<int32_t>(p);
  if (sn < 0) zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
  std::vector<uint32_t> stores(static_cast<size_t>(sn));
  for (auto &s : stores) s = rpc_get<uint32_t>(p);
  const uint64_t token = rpc_get<uint64_t>(p);
  const int32_t slot = rpc_get<int32_t>(p);
  const int64_t rows = export_table_local_data(dir, stores, cols.data(), n, pw.empty() ? nullptr : pw.c_str(), compress);
  send_backup_sto_rows(token, rows, caller, slot);
}

struct Registrar {
  Registrar() { rpc_register_service(RPC_BACKUP_STORE, _rpc_backup_store); }
};
const Registrar registrar;

// Aborts a pipe however the call ends.
struct PipeHold {
  RpcPipe *p;
  ~PipeHold() { rpc_abort(p); }
};

// Contract: the table directory dir (made here): META.INFO, table.sql, the
// data files (one RPC 64 per node holding major copies, each with that
// node's stores), index.sql once every asked node has replied; the rows of
// all nodes.
int64_t backup_table_tree(const std::string &dir, Table *t, const BackupStmt *stmt, const std::string &stmt_path) {
  BackupInfo info(1, 4, stmt_path);
  make_dir(dir);
  const std::string entry = entry_name_of(t);
  reg_sys_trace("BACKUP", "backup table %s to %s start", entry.c_str(), dir.c_str());
  export_meta_define(dir, t, stmt->encryptor, stmt->compress);
  char *ddl = table2sql(t, true, false);
  try {
    export_plain_text(join(dir, "table.sql"), ddl, false, 0);
  } catch (...) {
    mc_free(ddl);
    throw;
  }
  mc_free(ddl);
  int64_t rows = 0;
  if (t->table_type == TAB_HEAP) {
    MemCtx *ctx = &create_link_mem(curr_mem(), false)->head;
    TabletList stores;
    try {
      std::vector<Eval *> cols;
      for (int i = 0; i < t->field_num; i++)
        if (!t->fields[i].deleted) cols.push_back(make_field_val(ctx, t, i, 0, 0));
      collect_tab_store(t, stores.v);
      info.total = stores.v.count;
      BakProgressReg prog;
      for (int k = 0; k < stores.v.count;) {
        const uint16_t node = stores.v[k].node;
        std::vector<uint32_t> run;
        for (; k < stores.v.count && stores.v[k].node == node; k++) run.push_back(stores.v[k].store);
        const int32_t slot = prog.add_slot(node);
        PipeHold h{rpc_begin(node, RPC_BACKUP_STORE)};
        rpc_put<uint16_t>(h.p, static_cast<uint16_t>(my_node_id));
        rpc_put<uint64_t>(h.p, thd()->curr_trans->trans_id);
        rpc_put<int32_t>(h.p, thd()->db_id);
        put_text(h.p, dir);
        put_text(h.p, key_of(stmt->encryptor));
        rpc_put<int32_t>(h.p, stmt->compress);
        rpc_put<int32_t>(h.p, static_cast<int32_t>(cols.size()));
        for (Eval *e : cols) rpc_send_eval(nullptr, h.p, e, false);
        rpc_put<int32_t>(h.p, static_cast<int32_t>(run.size()));
        for (uint32_t s : run) rpc_put<uint32_t>(h.p, s);
        rpc_put<uint64_t>(h.p, prog.id);
        rpc_put<int32_t>(h.p, slot);
        rpc_flush(h.p);
        // A node that fails its share reports the error here, so that the
        // wait below does not wait for a reply that will never come.
        RpcPipe *p = h.p;
        h.p = nullptr;
        rpc_stop(p);
      }
      rows = prog.wait_all();
    } catch (...) {
      destroy_mem_ctx(ctx);
      throw;
    }
    destroy_mem_ctx(ctx);
  } else if (t->table_type == TAB_IOT) {
    rows = export_table_walk(dir, t, stmt->encryptor, stmt->compress);
  }
  info.rows = rows;
  int count = 0;
  char *idx = index2sql(t, true, count);
  try {
    export_plain_text(join(dir, "index.sql"), idx, true, idx != nullptr ? count : 0);
  } catch (...) {
    if (idx != nullptr) mc_free(idx);
    throw;
  }
  if (idx != nullptr) mc_free(idx);
  reg_sys_trace("BACKUP", "    export table %s rows %ld", entry.c_str(), static_cast<long>(rows));
  reg_sys_trace("BACKUP", "backup table %s finish", entry.c_str());
  dump_send_msg("backup table " + dump_pad63(entry) + " data rows " + std::to_string(rows) + " success");
  return rows;
}

// The user tables (not temporary) of the current database whose column col
// equals id, in catalog order: their ids and names.
std::vector<std::pair<int32_t, std::string>> tables_where(const char *col, int32_t id) {
  std::vector<std::pair<int32_t, std::string>> out;
  CScanHold c(cscan_new(curr_mem(), thd()->db_id, get_sys_table(0, "SYS_TABLES"), nullptr, nullptr, false));
  if (!c->begin()) return out;
  while (c->next()) {
    if (get_field_i4(c.get(), col) != id || get_field_bool(c.get(), "IS_SYS") ||
        get_field_i4(c.get(), "TEMP_TYPE") != 0)
      continue;
    char *n = get_field_str(c.get(), "TABLE_NAME");
    out.emplace_back(get_field_i4(c.get(), "TABLE_ID"), n != nullptr ? n : "");
    if (n != nullptr) mc_free(n);
  }
  return out;
}

// The names of the rows of a catalog table of the current database whose
// column col equals id (any row when col is null).
std::vector<std::string> names_of(const char *table, const char *name_col, const char *col, int32_t id) {
  std::vector<std::string> out;
  CScanHold c(cscan_new(curr_mem(), thd()->db_id, get_sys_table(0, table), nullptr, nullptr, false));
  if (!c->begin()) return out;
  while (c->next()) {
    if (col != nullptr && get_field_i4(c.get(), col) != id) continue;
    char *n = get_field_str(c.get(), name_col);
    out.emplace_back(n != nullptr ? n : "");
    if (n != nullptr) mc_free(n);
  }
  return out;
}

// Contract: the schema directory dir: a table directory per user table of
// the schema, each table locked (intention-share) to the end of the
// backup's transaction; 578 before anything is made when a table's name
// would leave the directory.
void backup_schema_tree(const std::string &dir, int32_t sid, const std::string &sname, const BackupStmt *stmt,
                        const std::string &stmt_path) {
  const auto tables = tables_where("SCHEMA_ID", sid);
  // Every name is checked before the first directory is made.
  for (const auto &t : tables) dir_name("TABLE$", t.second);
  BackupInfo info(1, 3, stmt_path);
  info.total = static_cast<int64_t>(tables.size());
  make_dir(dir);
  reg_sys_trace("BACKUP", "backup schema %s to %s start", sname.c_str(), dir.c_str());
  for (const auto &e : tables) {
    // The table stays locked to the end of the backup's transaction.
    Table *t = open_table(thd()->db_id, e.first, LOCK_IS);
    if (t != nullptr && !t->is_sys && t->temp_type == 0)
      backup_table_tree(join(dir, dir_name("TABLE$", backup_utf8(t->name))), t, stmt, stmt_path);
    info.done++;
  }
  reg_sys_trace("BACKUP", "backup schema %s finish", sname.c_str());
}

// Contract: the user directory dir: a schema directory per schema the
// user owns (none: the directory alone).
void backup_user_tree(const std::string &dir, int32_t uid, const std::string &uname, const BackupStmt *stmt,
                      const std::string &stmt_path) {
  const auto schemas = names_of("SYS_SCHEMAS", "SCHEMA_NAME", "USER_ID", uid);
  for (const auto &s : schemas) dir_name("SCHEMA$", s);
  BackupInfo info(1, 2, stmt_path);
  info.total = static_cast<int64_t>(schemas.size());
  make_dir(dir);
  reg_sys_trace("BACKUP", "backup user %s to %s start", uname.c_str(), dir.c_str());
  for (const auto &s : schemas) {
    const int sid = get_schema_id(thd()->db_id, s.c_str());
    if (sid >= 1) backup_schema_tree(join(dir, dir_name("SCHEMA$", s)), sid, s, stmt, stmt_path);
    info.done++;
  }
  reg_sys_trace("BACKUP", "backup user %s finish", uname.c_str());
}

// Contract: the database directory dir: META.INFO with the catalog rows
// of db ("$SYS_TABLES"), then a user directory per user and role.
void backup_db_tree(const std::string &dir, int db, const BackupStmt *stmt, const std::string &stmt_path) {
  const auto users = names_of("SYS_USERS", "USER_NAME", nullptr, 0);
  for (const auto &u : users) dir_name("USER$", u);
  BackupInfo info(1, 1, stmt_path);
  info.total = static_cast<int64_t>(users.size());
  make_dir(dir);
  {
    TreeFile f(join(dir, "META.INFO"));
    dump_write_header(f.bf);
    dump_write_attr(f.bf, stmt->encryptor, stmt->compress);
    f.bf->entry_begin(DUMP_SYS_TABLES);
    backup_write_sys_tables(f.bf, db);
    f.bf->entry_end();
    bf_commit(f.bf, key_of(stmt->encryptor), key_len(stmt->encryptor));
  }
  for (const auto &u : users) {
    const int uid = get_user_id(db, u.c_str());
    if (uid >= 1) backup_user_tree(join(dir, dir_name("USER$", u)), uid, u, stmt, stmt_path);
    info.done++;
  }
}

// Makes the parent directory's entry for dir durable.
void sync_parent(const std::string &os) {
  const size_t slash = os.rfind('/');
  const std::string parent = slash == std::string::npos ? "." : os.substr(0, slash == 0 ? 1 : slash);
  const int fd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// The top directory of the tree: built under "<name>.part", which a
// previous failed or killed run may have left; put into place when whole.
struct TopTree {
  std::string db_dir, db_part, os_dir, os_part;
  bool placed = false;
  explicit TopTree(const std::string &db) : db_dir(db), db_part(db + ".part") {
    os_dir = dump_os_path(db_dir);
    os_part = dump_os_path(db_part);
    drop_dir(db_part.c_str());
  }
  ~TopTree() {
    if (placed) return;
    try {
      drop_dir(db_part.c_str());
    } catch (const ZPEx &) {
      // What is left is "<name>.part", which no restore takes for a tree
      // and the next backup of the name removes.
    }
  }
  TopTree(const TopTree &) = delete;
  TopTree &operator=(const TopTree &) = delete;
  // Contract: the finished tree takes its name at once (exchanged with the
  // tree that had it, which is then removed); 834 when it cannot.
  void place() {
    sync_parent(os_part + "/x");
    if (renameat2(AT_FDCWD, os_part.c_str(), AT_FDCWD, os_dir.c_str(), RENAME_EXCHANGE) != 0) {
      if (errno != ENOENT || rename(os_part.c_str(), os_dir.c_str()) != 0)
        zp_raise(ZP_ERROR, kErrCreate, db_dir.c_str());
    }
    placed = true;
    sync_parent(os_dir);
    drop_dir(db_part.c_str());
  }
};

}  // namespace

void backup_allnode(BackupStmt *stmt) {
  Thd *t = thd();
  const std::string path = stmt->path;
  // Every refusal comes before the first directory is made.
  switch (stmt->backup_kind) {
    case BACKUP_TABLE: {
      Table *tab = open_table(t->db_id, stmt->object, LOCK_IS, -1);
      if (tab == nullptr) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, stmt->object != nullptr ? stmt->object : "");
      if (tab->is_sys) zp_raise(ZP_ERROR, kErrSysObj, "表", backup_utf8(tab->name).c_str());
      if (tab->temp_type != 0) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
      ddl_audit(kAuditTable, tab->db_id, tab->obj_id, tab->schema_id, tab->obj_id, backup_utf8(tab->name).c_str(),
                kAuditObjTable, kActBackup);
      TopTree top(join(path, dir_name("TABLE$", backup_utf8(tab->name))));
      make_dir(path);
      backup_table_tree(top.db_part, tab, stmt, path);
      top.place();
      break;
    }
    case BACKUP_SCHEMA: {
      const int sid = get_schema_id(t->db_id, stmt->object);
      if (sid < 1) zp_raise(ZP_ERROR, SCHEMA_NOT_EXIST, stmt->object);
      TopTree top(join(path, dir_name("SCHEMA$", stmt->object)));
      make_dir(path);
      backup_schema_tree(top.db_part, sid, stmt->object, stmt, path);
      top.place();
      break;
    }
    case BACKUP_USER: {
      const int uid = get_user_id(t->db_id, stmt->object);
      if (uid < 1) zp_raise(ZP_ERROR, ERR_USER_NO_EXIST, stmt->object);
      TopTree top(join(path, dir_name("USER$", stmt->object)));
      make_dir(path);
      backup_user_tree(top.db_part, uid, stmt->object, stmt, path);
      top.place();
      break;
    }
    default: {
      const int db = t->db_id;
      DBInfo info{};
      if (!get_db_info(db, info)) zp_raise(ZP_ERROR, ERR_DB_NO_EXIST, "");
      ddl_audit(kAuditDb, db, 0, 0, 0, info.name, kAuditObjDb, kActBackup);
      const std::string dname = info.name;
      backup_hold_database(db);
      reg_sys_event("BACKUP", info.name, "", "Backup database %s to %s", info.name, stmt->path);
      reg_sys_trace("BACKUP", "backup database %s to %s start", info.name, stmt->path);
      TopTree top(join(path, dir_name("DB$", dname)));
      make_dir(path);
      backup_db_tree(top.db_part, db, stmt, path);
      top.place();
      reg_sys_trace("BACKUP", "backup database %s finish", dname.c_str());
      break;
    }
  }
}
