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

// A ring head shaped like a chunk: {prev size, size and flags, prev, next}.
struct BinChunk {
  uint32_t prev_size;
  uint32_t size_flags;
  BinChunk *prev;  // valid only in free chunks
  BinChunk *next;
};

enum { BIN_MEM_BINS = 127 };

// The binned arena.
struct BinMem {
  MemCtx head;
  pthread_mutex_t mutex;
  uint32_t block_size;
  int32_t largest_bin;
  int64_t bytes_held;
  BinBlkHead pool_blocks;
  BinBlkHead big_blocks;
  BinChunk bins[BIN_MEM_BINS];
};

// The linked arena: a chain of separately allocated pieces freed at once.
struct LinkPiece {
  LinkPiece *prev;
  LinkPiece *next;
};

struct LinkMem {
  MemCtx head;
  pthread_mutex_t mutex;
  LinkPiece ring;
};

// ---- helpers through which all code allocates -------------------------------

[[noreturn]] void raise_mem_err(int n);

void *mc_alloc(MemCtx *ctx, size_t n);
void *mc_alloc0(MemCtx *ctx, size_t n);
void *mc_realloc(MemCtx *ctx, void *p, size_t n);
char *mc_strdup(MemCtx *ctx, const char *s);
void mc_free(void *p);

// The owning context of a block handed out by the helpers.
inline MemCtx *mc_owner(const void *p) {
  return *reinterpret_cast<MemCtx *const *>(static_cast<const char *>(p) - 8);
}

// The calling thread's current context (a field of its thread record).
MemCtx *curr_mem();

// ---- top memory: the C heap seen by contexts without a parent ---------------
void *top_mem_alloc(size_t n);
void *top_mem_realloc(void *p, size_t n);
void top_mem_free(void *p);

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
struct SGABlk {
  SGABlk *cb_prev;  // the taking thread's list of clean-up callbacks
  SGABlk *cb_next;
  void (*cleanup)(void *blk);
  SGABlk *prev;     // the chain of its SGACtl, or free_sga_list
  SGABlk *next;
};
static_assert(sizeof(SGABlk) == 40, "SGABlk header is 40 bytes");

struct SGACtl {
  SGABlk ring_;        // only prev/next are used as the ring head
  SGABlk *curr;
  LinkMem large;       // pieces too large for a block
  int64_t large_bytes;
  int32_t blk_num;
  int32_t used;
  LinkMem own;         // the owner's own data
};

void init_sga_ctl(SGACtl *ctl);
void init_sga_mgr(int mib);
void *alloc_sga_mem(SGACtl *ctl, int len);
void reset_sga_mems(SGACtl *ctl);
void free_sga_mems(SGACtl *ctl);
void free_sga_blk(void *blk);
SGABlk *borrow_sga_blk();
void get_sga_mem_info(int *blocks, int *free_blocks, int *peak, int *block_size);
