// Stand-in of the FROM sub-query operator until its executor module exists:
// the constructor the planner calls, with every field set as the real
// operator keeps it; running it raises "not supported" (245) at init.
#pragma once

#include <cstdint>

#include "executor/scan.h"

struct Eval;
struct MemCtx;

enum : int32_t { TAG_SUB_QRY = 830 };

// A FROM sub-query: reads its child's rows, filters them and stops once the
// ROWNUM conditions fail. Its workspace slice holds only the common state.
class SubQry : public Scan {
 public:
  SubQry(MemCtx *ctx, Scan *child, double rows, bool one_node, uint16_t step, uint16_t step2);
  void init(char *ws) override;

  Scan *child;
  Eval *rownum_stop;  // null when none
  bool one_node;      // keeps the sub-query on the connection node
};
