// The merge join: joins an outer and an inner input that both arrive sorted
// ascending on their join keys by walking them in step. Rows whose keys are
// equal on both sides form a run: the run's first inner row is remembered
// with the inner's label, and every further outer row with the same keys
// reads the run again after the inner's rewind, so duplicates on both sides
// give every pair. Join types: 0 inner, 1 left (every outer row kept), 2
// full (the inner rows used are marked with the inner's mark; after the
// outer's end the inner is begun again and its unmarked rows follow); any
// other type gives no rows, and a right join is not turned round.
//
// The inner must support label, rewind, mark, marked and a second begin, and
// present the run's first row in its output values right after rewind: the
// sort operator does (mark and marked with its mark bitmap option).
//
// Keys are compared key by key with the given compare functions, called as
// compare(inner value, inner length, outer value, outer length); a NULL key
// on either side counts as lower than the other side's key (the inner's
// NULL first), so a row with a NULL key never joins and its side simply
// moves past it, wherever the inputs sort their NULLs.
//
// Pairs pass the join filter and then the post-join filter. A left or full
// join returns an outer row none of whose pairs passed the join filter once
// with the inner's no-row flag set, when the post-join filter holds for it.
//
// No planner path builds this operator and it has no parallel form (the
// base run).
#pragma once

#include <cstdint>

#include "executor/jtype.h"
#include "executor/scan.h"
#include "types/zpvar.h"

struct MemCtx;

enum : int32_t { TAG_MERGE_JOIN = 828 };

// A key compare function: (inner value, length, outer value, length),
// negative when the inner value is lower, 0 equal, positive higher.
typedef int (*MjCmpFn)(void *, int, void *, int);

// The walk's states.
enum : int32_t {
  MJ_START = 2,      // no outer row read yet
  MJ_ADV_INNER = -1, // the inner row is lower: the inner moves on
  MJ_ADV_OUTER = 1,  // the inner row is higher: the outer moves on
  MJ_IN_RUN = 0,     // inside a run of equal keys
  MJ_END = -2,       // finished
};

class MergeJoin : public Scan {
 public:
  struct State : OpState {
    ZPVar *saved_okeys;    // the outer keys of the current run (own copies)
    ZPVar *okeys;          // the keys of the current outer row
    ZPVar *ikeys;          // the keys of the current inner row
    int32_t second_phase;  // full join: the unmarked inner rows are being returned
    int32_t walk;          // MJ_START ... MJ_END
    uint8_t outer_open;    // the outer's begin said it has rows
    uint8_t inner_open;    // the inner's begin said it has rows
    uint8_t outer_hit;     // the current outer row is settled: a pair passed, or it came back NULL-extended
    uint8_t inner_end;     // the inner is exhausted in the first phase
    uint8_t run_left;      // the walk is leaving the current run and the outer row
  };

  // The memory context is not used.
  MergeJoin(MemCtx *ctx, int target_num, Eval **targets, Scan *outer, Scan *inner, int key_num, Eval **outer_keys,
            Eval **inner_keys, MjCmpFn *cmps, Eval *join_filter, Eval *post_filter, JType jtype);

  void init(char *ws) override;
  bool begin(char *ws) override;
  bool next(char *ws) override;
  void pause(char *ws) override;
  void stop(char *ws) override;
  void clean(char *ws) override;

  // Copies the current outer keys as the keys of the run that begins.
  void save_okeys(char *ws);

  Scan *outer;
  Scan *inner;
  int32_t key_num;
  Eval **outer_keys;
  Eval **inner_keys;
  MjCmpFn *cmps;
  JType jtype;

 private:
  State *st(char *ws) const { return state<State>(ws); }
  void free_keys(char *ws);
  void eval_keys(char *ws, Eval **keys, ZPVar *vals);
  bool read_outer(char *ws);
  bool read_inner(char *ws);
  int compare(char *ws);
  bool in_run(char *ws);
  void start_run(char *ws);
  bool pair_ok(char *ws);
  bool leave_outer(char *ws);
  bool outer_end(char *ws);
  bool unmarked_inner(char *ws);
  bool walk(char *ws);
};
