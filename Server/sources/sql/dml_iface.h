// Stand-ins of the DML execution layer (INSERT into remote tables,
// prepared statements, EXPLAIN text), until it exists. Each refuses
// with "not supported" (245).
#pragma once

struct DBC;
struct DMLNode;
struct SelectNode;
struct InsertNode;
struct UpdateNode;
struct DeleteNode;
struct MemCtx;
struct Table;
struct List;
struct PrepareStmt;
struct DeallocateStmt;
struct ExePrepareStmt;

// INSERT into a table of a database link (the remote INSERT): 245.
[[noreturn]] void do_rtable_insert(InsertNode *root, Table *t);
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
