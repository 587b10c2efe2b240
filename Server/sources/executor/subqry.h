// The FROM sub-query operator: reads the rows of a sub-query's operator
// tree, computes the columns the enclosing query reads from it, applies the
// conditions placed on its rows and ends early once the ROWNUM conditions
// can no longer hold. Its ROWNUM is its own row counter, which counts every
// next call since begin, the last one included.
#pragma once

#include <cstdint>

#include "executor/scan.h"

struct Eval;
struct MemCtx;

enum : int32_t { TAG_SUB_QRY = 830 };

class SubQry : public Scan {
 public:
  // child may be null for a sub-query without an operator tree: it then
  // yields one row of its targets. The targets, filter and ROWNUM stop
  // condition may also be set on the fields after construction.
  SubQry(MemCtx *ctx, Scan *child, double rows, bool one_node, uint16_t step, uint16_t step2, int target_num = 0,
         Eval **targets = nullptr, Eval *filter = nullptr, Eval *rownum_stop = nullptr);

  void init(char *ws) override;
  bool begin(char *ws) override;
  bool next(char *ws) override;
  void pause(char *ws) override;
  void stop(char *ws) override;
  void clean(char *ws) override;
  int run(char *ws, uint64_t query_id, int pe_num, PE *pes, uint32_t parent_step, PE consumer, int32_t mode,
          int32_t key_num, Eval **keys, XVector<EjeNode> &start, XVector<EjeNode> *producers) override;

  Scan *child;
  Eval *rownum_stop;  // conjunction of the filter's ROWNUM conditions; null when none
  bool one_node;      // keeps the sub-query on the connection node

 private:
  struct State : OpState {
    uint8_t given;  // the one row of a sub-query without a tree was read
    uint8_t pass;   // the targets are the child's columns in order: its cells are handed on
    ZPVar *own;     // the operator's own target cells
  };
  // Whether every target reads the child's column of its own position and
  // the child has exactly these columns.
  bool targets_pass_child() const;
};
