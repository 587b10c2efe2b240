// DISTINCT: the child's rows without duplicates. The n evaluated columns
// are kept; two rows are duplicates when their first k columns agree (the
// same NULL state and, when not NULL, the same bytes, a FLOAT or DOUBLE
// -0 and 0, two NaNs, or two equal NUMERIC values of different scales such
// as 1.0 and 1.00 counting as the same), whatever the carried columns
// behind them hold; the first row read is kept, with the bytes it has.
//
// The distinct rows are gathered at the first begin into a hash table of
// HashRow entries (executor/hashtab.h). When the row store refuses an entry
// the operator moves to partition mode: the rows held and every later row
// go to the file of their hash's partition, and the partitions are then
// reloaded one at a time, each into a table of its own that drops its
// duplicates. The in-memory table's bucket array starts at the planner's
// estimate and doubles whenever the entries outnumber its buckets (up to
// max_hash_size), so a low estimate costs no long chains. Rows come out
// bucket by bucket (partition by partition in
// partition mode); no other order is promised. A begin without stop
// starts the output again from its first row.
#pragma once

#include <cstdint>

#include "executor/hashtab.h"
#include "executor/scan.h"

struct MemCtx;

enum : int32_t { TAG_DISTINCT = 837 };

struct DistinctState {
  OpState op;
  SGACtl store;
  int32_t parti_mode;
  int32_t parti_num;
  int32_t cur_parti;
  uint32_t bucket_num;
  HashRow **buckets;
  HashParti *partis;
  HashRow *cursor;    // the entry last returned; HASH_BEFORE_FIRST before the first
  HashRow *out_list;  // the table's entries linked in bucket order
  uint64_t held;
  uint8_t built;
};

class Distinct : public Scan {
 public:
  // buckets: the planner's estimate of the child's rows, kept within 200 and
  // 1048576.
  Distinct(MemCtx *ctx, Scan *child, Eval **exprs, int n, uint32_t buckets, uint16_t step, uint16_t step2, int k);

  void init(char *ws) override;
  bool begin(char *ws) override;
  bool next(char *ws) override;
  void pause(char *ws) override;
  void stop(char *ws) override;
  void clean(char *ws) override;
  int run(char *ws, uint64_t query_id, int pe_num, PE *pes, uint32_t parent_step, PE consumer, int32_t mode,
          int32_t parent_key_num, Eval **parent_keys, XVector<EjeNode> &start, XVector<EjeNode> *producers) override;

  bool prepare(char *ws);
  void start_parti_mode(char *ws, uint64_t rows, uint64_t bytes);
  void parti_distinct(char *ws, int parti);
  DistinctState *ds_state(char *ws) const { return state<DistinctState>(ws); }

  // The bucket count of an estimate: at least 200, at most 1048576.
  static uint32_t buckets_of(double estimate);

  Scan *child;
  Eval **exprs;
  int32_t key_num;
  uint32_t bucket_num;

 private:
  void link_output(DistinctState *s);
};
