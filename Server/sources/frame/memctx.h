// Memory contexts: every allocation of the server goes through one.
//
// A context is a record of operations with a parent and a tag. Each block it
// hands out is preceded by an 8-byte header naming the owning context, so any
// block can be freed or resized without knowing where it came from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <pthread.h>

struct MemCtx;

typedef void *(*mc_alloc_fn)(MemCtx *ctx, uint32_t size);
typedef void *(*mc_realloc_fn)(MemCtx *ctx, void *blk, uint32_t size);
typedef void (*mc_free_fn)(MemCtx *ctx, void *blk);
typedef void (*mc_reset_fn)(MemCtx *ctx);

// The common head of every context kind. The raw slots (alloc, realloc, free,
// alloc_nl) take and return the address of the owner header; sizes include it.
struct MemCtx {
  mc_alloc_fn alloc;
  mc_realloc_fn realloc;
  mc_free_fn free;
  mc_reset_fn reset;
  mc_reset_fn clear;
  mc_alloc_fn alloc_nl;  // allocate without locking
  MemCtx *parent;
  int32_t tag;
};

// A ring head shaped like a pool-block header: {previous, next, size}.
struct BinBlkHead {
  BinBlkHead *prev;
  BinBlkHead *next;
  uint32_t size;
  uint32_t pad_;
};
static_assert(sizeof(BinBlkHead) == 24, "a pool-block header is 24 bytes");

// A chunk header followed by the ring links of a free chunk:
// {size of the preceding chunk, size and flags, prev, next}.
struct BinChunk {
  uint32_t prev_size;
  uint32_t size_flags;  // size | 1 preceded | 2 followed | 4 in use
  BinChunk *prev;       // valid only in free chunks
  BinChunk *next;
};
static_assert(sizeof(BinChunk) == 24, "the smallest chunk is 24 bytes");

enum { BIN_MEM_BINS = 127 };

// The binned arena.
struct BinMem {
  MemCtx head;
  pthread_mutex_t mutex;  // used only when thread-safe
  uint32_t block_size;
  int32_t largest_bin;
  int64_t bytes_held;
  BinBlkHead pool_blocks;
  BinBlkHead big_blocks;
  BinChunk bins[BIN_MEM_BINS];  // bin 0 holds the last remainder
  uint64_t binmap[2];           // bins that may hold chunks: lets a search skip empty ones
};

// The linked arena: a chain of separately allocated pieces freed at once.
struct LinkPiece {
  LinkPiece *prev;
  LinkPiece *next;
};

struct LinkMem {
  MemCtx head;
  pthread_mutex_t mutex;  // used only when thread-safe
  LinkPiece ring;
};

// ---- helpers through which all code allocates -------------------------------

// Raises memory error n (always ERR_MEM_ALLOC) at level 9.
[[noreturn]] void raise_mem_err(int n);

// The largest request the helpers accept: the raw slots take 32-bit sizes.
constexpr size_t MC_MAX_REQ = 0xFFFFFFFFu - 8;

// Takes n bytes from ctx; the first 4 bytes are zeroed. Never returns null.
inline void *mc_alloc(MemCtx *ctx, size_t n) {
  if (__builtin_expect(n > MC_MAX_REQ, 0)) raise_mem_err(64);
  char *b = static_cast<char *>(ctx->alloc(ctx, static_cast<uint32_t>(n + 8)));
  if (__builtin_expect(b == nullptr, 0)) raise_mem_err(64);
  *reinterpret_cast<MemCtx **>(b) = ctx;
  *reinterpret_cast<uint32_t *>(b + 8) = 0;
  return b + 8;
}

void *mc_alloc0(MemCtx *ctx, size_t n);
// Resizes p (null: allocates) through ctx, which must be p's owner.
void *mc_realloc(MemCtx *ctx, void *p, size_t n);
char *mc_strdup(MemCtx *ctx, const char *s);

// Gives p back to its owner; nothing for null.
inline void mc_free(void *p) {
  if (p == nullptr) return;
  *static_cast<uint32_t *>(p) = 0;
  char *b = static_cast<char *>(p) - 8;
  MemCtx *owner = *reinterpret_cast<MemCtx **>(b);
  owner->free(owner, b);
}

// The owning context of a block handed out by the helpers.
inline MemCtx *mc_owner(const void *p) {
  return *reinterpret_cast<MemCtx *const *>(static_cast<const char *>(p) - 8);
}

// The calling thread's current context (a field of its thread record).
MemCtx *curr_mem();

// ---- top memory: the C heap seen by contexts without a parent ---------------
void *top_mem_alloc(size_t n);
void *top_mem_calloc(size_t n);  // zeroed
void *top_mem_realloc(void *p, size_t n);
void top_mem_free(void *p);

// ---- the operations of the two context kinds (raw: header addresses) -------
void *bin_mem_alloc(MemCtx *ctx, uint32_t n);
void *bin_mem_realloc(MemCtx *ctx, void *p, uint32_t n);
void bin_mem_free(MemCtx *ctx, void *p);
void *bin_mem_alloc_l(MemCtx *ctx, uint32_t n);
void *bin_mem_realloc_l(MemCtx *ctx, void *p, uint32_t n);
void bin_mem_free_l(MemCtx *ctx, void *p);
void reset_bin_mem_context(MemCtx *ctx);
void clr_bin_mem_context(MemCtx *ctx);

void *link_mem_alloc(MemCtx *ctx, uint32_t n);
void *link_mem_realloc(MemCtx *ctx, void *p, uint32_t n);
void link_mem_free(MemCtx *ctx, void *p);
void *link_mem_alloc_l(MemCtx *ctx, uint32_t n);
void *link_mem_realloc_l(MemCtx *ctx, void *p, uint32_t n);
void link_mem_free_l(MemCtx *ctx, void *p);
void reset_link_mem(MemCtx *ctx);
void clear_link_mem(MemCtx *ctx);

// ---- creating and destroying contexts ---------------------------------------
void init_bin_mem(BinMem *ctx, uint32_t block_size, bool thread_safe, MemCtx *parent, int tag);
BinMem *create_bin_mem(MemCtx *parent, uint32_t block_size, bool thread_safe, int tag);
void init_link_mem(LinkMem *ctx, bool thread_safe, MemCtx *parent);
LinkMem *create_link_mem(MemCtx *parent, bool thread_safe);
// Clear a child context and free its record.
void destroy_mem_ctx(MemCtx *ctx);

// Size class of a chunk of s bytes (header included).
int bin_mem_bin_of(uint32_t s);

// ---- the global contexts ----------------------------------------------------
extern BinMem g_mem;       // tag 10
extern BinMem cata_mem;    // tag 11
extern BinMem tran_mem[4]; // tag 12
void init_mem_mgr();

// ---- the shared block pool --------------------------------------------------
struct ThdCleanup;

// A ring head {previous, next}, empty when it points to itself.
struct SGALink {
  SGALink *prev;
  SGALink *next;
};

// The 40-byte header of a pool block; its first three fields match a node of
// the thread's ring of clean-up callbacks, so the block can sit in that ring.
struct SGABlk {
  ThdCleanup *cb_prev;
  ThdCleanup *cb_next;
  void (*cleanup)(void *blk);
  SGALink link;  // the chain of its SGACtl, or free_sga_list
};
static_assert(sizeof(SGABlk) == 40, "SGABlk header is 40 bytes");

// A caller-owned chain of pool blocks with bump allocation.
struct SGACtl {
  SGALink ring;        // the chain's blocks
  SGABlk *curr;        // the block being filled
  LinkMem large;       // pieces too large for a block
  int64_t large_bytes;
  int32_t blk_num;
  int32_t used;        // bytes used in the current block
  LinkMem own;         // the owner's own data
};

// The pool's state (counters change only under sga_spin).
extern pthread_mutex_t sga_spin;
extern SGALink free_sga_list;
extern int free_sga_num;   // free blocks
extern int curr_sga_num;   // blocks that belong to the pool
extern int setup_sga_num;  // blocks carved at boot
extern int sga_blk_size;
extern int sga_buff_len;   // usable bytes of a block
extern int max_sga_mlen;   // pieces this large or larger bypass the blocks
extern int max_sga_once;   // the most blocks one chain may hold
extern int peak_gmem;      // the most blocks any chain has held
extern int64_t last_fail_t;  // server time (s) the pool last ran dry

// Prepare a chain owned by the caller (both LinkMems under curr_mem()).
void init_sga_ctl(SGACtl *ctl);
void init_sga_mgr(int mib);
// A piece of len bytes, or null when the pool or the chain's quota is spent.
void *alloc_sga_mem(SGACtl *ctl, int len);
void reset_sga_mems(SGACtl *ctl);
void free_sga_mems(SGACtl *ctl);
void free_sga_blk(void *blk);
SGABlk *borrow_sga_blk();
void get_sga_mem_info(int *blocks, int *free_blocks, int *peak, int *block_size);
// The data behind a pool block's header.
inline char *sga_blk_data(SGABlk *blk) { return reinterpret_cast<char *>(blk) + sizeof(SGABlk); }
