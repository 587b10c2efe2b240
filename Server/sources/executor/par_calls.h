// The parallel collector as the layers below the parallel area see it: the
// planner puts one on top of a tree it runs in parallel, and the SELECT and
// dump runners prepare it with the query id and worker PEs of one
// execution. The parallel area installs the calls at start-up; until then
// (and in programs without it) the planner keeps every tree serial, and a
// plan carrying a collector cannot occur.
#pragma once

#include <cstdint>

#include "executor/scan.h"

struct MemCtx;

// The node tag of the parallel collector at the top of a parallel plan.
enum : int32_t { TAG_EJ_COLLECTOR = 847 };

struct ParCalls {
  // Whether every operator of the tree (and every expression they evaluate)
  // can run in ejectors on task workers.
  bool (*tree_ok)(Scan *tree);
  // A collector over tree in ctx, computing the n targets over the tree's
  // row; it reserves its workspace from the thread's counter.
  Scan *(*make_collector)(MemCtx *ctx, int n, Eval **targets, Scan *tree);
  // The tree below the collector.
  Scan *(*child)(Scan *collector);
  // The collector's degree: its child's parallel degree.
  int (*degree)(Scan *collector);
  // Prepares one execution with the given query id and worker PEs.
  void (*init)(Scan *collector, char *ws, uint64_t qid, int n, PE *pes);
  // Fills pe with n worker PEs.
  void (*alloc_work_pe)(PE *pe, int n);
  // The number of processing elements of this node (at least 1).
  int (*pe_count)();
  // A new query id.
  uint64_t (*next_query_id)();
};
// Null members until the parallel area installs them.
extern ParCalls par_calls;

// The runners' calls: each raises 245 (not supported) while nothing is
// installed.
int collector_degree(Scan *root);
void collector_init(Scan *root, char *ws, uint64_t qid, int pes, PE *pe);
void alloc_work_pe(PE *pe, int n);
int pe_count();
uint64_t next_task_id();
