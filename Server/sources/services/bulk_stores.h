// The stores around a bulk load that must leave nothing half done: the
// fresh stores of a REPLACE, swapped in by the commit as the table rebuild
// swaps them, and the index rebuild after rows went in without index
// entries, into new index stores the commit swaps in as well.
//
// Both write the new store numbers into the table's catalog rows in the
// caller's transaction and queue the old stores for dropping when the
// statement ends: the caller commits through commit_trans_dropping
// (txn/commit_drops.h) and then runs drop_delay_gstores, or, on failure,
// rolls back and runs clear_delay_gstores. A rollback, or a crash before
// the commit, brings the old definition back over its untouched stores.
#pragma once

#include <cstddef>

struct Table;

// A table whose stores were replaced, and the frame of the replacement.
struct BulkFresh {
  Table *table;  // the table reopened over its new, empty stores
  size_t mark;   // the statement frame of the new stores
};

// Contract: t (heap, held exclusively by the caller) gets new data, LOB
// and index stores, all empty; its old ones are queued for the end of the
// statement. t is closed: use the returned table. The frame stays open
// until bulk_fresh_done (the load succeeded) or bulk_fresh_failed (it
// failed: the replacement is rolled back to its savepoint, the new stores
// are dropped and the reopened table evicted; the caller still rolls its
// transaction back and clears the queued drops).
BulkFresh bulk_fresh_stores(Table *t);
void bulk_fresh_done(const BulkFresh &f);
void bulk_fresh_failed(const BulkFresh &f);

// Contract: builds every index of t over its stored rows into new index
// stores (recreate_index_stores, sql/tab_rebuild.h) in the caller's
// transaction, the old index stores queued for the end of the statement;
// t is closed: use the returned table, reopened over the new stores. A
// duplicate key of a unique index fails with E13001 (ERR_DUP_VAL_ON_INDEX)
// and the index's name in the message; the old index stores stay whole for
// the rollback.
Table *bulk_rebuild_indexes(Table *t);
