// The parallel run protocol shared by every operator's run slot.
//
// The collector at the top of a parallel plan calls run on the operator
// below it. A run:
//   1. runs each child, in the order the operator reads them, passing the
//      workspace, the query id, the PE count and array, this operator's step
//      as the child's parent step, a consumer PE (none, or one PE for mode
//      DIST_ONE), the distribution mode it wants for that child's rows, its
//      hash keys (or none), the ejector list and no result list; each child
//      answers with its number of producers;
//   2. creates its own workers with the creation calls (ejcreate_iface.h):
//      rfc_ calls one worker on one PE, rmc_ calls one on every PE, rpc_
//      calls a scan worker on a named node;
//   3. appends an EjeNode per worker it created to the result list, when one
//      is given;
//   4. returns how many workers it created, the producer count its consumer
//      waits for.
// The ejector list collects the workers the collector starts once the whole
// tree is created; only leaf scans and a join replaced by an empty worker
// add to it. run changes nothing in the operator or its workspace part.
#pragma once

#include <cstdint>

#include "executor/scan.h"

// How a worker spreads its rows over the workers of its consumer step.
enum DistMode : int32_t {
  DIST_KEY_HASH = 1,   // by the hash of the consumer's key expressions
  DIST_COL_HASH = 2,   // by the hash of the first key-count columns
  DIST_ROW_HASH = 3,   // by the hash of the whole row (by column types when keys give them)
  DIST_ALL = 4,        // to every consumer
  DIST_TURN = 5,       // to the consumers in turn
  DIST_ONE = 6,        // to the single consumer PE
  DIST_ALL_HASH = 7,   // to every consumer, with the key hash
  DIST_TURN_HASH = 8,  // in turn, with the key hash
  DIST_COL_HASH_NULL_ALL = 9,  // as 2; rows whose keys are all NULL to every consumer
};

// This node's PE (slot 0), and the empty PE passed when no consumer PE is
// meant.
PE local_pe();
inline PE no_pe() { return PE{0, 0}; }

// Step 1 for one child: runs it with this operator's step as its parent
// step, the given consumer PE and mode, no keys and no result list; its
// producer count.
int run_child(Scan *child, char *ws, uint64_t query_id, int pe_num, PE *pes, uint16_t step, PE consumer,
              int32_t mode, XVector<EjeNode> &start);
// The same with the hash keys the operator distributes on.
int run_child(Scan *child, char *ws, uint64_t query_id, int pe_num, PE *pes, uint16_t step, PE consumer,
              int32_t mode, int key_num, Eval **keys, XVector<EjeNode> &start);

// Step 3: appends {node, step, slot} to list when it is given.
void eje_note(XVector<EjeNode> *list, uint16_t node, uint16_t step, uint8_t slot);
