// Stand-ins of the undo maintenance until it is built: a log that holds no
// undo space has nothing to hand over; anything else is refused rather than
// skipped.
#include "txn/undo_iface.h"

#include "frame/error.h"

void delay_drop_undo(UndoLog *log) {
  if (!undo_holds_space(log)) return;
  zp_raise(3, ERR_NO_SUPPORT);
}

void delay_free_undo(UndoLog *log) {
  if (!undo_holds_space(log)) return;
  zp_raise(7, ERR_NO_SUPPORT);
}
