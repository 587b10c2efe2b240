// Stand-ins for the cluster-wide lock services until they are built: no
// cluster-wide hold can exist and no wait is ever reported to the global
// deadlock checker.
#include "frame/error.h"
#include "txn/lock.h"

void cancel_gdl_check(int32_t) {}

void gunlock(uint64_t id, LockT mode) {
  if (mode == LOCK_NONE || !trans_get_owner(id)) return;
  zp_raise(3, ERR_NO_SUPPORT);
}
