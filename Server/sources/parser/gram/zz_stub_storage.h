// Test-only stand-in of the CREATE TABLE statement node, so that the storage
// clauses can be parsed in their place before the table statement exists.
// The clause fields carry the names the table statement gives them.
#pragma once

#include "parser/gram_nodes.h"

struct StorageStubTab {
  ZP_LOC_HEAD;
  int32_t parallel;
  int32_t dml_flags;
  char *table;
  Node *partitioning;
  Node *subpartitioning;
  Node *store_props;
  Node *physical;
};
