// The ejectors of the index, virtual-table and index-organised scans:
//
// - IdxScanEj fetches the rows at a slice of local row positions (the
//   position-list scans: bitmap, union, row-id).
// - BtRowposEj searches the B-tree lets of its local stores for the scan's
//   key ranges and sends only 8-byte row positions, each to the row-fetch
//   worker chosen by its heap block; BtreeScanEj receives them, turns them
//   into local positions per store and fetches the rows.
// - VTScanEj sends the rows of a virtual table; the rows are made when the
//   ejector is created, on the statement's thread, so that the views that
//   show the scanning session (its variables, its user's sessions) and the
//   reading rights are those of the statement.
// - IotSScanEj reads the IOT trees of its stores whole, IotIScanEj in key
//   ranges (disjoint, in key order), passing over the rows below a range's
//   low key that the range scan starts at.
// - HeapScanEj and TextScanEj read an external file table, FuncTEj the
//   members of an evaluated PL collection, each through a serial operator
//   of its own (the file and collection rules are the serial scans'). The
//   planner keeps these trees serial; the creator serves their calls.
//
// Every one reads through the statement's transaction with the serial
// storage scans (UIdxScan, UIotScan, UIotIScan), whose slices of the
// workspace lie behind the plan's. The creation requests of these
// operators are served by ej_scan_idx_create.
#pragma once

#include <cstdint>

#include "executor/ejcreate_iface.h"
#include "frame/containers.h"
#include "parallel/ej_ops.h"
#include "parallel/ejector.h"
#include "storage/rowpos.h"

struct Index;
struct Key;
struct Table;
class UIdxScan;
class UIotScan;
class UIotIScan;

struct LogTable;
struct PlsObj;

enum : uint32_t {
  TAG_FUNCT_EJ = 856,
  TAG_HEAPSCAN_EJ = 857,
  TAG_TEXTSCAN_EJ = 860,
  TAG_IOTSSCAN_EJ = 852,
  TAG_IOTISCAN_EJ = 853,
  TAG_BT_ROWPOS_EJ = 854,
  TAG_BTREE_SCAN_EJ = 859,
};

// The fetcher (0 .. consumers - 1) of a global row position: the position's
// block (low word shifted right by 16, sign kept) XOR its global store
// times 37, as an unsigned number, modulo the consumer count (at least 1),
// so that every position of one heap block goes to one fetcher.
uint32_t bt_rpos_route(long long pos, int consumers);

// The rows at local positions list[first .. first + count - 1] (copied)
// that the row filter accepts.
class IdxScanEj : public DataEj {
 public:
  IdxScanEj(const EjCommon &c, Eval *row_filter, const XVector1K<LPos> *list, int first, int count,
            uint32_t plan_ws);
  void execute(char *ws) override;
  void clear(char *ws) override;
  XVector1K<LPos> positions;
  UIdxScan *fetch;
};

// Searches the lets in stores for [low i, high i] (nranges keys of room
// columns each, copied; fewer than 1 range: one range of open keys) with
// the index filter, sending each position found once to bt_rpos_route's
// fetcher.
class BtRowposEj : public DataEj {
 public:
  BtRowposEj(const EjCommon &c, int flags, int nranges, int room, const Key *low, const Key *high,
             Eval *index_filter, int sto_num, const uint32_t *stores);
  void execute(char *ws) override;
  void clear(char *ws) override;
  int32_t flags;
  int32_t ranges;
  int32_t room;
  Key *low = nullptr;
  Key *high = nullptr;
  Eval *index_filter;
  int32_t sto_num;
  uint32_t *sto_nos;
};

// Reads every position its producers send on input 1, then fetches the
// rows store by store and sends them, the residual filter (common filter)
// applied to each built row. Construction raises 1126 for a table that
// cannot be opened and 1127 for an index that is not found.
// With a partial-aggregate fold (EjScanFold kind 1; no residual filter) the
// fetcher accumulates the partial states of the rows it fetches and sends
// one row of states instead, as a scan worker does.
class BtreeScanEj : public DataEj {
 public:
  BtreeScanEj(const EjCommon &c, Eval *row_filter, int db_id, int table_id, int index_id, int producers,
              uint32_t plan_ws, const EjScanFold *fold = nullptr);
  // The same over the table as opened (null or dropped: 1126).
  BtreeScanEj(const EjCommon &c, Eval *row_filter, Table *t, int index_id, int producers, uint32_t plan_ws,
              const EjScanFold *fold = nullptr);
  void execute(char *ws) override;
  void clear(char *ws) override;
  Table *table;
  Index *index;
  int32_t mode;
  UIdxScan *fetch;
  uint64_t fetched = 0;
  EjAggrFold *aggr_fold = nullptr;
};

// The rows of virtual table vtab_no made at construction (table id -1:
// none), each the current stored row while the filter and the output
// expressions are evaluated.
class VTScanEj : public DataEj {
 public:
  VTScanEj(const EjCommon &c, int vtab_no);
  void execute(char *ws) override;
  void clear(char *ws) override;
  int32_t vtab_no;
  XVector<SRow *> rows;
};

// Whole IOT trees of the listed local stores, in key order.
class IotSScanEj : public DataEj {
 public:
  IotSScanEj(const EjCommon &c, int sto_num, const uint32_t *stores, uint32_t plan_ws);
  void execute(char *ws) override;
  void clear(char *ws) override;
  int32_t sto_num;
  uint32_t *sto_nos;
  UIotScan *scan;
};

// The key ranges [low i, high i] (disjoint, ascending; room columns per
// key, copied) of the IOT trees of the listed local stores.
class IotIScanEj : public DataEj {
 public:
  IotIScanEj(const EjCommon &c, int nranges, int room, const Key *low, const Key *high, int sto_num,
             const uint32_t *stores, uint32_t plan_ws);
  void execute(char *ws) override;
  void clear(char *ws) override;
  int32_t ranges;
  int32_t room;
  Key *low = nullptr;
  Key *high = nullptr;
  int32_t sto_num;
  uint32_t *sto_nos;
  UIotIScan *scan;
};

// Runs its serial operator (op, built in the ejector's memory with its
// workspace slice behind the plan's, filter and targets its own) to the
// end, sending each row of its target values.
class OpScanEj : public DataEj {
 public:
  void execute(char *ws) override;
  void clear(char *ws) override;
  Scan *op = nullptr;

 protected:
  explicit OpScanEj(const EjCommon &c) : DataEj(c) {}
  // Called after op's init, before its begin.
  virtual void prepare(char *) {}
};

class HeapScanEj : public OpScanEj {
 public:
  HeapScanEj(const EjCommon &c, LogTable *t, uint32_t plan_ws);
  LogTable *file_table;
};

class TextScanEj : public OpScanEj {
 public:
  TextScanEj(const EjCommon &c, LogTable *t, uint32_t plan_ws);
  LogTable *file_table;
};

// Owns the collection until its operator takes it over (or clear frees it).
class FuncTEj : public OpScanEj {
 public:
  FuncTEj(const EjCommon &c, PlsObj *coll, bool as_row, uint32_t plan_ws);
  void clear(char *ws) override;
  PlsObj *coll;
  uint8_t as_row;

 protected:
  void prepare(char *ws) override;
};

// Serves the creation requests of these ejectors (rpc_cre_idxscan_ej,
// rpc_cre_bt_rpos_ej, rfc_cre_bt_scan_ej, rpc_cre_vtscan_ej,
// rpc_cre_iotsscan_ej, rpc_cre_iotiscan_ej, rfc_cre_heapscan_ej,
// rfc_cre_textscan_ej, cre_local_functscan_ej); false for another call.
bool ej_scan_idx_create(const EjRequest &req);

// Whether an operator of these kinds may run in ejectors: 1 yes, 0 no, -1
// not one of them. The index scans read without row locks, newest images
// or (for the position lists) a residual filter; a B-tree scan that stands
// in for an ORDER BY sort (index order) stays serial, its order would be
// lost among the fetchers; a virtual table must be one the maker builds
// (no file table).
int ej_scan_idx_tree_ok(Scan *t);
