// RESTORE ... ALL NODE; see restore_allnode.h.
#include "services/restore_allnode.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "catalog/index.h"
#include "catalog/schema.h"
#include "catalog/tab_open.h"
#include "catalog/tab_rownum.h"
#include "catalog/tab_stats.h"
#include "catalog/table.h"
#include "frame/error.h"
#include "frame/logfile.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/thd.h"
#include "parser/gram_backup.h"
#include "parser/nodes.h"
#include "services/backup.h"
#include "services/backup_cluster_iface.h"
#include "services/bulk_stores.h"
#include "services/dump_format.h"
#include "services/restore_db.h"
#include "services/table_dump.h"
#include "storage/backup_file.h"
#include "storage/rpc_pipe.h"
#include "storage/txn_calls.h"
#include "txn/transctl.h"

namespace {

constexpr int kErrOpen = 839;     // "备份操作的目标文件或设备%s不存在或不能正常打开"
constexpr int kErrNoEntry = 1176; // "文件中无对象 %s 的备份实体"
constexpr int kErrIncomplete = 1199;
constexpr int kErrDamaged = 822;

Thd *thd() { return curr_thd(); }

std::string join(const std::string &dir, const std::string &name) { return dir + "/" + name; }

// One restore of the walk: its kind, directory, object name and new name.
struct Req {
  int kind = 0;
  std::string path, name, rename;
  const char *password = nullptr;
  bool reindex = false;
  bool in_db = false;  // part of a database restore: its indexes are rebuilt at its end
};

void put_text(RpcPipe *p, const std::string &s) {
  rpc_put<int32_t>(p, static_cast<int32_t>(s.size()));
  if (!s.empty()) rpc_send(p, s.data(), s.size());
}

std::string get_text(RpcPipe *p) {
  const int32_t n = rpc_get<int32_t>(p);
  if (n < 0 || n > (1 << 30)) zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
  std::string s(static_cast<size_t>(n), '\0');
  if (n > 0) rpc_read(p, s.data(), static_cast<size_t>(n));
  return s;
}

struct PipeHold {
  RpcPipe *p;
  ~PipeHold() { rpc_abort(p); }
};

// The caller's context at the head of every request; the server side runs
// in that transaction (another node's transaction has no proxy here: 245).
void put_context(RpcPipe *p) {
  rpc_put<uint16_t>(p, static_cast<uint16_t>(my_node_id));
  rpc_put<uint64_t>(p, thd()->curr_trans != nullptr ? thd()->curr_trans->trans_id : 0);
  rpc_put<int32_t>(p, thd()->db_id);
}

uint16_t get_context(RpcPipe *p) {
  const uint16_t caller = rpc_get<uint16_t>(p);
  const uint64_t tid = rpc_get<uint64_t>(p);
  const int32_t db = rpc_get<int32_t>(p);
  TransCtl *c = thd()->curr_trans;
  if (caller != my_node_id || c == nullptr || c->trans_id != tid || db != thd()->db_id)
    zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  return caller;
}

// The entries of a directory (database path), sorted by name: names and
// whether each is a directory (symbolic links are neither followed nor
// listed as directories). 839 when it cannot be read.
std::vector<std::pair<std::string, bool>> list_dir(const std::string &db_dir) {
  const std::string os = dump_os_path(db_dir);
  DIR *d = opendir(os.c_str());
  if (d == nullptr) zp_raise(ZP_ERROR, kErrOpen, db_dir.c_str());
  std::vector<std::pair<std::string, bool>> out;
  while (struct dirent *e = readdir(d)) {
    const std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    struct stat st {};
    const bool is_dir = lstat((os + "/" + n).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    out.emplace_back(n, is_dir);
  }
  closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

// A plain file of the tree (table.sql, index.sql) opened and checked whole.
struct PlainFile {
  SimpleBackupFile *bf = nullptr;
  explicit PlainFile(const std::string &db_path) {
    bf = bf_open(dump_os_path(db_path).c_str());
    if (bf == nullptr) zp_raise(ZP_ERROR, kErrOpen, db_path.c_str());
    const BfCheck chk = bf_read_check(bf);
    if (chk.keyed) zp_raise(ZP_ERROR, kErrDamaged, BF_CHECK_ENTRY);
    const std::string bad = bf_verify(bf, chk, nullptr, 0);
    if (!bad.empty()) zp_raise(ZP_ERROR, kErrDamaged, bad.c_str());
    if (bf->first_entry() == nullptr) zp_raise(ZP_ERROR, kErrIncomplete, db_path.c_str());
  }
  ~PlainFile() { bf_close(bf); }
  PlainFile(const PlainFile &) = delete;
  PlainFile &operator=(const PlainFile &) = delete;
};

// ---- the definitions, here or on the node that holds them ---------------------

std::string local_table_define(const std::string &path) {
  PlainFile f(path);
  return dump_get_stext(f.bf);
}

std::string local_index_define(const std::string &path, int32_t *count) {
  PlainFile f(path);
  char b[4];
  *count = 0;
  if (f.bf->read_file(b, 4) != 4) return "";
  *count = static_cast<int32_t>(static_cast<uint8_t>(b[0]) | (uint32_t{static_cast<uint8_t>(b[1])} << 8) |
                                (uint32_t{static_cast<uint8_t>(b[2])} << 16) |
                                (uint32_t{static_cast<uint8_t>(b[3])} << 24));
  return *count != 0 ? dump_get_stext(f.bf) : "";
}

std::string local_meta_info(const std::string &dir, const std::string &name, const char *password) {
  DumpReader r;
  dump_open_read(r, join(dir, "META.INFO"), password);
  if (!r.bf->to_entry(name.c_str())) zp_raise(ZP_ERROR, kErrNoEntry, name.c_str());
  return dump_get_stext(r.bf);
}

// The node that holds file name of dir; 839 naming it when none does.
int holder_of(const std::string &dir, const char *name) {
  const std::string path = join(dir, name);
  const int node = rmc_check_meta_info(path);
  if (node == 0) zp_raise(ZP_ERROR, kErrOpen, path.c_str());
  return node;
}

// Contract: asks node for a text through service (path and, for the meta
// information, the entry name and password); the text and (index
// definitions) the count it answers.
std::string remote_text(int node, int service, const std::string &a, const std::string &b, const char *pw,
                        int32_t *count) {
  PipeHold h{rpc_begin(node, service)};
  put_context(h.p);
  put_text(h.p, a);
  put_text(h.p, b);
  put_text(h.p, pw != nullptr ? pw : "");
  rpc_flush(h.p);
  const std::string text = get_text(h.p);
  const int32_t c = rpc_get<int32_t>(h.p);
  if (count != nullptr) *count = c;
  RpcPipe *p = h.p;
  h.p = nullptr;
  rpc_stop(p);
  return text;
}

std::string load_meta_info(const std::string &dir, const std::string &name, const char *pw) {
  const int node = holder_of(dir, "META.INFO");
  if (node != my_node_id) return remote_text(node, RPC_RESTORE_META_INFO, dir, name, pw, nullptr);
  return local_meta_info(dir, name, pw);
}

std::string get_table_define(int node, const std::string &path) {
  if (node != my_node_id) return remote_text(node, RPC_RESTORE_TABLE_DEFINE, path, "", nullptr, nullptr);
  return local_table_define(path);
}

std::string get_index_define(int node, const std::string &path, int32_t *count) {
  if (node != my_node_id) return remote_text(node, RPC_RESTORE_INDEX_DEFINE, path, "", nullptr, count);
  return local_index_define(path, count);
}

// Services 67, 68 and the index definitions: (context, a, b, password) ->
// (text, count).
void serve_text(RpcPipe *p, int which) {
  get_context(p);
  const std::string a = get_text(p), b = get_text(p), pw = get_text(p);
  int32_t count = 0;
  std::string text;
  if (which == RPC_RESTORE_META_INFO)
    text = local_meta_info(a, b, pw.empty() ? nullptr : pw.c_str());
  else if (which == RPC_RESTORE_TABLE_DEFINE)
    text = local_table_define(a);
  else
    text = local_index_define(a, &count);
  put_text(p, text);
  rpc_put<int32_t>(p, count);
}

void _rpc_restore_meta_info(RpcPipe *p) { serve_text(p, RPC_RESTORE_META_INFO); }
void _rpc_restore_table_define(RpcPipe *p) { serve_text(p, RPC_RESTORE_TABLE_DEFINE); }
void _rpc_restore_index_define(RpcPipe *p) { serve_text(p, RPC_RESTORE_INDEX_DEFINE); }

// ---- the rows: every worker node imports its own data files ---------------

// Contract: on this node, the data files ("data_*") of dir imported into
// the table name (none: 0 rows), in the calling transaction; each file is
// checked whole and its password before a row of it is read. Files whose
// second entry is not the attribute entry are passed over. The rows of all
// of them.
int64_t restore_table_data(const std::string &dir, const std::string &name, const std::string &cs_name,
                           const char *password) {
  Table *t = open_table(thd()->db_id, name.c_str(), LOCK_IX, -1);
  if (t == nullptr) return 0;
  const CharSet *cs = restore_dump_charset(cs_name);
  int64_t rows = 0;
  for (const auto &e : list_dir(dir)) {
    if (e.second || e.first.compare(0, 5, "data_") != 0) continue;
    const std::string path = join(dir, e.first);
    DumpReader r;
    dump_open_read(r, path, password);
    if (!r.attr) continue;
    BackupInfo info(2, 5, dir);
    // The rows follow the attribute fields in the same entry; their
    // keystream starts at the first row byte.
    if (r.keyed) r.bf->init_encryptor();
    rows += restore_import_rows(r.bf, t, cs, path, nullptr, nullptr);
  }
  return rows;
}

// Service 65: (context, dir, name, token, slot, character set, password):
// the node's data files imported, the count sent back to the caller's slot.
void _rpc_restore_table_data(RpcPipe *p) {
  const uint16_t caller = get_context(p);
  const std::string dir = get_text(p), name = get_text(p);
  const uint64_t token = rpc_get<uint64_t>(p);
  const int32_t slot = rpc_get<int32_t>(p);
  const std::string cs = get_text(p), pw = get_text(p);
  const int64_t rows = restore_table_data(dir, name, cs, pw.empty() ? nullptr : pw.c_str());
  send_backup_sto_rows(token, rows, caller, slot);
}

// ---- the catalog rows of a database tree ---------------------------------------

bool local_sys_tables(const std::string &dir, const char *password, DbRestore *r) {
  const std::string path = join(dir, "META.INFO");
  if (!check_meta_info(path)) return false;
  DumpReader d;
  dump_open_read(d, path, password);
  const char *n = d.bf->next_entry();
  std::string upper = n != nullptr ? n : "";
  for (char &c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  // Any other entry there restores nothing.
  if (upper == DUMP_SYS_TABLES) restore_db_sys_entry(*r, d.bf);
  return true;
}

// Service 66: the catalog rows of a database tree held here. The catalog
// of another node's database restore has no proxy here yet.
void _rpc_restore_sys_tables(RpcPipe *p) {
  get_context(p);
  zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
}

struct Registrar {
  Registrar() {
    rpc_register_service(RPC_RESTORE_TABLE_DATA, _rpc_restore_table_data);
    rpc_register_service(RPC_RESTORE_SYS_TABLES, _rpc_restore_sys_tables);
    rpc_register_service(RPC_RESTORE_META_INFO, _rpc_restore_meta_info);
    rpc_register_service(RPC_RESTORE_TABLE_DEFINE, _rpc_restore_table_define);
    rpc_register_service(RPC_RESTORE_INDEX_DEFINE, _rpc_restore_index_define);
  }
};
const Registrar registrar;

// ---- the walk ------------------------------------------------------------------------

void run_req(const Req &q);

// Contract: the table of q.name (or q.rename) restored from q.path. The
// character set comes from META.INFO first, so that a wrong password is
// refused before anything is created.
void restore_table_allnode(const Req &q) {
  BackupInfo info(2, 4, q.path);
  std::string schema, table, sschema, stable;
  restore_split_name(!q.rename.empty() ? q.rename : q.name, &schema, &table);
  restore_split_name(q.name, &sschema, &stable);
  const std::string plain = schema + "." + table;
  const std::string cs_name = load_meta_info(q.path, sschema + "." + stable, q.password);
  Table *t = open_table(thd()->db_id, plain.c_str(), LOCK_IX, -1);
  const bool made = t == nullptr;
  if (made) {
    const int node = holder_of(q.path, "table.sql");
    const std::string ddl = get_table_define(node, join(q.path, "table.sql"));
    restore_create_table(ddl, schema, table);
  }
  if (q.reindex) {
    const int node = holder_of(q.path, "index.sql");
    int32_t count = 0;
    const std::string text = get_index_define(node, join(q.path, "index.sql"), &count);
    if (count != 0) restore_create_indexes(text, schema, table);
  }
  int64_t rows = 0;
  {
    BakProgressReg prog;
    for (int j = 1; j <= (clu_node_num > 0 ? clu_node_num : 1); j++) {
      if (clu_node_num > 0 && !clu_node_has_role(j, NODE_ROLE_W)) continue;
      const int32_t slot = prog.add_slot(static_cast<uint16_t>(j));
      PipeHold h{rpc_begin(j, RPC_RESTORE_TABLE_DATA)};
      put_context(h.p);
      put_text(h.p, q.path);
      put_text(h.p, plain);
      rpc_put<uint64_t>(h.p, prog.id);
      rpc_put<int32_t>(h.p, slot);
      put_text(h.p, cs_name);
      put_text(h.p, q.password != nullptr ? q.password : "");
      rpc_flush(h.p);
      // A node whose import fails reports it here instead of leaving the
      // wait below without an end.
      RpcPipe *p = h.p;
      h.p = nullptr;
      rpc_stop(p);
    }
    rows = prog.wait_all();
  }
  t = open_table(thd()->db_id, plain.c_str(), LOCK_X, -1);
  if (t == nullptr) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, plain.c_str());
  // The rows went in as whole store chunks without index entries: every
  // index of the table (the CREATE TABLE's keys too) is built over them. A
  // database restore builds them at its end.
  if ((!q.in_db || made) && t->table_type == TAB_HEAP && t->indexes != nullptr) {
    t = bulk_rebuild_indexes(t);
    foreach_cell(c, t->indexes) {
      auto *x = static_cast<Index *>(lfirst(c));
      restore_send_index_step("Reindex", table, x->index_name != nullptr ? x->index_name : "");
    }
  }
  const int64_t n = get_table_row_num(t, false, true);
  compute_field_repeat(t);
  if (n > 0) t->record_num = n;
  info.rows = rows;
  reg_sys_trace("RESTORE", "import table %s data row %ld", plain.c_str(), static_cast<long>(rows));
  dump_send_msg("restore table " + dump_pad63(plain) + " data rows " + std::to_string(rows) + " success");
}

// Contract: q restored for every sub-directory of q.path whose name starts
// with the prefix of kind (files, other directories and the "*.part" trees
// of unfinished backups passed over), as kind, named by the directory's
// name without the prefix (qualified by q.name with qualify).
void next_level(BackupInfo &info, const Req &q, int kind, const char *prefix, bool qualify) {
  const auto entries = list_dir(q.path);
  info.total = static_cast<int64_t>(entries.size());
  const size_t p = std::strlen(prefix);
  for (const auto &e : entries) {
    if (!e.second || e.first.size() <= p || e.first.compare(0, p, prefix) != 0) continue;
    if (e.first.size() > 5 && e.first.compare(e.first.size() - 5, 5, ".part") == 0) continue;
    Req c;
    c.kind = kind;
    c.path = join(q.path, e.first);
    c.password = q.password;
    c.reindex = q.reindex;
    c.in_db = q.in_db;
    const std::string bare = e.first.substr(p);
    c.name = qualify ? q.name + "." + bare : bare;
    if (qualify && !q.rename.empty()) c.rename = q.rename + "." + bare;
    run_req(c);
    info.done++;
  }
}

// Contract: the schema (the new name when given) made when missing, then
// every TABLE$ directory restored into it.
void restore_schema_allnode(const Req &q) {
  const std::string schema = !q.rename.empty() ? q.rename : q.name;
  if (schema.find('.') != std::string::npos) zp_raise(ZP_ERROR, OBJ_NAME_ERR, schema.c_str());
  if (get_schema_id(thd()->db_id, schema.c_str()) < 1)
    create_schema(thd()->db_id, schema.c_str(), thd()->user_id, false, false, nullptr, 0);
  BackupInfo info(2, 3, q.path);
  // The tables are named from META.INFO's entries under the old schema
  // and created under the new one.
  next_level(info, q, IMPORT_RESTORE_TABLE, "TABLE$", true);
}

void restore_user_allnode(const Req &q) {
  BackupInfo info(2, 2, q.path);
  next_level(info, q, IMPORT_RESTORE_SCHEMA, "SCHEMA$", false);
}

void run_req(const Req &q) {
  switch (q.kind) {
    case IMPORT_RESTORE_TABLE: restore_table_allnode(q); break;
    case IMPORT_RESTORE_SCHEMA: restore_schema_allnode(q); break;
    default: restore_user_allnode(q); break;
  }
}

Req req_of(ImportStmt *stmt) {
  Req q;
  q.kind = stmt->import_kind;
  q.path = stmt->path != nullptr ? stmt->path : "";
  q.name = stmt->object != nullptr ? stmt->object : "";
  q.rename = stmt->rename_to != nullptr ? stmt->rename_to : "";
  q.password = stmt->encryptor != nullptr && stmt->encryptor[0] != 0 ? stmt->encryptor : nullptr;
  q.reindex = stmt->reindex != 0;
  // The path is checked before anything is read.
  dump_os_path(q.path);
  return q;
}

}  // namespace

void restore_allnode(ImportStmt *stmt) { run_req(req_of(stmt)); }

void restore_db_allnode(ImportStmt *stmt) {
  Req q = req_of(stmt);
  q.reindex = false;
  q.in_db = true;
  restore_database_run(stmt, [&q](DbRestore &r) {
    if (!local_sys_tables(q.path, q.password, &r)) {
      const std::string meta = join(q.path, "META.INFO");
      const int node = rmc_check_meta_info(meta);
      if (node == 0) zp_raise(ZP_ERROR, kErrOpen, q.path.c_str());
      PipeHold h{rpc_begin(node, RPC_RESTORE_SYS_TABLES)};
      put_context(h.p);
      put_text(h.p, q.path);
      put_text(h.p, q.password != nullptr ? q.password : "");
      rpc_flush(h.p);
      RpcPipe *p = h.p;
      h.p = nullptr;
      rpc_stop(p);
    }
    BackupInfo info(2, 1, q.path);
    next_level(info, q, IMPORT_RESTORE_USER, "USER$", false);
  });
}
