// Stand-in of the reload of a table's open indexes after their stores
// changed, until the indexes of user tables are opened from the catalog.
#pragma once

struct Table;

// Reloads the lets of every partition of every index of the table; 1 when
// it has none to reload. An index to reload raises "not supported".
int reopen_table_indexes(Table *t);
