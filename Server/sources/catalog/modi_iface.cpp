// Stand-in: change capture does not exist yet; a record that must be sent
// cannot be, so the call raises "not supported" instead of dropping it.
#include "catalog/modi_iface.h"

#include "frame/error.h"

void modi_send_ddl(int, int, int, int, int, const char *, const char *, bool) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
void modi_send_insert(Table *, ROWID, Record *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
void modi_send_update(Table *, ROWID, Record *, Record *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
void modi_send_delete(Table *, ROWID, Record *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
