// The session utilities: the clock and the position of the last error.
#pragma once

#include "types/ttype.h"

// The time in hundredths of a second (BIGINT), shifted by the server's
// time zone.
void bldin_get_time(SysFuncArgs *args, ZPVar *result);
// The last error of the session's thread: NULL without one; "ERR-%05d: Line
// %d Column %d" (code, line and column from 1) when it has a position, else
// its message in the session character set ("System running normally."
// when empty).
void bldin_format_error_backtrace(SysFuncArgs *args, ZPVar *result);
