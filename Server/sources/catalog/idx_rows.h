// The SYS_INDEXES row of an index: its insertion for CREATE INDEX, the
// look-ups of an index id by name and of an index's table, and the writers
// of single columns (VALID, the primary and unique marks, the online-build
// log table). Every change is made in the caller's transaction; a writer
// that finds no row changes nothing.
#pragma once

#include <cstdint>

struct Table;

// Inserts the SYS_INDEXES row of a new index: the arguments into the
// columns of the same names (gsto_no GSTO_NO, field_num FIELD_NUM; FILTER,
// VOCABLE and LEXER only when given), CREATE_TIME now, IS_SYS for a system
// task (negative session user), VALID 0 until its build ends.
void reg_index_info(int db, int table_id, int index_id, const char *name, int index_type, unsigned gsto_no,
                    int field_num, const char *keys, int copy_num, const char *filter, const char *vocable,
                    const char *lexer, int word_len, bool enable_trans, bool is_primary, bool is_unique,
                    bool nologging, bool is_local, int parti_type, int parti_num, const char *parti_key,
                    int subparti_type, int subparti_num, const char *subparti_key);
// INDEX_ID of the table's first index with this name (catalog name rule), 0
// when none.
uint32_t get_index_id(int db, int table_id, const char *name);
// TABLE_ID of the index, 0 when there is no row.
int get_index_table_oid(int db, int index_id);
// VALID of the index's row: 0 invalid, 1 valid, 2 and 3 the online build.
void set_index_valid(int db, int index_id, int8_t valid);
void cata_set_index_type(int db, int index_id, bool is_primary, bool is_unique);
void set_index_onlinelogid(int db, int index_id, int log_id);
// Clears IS_PRIMARY and IS_UNIQUE of the first index row of the table whose
// KEYS text is exactly keys.
void set_index_not_uk(Table *table, const char *keys);
