// What the dependency code uses of the index definitions: the VALID flag of
// an index's SYS_INDEXES row and the table an index belongs to.
// Stand-in until the index definitions exist: both raise "not supported"
// (245).
#pragma once

#include <cstdint>

// Writes VALID of the index's SYS_INDEXES row in the current transaction.
void set_index_valid(int db, int index_id, int8_t valid);
// The id of the index's table from SYS_INDEXES; 0 when the index is unknown.
int get_index_table_oid(int db, int index_id);
