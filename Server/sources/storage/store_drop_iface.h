// Stand-in of the dropping of local stores (freeing a store's chunks after
// a checkpoint, and delayed drop). Not built yet: each raises "not
// supported" (245).
#pragma once

#include <cstdint>

void drop_store(uint32_t n);
void delay_drop_store(uint32_t n);
