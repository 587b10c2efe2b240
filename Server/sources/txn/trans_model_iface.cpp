// Stand-ins for the transaction model's operations until the transaction
// layer is built.
#include "txn/trans_model_iface.h"

#include "frame/error.h"
#include "txn/transctl.h"

void abort_trans(TransCtl *) { zp_raise(3, ERR_NO_SUPPORT); }
void rollback_cmd(TransCtl *, uint32_t) { zp_raise(3, ERR_NO_SUPPORT); }
void inactive_trans(TransCtl *) { zp_raise(3, ERR_NO_SUPPORT); }
void reset_trans_ctl(TransCtl *) { zp_raise(3, ERR_NO_SUPPORT); }
void do_all_on_cmd_err() {}
