// Stand-ins of the proxy transaction layer: nothing can add a participant
// to a transaction yet, so these are reached only by a fault; they refuse
// rather than pretend the messages went out. The change-capture controls go
// to the sender that change capture installs.
#include "txn/rtrans_iface.h"

#include "frame/error.h"

void on_rtrans_commited(TransCtl *) { zp_raise(3, ERR_NO_SUPPORT); }
void send_rtrans_ctls(TransCtl *, int, int64_t) { zp_raise(3, ERR_NO_SUPPORT); }
void (*modi_ctls_fn)(TransCtl *, int, int64_t) = nullptr;
void (*modi_trans_aborted_fn)(const uint64_t *, int) = nullptr;
void send_modify_ctls(TransCtl *ctl, int action, int64_t value) {
  if (modi_ctls_fn == nullptr) zp_raise(3, ERR_NO_SUPPORT);
  modi_ctls_fn(ctl, action, value);
}
void sync_live_participants(TransCtl *) { zp_raise(3, ERR_NO_SUPPORT); }
