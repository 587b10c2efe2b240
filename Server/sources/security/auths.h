// Roles, role memberships and grants of the catalog (SYS_USERS roles,
// SYS_ROLE_MEMBERS, SYS_ACLS) with their caches, the built-in users of a
// database and the privilege checks.
//
// Privilege bits of SYS_ACLS.AUTHORITY: on objects SELECT 0x1, UPDATE 0x2,
// INSERT 0x4, DELETE 0x8, REFERENCES 0x10, EXECUTE 0x20, INDEX 0x40, ALTER
// 0x80, DROP 0x100, TRIGGER 0x200; database-wide or within a schema (object
// 0 or -schema id) the row bits mean "on any object of the kind", CREATE
// 0x80, CREATE ANY 0x100, ALTER ANY 0x200, DROP ANY 0x400; the
// administrator's mask is 0x7FFFFF; the label-policy bits (0x40000000,
// 0x80000000) and the audit bits (0x10000000, 0x20000000) stand alone.
// sys_check_auth takes action codes, not bits (see auths.cpp's table).
#pragma once

#include <cstdint>
#include <vector>

struct List;

enum : uint64_t {
  AUTH_SELECT = 0x1,
  AUTH_UPDATE = 0x2,
  AUTH_INSERT = 0x4,
  AUTH_DELETE = 0x8,
  AUTH_DB_ADMIN = 0x7FFFFF,
  AUTH_POLICY_ADMIN = 0xC0000000ull,
  AUTH_POLICY_OPER = 0x40000000ull,
  AUTH_AUDIT_ADMIN = 0x30000000ull,
  AUTH_AUDIT_OPER = 0x10000000ull,
};

// The ids of the built-in users and roles of every database.
enum {
  USER_ID_GUEST = 4,
  ROLE_ID_DB_ADMIN = 5,
  ROLE_ID_DB_POLICY_ADMIN = 6,
  ROLE_ID_DB_POLICY_OPER = 7,
  ROLE_ID_DB_AUDIT_ADMIN = 8,
  ROLE_ID_DB_AUDIT_OPER = 9,
  ROLE_ID_PUBLIC = 10,
  FIRST_FREE_USER_ID = 101,
};

// ---- roles and memberships --------------------------------------------------
// Creates a role with the listed users (texts) as members: a name used by a
// role (278) or a user (157), an unknown user (158).
void sys_cre_role(int db, const char *name, List *users);
// Drops a role: unknown (159), built-in (275); its memberships, grants and
// audit definitions go with it.
void sys_drop_role(int db, const char *name);
// Unknown role (159) or user (158), already a member (164), a cycle (277).
void sys_add_user_to_role(int db, const char *role, List *users);
// Unknown role (159) or user (158), not a member (163).
void sys_drop_user_from_role(int db, const char *role, List *users);

// ---- grants -------------------------------------------------------------------
// Adds mask to the grantee's SYS_ACLS row for (object, kind, grantor,
// first grantor) or inserts one (REGRANT = mask with grant_option). Passing
// on a privilege received with the grant option from someone else (165), an
// unknown grantee (158), to oneself (166), a circular grant (167).
void sys_grant(int db, int org_grantor, int grantor, const char *grantee, int obj_id, int obj_type, uint32_t mask,
               bool grant_option);
// Removes mask from the grantee's rows on the object (rows left empty go);
// with cascade also from the grants the grantee made from them. Unknown
// grantee: 158.
void sys_revoke(int db, int revoker, const char *grantee, int obj_id, int schema_id, int owner_id, int obj_type,
                uint32_t mask, bool cascade);
// Removes mask from the REGRANT bits of the grantee's rows on the object.
void sys_revoke_regrant(int db, int revoker, const char *grantee, int obj_id, int obj_type, uint32_t mask);
struct RegrantEntry {
  int org_grantor;
  uint32_t mask;
};
// For each first grantor, the bits the user may pass on for the object.
std::vector<RegrantEntry> sys_get_regrant_auth(int db, int user, int obj_id, int obj_type);
// The union of the REGRANT bits the user holds on the object.
uint32_t get_regrant_mask(int db, int user, int obj_id, int obj_type);
// Whether the user holds any privilege on the object.
bool sys_check_any_auth(int db, int user, int obj_id, int schema_id, int owner_id, int8_t obj_type);
// Deletes every grant held by or made by the user and its memberships (rows
// and, at commit, cache), for DROP USER / DROP ROLE.
void drop_principal_auths(int db, int user_id);

// init_sys_auths, load_sys_auths, drop_all_auths, cache_remove_all_auths and
// sys_check_auth are declared in catalog/auth_iface.h for the catalog.
void cache_rmv_db_roles(int db);
void cache_rmv_db_acls(int db);

// Whether user is a member of role, directly or through other roles.
bool is_role_member(int db, int user, int role);
// Clears from *mask the bits the user holds on the object (object kind
// obj_type; grants on object 0 count for every object), directly, through
// its roles or through PUBLIC; true when no bit is left. Members of
// DB_ADMIN hold its whole mask.
bool check_auth(int db, int user, int obj_id, int obj_type, uint64_t *mask);

// ---- for the user services (users.cpp) ----------------------------------------
// The id of the user or role named name as the rows of the calling
// transaction hold it (letter case ignored), 0 when none; *is_role tells
// which (may be null).
int auth_principal_id(int db, const char *name, bool *is_role);
// The last of a dropped user or role: its grants (held and made),
// memberships, audit definitions and SYS_USERS row.
void drop_principal(int db, int id);
// A new user or role id: the database's MAX_USER_ID (at least 101), moved
// past ids already used by users, roles or schemas; MAX_USER_ID is raised
// past it.
int auth_new_user_id(int db);
// Adds the membership row of user in role with the checks of
// sys_add_user_to_role (164, 277).
void auth_add_member(int db, int user, int role);
