// The parts of an open table derived from its stores and indexes: insert
// controls (the global stores of each partition that take inserts in
// parallel), the modify key (the columns that identify a row for change
// capture) and the list of a table's data stores.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "frame/containers.h"

struct Table;
struct Tablet;

// The insert control of one (partition, sub-partition): count stores, the
// last count of the partition's chain, in chain order, and the counter that
// picks the next store (read and moved on under the ring's mutex,
// ins_ring_mutex of the chain's head). One block from the table's context.
struct InsCtl {
  int32_t num;
  int32_t counter;
  uint32_t gsto_nos[1];  // num entries
};

// The mutex of the insert rings of chain head head (one of 128, by head &
// 0x7F). A ring's full store is replaced under it, which appends a store
// and so waits for the chain's store locks; it is therefore none of the
// table-id mutexes (__op_mutex2), which a let split's notice takes while it
// holds the locks of the let it splits.
pthread_mutex_t *ins_ring_mutex(uint32_t head);

// With a hot-spot count above 1, gives every partition store of t an insert
// control (t->ins_ctls); otherwise nothing.
void build_insert_ctls(Table *t);
// The insert control of partition store p of t (index into t->gsto_nos),
// extending the partition's chain to the hot-spot count first.
InsCtl *build_parti_insert_ctl(Table *t, int p);
// Refreshes every existing insert control of t after its chains changed
// (counts unchanged); nothing with a hot-spot count below 2.
void rebuild_insert_ctls(Table *t);
// Builds the modify key of t; unless forced, a key already built stays.
void build_modify_key(Table *t, bool force);

// Appends the major copy of every global store of every partition of t,
// chains in partition order, and sorts the list by node and store.
void collect_tab_store(Table *t, XVector<Tablet> &out);
