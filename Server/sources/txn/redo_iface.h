// Redo-log entry used by the storage layer. The redo log does not exist yet:
// the stand-in raises "not supported", so nothing claims to be logged.
#pragma once

#include <cstdint>

// Appends a redo record framed [u16 length][record][u16 length], stamps its
// position into it and returns the position.
int64_t reg_redo_item(void *record, int len);

// Returns when the redo log is written at least up to pos. No redo writer
// exists yet: positions up to the one recorded with set_redo_written_pos
// count as written (0 until something is logged), and a wait beyond it
// raises "not supported" instead of sleeping for ever.
void flush_redo_log(uint64_t pos);
// Records how far the redo log is written (the redo writer's job).
void set_redo_written_pos(uint64_t pos);
