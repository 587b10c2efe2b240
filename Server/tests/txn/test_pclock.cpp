// The logical clocks: the first values of a new clock file and its lease
// across a restart, the local hand-out of sub-counts under an injected tick,
// the hand-out to threads that waited for a fetch (and the error of a failed
// one), and the idle advance of the global clock thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "frame/error.h"
#include "frame/node_id.h"
#include "txn/pclock.h"
#include "zp_raised.h"
#include "zp_test_util.h"
#include "zp_work_dir.h"

namespace pclock_test {

uint64_t file_value(const std::string &path) {
  uint64_t v = 0;
  int fd = open(path.c_str(), O_RDONLY);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(pread(fd, &v, sizeof v, 0), 8);
  close(fd);
  return v;
}

uint64_t alloc(bool fast) {
  uint64_t v = 0;
  EXPECT_TRUE(alloc_pesudo_clock(v, fast));
  return v;
}

// A single master node with its clock file in a scratch directory; the tick
// is set by the tests.
class PclockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    work_.enter("pclock");
    path_ = work_.dir + "/PESUDO.CLK";
    clu_setup_single_node(1, 0);
    internal_time = 0;
    init_pesudo_clock_file(path_.c_str());
    init_local_pesudo_clock();
  }
  void TearDown() override {
    close_global_pesudo_clock();
    pclock_remote = saved_remote_;
    clu_setup_single_node(1, 0);
    work_.leave();
  }
  ScopedWorkDir work_;
  std::string path_;
  PclockRemote saved_remote_ = pclock_remote;
};

TEST_F(PclockTest, NewFileStartsTheClockAndEveryValueIsLeasedBeforeItIsHandedOut) {
  struct stat st{};
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 8);
  EXPECT_EQ(file_value(path_), PCLOCK_FIRST);

  EXPECT_EQ(alloc(false), (PCLOCK_FIRST + 1) << 8) << "16,777,217 x 256, sub-count 0";
  EXPECT_EQ(file_value(path_), PCLOCK_FIRST + 1 + PCLOCK_LEASE) << "the lease is on disk first";

  // Values up to the lease need no write; the first past it renews it.
  for (uint64_t i = 0; i < PCLOCK_LEASE; i++) serve_request_global_pesudo_clock();
  uint64_t g = current_global_pesudo_clock();
  EXPECT_EQ(g, PCLOCK_FIRST + 1 + PCLOCK_LEASE);
  EXPECT_EQ(file_value(path_), g) << "no write while within the lease";
  serve_request_global_pesudo_clock();
  EXPECT_EQ(file_value(path_), g + 1 + PCLOCK_LEASE);

  // A copy from the mirror (message 41) only ever raises the clock, and
  // past the lease it is leased as well.
  MsgPesudoClock m{};
  m.clock = g + 50000;
  on_sync_global_pesudo_clock(&m);
  EXPECT_EQ(current_global_pesudo_clock(), g + 50000);
  EXPECT_GE(file_value(path_), g + 50000);
  m.clock = 5;
  on_sync_global_pesudo_clock(&m);
  EXPECT_EQ(current_global_pesudo_clock(), g + 50000);

  // A restart (a kill: nothing saved at the end) starts from the lease, so
  // no value is handed out twice.
  uint64_t last = alloc(false);
  init_pesudo_clock_file(path_.c_str());
  init_local_pesudo_clock();
  EXPECT_GT(alloc(false), last);
  EXPECT_GT(alloc(true), last);
}

TEST_F(PclockTest, AFileThatCannotBeOpenedIsNotReplacedAndAShortOneStartsAnew) {
  std::string dir = work_.dir + "/ADIR";
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  EXPECT_EQ(zp_test::raised([&] { init_pesudo_clock_file(dir.c_str()); }), ERR_OPEN_FILE);
  struct stat st{};
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode)) << "left as it was";

  std::string shortf = work_.dir + "/SHORT.CLK";
  int fd = open(shortf.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "abc", 3), 3);
  close(fd);
  init_pesudo_clock_file(shortf.c_str());
  EXPECT_EQ(current_global_pesudo_clock(), PCLOCK_FIRST);
  EXPECT_EQ(file_value(shortf), PCLOCK_FIRST);
}

// Fast values share a fetched value for 10 ticks and 255 sub-counts; a
// commit value is always a fetch of its own with sub-count 0.
TEST_F(PclockTest, FastValuesShareAFetchWithinTenTicksAndTwoHundredFiftyFiveSubCounts) {
  internal_time = 100;
  uint64_t c = alloc(false);
  EXPECT_EQ(c & 0xFF, 0u);
  EXPECT_EQ(alloc(true), c + 1);
  internal_time = 110;
  EXPECT_EQ(alloc(true), c + 2) << "still within 10 ticks of the fetch";
  internal_time = 111;
  uint64_t f = alloc(true);
  EXPECT_EQ(f, c + 256) << "past the 10 ticks: the next global value, sub-count 0";

  uint64_t c2 = alloc(false);
  EXPECT_EQ(c2, f + 256) << "a commit value fetches even within the ticks";
  uint64_t g = current_global_pesudo_clock();
  for (uint64_t w = 1; w <= 255; w++) ASSERT_EQ(alloc(true), c2 | w);
  EXPECT_EQ(current_global_pesudo_clock(), g) << "255 sub-counts without a fetch";
  EXPECT_EQ(alloc(true), (g + 1) << 8) << "the 256th fetches";
  EXPECT_EQ(alloc(false), (g + 2) << 8);
}

// A clock master on another node whose answer the test holds back; fail
// makes the held answer an error instead.
class RemoteMasterTest : public PclockTest {
 protected:
  void SetUp() override {
    PclockTest::SetUp();
    for (int i = 0; i < 2; i++) {
      nodes_[i] = CluNode{};
      nodes_[i].node_id = i + 1;
      nodes_[i].state = NODE_ALIVE;
    }
    nodes_[0].flags = NODE_ROLE_S;
    nodes_[1].flags = NODE_ROLE_M;
    clu_nodes = nodes_;
    clu_node_num = 2;
    max_node_num = 2;
    masters[0] = {2, 0};
    init_local_pesudo_clock();
    self_ = this;
    pclock_remote.request = [](uint16_t node) -> uint64_t {
      EXPECT_EQ(node, 2);
      std::unique_lock<std::mutex> g(self_->mu_);
      self_->calls_++;
      self_->cv_.notify_all();
      if (self_->hold_) self_->cv_.wait(g, [] { return !self_->hold_; });
      if (self_->fail_) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
      return self_->next_++;
    };
  }
  void TearDown() override {
    release();
    self_ = nullptr;
    PclockTest::TearDown();
  }
  void release() {
    std::lock_guard<std::mutex> g(mu_);
    hold_ = false;
    cv_.notify_all();
  }
  void wait_waiters(int n) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_ms(20000));
    while (pesudo_clock_waiter_num() < n && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(pesudo_clock_waiter_num(), n);
  }
  // Starts the fetching thread and n waiters; their results (a value, or
  // -number of the raised error) land in out[0] (the fetcher) and out[1..n].
  void run_waiters(int n, std::vector<int64_t> &out) {
    out.assign(static_cast<size_t>(n) + 1, 0);
    auto one = [&out](size_t i, bool fast) {
      try {
        uint64_t v = 0;
        alloc_pesudo_clock(v, fast);
        out[i] = static_cast<int64_t>(v);
      } catch (const ZPEx &e) {
        out[i] = -e.number;
      }
    };
    std::vector<std::thread> ts;
    ts.emplace_back(one, 0, false);
    {
      std::unique_lock<std::mutex> g(mu_);
      ASSERT_TRUE(cv_.wait_for(g, std::chrono::milliseconds(test_ms(20000)), [this] { return calls_ == 1; }));
    }
    for (int i = 1; i <= n; i++) ts.emplace_back(one, static_cast<size_t>(i), i % 2 == 0);
    wait_waiters(n);
    release();
    for (auto &t : ts) t.join();
  }
  static RemoteMasterTest *self_;
  CluNode nodes_[2];
  std::mutex mu_;
  std::condition_variable cv_;
  bool hold_ = true, fail_ = false;
  int calls_ = 0;
  uint64_t next_ = 1000;
};
RemoteMasterTest *RemoteMasterTest::self_ = nullptr;

TEST_F(RemoteMasterTest, ThreeHundredWaitersGetTwoHundredFiftyFiveValuesOfTheFetchAndTheRestOfASecond) {
  std::vector<int64_t> out;
  run_waiters(300, out);
  EXPECT_EQ(out[0], 1000 << 8) << "the fetching thread: sub-count 0";
  std::vector<int64_t> got(out.begin() + 1, out.end()), want;
  for (int i = 1; i <= 255; i++) want.push_back((1000 << 8) | i);
  for (int i = 1; i <= 45; i++) want.push_back((1001 << 8) | i);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, want);
  EXPECT_EQ(calls_, 2);
  EXPECT_EQ(pesudo_clock_waiter_num(), 0);
}

TEST_F(RemoteMasterTest, AFailedFetchHandsItsErrorToEveryWaiterAndTheNextRequestFetchesAgain) {
  fail_ = true;
  std::vector<int64_t> out;
  run_waiters(3, out);
  for (int64_t r : out) EXPECT_EQ(r, -static_cast<int64_t>(ERR_NO_SUPPORT));
  fail_ = false;
  EXPECT_EQ(alloc(true), 1000u << 8) << "no fetch is left marked as under way";
}

TEST_F(RemoteMasterTest, ANodeThatIsNotTheMasterKeepsNoClockOfItsOwn) {
  release();
  uint64_t g = current_global_pesudo_clock();
  EXPECT_EQ(alloc(false), 1000u << 8);
  EXPECT_EQ(alloc(false), 1001u << 8);
  EXPECT_EQ(current_global_pesudo_clock(), g);
}

// The thread's cycle: the idle active master advances by 1 every fifth
// cycle; once requests moved the clock, it no longer does.
TEST_F(PclockTest, IdleMasterAdvancesByOneEveryFifthCycle) {
  GClockCycle st{};
  global_pesudo_clock_start(st);
  uint64_t g0 = current_global_pesudo_clock();
  for (int i = 0; i < 4; i++) global_pesudo_clock_cycle(st);
  EXPECT_EQ(current_global_pesudo_clock(), g0);
  global_pesudo_clock_cycle(st);
  EXPECT_EQ(current_global_pesudo_clock(), g0 + 1);
  for (int i = 0; i < 5; i++) global_pesudo_clock_cycle(st);
  EXPECT_EQ(current_global_pesudo_clock(), g0 + 2);
  EXPECT_GE(file_value(path_), g0 + 2);

  serve_request_global_pesudo_clock();
  for (int i = 0; i < 10; i++) global_pesudo_clock_cycle(st);
  EXPECT_EQ(current_global_pesudo_clock(), g0 + 3) << "a requested clock is not advanced";
}

}  // namespace pclock_test
