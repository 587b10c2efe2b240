// The table dump as SQL text (see the header).
#include "services/table_dump.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "catalog/auth_iface.h"
#include "catalog/schema.h"
#include "catalog/tab_open.h"
#include "catalog/table.h"
#include "charset/charset.h"
#include "charset/strconv.h"
#include "executor/scan.h"
#include "frame/containers.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/name_dots.h"
#include "frame/session_state.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "parser/parse.h"
#include "pl/bldin_funcs.h"
#include "services/sql_literal.h"
#include "sql/analyze_entry.h"
#include "sql/ddl_text.h"
#include "executor/par_calls.h"
#include "sql/plan_entry.h"
#include "sql/plan_target.h"
#include "storage/expr_iface.h"
#include "storage/file_func.h"
#include "storage/txn_calls.h"
#include "types/reply.h"
#include "types/string/char_type.h"

namespace {

constexpr int kDumpActBackup = 41;
constexpr int kDumpFlushRows = 200;
constexpr size_t kDumpFileBuf = 64 * 1024;
constexpr const char *kDumpMount = "/BACKUP/";

std::string dump_quote_ident(const char *name) {
  std::string out = "\"";
  for (const char *p = name != nullptr ? name : ""; *p; p++) {
    if (*p == '"') out += '"';
    out += *p == NAME_DOT ? '.' : *p;  // the quotes keep a shown dot in the name
  }
  return out + "\"";
}

// A text argument in UTF-8; empty for NULL.
std::string dump_text_arg(SysFuncArgs *args, int i) {
  if (i >= args->argc || var_is_null(&args->args[i])) return {};
  const ZPVar *v = &args->args[i];
  const CharSet *cs = str_client_cset();
  if (v->len == 0 || cs == &zp_charset_utf8_general_ci) return std::string(var_data(v), v->len);
  int n = 0;
  char *c = strconv(curr_mem(), cs, &zp_charset_utf8_general_ci, var_data(v), static_cast<int>(v->len), &n);
  std::string out(c, static_cast<size_t>(n));
  mc_free(c);
  return out;
}

bool dump_flag_arg(SysFuncArgs *args, int i) {
  return i < args->argc && !var_is_null(&args->args[i]) && static_cast<uint8_t>(var_data(&args->args[i])[0]) == 1;
}

// The dump's output file: written under "<name>.part", which is locked
// while a dump writes it (a part left by a crash is taken over), and
// linked to its own name only when complete; removed on failure.
struct DumpFile {
  std::string db_path, os_path, part;
  int fd = -1;
  std::string buf;
  bool done = false;

  ~DumpFile() {
    if (fd < 0) return;
    if (!done) unlink(part.c_str());
    close(fd);
  }
  [[noreturn]] void fail() { zp_raise(ZP_ERROR, ERR_CRE_EXPORT_FILE, db_path.c_str()); }
  // The part is emptied only once it is locked and its name still names
  // the file locked: a dump that finished between this open and the lock
  // has linked that file to its own name and unlinked the part, and
  // emptying it would empty the finished dump. Such a part is let go and
  // the name checked again.
  void open_part() {
    part = os_path + ".part";
    for (;;) {
      if (access(os_path.c_str(), F_OK) == 0) zp_raise(ZP_ERROR, ERR_FILE_EXIST, db_path.c_str());
      fd = open(part.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0640);
      if (fd < 0) fail();
      if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Another dump writes this name now.
        close(fd);
        fd = -1;
        zp_raise(ZP_ERROR, ERR_FILE_EXIST, db_path.c_str());
      }
      struct stat held{}, named{};
      if (fstat(fd, &held) != 0) fail();
      if (lstat(part.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino) break;
      close(fd);
      fd = -1;
    }
    if (ftruncate(fd, 0) != 0) fail();
    buf.reserve(kDumpFileBuf);
  }
  void flush() {
    size_t off = 0;
    while (off < buf.size()) {
      ssize_t n = write(fd, buf.data() + off, buf.size() - off);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) fail();
      off += static_cast<size_t>(n);
    }
    buf.clear();
  }
  void add(const char *p, size_t n) {
    if (buf.size() + n > kDumpFileBuf) flush();
    if (n >= kDumpFileBuf) {
      buf.assign(p, n);
      flush();
      return;
    }
    buf.append(p, n);
  }
  // Writes out, makes the file durable and gives it its name; 41 when a
  // file of that name appeared meanwhile.
  void finish() {
    flush();
    if (fsync(fd) != 0) fail();
    if (link(part.c_str(), os_path.c_str()) != 0) {
      if (errno == EEXIST) zp_raise(ZP_ERROR, ERR_FILE_EXIST, db_path.c_str());
      fail();
    }
    unlink(part.c_str());
    done = true;
    std::string dir = os_path.substr(0, os_path.find_last_of('/') + 1);
    int d = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d >= 0) {
      fsync(d);
      close(d);
    }
  }
};

void dump_set_rows(SessionState *dbc, int64_t rows) {
  if (dbc == nullptr) return;
  dbc->row_count = static_cast<int32_t>(rows);
  dbc->found = rows > 0 ? 1 : 0;
}

// One text as a row of the "SQL" column.
void dump_send_row(SessionState *dbc, const char *text) {
  reply_byte(dbc, 'R');
  reply_text(dbc, text);
}

struct DumpRunMem {
  char *ws = nullptr;
  ZPVar *cells = nullptr;
  int n = 0;
  DumpRunMem(int32_t ws_len, int count) : n(count) {
    ws = static_cast<char *>(mc_alloc0(curr_mem(), static_cast<size_t>(ws_len > 0 ? ws_len : 8)));
    cells = static_cast<ZPVar *>(mc_alloc0(curr_mem(), sizeof(ZPVar) * (count > 0 ? count : 1)));
  }
  ~DumpRunMem() {
    for (int i = 0; i < n; i++) var_free(&cells[i]);
    mc_free(cells);
    mc_free(ws);
  }
};

void dump_reset_cells(ZPVar *cells, int n) {
  for (int i = 0; i < n; ++i) {
    var_free(&cells[i]);
    std::memset(&cells[i], 0, sizeof(ZPVar));
  }
}

}  // namespace

std::string dump_os_path(const std::string &path) {
  bool bad = path.size() <= std::strlen(kDumpMount) || path.compare(0, std::strlen(kDumpMount), kDumpMount) != 0 ||
             path.back() == '/';
  for (size_t p = 0; !bad && p < path.size();) {
    size_t q = path.find('/', p);
    if (q == std::string::npos) q = path.size();
    if (path.compare(p, q - p, "..") == 0) bad = true;
    p = q + 1;
  }
  if (bad) zp_raise(ZP_ERROR, ERR_INVALID_PATH, path.c_str());
  char *os = file_func::map_db_path(path.c_str());
  if (os == nullptr) zp_raise(ZP_ERROR, ERR_INVALID_PATH, path.c_str());
  std::string out(os);
  mc_free(os);
  return out;
}


// Contract: the file (when asked) exists under its name only when every
// statement has been written; a failure leaves no file of that name. The
// row count holds the statements produced, also when an error ends the run.
void dump_datasql(SelectNode *plan, Table *table, const char *db_path, const char *os_path, bool send_to_client,
                  bool with_ddl) {
  Thd *thd = curr_thd();
  SessionState *dbc = thd->conn;
  dump_set_rows(dbc, 0);
  const bool sending =
      send_to_client && plan->into_num == 0 && dbc != nullptr && dbc->ops != nullptr && dbc->ops->send != nullptr;
  Scan *root = plan->root;
  int degree = 1, pes = 0;
  uint64_t task = 0;
  PE *pe = nullptr;
  if (root != nullptr && root->tag == TAG_EJ_COLLECTOR) {
    degree = collector_degree(root);
    pes = degree < pe_count() ? degree : pe_count();
    task = next_task_id();
    pe = static_cast<PE *>(mc_alloc0(curr_mem(), sizeof(PE) * (pes > 0 ? pes : 1)));
    alloc_work_pe(pe, pes);
  }
  struct PeGuard {
    PE *pe;
    ~PeGuard() {
      if (pe != nullptr) mc_free(pe);
    }
  } pe_guard{pe};
  const int n = plan->target_num;
  DumpRunMem mem(plan->ws_len, n);

  if (sending) {
    ReplyCol col = {"SQL", TID_CHAR, -1, 0};
    reply_header(dbc, &col, 1);
  }
  DumpFile file;
  if (os_path != nullptr) {
    file.db_path = db_path;
    file.os_path = os_path;
    file.open_part();
  }
  if (with_ddl) {
    char *tab = table2sql(table, false, false);
    int count = 0;
    char *idx = index2sql(table, false, count);
    if (sending) {
      dump_send_row(dbc, tab);
      if (idx != nullptr) dump_send_row(dbc, idx);
    }
    if (os_path != nullptr) {
      file.add(tab, std::strlen(tab));
      if (idx != nullptr) file.add(idx, std::strlen(idx));
    }
    mc_free(tab);
    if (idx != nullptr) mc_free(idx);
  }

  // "INSERT INTO "T" ("A","B") VALUES (": the same for every row.
  std::string head = "INSERT INTO " + dump_quote_ident(table->name) + " (";
  bool first = true;
  for (int i = 0; i < table->field_num; i++) {
    if (table->fields[i].deleted) continue;
    if (!first) head += ",";
    head += dump_quote_ident(table->fields[i].name);
    first = false;
  }
  head += ") VALUES (";

  int64_t done = 0;
  bool started = false;
  try {
    if (root != nullptr) {
      if (degree > 1)
        collector_init(root, mem.ws, task, pes, pe);
      else
        root->init(mem.ws);
      started = root->begin(mem.ws);
    }
    while (started) {
      if (!root->next(mem.ws)) break;
      for (int i = 0; i < n; i++) compute_expr(plan->targets[i].value, &mem.cells[i], mem.ws);
      XString stmt;
      stmt.append(head.data(), head.size());
      for (int i = 0; i < n; i++) {
        if (i > 0) stmt += ",";
        ZPVar *v = &mem.cells[i];
        if (var_is_null(v)) {
          stmt += "NULL";
        } else if (!bin2utf8str(stmt, plan->targets[i].type_id, v)) {
          // No text would read back as this value: refuse rather than
          // write a statement that loses it.
          zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
        }
      }
      stmt += ");";
      char *text = stmt.tostr();
      struct TextGuard {
        char *p;
        ~TextGuard() { mc_free(p); }
      } tg{text};
      if (sending) dump_send_row(dbc, text);
      if (os_path != nullptr) {
        text[stmt.len] = '\n';
        file.add(text, static_cast<size_t>(stmt.len) + 1);
      }
      dump_reset_cells(mem.cells, n);
      done++;
      if (sending && done % kDumpFlushRows == 0) {
        dbc_flush(dbc);
        if (dbc_has_input(dbc)) {
          char b = 0;
          dbc_read(dbc, &b, 1);
          if (b == '.') break;
        }
      }
    }
    if (started) {
      started = false;
      root->stop(mem.ws);
    }
    if (os_path != nullptr) file.finish();
  } catch (ZPEx &) {
    ThdErrSave saved(thd);
    try {
      if (started) root->stop(mem.ws);
    } catch (ZPEx &) {
    }
    dump_set_rows(dbc, done);
    saved.restore(thd);
    throw;
  }
  dump_set_rows(dbc, done);
}

// Contract: argument checks (1179, then 90 for the condition, then 168 and
// 1389 for a file) come before the table is opened (191) and before any
// reply; the query reads every column of the opened table by its schema
// and name.
void bldin_dump_table(SysFuncArgs *args, ZPVar *) {
  Thd *thd = curr_thd();
  const std::string name = dump_text_arg(args, 0);
  if (name.empty()) zp_raise(ZP_ERROR, ERR_ROUTINE_ARGS_NULL);
  const std::string cond = dump_text_arg(args, 1);
  const std::string path = dump_text_arg(args, 2);
  const bool send = dump_flag_arg(args, 3);
  const bool ddl = dump_flag_arg(args, 4);
  // The condition alone must be one boolean expression: nothing it holds
  // can end the query or add one.
  if (!cond.empty()) parse_str(cond.c_str(), 0, PARSE_STR_CONDITION);
  std::string os_path;
  if (!path.empty()) {
    if (!sys_check_auth(thd->db_id, thd->user_id, 0, 0, 0, 0, kDumpActBackup)) zp_raise(ZP_ERROR, ERR_NO_AUTH);
    os_path = dump_os_path(path);
  }
  Table *t = open_table(thd->db_id, name.c_str(), LOCK_IS, ddl_timeout);
  if (t == nullptr) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, name.c_str());

  char *schema = get_schema_name(t->db_id, t->schema_id);
  std::string text = "SELECT ";
  bool first = true;
  for (int i = 0; i < t->field_num; i++) {
    if (t->fields[i].deleted) continue;
    if (!first) text += ",";
    text += dump_quote_ident(t->fields[i].name);
    first = false;
  }
  text += " FROM " + dump_quote_ident(schema) + "." + dump_quote_ident(t->name);
  if (schema != nullptr) mc_free(schema);
  if (!cond.empty()) text += " WHERE (" + cond + ")";
  text += ";";

  const int err_before = thd->err_no;
  DMLNode *root = parse_and_plan(curr_mem(), text.data(), true, true);
  if (root == nullptr) {
    if (thd->err_no != 0 && thd->err_no != err_before) zp_raise0();
    zp_raise(ZP_ERROR, ERR_PARSE);
  }
  try {
    if (root->tag != 886) zp_raise(ZP_ERROR, ERR_PARSE);
    dump_datasql(static_cast<SelectNode *>(root), t, path.empty() ? nullptr : path.c_str(),
                 path.empty() ? nullptr : os_path.c_str(), send, ddl);
  } catch (...) {
    free_dml_root(root);
    throw;
  }
  free_dml_root(root);
}

void init_table_dump() { bldin_dump_table_fn = bldin_dump_table; }
