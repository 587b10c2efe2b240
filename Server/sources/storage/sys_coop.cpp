// The registered global-store operations of the peer master: see sys_coop.h.
#include "storage/sys_coop.h"

void init_sys_cooperation() {}
