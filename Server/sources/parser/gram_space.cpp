// Builders of the tablespace statements. See gram_space.h.
#include "parser/gram_space.h"

#include "frame/memctx.h"
#include "parser/gram_build.h"

DataFileDef *make_data_file(char *path, int64_t max_size, int64_t size, int64_t step) {
  // The record has no node tag, so it comes straight from the current memory context instead of
  // new_node, and it lives as long as that context. All four fields are assigned below.
  DataFileDef *d = static_cast<DataFileDef *>(mc_alloc(curr_mem(), sizeof(DataFileDef)));
  d->path = path;
  d->max_size = max_size;
  d->size = size;
  d->step = step;
  return d;
}

CreatespacStmt *make_create_space(int kind, char *space, int node, List *files) {
  CreatespacStmt *c = new_node<CreatespacStmt>(T_CreatespacStmt);
  c->space_kind = kind;
  c->space = space;
  c->node = node;
  c->data_files = files;
  return c;
}

AlterspacStmt *make_alter_space(int action, char *space, int node, DataFileDef *file) {
  AlterspacStmt *a = new_node<AlterspacStmt>(T_AlterspacStmt);
  // The action is a character code, '+' (43) or 'a' (97), so it fits the one-byte field.
  a->action = static_cast<uint8_t>(action);
  a->space = space;
  a->node = node;
  a->data_file = file;
  return a;
}
