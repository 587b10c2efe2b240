// Stand-ins for the cluster calls of the ALL NODE backups and restores:
// the directory call, the search for the node that holds a restore
// directory's definition file (RMC 57), and the class-71 message that
// carries a node's row count back to the statement's node (MsgBakFin).
// The cluster's messaging does not exist yet: each call reaches this node
// in process, and a call that has to reach another node raises "node
// failed" (1125) before anything is done there.
//
// The progress of one table: the statement's node registers a record and
// hands its id (never an address) to the nodes it asks; a reply is applied
// only when the id is registered and the reply comes from the node that
// slot was handed to.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The cluster message of class 71, 56 bytes: the 24-byte message header
// (length 56 at offset 0, class at offset 2, source node at offset 6),
// then the progress token, the rows written or restored and the slot.
struct MsgBakFin {
  uint16_t length;
  uint8_t msg_class;
  uint8_t head_pad1[3];
  uint16_t src_node;
  uint8_t head_pad2[16];
  uint64_t token;
  int64_t rows;
  int32_t slot;
  uint8_t spare[12];
};
static_assert(sizeof(MsgBakFin) == 56, "MsgBakFin is 56 bytes");
constexpr uint8_t MSG_BAK_FIN = 71;

// The progress record of one table: per slot the node asked, whether its
// reply is pending, and its row count.
struct BakProgress {
  std::mutex mu;
  std::vector<uint16_t> nodes;
  std::vector<uint8_t> pending;
  std::vector<int64_t> rows;
};

// A registered progress record; removed from the registry when it goes
// out of scope.
struct BakProgressReg {
  uint64_t id = 0;
  std::shared_ptr<BakProgress> rec;
  BakProgressReg();
  ~BakProgressReg();
  BakProgressReg(const BakProgressReg &) = delete;
  BakProgressReg &operator=(const BakProgressReg &) = delete;
  // Hands the next slot to node: pending, no rows yet; its number.
  int32_t add_slot(uint16_t node);
  // Contract: waits until no slot is pending, looking every 100 ms; a
  // pending slot whose node is no longer alive raises 1125, the session's
  // cancel or kill raises 1 (level 4). The sum of the slots' rows.
  int64_t wait_all();
};

// Contract: the record registered under token when node is the one its
// slot was handed to; null otherwise (an unknown, ended or foreign token,
// a slot out of range).
std::shared_ptr<BakProgress> bak_progress_find(uint64_t token, uint16_t node, int32_t slot);

// Handles a received class-71 message: the slot's rows set and its pending
// byte cleared; a message that does not match a registered slot is traced
// ("BACKUP") and dropped.
void on_msg_backup_ret(const MsgBakFin *msg);

// Sends the class-71 reply of slot with rows to node (this node: applied
// in process; another node: 1125).
void send_backup_sto_rows(uint64_t token, int64_t rows, uint16_t node, int32_t slot);

// Creates the directory (an OS path) on node, or on every alive node for
// node 0; an existing directory is kept. 834 naming db_path when it cannot
// be made here; 1125 for another node.
void rmc_cre_dir(int node, const std::string &os_path, const std::string &db_path);

// RMC 57: the first alive node in node order that can open the file (a
// database path), 0 when none. Asking another node raises 1125.
int rmc_check_meta_info(const std::string &db_path);
// Whether this node can open the file.
bool check_meta_info(const std::string &db_path);
