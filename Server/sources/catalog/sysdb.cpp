// The system database of a new system and the initial script.
#include "catalog/sysdb.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "catalog/auth_iface.h"
#include "catalog/cata_reg.h"
#include "catalog/cscan.h"
#include "catalog/dbreg.h"
#include "catalog/systab.h"
#include "catalog/view.h"
#include "catalog/systab_cols.h"
#include "charset/charset.h"
#include "charset/strconv.h"
#include "frame/error.h"
#include "frame/guard.h"
#include "frame/event.h"
#include "frame/memctx.h"
#include "frame/process.h"
#include "frame/thd.h"
#include "txn/autonomous.h"
#include "txn/trans_model.h"
#include "txn/transctl.h"

void (*script_stmt_runner)(const char *text) = nullptr;

namespace {

const char kSeparator[] = "\r\n/\r\n";

void clear_thd_error(Thd *t) {
  t->err_level = t->err_no = t->err_code = 0;
  t->err_msg[0] = 0;
  clear_parse_errors();
}

// The thread's database, schema and user for the duration of system work,
// put back (with the database's character set) when it ends.
class SessionContext {
 public:
  SessionContext(int db, int schema, int user) : t_(curr_thd()) {
    db_ = t_->db_id;
    schema_ = t_->schema_id;
    user_ = t_->user_id;
    cset_ = t_->work_cset;
    switch_to(db, schema, user);
  }
  ~SessionContext() {
    t_->db_id = db_;
    t_->schema_id = schema_;
    t_->user_id = user_;
    t_->work_cset = cset_;
  }
  SessionContext(const SessionContext &) = delete;
  SessionContext &operator=(const SessionContext &) = delete;

 private:
  void switch_to(int db, int schema, int user) {
    t_->db_id = db;
    t_->schema_id = schema;
    t_->user_id = user;
    DBInfo info{};
    const CharSet *c = get_db_info(db, &info) ? info.charset : nullptr;
    t_->work_cset = c ? c : &zp_charset_utf8_general_ci;
  }
  Thd *t_;
  int db_, schema_, user_;
  const CharSet *cset_;
};

bool system_has_users() {
  CScanHold s(cscan_new(curr_mem(), 1, cata_sys_table(SYSTAB_USERS), nullptr, nullptr, false));
  return s->begin();
}

}  // namespace

// Contract: the system tables are opened, then in one transaction of the
// boot thread either the existing system is recognised by a user of
// database 1 (the script runs again only on request), or the system
// database's row, users, roles and grants are written between the console
// lines "Create system database..." and "ok."; after that transaction's
// commit the initial script runs with each piece committed on its own.
// Errors stop the boot.
void open_system_tables_committed() {
  if (system_tables_open()) return;
  Thd *t = curr_thd();
  if (!t->curr_trans) thd_take_trans(t);
  tx_model->begin_trans(false);
  try {
    open_system_tables();
  } catch (...) {
    tx_model->abort_trans(t->curr_trans);
    throw;
  }
  tx_model->commit_trans(t->curr_trans);
}

void init_system_database(bool reload_scripts) {
  Thd *t = curr_thd();
  open_system_tables_committed();
  if (!t->curr_trans) thd_take_trans(t);
  tx_model->begin_trans(false);
  bool run_scripts = false;
  try {
    if (system_has_users()) {
      load_sys_auths(1);
      open_system_views();
      run_scripts = reload_scripts;
    } else {
      std::printf("%s", get_xmsg("Create system database...", false));
      std::fflush(stdout);
      char charset[] = "UTF8.UTF8_GENERAL_CI";
      reg_database(1, "SYSTEM", -1, charset, "DEFAULT", "", -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, false, true,
                   true, 0, 0);
      init_sys_auths(1, "SYSDBA");
      std::printf("%s", get_xmsg("ok.\r\n", false));
      std::fflush(stdout);
      open_system_views();
      run_scripts = true;
    }
  } catch (...) {
    tx_model->abort_trans(t->curr_trans);
    throw;
  }
  tx_model->commit_trans(t->curr_trans);
  // The script's pieces run in transactions of their own, which must see
  // the system database, its users and roles: they run once those are
  // committed.
  if (!run_scripts) return;
  tx_model->begin_trans(false);
  try {
    run_init_scripts();
  } catch (...) {
    tx_model->abort_trans(t->curr_trans);
    throw;
  }
  tx_model->commit_trans(t->curr_trans);
}

void run_init_scripts() {
  SessionContext ctx(1, 1, -1);
  std::string path = std::string(install_dir) + "/zept_init.sql";
  // The script is only read: the server never writes into its own directory.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd > 0) {
    struct stat st;
    char *buf = nullptr;
    if (fstat(fd, &st) == 0 && st.st_size >= 0) {
      size_t size = (size_t)st.st_size;
      buf = static_cast<char *>(mc_alloc(curr_mem(), size + 1));
      size_t got = 0;
      while (got < size) {
        ssize_t n = read(fd, buf + got, size - got);
        if (n <= 0) break;
        got += (size_t)n;
      }
      buf[got] = 0;
    }
    close(fd);
    if (buf) {
      try {
        run_script_text(buf, &zp_charset_gbk_chinese_ci);
      } catch (...) {
        mc_free(buf);
        throw;
      }
      mc_free(buf);
    }
  } else if (fd == 0) {
    close(fd);
  }
  clear_thd_error(curr_thd());
}

void run_script_text(char *buf, const CharSet *charset) {
  char *p = buf;
  while (char *sep = std::strstr(p, kSeparator)) {
    *sep = 0;
    run_script_sql(p, charset);
    p = sep + sizeof kSeparator - 1;
  }
}

// Contract: an autonomous transaction brackets the statement; an error of
// the conversion or the statement rolls it back and ends there (the raiser
// has logged it); an error while ending the bracket rolls back and passes
// on. The thread's error record is empty afterwards.
void run_script_sql(const char *text, const CharSet *charset) {
  Thd *t = curr_thd();
  const char *saved_text = t->stmt_text;
  begin_autonomous_trans();
  if (t->err_level > 1) clear_thd_error(t);
  char *conv = nullptr;
  try {
    const CharSet *to = t->work_cset ? t->work_cset : &zp_charset_utf8_general_ci;
    conv = strconv(curr_mem(), charset, to, text, 0, nullptr);
    {
      // Other threads read the text under the record's mutex (thread views).
      MutexGuard g(&t->mutex);
      t->stmt_text = conv;
    }
    if (script_stmt_runner)
      script_stmt_runner(conv);
    else
      zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  } catch (ZPEx &) {
    tx_model->rollback_trans(t->curr_trans);
  }
  {
    MutexGuard g(&t->mutex);
    t->stmt_text = saved_text;
  }
  if (conv) mc_free(conv);
  try {
    pop_autonomous_trans();
  } catch (...) {
    tx_model->rollback_trans(t->curr_trans);
    pop_autonomous_trans();
    throw;
  }
  clear_thd_error(t);
}

namespace {

const char kAuditResultsSql[] =
    "CREATE TABLE SYS_AUDIT_RESULTS(SCHEMA_ID INTEGER,USER_ID INTEGER,OBJ_ID INTEGER,OBJ_NAME VARCHAR(128),"
    "OBJ_TYPE INTEGER,ACTION INTEGER,SUCCESS BOOLEAN,IP VARCHAR(20),SQL_TEXT VARCHAR(1024),ERR_INFO VARCHAR(256),"
    "OPTIME DATETIME,AUDIT_TYPE INTEGER);";

void create_audit_results(int db, int schema) {
  SessionContext ctx(db, schema, -1);
  run_script_sql(kAuditResultsSql, &zp_charset_utf8_general_ci);
}

}  // namespace

void init_syssso_audit_result(int db) { create_audit_results(db, 2); }
void init_sysauditor_audit_result(int db) { create_audit_results(db, 3); }
