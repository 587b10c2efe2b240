// The hierarchical query operator (START WITH ... CONNECT BY). begin reads
// every row of its child, chooses the roots, builds the hierarchy level by
// level through a hash table on the CONNECT BY equality keys, detects
// cycles, orders siblings by ORDER SIBLINGS BY when given, and keeps the
// rows in depth-first order: each root followed by its subtree. next
// returns them with the pseudo columns set.
//
// Hierarchy row: an SRow of col_count + 6 columns: 0 the parent link (8
// bytes holding the parent hierarchy row's address, 0 at a root; stored as
// a value, not NULL, since CONNECT_BY_ROOT, SYS_CONNECT_BY_PATH and the
// output order follow it as one), 1 LEVEL, 2 CONNECT_BY_ISCYCLE, 3 CONNECT_BY_ISLEAF, 4
// CONNECT_BY_SIBLINGS (always 0), all 32-bit integers, 5 the input row
// number (64-bit, from 1), then the kept child columns. The rows are read
// through the thread's two hierarchy slots of the operator's nesting depth
// (thd_ltree_row: input_row2 and input_row1 at depth 0): the current row
// and the prior row.
#pragma once

#include <cstdint>

#include "executor/scan.h"
#include "frame/containers.h"

struct CmpItem;
struct Eval;
struct SRow;
struct HashRow;

enum : int32_t { TAG_LEVEL_TREE = 846 };

// The deepest level a hierarchy may reach.
enum { LTREE_MAX_LEVEL = 1024 };

class LevelTree : public Scan {
 public:
  LevelTree(Scan *child, Eval **col_exprs, int col_count, Eval **prior_keys, Eval **child_keys, int key_count,
            Eval *connect_by, Eval *start_with, Eval *keep_filter, Eval **targets, int target_count, Eval *filter,
            bool nocycle, uint16_t step, uint16_t step2);
  LevelTree(Scan *child, Eval **col_exprs, int col_count, Eval **prior_keys, Eval **child_keys, int key_count,
            Eval *connect_by, Eval *start_with, Eval *keep_filter, CmpItem *sibling_items, Eval **targets,
            int target_count, Eval *filter, bool nocycle, uint16_t step, uint16_t step2);

  void init(char *ws) override;
  bool begin(char *ws) override;
  bool next(char *ws) override;
  void pause(char *ws) override;
  void stop(char *ws) override;
  void clean(char *ws) override;
  int run(char *ws, uint64_t query_id, int pe_num, PE *pes, uint32_t parent_step, PE consumer, int32_t mode,
          int32_t key_num, Eval **keys, XVector<EjeNode> &start, XVector<EjeNode> *producers) override;

  // The steps of begin. levels[L] lists the rows of level L (1 to
  // LTREE_MAX_LEVEL - 1), grouped by parent in the order of the parents'
  // level. search_sibling fills level L with the children of every row of
  // level L - 1 and answers whether it got any; begin calls it level after
  // level, so the depth costs no stack. gen_result moves every row of the
  // levels into the result, depth first.
  bool search_sibling(char *ws, HashRow **buckets, uint32_t bucket_count, XVector<SRow *> *levels, int level);
  void gen_result(char *ws, XVector<SRow *> *levels);

  CmpItem *sibling_items;  // ORDER SIBLINGS BY, or null
  Scan *child;
  int32_t col_count;
  int32_t key_count;
  Eval **col_exprs;
  Eval *start_with;
  Eval **prior_keys;
  Eval **child_keys;
  Eval *connect_by;
  Eval *keep_filter;
  bool nocycle;
  // The nesting depth of the hierarchy (0 outermost, 1 in a sub-query of
  // another, ...): the thread's slots its rows go to (thd_ltree_row), the
  // ones its PRIOR and current-row columns read.
  int32_t depth = 0;

 private:
  struct State : OpState {
    XVector<SRow *> result;  // the hierarchy rows in output order
    int32_t cursor;          // index of the last row returned
  };
};
