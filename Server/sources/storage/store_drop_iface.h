// Stand-in of the dropping of local stores (freeing a store's chunks after
// a checkpoint, and delayed drop). Not built yet: each raises "not
// supported" (245).
#pragma once

#include <cstdint>

void drop_store(uint32_t n);
void delay_drop_store(uint32_t n);
// Drops the stores whose delayed drop is due (every marked one with all).
// Nothing is due while no store is marked; otherwise "not supported".
void drop_delay_stores(bool all);
