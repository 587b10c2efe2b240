// Privilege checks, ownership of privileges and the users of a database as
// the catalog calls them; the catalog users (security/) define them.
#pragma once

#include <cstdint>

// Whether user may perform action (26 ALTER, 32 DROP, ...) on the object of
// obj_type (5 table, ...). User -1, the system itself, is always allowed.
bool sys_check_auth(int db, int user, int obj_id, int schema_id, int owner_id, int8_t obj_type, int action);
// Moves the privileges that old_owner holds on the object to new_owner.
void acl_chg_obj_owner(int db, int old_owner, int new_owner, int obj_id, int obj_type);

// Writes the built-in users (admin as user 1, SYSSSO, SYSAUDITOR, GUEST),
// roles, schemas 1 to 3, grants and memberships of database db, whose
// SYS_DATABASES row exists, in the caller's transaction, and raises its
// MAX_USER_ID to at least 101.
void init_sys_auths(int db, const char *admin);
// Loads the database's users, role memberships and grants into their caches.
void load_sys_auths(int db);
// Deletes every user, role, membership and grant of the database (rows and
// cache entries).
void drop_all_auths(int db);
// Drops the database's cached users, memberships and grants.
void cache_remove_all_auths(int db);
