// What opening an index uses of the remote storage services not built yet:
// the preload of an index's stores into the buffer pools of the nodes that
// hold them. Stand-in: "not supported" (245); the caller ignores a failed
// preload.
#pragma once

#include <cstdint>

// Asks node to read the blocks of the n local stores into its buffer pool.
void preload_stores(uint16_t node, const uint32_t *stores, int n);
