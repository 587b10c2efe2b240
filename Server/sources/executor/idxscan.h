// The B-tree index scan: the rows of a table whose index key lies in one or
// more key ranges.
//
// begin evaluates each range's bounds (IKey) into search keys, searches the
// lets of every index partition for the row positions in the ranges,
// converts them into local positions of the copies to read (sorted, without
// repeats) and starts the embedded row fetch (UIdxScan) on the first run of
// positions: consecutive entries on one node, and with lock-rows also in
// one local store. next returns the fetched rows (visibility, filter and,
// with lock-rows, row locks are the row fetch's) that pass the residual
// filter, run after run.
//
// Only the internal form is built so far (catalog cursors, foreign-key
// checks): no partition bounds, no index order, no random start.
#pragma once

#include <cstdint>

#include "executor/exec_key.h"
#include "executor/seqscan.h"
#include "executor/uscan.h"
#include "frame/containers.h"
#include "storage/rowpos.h"

struct BtIdxScanState {
  TabState tab;
  int32_t ranges;
  int32_t key_num;  // key columns of every search key
  Key *low;         // ranges search keys, back to back
  Key *high;
  XVector1K<LPos> list;  // local positions of the matching rows
  int32_t last;          // last entry of the current run
};

class BtIdxScan : public TabScan {
 public:
  // The internal form: the rows of x's table whose key lies in the nranges
  // ranges [low i, high i] (two IKey arrays of nranges elements),
  // with the target expressions tgts (n of them), an index filter on index
  // columns, the row fetch's filter, a residual filter, lock rows and read
  // newest. Sets the empty-range flag when the first range is open at both
  // ends in its first column.
  BtIdxScan(MemCtx *ctx, Index *x, Eval **tgts, int n, IKey *low, IKey *high, int nranges, Eval *idx_filter,
            Eval *filt, Eval *resid, bool lock, bool newest);

  void init(char *ws) override;
  bool begin(char *ws) override;
  bool next(char *ws) override;
  void pause(char *ws) override;
  void stop(char *ws) override;
  void clean(char *ws) override;

  BtIdxScanState *st(char *ws) const { return state<BtIdxScanState>(ws); }

  int32_t empty_range;
  int32_t nranges;
  IKey *lows;
  IKey *highs;
  Eval *index_filter;
  bool internal;
  UIdxScan fetch;

 private:
  void init_scan_key(char *ws);
  void collect_rowpos(char *ws);
  // Starts the row fetch on the run that begins at entry first.
  bool start_run(char *ws, int first);
  void free_keys(BtIdxScanState *s);
};
