// Stand-in for the schema-name lookup until the schema layer is part of the
// build.
#include "frame/error.h"
#include "types/type_errors.h"
#include "types/type_table.h"

const char *get_schema_name(int32_t, int32_t) {
  zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  return nullptr;
}
