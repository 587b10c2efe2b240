// DROP of every object kind and ALTER TRIGGER ENABLE / DISABLE.
#include "sql/ddl_drop.h"

#include <strings.h>

#include <cstring>

#include "catalog/auth_iface.h"
#include "catalog/dblink.h"
#include "catalog/dbreg.h"
#include "catalog/idx_ddl.h"
#include "catalog/modi_iface.h"
#include "catalog/synonym.h"
#include "catalog/tab_drop.h"
#include "frame/error.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "frame/session_state.h"
#include "parser/gram_ddl.h"
#include "parser/gram_maint.h"
#include "security/auths.h"
#include "security/policy.h"
#include "security/users.h"
#include "sql/ddl_bracket.h"
#include "sql/ddl_drop_iface.h"
#include "sql/ddl_routine.h"
#include "sql/ddl_view.h"
#include "sql/ddl_schema.h"
#include "sql/ddl_user.h"
#include "sql/ddl_package.h"
#include "sql/dispatch.h"
#include "txn/glock.h"
#include "txn/lock.h"

namespace {

constexpr int kSystemDb = 1;
constexpr int kDropActDrop = 32;
constexpr int kDropActCreate = 10;
constexpr int kDropModiDropped = 10;

constexpr uint64_t lock_id(uint64_t cls, uint64_t id) { return cls << 56 | id; }
constexpr uint64_t kDbLock = 0x11, kDdlLock = 0x12, kUserLock = 0x13, kJobLock = 0x14;

// One row of the kind table: the lock class taken on the session's database
// (0: none, the operation locks what it needs), the audit action and the
// audited object type.
struct DropKind {
  int kind;
  uint64_t lock_class;
  int audit_action;
  int audit_type;
};

constexpr DropKind kKinds[] = {
    {DROP_DATABASE, 0, 2, 1},          // its locks are taken by the sequence below
    {DROP_SCHEMA, kDdlLock, 5, 4},     {DROP_TABLE, 0, 6, 5},
    {DROP_SEQUENCE, kDdlLock, 11, 8},  {DROP_VIEW, kDdlLock, 7, 9},
    {DROP_PROCEDURE, kDdlLock, 9, 7},
    {DROP_INDEX, 0, 8, 10},            {DROP_TRIGGER, kDdlLock, 10, 11},
    {DROP_TYPE, kDdlLock, 27, 19},     {DROP_USER, kUserLock, 3, 16},
    {DROP_ROLE, kUserLock, 4, 17},     {DROP_LINK, kDdlLock, 28, 12},
    {DROP_SYNONYM, kDdlLock, 29, 15},  {DROP_PUBLIC_SYNONYM, kDdlLock, 29, 35},
    {DROP_POLICY, kDdlLock, 22, 23},   {DROP_PACKAGE, kDdlLock, 26, 18},
};

const DropKind *find_kind(int kind) {
  for (const DropKind &k : kKinds)
    if (k.kind == kind) return &k;
  return nullptr;
}

void need_auth(int db, int obj_type, int action) {
  if (!sys_check_auth(db, curr_thd()->user_id, 0, 0, 0, static_cast<int8_t>(obj_type), action))
    zp_raise(ZP_ERROR, ERR_NO_AUTH);
}

// The three locks of the target database, each within ddl_timeout.
void lock_target_db(int id) {
  for (uint64_t cls : {kDbLock, kDdlLock, kJobLock})
    if (glock(lock_id(cls, static_cast<uint64_t>(id)), LOCK_X, ddl_timeout) == LOCK_NOT_GRANTED)
      zp_raise(ZP_ERROR, ERR_TRANS_WAIT);
}

// Contract: 183 for the system database in any letter case (even with IF
// EXISTS), before 188 outside the system database; an unknown name is a
// notice with IF EXISTS and 181 otherwise; then the target's three locks
// (874 after ddl_timeout), the privilege (168), the jobs disabled, the
// database taken off line, its sessions closed and its catalog dropped
// (189 when that fails).
void drop_database_stmt(const DropStmt *st) {
  const char *name = st->name;
  if (strcasecmp(name, "SYSTEM") == 0) zp_raise(ZP_ERROR, ERR_DROP_SYS_DB);
  if (curr_thd()->db_id != kSystemDb) zp_raise(ZP_ERROR, ERR_NEED_SYS_DB);
  DBInfo info{};
  if (!get_db_info(name, info) || info.db_id <= 0) {
    if (st->if_exists) {
      zp_notice(ERR_DB_NO_EXIST, name);
      return;
    }
    zp_raise(ZP_ERROR, ERR_DB_NO_EXIST, name);
  }
  int id = info.db_id;
  if (dispatch_services.close_db_sessions == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  lock_target_db(id);
  need_auth(kSystemDb, 1, kDropActDrop);
  set_all_job_disable(id);
  set_database_online(name, false);
  dispatch_services.close_db_sessions(id);
  if (!::drop_database(id)) zp_raise(ZP_ERROR, ERR_DROP_DB, name);
  // Change capture: the drop-database record (action 17, which ends the
  // database's modify logs) and its registrations.
  if (modi_ddl_send_fn != nullptr)
    modi_send_ddl(17, id, 0, 0, 0, curr_thd()->stmt_text != nullptr ? curr_thd()->stmt_text : "", nullptr, true);
  drop_all_modify_info(id);
  gunlock(lock_id(kDdlLock, static_cast<uint64_t>(id)), LOCK_X);
  gunlock(lock_id(kDbLock, static_cast<uint64_t>(id)), LOCK_X);
  gunlock(lock_id(kJobLock, static_cast<uint64_t>(id)), LOCK_X);
}

// Contract: 168 without the privilege of dropping users; 162 for the
// session's own login user (letter case by cata_case_sensitive).
void drop_user(const DropStmt *st, int db) {
  need_auth(db, 16, kDropActDrop);
  SessionState *dbc = curr_thd()->conn;
  if (dbc != nullptr && st->name != nullptr) {
    bool same = cata_case_sensitive ? std::strcmp(st->name, dbc->user_name) == 0
                                    : strcasecmp(st->name, dbc->user_name) == 0;
    if (same) zp_raise(ZP_ERROR, ERR_DROP_SELF, st->name);
  }
  const int id = st->name != nullptr ? auth_principal_id(db, st->name, nullptr) : 0;
  sys_drop_user(db, st->name, st->keep_table != 0, st->cascade);
  ddl_user_modi_send(kDropModiDropped, db, id);
}

void drop_link(const DropStmt *st, int db) {
  int user = curr_thd()->user_id;
  if (sys_check_auth(db, user, 0, 0, 0, 12, kDropActDrop))
    drop_db_link(db, st->name, false);
  else if (sys_check_auth(db, user, 0, 0, 0, 12, kDropActCreate))
    drop_db_link(db, st->name, true);
  else
    zp_raise(ZP_ERROR, ERR_NO_AUTH);
}

void drop_by_kind(const DropStmt *st, int db) {
  const char *name = st->name;
  bool if_exists = st->if_exists != 0;
  switch (st->drop_kind) {
    case DROP_DATABASE: drop_database_stmt(st); break;
    case DROP_SCHEMA: drop_schema(db, name, st->cascade); break;
    case DROP_TABLE: drop_table(db, name, st->cascade, if_exists, st->purge != 0); break;
    case DROP_SEQUENCE: drop_sequence(db, name, st->cascade, if_exists); break;
    case DROP_VIEW: drop_view(db, name, st->cascade, if_exists); break;
    // A materialized view goes like a view, without KEEP TABLE, CASCADE or
    // IF EXISTS.
    case DROP_PROCEDURE: drop_procedure(db, name, st->cascade, if_exists); break;
    case DROP_INDEX: drop_index(db, name, if_exists); break;
    case DROP_TRIGGER: drop_trigger(db, name, 0, if_exists); break;
    case DROP_TYPE: drop_udt(db, name, st->cascade); break;
    case DROP_USER: drop_user(st, db); break;
    case DROP_ROLE:
      need_auth(db, 17, kDropActDrop);
      {
        const int id = name != nullptr ? auth_principal_id(db, name, nullptr) : 0;
        sys_drop_role(db, name);
        ddl_user_modi_send(kDropModiDropped, db, id);
      }
      break;
    case DROP_LINK: drop_link(st, db); break;
    case DROP_SYNONYM: drop_synonym(db, name, false); break;
    case DROP_PUBLIC_SYNONYM: drop_synonym(db, name, true); break;
    case DROP_POLICY: drop_policy(db, name); break;
    case DROP_PACKAGE: ddl_drop_package(db, name, st->cascade, if_exists); break;
    default: zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  }
}

}  // namespace

// Contract: kinds without a row (tablespaces, contexts, materialized views,
// which cannot be created, so that an ordinary view of the name is never
// dropped in their place, unknown kinds) are refused before the bracket, so
// they commit nothing; every other kind runs
// its lock, audit step and operation in the bracket; after the commit the
// transaction's IX hold on the database's object 0 is released and the
// statement goes to the command log.
void ddl_drop_obj(DropStmt *st) {
  const DropKind *k = find_kind(st->drop_kind);
  if (k == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  int db = curr_thd()->db_id;
  run_in_ddl_bracket([&] {
    if (st->drop_kind == DROP_DATABASE)
      glock(lock_id(kDbLock, kSystemDb), LOCK_X, -1);
    else if (k->lock_class != 0)
      glock(lock_id(k->lock_class, static_cast<uint64_t>(db)), LOCK_X, -1);
    ddl_audit(k->audit_action, db, 0, 0, 0, st->name, k->audit_type, kDropActDrop);
    drop_by_kind(st, db);
  });
  unlock(lock_id(0x20, static_cast<uint64_t>(db) << 32), LOCK_IX);
  ddl_log_command();
}

// Contract: an error the operation recorded without raising it fails the
// statement (through the bracket's failure path).
void ddl_enable(EnableStmt *st) {
  Thd *t = curr_thd();
  if (t->err_level > 1) {
    t->err_level = t->err_no = t->err_code = 0;
    t->err_msg[0] = 0;
  }
  int db = t->db_id;
  run_in_ddl_bracket([&] {
    if (st->object_kind == 11) enable_trigger(db, st->name, st->enable != 0);
    if (curr_thd()->err_level > 1) zp_raise0();
  });
}
