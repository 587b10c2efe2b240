// Store migration and balancing: moving copies of gstores between storage
// nodes so that each holds a share of the copies, and of the major copies,
// proportional to its weight, and emptying a node before it leaves its
// storage zone. Balancing runs as task type 15.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "storage/gstore.h"

struct SysFuncArgs;
struct ZPVar;
struct ZoneNode;

// One node's figures for a balancing plan.
struct BalNode {
  uint16_t node;
  int32_t weight;   // share of the node (STORE_WEIGHT)
  int32_t stores;   // local stores it holds
  int32_t majors;   // major copies among them
  bool drain;       // to be emptied (the node asked for, or disabled in its zone)
};

// Balance entry of a node (indexed by node number), all per mille except
// the excesses.
struct BalEntry {
  int32_t ex_sto, ex_maj;    // excess over the fair share (scaled to this master's groups)
  int32_t pm_sto, pm_maj;    // excess per mille of the node's own counts
  int32_t acc_sto, acc_maj;  // accumulators of the scan
};

struct BalPlan {
  bool fire = false;            // the nodes are out of balance
  int32_t fair_sto = 0, fair_maj = 0;  // shares of weight 1
  std::vector<BalEntry> entries;       // by node number
  std::vector<uint16_t> receivers;     // nodes with a negative excess, in input order
  size_t cursor = 0;                   // rotating receiver cursor
};

// The arithmetic of balancing over the given nodes (live storage nodes):
// fair shares s = S div W, m = M div W over the stores S, majors M and
// weights W of the nodes not drained; a node's excesses are its counts less
// weight times the share (a drained node: its whole counts), its per mille
// values trunc(excess / count * 1000), 0 for a node with no stores (or no
// majors). The plan fires when some node is more than 5 % off its share
// (20 * |excess| > weight * share) or a drained node holds anything. The
// excesses are then scaled by groups_here / groups; nodes with a negative
// excess become receivers, nodes with only positive excesses get random
// accumulators (rand_r(seed) mod 1000). No nodes or no weight: no plan.
BalPlan balance_plan(const std::vector<BalNode> &nodes, int groups_here, int groups, unsigned seed);
// Adds the per mille of a slot's node to its accumulators (both for a
// major slot, the stores one otherwise); true when the slot is to move,
// taking 1000 off the accumulator(s) that reached it.
bool bal_slot_moves(BalEntry &e, bool major);
// The next receiver from the cursor (cycling once) that holds no copy of
// rec and still has a negative excess (majors for a major slot, stores
// otherwise); the cursor moves past it. 0 when none.
int bal_pick_receiver(BalPlan &p, const GStore &rec, bool major);
// One unit of excess moves from src to dst (majors too for a major slot).
void bal_moved(BalPlan &p, int src, int dst, bool major);

// Moves copy slot of rec to node target (the caller holds the balancing
// locks); 0 when moved, 1 when not.
int migrate_gstore(GStore &rec, int slot, int target);
// Balances the copies over all live storage nodes.
void migrate_gstores();
// Balances within storage zones: without nodes, every zone (or the named
// one); with a node list of count entries over those. A nonzero node is
// emptied (error 1360 while it is an enabled member of the named zone).
void migrate_gstores(const char *zone_name, const ZoneNode *nodes, int count, int node);

// True while a balancing task is queued or running.
extern std::atomic<bool> b_migrating;
enum { TASK_MIGRATE_STORE = 15 };
// Queues the balancing task over all nodes unless one is queued or running.
void start_migrate_task();
// Task argument of a zone's balancing task (queued by the zones).
struct MigrateZoneArg {
  char zone[130];
  int16_t node;
};
// Task type 15: balancing over all nodes (data null) or within a zone.
void migrate_store_task(void *data);
// Registers the handlers of task types 13 and 15.
void init_gstore_tasks();

// BLDIN_MIGRATE_STORAGE(zone name, node): administrator only (168). On an
// acting master starts one balancing task; elsewhere forwards to the acting
// master of the first group. Sets no result.
void bldin_migrate_storage(SysFuncArgs *args, ZPVar *result);
