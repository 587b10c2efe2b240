// The scan of the system's virtual tables (ids 101 to 179), whose rows are
// made on demand by the module that owns the state they show (vtab_rows.h).
//
// A node-local table is read from the rows its maker appends at the first
// begin after init or stop; they are kept until stop, so that a second begin
// returns the same rows. A cluster-wide twin (id above 149) is read node by
// node in ascending node number, skipping nodes that are not alive: this
// node's rows are made locally, another node's arrive over the remote
// virtual-table scan (vtab_rpc_iface.h) with the targets and the filter
// evaluated there. While the cluster has one node, a twin is read like a
// local table.
#pragma once

#include <cstdint>

#include "executor/scan.h"
#include "frame/containers.h"
#include "types/zpvar.h"

struct Eval;
struct MemCtx;
struct SRow;
struct Table;
struct VtPipe;

enum : int32_t { TAG_VT_SCAN = 842 };

struct VTScanState {
  OpState op;
  XVector<SRow *> rows;  // this node's rows, made at the first begin after init or stop
  int32_t cur;           // index of the current row, -1 before the first
  int32_t node;          // twins: the node being read (0 before the walk)
  VtPipe *pipe;          // the open stream of another node's rows, or null
  uint8_t walk;          // the rows come node by node
  ZPVar recv;            // receive buffer of one row of a stream
};

class VTScan : public Scan {
 public:
  // The planner's form: step and input numbers; the twins are read from
  // every alive node.
  VTScan(MemCtx *ctx, Table *t, Eval **tgts, int n, Eval *filt, uint16_t step, uint8_t step2);
  // The form of a node serving a remote request: this node's rows only.
  VTScan(Table *t, Eval **tgts, int n, Eval *filt);

  void init(char *ws) override;
  bool begin(char *ws) override;
  bool next(char *ws) override;
  void stop(char *ws) override;
  void clean(char *ws) override;
  int run(char *ws, uint64_t query_id, int pe_num, PE *pes, uint32_t aim_step, PE consumer, int32_t mode,
          int32_t key_num, Eval **keys, XVector<EjeNode> &start, XVector<EjeNode> *producers) override;

  VTScanState *st(char *ws) const { return state<VTScanState>(ws); }

  Table *table;
  int32_t table_id;
  int32_t file_kind;  // the table's file kind when it is a file table, else 0
  bool local;         // always this node's rows

 private:
  bool reads_nodes() const;
  bool open_node(char *ws, int from);
  bool next_local(char *ws);
  bool next_remote(char *ws);
  void end_rows(char *ws);
};
