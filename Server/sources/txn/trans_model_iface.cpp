// Stand-in of the autonomous-transaction layer. Nothing can begin an
// autonomous transaction yet, so a current transaction without an enclosing
// one (the only kind there is) has nothing to pop; any other state is
// refused.
#include "txn/trans_model_iface.h"

#include "frame/error.h"
#include "frame/thd.h"
#include "txn/transctl.h"

bool pop_autonomous_trans() {
  TransCtl *c = curr_thd()->curr_trans;
  if (!c || !c->outer_trans) return false;
  zp_raise(3, ERR_NO_SUPPORT);
}
