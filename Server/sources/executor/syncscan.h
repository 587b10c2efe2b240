// The version-bounded table scans: SyncScan over a heap table and
// ISyncScan over an index-organised one. They return the rows whose writer
// id lies between two bounds, deleted rows included, for the readers of
// changed rows (table export, snapshot refresh). SyncScan gives the
// committed view: of a row another transaction has changed and not
// committed, the version before that change (see USyncScan).
//
// Both read every partition and sub-partition of the table (online state
// and pruning do not apply), each through the major copy of its stores.
// Their targets are fixed by the constructor: the pseudo-column ROWPOS
// (BIGINT) followed by every column of the table that is not dropped, in
// column order; isdel tells whether the current row is a deleted one. A
// filter given to the constructor is evaluated on each row the embedded
// storage scan returns; the rows it does not accept are passed over.
//
// Neither has a parallel form: run raises 245. A store whose major copy
// lives on another node raises 1125 until the remote storage services
// exist.
#pragma once

#include <cstdint>

#include "executor/seqscan.h"
#include "executor/uscan.h"

struct Eval;
struct MemCtx;
struct Table;

// The control record of a version-bounded scan: the lower bound
// (included), the upper bound (excluded; all ones for none) and a word the
// scans carry but do not read (the sync position of a snapshot refresh).
struct SyncCtl {
  uint64_t lower;
  uint64_t upper;
  uint64_t extra;
};

// The per-execution state of SyncScan.
struct SyncScanState {
  TabState tab;
  int32_t parti;       // current partition, -1 before the first
  int32_t subparti;    // current sub-partition
  uint32_t gsto;       // current global store, 0 when none
  int32_t parti_n;     // partitions and sub-partitions per partition of
  int32_t subparti_n;  // the store map read
  uint32_t *map;       // first global store per (partition, sub-partition); null: none
  uint8_t map_copied;  // map is a private copy made at init
};

class SyncScan : public TabScan {
 public:
  // filt: evaluated on every row found (the query's WHERE); null for none.
  SyncScan(MemCtx *ctx, Table *t, const SyncCtl &ctl, Eval *filt = nullptr);

  void init(char *ws) override;
  bool begin(char *ws) override;
  bool next(char *ws) override;
  void pause(char *ws) override;
  void stop(char *ws) override;
  void clean(char *ws) override;
  bool isdel(char *ws) override;
  int run(char *ws, uint64_t query_id, int pe_num, PE *pes, uint32_t aim_step, PE consumer, int32_t mode,
          int32_t value, Eval **evals, XVector<EjeNode> &start, XVector<EjeNode> *producers) override;

  SyncScanState *st(char *ws) const { return state<SyncScanState>(ws); }

  SyncCtl ctl;
  USyncScan usync;

 private:
  // Starts the embedded scan on the major copy of the current global store.
  void start_store(char *ws);
  // Moves to the first store of the next (partition, sub-partition) pair
  // that has one, sub-partitions first; false past the last pair.
  bool next_pair(char *ws);
  void free_map(SyncScanState *s);
};

// The index-organised form: the rows of the lets of the index that holds
// the table's rows. Its begin raises 245 until the readers of
// index-organised row images exist.
struct ISyncScanState {
  TabState tab;
  int32_t parti;
  int32_t subparti;
  int32_t let;  // current let, -1 before the first
};

class ISyncScan : public TabScan {
 public:
  ISyncScan(MemCtx *ctx, Table *t, const SyncCtl &ctl);

  void init(char *ws) override;
  bool begin(char *ws) override;
  bool next(char *ws) override;
  void pause(char *ws) override;
  void stop(char *ws) override;
  void clean(char *ws) override;
  bool isdel(char *ws) override;
  int run(char *ws, uint64_t query_id, int pe_num, PE *pes, uint32_t aim_step, PE consumer, int32_t mode,
          int32_t value, Eval **evals, XVector<EjeNode> &start, XVector<EjeNode> *producers) override;

  ISyncScanState *st(char *ws) const { return state<ISyncScanState>(ws); }

  SyncCtl ctl;
  UISyncScan uisync;
};

// The number of targets of a version-bounded scan of t: ROWPOS and the
// columns that are not dropped.
int sync_target_count(const Table *t);
// The output column of column col of t in a version-bounded scan's
// targets; -1 for a dropped or unknown column. ROWPOS is column 0.
int sync_target_of(const Table *t, int col);
