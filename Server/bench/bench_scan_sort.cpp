// The external sort and the sequential store scan, each against its anchor
// run side by side:
//
//   BM_SortInMemory / BM_StdSortAnchor     1M row items ordered by do_sort
//     against std::sort over pointers to the same items with the same
//     comparator; only the sorting is timed. Goal: within 1.5x.
//   BM_SortSpilled / BM_VFileAnchor        512 MiB of 100-byte data items
//     (run-file bytes: length prefixes included) added, sorted through runs
//     of the sort's memory share and their pairwise merge, and read back in
//     order, against writing the same records once through a VFile and
//     reading them back once. Goal: within 4x; bytes_per_second is the
//     MB/s, counters runs and passes the runs written and merge passes.
//   BM_SeqScanKeepBlock / BM_BlockLoopAnchor   a keep-block USeqScan over
//     1M committed rows (id, 10 id) in stores of 8 MiB chunks, publishing
//     column id as its one target, against a plain loop over copies of the
//     same block images that reads column id of every live row. Goal:
//     within 3x.
//
// ZP_BENCH_SORT_MIB sets the spilled sort's size in MiB (512 by default).
// The system lives in a temporary directory removed at exit, set up as the
// server's defaults have it: 8 MiB chunks of 8 KiB blocks, a 128 MiB
// temporary-file pool with its write-back thread, a 128 MiB shared memory
// area with a 32 MiB share per sort, and a data pool with write-back.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "executor/scan.h"
#include "executor/uscan.h"
#include "frame/error.h"
#include "frame/logfile.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/params.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "storage/block.h"
#include "storage/buffer.h"
#include "storage/bufio.h"
#include "storage/bufmaint.h"
#include "storage/ctlfile.h"
#include "storage/datafile.h"
#include "storage/expr_iface.h"
#include "storage/heap_change.h"
#include "storage/heap_row.h"
#include "storage/lbuff.h"
#include "storage/mount.h"
#include "storage/ov_store.h"
#include "storage/record.h"
#include "storage/row_image.h"
#include "storage/sort.h"
#include "storage/spill.h"
#include "storage/srow.h"
#include "storage/store.h"
#include "storage/tablespace.h"
#include "storage/tmp_gstore.h"
#include "storage/tmp_store.h"
#include "txn/lock.h"
#include "txn/trans_model.h"
#include "txn/transctl.h"
#include "txn/undo_log.h"
#include "txn/undo_maint.h"
#include "txn/undo_space.h"
#include "txn/xlog.h"

namespace {

constexpr int N = 1 << 20;
constexpr int kScanRows = 1000000;
constexpr int64_t kMiB = 1024 * 1024;
constexpr int kItemLen = 100;  // spilled sort items: 8-byte key, 92 bytes of filler

std::string g_dir;
int g_data_space = 0;

void remove_dir() {
  if (!g_dir.empty()) {
    std::string cmd = "rm -rf '" + g_dir + "'";
    (void)!std::system(cmd.c_str());
  }
}

int64_t sort_bytes() {
  const char *e = std::getenv("ZP_BENCH_SORT_MIB");
  int64_t m = e ? std::atoll(e) : 0;
  return (m > 0 ? m : 512) * kMiB;
}

// Items of the spilled sort: enough for sort_bytes() of run-file records.
int64_t sort_items() { return sort_bytes() / (2 + kItemLen); }

// A new system in a temporary directory: mounts, control file, data pool
// with write-back, redo log, undo spaces, the local system space, a data
// space, two temporary spaces sized for the spilled sort's two run files,
// the temporary-file pool with its thread, the shared memory area, locks
// and transactions.
void setup_env() {
  static std::once_flag once;
  std::call_once(once, [] {
    init_mem_mgr();
    char tmpl[] = "/tmp/zp_bench_scan_sort_XXXXXX";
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
    def_data_space_size = def_undo_space_size = 2;
    def_file_step_size = 64;
    max_temp_space_size = -1;
    max_file_size = -1;
    def_redo_file_size = 256;
    catalog_write_through = 0;
    g_data_open_flags = 0;
    auto_extend_dfile = true;
    datafile_use_aio = false;
    set_blk_size(8192);
    init_space_mgr();
    if (load_ctl()) std::abort();
    init_buff_mgr(256);
    init_buff_io();
    for (int i = 0; i < 2; i++) std::thread([] { wb_thd_daem(curr_thd()); }).detach();
    std::thread([] { buff_maint_daem(curr_thd()); }).detach();
    init_redo_mgr();
    create_redo_log();
    TFile usys{"/CATA/UNDO.SYS", -1, 8 * kMiB, 8 * kMiB};
    create_tablespace("UNDO_SYS", &usys, 1, SPACE_USYS);
    TFile u1{"/UNDO/UNDO1.DBF", -1, 256 * kMiB, 64 * kMiB};
    TFile u2{"/UNDO/UNDO2.DBF", -1, 256 * kMiB, 64 * kMiB};
    create_tablespace("UNDO1", &u1, 1, SPACE_UNDO);
    create_tablespace("UNDO2", &u2, 1, SPACE_UNDO);
    undo_log_ok = false;
    init_undo_spaces();
    start_undo_maint();
    TFile lsys{"/CATA/LSYS1.SYS", -1, 16 * kMiB, 8 * kMiB};
    set_space_id_gen(LSYS_SPACE_ID);
    create_tablespace("LSYS1", &lsys, 1, SPACE_LSYS);
    TFile data{"/DATA/DATA1.DBF", -1, 128 * kMiB, 64 * kMiB};
    g_data_space = create_tablespace("DATA1", &data, 1, SPACE_DATA)->id;
    // Each temporary space holds one whole run file (with room for the
    // chunks' rounding), made at full size so that no timed run grows it.
    int64_t temp = (sort_bytes() / (8 * kMiB) + 4) * 8 * kMiB;
    TFile t1{"/TEMP/TEMP1.DBF", -1, temp, 64 * kMiB};
    TFile t2{"/TEMP/TEMP2.DBF", -1, temp, 64 * kMiB};
    create_tablespace("TEMP1", &t1, 1, SPACE_TEMP);
    create_tablespace("TEMP2", &t2, 1, SPACE_TEMP);
    init_stores();
    init_tmp_store_mgr();
    init_tmp_gstore_mgr();
    init_ov_mgr();
    init_lbuff_mgr(swap_buff_mem);
    std::thread([] { lbuff_maint_daem(curr_thd()); }).detach();
    max_hash_mem = 32;
    init_sga_mgr(system_sga_mem);
    init_spins();
    init_lock_mgr(65536);
    init_trans_mgr();
    init_trans_model();
    g_ctl_var.TRANS_ID = 1000;
    clu_node_num = 1;
    Thd *t = curr_thd();
    if (!t->curr_trans) thd_take_trans(t);
  });
}

// ---- in-memory sort -------------------------------------------------------------

int cmp_i64(const void *a, int, const void *b, int) {
  int64_t x, y;
  std::memcpy(&x, a, 8);
  std::memcpy(&y, b, 8);
  return x < y ? -1 : (x > y ? 1 : 0);
}

// A row sort of N one-column rows with random 8-byte keys, all in memory.
Sort *filled_sort(uint32_t seed) {
  Sort *s = create_sort(curr_mem(), SORT_KIND_SROW, false);
  auto *c = static_cast<CmpItem *>(mc_alloc0(curr_mem(), sizeof(CmpItem)));
  c->dir = 1;
  c->cmp = cmp_i64;
  s->cmp = c;
  std::mt19937_64 rng(seed);
  for (int i = 0; i < N; i++) {
    int64_t k = static_cast<int64_t>(rng());
    ZPVar v{};
    var_set_bytes(&v, &k, 8);
    v.flags |= VAR_NOTNULL;
    sort_add_srow(s, &v, 1);
  }
  if (s->opts & SORT_SPILLED) std::abort();  // the benchmark is of the in-memory path
  return s;
}

void BM_SortInMemory(benchmark::State &st) {
  setup_env();
  for (auto _ : st) {
    st.PauseTiming();
    Sort *s = filled_sort(42);
    st.ResumeTiming();
    do_sort(s);
    st.PauseTiming();
    delete_sort(s);
    st.ResumeTiming();
  }
  st.SetItemsProcessed(st.iterations() * N);
}

void BM_StdSortAnchor(benchmark::State &st) {
  setup_env();
  for (auto _ : st) {
    st.PauseTiming();
    Sort *s = filled_sort(42);
    std::vector<char *> ptrs(static_cast<size_t>(N));
    for (int i = 0; i < N; i++) ptrs[static_cast<size_t>(i)] = s->items[i];
    st.ResumeTiming();
    std::sort(ptrs.begin(), ptrs.end(), [s](const char *a, const char *b) { return sort_cmp_items(s, a, b) < 0; });
    st.PauseTiming();
    benchmark::DoNotOptimize(ptrs.data());
    delete_sort(s);
    st.ResumeTiming();
  }
  st.SetItemsProcessed(st.iterations() * N);
}

// ---- spilled sort -----------------------------------------------------------------

// Keys are big-endian, so byte order is key order.
int cmp_key(const void *a, int, const void *b, int) { return std::memcmp(a, b, 8); }

// The items, made on the fly by both sides alike: a random 8-byte key and
// filler bytes.
struct ItemGen {
  uint64_t state = 0x9E3779B97F4A7C15ull;
  char item[kItemLen] = {};
  ItemGen() { std::memset(item + 8, 'f', kItemLen - 8); }
  const char *next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    std::memcpy(item, &z, 8);
    return item;
  }
};

using Clock = std::chrono::steady_clock;
double secs(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Counters add_s (adds, runs written on the way), merge_s (do_sort: the
// last run and the merge passes) and read_s (reading back) split the time.
void BM_SortSpilled(benchmark::State &st) {
  setup_env();
  int64_t n = sort_items();
  int runs = 0, passes = 0;
  double add_s = 0, merge_s = 0, read_s = 0;
  for (auto _ : st) {
    Sort *s = create_sort(curr_mem(), SORT_KIND_DATA, false);
    auto *c = static_cast<CmpItem *>(mc_alloc0(curr_mem(), sizeof(CmpItem)));
    c->dir = 1;
    c->cmp = cmp_key;
    s->cmp = c;
    ItemGen g;
    auto t0 = Clock::now();
    for (int64_t i = 0; i < n; i++) sort_add_data(s, kItemLen, g.next());
    runs = s->runs.count + (s->mem_cnt > 0 ? 1 : 0);
    auto t1 = Clock::now();
    do_sort(s);
    auto t2 = Clock::now();
    passes = sort_last_passes;
    sort_begin(s);
    int len = 0;
    int64_t got = 0;
    char last[8] = {};
    while (const char *p = sort_next_data(s, len)) {
      if (std::memcmp(last, p, 8) > 0) std::abort();  // out of order
      std::memcpy(last, p, 8);
      got++;
    }
    if (got != n) std::abort();
    auto t3 = Clock::now();
    add_s += secs(t0, t1);
    merge_s += secs(t1, t2);
    read_s += secs(t2, t3);
    delete_sort(s);
  }
  st.SetBytesProcessed(st.iterations() * n * (2 + kItemLen));
  double it = static_cast<double>(st.iterations());
  st.counters["add_s"] = add_s / it;
  st.counters["merge_s"] = merge_s / it;
  st.counters["read_s"] = read_s / it;
  st.counters["runs"] = runs;
  st.counters["passes"] = passes;
}

void BM_VFileAnchor(benchmark::State &st) {
  setup_env();
  int64_t n = sort_items();
  for (auto _ : st) {
    VFile *f = create_vfile(true);
    ItemGen g;
    uint16_t len = kItemLen;
    for (int64_t i = 0; i < n; i++) {
      vf_write(f, &len, 2);
      vf_write(f, g.next(), kItemLen);
    }
    vf_seek(f, 0, 0);
    char item[kItemLen];
    char last[8] = {};
    int64_t got = 0;
    while (vf_read(f, &len, 2) == 2 && len > 0) {
      if (vf_read(f, item, len) != len) std::abort();
      benchmark::DoNotOptimize(std::memcmp(last, item, 8));  // the sort side's order check
      std::memcpy(last, item, 8);
      got++;
    }
    if (got != n) std::abort();
    delete_vfile(f);
  }
  st.SetBytesProcessed(st.iterations() * n * (2 + kItemLen));
}

// ---- sequential scan ----------------------------------------------------------------

int64_t col0(const char *body) {
  int len = 0;
  const char *p = srow_col(reinterpret_cast<const SRow *>(body), 0, &len);
  int64_t v = 0;
  if (len == 8) std::memcpy(&v, p, 8);
  return v;
}

// The scan's one column: column 0 of the current row.
void eval_col0(Eval *, ZPVar *out, char *) {
  int64_t v = col0(cur_row().body);
  var_set_bytes(out, &v, 8);
  out->flags |= VAR_NOTNULL;
}

std::vector<Store *> g_stores;

// kScanRows committed rows (id, 10 id) for ids 1..kScanRows in new stores
// of the data space, a new store whenever one is full.
void filled_stores() {
  if (!g_stores.empty()) return;
  TransCtl *t = curr_thd()->curr_trans;
  tx_model->begin_command(false);
  uint32_t gno = 5000;
  Store *s = create_store(gno++, 0, 1, 0, 0, 0, g_data_space);
  g_stores.push_back(s);
  Record *r = make_record(curr_mem(), 2);
  for (int i = 1; i <= kScanRows; i++) {
    int64_t v[2] = {i, 10LL * i};
    for (int c = 0; c < 2; c++) {
      var_set_bytes(&r->cols[c], &v[c], 8);
      r->cols[c].flags |= VAR_NOTNULL;
    }
    Row *row = make_heap_row(curr_mem(), r, false);
    ROWID id{};
    int rc = insert_heap_row(s, row, 0, id, 0);
    if (rc == HEAP_FULL) {
      s = create_store(gno++, 0, 1, 0, 0, 0, g_data_space);
      g_stores.push_back(s);
      rc = insert_heap_row(s, row, 0, id, 0);
    }
    if (rc != 0) std::abort();
    mc_free(row);
  }
  tx_model->end_command();
  tx_model->commit_trans(t);
  flush_redo_log(0);
  g_ctl_var.CHKPT_XPOS = static_cast<int64_t>(xlog_put_pos);
}

constexpr int64_t kIdSum = static_cast<int64_t>(kScanRows) * (kScanRows + 1) / 2;

void BM_SeqScanKeepBlock(benchmark::State &st) {
  setup_env();
  filled_stores();
  compute_expr_fn = eval_col0;
  static int dummy;
  Eval *cols[1] = {reinterpret_cast<Eval *>(&dummy)};
  set_ws_counter(0);
  USeqScan sc(cols, 1, nullptr, false, true);
  std::vector<char> ws(static_cast<size_t>(ws_counter()) + 8, 0);
  for (auto _ : st) {
    tx_model->begin_command(true);
    int64_t sum = 0;
    for (Store *s : g_stores) {
      sc.init(ws.data());
      UScanState *u = sc.st(ws.data());
      u->node = static_cast<uint16_t>(my_node_id);
      u->store_no = s->sto_no;
      if (sc.begin(ws.data())) {
        while (sc.next(ws.data())) {
          int64_t v;
          std::memcpy(&v, var_data(&u->targets[0]), 8);
          sum += v;
        }
      }
      sc.stop(ws.data());
      sc.clean(ws.data());
    }
    tx_model->end_command();
    tx_model->commit_trans(curr_thd()->curr_trans);
    if (sum != kIdSum) std::abort();
  }
  st.SetItemsProcessed(st.iterations() * kScanRows);
  st.counters["stores"] = static_cast<double>(g_stores.size());
}

void BM_BlockLoopAnchor(benchmark::State &st) {
  setup_env();
  filled_stores();
  // Copies of every used block of the stores, in scan order.
  std::vector<char> imgs;
  int nblk = 0;
  for (Store *s : g_stores) {
    for (int b = 0; b <= s->hot_blk; b++, nblk++) {
      Buffer *buf = lock_store_blk(s, b, BUF_S);
      imgs.insert(imgs.end(), buf->data, buf->data + g_blk_size);
      unlock_buff(buf, 0, false);
    }
  }
  for (auto _ : st) {
    int64_t sum = 0;
    for (int b = 0; b < nblk; b++) {
      char *blk = imgs.data() + static_cast<size_t>(b) * static_cast<size_t>(g_blk_size);
      int n = blk_tup_num(blk);
      for (int i = 0; i < n; i++) {
        if (!blk_slot_has_row(blk, i)) continue;
        const char *row = blk_slot_ptr(blk, i);
        if (row_flags(row) & ROW_DELETED) continue;
        sum += col0(row + ROW_OFF_FLAGS);
      }
    }
    if (sum != kIdSum) std::abort();
  }
  st.SetItemsProcessed(st.iterations() * kScanRows);
}

}  // namespace

BENCHMARK(BM_SortInMemory)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StdSortAnchor)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SortSpilled)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_VFileAnchor)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_SeqScanKeepBlock)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_BlockLoopAnchor)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
