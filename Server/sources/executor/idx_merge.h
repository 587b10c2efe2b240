// The last pass of an online B-tree index build: the row changes logged
// while the index was built (catalog/online_log.h) are applied to it.
#pragma once

struct Index;
struct Record;
struct Table;

// Applies the whole log table log of index x of table t. The caller has
// made sure that no transaction that logged is still running and that no
// other row change of t runs during the merge, and reads the log in a
// snapshot taken after that. Per log row, in the scan's order: operation 1
// inserts the row's entry unless that (key, position) entry is there
// already, and for a unique index then checks the key (error 12, raised as
// it is, when another live row carries it); operation 0 removes the entry
// at once (the changes it replays are committed); other operations are
// ignored. Any other failure is replaced by error 1367 at level 3.
void merge_btree_index(Index *x, Table *log, Table *t);

// Inserts the entry of row r at pos into x and checks its key against the
// other live rows whatever the index's state: error 12 (the entry taken out
// again) when another row carries it. The insertion of a unique index built
// while its table is written.
void insert_btidx_unique(Index *x, Record *r, long long pos);

// Whether x holds the entry of row r at pos (same key, same position).
bool btidx_has_entry(Index *x, Record *r, long long pos);
