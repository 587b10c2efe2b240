// The server's checkpoint thread, run beside a test's session for the
// checkpoints a statement asks of it (sys_checkpoint_watched); stopped and
// joined when the object goes.
#pragma once

#include <thread>

#include "frame/thd.h"
#include "txn/chkpt.h"

class ChkptThread {
 public:
  ChkptThread() {
    init_checkpoint();
    thd_ = std::thread([] { chkpt_maint_daem(curr_thd()); });
    while (!chkpt_maint_alive()) std::this_thread::yield();
  }
  ~ChkptThread() {
    stop_chkpt_thds();
    thd_.join();
  }
  ChkptThread(const ChkptThread &) = delete;
  ChkptThread &operator=(const ChkptThread &) = delete;

 private:
  std::thread thd_;
};
