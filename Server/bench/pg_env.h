// A PostgreSQL 15 server for the benchmarks that compare with it: made by
// initdb in a temporary directory, started by pg_ctl on a free loopback
// port, stopped and removed by the destructor. When the benchmark runs as
// root the tools run as the postgres user (initdb refuses root).
//
// Durable commits are the default here (fsync and synchronous_commit on);
// extra_opts adds server settings ("-c name=value ...").
#pragma once

#include <arpa/inet.h>
#include <cstdlib>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pg_env {

inline const char *pg_bin() { return "/usr/lib/postgresql/15/bin"; }

// A port of the loopback interface that nothing listens on now.
inline int free_port() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
  socklen_t l = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr *>(&a), &l);
  close(s);
  return ntohs(a.sin_port);
}

inline bool run(const std::string &cmd) { return std::system(cmd.c_str()) == 0; }

inline std::string as_pg(const std::string &cmd) {
  if (getuid() != 0) return cmd;
  return "runuser -u postgres -- " + cmd;
}

struct PgServer {
  bool up = false;
  int port = 0;
  std::string dir, conninfo;

  // Returns false when PostgreSQL 15 is not installed or does not start.
  bool start(const std::string &password, const std::string &extra_opts = "") {
    const std::string bin = pg_bin();
    if (access((bin + "/postgres").c_str(), X_OK) != 0) return false;
    char tmpl[] = "/tmp/zp_bench_pg_XXXXXX";
    if (!mkdtemp(tmpl)) return false;
    dir = tmpl;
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
  }
};

}  // namespace pg_env
