// The index-source scan: the rows an index build reads from its heap table.
//
// ISrcScan reads every row of a heap table visible to the caller,
// partition after partition, sub-partition after sub-partition and global
// store after global store along each chain, always on the major copy, with
// an embedded storage walker (UISrcScan). Each row gives its row position,
// then the columns the index needs: the index's partition key columns, its
// sub-partition key columns, then the columns its key parts read. The
// partitions' on-line bitmap is not consulted: an index covers the rows of
// every partition. It runs once per build and has no parallel run.
#pragma once

#include <cstdint>

#include "executor/seqscan.h"
#include "executor/uscan.h"

struct Index;
struct Table;

enum : int32_t { TAG_ISRC_SCAN = 812 };

struct ISrcScanState {
  TabState tab;
  int32_t parti;     // current partition, -1 before begin
  int32_t subparti;  // current sub-partition
  uint32_t gsto;     // current global store, 0 when none
  uint64_t row_word; // the writer id of the current row
  uint8_t row_flag;  // its deleted byte
};

class ISrcScan : public TabScan {
 public:
  // Reads t for index x from partition parti on (-1: from the first). The
  // targets are made in the current memory context and the workspace slice
  // is reserved from the thread's counter; 245 when x names a column t does
  // not have.
  ISrcScan(Table *t, Index *x, int parti);

  void init(char *ws) override;
  bool begin(char *ws) override;
  bool next(char *ws) override;
  void stop(char *ws) override;
  void clean(char *ws) override;

  ISrcScanState *st(char *ws) const { return state<ISrcScanState>(ws); }
  // The flat entry (partition × sub-partition count + sub-partition) of the
  // current row.
  int entry(char *ws) const;

  int32_t start_parti;
  // The table column of each target after the row position, in order.
  int32_t col_num;
  int32_t *cols;
  UISrcScan usrc;

 private:
  // Starts the walker on the major copy of the current global store.
  void start_store(char *ws);
  // Moves to the first global store of the next entry that has one; false
  // after the last partition.
  bool next_entry(char *ws);
};
