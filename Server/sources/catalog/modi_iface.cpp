// Stand-in: change capture does not exist yet; a record that must be sent
// cannot be, so the call raises "not supported" instead of dropping it.
#include "catalog/modi_iface.h"

#include "frame/error.h"

void modi_send_ddl(int, int, int, int, int, const char *, const char *, bool) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
