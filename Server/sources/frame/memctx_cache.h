// The process-wide cache of freed pool blocks of binned arenas.
//
// A binned arena over top memory (no parent) whose blocks have the standard
// task size gives a block it no longer needs to this cache instead of to the
// C allocator, and takes a cached block before it asks the C allocator for a
// new one. A statement that builds a large structure, frees it and builds it
// again then reuses the same pages instead of having the C allocator return
// them to the kernel and fault them in again. The cache holds at most
// MC_CACHE_CAP bytes; blocks freed beyond that go back to the C allocator as
// before, so freeing a large structure still returns its memory.
#pragma once

#include <cstdint>

// The space of the blocks the cache keeps (the task arenas' block size).
constexpr uint32_t MC_CACHE_BLOCK = 64 * 1024;
// The most bytes (block headers included) the cache holds.
constexpr int64_t MC_CACHE_CAP = 16 << 20;

struct MemCacheStats {
  int64_t held_bytes;  // bytes of the blocks in the cache now
  int32_t held_blocks;
  int64_t reused;      // blocks handed out again from the cache
  int64_t kept;        // blocks taken into the cache
  int64_t released;    // blocks of the cached size given back beyond the cap
};

void mem_cache_stats(MemCacheStats *out);
// Gives every cached block back to the C allocator.
void mem_cache_drain();
