// When a backup file's times count as settled for RESTORE SYSTEM, so that
// its identity (times among them) tells every later write: times with a
// sub-second part after 20 ms (two clock ticks when those are longer), times
// in whole seconds after two seconds, times ahead of the clock never.
#include <cstdint>
#include <ctime>

#include <gtest/gtest.h>

#include "services/sysrestore.h"

namespace sysrestore_settle_test {

constexpr int64_t kMs = 1000 * 1000;

struct timespec at(int64_t s, int64_t ns) { return {static_cast<time_t>(s), static_cast<long>(ns)}; }

TEST(SysRestoreSettle, WaitsForTheTimesToPassTheirStep) {
  const struct timespec now = at(1000, 500 * kMs);
  const struct {
    const char *what;
    struct timespec ctime, mtime;
    int64_t tick, want;
  } cases[] = {
      {"fine, changed 5 ms ago: 15 ms to wait", at(1000, 495 * kMs), at(1000, 100 * kMs), 4 * kMs, 15 * kMs},
      {"fine, the later of the two times counts", at(1000, 100 * kMs), at(1000, 490 * kMs), 4 * kMs, 10 * kMs},
      {"fine, changed 20 ms ago: settled", at(1000, 480 * kMs), at(1000, 480 * kMs), 4 * kMs, 0},
      {"fine, changed just now", at(1000, 500 * kMs), at(1000, 500 * kMs), 1 * kMs, 20 * kMs},
      {"fine, a 10 ms tick still settles in 20 ms", at(1000, 490 * kMs), at(1000, 490 * kMs), 10 * kMs, 10 * kMs},
      {"fine, a tick above 10 ms: not within the wait", at(1000, 490 * kMs), at(1000, 490 * kMs), 15 * kMs, -1},
      {"fine, a tick above 10 ms, changed long ago", at(999, 0 + 1), at(999, 1), 15 * kMs, 0},
      {"whole seconds, 1.5 s ago: not within the wait", at(999, 0), at(999, 0), 4 * kMs, -1},
      {"whole seconds, 2.5 s ago: settled", at(998, 0), at(998, 0), 4 * kMs, 0},
      {"whole seconds, an older fine mtime does not help", at(999, 0), at(990, 7), 4 * kMs, -1},
      {"mtime ahead of the clock", at(1000, 100 * kMs), at(1005, 0), 4 * kMs, -1},
      {"ctime ahead of the clock", at(1000, 600 * kMs), at(1000, 0), 4 * kMs, -1},
  };
  for (const auto &c : cases)
    EXPECT_EQ(sysrestore_settle_wait_ns(c.ctime, c.mtime, now, c.tick), c.want) << c.what;
}

}  // namespace sysrestore_settle_test
