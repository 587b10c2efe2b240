// Running the built server program from the tests: each test gets its own
// installation (a copy of the program in <tmp>/bin, so its SETUP directory
// and zept.ini lock are its own) and runs the program with a time limit.
// Every process started is ended by the fixture's guard when the test ends,
// also after a failed assertion; a process a child detached (background and
// daemon modes) is handed to the guard with adopt().
//
// A server's first start creates its database. The installation's
// SETUP/datafile.ini names one data, one temporary and one undo file, and
// kSmallDbIni (to be added to a --start-ini option) gives them and the redo
// files the smallest sizes the parameters allow, so that a start stays quick.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/prctl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "zp_test_util.h"

#ifndef ZP_SERVER_BIN
#define ZP_SERVER_BIN ""
#endif

// The data files of a test database: one of each kind.
constexpr const char *kSmallDatafileIni =
    "#DATA_FILES\n/DATA/DATA1.DBF\n#TEMP_FILES\n/TEMP/TEMP1.DBF\n#UNDO_FILES\n/UNDO/UNDO1.DBF\n";
// The sizes (MiB) of those files and of the redo files, as --start-ini items.
// One-MiB chunks keep the stores that a new database creates (the system
// tables' among them) small.
constexpr const char *kSmallDbIni =
    ",def_data_space_size=64,def_temp_space_size=64,def_undo_space_size=64,def_redo_file_size=32,size_per_chunk=1";

// Writes <work>/SETUP/datafile.ini (making SETUP when missing).
inline bool write_small_datafile_ini(const std::string &work) {
  std::string dir = work + "/SETUP";
  if (mkdir(dir.c_str(), 0770) != 0 && errno != EEXIST) return false;
  std::ofstream f(dir + "/datafile.ini", std::ios::binary);
  f << kSmallDatafileIni;
  return static_cast<bool>(f.flush());
}

struct ProcResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out, err;
};

class ServerInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string(ZP_SERVER_BIN).empty()) GTEST_SKIP() << "the server program is not built";
    char tmpl[] = "/tmp/zp_proc_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    ASSERT_EQ(mkdir((root_ + "/bin").c_str(), 0770), 0);
    bin_ = root_ + "/bin/zeptdb";
    // A hard link where the file system allows (the program is never changed
    // in place), else a copy.
    std::string cp = "ln '" + std::string(ZP_SERVER_BIN) + "' '" + bin_ + "' 2>/dev/null || cp '" +
                     std::string(ZP_SERVER_BIN) + "' '" + bin_ + "'";
    ASSERT_EQ(std::system(cp.c_str()), 0);
    ASSERT_TRUE(write_small_datafile_ini(root_));
  }
  void TearDown() override {
    procs_.end_all();
    if (root_.empty()) return;
    std::string cmd = "rm -rf '" + root_ + "'";
    if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << root_;
  }

  // Starts the program with args; its output goes to files under root_.
  pid_t start(const std::vector<std::string> &args, const std::string &tag = "run") {
    std::string out = root_ + "/" + tag + ".out", err = root_ + "/" + tag + ".err";
    pid_t pid = fork();
    if (pid == 0) {
      // The server goes with the test when the test dies without its
      // tear-down (a signal, an abort).
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() == 1) _exit(126);
      int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(o, 1);
      dup2(e, 2);
      if (chdir(root_.c_str()) != 0) _exit(126);
      std::vector<char *> av;
      av.push_back(const_cast<char *>(bin_.c_str()));
      for (const auto &a : args) av.push_back(const_cast<char *>(a.c_str()));
      av.push_back(nullptr);
      execv(bin_.c_str(), av.data());
      _exit(127);
    }
    procs_.add_child(pid);
    return pid;
  }
  // A process that a child detached, ended with the others at the end.
  void adopt(pid_t pid) { procs_.adopt(pid); }
  // Waits for a child with a (scaled) limit; kills it when the limit passes.
  int wait_exit(pid_t pid, int ms = 60000) {
    int st = wait_child(pid, ms);
    procs_.forget(pid);
    if (st < 0) ADD_FAILURE() << "the program did not end in time";
    return st;
  }
  ProcResult run(const std::vector<std::string> &args) {
    ProcResult r;
    r.status = wait_exit(start(args));
    r.out = read_file(root_ + "/run.out");
    r.err = read_file(root_ + "/run.err");
    return r;
  }
  static std::string read_file(const std::string &path) { return read_whole_file(path); }
  // Waits until the file holds text (count times at least); the limit is
  // scaled.
  static bool wait_for_text(const std::string &path, const std::string &text, int ms = 60000, int count = 1) {
    return eventually(
        [&] {
          std::string s = read_file(path);
          int n = 0;
          for (size_t at = s.find(text); at != std::string::npos; at = s.find(text, at + 1)) n++;
          return n >= count;
        },
        ms);
  }
  static bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
  }
  static bool alive(pid_t pid) { return kill(pid, 0) == 0 || errno != ESRCH; }
  // Waits (scaled limit) until a process that is not a child is gone.
  bool wait_gone(pid_t pid, int ms = 60000) {
    if (!eventually([&] { return kill(pid, 0) != 0; }, ms)) return false;
    procs_.forget(pid);
    return true;
  }
  std::string root_, bin_;
  ProcGuard procs_;
};
