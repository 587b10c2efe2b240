// The recycle bin: a dropped table keeps its rows, stores, indexes,
// constraints (foreign keys excepted), triggers and privileges under a
// recycle name ("BIN$<table id>$5") with DROPED set in its registry row, and
// SYS_RECYCLEBIN holds one row for the table and one for each of its
// indexes. FLASHBACK gives the table its name back, PURGE drops it (or one
// of its indexes) for good. Every change is a row change of the caller's
// transaction, so a statement that fails or a server that dies before the
// commit leaves the catalog as it was; the stores of a purged table are
// dropped only once the statement ends.
#pragma once

#include "catalog/cata_obj.h"

// Moves the table of the registry entry into the recycle bin; drop_table
// has made its checks (privilege, recycle bin, dependents) and holds the
// database's DDL lock. A temporary table is dropped instead.
void recycle_table(int db, ObjInfo &info);

// PURGE TABLE: the newest recycled table of schema whose recycle name, else
// whose name before the drop, is name (191 when none); the user needs the
// DROP privilege on it (168). The table goes for good with its bin rows.
void purge_tab(int db, int user, int schema, const char *name);
// PURGE INDEX: the same for a recycled index (240 when none, 168 without
// DROP on its table, 293 for a primary-key index).
void purge_index(int db, int user, int schema, const char *name);
// PURGE RECYCLEBIN: every recycled object the user owns. The flag is kept
// for the callers' form; each object goes as by PURGE.
void purge_curuser_all_obj(int db, int user, bool flag);
// PURGE DBA_RECYCLEBIN: the recycled objects of every user of the database;
// only a database administrator may (168).
void purge_curdb_all_obj(int db, int user);
// FLASHBACK TABLE name TO BEFORE DROP [RENAME TO new_name]: the newest
// recycled table of schema by recycle name, else by name before the drop
// (191 when none); the user needs the DROP privilege on it (168); the name
// it returns under (new_name, else its old one) must be free in the schema
// (364), and then the table, its indexes and constraints are back.
void flashback_table(int db, int user, int schema, const char *name, const char *new_name);

// Deletes the bin rows of table t and of its indexes: drop_table calls it
// for a recycled table however it is reached (PURGE, a schema or user
// dropped with its objects).
void recycle_drop_rows(int db, int table_id);
