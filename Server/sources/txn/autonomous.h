// Autonomous transactions: work bracketed inside another transaction that
// commits or rolls back on its own. Between begin and pop the thread is bound
// to a control block of its own, so its locks, undo, redo and hooks belong to
// the autonomous transaction. They nest through outer_trans / inner_trans.
#pragma once

// Starts an autonomous transaction inside the thread's current transaction
// and binds the thread to it: READ COMMITTED, begin registered at once.
// Errors of the model's init_trans and memory errors pass to the caller,
// with the thread bound back to its transaction.
void begin_autonomous_trans();
// When the thread's current transaction is an autonomous one: commits it,
// binds the thread back to the enclosing transaction, pools the block and
// returns true. Returns false, doing nothing, otherwise.
bool pop_autonomous_trans();
