// TRUNCATE: emptying tables, indexes and index partitions. Emptying is
// immediate and physical: a rollback does not bring the rows back, so it is
// used only where no row-by-row undo is wanted (TRUNCATE, index builds,
// loads, the end of a transaction for temporary tables that delete their
// rows on commit); DELETE always deletes rows with undo.
#pragma once

struct Index;
struct Table;
struct TransCtl;
struct TruncateStmt;

// TRUNCATE [TABLE] name [WAIT n | WAIT | NOWAIT], in the DDL bracket.
void ddl_truncate_table(TruncateStmt *stmt);
// Empties every index, data store and LOB store of an open table, reloads
// its store descriptors and sets its row count to 0; the other nodes are
// told unless the table is temporary. Takes no lock and writes no catalog
// row: the caller holds the table exclusively or owns it as a session
// temporary table. The flag is not used.
void truncate_table(Table *t, bool flag);
// Empties every (partition, sub-partition) entry of an index and reloads
// its descriptors.
void truncate_index(Index *x);
// The same for the sub-partitions of one partition.
void truncate_index_parti(Index *x, int partition);
// Empties the session's temporary tables that delete their rows on commit;
// installed as the transaction end's hook.
void truncate_on_commit_tables(TransCtl *c);
