// The task pool: hand-off to idle workers, queue order, pending list, growth
// and the absence of lost wake-ups.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "frame/taskpool.h"
#include "frame/thd.h"
#include "test_taskpool_util.h"
#include "zp_test_util.h"

namespace {

// Tasks of the tests run under kind 16, which the server leaves without a
// handler.
constexpr int kTestKind = 16;

void run_fn(void *p) { (*static_cast<std::function<void()> *>(p))(); }

bool wait_until(const std::function<bool()> &cond, int ms = 5000) { return eventually(cond, ms); }

int idle_workers() {
  int n = 0;
  for (int g = 0; g < g_task_sched_grp; g++)
    for (int i = 0; i < TASK_GRP_SLOTS; i++)
      if (sched_groups[g][i].idle && sched_groups[g][i].thd) n++;
  return n;
}

class TaskPool : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test_task_pool_start();
    task_handler_tab[kTestKind] = run_fn;
  }
  void SetUp() override {
    ASSERT_TRUE(wait_until([] { return creating_num == 0 && idle_workers() == task_thds_num; }));
    ASSERT_EQ(task_queue_len.load(), 0);
  }

  // Occupies every worker until release() is called.
  void block_all() {
    gate_.store(false);
    int n = task_thds_num;
    for (int i = 0; i < n; i++) add_task(kTestKind, &blocker_, 1, 0);
    ASSERT_TRUE(wait_until([&] { return blocked_.load() == n; }));
  }
  void release() {
    gate_.store(true);
    ASSERT_TRUE(wait_until([&] { return blocked_.load() == 0; }));
  }

  std::atomic<int> blocked_{0};
  std::atomic<bool> gate_{false};
  std::function<void()> blocker_ = [this] {
    blocked_++;
    while (!gate_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    blocked_--;
  };
};

TEST_F(TaskPool, IdleWorkerTakesTaskWithoutQueueing) {
  std::atomic<int> ran{0};
  std::function<void()> f = [&] { ran++; };
  add_task(kTestKind, &f, 1, 0);
  EXPECT_EQ(task_queue_len.load(), 0);
  EXPECT_TRUE(wait_until([&] { return ran.load() == 1; }));
}

TEST_F(TaskPool, UrgentTaskRunsBeforeQueuedOnesWhichKeepArrivalOrder) {
  block_all();
  std::mutex m;
  std::vector<int> order;
  std::vector<std::function<void()>> fs;
  for (int i = 1; i <= 4; i++) fs.push_back([&, i] {
    std::lock_guard<std::mutex> g(m);
    order.push_back(i);
  });
  for (int i = 0; i < 3; i++) add_task(kTestKind, &fs[i], 1, 0);
  add_task(kTestKind, &fs[3], 2, 0);
  EXPECT_EQ(task_queue_len.load(), 4);
  release();
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard<std::mutex> g(m);
    return order.size() == 4;
  }));
  if (task_thds_num == 1) {
    EXPECT_EQ(order, (std::vector<int>{4, 1, 2, 3}));
  } else {
    EXPECT_EQ(order.front(), 4);
  }
}

TEST_F(TaskPool, PendingTasksRunOnlyAfterReleaseBehindQueuedOnes) {
  std::mutex m;
  std::vector<int> order;
  std::vector<std::function<void()>> fs;
  for (int i = 1; i <= 3; i++) fs.push_back([&, i] {
    std::lock_guard<std::mutex> g(m);
    order.push_back(i);
  });
  pending_task(kTestKind, &fs[1]);
  pending_task(kTestKind, &fs[2]);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  {
    std::lock_guard<std::mutex> g(m);
    EXPECT_TRUE(order.empty());
  }
  block_all();
  add_task(kTestKind, &fs[0], 1, 0);
  add_pending();
  EXPECT_EQ(task_queue_len.load(), 3);
  release();
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard<std::mutex> g(m);
    return order.size() == 3;
  }));
  if (task_thds_num == 1) {
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  }
}

TEST_F(TaskPool, TaskOfKindWithoutHandlerIsDropped) {
  std::atomic<int> ran{0};
  std::function<void()> f = [&] { ran++; };
  add_task(17, &f, 1, 0);
  add_task(kTestKind, &f, 1, 0);
  EXPECT_TRUE(wait_until([&] { return ran.load() == 1 && task_queue_len.load() == 0; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(ran.load(), 1);
}

// Producers racing with workers that go idle: every task runs promptly.
TEST_F(TaskPool, NoTaskIsLeftBehindUnderConcurrentProducers) {
  std::atomic<int> ran{0};
  std::function<void()> f = [&] { ran++; };
  const int per = 2000;
  std::vector<std::thread> ps;
  for (int t = 0; t < 4; t++)
    ps.emplace_back([&, t] {
      for (int i = 0; i < per; i++) add_task(kTestKind, &f, 1 + (i % 7 == 0), (unsigned)(t + i));
    });
  for (auto &p : ps) p.join();
  EXPECT_TRUE(wait_until([&] { return ran.load() == 4 * per; }, 2000)) << ran.load();
  EXPECT_EQ(task_queue_len.load(), 0);
}

// A worker about to wait on a peer outside the server (a client that does
// not read its reply) stops counting as available: with no idle worker in
// the group another is made at once and takes the queued task, without the
// growth check; with an idle worker none is made. The worker made leaves
// after task_idle_return_ms idle.
TEST_F(TaskPool, AWorkerBlockedOnAPeerIsReplacedAtOnce) {
  int base = task_thds_num;
  EXPECT_FALSE(task_worker_blocks(1, 0));
  task_worker_unblocks(1, 0);
  EXPECT_EQ(task_thds_num, base);
  std::atomic<int> ran{0};
  std::function<void()> f = [&] { ran++; };
  block_all();
  add_task(kTestKind, &f, 1, 0);
  EXPECT_EQ(task_queue_len.load(), 1);
  task_idle_return_ms = 100;
  EXPECT_TRUE(task_worker_blocks(1, 0));
  EXPECT_TRUE(wait_until([&] { return ran.load() == 1; }));
  EXPECT_TRUE(wait_until([&] { return task_thds_num == base; }));
  task_worker_unblocks(1, 0);
  task_idle_return_ms = 60000;
  release();
  // The released worker reaches its idle wait on its own time.
  EXPECT_TRUE(wait_until([&] { return idle_workers() == base; })) << idle_workers();
}

// A task that arrives when every worker of its group waits on a peer and
// their replacements have left again finds no idle worker: one is made for
// it at once, not after the growth check (which this test never runs).
// While a worker of the group is merely busy, or once the waits have
// ended, a queued task waits for a worker as before.
TEST_F(TaskPool, ATaskArrivingWhenItsGroupWaitsOnPeersGetsAWorkerAtOnce) {
  int base = task_thds_num;
  int in_group = sched_groups[0][0].count;
  std::atomic<int> ran{0};
  std::function<void()> f = [&] { ran++; };
  block_all();
  task_idle_return_ms = 100;
  for (int i = 0; i < in_group - 1; i++) task_worker_blocks(1, 0);
  EXPECT_TRUE(wait_until([&] { return task_thds_num == base; }));  // the replacements left, unused
  add_task(kTestKind, &f, 1, 0);  // one worker of the group is only busy
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(ran.load(), 0);
  task_worker_blocks(1, 0);  // now all of them wait on peers
  EXPECT_TRUE(wait_until([&] { return ran.load() == 1; }));
  EXPECT_TRUE(wait_until([&] { return task_thds_num == base; }));
  add_task(kTestKind, &f, 1, 0);
  EXPECT_TRUE(wait_until([&] { return ran.load() == 2; }));
  EXPECT_TRUE(wait_until([&] { return task_thds_num == base; }));
  for (int i = 0; i < in_group; i++) task_worker_unblocks(1, 0);
  add_task(kTestKind, &f, 1, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(ran.load(), 2);
  EXPECT_EQ(task_thds_num, base);
  task_idle_return_ms = 60000;
  release();
  EXPECT_TRUE(wait_until([&] { return ran.load() == 3; }));
  EXPECT_TRUE(wait_until([&] { return idle_workers() == base; })) << idle_workers();
}

// Kept last: it grows the pool for the tests that follow.
TEST_F(TaskPool, FiveNonEmptyChecksGrowThePoolOnce) {
  block_all();
  std::atomic<int> ran{0};
  std::function<void()> f = [&] { ran++; };
  add_task(kTestKind, &f, 1, 0);
  expand_cnt = 0;
  int before = task_thds_num;
  for (int i = 0; i < 4; i++) check_task_handle_thds();
  EXPECT_EQ(task_thds_num, before);
  check_task_handle_thds();
  EXPECT_EQ(task_thds_num, before + 2 * g_task_sched_grp);
  EXPECT_EQ(expand_cnt, 0);
  // The new workers take the queued task although the old ones are busy.
  EXPECT_TRUE(wait_until([&] { return ran.load() == 1; }));
  check_task_handle_thds();
  EXPECT_EQ(task_thds_num, before + 2 * g_task_sched_grp);
  release();
}

// Workers made by growth leave once idle for task_idle_return_ms, the ones
// made at start stay, and a later growth takes the seats the leavers gave
// back.
TEST_F(TaskPool, GrownWorkersLeaveWhenIdleAndTheirSeatsAreReused) {
  std::atomic<int> ran{0};
  std::function<void()> f = [&] { ran++; };
  auto grow = [&](int want_ran) {
    block_all();
    add_task(kTestKind, &f, 1, 0);
    expand_cnt = 4;
    check_task_handle_thds();
    EXPECT_TRUE(wait_until([&] { return ran.load() == want_ran; }));
    release();
    // Every new worker has started (and taken its seat).
    EXPECT_TRUE(wait_until([] { return creating_num == 0; }));
  };
  int base = task_thds_num;
  grow(1);
  int grown = task_thds_num;
  ASSERT_GT(grown, base);
  int seed = sche_seed;
  task_idle_return_ms = 100;
  // Every worker takes a task, so that its next idle wait uses the short time.
  block_all();
  release();
  EXPECT_TRUE(wait_until([] { return task_thds_num == task_base_thds; }, 20000)) << task_thds_num;
  EXPECT_EQ(idle_workers(), task_base_thds);
  task_idle_return_ms = 60000;
  // The workers that stay still take tasks.
  for (int i = 0; i < 50; i++) add_task(kTestKind, &f, 1, (unsigned)i);
  EXPECT_TRUE(wait_until([&] { return ran.load() == 51; }));
  grow(52);
  EXPECT_EQ(task_thds_num, grown - base + task_base_thds);
  EXPECT_EQ(sche_seed, seed);
}

TEST_F(TaskPool, RelayPassesEachPostOn) {
  sem_t a, b;
  sem_init(&a, 0, 0);
  sem_init(&b, 0, 0);
  SemRelay r{3, &a, &b};
  std::thread t([&] { task_handler_tab[22](&r); });
  for (int i = 0; i < 3; i++) {
    sem_post(&a);
    sem_wait(&b);
  }
  t.join();
  int v = -1;
  sem_getvalue(&b, &v);
  EXPECT_EQ(v, 0);
  sem_destroy(&a);
  sem_destroy(&b);
}

// The latency built-in frees the relay's record as soon as its last wait
// returns, so the relay must read nothing of the record after its last
// post: here the caller overwrites the record at that moment, and a relay
// that read its count again would run on (and fail on the null semaphore).
// The done call comes once, after the last post.
TEST_F(TaskPool, RelayReadsNothingOfItsRecordAfterTheLastPost) {
  static std::atomic<int> done_calls{0};
  for (int round = 0; round < 200; round++) {
    done_calls = 0;
    sem_t a, b;
    sem_init(&a, 0, 0);
    sem_init(&b, 0, 0);
    SemRelay r{2, &a, &b, [](void *) { done_calls++; }, nullptr};
    std::thread t([&] { task_handler_tab[22](&r); });
    for (int i = 0; i < 2; i++) {
      sem_post(&a);
      sem_wait(&b);
    }
    r.n = 1 << 30;
    r.wait_on = nullptr;
    t.join();
    EXPECT_EQ(done_calls.load(), 1);
    sem_destroy(&a);
    sem_destroy(&b);
  }
}

}  // namespace
