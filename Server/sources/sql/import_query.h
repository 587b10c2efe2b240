// IMPORT from a query, table-rebuild form: the rows of an analysed and
// planned SELECT are evaluated into records of a table's columns and stored
// one by one without undo, the table's index list detached meanwhile and
// its indexes rebuilt over the new rows afterwards.
#pragma once

#include <cstdint>

struct Eval;
struct List;
struct Record;
struct SelectNode;
struct SelectStmt;
struct Table;

// The rows of query into the table named table_name (opened with an
// intent-exclusive lock, waiting without limit; 191 when there is none).
// mode is not used. columns: the target column names (char*) taking the
// query's outputs in order, or null for every insertable column (neither
// dropped nor a label column). create_lobs: LOB cells are copied into new
// LOBs of the table's LOB stores (try_insert_blob), else only values in
// memory are stored (try_insert_mblob). Returns the rows read.
long import_table_for_transfer(const char *table_name, int mode, List *columns, SelectStmt *query, bool create_lobs);

// The same into the open table t. listed: columns is a column list even
// when empty (the query's outputs then go nowhere and every column takes its
// default). must_fill, when given, holds one flag per column of t: a
// flagged column that a row would leave NULL fails the import with 134
// naming it (the row is not stored).
//
// Errors of the analysis and mapping come before any row: 135 when the
// query reads t itself, 112 for fewer outputs than listed columns (or, with
// no list, a count that differs from the insertable columns), 220 for a
// name that is no column, 90 for an output without an expression. A row
// error fails the import with the index list put back and the indexes not
// rebuilt; an index that fails to build fails it after the rows are stored.
long import_table_for_transfer(Table *t, bool listed, List *columns, SelectStmt *query, bool create_lobs,
                               const bool *must_fill);

// The bulk store of the rebuild's rows into a table that is not a heap
// table (its indexes are kept row by row), installed by the services
// area: begin makes an inserter for t in the caller's transaction, row
// stores one checked record (its LOB cells converted), end stores what is
// buffered, releases the inserter and raises the first error of any row,
// abort releases it after a failure (raising nothing). Unset: the rows are
// stored one by one.
struct ImpBulkHooks {
  void *(*begin)(Table *t);
  void (*row)(void *imp, Record *rec);
  void (*end)(void *imp);
  void (*abort)(void *imp);
};
extern ImpBulkHooks imp_bulk_hooks;

// The parts IMPORT ... FROM a query shares with the rebuild: the analysed,
// mapped and planned query (the errors above, before any row), its run
// storing each record through store (the rows read; identity_mode as the
// session's IDENTITY_MODE: above 0 a NULL of an identity column takes the
// next value, 2 a 0 as well), and its release.
struct ImpSelect {
  SelectNode *node;
  Eval **map;  // per column of the table: its output's tree, or null (default)
};
ImpSelect imp_prepare_select(Table *t, bool listed, List *columns, SelectStmt *query);
long imp_run_select(Table *t, const ImpSelect &s, bool create_lobs, int identity_mode,
                    void (*store)(Table *t, Record *rec, bool create_lobs));
void imp_free_select(ImpSelect *s);
