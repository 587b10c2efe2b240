// Large regions taken from the kernel directly.
#include "frame/bigmem.h"

#include <sys/mman.h>

#include <cstdint>

#include "frame/error.h"
#include "frame/memctx.h"

namespace {

// Maps zero-filled private memory, optionally aligned for huge pages, and can unmap it or back its
// pages early.
constexpr size_t kHuge = size_t{2} << 20;
constexpr uintptr_t kPage = 4096;

}  // namespace

void *big_map(size_t bytes, bool huge) {
  if (bytes == 0) bytes = 1;
  huge = huge && bytes >= kHuge;
  // For 2 MiB alignment, map one huge page more and give back the ends.
  size_t len = huge ? bytes + kHuge : bytes;
  void *m = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (m == MAP_FAILED) raise_mem_err(ERR_MEM_ALLOC);
  char *p = static_cast<char *>(m);
  if (huge) {
    auto addr = reinterpret_cast<uintptr_t>(p);
    // The outer modulo turns a full 2 MiB into 0 for an aligned address; one 0.5 MiB past a
    // boundary gives a head of 1.5 MiB.
    size_t head = (kHuge - addr % kHuge) % kHuge;
    if (head) munmap(p, head);
    size_t tail = len - head - bytes;
    if (tail) munmap(p + head + bytes, tail);
    p += head;
    (void)madvise(p, bytes - bytes % kHuge, MADV_HUGEPAGE);
  }
  return p;
}

void big_unmap(void *p, size_t bytes) {
  if (!p) return;
  munmap(p, bytes == 0 ? 1 : bytes);
}

void big_populate(void *p, size_t bytes) {
  // The start rounds up and the end down, so addresses 100 to 9000 populate only 4096 to 8192.
  auto b = (reinterpret_cast<uintptr_t>(p) + kPage - 1) & ~(kPage - 1);
  auto e = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(kPage - 1);
  if (e > b) (void)madvise(reinterpret_cast<void *>(b), e - b, MADV_POPULATE_WRITE);
}
