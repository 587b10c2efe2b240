// Memory contexts: the binned arena, the linked arena, top memory, the helpers,
// the global contexts and the cache of freed pool blocks.
//
// A pool block of a binned arena is a 24-byte block header followed by space
// that chunks always cover entirely. A chunk starts with an 8-byte header
// {size of the preceding chunk, size | flags}; a free chunk keeps its two ring
// links right behind the header. Free chunks sit in size-class bins; bin 0
// holds the last remainder of a split.
#include "frame/guard.h"
#include "frame/memctx.h"
#include "frame/memctx_cache.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "frame/error.h"
#include "frame/sysvars.h"
#include "frame/thd.h"

#if defined(ZP_SANITIZE)
#include <sanitizer/asan_interface.h>
#endif

#if defined(ZP_SANITIZE) && (defined(__SANITIZE_ADDRESS__) || defined(ADDRESS_SANITIZER))
#define MC_POISON(a, n) ASAN_POISON_MEMORY_REGION((a), (n))
#define MC_UNPOISON(a, n) ASAN_UNPOISON_MEMORY_REGION((a), (n))
#define MC_IS_POISONED(a, n) (__asan_region_is_poisoned((void *)(a), (n)) != nullptr)
#else
#define MC_POISON(a, n) ((void)(a), (void)(n))
#define MC_UNPOISON(a, n) ((void)(a), (void)(n))
#define MC_IS_POISONED(a, n) false
#endif

BinMem g_mem;
BinMem cata_mem;
BinMem tran_mem[4];

namespace {

constexpr uint32_t F_PREV = 1;  // a chunk precedes this one in its block
constexpr uint32_t F_NEXT = 2;  // a chunk follows this one in its block
constexpr uint32_t F_USED = 4;
constexpr uint32_t F_MASK = 7;
constexpr uint32_t BLK_HDR = 24;    // pool-block and big-block header
constexpr uint32_t MIN_CHUNK = 24;  // chunk header and two ring links
constexpr uint32_t BIG_MARK = 1;    // first header field of a big block's chunk
constexpr int64_t MIB = 1 << 20;

inline BinMem *as_bin(MemCtx *c) { return reinterpret_cast<BinMem *>(c); }
inline LinkMem *as_link(MemCtx *c) { return reinterpret_cast<LinkMem *>(c); }

inline uint32_t csize(const BinChunk *c) { return c->size_flags & ~F_MASK; }
inline BinChunk *chunk_plus(BinChunk *c, uint32_t off) {
  return reinterpret_cast<BinChunk *>(reinterpret_cast<char *>(c) + off);
}
inline BinChunk *chunk_minus(BinChunk *c, uint32_t off) {
  return reinterpret_cast<BinChunk *>(reinterpret_cast<char *>(c) - off);
}
// Chunk of a raw block address (the owner header lies behind the chunk header).
inline BinChunk *chunk_of(void *p) {
  return reinterpret_cast<BinChunk *>(static_cast<char *>(p) - 8);
}
inline void *raw_of(BinChunk *c) { return reinterpret_cast<char *>(c) + 8; }
inline BinBlkHead *blk_of_first(BinChunk *c) {
  return reinterpret_cast<BinBlkHead *>(reinterpret_cast<char *>(c) - BLK_HDR);
}
inline BinChunk *first_chunk(BinBlkHead *h) {
  return reinterpret_cast<BinChunk *>(reinterpret_cast<char *>(h) + BLK_HDR);
}

// Poisoning of free chunks: the header and the ring links stay readable.
inline void chunk_poison_body(BinChunk *c) {
  MC_POISON(reinterpret_cast<char *>(c) + MIN_CHUNK, csize(c) - MIN_CHUNK);
}
inline void chunk_unpoison(BinChunk *c, uint32_t size) { MC_UNPOISON(c, size); }

inline void ring_init(BinChunk *b) { b->prev = b->next = b; }
inline void ring_init(BinBlkHead *b) { b->prev = b->next = b; }
inline void chunk_unlink(BinChunk *c) {
  c->prev->next = c->next;
  c->next->prev = c->prev;
}
inline void bin_append(BinChunk *bin, BinChunk *c) {
  c->prev = bin->prev;
  c->next = bin;
  bin->prev->next = c;
  bin->prev = c;
}
// Files a free chunk in bin i (not bin 0) and marks the bin as possibly used.
inline void bin_put(BinMem *ctx, int i, BinChunk *c) {
  bin_append(&ctx->bins[i], c);
  ctx->binmap[i >> 6] |= uint64_t(1) << (i & 63);
}
inline void blk_unlink(BinBlkHead *h) {
  h->prev->next = h->next;
  h->next->prev = h->prev;
}
inline void blk_append(BinBlkHead *ring, BinBlkHead *h) {
  h->prev = ring->prev;
  h->next = ring;
  ring->prev->next = h;
  ring->prev = h;
}

inline int bin_of(uint32_t s) {
  if (s < 512) return static_cast<int>(s >> 3);
  uint32_t k = s >> 9;
  if (k <= 4) return 56 + static_cast<int>(s >> 6);
  if (k <= 20) return 91 + static_cast<int>(s >> 9);
  if (k <= 84) return 110 + static_cast<int>(s >> 12);
  if (k <= 340) return 119 + static_cast<int>(s >> 15);
  if (k <= 1364) return 124 + static_cast<int>(s >> 18);
  return 126;
}

// ---- the cache of freed pool blocks (see memctx_cache.h) ----
constexpr uint32_t CACHE_RAW = MC_CACHE_BLOCK + BLK_HDR;  // bytes of one cached block

struct CachedBlk {
  CachedBlk *next;
};

pthread_mutex_t cache_mutex = PTHREAD_MUTEX_INITIALIZER;
CachedBlk *cache_head = nullptr;
MemCacheStats cache_st = {};

// A cached block, or null when the cache is empty.
void *cache_take() {
  CachedBlk *b;
  {
    MutexGuard lk(&cache_mutex);
    b = cache_head;
    if (b == nullptr) return nullptr;
    cache_head = b->next;
    cache_st.held_bytes -= CACHE_RAW;
    cache_st.held_blocks--;
    cache_st.reused++;
  }
  MC_UNPOISON(b, CACHE_RAW);
  return b;
}

// Keeps a block of CACHE_RAW bytes (unpoisoned) while the cache is below its
// cap; false when the caller must free it.
bool cache_put(void *blk) {
  MutexGuard lk(&cache_mutex);
  if (cache_st.held_bytes + CACHE_RAW > MC_CACHE_CAP) {
    cache_st.released++;
    return false;
  }
  auto *b = static_cast<CachedBlk *>(blk);
  b->next = cache_head;
  cache_head = b;
  cache_st.held_bytes += CACHE_RAW;
  cache_st.held_blocks++;
  cache_st.kept++;
  // The link stays readable: the leak checker follows no pointer that lies
  // in poisoned memory.
  MC_POISON(reinterpret_cast<char *>(b) + sizeof *b, CACHE_RAW - sizeof *b);
  return true;
}

// ---- the cache of freed large blocks (see memctx_cache.h) ----
constexpr uintptr_t PAGE = 4096;

// The head of a cached large block; the rest of its first page stays
// resident and readable, so the link outlives a reclaim of the other pages.
struct CachedBig {
  CachedBig *next;
  size_t bytes;  // the block's usable size, as the C allocator reports it
};

pthread_mutex_t big_cache_mutex = PTHREAD_MUTEX_INITIALIZER;
CachedBig *big_cache_head = nullptr;  // newest first
MemCacheStats big_st = {};            // only the big_ fields are used

// Error 569 when n passes max_malloc_once, as top memory raises it.
inline void check_malloc_once(size_t n) {
  if (n > (static_cast<size_t>(max_malloc_once) << 20)) zp_raise(7, ERR_MALLOC_ONCE, max_malloc_once);
}

// Contract: the smallest cached block of at least n bytes and at most 2n,
// taken out of the cache with its first n bytes addressable; null when none
// fits. Its contents are unspecified (old bytes, or zeros where the kernel
// reclaimed a page).
void *big_cache_take(size_t n) {
  CachedBig *b;
  {
    MutexGuard lk(&big_cache_mutex);
    CachedBig **best = nullptr;
    for (CachedBig **pp = &big_cache_head; *pp != nullptr; pp = &(*pp)->next) {
      size_t s = (*pp)->bytes;
      if (s >= n && s / 2 <= n && (best == nullptr || s < (*best)->bytes)) best = pp;
    }
    if (best == nullptr) return nullptr;
    b = *best;
    *best = b->next;
    big_st.big_held_bytes -= static_cast<int64_t>(b->bytes);
    big_st.big_held_blocks--;
    big_st.big_reused++;
  }
  MC_UNPOISON(b, n);
  return b;
}

// Contract: keeps blk, a block of the C allocator no longer used, unless
// its usable size lies outside [MC_BIG_CACHE_MIN, MC_BIG_CACHE_CAP]
// (false: the caller frees it). To make room the oldest cached blocks go
// back to the C allocator. Every whole page behind the block's head is
// marked free to reclaim before the block becomes visible to other
// threads, which may take it at once.
bool big_cache_put(void *blk) {
  size_t bytes = malloc_usable_size(blk);
  if (bytes < MC_BIG_CACHE_MIN) return false;
  if (bytes > MC_BIG_CACHE_CAP) {
    MutexGuard lk(&big_cache_mutex);
    big_st.big_released++;
    return false;
  }
  auto *b = static_cast<CachedBig *>(blk);
  uintptr_t from = (reinterpret_cast<uintptr_t>(b + 1) + PAGE - 1) & ~(PAGE - 1);
  uintptr_t to = (reinterpret_cast<uintptr_t>(blk) + bytes) & ~(PAGE - 1);
  if (to > from) (void)madvise(reinterpret_cast<void *>(from), to - from, MADV_FREE);
  b->next = nullptr;
  b->bytes = bytes;
  // The head stays readable: the leak checker follows no pointer that lies
  // in poisoned memory.
  MC_POISON(reinterpret_cast<char *>(b + 1), bytes - sizeof *b);
  CachedBig *evicted = nullptr;
  {
    MutexGuard lk(&big_cache_mutex);
    while (big_st.big_held_bytes + static_cast<int64_t>(bytes) > static_cast<int64_t>(MC_BIG_CACHE_CAP)) {
      CachedBig **pp = &big_cache_head;
      while ((*pp)->next != nullptr) pp = &(*pp)->next;
      CachedBig *old = *pp;
      *pp = nullptr;
      big_st.big_held_bytes -= static_cast<int64_t>(old->bytes);
      big_st.big_held_blocks--;
      big_st.big_released++;
      old->next = evicted;
      evicted = old;
    }
    b->next = big_cache_head;
    big_cache_head = b;
    big_st.big_held_bytes += static_cast<int64_t>(bytes);
    big_st.big_held_blocks++;
    big_st.big_kept++;
  }
  while (evicted != nullptr) {
    CachedBig *next = evicted->next;
    MC_UNPOISON(evicted, evicted->bytes);
    std::free(evicted);
    evicted = next;
  }
  return true;
}

// A block of n bytes from the arena's parent; zeroed when zero is set (top
// memory zeroes through calloc, a parent context by writing the zeros).
inline void *parent_alloc(BinMem *ctx, uint32_t n, bool zero = false) {
  MemCtx *p = ctx->head.parent;
  if (p) {
    void *b = p->alloc(p, n);
    if (b && zero) std::memset(b, 0, n);
    return b;
  }
  if (zero) return top_mem_calloc(n);
  if (n == CACHE_RAW) {
    if (void *b = cache_take()) return b;
  } else if (n >= MC_BIG_CACHE_MIN) {
    check_malloc_once(n);
    if (void *b = big_cache_take(n)) return b;
  }
  return top_mem_alloc(n);
}
inline void parent_free(MemCtx *p, void *blk) {
  if (p)
    p->free(p, blk);
  else
    top_mem_free(blk);
}

// Marks a whole chunk in use.
inline void *take_whole(BinChunk *c) {
  c->size_flags |= F_USED;
  chunk_unpoison(c, csize(c));
  return raw_of(c);
}

// Cuts chunk c of size s into an in-use front part of nb bytes and a free
// remainder, which is returned unlinked.
inline BinChunk *chunk_split(BinChunk *c, uint32_t s, uint32_t nb) {
  uint32_t f = c->size_flags;
  BinChunk *r = chunk_plus(c, nb);
  MC_UNPOISON(r, MIN_CHUNK);
  r->prev_size = nb;
  r->size_flags = (s - nb) | F_PREV | (f & F_NEXT);
  if (f & F_NEXT) chunk_plus(r, s - nb)->prev_size = s - nb;
  c->size_flags = nb | (f & F_PREV) | F_NEXT | F_USED;
  chunk_unpoison(c, nb);
  chunk_poison_body(r);
  return r;
}

// Takes chunk c (unlinked, size s >= nb) for a request of nb bytes; a split-off
// remainder goes to bin 0 when to_b0, else to the bin of its size.
inline void *take_chunk(BinMem *ctx, BinChunk *c, uint32_t s, uint32_t nb, bool to_b0) {
  if (s < nb + MIN_CHUNK) return take_whole(c);
  BinChunk *r = chunk_split(c, s, nb);
  if (to_b0)
    bin_append(&ctx->bins[0], r);
  else
    bin_put(ctx, bin_of(s - nb), r);
  return raw_of(c);
}

[[noreturn]] __attribute__((noinline)) void raise_task_limit() {
  zp_raise(3, ERR_WORK_MEM_EXCEED, max_task_mem);
  std::abort();
}

// The per-task limit, for contexts of a task's work (tags above 100); not
// while the thread already carries an error.
inline void check_task_limit(BinMem *ctx, uint32_t nb) {
  if (ctx->head.tag <= 100 || max_task_mem <= 0) return;
  if ((static_cast<uint64_t>(ctx->bytes_held) + nb) >> 20 <= static_cast<uint64_t>(max_task_mem)) return;
  if (curr_thd()->err_no != 0) return;
  raise_task_limit();
}

// The chunk size of a raw request of n bytes, 0 when it cannot be expressed.
inline uint32_t chunk_size_of(uint32_t n) {
  uint64_t nb = (static_cast<uint64_t>(n) + 23) & ~static_cast<uint64_t>(7);
  if (nb + BLK_HDR > 0xFFFFFFFFu) return 0;
  return static_cast<uint32_t>(nb);
}

void *big_alloc(BinMem *ctx, uint32_t nb, bool zero = false) {
  auto *h = static_cast<BinBlkHead *>(parent_alloc(ctx, nb + BLK_HDR, zero));
  if (!h) return nullptr;
  h->size = nb;
  blk_append(&ctx->big_blocks, h);
  ctx->bytes_held += nb;
  BinChunk *c = first_chunk(h);
  c->prev_size = BIG_MARK;
  c->size_flags = nb;
  return raw_of(c);
}

// A block of its own for a request of nb bytes, zeroed (the arena's lock
// held when it has one).
char *big_alloc_zero(BinMem *ctx, uint32_t nb) {
  check_task_limit(ctx, nb);
  return static_cast<char *>(big_alloc(ctx, nb, true));
}

[[noreturn]] void raise_free_err() {
  zp_raise(3, ERR_MEM_FREE);
  std::abort();
}

// Gives a pool block or big block of `size` bytes of space back to the parent.
// Blocks of the cached size of an arena over top memory go to the cache first.
// Blocks of MC_BIG_CACHE_MIN bytes or more go to the cache of large blocks.
inline void release_block(BinMem *ctx, BinBlkHead *h, uint32_t size) {
  MC_UNPOISON(h, size + BLK_HDR);
  if (ctx->head.parent == nullptr) {
    if (size == MC_CACHE_BLOCK && cache_put(h)) return;
    if (size_t{size} + BLK_HDR >= MC_BIG_CACHE_MIN && big_cache_put(h)) return;
  }
  parent_free(ctx->head.parent, h);
}

void release_all_blocks(BinMem *ctx) {
  BinBlkHead *ring = &ctx->pool_blocks;
  while (ring->next != ring) {
    BinBlkHead *h = ring->next;
    blk_unlink(h);
    release_block(ctx, h, h->size);
  }
  ring = &ctx->big_blocks;
  while (ring->next != ring) {
    BinBlkHead *h = ring->next;
    blk_unlink(h);
    release_block(ctx, h, h->size);
  }
  ctx->bytes_held = 0;
}

// Unlocks a context's mutex when the operation leaves, also by a raise.

}  // namespace

int bin_mem_bin_of(uint32_t s) { return bin_of(s); }

void mem_cache_stats(MemCacheStats *out) {
  {
    MutexGuard lk(&cache_mutex);
    *out = cache_st;
  }
  MutexGuard lk(&big_cache_mutex);
  out->big_held_bytes = big_st.big_held_bytes;
  out->big_held_blocks = big_st.big_held_blocks;
  out->big_reused = big_st.big_reused;
  out->big_kept = big_st.big_kept;
  out->big_released = big_st.big_released;
}

namespace {
// Empties one cache's list under its mutex, then gives each block back to
// the C allocator; size_of gives a block's poisoned span.
template <class Blk, class SizeOf>
void drain_list(pthread_mutex_t *m, Blk **head, int64_t *held_bytes, int32_t *held_blocks, SizeOf size_of) {
  Blk *b;
  {
    MutexGuard lk(m);
    b = *head;
    *head = nullptr;
    *held_bytes = 0;
    *held_blocks = 0;
  }
  while (b != nullptr) {
    MC_UNPOISON(b, size_of(b));
    Blk *next = b->next;
    top_mem_free(b);
    b = next;
  }
}
}  // namespace

void mem_cache_drain() {
  drain_list(&cache_mutex, &cache_head, &cache_st.held_bytes, &cache_st.held_blocks,
             [](CachedBlk *) { return static_cast<size_t>(CACHE_RAW); });
  drain_list(&big_cache_mutex, &big_cache_head, &big_st.big_held_bytes, &big_st.big_held_blocks,
             [](CachedBig *g) { return g->bytes; });
}

// ---- helpers ----------------------------------------------------------------

void raise_mem_err(int n) {
  zp_raise(9, n);
  std::abort();  // level 9 always throws
}

// Takes n zeroed bytes from ctx. A request that a binned arena serves with a
// block of its own (one at least its pool-block size) takes that block zeroed
// from its parent: over top memory from calloc, which gets a large block as a
// fresh mapping and leaves it unwritten, so a large table of which little is
// used (the store records, some megabytes at every database start) costs no
// page faults for the pages nobody reads. Other requests are cleared here.
void *mc_alloc0(MemCtx *ctx, size_t n) {
  if (n <= MC_MAX_REQ && (ctx->alloc == bin_mem_alloc || ctx->alloc == bin_mem_alloc_l)) {
    BinMem *bm = as_bin(ctx);
    uint32_t nb = chunk_size_of(static_cast<uint32_t>(n + 8));
    if (nb != 0 && nb >= bm->block_size - BLK_HDR) {
      char *b;
      if (ctx->alloc == bin_mem_alloc_l) {
        MutexGuard lk(&bm->mutex);
        b = big_alloc_zero(bm, nb);
      } else {
        b = big_alloc_zero(bm, nb);
      }
      if (!b) raise_mem_err(64);
      *reinterpret_cast<MemCtx **>(b) = ctx;
      return b + 8;
    }
  }
  void *p = mc_alloc(ctx, n);
  std::memset(p, 0, n);
  return p;
}

void *mc_realloc(MemCtx *ctx, void *p, size_t n) {
  if (n > MC_MAX_REQ) raise_mem_err(ERR_MEM_ALLOC);
  void *raw = p ? static_cast<char *>(p) - 8 : nullptr;
  char *b = static_cast<char *>(ctx->realloc(ctx, raw, static_cast<uint32_t>(n + 8)));
  if (!b) raise_mem_err(ERR_MEM_ALLOC);
  *reinterpret_cast<MemCtx **>(b) = ctx;
  return b + 8;
}

char *mc_strdup(MemCtx *ctx, const char *s) {
  if (!s) return nullptr;
  size_t len = std::strlen(s);
  char *d = static_cast<char *>(mc_alloc(ctx, len + 2));
  std::memcpy(d, s, len + 1);
  return d;
}

// ---- top memory ----------------------------------------------------------------

void *top_mem_alloc(size_t n) {
  check_malloc_once(n);
  if (n == 0) n = 1;
  void *p = std::malloc(n);
  if (!p) p = std::malloc(n);
  if (!p) raise_mem_err(ERR_MEM_ALLOC);
  return p;
}

void *top_mem_calloc(size_t n) {
  check_malloc_once(n);
  if (n == 0) n = 1;
  void *p = std::calloc(1, n);
  if (!p) p = std::calloc(1, n);
  if (!p) raise_mem_err(ERR_MEM_ALLOC);
  return p;
}

void *top_mem_realloc(void *p, size_t n) {
  check_malloc_once(n);
  if (n == 0) n = 1;
  void *q = std::realloc(p, n);
  if (!q) q = std::realloc(p, n);
  if (!q) raise_mem_err(ERR_MEM_ALLOC);
  return q;
}

void top_mem_free(void *p) { std::free(p); }

// ---- the binned arena -------------------------------------------------------------

namespace {

// Steps after the bins of the request's own size: the last remainder, the
// larger bins from `start` up, and finally a new pool block.
__attribute__((noinline)) void *alloc_from_bins(BinMem *ctx, uint32_t nb, int start) {
  BinChunk *bins = ctx->bins;
  BinChunk *b0 = &bins[0];
  if (b0->next != b0) {
    BinChunk *c = b0->next;
    chunk_unlink(c);
    uint32_t s = csize(c);
    if (s >= nb) return take_chunk(ctx, c, s, nb, true);
    bin_put(ctx, bin_of(s), c);
  }

  // The larger bins, each searched from its front; the bin map skips bins
  // known to be empty.
  for (int i = start; i <= ctx->largest_bin; ++i) {
    uint64_t word = ctx->binmap[i >> 6] & (~uint64_t(0) << (i & 63));
    if (word == 0) {
      i |= 63;
      continue;
    }
    i = (i & ~63) + __builtin_ctzll(word);
    if (i > ctx->largest_bin) break;
    BinChunk *b = &bins[i];
    if (b->next == b) {
      ctx->binmap[i >> 6] &= ~(uint64_t(1) << (i & 63));
      continue;
    }
    for (BinChunk *c = b->next; c != b; c = c->next) {
      uint32_t s = csize(c);
      if (s >= nb) {
        chunk_unlink(c);
        return take_chunk(ctx, c, s, nb, true);
      }
    }
  }

  // A new pool block; its space becomes one chunk, split at nb.
  uint32_t bs = ctx->block_size;
  auto *h = static_cast<BinBlkHead *>(parent_alloc(ctx, bs + BLK_HDR));
  if (!h) return nullptr;
  h->size = bs;
  blk_append(&ctx->pool_blocks, h);
  ctx->bytes_held += bs;
  BinChunk *c = first_chunk(h);
  c->prev_size = 0;
  c->size_flags = bs;
  BinChunk *r = chunk_split(c, bs, nb);
  bin_append(b0, r);
  return raw_of(c);
}

// Requests of 504 bytes and more that still fit a pool block: the first
// chunk large enough in the request's own bin, else the common search.
__attribute__((noinline)) void *alloc_larger(BinMem *ctx, uint32_t nb) {
  int i = bin_of(nb);
  BinChunk *b = &ctx->bins[i];
  for (BinChunk *c = b->next; c != b; c = c->next) {
    uint32_t s = csize(c);
    if (s >= nb) {
      chunk_unlink(c);
      return take_chunk(ctx, c, s, nb, false);
    }
  }
  return alloc_from_bins(ctx, nb, i + 1);
}

}  // namespace

void *bin_mem_alloc(MemCtx *mc, uint32_t n) {
  BinMem *ctx = as_bin(mc);
  uint32_t nb = chunk_size_of(n);
  if (nb == 0) return nullptr;
  check_task_limit(ctx, nb);
  if (__builtin_expect(nb >= ctx->block_size - BLK_HDR, 0)) return big_alloc(ctx, nb);
  if (nb >= 504) return alloc_larger(ctx, nb);

  // Exact-size bins: a chunk of nb or nb + 8 bytes is taken whole.
  int i = static_cast<int>(nb >> 3);
  BinChunk *b = &ctx->bins[i];
  if (b->next == b) ++b;
  if (b->next != b) {
    BinChunk *c = b->next;
    chunk_unlink(c);
    return take_whole(c);
  }
  // The last remainder when it is large enough (the common case of a fresh
  // arena); everything else goes the long way.
  BinChunk *b0 = &ctx->bins[0];
  BinChunk *c = b0->next;
  if (c != b0 && csize(c) >= nb) {
    chunk_unlink(c);
    return take_chunk(ctx, c, csize(c), nb, true);
  }
  return alloc_from_bins(ctx, nb, i + 2);
}

void bin_mem_free(MemCtx *mc, void *p) {
  BinMem *ctx = as_bin(mc);
  BinChunk *c = chunk_of(p);
  if (c->prev_size == BIG_MARK) {
    BinBlkHead *h = blk_of_first(c);
    if (h->size != c->size_flags) raise_free_err();
    ctx->bytes_held -= h->size;
    blk_unlink(h);
    release_block(ctx, h, h->size);
    return;
  }

  // Check both neighbours before changing anything.
  uint32_t f = c->size_flags;
  uint32_t s = f & ~F_MASK;
  uint32_t bs = ctx->block_size;
  if (!(f & F_USED) || s < MIN_CHUNK || s > bs) raise_free_err();
  BinChunk *nx = nullptr;
  BinChunk *pv = nullptr;
  if (f & F_NEXT) {
    nx = chunk_plus(c, s);
    if (MC_IS_POISONED(nx, 8) || !(nx->size_flags & F_PREV) || nx->prev_size != s) raise_free_err();
  }
  if (f & F_PREV) {
    if (c->prev_size > bs - s) raise_free_err();
    pv = chunk_minus(c, c->prev_size);
    if (MC_IS_POISONED(pv, 8) || !(pv->size_flags & F_NEXT) || csize(pv) != c->prev_size)
      raise_free_err();
  }

  BinChunk *b0 = &ctx->bins[0];
  bool took_b0 = false;
  if (nx && !(nx->size_flags & F_USED)) {
    if (b0->next == nx) took_b0 = true;
    chunk_unlink(nx);
    uint32_t nf = nx->size_flags;
    s += nf & ~F_MASK;
    f = (f & F_PREV) | (nf & F_NEXT);
  }
  if (pv && !(pv->size_flags & F_USED)) {
    if (b0->next == pv) took_b0 = true;
    chunk_unlink(pv);
    s += csize(pv);
    f = (pv->size_flags & F_PREV) | (f & F_NEXT);
    c = pv;
  }
  f &= F_PREV | F_NEXT;
  c->size_flags = s | f;
  if (f & F_NEXT) chunk_plus(c, s)->prev_size = s;

  if (f == 0 && ctx->pool_blocks.next->next != &ctx->pool_blocks) {
    // The block is entirely free and not the context's only one.
    BinBlkHead *h = blk_of_first(c);
    ctx->bytes_held -= h->size;
    blk_unlink(h);
    release_block(ctx, h, h->size);
    return;
  }
  chunk_poison_body(c);
  if (took_b0)
    bin_append(b0, c);
  else
    bin_put(ctx, bin_of(s), c);
}

void *bin_mem_realloc(MemCtx *mc, void *p, uint32_t n) {
  if (!p) return bin_mem_alloc(mc, n);
  BinMem *ctx = as_bin(mc);
  uint32_t nb = chunk_size_of(n);
  if (nb == 0) return nullptr;
  check_task_limit(ctx, nb);
  BinChunk *c = chunk_of(p);

  if (c->prev_size == BIG_MARK) {
    // A big block stays one, whatever its new size. Its ring neighbours are
    // repointed only once the move succeeded.
    BinBlkHead *h = blk_of_first(c);
    uint32_t old = h->size;
    MemCtx *par = ctx->head.parent;
    auto *nh = static_cast<BinBlkHead *>(par ? par->realloc(par, h, nb + BLK_HDR)
                                             : top_mem_realloc(h, nb + BLK_HDR));
    if (!nh) return nullptr;
    nh->prev->next = nh;
    nh->next->prev = nh;
    nh->size = nb;
    ctx->bytes_held += static_cast<int64_t>(nb) - old;
    BinChunk *nc = first_chunk(nh);
    nc->size_flags = nb;
    return raw_of(nc);
  }

  uint32_t s = csize(c);
  if (nb <= s) {
    if (s - nb < MIN_CHUNK) return p;
    BinChunk *r = chunk_split(c, s, nb);
    bin_put(ctx, bin_of(s - nb), r);
    return p;
  }

  uint32_t keep = n < s - 8 ? n : s - 8;  // bytes of the old contents to move
  BinChunk *pv = nullptr;
  if (c->size_flags & F_PREV) {
    pv = chunk_minus(c, c->prev_size);
    if (pv->size_flags & F_USED) pv = nullptr;
  }
  BinChunk *b0 = &ctx->bins[0];
  if (pv && csize(pv) + s >= nb) {
    // Grow downwards into the free predecessor.
    bool was_b0 = b0->next == pv;
    chunk_unlink(pv);
    uint32_t ms = csize(pv) + s;
    uint32_t f = (pv->size_flags & F_PREV) | (c->size_flags & F_NEXT);
    pv->size_flags = ms | f | F_USED;
    if (f & F_NEXT) chunk_plus(pv, ms)->prev_size = ms;
    chunk_unpoison(pv, ms);
    std::memmove(raw_of(pv), p, keep);
    take_chunk(ctx, pv, ms, nb, was_b0);
    return raw_of(pv);
  }

  // Move to a new chunk; the old one (merged with a free predecessor) goes to
  // the bin of its size without further merging and without releasing its
  // block. The new chunk is taken first so a failure leaves p intact.
  void *np = bin_mem_alloc(mc, n);
  if (!np) return nullptr;
  std::memcpy(np, p, keep);
  uint32_t f = c->size_flags;
  if (pv) {
    chunk_unlink(pv);
    s += csize(pv);
    f = (pv->size_flags & F_PREV) | (f & F_NEXT);
    c = pv;
  }
  f &= F_PREV | F_NEXT;
  c->size_flags = s | f;
  if (f & F_NEXT) chunk_plus(c, s)->prev_size = s;
  chunk_poison_body(c);
  bin_put(ctx, bin_of(s), c);
  return np;
}

void *bin_mem_alloc_l(MemCtx *mc, uint32_t n) {
  MutexGuard lk(&as_bin(mc)->mutex);
  return bin_mem_alloc(mc, n);
}

void *bin_mem_realloc_l(MemCtx *mc, void *p, uint32_t n) {
  MutexGuard lk(&as_bin(mc)->mutex);
  return bin_mem_realloc(mc, p, n);
}

void bin_mem_free_l(MemCtx *mc, void *p) {
  MutexGuard lk(&as_bin(mc)->mutex);
  bin_mem_free(mc, p);
}

void reset_bin_mem_context(MemCtx *mc) {
  BinMem *ctx = as_bin(mc);
  release_all_blocks(ctx);
  for (BinChunk &b : ctx->bins) ring_init(&b);
  ctx->binmap[0] = ctx->binmap[1] = 0;
  ring_init(&ctx->pool_blocks);
  ring_init(&ctx->big_blocks);
}

void clr_bin_mem_context(MemCtx *mc) {
  BinMem *ctx = as_bin(mc);
  if (mc->alloc == bin_mem_alloc_l) pthread_mutex_destroy(&ctx->mutex);
  release_all_blocks(ctx);
}

void init_bin_mem(BinMem *ctx, uint32_t block_size, bool thread_safe, MemCtx *parent, int tag) {
  std::memset(static_cast<void *>(ctx), 0, sizeof *ctx);
  // Chunks are multiples of 8 and a block must hold at least two of them.
  block_size &= ~7u;
  if (block_size < 2 * MIN_CHUNK + BLK_HDR) block_size = 2 * MIN_CHUNK + BLK_HDR;
  ctx->block_size = block_size;
  ctx->largest_bin = bin_of(block_size);
  ctx->head.parent = parent;
  ctx->head.tag = tag > 0 ? tag : (parent ? parent->tag : 0);
  for (BinChunk &b : ctx->bins) ring_init(&b);
  ring_init(&ctx->pool_blocks);
  ring_init(&ctx->big_blocks);
  if (thread_safe) {
    pthread_mutex_init(&ctx->mutex, nullptr);
    ctx->head.alloc = bin_mem_alloc_l;
    ctx->head.realloc = bin_mem_realloc_l;
    ctx->head.free = bin_mem_free_l;
  } else {
    ctx->head.alloc = bin_mem_alloc;
    ctx->head.realloc = bin_mem_realloc;
    ctx->head.free = bin_mem_free;
  }
  ctx->head.reset = reset_bin_mem_context;
  ctx->head.clear = clr_bin_mem_context;
  ctx->head.alloc_nl = bin_mem_alloc;
}

BinMem *create_bin_mem(MemCtx *parent, uint32_t block_size, bool thread_safe, int tag) {
  if (!parent) zp_raise(3, ERR_MEM_NO_PARENT);
  auto *ctx = static_cast<BinMem *>(mc_alloc0(parent, sizeof(BinMem)));
  init_bin_mem(ctx, block_size, thread_safe, parent, tag);
  return ctx;
}

// ---- the linked arena ---------------------------------------------------------------

namespace {
constexpr uint32_t PIECE_HDR = sizeof(LinkPiece);
// Every piece has room for the owner header and the word the helpers zero,
// also for a request of 0 bytes.
constexpr uint32_t PIECE_MIN = 12;

inline uint32_t piece_size(uint32_t n) { return (n < PIECE_MIN ? PIECE_MIN : n) + PIECE_HDR; }

inline void piece_append(LinkMem *ctx, LinkPiece *pc) {
  LinkPiece *ring = &ctx->ring;
  pc->prev = ring->prev;
  pc->next = ring;
  ring->prev->next = pc;
  ring->prev = pc;
}
inline void piece_unlink(LinkPiece *pc) {
  pc->prev->next = pc->next;
  pc->next->prev = pc->prev;
  pc->prev = pc->next = nullptr;
}
inline LinkPiece *piece_of(void *p) {
  return reinterpret_cast<LinkPiece *>(static_cast<char *>(p) - PIECE_HDR);
}
}  // namespace

void *link_mem_alloc(MemCtx *mc, uint32_t n) {
  LinkMem *ctx = as_link(mc);
  if (n > 0xFFFFFFFFu - PIECE_HDR) return nullptr;
  MemCtx *par = mc->parent;
  uint32_t sz = piece_size(n);
  auto *pc = static_cast<LinkPiece *>(par ? par->alloc(par, sz) : top_mem_alloc(sz));
  if (!pc) return nullptr;
  piece_append(ctx, pc);
  return pc + 1;
}

void link_mem_free(MemCtx *mc, void *p) {
  if (!p) return;
  LinkPiece *pc = piece_of(p);
  if (pc->next) piece_unlink(pc);
  parent_free(mc->parent, pc);
}

void *link_mem_realloc(MemCtx *mc, void *p, uint32_t n) {
  if (!p) return link_mem_alloc(mc, n);
  if (n > 0xFFFFFFFFu - PIECE_HDR) return nullptr;
  LinkMem *ctx = as_link(mc);
  LinkPiece *pc = piece_of(p);
  MemCtx *par = mc->parent;
  // The piece stays linked until the move succeeded, so a failure loses nothing.
  LinkPiece *prev = pc->prev;
  LinkPiece *next = pc->next;
  uint32_t sz = piece_size(n);
  auto *np = static_cast<LinkPiece *>(par ? par->realloc(par, pc, sz) : top_mem_realloc(pc, sz));
  if (!np) return nullptr;
  if (next) {
    // Unlink the moved piece (its neighbours still point at the old address)
    // and append it at the end of the ring.
    prev->next = next;
    next->prev = prev;
  }
  piece_append(ctx, np);
  return np + 1;
}

void *link_mem_alloc_l(MemCtx *mc, uint32_t n) {
  MutexGuard lk(&as_link(mc)->mutex);
  return link_mem_alloc(mc, n);
}

void *link_mem_realloc_l(MemCtx *mc, void *p, uint32_t n) {
  MutexGuard lk(&as_link(mc)->mutex);
  return link_mem_realloc(mc, p, n);
}

void link_mem_free_l(MemCtx *mc, void *p) {
  MutexGuard lk(&as_link(mc)->mutex);
  link_mem_free(mc, p);
}

void reset_link_mem(MemCtx *mc) {
  LinkMem *ctx = as_link(mc);
  LinkPiece *ring = &ctx->ring;
  while (ring->next != ring) {
    LinkPiece *pc = ring->next;
    piece_unlink(pc);
    parent_free(mc->parent, pc);
  }
}

void clear_link_mem(MemCtx *mc) {
  if (mc->alloc == link_mem_alloc_l) pthread_mutex_destroy(&as_link(mc)->mutex);
  reset_link_mem(mc);
}

void init_link_mem(LinkMem *ctx, bool thread_safe, MemCtx *parent) {
  std::memset(static_cast<void *>(ctx), 0, sizeof *ctx);
  ctx->head.parent = parent;
  ctx->ring.prev = ctx->ring.next = &ctx->ring;
  if (thread_safe) {
    pthread_mutex_init(&ctx->mutex, nullptr);
    ctx->head.alloc = link_mem_alloc_l;
    ctx->head.realloc = link_mem_realloc_l;
    ctx->head.free = link_mem_free_l;
  } else {
    ctx->head.alloc = link_mem_alloc;
    ctx->head.realloc = link_mem_realloc;
    ctx->head.free = link_mem_free;
  }
  ctx->head.reset = reset_link_mem;
  ctx->head.clear = clear_link_mem;
  ctx->head.alloc_nl = link_mem_alloc;
}

LinkMem *create_link_mem(MemCtx *parent, bool thread_safe) {
  if (!parent) zp_raise(3, ERR_MEM_NO_PARENT);
  auto *ctx = static_cast<LinkMem *>(mc_alloc0(parent, sizeof(LinkMem)));
  init_link_mem(ctx, thread_safe, parent);
  return ctx;
}

void destroy_mem_ctx(MemCtx *ctx) {
  if (!ctx) return;
  ctx->clear(ctx);
  mc_free(ctx);
}

// ---- the global contexts ----------------------------------------------------------

void init_mem_mgr() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Statement and request contexts give their blocks back to the C
    // allocator when they are reset. With its default, self-adjusting
    // thresholds the allocator then returns the top of the heap to the
    // kernel (or unmaps a large block) after nearly every statement, and the
    // next statement faults the same pages in again: a system call, page
    // faults and a TLB flush on every CPU per statement. Fixed thresholds
    // keep up to 16 MiB of freed heap for reuse and serve blocks below 4 MiB
    // from the heap.
    mallopt(M_TRIM_THRESHOLD, 16 * MIB);
    mallopt(M_MMAP_THRESHOLD, 4 * MIB);
    init_bin_mem(&g_mem, 2 * MIB, true, nullptr, 10);
    init_bin_mem(&cata_mem, 2 * MIB, true, nullptr, 11);
    // One allocation and free each, so every global context keeps its first
    // pool block from the start.
    mc_free(mc_alloc(&g_mem.head, 1024));
    mc_free(mc_alloc(&cata_mem.head, 1024));
    for (BinMem &t : tran_mem) {
      init_bin_mem(&t, 2 * MIB, true, nullptr, 12);
      mc_free(mc_alloc(&t.head, 4));
    }
  });
}
