// Media-error reporting as the buffer pools and stores use it. Block
// addressing and I/O are the tablespace manager's (storage/tablespace.h).
// The system maintenance thread's event queue is not built yet: a reported
// error is traced and counted.
#pragma once

#include <cstdint>

#include "storage/tablespace.h"

// Queues a tablespace media-error event; the stand-in traces it and counts.
void report_space_error(int32_t space_id, int32_t blk_sn);
uint64_t space_error_count();
// Queues a store block error (store number, block index within its chunk);
// the stand-in traces it and counts.
void report_store_error(uint32_t store_no, int32_t blk_idx);
