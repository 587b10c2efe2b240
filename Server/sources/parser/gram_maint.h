// Nodes of the server maintenance statements and of the statements that act
// on a stored object as a whole: TRUNCATE, SHUTDOWN, CHECKPOINT, CREATE
// CONTEXT, ALTER TRIGGER ENABLE / DISABLE, ANALYZE, VACUUM, EXPLAIN,
// GET LOB, CHECK TABLE and the vocabulary statements.
// Every statement node starts with the common statement head (tag, location
// words, parallel, dml_flags).
#pragma once

#include <cstdint>

#include "parser/gram_nodes.h"

#define ZP_MAINT_STMT_HEAD \
  ZP_LOC_HEAD;             \
  int32_t parallel;        \
  int32_t dml_flags

// TRUNCATE [TABLE] name [WAIT n | WAIT | NOWAIT]. wait: n for WAIT n, -1 for
// WAIT, 0 for NOWAIT, -2 without a clause.
struct TruncateStmt {
  ZP_MAINT_STMT_HEAD;
  char *table;
  int32_t wait;
};

struct ShutdownStmt {
  ZP_MAINT_STMT_HEAD;
  uint8_t restart;
  uint8_t immediate;
};

struct CheckPointStmt {
  ZP_MAINT_STMT_HEAD;
  uint16_t node_no;  // 0: this node
};

struct CreateContextStmt {
  ZP_MAINT_STMT_HEAD;
  int32_t create_mode;  // the CREATE [OR REPLACE] [FORCE] value
  char *context;
  char *package;
};

// ALTER VIEW | PROCEDURE | FUNCTION | PACKAGE | TYPE | TABLE | TRIGGER
// name RECOMPILE: object_kind 9, 7, 7, 18, 19, 5, 11 (no location).
struct RecompileStmt {
  ZP_MAINT_STMT_HEAD;
  int32_t object_kind;
  char *name;
};

// ALTER TRIGGER name ENABLE | DISABLE (object_kind 11).
struct EnableStmt {
  ZP_MAINT_STMT_HEAD;
  int32_t object_kind;
  char *name;
  uint8_t enable;
};

struct AnalyzeStmt {
  ZP_MAINT_STMT_HEAD;
  char *table;
  int32_t analyze_mode;  // always 1
  List *columns;         // column names; null for every column
};

struct VacuumStmt {
  ZP_MAINT_STMT_HEAD;
  uint8_t verbose;
  uint8_t analyze;
  char *table;
  List *columns;
};

struct ExplainStmt {
  ZP_MAINT_STMT_HEAD;
  Node *stmt;  // the explained DML statement
  uint8_t verbose;
};

// GET LOB 'locator' OFFSET n LIMIT n: a byte range of the large object the
// locator text names.
struct GetLobStmt {
  ZP_MAINT_STMT_HEAD;
  char *lob_ref;
  int32_t offset;
  int32_t limit;
};

// LOAD VOCABLE TABLE 'name': the vocabulary name as written.
struct LoadVocableStmt {
  ZP_MAINT_STMT_HEAD;
  char *file;
};

// RECOMPILE VOCABLE TABLE 'name' [AUTO LOAD].
struct CompileVocableStmt {
  ZP_MAINT_STMT_HEAD;
  char *file;
  uint8_t auto_load;
};

// CHECK TABLE name, ...: the names as written (no span is kept).
struct CheckTabStmt {
  ZP_MAINT_STMT_HEAD;
  List *tables;
};

// The FOR [ALL] COLUMNS clause of ANALYZE: columns null for every column.
struct AnalyzeFor {
  int32_t mode;
  List *columns;
};

TruncateStmt *make_truncate(char *table, int32_t wait);
ShutdownStmt *make_shutdown(bool restart, bool immediate);
CreateContextStmt *make_create_context(int32_t mode, char *context, char *package);
EnableStmt *make_enable(char *name, bool enable);
RecompileStmt *make_recompile(int32_t object_kind, char *name);
AnalyzeStmt *make_analyze(char *table, List *columns);
VacuumStmt *make_vacuum(bool verbose, bool analyze, char *table, List *columns);
ExplainStmt *make_explain(Node *stmt, bool verbose);
GetLobStmt *make_get_lob(char *lob_ref, int32_t offset, int32_t limit);
CheckTabStmt *make_check_tab(List *tables);
LoadVocableStmt *make_load_vocable(char *file);
CompileVocableStmt *make_compile_vocable(char *file, bool auto_load);
