// UNION, INTERSECT and EXCEPT of two inputs with the same columns. The
// operator's columns are the left input's.
//
// UNION ALL streams the left input and then the right one, handing the
// parent the children's own value arrays. Every other form removes
// duplicates through a hash table of whole rows (HashRow entries,
// executor/hashtab.h): the left input (and for UNION the right one too) is
// read into the table with duplicates dropped; for INTERSECT and EXCEPT the
// right input then marks the rows it holds, and the result is every held
// row (UNION), the marked ones (INTERSECT) or the unmarked ones (EXCEPT).
// With ALL, INTERSECT and EXCEPT still remove duplicates.
//
// Two rows are equal when every column is NULL in both, or not NULL in both
// with the same length and bytes: no collation or numeric normalisation.
// When the row store refuses an entry the operator moves to partition mode
// and processes the partitions one after the other. Rows come out in bucket
// order (partition by partition); no other order is promised.
#pragma once

#include <cstdint>

#include "executor/hashtab.h"
#include "executor/scan.h"
#include "types/zpvar.h"

struct MemCtx;

enum : int32_t { TAG_SET_OPER = 829 };

// The set operation.
enum SetOpT : int32_t { SETOPT_UNION = 1, SETOPT_INTERSECT = 2, SETOPT_EXCEPT = 3 };

class SetOper : public Scan {
 public:
  // Takes the target count from the left input; the memory context is not
  // used.
  SetOper(MemCtx *ctx, Scan *left, Scan *right, SetOpT op, bool all, uint16_t step, uint16_t step2);

  void init(char *ws) override;
  bool begin(char *ws) override;
  bool next(char *ws) override;
  void pause(char *ws) override;
  void stop(char *ws) override;
  void clean(char *ws) override;
  int run(char *ws, uint64_t query_id, int pe_num, PE *pes, uint32_t parent_step, PE consumer, int32_t mode,
          int32_t parent_key_num, Eval **parent_keys, XVector<EjeNode> &start, XVector<EjeNode> *producers) override;

  Scan *left;
  Scan *right;
  SetOpT op;
  bool all;
};
