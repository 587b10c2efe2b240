// Copy-state decisions of the gstores: at mount (repair flag before LSN,
// ties keep the earlier slot, missing stores cleaned up), after a node
// death (highest LSN becomes major, lower LSNs invalid), and gstore
// notices read only within the bytes received.
#include <array>
#include <cstring>
#include <vector>

#include "frame/node_id.h"
#include "storage/gstore.h"
#include "storage/gstore_mount.h"
#include "gstore_test_fixture.h"

namespace gstore_mount_test {

class GStoreMountTest : public GStoreNodes {
 protected:
  // A record with copies on nodes 2, 3, 4 in the given states.
  static GStore rec3(int s0, int s1, int s2) {
    GStore r{};
    r.gsto_no = 201;
    r.head_tail_no = 201;
    r.set_is_head(true);
    r.set_store_num(3);
    const int st[3] = {s0, s1, s2};
    for (int i = 0; i < 3; i++) {
      r.node_id[i] = static_cast<uint16_t>(i + 2);
      r.store_no[i] = 10 + static_cast<uint32_t>(i);
      r.set_store_sta(i, st[i]);
    }
    r.lsn = 9;
    return r;
  }
  static StoLsn reported(std::array<int, 3> st, std::array<uint64_t, 3> lsn) {
    StoLsn e{};
    for (int i = 0; i < 3; i++) {
      e.state[i] = static_cast<uint8_t>(st[i]);
      e.lsn[i] = lsn[i];
    }
    return e;
  }
  static std::array<int, 3> states(const GStore &r) { return {r.store_sta(0), r.store_sta(1), r.store_sta(2)}; }
};

TEST_F(GStoreMountTest, MountDecisions) {
  struct Case {
    const char *what;
    std::array<int, 3> repair;  // repair flag of nodes 2, 3, 4
    std::array<uint8_t, 3> node_state;
    std::array<int, 3> reported;
    std::array<uint64_t, 3> lsn;
    std::array<int, 3> want;
    bool changed;
  } cases[] = {
      {"highest lsn wins", {0, 0, 0}, {2, 2, 2}, {1, 2, 2}, {5, 7, 6}, {3, 1, 3}, true},
      {"repair flag loses despite higher lsn", {0, 1, 0}, {2, 2, 2}, {1, 2, 2}, {5, 9, 5}, {1, 3, 2}, true},
      {"equal lsns keep the earlier slot", {0, 0, 0}, {2, 2, 2}, {1, 2, 2}, {5, 5, 5}, {1, 2, 2}, false},
      {"all on repaired nodes: lsn decides", {1, 1, 1}, {2, 2, 2}, {1, 2, 2}, {4, 4, 8}, {3, 3, 1}, true},
      {"dead node's copy invalid", {0, 0, 0}, {2, 2, 3}, {1, 2, 0}, {5, 5, 0}, {1, 2, 3}, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    for (int i = 0; i < 3; i++) {
      nodes_[i + 1].repair = static_cast<uint8_t>(c.repair[i]);
      nodes_[i + 1].state = c.node_state[i];
    }
    GStore r = rec3(1, 2, 2);
    StoLsn e = reported(c.reported, c.lsn);
    EXPECT_EQ(mount_decide(r, e), c.changed);
    EXPECT_EQ(states(r), c.want);
    EXPECT_EQ(r.lsn, 9u);  // mounting keeps the change number
  }
}

TEST_F(GStoreMountTest, MountCleansUpCopiesWithoutAStore) {
  GStore r = rec3(1, 2, 2);
  StoLsn e = reported({GSTO_NO_STORE, 2, 2}, {0, 5, 6});
  EXPECT_TRUE(mount_decide(r, e));
  EXPECT_EQ(r.node_id[0], 0);
  EXPECT_EQ(r.store_no[0], 0u);
  EXPECT_EQ(states(r), (std::array<int, 3>{3, 3, 1}));
  // No candidate at all: the record keeps its states.
  GStore none = rec3(1, 2, 2);
  for (int i = 1; i < 4; i++) nodes_[i].state = NODE_DEAD;
  EXPECT_FALSE(mount_decide(none, reported({1, 2, 2}, {1, 1, 1})));
  EXPECT_EQ(states(none), (std::array<int, 3>{1, 2, 2}));
}

TEST_F(GStoreMountTest, NodeDeathPromotesTheHighestLsn) {
  struct Case {
    const char *what;
    std::array<int, 3> before;  // slots on the dead node already 3
    std::array<uint64_t, 3> lsn;
    std::array<int, 3> want;
  } cases[] = {
      {"major died, highest lsn wins", {3, 2, 2}, {0, 7, 9}, {3, 3, 1}},
      {"major died, equal lsns", {3, 2, 2}, {0, 8, 8}, {3, 1, 2}},
      {"major lives, stale copy invalid", {1, 3, 2}, {8, 0, 6}, {1, 3, 3}},
      {"major lives, later copy with higher lsn ignored", {1, 2, 3}, {8, 9, 0}, {1, 3, 3}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    GStore r = rec3(c.before[0], c.before[1], c.before[2]);
    dead_decide(r, reported({0, 0, 0}, c.lsn));
    EXPECT_EQ(states(r), c.want);
  }
}

// A notice of subtype 2 carrying a record, as another node would send it.
std::vector<char> notice(int sub, uint32_t hdr_len, const void *payload, size_t n) {
  std::vector<char> m(32 + n, 0);
  uint16_t src = 2;
  std::memcpy(m.data() + 6, &src, 2);
  std::memcpy(m.data() + 16, &hdr_len, 4);
  std::memcpy(m.data() + 24, &sub, 4);
  std::memcpy(m.data() + 32, payload, n);
  return m;
}

TEST_F(GStoreMountTest, NoticesRefreshCachesOfOtherNodesWithinTheBytesReceived) {
  my_node_id = 3;  // not a master of group 1
  GStore r = rec3(1, 2, 2);
  r.lsn = 4;
  auto m = notice(2, 32 + 72, &r, sizeof r);
  // Cut short: the header claims the whole record, fewer bytes arrived.
  on_msg_gsto_not(m.data(), m.size() - 1);
  GStore got;
  EXPECT_FALSE(cache_get_gstore(201, got));
  on_msg_gsto_not(m.data(), m.size());
  ASSERT_TRUE(cache_get_gstore(201, got));
  EXPECT_EQ(got.lsn, 4u);
  uint32_t n = 201;
  auto clear = notice(3, 36, &n, 4);
  on_msg_gsto_not(clear.data(), clear.size());
  EXPECT_FALSE(cache_get_gstore(201, got));
  // On the master the cache is left alone.
  my_node_id = 1;
  on_msg_gsto_not(m.data(), m.size());
  EXPECT_FALSE(cache_get_gstore(201, got));
  // Subtype 6 with a length beyond the bytes received reads no pair and
  // still counts the notice as handled.
  space_error_msg_num = 1;
  uint32_t pairs[2] = {201, 10};
  auto media = notice(6, 100000, pairs, 0);
  on_msg_gsto_not(media.data(), media.size());
  EXPECT_EQ(space_error_msg_num.load(), 0);
}

}  // namespace gstore_mount_test
