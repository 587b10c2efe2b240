// Stand-ins of the DML execution layer (INSERT, UPDATE, DELETE, prepared
// statements, EXPLAIN text), until it exists. Each refuses with "not supported" (245).
#pragma once

struct DBC;
struct DMLNode;
struct SelectNode;
struct InsertNode;
struct UpdateNode;
struct DeleteNode;
struct MemCtx;
struct List;
struct PrepareStmt;
struct DeallocateStmt;
struct ExePrepareStmt;

void do_insert_table(InsertNode *root);
void do_update(UpdateNode *root);
void do_table_delete(DeleteNode *root);
// PREPARE name AS statement: the new entry of the session's list.
struct PreparedStmt;
PreparedStmt *prepare_stmt(PrepareStmt *stmt);
void deallocate(DeallocateStmt *stmt);
// ? name (EXECUTE of a prepared statement).
void dml_prepare_call(ExePrepareStmt *stmt);
// The plan text (verbose: the detailed text) of a plan root, sent to the
// client as a result set.
void dml_explain(DMLNode *root);
void dml_explain_verbose(DMLNode *root);
// Closes every cursor / prepared statement of a session (a change of
// database). The session holds none while their statements are not
// supported: nothing then, 245 otherwise.
void close_all_cursor(DBC *dbc);
void close_all_prepares(DBC *dbc);
