// This server for the benchmarks that talk to it over the wire: a new
// system in a temporary directory (a copy of the program and a SETUP/
// datafile.ini), started as a child on a free loopback port with the
// initial password in ZEPT_INIT_PASSWORD, stopped (SIGTERM) and removed by
// the destructor.
//
// The program is found beside the bench directory (<build>/Server/zeptdb)
// or through ZP_SERVER_BIN.
#pragma once

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "pg_env.h"
#include "zclient.h"

namespace zp_env {

inline std::string read_text(const std::string &p) {
  std::ifstream f(p);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Start-up settings of a small system: small buffers, spaces and redo files.
inline constexpr char kSmallSystem[] =
    "data_buff_mem=8,swap_buff_mem=64,system_sga_mem=32,def_data_space_size=64,def_temp_space_size=64,"
    "def_undo_space_size=64,def_redo_file_size=32";

struct ZeptServer {
  pid_t pid = -1;
  int port = 0;
  std::string root;
  int cleanup_slot = -1;

  // Installs and starts the system in /tmp/zp_bench_<tag>_XXXXXX with the
  // start-up settings `settings` ("name=value,..."; the port is added) and
  // waits until it listens. False when the program is not found, or the
  // server ends or does not listen in time.
  bool start(const std::string &tag, const std::string &password, const std::string &settings) {
    const char *env = std::getenv("ZP_SERVER_BIN");
    char bin[PATH_MAX];
    if (env)
      std::snprintf(bin, sizeof bin, "%s", env);
    else if (!realpath("../zeptdb", bin) && !realpath("Server/zeptdb", bin))
      return false;
    std::string tmpl = "/tmp/zp_bench_" + tag + "_XXXXXX";
    if (!mkdtemp(tmpl.data())) return false;
    root = tmpl;
    mkdir((root + "/bin").c_str(), 0770);
    mkdir((root + "/SETUP").c_str(), 0770);
    std::ofstream(root + "/SETUP/datafile.ini")
        << "#DATA_FILES\n/DATA/DATA1.DBF\n#TEMP_FILES\n/TEMP/TEMP1.DBF\n#UNDO_FILES\n/UNDO/UNDO1.DBF\n";
    if (!pg_env::run("cp '" + std::string(bin) + "' '" + root + "/bin/zeptdb'")) return false;
    // The initial script of the system packages lies beside the program.
    std::string init(bin);
    init = init.substr(0, init.find_last_of('/') + 1) + "zept_init.sql";
    if (access(init.c_str(), R_OK) == 0 && !pg_env::run("cp '" + init + "' '" + root + "/bin/zept_init.sql'"))
      return false;
    return launch(password, settings);
  }

  // Stops the server (SIGTERM) and starts it again over the same system on
  // a new free port with the start-up settings `settings`, which the
  // system keeps; false as for start.
  bool restart(const std::string &password, const std::string &settings) {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
      pid = -1;
    }
    return launch(password, settings);
  }

  // Starts the installed program on a free port and waits until it listens.
  bool launch(const std::string &password, const std::string &settings) {
    port = pg_env::free_port();
    const std::string ini = "--start-ini=" + settings + ",listen_port=" + std::to_string(port);
    std::ofstream(root + "/run.out", std::ios::trunc).close();
    pid = fork();
    if (pid == 0) {
      setenv("ZEPT_INIT_PASSWORD", password.c_str(), 1);
      int o = open((root + "/run.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(o, 1);
      dup2(o, 2);
      if (chdir(root.c_str()) != 0) _exit(126);
      std::string b = root + "/bin/zeptdb";
      execl(b.c_str(), b.c_str(), "--child", ini.c_str(), (char *)nullptr);
      _exit(127);
    }
    if (pid > 0)
      cleanup_slot = pg_env::on_signal::keep("kill -9 " + std::to_string(pid) + " 2>/dev/null; rm -rf '" + root + "'",
                                             cleanup_slot);
    for (int i = 0; i < 60000; i++) {  // a new system may take minutes on a busy disk
      if (read_text(root + "/run.out").find("Listening at port") != std::string::npos) return true;
      int st = 0;
      if (waitpid(pid, &st, WNOHANG) == pid) {
        pid = -1;
        return false;
      }
      usleep(10000);
    }
    return false;
  }

  ~ZeptServer() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    if (!root.empty()) pg_env::run("rm -rf '" + root + "'");
    pg_env::on_signal::drop(cleanup_slot);
  }
};

// The administrator's login to `server`.
inline ZcLogin admin_login(const ZeptServer &server, const std::string &password) {
  ZcLogin login;
  login.port = server.port;
  login.user = "SYSDBA";
  login.password = password;
  login.database = "SYSTEM";
  return login;
}

}  // namespace zp_env
