// LIMIT and OFFSET over one child: skips the first offset rows and returns
// the following ones up to limit; a negative limit applies the offset only
// (the sort below has taken over the count).
//
// The operator has no state of its own: it takes over its child's workspace
// offset and target count, so its row count, done flag and output values
// are the child's, and a parent reads the child's values through it. Every
// operation but begin, next and run goes to the child unchanged.
#pragma once

#include <cstdint>

#include "executor/scan.h"

class LimitScan : public Scan {
 public:
  // Computes the estimates from the child's (see limitscan.cpp).
  LimitScan(Scan *child, int offset, int limit, uint16_t step, uint16_t second_step);

  void init(char *ws) override;
  bool begin(char *ws) override;
  bool next(char *ws) override;
  bool marked(char *ws) override;
  void mark(char *ws) override;
  void label(char *ws) override;
  void rewind(char *ws) override;
  void pause(char *ws) override;
  void stop(char *ws) override;
  void clean(char *ws) override;
  bool is_tab_scan() const override;
  int run(char *ws, uint64_t query_id, int pe_num, PE *pes, uint32_t parent_step, PE consumer, int32_t mode,
          int32_t key_num, Eval **keys, XVector<EjeNode> &start, XVector<EjeNode> *producers) override;
  // Whether the child's current row is a deleted row: the table scan's
  // answer when the child is one (or a LimitScan over one), else false.
  virtual bool isdel(char *ws);

  int32_t offset;
  int32_t limit;
  Scan *child;
};
