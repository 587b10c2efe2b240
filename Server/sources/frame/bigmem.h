// Large regions taken from the kernel directly (buffer pools, log caches).
#pragma once

#include <cstddef>

// Contract: returns bytes of memory that read as zeros, page aligned; with
// huge set and bytes of at least 2 MiB, aligned to 2 MiB and marked for
// transparent huge pages. Nothing is touched: pages are backed as they are
// first used, so a pool sized for a busy server costs a small one only what
// it uses (a malloc'd region zeroed by hand is backed whole at start-up, and
// under the address sanitizer its shadow is written whole too). Raises
// ERR_MEM_ALLOC when the kernel refuses.
void *big_map(size_t bytes, bool huge);

// Returns a region of big_map (bytes as given there); null does nothing.
void big_unmap(void *p, size_t bytes);

// Contract: backs the whole pages inside [p, p + bytes), memory of this
// process that is about to be written through, in one call into the kernel
// instead of a fault per page as each is first written; pages already backed
// stay as they are and nothing is written. A kernel that cannot do it leaves
// the pages to be backed as they are used.
void big_populate(void *p, size_t bytes);
