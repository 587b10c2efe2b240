// Stand-in: dropping serial-column sequences comes with the sequence module;
// until then it raises "not supported".
#include "catalog/schema_obj_iface.h"

#include "frame/error.h"

void cata_drop_serial(int, int) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
