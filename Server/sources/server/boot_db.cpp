// The boot steps that open or create the database, and the writing of the
// database's blocks before the redo log is closed at shutdown.
#include <cstdio>

#include "server/boot.h"
#include "services/sysrestore.h"
#include "catalog/systab.h"
#include "frame/containers.h"
#include "frame/error.h"
#include "frame/thd.h"
#include "frame/logfile.h"
#include "frame/process.h"
#include "frame/sysvars.h"
#include "storage/basic_space.h"
#include "storage/bufio.h"
#include "frame/node_id.h"
#include "storage/ctlfile.h"
#include "storage/gstore_ctl.h"
#include "storage/gstore_mount.h"
#include "storage/gstore_ops.h"
#include "storage/ov_store.h"
#include "storage/space_intent.h"
#include "storage/store.h"
#include "storage/store_drop.h"
#include "storage/tablespace.h"
#include "txn/chkpt.h"
#include "txn/undo_log.h"
#include "txn/undo_maint.h"
#include "txn/undo_space.h"
#include "txn/trans_model.h"
#include "txn/txlog.h"
#include "txn/transctl.h"
#include "txn/xlog.h"
#include "txn/xlog_replay.h"

namespace {
bool db_open = false;  // the database was opened or created at this boot
}  // namespace

// An existing database opens its redo files at the checkpoint position of the
// control record, its tablespaces and its stores, and rolls the redo forward
// unless the redo log was closed in order (open state 3); a system restore
// applied at this start keeps its stage until the roll-forward is done. A new one gets its
// redo files, its basic tablespaces and the initial store records. A master
// node loads (or formats) the records of its global stores after the local
// ones. The commit log (TRANSCMT.LOG) is opened, or made, before the redo.
void boot_open_database() {
  sysrestore_apply_stage();
  if (load_ctl()) {
    sysrestore_finish_stage();
    open_txlog_file();
    open_redo_log(static_cast<uint64_t>(g_ctl_var.CHKPT_XPOS));
    open_all_tablespace();
    load_stores();
    if (clu_node_has_role(my_node_id, NODE_ROLE_M)) sys_load_all_gstores();
    if (g_ctl_var.state != CTL_STATE_CLOSED) {
      // After a system restore up to a time or a transaction, the stream
      // stops there and what the node had written after it is given up.
      const SysRestoreStop stop = sysrestore_stop();
      xlog_rollforward(stop.time_us, stop.trans_id, stop.stale_end, stop.zeroed_from, stop.zeroed_to);
      g_b_repair = true;
    }
    sysrestore_rolled_forward();
    statistics_store_num();
  } else {
    create_txlog_file();
    create_redo_log();
    create_basic_tablespaces();
    // The store records are made before the control record says the database
    // exists: a start that stops before then leaves a database that the next
    // start refuses ("already exists"), never one without its store records.
    init_stores();
    if (clu_node_has_role(my_node_id, NODE_ROLE_M)) sys_init_gstores();
    g_ctl_var.state = CTL_STATE_USED;
    if (!save_ctl_all()) zp_raise(ZP_SYSEX, ERR_CRE_FILE);
  }
  db_open = true;
}

void boot_flush_redo() { flush_redo_log(0); }

void boot_ov_stores() {
  init_ov_mgr();
  space_intent_recover();
}

// On a single node the unfinished transactions are rolled back only after a
// roll-forward; a cluster in its first stages rolls back on every node.
// After a single node's crash rollback, the chain members no chain reaches
// any more are freed, then the stores no gstore record lists are dropped.
void boot_rollback() {
  if (g_b_repair || (max_node_num > 1 && clu_proc_stage <= 1)) xlog_rollback();
  if (g_b_repair && max_node_num <= 1) {
    free_unlinked_gstores();
    drop_noused_stores();
  }
}

void boot_clean_repair() { clean_repair(); }

// After the crash rollback has used the undo heads, the undo system space and
// the undo spaces are formatted anew (a database without them gets them
// first), the undo maintenance thread starts, and the formatted tables reach
// their files, since their formatting writes no redo.
void boot_undo_spaces() {
  if (!undo_sys_space && undo_space_num == 0) create_undo_tablespaces();
  init_undo_spaces();
  start_undo_maint();
  if (!flush_all_buffs()) zp_raise(ZP_SYSEX, ERR_CRE_FILE);
}

// A changed def_redo_file_size resizes both redo files (with the forced
// checkpoints that make the redo before the current position unneeded).
static void boot_redo_size() {
  if (static_cast<int64_t>(def_redo_file_size) * (1 << 20) == x_file_size) return;
  set_redo_size(def_redo_file_size);
  reg_sys_trace("REDO", "redo files resized to %d MiB", def_redo_file_size);
}

// The end of recovery: the control record is in use again (a later stop
// without an orderly close is then seen at the next start) and the
// transaction-id counter is raised above every id issued before.
void boot_recovery_done() {
  g_ctl_var.state = CTL_STATE_USED;
  // A new database, or one made before the history was named, gets its
  // name now: backups taken from here on can tell their own future.
  if (g_ctl_var.REDO_HIST == 0) g_ctl_var.REDO_HIST = new_redo_hist();
  g_ctl_var.TRANS_ID = (g_ctl_var.TRANS_ID / 1000 + 2) * 1000;
  if (!save_ctl()) zp_raise(ZP_SYSEX, ERR_CRE_FILE);
  boot_redo_size();
}

// No store is in use by a transaction yet: every delayed drop is done now
// and every dropped store returns to the free list, its overflow chain freed
// at once.
void boot_reclaim_stores() {
  drop_delay_stores(true);
  free_dropped_stores(0xFFFFFFFFu, true);
}

// A single node that is a master (and has not handed its role over)
// decides the copy states of its gstores anew; in a cluster this step
// follows the synchronisation with the other master, which is not built.
void boot_mount_gstores() {
  if (max_node_num > 1) return;
  mount_all_gstores();
}


void boot_checkpoint() { forcibly_checkpoint(true); }

// The final checkpoint of the shutdown, once the threads that log redo have
// stopped: a forced full checkpoint, then the store counts, the redo and
// every dirty block once more (a full checkpoint that finds the position
// unmoved writes nothing). Only then may the redo log record a clean close.
// False when any of it failed.
bool boot_flush_database() {
  if (!db_open) return false;
  bool ok = true;
  try {
    forcibly_checkpoint(true);
    flush_store_ctls(false);
    flush_redo_log(0);
  } catch (ZPEx &) {
    FreeAllRs(curr_thd());
    ok = false;
  }
  if (ok && !flush_all_buffs()) ok = false;
  if (!ok) reg_sys_trace("IO_ERR", "the database could not be written completely at shutdown");
  return ok;
}

void boot_close_redo(bool flushed) {
  close_redo_log();
  if (flushed || !db_open || g_ctl_var.state != CTL_STATE_CLOSED) return;
  // Blocks that did not reach their files need the redo at the next start:
  // the close is not recorded as clean.
  g_ctl_var.state = CTL_STATE_USED;
  (void)save_ctl();
}
