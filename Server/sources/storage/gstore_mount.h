// Keeping the copy states of gstore records truthful: the mount of every
// gstore at boot, the re-decision after a node's death, and the gstore
// notices nodes send each other.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "storage/gstore.h"

// What the copies of one record reported: their recorded copy state (127:
// no usable store on the node, LSN 0) and their change numbers.
struct StoLsn {
  uint8_t touched;   // the record must be re-decided (node death)
  uint8_t state[3];  // reported state of slots 0, 1, 2
  uint8_t rsv[4];
  uint64_t lsn[3];
};
static_assert(sizeof(StoLsn) == 32, "StoLsn is 32 bytes");

constexpr uint8_t GSTO_NO_STORE = 127;

// Fills slot of e with the state and LSN of local store sto of gstore n,
// as the get_lsn handler would answer.
void fill_local_lsn(uint32_t n, uint32_t sto, int slot, StoLsn &e);

struct RbcArg;
// Batched-call item get_lsn (RbcID 1) on a copy's node: gstore number (u32
// at 16), store number (u32 at 20), slot (i32 at 24). The reply echoes the
// number (u32 at 16) and slot (i16 at 20) with the store's state (i16 at
// 22, 127 when unusable) and LSN (u64 at 24); its length, 32. A slot
// outside 0 to 2 is answered as an unusable store.
int on_rbc_get_lsn(uint16_t node, RbcArg *in, RbcArg *out);

// Re-decides the copy states of rec from what its copies reported at mount;
// true when the record changed. Uses the node table (alive, repair flag).
bool mount_decide(GStore &rec, const StoLsn &e);
// Decides one record at mount and saves it when it changed.
void mount_gstore(StoLsn *buf, GStore *rec, int pos);
// Boot: mounts every gstore of the groups this node is acting master of.
void mount_all_gstores();

// Re-decides a record that had a copy on a dead node (its slots there are
// already 3): the highest LSN becomes major, equal LSNs copies, lower ones
// invalid. Changes the states only; the caller raises lsn and saves.
void dead_decide(GStore &rec, const StoLsn &e);

// Node-death step "store switch" on a master acting for its groups: every
// record with a copy on the dead node is re-decided (dead_decide) from the
// LSNs of its live copies, gets a new change number and is saved. Copies on
// other live nodes are asked through the batched calls (not built: "node
// failed"). Read duplicates of the dead node, or of a major on it, are
// dropped or forgotten first.
void gstore_on_node_dead(int dead);

// Diagnostic: prints the LSN differences among the live copies of the
// gstores that have a copy on node; changes nothing.
void check_gstore_on_dead(int node);

// Pending media-error notices (subtype 6) of this node.
extern std::atomic<int> space_error_msg_num;

// Handles a gstore notice (cluster message type 25) of len received bytes:
// the 24-byte message header, the subtype at 24, a cursor at 28 and the
// payload from 32. Reads nothing beyond the bytes received, whatever the
// header's length says.
void on_msg_gsto_not(const char *msg, size_t len);
