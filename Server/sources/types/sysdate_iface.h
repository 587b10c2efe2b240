// Stand-in of the built-in SYSDATE until the date and time functions are
// registered: the method record the planner calls for the automatic value
// of a column that takes the time of every update.
#pragma once

#include "types/registry.h"

// SYSDATE: no arguments; the local date and time now as a DATETIME, in
// microseconds.
extern Method mtd_sysdate;
