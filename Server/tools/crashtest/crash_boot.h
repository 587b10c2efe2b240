// The start-up steps every crash-test workload program runs before it boots
// the server in its own process: the locales, the message table, the
// program and work paths, and the server options of its command line.
#pragma once

#include <clocale>

#include "frame/event.h"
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
