// The process-wide state of a running server, as every area reads it: the
// boot stage and the exit flag, the clock the clock thread keeps, the host
// facts, the program's paths and the way out of the process.
//
// The state is set by the start-up and boot modules of the server area
// (server/startup.cpp, server/boot.cpp), which define it; the areas below
// them declare no dependency on the boot sequence itself.
#pragma once

#include <cstdint>

enum { START_PATH_MAX = 1024 };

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
// The product text and the build stamp ("yyyy-mm-dd hh:mi:ss label") the
// start-up banner, the version options and SHOW print.
extern const char *const zp_version_text;     // "ZeptDB 12.0.0"
extern const char *const zp_build_info_text;

struct SysInfo {
  long page_size;
};
extern SysInfo g_sys_info;

void get_sys_info(SysInfo *info);
bool get_network_mac(unsigned char out[6]);
int get_cpu_load();
// Reads the time of day into sys_time_us, sys_clock and sys_time.
void update_sys_clock();
// The system's pseudo-random generator: one step, result 0 to 32767.
int zp_rand();

extern char bin_name[START_PATH_MAX];     // the program's file name
extern char install_dir[START_PATH_MAX];  // the program's directory
extern char work_dir[START_PATH_MAX];     // the work directory (-D)
extern char dir_separator;

// Flushes stdout and stderr and ends the process at once with status.
[[noreturn]] void sys_exit(int status);
