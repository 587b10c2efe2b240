// A storage-level system in a temporary directory for the benchmarks that
// drive heap stores, index lets and executor operators in one process
// without the catalog: global and local system spaces, undo spaces, a data
// space of 8 MiB chunks that grows as stores are added, a 1024-block buffer
// pool with write-back and maintenance threads, the redo log, the lock
// tables, this node as the master of its store groups, and the evaluator
// installed for the storage scans. The directory is removed at exit.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "executor/expr_eval.h"
#include "frame/error.h"
#include "frame/logfile.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/params.h"
#include "frame/process.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "storage/block.h"
#include "storage/buffer.h"
#include "storage/bufio.h"
#include "storage/bufmaint.h"
#include "storage/ctlfile.h"
#include "storage/datafile.h"
#include "storage/expr_iface.h"
#include "storage/gstore.h"
#include "storage/gstore_ctl.h"
#include "storage/gstore_lookup.h"
#include "storage/gstore_ops.h"
#include "storage/lbuff.h"
#include "storage/mount.h"
#include "storage/ov_store.h"
#include "storage/store.h"
#include "storage/tablespace.h"
#include "storage/tmp_gstore.h"
#include "storage/tmp_store.h"
#include "txn/deadlock.h"
#include "txn/glock.h"
#include "txn/lock.h"
#include "txn/trans_model.h"
#include "txn/transctl.h"
#include "txn/undo_log.h"
#include "txn/undo_maint.h"
#include "txn/undo_space.h"
#include "txn/xlog.h"
#include "types/cast.h"
#include "types/registry.h"
#include "types/type_table.h"

namespace bench_store {

inline std::string g_dir;

inline void remove_dir() {
  if (!g_dir.empty()) {
    std::string cmd = "rm -rf '" + g_dir + "'";
    (void)!std::system(cmd.c_str());
  }
}

// Boots the system under /tmp/zp_bench_<tag>_XXXXXX (the working directory
// from then on) with a first data file of data_mib MiB. Aborts the
// benchmark on any failure. Call once.
inline void boot(const char *tag, int64_t data_mib) {
  constexpr int64_t kMiB = 1024 * 1024;
  init_mem_mgr();
  std::string tmpl = std::string("/tmp/zp_bench_") + tag + "_XXXXXX";
  if (!mkdtemp(tmpl.data())) std::abort();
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
  def_redo_file_size = 2048;
  catalog_write_through = 0;
  g_data_open_flags = 0;
  auto_extend_dfile = true;
  datafile_use_aio = false;
  set_blk_size(8192);
  init_space_mgr();
  if (load_ctl()) std::abort();
  init_buff_mgr(1024);
  init_buff_io();
  for (int i = 0; i < 2; i++) std::thread([] { wb_thd_daem(curr_thd()); }).detach();
  std::thread([] { buff_maint_daem(curr_thd()); }).detach();
  init_redo_mgr();
  create_redo_log();
  TFile gsys{"/CATA/GSYS1.SYS", -1, 16 * kMiB, 8 * kMiB};
  set_space_id_gen(1);
  create_tablespace("GSYS1", &gsys, 1, SPACE_GSYS);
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
  TFile data{"/DATA/DATA1.DBF", -1, data_mib * kMiB, 64 * kMiB};
  create_tablespace("DATA1", &data, 1, SPACE_DATA);
  init_stores();
  init_tmp_store_mgr();
  init_ov_mgr();
  gstore_cache_reset();
  init_gstore_mgr();
  sys_init_gstores();
  init_spins();
  init_lock_mgr(65536);
  init_glock_mgr(8192);
  init_global_dead_lock_checker(8192);
  sys_state = 1;
  std::thread([] { glock_msg_handle_daem(curr_thd()); }).detach();
  init_trans_mgr();
  init_trans_model();
  g_ctl_var.TRANS_ID = 1000;
  clu_node_num = 1;
  Thd *t = curr_thd();
  if (!t->curr_trans) thd_take_trans(t);
  init_dtype_tab();
  init_buildin_ops();
  compute_expr_fn = exec_compute_expr;
}

// Adds what the spilling operators need to a booted system: two temporary
// spaces of temp_mib MiB each for partition and sort files, temporary global
// stores, the spill buffer pool of lbuff_mib MiB with its maintenance
// thread, the shared block pool of sga_mib MiB, the casts and the built-in
// aggregates. Call once, after boot.
inline void add_spill(int64_t temp_mib, int lbuff_mib, int sga_mib) {
  constexpr int64_t kMiB = 1024 * 1024;
  TFile t1{"/TEMP/TEMP1.DBF", -1, temp_mib * kMiB, 64 * kMiB};
  TFile t2{"/TEMP/TEMP2.DBF", -1, temp_mib * kMiB, 64 * kMiB};
  create_tablespace("TEMP1", &t1, 1, SPACE_TEMP);
  create_tablespace("TEMP2", &t2, 1, SPACE_TEMP);
  init_tmp_gstore_mgr();
  init_lbuff_mgr(lbuff_mib);
  std::thread([] { lbuff_maint_daem(curr_thd()); }).detach();
  init_sga_mgr(sga_mib);
  init_converts_map();
  init_buildin_aggrs();
}

// Everything written so far counts as checkpointed, so the redo barrier
// never holds a run.
inline void pretend_checkpoint() {
  flush_redo_log(0);
  g_ctl_var.CHKPT_XPOS = static_cast<int64_t>(xlog_put_pos);
}

// The major copy of a global store.
inline Store *major(uint32_t g) {
  uint16_t node = 0;
  uint32_t sto = 0, split = 0;
  get_major_info(g, node, sto, split);
  return get_store(sto);
}

}  // namespace bench_store
