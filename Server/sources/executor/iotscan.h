// The scans of index-organised tables: the rows live in the leaves of the
// table's key (primary) index, split per index partition into lets, one
// tree per global store.
//
// IotSeqScan reads every row, let after let of every index partition (and
// sub-partition) left by the partition bounds, the on-line bitmap and the
// statement's partition clause (the table's partitions are its key
// index's).
// IotIdxScan reads only the rows whose keys fall in its key ranges: at
// every begin the ranges are evaluated and merged into disjoint intervals
// in key order, and for each interval only the lets that can hold its keys
// are read, each bounded by the interval's keys (a let's storage scan starts
// at the row below the low key, which the operator passes over, so that no
// row comes twice or from outside the intervals). Both drive an embedded
// storage scan (UIotScan, UIotIScan) over one let at a time; the filter is
// evaluated by the storage scan, the residual filter by the operator.
// pause does nothing: the storage scans hold no block between rows. In a
// parallel plan run gives one scan worker per node holding lets to read,
// and a residual filter goes to filter workers at the step after the
// scan's.
#pragma once

#include <cstdint>

#include "executor/exec_key.h"
#include "executor/seqscan.h"
#include "executor/uiotscan.h"

struct Eval;
struct IKey;
struct Key;
struct LetPair;
struct MemCtx;
struct Table;

enum : int32_t {
  TAG_IOT_SEQ_SCAN = 818,
  TAG_IOT_IDX_SCAN = 819,
};

// The per-execution state of both scans (the common part's index slot holds
// the key index of this execution).
struct IotScanState {
  TabState tab;
  int32_t parti;     // current partition, -1 before the first
  int32_t subparti;  // current sub-partition
  int32_t let_num;   // lets in the list
  LetPair *lets;     // the lets of the current entry (or range)
  int32_t cur_let;   // index of the current let, -1 before the first
  int32_t mode;      // read mode of the let choice in this execution
  // IotIdxScan
  int32_t ranges;     // merged key ranges
  int32_t key_room;   // columns per key of the two arrays
  int32_t evaluated;  // keys held in the arrays (freed by stop)
  Key *low;
  Key *high;
  int32_t cur_range;  // index of the current range, -1 before the first
  uint8_t in_parti;   // an entry is current (its ranges are being walked)
  uint8_t low_passed; // a row at or above the current range's low key was read
};

// What both scans share: the state, the walk over the key index's
// partitions, and the workspace slice.
class IotTabScan : public TabScan {
 public:
  void init(char *ws) override;
  bool begin(char *ws) override;
  void pause(char *) override {}
  void stop(char *ws) override;
  void clean(char *ws) override;
  // Evaluates the key ranges of this execution (the range scan: into the
  // state's sorted list of disjoint ranges); nothing for the full scan.
  virtual void init_scan_key(char *) {}
  // Advances to the next partition (or sub-partition) of the key index to
  // read; false when none is left.
  bool switch_parti(char *ws);
  // Moves the storage scan to the next let to read and starts it; false
  // when none is left.
  virtual bool switch_iotlet(char *ws) = 0;
  // The parallel form: the lets the serial walk would read (for the range
  // scan those that can hold a merged range), listed once each and grouped
  // by node; per node one worker at this step over its lets (and every
  // range). A residual filter: the workers deliver to a filter worker per
  // PE at step + 1, which delivers to the aim step. Returns the number of
  // workers delivering to the aim step; no let: none, 0.
  int run(char *ws, uint64_t query_id, int pe_num, PE *pes, uint32_t aim_step, PE consumer, int32_t mode,
          int32_t key_num, Eval **keys, XVector<EjeNode> &start, XVector<EjeNode> *producers) override;

  IotScanState *st(char *ws) const { return state<IotScanState>(ws); }

 protected:
  IotTabScan(int32_t tag, Table *t, Eval **tgts, int n, Eval *filt, Eval *resid, bool lock)
      : TabScan(tag, 0, t, tgts, n, filt, resid, lock, false) {}
  // Keeps the plan's memory context and numbers; the operator's slice of
  // the workspace follows the storage scan's (reserved by its constructor).
  void setup(MemCtx *ctx, uint16_t step, uint16_t input);
  // The storage scan driven (the derived scan's store).
  virtual UIotScanBase *let_scan() = 0;
  // Releases the key ranges of this execution; nothing for the full scan.
  virtual void free_keys(IotScanState *) {}
};

class IotSeqScan : public IotTabScan {
 public:
  // The planner's (and the internal) form: the table, targets, the
  // partition and sub-partition bounds of its key index with their counts,
  // the filter (evaluated by the storage scan), a residual filter, lock
  // rows, step and input numbers. Read in place unless rows are locked.
  IotSeqScan(MemCtx *ctx, Table *t, Eval **tgts, int n, IKey *plow, IKey *phigh, int pnum, IKey *slow, IKey *shigh,
             int snum, Eval *filt, Eval *resid, bool lock, uint16_t step, uint16_t input);
  // The form of a plan received from another node: the table by ids only.
  IotSeqScan(MemCtx *ctx, int db, int tab_id, Eval **tgts, int n, IKey *plow, IKey *phigh, int pnum, IKey *slow,
             IKey *shigh, int snum, Eval *filt, Eval *resid, bool lock, uint16_t step, uint16_t input);

  bool next(char *ws) override;
  bool switch_iotlet(char *ws) override;

  UIotScan uiot;
  // The storage scan driven: uiot (a test may put a stand-in derived from
  // UIotScan here before the first init).
  UIotScan *store;

 protected:
  UIotScanBase *let_scan() override { return store; }
};

class IotIdxScan : public IotTabScan {
 public:
  // The planner's form: as IotSeqScan's, with the key ranges [low i,
  // high i] (two IKey arrays of nranges elements over the key index's
  // columns) before the filter.
  IotIdxScan(MemCtx *ctx, Table *t, Eval **tgts, int n, IKey *plow, IKey *phigh, int pnum, IKey *slow, IKey *shigh,
             int snum, IKey *low, IKey *high, int nranges, Eval *filt, Eval *resid, bool lock, uint16_t step,
             uint16_t input);
  // The form of a plan received from another node: the table by ids only.
  IotIdxScan(MemCtx *ctx, int db, int tab_id, Eval **tgts, int n, IKey *plow, IKey *phigh, int pnum, IKey *slow,
             IKey *shigh, int snum, IKey *low, IKey *high, int nranges, Eval *filt, Eval *resid, bool lock,
             uint16_t step, uint16_t input);
  // The internal form (foreign-key checks, link synchronisation): no
  // partition bounds, no step numbers; bound values are not converted
  // between character sets.
  IotIdxScan(MemCtx *ctx, Table *t, Eval **tgts, int n, IKey *low, IKey *high, int nranges, Eval *filt,
             Eval *resid, bool lock);

  bool next(char *ws) override;
  bool switch_iotlet(char *ws) override;
  void init_scan_key(char *ws) override;

  int32_t nranges;  // key bound pairs
  IKey *lows;
  IKey *highs;
  bool internal;
  UIotIScan uiot;
  // The storage scan driven: uiot (a test may put a stand-in derived from
  // UIotIScan here before the first init).
  UIotIScan *store;

 protected:
  UIotScanBase *let_scan() override { return store; }
  void free_keys(IotScanState *s) override;
};
