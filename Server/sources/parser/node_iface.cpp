// Stand-in for the deep copy of expression trees until the tree-node layer is
// part of the build.
#include "frame/error.h"
#include "types/type_errors.h"
#include "types/type_table.h"

Node *clone_node(Node *) {
  zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  return nullptr;
}
