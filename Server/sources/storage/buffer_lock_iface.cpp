// Stand-ins for the buffer manager's unlock calls; see buffer_lock_iface.h.
#include "storage/buffer_lock_iface.h"

#include "frame/error.h"

void nochk_unlock_buff(Buffer *, int) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }

void nochk_unlock_lbuff(Buffer *, int) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }

bool buff_in_tmp_pool(const Buffer *) {
  zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  return false;  // not reached: level 3 throws
}
