// The error a call raises, for the frame tests.
#pragma once

#include <gtest/gtest.h>

#include "frame/error.h"

// The error number raised by f at level 3, or 0 when nothing was raised.
template <class F>
int raised(F f) {
  try {
    f();
  } catch (const ZPEx1 &e) {
    EXPECT_EQ(e.level, 3);
    return e.number;
  }
  return 0;
}
