// A PostgreSQL 15 server for the benchmarks that compare with it: made by
// initdb in a temporary directory, started by pg_ctl on a free loopback
// port, stopped and removed by the destructor. When the benchmark runs as
// root the tools run as the postgres user (initdb refuses root).
//
// Durable commits are the default here (fsync and synchronous_commit on);
// extra_opts adds server settings ("-c name=value ...").
#pragma once

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "test_ports.h"

namespace pg_env {

// Clean-up at a terminating signal. A benchmark stopped by SIGTERM, SIGINT
// or SIGHUP (a time limit, ^C) runs no destructor, and would leave its
// servers running and their directories behind. Each live server keeps a
// shell command here that stops it and removes its directory; the handler
// runs them by fork and exec, which a signal handler may call, and then
// ends the process by the same signal.
namespace on_signal {
constexpr int kSlots = 32;
inline char cmds[kSlots][1024];
inline volatile sig_atomic_t used[kSlots];

inline void handler(int sig) {
  for (int i = 0; i < kSlots; i++) {
    if (!used[i]) continue;
    pid_t p = fork();
    if (p == 0) {
      execl("/bin/sh", "sh", "-c", cmds[i], static_cast<char *>(nullptr));
      _exit(127);
    }
    if (p > 0) waitpid(p, nullptr, 0);
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

// Keeps cmd for a terminating signal, in slot `slot` when it is 0 or more
// (a restarted server's new command), else in a free slot; returns the
// slot, or -1 when none is free or the command is too long.
inline int keep(const std::string &cmd, int slot = -1) {
  static bool installed = false;
  if (!installed) {
    installed = true;
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaction(s, &sa, nullptr);
  }
  if (cmd.size() >= sizeof cmds[0]) return -1;
  if (slot < 0)
    for (int i = 0; i < kSlots && slot < 0; i++)
      if (!used[i]) slot = i;
  if (slot < 0) return -1;
  used[slot] = 0;
  std::snprintf(cmds[slot], sizeof cmds[slot], "%s", cmd.c_str());
  used[slot] = 1;
  return slot;
}

inline void drop(int slot) {
  if (slot >= 0) used[slot] = 0;
}
}  // namespace on_signal

inline const char *pg_bin() { return "/usr/lib/postgresql/15/bin"; }

// A port of the loopback interface that nothing listens on now and that no
// other test or benchmark process holds (test_ports.h): the kernel's pick
// for port 0 comes from the range it also gives the local end of outgoing
// connections, so on a busy machine another process could take it before
// the server binds it, and the server would end at its start.
inline int free_port() { return zp_test_ports::pick(); }

inline bool run(const std::string &cmd) { return std::system(cmd.c_str()) == 0; }

inline std::string as_pg(const std::string &cmd) {
  if (getuid() != 0) return cmd;
  return "runuser -u postgres -- " + cmd;
}

struct PgServer {
  bool up = false;
  int port = 0;
  std::string dir, conninfo;
  int cleanup_slot = -1;

  // Returns false when PostgreSQL 15 is not installed or does not start.
  bool start(const std::string &password, const std::string &extra_opts = "") {
    const std::string bin = pg_bin();
    if (access((bin + "/postgres").c_str(), X_OK) != 0) return false;
    char tmpl[] = "/tmp/zp_bench_pg_XXXXXX";
    if (!mkdtemp(tmpl)) return false;
    dir = tmpl;
    cleanup_slot = on_signal::keep(as_pg(bin + "/pg_ctl -D '" + dir + "/data' -m immediate stop >/dev/null 2>&1") +
                                   "; rm -rf '" + dir + "'");
    if (getuid() == 0 && !run("chown postgres '" + dir + "'")) return false;
    std::ofstream(dir + "/pw") << password << "\n";
    chmod((dir + "/pw").c_str(), 0644);
    port = free_port();
    // initdb's --auth gives scram-sha-256 to every rule, the host rules for
    // 127.0.0.1/32 included.
    if (!run(as_pg(bin + "/initdb -D '" + dir + "/data' -U bench --pwfile='" + dir +
                   "/pw' --auth=scram-sha-256 >/dev/null 2>&1")))
      return false;
    std::string opts = "-p " + std::to_string(port) + " -k " + dir +
                       " -c listen_addresses=127.0.0.1 -c max_connections=60 -c fsync=on -c synchronous_commit=on " +
                       extra_opts;
    if (!run(as_pg(bin + "/pg_ctl -D '" + dir + "/data' -o '" + opts + "' -l '" + dir + "/log' -w start >/dev/null 2>&1")))
      return false;
    up = true;
    conninfo = "host=127.0.0.1 port=" + std::to_string(port) + " user=bench dbname=postgres password=" + password +
               " sslmode=disable";
    return true;
  }
  ~PgServer() {
    if (up) run(as_pg(std::string(pg_bin()) + "/pg_ctl -D '" + dir + "/data' -m fast stop >/dev/null 2>&1"));
    if (!dir.empty()) run("rm -rf '" + dir + "'");
    on_signal::drop(cleanup_slot);
  }
};

}  // namespace pg_env
