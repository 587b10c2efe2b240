// Built-in users and roles of a database, role memberships and grants with
// their caches, and the privilege checks over them.
#include "security/auths.h"

#include <map>
#include <pthread.h>
#include <set>
#include <vector>

#include "catalog/auth_iface.h"
#include "catalog/cata_reg.h"
#include "catalog/cscan.h"
#include "catalog/schema.h"
#include "catalog/sysdb.h"
#include "catalog/systab_cols.h"
#include "catalog/table.h"
#include "catalog/table_row.h"
#include "frame/error.h"
#include "frame/guard.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "security/users.h"
#include "storage/record.h"

namespace {

struct Acl {
  int grantee;
  int obj_id;
  int obj_type;
  uint64_t authority;
};

struct DbAuths {
  std::vector<std::pair<int, int>> members;  // (user, role)
  std::vector<Acl> acls;
};

pthread_mutex_t auths_mu = PTHREAD_MUTEX_INITIALIZER;
std::map<int, DbAuths> auths;

void insert_member_row(int db, int user, int role) {
  Table *t = cata_sys_table(SYSTAB_ROLE_MEMBERS);
  Record *r = make_record(curr_mem(), t->field_num);
  set_field_i4(r, t, "DB_ID", db);
  set_field_i4(r, t, "USER_ID", user);
  set_field_i4(r, t, "ROLE_ID", role);
  insert_table_row(t, r, 0);
}

void insert_acl_row(int db, int grantee, int obj_id, int obj_type, uint64_t authority) {
  Table *t = cata_sys_table(SYSTAB_ACLS);
  Record *r = make_record(curr_mem(), t->field_num);
  set_field_i4(r, t, "DB_ID", db);
  set_field_i4(r, t, "GRANTOR_ID", -1);
  set_field_i4(r, t, "GRANTEE_ID", grantee);
  set_field_i4(r, t, "OBJECT_ID", obj_id);
  set_field_i4(r, t, "OBJECT_TYPE", obj_type);
  set_field_i8(r, t, "AUTHORITY", (long long)authority);
  set_field_i8(r, t, "REGRANT", 0);
  set_field_i4(r, t, "ORG_GRANTOR_ID", -1);
  set_field_bool(r, t, "IS_SYS", 1);
  insert_table_row(t, r, 0);
}

// Raises the database's MAX_USER_ID to at least floor.
void raise_max_user_id(int db, int floor) {
  Table *t = cata_sys_table(SYSTAB_DATABASES);
  CScanHold s(cscan_new(curr_mem(), db, t, nullptr, nullptr, true));
  if (!s->begin() || !s->next()) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  if (get_field_i4(s.get(), "MAX_USER_ID") >= floor) return;
  Record *r = make_record(curr_mem(), t->field_num);
  set_field_i4(r, t, "MAX_USER_ID", floor);
  s->update(r);
}

// Deletes every row of the table of position pos in the database.
void delete_db_rows(int pos, int db) {
  CScanHold s(cscan_new(curr_mem(), db, cata_sys_table(pos), nullptr, nullptr, true));
  if (!s->begin()) return;
  while (s->next()) s->remove();
}

// The database's cached memberships and grants, loaded on first use. Called
// without auths_mu held; returns a copy.
DbAuths db_auths(int db) {
  {
    MutexGuard g(&auths_mu);
    auto it = auths.find(db);
    if (it != auths.end()) return it->second;
  }
  load_sys_auths(db);
  MutexGuard g(&auths_mu);
  return auths[db];
}

// The user and every role it holds, through roles of roles, with PUBLIC.
std::set<int> principals(const DbAuths &a, int user) {
  std::set<int> ids{user, (int)ROLE_ID_PUBLIC};
  std::vector<int> todo{user};
  while (!todo.empty()) {
    int u = todo.back();
    todo.pop_back();
    for (auto &m : a.members)
      if (m.first == u && ids.insert(m.second).second) todo.push_back(m.second);
  }
  return ids;
}

int schema_owner(int db, int schema_id) {
  ZPVar key = cata_int_key(schema_id);
  CScanHold s(cscan_new(curr_mem(), db, cata_sys_table(SYSTAB_SCHEMAS), "SCHEMA_ID", &key, false));
  if (!s->begin() || !s->next()) return 0;
  return get_field_i4(s.get(), "USER_ID");
}

}  // namespace

uint64_t auth_bit(int action) {
  switch (action) {
    case AUTH_SELECT:
    case AUTH_UPDATE:
    case AUTH_INSERT:
    case AUTH_DELETE:
      return (uint64_t)action;
    default:
      return 0x10ull << ((unsigned)action % 19);
  }
}

// Contract: users admin (1), SYSSSO (2), SYSAUDITOR (3) and GUEST (4); roles
// DB_ADMIN, DB_POLICY_ADMIN, DB_POLICY_OPER, DB_AUDIT_ADMIN, DB_AUDIT_OPER
// and PUBLIC (5 to 10); schemas 1 to 3 named and owned as users 1 to 3; the
// roles' database-wide grants; the three officers made members of their
// administrator roles; MAX_USER_ID at least 101. All in the caller's
// transaction; the caches take the new entries at once. Only the
// administrator of database 1 gets a password (its first one, see
// init_sys_users); every other built-in user has none until one is set.
// Above security level 0 the security officer and the auditor get their
// audit-result tables (each statement in a transaction of its own).
void init_sys_auths(int db, const char *admin) {
  uint8_t admin_verifier[PWD_VERIFIER_LEN];
  bool with_pwd = db == DB_ID_SYSTEM;
  if (with_pwd) init_sys_users(admin_verifier);
  struct {
    int id;
    const char *name;
    bool role;
  } const built_in[] = {
      {USER_ID_SYSDBA, admin, false},
      {USER_ID_SSO, "SYSSSO", false},
      {USER_ID_AUDITOR, "SYSAUDITOR", false},
      {USER_ID_GUEST, "GUEST", false},
      {ROLE_ID_DB_ADMIN, "DB_ADMIN", true},
      {ROLE_ID_DB_POLICY_ADMIN, "DB_POLICY_ADMIN", true},
      {ROLE_ID_DB_POLICY_OPER, "DB_POLICY_OPER", true},
      {ROLE_ID_DB_AUDIT_ADMIN, "DB_AUDIT_ADMIN", true},
      {ROLE_ID_DB_AUDIT_OPER, "DB_AUDIT_OPER", true},
      {ROLE_ID_PUBLIC, "PUBLIC", true},
  };
  for (auto &u : built_in)
    insert_user_row(db, u.id, u.name, u.role, u.id == USER_ID_SYSDBA && with_pwd ? admin_verifier : nullptr);
  for (int i = 0; i < 3; i++) create_schema(db, built_in[i].id, built_in[i].name, built_in[i].id, true);
  struct {
    int role;
    uint64_t mask;
  } const grants[] = {
      {ROLE_ID_DB_ADMIN, AUTH_DB_ADMIN},           {ROLE_ID_DB_POLICY_ADMIN, AUTH_POLICY_ADMIN},
      {ROLE_ID_DB_POLICY_OPER, AUTH_POLICY_OPER},  {ROLE_ID_DB_AUDIT_ADMIN, AUTH_AUDIT_ADMIN},
      {ROLE_ID_DB_AUDIT_OPER, AUTH_AUDIT_OPER},
  };
  for (auto &g : grants) insert_acl_row(db, g.role, 0, 0, g.mask);
  const std::pair<int, int> members[] = {{USER_ID_SYSDBA, ROLE_ID_DB_ADMIN},
                                         {USER_ID_SSO, ROLE_ID_DB_POLICY_ADMIN},
                                         {USER_ID_AUDITOR, ROLE_ID_DB_AUDIT_ADMIN}};
  for (auto &m : members) insert_member_row(db, m.first, m.second);
  raise_max_user_id(db, FIRST_FREE_USER_ID);
  {
    MutexGuard g(&auths_mu);
    DbAuths &a = auths[db];
    for (auto &gr : grants) a.acls.push_back({gr.role, 0, 0, gr.mask});
    for (auto &m : members) a.members.push_back(m);
  }
  if (security_level > 0) {
    init_syssso_audit_result(db);
    init_sysauditor_audit_result(db);
  }
}

void load_sys_auths(int db) {
  load_db_users(db);
  DbAuths a;
  {
    CScanHold s(cscan_new(curr_mem(), db, cata_sys_table(SYSTAB_ROLE_MEMBERS), nullptr, nullptr, false));
    if (s->begin())
      while (s->next()) a.members.emplace_back(get_field_i4(s.get(), "USER_ID"), get_field_i4(s.get(), "ROLE_ID"));
  }
  {
    CScanHold s(cscan_new(curr_mem(), db, cata_sys_table(SYSTAB_ACLS), nullptr, nullptr, false));
    if (s->begin())
      while (s->next())
        a.acls.push_back({get_field_i4(s.get(), "GRANTEE_ID"), get_field_i4(s.get(), "OBJECT_ID"),
                          get_field_i4(s.get(), "OBJECT_TYPE"), (uint64_t)get_field_i8(s.get(), "AUTHORITY")});
  }
  MutexGuard g(&auths_mu);
  auths[db] = a;
}

// Contract: the grants on the object that the old owner made (GRANTOR_ID)
// become the new owner's grants, so every grantee keeps its rights after the
// owner changes; ORG_GRANTOR_ID keeps the first grantor. Rights held by
// users, the old owner included, are left as they are: the owner's own rights
// come from ownership, not from rows. Grantors are not cached, so the cache
// stays valid.
void acl_chg_obj_owner(int db, int old_owner, int new_owner, int obj_id, int obj_type) {
  if (old_owner == new_owner) return;
  Table *t = cata_sys_table(SYSTAB_ACLS);
  CScanHold s(cscan_new(curr_mem(), db, t, nullptr, nullptr, true));
  if (!s->begin()) return;
  while (s->next()) {
    if (get_field_i4(s.get(), "OBJECT_ID") != obj_id || get_field_i4(s.get(), "OBJECT_TYPE") != obj_type ||
        get_field_i4(s.get(), "GRANTOR_ID") != old_owner)
      continue;
    Record *r = make_record(curr_mem(), t->field_num);
    set_field_i4(r, t, "GRANTOR_ID", new_owner);
    s->update(r);
  }
}

void drop_all_auths(int db) {
  delete_db_rows(SYSTAB_ACLS, db);
  delete_db_rows(SYSTAB_ROLE_MEMBERS, db);
  delete_db_rows(SYSTAB_USERS, db);
  cache_remove_all_auths(db);
}

void cache_rmv_db_roles(int db) {
  MutexGuard g(&auths_mu);
  auto it = auths.find(db);
  if (it != auths.end()) it->second.members.clear();
  if (it != auths.end() && it->second.acls.empty()) auths.erase(it);
}

void cache_rmv_db_acls(int db) {
  MutexGuard g(&auths_mu);
  auths.erase(db);
}

void cache_remove_all_auths(int db) {
  cache_rmv_db_acls(db);
  cache_rmv_db_users(db);
}

bool is_role_member(int db, int user, int role) {
  if (user == role) return false;
  DbAuths a = db_auths(db);
  std::set<int> p = principals(a, user);
  return role == ROLE_ID_PUBLIC || p.count(role) > 0;
}

bool check_auth(int db, int user, int obj_id, int obj_type, uint64_t *mask) {
  DbAuths a = db_auths(db);
  std::set<int> p = principals(a, user);
  for (const Acl &acl : a.acls) {
    if (!p.count(acl.grantee)) continue;
    bool db_wide = acl.obj_id == 0;
    if (db_wide || (acl.obj_id == obj_id && (acl.obj_type == obj_type || obj_type == 0))) *mask &= ~acl.authority;
  }
  return *mask == 0;
}

// Contract: the system (user -1) passes; the owner of the object or of its
// schema passes; everyone else needs the action's bit from a grant to
// itself, one of its roles or PUBLIC, on the object or database-wide
// (object 0; DB_ADMIN's mask is such a grant).
bool sys_check_auth(int db, int user, int obj_id, int schema_id, int owner_id, int8_t obj_type, int action) {
  if (user == -1) return true;
  if (user <= 0) return false;
  if (owner_id > 0 && owner_id == user) return true;
  if (schema_id > 0 && schema_owner(db, schema_id) == user) return true;
  uint64_t mask = auth_bit(action);
  return check_auth(db, user, obj_id, obj_type, &mask);
}
