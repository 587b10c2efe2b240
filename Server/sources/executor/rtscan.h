// The R-tree index scan: the rows of a table whose R-tree-indexed
// geometric column may satisfy spatial conditions.
//
// The planner gives a key tree: inner nodes AND (kind 5: the pairwise
// intersections of both sides' rectangles) or OR (any other kind: both
// sides' rectangles), leaves an operator's R-tree strategy and the operand
// (an Eval of the operand's type). At every begin the tree becomes a list of
// search rectangles; every let of every part left by the partition bounds
// gives the positions of the entries meeting one, and the rows are read run
// by run through the embedded row fetch. Rectangles only narrow the rows:
// the full restriction stays the row filter.
#pragma once

#include <cstdint>

#include "executor/posscan.h"
#include "storage/rtrect.h"

struct Index;
struct MemCtx;

enum : int32_t { TAG_RT_IDX_SCAN = 815 };

// The executable key tree: left set on an inner node.
struct RtKey {
  int32_t kind;
  int32_t value_type;  // type id of a leaf's value
  RtKey *left;
  RtKey *right;
  Eval *value;
};

// The search rectangle of strategy kind for a value of type tid (its
// normalised bounding box V, every finite bound moved outward by the
// geometric tolerance): 1 x up to V's low x, 2 x from V's high x, 3 y from
// V's high y, 4 y up to V's low y, 5 and 6 V itself. False (no rectangle)
// for a NULL value, a type without a bounding box (LINE) or another kind.
bool rt_key_rect(int kind, int32_t tid, const ZPVar *v, Rect &out);

struct RtIdxScanState : PosListState {
  int32_t rect_num;
  Rect *rects;  // this execution's search rectangles (current memory context)
};

class RtIdxScan : public PosListScan {
 public:
  // The planner's form: the index (and its table), targets, the partition
  // and sub-partition bounds with their counts, the key tree, the row
  // fetch's filter, a residual filter, lock rows, step and input numbers.
  RtIdxScan(MemCtx *ctx, Index *x, Eval **tgts, int n, IKey *plow, IKey *phigh, int pnum, IKey *slow, IKey *shigh,
            int snum, RtKey *keys, Eval *filt, Eval *resid, bool lock, uint16_t step, uint8_t input);

  void init(char *ws) override;
  bool begin(char *ws) override;
  bool next(char *ws) override;
  void stop(char *ws) override;
  void clean(char *ws) override;
  // R-tree scans always run in the operator itself.
  int run(char *, uint64_t, int, PE *, uint32_t, PE, int32_t, int32_t, Eval **, XVector<EjeNode> &,
          XVector<EjeNode> *) override {
    return 0;
  }

  // The rectangles of the sub-tree at node (count; *out in the current
  // memory context, null for none).
  int compute_scan_key(RtKey *node, Rect **out, char *ws);
  // The sorted, repeat-free global positions of the entries meeting the
  // execution's rectangles.
  XVector1K<long long> collect_rowpos(char *ws);

  RtIdxScanState *st(char *ws) const { return state<RtIdxScanState>(ws); }

  RtKey *keys;

 private:
  void free_rects(char *ws);
};
