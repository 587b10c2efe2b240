// Stand-ins of the sub-link join operators until their executor modules
// exist: the constructors the planner calls, with every argument kept as
// the real operators keep it; running either raises "not supported" (245)
// at init.
#pragma once

#include <cstdint>

#include "executor/idxlink.h"
#include "executor/scan.h"
#include "executor/sublk.h"

struct Eval;
struct MemCtx;

enum : int32_t { TAG_HASH_LINK = 831 };

// The outer rows that pass a sub-link decided against a hash table of the
// sub-query's rows.
class HashLink : public Scan {
 public:
  HashLink(MemCtx *ctx, SubLkT kind, ROp op, Scan *outer, Scan *sub, int left_count, Eval **left_exprs,
           int32_t *col_map, int32_t *type_ids, SubLkCmp *cmps, bool same_keys, int key_count, Eval **key_exprs,
           Eval *filter, Eval *residual, int32_t option, int32_t mode, uint16_t step, uint16_t input);
  void init(char *ws) override;

  SubLkT kind;
  ROp op;
  Scan *outer;
  Scan *sub;
  int32_t left_count;
  Eval **left_exprs;
  int32_t *col_map;
  int32_t *type_ids;
  SubLkCmp *cmps;
  bool same_keys;  // the hash keys are the left operands
  int32_t key_count;
  Eval **key_exprs;
  Eval *residual;
  int32_t option;
  int32_t mode;
  // 1 when the sub-query's estimated rows exceed 1.5 times the outer
  // input's (the outer rows are then hashed), else 0.
  int32_t dir;
};
