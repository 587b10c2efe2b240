// Media-error notices on the master: the copy on the reporting node becomes
// invalid once (with a new change number saved), and a space-failure
// notice handles only the pairs that arrived, whatever its header claims.
#include <cstring>
#include <vector>

#include "frame/node_id.h"
#include "frame/thd.h"
#include "storage/gstore_ctl.h"
#include "storage/gstore_mount.h"
#include "storage/gstore_ops.h"
#include "storage/rbc_iface.h"
#include "storage/store.h"
#include "gstore_test_fixture.h"
#include "txn/lock.h"
#include "txn/transctl.h"

namespace gstore_notice_test {

class GStoreNoticeTest : public GStoreSpaces {
 protected:
  static std::vector<char> notice(int sub, uint32_t hdr_len, const std::vector<uint32_t> &words) {
    std::vector<char> m(32 + 4 * words.size(), 0);
    uint16_t src = 1;
    std::memcpy(m.data() + 6, &src, 2);
    std::memcpy(m.data() + 16, &hdr_len, 4);
    std::memcpy(m.data() + 24, &sub, 4);
    if (!words.empty()) std::memcpy(m.data() + 32, words.data(), 4 * words.size());
    return m;
  }
};

TEST_F(GStoreNoticeTest, MediaErrorInvalidatesTheCopyOnce) {
  uint32_t n = create_gstore(0x100000042ULL, 1, 0, 0, 0);
  GStore before;
  ASSERT_TRUE(cache_get_gstore(n, before));
  auto m = notice(4, 44, {n, 1, before.store_no[0]});
  on_msg_gsto_not(m.data(), m.size());
  GStore after;
  ASSERT_TRUE(cache_get_gstore(n, after));
  EXPECT_EQ(after.store_sta(0), GSTO_STA_INVALID);
  EXPECT_EQ(after.lsn, before.lsn + 1);
  // Already invalid: nothing changes.
  on_msg_gsto_not(m.data(), m.size());
  GStore again;
  ASSERT_TRUE(cache_get_gstore(n, again));
  EXPECT_EQ(again.lsn, after.lsn);
}

TEST_F(GStoreNoticeTest, SpaceFailureReadsOnlyThePairsReceived) {
  uint32_t a = create_gstore(0x100000042ULL, 1, 0, 0, 0);
  uint32_t b = create_gstore(0x100000042ULL, 1, 0, 0, 0);
  GStore ra, rb;
  ASSERT_TRUE(cache_get_gstore(a, ra));
  ASSERT_TRUE(cache_get_gstore(b, rb));
  // Two pairs built, the header claims them both and more, one arrived.
  auto m = notice(6, 4096, {a, ra.store_no[0], b, rb.store_no[0]});
  space_error_msg_num = 1;
  on_msg_gsto_not(m.data(), 32 + 8);
  GStore xa, xb;
  ASSERT_TRUE(cache_get_gstore(a, xa));
  ASSERT_TRUE(cache_get_gstore(b, xb));
  EXPECT_EQ(xa.store_sta(0), GSTO_STA_INVALID);
  EXPECT_EQ(xb.store_sta(0), GSTO_STA_MAJOR);
  EXPECT_EQ(xb.lsn, rb.lsn);
  EXPECT_EQ(space_error_msg_num.load(), 0);
}

TEST_F(GStoreNoticeTest, GetLsnAnswersForTheCopysOwnStoreOnly) {
  uint32_t n = create_gstore(0x100000042ULL, 1, 0, 0, 0);
  GStore r;
  ASSERT_TRUE(cache_get_gstore(n, r));
  uint32_t sto = r.store_no[0];
  struct Reply {
    uint32_t gno;
    int16_t slot, state;
    uint64_t lsn;
  };
  auto ask = [](uint32_t gno, uint32_t store, int32_t slot) {
    alignas(8) char in[32] = {}, out[32] = {};
    std::memcpy(in + 16, &gno, 4);
    std::memcpy(in + 20, &store, 4);
    std::memcpy(in + 24, &slot, 4);
    EXPECT_EQ(on_rbc_get_lsn(2, reinterpret_cast<RbcArg *>(in), reinterpret_cast<RbcArg *>(out)), 32);
    Reply rep;
    std::memcpy(&rep, out + 16, sizeof rep);
    return rep;
  };
  Reply ok = ask(n, sto, 1);
  EXPECT_EQ(ok.gno, n);
  EXPECT_EQ(ok.slot, 1);
  EXPECT_EQ(ok.state, store_state(get_store(sto)));
  EXPECT_EQ(ok.lsn, get_store_lsn(sto));
  for (Reply bad : {ask(n + 1, sto, 0), ask(n, sto + 1000, 0), ask(n, sto, 7)}) {
    EXPECT_EQ(bad.state, GSTO_NO_STORE);
    EXPECT_EQ(bad.lsn, 0u);
  }
}

// Node 2 dies: its copies become invalid, a live copy with the highest LSN
// is (or stays) major, and each changed record gets a new change number.
TEST_F(GStoreNoticeTest, NodeDeathReDecidesTheRecordsWithACopyThere) {
  uint32_t kept = create_gstore(0x100000042ULL, 1, 0, 0, 0);
  uint32_t moved = create_gstore(0x100000042ULL, 1, 0, 0, 0);
  uint32_t alone = create_gstore(0x100000042ULL, 1, 0, 0, 0);
  CluNode nodes[2] = {*clu_node(1), *clu_node(1)};
  nodes[1].node_id = 2;
  nodes[1].flags = NODE_ROLE_S;
  CluNode *saved = clu_nodes;
  int saved_num = clu_node_num;
  clu_nodes = nodes;
  clu_node_num = 2;
  GStore k, m, a;
  ASSERT_TRUE(cache_get_gstore(kept, k));
  ASSERT_TRUE(cache_get_gstore(moved, m));
  ASSERT_TRUE(cache_get_gstore(alone, a));
  k.set_store_num(2);  // major here, a copy on node 2
  k.node_id[1] = 2;
  k.store_no[1] = 99;
  k.set_store_sta(1, GSTO_STA_COPY);
  cache_set_gstore(k);
  uint32_t here = m.store_no[0];  // major on node 2, a copy here
  m.set_store_num(2);
  m.node_id[0] = 2;
  m.store_no[0] = 98;
  m.node_id[1] = 1;
  m.store_no[1] = here;
  m.set_store_sta(0, GSTO_STA_MAJOR);
  m.set_store_sta(1, GSTO_STA_COPY);
  cache_set_gstore(m);
  nodes[1].state = NODE_DEAD;
  int err = raised([] { gstore_on_node_dead(2); });
  clu_nodes = saved;
  clu_node_num = saved_num;
  ASSERT_EQ(err, 0) << last_err_msg();
  GStore k2, m2, a2;
  ASSERT_TRUE(cache_get_gstore(kept, k2));
  ASSERT_TRUE(cache_get_gstore(moved, m2));
  ASSERT_TRUE(cache_get_gstore(alone, a2));
  EXPECT_EQ(k2.store_sta(0), GSTO_STA_MAJOR);
  EXPECT_EQ(k2.store_sta(1), GSTO_STA_INVALID);
  EXPECT_EQ(k2.lsn, k.lsn + 1);
  EXPECT_EQ(m2.store_sta(0), GSTO_STA_INVALID);
  EXPECT_EQ(m2.store_sta(1), GSTO_STA_MAJOR);
  EXPECT_EQ(m2.lsn, m.lsn + 1);
  EXPECT_EQ(a2.lsn, a.lsn);  // no copy on the dead node: untouched
}

}  // namespace gstore_notice_test
