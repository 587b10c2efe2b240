// Stand-ins of the WITH queries and the parallel collector a SELECT plan may
// carry, until the operators exist. The planner builds neither yet, so a
// plan holding one cannot occur; should one arrive, preparing it refuses
// with "not supported" (245) before anything runs.
#pragma once

#include <cstdint>

#include "executor/scan.h"

// The node tag of the parallel collector at the top of a parallel plan.
enum : int32_t { TAG_EJ_COLLECTOR = 847 };

// The collector's requested degree of parallelism.
int collector_degree(Scan *root);
// Prepares the collector for one parallel execution under the task id on
// the given processing elements.
void collector_init(Scan *root, char *ws, uint64_t task, int pes, PE *pe);
// Fills pe with n processing elements for a parallel execution.
void alloc_work_pe(PE *pe, int n);
// The number of processing elements of the cluster.
int pe_count();
// A new task id of a parallel execution: this node's number << 24 OR the new
// value of the process-wide task counter.
uint64_t next_task_id();

// A WITH query of a plan's WITH list, as EXPLAIN reads it: its name and the
// root operator of its plan.
struct WithQry {
  char *name;
  Scan *root;
};

// A WITH query of a plan's WITH list: materialised for one execution
// (serially, or in parallel on the given elements), dropped afterwards.
// Cleaning an item that was never prepared does nothing.
void with_prepare(void *item, char *ws);
void with_prepare(void *item, char *ws, uint64_t task, int pes, PE *pe);
void with_clean(void *item, char *ws);
void with_clean(void *item, uint64_t task, int pes, PE *pe);
