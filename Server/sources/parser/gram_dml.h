// Raw parse-tree nodes of the data-changing statements (INSERT, REPLACE,
// multi-table INSERT, UPDATE, DELETE, MERGE), LOCK TABLE, the cursor
// statements (DECLARE ... CURSOR, OPEN, FETCH, CLOSE), PREPARE and
// DEALLOCATE, and the calls (CALL, EXECUTE, EXECUTE IMMEDIATE, ? name), with
// the builders their grammar actions call.
// Every node is zeroed on allocation; a field a production does not name
// stays zero or null.
#pragma once

#include <cstdint>

#include "parser/gram_nodes.h"

// The head every statement node shares: the tag, the four location words,
// the parallel degree and the DML flag bits.
#define ZP_STMT_HEAD \
  ZP_LOC_HEAD;       \
  int32_t parallel;  \
  int32_t dml_flags

// dml_flags bits.
enum {
  DML_NO_UNDO = 2,    // WITH NO ROLLBACK / NO UNDO and their NOT forms
  DML_REPLACE = 256,  // REPLACE INTO
  DML_IGNORE = 512,   // INSERT IGNORE
};

// The lock-wait value of a statement without WAIT/NOWAIT.
enum { DML_WAIT_DEFAULT = -2 };

struct InsertStmt {
  ZP_STMT_HEAD;
  Node *relation;    // TabNode of the target
  List *columns;     // column Idents, or null
  List *values;      // rows (Lists of expressions; null = DEFAULT); one row in a multi-table INTO
  Node *select;      // source SelectStmt
  List *returning;   // RETURNING TargetNodes
  List *into_list;   // INTO targets of RETURNING
  int32_t wait;
  uint8_t bulk;      // BULK COLLECT
  Node *values_var;  // Ident of VALUES var
};

struct InsertMultiTabStmt {
  ZP_STMT_HEAD;
  Node *select;
  int32_t wait;
  uint8_t insert_all;  // 1 ALL, 0 FIRST
  List *whens;         // InsertWhenNodes
  List *else_into;     // InsertStmts of the ELSE branch
};

struct InsertWhenNode {
  ZP_LOC_HEAD;
  Node *cond;       // null for the unconditional INSERT ALL
  List *into_list;  // InsertStmts
};

struct UpdateStmt {
  ZP_STMT_HEAD;
  Node *rsv;
  List *tables;
  List *set_list;  // SetTargetNodes
  Node *where_clause;
  List *from_list;
  Node *set_select;   // SET (...) = (select)
  char *cursor_name;  // WHERE CURRENT OF
  List *returning;
  List *into_list;
  int32_t wait;
  uint8_t bulk;
};

struct SetTargetNode {
  ZP_LOC_HEAD;
  Node *target;  // Ident or IdentArray
  Node *rsv;
  Node *value;   // null for DEFAULT and for a bare column
};

struct DeleteStmt {
  ZP_STMT_HEAD;
  Node *table;
  List *from_list;
  Node *where_clause;
  char *cursor_name;
  List *returning;
  List *into_list;
  int32_t wait;
  uint8_t bulk;
};

// branches of MERGE INTO.
enum {
  MERGE_MATCHED = 1,
  MERGE_NOT_MATCHED = 2,
  MERGE_BOTH = 3,
  MERGE_BOTH_INSERT_FIRST = 7,
};

struct MergeIntoStmt {
  ZP_STMT_HEAD;
  Node *target;       // shared with the join's left side, the update and the insert
  Node *join_select;  // SELECT * FROM (target JOIN source ON cond)
  Node *rsv;
  Node *update;       // UpdateStmt of WHEN MATCHED
  Node *insert;       // InsertStmt of WHEN NOT MATCHED
  int32_t branches;
  int32_t wait;
  Node *update_where;
  Node *delete_where;
  Node *insert_where;
};

enum { LOCK_SHARE = 1, LOCK_EXCLUSIVE = 2, LOCK_ROW_SHARE = 3, LOCK_ROW_EXCLUSIVE = 4 };

struct LockStmt {
  ZP_STMT_HEAD;
  List *tables;  // name strings
  int32_t lock_mode;
  int32_t wait;
};

// A cursor declaration (also the node of the procedural declaration form).
struct CursorDef {
  ZP_STMT_HEAD;
  char *name;
  int32_t cursor_kind;
  Node *query;      // SelectStmt
  List *params;     // parameter declarations
  char *stmt_name;  // DECLARE ... CURSOR FOR <prepared statement name>
};

struct PrepareStmt {
  ZP_STMT_HEAD;
  uint8_t flag;
  char *name;
  Node *stmt;
};

struct DeallocateStmt {
  ZP_STMT_HEAD;
  char *name;
};

struct OpenCursorStmt {
  ZP_STMT_HEAD;
  char *cursor;
  Node *query_text;  // FOR expression giving the statement text
  Node *query;       // FOR SelectStmt
  List *args;        // OPEN c(args), or the USING values of OPEN ... FOR
};

struct CloseCursorStmt {
  ZP_STMT_HEAD;
  char *cursor;  // null for CLOSE alone
};

struct FetchStmt {
  ZP_STMT_HEAD;
  int32_t count;  // FETCH n FROM cursor
  char *cursor;
  uint8_t bulk;
  int32_t limit;  // 0 when absent
  List *into;
};

// The limit of the call forms of ExecuteStmt.
enum { EXEC_CALL_LIMIT = -1 };

// CALL, EXECUTE, EXECUTE IMMEDIATE and a bare routine name.
struct ExecuteStmt {
  ZP_STMT_HEAD;
  Node *call;       // Ident chain of the routine; a call part carries the arguments
  Node *text_expr;  // statement text of EXECUTE IMMEDIATE
  List *using_list;
  List *into;
  uint8_t bulk;
  int32_t limit;
};

// The INTO/USING clauses of EXECUTE IMMEDIATE on their way to the statement.
struct ExecIntoUsing {
  NodeTag tag;
  List *using_list;
  List *into;
  uint8_t bulk;
};

// The return count of ? name AS CURSOR c without RETURN n.
enum { EXE_PREPARE_ALL_ROWS = 0x7fffffff };

// ? name: a call of a prepared statement.
struct ExePrepareStmt {
  ZP_STMT_HEAD;
  char *name;
  List *args;
  char *cursor;
  int32_t return_count;
};

// ---- builders ------------------------------------------------------------------------

// The statement wrapper: parallel degree, lock wait and the WITH NO ROLLBACK
// bit set on a SELECT, INSERT, multi-table INSERT, UPDATE, DELETE or MERGE
// node; the bit is or-ed into the flags the statement already has. Clears
// the thread's keyword-filter flag.
Node *dml_wrap(Node *stmt, int32_t parallel, int32_t wait, int32_t dml_opt);
// A column list element: a new unlocated name part.
Node *dml_column(char *name);
InsertStmt *dml_insert();
InsertMultiTabStmt *dml_insert_multi(uint8_t insert_all, List *whens, List *else_into, Node *select);
InsertWhenNode *dml_insert_when(Node *cond, List *into_list);
SetTargetNode *dml_set_target(Node *target, Node *value);
UpdateStmt *dml_update(List *tables, List *set_list, List *from_list, Node *where, char *cursor_name);
// Sets RETURNING, BULK COLLECT and INTO of an UPDATE, DELETE or INSERT.
void dml_returning(Node *stmt, List *returning, uint8_t bulk, List *into_list);
DeleteStmt *dml_delete(Node *table, List *from_list, Node *where, char *cursor_name);
// MERGE INTO: the join of target and source wrapped in SELECT *, the update
// of the MATCHED branch over the target, and the insert of the NOT MATCHED
// branch aimed at the target.
MergeIntoStmt *dml_merge(int32_t branches, Node *target, Node *source, Node *on_cond, List *set_list,
                         Node *insert, Node *update_where, Node *delete_where, Node *insert_where);
LockStmt *dml_lock(List *tables, int32_t lock_mode, int32_t wait);
CursorDef *dml_cursor(char *name, List *params, Node *query, char *stmt_name);
PrepareStmt *dml_prepare(char *name, Node *stmt);
DeallocateStmt *dml_deallocate(char *name);
// The MERGE join wrapped into SELECT * FROM (item).
SelectStmt *makeSelectStmt4JoinNode(Node *item);
OpenCursorStmt *dml_open(char *cursor, Node *query_text, Node *query, List *args);
CloseCursorStmt *dml_close(char *cursor);
FetchStmt *dml_fetch(char *cursor, int32_t count, uint8_t bulk, List *into, int32_t limit);
ExecIntoUsing *dml_into_using(List *using_list, uint8_t bulk, List *into);
// A call statement: call is the routine's chain, or the statement-text
// expression of EXECUTE IMMEDIATE with its INTO/USING clauses.
ExecuteStmt *dml_execute(Node *call, int32_t limit);
ExecuteStmt *dml_execute_immediate(Node *text_expr, ExecIntoUsing *iu, int32_t limit);
ExePrepareStmt *dml_call_prepared(char *name, List *args, char *cursor, int32_t return_count);
