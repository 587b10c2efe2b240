// The job operations behind the built-in job functions and DROP DATABASE.
#include "services/job/job_ops.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "catalog/auth_iface.h"
#include "catalog/cata_oid.h"
#include "catalog/cata_reg.h"
#include "catalog/cscan.h"
#include "catalog/proc_cata.h"
#include "catalog/systab.h"
#include "catalog/table_row.h"
#include "frame/containers.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/thd.h"
#include "parser/nodes.h"
#include "parser/parse.h"
#include "services/job/job_catalog.h"
#include "services/job/job_next_run.h"
#include "services/job/job_queue.h"
#include "services/job/job_run.h"
#include "storage/record.h"
#include "txn/glock.h"
#include "txn/trans_model.h"
#include "txn/transctl.h"
#include "types/cast.h"
#include "types/type_table.h"
#include "types/zpvar.h"

namespace {

constexpr int kObjJob = 22;
constexpr int kTypeBool = 2, kTypeInt = 5, kTypeDatetime = 13, kTypeChar = 30;

bool eq(const char *a, const char *b) { return a != nullptr && strcasecmp(a, b) == 0; }

// The job's row by name, for update; err when there is none.
CScan *job_by_name(int db, const char *name, ZPErrNo err) {
  ZPVar key = cata_str_key(name);
  CScan *c = cscan_new(curr_mem(), db, job_table(), "JOB_NAME", &key, true);
  if (!c->begin() || !c->next()) {
    cscan_free(c);
    zp_raise(ZP_ERROR, static_cast<int>(err), name);
  }
  return c;
}

void owner_or_admin(CScan *c) {
  const int user = job_session_user();
  if (user != 1 && user != get_field_oid(c, "USER_ID")) zp_raise(ZP_ERROR, ERR_NO_AUTH);
}

// Commits the session's work and begins the creation's own transaction;
// rolls it back on any error and begins the session's next one.
template <class F>
int in_own_trans(F f) {
  Thd *t = curr_thd();
  t->err_level = t->err_no = 0;
  // The session's earlier work is committed before f runs, so it stays even when the creation then
  // fails; checks that must leave the session's transaction alone belong before this call.
  tx_model->commit_trans(t->curr_trans);
  tx_model->begin_trans(false);
  int r;
  try {
    r = f();
  } catch (ZPEx &) {
    // The error is saved first because the rollback may raise one of its own, which is swallowed;
    // the session gets its new transaction and then the first error is raised again.
    ThdErrSave failed(t);
    try {
      tx_model->rollback_trans(t->curr_trans);
    } catch (ZPEx &) {
    }
    tx_model->begin_trans(false);
    failed.restore(t);
    zp_raise0();
  }
  tx_model->commit_trans(t->curr_trans);
  tx_model->begin_trans(false);
  return r;
}

// The work of an operation as one command of the session's transaction:
// under AUTO_COMMIT a transaction the command began commits at its end; a
// failed command is undone by the request's error handling.
template <class F>
void as_command(F f) {
  // An early return inside f leaves the lambda alone, so end_command still runs; an exception
  // skips it.
  tx_model->begin_command(false);
  f();
  tx_model->end_command();
}

bool is_lob_type(int id) { return id == 32 || id == 34 || id == 47 || id == 64; }

// Releases the reference open_procedure gave when the scope ends, by return or by exception; a
// null sp is allowed. Copying a holder would release the same reference twice.
struct OpsProcHold {
  StoredProc *sp;
  ~OpsProcHold() {
    if (sp) proc_unref(sp);
  }
};

void update_row(CScan *c, void (*fill)(Record *, Table *, const void *), const void *arg) {
  Table *t = job_table();
  Record *rec = make_record(curr_mem(), t->field_num);
  fill(rec, t, arg);
  c->update(rec);
}

}  // namespace

// Contract: see the header; steps of the checks in the order listed there.
int create_job(const char *name, const char *type, const char *action, int param_num, int64_t begin_us,
               int64_t end_us, const char *calendar, bool enabled, bool auto_drop, const char *comments) {
  Thd *t = curr_thd();
  // These checks raise before in_own_trans commits anything. begin_us may lie in the past, but
  // end_us may not, and the two may not be equal.
  if (begin_us >= end_us || begin_us < 0 || end_us < job_now_us()) zp_raise(ZP_ERROR, ERR_BAD_ARGS);
  if (param_num < 0 || param_num > JOB_PARAM_MAX) zp_raise(ZP_ERROR, ERR_JOB_ARG_NUM);
  if (t->trig_depth > 0) zp_raise(ZP_ERROR, ERR_TRIG_NO_DDL);
  const int db = t->db_id;
  const int user = job_session_user();
  const int id = in_own_trans([&]() -> int {
    if (user != 1 && !sys_check_auth(db, user, 0, user, user, kObjJob, 10))
      zp_raise(ZP_ERROR, ERR_NO_AUTH);
    {
      ZPVar key = cata_str_key(name);
      CScanHold c(cscan_new(curr_mem(), db, job_table(), "JOB_NAME", &key, false));
      if (c->begin() && c->next()) zp_raise(ZP_ERROR, ERR_JOB_EXIST, name);
    }
    // The type is stored in capitals however the caller wrote it, since eq ignores case.
    const char *stored_type;
    if (eq(type, "PLSQL_BLOCK")) {
      stored_type = "PLSQL_BLOCK";
      if (param_num != 0) zp_raise(ZP_ERROR, ERR_JOB_BLOCK_ARGS, name);
      if (std::strlen(action) > 1024) zp_raise(ZP_ERROR, ERR_JOB_BLOCK_LEN, name);
      // Parsed as a run would parse it; nothing of it is kept.
      parse_str(action, 0, 0);
    } else if (eq(type, "STORED_PROCEDURE")) {
      stored_type = "STORED_PROCEDURE";
      OpsProcHold h{open_procedure(db, -1, action, LOCK_NONE)};
      if (h.sp == nullptr) zp_raise(ZP_ERROR, ERR_DYNA_PROC_OPEN, action);
      // Argument values are set once the row exists, through set_job_param_by_name or
      // set_job_param_by_ord, so such a job is created disabled and switched on later with
      // set_job_enable.
      if (param_num > 0 && enabled) zp_raise(ZP_ERROR, ERR_JOB_ENABLE);
      if (param_num != h.sp->param_num) zp_raise(ZP_ERROR, ERR_JOB_PROC_ARGS, action, param_num);
      foreach_cell(c, h.sp->params) {
        auto *fp = static_cast<ProcParam *>(lfirst(c));
        if (fp->type != nullptr && is_lob_type(fp->type->type_id))
          zp_raise(ZP_ERROR, ERR_JOB_21036, fp->type->name ? fp->type->name : "");
      }
    } else if (eq(type, "PLSQL_COMMAND")) {
      stored_type = "PLSQL_COMMAND";
    } else {
      zp_raise(ZP_ERROR, ERR_JOB_KIND, type);
    }
    JobSchedule v{};
    // Parsed so that a bad calendar raises before the row is written; v itself is not used, the
    // text is what the row keeps.
    parse_job_sched_str(nullptr, calendar, &v);
    const int job_id = alloc_oid(db);
    Table *tab = job_table();
    Record *rec = make_record(curr_mem(), tab->field_num);
    set_field_oid(rec, tab, "DB_ID", db);
    set_field_oid(rec, tab, "JOB_ID", job_id);
    set_field_str(rec, tab, "JOB_NAME", name);
    set_field_oid(rec, tab, "USER_ID", user);
    set_field_str(rec, tab, "JOB_TYPE", stored_type);
    set_field_i4(rec, tab, "JOB_PARAM_NUM", param_num);
    set_field_clob(rec, tab, "JOB_ACTION", action);
    set_field_i8(rec, tab, "BEGIN_T", begin_us);
    set_field_i8(rec, tab, "END_T", end_us);
    set_field_str(rec, tab, "REPET_INTERVAL", calendar);
    set_field_i8(rec, tab, "LAST_RUN_T", 0);
    set_field_str(rec, tab, "STATE", "IDLE");
    set_field_bool(rec, tab, "ENABLE", enabled ? 1 : 0);
    set_field_bool(rec, tab, "AUTO_DROP", auto_drop ? 1 : 0);
    // A negative user id marks the job as a system job, which drop_job then refuses to drop.
    set_field_bool(rec, tab, "IS_SYS", user < 0 ? 1 : 0);
    set_field_str(rec, tab, "COMMENTS", comments);
    insert_table_row(tab, rec, 0);
    return job_id;
  });
  // Queued once the row is committed: a first run due at once reads it.
  if (enabled) tell_add_job(db, id, begin_us, end_us, calendar, auto_drop);
  return id;
}

void drop_job(int db, const char *name) {
  as_command([&] {
    const int user = job_session_user();
    CScanHold c(job_by_name(db, name, ERR_JOB_NO_EXIST));
    if (get_field_bool(c.get(), "IS_SYS")) zp_raise(ZP_ERROR, ERR_SYS_OBJ_CHANGE, "Job", name);
    const int job = get_field_oid(c.get(), "JOB_ID");
    const int owner = get_field_oid(c.get(), "USER_ID");
    // User 1 has no exemption of its own here, unlike in owner_or_admin: for whoever is not the
    // owner sys_check_auth decides.
    if (user != owner && !sys_check_auth(db, user, job, 0, owner, kObjJob, 32))
      zp_raise(ZP_ERROR, ERR_NO_AUTH);
    // An enabled job that the local queue holds, or whose queue is on another node, is marked
    // through tell_drop_job and its row is left in place here. A disabled job, or one that this
    // master's queue does not hold, has its row removed at once.
    if (get_field_bool(c.get(), "ENABLE")) {
      int64_t next = 0;
      if (job_master_nid(db) != my_node_id || sched_queue_find(db, job, &next)) {
        tell_drop_job(db, job);
        return;
      }
    }
    c->remove();
  });
}

namespace {

void fill_enable(Record *rec, Table *t, const void *arg) {
  set_field_bool(rec, t, "ENABLE", *static_cast<const bool *>(arg) ? 1 : 0);
}

// Queues or unqueues the job of the current row by the new switch.
void switch_queue(CScan *c, int db, bool enable) {
  // The values are read before the row changes, and cal is a copy of its own, so tell_add_job can
  // queue from them on this node without reading the uncommitted row.
  const int job = get_field_oid(c, "JOB_ID");
  const int64_t begin = get_field_i8(c, "BEGIN_T"), end = get_field_i8(c, "END_T");
  const std::string cal = cata_test_null(c, "REPET_INTERVAL") ? "" : get_field_str(c, "REPET_INTERVAL");
  const bool auto_drop = get_field_bool(c, "AUTO_DROP");
  update_row(c, fill_enable, &enable);
  if (enable)
    tell_add_job(db, job, begin, end, cal.c_str(), auto_drop);
  else
    tell_remove_job(db, job);
}

}  // namespace

void set_job_enable(int db, const char *name, bool enable) {
  as_command([&] {
    CScanHold c(job_by_name(db, name, ERR_JOB_NOT_FOUND));
    owner_or_admin(c.get());
    // Without a change nothing is written or sent, so enabling an enabled job does not queue it
    // again.
    if (get_field_bool(c.get(), "ENABLE") == enable) return;
    switch_queue(c.get(), db, enable);
  });
}

// Contract: every enabled job of the database is disabled and leaves the
// queue; DROP DATABASE calls it before the rows go.
void job_disable_all(int db) {
  // Waits for the runs of the database's jobs to end (they hold the job
  // lock shared); held to the end of the drop's transaction.
  glock(0x1400000000000000ULL | static_cast<uint64_t>(static_cast<uint32_t>(db)), LOCK_X, -1);
  CScanHold c(cscan_new(curr_mem(), db, job_table(), nullptr, nullptr, true));
  if (!c->begin()) return;
  while (c->next())
    if (get_field_bool(c.get(), "ENABLE")) switch_queue(c.get(), db, false);
}

void set_job_attr(int db, const char *name, const char *attribute, int type_id, ZPVar *value) {
  as_command([&] {
    CScanHold c(job_by_name(db, name, ERR_JOB_NOT_FOUND));
    // Changing a job (its action above all, which runs with the owner's
    // rights) is its owner's or the administrator's.
    owner_or_admin(c.get());
    const int job = get_field_oid(c.get(), "JOB_ID");
    const int64_t begin = get_field_i8(c.get(), "BEGIN_T");
    Table *t = job_table();
    Record *rec = make_record(curr_mem(), t->field_num);
    auto need = [&](int want) {
      if (type_id != want) zp_raise(ZP_ERROR, ERR_JOB_ATTR_TYPE);
    };
    const bool null = value == nullptr || var_is_null(value);
    // A null becomes the empty string; the length is taken from value, so the data needs no
    // closing zero byte.
    auto text = [&]() -> std::string { return null ? std::string() : std::string(var_data(value), value->len); };
    // The branches check first, then write the one column, then tell the master's queue, so a
    // refused value changes neither row nor queue. JOB_ACTION, NUMBER_OF_ARGUMENTS and COMMENTS
    // have no tell_ call: the queue functions take none of them.
    if (eq(attribute, "START_DATE")) {
      need(kTypeDatetime);
      const int64_t v = value->val.i8;
      if (v < 0) zp_raise(ZP_ERROR, ERR_BAD_ARGS);
      set_field_i8(rec, t, "BEGIN_T", v);
      c->update(rec);
      tell_set_begin_t(db, job, v);
    } else if (eq(attribute, "END_DATE")) {
      need(kTypeDatetime);
      const int64_t v = null ? JOB_END_OF_TIME : value->val.i8;
      if (v < begin || v < job_now_us()) zp_raise(ZP_ERROR, ERR_BAD_ARGS);
      set_field_i8(rec, t, "END_T", v);
      c->update(rec);
      tell_set_end_t(db, job, v);
    } else if (eq(attribute, "REPEAT_INTERVAL")) {
      need(kTypeChar);
      const std::string s = text();
      JobSchedule v{};
      parse_job_sched_str(nullptr, s.c_str(), &v);
      set_field_str(rec, t, "REPET_INTERVAL", s.c_str());
      c->update(rec);
      tell_set_sched_str(db, job, s.c_str());
    } else if (eq(attribute, "JOB_ACTION")) {
      need(kTypeChar);
      set_field_clob(rec, t, "JOB_ACTION", text().c_str());
      c->update(rec);
    } else if (eq(attribute, "NUMBER_OF_ARGUMENTS")) {
      need(kTypeInt);
      const int64_t v = value->val.i8;
      const int32_t n = static_cast<int32_t>(v);
      if (n < 0 || n > JOB_PARAM_MAX) zp_raise(ZP_ERROR, ERR_JOB_ARG_NUM);
      set_field_i4(rec, t, "JOB_PARAM_NUM", n);
      c->update(rec);
    } else if (eq(attribute, "AUTO_DROP")) {
      need(kTypeBool);
      const bool f = value->val.bytes[0] == 1;
      set_field_bool(rec, t, "AUTO_DROP", f ? 1 : 0);
      c->update(rec);
      tell_set_auto_drop(db, job, f);
    } else if (eq(attribute, "COMMENTS")) {
      set_field_str(rec, t, "COMMENTS", text().c_str());
      c->update(rec);
    } else {
      zp_raise(ZP_ERROR, ERR_JOB_PARAM_NAME, attribute);
    }
  });
}

namespace {

// Sets the entry of 0-based position pos of the job's procedure.
void set_param(CScan *c, const char *job_name, const char *param_name, int pos, int type_id, ZPVar *value) {
  owner_or_admin(c);
  const char *type = get_field_str(c, "JOB_TYPE");
  if (!eq(type, "STORED_PROCEDURE")) zp_raise(ZP_ERROR, ERR_JOB_NOT_PROC_ARGS, job_name);
  std::string action = get_field_clob(c, "JOB_ACTION") ? get_field_clob(c, "JOB_ACTION") : "";
  const int owner = get_field_oid(c, "USER_ID");
  Thd *th = curr_thd();
  // The procedure as the job's owner sees it.
  const int saved_user = th->user_id, saved_schema = th->schema_id;
  th->user_id = th->schema_id = owner;
  OpsProcHold h{nullptr};
  // The session's own ids must come back on both paths, and before the zp_raise below; otherwise
  // the session would go on under the owner's ids.
  try {
    h.sp = open_procedure(th->db_id, -1, action.c_str(), LOCK_NONE);
  } catch (...) {
    th->user_id = saved_user;
    th->schema_id = saved_schema;
    throw;
  }
  th->user_id = saved_user;
  th->schema_id = saved_schema;
  if (h.sp == nullptr) zp_raise(ZP_ERROR, ERR_JOB_PROC_OPEN, action.c_str());
  JobParam entries[JOB_PARAM_MAX];
  for (auto &e : entries) e = JobParam{};
  const int len = cata_test_null(c, "JOB_PARAM") ? 0 : get_field_len(c, "JOB_PARAM");
  // A stored value that cannot be unpacked may have filled some entries, so all are cleared and
  // the job starts again from no values. Type id 0 marks an entry without a value.
  if (!unpack_job_params0(entries, len ? get_field_bin(c, "JOB_PARAM") : nullptr, len))
    for (auto &e : entries) e = JobParam{};
  int i = 0;
  ProcParam *target = nullptr;
  foreach_cell(cell, h.sp->params) {
    auto *fp = static_cast<ProcParam *>(lfirst(cell));
    // With a name, pos is ignored in the search and then set to the index found; without one, pos
    // is the index sought. For the name of the third parameter i reaches 2 and pos becomes 2.
    if (param_name != nullptr ? (fp->name && strcasecmp(fp->name, param_name) == 0) : i == pos) {
      target = fp;
      pos = i;
      break;
    }
    i++;
  }
  if (target == nullptr) {
    if (param_name != nullptr) zp_raise(ZP_ERROR, ERR_PARAM_UNDEF, param_name);
    zp_raise(ZP_ERROR, ERR_JOB_ARG_POS, action.c_str());
  }
  // Must come before entries[pos]: the array has JOB_PARAM_MAX places, so 99 is the last index.
  if (pos >= JOB_PARAM_MAX || target->type == nullptr || target->type->type_id > 255)
    zp_raise(ZP_ERROR, ERR_JOB_ARGS_TYPE, action.c_str());
  JobParam &e = entries[pos];
  var_set_null(&e.value);
  // A null stays an explicit NULL with the parameter's type id, which differs from an entry of
  // type id 0, for which the parameter's default is used. Other values are converted now, so one
  // that does not fit raises before the row is written.
  if (value != nullptr && !var_is_null(value)) {
    if (!convert_data(value, type_id, &e.value, target->type->type_id, target->len))
      zp_raise(ZP_ERROR, ERR_JOB_ARGS_TYPE, action.c_str());
  }
  e.type_id = target->type->type_id;
  ZPVar packed{};
  // The whole value is packed anew from the procedure's present parameter count. If the second of
  // three parameters is the first to be set, entries[1] has a type id and the other two stay at 0,
  // so the packed value holds one entry.
  pack_job_params(h.sp->param_num, entries, &packed);
  Table *t = job_table();
  Record *rec = make_record(curr_mem(), t->field_num);
  set_field_data(rec, t, "JOB_PARAM", var_data(&packed), static_cast<int>(packed.len));
  c->update(rec);
}

}  // namespace

void set_job_param_by_name(int db, const char *job_name, const char *param_name, int type_id, ZPVar *value) {
  as_command([&] {
    CScanHold c(job_by_name(db, job_name, ERR_JOB_NOT_FOUND));
    // Position 0 is a filler: set_param looks by name when param_name is not null.
    set_param(c.get(), job_name, param_name, 0, type_id, value);
  });
}

void set_job_param_by_ord(int db, const char *job_name, int position, int type_id, ZPVar *value) {
  as_command([&] {
    CScanHold c(job_by_name(db, job_name, ERR_JOB_NOT_FOUND));
    // The owner and type checks of set_param are repeated so that a position below 1 raises the
    // same errors in the same order: no rights, wrong job type, then the position.
    if (position < 1) {
      owner_or_admin(c.get());
      if (!eq(get_field_str(c.get(), "JOB_TYPE"), "STORED_PROCEDURE"))
        zp_raise(ZP_ERROR, ERR_JOB_NOT_PROC_ARGS, job_name);
      zp_raise(ZP_ERROR, ERR_JOB_ARG_POS, get_field_clob(c.get(), "JOB_ACTION"));
    }
    // Callers count from 1, entries from 0.
    set_param(c.get(), job_name, nullptr, position - 1, type_id, value);
  });
}

int64_t get_job_next_schd_time(const char *job_name, int64_t from_us) {
  Thd *t = curr_thd();
  ZPVar key = cata_str_key(job_name);
  CScanHold c(cscan_new(curr_mem(), t->db_id, job_table(), "JOB_NAME", &key, false));
  if (!c->begin() || !c->next()) zp_raise(ZP_ERROR, ERR_JOB_NO_EXIST, job_name);
  const int owner = get_field_oid(c.get(), "USER_ID");
  const int job = get_field_oid(c.get(), "JOB_ID");
  const int user = job_session_user();
  if (user != owner && user != 1 && !sys_check_auth(t->db_id, user, job, 0, owner, kObjJob, 4))
    zp_raise(ZP_ERROR, ERR_NO_AUTH);
  // A job without a calendar gives 0, distinct from JOB_NEVER for a calendar that has no further
  // run.
  if (cata_test_null(c.get(), "REPET_INTERVAL")) return 0;
  const int64_t next = get_next_schd_time(get_field_str(c.get(), "REPET_INTERVAL"), from_us);
  if (next == JOB_NEVER) return JOB_NEVER;
  const int64_t end = get_field_i8(c.get(), "END_T");
  // A next run past the end is cut to END_T: next on the 10th with an end on the 8th returns the
  // 8th. JOB_NEVER has left above and is not cut.
  return end < next ? end : next;
}
