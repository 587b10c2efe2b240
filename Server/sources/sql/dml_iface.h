// Stand-ins of the DML execution layer (INSERT into remote tables, EXPLAIN
// text), until it exists. Each refuses with "not supported" (245).
// Prepared statements: sql/prepare.h; cursors: sql/cursor.h; UPDATE and
// DELETE: sql/exec_update.h, sql/exec_delete.h.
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

// INSERT into a table of a database link (the remote INSERT): 245.
[[noreturn]] void do_rtable_insert(InsertNode *root, Table *t);
// The plan text (verbose: the detailed text) of a plan root, sent to the
// client as a result set.
void dml_explain(DMLNode *root);
void dml_explain_verbose(DMLNode *root);
