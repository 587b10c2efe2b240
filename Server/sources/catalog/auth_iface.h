// Privilege checks and ownership of privileges as the catalog writers call
// them. Stand-in until the catalog users and privileges exist.
#pragma once

#include <cstdint>

// Whether user may perform action (26 ALTER, 32 DROP, ...) on the object of
// obj_type (5 table, ...). User -1, the system itself, is always allowed.
bool sys_check_auth(int db, int user, int obj_id, int schema_id, int owner_id, int8_t obj_type, int action);
// Moves the privileges that old_owner holds on the object to new_owner.
void acl_chg_obj_owner(int db, int old_owner, int new_owner, int obj_id, int obj_type);
