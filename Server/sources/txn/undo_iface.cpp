// Stand-ins of undo application until rollback and savepoints are built. A
// transaction that reaches these with an empty chain has nothing to undo;
// anything else means undo work that cannot be done here, and is refused
// rather than skipped.
#include "txn/undo_iface.h"

#include "frame/error.h"
#include "txn/transctl.h"

namespace {
bool nothing_to_undo(const TransCtl *ctl) { return ctl->last_undo_pos == -1 && !undo_holds_space(&ctl->undo_log); }
}  // namespace

void undo_cmd(TransCtl *ctl, uint32_t) {
  if (!ctl || nothing_to_undo(ctl)) return;
  zp_raise(3, ERR_NO_SUPPORT);
}

void undo_trans(TransCtl *ctl) {
  if (!ctl) return;
  if (!nothing_to_undo(ctl)) zp_raise(3, ERR_NO_SUPPORT);
  ctl->modify_count = 0;
  ctl->last_undo_pos = -1;
}
