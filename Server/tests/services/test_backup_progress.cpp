// The progress records of the ALL NODE backups and restores: a reply is
// applied only to a registered record, from the node its slot was handed
// to; an unknown or ended token, a foreign node or a slot out of range
// changes nothing. A reply for another node, or a directory to be made on
// one, raises 1125 until the cluster's messaging exists.
#include <gtest/gtest.h>

#include <cstdint>

#include "frame/node_id.h"
#include "services/backup_cluster_iface.h"
#include "zp_raised.h"

namespace backup_progress_test {

using zp_test::raised;

MsgBakFin reply(uint64_t token, uint16_t node, int32_t slot, int64_t rows) {
  MsgBakFin m{};
  m.length = sizeof m;
  m.msg_class = MSG_BAK_FIN;
  m.src_node = node;
  m.token = token;
  m.slot = slot;
  m.rows = rows;
  return m;
}

bool pending(const BakProgressReg &r, int slot) {
  std::lock_guard<std::mutex> g(r.rec->mu);
  return r.rec->pending[static_cast<size_t>(slot)] != 0;
}

TEST(BackupProgress, OnlyTheRegisteredSlotOfItsNodeIsCleared) {
  const uint16_t me = static_cast<uint16_t>(my_node_id);
  BakProgressReg r;
  const int32_t s0 = r.add_slot(me);
  const int32_t s1 = r.add_slot(me);
  struct Case {
    const char *what;
    MsgBakFin m;
  } refused[] = {
      {"unknown token", reply(r.id + 1000, me, s0, 7)},
      {"another node", reply(r.id, static_cast<uint16_t>(me + 1), s0, 7)},
      {"slot out of range", reply(r.id, me, 2, 7)},
      {"negative slot", reply(r.id, me, -1, 7)},
  };
  for (const Case &c : refused) {
    on_msg_backup_ret(&c.m);
    EXPECT_TRUE(pending(r, s0)) << c.what;
    EXPECT_TRUE(pending(r, s1)) << c.what;
  }
  const MsgBakFin a = reply(r.id, me, s0, 5);
  on_msg_backup_ret(&a);
  EXPECT_FALSE(pending(r, s0));
  EXPECT_TRUE(pending(r, s1));
  send_backup_sto_rows(r.id, 11, me, s1);
  EXPECT_FALSE(pending(r, s1));
  EXPECT_EQ(r.wait_all(), 16);
}

TEST(BackupProgress, EndedTokenIsNotFound) {
  const uint16_t me = static_cast<uint16_t>(my_node_id);
  uint64_t id = 0;
  {
    BakProgressReg r;
    r.add_slot(me);
    id = r.id;
    EXPECT_NE(bak_progress_find(id, me, 0), nullptr);
  }
  EXPECT_EQ(bak_progress_find(id, me, 0), nullptr);
  const MsgBakFin m = reply(id, me, 0, 3);
  on_msg_backup_ret(&m);  // dropped, nothing to write to
}

TEST(BackupProgress, OtherNodesRaiseNodeFailed) {
  BakProgressReg r;
  const uint16_t other = static_cast<uint16_t>(my_node_id + 1);
  const int32_t s = r.add_slot(other);
  EXPECT_EQ(raised([&] { send_backup_sto_rows(r.id, 1, other, s); }), 1125);
  EXPECT_EQ(raised([&] { rmc_cre_dir(other, "/nonexistent/x", "/BACKUP/x"); }), 1125);
  // A pending slot of a node that is not alive ends the wait.
  EXPECT_EQ(raised([&] { r.wait_all(); }), 1125);
}

}  // namespace backup_progress_test
