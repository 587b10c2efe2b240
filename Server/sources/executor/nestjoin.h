// The nested-loop join: for each outer row it reads the inner rows in order,
// tests the join filter on the pair and returns the joined row of every
// pair that matches; inner, left and full joins (a right join is built as a
// left join with the inputs exchanged).
//
// With the inner cache on (the planner always turns it on) the inner input
// is read once per execution in begin: its first NJ_CACHE_ROWS rows are kept
// as row images in memory, the rest in a spill file, and every pass over the
// inner rows reads them back in that order.
//
// Matching is decided by the join filter alone; the post-join filter is then
// applied to every row the join would return, pairs and NULL-extended rows
// alike. A NULL-extended row is made by setting the missing input's no-row
// flag, so that column references to it read NULL.
//
// matched (read by MERGE through get_matched): after a left-join pair, 1
// when its inner row is returned for the first time in this execution and 2
// when it was returned before with an earlier outer row (1 for every pair
// without the inner cache); 0 after a NULL-extended row; after an
// inner-join row, the number of partners returned so far for the current
// outer row.
#pragma once

#include <cstdint>

#include "executor/jtype.h"
#include "executor/scan.h"
#include "frame/containers.h"
#include "types/zpvar.h"

struct MemCtx;
struct SRow;
struct VFile;

enum { NJ_CACHE_ROWS = 1000 };

class NestJoin : public Scan {
 public:
  struct State : OpState {
    int32_t outer_done;       // full join: the outer is exhausted, second phase
    uint8_t outer_unmatched;  // the current outer row has matched nothing yet
    uint8_t inner_open;       // the inner is begun and not stopped
    uint8_t* bitmap;          // one bit per cached inner row (bit read_idx)
    XVector<SRow *> cache;    // the first NJ_CACHE_ROWS inner rows
    VFile *spill;             // the inner rows after them
    ZPVar rbuf;               // the row last read from (or written to) the spill file
    int32_t read_idx;         // rows read in the current pass
    int64_t inner_rows;       // inner rows cached in this execution
  };

  // Join type 3 stores right as the outer, left as the inner and type 1;
  // otherwise left is the outer and right the inner. The memory context is
  // not used.
  NestJoin(MemCtx *ctx, int target_num, Eval **targets, Scan *left, Scan *right, Eval *join_filter,
           Eval *post_filter, JType jtype, bool inner_cache, uint16_t step, uint16_t second_step);

  void init(char *ws) override;
  bool begin(char *ws) override;
  bool next(char *ws) override;
  void pause(char *ws) override;
  void stop(char *ws) override;
  void clean(char *ws) override;
  // The MERGE slots: the statement's request to count matches and its
  // WHEN MATCHED / WHEN NOT MATCHED conditions over this join's row.
  MergeMatch *merge_match() override { return &merge; }
  int run(char *ws, uint64_t query_id, int pe_num, PE *pes, uint32_t parent_step, PE consumer, int32_t mode,
          int32_t key_num, Eval **keys, XVector<EjeNode> &start, XVector<EjeNode> *producers) override;

  JType jtype;
  Scan *outer;
  Scan *inner;
  bool inner_cache;
  MergeMatch merge;

 private:
  State *st(char *ws) const { return state<State>(ws); }
  bool read_inner(char *ws);
  void restart_pass(char *ws);
  bool advance_outer(char *ws);
  void drop_cache(char *ws);
  void cache_inner(char *ws);
  bool post_ok(char *ws) const;
  bool emit(char *ws);
  bool next_inner(char *ws);
  bool next_left(char *ws);
  bool next_full(char *ws);
};
