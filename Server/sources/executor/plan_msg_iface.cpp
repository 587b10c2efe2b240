// Stand-in for the wire form of plans: see plan_msg_iface.h.
#include "executor/plan_msg_iface.h"

#include "frame/error.h"

void msg_put_ikeys(PlanMsg *, const IKey *, const IKey *, int) { zp_raise(3, ERR_NO_SUPPORT); }
void msg_put_ikey(PlanMsg *, const IKey *) { zp_raise(3, ERR_NO_SUPPORT); }
