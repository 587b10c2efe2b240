// A catalog in a temporary directory for the benchmarks that read and write
// system or user tables in one process: the spaces, buffers, redo, undo,
// stores, transactions, types and the system tables opened, as the boot
// makes them, with sizes a benchmark picks.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "catalog/cata_cache.h"
#include "catalog/systab.h"
#include "charset/charset.h"
#include "executor/cat_exec.h"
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
#include "storage/ctlfile.h"
#include "storage/datafile.h"
#include "storage/gstore_ctl.h"
#include "storage/gstore_lookup.h"
#include "storage/mount.h"
#include "storage/ov_store.h"
#include "storage/store.h"
#include "storage/tablespace.h"
#include "storage/tmp_store.h"
#include "txn/lock.h"
#include "txn/trans_model.h"
#include "txn/transctl.h"
#include "txn/undo_maint.h"
#include "txn/undo_space.h"
#include "txn/xlog.h"
#include "types/registry.h"
#include "types/type_table.h"

namespace bench_cata {

// A transaction of the calling thread at read-committed, its command begun.
inline TransCtl *begin_trans(bool read_only) {
  TransCtl *b = take_trans_ctl();
  b->iso_level = 1;
  bind_trans(b);
  tx_model->begin_command(read_only);
  return b;
}

inline std::string g_dir;

// Removes the benchmark's directory when the process ends.
inline void remove_dir() {
  if (!g_dir.empty()) {
    std::string cmd = "rm -rf '" + g_dir + "'";
    (void)!std::system(cmd.c_str());
  }
}

// Boots the catalog under /tmp/zp_bench_<tag>_XXXXXX (the working directory
// from then on, removed at exit) with buffers blocks of 8 KiB and a first data file of
// data_mib MiB; the system tables are open when it returns. Aborts the
// benchmark on any failure.
inline void boot(const char *tag, int buffers, long long data_mib) {
  static Tablespace *slots[SPACE_MAX];
  init_mem_mgr();
  std::string tmpl = std::string("/tmp/zp_bench_") + tag + "_XXXXXX";
  if (!mkdtemp(tmpl.data()) || chdir(tmpl.c_str()) != 0) std::abort();
  g_dir = tmpl;
  std::atexit(remove_dir);
  mkdir("bin", 0770);
  mkdir("SETUP", 0770);
  init_err_mgr();
  std::string bin = tmpl + "/bin";
  load_mount_info(bin.c_str());
  if (!init_std_mounts()) std::abort();
  size_per_chunk = 8;
  g_chunk_bytes = 8LL << 20;
  def_data_space_size = def_temp_space_size = def_undo_space_size = 2;
  def_file_step_size = 8;
  init_data_space_num = 4;
  init_temp_space_num = 2;
  init_undo_space_num = 2;
  def_redo_file_size = 256;
  auto_extend_dfile = true;
  datafile_use_aio = false;
  g_cata_caps = true;
  clu_node_num = 1;
  set_blk_size(8192);
  all_spaces = slots;
  init_space_mgr();
  if (load_ctl()) std::abort();
  init_buff_mgr(buffers);
  init_buff_io();
  for (int i = 0; i < 2; i++) std::thread([] { wb_thd_daem(curr_thd()); }).detach();
  init_redo_mgr();
  create_redo_log();
  init_spins();
  init_lock_mgr(8192);
  try {
    TFile gsys{"/CATA/GSYS1.SYS", -1, 8LL << 20, 8LL << 20};
    set_space_id_gen(1);
    create_tablespace("GSYS1", &gsys, 1, SPACE_GSYS);
    TFile usys{"/CATA/UNDO.SYS", -1, 8LL << 20, 8LL << 20};
    create_tablespace("UNDO_SYS", &usys, 1, SPACE_USYS);
    TFile u1{"/UNDO/UNDO1.DBF", -1, 64LL << 20, 8LL << 20};
    TFile u2{"/UNDO/UNDO2.DBF", -1, 64LL << 20, 8LL << 20};
    create_tablespace("UNDO1", &u1, 1, SPACE_UNDO);
    create_tablespace("UNDO2", &u2, 1, SPACE_UNDO);
    init_undo_spaces();
    init_undo_delay();
    TFile lsys{"/CATA/LSYS1.SYS", -1, 8LL << 20, 8LL << 20};
    set_space_id_gen(LSYS_SPACE_ID);
    create_tablespace("LSYS1", &lsys, 1, SPACE_LSYS);
    TFile data{"/DATA/DATA1.DBF", -1, data_mib << 20, 8LL << 20};
    create_tablespace("DATA1", &data, 1, SPACE_DATA);
    init_stores();
    init_tmp_store_mgr();
    init_ov_mgr();
    gstore_cache_reset();
    init_gstore_mgr();
    sys_init_gstores();
    thd_take_trans(curr_thd());
    init_trans_mgr();
    init_trans_model();
    g_ctl_var.TRANS_ID = 1000;
    init_dtype_tab();
    init_buildin_ops();
    init_charsets();
    init_catalog_cache(8192);
    install_cat_exec_calls();  // the catalog cursors build the executor's scans
    TransCtl *b = begin_trans(false);
    open_system_tables();
    tx_model->commit_trans(b);
  } catch (const ZPEx &e) {
    std::fprintf(stderr, "bench set-up: error %d\n", e.number);
    std::abort();
  }
}

}  // namespace bench_cata
