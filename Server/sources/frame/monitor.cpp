// Node-wide statistics counters; see monitor.h.
#include "frame/monitor.h"

#include "frame/sysvars.h"

// Request counting is gated by a monitor bit, and every counter here spreads its adds over
// per-thread slots.
StripedCounter req_n;
StripedCounter net_r_n;
StripedCounter net_w_n;

int StripedCounter::slot() {
  static std::atomic<int> next{0};
  // The seventeenth thread gets 16 % 16 = 0 and shares slot 0, so the adds must stay atomic.
  thread_local int mine = next.fetch_add(1, std::memory_order_relaxed) % kSlots;
  return mine;
}

void monitor_count_request() {
  if (enable_monitor & MONITOR_REQUESTS) req_n.fetch_add(1, std::memory_order_relaxed);
}
