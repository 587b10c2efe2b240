// The task pool of the frame test program. The pool is process-wide and its
// workers run until the process ends, so every suite that needs it starts it
// through this call: once per process, with one configuration, whichever
// suite comes first.
#pragma once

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
