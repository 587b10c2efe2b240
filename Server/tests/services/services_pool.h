// The task pool of the services test program, started once per process
// with enough workers for the largest loader of the cases (2 + 4 tasks),
// the copy tasks of the chunk inserter and the pool's own work.
#pragma once

#include <mutex>

#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "frame/taskpool.h"

inline void services_pool_start() {
  init_mem_mgr();
  static std::once_flag once;
  std::call_once(once, [] {
    g_task_sched_grp = 1;
    tcp_thd_num = 0;
    task_thd_num = 12;
    init_task_pool();
  });
}
