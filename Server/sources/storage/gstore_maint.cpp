// The store maintenance thread. Its pauses wait on a condition that a stop
// request signals, so the thread ends at once when the server stops.
#include "storage/gstore_maint.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "frame/error.h"
#include "frame/logfile.h"
#include "frame/thd.h"
#include "storage/store_drop_iface.h"

std::atomic<int> store_maint_ctl{0};
std::atomic<int> store_maint_state{2};

namespace {

std::mutex pause_mutex;
std::condition_variable pause_cv;

// Sleeps up to 10 s in the state "sleeping"; false when a stop was asked.
bool pause_10s() {
  store_maint_state = 2;
  {
    std::unique_lock<std::mutex> g(pause_mutex);
    pause_cv.wait_for(g, std::chrono::seconds(10), [] { return store_maint_ctl.load() != 0; });
  }
  if (store_maint_ctl.load() != 0) return false;
  store_maint_state = 1;
  return true;
}

}  // namespace

// One pass: delayed drops of local stores, then (on the masters of a
// cluster) the repair of copies, which needs the calls to other nodes and
// is not part of a single server. Each pass begins with a pause of up to
// 10 s that a stop request cuts short.
void store_maint_daem(Thd *self) {
  while (pause_10s()) {
    self->working = 1;
    try {
      drop_delay_stores(false);
    } catch (const ZPEx &e) {
      reg_sys_trace("STO_MAINT", "delayed drop of stores failed (%d)", e.number);
    }
    self->working = 0;
    self->loop_cnt++;
    self->own_mem.head.reset(&self->own_mem.head);
  }
  store_maint_state = 2;
}

void stop_store_maint() {
  {
    std::lock_guard<std::mutex> g(pause_mutex);
    store_maint_ctl = 1;
  }
  pause_cv.notify_all();
  while (store_maint_state.load() != 2) usleep(10000);
}
