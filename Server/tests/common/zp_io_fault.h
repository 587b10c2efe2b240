// Failing data-block writes for the tests of any area that stores blocks.
#pragma once

#include <cerrno>

#include "storage/datafile.h"

namespace zp_test {

// Runs f while every data-block write fails with EIO (io_fault_hook) and
// answers what f answers; the hook is cleared again however f ends.
template <class F>
auto while_data_writes_fail(F f) -> decltype(f()) {
  struct Clear {
    ~Clear() { io_fault_hook = nullptr; }
  } clear;
  io_fault_hook = [](int kind) { return kind == IO_DATA_WRITE ? EIO : 0; };
  return f();
}

}  // namespace zp_test
