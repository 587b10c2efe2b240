// The restore programs' start cut short right after its roll-forward.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "../../progs/prog_util.h"

namespace prog {

// With the start held down by the file hold and the restore's stage
// written: lets the start go, waits until it removes the stage (its
// roll-forward is done), kills it with SIGKILL and waits for it to end,
// the end being the exit after the first ends (ended_what names it).
inline void kill_start_after_roll_forward(const Args &a, const std::string &stage, const std::string &hold,
                                          size_t ends, const char *ended_what) {
  struct stat st;
  expect(stat(stage.c_str(), &st) == 0, "the stage waits for the next start");
  unlink(hold.c_str());
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_ms(120000));
  bool gone = false;
  while (!(gone = stat(stage.c_str(), &st) != 0) && std::chrono::steady_clock::now() < end) usleep(50);
  expect(gone, "the start removes the stage after its roll-forward");
  const pid_t pid = server_pid(a);
  if (pid > 0) kill(pid, SIGKILL);
  expect(!wait_exit(a, ends + 2, 120).empty(), ended_what);
}

}  // namespace prog
