// The executor's operator base.
//
// Every executor operator (table and index access operators, joins,
// grouping, sorting, the parallel collector and the storage-side scans of
// one store) derives from Scan. An operator object is built once per plan
// in the plan's memory context and never changed while it runs: everything
// an execution changes lives in the slice of the workspace that its
// constructor reserved (executor/workspace.h). The same plan may therefore
// run again, or at the same time on several threads with a workspace each.
//
// Calling order of one execution: the runner zero-fills the workspace;
// init; begin, and when it is true next until it is false (pause may come
// between rows); stop; clean. A new execution starts again at init, which
// frees what the previous one left. Operators are never destroyed one by
// one: they die with the plan's memory context, so the base has no virtual
// destructor.
//
// Before a filter or a column expression of a row is evaluated, the scan
// that found the row publishes it in the thread's current-row slots, which
// column references and the pseudo columns read.
#pragma once

#include <cstdint>

#include "catalog/cur_row.h"
#include "executor/workspace.h"

struct Eval;
struct Path;
struct ZPVar;
template <class T>
struct XVector;

// A processing element of a parallel execution: a node and a slot on it.
struct PE {
  uint16_t node;
  uint8_t slot;
};

// One worker created by a parallel run: the node it runs on, its step and
// its processing slot there.
struct EjeNode {
  uint16_t node;
  uint16_t step;
  uint8_t slot;
};

// The current-row slots of the calling thread: CurRow and cur_row() of
// catalog/cur_row.h.

// Node tags of the operator kinds built so far (800 to 848).
enum : int32_t {
  TAG_SEQ_SCAN = 811,
  TAG_BTIDX_SCAN = 813,
  TAG_NEST_JOIN = 825,
  TAG_ORDER_BY = 836,
  TAG_LIMIT_SCAN = 848,
};

// What the join at the root of a MERGE plan carries for the statement: the
// request to count, for each row, the target rows it matched (set to 1 by
// the MERGE executor before init), and the conditions of WHEN MATCHED and
// WHEN NOT MATCHED (none when the clause has no condition).
struct MergeMatch {
  uint8_t count_request = 0;
  Eval *matched_cond = nullptr;
  Eval *not_matched_cond = nullptr;
};

class Scan {
 public:
  // The slots, in order, with the base behaviour.
  // Once per execution before begin: clears the state, releases a previous
  // execution's values, allocates the target values. Base: nothing.
  virtual void init(char *ws);
  // Starts producing rows; false: no row will come. Base: false.
  virtual bool begin(char *ws);
  // The next row into the target values; false at the end. Base: false.
  virtual bool next(char *ws);
  // Whether the current row carries the mark. Base: false.
  virtual bool marked(char *ws);
  // Puts the mark on the current row. Base: nothing.
  virtual void mark(char *ws);
  // Remembers the current position. Base: nothing.
  virtual void label(char *ws);
  // Goes back to the remembered position. Base: nothing.
  virtual void rewind(char *ws);
  // Gives back the storage resources held between two rows, keeping the
  // position and the current row valid. Base: nothing.
  virtual void pause(char *ws);
  // Ends the production of rows and releases what begin and next acquired.
  // Base: nothing.
  virtual void stop(char *ws);
  // Releases the per-execution memory. Base: nothing.
  virtual void clean(char *ws);
  // Whether the operator reads the rows of one stored table. Base: false.
  virtual bool is_tab_scan() const;
  // Parallel execution: creates the workers that do this operator's work
  // and returns how many deliver rows to the aim step. Base: none, 0.
  virtual int run(char *ws, uint64_t query_id, int pe_num, PE *pes, uint32_t aim_step, PE consumer, int32_t mode,
                  int32_t value, Eval **evals, XVector<EjeNode> &start, XVector<EjeNode> *producers);
  // The matched count. Base: the field.
  virtual uint32_t get_matched() const;
  // The MERGE slots of a join built for a MERGE statement; none for any
  // other operator. Base: none.
  virtual MergeMatch *merge_match();

  // Computes every target expression into the current row's value cells,
  // in order, without clearing them first.
  void eval_targets(char *ws) const;
  // The common prefix of this operator's state.
  OpState *op_state(char *ws) const { return reinterpret_cast<OpState *>(ws + ws_off); }

  int32_t tag;         // the operator kind, 800 to 848
  int32_t ws_off;      // start of this operator's slice of the workspace
  int32_t target_num;  // target expressions, and target values per row
  uint16_t parallel;   // the query's parallel degree
  uint16_t step_no;    // the operator's number within the plan
  uint16_t input_no;   // which input of its consumer it feeds (1 or 2)
  uint8_t read_in_place;
  uint8_t lock_rows;
  uint8_t read_newest;
  double est_rows;
  double est_cost;
  Path *path;          // the access path it was built from, or null
  uint32_t matched;    // matched row pairs (joins)
  Eval **targets;
  Eval *join_cond;     // two-input operators
  Eval *filter;        // every produced row satisfies it; null when none

 protected:
  // Reserves state_size bytes of workspace for the operator; every other
  // field starts zero.
  Scan(int32_t node_tag, int32_t state_size);
  ~Scan() = default;
  template <class S>
  S *state(char *ws) const {
    return reinterpret_cast<S *>(ws + ws_off);
  }
  // Constant guard: when cond is a constant expression whose value is not
  // TRUE (FALSE or NULL), sets the done flag and answers true; begin then
  // returns false before touching any input.
  bool const_guard(char *ws, Eval *cond) const;
  // Row step, the common start of next: false when the done flag is set;
  // else counts the row and reads the interrupt word, whose value 101 stops
  // this operator and raises error 1 at level 4 (interrupt_first: the word
  // is read before the row is counted).
  bool row_step(char *ws, bool interrupt_first = false) {
    OpState *s = op_state(ws);
    if (s->done) return false;
    if (!interrupt_pending()) [[likely]] {
      s->rows++;
      return true;
    }
    return row_step_word(ws, interrupt_first);
  }

 private:
  // row_step past the done test when the interrupt word may be set.
  bool row_step_word(char *ws, bool interrupt_first);
};

// The target values of an operator's current row (its state prefix).
inline ZPVar *op_values(const Scan *op, char *ws) { return op->op_state(ws)->values; }

// Whether e is a constant expression (its value never changes).
bool is_const_expr(const Eval *e);
// Whether a condition is absent or TRUE for the current rows (FALSE and
// NULL are not).
bool cond_holds(Eval *cond, char *ws);
