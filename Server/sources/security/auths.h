// Roles, role memberships and grants of the catalog (SYS_USERS roles,
// SYS_ROLE_MEMBERS, SYS_ACLS) with their caches, the built-in users of a
// database and the privilege checks.
//
// Privilege bits: the four row actions have their own bits (SELECT 0x1,
// UPDATE 0x2, INSERT 0x4, DELETE 0x8); every other privilege code c of the
// checks stands for the bit 0x10 << (c % 19), inside the administrator's
// mask 0x7FFFFF. The label-policy bits (0x40000000, 0x80000000) and the
// audit bits (0x10000000, 0x20000000) are asked for by mask only.
#pragma once

#include <cstdint>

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

// The bit of privilege code action (see above).
uint64_t auth_bit(int action);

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
