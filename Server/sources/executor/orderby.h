// The sort operator of ORDER BY: begin reads the child to its end, evaluates
// one row of values per child row into the external sort (storage/sort.h)
// and sorts; next returns the sorted rows one by one.
//
// Options: DISTINCT drops a row whose image (length and bytes) equals that
// of the row returned before it, which needs the compare items to cover
// every value; a ties count n ends the output after n rows unless the next
// rows tie with the last one returned under the compare items (LIMIT with
// ties). The sorted rows stay until stop: a second begin re-reads them from
// the first without reading the child again; label and rewind return to a
// position, mark and marked tag rows (with the mark bitmap option).
//
// ORDER BY ... LIMIT n (top > 0, without DISTINCT, ties or marks): only
// the top rows that sort first are kept while the child is read, in a
// bounded heap (executor/topheap.h), and only they are sorted; the LIMIT
// above still counts the rows.
//
// Output values: value i of the current sorted row; values longer than 8
// bytes refer into the sort's image and live until the next row is read.
#pragma once

#include <cstdint>

#include "executor/scan.h"
#include "storage/sort.h"

struct MemCtx;
struct SRow;

class OrderBy : public Scan {
 public:
  struct State : OpState {
    Sort *sort;
    SortPos label;      // saved by label
    uint8_t *marks;     // one bit per sorted row (mark bitmap option)
    SRow *last;         // private copy of the row returned last (distinct or ties)
    int32_t last_cap;   // bytes allocated for last
    uint8_t sorted;     // the child was read and sorted in this execution
    uint8_t child_open; // the child is begun and not stopped
    const SRow *cur;    // the sort's image of the current row
  };

  // value_num values per sorted row (also the output values); items name
  // columns of the sorted rows. The memory context is not used.
  OrderBy(MemCtx *ctx, Scan *child, int value_num, Eval **values, CmpItem *items, int ties, bool distinct,
          bool sort_flag, bool mark_bits, uint16_t step, uint16_t second_step);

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
  int run(char *ws, uint64_t query_id, int pe_num, PE *pes, uint32_t parent_step, PE consumer, int32_t mode,
          int32_t key_num, Eval **keys, XVector<EjeNode> &start, XVector<EjeNode> *producers) override;

  Scan *child;
  CmpItem *items;
  int32_t ties;
  bool distinct;
  bool sort_flag;
  bool mark_bits;
  // How many rows the output needs at most (OFFSET + LIMIT), 0 for all:
  // set by the planner after construction.
  int32_t top = 0;

 private:
  State *st(char *ws) const { return state<State>(ws); }
  void keep_last(char *ws, const SRow *row);
  void fill(char *ws, const SRow *row);
  bool finish(char *ws);
  bool tie_ends(char *ws, const SRow *row) const;
  void read_child(char *ws, ZPVar *vals);
};
