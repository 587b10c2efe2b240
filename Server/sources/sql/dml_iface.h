// DML on tables of database links (remote DELETE, UPDATE and INSERT): the
// statement is run by the remote database over a link session, which lives
// above this layer (services/dblink): it installs remote_dml_calls at
// start-up. Until then each raises "not supported" (245). EXPLAIN and
// EXPLAIN VERBOSE: sql/explain.h. Prepared statements: sql/prepare.h;
// cursors: sql/cursor.h; UPDATE and DELETE: sql/exec_update.h,
// sql/exec_delete.h.
#pragma once

#include <cstdint>

struct InsertNode;
struct UpdateNode;
struct DeleteNode;
struct Table;

// Each runs the current statement on the remote table t and answers the
// rows it changed; errors are raised. The remote statement is not part of
// the local transaction.
struct RemoteDmlCalls {
  int64_t (*del)(DeleteNode *root, Table *t);
  int64_t (*upd)(UpdateNode *root, Table *t);
  int64_t (*ins)(InsertNode *root, Table *t);
};
extern RemoteDmlCalls remote_dml_calls;

int64_t do_rtable_delete(DeleteNode *root, Table *t);
int64_t do_rtable_update(UpdateNode *root, Table *t);
int64_t do_rtable_insert(InsertNode *root, Table *t);
