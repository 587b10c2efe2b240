// The two small hash tables against std::unordered_map / unordered_set:
// insert and find of integer keys and of short byte values.
//
// Each iteration builds a table of N entries in a fresh child context
// (destroyed afterwards), so the context does not grow across iterations.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "frame/containers.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "types/val_hash.h"

namespace {

// Value type of the unordered_map runs. Only flag is written and read; key and slot just give each
// map node its bulk.
struct Payload {
  int32_t key;
  int8_t flag;
  void *slot;
};

// A scratch context made current for one iteration.
struct Scratch {
  Thd *thd;
  MemCtx *saved;
  BinMem *ctx;
  // The members are initialised in the order they are declared, so thd has to stay above saved,
  // which reads the current context through it. The new context is a child of saved and takes its
  // place until the destructor runs.
  Scratch() : thd(curr_thd()), saved(thd->curr_mem) {
    ctx = create_bin_mem(saved, 64 * 1024, false, 102);
    thd->curr_mem = &ctx->head;
  }
  ~Scratch() {
    // The old context becomes current again before the child is destroyed, so curr_mem never
    // points at a destroyed context.
    thd->curr_mem = saved;
    destroy_mem_ctx(&ctx->head);
  }
};

// Spreads 0..n-1 over 44 bits by a wrapping unsigned multiply; the shift is done before the cast,
// so no key is negative. For example i = 0 gives 0 and i = 1 gives 0x9E3779B97F4.
std::vector<int64_t> int_keys(int n) {
  std::vector<int64_t> k(n);
  for (int i = 0; i < n; i++) k[i] = (int64_t)((uint64_t)i * 0x9E3779B97F4A7C15ull >> 20);
  return k;
}

std::vector<std::string> byte_keys(int n) {
  std::vector<std::string> k(n);
  char buf[16];
  for (int i = 0; i < n; i++) {
    // Seven zero-padded digits keep each key at 8 bytes for i up to 9,999,999: i = 42 gives
    // "k0000042". With the terminator that takes 9 of the 16 bytes.
    std::snprintf(buf, sizeof buf, "k%07d", i);  // 8 bytes
    k[i] = buf;
  }
  return k;
}

// Copies the bytes into the value itself, so the result does not depend on p afterwards and needs
// no release. The len must fit in val.bytes; both callers pass 8-byte keys.
ZPVar inline_var(const void *p, uint32_t len) {
  ZPVar v{};
  v.len = len;
  v.flags = VAR_NOTNULL;
  std::memcpy(v.val.bytes, p, len);
  return v;
}

// ---- HashTable vs unordered_set ---------------------------------------------

void BM_HashTable_Int(benchmark::State &st) {
  int n = (int)st.range(0);
  auto keys = int_keys(n);
  std::vector<ZPVar> vars;
  // The values are prepared before the timed loop, so the conversion does not count against the
  // table.
  for (int64_t k : keys) vars.push_back(inline_var(&k, 8));
  for (auto _ : st) {
    Scratch s;
    HashTable *t = create_hash_table(n);
    int added = 0, found = 0;
    for (const ZPVar &v : vars) added += add_hash_item(t, &v);
    // The same call serves as the lookup: an item already present is reported as not added, so the
    // negation counts the hits.
    for (const ZPVar &v : vars) found += !add_hash_item(t, &v);  // finds
    benchmark::DoNotOptimize(added + found);
    delete_hash_table(t);
  }
  st.SetItemsProcessed(st.iterations() * 2 * n);
}

void BM_StdSet_Int(benchmark::State &st) {
  int n = (int)st.range(0);
  auto keys = int_keys(n);
  for (auto _ : st) {
    std::unordered_set<int64_t> t;
    // Room for n entries up front, as create_hash_table(n) is given on the other side.
    t.reserve(n);
    int added = 0, found = 0;
    for (int64_t k : keys) added += t.insert(k).second;
    for (int64_t k : keys) found += t.count(k) != 0;
    benchmark::DoNotOptimize(added + found);
  }
  st.SetItemsProcessed(st.iterations() * 2 * n);
}

void BM_HashTable_Bytes(benchmark::State &st) {
  int n = (int)st.range(0);
  auto keys = byte_keys(n);
  std::vector<ZPVar> vars;
  for (const std::string &k : keys) vars.push_back(inline_var(k.data(), (uint32_t)k.size()));
  for (auto _ : st) {
    Scratch s;
    HashTable *t = create_hash_table(n);
    int added = 0, found = 0;
    for (const ZPVar &v : vars) added += add_hash_item(t, &v);
    for (const ZPVar &v : vars) found += !add_hash_item(t, &v);
    benchmark::DoNotOptimize(added + found);
    delete_hash_table(t);
  }
  st.SetItemsProcessed(st.iterations() * 2 * n);
}

void BM_StdSet_Bytes(benchmark::State &st) {
  int n = (int)st.range(0);
  auto keys = byte_keys(n);
  for (auto _ : st) {
    std::unordered_set<std::string> t;
    t.reserve(n);
    int added = 0, found = 0;
    for (const std::string &k : keys) added += t.insert(k).second;
    for (const std::string &k : keys) found += t.count(k) != 0;
    benchmark::DoNotOptimize(added + found);
  }
  st.SetItemsProcessed(st.iterations() * 2 * n);
}

// ---- SeqHashTable vs unordered_map ------------------------------------------

void BM_SeqHashTable_Int(benchmark::State &st) {
  // The bucket count is an argument of its own, so chain length can be varied: 1024 entries in 16
  // buckets average 64 per bucket.
  int n = (int)st.range(0), buckets = (int)st.range(1);
  auto keys = int_keys(n);
  for (auto _ : st) {
    Scratch s;
    MemCtx *ctx = curr_mem();
    SeqHashTable *t = create_seq_hash_table(ctx, buckets);
    for (int64_t k : keys) search_seq_hash_item(ctx, t, (int32_t)k)->flag = 1;  // inserts
    int found = 0;
    // Keys are cut to their low 32 bits in both passes. Should two keys become equal, they share
    // an entry, and each lookup still adds 1.
    for (int64_t k : keys) found += search_seq_hash_item(ctx, t, (int32_t)k)->flag;
    benchmark::DoNotOptimize(found);
    delete_seq_hash_table(t);
  }
  st.SetItemsProcessed(st.iterations() * 2 * n);
}

void BM_StdMap_Int(benchmark::State &st) {
  int n = (int)st.range(0);
  auto keys = int_keys(n);
  for (auto _ : st) {
    std::unordered_map<int32_t, Payload> t;
    for (int64_t k : keys) t[(int32_t)k].flag = 1;
    int found = 0;
    // The iterator can be used without a test against end() because the loop above has inserted
    // each of these keys.
    for (int64_t k : keys) found += t.find((int32_t)k)->second.flag;
    benchmark::DoNotOptimize(found);
  }
  st.SetItemsProcessed(st.iterations() * 2 * n);
}

}  // namespace

BENCHMARK(BM_HashTable_Int)->Arg(1024)->Arg(65536);
BENCHMARK(BM_StdSet_Int)->Arg(1024)->Arg(65536);
BENCHMARK(BM_HashTable_Bytes)->Arg(1024)->Arg(65536);
BENCHMARK(BM_StdSet_Bytes)->Arg(1024)->Arg(65536);
// Sessions make their sequence table with 16 buckets; n buckets for scale.
BENCHMARK(BM_SeqHashTable_Int)->Args({16, 16})->Args({1024, 16})->Args({1024, 1024})->Args({65536, 65536});
// One run per distinct entry count; both 1024-entry runs of SeqHashTable compare with the single
// one here.
BENCHMARK(BM_StdMap_Int)->Arg(16)->Arg(1024)->Arg(65536);
