// The restore programs' point in time for RESTORE SYSTEM ... UNTIL TIME.
#pragma once

#include <chrono>
#include <string>

#include "../../progs/prog_util.h"

namespace prog {

// The server's clock as DATETIME text one millisecond ahead, returned once
// the clock has passed it: every transaction begun before the call began
// before the point, every one begun after the call begins after it.
inline std::string point_in_time(ZcConn *c) {
  const std::string t = scalar(c, "SELECT SYSDATETIME + INTERVAL '0.001' SECOND");
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_ms(10000));
  while (scalar(c, "SELECT CASE WHEN SYSDATETIME > '" + t + "' THEN 1 ELSE 0 END") != "1" &&
         std::chrono::steady_clock::now() < end) {
  }
  return t;
}

}  // namespace prog
