// Stand-in: creating schemas and dropping serial-column sequences come with
// their own module; until then both raise "not supported".
#include "catalog/schema_obj_iface.h"

#include "frame/error.h"

void create_schema(int, const char *, int, bool, bool, const char *, unsigned char) {
  zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
}

void cata_drop_serial(int, int) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
