// The join type shared by the join operators, their paths and workers: a
// 32-bit integer, with the same values as the parse tree's join kinds.
#pragma once

#include <cstdint>

typedef int32_t JType;

// The rows a join returns besides the pairs its join filter accepts.
enum : int32_t {
  JT_INNER = 0,  // the accepted pairs only
  JT_LEFT = 1,   // and each outer row that matched nothing, inner columns NULL
  JT_FULL = 2,   // and each inner row that matched nothing, outer columns NULL
  JT_RIGHT = 3,  // the mirror of a left join
};
