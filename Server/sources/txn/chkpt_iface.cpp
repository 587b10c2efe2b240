// Stand-in of the checkpoint manager: there is no checkpoint thread to wake,
// and a forced checkpoint cannot be taken, so it is refused.
#include "txn/chkpt_iface.h"

#include "frame/error.h"

void wakeup_chkpt_maint() {}

void forcibly_checkpoint(bool) { zp_raise(3, ERR_NO_SUPPORT); }
