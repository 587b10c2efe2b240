// The poll of captured changes: ZP_CAPTURE.POLL_MODIFY_DATA over the
// built-in row "BLDIN_POLL_MODIFY_DATA" streams the committed change
// records of one partition of the current database's modify log to the
// client as a 15-column result set, from a given or the saved position,
// and can save where it stopped (SYS_STREAMS).
#pragma once

struct SysFuncArgs;
struct ZPVar;

// Arguments: subscriber, partition (0), condition (none), byte limit (0:
// none, the call waits for new commits), save flag (1 saves), file number
// (the saved position), offset (0), output mode (0 both, 1 SQL, 2 data).
void bldin_poll_modify_data(SysFuncArgs *args, ZPVar *result);
