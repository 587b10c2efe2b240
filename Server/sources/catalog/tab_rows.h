// The catalog rows of tables and columns as the DDL handlers change them:
// SYS_COLUMNS rows of one column, the name, column count, online and
// slow-modify marks, access mask and owner of a table's SYS_TABLES row (and
// its SYS_OBJECTS and SYS_SYNONYMS rows where they follow), and three small
// look-ups of column numbers, referenced tables and qualified table names.
//
// Every writer changes rows in the caller's transaction only; the caller
// evicts the cached definition afterwards so that the next open reloads it.
#pragma once

#include <cstdint>

struct List;

// Inserts the SYS_COLUMNS row of one column: DB_ID, TABLE_ID, COL_NAME,
// COL_NO, DOMAIN_ID, TYPE_NAME, SCALE, VARYING, NOT_NULL, IS_SERIAL,
// SERIAL_ID, TIMESTAMP_T and ON_NULL; COLLATOR and DEF_VAL when given;
// COMMENTS when given and not empty, in the database character set. Every
// other column is NULL. Returns 1.
int reg_attr(int db, int table_id, const char *name, int col_no, int domain_id, const char *type_name, int scale,
             bool varying, bool not_null, bool serial, int serial_id, char ts_kind, const char *collator,
             const char *def_val, const char *comments, signed char on_null);
// Rewrites the SYS_COLUMNS row (TABLE_ID, COL_NO): the old sequence of a
// serial column is dropped first, then the definition columns are set (a
// null collation or default writes NULL). No such row: nothing changes.
// Returns 1.
int alt_attr(int db, int table_id, const char *name, int col_no, int domain_id, const char *type_name, int scale,
             bool varying, bool not_null, bool serial, int serial_id, char ts_kind, const char *collator,
             const char *def_val);
// Renames the table in its SYS_TABLES and its SYS_OBJECTS row; a missing row
// is skipped.
void set_table_name(int db, int table_id, const char *new_name);
// Sets FIELD_NUM of the table's SYS_TABLES row; a count below 1 is replaced
// by the number of the table's SYS_COLUMNS rows, deleted columns included.
void set_table_field_num(int db, int table_id, int count);
// Sets ONLINE / SLOW_MODIFY of the table named name (resolved from the
// session's current schema). Not a table: 191; the current user lacks ALTER
// on it: 168. A missing SYS_TABLES row is skipped by set_table_online and
// raises 191 in set_slow_modify.
void set_table_online(int db, const char *name, bool online);
void set_slow_modify(int db, const char *name, bool slow);
// ACL_MASK of the table's SYS_TABLES row becomes old | mask when set, else
// old & ~mask.
void set_table_acl(int db, int table_id, bool set, int mask);
// Sets DOMAIN_ID to 0 on every SYS_COLUMNS row (TABLE_ID, COL_NO).
void clr_attr_domain_id(int db, int table_id, int col_no);
// Gives table name (table or schema.table) to user_name and moves it into
// the schema of that name (created when missing): its SYS_TABLES and
// SYS_OBJECTS rows, its cached object, the synonyms that point at it and the
// owner's privileges. Returns 1.
int chg_table_owner(int db, const char *name, const char *user_name);
// COL_NO of the table's SYS_COLUMNS row whose stored COL_NAME is exactly
// name; -100 when none. 191 ("SYS_COLUMNS") when that system table is
// missing.
int32_t scan_get_field_no(int db, int table_id, const char *name);
// REF_TABLE_ID of every foreign-key row ('F') of the table in
// SYS_CONSTRAINTS, in row order, as a List of int in the current memory
// context; null when there is none.
List *get_ref_tab_oids(int db, int table_id);
// "schema.table" of the table, in the current memory context; null when it
// has no SYS_TABLES row.
char *get_table_name(int db, int table_id);
