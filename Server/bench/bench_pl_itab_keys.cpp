// Index-by tables in process: 1,000,000 VARCHAR keys stored, then every key
// looked up in a shuffled order, beside std::map<std::string, int> doing the
// same (goal: within 3x); and 1,000,000 INTEGER keys stored in ascending
// order (the append without a search) and looked up. Items: lookups (or
// stores) per second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>

#include "frame/memctx.h"
#include "pl/interp.h"
#include "pl/pls_itab.h"
#include "types/type_table.h"

namespace {

constexpr int kKeys = 1000000;

void setup_once() {
  static bool done = false;
  if (done) return;
  init_mem_mgr();
  init_dtype_tab();
  init_proc_env();
  done = true;
}

// The keys as 12-character texts in one block, and a shuffled probe order
// (plain malloc: the server's allocator takes no single blocks this large).
constexpr int kKeyLen = 10;
const char *key_text() {
  static char *k = [] {
    char *b = static_cast<char *>(std::malloc(static_cast<size_t>(kKeys) * (kKeyLen + 2)));
    for (int i = 0; i < kKeys; i++) std::snprintf(b + static_cast<size_t>(i) * (kKeyLen + 2), kKeyLen + 2, "key%07d", static_cast<int>((int64_t{i} * 7919) % kKeys));
    return b;
  }();
  return k;
}
inline const char *key_at(int i) { return key_text() + static_cast<size_t>(i) * (kKeyLen + 2); }

const int *probe_order() {
  static int *o = [] {
    int *v = static_cast<int *>(std::malloc(sizeof(int) * kKeys));
    for (int i = 0; i < kKeys; i++) v[i] = i;
    std::mt19937 g(42);
    std::shuffle(v, v + kKeys, g);
    return v;
  }();
  return o;
}

ZPVar str_cell(const char *s) {
  ZPVar v{};
  v.len = kKeyLen;
  v.flags = VAR_NOTNULL | VAR_BYPTR;
  v.val.ptr = const_cast<char *>(s);
  return v;
}
ZPVar int_cell(int32_t x) {
  ZPVar v{};
  v.len = 4;
  v.flags = VAR_NOTNULL;
  std::memcpy(v.val.bytes, &x, 4);
  return v;
}

void BM_ItabVarcharLookup(benchmark::State &state) {
  setup_once();
  const int *order = probe_order();
  PlsITab *t = make_pls_itab(TID_CHAR, false, TID_I4);
  for (int i = 0; i < kKeys; i++) {
    ZPVar key = str_cell(key_at(i)), val = int_cell(i);
    set_itab_member(t, &key, &val, 2);
  }
  int64_t sum = 0;
  for (auto _ : state) {
    for (int j = 0; j < kKeys; j++) {
      ZPVar key = str_cell(key_at(order[j])), out{};
      get_itab_member(t, &key, &out);
      int32_t x;
      std::memcpy(&x, out.val.bytes, 4);
      sum += x;
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kKeys);
  free_obj(reinterpret_cast<PlsObj *>(t));
}

void BM_StdMapLookup(benchmark::State &state) {
  const int *order = probe_order();
  std::map<std::string, int> m;
  for (int i = 0; i < kKeys; i++) m[std::string(key_at(i), kKeyLen)] = i;
  std::string probe(kKeyLen, ' ');
  int64_t sum = 0;
  for (auto _ : state) {
    for (int j = 0; j < kKeys; j++) {
      probe.assign(key_at(order[j]), kKeyLen);
      sum += m.find(probe)->second;
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kKeys);
}

void BM_ItabIntStoreAscending(benchmark::State &state) {
  setup_once();
  for (auto _ : state) {
    PlsITab *t = make_pls_itab(TID_I4, false, TID_I4);
    for (int i = 1; i <= kKeys; i++) {
      ZPVar key = int_cell(i), val = int_cell(i);
      set_itab_member(t, &key, &val, 2);
    }
    state.PauseTiming();
    free_obj(reinterpret_cast<PlsObj *>(t));
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}

BENCHMARK(BM_ItabVarcharLookup)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_StdMapLookup)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_ItabIntStoreAscending)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace
