// zsql: the command-line client.
//   zsql -h host -P port -u user [-p [password]] [-d database] [--tls|--ssl]
//        [-e "statement"] [file]
//   zsql ... --test FILE...
// Without a statement or a file it reads statements from the terminal; a
// statement ends with a line whose last character is ';'. The password is
// the value of -p; -p without a value asks for it on the terminal without
// echo; without -p it is taken from the environment variable ZSQL_PASSWORD.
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

namespace {

void usage(FILE *to = stderr) {
  std::fprintf(to,
               "usage: zsql -h host -P port -u user [-p [password]] [-d database] [--tls|--ssl]\n"
               "            [-e \"statement\"] [file]\n"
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
             "  --tls          encrypt the connection with TLS\n"
             "  --ssl          the legacy encrypted mode (no protection against an eavesdropper)\n"
             "  -e statement   run one statement, print its result and exit\n"
             "  file           run the statements of the file (default: read standard input)\n"
             "  --test FILE... run sqllogictest files and report the results\n"
             "  --help         print this text and exit\n"
             "\n"
             "Without -p the password is read from the environment variable ZSQL_PASSWORD.\n",
             stdout);
  std::fputs(zsql_import_help(), stdout);
}

// Writes text by its length: a value may hold zero bytes.
void put_text(const std::string &s, FILE *to = stdout) {
  std::fwrite(s.data(), 1, s.size(), to);
  std::fputc('\n', to);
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

size_t display_width(const std::string &s) {
  size_t w = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) w++;
  return w;
}

void print_set(const ZcResultSet &rs) {
  size_t n = rs.cols.size();
  std::vector<std::vector<std::string>> cells;
  std::vector<size_t> width(n);
  std::vector<std::string> head(n);
  for (size_t i = 0; i < n; ++i) {
    head[i] = rs.cols[i].name;
    width[i] = display_width(head[i]);
  }
  for (const auto &row : rs.rows) {
    std::vector<std::string> r;
    for (size_t i = 0; i < n; ++i) {
      r.push_back(zc_value_text(rs.cols[i].type_id, row[i]));
      width[i] = std::max(width[i], display_width(r.back()));
    }
    cells.push_back(std::move(r));
  }
  auto line = [&](const std::vector<std::string> &v) {
    std::string s;
    for (size_t i = 0; i < n; ++i) {
      if (i) s += " | ";
      s += v[i];
      if (i + 1 < n) s.append(width[i] - display_width(v[i]), ' ');
    }
    put_text(s);
  };
  line(head);
  std::string sep;
  for (size_t i = 0; i < n; ++i) {
    if (i) sep += "-+-";
    sep.append(width[i], '-');
  }
  std::printf("%s\n", sep.c_str());
  for (const auto &r : cells) line(r);
  std::printf("(%zu row%s)\n", rs.rows.size(), rs.rows.size() == 1 ? "" : "s");
}

void print_reply(const ZcReply &r) {
  for (const ZcResultSet &rs : r.sets) print_set(rs);
  for (int64_t c : r.counts) std::printf("%lld row%s affected\n", static_cast<long long>(c), c == 1 ? "" : "s");
  for (const std::string &k : r.keys) std::printf("new row: %s\n", k.c_str());
  for (const ZcOutParam &p : r.outs) {
    std::string v = p.has_value ? zc_value_text(p.type_id, p.value) : "";
    if (p.letter == 'O')
      put_text("result: " + v);
    else
      put_text("out " + std::to_string(p.index) + ": " + v);
  }
  for (const std::string &m : r.messages) put_text(m);
  for (const std::string &w : r.warnings) put_text(w, stderr);
  if (r.failed) put_text(r.error, stderr);
}

struct Session {
  ZcLogin login;
  ZcConn conn;
  bool ensure(std::string *err) {
    if (conn.fd >= 0) return true;
    if (zc_connect(&conn, login)) return true;
    *err = conn.last_error;
    return false;
  }
  // Returns false when the connection failed.
  bool run(const std::string &sql, ZcReply *r, std::string *err) {
    if (!ensure(err)) return false;
    if (zsql_is_backslash(sql)) return zsql_backslash(&conn, sql, nullptr, r, err) || (zc_close(&conn), false);
    if (zc_query(&conn, sql, r)) return true;
    *err = conn.last_error;
    return false;
  }
};

// Runs statements read from a stream; returns the number of failures.
int run_stream(Session *s, std::istream &in, bool interactive) {
  int failures = 0;
  std::string stmt, l;
  auto flush = [&]() {
    if (stmt.find_first_not_of(" \t\r\n") == std::string::npos) {
      stmt.clear();
      return;
    }
    ZcReply r;
    std::string err;
    if (!s->run(stmt, &r, &err)) {
      std::fprintf(stderr, "zsql: %s\n", err.c_str());
      failures++;
    } else {
      print_reply(r);
      if (r.failed) failures++;
    }
    std::fflush(stdout);
    stmt.clear();
  };
  for (;;) {
    if (interactive) {
      std::printf(stmt.empty() ? "zsql> " : "   -> ");
      std::fflush(stdout);
    }
    if (!std::getline(in, l)) break;
    if (stmt.empty()) {
      std::string t = l;
      t.erase(0, t.find_first_not_of(" \t"));
      while (!t.empty() && (t.back() == ' ' || t.back() == '\r' || t.back() == ';')) t.pop_back();
      if (interactive && (t == "exit" || t == "quit")) break;
    }
    stmt += stmt.empty() ? l : "\n" + l;
    if (zsql_is_backslash(stmt)) {  // a backslash command is one line
      flush();
      continue;
    }
    std::string t = l;
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\r')) t.pop_back();
    if (!t.empty() && t.back() == ';') flush();
  }
  flush();
  if (interactive) std::printf("\n");
  return failures;
}

}  // namespace

int main(int argc, char **argv) {
  Session s;
  std::string stmt;
  bool has_stmt = false, test = false, has_password = false, ask = false;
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
    } else if (a == "--ssl") {
      s.login.mode = ZC_SSL;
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
    std::map<std::string, Session> named;
    SltExec exec = [&](const std::string &conn, const std::string &sql, ZcReply *r, std::string *err) {
      if (conn.empty()) return s.run(sql, r, err);
      auto it = named.find(conn);
      if (it == named.end()) {
        it = named.emplace(conn, Session{}).first;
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
  std::string err;
  if (!s.ensure(&err)) {
    std::fprintf(stderr, "zsql: %s\n", err.c_str());
    return 1;
  }
  int failures = 0;
  if (has_stmt) {
    ZcReply r;
    if (!s.run(stmt, &r, &err)) {
      std::fprintf(stderr, "zsql: %s\n", err.c_str());
      failures = 1;
    } else {
      print_reply(r);
      failures = r.failed;
    }
  } else if (!files.empty()) {
    std::ifstream f(files[0], std::ios::binary);
    if (!f) {
      std::fprintf(stderr, "zsql: cannot read %s\n", files[0].c_str());
      return 1;
    }
    failures = run_stream(&s, f, false);
  } else {
    failures = run_stream(&s, std::cin, isatty(0) != 0);
  }
  zc_close(&s.conn);
  return failures ? 1 : 0;
}
