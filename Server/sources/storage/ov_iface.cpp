// Stand-in of the overflow manager: no store has overflow blocks it could
// free, so a chain to free (a store other than 0) is refused as not supported
// before anything changes.
#include "storage/ov_iface.h"

#include "frame/error.h"

void free_ov_blks(uint32_t store, int16_t) {
  if (store == 0) return;
  zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
}
