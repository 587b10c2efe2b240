// The undo log as the transaction manager uses it: the log handle and its
// hand-over (undo_log.h), and the rollback of commands and transactions
// (undo_apply.h). What is still a stand-in is in undo_iface.cpp.
#pragma once

#include "txn/undo_apply.h"
#include "txn/undo_log.h"
