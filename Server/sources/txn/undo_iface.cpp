// Stand-ins of the undo layer until row images, undo and savepoints are
// built. No writer can put an item into an undo log yet, so a transaction
// normally reaches these with an empty chain and no undo space: then there is
// nothing to undo or to hand over. Anything else means undo work that cannot
// be done here, and is refused rather than skipped.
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

void delay_drop_undo(UndoLog *log) {
  if (!undo_holds_space(log)) return;
  zp_raise(3, ERR_NO_SUPPORT);
}

void delay_free_undo(UndoLog *log) {
  if (!undo_holds_space(log)) return;
  zp_raise(7, ERR_NO_SUPPORT);
}
