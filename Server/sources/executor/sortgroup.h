// Sort grouping (GROUP BY when some aggregate collects its input in a sort:
// DISTINCT, MEDIAN or an ORDER BY of its own): the child's rows, each the n
// = k + p + a + q evaluated expressions (keys, plain columns, aggregate
// arguments, the aggregates' ORDER BY expressions), are sorted by the key
// compare chain; each run of rows whose keys the chain holds equal is one
// group, whose row (keys and plain columns of its first row, then the
// aggregates' results) comes out when the HAVING condition (the Scan's
// filter) is TRUE. The groups come out in the chain's order. Aggregates are
// driven by the protocol of executor/aggr.h.
#pragma once

#include <cstdint>

#include "executor/aggr.h"
#include "executor/scan.h"

struct List;
struct MemCtx;

enum : int32_t { TAG_SORT_GROUP = 833 };

struct SortGroupState {
  OpState op;
  Sort *sort;          // the main sort of the input rows
  AggrVar *vars;
  const SRow *ahead;   // the first row of the next group, as the sort returned it
  char *first;         // a copy of the current group's first row
  uint8_t prepared;
  int64_t read;        // rows sorted
};

class SortGroup : public Scan {
 public:
  SortGroup(MemCtx *ctx, Scan *child, int k, int p, int a, Eval **exprs, CmpItem *keys, Aggre **aggrs,
            bool *distinct, double groups, uint16_t step, uint16_t step2, CmpItem **order, List **extra, int q);

  void init(char *ws) override;
  bool begin(char *ws) override;
  bool next(char *ws) override;
  void pause(char *ws) override;
  void stop(char *ws) override;
  void clean(char *ws) override;
  int run(char *ws, uint64_t query_id, int pe_num, PE *pes, uint32_t parent_step, PE consumer, int32_t mode,
          int32_t parent_key_num, Eval **parent_keys, XVector<EjeNode> &start, XVector<EjeNode> *producers) override;

  // Reads and sorts the input; the number of rows.
  int64_t prepare(char *ws);
  // Feeds one row to every aggregate; finishes every aggregate of a group.
  void do_aggrs(char *ws, const SRow *row);
  void final_aggrs(char *ws);
  SortGroupState *sg_state(char *ws) const { return state<SortGroupState>(ws); }

  Scan *child;
  int32_t key_num, plain_num, aggr_num, order_num;
  Eval **exprs;
  CmpItem *keys;
  Aggre **aggrs;
  bool *distinct;
  CmpItem **order;
  List **extra;

 private:
  void release_vars(char *ws);
};
