// What the lock layer needs to know of the stored-procedure interpreter:
// whether the thread is running PL code, which the interpreter marks in the
// thread record's statement origin for the length of a run.
#pragma once

#include "frame/thd.h"

// True while the thread runs a stored procedure (its statement origin is 2).
inline bool thd_runs_procedure(const Thd *t) { return t != nullptr && t->stmt_origin == 2; }
