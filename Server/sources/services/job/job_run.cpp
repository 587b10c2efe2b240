// One run of a job. A catalog job runs in an internal session of its own,
// as its owner, in its database and character set; whatever the run does
// or raises, the worker gets its own session, user, schema, database,
// character set and transaction back, and the internal session (with its
// variables and cursors) is discarded.
#include "services/job/job_run.h"

#include <unistd.h>

#include <cstring>
#include <string>

#include "catalog/cata_reg.h"
#include "catalog/cscan.h"
#include "catalog/dbreg.h"
#include "catalog/proc_cata.h"
#include "catalog/systab.h"
#include "charset/charset.h"
#include "frame/containers.h"
#include "frame/error.h"
#include "frame/logfile.h"
#include "frame/memctx.h"
#include "frame/process.h"
#include "frame/session_state.h"
#include "frame/taskpool.h"
#include "frame/thd.h"
#include "parser/nodes.h"
#include "parser/parse.h"
#include "parser/sql_print.h"
#include "pl/interp.h"
#include "security/users.h"
#include "services/job/job_catalog.h"
#include "services/job/job_next_run.h"
#include "services/job/job_queue.h"
#include "services/sql_literal.h"
#include "sql/dispatch.h"
#include "storage/record.h"
#include "txn/autonomous.h"
#include "txn/glock.h"
#include "txn/trans_model.h"
#include "txn/transctl.h"
#include "types/zpvar.h"

JobSessionCalls job_session_calls = {nullptr, nullptr};

int job_session_user() {
  Thd *t = curr_thd();
  return t->conn != nullptr ? t->conn->user_id : t->user_id;
}
std::atomic<int> job_task_num{0};

namespace {

bool type_is(const char *t, const char *name) { return t != nullptr && strcasecmp(t, name) == 0; }

void clear_slot(Thd *t) {
  t->err_level = t->err_no = t->err_code = 0;
  t->err_msg[0] = 0;
}

// The worker's own state, put back however the run ends.
struct WorkerState {
  Thd *t;
  SessionState *conn;
  int32_t db, user, schema;
  const CharSet *sess_cset, *work_cset;
  TransCtl *trans;
  explicit WorkerState(Thd *th)
      : t(th), conn(th->conn), db(th->db_id), user(th->user_id), schema(th->schema_id), sess_cset(th->sess_cset),
        work_cset(th->work_cset), trans(th->curr_trans) {}
  void restore() {
    bind_trans(trans);
    t->conn = conn;
    t->db_id = db;
    t->user_id = user;
    t->schema_id = schema;
    t->sess_cset = sess_cset;
    t->work_cset = work_cset;
  }
};

// A name quoted for SQL text.
std::string quoted(const char *name) {
  std::string s = "\"";
  for (const char *p = name; *p; ++p) {
    if (*p == '"') s += '"';
    s += *p;
  }
  return s + "\"";
}

// The CALL text of a procedure with its arguments: each stored value as an
// SQL literal that reads back into the same value, a parameter without one
// as its default's text.
std::string call_text(StoredProc *sp, JobParam *args, int n) {
  std::string s = "CALL ";
  char *schema = nullptr;
  {
    ZPVar key = cata_int_key(sp->schema_id);
    CScanHold c(cscan_new(curr_mem(), sp->db_id, get_sys_table(0, "SYS_SCHEMAS"), "SCHEMA_ID", &key, false));
    if (c->begin() && c->next()) schema = mc_strdup(curr_mem(), get_field_str(c.get(), "SCHEMA_NAME"));
  }
  if (schema) s += quoted(schema) + ".";
  s += quoted(sp->name) + "(";
  int i = 0;
  foreach_cell(c, sp->params) {
    auto *fp = static_cast<ProcParam *>(lfirst(c));
    if (i > 0) s += ", ";
    JobParam &e = args[i++];
    if (e.type_id == -1) {
      s += strof(fp->default_expr);
    } else if (var_is_null(&e.value)) {
      s += "NULL";
    } else {
      XString x;
      if (!bin2utf8str(x, e.type_id, &e.value)) zp_raise(ZP_ERROR, ERR_JOB_ARGS_TYPE, sp->name);
      char *lit = x.tostr();
      s += lit;
      mc_free(lit);
    }
    if (i >= n) break;
  }
  return s + ")";
}

// Runs an SQL text through the dispatcher; its error is raised again.
void run_text(const std::string &text) {
  if (!exec_sql(text.c_str(), 0)) zp_raise0();
}

struct RunProcHold {
  StoredProc *sp;
  ~RunProcHold() {
    if (sp) proc_unref(sp);
  }
};

}  // namespace

// Contract: see the header. A stored procedure is opened in the thread's
// database by name (qualified or in the current schema); not found traces
// (scheduled run) or raises 1103 (RUN_JOB).
void job_run_action(int job_id, const char *type, const char *action, int param_num, const void *params,
                    int params_len, bool run_command, bool raise_missing) {
  Thd *t = curr_thd();
  if (type_is(type, "STORED_PROCEDURE")) {
    RunProcHold h{open_procedure(t->db_id, -1, action, LOCK_NONE)};
    if (h.sp == nullptr || !h.sp->valid) {
      if (raise_missing) zp_raise(ZP_ERROR, ERR_JOB_PROC_OPEN, action);
      reg_sys_trace("JOB_ERR", "Procedure(%s)打开失败", action);
      return;
    }
    JobParam args[JOB_PARAM_MAX];
    const int n = unpack_job_params(args, h.sp->params, param_num >= 1 ? params : nullptr,
                                    param_num >= 1 ? params_len : 0);
    if (n < 0) {
      if (raise_missing) zp_raise(ZP_ERROR, ERR_JOB_ARGS_MISSING);
      reg_sys_trace("JOB_ERR", "JOB(ID=%d)参数缺失", job_id);
      return;
    }
    run_text(call_text(h.sp, args, n));
  } else if (type_is(type, "PLSQL_BLOCK")) {
    List *stmts = parse_str(action, 0, 0);
    if (stmts == nullptr) return;
    int n = 0;
    bool block = false;
    foreach_cell(c, stmts) {
      Node *s = static_cast<Node *>(lfirst(c));
      if (n++ == 0) block = s != nullptr && s->tag == T_ProcDef;
    }
    // One block as it stands; anything else runs as the body of one.
    run_text(n == 1 && block ? std::string(action) : "BEGIN\n" + std::string(action) + "\nEND;");
  } else if (type_is(type, "PLSQL_COMMAND")) {
    if (run_command) run_text(action);
  }
}

namespace {

// The owner may run: it exists and is not locked.
bool owner_usable(int db, int user) {
  if (user == 1 || user < 0) return true;
  ZPVar key = cata_int_key(user);
  CScanHold c(cscan_new(curr_mem(), db, get_sys_table(0, "SYS_USERS"), "USER_ID", &key, false));
  if (!c->begin() || !c->next()) return false;
  return !get_field_bool(c.get(), "LOCKED");
}

// The database's job lock: every run holds it shared, DROP DATABASE takes it
// exclusive, so that a database is dropped only when none of its jobs runs.
uint64_t job_lock_id(int db) { return 0x1400000000000000ULL | static_cast<uint64_t>(static_cast<uint32_t>(db)); }

// The catalog part of a run, in the internal session s bound to the thread.
void run_catalog_job(ZPJob *job, SessionState *s, WorkerState &own) {
  Thd *t = curr_thd();
  int64_t start_us = 0;
  bool ran = false;
  const uint64_t lock_id = job_lock_id(job->db_id);
  try {
    tx_model->begin_trans(false);
    // Held across the run's commits until its end.
    glock(lock_id, LOCK_S, -1);
    inc_lock_ref(lock_id);
    std::string type, action, params;
    int param_num = 0;
    {
      ZPVar key = cata_int_key(job->job_id);
      CScanHold c(cscan_new(curr_mem(), job->db_id, job_table(), "JOB_ID", &key, true));
      if (!c->begin() || !c->next()) {
        // The job left the catalog: it retires when it next comes due.
        if (job->end_t <= 0 || job->end_t > job->next_run) job->end_t = job->next_run - 1;
        dec_lock_ref(lock_id);
        tx_model->commit_trans(t->curr_trans);
        return;
      }
      const int user = get_field_oid(c.get(), "USER_ID");
      DBInfo info{};
      if (!get_db_info(job->db_id, info)) {
        job->end_t = job->next_run;
        zp_raise(ZP_ERROR, ERR_ABORT);
      }
      if (!owner_usable(job->db_id, user)) {
        // An owner that is gone or locked runs nothing.
        reg_sys_trace("JOB_ERR", "JOB(ID=%d)执行失败,errno=%d", job->job_id, static_cast<int>(ERR_USER_NO_EXIST));
        dec_lock_ref(lock_id);
        tx_model->commit_trans(t->curr_trans);
        return;
      }
      s->db_id = job->db_id;
      s->login_user_id = s->user_id = s->schema_id = user;
      s->sess_cset = &zp_charset_utf8_general_ci;
      t->db_id = job->db_id;
      t->user_id = user;
      t->schema_id = user;
      t->sess_cset = &zp_charset_utf8_general_ci;
      t->work_cset = info.charset ? info.charset : &zp_charset_utf8_general_ci;
      if (const char *v = get_field_str(c.get(), "JOB_TYPE")) type = v;
      if (const char *v = get_field_clob(c.get(), "JOB_ACTION")) action = v;
      param_num = get_field_i4(c.get(), "JOB_PARAM_NUM");
      if (param_num >= 1 && !cata_test_null(c.get(), "JOB_PARAM")) {
        const int n = get_field_len(c.get(), "JOB_PARAM");
        params.assign(static_cast<const char *>(get_field_bin(c.get(), "JOB_PARAM")), static_cast<size_t>(n));
      }
      start_us = job_now_us();
      Table *tab = job_table();
      Record *rec = make_record(curr_mem(), tab->field_num);
      set_field_str(rec, tab, "STATE", "RUNNING");
      set_field_i8(rec, tab, "LAST_RUN_T", start_us);
      c->update(rec);
    }
    tx_model->commit_trans(t->curr_trans);
    ran = true;
    tx_model->begin_trans(false);
    job_run_action(job->job_id, type.c_str(), action.c_str(), param_num, params.data(),
                   static_cast<int>(params.size()), true, false);
    dec_lock_ref(lock_id);
    tx_model->commit_trans(t->curr_trans);
  } catch (const ZPEx &e) {
    reg_sys_trace("JOB_ERR", "JOB(ID=%d)执行失败,errno=%d", job->job_id, e.number);
    FreeAllRs(t);
    try {
      if (!ran) dec_lock_ref(lock_id);
      if (t->curr_trans && t->curr_trans->active) tx_model->rollback_trans(t->curr_trans);
    } catch (const ZPEx &) {
      try {
        tx_model->clean_trans(t->curr_trans);
      } catch (const ZPEx &) {
      }
    }
    clear_slot(t);
  }
  if (!ran) return;
  // The IDLE state, as the job's owner no longer: the system's own update.
  try {
    bind_trans(s->trans);
    tx_model->begin_trans(false);
    cata_set_job_idle(job->db_id, job->job_id, start_us);
    // A hold the failed run left (none: nothing) goes with this commit.
    dec_lock_ref(lock_id);
    tx_model->commit_trans(t->curr_trans);
  } catch (const ZPEx &e) {
    reg_sys_trace("JOB_ERR", "JOB(ID=%d)执行成功后更新系统表中状态失败,errno=%d", job->job_id, e.number);
    FreeAllRs(t);
    try {
      tx_model->clean_trans(t->curr_trans);
    } catch (const ZPEx &) {
    }
    clear_slot(t);
  }
  (void)own;
}

}  // namespace

// Contract: a built-in job's function is called on this thread (its errors
// cleared); a catalog job runs in a fresh internal session; the job's state
// goes back to 0 at the end, and a one-off record is released.
void job_handler(ZPJob *job) {
  Thd *t = curr_thd();
  if (sys_state != 1 && job->callback == nullptr) {
    __atomic_store_n(&job->state, 0, __ATOMIC_RELEASE);
    if (job->free_after_run) job_release(job);
    return;
  }
  job_task_num++;
  if (job->callback != nullptr) {
    try {
      job->callback(job->arg);
    } catch (const ZPEx &) {
      FreeAllRs(t);
      clear_slot(t);
    }
  } else if (job_session_calls.open == nullptr) {
    reg_sys_trace("JOB_ERR", "JOB(ID=%d)执行失败,errno=%d", job->job_id, static_cast<int>(ERR_NO_SUPPORT));
  } else {
    WorkerState own(t);
    SessionState *s = nullptr;
    try {
      s = job_session_calls.open();
      t->conn = s;
      clear_slot(t);
      pl_reset_thread(t);
      bind_trans(s->trans);
      run_catalog_job(job, s, own);
    } catch (const ZPEx &e) {
      reg_sys_trace("JOB_ERR", "JOB(ID=%d)执行失败,errno=%d", job->job_id, e.number);
      FreeAllRs(t);
      clear_slot(t);
    }
    own.restore();
    pl_reset_thread(t);
    if (s) job_session_calls.close(s);
    clear_slot(t);
  }
  job_task_num--;
  const bool release = job->free_after_run;
  __atomic_store_n(&job->state, 0, __ATOMIC_RELEASE);
  if (release) job_release(job);
}

// Contract: see the header. RUN_JOB inside the session leaves STATE and
// LAST_RUN_T alone and takes no job lock.
int run_job(int db, const char *name, bool here) {
  Thd *t = curr_thd();
  ZPVar key = cata_str_key(name);
  std::string type, action, params;
  int job_id = 0, param_num = 0;
  {
    CScanHold c(cscan_new(curr_mem(), db, job_table(), "JOB_NAME", &key, false));
    if (!c->begin() || !c->next()) zp_raise(ZP_ERROR, ERR_JOB_NOT_FOUND, name);
    const int owner = get_field_oid(c.get(), "USER_ID");
    const int user = job_session_user();
    if (user != 1 && user != owner) zp_raise(ZP_ERROR, ERR_NO_AUTH);
    job_id = get_field_oid(c.get(), "JOB_ID");
    if (const char *v = get_field_str(c.get(), "JOB_TYPE")) type = v;
    if (const char *v = get_field_clob(c.get(), "JOB_ACTION")) action = v;
    param_num = get_field_i4(c.get(), "JOB_PARAM_NUM");
    if (param_num >= 1 && !cata_test_null(c.get(), "JOB_PARAM"))
      params.assign(static_cast<const char *>(get_field_bin(c.get(), "JOB_PARAM")),
                    static_cast<size_t>(get_field_len(c.get(), "JOB_PARAM")));
  }
  if (!here) {
    ZPJob *j = static_cast<ZPJob *>(mc_alloc0(&cata_mem.head, sizeof(ZPJob)));
    j->free_after_run = true;
    j->db_id = db;
    j->job_id = job_id;
    j->end_t = 0;
    j->next_run = job_now_sec();
    add_task(9, j, 2, 0);
    return 0;
  }
  begin_autonomous_trans();
  ThdErrSave saved(t);
  if (t->err_level > 1) clear_slot(t);
  try {
    job_run_action(job_id, type.c_str(), action.c_str(), param_num, params.data(), static_cast<int>(params.size()),
                   false, true);
  } catch (ZPEx &) {
    ThdErrSave failed(t);
    try {
      tx_model->rollback_trans(t->curr_trans);
    } catch (ZPEx &) {
    }
    pop_autonomous_trans();
    failed.restore(t);
    zp_raise0();
  }
  pop_autonomous_trans();
  saved.restore(t);
  return 0;
}
