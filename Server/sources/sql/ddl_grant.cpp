// GRANT and REVOKE; see ddl_grant.h.
#include "sql/ddl_grant.h"

#include <strings.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "catalog/auth_iface.h"
#include "catalog/cata_dbcache.h"
#include "catalog/cata_obj.h"
#include "catalog/cata_reg.h"
#include "catalog/cscan.h"
#include "catalog/modi_iface.h"
#include "catalog/schema.h"
#include "catalog/systab_cols.h"
#include "catalog/tab_open.h"
#include "catalog/table.h"
#include "catalog/view.h"
#include "frame/error.h"
#include "frame/params.h"
#include "frame/thd.h"
#include "parser/gram_users.h"
#include "parser/nodes.h"
#include "security/auths.h"
#include "security/users.h"
#include "sql/ddl_bracket.h"
#include "storage/datafile.h"

namespace ddl_grant_impl {

constexpr int kAuditGrant = 12, kAuditRevoke = 13;
constexpr int kActGrant = 38;
constexpr int kModiAlter = 9;
constexpr int kObjUser = 16;
constexpr int kMaxBuiltInRole = 99;
constexpr uint32_t kSsoBit = 0x40000000u;
constexpr uint32_t kAuditorBit = 0x10000000u;
constexpr uint32_t kAdminMask = 0x7fffffu;
constexpr int kColumnsPerObject = 1024;

// The set of object kinds (bit k for kind k) of a fit-table row.
constexpr uint64_t kinds(std::initializer_list<int> ks) {
  uint64_t m = 0;
  for (int k : ks) m |= uint64_t{1} << k;
  return m;
}
constexpr uint64_t kind_range(int from, int to) {
  uint64_t m = 0;
  for (int k = from; k <= to; k++) m |= uint64_t{1} << k;
  return m;
}

// Object privileges: one row per bit (SELECT, UPDATE, INSERT, DELETE,
// REFERENCES, EXECUTE, INDEX, ALTER, DROP, TRIGGER, VACUUM).
constexpr uint64_t kAlterKinds = kinds({5, 7, 8, 9, 10, 11, 18, 19, 21});
constexpr uint64_t kObjectFit[] = {
    kinds({5, 8, 9}), kinds({5, 8, 9}), kinds({5, 9}), kinds({5, 9}), kinds({5, 8}), kinds({7, 18, 19}),
    kinds({5}),       kAlterKinds,      kAlterKinds,    kinds({5}),    kinds({5}),
};

// Database-wide system privileges: one row per bit 0 to 17.
constexpr uint64_t kCreateKinds = kinds({5, 7, 8, 9, 10, 11, 14, 15, 18, 19, 21, 35});
constexpr uint64_t kAnyKinds = kind_range(1, 5) | kind_range(7, 22);
constexpr uint64_t kSystemFit[] = {
    kinds({4, 5, 8, 9}),          // 0 SELECT ANY
    kinds({5, 8, 9}),             // 1 UPDATE ANY
    kinds({5, 9}),                // 2 INSERT ANY
    kinds({5, 9}),                // 3 DELETE ANY
    kinds({5, 8}),                // 4 REFERENCES ANY
    kinds({7, 18}),               // 5 EXECUTE ANY
    kinds({5}),                   // 6
    kCreateKinds,                 // 7 CREATE
    kAnyKinds,                    // 8 CREATE ANY
    kAnyKinds,                    // 9 ALTER ANY
    kAnyKinds | kinds({35}),      // 10 DROP ANY
    0,                            // 11 BACKUP
    0,                            // 12 RESTORE
    kinds({5}),                   // 13 VACUUM ANY
    kinds({5}),                   // 14
    kinds({5, 13, 14}),           // 15
    0,                            // 16
    kinds({5}),                   // 17 ENCRYPT ANY
};

// System privileges within one schema: the database-wide table but for
// SELECT ANY (no schema kind), CREATE (no kind) and CREATE, ALTER and DROP
// ANY (the kinds a schema holds).
constexpr uint64_t kInSchemaKinds = kinds({5, 7, 8, 9, 10, 11, 14, 15, 18, 19, 21});
constexpr uint64_t kSchemaFit[] = {
    kinds({5, 8, 9}), kinds({5, 8, 9}), kinds({5, 9}), kinds({5, 9}), kinds({5, 8}), kinds({7, 18}),
    kinds({5}),       0,                kInSchemaKinds, kInSchemaKinds, kInSchemaKinds, 0,
    0,                kinds({5}),       kinds({5}),     kinds({5, 13, 14}), 0,        kinds({5}),
};

static_assert(std::size(kObjectFit) == 11 && std::size(kSystemFit) == 18 && std::size(kSchemaFit) == 18);

struct Principal {
  int id = 0;
  bool is_role = false;
};

// The user or role of that name from SYS_USERS (a user who has no password
// yet is a user all the same); id 0 when none.
Principal find_principal(int db, const char *name) {
  Principal p;
  if (name != nullptr) p.id = auth_principal_id(db, name, &p.is_role);
  return p;
}

bool names_equal(const char *a, const char *b) { return g_cata_caps ? strcasecmp(a, b) == 0 : std::strcmp(a, b) == 0; }

const char *grantee_name(const List *cell) { return static_cast<const Grantee *>(lfirst(cell))->name; }

// Contract, for each grantee in list order before any catalog change: a
// role above the built-in ones passes; a built-in role only when it is
// PUBLIC (else 501); a user must exist (498), not be the current user
// (499), nor the built-in administrator (500), security officer (857) or
// auditor (858).
void check_grantees(int db, List *grantees) {
  const int self = curr_thd()->user_id;
  foreach_cell(c, grantees) {
    const char *name = grantee_name(c);
    Principal p = find_principal(db, name);
    if (p.id > 0 && p.is_role) {
      if (p.id > kMaxBuiltInRole) continue;
      if (names_equal(name, "PUBLIC")) continue;
      zp_raise(ZP_ERROR, static_cast<ZPErrNo>(501), name);
    }
    if (p.id <= 0) zp_raise(ZP_ERROR, ERR_USER_ROLE_NO_EXIST, name);
    if (p.id == self) zp_raise(ZP_ERROR, static_cast<ZPErrNo>(499));
    if (p.id == USER_ID_SYSDBA) zp_raise(ZP_ERROR, static_cast<ZPErrNo>(500));
    if (p.id == USER_ID_SSO) zp_raise(ZP_ERROR, static_cast<ZPErrNo>(857));
    if (p.id == USER_ID_AUDITOR) zp_raise(ZP_ERROR, static_cast<ZPErrNo>(858));
  }
}

void need_fit(GrantFit fit, uint32_t mask, int kind) {
  if (!grant_mask_fits(fit, mask, kind)) zp_raise(ZP_ERROR, static_cast<ZPErrNo>(504));
}

const SysPrivItem *item_of(const List *cell) { return static_cast<const SysPrivItem *>(lfirst(cell)); }
uint32_t item_mask(const SysPrivItem *it) { return static_cast<uint32_t>(it->privilege); }

// Every item carries bit.
bool all_items_have(List *items, uint32_t bit) {
  foreach_cell(c, items) if ((item_mask(item_of(c)) & bit) == 0) return false;
  return true;
}

bool holds(int db, int principal, uint32_t mask) {
  uint64_t m = mask;
  return check_auth(db, principal, 0, 0, &m);
}

// The separation of duties: nobody holds two of the administrator's, the
// security officer's and the auditor's privileges (913).
void check_duties(int db, List *grantees, uint32_t mask) {
  foreach_cell(c, grantees) {
    Principal p = find_principal(db, grantee_name(c));
    if (p.id <= 0) continue;
    bool clash = false;
    if (mask & kSsoBit) clash = clash || holds(db, p.id, kAuditorBit) || holds(db, p.id, kAdminMask);
    if (mask & kAuditorBit) clash = clash || holds(db, p.id, kSsoBit) || holds(db, p.id, kAdminMask);
    if (mask & kAdminMask) clash = clash || holds(db, p.id, kSsoBit) || holds(db, p.id, kAuditorBit);
    if (clash) zp_raise(ZP_ERROR, ERR_AUTH_EXCLUSIVE);
  }
}

// The object of an object-privilege statement.
struct AclObject {
  ObjInfo info{};
  uint32_t mask = 0;
};

// Contract: "schema.name" or the name in the session's current schema; a
// second dot raises 505 with the whole name; an unknown object 438; a kind
// named by the statement that differs 506; ALL becomes the kind's full mask;
// every bit must fit the kind (504).
AclObject resolve_object(int db, const ChangeACLStmt *st) {
  const char *written = st->object != nullptr ? st->object : "";
  std::string name = written;
  int schema = curr_thd()->schema_id;
  bool schema_ok = true;
  if (size_t dot = name.find('.'); dot != std::string::npos) {
    if (name.find('.', dot + 1) != std::string::npos) zp_raise(ZP_ERROR, static_cast<ZPErrNo>(505), written);
    schema = get_schema_id(db, name.substr(0, dot).c_str());
    schema_ok = schema > 0;
    name = name.substr(dot + 1);
  }
  AclObject o;
  if (schema_ok) o.info = get_all_obj_info(db, schema, name.c_str());
  if (o.info.obj_type == 0) zp_raise(ZP_ERROR, static_cast<ZPErrNo>(438), written);
  if (st->object_kind != 0 && st->object_kind != o.info.obj_type)
    zp_raise(ZP_ERROR, static_cast<ZPErrNo>(506), written, obj_type_name(st->object_kind));
  o.mask = static_cast<uint32_t>(st->privileges);
  if (st->privileges == PRIV_ALL) o.mask = grant_all_mask(o.info.obj_type);
  need_fit(GRANT_FIT_OBJECT, o.mask, o.info.obj_type);
  return o;
}

// Grants mask on (obj, kind) to every grantee by passing on what the
// current user received with the grant option: each entry of the list
// gives its first grantor the bits it covers. A bit no entry covers: 168.
void grant_passed_on(int db, List *grantees, int obj, int kind, uint32_t mask) {
  const int user = curr_thd()->user_id;
  std::vector<RegrantEntry> list = sys_get_regrant_auth(db, user, obj, kind);
  uint32_t covered = 0;
  for (const RegrantEntry &e : list) covered |= e.mask;
  if ((mask & ~covered) != 0) zp_raise(ZP_ERROR, ERR_NO_AUTH);
  foreach_cell(c, grantees) {
    uint32_t left = mask;
    for (const RegrantEntry &e : list) {
      if ((left & e.mask) != 0) sys_grant(db, e.org_grantor, user, grantee_name(c), obj, kind, left & e.mask, false);
      left &= ~e.mask;
    }
  }
}

void grant_object(int db, ChangeACLStmt *st) {
  const int user = curr_thd()->user_id;
  AclObject o = resolve_object(db, st);
  const ObjInfo &i = o.info;
  if (sys_check_auth(db, user, i.obj_id, i.schema_id, i.owner_id, static_cast<int8_t>(i.obj_type), kActGrant)) {
    foreach_cell(c, st->grantees)
      sys_grant(db, i.owner_id, user, grantee_name(c), i.obj_id, i.obj_type, o.mask, st->grant_option != 0);
    return;
  }
  if (st->grant_option) zp_raise(ZP_ERROR, ERR_REGRANT);
  grant_passed_on(db, st->grantees, i.obj_id, i.obj_type, o.mask);
}

void revoke_object(int db, ChangeACLStmt *st) {
  const int user = curr_thd()->user_id;
  AclObject o = resolve_object(db, st);
  const ObjInfo &i = o.info;
  if (!sys_check_auth(db, user, i.obj_id, i.schema_id, i.owner_id, static_cast<int8_t>(i.obj_type), kActGrant)) {
    if (st->grant_option) zp_raise(ZP_ERROR, ERR_NO_AUTH);
    if ((o.mask & ~get_regrant_mask(db, user, i.obj_id, i.obj_type)) != 0) zp_raise(ZP_ERROR, ERR_NO_AUTH);
  }
  foreach_cell(c, st->grantees) {
    if (st->grant_option)
      sys_revoke_regrant(db, user, grantee_name(c), i.obj_id, i.obj_type, o.mask);
    else
      sys_revoke(db, user, grantee_name(c), i.obj_id, i.schema_id, i.owner_id, i.obj_type, o.mask, st->cascade != 0);
  }
}

int schema_of(int db, const char *name) {
  const int id = get_schema_id(db, name);
  if (id <= 0) zp_raise(ZP_ERROR, SCHEMA_NOT_EXIST, name);
  return id;
}

void grant_in_schema(int db, ChangeACLStmt *st) {
  const int user = curr_thd()->user_id;
  const int schema = schema_of(db, st->schema);
  if (!sys_check_auth(db, user, 0, schema, 0, 0, kActGrant)) zp_raise(ZP_ERROR, ERR_NO_AUTH);
  foreach_cell(c, st->sys_privs) {
    const SysPrivItem *it = item_of(c);
    if (it->object_kind == OBJ_DATABASE && db != DB_ID_SYSTEM) zp_raise(ZP_ERROR, ERR_NEED_SYS_DB);
    if (it->object_kind != 0) need_fit(GRANT_FIT_SCHEMA, item_mask(it), it->object_kind);
  }
  foreach_cell(g, st->grantees)
    foreach_cell(c, st->sys_privs)
      sys_grant(db, -1, user, grantee_name(g), -schema, item_of(c)->object_kind, item_mask(item_of(c)), false);
}

void revoke_in_schema(int db, ChangeACLStmt *st) {
  const int user = curr_thd()->user_id;
  const int schema = schema_of(db, st->schema);
  foreach_cell(c, st->sys_privs)
    if (item_of(c)->object_kind != 0) need_fit(GRANT_FIT_SCHEMA, item_mask(item_of(c)), item_of(c)->object_kind);
  if (!sys_check_auth(db, user, 0, schema, 0, 0, kActGrant)) {
    if (st->grant_option) zp_raise(ZP_ERROR, ERR_NO_AUTH);
    const uint32_t may = get_regrant_mask(db, user, schema, OBJ_SCHEMA);
    foreach_cell(c, st->sys_privs) if ((item_mask(item_of(c)) & ~may) != 0) zp_raise(ZP_ERROR, ERR_NO_AUTH);
  }
  foreach_cell(g, st->grantees) {
    foreach_cell(c, st->sys_privs) {
      const SysPrivItem *it = item_of(c);
      if (st->grant_option)
        sys_revoke_regrant(db, user, grantee_name(g), -schema, it->object_kind, item_mask(it));
      else
        sys_revoke(db, user, grantee_name(g), -schema, 0, schema, it->object_kind, item_mask(it), st->cascade != 0);
    }
  }
}

// Whether the officer exemption applies: the security officer granting or
// revoking only items that carry its bit, or the auditor likewise.
bool officer_exempt(int user, List *items) {
  return (user == USER_ID_SSO && all_items_have(items, kSsoBit)) ||
         (user == USER_ID_AUDITOR && all_items_have(items, kAuditorBit));
}

void grant_system(int db, ChangeACLStmt *st) {
  const int user = curr_thd()->user_id;
  foreach_cell(c, st->sys_privs)
    if (item_of(c)->object_kind != 0) need_fit(GRANT_FIT_SYSTEM, item_mask(item_of(c)), item_of(c)->object_kind);
  foreach_cell(c, st->sys_privs) {
    const SysPrivItem *it = item_of(c);
    const uint32_t mask = item_mask(it);
    if (it->object_kind == OBJ_DATABASE && db != DB_ID_SYSTEM) zp_raise(ZP_ERROR, ERR_NEED_SYS_DB);
    if (mask & kSsoBit) {
      if (user != USER_ID_SSO) zp_raise(ZP_ERROR, static_cast<ZPErrNo>(502));
      if (mask & kAuditorBit) zp_raise(ZP_ERROR, static_cast<ZPErrNo>(503));
    }
    if ((mask & kAuditorBit) && user != USER_ID_AUDITOR) zp_raise(ZP_ERROR, static_cast<ZPErrNo>(503));
    check_duties(db, st->grantees, mask);
  }
  if (!sys_check_auth(db, user, 0, 0, 0, 0, kActGrant) && !officer_exempt(user, st->sys_privs))
    zp_raise(ZP_ERROR, ERR_NO_AUTH);
  foreach_cell(g, st->grantees)
    foreach_cell(c, st->sys_privs)
      sys_grant(db, -1, user, grantee_name(g), 0, item_of(c)->object_kind, item_mask(item_of(c)), false);
}

void revoke_system(int db, ChangeACLStmt *st) {
  const int user = curr_thd()->user_id;
  foreach_cell(c, st->sys_privs) {
    const uint32_t mask = item_mask(item_of(c));
    if (mask & kSsoBit) {
      if (user != USER_ID_SSO) zp_raise(ZP_ERROR, static_cast<ZPErrNo>(507));
      if (mask & kAuditorBit) zp_raise(ZP_ERROR, static_cast<ZPErrNo>(508));
    }
    if ((mask & kAuditorBit) && user != USER_ID_AUDITOR) zp_raise(ZP_ERROR, static_cast<ZPErrNo>(508));
  }
  foreach_cell(c, st->sys_privs)
    if (item_of(c)->object_kind != 0) need_fit(GRANT_FIT_SYSTEM, item_mask(item_of(c)), item_of(c)->object_kind);
  if (!sys_check_auth(db, user, 0, 0, 0, 0, kActGrant)) {
    bool within = !st->grant_option;
    if (within) {
      const uint32_t may = get_regrant_mask(db, user, 0, OBJ_DATABASE);
      foreach_cell(c, st->sys_privs) if ((item_mask(item_of(c)) & ~may) != 0) within = false;
    }
    if (!within && !officer_exempt(user, st->sys_privs)) zp_raise(ZP_ERROR, ERR_NO_AUTH);
  }
  foreach_cell(g, st->grantees) {
    foreach_cell(c, st->sys_privs) {
      const SysPrivItem *it = item_of(c);
      if (st->grant_option)
        sys_revoke_regrant(db, user, grantee_name(g), 0, it->object_kind, item_mask(it));
      else
        sys_revoke(db, user, grantee_name(g), 0, 0, 0, it->object_kind, item_mask(it), st->cascade != 0);
    }
  }
}

// The id of the last grantee of the list (role first), 0 when none.
int last_grantee_id(int db, List *grantees) {
  const List *last = llast(grantees);
  if (last == nullptr) return 0;
  return find_principal(db, grantee_name(last)).id;
}

// The column positions (0 for the first column) of the listed names in the
// table, or 654 with the table's name and the first name it lacks.
std::vector<int> table_columns(const Table *t, const char *tab_name, List *columns) {
  std::vector<int> out;
  foreach_cell(c, columns) {
    const char *col = static_cast<const char *>(lfirst(c));
    int pos = -1;
    for (int i = 0; i < t->field_num && pos < 0; i++)
      if (!t->fields[i].deleted && t->fields[i].name != nullptr && names_equal(t->fields[i].name, col)) pos = i;
    if (pos < 0) zp_raise(ZP_ERROR, ERR_REL_NO_FIELD, tab_name, col);
    out.push_back(pos);
  }
  return out;
}

std::vector<int> view_columns(const View *v, const char *view_name, List *columns) {
  std::vector<int> out;
  foreach_cell(c, columns) {
    const char *col = static_cast<const char *>(lfirst(c));
    int pos = -1;
    for (int i = 0; i < v->col_count && pos < 0; i++)
      if (v->cols[i].name != nullptr && names_equal(v->cols[i].name, col)) pos = i;
    if (pos < 0) zp_raise(ZP_ERROR, ERR_REL_NO_FIELD, view_name, col);
    out.push_back(pos);
  }
  return out;
}

}  // namespace ddl_grant_impl

bool grant_mask_fits(GrantFit fit, uint32_t mask, int kind) {
  using namespace ddl_grant_impl;
  if (kind < 1 || kind > 35) return false;
  const uint64_t *rows = fit == GRANT_FIT_OBJECT ? kObjectFit : fit == GRANT_FIT_SCHEMA ? kSchemaFit : kSystemFit;
  const int n = fit == GRANT_FIT_OBJECT ? static_cast<int>(std::size(kObjectFit)) : 18;
  for (int b = 0; b < 32; b++) {
    if ((mask & (1u << b)) == 0) continue;
    if (b >= n || (rows[b] & (uint64_t{1} << kind)) == 0) return false;
  }
  return true;
}

uint32_t grant_all_mask(int kind) {
  using namespace ddl_grant_impl;
  switch (kind) {
    case OBJ_TABLE: return 0x7df;
    case OBJ_VIEW: return 0x18f;
    case OBJ_SEQUENCE: return 0x183;
    case OBJ_PROCEDURE:
    case OBJ_PACKAGE:
    case OBJ_UDT: return 0x1a0;
    default: return 0xffffffffu;
  }
}

// Contract (in the DDL bracket, audited as GRANT or REVOKE): the grantees
// first (check_grantees), then one of six paths by direction and by what
// the statement names (system privileges within a schema, database wide,
// or object privileges); a completed statement ships its change record when
// the database's changes are captured.
void ddl_grant(ChangeACLStmt *st) {
  using namespace ddl_grant_impl;
  run_in_ddl_bracket([&] {
    Thd *thd = curr_thd();
    const int db = thd->db_id;
    ddl_audit(st->is_grant ? kAuditGrant : kAuditRevoke, db, 0, 0, 0, nullptr, 0, kActGrant);
    check_grantees(db, st->grantees);
    const bool sys = st->sys_privs != nullptr;
    if (sys && st->schema != nullptr)
      st->is_grant ? grant_in_schema(db, st) : revoke_in_schema(db, st);
    else if (sys)
      st->is_grant ? grant_system(db, st) : revoke_system(db, st);
    else
      st->is_grant ? grant_object(db, st) : revoke_object(db, st);
    crash_point(CP_DDL_CATALOG);
    // Change capture on a single node: only a database whose changes are
    // registered ships a record (and the send then refuses).
    if (cache_get_db_reg_modify(db)) {
      const char *sql = thd->stmt_text != nullptr ? thd->stmt_text : "";
      modi_send_ddl(kModiAlter, db, thd->user_id, kObjUser, last_grantee_id(db, st->grantees), sql, nullptr, false);
    }
  });
  ddl_log_command();
}

// Contract (in the DDL bracket, audited with object kind 5): the grantees;
// the table (its columns, 654) or else the view (191 when neither); then,
// with the privilege of granting on it, each column gets the grant or
// revoke at id * 1024 + position (kind 6, 28 for a view); without it a
// GRANT may pass on what the user received with the grant option (169 for
// WITH GRANT OPTION, 168 for a bit not received), and a REVOKE is refused
// (168).
void ddl_field_grant(ChangeAttrACLStmt *st) {
  using namespace ddl_grant_impl;
  run_in_ddl_bracket([&] {
    Thd *thd = curr_thd();
    const int db = thd->db_id;
    const int user = thd->user_id;
    ddl_audit(st->is_grant ? kAuditGrant : kAuditRevoke, db, 0, 0, 0, nullptr, OBJ_TABLE, kActGrant);
    check_grantees(db, st->grantees);
    const char *name = st->table != nullptr ? st->table : "";
    int obj_id, schema, owner, kind, col_kind;
    std::vector<int> cols;
    if (Table *t = open_table(db, name, LOCK_IS, -1)) {
      cols = table_columns(t, name, st->columns);
      obj_id = t->obj_id, schema = t->schema_id, owner = t->owner_id, kind = OBJ_TABLE, col_kind = OBJ_FIELD;
    } else {
      View *v = open_view(db, name, LOCK_IS, -1);
      if (v == nullptr) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, name);
      cols = view_columns(v, name, st->columns);
      obj_id = v->obj_id, schema = v->schema_id, owner = v->owner_id, kind = OBJ_VIEW, col_kind = OBJ_VIEW_FIELD;
    }
    const uint32_t mask = static_cast<uint32_t>(st->privileges);
    const bool allowed = sys_check_auth(db, user, obj_id, schema, owner, static_cast<int8_t>(kind), kActGrant);
    if (!allowed && !st->is_grant) zp_raise(ZP_ERROR, ERR_NO_AUTH);
    if (!allowed && st->grant_option) zp_raise(ZP_ERROR, ERR_REGRANT);
    for (int pos : cols) {
      const int col_obj = obj_id * kColumnsPerObject + pos;
      if (!allowed) {
        grant_passed_on(db, st->grantees, col_obj, col_kind, mask);
        continue;
      }
      foreach_cell(g, st->grantees) {
        const char *who = grantee_name(g);
        if (st->is_grant)
          sys_grant(db, user, user, who, col_obj, col_kind, mask, st->grant_option != 0);
        else if (st->grant_option)
          sys_revoke_regrant(db, user, who, col_obj, col_kind, mask);
        else
          sys_revoke(db, user, who, col_obj, schema, owner, col_kind, mask, st->cascade != 0);
      }
    }
    crash_point(CP_DDL_CATALOG);
  });
  ddl_log_command();
}
