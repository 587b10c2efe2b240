// The SYS_CONSTRAINTS rows as the DDL handlers, DROP TABLE and the recycle
// bin change and read them: registration of constraints and foreign keys
// with generated names and the duplicate test, removal, the VALID and
// ENABLE switches, look-ups, and the foreign keys that refer to a key.
//
// Everything runs in the caller's transaction through the catalog cursor and
// the table-row operations; only the catalog changes, except where a
// function below says that it touches cached records. Names and key texts
// compare by the catalog's name rule (folded while g_cata_caps is on).
//
// Row layout ("DEFINE" texts): 'P' and 'U' the quoted key columns separated
// by commas ("A","B"); 'F' "(" own columns ")(" referenced columns ")"; 'C'
// the condition as written; 'N' the quoted column; 'D' the default text. A
// foreign key whose REF_TABLE_ID is negative names its referenced table in
// RESERVED2.
#pragma once

#include <cstdint>

struct FkConstraint;
struct Index;
struct Table;

// The name of an unnamed constraint, "CONS_S<random><clock><counter>", into
// buf (64 bytes). The random number (a 15-bit linear congruential draw from
// a seed that starts at 37) and the counter (from 1) advance together in
// one atomic step, so two sessions never draw the same pair.
void gen_cons_name(char *buf);
// The next draw of that shared generator (0 to 32767) for the name
// generators of other modules, which keep counters of their own.
unsigned name_rand_draw();
// Puts the shared seed back to seed (tests; the server starts at 37).
void name_rand_reset(uint32_t seed);

// Registers a constraint of type 'P', 'U', 'C', 'N' or 'D' (name null:
// generated) after the duplicate test; the row is enabled and valid.
void reg_constraint(int db, int table_id, const char *name, char type, const char *define);
// Registers the foreign key of clause f on table table_id (owner: the
// table's owner; unused is not read). Raises 1136 when the referenced table
// cannot be opened, 1235 for a temporary one, 229 for an action code that
// has no letter, 191 without SYS_CONSTRAINTS, and what the duplicate test
// raises; records that the table depends on the referenced one.
void reg_fkconstraint(int db, int owner, int unused, int table_id, FkConstraint *f);
// The duplicate test of both registrations: 333 (name) when the table has a
// constraint of that type and name, 975 (existing name, new name) when it
// has one of that type and definition (and, above 0, referenced table);
// false otherwise. A pending error of a level above 1 in the thread's error
// slot is cleared first.
bool check_exist_cons(int db, int table_id, int ref_table_id, const char *name, char type, const char *define);

// Deletes the first row of the table with that name.
void drop_cons_def(int db, int table_id, const char *name);
// Sets VALID of the first row of the table with that name.
void set_cons_valid(int db, int table_id, const char *name, bool valid);
// DEFINE of the first row of the table with that name (current memory
// context), or null.
char *get_check_define(int db, int table_id, const char *name);
// CONS_NAME of the first 'P' or 'U' row of the table whose DEFINE is keys
// (current memory context), or null.
char *get_puk_cons_name(int db, int table_id, char *keys);

// Removes the rows that dropping column col_name of t makes meaningless:
// checks whose condition reads the column, the column's NOT NULL row, and
// primary and unique keys that contain it (clearing the column's NOT NULL
// for a primary key).
void check_invalid_cons(Table *t, const char *col_name);
// Deletes every row of the table and every row that refers to it.
void remove_constraints(int db, int table_id);
// Deletes the foreign-key rows of the table and those that refer to it.
void remove_fk_constraints(int db, int table_id);

// Whether a foreign-key row refers to the table with the referenced column
// list keys (a key text); false for null keys.
bool have_fk_depend(int db, int table_id, char *keys);
// Whether a cached referencing table holds a foreign key whose referenced
// index is x.
bool have_fk_depend(Index *x);
// Drops the foreign keys that refer to the primary or unique key of t whose
// key text is keys: their rows, and their records on cached referencing
// tables. Nothing when t has no such index.
void drop_fk_constraints(int db, Table *t, char *keys);
// Sets ENABLE of the foreign keys that refer to the key text keys of t.
void cata_enable_fk_constraints(int db, Table *t, char *keys, bool enable);
