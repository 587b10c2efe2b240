// The undo log as the transaction manager uses it. The undo layer is not
// built yet: see undo_iface.cpp for what its stand-ins can and cannot do.
#pragma once

#include <cstdint>

#include "txn/undo_log.h"

struct TransCtl;

// Undoes the items of command cmd_id of the transaction.
void undo_cmd(TransCtl *ctl, uint32_t cmd_id);
// Undoes every item of the transaction; afterwards modify_count is 0 and
// last_undo_pos -1.
void undo_trans(TransCtl *ctl);
