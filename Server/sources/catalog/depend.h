// Object dependencies: the SYS_DEPENDS rows that say which object (object
// 2) uses which (object 1), written once per pair, the questions the drop
// and alter handlers ask of them, and their removal and rebuild.
//
// Everything runs in the caller's transaction through the catalog cursor;
// a database id of 0 or less searches across databases as the cursor does.
#pragma once

#include <cstdint>

struct AuthChk;
struct List;

// Records once that object 2 uses object 1: nothing when id1 equals id2 or
// a row of the pair exists already (its types and owners are not compared).
void reg_depend(int db, int type1, int owner1, int id1, int type2, int owner2, int id2);
// A row for every object the access-check tree names: column leaves (6,
// 28), object id 0 and cached system objects are skipped.
void reg_proc_depend_items(int db, const AuthChk *tree, int type2, int owner2, int id2);
// What a column default expression uses (the table is object 2); a null text
// records nothing.
void reg_def_constraint_depend(int db, int owner, int table_id, const char *text);
// What a check condition of the table uses (the table is object 2).
void reg_chk_constraint_depend(int db, int table_id, const char *text);
// reg_chk_constraint_depend for each CHECK constraint node of the list.
void reg_constraint_depend(int db, int table_id, List *constraints);
// Rebuilds the rows in which the table depends on something and the
// foreign-key rows in which tables depend on it, from SYS_CONSTRAINTS and
// SYS_COLUMNS.
void rebuild_tab_depends(int db, int owner, int table_id);

// Some object depends on obj.
bool check_depend(int db, int obj_id);
// The first object found that depends on obj is a table or an index.
bool check_tab_depend(int db, int obj_id);
// An object of another user depends on an object of user.
bool check_user_depend(int db, int user_id);
// The first object found that depends on obj is open in the catalog cache.
bool cache_check_depend(int db, int obj_id);

// Deletes every row in which obj depends on something.
void remove_depend(int db, int obj_id);
// As above, but keeps the rows whose depended-on object has one of the
// types of the list (integer elements).
void remove_depend(int db, int obj_id, const List *keep_types);
// Deletes the rows in which something depends on obj; without all, the
// rows in which a table depends on a table (foreign keys) stay.
void remove_depended(int db, int obj_id, bool all);
