// The stand-in for releasing a transaction's locks: quiet when the
// transaction holds no lock owner, "not supported" when it holds one.
#include <gtest/gtest.h>

#include "frame/error.h"
#include "frame/memctx.h"
#include "txn/trans_model_iface.h"
#include "txn/transctl.h"

TEST(TransModelStandIn, FreeTransLocksReleasesNothingQuietlyAndRefusesHeldLocks) {
  init_mem_mgr();
  TransCtl ctl{};
  EXPECT_NO_THROW(free_trans_locks(&ctl)) << "a block never used";
  ctl.lock_owners.next = ctl.lock_owners.prev = &ctl.lock_owners;
  EXPECT_NO_THROW(free_trans_locks(&ctl)) << "an empty ring";
  ThdLink owner{&ctl.lock_owners, &ctl.lock_owners};
  ctl.lock_owners.next = ctl.lock_owners.prev = &owner;
  EXPECT_THROW(free_trans_locks(&ctl), ZPEx);
}
