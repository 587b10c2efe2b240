// Service threads: the start routine, the thread list, the transaction pool,
// NUMA binding and the crash handler.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>
#include <thread>

#include "frame/node_id.h"
#include "frame/params.h"
#include "frame/sysvars.h"
#include "frame/taskpool.h"
#include "frame/thd.h"
#include "test_log_util.h"
#include "txn/transctl.h"

namespace {

// Waits until pred holds (the shared deadline).
template <class P>
bool wait_for(P pred) {
  return eventually(pred);
}

int free_count() {
  pthread_mutex_lock(&trans_pool_spin);
  int n = free_trans_num;
  pthread_mutex_unlock(&trans_pool_spin);
  return n;
}

// The threads of this process, as the kernel counts them.
int process_threads() {
  FILE *f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  int n = -1;
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, "Threads:", 8) == 0) n = std::atoi(line + 8);
  std::fclose(f);
  return n;
}

// Threads that other suites of the program leave running (the task pool's
// workers live as long as the process) stay in the thread list; the cases
// count the threads they start on top of those.
class ThdTest : public TempWorkDir {
 protected:
  void SetUp() override {
    TempWorkDir::SetUp();
    std::memcpy(saved_loops_, thd_loop_tab, sizeof saved_loops_);
    ASSERT_TRUE(wait_for([] { return creating_num == 0; }));
    base_ = thd_list_count();
  }
  int base_ = 0;
  void TearDown() override {
    std::memcpy(thd_loop_tab, saved_loops_, sizeof saved_loops_);
    TempWorkDir::TearDown();
  }
  ThdLoopFn saved_loops_[THD_KIND_NUM];
};

TEST_F(ThdTest, KindsWithoutLoopEndAtOnceAndReturnTheirBlock) {
  // Warm the pool so that every start reuses a block. Each wait is for the
  // process to be back to its thread count: a started thread that has not
  // registered yet would pass a check of the thread list.
  int threads_before = process_threads();
  for (int i = 0; i < 5; i++) ASSERT_TRUE(start_service_thd(0));
  ASSERT_TRUE(wait_for([&] { return process_threads() <= threads_before; }));
  EXPECT_EQ(thd_list_count(), base_);
  int free_before = free_count();
  ASSERT_GE(free_before, 1);
  for (int kind : {0, 1, 3, 26, 42}) ASSERT_TRUE(start_service_thd(kind));
  EXPECT_TRUE(wait_for([&] { return process_threads() <= threads_before; }));
  EXPECT_EQ(thd_list_count(), base_);
  EXPECT_GE(free_count(), free_before);
}

std::atomic<int> seen_kind{-1};
std::atomic<bool> seen_ok{false};
std::atomic<bool> release_loop{false};

void probe_loop(Thd *thd) {
  bool ok = thd == _curr_thd && thd->valid == 1 && thd->tid > 0 && thd->curr_mem == &thd->own_mem.head &&
            thd->own_trans && thd->curr_trans == thd->own_trans && !thd->own_trans->active && thd->own_trans->read_only == 1 &&
            thd->trans_link.next != &thd->trans_link && thd->call_frames && thd->value_stack &&
            thd->except_area && thd->working == 1 && thd->next;
  sigset_t set;
  pthread_sigmask(SIG_BLOCK, nullptr, &set);
  ok = ok && sigismember(&set, SIGINT) && sigismember(&set, SIGPIPE) && !sigismember(&set, SIGSEGV);
  seen_ok = ok;
  seen_kind = thd->kind;
  while (!release_loop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST_F(ThdTest, StartRoutineBuildsTheRecordAndRunsTheLoop) {
  thd_loop_tab[13] = probe_loop;
  release_loop = false;
  seen_kind = -1;
  int listed = thd_list_count();
  make_store_maint_thd();
  ASSERT_TRUE(wait_for([] { return seen_kind == 13; }));
  EXPECT_TRUE(seen_ok);
  EXPECT_EQ(thd_list_count(), listed + 1) << "a running thread is in the thread list";
  release_loop = true;
  EXPECT_TRUE(wait_for([&] { return thd_list_count() == listed; }));
}

std::atomic<int> task_seen{0};
std::atomic<int> task_groups[4];

void task_probe(Thd *thd) {
  task_groups[thd->sched_grp & 3]++;
  task_seen++;
}

TEST_F(ThdTest, TaskWorkersCountThemselvesIntoScheduleGroups) {
  thd_loop_tab[9] = task_probe;
  int saved = g_task_sched_grp;
  g_task_sched_grp = 2;
  task_seen = 0;
  for (auto &g : task_groups) g = 0;
  // As the pool does: workers about to be made are counted first; each one
  // takes itself off the count when it starts.
  pthread_mutex_lock(&task_spin);
  creating_num += 4;
  pthread_mutex_unlock(&task_spin);
  EXPECT_EQ(make_task_thds(4), 4);
  ASSERT_TRUE(wait_for([] { return task_seen == 4; }));
  EXPECT_TRUE(wait_for([] { return creating_num == 0; }));
  EXPECT_EQ(task_groups[0] + task_groups[1], 4);
  EXPECT_EQ(task_groups[0], 2);
  g_task_sched_grp = saved;
  EXPECT_TRUE(wait_for([&] { return thd_list_count() == base_; }));
}

TEST(ThdNuma, BindingRules) {
  CpuNumaInfo saved = g_cpu_info;
  int saved_mode = thd_bind_mode, saved_tcp = tcp_thd_num, saved_gates = msg_gate_num;
  std::memset(&g_cpu_info, 0, sizeof g_cpu_info);
  g_cpu_info.node_num = 2;
  for (int n = 0; n < 2; n++) {
    g_cpu_info.cpu_num[n] = 8;
    for (int c = 0; c < 8; c++) g_cpu_info.cpus[n][c] = n * 8 + c;
  }
  thd_bind_mode = 2;
  tcp_thd_num = 2;
  msg_gate_num = 2;
  int cpus[64], n;
  EXPECT_EQ(thd_numa_cpus(9, 3, 0, 0, cpus, &n), 1);
  ASSERT_EQ(n, 6);
  EXPECT_EQ(cpus[0], 8);
  EXPECT_EQ(cpus[5], 13);
  const struct {
    int k, node, cpu;
  } net[] = {{0, 0, 7}, {1, 1, 15}, {2, 0, 6}};
  for (auto &c : net) {
    EXPECT_EQ(thd_numa_cpus(31, 0, 0, c.k, cpus, &n), c.node) << c.k;
    ASSERT_EQ(n, 1);
    EXPECT_EQ(cpus[0], c.cpu) << c.k;
  }
  EXPECT_EQ(thd_numa_cpus(17, 0, 5, 0, cpus, &n), 1) << "replica sync threads go by thread id";
  EXPECT_EQ(thd_numa_cpus(12, 0, 0, 0, cpus, &n), -1) << "other kinds are never bound";
  thd_bind_mode = 1;
  EXPECT_EQ(thd_numa_cpus(16, 0, 0, 1, cpus, &n), 1);
  EXPECT_EQ(n, 8);
  g_cpu_info.node_num = 1;
  g_cpu_info.cpu_num[1] = 0;
  EXPECT_EQ(thd_numa_cpus(9, 0, 0, 0, cpus, &n), -1) << "a single node binds nothing";
  g_cpu_info = saved;
  thd_bind_mode = saved_mode;
  tcp_thd_num = saved_tcp;
  msg_gate_num = saved_gates;
}

TEST_F(ThdTest, BindTransMovesTheThreadBetweenBlocks) {
  Thd *thd = curr_thd();
  TransCtl *a = take_trans_ctl();
  TransCtl *b = take_trans_ctl();
  bind_trans(a);
  EXPECT_EQ(thd->curr_trans, a);
  EXPECT_EQ(a->thd_list.next, &thd->trans_link);
  bind_trans(a);  // already bound: nothing changes
  EXPECT_EQ(a->thd_list.next, &thd->trans_link);
  EXPECT_EQ(a->thd_list.next->next, &a->thd_list);
  bind_trans(b);
  EXPECT_EQ(thd->curr_trans, b);
  EXPECT_EQ(a->thd_list.next, &a->thd_list) << "unlinked from the old block";
  EXPECT_EQ(b->thd_list.next, &thd->trans_link);
  bind_trans(nullptr);
  EXPECT_EQ(b->thd_list.next, &b->thd_list);
  int before = free_count();
  give_back_trans_ctl(a);
  give_back_trans_ctl(b);
  EXPECT_EQ(free_count(), before + 2);
  TransCtl *again = take_trans_ctl();
  EXPECT_EQ(free_count(), before + 1) << "blocks are reused from the free list";
  EXPECT_FALSE(again->active) << "a block comes idle";
  EXPECT_EQ(again->read_only, 1);
  EXPECT_EQ(again->trans_id, 0u);
  give_back_trans_ctl(again);
}

void segv_loop(Thd *) { raise(SIGSEGV); }

// Starts a thread of the kind whose loop faults, and waits for the outcome.
void start_faulting(int kind, bool with_core_dump) {
  struct rlimit none = {0, 0};
  setrlimit(RLIMIT_CORE, &none);
  core_dump = with_core_dump;
  if (with_core_dump) signal(SIGSEGV, SIG_DFL);
  start_service_thd(kind);
  std::this_thread::sleep_for(std::chrono::milliseconds(test_ms(5000)));
  std::exit(7);
}

TEST_F(ThdTest, FaultInAServiceThreadWritesTheTraceAndEndsTheProcess) {
  thd_loop_tab[9] = segv_loop;
  EXPECT_EXIT(start_faulting(9, false), ::testing::ExitedWithCode(1), "Task thread error.");
  std::string trc = read_file("exception_stack.trc");
  EXPECT_NE(trc.find("program build time 2025-12-30 12:10:07 BETA-b11508, Arch: x86_64\r\n"),
            std::string::npos);
  EXPECT_NE(trc.find("End of stack trace("), std::string::npos);
  EXPECT_NE(read_file("ZPLOG/EVENT.LOG").find("Task thread error."), std::string::npos);
}

TEST_F(ThdTest, WithCoreDumpTheDefaultActionStays) {
  thd_loop_tab[13] = segv_loop;
  EXPECT_EXIT(start_faulting(13, true), ::testing::KilledBySignal(SIGSEGV), "");
  EXPECT_EQ(read_file("exception_stack.trc"), "");
}

}  // namespace
