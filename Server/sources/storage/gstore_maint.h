// The store maintenance thread (kind 13): on every node the delayed drops
// of local stores and the queued read-duplicate requests; on the masters of
// a cluster the repair of gstore copies and the start of store balancing.
#pragma once

#include <atomic>
#include <cstdint>

#include "storage/gstore.h"

struct Thd;

// 1 asks the thread to stop.
extern std::atomic<int> store_maint_ctl;
// 1 working, 2 sleeping or ended.
extern std::atomic<int> store_maint_state;

void store_maint_daem(Thd *self);
// Asks the thread to stop and waits (10 ms steps) until it sleeps or ended.
void stop_store_maint();

// Whether this node runs the repair scan: a master not handed over, in a
// cluster of two or more nodes, booted (stage 3), no node death in hand.
bool store_repair_due();
// Steps of one pass after its pause: delayed drops, duplicate requests and,
// when store_repair_due, the repair of every group this node is a master
// of. False when a stop was asked during the repair.
bool store_maint_pass();

// What the repair of one record asks outside the record. The thread uses
// the local store layer and the remote calls; tests give a recording double.
class RepairOps {
 public:
  virtual ~RepairOps() = default;
  // LSN of a copy's store (a failed call: 0).
  virtual uint64_t store_lsn(int node, uint32_t sto) = 0;
  // A node for a slot without one, holding no copy of rec; 0 when none.
  virtual int alloc_node(const GStore &rec) = 0;
  // Registers the modification of rec with the other master; its operation
  // number (0 when there is none).
  virtual int64_t reg_modify(const GStore &rec) = 0;
  // Copies the major store to target (target_sto 0: a new store); the
  // target's store number, 0 on failure; copied tells whether data moved.
  virtual uint32_t copy_store(int major_node, uint32_t major_sto, int target, uint32_t target_sto,
                              bool &copied) = 0;
};

struct RepairOutcome {
  bool changed = false;  // the record must be saved (lsn raised)
  bool copied = false;   // data was copied (the pause after it applies)
  int64_t op = 0;        // the last registration's operation number
};

// Repairs the working copy of one record (steps on the record only; the
// caller holds the locks and saves it when changed):
//  - valid slots are those in state 1 or 2, the major the one in state 1;
//    the repair list holds the slots in state 3 whose node is 0 or alive;
//  - without a major, every slot not in state 3 is asked for its store's
//    LSN: the highest (the earlier slot on ties) becomes major, equal ones
//    copies, lower ones state 3 (listed when their node is 0 or alive);
//  - when valid plus listed slots are fewer than safely_copy_num, store_num
//    is above 1 and they are fewer than the live storage nodes, the first
//    slot in state 3 on a dead node is given up (node and store cleared)
//    and listed;
//  - without a major or with an empty list nothing more happens;
//  - each listed slot is copied from the major to its own node (and store)
//    or, without a node, to alloc_node with a new store; a slot with no
//    target is skipped. Each attempt raises lsn and registers; a copy that
//    succeeds fills the slot: state 2, or 1 for slot 0 with the former
//    major becoming 2. A failed attempt still changes the record.
// Each attempt writes the trace line "Repaire gstore ..." (kind "REPGSTO").
RepairOutcome repair_gstore_rec(GStore &work, RepairOps &ops);
