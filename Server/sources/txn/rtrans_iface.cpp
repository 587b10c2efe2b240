// Stand-in of the proxy transaction layer: nothing can queue a proxy commit
// yet, and a commit notice has no one to go to, so it is refused.
#include "txn/rtrans_iface.h"

#include "frame/error.h"

void on_rtrans_commited(TransCtl *) { zp_raise(3, ERR_NO_SUPPORT); }
