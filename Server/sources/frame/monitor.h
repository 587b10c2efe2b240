// Node-wide statistics counters that the layers above count and the
// monitoring views read (SYS_MONITORS). Relaxed atomics: a reader needs no
// consistency between two counters.
#pragma once

#include <atomic>
#include <cstdint>

// Bit of enable_monitor that turns on the counting of client requests.
constexpr int MONITOR_REQUESTS = 0x10;

extern std::atomic<int64_t> req_n;    // client requests received
extern std::atomic<int64_t> net_r_n;  // bytes received from clients
extern std::atomic<int64_t> net_w_n;  // bytes sent to clients (nothing counts them yet)

// Counts one client request when the MONITOR_REQUESTS bit of
// enable_monitor is set.
void monitor_count_request();
