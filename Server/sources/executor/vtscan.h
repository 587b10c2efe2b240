// The scan of the system's virtual tables, whose rows are made on demand by
// the module that owns the state they show. Only DUAL (one row, ID = 1) has
// its maker so far; every other id yields no row. The cluster-wide twins
// (ids above 149) are read node by node over remote calls, which do not
// exist yet: reading one raises "not supported" (245).
#pragma once

#include <cstdint>

#include "executor/scan.h"
#include "frame/containers.h"

struct Eval;
struct MemCtx;
struct SRow;
struct Table;

enum : int32_t { TAG_VT_SCAN = 842 };

struct VTScanState {
  OpState op;
  XVector<SRow *> rows;  // made at the first begin after init or stop
  int32_t cur;           // index of the current row, -1 before the first
};

class VTScan : public Scan {
 public:
  // The planner's form: step and input numbers; rows of remote nodes for
  // the cluster-wide twins.
  VTScan(MemCtx *ctx, Table *t, Eval **tgts, int n, Eval *filt, uint16_t step, uint8_t step2);
  // The form of a node serving a remote request: this node's rows only.
  VTScan(Table *t, Eval **tgts, int n, Eval *filt);

  void init(char *ws) override;
  bool begin(char *ws) override;
  bool next(char *ws) override;
  void stop(char *ws) override;
  void clean(char *ws) override;

  VTScanState *st(char *ws) const { return state<VTScanState>(ws); }

  Table *table;
  int32_t table_id;
  bool local;  // always this node's rows
};

// Appends the rows of virtual table table_id, made in ctx (nothing for an id
// without a maker).
void make_vtab_rows(MemCtx *ctx, int table_id, XVector<SRow *> &rows);
// DUAL's single row: ID = 1.
void dual_rows_maker(MemCtx *ctx, XVector<SRow *> &rows);
