// The ejectors of ORDER BY and of the window functions.
//
// OrderEj sorts in two phases: a sorting ejector (kind 1) on every PE sorts
// the rows its producers deal it and sends them, in order, to the one
// merging ejector (kind 2), which has one input pipe per sorting ejector and
// merges their runs into one ordered stream. Both compare under the same
// chain, by the external sort's own rule (NULL placement included), so the
// merge orders exactly as one sort would. Both can drop a row equal to the
// one before it (DISTINCT) and end after a row count while still writing
// the rows that tie with the last one written (LIMIT WITH TIES).
//
// WindowEj computes the window functions on one PE: it buffers its whole
// input in memory (as the serial operator does), sorts one narrow key row
// per input row and window group, computes each group's functions with the
// window routines of executor/window.h and writes one row per input row:
// the values of every group's functions, then the pass-through values.
#pragma once

#include <cstdint>

#include "executor/topheap.h"
#include "executor/window.h"
#include "parallel/ejector.h"
#include "storage/sort.h"

enum : uint32_t { TAG_ORDER_EJ = 870, TAG_WINDOW_EJ = 872 };
enum : int { ORDER_EJ_SORT = 1, ORDER_EJ_MERGE = 2 };

// One sorted input of a merging ejector: its pipe (1-based) and the row it
// offers next (in the pipe's current buffer; null once the pipe ended).
struct OrderSrc {
  int32_t pipe;
  const SRow *row;
};

class OrderEj : public DataEj {
 public:
  // out_exprs of c: the values of each sorted row (kind 1 computes them over
  // its input rows; kind 2 receives them). items: the chain the rows are
  // ordered by; ties: rows after which only rows tying with the last
  // written one go out (0: no bound); top: at most this many rows can be
  // needed above (OFFSET + LIMIT, 0 for all), so a sorting ejector keeps
  // only its top rows. Kind 1 has one input of producers; kind 2 has
  // producers inputs of one producer each.
  OrderEj(const EjCommon &c, const CmpItem *items, bool distinct, bool sort_flag, int ties, int top, int producers,
          int kind);
  void execute(char *ws) override;
  void clear(char *ws) override;
  // Kind 1 chained behind a worker of the same PE: that worker's rows come
  // one at a time instead of through an input pipe, and its end sorts and
  // writes them.
  void chain_proc(char *ws, const SRow *row, int len) override;
  int chain_over() override;
  // True when the heap is full and the row the worker in front is about to
  // build cannot enter it: every value is a column of that worker's values,
  // and the row sorts no earlier than the heap's top.
  bool chain_drops(char *ws) override;

  // Whether row agrees with the previous row under every compare item.
  bool check_ties(const SRow *row) const;
  // Restores the order of the sources after the head's row was replaced.
  void sort_order_srcs();
  // Whether source a goes out before source b: a source without a row
  // comes after every source that has one.
  int src_cmp(const OrderSrc &a, const OrderSrc &b);

  CmpItem *items;
  int32_t ties;
  int32_t top;
  bool distinct;
  bool sort_flag;
  uint32_t kind;
  Sort *sort = nullptr;      // kind 1: the row sort; kind 2: gives the compare only
  int64_t counted = 0;
  SRow *prev = nullptr;      // private copy of the row written last
  int32_t prev_cap = 0;
  bool canon = false;        // DISTINCT compares some column by its key bytes
  bool ended = false;        // the tie bound was passed: nothing more is written
  OrderSrc *srcs = nullptr;  // kind 2
  int32_t src_num = 0;
  EjInputBind in;
  // Kind 1's input side: the values of the row being taken, the bounded
  // heap in front of the sort, and the workspace of the worker this one is
  // chained behind.
  ZPVar *vals = nullptr;
  TopHeap heap{};
  bool heap_on = false, in_heap = false, fed = false;
  char *chain_ws = nullptr;
  // chain_drops: for each value, the column of the worker's values it is
  // (null: some value is not a plain column, no row is dropped early), and
  // the cells those columns are viewed through.
  int32_t *drop_cols = nullptr;
  ZPVar *drop_view = nullptr;
  bool drop_checked = false, drop_same = false;

 private:
  void output(char *ws, const SRow *row);
  void begin_input();
  void take_row(char *ws, const SRow *row);
  void end_input();
  void release_input();
  int write_sorted(char *ws);
};

class WindowEj : public DataEj {
 public:
  // out_expr_num of c: the output columns (every group's functions, then the
  // pass_num pass-through values); out_exprs are not used. The filter of c
  // is applied to each output row. The worker evaluates its own copies of
  // the pass-through expressions and of the groups' expressions and bounds.
  WindowEj(const EjCommon &c, int pass_num, Eval **pass_exprs, int grp_num, WindGrp *groups, int producers);
  void execute(char *ws) override;
  void clear(char *ws) override;
  // Computes the result rows of group g over its sorted key rows.
  void process_wind_grp(char *ws, int g);

  int32_t pass_num;
  Eval **pass_exprs;
  int32_t grp_num;
  WindGrp *groups;
  // Run-time state, in the ejector's memory.
  XVector<SRow *> base_rows;
  WRowPool base_pool{};
  WGrpWksp *grps = nullptr;
  int32_t row_num = 0;
  EjInputBind in;
  // Every pass-through and group expression a plain column of the one
  // operator they read: per expression, in that order (the pass-through
  // values, then each group's), the decoded cell it is; else null.
  int32_t *in_cols = nullptr;
  // The buffered rows are built from the input rows' bytes, not from
  // their decoded cells (see the constructor).
  bool direct_rows = false;

 private:
  void release_rows();
};
