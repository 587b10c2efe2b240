// Dropping tables: DROP TABLE by name (a session temporary table is only
// closed; a catalog table is checked, then removed or moved into the
// recycle bin) and the removal of a table's catalog definition by its
// registry entry, which deletes the rows of the table, its partitions,
// large-object stores, indexes and columns, and queues every store of the
// table to be dropped when the statement ends.
#pragma once

#include <cstdint>

#include "catalog/cata_obj.h"

class CScan;

// DROP TABLE name in database db. mode 0 refuses a table that other objects
// depend on (195); 1 skips that check; 2 or more also skips the privilege
// check. With if_exists an unknown name is a notice (191), not an error;
// purge bypasses the recycle bin.
void drop_table(int db, const char *name, int mode, bool if_exists, bool purge);
// Removes the table of the registry entry (schema, id, name) from the
// catalog of database db; 1114 when the calling transaction uses it, 1268
// when a session still holds an instance of a global temporary table.
void drop_table(int db, ObjInfo info);

// Before the foreign keys of table_id and those referring to it go: each
// other table on their far end is locked exclusively within the DDL
// time-out (874), its cached definition (which holds the key) closed and
// the other nodes told to reload it.
void close_fk_related_tables(int db, int table_id);

// Queues for dropping at the end of the statement (object key key) the
// store heads the cursor's current row holds in column col: one head, or
// with sub_num above 0 a binary array of up to sub_num 32-bit heads. Zero
// heads are skipped.
void queue_row_gstores(CScan *s, const char *col, int sub_num, uint64_t key);
