// Stand-in of the packed object form until the object types are built.
#include "types/udt_pack_iface.h"

#include "frame/error.h"

int get_udt_len(PlsObj *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
void pack_udt_data(PlsObj *, char *, int) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
