// Stand-ins of close and drop of the object kinds not built yet: each
// refuses with 245 rather than leave an object half closed or dropped.
#include "catalog/objkind_iface.h"

#include "frame/error.h"

void close_udt(TType *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }

void drop_udt(int, ObjInfo) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
