// The task pool of the frame test program. The pool is process-wide and its
// workers run until the process ends, so every suite that needs it starts it
// through this call: once per process, with one configuration, whichever
// suite comes first.
#pragma once

#include <functional>
#include <future>
#include <mutex>

#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "frame/taskpool.h"

inline void test_task_pool_start() {
  init_mem_mgr();
  static std::once_flag once;
  std::call_once(once, [] {
    g_task_sched_grp = 1;
    tcp_thd_num = 0;
    task_thd_num = 1;
    init_task_pool();
  });
}

// Runs fn as a task on the pool's worker (the pool of the tests has one;
// the task goes after those queued before it) and waits until it returned.
// Task kind 24 has no handler of the server's.
inline void test_task_pool_run(const std::function<void()> &fn) {
  constexpr int kRunKind = 24;
  struct Job {
    const std::function<void()> *fn;
    std::promise<void> done;
  } job{&fn, {}};
  task_handler_tab[kRunKind] = [](void *p) {
    auto *j = static_cast<Job *>(p);
    (*j->fn)();
    j->done.set_value();
  };
  std::future<void> f = job.done.get_future();
  add_task(kRunKind, &job, 1, 0);
  f.wait();
}
