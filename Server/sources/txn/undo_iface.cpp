// Hand-over of a thread's undo log to the undo maintenance. The undo layer
// does not exist yet, so no block ever carries an undo log; reaching this is a
// fault of the caller.
#include "frame/error.h"
#include "txn/transctl.h"

void delay_free_undo(void *) { zp_raise(7, ERR_NO_SUPPORT); }
