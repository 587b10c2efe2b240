// Policy and audit statements; see ddl_policy.h.
#include "sql/ddl_policy.h"

#include <cstring>
#include <string>
#include <vector>

#include "catalog/auth_iface.h"
#include "catalog/cata_dbcache.h"
#include "catalog/cata_obj.h"
#include "catalog/cata_reg.h"
#include "catalog/cscan.h"
#include "catalog/ddl_notify_iface.h"
#include "catalog/dbreg.h"
#include "catalog/depend.h"
#include "catalog/depend_inval.h"
#include "catalog/idx_open.h"
#include "catalog/index.h"
#include "catalog/modi_iface.h"
#include "catalog/schema.h"
#include "catalog/systab.h"
#include "catalog/systab_cols.h"
#include "catalog/tab_open.h"
#include "catalog/tab_rows.h"
#include "catalog/table.h"
#include "catalog/table_row.h"
#include "charset/charset.h"
#include "frame/containers.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "security/audit.h"
#include "security/policy.h"
#include "security/users.h"
#include "sql/ddl_bracket.h"
#include "sql/ddl_partis.h"
#include "sql/tab_rebuild.h"
#include "storage/record.h"
#include "txn/glock.h"
#include "txn/lock.h"

namespace ddl_policy_impl {

constexpr int kPrivPolicy = 47, kPrivAudit = 50;
constexpr int kAuditPolicy = 22, kAuditUserPolicy = 23, kAuditTabPolicy = 24, kAuditAudit = 14;
constexpr int kObjPolicy = 23, kObjUserPolicy = 24, kObjTabPolicy = 25, kObjAudit = 26;
constexpr int kActCreate = 10, kActAlter = 26, kActAudit = 50;
constexpr int kModiPolicy = 16, kModiAudit = 15;
constexpr int kNotifyTabPolicy = 26;
const ZPErrNo kErrLevelRange = static_cast<ZPErrNo>(859);
const ZPErrNo kErrAuditKind = static_cast<ZPErrNo>(861);
const ZPErrNo kErrObjNoExist = static_cast<ZPErrNo>(438);
const ZPErrNo kErrAlterSysTab = static_cast<ZPErrNo>(402);
// Every statement action but LOGIN (1) and DATABASE (2).
constexpr uint32_t kAuditAllStmt = static_cast<uint32_t>(-7);

uint64_t db_lock_id(int db) { return (0x11ull << 56) | static_cast<uint32_t>(db); }

void need_priv(int db, int action) {
  if (!sys_check_auth(db, curr_thd()->user_id, 0, 0, 0, 0, action)) zp_raise(ZP_ERROR, ERR_NO_AUTH);
}

void send_modi(int action, int db, int obj_kind) {
  if (!cache_get_db_reg_modify(db)) return;
  const char *sql = curr_thd()->stmt_text;
  modi_send_ddl(action, db, curr_thd()->user_id, obj_kind, 0, sql != nullptr ? sql : "", nullptr, false);
}

// A level number outside 0 to 30000, compared unsigned so that a negative
// one is refused too.
void check_level_no(int number) {
  if (static_cast<uint32_t>(number) > static_cast<uint32_t>(kPolicyMaxLevel)) zp_raise(ZP_ERROR, kErrLevelRange);
}

// One item of CREATE or ALTER POLICY against the policy named in the
// statement; kinds the statement does not know are ignored.
void apply_item(int db, const char *policy, const PolicyItem *it, bool create) {
  switch (it->action) {
    case POLICY_ADD_LEVEL:
      check_level_no(it->level_no);
      add_policy_level(db, policy, it->level, it->level_no);
      return;
    case POLICY_ADD_CATEGORY: add_policy_category(db, policy, it->category); return;
    default: break;
  }
  if (create) return;
  switch (it->action) {
    case POLICY_RENAME: rename_policy(db, policy, it->new_name); return;
    case POLICY_RENAME_LEVEL: rename_level(db, policy, it->level, it->new_level); return;
    case POLICY_RENAME_CATEGORY: rename_category(db, policy, it->category, it->new_category); return;
    case POLICY_DROP_CATEGORY: drop_policy_category(db, policy, it->category); return;
    case POLICY_DROP_LEVEL: drop_policy_level(db, policy, it->level); return;
    default: return;
  }
}

void run_policy_stmt(PolicyStmt *st, bool create) {
  run_in_ddl_bracket([&] {
    const int db = curr_thd()->db_id;
    ddl_audit(kAuditPolicy, db, 0, 0, 0, st->name, kObjPolicy, create ? kActCreate : kActAlter);
    need_priv(db, kPrivPolicy);
    glock(db_lock_id(db), LOCK_X, -1);
    if (create) create_policy(db, st->name);
    foreach_cell(c, st->items) apply_item(db, st->name, static_cast<const PolicyItem *>(lfirst(c)), create);
    gunlock(db_lock_id(db), LOCK_X);
    send_modi(kModiPolicy, db, kObjPolicy);
  });
}

// The object audit mask of an object kind (also the default of ALL).
uint32_t object_audit_mask(int kind) {
  switch (kind) {
    case OBJ_TABLE:
    case OBJ_VIEW: return 0xf0000;
    case OBJ_SEQUENCE: return 0xa0000;
    case OBJ_PROCEDURE:
    case OBJ_PACKAGE:
    case OBJ_UDT: return 0x200000;
    default: return 0;
  }
}

// The ids of the BY users (158 for an unknown one; with no_self, 168 for
// the current user); {0} when none is named.
std::vector<int> audit_users(int db, List *users, bool no_self) {
  std::vector<int> ids;
  foreach_cell(c, users) {
    const char *n = static_cast<const char *>(lfirst(c));
    const int id = n != nullptr ? get_user_id(db, n) : 0;
    if (id <= 0) zp_raise(ZP_ERROR, ERR_USER_NO_EXIST, n != nullptr ? n : "");
    if (no_self && id == curr_thd()->user_id) zp_raise(ZP_ERROR, ERR_NO_AUTH);
    ids.push_back(id);
  }
  if (ids.empty()) ids.push_back(0);
  return ids;
}

// The object of object items: "schema.name" (280 for an unknown schema) or
// a name of the current schema; 438 when nothing has the name.
ObjInfo audit_object(int db, const char *name) {
  const char *full = name != nullptr ? name : "";
  const char *dot = std::strchr(full, '.');
  int schema = -1;
  const char *obj = full;
  if (dot != nullptr) {
    const std::string sch(full, static_cast<size_t>(dot - full));
    schema = get_schema_id(db, sch.c_str());
    if (schema <= 0) zp_raise(ZP_ERROR, SCHEMA_NOT_EXIST, sch.c_str());
    obj = dot + 1;
  }
  ObjInfo info = get_all_obj_info(db, schema, obj);
  if (info.obj_type != 0) return info;
  // Indexes have no object rows: one of the name is an object that no
  // audit applies to.
  ZPVar k = cata_str_key(obj);
  CScanHold s(cscan_new(curr_mem(), db, get_sys_table(0, "SYS_INDEXES"), "INDEX_NAME", &k, false));
  if (s->begin() && s->next()) {
    info.obj_type = OBJ_INDEX;
    info.obj_id = get_field_i4(s.get(), "INDEX_ID");
    return info;
  }
  zp_raise(ZP_ERROR, kErrObjNoExist, full);
}

}  // namespace ddl_policy_impl

// Contract (bracket, audited first): the security officer's privilege
// (168), the database lock, the policy (296), then each item in order
// (859 for a level number outside 0 to 30000); any failure rolls back the
// whole statement.
void ddl_cre_policy(CreatePolicyStmt *stmt) { ddl_policy_impl::run_policy_stmt(stmt, true); }

// Contract: as CREATE POLICY, with the items of every kind of ALTER.
void ddl_alt_policy(AlterPolicyStmt *stmt) { ddl_policy_impl::run_policy_stmt(stmt, false); }

// Contract (bracket, audited first): privilege (168), database lock; DROP
// takes the user's label away, ALTER of the level or the categories keeps
// the other part, ADD sets the whole label.
void ddl_set_user_policy(AlterUserPolicyStmt *st) {
  using namespace ddl_policy_impl;
  run_in_ddl_bracket([&] {
    const int db = curr_thd()->db_id;
    ddl_audit(kAuditUserPolicy, db, 0, 0, 0, st->user, kObjUserPolicy, kActAlter);
    need_priv(db, kPrivPolicy);
    glock(db_lock_id(db), LOCK_X, -1);
    if (st->action == USER_POLICY_DROP)
      drop_user_policy(db, st->user, st->policy);
    else if (st->action == USER_POLICY_ALTER_LEVEL || st->action == USER_POLICY_ALTER_CATEGORY)
      alter_user_label(db, st->user, st->policy, st->level, st->categories);
    else
      set_user_policy(db, st->user, st->policy, st->level, st->categories);
    gunlock(db_lock_id(db), LOCK_X);
    send_modi(kModiPolicy, db, kObjUserPolicy);
  });
}

// Contract (bracket, audited first): privilege (168); the table (191, 402,
// 1115 when the session's transaction uses it); then the work runs as the
// table's owner in its schema, and the session's user and schema come back
// however the statement ends.
void ddl_set_tab_policy(AlterTabPolicyStmt *st) {
  using namespace ddl_policy_impl;
  Thd *thd = curr_thd();
  ThdScope keep(thd);
  run_in_ddl_bracket([&] {
    const int db = thd->db_id;
    const char *name = st->table != nullptr ? st->table : "";
    ddl_audit(kAuditTabPolicy, db, 0, 0, 0, name, kObjTabPolicy, kActAlter);
    need_priv(db, kPrivPolicy);
    ObjInfo info = get_obj_info(db, -1, name);
    if (info.obj_type != OBJ_TABLE) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, name);
    if (info.is_sys) zp_raise(ZP_ERROR, kErrAlterSysTab, name);
    if (using_table(db, info.obj_id)) zp_raise(ZP_ERROR, ERR_ALTER_TAB_IN_USE, name);
    thd->schema_id = info.schema_id;
    thd->user_id = info.owner_id;
    if (thd->sess_cset == nullptr) thd->sess_cset = &zp_charset_utf8_general_ci;
    close_depend_objs(db, OBJ_TABLE, info.obj_id, -1, true, true);
    switch (st->action) {
      case TAB_POLICY_ALTER: alter_tab_policy(db, name, st->policy, st->hide); break;
      case TAB_POLICY_DROP: del_tab_policy(db, name, st->policy); break;
      case TAB_POLICY_ADD: add_tab_policy(db, name, st->column, st->policy, st->hide, st->label); break;
      default: break;
    }
    ddl_notify(db, info.obj_id, kNotifyTabPolicy, 0, nullptr);
    send_modi(kModiPolicy, db, kObjTabPolicy);
  });
}

// Contract (bracket, audited first): the database named (181 when there is
// none) or the current one; the auditor's privilege there (168) and its
// lock. Statement items: ALL is every action but LOGIN and DATABASE.
// Object items: the object (280, 438), ALL is the kind's object mask and a
// mask outside it is refused (861). BY users must exist (158) and NOAUDIT
// may not name the current user (168).
void ddl_audit(AuditStmt *st) {
  using namespace ddl_policy_impl;
  run_in_ddl_bracket([&] {
    Thd *thd = curr_thd();
    ddl_audit(kAuditAudit, thd->db_id, 0, 0, 0, nullptr, kObjAudit, kActAudit);
    int db = thd->db_id;
    if (st->rsv_name != nullptr) {
      DBInfo info{};
      if (!get_db_info(st->rsv_name, info)) zp_raise(ZP_ERROR, ERR_DB_NO_EXIST, static_cast<const char *>(st->rsv_name));
      db = info.db_id;
    }
    need_priv(db, kPrivAudit);
    glock(db_lock_id(db), LOCK_X, -1);
    const bool audit = st->action == AUDIT_ACTION_AUDIT;
    uint32_t mask = static_cast<uint32_t>(st->items);
    int obj = 0;
    if (st->scope != AUDIT_SCOPE_GLOBAL) {
      ObjInfo info = audit_object(db, st->object);
      const uint32_t allowed = object_audit_mask(info.obj_type);
      if (st->items == -1) mask = allowed;
      if (allowed == 0 || (mask & ~allowed) != 0) zp_raise(ZP_ERROR, kErrAuditKind);
      obj = info.obj_id;
    } else if (st->items == -1) {
      mask = kAuditAllStmt;
    }
    const int mode = st->when & 3;
    for (int user : audit_users(db, st->users, !audit)) {
      if (audit)
        create_audit(db, user, obj, mask, mode);
      else
        drop_audit(db, user, obj, mask, mode);
    }
    gunlock(db_lock_id(db), LOCK_X);
    send_modi(kModiAudit, thd->db_id, kObjAudit);
  });
}

// Contract: the copy of the present definition keeps the old stores; the
// catalog gets the policy, the label column and the column count; the table
// and its indexes get new stores (the indexes too, so that the old index
// stores stay whole for a rollback), every row is copied into the reopened
// table taking the column's default, and the old stores are queued for the
// commit.
void rebld_tab_data_policy(Table *t, const char *column, int col_no, const char *label, int pid, int option) {
  const int db = t->db_id;
  const int table_id = t->obj_id;
  Table *tmp = dup_temp_table(t, true);
  List *old_indexes = recreate_index_stores(t);
  {
    ZPVar k = cata_int_key(table_id);
    Table *st = cata_sys_table(SYSTAB_TABLES);
    CScanHold s(cscan_new(curr_mem(), db, st, "TABLE_ID", &k, true));
    if (s->begin() && s->next()) {
      Record *r = make_record(curr_mem(), st->field_num);
      set_field_i4(r, st, "ZLS_PID", pid);
      set_field_i4(r, st, "ZLS_COL_NO", col_no);
      set_field_i4(r, st, "ZLS_COL_OPT", option);
      s->update(r);
    }
  }
  reg_attr(db, table_id, column, col_no, 0, "BIGINT", 8, false, false, false, 0, 'n', nullptr, label, nullptr, 0);
  set_table_field_num(db, table_id, col_no + 1);
  move_rows_to_new_stores(t, tmp, old_indexes, "");
}

namespace ddl_policy_impl {
[[maybe_unused]] const bool rebuild_installed = (install_tab_policy_rebuild(rebld_tab_data_policy), true);
}  // namespace ddl_policy_impl
