// B-tree let: 100,000 random inserts of 8-byte integer keys into one let,
// then 1,000,000 point searches and 100 range scans of 1,000 entries, each
// against std::multimap with the same comparator (the integer type's compare
// operation) on the same keys, run side by side as the anchor.
//
// The let lives in a new system made in a temporary directory: a local
// system space, a data space of 8 MiB chunks (1024 blocks of 8 KiB per let),
// the buffer pool, the redo log (the inserts write their redo) and the lock
// table.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "frame/error.h"
#include "frame/logfile.h"
#include "frame/memctx.h"
#include "frame/params.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "storage/btlet.h"
#include "storage/buffer.h"
#include "storage/bufio.h"
#include "storage/ctlfile.h"
#include "storage/datafile.h"
#include "storage/mount.h"
#include "storage/store.h"
#include "storage/tablespace.h"
#include "txn/lock.h"
#include "txn/transctl.h"
#include "txn/xlog.h"
#include "types/ttype.h"
#include "types/type_table.h"

namespace {

constexpr int kInserts = 100000;
constexpr int kSearches = 1000000;
constexpr int kScans = 100;
constexpr int kScanLen = 1000;
const uint16_t kI8[1] = {TID_I8};

// Null until env() has loaded the type table, so nothing may compare through Cmp before env() has
// run.
TypeCompareFn i8_cmp;
// create_store gets this number directly, so it has to match the id that DATA1 receives in env().
// Creating another tablespace between LSYS1 and DATA1 could shift that id.
constexpr int kDataSpace = 259;  // the data space made after the local system space

// Turns the type's three-way compare into the strict less-than that std::multimap needs. The map
// then pays for the same indirect compare call as the let.
struct Cmp {
  bool operator()(int64_t a, int64_t b) const {
    return i8_cmp(reinterpret_cast<const char *>(&a), 8, reinterpret_cast<const char *>(&b), 8) < 0;
  }
};

// Insert order matters: keys[i] is stored with row position i + 1, both in the let and in the map.
std::vector<int64_t> keys;
std::vector<int64_t> probes;
std::vector<int64_t> sorted_keys;
Tablespace *slots[SPACE_MAX];

// Builds the system and the key sets once per process. Each benchmark calls it first, so they
// share one data space and the same keys, whichever of them runs first.
void env() {
  static std::once_flag once;
  std::call_once(once, [] {
    init_mem_mgr();
    char tmpl[] = "/tmp/zp_bench_btlet_XXXXXX";
    if (!mkdtemp(tmpl) || chdir(tmpl) != 0) std::abort();
    mkdir("bin", 0770);
    mkdir("SETUP", 0770);
    init_err_mgr();
    std::string bin = std::string(tmpl) + "/bin";
    load_mount_info(bin.c_str());
    if (!init_std_mounts()) std::abort();
    size_per_chunk = 8;
    // The same chunk size as size_per_chunk, here in bytes; change the two together.
    g_chunk_bytes = 8LL << 20;
    def_data_space_size = def_temp_space_size = def_undo_space_size = 2;
    def_file_step_size = 8;
    init_data_space_num = 4;
    init_temp_space_num = 2;
    init_undo_space_num = 2;
    def_redo_file_size = 256;
    auto_extend_dfile = false;
    datafile_use_aio = false;
    set_blk_size(8192);
    all_spaces = slots;
    init_space_mgr();
    if (load_ctl()) std::abort();
    init_buff_mgr(256);
    init_buff_io();
    for (int i = 0; i < 2; i++) std::thread([] { wb_thd_daem(curr_thd()); }).detach();
    init_redo_mgr();
    create_redo_log();
    TFile lsys{"/CATA/LSYS1.SYS", -1, 8LL << 20, 8LL << 20};
    set_space_id_gen(LSYS_SPACE_ID);
    create_tablespace("LSYS1", &lsys, 1, SPACE_LSYS);
    // 128 MiB is 16 chunks of 8 MiB, and files do not extend here, so every let made during the
    // run has to fit in this space.
    TFile data{"/DATA/DATA1.DBF", -1, 128LL << 20, 8LL << 20};
    create_tablespace("DATA1", &data, 1, SPACE_DATA);
    init_stores();
    init_spins();
    init_lock_mgr(8192);
    thd_take_trans(curr_thd());
    init_dtype_tab();
    i8_cmp = sys_dtypes[TID_I8]->compare;
    std::mt19937_64 rng(42);
    // The shift clears the top bit, so every key is non-negative as int64_t. The fixed seed gives
    // the same keys on every run.
    for (int i = 0; i < kInserts; i++) keys.push_back(static_cast<int64_t>(rng() >> 1));
    // Probes are drawn from the inserted keys, so each search must find at least one row.
    for (int i = 0; i < kSearches; i++) probes.push_back(keys[rng() % kInserts]);
    sorted_keys = keys;
    std::sort(sorted_keys.begin(), sorted_keys.end());
  });
}

// Builds the index rows ahead of time, so that making them is not counted in the insert timing.
// Each row is copied into its own vector and the original is freed at once.
std::vector<std::vector<char>> rows() {
  std::vector<std::vector<char>> out;
  for (int i = 0; i < kInserts; i++) {
    const char *v[1] = {reinterpret_cast<const char *>(&keys[static_cast<size_t>(i)])};
    int l[1] = {8};
    char *r = make_bt_lrow(static_cast<uint64_t>(i + 1), 1, v, l);
    out.emplace_back(r, r + irow_len(r, BT_LHDR));
    mc_free(r);
  }
  return out;
}

// One let holding all keys, filled on first use and shared by the point and range benchmarks. They
// call it before their timed loops; env() must have run already.
Store *filled_let() {
  static Store *s = nullptr;
  if (!s) {
    s = create_store(7, 0, 1, 0, 0, 0, kDataSpace);
    btlet_init_root_page(s, true, false);
    for (auto &r : rows())
      if (btlet_insert(s, r.data(), kI8, 1) != 0) std::abort();
  }
  return s;
}

std::multimap<int64_t, uint64_t, Cmp> &filled_map() {
  static std::multimap<int64_t, uint64_t, Cmp> m;
  if (m.empty())
    for (int i = 0; i < kInserts; i++) m.emplace(keys[static_cast<size_t>(i)], static_cast<uint64_t>(i + 1));
  return m;
}

void BM_BtletInsert(benchmark::State &st) {
  env();
  auto rs = rows();
  for (auto _ : st) {
    st.PauseTiming();
    // Every iteration fills a new let, made while the clock is paused. Earlier lets are not
    // dropped, so each iteration uses up more of the data space.
    Store *s = create_store(7, 0, 1, 0, 0, 0, kDataSpace);
    btlet_init_root_page(s, true, false);
    st.ResumeTiming();
    for (auto &r : rs)
      if (btlet_insert(s, r.data(), kI8, 1) != 0) std::abort();
  }
  st.SetItemsProcessed(st.iterations() * kInserts);
}

void BM_MultimapInsert(benchmark::State &st) {
  env();
  for (auto _ : st) {
    std::multimap<int64_t, uint64_t, Cmp> m;
    for (int i = 0; i < kInserts; i++) m.emplace(keys[static_cast<size_t>(i)], static_cast<uint64_t>(i + 1));
    benchmark::DoNotOptimize(m.size());
  }
  st.SetItemsProcessed(st.iterations() * kInserts);
}

void BM_BtletPointSearch(benchmark::State &st) {
  env();
  Store *s = filled_let();
  // One key object serves all probes; only its value changes inside the loop.
  Key *k = key_alloc(1);
  KeyCol *c = key_col(k, 0);
  c->type = TID_I8;
  c->val.len = 8;
  c->val.flags = VAR_NOTNULL;
  XVector1K<long long> out;
  int64_t found = 0;
  for (auto _ : st) {
    for (int64_t p : probes) {
      c->val.val.i8 = p;
      btlet_get_rowposs(s, k, 1, -2LL, out);
      found += out.count;
      // Empties the result for the next probe; otherwise these rows would be counted again.
      out.count = 0;
    }
  }
  // Two iterations must find at least 2,000,000 rows. More is allowed, because a duplicate key
  // returns several positions.
  if (found < static_cast<int64_t>(st.iterations()) * kSearches) std::abort();
  out.clear();
  key_free(k);
  st.SetItemsProcessed(st.iterations() * kSearches);
}

void BM_MultimapPointSearch(benchmark::State &st) {
  env();
  auto &m = filled_map();
  int64_t found = 0;
  for (auto _ : st) {
    for (int64_t p : probes) {
      auto [a, b] = m.equal_range(p);
      for (; a != b; ++a) found += 1;
    }
  }
  benchmark::DoNotOptimize(found);
  st.SetItemsProcessed(st.iterations() * kSearches);
}

void BM_BtletRangeScan(benchmark::State &st) {
  env();
  Store *s = filled_let();
  Key *lo = key_alloc(1), *hi = key_alloc(1);
  for (Key *k : {lo, hi}) {
    key_col(k, 0)->type = TID_I8;
    key_col(k, 0)->val.len = 8;
    key_col(k, 0)->val.flags = VAR_NOTNULL;
  }
  XVector1K<long long> out;
  // The same seed as in the multimap scan, so both sides draw the same sequence of start
  // positions.
  std::mt19937 rng(7);
  int64_t got = 0;
  for (auto _ : st) {
    for (int i = 0; i < kScans; i++) {
      // The start is at most 98,999, so the last index of a scan is at most 98,999 + 999 = 99,998,
      // inside the 100,000 sorted keys.
      size_t at = rng() % (kInserts - kScanLen);
      key_col(lo, 0)->val.val.i8 = sorted_keys[at];
      key_col(hi, 0)->val.val.i8 = sorted_keys[at + kScanLen - 1];
      btlet_get_rowposs(s, lo, hi, 1, nullptr, out);
      got += out.count;
      out.count = 0;
    }
  }
  // Both bounds are inclusive, so a scan yields at least 1,000 entries; keys equal to a bound can
  // add more.
  if (got < static_cast<int64_t>(st.iterations()) * kScans * kScanLen) std::abort();
  out.clear();
  key_free(lo);
  key_free(hi);
  st.SetItemsProcessed(st.iterations() * kScans * kScanLen);
}

void BM_MultimapRangeScan(benchmark::State &st) {
  env();
  auto &m = filled_map();
  std::mt19937 rng(7);
  int64_t got = 0;
  for (auto _ : st) {
    for (int i = 0; i < kScans; i++) {
      size_t at = rng() % (kInserts - kScanLen);
      // lower_bound and upper_bound together cover both end keys, matching the inclusive range of
      // the let scan.
      auto a = m.lower_bound(sorted_keys[at]);
      auto b = m.upper_bound(sorted_keys[at + kScanLen - 1]);
      // Positions start at 1, so the test counts every entry while forcing its value to be read.
      for (; a != b; ++a) got += static_cast<int64_t>(a->second != 0);
    }
  }
  benchmark::DoNotOptimize(got);
  st.SetItemsProcessed(st.iterations() * kScans * kScanLen);
}

}  // namespace

// The count is fixed because every iteration consumes a new let; raising it needs a larger data
// file in env().
BENCHMARK(BM_BtletInsert)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MultimapInsert)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BtletPointSearch)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MultimapPointSearch)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BtletRangeScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MultimapRangeScan)->Unit(benchmark::kMillisecond);
