// Stand-ins of the sub-link join operators until their executor modules
// exist: the constructors the planner calls, with every argument kept as
// the real operators keep it; running either raises "not supported" (245)
// at init.
#pragma once

#include <cstdint>

#include "executor/hashlink.h"
#include "executor/scan.h"
#include "executor/sublk.h"

struct Eval;
struct MemCtx;

enum : int32_t { TAG_INDEX_LINK = 832 };

// The outer rows that pass a sub-link decided by index probes: variant 0
// probes the outer table with the sub-query's rows, variant 1 the
// sub-query's table with the outer rows.
class IndexLink : public Scan {
 public:
  IndexLink(MemCtx *ctx, SubLkT kind, ROp op, Scan *outer, Scan *sub, int value_count, Eval **key_values,
            int left_count, Eval **left_exprs, int32_t *col_map, int32_t *type_ids, SubLkCmp *cmps, int key_count,
            Eval **key_exprs, Eval *filter, int32_t option, int32_t mode, int32_t variant, uint16_t step,
            uint16_t input);
  void init(char *ws) override;

  SubLkT kind;
  ROp op;
  Scan *outer;
  Scan *sub;
  int32_t value_count;
  Eval **key_values;
  int32_t left_count;
  Eval **left_exprs;
  int32_t *col_map;
  int32_t *type_ids;
  SubLkCmp *cmps;
  int32_t key_count;
  Eval **key_exprs;
  int32_t option;
  int32_t mode;
  int32_t variant;
};
