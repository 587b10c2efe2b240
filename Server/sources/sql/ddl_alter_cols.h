// ALTER TABLE's column changes: the checks and in-memory preparation of
// dropped, redefined and added columns, the upkeep of the indexes and
// constraints a change invalidates, and the change itself (in place or by
// rebuilding the table's stores).
//
// Everything runs inside the ALTER's DDL bracket and commits nothing; every
// refusal raises at error level. The preparation changes the open table's
// in-memory definition; after a failure the dispatcher closes the table and
// reloads it from the rolled-back catalog.
#pragma once

#include <cstdint>

struct AlterTableStmt;
struct Eval;
struct IndexStmt;
struct List;
struct TType;
struct Table;

// ---- the change ---------------------------------------------------------------------

// Carries out sub-command 0 (ADD / ALTER / MODIFY / DROP COLUMN and added
// table constraints) on the table the statement names, in the session's
// current database. Returns 1 when the table was rebuilt, 0 when the change
// was made in place.
int ddl_modify_fields(AlterTableStmt *stmt);

// Writes the SYS_COLUMNS rows of the new (position -1) and redefined
// columns of defs (ColSpec*, sql/ddl_columns.h), their SYS_LOBS rows and
// identity sequences, and the table's column count.
void register_columns(Table *table, int table_id, List *defs);

// ---- checks and preparation ------------------------------------------------------------

// DROP COLUMN names (Ident nodes or plain strings): refusals 220, 408, 409,
// 991, 443; takes the constraints and indexes over each column out of the
// definition and closes the gaps in the column array, renumbering every
// in-memory reference to a later column (index keys, partition keys,
// constraint arrays and CHECK trees, LOB stores, label, modify and hash
// keys). Returns the old numbers (int list, linserti order), ascending.
List *preproc_drop_columns(Table *table, List *names);

// ALTER / MODIFY items: refusals 220, 1400, 1398, 70, 908, 412, 986, 920,
// 1271, 413; notice 411 skips an unchanged definition. Full definitions
// that change (ColumnDef*, alt_col_no, is_array and keep_seq set) are
// appended to defs; the result is the list of attribute changes
// (AlterColumnItem*, col_no and default_text set; a SET DEFAULT also plans
// the default into the open column's def_val). altered is not changed.
List *preproc_alter_columns(Table *table, List *&altered, List *&defs, bool force);

// The column definitions among elements as ColSpec* (position: the
// ColumnDef's alt_col_no); index statements of identity columns, CHECK /
// PRIMARY KEY / UNIQUE constraints, foreign keys and the PRIMARY KEY /
// UNIQUE constraints are appended to the four out lists. Refusals 225, 25,
// 70, 908, 211, 212, 920.
List *preproc_columns(const char *table_name, List *elements, List *&index_stmts, List *&constraints,
                      List *&fkeys, List *&ukeys);

// True when no stored row holds a value in the column; false at once for
// tables recorded with 1,000,000 rows or more and for kinds other than heap
// and index-organised tables.
bool col_is_all_null(Table *table, int column);

// ---- index and constraint upkeep ------------------------------------------------------

// Unlinks from the open table's index list the indexes reading column (a
// plain key or a function key's argument) that a change to new_type (null:
// the column is dropped) invalidates, with their unique-key records
// (remove_index_cons); the Index blocks stay in the table's memory. 1024
// for an index-organised table's key column.
void remove_invalid_index(Table *table, int column, TType *new_type);
// Unlinks and frees the foreign keys (both ends, the other end on its
// cached table) and CHECK constraints over column.
void remove_invalid_cons(Table *table, int column);
// Expression walker: -1 at a node that is no column value, -513 at another
// column, -511 (stop) at the column whose number p points to.
signed char chek_ref_field(Eval *node, void *column, void *unused);
// 921 for a duplicate name among the new foreign keys and constraints.
void check_cons_name_conflict(Table *table, List *fkeys, List *constraints);
// Turns each new PRIMARY KEY / UNIQUE constraint (ukeys, ConstraintDef*)
// into an index statement or the promotion of an existing B-tree index
// (SYS_INDEXES only; 404, 143, 1168, 420, 134 and 12 when the stored rows do
// not fit the promoted key, 220, 917, 443). defs: ColSpec* of
// preproc_columns (a PRIMARY KEY makes them NOT NULL); not_null_cols gets
// existing column numbers (linserti order). index_stmts is replaced by the
// ordered list. Returns the primary key's statement, or null; when an
// existing index became the primary key, the statement (not in the list)
// still names the key columns.
IndexStmt *preproc_ukey_indexs(Table *table, List *ukeys, List *defs, List *&index_stmts, List *&not_null_cols);
// Deletes the catalog rows of the table's indexes that are no longer in its
// index list and queues their stores for dropping.
void drop_invalid_indexs(Table *table);
// Deletes and renumbers the column rows after dropped (int list, ascending);
// returns the stores of the dropped large-object columns (int cells holding
// the 32-bit store numbers: read them as uint32_t).
List *drop_invalid_columns(Table *table, List *dropped);
