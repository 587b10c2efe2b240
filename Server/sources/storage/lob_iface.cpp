// Stand-in of the LOB store until the table layer is part of the build: the
// bitmap of a new LOB store cannot be formatted, so it is refused.
#include "storage/lob_iface.h"

#include "frame/error.h"

int loblet_init_bmp(Store *) {
  zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  return 0;
}
