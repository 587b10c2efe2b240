// Heap row inserts against the memory-store insert of the same rows.
//
//   BM_HeapInsert / BM_MemHeapAnchor: N inserts of 100-byte rows (123 bytes
//     stored) in one transaction, into local stores of 1 MiB chunks with
//     8 KiB blocks, taking a new store whenever one is full (47); the anchor
//     places the same rows into a memory store image (no locks, undo or
//     redo), starting over in the same memory when it is full. Goal: the
//     insert reaches at least 1/10 of the anchor's rate.
//   BM_HeapInsertThreads: the insert with 1 and 8 threads, each in its own
//     transaction on its own stores. Goal: 8 threads reach at least 4 times
//     the rows per second of one.
// The redo_bytes_per_row counter gives the redo stream written per row
// (row records, block records and the undo log's own redo).
//
// N is 20000 by default; ZP_BENCH_HEAP_ROWS sets it (1000000 for the full
// run, best one benchmark at a time with --benchmark_filter: the pool and
// the redo files grow with N). The system lives in a temporary directory
// removed at exit.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "frame/error.h"
#include "frame/logfile.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/params.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "storage/buffer.h"
#include "storage/bufio.h"
#include "storage/bufmaint.h"
#include "storage/ctlfile.h"
#include "storage/datafile.h"
#include "storage/heap_change.h"
#include "storage/heap_row.h"
#include "storage/mount.h"
#include "storage/ov_store.h"
#include "storage/record.h"
#include "storage/row_image.h"
#include "storage/store.h"
#include "storage/tablespace.h"
#include "storage/tmp_store.h"
#include "txn/lock.h"
#include "txn/trans_model.h"
#include "txn/transctl.h"
#include "txn/undo_log.h"
#include "txn/undo_maint.h"
#include "txn/undo_space.h"
#include "txn/xlog.h"

namespace {

constexpr int64_t kMiB = 1024 * 1024;

int rows_per_run() {
  const char *e = std::getenv("ZP_BENCH_HEAP_ROWS");
  int n = e ? std::atoi(e) : 0;
  return n > 0 ? n : 20000;
}

std::string g_dir;
int g_data_space = 0;

void remove_dir() {
  if (!g_dir.empty()) {
    std::string cmd = "rm -rf '" + g_dir + "'";
    (void)!std::system(cmd.c_str());
  }
}

// A new system in a temporary directory: mounts, control file, buffer pool
// with write-back, redo log and writer, undo spaces, the local system space,
// one data space, overflow stores, locks and transactions.
void setup_env() {
  static std::once_flag once;
  std::call_once(once, [] {
    init_mem_mgr();
    char tmpl[] = "/tmp/zp_bench_heap_XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    g_dir = tmpl;
    std::atexit(remove_dir);
    if (chdir(g_dir.c_str()) != 0 || mkdir("bin", 0770) != 0 || mkdir("SETUP", 0770) != 0) std::abort();
    init_err_mgr();
    std::memset(&g_ctl_var, 0, sizeof g_ctl_var);
    load_mount_info((g_dir + "/bin").c_str());
    init_std_mounts();
    size_per_chunk = 1;
    g_chunk_bytes = kMiB;
    def_data_space_size = def_temp_space_size = def_undo_space_size = 2;
    def_file_step_size = 64;
    max_temp_space_size = -1;
    max_file_size = -1;
    // Redo files and the pool sized to the run (nothing here checkpoints or
    // writes blocks back on a schedule): the redo of one run of 8 threads
    // stays below the barrier, and the blocks of every run stay in the pool.
    def_redo_file_size = 64 + rows_per_run() / 600;
    catalog_write_through = 0;
    g_data_open_flags = 0;
    auto_extend_dfile = true;
    datafile_use_aio = false;
    set_blk_size(8192);
    init_space_mgr();
    load_ctl();
    init_buff_mgr(96 + rows_per_run() / 350);
    init_buff_io();
    for (int i = 0; i < 2; i++) std::thread([] { wb_thd_daem(curr_thd()); }).detach();
    std::thread([] { buff_maint_daem(curr_thd()); }).detach();
    init_redo_mgr();
    create_redo_log();
    TFile usys{"/CATA/UNDO.SYS", -1, 8 * kMiB, kMiB};
    create_tablespace("UNDO_SYS", &usys, 1, SPACE_USYS);
    TFile u1{"/UNDO/UNDO1.DBF", -1, 256 * kMiB, kMiB};
    TFile u2{"/UNDO/UNDO2.DBF", -1, 256 * kMiB, kMiB};
    create_tablespace("UNDO1", &u1, 1, SPACE_UNDO);
    create_tablespace("UNDO2", &u2, 1, SPACE_UNDO);
    undo_log_ok = false;
    init_undo_spaces();
    start_undo_maint();
    TFile lsys{"/CATA/LSYS1.SYS", -1, 8 * kMiB, 8 * kMiB};
    set_space_id_gen(LSYS_SPACE_ID);
    create_tablespace("LSYS1", &lsys, 1, SPACE_LSYS);
    TFile data{"/DATA/DATA1.DBF", -1, 512 * kMiB, kMiB};
    g_data_space = create_tablespace("DATA1", &data, 1, SPACE_DATA)->id;
    init_stores();
    init_tmp_store_mgr();
    init_ov_mgr();
    init_spins();
    init_lock_mgr(65536);
    init_trans_mgr();
    init_trans_model();
    g_ctl_var.TRANS_ID = 1000;
    clu_node_num = 1;
  });
}

// A 100-byte row: a BIGINT and a 92-byte text (123 bytes stored).
Row *bench_row() {
  Record *r = make_record(curr_mem(), 2);
  int64_t k = 12345;
  var_set_bytes(&r->cols[0], &k, 8);
  r->cols[0].flags |= VAR_NOTNULL;
  std::string text(92, 't');
  var_set_bytes(&r->cols[1], text.data(), 92);
  r->cols[1].flags |= VAR_NOTNULL;
  return make_heap_row(curr_mem(), r, false);
}

std::atomic<uint32_t> next_gno{1000};

// n inserts in one transaction of the calling thread, a new store on 47.
void insert_rows(int n, Row *row) {
  Thd *t = curr_thd();
  if (!t->curr_trans) thd_take_trans(t);
  tx_model->begin_command(false);
  Store *s = create_store(next_gno++, 0, 1, 0, 0, 0, g_data_space);
  ROWID id{};
  for (int i = 0; i < n; i++) {
    int rc = insert_heap_row(s, row, 0, id, 0);
    if (rc == HEAP_FULL) {
      s = create_store(next_gno++, 0, 1, 0, 0, 0, g_data_space);
      rc = insert_heap_row(s, row, 0, id, 0);
    }
    if (rc != 0) std::abort();
  }
  tx_model->end_command();
  tx_model->commit_trans(t->curr_trans);
}

// Between runs: everything written so far counts as checkpointed, so the
// redo barrier (raised when the redo since the last checkpoint outgrows
// the files) never holds a run.
void pretend_checkpoint() {
  flush_redo_log(0);
  g_ctl_var.CHKPT_XPOS = static_cast<int64_t>(xlog_put_pos);
}

void BM_HeapInsert(benchmark::State &st) {
  setup_env();
  int n = rows_per_run();
  Row *row = bench_row();
  uint64_t redo = 0;
  for (auto _ : st) {
    st.PauseTiming();
    pretend_checkpoint();
    uint64_t p0 = xlog_put_pos;
    st.ResumeTiming();
    insert_rows(n, row);
    st.PauseTiming();
    redo += xlog_put_pos - p0;
    st.ResumeTiming();
  }
  st.SetItemsProcessed(st.iterations() * n);
  st.counters["redo_bytes_per_row"] = static_cast<double>(redo) / static_cast<double>(st.iterations() * n);
}
BENCHMARK(BM_HeapInsert)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MemHeapAnchor(benchmark::State &st) {
  setup_env();
  int n = rows_per_run();
  Row *row = bench_row();
  std::vector<char> blks(static_cast<size_t>(blks_per_chunk()) * static_cast<size_t>(g_blk_size));
  for (auto _ : st) {
    MStore m{};
    m.last_blk = -1;
    m.blks = blks.data();
    ROWID id{};
    for (int i = 0; i < n; i++) {
      if (insert_mem_heap(&m, row, 0, id) == HEAP_FULL) {
        m = MStore{};
        m.last_blk = -1;
        m.blks = blks.data();
        insert_mem_heap(&m, row, 0, id);
      }
    }
    benchmark::DoNotOptimize(m.row_num);
  }
  st.SetItemsProcessed(st.iterations() * n);
}
BENCHMARK(BM_MemHeapAnchor)->Unit(benchmark::kMillisecond);

void BM_HeapInsertThreads(benchmark::State &st) {
  setup_env();
  int n = rows_per_run();
  Row *row = bench_row();
  for (auto _ : st) {
    if (st.thread_index() == 0) {
      st.PauseTiming();
      pretend_checkpoint();
      st.ResumeTiming();
    }
    insert_rows(n, row);
  }
  st.SetItemsProcessed(st.iterations() * n);
}
BENCHMARK(BM_HeapInsertThreads)->Iterations(2)->Threads(1)->Threads(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
