// Boot and shutdown of a server node.
//
// boot_system runs an ordered table of boot steps, each the set-up of one
// subsystem, then waits for the exit flag; exit_system runs the shutdown
// steps in order and ends the process. A subsystem adds its steps to the two
// tables (boot.cpp) when it is built; the steps that exist keep their order.
#pragma once

#include <cstdint>

#include "frame/process.h"

// One step of the boot or shutdown sequence.
struct BootStep {
  const char *name;
  void (*run)();
};
extern const BootStep boot_steps[];
extern const int boot_step_num;
extern const BootStep exit_steps[];
extern const int exit_step_num;

// Runs the boot sequence and then waits for the exit flag; returns only
// through exit_system, which ends the process.
void boot_system(const char *program_dir, const char *work_dir);
// The shutdown sequence; ends the process with status. A second call returns.
void exit_system(int status);
void signal_exit(int state);
// The server's handler of SIGINT, SIGTERM, SIGILL and SIGABRT.
void on_signal_term(int sig);
// Seeds rand_seed from the time of day, the node id and the head of
// generated GUIDs (made by the id manager, which must be set up first).
void init_rand_mgr();
// The database steps (server/boot_db.cpp): open or create the database, make
// the redo registered at boot durable, end the recovery; at shutdown write
// the database's blocks (false when that failed) and close the redo log,
// recording a clean close only after a complete flush.
void boot_open_database();
void boot_flush_redo();
// The overflow stores on the opened database; then the data files that a
// crash left unnamed by the control file are removed (space_intent_recover).
void boot_ov_stores();
// The rollback of the transactions a crash left unfinished, and the end of
// the recovery tables.
void boot_rollback();
void boot_clean_repair();
void boot_undo_spaces();
void boot_recovery_done();
// The global stores after recovery: a single master node mounts them.
void boot_mount_gstores();
// Drops every delayed store and frees every dropped one.
void boot_reclaim_stores();
bool boot_flush_database();
// The forced full checkpoint that ends the boot's recovery steps.
void boot_checkpoint();
void boot_close_redo(bool flushed);
// The loops of the clock thread (kind 28).
struct Thd;
void clock_maint_daem(Thd *self);
