// The change-capture sends go to the senders change capture installs; a
// record that must be sent cannot be without them, so the call raises "not
// supported" instead of dropping it.
#include "catalog/modi_iface.h"

#include <cstring>

#include "frame/cmdlog.h"
#include "frame/error.h"
#include "frame/memctx.h"

ModiDdlSendFn modi_ddl_send_fn = nullptr;
ModiRowSendCalls modi_row_send_calls = {nullptr, nullptr, nullptr};

void modi_send_ddl(int action, int db, int schema, int obj_type, int obj_id, const char *sql, Table *table,
                   bool force) {
  if (modi_ddl_send_fn == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  const char *text = sql != nullptr ? sql : "";
  int len = 0;
  const char *masked = mask_secrets(curr_mem(), text, static_cast<int>(std::strlen(text)), &len);
  // A masked copy is terminated like the text, and lives in the statement's
  // context.
  modi_ddl_send_fn(action, db, schema, obj_type, obj_id, masked, table, force);
}
void modi_send_insert(Table *t, ROWID rowid, Record *rec) {
  if (modi_row_send_calls.insert == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  modi_row_send_calls.insert(t, rowid, rec);
}
void modi_send_update(Table *t, ROWID rowid, Record *old, Record *rec) {
  if (modi_row_send_calls.update == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  modi_row_send_calls.update(t, rowid, old, rec);
}
void modi_send_delete(Table *t, ROWID rowid, Record *old) {
  if (modi_row_send_calls.del == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  modi_row_send_calls.del(t, rowid, old);
}
