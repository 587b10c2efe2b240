// The B-tree union scan: the rows of a table matched by any of several key
// sets (executor/keyset.h), each one index of the table and one key range
// over its leading key columns, so that a disjunction over different
// indexes (a = 1 OR b BETWEEN 2 AND 5, one index on a and one on b) reads
// only the rows some disjunct can match.
//
// begin collects, key set after key set, the global row positions the
// range finds in every let of every part of its index (the statement's
// partition clause skips parts of indexes partitioned like the table, as
// for the B-tree scan); the raw positions are sorted, de-duplicated and
// merged into the result in batches of at least 2000 and at the end, so
// that a row matched by several key sets is read once. The result is then
// converted into local positions of the copies to read, sorted, and read
// run by run through the embedded row fetch (UIdxScan,
// executor/idxfetch.h), which applies visibility, the filter and row
// locks; next applies the residual filter. The full condition stays the
// filter: the key sets only narrow the rows read.
//
// Bounds are evaluated without a workspace: they may only be constants and
// parameters (the planner gives no other). Lets served by another node
// raise 1125 until the remote storage services exist.
#pragma once

#include <cstdint>

#include "executor/keyset.h"
#include "executor/posscan.h"
#include "frame/containers.h"
#include "storage/rowpos.h"

struct List;

enum : int32_t { TAG_BTUNI_SCAN = 814 };

// Raw positions held before they are merged into the result.
constexpr int UNISCAN_BATCH = 2000;

// The shared list state (the matching rows' local positions) and the
// union's own count.
struct BtUniScanState : PosListState {
  int32_t merges;  // batches merged into a non-empty result by the last collection
};

class BtUniScan : public PosListScan {
 public:
  // The planner's form: the table, targets, the key sets (a List of
  // KeySet), the row fetch's filter, a residual filter, lock rows, step and
  // input numbers. The table handle (and the key sets' index handles) are
  // kept unless the table is temporary.
  BtUniScan(MemCtx *ctx, Table *t, Eval **tgts, int n, List *key_sets, Eval *filt, Eval *resid, bool lock,
            uint16_t step, uint8_t input);
  // The form of a plan received from another node: the table by ids,
  // opened here (1126 when it is gone) to apply the same rule; the key
  // sets carry index ids only.
  BtUniScan(MemCtx *ctx, int db, int tab_id, Eval **tgts, int n, List *key_sets, Eval *filt, Eval *resid, bool lock,
            uint16_t step, uint8_t input);

  void init(char *ws) override;
  bool begin(char *ws) override;
  void stop(char *ws) override;
  void clean(char *ws) override;
  // The parallel form: the positions collected here, one row-fetch worker
  // per node serving a stretch of them (none at all: one worker here with
  // an empty stretch). Returns the number of workers.
  int run(char *ws, uint64_t query_id, int pe_num, PE *pes, uint32_t aim_step, PE consumer, int32_t mode,
          int32_t key_num, Eval **keys, XVector<EjeNode> &start, XVector<EjeNode> *producers) override;

  BtUniScanState *st(char *ws) const { return state<BtUniScanState>(ws); }

  List *key_sets;

 private:
  void setup(MemCtx *ctx, uint16_t step, uint8_t input);
  // Fills the state's position list from every key set.
  void collect_rowpos(char *ws);
  // The index of key set k in this execution; 1127 when it is gone.
  Index *key_set_index(char *ws, const KeySet *k) const;
  // Whether flat part p * sub count + s of x is read under the partition
  // clause.
  bool part_admitted(char *ws, const Index *x, int p, int s) const;
};
