// Undo writing: write_undo_item of 44-byte items (the writer protocol: the
// transaction's operation mutex around the write) from 1 and 8 threads, each
// thread in a transaction of its own, against an uncontended std::mutex
// lock/unlock plus a memcpy of the 46-byte frame run side by side as the
// anchor.
//
// The undo spaces exist only in the buffer pool (no data files, no
// write-back); a transaction's log is emptied for reuse every 4096 items, as
// the end of a transaction does, so the blocks in use stay few. The redo log
// is real: its files lie in a temporary directory removed at exit. With
// UNDO_BENCH_NOREDO set in the environment the redo positions advance
// without bytes being written (data_persistence 2), which leaves the cost of
// the undo path alone.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "storage/buffer.h"
#include "storage/ctlfile.h"
#include "storage/mount.h"
#include "storage/tablespace.h"
#include "txn/lock.h"
#include "txn/trans_model.h"
#include "txn/transctl.h"
#include "txn/undo_log.h"
#include "txn/undo_space.h"
#include "txn/xlog.h"

namespace {

constexpr int kTransItems = 65536;  // items of one transaction
std::string tmp_dir;
DirEntry redo_mount;
Tablespace fake_spaces[3];

void remove_tmp() {
  if (tmp_dir.empty()) return;
  try {
    close_redo_log();
  } catch (...) {
  }
  std::string cmd = "rm -rf " + tmp_dir;
  (void)!std::system(cmd.c_str());
}

void undo_env() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::atexit(remove_tmp);
    init_mem_mgr();
    init_spins();
    init_lock_mgr(8192);
    init_trans_mgr();
    init_trans_model();
    g_ctl_var.TRANS_ID = 1000;
    char tmpl[] = "/tmp/zp_bench_undo_XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    tmp_dir = tmpl;
    std::string redo = tmp_dir + "/REDO";
    mkdir(redo.c_str(), 0700);
    std::memset(&redo_mount, 0, sizeof redo_mount);
    redo_mount.db_path = const_cast<char *>("/REDO");
    redo_mount.os_path = strdup(redo.c_str());
    fir_mount = &redo_mount;
    def_redo_file_size = 256;
    xlog_buff_mem = 16;
    data_persistence = (getenv("UNDO_BENCH_NOREDO") && *getenv("UNDO_BENCH_NOREDO")) ? 2 : 0;
    cache_undo_wrt = 1;
    init_redo_mgr();
    create_redo_log();
    init_buff_mgr(512);
    // The undo system space and two undo spaces, known by id only.
    for (int i = 0; i < 3; i++) {
      fake_spaces[i].id = static_cast<uint16_t>(i == 0 ? UNDO_SYS_ID : 300 + i);
      fake_spaces[i].kind = i == 0 ? SPACE_USYS : SPACE_UNDO;
    }
    undo_sys_space = &fake_spaces[0];
    undo_sys_id = UNDO_SYS_ID;
    undo_spaces[0] = &fake_spaces[1];
    undo_spaces[1] = &fake_spaces[2];
    undo_space_num = 2;
    def_undo_space_size = 64;
    init_undo_spaces();
  });
}

// The calling thread's transaction with an id of its own.
TransCtl *bench_trans(int idx) {
  Thd *t = curr_thd();
  if (!t->curr_trans) thd_take_trans(t);
  TransCtl *c = t->curr_trans;
  c->trans_id = 5000 + static_cast<uint64_t>(idx);
  c->root_trans_id = c->trans_id;
  c->root_node = 1;
  return c;
}

void BM_MutexMemcpyFrame(benchmark::State &st) {
  std::mutex m;
  char item[44] = {};
  char frame[64];
  uint16_t len = sizeof item;
  for (auto _ : st) {
    m.lock();
    std::memcpy(frame, &len, 2);
    std::memcpy(frame + 2, item, sizeof item);
    m.unlock();
    benchmark::DoNotOptimize(frame);
  }
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_MutexMemcpyFrame)->Threads(1)->Threads(8)->UseRealTime();

void BM_WriteUndoItem44(benchmark::State &st) {
  try {
    undo_env();
  } catch (const ZPEx &e) {
    st.SkipWithError(("set-up failed: error " + std::to_string(e.number)).c_str());
    return;
  }
  TransCtl *c = bench_trans(st.thread_index());
  UndoHeapInsert item{};
  item.h.h.type = UNDO_HEAP_INSERT;
  item.h.trans_id = c->trans_id;
  item.h.cmd_id = 1;
  pthread_mutex_t *op = &trans_op_lock[c->ctl_no & 0xFF].m;
  int n = 0;
  for (auto _ : st) {
    item.row_pos = static_cast<uint64_t>(n);
    pthread_mutex_lock(op);
    item.h.prev_pos = c->last_undo_pos;
    c->last_undo_pos = static_cast<int64_t>(write_undo_item(&c->undo_log, &item.h, sizeof item));
    pthread_mutex_unlock(op);
    if (++n == kTransItems) {
      reset_undo_log(&c->undo_log);
      c->last_undo_pos = -1;
      n = 0;
    }
  }
  reset_undo_log(&c->undo_log);
  c->last_undo_pos = -1;
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_WriteUndoItem44)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
