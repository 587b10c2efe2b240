// Boot and shutdown of a server node.
//
// boot_system runs an ordered table of boot steps, each the set-up of one
// subsystem, then waits for the exit flag; exit_system runs the shutdown
// steps in order and ends the process. A subsystem adds its steps to the two
// tables (boot.cpp) when it is built; the steps that exist keep their order.
#pragma once

#include <cstdint>

extern volatile int sys_state;       // 0 while booting, 1 once all services run
extern volatile bool exit_signal;    // set by signal_exit
extern volatile int exit_state;      // the status requested with the exit flag
extern volatile bool g_b_exiting;    // set on entry to exit_system
extern bool g_b_repair;              // the redo log was rolled forward at this boot
extern volatile int my_proc_stage;   // 0 at start, 2 stores in place, 3 booted
extern volatile int clu_proc_stage;  // the cluster's stage as learnt while joining
extern volatile int64_t sys_time_us; // local time in microseconds
extern volatile int32_t sys_clock;   // sys_time_us / 1000
extern volatile int64_t sys_time;    // sys_time_us / 1000000
extern volatile int64_t my_sys_tick; // milliseconds counted by the clock thread
extern uint32_t rand_seed;
extern int zp_pid;                   // the boot thread's Linux thread id

struct SysInfo {
  long page_size;
};
extern SysInfo g_sys_info;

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
void get_sys_info(SysInfo *info);
bool get_network_mac(unsigned char out[6]);
int get_cpu_load();
// Reads the time of day into sys_time_us, sys_clock and sys_time.
void update_sys_clock();
// Seeds rand_seed from the time of day, the node id and the head of
// generated GUIDs (made by the id manager, which must be set up first).
void init_rand_mgr();
// The system's pseudo-random generator: one step, result 0 to 32767.
int zp_rand();
// The database steps (server/boot_db.cpp): open or create the database, make
// the redo registered at boot durable, end the recovery; at shutdown write
// the database's blocks (false when that failed) and close the redo log,
// recording a clean close only after a complete flush.
void boot_open_database();
void boot_flush_redo();
void boot_recovery_done();
bool boot_flush_database();
void boot_close_redo(bool flushed);
// The loops of the clock thread (kind 28).
struct Thd;
void clock_maint_daem(Thd *self);
