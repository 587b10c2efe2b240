// Process start-up: the command line, the run modes and the running log.
//
// main reads the command line against the boot-option table, then runs the
// server in the foreground, in the background (one fork) or under a
// supervisor that starts the server again whenever it ends.
#pragma once

#include "frame/process.h"

struct BootOpt {
  const char *name;       // long name
  const char *shown;      // what the handler prints, or null
  const char *help;
  int has_arg;            // 1: an argument is required
  int form;               // 1 two dashes, 2 one dash
  int id;
  void (*handler)(const BootOpt *opt);
};

enum { BOOT_OPT_NUM = 19 };

extern int running_mode;  // 1 foreground, 2 background, 4 daemon
extern bool opt_reload_package;
extern bool opt_key_signal;
extern int h_stdout_log;
extern int g_server_pid;
extern BootOpt g_boot_opts[BOOT_OPT_NUM];

// zp_version_text and zp_build_info_text: frame/process.h.

void init_locale(const char *category_name, int category, const char *locale);
void get_progname(const char *argv0);
void get_binpath();
void get_workpath(int argc, char **argv);
void qsort_boot_opts();
// The program's own option reader. Its state lives in a namespace of its
// own so that it never mixes with the C library's reader of the same names.
namespace zpopt {
extern int optind;   // the next word to read; starts at 1
extern char *optarg; // the argument of the option just read, or null
extern int optcnt;   // the number of command-line words
// Reads the next option; returns its id, -1 illegal option, -2 missing
// argument, -99 at the end of the command line.
int getopt(int argc, char **argv);
}  // namespace zpopt
[[noreturn]] void fatal_error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void print_boot_info();
void open_running_log(const char *name);
void dup2_runing_log();
void close_running_log();
void boot_with_foreground_mode();
void boot_with_background_mode();
void boot_with_daemon_mode();
// Creates the SETUP directory beside the program's directory when missing.
void ensure_program_setup_dir(const char *program_dir);
// The option handlers.
void opt_print_help(const BootOpt *opt);
void opt_print_version(const BootOpt *opt);
void opt_print_kernel_version(const BootOpt *opt);
void opt_print_build_info(const BootOpt *opt);
void opt_print_start_path(const BootOpt *opt);
void opt_init_setup(const BootOpt *opt);
void opt_init_cluster(const BootOpt *opt);
void opt_init_transcmt(const BootOpt *opt);
void opt_start_db_child(const BootOpt *opt);
void opt_start_db_server(const BootOpt *opt);
void opt_start_db_daemon(const BootOpt *opt);
void opt_start_db_start_ini(const BootOpt *opt);
void opt_start_db_reload_package(const BootOpt *opt);
void opt_start_db_key_signal(const BootOpt *opt);
void opt_start_db_work_path(const BootOpt *opt);
