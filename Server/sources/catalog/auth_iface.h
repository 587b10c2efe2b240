// Privilege checks, ownership of privileges and the users of a database as
// the catalog calls them; the catalog users (security/) define them.
#pragma once

#include <cstdint>

// Whether user may perform action (26 ALTER, 32 DROP, ...) on the object of
// obj_type (5 table, ...). User -1, the system itself, is always allowed.
bool sys_check_auth(int db, int user, int obj_id, int schema_id, int owner_id, int8_t obj_type, int action);
// Moves the privileges that old_owner holds on the object to new_owner.
void acl_chg_obj_owner(int db, int old_owner, int new_owner, int obj_id, int obj_type);

// The id of a user or role of database db by name, as the catalog users'
// get_user_id gives it (0: none; -1: a user that cannot be used). The
// catalog users install it (install_user_id_call, security/users.h) at load
// time and whenever a database's users load; until then it raises "not
// supported".
typedef int (*UserIdFn)(int db, const char *user);
extern UserIdFn user_id_fn;
inline int cat_user_id(int db, const char *user) { return user_id_fn(db, user); }

// Writes the built-in users (admin as user 1, SYSSSO, SYSAUDITOR, GUEST),
// roles, schemas 1 to 3, grants and memberships of database db, whose
// SYS_DATABASES row exists, in the caller's transaction, and raises its
// MAX_USER_ID to at least 101. The administrator's password verifier is a
// copy of that of user pwd_user of database pwd_db (0, 0: none); without
// one, database 1's administrator gets its first password.
void init_sys_auths(int db, const char *admin, int pwd_db = 0, int pwd_user = 0);
// Loads the database's users, role memberships and grants into their caches.
void load_sys_auths(int db);
// Deletes every user, role, membership and grant of the database (rows and
// cache entries).
void drop_all_auths(int db);
// Drops the database's cached users, memberships and grants.
void cache_remove_all_auths(int db);
