// Memory contexts: binned arena, linked arena, helpers, top memory and the
// shared block pool.
#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "frame/bigmem.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/memctx_cache.h"
#include "frame/sysvars.h"
#include "frame/thd.h"

namespace {

constexpr uint32_t KB64 = 64 * 1024;

BinChunk *chunk_of_user(void *p) { return reinterpret_cast<BinChunk *>(static_cast<char *>(p) - 16); }
uint32_t chunk_size(void *p) { return chunk_of_user(p)->size_flags & ~7u; }

int ring_len(const BinBlkHead *ring) {
  int n = 0;
  for (const BinBlkHead *h = ring->next; h != ring; h = h->next) ++n;
  return n;
}

// Walks every pool block and every bin and checks that headers, flags, bins
// and the byte count agree. Returns the number of chunks in use.
int check_arena(const BinMem *ctx) {
  int used = 0, free_chunks = 0;
  int64_t held = 0;
  for (const BinBlkHead *h = ctx->pool_blocks.next; h != &ctx->pool_blocks; h = h->next) {
    EXPECT_EQ(h->size, ctx->block_size);
    held += h->size;
    const char *base = reinterpret_cast<const char *>(h) + 24;
    uint32_t off = 0, prev = 0;
    while (off < h->size) {
      auto *c = reinterpret_cast<const BinChunk *>(base + off);
      uint32_t s = c->size_flags & ~7u;
      EXPECT_GE(s, 24u);
      EXPECT_EQ(s % 8, 0u);
      EXPECT_EQ((c->size_flags & 1) != 0, off != 0);
      if (off != 0) {
        EXPECT_EQ(c->prev_size, prev);
      }
      EXPECT_EQ((c->size_flags & 2) != 0, off + s < h->size);
      if (c->size_flags & 4)
        ++used;
      else
        ++free_chunks;
      prev = s;
      off += s;
      if (s == 0) break;
    }
    EXPECT_EQ(off, h->size);
  }
  for (const BinBlkHead *h = ctx->big_blocks.next; h != &ctx->big_blocks; h = h->next) {
    held += h->size;
    ++used;
  }
  EXPECT_EQ(held, ctx->bytes_held);
  int in_bins = 0;
  for (int i = 0; i < BIN_MEM_BINS; ++i) {
    const BinChunk *b = &ctx->bins[i];
    int k = 0;
    for (const BinChunk *c = b->next; c != b; c = c->next) {
      EXPECT_EQ(c->next->prev, c);
      EXPECT_EQ(c->size_flags & 4, 0u);
      if (i > 0) {
        EXPECT_EQ(bin_mem_bin_of(c->size_flags & ~7u), i);
      }
      ++k;
    }
    if (i == 0) {
      EXPECT_LE(k, 1);
    }
    in_bins += k;
  }
  EXPECT_EQ(in_bins, free_chunks);
  return used;
}

// Restores the parameters and the thread's error slot around each test.
class MemCtxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_task_ = max_task_mem;
    saved_once_ = max_malloc_once;
    max_task_mem = 0;
    curr_thd()->err_no = 0;
  }
  void TearDown() override {
    max_task_mem = saved_task_;
    max_malloc_once = saved_once_;
    curr_thd()->err_no = 0;
  }
  // Runs f and returns the number of the error it raised (0 when none).
  template <class F>
  static int raised(F f) {
    try {
      f();
    } catch (const ZPEx &e) {
      curr_thd()->err_no = 0;
      return e.number;
    }
    return 0;
  }
  int saved_task_ = 0;
  int saved_once_ = 0;
};

class BinMemTest : public MemCtxTest {
 protected:
  void SetUp() override {
    MemCtxTest::SetUp();
    init_bin_mem(&ctx_, KB64, false, nullptr, 101);
  }
  void TearDown() override {
    ctx_.head.clear(&ctx_.head);
    MemCtxTest::TearDown();
  }
  MemCtx *mc() { return &ctx_.head; }
  BinMem ctx_;
};

TEST(BinMemBins, SizeClassBoundaries) {
  struct {
    uint32_t size;
    int bin;
  } cases[] = {{24, 3},      {504, 63},     {511, 63},     {512, 64},     {2559, 95},
               {2560, 96},   {10751, 111},  {10752, 112},  {43519, 120},  {43520, 120},
               {65536, 121}, {174591, 124}, {174592, 124}, {698879, 126}, {698880, 126},
               {1u << 21, 126}};
  for (auto &c : cases) {
    EXPECT_EQ(bin_mem_bin_of(c.size), c.bin) << c.size;
  }
}

TEST_F(BinMemTest, HelpersZeroFirstWordAndRecordOwner) {
  void *p = mc_alloc(mc(), 0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(*static_cast<uint32_t *>(p), 0u);
  EXPECT_EQ(mc_owner(p), mc());
  EXPECT_EQ(chunk_size(p), 24u);
  // A reused chunk starts with 4 zero bytes again.
  void *q = mc_alloc(mc(), 100);
  std::memset(q, 0xFF, 100);
  mc_free(q);
  void *r = mc_alloc(mc(), 100);
  EXPECT_EQ(r, q);
  EXPECT_EQ(*static_cast<uint32_t *>(r), 0u);
  auto *z = static_cast<unsigned char *>(mc_alloc0(mc(), 300));
  for (int i = 0; i < 300; ++i) ASSERT_EQ(z[i], 0) << i;

  EXPECT_EQ(mc_strdup(mc(), nullptr), nullptr);
  char *s = mc_strdup(mc(), "abc");
  EXPECT_STREQ(s, "abc");
  mc_free(nullptr);
  mc_free(s);
  mc_free(z);
  mc_free(r);
  mc_free(p);
  EXPECT_EQ(check_arena(&ctx_), 0);
}

TEST_F(BinMemTest, BigBlockBoundary) {
  // Chunk size = n + 8 (owner) + 16, rounded up to 8.
  void *pool = mc_alloc(mc(), KB64 - 56);  // chunk size block - 32
  EXPECT_EQ(ring_len(&ctx_.big_blocks), 0);
  EXPECT_EQ(chunk_size(pool), KB64 - 32);
  void *big = mc_alloc(mc(), KB64 - 48);  // chunk size block - 24
  EXPECT_EQ(ring_len(&ctx_.big_blocks), 1);
  EXPECT_EQ(chunk_of_user(big)->prev_size, 1u);
  EXPECT_EQ(ctx_.bytes_held, int64_t(KB64) + (KB64 - 24));
  check_arena(&ctx_);

  // Resizing a big block to a few bytes keeps it big.
  void *small = mc_realloc(mc(), big, 8);
  EXPECT_EQ(chunk_of_user(small)->prev_size, 1u);
  EXPECT_EQ(ring_len(&ctx_.big_blocks), 1);
  EXPECT_EQ(ctx_.bytes_held, int64_t(KB64) + 32);
  mc_free(small);
  EXPECT_EQ(ring_len(&ctx_.big_blocks), 0);
  EXPECT_EQ(ctx_.bytes_held, int64_t(KB64));
  mc_free(pool);
  EXPECT_EQ(check_arena(&ctx_), 0);
}

// A zeroed request served by a block of its own takes the block zeroed from
// the parent (calloc over top memory): it must be all zeros even where the
// parent hands back memory a freed block dirtied, be accounted like any big
// block, and keep the task and single-allocation limits.
TEST_F(MemCtxTest, ZeroedBigBlocks) {
  constexpr size_t N = 3 * KB64;
  BinMem top_plain, top_locked, parent, child;
  init_bin_mem(&top_plain, KB64, false, nullptr, 101);
  init_bin_mem(&top_locked, KB64, true, nullptr, 101);
  init_bin_mem(&parent, 16 * KB64, false, nullptr, 101);
  init_bin_mem(&child, KB64, false, &parent.head, 101);
  for (BinMem *t : {&top_plain, &top_locked, &child}) {
    for (int round = 0; round < 3; ++round) {
      auto *dirty = static_cast<unsigned char *>(mc_alloc(&t->head, N));
      std::memset(dirty, 0xAB, N);
      mc_free(dirty);
      auto *z = static_cast<unsigned char *>(mc_alloc0(&t->head, N));
      for (size_t i = 0; i < N; ++i) ASSERT_EQ(z[i], 0) << i;
      EXPECT_EQ(mc_owner(z), &t->head);
      EXPECT_EQ(chunk_of_user(z)->prev_size, 1u);
      EXPECT_EQ(ring_len(&t->big_blocks), 1);
      EXPECT_EQ(t->bytes_held, static_cast<int64_t>(chunk_size(z)));
      mc_free(z);
      EXPECT_EQ(ring_len(&t->big_blocks), 0);
    }
    max_task_mem = 1;
    EXPECT_EQ(raised([&] { mc_free(mc_alloc0(&t->head, 2u << 20)); }), 1251);
    max_task_mem = 0;
    EXPECT_EQ(t->bytes_held, 0);
  }
  max_malloc_once = 64;
  EXPECT_EQ(raised([&] { mc_free(mc_alloc0(&top_plain.head, 65u << 20)); }), 569);
  EXPECT_EQ(top_plain.bytes_held, 0);
  child.head.clear(&child.head);
  EXPECT_EQ(check_arena(&parent), 0);
  for (BinMem *t : {&top_plain, &top_locked, &parent}) t->head.clear(&t->head);
}

// Backing a range's pages at once writes nothing: data already there stays
// and a fresh mapping still reads zeros. Exactly the whole pages inside the
// range become resident (where the kernel can populate); the partial pages
// at its ends are left alone.
TEST(BigMem, PopulateBacksWholePagesAndWritesNothing) {
  constexpr size_t PG = 4096, N = 3u << 20, PAGES = N / PG;
  auto *d = static_cast<unsigned char *>(std::malloc(N));
  ASSERT_NE(d, nullptr);
  for (size_t i = 0; i < N; ++i) d[i] = static_cast<unsigned char>(i * 7 + 3);
  big_populate(d + 100, N - 200);
  for (size_t i = 0; i < N; ++i) ASSERT_EQ(d[i], static_cast<unsigned char>(i * 7 + 3)) << i;
  std::free(d);

  auto *m = static_cast<unsigned char *>(big_map(N, false));
  // From 10 bytes into page 0 to 10 bytes into the last page but one: the
  // whole pages are 1 to PAGES - 3.
  big_populate(m + 10, N - 2 * PG);
  std::vector<unsigned char> res(PAGES);
  ASSERT_EQ(mincore(m, N, res.data()), 0);
  void *probe = big_map(PG, false);
  bool can = madvise(probe, PG, MADV_POPULATE_WRITE) == 0;
  big_unmap(probe, PG);
  if (can) {
    for (size_t i = 0; i < PAGES; ++i) EXPECT_EQ(res[i] & 1, i >= 1 && i <= PAGES - 3 ? 1 : 0) << i;
  }
  for (size_t i = 0; i < N; ++i) ASSERT_EQ(m[i], 0) << i;
  big_unmap(m, N);
}

TEST_F(BinMemTest, EmptiedSecondBlockIsReleasedFirstStays) {
  std::vector<void *> ps;
  while (ring_len(&ctx_.pool_blocks) < 2) ps.push_back(mc_alloc(mc(), 1000));
  EXPECT_EQ(ctx_.bytes_held, 2 * int64_t(KB64));
  // The last chunk is alone in the second block: freeing it releases the block.
  mc_free(ps.back());
  ps.pop_back();
  EXPECT_EQ(ring_len(&ctx_.pool_blocks), 1);
  EXPECT_EQ(ctx_.bytes_held, int64_t(KB64));
  for (void *p : ps) mc_free(p);
  EXPECT_EQ(ring_len(&ctx_.pool_blocks), 1);
  EXPECT_EQ(check_arena(&ctx_), 0);
  // The whole block is one free chunk again.
  const BinChunk *bin = &ctx_.bins[bin_mem_bin_of(KB64)];
  ASSERT_NE(bin->next, bin);
  EXPECT_EQ(bin->next->size_flags & ~7u, KB64);
}

TEST_F(BinMemTest, CorruptNeighbourRaises65AndChangesNothing) {
  struct {
    const char *what;
    int victim;  // which of a, b, c gets a bad header
    uint32_t delta;
  } cases[] = {{"follower's preceding size", 2, 8},
               {"predecessor's size", 0, 8},
               {"follower lost its preceding flag", 2, 0}};
  for (auto &cs : cases) {
    void *a = mc_alloc(mc(), 64);
    void *b = mc_alloc(mc(), 64);
    void *c = mc_alloc(mc(), 64);
    void *v[3] = {a, b, c};
    BinChunk *h = chunk_of_user(v[cs.victim]);
    BinChunk saved = *h;
    if (cs.victim == 2 && cs.delta == 0)
      h->size_flags &= ~1u;
    else if (cs.victim == 2)
      h->prev_size += cs.delta;
    else
      h->size_flags += cs.delta;
    BinMem snap;
    std::memcpy(&snap, &ctx_, sizeof snap);
    uint32_t hb = chunk_of_user(b)->size_flags;
    EXPECT_EQ(raised([&] { mc_free(b); }), 65) << cs.what;
    EXPECT_EQ(std::memcmp(&snap, &ctx_, sizeof snap), 0) << cs.what;
    EXPECT_EQ(chunk_of_user(b)->size_flags, hb);
    *h = saved;
    mc_free(b);
    mc_free(a);
    mc_free(c);
    EXPECT_EQ(check_arena(&ctx_), 0) << cs.what;
  }
}

TEST_F(BinMemTest, FreeingAChunkNotInUseRaises65) {
  void *a = mc_alloc(mc(), 64);
  void *b = mc_alloc(mc(), 64);
  void *c = mc_alloc(mc(), 64);
  void *raw = static_cast<char *>(b) - 8;
  mc()->free(mc(), raw);  // neighbours in use: nothing merges
  EXPECT_EQ(raised([&] { mc()->free(mc(), raw); }), 65);
  mc_free(a);
  mc_free(c);
  EXPECT_EQ(check_arena(&ctx_), 0);
}

TEST_F(BinMemTest, TaskLimit) {
  // 1 MiB held in one big block; the probe's chunk size is exactly 1 MiB, so
  // held + chunk reaches limit + 1 MiB.
  constexpr size_t MIB_REQ = (1u << 20) - 24;
  struct {
    int tag;
    int limit;
    int err_no;
    bool refused;
  } cases[] = {{101, 1, 0, true},  {110, 1, 0, true},  {100, 1, 0, false},
               {10, 1, 0, false},  {101, 0, 0, false}, {101, 1, 1251, false},
               {101, 2, 0, false}};
  for (auto &cs : cases) {
    BinMem t;
    init_bin_mem(&t, KB64, false, nullptr, cs.tag);
    max_task_mem = 0;
    void *held = mc_alloc(&t.head, MIB_REQ);
    ASSERT_EQ(t.bytes_held, 1 << 20);
    max_task_mem = cs.limit;
    // Just under the limit always passes.
    void *under = mc_alloc(&t.head, MIB_REQ - 8);
    mc_free(under);
    curr_thd()->err_no = cs.err_no;
    int e = raised([&] { mc_free(mc_alloc(&t.head, MIB_REQ)); });
    EXPECT_EQ(e, cs.refused ? 1251 : 0) << cs.tag << " " << cs.limit << " " << cs.err_no;
    // Also small requests and resizing are checked.
    curr_thd()->err_no = cs.err_no;
    void *x = mc_alloc(&t.head, 8);
    int e2 = raised([&] { x = mc_realloc(&t.head, x, MIB_REQ); });
    EXPECT_EQ(e2, cs.refused ? 1251 : 0);
    mc_free(x);
    curr_thd()->err_no = 0;
    max_task_mem = 0;
    EXPECT_EQ(t.bytes_held, (1 << 20) + KB64);
    mc_free(held);
    t.head.clear(&t.head);
  }
}

TEST_F(BinMemTest, ChildTakesParentTag) {
  BinMem *child = create_bin_mem(mc(), 4096, false, 0);
  EXPECT_EQ(child->head.tag, 101);
  EXPECT_EQ(child->head.parent, mc());
  destroy_mem_ctx(&child->head);
  BinMem top;
  init_bin_mem(&top, 4096, false, nullptr, -5);
  EXPECT_EQ(top.head.tag, 0);
  top.head.clear(&top.head);
}

TEST_F(BinMemTest, ReallocInPlaceAndMoving) {
  // Growing into a free predecessor moves the contents down.
  void *a = mc_alloc(mc(), 400);  // first chunk of the block
  char *b = static_cast<char *>(mc_alloc(mc(), 100));
  void *guard = mc_alloc(mc(), 16);
  for (int i = 0; i < 100; ++i) b[i] = char(i);
  mc_free(a);
  char *b2 = static_cast<char *>(mc_realloc(mc(), b, 300));
  EXPECT_EQ(b2, a);
  EXPECT_EQ(chunk_size(b2), 328u);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(b2[i], char(i));
  EXPECT_EQ(check_arena(&ctx_), 2);

  // Without a free predecessor the block moves elsewhere.
  char *b3 = static_cast<char *>(mc_realloc(mc(), b2, 5000));
  EXPECT_NE(b3, b2);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(b3[i], char(i));
  EXPECT_EQ(check_arena(&ctx_), 2);

  // Shrinking by less than 24 bytes keeps the chunk as it is.
  char *p = static_cast<char *>(mc_alloc(mc(), 200));
  uint32_t s = chunk_size(p);
  EXPECT_EQ(s, 224u);
  EXPECT_EQ(mc_realloc(mc(), p, 184), p);
  EXPECT_EQ(chunk_size(p), s);
  // Shrinking by more splits off a free tail.
  EXPECT_EQ(mc_realloc(mc(), p, 100), p);
  EXPECT_EQ(chunk_size(p), 128u);
  EXPECT_EQ(check_arena(&ctx_), 3);

  mc_free(b3);
  mc_free(guard);
  mc_free(p);
  EXPECT_EQ(check_arena(&ctx_), 0);

  void *n = mc_realloc(mc(), nullptr, 10);
  EXPECT_EQ(mc_owner(n), mc());
  mc_free(n);
}

TEST_F(BinMemTest, ResetGivesEverythingBack) {
  // A parent shows what the context takes and gives back.
  LinkMem parent;
  init_link_mem(&parent, false, nullptr);
  BinMem child;
  init_bin_mem(&child, 4096, false, &parent.head, 0);
  for (int i = 0; i < 50; ++i) mc_alloc(&child.head, 300);
  mc_alloc(&child.head, 10000);
  EXPECT_GT(child.bytes_held, 4096);
  EXPECT_NE(parent.ring.next, &parent.ring);
  child.head.reset(&child.head);
  EXPECT_EQ(parent.ring.next, &parent.ring);
  EXPECT_EQ(child.bytes_held, 0);
  EXPECT_EQ(check_arena(&child), 0);
  // Usable again after a reset.
  mc_free(mc_alloc(&child.head, 10));
  child.head.clear(&child.head);
  EXPECT_EQ(parent.ring.next, &parent.ring);
  parent.head.clear(&parent.head);
}

TEST_F(MemCtxTest, CreateWithoutParentRaises1442) {
  EXPECT_EQ(raised([] { create_bin_mem(nullptr, 4096, false, 102); }), 1442);
  EXPECT_EQ(raised([] { create_link_mem(nullptr, false); }), 1442);
}

TEST_F(MemCtxTest, TopMemoryLimitRaises569) {
  max_malloc_once = 64;
  EXPECT_EQ(raised([] { top_mem_free(top_mem_alloc((64u << 20) + 1)); }), 569);
  void *p = top_mem_alloc(16);
  EXPECT_EQ(raised([&] { p = top_mem_realloc(p, (64u << 20) + 1); }), 569);
  top_mem_free(p);
  // A context without parent passes the error on.
  BinMem t;
  init_bin_mem(&t, KB64, false, nullptr, 20);
  EXPECT_EQ(raised([&] { mc_alloc(&t.head, 65u << 20); }), 569);
  EXPECT_EQ(t.bytes_held, 0);
  t.head.clear(&t.head);
}

TEST_F(MemCtxTest, LinkMemPiecesComeFromParent) {
  BinMem parent;
  init_bin_mem(&parent, KB64, false, nullptr, 50);
  LinkMem *lm = create_link_mem(&parent.head, false);
  EXPECT_EQ(lm->head.tag, 0);
  void *z = mc_alloc(&lm->head, 0);
  EXPECT_EQ(*static_cast<uint32_t *>(z), 0u);
  std::vector<char *> ps;
  for (int i = 0; i < 20; ++i) {
    char *p = static_cast<char *>(mc_alloc(&lm->head, 100 + i));
    std::memset(p, i, 100 + i);
    ps.push_back(p);
  }
  mc_free(ps[3]);
  ps[3] = nullptr;
  ps[5] = static_cast<char *>(mc_realloc(&lm->head, ps[5], 5000));
  for (int i = 0; i < 20; ++i)
    if (ps[i]) {
      for (int j = 0; j < 100 + i; ++j) ASSERT_EQ(ps[i][j], char(i));
    }
  EXPECT_EQ(check_arena(&parent), 21);  // 20 pieces and the record
  lm->head.reset(&lm->head);
  EXPECT_EQ(check_arena(&parent), 1);
  destroy_mem_ctx(&lm->head);
  EXPECT_EQ(check_arena(&parent), 0);
  parent.head.clear(&parent.head);
}

TEST_F(MemCtxTest, GlobalContextsKeepTheirFirstBlock) {
  init_mem_mgr();
  init_mem_mgr();  // a second call changes nothing
  EXPECT_EQ(g_mem.head.tag, 10);
  EXPECT_EQ(cata_mem.head.tag, 11);
  EXPECT_EQ(g_mem.head.alloc, bin_mem_alloc_l);
  for (BinMem *m : {&g_mem, &cata_mem, &tran_mem[0], &tran_mem[3]}) {
    EXPECT_GE(ring_len(&m->pool_blocks), 1);
    EXPECT_EQ(m->block_size, 2u << 20);
  }
  EXPECT_EQ(tran_mem[2].head.tag, 12);
}

TEST_F(MemCtxTest, ThreadSafeContextUnderContention) {
  BinMem shared;
  init_bin_mem(&shared, KB64, true, nullptr, 30);
  auto work = [&](unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::pair<unsigned char *, size_t>> live;
    for (int i = 0; i < 20000; ++i) {
      if (live.size() < 64 && (live.empty() || rng() % 2)) {
        size_t n = rng() % 700;
        auto *p = static_cast<unsigned char *>(mc_alloc(&shared.head, n));
        std::memset(p, seed & 0xFF, n);
        live.push_back({p, n});
      } else {
        size_t k = rng() % live.size();
        for (size_t j = 4; j < live[k].second; ++j) ASSERT_EQ(live[k].first[j], seed & 0xFF);
        mc_free(live[k].first);
        live[k] = live.back();
        live.pop_back();
      }
    }
    for (auto &e : live) mc_free(e.first);
  };
  std::vector<std::thread> ts;
  for (unsigned i = 1; i <= 4; ++i) ts.emplace_back(work, i);
  for (auto &t : ts) t.join();
  EXPECT_EQ(check_arena(&shared), 0);
  shared.head.clear(&shared.head);
}

// Random allocations, resizes and frees with content patterns, checking the
// arena's structure as it goes; a reset gives every block back.
TEST_F(MemCtxTest, RandomizedStress) {
  LinkMem parent;
  init_link_mem(&parent, false, nullptr);
  for (uint32_t bs : {4096u, 65536u}) {
    BinMem ctx;
    init_bin_mem(&ctx, bs, false, &parent.head, 120);
    std::mt19937 rng(bs);
    struct Live {
      unsigned char *p;
      size_t n;
      unsigned char tag;
    };
    std::vector<Live> live;
    auto size = [&]() -> size_t {
      switch (rng() % 8) {
        case 0: return rng() % 4000;
        case 1: return rng() % (2 * bs);
        default: return rng() % 300;
      }
    };
    auto verify = [](const Live &l) {
      for (size_t j = 4; j < l.n; ++j)
        if (l.p[j] != l.tag) return false;
      return true;
    };
    for (int i = 0; i < 40000; ++i) {
      unsigned op = rng() % 10;
      if (live.empty() || op < 4) {
        Live l{nullptr, size(), static_cast<unsigned char>(rng())};
        l.p = static_cast<unsigned char *>(mc_alloc(&ctx.head, l.n));
        ASSERT_EQ(*reinterpret_cast<uint32_t *>(l.p), 0u);
        std::memset(l.p + 4, l.tag, l.n > 4 ? l.n - 4 : 0);
        live.push_back(l);
      } else if (op < 7) {
        size_t k = rng() % live.size();
        Live &l = live[k];
        ASSERT_TRUE(verify(l)) << i;
        size_t n = size();
        l.p = static_cast<unsigned char *>(mc_realloc(&ctx.head, l.p, n));
        ASSERT_EQ(mc_owner(l.p), &ctx.head);
        size_t keep = std::min(l.n, n);
        Live kept{l.p, keep, l.tag};
        ASSERT_TRUE(verify(kept)) << i;
        if (n > 4) std::memset(l.p + 4, l.tag, n - 4);
        l.n = n;
      } else {
        size_t k = rng() % live.size();
        ASSERT_TRUE(verify(live[k])) << i;
        mc_free(live[k].p);
        live[k] = live.back();
        live.pop_back();
      }
      if (i % 4000 == 0) {
        ASSERT_EQ(check_arena(&ctx), static_cast<int>(live.size()));
      }
    }
    for (auto &l : live) ASSERT_TRUE(verify(l));
    ASSERT_EQ(check_arena(&ctx), static_cast<int>(live.size()));
    // Free half, then reset the rest away.
    for (size_t k = 0; k < live.size(); k += 2) mc_free(live[k].p);
    check_arena(&ctx);
    ctx.head.reset(&ctx.head);
    EXPECT_EQ(parent.ring.next, &parent.ring);
    EXPECT_EQ(ctx.bytes_held, 0);
    ctx.head.clear(&ctx.head);
  }
  parent.head.clear(&parent.head);
}

// ---- the shared block pool ----------------------------------------------------------

class SgaTest : public MemCtxTest {
 protected:
  void SetUp() override {
    MemCtxTest::SetUp();
    saved_share_ = ena_share_sga;
    saved_hash_ = max_hash_mem;
    saved_block_ = block_size;
  }
  void TearDown() override {
    ena_share_sga = saved_share_;
    max_hash_mem = saved_hash_;
    block_size = saved_block_;
    MemCtxTest::TearDown();
  }
  void init_pool(bool share, int hash_mib) {
    ena_share_sga = share;
    max_hash_mem = hash_mib;
    init_sga_mgr(64);
  }
  static int cleanup_len() {
    ThdCleanup *r = &curr_thd()->cleanups;
    int n = 0;
    for (ThdCleanup *c = r->next; c != r; c = c->next) ++n;
    return n;
  }
  bool saved_share_ = false;
  int saved_hash_ = 0;
  int saved_block_ = 0;
};

TEST_F(SgaTest, PoolGeometry) {
  init_pool(false, 32);
  int blocks, free_blocks, peak, bsize;
  get_sga_mem_info(&blocks, &free_blocks, &peak, &bsize);
  EXPECT_EQ(blocks, 256);
  EXPECT_EQ(free_blocks, 256);
  EXPECT_EQ(bsize, 262144);
  EXPECT_EQ(sga_buff_len, 262104);
  EXPECT_EQ(max_sga_mlen, 174762);
  EXPECT_EQ(max_sga_once, 128);

  block_size = 8192;
  init_pool(true, 32);
  get_sga_mem_info(&blocks, &free_blocks, &peak, &bsize);
  EXPECT_EQ(blocks, 8192);
  EXPECT_EQ(bsize, 8192);
  EXPECT_EQ(sga_buff_len, 8152);
  EXPECT_EQ(max_sga_mlen, 5461);
  EXPECT_EQ(max_sga_once, 128 * 32);
}

TEST_F(SgaTest, BumpAllocationResetReuseAndFree) {
  init_pool(false, 32);
  SGACtl ctl;
  init_sga_ctl(&ctl);
  char *a = static_cast<char *>(alloc_sga_mem(&ctl, 5));
  char *b = static_cast<char *>(alloc_sga_mem(&ctl, 16));
  EXPECT_EQ(b, a + 8);
  EXPECT_EQ(a, sga_blk_data(ctl.curr));
  EXPECT_EQ(cleanup_len(), 1);
  // Fill three blocks and note them.
  std::vector<SGABlk *> first;
  first.push_back(ctl.curr);
  for (int i = 0; i < 200; ++i) {
    alloc_sga_mem(&ctl, 4000);
    if (ctl.curr != first.back()) first.push_back(ctl.curr);
  }
  ASSERT_EQ(first.size(), 4u);
  EXPECT_EQ(ctl.blk_num, 4);
  EXPECT_EQ(free_sga_num, 252);

  reset_sga_mems(&ctl);
  EXPECT_EQ(ctl.curr, first[0]);
  EXPECT_EQ(ctl.blk_num, 4);
  std::vector<SGABlk *> again{ctl.curr};
  for (int i = 0; i < 200; ++i) {
    alloc_sga_mem(&ctl, 4000);
    if (ctl.curr != again.back()) again.push_back(ctl.curr);
  }
  EXPECT_EQ(again, first);
  EXPECT_EQ(free_sga_num, 252);

  free_sga_mems(&ctl);
  EXPECT_EQ(free_sga_num, 256);
  EXPECT_EQ(ctl.blk_num, 0);
  EXPECT_EQ(ctl.curr, nullptr);
  EXPECT_EQ(cleanup_len(), 0);
  EXPECT_GE(peak_gmem, 4);
}

TEST_F(SgaTest, LargePiecesAndQuotas) {
  init_pool(false, 4);  // large pieces up to 2 MiB, at most 16 blocks
  SGACtl ctl;
  init_sga_ctl(&ctl);
  int ok = 0;
  while (alloc_sga_mem(&ctl, 174762)) ++ok;  // rounded to 174768
  EXPECT_EQ(ok, 11);
  EXPECT_EQ(ctl.blk_num, 0);
  reset_sga_mems(&ctl);
  EXPECT_EQ(ctl.large_bytes, 0);
  EXPECT_NE(alloc_sga_mem(&ctl, 174762), nullptr);

  int blocks = 0;
  while (alloc_sga_mem(&ctl, 100000)) blocks = ctl.blk_num;
  EXPECT_EQ(blocks, 16);
  EXPECT_EQ(free_sga_num, 256 - 16);
  free_sga_mems(&ctl);
  EXPECT_EQ(free_sga_num, 256);
}

TEST_F(SgaTest, ExhaustionCleanupRingAndBorrow) {
  init_pool(false, 128);  // quota 512 blocks, more than the pool
  SGACtl ctl;
  init_sga_ctl(&ctl);
  while (alloc_sga_mem(&ctl, 150000)) {
  }
  EXPECT_EQ(ctl.blk_num, 256);
  EXPECT_EQ(free_sga_num, 0);
  EXPECT_EQ(borrow_sga_blk(), nullptr);

  // The end of a request runs and unlinks what is left in the ring.
  ThdCleanup *r = &curr_thd()->cleanups;
  while (r->next != r) {
    ThdCleanup *c = r->next;
    c->prev->next = c->next;
    c->next->prev = c->prev;
    c->prev = c->next = c;
    c->cleanup(c);
  }
  EXPECT_EQ(free_sga_num, 256);

  // Borrowing needs more than 200 free blocks and 120 s since the last failure.
  last_fail_t = std::time(nullptr);
  EXPECT_EQ(borrow_sga_blk(), nullptr);
  last_fail_t -= 121;
  SGABlk *blk = borrow_sga_blk();
  ASSERT_NE(blk, nullptr);
  EXPECT_EQ(free_sga_num, 255);
  EXPECT_EQ(curr_sga_num, 255);
}

TEST_F(SgaTest, SharedPoolAsksTheBufferPoolWhenDry) {
  block_size = 8192;
  init_pool(true, 1024);
  SGACtl ctl;
  init_sga_ctl(&ctl);
  int64_t before = last_fail_t;
  while (alloc_sga_mem(&ctl, 5000)) {
  }
  EXPECT_EQ(ctl.blk_num, 8192);
  EXPECT_GT(last_fail_t, before);
  free_sga_mems(&ctl);
  EXPECT_EQ(free_sga_num, 8192);
}


#if defined(ZP_SANITIZE) && defined(__SANITIZE_ADDRESS__)
// In sanitizer builds the caller space of a free chunk is poisoned, except the
// bytes that hold the chunk's ring links.
TEST_F(BinMemTest, UseAfterFreeInsideArenaIsCaught) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto *p = static_cast<volatile char *>(mc_alloc(mc(), 100));
  void *keep = mc_alloc(mc(), 16);
  mc_free(const_cast<char *>(p));
  EXPECT_DEATH(p[40] = 1, "use-after-poison");
  p = static_cast<volatile char *>(mc_alloc(mc(), 100));  // usable again
  p[40] = 1;
  mc_free(const_cast<char *>(p));
  mc_free(keep);
}
#endif

}  // namespace

// ---- the cache of freed pool blocks -----------------------------------------

namespace {

constexpr int64_t kCachedRaw = int64_t{MC_CACHE_BLOCK} + 24;
constexpr int kCapBlocks = static_cast<int>(MC_CACHE_CAP / kCachedRaw);

// Resident set size of this process in bytes.
[[maybe_unused]] int64_t rss_bytes() {
  long pages = 0, resident = 0;
  FILE *f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return -1;
  if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = -1;
  std::fclose(f);
  return resident < 0 ? -1 : resident * sysconf(_SC_PAGESIZE);
}

// Fills ctx with chunks of 1000 bytes until it holds n pool blocks; returns
// the chunks and, in *blocks, the blocks' addresses.
std::vector<void *> fill_blocks(BinMem *ctx, int n, std::set<const void *> *blocks) {
  std::vector<void *> ps;
  ps.reserve(static_cast<size_t>(n) * 70);
  while (ring_len(&ctx->pool_blocks) < n) ps.push_back(mc_alloc(&ctx->head, 1000));
  // The block being filled when the count was reached holds the last chunk
  // only; it is a block like the others.
  if (blocks)
    for (const BinBlkHead *h = ctx->pool_blocks.next; h != &ctx->pool_blocks; h = h->next) blocks->insert(h);
  return ps;
}

// Blocks of 64 KiB arenas over top memory go to the cache up to its cap, come
// back from it before the C allocator is asked, and beyond the cap return to
// the C allocator; other block sizes and arenas with a parent pass it by.
TEST_F(MemCtxTest, PoolBlockCache) {
  struct Case {
    const char *name;
    int blocks;           // pool blocks the first arena fills
    uint32_t block_size;  // its block size
    bool with_parent;     // whether it takes its blocks from a parent context
    bool free_each;       // free every chunk first (blocks go back as they empty), then clear
    int64_t kept;         // blocks the cache takes
    int64_t released;     // blocks of the cached size it refuses
    int reuse;            // pool blocks a second 64 KiB arena then fills; all from the cache
  };
  const Case cases[] = {
      {"reuse after clear", 5, MC_CACHE_BLOCK, false, false, 5, 0, 5},
      {"reuse after each free", 5, MC_CACHE_BLOCK, false, true, 5, 0, 3},
      {"cap on clear", kCapBlocks + 20, MC_CACHE_BLOCK, false, false, kCapBlocks, 20, kCapBlocks},
      {"cap on each free", kCapBlocks + 20, MC_CACHE_BLOCK, false, true, kCapBlocks, 20, 0},
      {"other block size", 4, 2 * MC_CACHE_BLOCK, false, false, 0, 0, 0},
      {"arena with a parent", 4, MC_CACHE_BLOCK, true, false, 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    mem_cache_drain();
    MemCacheStats s0;
    mem_cache_stats(&s0);
    ASSERT_EQ(s0.held_bytes, 0);
    ASSERT_EQ(s0.held_blocks, 0);

    BinMem parent;
    init_bin_mem(&parent, 4 << 20, false, nullptr, 101);
    BinMem a;
    init_bin_mem(&a, c.block_size, false, c.with_parent ? &parent.head : nullptr, 101);
    std::set<const void *> first_blocks;
    std::vector<void *> ps = fill_blocks(&a, c.blocks, &first_blocks);
    if (c.free_each) {
      for (void *p : ps) mc_free(p);
      EXPECT_EQ(check_arena(&a), 0);
    }
    a.head.clear(&a.head);
    parent.head.clear(&parent.head);

    MemCacheStats s1;
    mem_cache_stats(&s1);
    EXPECT_EQ(s1.kept - s0.kept, c.kept);
    EXPECT_EQ(s1.released - s0.released, c.released);
    EXPECT_EQ(s1.held_blocks, c.kept);
    EXPECT_EQ(s1.held_bytes, c.kept * kCachedRaw);
    EXPECT_LE(s1.held_bytes, MC_CACHE_CAP);

    if (c.reuse > 0) {
      // A second arena takes the cached blocks back, the same blocks.
      BinMem b;
      init_bin_mem(&b, MC_CACHE_BLOCK, false, nullptr, 101);
      std::set<const void *> second_blocks;
      std::vector<void *> qs = fill_blocks(&b, c.reuse, &second_blocks);
      MemCacheStats s2;
      mem_cache_stats(&s2);
      EXPECT_EQ(s2.reused - s1.reused, c.reuse);
      EXPECT_EQ(s2.held_blocks, c.kept - c.reuse);
      for (const void *h : second_blocks) EXPECT_EQ(first_blocks.count(h), 1u);
      // The reused space is usable from end to end.
      for (void *q : qs) std::memset(q, 0x5a, 1000);
      EXPECT_EQ(check_arena(&b), static_cast<int>(qs.size()));
      b.head.clear(&b.head);
    }
  }
  mem_cache_drain();
  MemCacheStats s;
  mem_cache_stats(&s);
  EXPECT_EQ(s.held_bytes, 0);
}

// ---- the cache of freed large blocks -------------------------------------------

constexpr size_t MIB = size_t{1} << 20;

// The block header of a big block handed out by mc_alloc.
void *big_head_of(void *p) { return static_cast<char *>(p) - 40; }

long thread_faults() {
  rusage u;
  getrusage(RUSAGE_THREAD, &u);
  return u.ru_minflt + u.ru_majflt;
}

// A big block of an arena over top memory goes to the cache when freed if it
// is at least MC_BIG_CACHE_MIN and at most MC_BIG_CACHE_CAP bytes; a later
// request gets it back when it is no larger than the block and at least half
// of it. The reused block is accounted at the new request's size and usable
// from end to end.
TEST_F(MemCtxTest, BigBlockCacheKeepsAndReuses) {
  struct Case {
    const char *name;
    size_t first;   // the request freed into the cache
    size_t second;  // the request after it
    int kept;       // blocks the cache takes
    int released;   // blocks it refuses
    bool reused;    // the second request gets the first one's block
  };
  const Case cases[] = {
      {"same size", 8 * MIB, 8 * MIB, 1, 0, true},
      {"smaller, above half", 8 * MIB, 5 * MIB, 1, 0, true},
      {"below half", 16 * MIB, 7 * MIB, 1, 0, false},
      {"larger", 8 * MIB, 9 * MIB, 1, 0, false},
      {"below the minimum", MC_BIG_CACHE_MIN - 64 * 1024, MC_BIG_CACHE_MIN - 64 * 1024, 0, 0, false},
      {"beyond the cap", MC_BIG_CACHE_CAP + MIB, MC_BIG_CACHE_CAP + MIB, 0, 1, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    mem_cache_drain();
    MemCacheStats s0;
    mem_cache_stats(&s0);
    BinMem a;
    init_bin_mem(&a, KB64, false, nullptr, 101);
    void *p = mc_alloc(&a.head, c.first);
    std::memset(p, 0x11, c.first);
    mc_free(p);
    MemCacheStats s1;
    mem_cache_stats(&s1);
    EXPECT_EQ(s1.big_kept - s0.big_kept, c.kept);
    EXPECT_EQ(s1.big_released - s0.big_released, c.released);
    EXPECT_EQ(s1.big_held_blocks, c.kept);
    if (c.kept) {
      EXPECT_GE(s1.big_held_bytes, static_cast<int64_t>(c.first));
    } else {
      EXPECT_EQ(s1.big_held_bytes, 0);
    }

    auto *q = static_cast<unsigned char *>(mc_alloc(&a.head, c.second));
    // (A block the C allocator got back may come back at the same address.)
    if (c.reused) {
      EXPECT_EQ(q, p);
    }
    MemCacheStats s2;
    mem_cache_stats(&s2);
    EXPECT_EQ(s2.big_reused - s1.big_reused, c.reused ? 1 : 0);
    EXPECT_EQ(s2.big_held_blocks, c.kept - (c.reused ? 1 : 0));
    EXPECT_EQ(a.bytes_held, static_cast<int64_t>(chunk_size(q)));
    EXPECT_EQ(check_arena(&a), 1);
    std::memset(q, 0x22, c.second);
    EXPECT_EQ(q[0], 0x22);
    EXPECT_EQ(q[c.second - 1], 0x22);
    mc_free(q);
    EXPECT_EQ(a.bytes_held, 0);
    a.head.clear(&a.head);
  }
  mem_cache_drain();
}

// Beyond the cap the oldest blocks go back first: the blocks still cached
// are the newest, and the cache is full.
TEST_F(MemCtxTest, BigBlockCacheCapGivesBackTheOldest) {
  mem_cache_drain();
  constexpr int N = 20;
  constexpr size_t SZ = 8 * MIB;
  BinMem a;
  init_bin_mem(&a, KB64, false, nullptr, 101);
  std::vector<void *> ps;
  for (int i = 0; i < N; ++i) ps.push_back(mc_alloc(&a.head, SZ));
  // The blocks kept are the longest run of the newest that fits the cap.
  int held = 0;
  int64_t held_bytes = 0;
  for (int i = N - 1; i >= 0; --i) {
    auto u = static_cast<int64_t>(malloc_usable_size(big_head_of(ps[i])));
    if (held_bytes + u > static_cast<int64_t>(MC_BIG_CACHE_CAP)) break;
    held_bytes += u;
    held++;
  }
  ASSERT_LT(held, N);
  MemCacheStats s0;
  mem_cache_stats(&s0);
  for (void *p : ps) mc_free(p);  // oldest first
  MemCacheStats s1;
  mem_cache_stats(&s1);
  EXPECT_EQ(s1.big_held_blocks, held);
  EXPECT_EQ(s1.big_held_bytes, held_bytes);
  EXPECT_EQ(s1.big_kept - s0.big_kept, N);
  EXPECT_EQ(s1.big_released - s0.big_released, N - held);
  std::set<void *> newest(ps.end() - held, ps.end());
  std::vector<void *> qs;
  for (int i = 0; i < held; ++i) {
    qs.push_back(mc_alloc(&a.head, SZ));
    EXPECT_EQ(newest.count(qs.back()), 1u) << i;
  }
  for (void *q : qs) mc_free(q);
  a.head.clear(&a.head);
  mem_cache_drain();
  MemCacheStats s2;
  mem_cache_stats(&s2);
  EXPECT_EQ(s2.big_held_bytes, 0);
  EXPECT_EQ(s2.big_held_blocks, 0);
}

// A reused block is written through without page faults; once the kernel
// has reclaimed its pages (forced here), the cache still hands it out whole
// and its pages read zeros or what was there.
TEST_F(MemCtxTest, BigBlockCacheReuseFaultsNoPagesAndSurvivesReclaim) {
  mem_cache_drain();
  constexpr size_t SZ = 8 * MIB, PG = 4096, PAGES = SZ / PG;
  BinMem a;
  init_bin_mem(&a, KB64, false, nullptr, 101);
  auto *p = static_cast<unsigned char *>(mc_alloc(&a.head, SZ));
  std::memset(p, 0x33, SZ);
  mc_free(p);
  MemCacheStats s0;
  mem_cache_stats(&s0);
  ASSERT_EQ(s0.big_held_blocks, 1);

  long f0 = thread_faults();
  auto *q = static_cast<unsigned char *>(mc_alloc(&a.head, SZ));
  ASSERT_EQ(q, p);
  std::memset(q, 0x44, SZ);
  long f1 = thread_faults();
  EXPECT_LT(f1 - f0, static_cast<long>(PAGES / 8));
  mc_free(q);
  mem_cache_stats(&s0);
  ASSERT_EQ(s0.big_held_blocks, 1);

  // Reclaim what the kernel may take of the cached block.
  auto *h = static_cast<char *>(big_head_of(q));
  auto from = (reinterpret_cast<uintptr_t>(h) + PG - 1) & ~(PG - 1);
  auto to = (reinterpret_cast<uintptr_t>(h) + malloc_usable_size(h)) & ~(PG - 1);
  bool paged = madvise(reinterpret_cast<void *>(from), to - from, MADV_PAGEOUT) == 0;
  if (paged) {
    std::vector<unsigned char> res((to - from) / PG);
    ASSERT_EQ(mincore(reinterpret_cast<void *>(from), to - from, res.data()), 0);
    size_t resident = 0;
    for (unsigned char r : res) resident += r & 1;
    EXPECT_LT(resident, res.size() / 8);
  }
  auto *r = static_cast<unsigned char *>(mc_alloc(&a.head, SZ));
  ASSERT_EQ(r, p);
  for (size_t i = 0; i < SZ; i += PG / 2) ASSERT_TRUE(r[i] == 0 || r[i] == 0x44) << i;
  std::memset(r, 0x55, SZ);
  EXPECT_EQ(check_arena(&a), 1);
  mc_free(r);
  MemCacheStats s;
  mem_cache_stats(&s);
  EXPECT_EQ(s.big_held_blocks, 1);
  a.head.clear(&a.head);
  mem_cache_drain();
}

// The cache changes neither the single-allocation limit nor zeroing: a
// request over max_malloc_once raises 569 though a cached block would fit,
// and a zeroed request never gets a dirty cached block.
TEST_F(MemCtxTest, BigBlockCacheKeepsLimitAndZeroing) {
  mem_cache_drain();
  constexpr size_t SZ = 8 * MIB;
  BinMem a;
  init_bin_mem(&a, KB64, false, nullptr, 101);
  void *p = mc_alloc(&a.head, SZ);
  std::memset(p, 0xAB, SZ);
  mc_free(p);
  max_malloc_once = 6;
  EXPECT_EQ(raised([&] { mc_free(mc_alloc(&a.head, 7 * MIB)); }), 569);
  EXPECT_EQ(a.bytes_held, 0);
  max_malloc_once = saved_once_;
  auto *z = static_cast<unsigned char *>(mc_alloc0(&a.head, SZ));
  EXPECT_EQ(std::find_if(z, z + SZ, [](unsigned char b) { return b != 0; }), z + SZ);
  MemCacheStats s;
  mem_cache_stats(&s);
  EXPECT_EQ(s.big_held_blocks, 1);
  mc_free(z);
  a.head.clear(&a.head);
  mem_cache_drain();
}

#if !defined(ZP_SANITIZE)
// A large arena over top memory returns what lies beyond the cache's cap to
// the system when it is cleared (the sanitizer keeps freed memory back, so
// this is checked without it). A suite of its own, so that it runs in a
// process whose heap no other case has left fragmented.
TEST(MemCacheRss, LargeArenaReturnsMemoryBeyondTheCacheCap) {
  mem_cache_drain();
  const int64_t before = rss_bytes();
  ASSERT_GT(before, 0);
  const int n = 4 * kCapBlocks;  // four times the cap
  BinMem a;
  init_bin_mem(&a, MC_CACHE_BLOCK, false, nullptr, 101);
  std::vector<void *> ps = fill_blocks(&a, n, nullptr);
  for (void *p : ps) std::memset(p, 1, 1000);
  const int64_t full = rss_bytes();
  EXPECT_GE(full - before, 2 * MC_CACHE_CAP);
  a.head.clear(&a.head);
  const int64_t after = rss_bytes();
  // The cache keeps at most its cap; the rest went back.
  EXPECT_GE(full - after, (n - kCapBlocks) * kCachedRaw * 9 / 10);
  MemCacheStats s;
  mem_cache_stats(&s);
  EXPECT_EQ(s.held_blocks, kCapBlocks);
  mem_cache_drain();
}
#endif

}  // namespace
