// The error a call raises, for tests of any area.
#pragma once

#include "frame/error.h"

namespace zp_test {

// The number of the error f raises (0 when it returns); its level in *level.
template <class F>
int raised(F f, int *level = nullptr) {
  try {
    f();
  } catch (const ZPEx &e) {
    if (level) *level = e.level;
    return e.number;
  }
  return 0;
}

}  // namespace zp_test
