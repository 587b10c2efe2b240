// The catalog rows a table or column rename rewrites besides the constraint
// texts (cons_rename.h): the column's SYS_COLUMNS name, the partition key
// lists of SYS_TABLES and SYS_INDEXES rows, and the synonyms that target a
// renamed table. Everything runs in the caller's transaction.
#pragma once

// Sets COL_NAME of the SYS_COLUMNS row (TABLE_ID, COL_NO); false when there
// is no such row.
bool rename_col_row(int db, int table_id, int col_no, const char *new_name);
// Rewrites PARTI_KEY, and SUBPARTI_KEY when sub is set, of the row whose
// id_col (TABLE_ID of SYS_TABLES, INDEX_ID of SYS_INDEXES) is id, with the
// old column name replaced (replace_pk_str). Returns whether the row was
// found.
bool rename_parti_key_cols(int db, const char *sys_table, const char *id_col, int id, bool sub, const char *old_name,
                           const char *new_name);
// Points every SYS_SYNONYMS row that targets old_name in schema at new_name
// (catalog name rule), drops the cached entries of each such synonym that
// has an id and tells the listening nodes to reload it (notice 26). Returns
// the number of rows changed.
int rename_synonym_targets(int db, int schema, const char *old_name, const char *new_name);
