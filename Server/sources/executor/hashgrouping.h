// Grouping sets (GROUP BY ROLLUP, CUBE, GROUPING SETS): the child's rows are
// first grouped by all k grouping columns at once, as HashGroup does, with
// the aggregate states left unfinished. The planner arranges the grouping
// sets into cores, chains of sets each a leading part of the core's column
// list; per core the groups are sorted by the core's columns and walked
// once, each group's states merged into one accumulator per set (level),
// and a level's row comes out whenever its leading columns change. The last
// output column is the grouping id: bit (k - 1 - m) set when the row's set
// leaves out grouping column m.
//
// A DISTINCT aggregate has its argument as a hidden key after the grouping
// columns (hidden_num of them, in no set, left out of the grouping id), so
// that each finest group holds one value of it; its levels collect the
// groups' values in a value sort and are fed each distinct value when they
// close, as the aggregate protocol collects a DISTINCT input.
//
// Keys hash and compare as in HashGroup (canonical forms, the types'
// compare functions); a NULL keeps its own flag, so an empty string is a
// group of its own unless def_empty_str_as_null is on. No spill: the groups
// must fit into the row store (1040 otherwise).
#pragma once

#include <cstdint>

#include "executor/aggr_sort.h"
#include "executor/hashgroup.h"

// One chain of grouping sets: the columns of the longest set (positions of
// grouping columns, ascending) and per set, longest first, how many leading
// columns it uses (0: the grand total).
struct GroupingCore {
  int32_t len;
  int32_t count;
  int32_t *columns;
  int32_t *sizes;
};

enum : int { GRPING_SLOT_BYTES = 112 };

struct HashGroupingState {
  OpState op;
  SGACtl store;
  GrpItem **buckets;  // while building
  uint32_t bucket_num;  // of buckets: grows with the groups
  GrpItem **items;    // afterwards, every group
  uint32_t item_num;
  int32_t item_idx;   // -1 before the first item of a core
  int32_t core_idx;   // -1 before the first core
  uint8_t built;
  char *slots;        // level accumulators: levels x aggregates slots
  uint8_t *lstate;    // per level: 0 empty, 1 accumulating, 2 finished
  ZPVar *cells;       // the evaluated row
  ZPVar *scratch;
  AggrVar *dvars;     // levels x aggregates: the states and value sorts of DISTINCT aggregates
};

class HashGrouping : public Scan {
 public:
  HashGrouping(MemCtx *ctx, Scan *child, int k, int p, int a, Eval **exprs, TypeID *key_types, GrpCmpFn *cmp,
               Aggre **aggrs, int c, GroupingCore *cores, double groups, uint16_t step, uint16_t step2,
               List **extra);

  void init(char *ws) override;
  bool begin(char *ws) override;
  bool next(char *ws) override;
  void stop(char *ws) override;
  void clean(char *ws) override;
  int run(char *ws, uint64_t query_id, int pe_num, PE *pes, uint32_t parent_step, PE consumer, int32_t mode,
          int32_t parent_key_num, Eval **parent_keys, XVector<EjeNode> &start, XVector<EjeNode> *producers) override;

  void prepare(char *ws);
  // Adds one evaluated row (k + p + a cells) to its finest group.
  void add_new_item(char *ws, ZPVar *values);
  // Enters the next core: sorts the groups by its columns and empties its
  // levels; false after the last core.
  bool next_core(char *ws);
  // Sorts items[first..last] ascending by the core's columns (NULL last);
  // rotation (1..3) picks the pivot and advances per call.
  void quick_sort_agrp(const GroupingCore *core, GrpItem **items, int first, int last, int &rotation);
  HashGroupingState *hgs_state(char *ws) const { return state<HashGroupingState>(ws); }

  Scan *child;
  int32_t key_num, plain_num, aggr_num;
  Eval **exprs;
  TypeID *key_types;
  GrpCmpFn *cmp;
  Aggre **aggrs;
  List **extra;
  int32_t core_num;
  GroupingCore *cores;
  int32_t level_num;
  int32_t state_sum;
  int32_t scratch_num;
  uint32_t bucket_num;
  // The last hidden_num keys are DISTINCT aggregates' arguments; dkey[i] is
  // the key position of aggregate i's argument, -1 for a plain aggregate
  // (null when there is none).
  int32_t hidden_num = 0;
  int32_t *dkey = nullptr;

 private:
  bool is_distinct(int i) const { return dkey != nullptr && dkey[i] >= 0; }
  char *slot(HashGroupingState *s, int level, int i) const;
  // The state and value sort of DISTINCT aggregate i at a level.
  AggrVar *dvar(HashGroupingState *s, int level, int i) const;
  // Finishes every aggregate of a level (a DISTINCT one is fed its
  // collected values first).
  void finish_level(HashGroupingState *s, int level);
  // Empties the value sorts of the DISTINCT aggregates (drop: deletes them).
  void release_dvars(HashGroupingState *s, bool drop);
  void with_extra(char *ws, int i, char *st, void *other, bool merge, ZPVar *v);
  int item_cmp(const GroupingCore *core, GrpItem *a, GrpItem *b, int cols) const;
  bool emit_level(char *ws, const GroupingCore *core, int level);
  void release_items(char *ws);
  void release_slots(char *ws);
};

// The input of an operator tagged 834: a HashGroup's or a HashGrouping's
// child (the two share the tag).
Scan *hash_group_input(Scan *op);
