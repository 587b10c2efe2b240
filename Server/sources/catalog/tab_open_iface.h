// Opening a table by id as the catalog writers need it. Stand-in until the
// table opener is part of the build; it declares the opener's own signature.
#pragma once

#include "txn/lock.h"

struct Table;

// The table (db, table_id) opened in lock mode (0: no object lock); null
// when it does not exist.
Table *open_table(int db, int table_id, LockT mode);
