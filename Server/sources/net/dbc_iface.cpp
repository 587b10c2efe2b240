// Connection services needed before the connection layer exists.
#include "net/dbc_iface.h"

#include "frame/error.h"

void net_error(DBC *dbc, const char *text) {
  dbc->net_failed = 1;
  dbc->closed = true;
  zp_raise(ZP_NETER, 572, text);
  __builtin_unreachable();
}
