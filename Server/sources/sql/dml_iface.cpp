// Stand-ins: see dml_iface.h.
#include "sql/dml_iface.h"

#include "frame/error.h"
#include "net/dbc.h"

void do_rtable_insert(InsertNode *, Table *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
PreparedStmt *prepare_stmt(PrepareStmt *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
void deallocate(DeallocateStmt *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
void dml_prepare_call(ExePrepareStmt *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
void dml_explain(DMLNode *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
void dml_explain_verbose(DMLNode *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
void close_all_cursor(DBC *dbc) {
  if (dbc != nullptr && dbc->cursors != nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
}
void close_all_prepares(DBC *dbc) {
  if (dbc != nullptr && dbc->prepares != nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
}
