// zsql: the command-line client.
//   zsql -h host -P port -u user [-p [password]] [-d database]
//        [--tls [--tls-ca FILE | --tls-no-verify] | --ssl] [--csv] [-q] [--show-rowid] [--timeout seconds] [-e "statement"] [file]
//   zsql ... --test FILE...
// Without a statement or a file it reads statements from standard input,
// with line editing and history when that is a terminal (see zsql_shell.h
// and README.md). The password is the value of -p; -p without a value asks
// for it on the terminal without echo; without -p it is taken from the
// environment variable ZSQL_PASSWORD.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "slt.h"
#include "zclient.h"
#include "zsql_import.h"
#include "zsql_shell.h"

namespace {

void usage(FILE *to = stderr) {
  std::fprintf(to,
               "usage: zsql -h host -P port -u user [-p [password]] [-d database]\n"
               "            [--tls [--tls-ca FILE | --tls-no-verify] | --ssl] [--csv] [-q]\n"
               "            [--show-rowid] [--timeout seconds] [-e \"statement\"] [file]\n"
               "       zsql -h host -P port -u user [-p [password]] [-d database] --test FILE...\n");
}

// --help: the usage and what each option means.
void help() {
  usage(stdout);
  std::fputs("\n"
             "  -h host        server address (default 127.0.0.1)\n"
             "  -P port        server port (default 5138, the server's listen_port)\n"
             "  -u user        user name, e.g. SYSDBA (required)\n"
             "  -p password    the user's password; -p without a value asks for it on the\n"
             "                 terminal without echo (a value here shows in the process list)\n"
             "  -d database    database to open (default: the server's default database)\n"
             "  --tls          encrypt the connection with TLS; the server's certificate must\n"
             "                 be signed by a trusted authority and name the host given by -h\n"
             "  --tls-ca FILE  the authorities (PEM) trusted for --tls (default: the system's)\n"
             "  --tls-no-verify  with --tls, do not check the server's certificate (the\n"
             "                 connection is then open to a man in the middle)\n"
             "  --ssl          the legacy encrypted mode (no protection against an eavesdropper)\n"
             "  --csv          print results as comma-separated values (a header line, then\n"
             "                 one line per row; NULL is an empty field)\n"
             "  -q             quiet: no \"rows affected\" lines, no row counts, no greeting\n"
             "  --show-rowid   print a \"new row:\" line with the ROWID of each inserted row\n"
             "  --timeout s    give up a statement whose reply takes more than s seconds\n"
             "                 (default: wait as long as it runs; Ctrl-C cancels it)\n"
             "  -e statement   run one statement (or one \\ command), print its result and exit\n"
             "  file           run the statements of the file (default: read standard input;\n"
             "                 on a terminal \\? lists the commands)\n"
             "  --test FILE... run sqllogictest files and report the results\n"
             "  --help         print this text and exit\n"
             "\n"
             "Without -p the password is read from the environment variable ZSQL_PASSWORD.\n",
             stdout);
  std::fputs(zsql_import_help(), stdout);
}

// Asks for the password on the controlling terminal with the echo off.
// False when there is no terminal or nothing could be read.
bool ask_password(std::string *out) {
  int fd = open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  termios old{};
  const bool term = tcgetattr(fd, &old) == 0;
  if (term) {
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ICANON;
    tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  static const char prompt[] = "Password: ";
  (void)!write(fd, prompt, sizeof prompt - 1);
  std::string pw;
  bool got_line = false;
  char ch;
  for (;;) {
    ssize_t n = read(fd, &ch, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (ch == '\n') {
      got_line = true;
      break;
    }
    pw.push_back(ch);
  }
  if (term) tcsetattr(fd, TCSAFLUSH, &old);
  (void)!write(fd, "\n", 1);
  close(fd);
  if (!pw.empty() && pw.back() == '\r') pw.pop_back();
  if (!got_line && pw.empty()) return false;
  *out = std::move(pw);
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  ZsShell sh;
  ZsSession &s = sh.s;
  int timeout_s = -1;
  std::string stmt;
  bool has_stmt = false, test = false, has_password = false, ask = false;
  bool tls_ca = false, tls_no_verify = false;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](const char *opt) -> std::string {
      if (a.size() > 2 && a[0] == '-' && a[1] != '-') return a.substr(2);  // -P5138
      if (i + 1 >= argc) {
        std::fprintf(stderr, "zsql: option %s needs a value\n", opt);
        std::exit(2);
      }
      return argv[++i];
    };
    if (a.rfind("-h", 0) == 0 && a != "--help") {
      s.login.host = value("-h");
    } else if (a.rfind("-P", 0) == 0) {
      std::string v = value("-P");
      char *end = nullptr;
      long p = std::strtol(v.c_str(), &end, 10);
      if (v.empty() || *end || p < 1 || p > 65535) {
        std::fprintf(stderr, "zsql: bad port %s\n", v.c_str());
        return 2;
      }
      s.login.port = static_cast<int>(p);
    } else if (a.rfind("-u", 0) == 0) {
      s.login.user = value("-u");
    } else if (a.rfind("-p", 0) == 0) {
      // -p alone (last, or before another option) asks on the terminal.
      has_password = true;
      ask = a == "-p" && (i + 1 >= argc || (argv[i + 1][0] == '-' && argv[i + 1][1] != '\0'));
      if (!ask) s.login.password = value("-p");
    } else if (a.rfind("-d", 0) == 0) {
      s.login.database = value("-d");
    } else if (a.rfind("-e", 0) == 0) {
      stmt = value("-e");
      has_stmt = true;
    } else if (a == "--tls") {
      s.login.mode = ZC_TLS;
    } else if (a == "--tls-ca") {
      s.login.tls_ca_file = value("--tls-ca");
      tls_ca = true;
    } else if (a == "--tls-no-verify") {
      tls_no_verify = true;
    } else if (a == "--ssl") {
      s.login.mode = ZC_SSL;
    } else if (a == "--csv") {
      sh.csv = true;
    } else if (a == "-q") {
      sh.quiet = true;
    } else if (a == "--show-rowid") {
      sh.show_rowid = true;
    } else if (a == "--timeout") {
      std::string v = value("--timeout");
      char *end = nullptr;
      long t = std::strtol(v.c_str(), &end, 10);
      if (v.empty() || *end || t < 1 || t > 86400 * 365) {
        std::fprintf(stderr, "zsql: bad --timeout %s (seconds, 1 or more)\n", v.c_str());
        return 2;
      }
      timeout_s = static_cast<int>(t);
    } else if (a == "--test") {
      test = true;
    } else if (a == "--help") {
      help();
      return 0;
    } else if (a.size() > 1 && a[0] == '-') {
      std::fprintf(stderr, "zsql: unknown option %s\n", a.c_str());
      usage();
      return 2;
    } else {
      files.push_back(a);
    }
  }
  if ((tls_ca || tls_no_verify) && s.login.mode != ZC_TLS) {
    std::fprintf(stderr, "zsql: --tls-ca and --tls-no-verify go with --tls\n");
    return 2;
  }
  if (tls_ca && tls_no_verify) {
    std::fprintf(stderr, "zsql: --tls-ca and --tls-no-verify exclude each other\n");
    return 2;
  }
  // TLS checks the server's certificate unless told not to.
  s.login.tls_verify = !tls_no_verify;
  if (!has_password) {
    const char *env = std::getenv("ZSQL_PASSWORD");
    if (env) s.login.password = env;
  } else if (ask && !ask_password(&s.login.password)) {
    std::fprintf(stderr, "zsql: no terminal to ask the password on; give it with -p or ZSQL_PASSWORD\n");
    return 2;
  }
  if (s.login.user.empty() || s.login.password.empty()) {
    std::fprintf(stderr, "zsql: -u and a password (-p or ZSQL_PASSWORD) are required\n");
    usage();
    return 2;
  }

  if (test) {
    if (files.empty()) {
      std::fprintf(stderr, "zsql: --test needs at least one file\n");
      return 2;
    }
    // Each file starts with fresh sessions: the default one and one per
    // connection label it names, all logged in as given; all are closed
    // after the file. Each file's outcome is reported on its own line.
    SltStats total;
    if (timeout_s > 0) s.login.timeout_s = timeout_s;
    std::map<std::string, ZsSession> named;
    SltExec exec = [&](const std::string &conn, const std::string &sql, ZcReply *r, std::string *err) {
      if (conn.empty()) return s.run(sql, r, err);
      auto it = named.find(conn);
      if (it == named.end()) {
        it = named.emplace(conn, ZsSession{}).first;
        it->second.login = s.login;
      }
      return it->second.run(sql, r, err);
    };
    int failed_files = 0;
    for (const std::string &f : files) {
      SltStats st;
      slt_run_file(f, exec, &st, stdout);
      zc_close(&s.conn);
      for (auto &kv : named) zc_close(&kv.second.conn);
      named.clear();
      std::printf("%s %s: %d passed, %d failed, %d skipped\n", st.failed ? "FAIL" : "PASS", f.c_str(), st.passed,
                  st.failed, st.skipped);
      std::fflush(stdout);
      total.passed += st.passed;
      total.failed += st.failed;
      if (st.failed) failed_files++;
    }
    std::printf("%d passed, %d failed (%zu files, %d failed)\n", total.passed, total.failed, files.size(),
                failed_files);
    return total.failed == 0 ? 0 : 1;
  }

  if (has_stmt && !files.empty()) {
    std::fprintf(stderr, "zsql: give either -e or a file, not both\n");
    return 2;
  }
  if (files.size() > 1) {
    std::fprintf(stderr, "zsql: one file at a time (or --test)\n");
    return 2;
  }
  // Outside the test runner a statement may run as long as it takes.
  s.login.timeout_s = timeout_s > 0 ? timeout_s : 0;
  zs_install_sigint();
  std::string err;
  if (!s.ensure(&err)) {
    std::fprintf(stderr, "zsql: %s\n", err.c_str());
    return 1;
  }
  if (has_stmt) {
    // -e takes a statement or one of the backslash commands (\?, \d t,
    // \import ...), as a script line would.
    const size_t first = stmt.find_first_not_of(" \t\r\n");
    if (first != std::string::npos && stmt[first] == '\\')
      zs_run_command(&sh, stmt.substr(first, stmt.find_last_not_of(" \t\r\n") - first + 1));
    else
      zs_run_sql(&sh, stmt);
  } else if (!files.empty()) {
    std::ifstream f(files[0], std::ios::binary);
    if (!f) {
      std::fprintf(stderr, "zsql: cannot read %s\n", files[0].c_str());
      return 1;
    }
    zs_run_stream(&sh, f);
  } else if (isatty(0) && isatty(1)) {
    sh.interactive = true;
    if (!sh.quiet)
      std::printf("zsql: connected to %s:%d as %s. \\? for help, \\q to quit.\n", s.login.host.c_str(),
                  s.login.port, s.login.user.c_str());
    zs_run_terminal(&sh);
  } else {
    zs_run_stream(&sh, std::cin);
  }
  zc_close(&s.conn);
  // At a terminal a failed statement is the user's to see, not an exit status.
  return sh.failures && !sh.interactive ? 1 : 0;
}
