// A second end-to-end fixture (zsql_e2e) run from a test program: a server
// in a fresh home of its own, with the files of a folder copied into it,
// runs one test file or program (this one again, to check from the inside
// what the first part left) and is killed with the program that started it.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "prog_util.h"

namespace prog {

// The path the running program was started by (its argv[0], made absolute),
// "" when it cannot be named. Not /proc/self/exe: the programs are links to
// one executable, which runs the program its link names.
inline std::string self_path() {
  FILE *f = std::fopen("/proc/self/cmdline", "rb");
  if (f == nullptr) return "";
  std::string arg0;
  for (int c; (c = std::fgetc(f)) != EOF && c != 0;) arg0.push_back(static_cast<char>(c));
  std::fclose(f);
  if (arg0.empty() || arg0[0] == '/') return arg0;
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == nullptr) return "";
  return std::string(cwd) + "/" + arg0;
}

// Runs target (a test file or program) under a second fixture whose fresh
// home gets the files of the folder files; the fixture's output goes to
// log. Its exit status; -1 when it could not start, or did not end within
// 240 s (it is killed then).
inline int run_fresh_fixture(const Args &a, const std::string &files, const std::string &target,
                             const std::string &log) {
  const std::string zsql = ZP_ZSQL_BIN;
  const std::string fixture = zsql.substr(0, zsql.find_last_of('/') + 1) + "zsql_e2e";
  const std::vector<std::string> args = {fixture, "--server", a.root + "/bin/zeptdb", "--zsql", zsql, "--timeout",
                                         "200", "--home-files", files, target};
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    std::FILE *f = std::freopen(log.c_str(), "w", stdout);
    if (f != nullptr) dup2(fileno(stdout), 2);
    std::vector<char *> av;
    for (const std::string &s : args) av.push_back(const_cast<char *>(s.c_str()));
    av.push_back(nullptr);
    execv(av[0], av.data());
    _exit(127);
  }
  int st = 0;
  if (!eventually([&] { return waitpid(pid, &st, WNOHANG) == pid; }, 240000)) {
    kill(pid, SIGKILL);
    waitpid(pid, &st, 0);
    return -1;
  }
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

}  // namespace prog
