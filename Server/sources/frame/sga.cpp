// The shared block pool: equal blocks carved at boot, handed to caller-owned
// chains (SGACtl) with bump allocation and, with ena_share_sga, traded with
// the buffer pool.
#include <sys/mman.h>

#include <vector>

#include <cstddef>
#include <cstring>
#include <ctime>

#include "frame/guard.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "frame/thd.h"

static_assert(offsetof(SGABlk, cb_prev) == offsetof(ThdCleanup, prev) &&
                  offsetof(SGABlk, cb_next) == offsetof(ThdCleanup, next) &&
                  offsetof(SGABlk, cleanup) == offsetof(ThdCleanup, cleanup),
              "a pool block sits in the thread's ring of clean-up callbacks");

// The buffer pool gives up one data block's memory, or null.
void *shrink_buff_mem();

pthread_mutex_t sga_spin = PTHREAD_MUTEX_INITIALIZER;
SGALink free_sga_list = {&free_sga_list, &free_sga_list};
int free_sga_num;
int curr_sga_num;
int setup_sga_num;
int sga_blk_size;
int sga_buff_len;
int max_sga_mlen;
int max_sga_once;
int peak_gmem;
int64_t last_fail_t;

namespace {

constexpr size_t SGA_CHUNK = 64u << 20;

inline SGABlk *blk_of_link(SGALink *l) {
  return reinterpret_cast<SGABlk *>(reinterpret_cast<char *>(l) - offsetof(SGABlk, link));
}
inline void link_append(SGALink *ring, SGALink *l) {
  l->prev = ring->prev;
  l->next = ring;
  ring->prev->next = l;
  ring->prev = l;
}
inline void link_unlink(SGALink *l) {
  l->prev->next = l->next;
  l->next->prev = l->prev;
  l->prev = l->next = l;
}

// The server time in seconds; only differences of it are used here.
inline int64_t sga_now() { return static_cast<int64_t>(std::time(nullptr)); }

// Unlinks a block from its thread's ring of clean-up callbacks, when linked.
inline void cleanup_unlink(SGABlk *blk) {
  ThdCleanup *node = reinterpret_cast<ThdCleanup *>(blk);
  if (node->prev && node->next) {
    node->prev->next = node->next;
    node->next->prev = node->prev;
  }
  node->prev = node->next = node;
}

inline void cleanup_append(Thd *thd, SGABlk *blk) {
  ThdCleanup *node = reinterpret_cast<ThdCleanup *>(blk);
  ThdCleanup *ring = &thd->cleanups;
  node->prev = ring->prev;
  node->next = ring;
  ring->prev->next = node;
  ring->prev = node;
}

// Takes a block for a chain: from the free list, else (when shared with the
// buffer pool) from the buffer pool; null when none is to be had.
// Blocks of the mapped chunks that were never handed out. They count as
// free (free_sga_num) but are cut off a chunk only when first needed: linking
// every block at start would touch each page of the whole area.
struct FreshRange {
  char *next;
  char *end;
};
std::vector<FreshRange> fresh_ranges;

// A free block: one given back first, else a new one cut off the untouched
// part of a chunk; nullptr when there is none. Under sga_spin.
SGABlk *pop_free_blk_locked() {
  if (free_sga_list.next != &free_sga_list) {
    SGALink *l = free_sga_list.next;
    link_unlink(l);
    --free_sga_num;
    return blk_of_link(l);
  }
  while (!fresh_ranges.empty()) {
    FreshRange &r = fresh_ranges.front();
    if (r.next + sga_blk_size <= r.end) {
      auto *blk = reinterpret_cast<SGABlk *>(r.next);
      r.next += sga_blk_size;
      --free_sga_num;
      return blk;
    }
    fresh_ranges.erase(fresh_ranges.begin());
  }
  return nullptr;
}

SGABlk *take_pool_blk() {
  {
    MutexGuard lk(&sga_spin);
    if (SGABlk *blk = pop_free_blk_locked()) return blk;
  }
  if (!ena_share_sga) return nullptr;
  last_fail_t = sga_now();
  if (curr_sga_num >= setup_sga_num) return nullptr;
  auto *blk = static_cast<SGABlk *>(shrink_buff_mem());
  if (!blk) return nullptr;
  MutexGuard lk(&sga_spin);
  ++curr_sga_num;
  return blk;
}

}  // namespace

void init_sga_ctl(SGACtl *ctl) {
  std::memset(static_cast<void *>(ctl), 0, sizeof *ctl);
  ctl->ring.prev = ctl->ring.next = &ctl->ring;
  MemCtx *cm = curr_mem();
  init_link_mem(&ctl->large, false, cm);
  init_link_mem(&ctl->own, false, cm);
}

void init_sga_mgr(int mib) {
  MutexGuard lk(&sga_spin);
  free_sga_list.prev = free_sga_list.next = &free_sga_list;
  free_sga_num = curr_sga_num = setup_sga_num = 0;
  peak_gmem = 0;
  last_fail_t = sga_now() - 120;
  int per_mib;
  if (ena_share_sga) {
    sga_blk_size = block_size;
    sga_buff_len = block_size - static_cast<int>(sizeof(SGABlk));
    max_sga_mlen = 2 * block_size / 3;
    per_mib = (1 << 20) / block_size;
  } else {
    sga_blk_size = 262144;
    sga_buff_len = 262104;
    max_sga_mlen = 174762;
    per_mib = 4;
  }
  max_sga_once = per_mib * max_hash_mem;
  fresh_ranges.clear();
  int chunks = mib > 0 ? (mib + 63) / 64 : 0;
  for (int i = 0; i < chunks; ++i) {
    void *m = mmap(nullptr, SGA_CHUNK, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) break;
    char *base = static_cast<char *>(m);
    int n = static_cast<int>(SGA_CHUNK / static_cast<size_t>(sga_blk_size));
    fresh_ranges.push_back({base, base + static_cast<size_t>(n) * static_cast<size_t>(sga_blk_size)});
    free_sga_num += n;
    curr_sga_num += n;
  }
  setup_sga_num = curr_sga_num;
}

void *alloc_sga_mem(SGACtl *ctl, int len) {
  if (len < 0) raise_mem_err(ERR_MEM_ALLOC);
  if (len > 0x7FFFFFF0) return nullptr;
  len = (len + 7) & ~7;
  if (len >= max_sga_mlen) {
    ctl->large_bytes += len;
    if ((ctl->large_bytes >> 20) >= max_hash_mem / 2) return nullptr;
    return mc_alloc(&ctl->large.head, static_cast<size_t>(len));
  }
  if (ctl->curr) {
    if (ctl->used + len <= sga_buff_len) {
      char *p = sga_blk_data(ctl->curr) + ctl->used;
      ctl->used += len;
      return p;
    }
    SGALink *nl = ctl->curr->link.next;
    if (nl != &ctl->ring) {
      // A block kept by a reset.
      ctl->curr = blk_of_link(nl);
      ctl->used = len;
      return sga_blk_data(ctl->curr);
    }
  }
  if (ctl->blk_num >= max_sga_once) return nullptr;
  SGABlk *blk = take_pool_blk();
  if (!blk) return nullptr;
  blk->cleanup = free_sga_blk;
  cleanup_append(curr_thd(), blk);
  link_append(&ctl->ring, &blk->link);
  ++ctl->blk_num;
  ctl->curr = blk;
  ctl->used = len;
  if (ctl->blk_num > peak_gmem) peak_gmem = ctl->blk_num;
  return sga_blk_data(blk);
}

void reset_sga_mems(SGACtl *ctl) {
  reset_link_mem(&ctl->large.head);
  reset_link_mem(&ctl->own.head);
  ctl->large_bytes = 0;
  ctl->used = 0;
  ctl->curr = ctl->ring.next != &ctl->ring ? blk_of_link(ctl->ring.next) : nullptr;
}

void free_sga_mems(SGACtl *ctl) {
  reset_link_mem(&ctl->large.head);
  reset_link_mem(&ctl->own.head);
  ctl->large_bytes = 0;
  ctl->used = 0;
  ctl->blk_num = 0;
  ctl->curr = nullptr;
  while (ctl->ring.next != &ctl->ring) {
    SGABlk *blk = blk_of_link(ctl->ring.next);
    link_unlink(&blk->link);
    cleanup_unlink(blk);
    MutexGuard lk(&sga_spin);
    link_append(&free_sga_list, &blk->link);
    ++free_sga_num;
  }
}

void free_sga_blk(void *p) {
  auto *blk = static_cast<SGABlk *>(p);
  MutexGuard lk(&sga_spin);
  link_append(&free_sga_list, &blk->link);
  ++free_sga_num;
}

SGABlk *borrow_sga_blk() {
  if (sga_now() - last_fail_t <= 120 || free_sga_num <= 200) return nullptr;
  MutexGuard lk(&sga_spin);
  SGABlk *blk = pop_free_blk_locked();
  if (blk) --curr_sga_num;
  return blk;
}

void get_sga_mem_info(int *blocks, int *free_blocks, int *peak, int *block_size_out) {
  MutexGuard lk(&sga_spin);
  if (blocks) *blocks = curr_sga_num;
  if (free_blocks) *free_blocks = free_sga_num;
  if (peak) *peak = peak_gmem;
  if (block_size_out) *block_size_out = sga_blk_size;
}
