// Table access operators: the common base TabScan and the sequential scan
// SeqScan over every store of a heap table.
//
// SeqScan walks the table's partitions and sub-partitions and, within each,
// the chain of global stores that holds its rows; for every global store it
// chooses the copy to read and drives its embedded storage scan (USeqScan)
// over that copy. Rows are filtered by the storage scan (filter) and by the
// operator itself (residual filter). With lock-rows each returned row is
// locked for the current transaction; with read-newest the newest image of
// each row is read, also when its writer is not visible (deleted rows are
// skipped).
//
// Only the internal form is built so far (catalog cursors, foreign-key
// checks): no partition bounds, no partition clip, no steps.
#pragma once

#include <cstdint>

#include "executor/scan.h"
#include "executor/uscan.h"

struct Eval;
struct Index;
struct MemCtx;
struct Table;
struct ZPVar;

enum : int32_t {
  TAG_SEQ_SCAN = 811,
  TAG_BTIDX_SCAN = 813,
};

// The prefix of every operator's state in the workspace: rows counted by
// the row step, the no-current-row flag, the done flag and the target
// values of the current row.
struct OpState {
  int64_t rows;
  uint8_t no_cur;
  uint8_t done;
  int32_t pad_;
  ZPVar *values;
};
static_assert(sizeof(OpState) == 24, "the common state prefix is 24 bytes");

// The target values of an operator's current row (its state prefix).
inline ZPVar *op_values(const Scan *op, char *ws) { return reinterpret_cast<OpState *>(ws + op->ws_off)->values; }

// Pause between two starts of a storage scan whose store moved (ms); tests
// shorten it.
extern int tabscan_retry_ms;

class TabScan : public Scan {
 public:
  bool is_tab_scan() const override { return true; }
  // Whether the row just produced stands for a deleted row.
  virtual bool isdel(char *) { return false; }

  int32_t db_id;
  int32_t table_id;
  int32_t index_id;
  Table *table;    // the open table
  Index *index;    // the open index (index scans)
  Eval **targets;
  int32_t target_num;
  Eval *filter;    // evaluated by the storage scan
  Eval *residual;  // evaluated by the operator
  bool lock_rows;
  bool read_newest;
  bool read_in_place;

 protected:
  TabScan(int32_t tag, int32_t state_size, Table *t, Eval **tgts, int n, Eval *filt, Eval *resid, bool lock,
          bool newest);
  // Constant guard: a constant filter that is not TRUE ends the operator
  // before any storage is touched.
  bool const_false(char *ws) const;
  // Row step: the done test, the cancellation check (the thread's interrupt
  // word 101 stops the operator and raises error 1 at level 4) and the row
  // count. False: no row follows.
  bool row_step(char *ws);
  // Read mode of the copy choice: 1 when any copy may be read (neither lock
  // rows nor read newest), plus 2 for a slowly modified table.
  int read_mode() const;
  // Whether a residual filter accepts the current row.
  bool pass_residual(char *ws) const;
};

struct SeqScanState {
  OpState op;
  Table *table;        // the table of this execution
  int32_t parti;       // current partition, -1 before the first
  int32_t subparti;    // current sub-partition
  uint32_t gsto;       // current global store
  uint32_t tail;       // tail of the current (sub-)partition's chain when entered
};

class SeqScan : public TabScan {
 public:
  // The internal form: rows of t with the target expressions tgts (n of
  // them), the storage scan's filter, a residual filter, lock rows and read
  // newest. Reserves its state through the thread's workspace counter.
  SeqScan(MemCtx *ctx, Table *t, Eval **tgts, int n, Eval *filt, Eval *resid, bool lock, bool newest);

  void init(char *ws) override;
  bool begin(char *ws) override;
  bool next(char *ws) override;
  void pause(char *ws) override;
  void stop(char *ws) override;
  void clean(char *ws) override;
  // Advances to the next partition or sub-partition; false when none is
  // left.
  bool switch_parti(char *ws);

  SeqScanState *st(char *ws) const { return state<SeqScanState>(ws); }
  USeqScan useq;

 private:
  // Starts the storage scan on the copy of the current global store, moving
  // along the chain (and the partitions) past stores without a usable copy
  // when seqscan_skip_err is on. False: nothing left to read.
  bool start_store(char *ws);
};
