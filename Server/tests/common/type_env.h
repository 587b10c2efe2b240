// The process-wide set-up a test needs before it builds or compares typed
// values: the memory manager, then once per process the type table, the
// conversion map and the built-in operators.
#pragma once

#include <mutex>

#include "frame/memctx.h"
#include "types/cast.h"
#include "types/registry.h"
#include "types/type_table.h"

namespace zp_test {

inline void types_once() {
  init_mem_mgr();
  static std::once_flag once;
  std::call_once(once, [] {
    init_dtype_tab();
    init_converts_map();
    init_buildin_ops();
  });
}

}  // namespace zp_test
