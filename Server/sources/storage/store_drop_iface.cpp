// Stand-in of the dropping of local stores (see the header).
#include "storage/store_drop_iface.h"

#include "frame/error.h"
#include "storage/store.h"

void drop_store(uint32_t) { zp_raise(3, ERR_NO_SUPPORT); }

void delay_drop_store(uint32_t) { zp_raise(3, ERR_NO_SUPPORT); }

void drop_delay_stores(bool) {
  if (delay_drop_num > 0) zp_raise(3, ERR_NO_SUPPORT);
}
