// The boot and shutdown sequences, the exit flag and the process clock.
#include "server/boot.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <net/if.h>
#include <semaphore.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <netinet/in.h>
#include <unistd.h>

#include "catalog/sequence.h"
#include "types/numeric/int_sysfunc.h"
#include "catalog/cata_cache.h"
#include "catalog/cata_reg.h"
#include "catalog/lob_cells.h"
#include "catalog/obj_valid.h"
#include "catalog/tab_open.h"
#include "charset/charset.h"
#include "cluster/clu_setup.h"
#include "frame/node_id.h"
#include "crypto/crypto.h"
#include "crypto/tls_env.h"
#include "executor/cat_exec.h"
#include "frame/cmdlog.h"
#include "frame/containers.h"
#include "frame/error.h"
#include "frame/event.h"
#include "frame/logfile.h"
#include "frame/lwt.h"
#include "frame/memctx.h"
#include "frame/params.h"
#include "server/request.h"
#include "services/dblink/link_session.h"
#include "services/backup.h"
#include "services/sysbackup.h"
#include "services/restore.h"
#include "services/stream_import.h"
#include "services/table_dump.h"
#include "services/table_export.h"
#include "net/session.h"
#include "net/trust.h"
#include "security/label_calls.h"
#include "catalog/sto_zone.h"
#include "catalog/sysdb.h"
#include "parallel/ej_create.h"
#include "parser/keywords.h"
#include "storage/block.h"
#include "storage/buffer.h"
#include "storage/bufio.h"
#include "storage/bufmaint.h"
#include "storage/ctlfile.h"
#include "storage/encryptor.h"
#include "storage/datafile.h"
#include "storage/gstore_ctl.h"
#include "storage/gstore_maint.h"
#include "storage/idalloc.h"
#include "storage/lbuff.h"
#include "storage/lob_ops.h"
#include "storage/mount.h"
#include "storage/vocable.h"
#include "storage/ov_store.h"
#include "storage/tablespace.h"
#include "storage/tmp_gstore.h"
#include "storage/sys_coop.h"
#include "storage/tmp_store.h"
#include "txn/chkpt.h"
#include "txn/deadlock.h"
#include "txn/glock.h"
#include "txn/pclock.h"
#include "txn/sys_id_install.h"
#include "txn/tclock_check.h"
#include "txn/txlog.h"
#include "txn/undo_maint.h"
#include "txn/xlog.h"
#include "server/startup.h"
#include "services/capture/modi_boot.h"
#include "services/job/job_bldin.h"
#include "txn/trans_model.h"
#include "frame/logfile.h"
#include "frame/node_id.h"
#include "frame/containers.h"
#include "services/job/job_catalog.h"
#include "services/job/job_queue.h"
#include "services/job/job_run.h"
#include "services/job/job_next_run.h"
#include "net/null_dbc.h"
#include "frame/sysvars.h"
#include "frame/taskpool.h"
#include "frame/thd.h"
#include "txn/lock.h"
#include "txn/trans_model.h"
#include "txn/transctl.h"
#include "types/cast.h"
#include "types/dt_iface.h"
#include "sql/stat_auto.h"
#include "sql/sysinfo_calls.h"
#include "types/registry.h"
#include "types/type_table.h"
#include "types/xml/xml_adapter.h"

volatile int sys_state = 0;
volatile bool exit_signal = false;

namespace {
// The boot thread waits on this semaphore for the stop request; sem_post is
// async-signal-safe, so a signal handler may wake it.
sem_t exit_sema;
volatile sig_atomic_t exit_sema_ready = 0;

void wake_boot_thread() {
  if (exit_sema_ready) sem_post(&exit_sema);
}
}  // namespace
volatile int exit_state = 0;
volatile bool g_b_exiting = false;
bool g_b_repair = false;
volatile int my_proc_stage = 0;
volatile int clu_proc_stage = 0;
volatile int64_t sys_time_us = 0;
volatile int32_t sys_clock = 0;
volatile int64_t sys_time = 0;
volatile int64_t my_sys_tick = 0;
uint32_t rand_seed = 0;
int zp_pid = 0;
SysInfo g_sys_info;

namespace {

const char *boot_prog_dir = "";
const char *boot_work_dir = "";
Thd boot_thd;  // the boot thread's own record
// The signal that asked for the exit; the boot thread reports it.
volatile sig_atomic_t pending_signal = 0;
// Client-request tasks still running at shutdown are waited for this long.
const int kTaskDrainMs = 10000;

void say(const char *key) {
  std::fputs(get_xmsg(key, false), stdout);
  std::fflush(stdout);
}

void start_event(const char *text) { reg_sys_event("SYS_START", "SYSTEM", "", "%s", text); }
void exit_event(const char *text) { reg_sys_event("SYS_EXIT", "SYSTEM", "", "%s", text); }

// Set when every client-request task ended before the shutdown went on: only
// then may the crypto library be unloaded under the threads that ran them.
bool tasks_drained = false;

// Runs a step that binds or uses the crypto library. The library missing
// (error 1434) is a set-up fault that a restart cannot mend: the process ends
// with status 3, which the daemon supervisor does not restart, after the same
// message as any other boot error. Other errors propagate as usual.
void crypto_step(void (*fn)()) {
  try {
    fn();
  } catch (ZPEx &) {
    Thd *t = curr_thd();
    if (t->err_no != ERR_CRYPTO_DL_ERROR) throw;
    std::fflush(stdout);
    std::fprintf(stderr, " Fatal error (%s): E%lld occurred, see 'ERROR.LOG' for more information.\n", bin_name,
                 (long long)t->err_code);
    std::fflush(stderr);
    sys_exit(3);
  }
}

// ---- boot steps -----------------------------------------------------------------
void step_sys_info() { get_sys_info(&g_sys_info); }

void step_print_pid() {
  std::printf(get_xmsg("database server PID=%d\r\n", false), (int)getpid());
  std::fflush(stdout);
}

void step_boot_thd() {
  std::memset(&boot_thd, 0, sizeof boot_thd);
  thd_init_record(&boot_thd, 1, 32 * 1024);
  boot_thd.working = 1;
  _curr_thd = &boot_thd;
  zp_pid = boot_thd.tid;
}

void step_signals() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_signal_term;
  sigemptyset(&sa.sa_mask);
  for (int s : {SIGINT, SIGTERM, SIGILL, SIGABRT}) sigaction(s, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
  signal(SIGALRM, SIG_IGN);
}

void step_work_dir() {
  if (chdir(boot_work_dir) != 0) fatal_error("directory does not exist(%s).\n", boot_work_dir);
  if (!check_dir("./SETUP")) fatal_error("can not create directory ./SETUP.\n");
}

void step_setups() {
  ensure_program_setup_dir(boot_prog_dir);
  install_dt_param_calls();
  install_analyze_param_call();
  int rc = load_setups(boot_prog_dir);
  if (rc >= 0) sys_exit(rc);
}

void step_trust() { load_trust_info(boot_prog_dir); }
void step_cluster_setups() { load_cluster_setups(boot_prog_dir); }

void step_sched_groups() { ajust_task_sched_grp((unsigned)msg_gate_num); }

void step_data_buffers() {
  if (!set_blk_size(block_size)) fatal_error("block size %d is not supported.\n", block_size);
  say("init data buffer...");
  init_buff_mgr(data_buff_mem);
  say("ok.\r\n");
  init_lbuff_mgr(swap_buff_mem);
}

void step_buff_io() {
  // With Linux AIO one write-back thread reaps every completion.
  if (datafile_use_aio) write_back_thd_num = 1;
  init_buff_io();
}

void step_mounts() {
  load_mount_info(boot_prog_dir);
  if (!init_std_mounts()) fatal_error("can not create the directories of the mount table.\n");
  // The vocabulary directory is not a mount: it is made where it is named.
  if (!voc_make_dir()) fatal_error("can not create directory ./ZVOCA.\n");
}

void step_type_maps() { load_type_maps(boot_prog_dir); }

void load_crypto_lib() {
  load_dl_func();
  load_crypto_alg();
  load_crypto_ssl();
}

void step_crypto_lib() { crypto_step(load_crypto_lib); }

void init_crypto_env() {
  init_ossl_provider();
  init_tls_env();
  init_tlcp_env();
}

void step_crypto_env() { crypto_step(init_crypto_env); }

void step_task_pool() {
  init_request_handler();
  init_stream_import();
  init_table_export();
  init_table_dump();
  init_backup();
  sysbk_net = {enable_net_listen, [](SessionState *own) { close_all_dbcs(static_cast<DBC *>(own)); }};
  init_restore();
  init_dblink();
  init_job_services();
  init_capture_services();
  install_parallel();
  job_session_calls = {[]() -> SessionState * { return new_null_dbc(nullptr); },
                       [](SessionState *s) { free_null_dbc(static_cast<DBC *>(s)); }};
  init_task_pool();
}

void step_sga() { init_sga_mgr(system_sga_mem); }

// The automatic analysis: its registry, queue and thread (kind 29).
void step_statis_analyze() { init_statis_analyze_mgr(STATIS_TAB_SIZE); }

void step_boot_session() {
  thd_take_trans(&boot_thd);
  boot_thd.db_id = boot_thd.user_id = boot_thd.schema_id = 1;
  boot_thd.sess_cset = load_charset(def_charset);
  boot_thd.work_cset = &zp_charset_utf8_general_ci;
}

void step_clock_thd() {
  thd_loop_tab[28] = clock_maint_daem;
  start_clock_maint_thd();
}

// The built-in periodic jobs, then the catalog's jobs on a master node
// (in a transaction of their own), then the scheduler thread.
void step_load_jobs() {
  say("Load all jobs...");
  start_event("Load all jobs...");
  job_node_is_master = [] { return clu_node_has_role(my_node_id, NODE_ROLE_M); };
  const int64_t now_us = job_now_us();
  const std::string sweep = "FREQ=SECONDLY;INTERVAL=" + std::to_string(dbc_sweep_secs()) + ";";
  sched_queue_add_job(0, 0, clear_dead_dbc, nullptr, now_us, -1, sweep.c_str(), false, false, false);
  sched_queue_add_job(0, 0, recompute_tables_statis_info, nullptr, now_us, -1, "FREQ=SECONDLY;INTERVAL=600;", false,
                      false, false);
  sched_queue_add_job(0, 0, check_tables_immediate, nullptr, now_us, -1, "FREQ=SECONDLY;INTERVAL=60;", true, true,
                      false);
  sched_queue_add_job(0, 0, check_tables_timer, nullptr, now_us, -1, "FREQ=SECONDLY;INTERVAL=60;", true, true, false);
  if (clu_node_has_role(my_node_id, NODE_ROLE_M)) {
    Thd *t = curr_thd();
    try {
      tx_model->begin_trans(false);
      load_jobs();
      tx_model->commit_trans(t->curr_trans);
    } catch (ZPEx &e) {
      reg_sys_trace("JOB_ERR", "load jobs failed,errno=%d", e.number);
      FreeAllRs(t);
      try {
        tx_model->clean_trans(t->curr_trans);
      } catch (ZPEx &) {
      }
      t->err_level = t->err_no = 0;
    }
  }
  start_job_schedule();
}

void step_jobs_ok() { say("ok\r\n"); }

// The modify logs of change capture and its threads, in a transaction of
// the boot thread's own (the logs' file numbers are read from the catalog).
void step_modify_logs() {
  Thd *t = curr_thd();
  if (!t->curr_trans) thd_take_trans(t);
  tx_model->begin_trans(false);
  try {
    open_modify_logs();
  } catch (...) {
    tx_model->abort_trans(t->curr_trans);
    throw;
  }
  tx_model->commit_trans(t->curr_trans);
}

void step_all_started() {
  sys_state = 1;
  say("All service started.\r\n");
  start_event("All service started.");
}

void step_starting() { start_event("Starting"); }

void step_task_check() {
  boot_thd.working = 1;
  make_task_chk_thd();
}

// ---- shutdown steps ---------------------------------------------------------
// A first full checkpoint shortens the final one, which waits until the
// threads that log redo have stopped.
void exit_cleanup_msg() {
  say("\r\nSystem is doing cleanup,please wait a moment\r\n");
  try {
    forcibly_checkpoint(true);
  } catch (ZPEx &) {
    FreeAllRs(curr_thd());
  }
}

void exit_net() {
  say("Closing net ...");
  exit_event("Closing net ...");
  if (sys_state == 1) {
    stop_net_listen();
    // Running statements are stopped (a runaway query would hold the stop
    // up); the requests then get up to 3 seconds to end before the sessions
    // close, and the wait ends as soon as none is running.
    stop_all_requests();
    wait_running_tasks(0, 3000);
  }
  say("done.\r\n");
  exit_event("Closing net ...done.");
}

void exit_jobs() {
  say("Shutting down job manager...");
  exit_event("Shutting down job manager...");
  stop_job_schedule();
  stop_statis_analyze();
  say("done.\r\n");
  exit_event("Shutting down job manager...done.");
}

void exit_sessions() {
  say("Stopping sessions...");
  exit_event("Stopping sessions...");
  close_all_dbcs();
  free_tlcp_env();
  free_tls_env();
  say("done.\r\n");
  exit_event("Stopping sessions...done.");
}

void exit_tasks() {
  say("Waiting tasks finish...");
  exit_event("Waiting tasks finish...");
  // No more tasks that free released LOBs: the last ones are freed below.
  undo_maint_round_hook = nullptr;
  wait_tasks_done();
  // Requests still running would lose their work if the logs and storage
  // closed under them: wait for them, with a bound.
  tasks_drained = wait_running_tasks(0, kTaskDrainMs);
  if (!tasks_drained) reg_sys_trace("TASK", "tasks still running after %d ms at shutdown", kTaskDrainMs);
  // With the sessions closed and no task left, no snapshot reads the rows
  // that named the queued LOBs any more.
  if (tasks_drained) drain_released_lobs();
  close_released_lobs();
  // The crypto library goes only after the tasks that may call it; with tasks
  // still running it stays loaded until the process ends.
  if (tasks_drained) unload_dl_func();
  say("done.\r\n");
  exit_event("Waiting tasks finish...done.");
}

void exit_storages() {
  say("Closing storages ...");
  exit_event("Closing storages ...");
  // The threads that log redo stop before the final checkpoint: a change they
  // made after it would be neither in the data files nor replayed.
  stop_store_maint();
  stop_undo_maint();
  stop_chkpt_thds();
  close_command_log();
  close_slowsql_log();
  boot_close_redo(boot_flush_database());
  close_running_log();
  stop_buff_thds();
  stop_wb_thds();
}

void step_lock_mgr() { init_lock_mgr(lock_hash_size); }
void step_glock_mgr() { init_glock_mgr(lock_hash_size); }
void step_dead_lock_checker() { init_global_dead_lock_checker(lock_hash_size); }

// The deadlock checker and the global-lock message thread end once no task
// can take or wait for a lock any more; both wake at once when asked.
void exit_lock_thds() {
  stop_dlchk_thd();
  stop_glock_msg_thd();
}

// After recovery the boot thread's transaction is ended without undo.
void step_clean_trans() {
  Thd *t = curr_thd();
  if (!t->curr_trans) thd_take_trans(t);
  tx_model->clean_trans(t->curr_trans);
}

// The catalog cache, the executor's scans and builders through which the
// catalog reads and changes its rows, and the rollback of an object opened
// in a transaction and of a row's LOBs (installed before any rollback can
// run), the sequences behind NEXTVAL and CURRVAL, the privilege checks
// behind CHECK_AUTH and IS_ROLE_MEMBER, what the system information
// functions read of the catalog, the mount table and the transaction, and
// the transaction ids and GUIDs behind DBTS, ROWVERSION columns, UUID and
// SYS_UUID.
void step_cata_cache() {
  init_catalog_cache(cata_hash_size);
  install_cat_exec_calls();
  reg_obj_undo_applier();
  init_obj_valid_task();
  lob_cells_install();
  install_seq_func_calls();
  install_int_auth_calls();
  install_label_func_calls();
  install_sysinfo_calls();
  install_sys_id_calls();
}

// The system database: created on a new system, its users loaded on every
// start; zept_init.sql runs again once when the start asked for it.
void step_system_database() {
  init_system_database(opt_reload_package);
  opt_reload_package = false;
}

// The storage zones, loaded on the active master (a master that did not hand
// its role on) in a transaction of their own: SYS_STO_ZONES into the zone
// table, and the free zone set up when zones are enabled.
void step_sto_zones() {
  if (!clu_node_has_role(my_node_id, NODE_ROLE_M) || clu_node_master_out(my_node_id)) return;
  Thd *t = curr_thd();
  if (!t->curr_trans) thd_take_trans(t);
  tx_model->begin_trans(false);
  try {
    init_sto_zone();
  } catch (...) {
    tx_model->abort_trans(t->curr_trans);
    throw;
  }
  tx_model->commit_trans(t->curr_trans);
}

// The global-clock visibility bound and the commit log's cache bound start
// at the raised id counter: every id below it belongs to a transaction that
// ended before this start.
void step_check_tid() {
  init_global_clock_check_tid(static_cast<uint64_t>(g_ctl_var.TRANS_ID));
  init_eliminate_check_tid(static_cast<uint64_t>(g_ctl_var.TRANS_ID));
}

}  // namespace

// The boot sequence. A subsystem's set-up joins this table, at its place in
// the order, when the subsystem is built.
const BootStep boot_steps[] = {
    {"get_sys_info", step_sys_info},
    {"print_pid", step_print_pid},
    {"init_lwt_keys", init_lwt_keys},
    {"get_cpu_info", get_cpu_info},
    {"init_spins", init_spins},
    {"init_thd_mgr", init_thd_mgr},
    {"boot_thread", step_boot_thd},
    {"signals", step_signals},
    {"init_mem_mgr", init_mem_mgr},
    {"init_lexer_keyword", init_lexer_keyword},
    {"work_dir", step_work_dir},
    {"init_err_mgr", init_err_mgr},
    {"load_setups", step_setups},
    {"load_trust_info", step_trust},
    {"load_cluster_setups", step_cluster_setups},
    {"ajust_task_sched_grp", step_sched_groups},
    {"sys_clock", update_sys_clock},
    {"init_ctl_mgr", init_ctl_mgr},
    {"init_space_mgr", init_space_mgr},
    {"init_redo_mgr", init_redo_mgr},
    {"init_txlog_system", init_txlog_system},
    {"init_buff_mgr", step_data_buffers},
    {"init_buff_io", step_buff_io},
    {"load_mount_info", step_mounts},
    {"load_type_maps", step_type_maps},
    {"load_dl_func", step_crypto_lib},
    {"init_datafile_mgr", init_datafile_mgr},
    {"init_id_mgr", init_id_mgr},
    {"init_rand_mgr", init_rand_mgr},
    {"init_dtype_tab", init_dtype_tab},
    {"init_buildin_ops", init_buildin_ops},
    {"init_buildin_mthds", init_buildin_mthds},
    {"init_buildin_aggrs", init_buildin_aggrs},
    {"init_charsets", init_charsets},
    {"init_converts_map", init_converts_map},
    {"init_catalog_cache", step_cata_cache},
    {"init_encryptor_mgr", init_encryptor_mgr},
    {"init_lock_mgr", step_lock_mgr},
    {"init_glock_mgr", step_glock_mgr},
    {"init_global_dead_lock_checker", step_dead_lock_checker},
    {"init_trans_mgr", init_trans_mgr},
    {"init_trans_model", init_trans_model},
    {"init_checkpoint", init_checkpoint},
    {"init_xml_engine", xml_engine_init},
    {"init_task_pool", step_task_pool},
    {"init_tls_env", step_crypto_env},
    {"init_session_mgr", init_session_mgr},
    {"init_statis_analyze_mgr", step_statis_analyze},
    {"init_sga_mgr", step_sga},
    {"init_sys_cooperation", init_sys_cooperation},
    {"init_gstore_mgr", init_gstore_mgr},
    {"init_tmp_gstore_mgr", init_tmp_gstore_mgr},
    {"init_tmp_store_mgr", init_tmp_store_mgr},
    {"lob_store_install", lob_store_install},
    {"open_command_log", open_command_log},
    {"open_slowsql_log", open_slowsql_log},
    {"init_table_mgr", init_table_mgr},
    {"init_event_center", init_event_center},
    {"init_pesudo_clock_system", init_pesudo_clock_system},
    {"boot_session", step_boot_session},
    {"start_clock_maint_thd", step_clock_thd},
    {"start_buff_thds", start_buff_thds},
    {"start_glock_server_thd", start_glock_server_thd},
    {"start_dlchk_server_thd", start_dlchk_server_thd},
    {"open_database", boot_open_database},
    {"flush_redo_log", boot_flush_redo},
    {"init_ov_mgr", boot_ov_stores},
    {"xlog_rollback", boot_rollback},
    {"clean_repair", boot_clean_repair},
    {"clean_trans", step_clean_trans},
    {"recovery_done", boot_recovery_done},
    {"init_global_clock_check_tid", step_check_tid},
    {"start_txlog_server_thds", start_txlog_server_thds},
    {"init_undo_spaces", boot_undo_spaces},
    {"drop_delay_stores", boot_reclaim_stores},
    {"mount_all_gstores", boot_mount_gstores},
    {"forcibly_checkpoint", boot_checkpoint},
    {"make_pesudo_clock_thd", make_pesudo_clock_thd},
    {"init_trans_check_maint", init_trans_check_maint},
    {"start_trans_check_clock_thds", start_trans_check_clock_thds},
    {"open_system_tables", open_system_tables_committed},
    {"load_released_lobs", load_released_lobs},
    {"open_modify_logs", step_modify_logs},
    {"init_system_database", step_system_database},
    {"open_sto_zones", step_sto_zones},
    {"make_store_maint_thd", make_store_maint_thd},
    {"make_sys_maint_thd", make_sys_maint_thd},
    {"make_chkpt_maint_thds", make_chkpt_maint_thds},
    {"load_jobs", step_load_jobs},
    {"jobs_ok", step_jobs_ok},
    {"all_started", step_all_started},
    {"start_tcp_listen", start_net_listen},
    {"starting", step_starting},
    {"make_task_chk_thd", step_task_check},
};
const int boot_step_num = (int)(sizeof boot_steps / sizeof boot_steps[0]);

// The parser library ends once no task can run a query any more; with tasks
// still running it stays up until the process ends.
namespace {
void exit_xml() {
  if (tasks_drained) xml_engine_term();
}
}  // namespace

// The shutdown sequence, in the same manner.
const BootStep exit_steps[] = {
    {"cleanup_msg", exit_cleanup_msg},
    {"close_net", exit_net},
    {"stop_jobs", exit_jobs},
    {"stop_sessions", exit_sessions},
    {"wait_tasks", exit_tasks},
    {"close_xml_engine", exit_xml},
    {"stop_lock_thds", exit_lock_thds},
    {"close_storages", exit_storages},
};
const int exit_step_num = (int)(sizeof exit_steps / sizeof exit_steps[0]);

void boot_system(const char *program_dir, const char *work_dir) {
  boot_prog_dir = program_dir;
  boot_work_dir = work_dir;
  sem_init(&exit_sema, 0, 0);
  exit_sema_ready = true;
  for (int i = 0; i < boot_step_num; i++) boot_steps[i].run();
  while (!exit_signal) {
    // Woken by the stop request (and by each signal) instead of polling.
    while (sem_wait(&exit_sema) != 0 && errno == EINTR) {
    }
    if (pending_signal) {
      int sig = pending_signal;
      pending_signal = 0;
      reg_sys_event("SYS_EXIT", "SYSTEM", "", "Recieve signal(%d)", sig);
      std::printf(get_xmsg("System exit signal recved(%d).\r\n", false), (int)exit_state);
      std::fflush(stdout);
    }
  }
  if (pending_signal) {
    int sig = pending_signal;
    pending_signal = 0;
    reg_sys_event("SYS_EXIT", "SYSTEM", "", "Recieve signal(%d)", sig);
    std::printf(get_xmsg("System exit signal recved(%d).\r\n", false), (int)exit_state);
    std::fflush(stdout);
  }
  exit_system(exit_state);
}

void exit_system(int status) {
  if (g_b_exiting) return;
  g_b_exiting = true;
  for (int i = 0; i < exit_step_num; i++) exit_steps[i].run();
  say("done.\r\n");
  say("System terminated.\r\n");
  exit_event("Closing storages ...done,System terminated.");
  reg_sys_event("SYS_EXIT", "SYSTEM", "", "exit(%d)", status);
  sys_exit(status);
}

void signal_exit(int state) {
  exit_state = state;
  exit_signal = true;
  wake_boot_thread();
  std::printf(get_xmsg("System exit signal recved(%d).\r\n", false), state);
  std::fflush(stdout);
}

// Only flags are touched here: the event and the message are written by the
// boot thread, since a handler may not take the log mutex or print.
void on_signal_term(int sig) {
  pending_signal = sig;
  exit_state = 4;
  exit_signal = true;
  wake_boot_thread();
}

void get_sys_info(SysInfo *info) { info->page_size = sysconf(_SC_PAGESIZE); }

bool get_network_mac(unsigned char out[6]) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  struct ifreq reqs[64];
  struct ifconf ifc;
  ifc.ifc_len = sizeof reqs;
  ifc.ifc_req = reqs;
  bool found = false;
  if (ioctl(fd, SIOCGIFCONF, &ifc) == 0) {
    int n = ifc.ifc_len / (int)sizeof(struct ifreq);
    for (int i = 0; i < n && !found; i++) {
      if (reqs[i].ifr_addr.sa_family != AF_INET) continue;
      struct ifreq r;
      std::memset(&r, 0, sizeof r);
      std::memcpy(r.ifr_name, reqs[i].ifr_name, sizeof r.ifr_name);
      if (ioctl(fd, SIOCGIFHWADDR, &r) != 0) continue;
      const unsigned char *hw = reinterpret_cast<const unsigned char *>(r.ifr_hwaddr.sa_data);
      bool zero = true;
      for (int k = 0; k < 6; k++)
        if (hw[k]) zero = false;
      if (zero) continue;
      std::memcpy(out, hw, 6);
      found = true;
    }
  }
  close(fd);
  return found;
}

int get_cpu_load() { return 50; }

void update_sys_clock() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  int64_t us = ((int64_t)tv.tv_sec + g_sys_timez) * 1000000 + tv.tv_usec;
  sys_time_us = us;
  sys_clock = (int32_t)(us / 1000);
  sys_time = us / 1000000;
}

void init_rand_mgr() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  int64_t t = ((int64_t)tv.tv_sec + g_sys_timez) * 1000000 + tv.tv_usec;
  uint32_t c = (uint32_t)((uint64_t)t * (uint64_t)(int64_t)my_node_id);
  const uint8_t *g = guid_head;
  uint8_t b[4] = {(uint8_t)(c | g[2] | g[6]), (uint8_t)((c >> 8) | g[3] | g[7]), (uint8_t)((c >> 16) | g[4]),
                  (uint8_t)((c >> 24) | g[5])};
  rand_seed = (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
  for (int i = 0; i < 3; i++) zp_rand();
}

int zp_rand() {
  rand_seed = rand_seed * 1103515245u + 12345u;
  return (int)((rand_seed >> 16) & 0x7FFF);
}

void clock_maint_daem(Thd *self) {
  if (g_b_exiting) return;
  while (!g_b_exiting) {
    self->working = 1;
    update_sys_clock();
    my_sys_tick = my_sys_tick + 5;
    self->working = 0;
    usleep(5000);
    self->loop_cnt++;
  }
}
