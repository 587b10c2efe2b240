// Plain aggregation (Aggr: the aggregates of a query without GROUP BY, one
// row over the whole input) and the protocol by which the grouping
// operators drive an aggregate record (Aggre, types/registry.h).
//
// Protocol: a state (AggrVar, types/aggr_sort.h) is cleared and put into its
// empty condition by the record's init; the values are passed to accum, or,
// for a DISTINCT aggregate, one with sorted input (MEDIAN) or one with an
// ORDER BY of its own, first collected in a sort and then fed from it
// (aggr_data_sort, aggr_rec_sort, aggr_func_median); final runs once after
// the last value and result reads the value out. NULL arguments are never
// passed and record notice 964.
#pragma once

#include <cstdint>

#include "executor/aggr_sort.h"
#include "executor/scan.h"
#include "storage/sort.h"
#include "types/registry.h"

struct List;
struct MemCtx;

enum : int32_t { TAG_AGGR = 835 };

// ---- the protocol, shared with the grouping operators -----------------------------

// Chooses how aggregate a collects its input (at begin): a value sort (by
// the compare of the argument's type) for DISTINCT or sorted input without
// an ORDER BY chain, a row sort ordered by a copy of the chain when it has
// one, otherwise none. The DISTINCT flag is kept in the state.
void aggr_choose_collect(AggrVar *v, const Aggre *a, bool distinct, const CmpItem *order, TypeID arg_type);
// Puts the state into its empty condition for a new group: clears it, calls
// init, evaluates the extra arguments into the cells behind the state (once
// per group) and empties the sort.
void aggr_reset_state(AggrVar *v, const Aggre *a, List *extra, char *ws);
// Finishes a group: sorts and feeds the collected values (column col of the
// collected rows for a row sort), empties the sort, then calls final.
void aggr_finish(AggrVar *v, const Aggre *a, int col);
// Releases what a state holds: its sort, the state's own buffers (init) and
// the extra argument cells.
void aggr_release(AggrVar *v, const Aggre *a);
// Contract: the inputs and records a grouping operator computes with. The
// n aggregates aggrs[i] take input items[first + i] of the item_num items;
// an aggregate without DISTINCT (dist), an ORDER BY (ord) or extra
// arguments (extra) of its own that is SUM over NUMERIC of CAST(x AS
// NUMERIC) without a precision, x of an integer type, sums x itself in 64
// bits (int_sum_for): the same answer, errors and notices, without a
// decimal conversion and addition per row. *run_items and *run_aggrs are
// the given arrays when nothing changes, else copies from ctx with those
// entries replaced; the given arrays stay as planned for the plan's other
// readers and for distribution.
void aggr_int_sums(MemCtx *ctx, Eval **items, int item_num, int first, int n, Aggre **aggrs, const bool *dist,
                   CmpItem *const *ord, List *const *extra, Eval ***run_items, Aggre ***run_aggrs);
// The extra argument cells behind the state of an aggregate with extra
// arguments.
inline ZPVar *aggr_extra_cells(AggrVar *v) { return reinterpret_cast<ZPVar *>(v->state + AGGR_EXTRA_STATE); }
// Adds one value to a value sort; a value over the sort's item limit
// empties the sort and raises 270.
void aggr_collect_value(Sort *s, const char *data, uint32_t len);
// Records notice 964 (an aggregate skipped a NULL argument), unless the
// thread's error slot holds it already: once per NULL row, formatted only
// when something else was recorded in between.
void aggr_null_notice();

// ---- the operator -----------------------------------------------------------------

struct AggrState {
  OpState op;
  AggrVar *vars;
  int32_t produced;  // -1 until the one row has been produced
};

class Aggr : public Scan {
 public:
  // args: the n aggregate arguments, then the m expressions of the
  // aggregates' own ORDER BY lists; order: per aggregate its ORDER BY chain
  // over those n + m columns, or null (the whole table may be null); extra:
  // per aggregate its extra-argument expressions, or null.
  Aggr(MemCtx *ctx, Scan *child, Eval **args, int n, Aggre **aggrs, bool *distinct, uint16_t step, uint16_t step2,
       CmpItem **order, int m, List **extra);

  void init(char *ws) override;
  bool begin(char *ws) override;
  bool next(char *ws) override;
  void stop(char *ws) override;
  void clean(char *ws) override;
  int run(char *ws, uint64_t query_id, int pe_num, PE *pes, uint32_t parent_step, PE consumer, int32_t mode,
          int32_t parent_key_num, Eval **parent_keys, XVector<EjeNode> &start, XVector<EjeNode> *producers) override;

  // Reads the whole input and computes every aggregate.
  void prepare(char *ws);
  AggrState *ag_state(char *ws) const { return state<AggrState>(ws); }

  Scan *child;
  Eval **args;
  int32_t aggr_num;
  Aggre **aggrs;
  bool *distinct;
  CmpItem **order;
  int32_t order_num;
  List **extra;

 private:
  void release_vars(char *ws);
  // What this node computes with: args and aggrs, except that SUM over
  // NUMERIC of an integer cast to NUMERIC sums the integer itself
  // (int_sum_for); args and aggrs stay as planned for the plan's other
  // readers and for distribution.
  Eval **run_args;
  Aggre **run_aggrs;
};
