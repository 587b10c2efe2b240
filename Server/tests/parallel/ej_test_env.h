// What the ejector unit tests share: the task pool and the ejector calls
// set up once per process, query ids that no two test files reuse, and the
// plain producer ejector that tests hand their rows through.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "frame/node_id.h"
#include "frame/sysvars.h"
#include "frame/taskpool.h"
#include "parallel/ejector.h"

namespace ej_test {

inline void start_pool() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (my_node_id == 0) my_node_id = 1;
    g_task_sched_grp = 1;
    tcp_thd_num = 0;
    task_thd_num = 4;
    init_task_pool();
    install_ejector_calls();
  });
}

inline std::atomic<uint64_t> qid_counter{1000000};

class FeedEj : public DataEj {
 public:
  explicit FeedEj(const EjCommon &c) : DataEj(c) {}
};

}  // namespace ej_test
