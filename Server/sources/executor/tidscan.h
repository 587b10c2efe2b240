// The row-id scan: the rows of one heap table whose ROWIDs are known in
// advance (WHERE ROWID = '...' or ROWID IN (...) with constants).
//
// The scan keeps the global row positions of those ROWIDs (the first 8
// bytes of each: gstore << 32 | block << 16 | slot), sorted and each once.
// Every begin converts them into local positions of the major copies to
// read (positions of gstores that are not the table's are dropped: a ROWID
// of another table finds nothing and raises nothing), ordered by node,
// local store, block and slot, and reads that list group by group through
// the embedded row fetch (UIdxScan, executor/idxfetch.h), which applies
// visibility, the qualification and row locks. A group is a stretch of
// consecutive positions on one node and, when rows are locked, in one local
// store. next applies the row filter to the rows the fetch returns.
//
// The parallel form creates one row-fetch worker per node that holds some
// of the rows (rpc_cre_idxscan_ej).
#pragma once

#include <cstdint>

#include "executor/posscan.h"
#include "frame/containers.h"

struct List;
struct MemCtx;

enum : int32_t { TAG_TID_SCAN = 816 };

class TidScan : public PosListScan {
 public:
  // The planner's form: rowids is a List of constant ROWID expressions
  // (ExprConst); their positions are kept, sorted, each once, in pages of
  // ctx; a NULL or short value adds no position. qual is evaluated by the
  // row fetch on every row it reads (a constant qual also guards begin),
  // filt by next on every row the fetch returns. The table handle is kept
  // unless the table is temporary.
  TidScan(MemCtx *ctx, Table *t, Eval **tgts, int n, List *rowids, Eval *qual, Eval *filt, bool for_update,
          uint16_t step, uint16_t step2);
  // The form of a plan received from another node: the table by ids
  // (opened here, 1126 when it is gone); the positions are taken over as
  // they are (the argument is left empty) and not sorted again.
  TidScan(MemCtx *ctx, int db, int tab_id, Eval **tgts, int n, XVector1K<long long> &positions, Eval *qual,
          Eval *filt, bool for_update, uint16_t step, uint16_t step2);

  void init(char *ws) override;
  bool begin(char *ws) override;
  void stop(char *ws) override;
  void clean(char *ws) override;
  // The parallel form: the positions converted as at begin; each stretch
  // of consecutive positions on one node gets a row-fetch worker on that
  // node (rows locked or not: a stretch is not cut by store here); none at
  // all (or a constant qualification that is not TRUE): one worker on
  // this node reading an empty stretch. Returns the number of workers.
  int run(char *ws, uint64_t query_id, int pe_num, PE *pes, uint32_t aim_step, PE consumer, int32_t mode,
          int32_t key_num, Eval **keys, XVector<EjeNode> &start, XVector<EjeNode> *producers) override;

  PosListState *st(char *ws) const { return plist(ws); }

  XVector1K<long long> positions;  // global row positions, ascending, each once

 private:
  void setup(uint16_t step, uint16_t step2);
  // The local positions of this execution's reads into the state's list.
  void local_positions(char *ws);
};
