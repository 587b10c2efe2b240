// SRowScan: the server's own scan of the stored row images of a whole heap
// table, partition after partition (the row hash cache of a table is built
// from it). It has no planner form and no parallel run.
//
// The walk: every partition and sub-partition on line (no bounds, no
// partition clause), in each the chain of global stores from its head to
// its end as the chain is when the walk reaches it (stores appended during
// the scan are read, and so are the later partitions); each global store is
// read on its major copy by an embedded USRowScan, which makes the stored
// row image (every row not marked deleted, without a visibility test) the
// thread's current row image (cur_row().body) after each next. There are
// no target values.
//
// The copy of a store comes from tabscan_copy.major; a store without a
// usable major copy (847) is passed over with a "STORE_ERR" trace line when
// seqscan_skip_err is on; a start that reports 1148 (the store moved) is
// retried after tabscan_retry_ms with the store's record read again, and
// the 1001st failed start raises 1148.
#pragma once

#include <cstdint>

#include "executor/seqscan.h"
#include "executor/uscan.h"

struct MemCtx;
struct Table;

enum : int32_t { TAG_SROW_SCAN = 804 };

struct SRowScanState {
  TabState tab;
  int32_t parti;     // current partition, -1 before the first
  int32_t subparti;  // current sub-partition
  uint32_t gsto;     // global store being read
};

class SRowScan : public TabScan {
 public:
  // Keeps the table it is given (built for one immediate use).
  SRowScan(MemCtx *ctx, Table *t);

  void init(char *ws) override;
  bool begin(char *ws) override;
  bool next(char *ws) override;
  void pause(char *ws) override;
  void stop(char *ws) override;
  void clean(char *ws) override;
  // Advances to the next partition or sub-partition on line that has a
  // store and makes its first global store current; false when none is
  // left.
  bool switch_parti(char *ws);

  SRowScanState *st(char *ws) const { return state<SRowScanState>(ws); }

  USRowScan usrow;
  // The storage scan driven: usrow (a test may put a stand-in here before
  // the first init).
  UScan *store;

 private:
  bool start_store(char *ws);
  bool skip_store(char *ws);
};
