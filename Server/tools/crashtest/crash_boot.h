// The start-up steps every crash-test workload program runs before it boots
// the server in its own process: the locales, the message table, the
// program and work paths, and the server options of its command line.
#pragma once

#include <fcntl.h>

#include <clocale>
#include <cstdio>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "frame/event.h"
#include "frame/process.h"
#include "frame/thd.h"
#include "server/boot.h"
#include "server/startup.h"
#include "txn/transctl.h"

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

// The server options of a workload's command line: the program name, then
// the arguments from first on; false when an option is bad.
inline bool ct_boot_options_from(int argc, char **argv, int first) {
  std::vector<char *> args;
  args.push_back(argv[0]);
  for (int i = first; i < argc; i++) args.push_back(argv[i]);
  int ac = static_cast<int>(args.size());
  return ct_boot_options(ac, args.data());
}

// Boots the server library in a thread of its own (recovery included),
// waits until every service runs and gives the calling thread a
// transaction; false when the server did not start.
inline bool ct_boot_and_serve() {
  std::thread boot([] { boot_with_foreground_mode(); });
  boot.detach();
  if (!ct_wait_served()) return false;
  Thd *me = curr_thd();
  if (!me->curr_trans) thd_take_trans(me);
  return true;
}

// Writes text to path through a temporary file that is synced and renamed
// over it, so that a kill leaves the old file or the new one whole.
inline bool ct_write_file_durably(const std::string &path, const std::string &text) {
  const std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && fsync(fd) == 0;
  ::close(fd);
  return ok && ::rename(tmp.c_str(), path.c_str()) == 0;
}
