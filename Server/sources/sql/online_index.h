// CREATE INDEX ... ONLINE: the log table of the index built online (its
// definition and creation) and the steps around the build that let the
// table's writers go on meanwhile.
//
// The order, under the table's counted lock hold:
//   start: the log table is created (which commits the statement's work so
//     far), the index enters state 2 (row changes are logged), and the
//     table's X lock is lowered to IS, so that writers (IX) and readers go
//     on; then the optional test hold.
//   the build (build_index) reads the table.
//   merge: the lock is raised to S, which waits until every writer, and so
//     every transaction that logged, has ended and keeps new writers out
//     until the statement ends; state 3; a commit gives the merge a fresh
//     snapshot; the log is merged; a commit ends the merge's hold of the
//     log; the log table is dropped and the log id cleared.
//   fail: the lock is raised to X (nobody else uses the table or the
//     index), then the log table and the index go in a committed step of
//     their own, since the start committed them.
#pragma once

struct ColumnDef;
struct Index;
struct IndexStmt;
struct Table;
struct ZPDBObj;

// A column definition of a CREATE TABLE statement: the column name and a
// type written as in SQL (length, precision and scale included).
ColumnDef *make_column(const char *name, const char *type);

// Creates the log table of index x (built online from stmt on table t) in
// t's schema, as t's owner, records its id in x and in x's SYS_INDEXES row
// and returns its cached object (null when not cached). The creation runs
// in a DDL bracket of its own: the caller's work so far is committed.
ZPDBObj *create_online_log(Table *t, IndexStmt *stmt, Index *x);

// The steps above; x is in t's index list in state 0 when start runs.
void online_build_start(Table *t, Index *x, IndexStmt *stmt);
void online_build_merge(Table *t, Index *x);
// The failure path once start has begun: the log table and the index x go
// (drop_index runs the caller's removal of x from t) in a committed step;
// the thread's error slot is kept.
void online_build_fail(Table *t, Index *x, void (*drop_index)(Table *t, Index *x));
