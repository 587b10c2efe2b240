// End-to-end fixture: starts the server in a fresh temporary installation
// on a free port, runs `zsql --test` on the given .test files against it,
// then each test program given, and stops the server with SIGTERM. The
// server, zsql and the programs die with this process (parent-death
// signal), so no server is left behind even when the fixture itself is
// killed by a test time-out.
//   zsql_e2e --server <zeptdb> --zsql <zsql> [--timeout seconds]
//            [--param name=value]... FILE...
// Each --param sets one line of the installation's zept.ini before the
// first start (a test directory's file e2e_params lists them).
// --home-files DIR copies the tree under DIR into the database home before
// the first start (a test directory's folder home_files: word lists in
// ZVOCA and the like).
// --odbc DIR writes DIR/odbcinst.ini and DIR/odbc.ini into the installation
// with each "@ROOT@" replaced by its path, and the server and the programs
// run with ODBCSYSINI and ODBCINI naming them (a test directory's folder
// odbc: the data sources of its database links).
// A FILE ending in ".test" goes to zsql; any other FILE is a test program
// (built on the test client library) for the checks a record file cannot
// make: several sessions at once, the server's exit status, its logs. It is
// run as
//   PROGRAM --host 127.0.0.1 --port <port> --user SYSDBA --password <pw>
//           --root <installation> --home <database home>
// and passes with exit status 0. While a program runs the fixture acts as
// the server's supervisor: when the server ends, its exit status is
// appended to <installation>/server.exits ("exit 3" or "signal 9", one line
// each) and the server is started again on the same home and port, so a
// program can stop the server, read the status and go on once the port
// listens again. EVENT.LOG and the other logs are under <home>/ZPLOG.
// While the file <installation>/server.hold exists an ended server is not
// started again (a program damages a data file of the stopped server).
// With --restart-pair FIRST SECOND (FIRST one of the .test files, run with
// them), after the programs: the server is stopped with SIGTERM, started
// again on the same home, and SECOND runs; then FIRST runs again, the
// server is killed with SIGKILL, started again, and SECOND runs once more:
// what a table or index made by FIRST must survive.
// A program that exits with status 78 found what it needs missing (a peer
// database system not installed): it is reported as skipped ("SKIP"), the
// other programs still run, and the run ends with status 78 when nothing
// failed (the test's skip code).
// The server runs without the LD_PRELOAD of the fixture's environment (the
// test runs' preload that skips syncs) unless ZP_E2E_SERVER_NOSYNC=1 is set
// there (the sanitizer build's tests).
// A server that does not stop within 30 s of the final SIGTERM (a start
// stuck in its recovery does not see the signal) is killed after gdb, when
// installed, printed the stacks of its threads.
// Exit status: 0 all passed, 1 a failure, 77 the server never listened,
// 78 passed but a program skipped.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_ports.h"

namespace {

// The exit status of a program that skipped, and of a run with one.
constexpr int kSkipStatus = 78;

volatile sig_atomic_t g_stop = 0;
pid_t g_server = -1, g_client = -1;

void on_signal(int) { g_stop = 1; }

double now_s() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string read_file(const std::string &p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The end of a log: enough to see why the server stopped.
std::string log_tail(const std::string &p, size_t limit = 4000) {
  std::string s = read_file(p);
  return s.size() > limit ? "...\n" + s.substr(s.size() - limit) : s;
}

bool write_file(const std::string &p, const std::string &s) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << s;
  return static_cast<bool>(f);
}

// The server program of a test installation. A hard link when the test
// directory is on the build's file system: the program is never changed in
// place, and a sanitizer build's program is about 100 MB, which hundreds of
// test homes would otherwise copy. A copy otherwise.
bool copy_program(const std::string &from, const std::string &to) {
  if (link(from.c_str(), to.c_str()) == 0) return true;
  std::string s = read_file(from);
  if (s.empty() || !write_file(to, s)) return false;
  return chmod(to.c_str(), 0750) == 0;
}

// The value of the first setting `key` of a zept.ini text that the rule
// accepts: the key, blanks, "=", blanks, then the value, which is a run of
// digits (at least one) or, with kUpToEnd, everything up to ";" or the end
// of the line. kAnywhere takes the key anywhere, kWordStart only where no
// name character comes before it, kLineStart only where nothing but blanks
// (line ends included) lies between it and the start of a line. Returns
// the value's position and sets *len, or returns npos.
enum IniRule { kAnywhere, kWordStart, kLineStart };
size_t find_ini_value(const std::string &ini, const std::string &key, IniRule rule, size_t *len) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  auto name_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  for (size_t at = ini.find(key); at != std::string::npos; at = ini.find(key, at + 1)) {
    if (rule == kWordStart && at > 0 && name_char(ini[at - 1])) continue;
    if (rule == kLineStart) {
      size_t b = at;
      bool line = false;
      while (b > 0 && blank(ini[b - 1])) {
        if (ini[b - 1] == '\n') line = true;
        b--;
      }
      if (!line && b != 0) continue;
    }
    size_t p = at + key.size();
    while (p < ini.size() && blank(ini[p])) p++;
    if (p >= ini.size() || ini[p] != '=') continue;
    p++;
    while (p < ini.size() && blank(ini[p])) p++;
    size_t e = p;
    if (rule == kLineStart) {
      while (e < ini.size() && ini[e] != ';' && ini[e] != '\n') e++;
    } else {
      while (e < ini.size() && digit(ini[e])) e++;
      if (e == p) continue;
    }
    *len = e - p;
    return p;
  }
  return std::string::npos;
}

// A port for the server: free now and held by no other test process.
int free_port() { return zp_test_ports::pick(); }

bool port_open(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

std::string random_password() {
  unsigned char b[12];
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  bool ok = fd >= 0 && read(fd, b, sizeof b) == static_cast<ssize_t>(sizeof b);
  if (fd >= 0) close(fd);
  if (!ok) return "";
  std::string s = "Zt";
  static const char hx[] = "0123456789abcdef";
  for (unsigned char c : b) {
    s.push_back(hx[c >> 4]);
    s.push_back(hx[c & 15]);
  }
  return s;
}

// Forks and runs argv with output to log (or inherited when empty); the
// child gets SIGKILL when this process dies.
pid_t spawn(const std::vector<std::string> &argv, const std::string &dir, const std::string &log,
            const std::vector<std::string> &env_add) {
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid != 0) return pid;
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(127);
  signal(SIGTERM, SIG_DFL);
  signal(SIGINT, SIG_DFL);
  signal(SIGHUP, SIG_DFL);
  if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
  if (!log.empty()) {
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0640);
    if (fd < 0) _exit(126);
    dup2(fd, 1);
    dup2(fd, 2);
    close(fd);
    int nul = open("/dev/null", O_RDONLY);
    if (nul >= 0) dup2(nul, 0);
  }
  // NAME=value sets a variable, -NAME removes one.
  for (const std::string &e : env_add) {
    if (!e.empty() && e[0] == '-')
      unsetenv(e.c_str() + 1);
    else
      putenv(strdup(e.c_str()));
  }
  std::vector<char *> av;
  for (const std::string &a : argv) av.push_back(const_cast<char *>(a.c_str()));
  av.push_back(nullptr);
  execv(av[0], av.data());
  _exit(127);
}

// Waits for pid up to `seconds`; returns its status, or -1 on time-out.
int wait_for(pid_t pid, double seconds) {
  double end = now_s() + seconds;
  for (;;) {
    int st = 0;
    pid_t r = waitpid(pid, &st, WNOHANG);
    if (r == pid) return st;
    if (r < 0 && errno != EINTR) return 0;
    if (now_s() > end || g_stop) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// "exit N" or "signal N": the line server.exits gets.
std::string describe_short(int st) {
  if (WIFEXITED(st)) return "exit " + std::to_string(WEXITSTATUS(st));
  if (WIFSIGNALED(st)) return "signal " + std::to_string(WTERMSIG(st));
  return "status " + std::to_string(st);
}

std::string describe(int st) {
  if (WIFEXITED(st)) return "exit status " + std::to_string(WEXITSTATUS(st));
  if (WIFSIGNALED(st)) return "signal " + std::to_string(WTERMSIG(st));
  return "status " + std::to_string(st);
}

// Prints the stacks of every thread of a server that does not stop, so that
// the report shows where it is stuck (a start that never ends its recovery
// ignores SIGTERM): gdb attaches, prints them into <root>/server.stacks and
// detaches. Nothing when gdb is not installed.
void print_server_stacks(pid_t pid, const std::string &root) {
  const char *gdb = "/usr/bin/gdb";
  if (access(gdb, X_OK) != 0) return;
  const std::string out = root + "/server.stacks";
  pid_t g = spawn({gdb, "-p", std::to_string(pid), "-batch", "-nx", "-ex", "thread apply all bt"}, "", out, {});
  if (g <= 0) return;
  if (wait_for(g, 120) == -1) {
    kill(g, SIGKILL);
    waitpid(g, nullptr, 0);
  }
  // gdb lists the threads from the newest: the boot thread comes last.
  std::fprintf(stderr, "--- threads of the server that did not stop ---\n%s\n", log_tail(out, 24000).c_str());
}

// Stops the server with SIGTERM; SIGKILL when it does not end in time, after
// its threads' stacks are printed.
bool stop_server(double grace, const std::string &root) {
  if (g_server <= 0) return true;
  kill(g_server, SIGTERM);
  int st = wait_for(g_server, grace);
  bool ok = true;
  if (st == -1) {
    std::fprintf(stderr, "zsql_e2e: the server did not stop within %.0f s of SIGTERM; killed\n", grace);
    print_server_stacks(g_server, root);
    kill(g_server, SIGKILL);
    waitpid(g_server, &st, 0);
    ok = false;
  }
  g_server = -1;
  return ok;
}

// Copies the contents of the directory `from` into `to` (cp -R from/. to).
bool copy_tree(const std::string &from, const std::string &to) {
  pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/cp", "cp", "-R", (from + "/.").c_str(), to.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  int st = 0;
  return pid > 0 && waitpid(pid, &st, 0) == pid && WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

void remove_tree(const std::string &root) {
  if (root.empty() || root.find("/zsql_e2e.") == std::string::npos) return;
  pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/rm", "rm", "-rf", root.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  if (pid > 0) waitpid(pid, nullptr, 0);
}

// Starts the server on its home; the pid, or -1. The server runs without
// the preload of the test runs that skips syncs, so that the release tests
// run the real sync calls a server of a real installation makes (and meet
// their errors). With ZP_E2E_SERVER_NOSYNC=1 in the environment (the
// sanitizer build's tests, whose server starts otherwise wait seconds on
// hundreds of syncs) the server keeps the preload: the tests kill
// processes, never the machine, so what a killed server wrote stays in the
// page cache either way and its restart meets the same files.
// Variables every server start adds (--odbc).
std::vector<std::string> g_server_env;

pid_t start_server(const std::string &bin, const std::string &root, const std::string &home,
                   const std::string &password, int run) {
  std::string out = root + "/server" + (run ? "." + std::to_string(run) : std::string()) + ".out";
  const char *nosync = std::getenv("ZP_E2E_SERVER_NOSYNC");
  const bool keep_preload = nosync != nullptr && std::strcmp(nosync, "1") == 0;
  std::vector<std::string> env = {"ZEPT_INIT_PASSWORD=" + password};
  if (!keep_preload) env.push_back("-LD_PRELOAD");
  env.insert(env.end(), g_server_env.begin(), g_server_env.end());
  return spawn({bin, "--child", "-D" + home}, root, out, env);
}

// --odbc: the two files with @ROOT@ replaced, and the variables naming them.
bool write_odbc_files(const std::string &dir, const std::string &root) {
  for (const char *f : {"odbcinst.ini", "odbc.ini"}) {
    std::string t = read_file(dir + "/" + f);
    if (t.empty()) return false;
    for (size_t p; (p = t.find("@ROOT@")) != std::string::npos;) t.replace(p, 6, root);
    if (!write_file(root + "/" + f, t)) return false;
  }
  g_server_env.push_back("ODBCSYSINI=" + root);
  g_server_env.push_back("ODBCINI=" + root + "/odbc.ini");
  setenv("ODBCSYSINI", root.c_str(), 1);
  setenv("ODBCINI", (root + "/odbc.ini").c_str(), 1);
  return true;
}

// Runs a test program while supervising the server (see the header): an
// ended server has its status appended to server.exits and is started
// again. Returns the program's wait status, or -1 when the deadline passed.
int run_program(const std::vector<std::string> &argv, const std::string &bin, const std::string &root,
                const std::string &home, const std::string &password, double deadline, int *restarts) {
  g_client = spawn(argv, "", "", {});
  for (;;) {
    int st = 0;
    pid_t r = waitpid(g_client, &st, WNOHANG);
    if (r == g_client) {
      g_client = -1;
      return st;
    }
    if (g_server > 0) {
      int ss = 0;
      if (waitpid(g_server, &ss, WNOHANG) == g_server) {
        std::ofstream f(root + "/server.exits", std::ios::app);
        f << describe_short(ss) << "\n";
        f.close();
        g_server = -1;
      }
    }
    // While <installation>/server.hold exists an ended server stays down,
    // so that a program can change its files before the next start.
    if (g_server <= 0 && access((root + "/server.hold").c_str(), F_OK) != 0)
      g_server = start_server(bin, root, home, password, ++*restarts);
    if (now_s() > deadline || g_stop) {
      kill(g_client, SIGKILL);
      waitpid(g_client, nullptr, 0);
      g_client = -1;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

int main(int argc, char **argv) {
  std::string server, zsql;
  double timeout = 240;
  std::vector<std::string> files, programs;
  std::vector<std::pair<std::string, std::string>> pairs;
  std::vector<std::string> params;  // --param name=value: zept.ini settings
  std::string home_files;           // --home-files DIR: copied into the home
  std::string odbc_dir;             // --odbc DIR: the data sources of the links
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--restart-pair" && i + 2 < argc) {
      pairs.emplace_back(argv[i + 1], argv[i + 2]);
      i += 2;
    } else if (a == "--server" && i + 1 < argc) {
      server = argv[++i];
    } else if (a == "--zsql" && i + 1 < argc) {
      zsql = argv[++i];
    } else if (a == "--param" && i + 1 < argc) {
      params.emplace_back(argv[++i]);
    } else if (a == "--home-files" && i + 1 < argc) {
      home_files = argv[++i];
    } else if (a == "--odbc" && i + 1 < argc) {
      odbc_dir = argv[++i];
    } else if (a == "--timeout" && i + 1 < argc) {
      timeout = std::atof(argv[++i]);
    } else if (a.size() > 5 && a.compare(a.size() - 5, 5, ".test") == 0) {
      files.push_back(a);
    } else {
      programs.push_back(a);
    }
  }
  if (server.empty() || zsql.empty() || (files.empty() && programs.empty()) || timeout <= 0) {
    std::fprintf(stderr, "usage: zsql_e2e --server <zeptdb> --zsql <zsql> [--timeout s] FILE...\n");
    return 2;
  }
  struct sigaction sa{};
  sa.sa_handler = on_signal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  const double deadline = now_s() + timeout;
  // One statement of a file may take as long as the whole run may (a
  // restore of a large table under the sanitizer on two busy cores takes
  // minutes); zsql's own default of 60 s per reply would fail it while the
  // server is still working. A hang is still caught by the run's deadline.
  const std::string reply_limit = std::to_string(static_cast<long>(std::ceil(timeout)));

  const char *tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/zsql_e2e.XXXXXX";
  std::vector<char> tb(tmpl.begin(), tmpl.end());
  tb.push_back(0);
  if (!mkdtemp(tb.data())) {
    std::perror("zsql_e2e: mkdtemp");
    return 1;
  }
  const std::string root = tb.data(), bin = root + "/bin/zeptdb", home = root + "/home";
  int rc = 1;
  std::string why;
  do {
    if (mkdir((root + "/bin").c_str(), 0750) || mkdir(home.c_str(), 0750) || !copy_program(server, bin)) {
      why = "cannot set up the installation in " + root;
      break;
    }
    // The initial script beside the program goes with it (the system
    // packages a new system creates).
    {
      const std::string dir = server.substr(0, server.find_last_of('/') + 1);
      const std::string script = read_file(dir + "zept_init.sql");
      if (!script.empty() && !write_file(root + "/bin/zept_init.sql", script)) {
        why = "cannot copy zept_init.sql into " + root;
        break;
      }
    }
    // Setup files beside the program, the database home under home/.
    pid_t p = spawn({bin, "--init-setup", "-D" + home}, root, root + "/init.out", {});
    int st = wait_for(p, 60);
    if (st == -1) {
      kill(p, SIGKILL);
      waitpid(p, nullptr, 0);
      why = "--init-setup did not finish";
      break;
    }
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
      why = "--init-setup failed (" + describe(st) + "):\n" + log_tail(root + "/init.out");
      break;
    }
    int port = free_port();
    std::string ini_path = root + "/SETUP/zept.ini";
    std::string ini = read_file(ini_path);
    size_t vlen = 0, vat = find_ini_value(ini, "listen_port", kAnywhere, &vlen);
    if (port <= 0 || vat == std::string::npos) {
      why = "no free port or no listen_port in " + ini_path;
      break;
    }
    ini.replace(vat, vlen, std::to_string(port));
    // The database made at the first start: one data, temporary and undo
    // file each, and they and the redo files at the smallest sizes, so that
    // the start stays quick.
    const struct {
      const char *key, *mib;
    } sizes[] = {{"def_data_space_size", "64"},
                 {"def_temp_space_size", "64"},
                 {"def_undo_space_size", "64"},
                 {"def_redo_file_size", "32"},
                 // One-MiB chunks for the stores of the system tables.
                 {"size_per_chunk", "1"}};
    bool sized = true;
    for (const auto &sz : sizes) {
      size_t len = 0, at = find_ini_value(ini, sz.key, kWordStart, &len);
      if (at == std::string::npos) {
        sized = false;
        break;
      }
      ini.replace(at, len, sz.mib);
    }
    if (!sized) {
      why = "no data or redo file sizes in " + ini_path;
      break;
    }
    // Settings a test directory asks for (--param name=value): an existing
    // line of the name is replaced, else the setting is appended.
    bool params_ok = true;
    for (const std::string &kv : params) {
      size_t eq = kv.find('=');
      std::string key = kv.substr(0, eq);
      if (eq == std::string::npos || key.empty() ||
          key.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") != std::string::npos ||
          kv.find_first_of(";\n", eq) != std::string::npos) {
        params_ok = false;
        why = "bad --param " + kv;
        break;
      }
      std::string val = kv.substr(eq + 1);
      // Lines read "    name = value;  comment": the value is replaced.
      size_t len = 0, at = find_ini_value(ini, key, kLineStart, &len);
      if (at != std::string::npos) {
        ini.replace(at, len, val);
      } else {
        ini += "\n    " + key + " = " + val + ";\n";
      }
    }
    if (!params_ok) break;
    if (!write_file(home + "/SETUP/datafile.ini",
                    "#DATA_FILES\n/DATA/DATA1.DBF\n#TEMP_FILES\n/TEMP/TEMP1.DBF\n#UNDO_FILES\n/UNDO/UNDO1.DBF\n")) {
      why = "cannot write " + home + "/SETUP/datafile.ini";
      break;
    }
    if (!write_file(ini_path, ini)) {
      why = "cannot write " + ini_path;
      break;
    }
    if (!home_files.empty() && !copy_tree(home_files, home)) {
      why = "cannot copy " + home_files + " into " + home;
      break;
    }
    if (!odbc_dir.empty() && !write_odbc_files(odbc_dir, root)) {
      why = "cannot write the ODBC files of " + odbc_dir + " into " + root;
      break;
    }
    std::string password = random_password();
    if (password.empty()) {
      why = "no random bytes for the password";
      break;
    }
    g_server = start_server(bin, root, home, password, 0);
    // Wait for the listener, as long as the server lives.
    bool up = false, died = false;
    double listen_end = deadline;
    while (!g_stop && now_s() < listen_end) {
      int s2 = 0;
      if (waitpid(g_server, &s2, WNOHANG) == g_server) {
        died = true;
        g_server = -1;
        why = "the server ended before it listened (" + describe(s2) + "):\n" + log_tail(root + "/server.out");
        break;
      }
      if (port_open(port)) {
        up = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (died) break;
    if (!up) {
      if (g_stop) {
        why = "interrupted";
        break;
      }
      why = "the server never listened on port " + std::to_string(port) + "; not run:\n" +
            log_tail(root + "/server.out");
      rc = 77;
      break;
    }
    if (!files.empty()) {
      std::vector<std::string> za = {zsql, "-h", "127.0.0.1", "-P", std::to_string(port), "-u", "SYSDBA",
                                     "-p", password, "--timeout", reply_limit, "--test"};
      za.insert(za.end(), files.begin(), files.end());
      g_client = spawn(za, "", "", {});
      st = wait_for(g_client, deadline - now_s());
      if (st == -1) {
        kill(g_client, SIGKILL);
        waitpid(g_client, nullptr, 0);
        why = g_stop ? "interrupted" : "zsql did not finish in time";
        break;
      }
      g_client = -1;
      if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
        why = "zsql --test failed (" + describe(st) + ")";
        break;
      }
    }
    int restarts = 0;
    bool progs_ok = true;
    bool skipped = false;
    for (const std::string &prog : programs) {
      std::vector<std::string> pa = {prog,         "--host", "127.0.0.1", "--port", std::to_string(port),
                                     "--user",     "SYSDBA", "--password", password, "--root",
                                     root,         "--home", home};
      st = run_program(pa, bin, root, home, password, deadline, &restarts);
      if (st == -1) {
        why = g_stop ? "interrupted" : prog + " did not finish in time";
        progs_ok = false;
        break;
      }
      if (WIFEXITED(st) && WEXITSTATUS(st) == kSkipStatus) {
        std::printf("SKIP %s\n", prog.c_str());
        skipped = true;
        continue;
      }
      if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
        why = prog + " failed (" + describe(st) + ")";
        progs_ok = false;
        break;
      }
      std::printf("PASS %s\n", prog.c_str());
    }
    if (!progs_ok) break;
    // Runs zsql --test on one file; false with why set when it fails.
    auto run_zsql = [&](const std::string &file) {
      std::vector<std::string> za = {zsql, "-h", "127.0.0.1", "-P", std::to_string(port), "-u", "SYSDBA",
                                     "-p", password, "--timeout", reply_limit, "--test", file};
      g_client = spawn(za, "", "", {});
      int zs = wait_for(g_client, deadline - now_s());
      if (zs == -1) {
        kill(g_client, SIGKILL);
        waitpid(g_client, nullptr, 0);
        g_client = -1;
        why = g_stop ? "interrupted" : "zsql did not finish in time on " + file;
        return false;
      }
      g_client = -1;
      if (!WIFEXITED(zs) || WEXITSTATUS(zs) != 0) {
        why = "zsql --test failed on " + file + " (" + describe(zs) + ")";
        return false;
      }
      return true;
    };
    // Ends the server with sig and starts it again on the same home; false
    // with why set when it does not listen again.
    auto restart = [&](int sig) {
      if (g_server > 0) {
        kill(g_server, sig);
        int ss = wait_for(g_server, 60);
        if (ss == -1) {
          kill(g_server, SIGKILL);
          waitpid(g_server, nullptr, 0);
        }
        g_server = -1;
      }
      g_server = start_server(bin, root, home, password, ++restarts);
      while (!g_stop && now_s() < deadline) {
        int s2 = 0;
        if (waitpid(g_server, &s2, WNOHANG) == g_server) {
          g_server = -1;
          why = "the server did not start again (" + describe(s2) + "):\n" +
                log_tail(root + "/server." + std::to_string(restarts) + ".out");
          return false;
        }
        if (port_open(port)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      why = "the server did not listen again";
      return false;
    };
    bool pairs_ok = true;
    for (const auto &[first, second] : pairs) {
      if (!restart(SIGTERM) || !run_zsql(second) || !run_zsql(first) || !restart(SIGKILL) || !run_zsql(second)) {
        pairs_ok = false;
        break;
      }
      std::printf("PASS restart %s\n", second.c_str());
    }
    if (!pairs_ok) break;
    rc = skipped ? kSkipStatus : 0;
  } while (false);

  if (g_server > 0) {
    bool clean = stop_server(30, root);
    if (!clean && (rc == 0 || rc == kSkipStatus)) {
      rc = 1;
      why = "the server did not stop on SIGTERM";
    }
  }
  if (rc != 0 && rc != kSkipStatus) {
    std::fprintf(stderr, "zsql_e2e: %s\n", why.c_str());
    if (rc == 1) {
      std::string out = log_tail(root + "/server.out");
      if (!out.empty()) std::fprintf(stderr, "--- server output ---\n%s\n", out.c_str());
      // After restarts the last start's output and the ends of the earlier
      // ones tell why a server did not come back.
      int last = 0;
      while (access((root + "/server." + std::to_string(last + 1) + ".out").c_str(), F_OK) == 0) last++;
      if (last > 0) {
        std::string exits = log_tail(root + "/server.exits");
        if (!exits.empty()) std::fprintf(stderr, "--- server exits ---\n%s\n", exits.c_str());
        std::string again = log_tail(root + "/server." + std::to_string(last) + ".out");
        std::fprintf(stderr, "--- server output of start %d ---\n%s\n", last + 1, again.c_str());
      }
    }
  }
  // ZSQL_E2E_KEEP=1 keeps the installation, its logs and data files, for a
  // look at a failure.
  const char *keep = std::getenv("ZSQL_E2E_KEEP");
  if (keep && std::strcmp(keep, "1") == 0)
    std::fprintf(stderr, "zsql_e2e: kept %s\n", root.c_str());
  else
    remove_tree(root);
  return rc;
}
