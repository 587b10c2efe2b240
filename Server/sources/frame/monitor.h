// Node-wide statistics counters that the layers above count and the
// monitoring views read (SYS_MONITORS). Relaxed atomics: a reader needs no
// consistency between two counters.
#pragma once

#include <atomic>
#include <cstdint>

// Bit of enable_monitor that turns on the counting of client requests.
constexpr int MONITOR_REQUESTS = 0x10;

// A counter that the threads of every session add to: each thread adds to
// a slot on a cache line of its own (one of kSlots, handed out in turn at
// the thread's first add), so that no add moves a line between cores; a
// read sums the slots. The calls are those of a relaxed atomic.
class StripedCounter {
 public:
  void fetch_add(int64_t n, std::memory_order = std::memory_order_relaxed) {
    slots_[slot()].v.fetch_add(n, std::memory_order_relaxed);
  }
  int64_t load(std::memory_order = std::memory_order_relaxed) const {
    int64_t sum = 0;
    for (const Slot &s : slots_) sum += s.v.load(std::memory_order_relaxed);
    return sum;
  }

 private:
  static constexpr int kSlots = 16;
  struct alignas(64) Slot {
    std::atomic<int64_t> v{0};
  };
  static int slot();
  Slot slots_[kSlots];
};

extern StripedCounter req_n;    // client requests received
extern StripedCounter net_r_n;  // bytes received from clients
extern StripedCounter net_w_n;  // bytes sent to clients (nothing counts them yet)

// Counts one client request when the MONITOR_REQUESTS bit of
// enable_monitor is set.
void monitor_count_request();
