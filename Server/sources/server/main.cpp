// The server program.
#include <clocale>

#include "frame/event.h"
#include "server/startup.h"

// Sets up locales, the message table and paths, reads the command-line options, then hands control
// to one of three boot modes picked from running_mode.
int main(int argc, char **argv) {
  init_locale("LC_COLLATE", LC_COLLATE, "");
  init_locale("LC_CTYPE", LC_CTYPE, "");
  init_locale("LC_MONETARY", LC_MONETARY, "C");
  init_locale("LC_NUMERIC", LC_NUMERIC, "C");
  init_locale("LC_TIME", LC_TIME, "C");
  init_xmsg_htab();
  get_progname(argv[0]);
  get_binpath();
  get_workpath(argc, argv);
  qsort_boot_opts();
  // Only -99 leaves the loop; a result not tested here just moves on to the next call.
  for (;;) {
    int r = zpopt::getopt(argc, argv);
    if (r == -99) break;
    if (r == -2) fatal_error("Try \"%s%c%s --help\" for more information.\n", install_dir, dir_separator, bin_name);
    if (r == -1) fatal_error("illegal option (%s)\n", argv[zpopt::optind]);
  }
  print_boot_info();
  open_running_log("stdout.txt");
  // Bit 2 is tested before bit 4, so a running_mode of 6 boots in background mode.
  if (running_mode & 2)
    boot_with_background_mode();
  else if (running_mode & 4)
    boot_with_daemon_mode();
  else
    boot_with_foreground_mode();
  return 0;
}
