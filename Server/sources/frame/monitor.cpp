// Node-wide statistics counters; see monitor.h.
#include "frame/monitor.h"

#include "frame/sysvars.h"

std::atomic<int64_t> req_n{0};
std::atomic<int64_t> net_r_n{0};
std::atomic<int64_t> net_w_n{0};

void monitor_count_request() {
  if (enable_monitor & MONITOR_REQUESTS) req_n.fetch_add(1, std::memory_order_relaxed);
}
