// Stand-ins of the proxy transaction and change-capture layers. Nothing can
// add a participant or a change-capture stub to a transaction yet, so these
// are reached only by a fault; they refuse rather than pretend the messages
// went out.
#include "txn/rtrans_iface.h"

#include "frame/error.h"

void on_rtrans_commited(TransCtl *) { zp_raise(3, ERR_NO_SUPPORT); }
void send_rtrans_ctls(TransCtl *, int, int64_t) { zp_raise(3, ERR_NO_SUPPORT); }
void send_modify_ctls(TransCtl *, int, int64_t) { zp_raise(3, ERR_NO_SUPPORT); }
void sync_live_participants(TransCtl *) { zp_raise(3, ERR_NO_SUPPORT); }
