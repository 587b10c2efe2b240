// Autonomous transactions as the transaction models use them. The
// autonomous-transaction layer is not built yet: see trans_model_iface.cpp.
#pragma once

// Commits the thread's current transaction when it is an autonomous one and
// binds the thread back to the enclosing one: true; false (nothing done)
// when the current transaction encloses none.
bool pop_autonomous_trans();
