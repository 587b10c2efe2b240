// The store maintenance thread waits on a condition between passes: a stop
// request ends it at once rather than after its 10 s pause.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "frame/memctx.h"
#include "frame/thd.h"
#include "storage/gstore_maint.h"
#include "zp_test_util.h"

namespace gstore_maint_test {

TEST(StoreMaint, StopWakesTheSleepingThreadAtOnce) {
  init_mem_mgr();
  store_maint_ctl = 0;
  std::atomic<bool> ended{false};
  std::thread th([&] {
    store_maint_daem(curr_thd());
    ended = true;
  });
  // Let the thread reach its pause.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto t0 = std::chrono::steady_clock::now();
  stop_store_maint();
  th.join();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_TRUE(ended.load());
  EXPECT_EQ(store_maint_state.load(), 2);
  EXPECT_LT(ms, test_ms(2000)) << "the stop waited for the pause to run out";
  store_maint_ctl = 0;
}

}  // namespace gstore_maint_test
