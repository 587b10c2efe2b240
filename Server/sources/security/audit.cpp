// Audit definitions and records; see audit.h.
#include "security/audit.h"

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "catalog/cata_reg.h"
#include "catalog/cscan.h"
#include "catalog/schema.h"
#include "catalog/sysdb.h"
#include "catalog/systab.h"
#include "catalog/tab_open.h"
#include "catalog/table.h"
#include "catalog/table_row.h"
#include "frame/cmdlog.h"
#include "frame/error.h"
#include "frame/guard.h"
#include "frame/logfile.h"
#include "frame/memctx.h"
#include "frame/name_dots.h"
#include "frame/session_state.h"
#include "frame/thd.h"
#include "security/auth_txn.h"
#include "storage/record.h"
#include "txn/autonomous.h"
#include "txn/trans_model.h"
#include "txn/transctl.h"
#include "txn/xlog.h"
#include "types/datetime/dt_calendar.h"

namespace audit_impl {

struct Def {
  int user;
  int obj;
  uint64_t mask;
};

// The committed definitions of each loaded database, and the count of
// drops of each (a load that read its rows before a drop is not kept).
std::mutex defs_mu;
std::map<int, std::vector<Def>> defs;
std::map<int, uint64_t> defs_gen;

struct Rec {
  int action, db, schema, obj, kind, operation, mode, user;
  std::string name;
};
// The records of the running request's statements (a request runs on one
// worker from its start to its end).
thread_local std::vector<Rec> pending;

// The peer of a login being recorded (its thread has no session yet).
thread_local uint32_t login_ip = 0;

// The end of the redo (one past its last byte) that the running request's
// records need on disk before its reply; 0 when none wait.
thread_local uint64_t durable_due = 0;

constexpr const char *kResultsName = "SYSAUDITOR.SYS_AUDIT_RESULTS";
constexpr size_t kSqlTextMax = 1024, kErrInfoMax = 256, kNameMax = 128;

uint64_t mode_bits(uint32_t actions, int mode) {
  uint64_t m = 0;
  for (int a = 0; a < 32; a++)
    if (actions & (1u << a)) m |= static_cast<uint64_t>(mode & 3) << (2 * a);
  return m;
}

std::vector<Def> read_defs(int db) {
  std::vector<Def> r;
  CScanHold s(cscan_new(curr_mem(), db, get_sys_table(0, "SYS_AUDIT_DEFS"), nullptr, nullptr, false));
  if (!s->begin()) return r;
  while (s->next())
    r.push_back(Def{get_field_i4(s.get(), "USER_ID"), get_field_i4(s.get(), "OBJ_ID"),
                    static_cast<uint64_t>(get_field_i8(s.get(), "AUDIT_MASK"))});
  return r;
}

// The databases whose definitions the thread's transaction changed: it
// reads their rows itself and never caches what it sees.
thread_local uint64_t changed_trans = 0;
thread_local std::vector<int> changed_dbs;

bool changed_here(int db) {
  const TransCtl *c = curr_thd()->curr_trans;
  if (c == nullptr || changed_trans == 0 || c->trans_id != changed_trans) return false;
  for (int d : changed_dbs)
    if (d == db) return true;
  return false;
}

void note_change(int db) {
  if (changed_here(db)) return;
  const TransCtl *c = curr_thd()->curr_trans;
  if (c != nullptr && c->trans_id != changed_trans) {
    changed_trans = c->trans_id;
    changed_dbs.clear();
  }
  changed_dbs.push_back(db);
  // The cache entry goes when the transaction commits, and again once the
  // others see it committed (security/auth_txn.h).
  auth_note_change(db);
}

// The definitions of obj and, for an object, the statement audits (object
// 0): a statement of an audited kind is audited whatever object it names.
int mode_of(const std::vector<Def> &ds, int user, int obj, int action) {
  uint64_t m = 0;
  for (const Def &d : ds)
    if ((d.obj == obj || d.obj == 0) && (d.user == 0 || d.user == user)) m |= d.mask;
  return static_cast<int>((m >> (2 * action)) & 3);
}

// Cuts s to at most max bytes without splitting a UTF-8 sequence.
std::string cut_utf8(const char *s, size_t len, size_t max) {
  if (len <= max) return std::string(s, len);
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) n--;
  return std::string(s, n);
}

Table *results_table(int db) { return open_table(db, kResultsName, LOCK_IX, -1); }

void write_rec(Table *t, const Rec &r, bool ok, const char *sql, const char *err, uint32_t ip, int64_t now) {
  Record *row = make_record(curr_mem(), t->field_num);
  set_field_i4(row, t, "SCHEMA_ID", r.schema);
  set_field_i4(row, t, "USER_ID", r.user);
  set_field_i4(row, t, "OBJ_ID", r.obj);
  // The record is read by people: the name shows its quoted dots.
  if (!r.name.empty()) {
    const std::string shown = cata_name_shown(r.name.data(), r.name.size());
    set_field_str(row, t, "OBJ_NAME", cut_utf8(shown.data(), shown.size(), kNameMax).c_str());
  }
  set_field_i4(row, t, "OBJ_TYPE", r.kind);
  set_field_i4(row, t, "ACTION", r.action);
  set_field_bool(row, t, "SUCCESS", ok ? 1 : 0);
  if (ip != 0) {
    char buf[20];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", ip >> 24, (ip >> 16) & 255, (ip >> 8) & 255, ip & 255);
    set_field_str(row, t, "IP", buf);
  }
  if (sql != nullptr && *sql != 0) set_field_str(row, t, "SQL_TEXT", cut_utf8(sql, std::strlen(sql), kSqlTextMax).c_str());
  if (!ok && err != nullptr && *err != 0)
    set_field_str(row, t, "ERR_INFO", cut_utf8(err, std::strlen(err), kErrInfoMax).c_str());
  set_field_i8(row, t, "OPTIME", now);
  set_field_i4(row, t, "AUDIT_TYPE", r.operation);
  insert_table_row(t, row, 0);
}

// Writes recs (already chosen for the outcome) in an autonomous transaction;
// the statement text goes through the logs' secret masking.
void write_recs(const std::vector<Rec> &recs, bool ok, const char *err) {
  if (recs.empty()) return;
  Thd *thd = curr_thd();
  ThdErrSave saved(thd);
  const char *sql = nullptr;
  if (thd->stmt_text != nullptr) {
    int n = 0;
    sql = mask_secrets(curr_mem(), thd->stmt_text, static_cast<int>(std::strlen(thd->stmt_text)), &n);
  }
  const uint32_t ip = thd->conn != nullptr && thd->conn->conn_kind == 1 ? thd->conn->client_ip : login_ip;
  const std::string err_text = err != nullptr ? err : "";
  const int64_t now = dt_now_local_us();
  bool begun = false;
  try {
    begin_autonomous_trans();
    begun = true;
    Table *t = nullptr;
    int t_db = 0;
    for (const Rec &r : recs) {
      if (t == nullptr || t_db != r.db) {
        t = results_table(r.db);
        t_db = r.db;
        if (t == nullptr) continue;  // no result table: nothing to write into
      }
      write_rec(t, r, ok, sql, err_text.c_str(), ip, now);
    }
    // A session's records commit without waiting for the disk; under its
    // strict commit rule the request waits for them once, before its reply
    // (audit_make_durable), so the records of several statements share one
    // log flush. Without a session (a login) the commit follows the
    // server's rule at once.
    SessionState *conn = thd->conn;
    const uint8_t strict = conn != nullptr ? conn->strict_commit : 0;
    if (conn != nullptr) conn->strict_commit = 0;
    try {
      pop_autonomous_trans();
    } catch (ZPEx &) {
      if (conn != nullptr) conn->strict_commit = strict;
      throw;
    }
    if (conn != nullptr) conn->strict_commit = strict;
    begun = false;
    // Every byte registered so far, the records' commit included.
    const uint64_t end = __atomic_load_n(&xlog_put_pos, __ATOMIC_ACQUIRE);
    if (strict != 0 && end > durable_due) durable_due = end;
  } catch (ZPEx &) {
    reg_sys_trace("AUDIT", "audit record not written (err_no:%d)", thd->err_no);
    if (begun) {
      try {
        tx_model->rollback_trans(thd->curr_trans);
        pop_autonomous_trans();
      } catch (ZPEx &) {
      }
    }
  }
  saved.restore(thd);
}

}  // namespace audit_impl

void create_audit(int db, int user, int obj, uint32_t mask, int mode) {
  using namespace audit_impl;
  Table *t = get_sys_table(0, "SYS_AUDIT_DEFS");
  const uint64_t add = mode_bits(mask, mode);
  ZPVar ku = cata_int_key(user), ko = cata_int_key(obj);
  bool found = false;
  {
    CScanHold s(cscan_new(curr_mem(), db, t, "USER_ID", &ku, true));
    s->add_key("OBJ_ID", &ko);
    if (s->begin() && s->next()) {
      Record *r = make_record(curr_mem(), t->field_num);
      set_field_i8(r, t, "AUDIT_MASK", static_cast<long long>(static_cast<uint64_t>(get_field_i8(s.get(), "AUDIT_MASK")) | add));
      s->update(r);
      found = true;
    }
  }
  if (!found) {
    int kind = 0;
    if (obj != 0) kind = get_obj_info(db, obj).obj_type;
    Record *r = make_record(curr_mem(), t->field_num);
    set_field_i4(r, t, "DB_ID", db);
    set_field_i4(r, t, "USER_ID", user);
    set_field_i4(r, t, "OBJ_ID", obj);
    set_field_i4(r, t, "OBJ_TYPE", kind);
    set_field_i8(r, t, "AUDIT_MASK", static_cast<long long>(add));
    insert_table_row(t, r, 0);
  }
  // The auditor's result table, made again when it was dropped.
  if (get_schema_id(db, "SYSAUDITOR") > 0 && results_table(db) == nullptr) init_sysauditor_audit_result(db);
  note_change(db);
}

void drop_audit(int db, int user, int obj, uint32_t mask, int) {
  using namespace audit_impl;
  Table *t = get_sys_table(0, "SYS_AUDIT_DEFS");
  const uint64_t gone = mode_bits(mask, 3);
  ZPVar ku = cata_int_key(user), ko = cata_int_key(obj);
  CScanHold s(cscan_new(curr_mem(), db, t, "USER_ID", &ku, true));
  s->add_key("OBJ_ID", &ko);
  if (!s->begin()) return;
  while (s->next()) {
    const uint64_t left = static_cast<uint64_t>(get_field_i8(s.get(), "AUDIT_MASK")) & ~gone;
    if (left == 0) {
      s->remove();
    } else {
      Record *r = make_record(curr_mem(), t->field_num);
      set_field_i8(r, t, "AUDIT_MASK", static_cast<long long>(left));
      s->update(r);
    }
  }
  note_change(db);
}

// Contract: only committed definitions count; a database is read once and
// then served from the cache until a changing transaction commits. Rows
// read while a committed change is in flight, or before a drop, serve the
// look-up that read them only.
int find_audit_def(int db, int user, int obj, int action) {
  using namespace audit_impl;
  if (action < 0 || action >= 32) return 0;
  if (changed_here(db)) return mode_of(read_defs(db), user, obj, action);
  uint64_t gen;
  {
    std::lock_guard<std::mutex> g(defs_mu);
    auto it = defs.find(db);
    if (it != defs.end()) return mode_of(it->second, user, obj, action);
    gen = defs_gen[db];
  }
  // After the generation: a commit whose drop came before it is in flight
  // now or seen by all.
  const bool keep = !auth_commit_in_flight();
  std::vector<Def> d = read_defs(db);
  const int mode = mode_of(d, user, obj, action);
  std::lock_guard<std::mutex> g(defs_mu);
  if (keep && defs_gen[db] == gen) defs[db] = std::move(d);
  return mode;
}

void audit_reg(int action, int db, int obj1, int obj2, const char *name, int obj_kind, int operation, int mode) {
  using namespace audit_impl;
  if (mode == 0) return;
  const int user = curr_thd()->user_id;
  for (Rec &r : pending)
    if (r.action == action && r.db == db && r.obj == obj2 && r.schema == obj1 && r.user == user) {
      r.mode |= mode;
      return;
    }
  pending.push_back(Rec{action, db, obj1, obj2, obj_kind, operation, mode, user, name != nullptr ? name : ""});
}

void audit_stmt_begin() { audit_impl::pending.clear(); }

bool audit_pending() { return !audit_impl::pending.empty(); }

void audit_stmt_end(bool ok, const char *err) {
  using namespace audit_impl;
  if (pending.empty()) return;
  std::vector<Rec> recs;
  recs.swap(pending);
  const int bit = ok ? AUDIT_MODE_OK : AUDIT_MODE_FAIL;
  std::vector<Rec> chosen;
  for (Rec &r : recs)
    if (r.mode & bit) chosen.push_back(std::move(r));
  write_recs(chosen, ok, err);
}

// Contract: returns once the records the request's statements wrote under
// a strict commit rule are on disk; a failure to make them durable is
// traced, not raised (as a failure to write them).
void audit_make_durable() {
  using namespace audit_impl;
  if (durable_due == 0) return;
  const uint64_t end = durable_due;
  durable_due = 0;
  Thd *thd = curr_thd();
  ThdErrSave saved(thd);
  try {
    flush_redo_log(end - 1);
  } catch (ZPEx &) {
    reg_sys_trace("AUDIT", "audit records not made durable (err_no:%d)", thd->err_no);
  }
  saved.restore(thd);
}

// Contract: only when LOGIN is audited for the user and the outcome; a
// thread bound to no transaction (the login path) gets a pooled block for
// the while, so that the record's own transaction has one to nest in. The
// thread's error slot and binding are as before afterwards.
void audit_login(int db, int user_id, const char *user_name, bool ok, uint32_t ip, const char *err) {
  using namespace audit_impl;
  Thd *thd = curr_thd();
  ThdErrSave saved(thd);
  TransCtl *outer = thd->curr_trans;
  TransCtl *own = nullptr;
  try {
    if (outer == nullptr) {
      own = take_trans_ctl();
      bind_trans(own);
    }
    const int mode = find_audit_def(db, user_id, 0, 1);
    if ((mode & (ok ? AUDIT_MODE_OK : AUDIT_MODE_FAIL)) != 0) {
      const int saved_user = thd->user_id;
      const char *saved_text = thd->stmt_text;
      SessionState *saved_conn = thd->conn;
      thd->user_id = user_id;
      thd->stmt_text = nullptr;
      thd->conn = nullptr;
      std::vector<Rec> one{Rec{kAuditLoginRecord, db, 0, user_id, 16, 0, 3, user_id,
                               user_name != nullptr ? user_name : ""}};
      login_ip = ip;
      write_recs(one, ok, err);
      login_ip = 0;
      thd->user_id = saved_user;
      thd->stmt_text = saved_text;
      thd->conn = saved_conn;
    }
  } catch (ZPEx &) {
    reg_sys_trace("AUDIT", "login audit failed (err_no:%d)", thd->err_no);
  }
  if (own != nullptr) {
    bind_trans(nullptr);
    give_back_trans_ctl(own);
  }
  saved.restore(thd);
}

void del_obj_audits(int db, int obj_id) {
  using namespace audit_impl;
  Table *t = get_sys_table(0, "SYS_AUDIT_DEFS");
  ZPVar k = cata_int_key(obj_id);
  CScanHold s(cscan_new(curr_mem(), db, t, "OBJ_ID", &k, true));
  if (!s->begin()) return;
  while (s->next()) s->remove();
  note_change(db);
}

void drop_all_audits(int db) {
  using namespace audit_impl;
  for (const char *name : {"SYS_AUDIT_DEFS", "SYS_AUDIT_RULES"}) {
    CScanHold s(cscan_new(curr_mem(), db, get_sys_table(0, name), nullptr, nullptr, true));
    if (!s->begin()) continue;
    while (s->next()) s->remove();
  }
  note_change(db);
}

// The rows are read on the first look-up after the load.
void load_all_audits(int db) { cache_remove_db_audit(db); }

void cache_remove_db_audit(int db) {
  using namespace audit_impl;
  std::lock_guard<std::mutex> g(defs_mu);
  defs.erase(db);
  defs_gen[db]++;
}

void audits_cache_stale(int db) { cache_remove_db_audit(db); }
