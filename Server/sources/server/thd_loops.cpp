// The loop of each service-thread kind. A kind whose loop is null ends at
// once after building and releasing its record. The modules that own the
// loops put them here as they are built:
//   2 tcp_listen_daem / tcp_listen_daem1   4 buff_mem_maintd     5 buff_maint_daem
//   6 async_wb_daem / sync_wb_daem         7 xlog_wrt_daem       8 xlog_arch_daem
//   9 task_handle_daem                     10 job_sched_daem     11 clu_maint_daem
//   12 system_maint_daem                   13 store_maint_daem   14 udp_maint_daem
//   15 udp_send_daem1 / udp_send_daem2     16 udp_read_daem      17 data_sync_daem
//   18 dead_lock_check_daem                19 glock_msg_handle_daem
//   20 rtrans_proc_daem                    21 ib_listen_daem     22 ib_msg_cq_daem
//   23 lbuff_maint_daem                    24 modi_msg_handle_daem
//   25 modi_log_wrt_daem                   27 undo_maint_daem    28 clock_maint_daem
//   29 analyze_table_daem                  30 task_handle_check_daem
//   31 tcp_recv_daem and its variants      32 dead_proc_aux_daem 33 clu_node_lost_daem
//   34 chkpt_gather_daem                   35 chkpt_maint_daem
//   36 modi_wlock_handle_daem              37 global_pesudo_clock_daem
//   38 local_pesudo_clock_daem             39 txlog_buff_maint_daem
//   40 txlog_wback_daem                    41 trans_check_clock_maint_daem
// Kinds 0, 1, 3 and 26 never have a loop.
#include "frame/thd.h"
#include "sql/stat_auto.h"
#include "storage/bufio.h"
#include "storage/bufmaint.h"
#include "storage/gstore_maint.h"
#include "storage/lbuff.h"
#include "txn/chkpt.h"
#include "txn/deadlock.h"
#include "txn/glock.h"
#include "txn/pclock.h"
#include "txn/tclock_check.h"
#include "txn/txlog.h"
#include "txn/undo_maint.h"
#include "txn/xlog.h"

ThdLoopFn thd_loop_tab[THD_KIND_NUM] = {};

namespace {
// The threads of the buffer pools.
[[maybe_unused]] const bool buff_loops_set = [] {
  thd_loop_tab[4] = buff_mem_maintd;
  thd_loop_tab[5] = buff_maint_daem;
  thd_loop_tab[6] = wb_thd_daem;
  thd_loop_tab[23] = lbuff_maint_daem;
  return true;
}();
// The store maintenance thread.
[[maybe_unused]] const bool store_loops_set = [] {
  thd_loop_tab[13] = store_maint_daem;
  return true;
}();
// The redo writer and archiver.
[[maybe_unused]] const bool redo_loops_set = [] {
  thd_loop_tab[7] = xlog_wrt_daem;
  thd_loop_tab[8] = xlog_arch_daem;
  return true;
}();
// The deadlock checker and the global-lock message thread.
[[maybe_unused]] const bool lock_loops_set = [] {
  thd_loop_tab[18] = dead_lock_check_daem;
  thd_loop_tab[19] = glock_msg_handle_daem;
  return true;
}();
// The undo maintenance thread.
[[maybe_unused]] const bool undo_loops_set = [] {
  thd_loop_tab[27] = undo_maint_daem;
  return true;
}();
// The statistics analysis thread.
[[maybe_unused]] const bool analyze_loops_set = [] {
  thd_loop_tab[29] = analyze_table_daem;
  return true;
}();
// The logical clocks, the commit log's buffer and write-back threads and
// the transaction clock check.
[[maybe_unused]] const bool clock_loops_set = [] {
  thd_loop_tab[37] = [](Thd *) { global_pesudo_clock_daem(); };
  thd_loop_tab[38] = [](Thd *) { local_pesudo_clock_daem(); };
  thd_loop_tab[39] = [](Thd *) { txlog_buff_maint_daem(); };
  thd_loop_tab[40] = [](Thd *) { txlog_wback_daem(); };
  thd_loop_tab[41] = [](Thd *) { trans_check_clock_maint_daem(); };
  return true;
}();
// The checkpoint threads.
[[maybe_unused]] const bool chkpt_loops_set = [] {
  thd_loop_tab[34] = chkpt_gather_daem;
  thd_loop_tab[35] = chkpt_maint_daem;
  return true;
}();
}  // namespace
