// Stand-ins for the transaction model's operations until the transaction
// layer is built.
#include "txn/trans_model_iface.h"

#include "frame/error.h"

void abort_trans(TransCtl *) { zp_raise(3, ERR_NO_SUPPORT, "abort_trans"); }
void rollback_cmd(TransCtl *, uint32_t) { zp_raise(3, ERR_NO_SUPPORT, "rollback_cmd"); }
void inactive_trans(TransCtl *) { zp_raise(3, ERR_NO_SUPPORT, "inactive_trans"); }
void reset_trans_ctl(TransCtl *) { zp_raise(3, ERR_NO_SUPPORT, "reset_trans_ctl"); }
void do_all_on_cmd_err() {}
