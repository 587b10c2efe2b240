// Storage helpers of CREATE TABLE: the index statements of the PRIMARY KEY
// and UNIQUE constraints, the one index of an index-organised table, the
// file checks of an external table, whose files are confined to the
// directory of the parameter "ext_table_dir" under the work directory, and
// the LOB stores of the large-object columns.
#pragma once

#include <cstdint>
#include <string>

struct CreateTabStmt;
struct List;
struct PhysiProp;
struct TabElems;
struct Table;

// The IndexStmt* of the key constraints of e (primary index first, then
// the unique ones in key order, equal key lists merged): 143 a second
// primary key, 220 an unknown column, 70 no type, 237 no comparison, 917
// key too long, 443 a repeated column.
List *make_index_list(int db, CreateTabStmt *stmt, TabElems &e);
// Makes index_list hold exactly the organising index of an index-organised
// table: the one of the ORGANIZATION INDEX columns (an existing index of
// those columns, else a new unique one named after the table: 220, 443),
// or the primary key's (475); any other index is 449.
void process_iot_idx(CreateTabStmt *stmt, TabElems &e, List *&index_list);
// Validates the external files of prop and replaces their names by full
// paths: 816 a path outside the external-table directory or not usable, 885
// a missing data file, 41 an auxiliary file that exists.
void check_external(PhysiProp *prop);
// The LOB stores of a new permanent table (temporary kind 0): for each
// BLOB or CLOB column (numbered from 0) and each partition p, a SYS_LOBS row
// with one store of kind 2, or one per sub-partition (a binary array of
// 32-bit numbers); copies from the storage clause or "default_copy_num"
// (kept within 1 to 3); a negative zone spreads a column's stores over the
// storage zones. The stores are dropped again when the statement fails.
void process_lob(int db, int table_id, CreateTabStmt *stmt, TabElems &e, int encryptor, int zone);
// Inserts the SYS_LOBS row (lobs) of column col_no (from 0) of partition p
// of table table_id: its one store, or the stores of its subs
// sub-partitions as a binary array of 32-bit numbers.
void add_lob_row(Table *lobs, int db, int table_id, int p, int col_no, const uint32_t *stores, int subs);
// The canonical path of an external-table file: relative names are taken
// from the external-table directory; the directory part must resolve inside
// it and the file, when it exists, must not be a link that leads out.
// Raises 816 with the path otherwise.
std::string ext_table_path(const char *path);
// -2 the path is refused or no file can be made there, -1 the file exists,
// 1 it does not exist and could be created (a trial file, removed again).
int ext_check_path(const char *path);
