// Process start-up: paths, the boot-option table and its reader, the run
// modes and the running log.
#include "server/startup.h"

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <initializer_list>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "frame/node_id.h"
#include "server/boot.h"
#include "frame/error.h"
#include "frame/event.h"
#include "frame/memctx.h"
#include "frame/params.h"
#include "frame/process.h"
#include "frame/thd.h"
#include "net/trust.h"
#include "sql/stat_auto.h"
#include "storage/ctlfile.h"
#include "storage/datafile.h"
#include "storage/mount.h"
#include "txn/txlog.h"
#include "types/dt_iface.h"
#include "types/type_table.h"

char bin_name[START_PATH_MAX];
char install_dir[START_PATH_MAX];
char work_dir[START_PATH_MAX];
char dir_separator = '/';
int running_mode = 0;
namespace zpopt {
int optind = 1;
char *optarg = nullptr;
int optcnt = 0;
}  // namespace zpopt
bool opt_reload_package = false;
bool opt_key_signal = false;
int h_stdout_log = -1;
int g_server_pid = 0;

BootOpt g_boot_opts[BOOT_OPT_NUM] = {
    {"kernel-version", "12.10.7", "show the kernel version info and exit.", 0, 1, 3, opt_print_kernel_version},
    {"version", "ZeptDB 12.0.0", "show the version info and exit.", 0, 3, 2, opt_print_version},
    {"help", nullptr, "show the help information and exit.", 0, 1, 1, opt_print_help},
    {"build-info", "2025-12-30 12:10:07 BETA-b11508", "show the compilation info and exit.", 0, 1, 4,
     opt_print_build_info},
    {"start-path", install_dir, "show program startup path and exit.", 0, 1, 5, opt_print_start_path},
    {"init-setup", nullptr, "generate system config files and exit.", 0, 1, 6, opt_init_setup},
    {"init-cluster", nullptr, "generate 'cluster.ini' file template and exit.", 0, 1, 7, opt_init_cluster},
    {"init-transcmt", nullptr, "generate TRANSCMT.LOG files and don't exit.", 0, 1, 9, opt_init_transcmt},
    {"service", nullptr, "run the program in background mode.", 0, 3, 12, opt_start_db_server},
    {"child", nullptr, "run the program in foreground mode.", 0, 3, 11, opt_start_db_child},
    {"server", nullptr, "run the program in background mode.", 0, 3, 12, opt_start_db_server},
    {"start-ini", nullptr, "modify zept.ini's options.", 1, 1, 15, opt_start_db_start_ini},
    {"reload-package", nullptr, "reload system packages.", 0, 1, 16, opt_start_db_reload_package},
    {"key-signal", nullptr, "replace keyboard input, current spare node as master node.", 1, 1, 14,
     opt_start_db_key_signal},
    {"v", "ZeptDB 12.0.0", "show the version info and exit.", 0, 2, 2, opt_print_version},
    {"h", nullptr, "show the help information and exit.", 0, 2, 1, opt_print_help},
    {"?", nullptr, "show the help information and exit.", 0, 2, 1, opt_print_help},
    {"D", nullptr, "change work directory.", 1, 2, 18, opt_start_db_work_path},
    {"daemon", nullptr, "run the program in daemon mode.", 0, 3, 10, opt_start_db_daemon},
};

void sys_exit(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(status);
}

void fatal_error(const char *fmt, ...) {
  std::fflush(stdout);
  std::fprintf(stderr, " Fatal error (%s): ", bin_name);
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
  sys_exit(255);
}

void init_locale(const char *category_name, int category, const char *locale) {
  if (std::setlocale(category, locale)) return;
  if (std::setlocale(category, "C")) return;
  fatal_error("could not adopt \"%s\" locale nor C locale for %s", locale, category_name);
}

void get_progname(const char *argv0) {
  const char *s = argv0 ? std::strrchr(argv0, '/') : nullptr;
  s = s ? s + 1 : (argv0 ? argv0 : "");
  std::snprintf(bin_name, sizeof bin_name, "%s", s);
}

void get_binpath() {
  ssize_t n = readlink("/proc/self/exe", install_dir, START_PATH_MAX - 1);
  if (n < 0) fatal_error("unable to obtain the program's installation path.");
  install_dir[n] = 0;
  char *slash = std::strrchr(install_dir, '/');
  if (n == START_PATH_MAX - 1 && (!slash || std::strcmp(slash + 1, bin_name) != 0))
    fatal_error("the program path is too long (%s %lld).\n", "greater than", (long long)START_PATH_MAX);
  if (slash) *slash = 0;
}

void get_workpath(int argc, char **argv) {
  for (int i = 0; i < argc; i++) {
    const char *w = argv[i];
    if (std::strlen(w) <= 2 || w[0] != '-' || w[1] != 'D') continue;
    const char *v = w + 2;
    if (*v == '=') v++;
    if (*v == '.') fatal_error("'-D' cannot use relative path.\n");
    if (std::strlen(v) > START_PATH_MAX - 1)
      fatal_error("the program path is too long (%s %lld).\n", "greater than", (long long)START_PATH_MAX);
    if (!std::strchr(v, '/')) fatal_error("program path format error.\n");
    struct stat st;
    if (stat(v, &st) != 0) fatal_error("directory does not exist(%s).\n", v);
    std::snprintf(work_dir, sizeof work_dir, "%s", v);
    return;
  }
  size_t n = std::strlen(install_dir);
  if (n + 3 >= sizeof work_dir)
    fatal_error("the program path is too long (%s %lld).\n", "greater than", (long long)START_PATH_MAX);
  std::memcpy(work_dir, install_dir, n);
  work_dir[n] = dir_separator;
  std::memcpy(work_dir + n + 1, "..", 3);
}

namespace {
int opt_cmp(const void *a, const void *b) {
  return std::strcmp(static_cast<const BootOpt *>(a)->name, static_cast<const BootOpt *>(b)->name);
}
}  // namespace

void qsort_boot_opts() { std::qsort(g_boot_opts, BOOT_OPT_NUM, sizeof(BootOpt), opt_cmp); }

int zpopt::getopt(int argc, char **argv) {
  optcnt = argc;
  if (optind >= argc) return -99;
  const char *w = argv[optind];
  if (w[0] != '-') return -1;
  const char *p;
  int form;
  size_t nlen;
  if (w[1] == '-') {
    p = w + 2;
    form = 1;
    if (!*p) return -1;
    nlen = std::strcspn(p, "=");
  } else {
    p = w + 1;
    form = 2;
    if (!*p) return -1;
    nlen = *p == 'D' ? 1 : std::strcspn(p, "=");
  }
  if (nlen > 63) return -1;
  char name[64];
  std::memcpy(name, p, nlen);
  name[nlen] = 0;
  BootOpt key{};
  key.name = name;
  const BootOpt *row =
      static_cast<const BootOpt *>(std::bsearch(&key, g_boot_opts, BOOT_OPT_NUM, sizeof(BootOpt), opt_cmp));
  if (!row || !(row->form & form)) return -1;
  const char *after = p + nlen;
  if (row->has_arg == 1) {
    if (*after == '=') {
      optarg = const_cast<char *>(after + 1);
    } else if (std::strcmp(row->name, "D") == 0) {
      optarg = const_cast<char *>(after);
    } else {
      if (optind + 1 >= argc) return -2;
      optind++;
      optarg = argv[optind];
    }
  } else {
    optarg = nullptr;
    if (*after == '=') return -1;
  }
  optind++;
  if (row->handler) {
    try {
      row->handler(row);
    } catch (ZPEx &) {
      fatal_error("E%lld occurred, see 'ERROR.LOG' for more information.\n", (long long)curr_thd()->err_code);
    }
  }
  return row->id;
}

void print_boot_info() {
  std::printf(get_xmsg("%s (Built:%s)\r\n", false), zp_version_text, zp_build_info_text);
  time_t now = time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  std::printf(get_xmsg("Start at: %04d-%02d-%02d %02d:%02d:%02d\r\n", false), tm.tm_year + 1900, tm.tm_mon + 1,
              tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::fflush(stdout);
}

// ---- the running log ----------------------------------------------------------
void open_running_log(const char *name) {
  if (!(running_mode & 6)) return;
  char path[START_PATH_MAX + 64];
  std::snprintf(path, sizeof path, "%s%c%s", install_dir, dir_separator, name);
  int fd = open(path, O_RDWR | O_NOATIME);
  if (fd < 0 && errno == EPERM) fd = open(path, O_RDWR);
  if (fd < 0) fd = open(path, O_RDWR | O_CREAT | O_NOATIME, 0660);
  if (fd < 0 && errno == EPERM) fd = open(path, O_RDWR | O_CREAT, 0660);
  if (fd >= 0) lseek(fd, 0, SEEK_END);
  h_stdout_log = fd;
}

void dup2_runing_log() {
  std::fflush(stdout);
  if (h_stdout_log == 0 || h_stdout_log == -1) {
    close(1);
    return;
  }
  dup2(h_stdout_log, 1);
  print_boot_info();
}

void close_running_log() {
  if (h_stdout_log > 0) close(h_stdout_log);
  h_stdout_log = -1;
}

// The setup files are read and written in the SETUP directory beside the
// program's directory; with -D that directory may not exist yet, and the
// files would silently not be written.
void ensure_program_setup_dir(const char *program_dir) {
  char path[START_PATH_MAX + 16];
  std::snprintf(path, sizeof path, "%s%c..%cSETUP", program_dir, dir_separator, dir_separator);
  if (mkdir(path, 0770) != 0 && errno != EEXIST) fatal_error("can not create directory %s.\n", path);
}

// ---- the option handlers ------------------------------------------------------
namespace {

void must_be_alone(const BootOpt *opt) {
  if (zpopt::optcnt > 2) fatal_error("the option '%s%s' must appear alone.\n", (opt->form & 2) ? "-" : "--", opt->name);
}

void set_mode(int bit) {
  if (running_mode & ~bit & 7) fatal_error("the options %s conflict with each other.\n", "'--child', '--server' or '--daemon'");
  running_mode |= bit;
}

bool file_exists(const char *path) {
  struct stat st;
  return stat(path, &st) == 0;
}

void check_setup_file(const char *name) {
  char path[START_PATH_MAX + 64];
  std::snprintf(path, sizeof path, "%s%c%s%c%s", work_dir, dir_separator, "SETUP", dir_separator, name);
  if (file_exists(path)) fatal_error("'%s' already exists.\n", path);
}

}  // namespace

void opt_print_help(const BootOpt *opt) {
  must_be_alone(opt);
  static const char *const rows[][2] = {
      {"--help |-h |-?", "Print the help information and exit.\n"},
      {"--version |-v", "Show the version info and exit.\n"},
      {"--kernel-version", "Show the kernel version info and exit.\n"},
      {"--build-info", "Show the compilation info and exit.\n"},
      {"--start-path", "Show program startup path and exit.\n"},
      {nullptr, "\nBoot options:\n"},
      {"--child |-child", "Run the program in foreground mode.\n"},
      {"--server |-server", "Run the program in background mode.\n"},
      {"--daemon |-daemon", "Run the program in daemon mode.\n"},
      {nullptr, "\nInit options:\n"},
      {"--init-setup", "Generate system config files and exit.\n"},
      {"--init-cluster", "Generate 'cluster.ini' template and exit.\n"},
      {"--init-transcmt", "Generate TRANSCMT.LOG files and don't exit.\n"},
      {"--reload-package", "Reload system packages.\n"},
      {"--key-signal=[value]", "Replace keyboard input, make current spare node as master node.\n"},
      {"--start-ini=[key=value,..]", "Modify zept.ini's options.\n"},
      {"- D=[path]", "Change work directory.\n"},
  };
  std::printf("Usage:\n");
  std::printf("%-8s%s [options ...]\n\n", "", bin_name);
  std::printf("General options:\n");
  for (const auto &r : rows) {
    if (r[0])
      std::printf("  %-28s%s", r[0], r[1]);
    else
      std::printf("%s", r[1]);
  }
  std::printf("\n");
  sys_exit(0);
}

void opt_print_version(const BootOpt *opt) {
  must_be_alone(opt);
  std::printf("Version: %s\n", opt->shown);
  sys_exit(0);
}

void opt_print_kernel_version(const BootOpt *opt) {
  must_be_alone(opt);
  std::printf("%s\n", opt->shown);
  sys_exit(0);
}

void opt_print_build_info(const BootOpt *opt) {
  must_be_alone(opt);
  std::printf("Build Time: %s\n", opt->shown);
  sys_exit(0);
}

void opt_print_start_path(const BootOpt *opt) {
  must_be_alone(opt);
  std::printf("%s\n", install_dir);
  sys_exit(0);
}

void opt_init_setup(const BootOpt *) {
  for (const char *f : {"zept.ini", "trust.ini", "types.ini", "mount.ini"}) check_setup_file(f);
  init_ctl_mgr();
  init_mem_mgr();
  Thd tmp;
  std::memset(&tmp, 0, sizeof tmp);
  thd_init_record(&tmp, 1, 32 * 1024);
  tmp.curr_mem = &g_mem.head;
  Thd *saved = _curr_thd;
  _curr_thd = &tmp;
  if (chdir(work_dir) != 0) fatal_error("directory does not exist(%s).\n", work_dir);
  if (!check_dir("./SETUP")) fatal_error("can not create directory ./SETUP.\n");
  ensure_program_setup_dir(install_dir);
  install_dt_param_calls();
  install_analyze_param_call();
  int rc = load_setups(install_dir);
  if (rc >= 0) sys_exit(rc);
  load_type_maps(install_dir);
  load_trust_info(install_dir);
  load_mount_info(install_dir);
  save_mount();
  _curr_thd = saved;
  sys_exit(0);
}

// The cluster.ini template is written by a subsystem that is not part of the
// server yet.
void opt_init_cluster(const BootOpt *) { zp_raise(3, ERR_NO_SUPPORT); }
// A missing commit log may be created at this boot (the boot goes on).
void opt_init_transcmt(const BootOpt *) { set_init_transcmt_log(true); }

void opt_start_db_child(const BootOpt *) { set_mode(1); }
void opt_start_db_server(const BootOpt *) { set_mode(2); }
void opt_start_db_daemon(const BootOpt *) { set_mode(4); }

void opt_start_db_start_ini(const BootOpt *) {
  static char *copy = nullptr;
  std::free(copy);
  copy = strdup(zpopt::optarg ? zpopt::optarg : "");
  opt_start_ini = copy;
}

void opt_start_db_reload_package(const BootOpt *) { opt_reload_package = true; }

void opt_start_db_key_signal(const BootOpt *) {
  if (zpopt::optarg && std::strcmp(zpopt::optarg, "a") == 0) opt_key_signal = true;
}

// The work directory is taken from the command line by get_workpath.
void opt_start_db_work_path(const BootOpt *) {}

// ---- run modes ------------------------------------------------------------------
namespace {

void run_boot() {
  try {
    boot_system(install_dir, work_dir);
  } catch (ZPEx &) {
    fatal_error("E%lld occurred, see 'ERROR.LOG' for more information.\n", (long long)curr_thd()->err_code);
  }
}

void print_forked(int pid) {
  std::printf(get_xmsg("Start database process PID=%d,output redirects to file stdout.txt.\n", false), pid);
  std::fflush(stdout);
}

void supervisor_on_signal_term(int) {
  if (g_server_pid > 0) kill(g_server_pid, SIGTERM);
  _exit(0);
}

}  // namespace

void boot_with_foreground_mode() { run_boot(); }

void boot_with_background_mode() {
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid > 0) {
    print_forked((int)pid);
    sys_exit(0);
  }
  if (pid == 0) dup2_runing_log();
  run_boot();
}

void boot_with_daemon_mode() {
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid > 0) {
    print_forked((int)pid);
    sys_exit(0);
  }
  dup2_runing_log();
  for (;;) {
    std::fflush(stdout);
    time_t started = time(nullptr);
    pid_t child = fork();
    if (child <= 0) {
      if (child == 0) {
        // The server must not run the supervisor's handler, which would
        // signal the previous server's (possibly reused) process id.
        g_server_pid = 0;
        for (int s : {SIGINT, SIGTERM, SIGABRT}) signal(s, SIG_DFL);
      }
      run_boot();
      sys_exit(0);
    }
    g_server_pid = (int)child;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = supervisor_on_signal_term;
    sigemptyset(&sa.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGABRT}) sigaction(s, &sa, nullptr);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) sys_exit(0);
    if (max_node_num >= 2) {
      sleep(300);
    } else if (time(nullptr) - started < 10) {
      // A server that fails at once (a broken setup file, a held lock) would
      // otherwise be restarted in a tight loop.
      sleep(1);
    }
  }
}
