// The running state of one aggregate in the operators that keep a fixed set
// of states (AggrVar), and the feeders that pass an aggregate the values it
// collected in a sort: each distinct value of a value sort, one column of
// the rows of a row sort in that sort's order, or the middle values for
// MEDIAN.
#pragma once

#include <cstdint>

#include "types/registry.h"

struct Sort;

enum : int {
  AGGR_STATE_BYTES = 100,  // room of one state
  AGGR_EXTRA_STATE = 32,   // state of an aggregate with extra arguments; the
                           // argument cells follow it, 32 bytes each
};

// Flag word bits of an aggregate record.
enum : int32_t {
  AGGR_SORTED_INPUT = 0x1,  // the values always arrive through a sort (MEDIAN)
};

struct AggrVar {
  Sort *sort;        // collects the values, or null: they go straight to the state
  uint8_t distinct;  // DISTINCT aggregate
  alignas(8) char state[AGGR_STATE_BYTES];
};

// Whether the aggregate takes its values through a sort.
inline bool aggr_sorted_input(const Aggre *a) { return (a->flags & AGGR_SORTED_INPUT) != 0; }

// Passes the values of var's finished value sort in order to the aggregate,
// skipping a value that compares equal (by the sort's compare) to the one
// passed before it.
void aggr_data_sort(Aggre *aggr, AggrVar *var);
// Passes column col of the rows of var's finished row sort in order, skipping
// NULLs; with DISTINCT only the first occurrence of each value.
void aggr_rec_sort(Aggre *aggr, AggrVar *var, int col);
// Passes the middle value (odd count) or the two middle values (even count)
// of var's finished value sort; nothing for an empty sort.
void aggr_func_median(Aggre *aggr, AggrVar *var);
