// Stand-ins of the DML execution layer (INSERT into remote tables), until
// it exists. Each refuses with "not supported" (245). EXPLAIN and EXPLAIN
// VERBOSE: sql/explain.h. Prepared statements: sql/prepare.h; cursors:
// sql/cursor.h; UPDATE and DELETE: sql/exec_update.h, sql/exec_delete.h.
#pragma once

struct SessionState;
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
