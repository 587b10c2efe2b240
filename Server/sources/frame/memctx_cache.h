// The process-wide caches of freed blocks of binned arenas over top memory.
//
// A binned arena over top memory (no parent) whose blocks have the standard
// task size gives a block it no longer needs to this cache instead of to the
// C allocator, and takes a cached block before it asks the C allocator for a
// new one. A statement that builds a large structure, frees it and builds it
// again then reuses the same pages instead of having the C allocator return
// them to the kernel and fault them in again. The cache holds at most
// MC_CACHE_CAP bytes; blocks freed beyond that go back to the C allocator as
// before, so freeing a large structure still returns its memory.
//
// A second cache keeps freed blocks of MC_BIG_CACHE_MIN bytes or more, the
// size from which the C allocator maps every block afresh from the kernel
// and unmaps it when freed (see init_mem_mgr): a statement that builds one
// large buffer (a long text, a big sort or hash table) each time it runs
// then writes into pages it already has instead of faulting in a fresh
// zeroed page for every 4 KiB. A request takes the smallest cached block
// that holds it, and only one at most twice its size. The cache holds at
// most MC_BIG_CACHE_CAP bytes (the oldest blocks go back to the C allocator
// first), and the pages of a cached block are handed to the kernel as free
// to reclaim (MADV_FREE): under memory pressure it takes them, and the
// block's next user finds zeroed pages in their place, which no user of a
// block that is not zeroed relies on either way.
#pragma once

#include <cstddef>

#include <cstdint>

// The space of the blocks the cache keeps (the task arenas' block size).
constexpr uint32_t MC_CACHE_BLOCK = 64 * 1024;
// The most bytes (block headers included) the cache holds.
constexpr int64_t MC_CACHE_CAP = 16 << 20;

// The smallest block (header included) the cache of large blocks keeps.
constexpr size_t MC_BIG_CACHE_MIN = size_t{4} << 20;
// The most bytes the cache of large blocks holds.
constexpr size_t MC_BIG_CACHE_CAP = size_t{128} << 20;

struct MemCacheStats {
  int64_t held_bytes;  // bytes of the blocks in the cache now
  int32_t held_blocks;
  int64_t reused;      // blocks handed out again from the cache
  int64_t kept;        // blocks taken into the cache
  int64_t released;    // blocks of the cached size given back beyond the cap
  // The same for the cache of large blocks; released counts the blocks it
  // gave back to make room or refused as larger than its cap.
  int64_t big_held_bytes;
  int32_t big_held_blocks;
  int64_t big_reused;
  int64_t big_kept;
  int64_t big_released;
};

void mem_cache_stats(MemCacheStats *out);
// Gives every cached block of both caches back to the C allocator.
void mem_cache_drain();
