// Stand-in of the connection-rule remote call; see conn_policy_rmc_iface.h.
#include "cluster/conn_policy_rmc_iface.h"

#include "frame/error.h"

void rmc_alter_conn_policy(const int *, int, const char *, const char *, const char *, const char *, int, int,
                           bool) {
  zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
}
