// Nodes of CREATE TABLESPACE and ALTER TABLESPACE and their data-file
// records. No location words are set on these nodes.
#pragma once

#include <cstdint>

#include "parser/gram_nodes.h"

// One data file as written: the path (UTF-8) and three sizes in bytes.
// -1 in a size means the clause did not give it (for the maximum:
// unlimited); 0 is what AUTO EXTEND OFF and the partial clauses give.
struct DataFileDef {
  char *path;
  int64_t max_size;
  int64_t size;  // initial size
  int64_t step;  // growth step
};

// Tablespace kinds a statement can ask for.
enum { SPACE_KIND_DATA = 2, SPACE_KIND_TEMP = 4 };

struct CreatespacStmt {
  ZP_LOC_HEAD;
  int32_t parallel;
  int32_t dml_flags;
  int32_t space_kind;  // SPACE_KIND_DATA or SPACE_KIND_TEMP
  int32_t node;        // 0 this node, above 0 one node, below 0 every node
  char *space;
  List *data_files;    // DataFileDef records
};

// Actions of ALTER TABLESPACE.
enum { SPACE_ADD_FILE = '+', SPACE_ALTER_FILE = 'a' };

struct AlterspacStmt {
  ZP_LOC_HEAD;
  int32_t parallel;
  int32_t dml_flags;
  int32_t node;
  uint8_t action;  // SPACE_ADD_FILE or SPACE_ALTER_FILE
  char *space;
  DataFileDef *data_file;
};

DataFileDef *make_data_file(char *path, int64_t max_size, int64_t size, int64_t step);
CreatespacStmt *make_create_space(int kind, char *space, int node, List *files);
AlterspacStmt *make_alter_space(int action, char *space, int node, DataFileDef *file);
// n units of unit bytes, computed in 64 bits.
inline int64_t size_bytes(int32_t n, int32_t unit) { return static_cast<int64_t>(n) * unit; }
