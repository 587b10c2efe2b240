// The sampling scan of automatic statistics: reads the heap blocks of one
// local store straight from the buffer pool, without row locks and without
// visibility checks, and returns a sample of its rows. A cyclic skip
// pattern decides which units are taken: in row mode the units are rows; in
// block mode whole blocks are passed over first, then the rows of a taken
// block go through the same pattern. On average one unit in `interval` is
// taken. A deleted row is passed over only when its writer is older than
// the horizon (the oldest active transaction).
//
// Driving order: construct; init; write the node into the state; per local
// store: write the store number, begin, next until false (pause allowed
// between calls), stop; finally clean.
#pragma once

#include <cstdint>

#include "executor/uscan.h"

// The scan's state: the storage-side scans' state, then its own.
struct UASrcState : UScanState {
  uint64_t horizon;   // a deleted row written below it is gone
  int32_t mode;       // the active mode: 1 rows, otherwise blocks
  int32_t *pattern;   // 2 * interval entries
  int32_t pat_len;
  int32_t pat_idx;    // the place in the pattern
  int32_t skip;       // units passed over since the last taken one
};

class UASrcScan : public UScan {
 public:
  UASrcScan(Eval **columns, int n, int interval, int mode);
  void init(char *ws) override;
  bool begin(char *ws) override;
  bool next(char *ws) override;
  void stop(char *ws) override;
  void clean(char *ws) override;
  // pause is UScan's: a row in the held block is copied, the block released.

  UASrcState *ast(char *ws) const { return state<UASrcState>(ws); }
  bool next_row_mode(char *ws);
  bool next_blk_mode(char *ws);

  int32_t interval;  // at least 1
  int32_t mode;      // 1 row mode, any other value block mode

  // Stores with at most this many rows are always sampled by rows.
  static constexpr int32_t ROW_MODE_ROWS = 1999;

 private:
  bool take_unit(UASrcState *s) const;
  void ask_next_blk(UASrcState *s, int n) const;
  bool examine_slot(char *ws);
  bool sample_blk_rows(char *ws);
  bool end(UASrcState *s);
};
