// WITH queries. A WITH item of a statement is planned as a plan of its own
// (WithQry) whose rows are materialised once per execution; every reference
// to the item in the statement is a WithRef scan that reads the stored rows
// in the order the item's plan produced them.
//
// WithQry is not an operator: the statement layer keeps the items of a plan
// in the root's WITH list, prepares each before the main plan runs and
// cleans each afterwards, also on its error path. The rows live in blocks of
// the server's shared block pool and, once the pool refuses a row, all of
// them move to one spill file (a u16 length in host order and the SRow
// bytes per record; a length of 0 or the end of the file ends the rows).
// There is no recursive form: the item's plan never reads its own rows.
#pragma once

#include <cstdint>

#include "executor/scan.h"
#include "frame/containers.h"
#include "frame/memctx.h"
#include "types/zpvar.h"

struct Eval;
struct MemCtx;
struct SRow;
struct VFile;

enum : int32_t { TAG_WITH_REF = 823 };

class WithQry {
 public:
  // Stores the fields and reserves the workspace part.
  WithQry(MemCtx *ctx, int target_num, Eval **targets, Scan *plan, uint16_t step);

  // The serial materialisation; nothing when already prepared in this
  // execution.
  void prepare(char *ws);
  // The parallel materialisation on the n processing elements.
  void prepare(char *ws, uint64_t query_id, int n, PE *pes);
  // The bytes of the row after position (advanced), or null at the end.
  // Rows read from a spill file are copied into buffer.
  const char *next_row(char *ws, ZPVar &buffer, int64_t &position);
  // Releases the serial materialisation; the next execution prepares again.
  void clean(char *ws);
  // Asks the nodes to drop their WITH-query workers.
  void clean(uint64_t query_id, int n, PE *pes);

  // The number of rows materialised in this execution.
  int64_t row_count(char *ws) const;

  uint16_t step;
  int32_t ws_off;     // start of the workspace part
  int32_t target_num;
  Scan *plan;         // the item's operator tree
  Eval **targets;     // the item's output columns
  char *name;         // the item's name, for EXPLAIN (set by the planner)

  struct State {
    SGACtl pool;               // the pool chain holding the rows
    XVector<SRow *> rows;      // the rows kept in pool blocks, in order
    VFile *spill;              // present once the rows were spilled
    int64_t row_num;           // every row materialised
    uint8_t prepared;
    uint8_t spilled;
  };
  State *state(char *ws) const { return reinterpret_cast<State *>(ws + ws_off); }
};

class WithRef : public Scan {
 public:
  WithRef(MemCtx *ctx, int target_num, Eval **targets, WithQry *with, Eval *filter, uint16_t step,
          uint8_t step2);

  void init(char *ws) override;
  bool begin(char *ws) override;
  bool next(char *ws) override;
  void pause(char *ws) override;
  void stop(char *ws) override;
  void clean(char *ws) override;
  int run(char *ws, uint64_t query_id, int pe_num, PE *pes, uint32_t parent_step, PE consumer, int32_t mode,
          int32_t key_num, Eval **keys, XVector<EjeNode> &start, XVector<EjeNode> *producers) override;

  WithQry *with;
  // Evaluated on the row's delivered values after the targets: conditions
  // whose sub-queries read this reference's columns (the sub-query's scans
  // publish their own current rows); null when none.
  Eval *residual = nullptr;

 private:
  struct State : OpState {
    ZPVar buffer;      // a row read from the spill file
    int64_t position;  // -1 before the first row
  };
};
