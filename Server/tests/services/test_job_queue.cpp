// The schedule queue on a clock the test sets, stepped by hand with
// built-in jobs whose callback counts its runs: queue order of equal due
// times, the wake-up of a new first job, the retired list of a job removed
// while it runs, no second start of a job still running, FREQ=ONCE once,
// the end time; and the packed form of job arguments.
#include <cstring>
#include <string>

#include "frame/memctx.h"
#include "parser/keywords.h"
#include "services/job/job_catalog.h"
#include "services/job/job_next_run.h"
#include "services/job/job_queue.h"
#include "types/zpvar.h"
#include "zp_raised.h"

namespace job_queue_test {

using zp_test::raised;

int64_t g_now_us = 0;
int64_t fixed_clock() { return g_now_us; }

std::string g_order;
void note(void *arg) { g_order += static_cast<const char *>(arg)[0]; }

class JobQueue : public ::testing::Test {
 protected:
  void SetUp() override {
    init_mem_mgr();
    init_lexer_keyword();
    init_job_scheduler();
    job_clock_us = fixed_clock;
    g_now_us = 1700000000LL * 1000000;
    g_order.clear();
  }
  void TearDown() override {
    for (int db = 1; db <= 3; db++) unreg_db_jobs(db);
    while (sched_dead_len() > 0 || sched_queue_len() > 0) {
      if (job_sched_step() != 0 && sched_dead_len() == 0) break;
    }
  }
  // A built-in-like job of database db (so that it can be removed) run
  // inline, noting its letter.
  ZPJob *add(int db, int job, const char *letter, const char *cal, int64_t begin_s, int64_t end_s = -1) {
    char arg[64] = {};
    std::strcpy(arg, letter);
    return sched_queue_add_job(db, job, note, arg, begin_s * 1000000, end_s < 0 ? -1 : end_s * 1000000, cal, false,
                               false, false);
  }
  int64_t now() const { return g_now_us / 1000000; }
  // Steps until the scheduler would wait.
  int64_t run_due() {
    int64_t w;
    for (int i = 0; i < 100; i++)
      if ((w = job_sched_step()) != 0) return w;
    return -1;
  }
};

TEST_F(JobQueue, EqualTimesKeepQueueOrder) {
  // Begun in the past: due now, then every 5 s.
  add(1, 1, "a", "FREQ=SECONDLY;INTERVAL=5;", now() - 5);
  add(1, 2, "b", "FREQ=SECONDLY;INTERVAL=5;", now() - 5);
  add(1, 3, "c", "FREQ=SECONDLY;INTERVAL=5;", now() - 5);
  EXPECT_EQ(run_due(), 5000000);
  EXPECT_EQ(g_order, "abc");
  g_now_us += 5000000;
  run_due();
  EXPECT_EQ(g_order, "abcabc");
}

// The wait is to the microsecond of the due second, not whole seconds.
TEST_F(JobQueue, WaitsToTheDueMicrosecond) {
  add(1, 1, "a", "FREQ=SECONDLY;INTERVAL=1;", now() - 1);
  EXPECT_EQ(run_due(), 1000000);
  EXPECT_EQ(g_order, "a");
  g_now_us += 250000;
  EXPECT_EQ(job_sched_step(), 750000);
  EXPECT_EQ(g_order, "a");
  g_now_us += 750000;
  EXPECT_EQ(run_due(), 1000000);
  EXPECT_EQ(g_order, "aa");
}

TEST_F(JobQueue, NewFirstJobWakesTheThread) {
  add(1, 1, "a", "FREQ=SECONDLY;INTERVAL=60;", now() + 30);
  const int before = sched_wakeups();
  add(1, 2, "b", "FREQ=SECONDLY;INTERVAL=60;", now() + 40);  // not first
  EXPECT_EQ(sched_wakeups(), before);
  add(1, 3, "c", "FREQ=SECONDLY;INTERVAL=60;", now() + 10);  // first
  EXPECT_EQ(sched_wakeups(), before + 1);
}

TEST_F(JobQueue, RemovedRunningJobWaitsOnRetiredList) {
  ZPJob *j = add(2, 7, "r", "FREQ=SECONDLY;INTERVAL=60;", now() + 30);
  __atomic_store_n(&j->state, 1, __ATOMIC_RELEASE);  // a run is in progress
  sched_queue_remove_job(2, 7);
  EXPECT_EQ(sched_queue_len(), 0);
  EXPECT_EQ(sched_dead_len(), 1);
  EXPECT_GT(job_sched_step(), 0);  // still held by its run
  EXPECT_EQ(sched_dead_len(), 1);
  __atomic_store_n(&j->state, 0, __ATOMIC_RELEASE);
  EXPECT_EQ(job_sched_step(), 0);
  EXPECT_EQ(sched_dead_len(), 0);
  // A job that is not running is released at once; an unknown one is no error.
  add(2, 8, "s", "FREQ=SECONDLY;INTERVAL=60;", now() + 30);
  sched_queue_remove_job(2, 8);
  sched_queue_remove_job(2, 9);
  EXPECT_EQ(sched_queue_len() + sched_dead_len(), 0);
  EXPECT_FALSE(set_sched_queue_job_auto_drop(2, 9));
}

TEST_F(JobQueue, NoSecondStartWhileRunning) {
  ZPJob *j = add(1, 1, "o", "FREQ=SECONDLY;INTERVAL=1;", now() - 1);
  __atomic_store_n(&j->state, 1, __ATOMIC_RELEASE);
  run_due();
  g_now_us += 1000000;
  run_due();
  EXPECT_EQ(g_order, "");
  int64_t next = 0;
  ASSERT_TRUE(sched_queue_find(1, 1, &next));
  EXPECT_EQ(next, now() + 1);
  __atomic_store_n(&j->state, 0, __ATOMIC_RELEASE);
  g_now_us += 1000000;
  run_due();
  EXPECT_EQ(g_order, "o");
}

TEST_F(JobQueue, OnceRunsOnceAndEndRetires) {
  // FREQ=ONCE with its begin in the past: due at once, then gone.
  add(1, 1, "1", "FREQ=ONCE;", now() - 100);
  run_due();
  g_now_us += 3600LL * 1000000;
  run_due();
  EXPECT_EQ(g_order, "1");
  EXPECT_FALSE(sched_queue_find(1, 1, nullptr));
  // FREQ=ONCE in the future waits for its begin.
  add(1, 2, "2", "FREQ=ONCE;", now() + 5);
  EXPECT_EQ(run_due(), 5000000);
  g_now_us += 5000000;
  run_due();
  EXPECT_EQ(g_order, "12");
  // The end time before the following run makes this run the last.
  add(1, 3, "3", "FREQ=SECONDLY;INTERVAL=10;", now() - 10, now() + 5);
  run_due();
  g_now_us += 10000000;
  run_due();
  EXPECT_EQ(g_order, "123");
  EXPECT_FALSE(sched_queue_find(1, 3, nullptr));
  // A parse error queues nothing.
  EXPECT_EQ(raised([&] { add(1, 4, "4", "FREQ=SOMETIMES;", now()); }), 1088);
  EXPECT_FALSE(sched_queue_find(1, 4, nullptr));
}

TEST_F(JobQueue, DroppedJobRetiresAtItsDueTime) {
  // From now (not in the past): first due 10 s later.
  add(3, 1, "d", "FREQ=SECONDLY;INTERVAL=10;", now());
  EXPECT_FALSE(set_sched_queue_job_auto_drop(3, 1));
  EXPECT_TRUE(sched_queue_find(3, 1, nullptr));
  g_now_us += 10000000;
  run_due();
  EXPECT_EQ(g_order, "");
  EXPECT_FALSE(sched_queue_find(3, 1, nullptr));
}

// ---- packed arguments ---------------------------------------------------------------------

ZPVar text(const char *s) {
  ZPVar v{};
  var_set_bytes(&v, s, static_cast<uint32_t>(std::strlen(s)));
  v.flags |= VAR_NOTNULL;
  return v;
}

std::string packed(int n, JobParam *p) {
  ZPVar out{};
  pack_job_params(n, p, &out);
  std::string s(var_data(&out), out.len);
  var_free(&out);
  return s;
}

TEST_F(JobQueue, PackedArguments) {
  init_mem_mgr();
  JobParam p[3] = {};
  p[1].type_id = 5;
  p[1].value.val.i8 = 7;
  p[1].value.len = 4;
  p[1].value.flags = VAR_NOTNULL;
  // The second of three: n = 1, position 1, type 5, 4 bytes.
  EXPECT_EQ(packed(3, p), std::string("\x01\x01\x05\x04\x07\x00\x00\x00", 8));
  // An empty non-null text and a NULL.
  JobParam q[2] = {};
  q[0].type_id = 30;
  q[0].value = text("");
  q[1].type_id = 30;
  EXPECT_EQ(packed(2, q), std::string("\x02\x00\x1e\x80\x01\x1e\x00", 7));
  JobParam back[JOB_PARAM_MAX] = {};
  const std::string b = packed(2, q);
  ASSERT_TRUE(unpack_job_params0(back, b.data(), static_cast<int>(b.size())));
  EXPECT_EQ(back[0].type_id, 30);
  EXPECT_FALSE(var_is_null(&back[0].value));
  EXPECT_EQ(back[0].value.len, 0u);
  EXPECT_EQ(back[1].type_id, 30);
  EXPECT_TRUE(var_is_null(&back[1].value));
  // Short strings are refused; n = 0 reads.
  EXPECT_FALSE(unpack_job_params0(back, b.data(), 2));
  EXPECT_FALSE(unpack_job_params0(back, nullptr, 0));
  EXPECT_TRUE(unpack_job_params0(back, "\x00", 1));
  // 127 bytes fit, 128 raise 1279.
  JobParam r[1] = {};
  r[0].type_id = 30;
  r[0].value = text(std::string(127, 'x').c_str());
  EXPECT_EQ(packed(1, r).size(), 1u + 3u + 127u);
  var_free(&r[0].value);
  r[0].value = text(std::string(128, 'x').c_str());
  EXPECT_EQ(raised([&] { packed(1, r); }), 1279);
  var_free(&r[0].value);
  var_free(&q[0].value);
}

}  // namespace job_queue_test
