// Stand-ins of the schema definition services until they are built; each
// refuses with "not supported".
#include "catalog/schema.h"
#include "frame/error.h"

int create_schema(int, const char *, int, bool, bool, const char *, int) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
int get_schema_owner(int, int) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
void alter_schema_name(int, int, const char *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
void chg_schema_objs_owner(int, int, int) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
