// The start-up steps every crash-test workload program runs before it boots
// the server in its own process: the locales, the message table, the
// program and work paths, and the server options of its command line.
#pragma once

#include <clocale>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "frame/event.h"
#include "frame/process.h"
#include "frame/thd.h"
#include "server/startup.h"

// Runs the steps over args (the program name first, then the server
// options); false when an option is bad.
inline bool ct_boot_options(int ac, char **args) {
  init_locale("LC_COLLATE", LC_COLLATE, "");
  init_locale("LC_CTYPE", LC_CTYPE, "");
  init_locale("LC_NUMERIC", LC_NUMERIC, "C");
  init_xmsg_htab();
  get_progname(args[0]);
  get_binpath();
  get_workpath(ac, args);
  qsort_boot_opts();
  for (;;) {
    int r = zpopt::getopt(ac, args);
    if (r == -99) return true;
    if (r < 0) return false;
  }
}

// Ends the program with status 2 after "<prog>: <what> (error n: text)" on
// standard error, the thread's last error with it.
[[noreturn]] inline void ct_die(const char *prog, const char *what) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s: %s (error %d: %s)\n", prog, what, curr_thd()->err_no, curr_thd()->err_msg);
  std::fflush(stderr);
  _exit(2);
}

// One line on standard output in one write, so that a kill right after it
// leaves the line whole.
inline void ct_say(const std::string &s) {
  std::string line = s + "\n";
  ssize_t n = ::write(1, line.data(), line.size());
  (void)n;
}

// Waits up to 3 minutes (a loaded machine) for the boot thread to start
// every service; false when it did not.
inline bool ct_wait_served() {
  for (int i = 0; i < 3600 && sys_state != 1; i++) usleep(50000);
  return sys_state == 1;
}
