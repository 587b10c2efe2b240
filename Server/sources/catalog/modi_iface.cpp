// Change capture does not exist yet: a record that must be sent cannot be
// without an installed sender, so the call raises "not supported" instead
// of dropping it.
#include "catalog/modi_iface.h"

#include <cstring>

#include "frame/cmdlog.h"
#include "frame/error.h"
#include "frame/memctx.h"

ModiDdlSendFn modi_ddl_send_fn = nullptr;

void modi_send_ddl(int action, int db, int schema, int obj_type, int obj_id, const char *sql, const char *extra,
                   bool flag) {
  if (modi_ddl_send_fn == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  const char *text = sql != nullptr ? sql : "";
  int len = 0;
  const char *masked = mask_secrets(curr_mem(), text, static_cast<int>(std::strlen(text)), &len);
  // A masked copy is terminated like the text, and lives in the statement's
  // context.
  modi_ddl_send_fn(action, db, schema, obj_type, obj_id, masked, extra, flag);
}
void modi_send_insert(Table *, ROWID, Record *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
void modi_send_update(Table *, ROWID, Record *, Record *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
void modi_send_delete(Table *, ROWID, Record *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
