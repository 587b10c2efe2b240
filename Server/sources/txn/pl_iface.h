// What the lock layer needs to know of the stored-procedure interpreter. The
// interpreter is not built yet, so no thread ever runs a stored procedure.
#pragma once

#include "frame/thd.h"

// True while the thread runs a stored procedure (its PL execution mode is 2).
inline bool thd_runs_procedure(const Thd *) { return false; }
