// The overflow blocks of the table layer as the store layer uses them. The
// overflow manager is not part of the build yet: see ov_iface.cpp.
#pragma once

#include <cstdint>

// Returns the chain of overflow blocks that starts at block blk of store to
// its free list; nothing for store 0.
void free_ov_blks(uint32_t store, int16_t blk);
