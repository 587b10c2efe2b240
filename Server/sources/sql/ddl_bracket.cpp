// The DDL bracket and the steps DDL handlers share around it.
#include "sql/ddl_bracket.h"

#include <cstring>

#include "frame/cmdlog.h"
#include "frame/process.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "frame/session_state.h"
#include "security/auths.h"
#include "security/users.h"
#include "security/audit.h"
#include "storage/gstore_ops.h"
#include "txn/commit_drops.h"
#include "txn/trans_model.h"
#include "txn/transctl.h"

namespace {

void clear_last_error(Thd *t) {
  t->err_level = 0;
  t->err_no = 0;
}

void reopen(const DdlBracket &b) {
  if (b.was_open) tx_model->begin_trans(b.was_read_only);
}

}  // namespace

// Contract: 1273 inside a trigger and the first commit raise as they are;
// from the begin of the statement's own transaction on, an error takes the
// failure path before it is raised.
DdlBracket ddl_bracket_begin() {
  Thd *t = curr_thd();
  if (t->trig_depth != 0) zp_raise(ZP_ERROR, ERR_TRIG_NO_DDL);
  clear_last_error(t);
  TransCtl *c = t->curr_trans;
  if (c == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);  // no transaction block bound to the thread
  DdlBracket b{c->active != 0, c->active != 0 && c->read_only != 0};
  tx_model->commit_trans(c);
  try {
    tx_model->begin_trans(false);
  } catch (ZPEx &) {
    ddl_bracket_abort(b);
    throw;
  }
  return b;
}

void ddl_bracket_commit(const DdlBracket &b) {
  try {
    commit_trans_dropping(curr_thd()->curr_trans);
    reopen(b);
  } catch (ZPEx &) {
    ddl_bracket_abort(b);
    throw;
  }
}

// Contract: the error that failed the statement stays in the thread's error
// slot whatever the rollback records meanwhile, so that the caller raises
// and reports it unchanged.
void ddl_bracket_abort(const DdlBracket &b) {
  Thd *t = curr_thd();
  int level = t->err_level, no = t->err_no, code = t->err_code;
  char msg[THD_ERR_MSG_LEN];
  std::memcpy(msg, t->err_msg, sizeof msg);
  clear_delay_gstores();
  TransCtl *c = t->curr_trans;
  try {
    tx_model->rollback_trans(c);
    tx_model->commit_trans(c);
    reopen(b);
  } catch (ZPEx &) {
    // The first error is the statement's; a failed rollback leaves the
    // transaction to the request handler's undo.
  }
  t->err_level = level;
  t->err_no = no;
  t->err_code = code;
  std::memcpy(t->err_msg, msg, sizeof msg);
}

void ddl_audit(int action, int def_db, int def_obj, int obj1, int obj2, const char *name, int obj_kind,
               int operation) {
  Thd *t = curr_thd();
  if (!enable_audit || t->compile_state != 0 || sys_state != 1) return;
  int mode = find_audit_def(def_db, t->user_id, def_obj, action);
  if (mode != 0) audit_reg(action, t->db_id, obj1, obj2, name, obj_kind, operation, mode);
}

void ddl_log_command() {
  Thd *t = curr_thd();
  if (!reg_ddl || t->stmt_text == nullptr || t->conn == nullptr) return;
  // reg_command_log masks the secrets of every text it writes.
  reg_command_log(t->conn, t->stmt_text, static_cast<int>(std::strlen(t->stmt_text)));
}

int ddl_wait_ms(int wait) {
  constexpr int kMaxWaitMs = 300000;
  if (wait > 0) return wait > kMaxWaitMs ? kMaxWaitMs : wait;
  return ddl_timeout;
}

bool ddl_user_is_dba(int db, int user) {
  if (user == -1 || user == USER_ID_SYSDBA) return true;
  uint64_t mask = AUTH_DB_ADMIN;
  return user > 0 && check_auth(db, user, 0, 0, &mask);
}

ThdScope::ThdScope(Thd *thd)
    : t(thd), db(thd->db_id), schema(thd->schema_id), user(thd->user_id), cset(thd->sess_cset) {}

ThdScope::~ThdScope() {
  t->db_id = db;
  t->schema_id = schema;
  t->user_id = user;
  t->sess_cset = cset;
}
