// Remote DML through the installed calls: see dml_iface.h.
#include "sql/dml_iface.h"

#include "frame/error.h"

// Forwards remote DELETE, UPDATE and INSERT through one shared table of function pointers and
// passes back the row count.
RemoteDmlCalls remote_dml_calls = {nullptr, nullptr, nullptr};

int64_t do_rtable_delete(DeleteNode *root, Table *t) {
  // Each function tests only its own pointer, so a partly filled table refuses just the missing
  // operations.
  if (remote_dml_calls.del == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  return remote_dml_calls.del(root, t);
}

int64_t do_rtable_update(UpdateNode *root, Table *t) {
  if (remote_dml_calls.upd == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  return remote_dml_calls.upd(root, t);
}

int64_t do_rtable_insert(InsertNode *root, Table *t) {
  if (remote_dml_calls.ins == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  return remote_dml_calls.ins(root, t);
}
