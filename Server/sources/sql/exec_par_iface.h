// Stand-ins of the parallel collector a SELECT plan may carry, until the
// operator exists. The planner does not build it yet, so a plan holding one
// cannot occur; should one arrive, preparing it refuses with "not
// supported" (245) before anything runs.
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
