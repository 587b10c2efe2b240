// Stand-ins for the user-defined type layer until it is part of the build:
// without it the catalog holds no user-defined types, so lookups find none.
#include "frame/error.h"
#include "types/type_errors.h"
#include "types/type_table.h"

TType *get_udt(int32_t, int) { return nullptr; }
TType *get_udt(int32_t, int32_t, const char *, void *) { return nullptr; }
void udt_output(ZPVar *, SessionState *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }

#include "types/registry.h"
Operator *get_udt_operator(const char *, TType *, TType *) { return nullptr; }
