// What dropping tables and indexes asks of the constraint catalog. Stand-in
// until constraint records are loaded: the rows are deleted as the
// constraint catalog deletes them, and a table never holds constraint
// records yet (the loader refuses tables with constraint rows), so an
// index has no foreign key depending on it. A table that does hold records
// is refused with "not supported" (245) rather than read wrongly.
#pragma once

struct Index;

// Deletes the SYS_CONSTRAINTS rows of the table (TABLE_ID) and those that
// refer to it (REF_TABLE_ID).
void remove_constraints(int db, int table_id);
// Whether a foreign key of a cached table refers to the index.
bool have_fk_depend(Index *index);
// Removes from the index's table the first unique or primary-key
// constraint record that points at the index, and frees it.
void remove_index_cons(Index *index);
