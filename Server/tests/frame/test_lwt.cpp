// Light-weight threads on two carriers: a token passed through semaphores,
// timed waits and sleeps, and the freeing of ended records.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "frame/lwt.h"
#include "frame/process.h"

namespace {

// Polls until pred holds or the (slowed-down) deadline passes.
bool wait_for(const std::function<bool()> &pred, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms * ZP_TEST_SLOWDOWN);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Two carriers for each test, and a clock thread that keeps sys_clock and
// wakes the expired waiters, as the server's clock thread would; both end
// however the test ends.
class Lwts : public ::testing::Test {
 protected:
  std::atomic<bool> stop_clock{false};
  std::thread clock_thd;

  void SetUp() override {
    update_sys_clock();
    ASSERT_EQ(init_lwt_system(2), 2);
    clock_thd = std::thread([this] {
      while (!stop_clock.load()) {
        update_sys_clock();
        wakeup_expire_lwts();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  void TearDown() override {
    stop_clock.store(true);
    if (clock_thd.joinable()) clock_thd.join();
    stop_lwt_system();
  }
};

struct Ring {
  static constexpr int N = 1000;
  LSema sema[N];
  std::vector<int> order;
  std::atomic<int> ended{0};
};

struct RingArg {
  Ring *ring;
  int i;
};

void ring_member(void *p) {
  auto *a = static_cast<RingArg *>(p);
  Ring *r = a->ring;
  if (dec_lsema(&r->sema[a->i]) != 0) return;
  r->order.push_back(a->i);  // the token orders the writers
  if (a->i + 1 < Ring::N) inc_lsema(&r->sema[a->i + 1]);
  r->ended.fetch_add(1);
}

TEST_F(Lwts, TokenPassesThroughAThousandInOrderAndEndedRecordsAreFreed) {
  auto ring = std::make_unique<Ring>();
  std::vector<RingArg> args(Ring::N);
  for (int i = 0; i < Ring::N; i++) init_lsema(&ring->sema[i], 0);
  // Created last to first, so the ready order is the reverse of the token's.
  for (int i = Ring::N - 1; i >= 0; i--) {
    args[i] = {ring.get(), i};
    ASSERT_NE(create_lwt(ring_member, &args[i], 32u << 10), nullptr);
  }
  EXPECT_GT(lwt_mem_bytes(), 0);
  inc_lsema(&ring->sema[0]);
  ASSERT_TRUE(wait_for([&] { return ring->ended.load() == Ring::N; }, 2000));
  ASSERT_EQ(ring->order.size(), static_cast<size_t>(Ring::N));
  for (int i = 0; i < Ring::N; i++) ASSERT_EQ(ring->order[i], i);
  // The last record is freed by the switch after it ends.
  EXPECT_TRUE(wait_for([] { return lwt_mem_bytes() == 0; }, 1000)) << lwt_mem_bytes();
}

struct TimedCase {
  LSema never;   // nobody posts it
  LSema posted;  // posted by another light-weight thread
  std::atomic<int> timed_out{-9}, woken{-9}, slept{-9};
  std::atomic<int> done{0};
  std::chrono::steady_clock::time_point woken_at, post_at;
};

TEST_F(Lwts, TimedWaitsReturnOneOnTimeOutAndZeroWhenPosted) {
  TimedCase t;
  init_lsema(&t.never, 0);
  init_lsema(&t.posted, 0);
  // Outside a light-weight thread a wait that would block refuses.
  EXPECT_EQ(dec_lsema(&t.never, 10), -1);

  create_lwt([](void *p) {
    auto *c = static_cast<TimedCase *>(p);
    c->timed_out = dec_lsema(&c->never, 20);
    c->done++;
  }, &t);
  create_lwt([](void *p) {
    auto *c = static_cast<TimedCase *>(p);
    // Its time-out lies well after the post; once woken it must also have
    // left the timer queue, which is checked below by letting the time pass.
    c->woken = dec_lsema(&c->posted, 300);
    c->woken_at = std::chrono::steady_clock::now();
    c->done++;
  }, &t);
  create_lwt([](void *p) {
    auto *c = static_cast<TimedCase *>(p);
    c->slept = lwt_sleep(20);
    c->post_at = std::chrono::steady_clock::now();
    inc_lsema(&c->posted);
    c->done++;
  }, &t);
  ASSERT_TRUE(wait_for([&] { return t.done.load() == 3; }, 2000));
  EXPECT_EQ(t.timed_out.load(), 1);
  EXPECT_EQ(t.slept.load(), 1);
  EXPECT_EQ(t.woken.load(), 0);
  EXPECT_LT(t.woken_at - t.post_at, std::chrono::milliseconds(250));

  // The timed-out waiter left the wait list: a post now only counts.
  inc_lsema(&t.never);
  EXPECT_EQ(t.never.count, 1);
  EXPECT_EQ(dec_lsema(&t.never), 0);  // counted down without waiting
  // Past the posted waiter's time-out nothing is woken a second time.
  std::this_thread::sleep_for(std::chrono::milliseconds(350));
  EXPECT_TRUE(wait_for([] { return lwt_mem_bytes() == 0; }, 1000));
}

}  // namespace
