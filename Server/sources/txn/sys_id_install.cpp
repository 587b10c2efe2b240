// The identifiers the system type modules read: DBTS and the automatic value
// of a ROWVERSION column take the id of the calling thread's transaction
// (given when the transaction begins, so also before its first write);
// UUID and SYS_UUID take the id allocator's GUIDs.
#include "txn/sys_id_install.h"

#include "frame/thd.h"
#include "storage/idalloc.h"
#include "txn/transctl.h"
#include "types/system/sys_ids.h"

namespace {

uint64_t thread_trans_id() {
  const TransCtl *t = curr_thd()->curr_trans;
  return t != nullptr && t->active ? t->trans_id : 0;
}

}  // namespace

void install_sys_id_calls() { sys_id_calls = {thread_trans_id, alloc_guid}; }
