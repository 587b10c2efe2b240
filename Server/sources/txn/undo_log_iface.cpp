// Stand-ins of the undo log and undo tables until they are built: nothing
// can be written into or read from an undo space yet, so every call is
// refused rather than answered with a made-up position or item.
#include "frame/error.h"
#include "txn/undo_log.h"
#include "txn/undo_space.h"

uint64_t write_undo_item(UndoLog *, UndoItem *, uint16_t) { zp_raise(3, ERR_NO_SUPPORT); }
UndoItem *read_undo_item(uint64_t &, uint64_t) { zp_raise(3, ERR_NO_SUPPORT); }
char *read_undo_data(uint64_t, uint64_t) { zp_raise(3, ERR_NO_SUPPORT); }
uint64_t get_last_undo_pos(int, int) { zp_raise(3, ERR_NO_SUPPORT); }
void reset_undo_log(UndoLog *) { zp_raise(3, ERR_NO_SUPPORT); }
int first_used_undo_head() { return 0; }
void load_undo_head(int, UndoHead *) { zp_raise(3, ERR_NO_SUPPORT); }
void load_undo_unit(int, UndoUnit &) { zp_raise(3, ERR_NO_SUPPORT); }
