// Helpers every test program shares: the slowdown factor of deadlines,
// waiting on observable state, child processes ended by a guard, and file
// reading.
//
// Deadlines: a wait fails only when its deadline passes, so a deadline says
// how long a loaded machine may take, not how long a step usually takes.
// Every deadline goes through test_ms(), which multiplies it by the build's
// factor (ZP_TEST_SLOWDOWN: 1 in a release build, larger in the sanitizer
// build) or by ZP_TEST_SLOWDOWN from the environment when set. ctest's
// TIMEOUT stays the bound of a whole test.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#ifndef ZP_TEST_SLOWDOWN
#define ZP_TEST_SLOWDOWN 1
#endif

// The factor every test deadline is multiplied by.
inline int test_slowdown() {
  static const int f = [] {
    const char *e = std::getenv("ZP_TEST_SLOWDOWN");
    int v = e ? std::atoi(e) : 0;
    return v > 0 ? v : ZP_TEST_SLOWDOWN;
  }();
  return f;
}

// A deadline of ms milliseconds on an unloaded machine, scaled.
inline int test_ms(int ms) { return ms * test_slowdown(); }

// Polls pred every millisecond until it holds (true) or test_ms(ms) pass
// (false, after a last look).
template <class P>
bool eventually(P &&pred, int ms = 5000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_ms(ms));
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Processes a test started. Each is ended (SIGKILL) and, when it is a child,
// reaped when the set is ended or destroyed, so that a failed assertion
// leaves nothing running. A process that a child detached (a background
// server) is handed over with adopt().
class ProcGuard {
 public:
  ProcGuard() = default;
  ProcGuard(const ProcGuard &) = delete;
  ProcGuard &operator=(const ProcGuard &) = delete;
  ~ProcGuard() { end_all(); }

  void add_child(pid_t pid) {
    if (pid > 0) procs_.push_back({pid, true});
  }
  void adopt(pid_t pid) {
    if (pid > 0) procs_.push_back({pid, false});
  }
  // A child that was reaped (or a process seen gone) needs no more care.
  void forget(pid_t pid) {
    for (size_t i = 0; i < procs_.size(); i++)
      if (procs_[i].pid == pid) procs_.erase(procs_.begin() + (long)i--);
  }
  // Kills every process still in the set; waits for the children and, for a
  // bounded time, for the others to be gone.
  void end_all() {
    for (const Proc &p : procs_) kill(p.pid, SIGKILL);
    for (const Proc &p : procs_) {
      if (p.child) {
        while (waitpid(p.pid, nullptr, 0) < 0 && errno == EINTR) {
        }
      } else {
        for (int i = 0; i < 5000 && kill(p.pid, 0) == 0; i++)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    procs_.clear();
  }

 private:
  struct Proc {
    pid_t pid;
    bool child;
  };
  std::vector<Proc> procs_;
};

// Waits for a child with a deadline (scaled); kills it when the deadline
// passes. Its exit status, 128 + signal when a signal ended it, or -1 after
// a kill for lateness.
inline int wait_child(pid_t pid, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_ms(ms));
  int st = 0;
  for (;;) {
    pid_t r = waitpid(pid, &st, WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() > end) {
      kill(pid, SIGKILL);
      waitpid(pid, &st, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// The whole content of a file ("" when it cannot be read), read into a
// string of the file's size: a string stream grows by doubling and copies
// what it holds each time, and then once more into its result, which for
// the data files some tests read costs more than the test's own work.
inline std::string read_whole_file(const std::string &path) {
  std::string s;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return s;
  struct stat st;
  s.resize(fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0);
  size_t have = 0;
  for (;;) {
    // A file that grows while it is read (a log) is read to its end.
    if (have == s.size()) s.resize(s.size() * 2 + 65536);
    ssize_t n = read(fd, &s[have], s.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    have += static_cast<size_t>(n);
  }
  close(fd);
  s.resize(have);
  return s;
}

// Starts `sh -c cmd` with its standard output on a pipe; the process goes
// into guard. The read end of the pipe in *out_fd; -1 when fork fails.
inline pid_t spawn_sh(ProcGuard &guard, const std::string &cmd, int *out_fd) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    execl("/bin/sh", "sh", "-c", cmd.c_str(), (char *)nullptr);
    _exit(127);
  }
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return -1;
  }
  guard.add_child(pid);
  *out_fd = fds[0];
  return pid;
}

// Reads a descriptor to its end and closes it.
inline std::string read_fd_to_end(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, (size_t)n);
  }
  close(fd);
  return out;
}
