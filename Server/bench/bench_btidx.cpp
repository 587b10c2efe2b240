// B-tree index partition: 1,000,000 random 8-byte keys through insert_btidx
// into one partition that starts as one let and splits into several, then
// 1,000,000 point lookups through pick_btlets and the one-key search of the
// let each names; std::multimap with the same comparator (the integer
// type's compare operation) on the same keys and positions, run side by
// side, is the anchor. Goals: inserts (splits included) within 8x of the
// anchor, lookups within 5x.
//
//   BM_BtidxInsert / BM_MultimapInsert       the inserts; counter lets
//   BM_BtidxLookup / BM_MultimapLookup       the point lookups
//   BM_BtletSplit                            one sys_split_btlet of a let
//                                            whose 8 MiB chunk is full
//
// The system lives in a temporary directory removed at exit: global and
// local system spaces, a data space of 8 MiB chunks (1024 blocks of 8 KiB)
// that grows as lets are added, a buffer pool that holds every let with
// the write-back and maintenance threads the server runs, the redo log, the
// lock tables and this node as the master of its store groups.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "catalog/index.h"
#include "catalog/table.h"
#include "frame/error.h"
#include "frame/logfile.h"
#include "frame/memctx.h"
#include "frame/params.h"
#include "frame/process.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "storage/btidx.h"
#include "storage/btlet.h"
#include "storage/buffer.h"
#include "storage/bufio.h"
#include "storage/bufmaint.h"
#include "storage/ctlfile.h"
#include "storage/datafile.h"
#include "storage/gstore.h"
#include "storage/gstore_ctl.h"
#include "storage/gstore_lookup.h"
#include "storage/gstore_ops.h"
#include "storage/mount.h"
#include "storage/record.h"
#include "storage/store.h"
#include "storage/tablespace.h"
#include "txn/deadlock.h"
#include "txn/glock.h"
#include "txn/lock.h"
#include "txn/transctl.h"
#include "txn/xlog.h"
#include "types/ttype.h"
#include "types/type_table.h"

namespace {

constexpr int kKeys = 1000000;
constexpr int kLookups = 1000000;
constexpr int64_t kMiB = 1024 * 1024;
constexpr uint64_t kLetKey = 0x10000004DULL;  // database 1, table 77

TypeCompareFn i8_cmp;

struct Cmp {
  bool operator()(int64_t a, int64_t b) const {
    return i8_cmp(reinterpret_cast<const char *>(&a), 8, reinterpret_cast<const char *>(&b), 8) < 0;
  }
};
using Anchor = std::multimap<int64_t, long long, Cmp>;

std::string g_dir;
std::vector<int64_t> keys;    // the inserted keys, in insert order
std::vector<int64_t> probes;  // lookup keys, each an inserted one
Tablespace *slots[SPACE_MAX];

void remove_dir() {
  if (!g_dir.empty()) {
    std::string cmd = "rm -rf '" + g_dir + "'";
    (void)!std::system(cmd.c_str());
  }
}

long long pos_of(int i) { return (1LL << 32) | (i + 1); }

// ---- the open index ------------------------------------------------------------
// The open index record's fields are read and written in setup_index only;
// the rest of the benchmark uses the values kept beside it.
constexpr int kDbId = 1;
constexpr int kTableId = 77;

struct BenchIndex {
  int id = 0;  // index id
  Table tab{};
  Field field{};
  uint16_t types[1] = {TID_I8};
  IdxParti partis[1] = {};
  Index x{};
};

// An open non-unique index over the INT8 column A of table T (database 1,
// table 77), one partition, one copy per let.
void setup_index(BenchIndex &b, int index_id) {
  b.id = index_id;
  b.field.name = const_cast<char *>("A");
  b.field.type = sys_dtypes[TID_I8];
  b.tab.field_num = 1;
  b.tab.fields = &b.field;
  b.tab.name = const_cast<char *>("T");
  b.x.db_id = kDbId;
  b.x.table_id = kTableId;
  b.x.index_id = static_cast<uint32_t>(index_id);
  b.x.index_name = const_cast<char *>("IDX_A");
  b.x.table = &b.tab;
  b.x.mem = curr_mem();
  b.x.key_types = b.types;
  b.x.key_num = 1;
  b.x.fields[0].field_no = 0;
  b.x.fields[0].type_id = TID_I8;
  b.x.valid = IDX_VALID;
  b.x.subparti_num = 1;
  b.x.copy_num = 1;
  b.x.partis = b.partis;
}

BenchIndex g_idx;    // the insert and lookup benchmarks (index 5)
BenchIndex g_split;  // the split benchmark (index 6)

Index *find_index(int db_id, int table_id, int index_id) {
  if (db_id != kDbId || table_id != kTableId) return nullptr;
  if (index_id == g_idx.id) return &g_idx.x;
  if (index_id == g_split.id) return &g_split.x;
  return nullptr;
}

// A new partition: a new head let gstore and its list loaded.
uint32_t new_partition(BenchIndex &b) {
  if (b.partis[0].lets) close_btidx_parti(&b.x, 0);
  uint32_t head = create_gstore(kLetKey, 1, 0, 0, 0);
  if (head == 0 || open_btidx_parti(&b.x, 0, head) != 1) std::abort();
  return head;
}

// ---- the system ----------------------------------------------------------------

void setup_env() {
  static std::once_flag once;
  std::call_once(once, [] {
    init_mem_mgr();
    char tmpl[] = "/tmp/zp_bench_btidx_XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    g_dir = tmpl;
    std::atexit(remove_dir);
    if (chdir(g_dir.c_str()) != 0 || mkdir("bin", 0770) != 0 || mkdir("SETUP", 0770) != 0) std::abort();
    init_err_mgr();
    std::memset(&g_ctl_var, 0, sizeof g_ctl_var);
    load_mount_info((g_dir + "/bin").c_str());
    if (!init_std_mounts()) std::abort();
    size_per_chunk = 8;
    g_chunk_bytes = 8 * kMiB;
    def_data_space_size = def_temp_space_size = def_undo_space_size = 2;
    def_file_step_size = 64;
    init_data_space_num = 4;
    init_temp_space_num = 2;
    init_undo_space_num = 2;
    // The redo of the inserts and of the split images (two 8 MiB lets per
    // split); pretend_checkpoint keeps the barrier away between runs.
    def_redo_file_size = 1024;
    catalog_write_through = 0;
    g_data_open_flags = 0;
    auto_extend_dfile = true;
    datafile_use_aio = false;
    set_blk_size(8192);
    all_spaces = slots;
    init_space_mgr();
    if (load_ctl()) std::abort();
    // Every let of a run and its retired copies fit; the write-back threads
    // and the maintenance thread run as in the server all the same.
    init_buff_mgr(768);
    init_buff_io();
    for (int i = 0; i < 2; i++) std::thread([] { wb_thd_daem(curr_thd()); }).detach();
    std::thread([] { buff_maint_daem(curr_thd()); }).detach();
    init_redo_mgr();
    create_redo_log();
    TFile gsys{"/CATA/GSYS1.SYS", -1, 16 * kMiB, 8 * kMiB};
    set_space_id_gen(1);
    create_tablespace("GSYS1", &gsys, 1, SPACE_GSYS);
    TFile lsys{"/CATA/LSYS1.SYS", -1, 16 * kMiB, 8 * kMiB};
    set_space_id_gen(LSYS_SPACE_ID);
    create_tablespace("LSYS1", &lsys, 1, SPACE_LSYS);
    TFile data{"/DATA/DATA1.DBF", -1, 256 * kMiB, 64 * kMiB};
    create_tablespace("DATA1", &data, 1, SPACE_DATA);
    init_stores();
    gstore_cache_reset();
    init_gstore_mgr();
    sys_init_gstores();
    init_spins();
    init_lock_mgr(65536);
    init_glock_mgr(8192);
    init_global_dead_lock_checker(8192);
    sys_state = 1;
    std::thread([] { glock_msg_handle_daem(curr_thd()); }).detach();
    thd_take_trans(curr_thd());
    init_dtype_tab();
    i8_cmp = sys_dtypes[TID_I8]->compare;
    setup_index(g_idx, 5);
    setup_index(g_split, 6);
    btidx_find_index = find_index;
    std::mt19937_64 rng(42);
    keys.resize(kKeys);
    for (auto &k : keys) k = static_cast<int64_t>(rng());
    probes.resize(kLookups);
    for (auto &p : probes) p = keys[rng() % kKeys];
  });
}

// Everything written so far counts as checkpointed, so the redo barrier
// never holds a run.
void pretend_checkpoint() {
  flush_redo_log(0);
  g_ctl_var.CHKPT_XPOS = static_cast<int64_t>(xlog_put_pos);
}

// The transaction's store locks are dropped every 1000 rows, as a statement
// boundary would.
void insert_all(Index *x) {
  Record *r = make_record(curr_mem(), 1);
  r->cols[0].len = 8;
  r->cols[0].flags = VAR_NOTNULL;
  TransCtl *t = curr_thd()->curr_trans;
  for (int i = 0; i < kKeys; i++) {
    std::memcpy(r->cols[0].val.bytes, &keys[static_cast<size_t>(i)], 8);
    insert_btidx(x, r, pos_of(i), false);
    if (i % 1000 == 999) free_trans_locks(t);
  }
  free_trans_locks(t);
}

bool g_filled = false;

void filled_index() {
  if (g_filled) return;
  pretend_checkpoint();
  new_partition(g_idx);
  insert_all(&g_idx.x);
  g_filled = true;
}

Anchor &filled_map() {
  static Anchor m;
  if (m.empty())
    for (int i = 0; i < kKeys; i++) m.emplace(keys[static_cast<size_t>(i)], pos_of(i));
  return m;
}

// ---- benchmarks -----------------------------------------------------------------

void BM_BtidxInsert(benchmark::State &st) {
  setup_env();
  for (auto _ : st) {
    st.PauseTiming();
    pretend_checkpoint();
    new_partition(g_idx);
    st.ResumeTiming();
    insert_all(&g_idx.x);
  }
  g_filled = true;
  st.counters["lets"] = g_idx.partis[0].let_num;
  st.SetItemsProcessed(st.iterations() * kKeys);
}

void BM_MultimapInsert(benchmark::State &st) {
  setup_env();
  for (auto _ : st) {
    Anchor m;
    for (int i = 0; i < kKeys; i++) m.emplace(keys[static_cast<size_t>(i)], pos_of(i));
    benchmark::DoNotOptimize(m.size());
  }
  st.SetItemsProcessed(st.iterations() * kKeys);
}

void BM_BtidxLookup(benchmark::State &st) {
  setup_env();
  filled_index();
  Index *x = &g_idx.x;
  Key *k = key_alloc(1);
  k->n = 1;
  KeyCol *c = key_col(k, 0);
  c->type = TID_I8;
  c->val.len = 8;
  c->val.flags = VAR_NOTNULL;
  XVector1K<long long> out;
  int64_t found = 0;
  for (auto _ : st) {
    for (int64_t p : probes) {
      std::memcpy(c->val.val.bytes, &p, 8);
      int n = 0;
      LetPair *lp = pick_btlets(x, 0, k, n, 0, true);
      for (int i = 0; i < n; i++) btlet_get_rowposs(get_store(lp[i].sto_no), k, 1, -1, out);
      if (lp) mc_free(lp);
      found += out.count;
      out.count = 0;
    }
  }
  out.clear();
  key_free(k);
  free_trans_locks(curr_thd()->curr_trans);
  if (found < static_cast<int64_t>(st.iterations()) * kLookups) std::abort();  // every probe was inserted
  st.SetItemsProcessed(st.iterations() * kLookups);
}

void BM_MultimapLookup(benchmark::State &st) {
  setup_env();
  Anchor &m = filled_map();
  int64_t found = 0;
  for (auto _ : st) {
    for (int64_t p : probes) {
      auto [a, b] = m.equal_range(p);
      for (; a != b; ++a) found += a->second != 0;
    }
  }
  if (found < static_cast<int64_t>(st.iterations()) * kLookups) std::abort();
  st.SetItemsProcessed(st.iterations() * kLookups);
}

// Each run: a new partition whose one let is filled through btlet_insert
// until its chunk is full (47), then the split of that let alone is timed.
void BM_BtletSplit(benchmark::State &st) {
  setup_env();
  BenchIndex &b = g_split;
  std::mt19937_64 rng(7);
  int64_t rows = 0;
  for (auto _ : st) {
    st.PauseTiming();
    pretend_checkpoint();
    uint32_t head = new_partition(b);
    uint16_t node;
    uint32_t sto, split;
    get_major_info(head, node, sto, split);
    Store *s = get_store(sto);
    int64_t n = 0;
    for (;; n++) {
      int64_t v = static_cast<int64_t>(rng());
      const char *vals[1] = {reinterpret_cast<const char *>(&v)};
      int lens[1] = {8};
      char *row = make_bt_lrow(static_cast<uint64_t>(pos_of(static_cast<int>(n))), 1, vals, lens);
      int rc = btlet_insert(s, row, b.types, 1);
      mc_free(row);
      if (rc == BT_FULL) break;
      if (rc != BT_OK) std::abort();
      if (n % 1000 == 999) free_trans_locks(curr_thd()->curr_trans);
    }
    free_trans_locks(curr_thd()->curr_trans);
    rows += n;
    st.ResumeTiming();
    sys_split_btlet(kDbId, kTableId, b.id, 0, head, head, split, 1, 1, b.types);
    st.PauseTiming();
    if (b.partis[0].let_num != 2) std::abort();
    free_trans_locks(curr_thd()->curr_trans);
    st.ResumeTiming();
  }
  st.counters["rows_per_let"] = static_cast<double>(rows) / static_cast<double>(st.iterations());
}

}  // namespace

BENCHMARK(BM_BtidxInsert)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MultimapInsert)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BtidxLookup)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MultimapLookup)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BtletSplit)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
