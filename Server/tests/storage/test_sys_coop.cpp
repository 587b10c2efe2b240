// The mirror master's queue of registered global-store operations: what
// each registration writes and queues, and what unregistration and the
// clean-up after the peer's loss do.
#include <cstring>
#include <string>
#include <vector>

#include "gstore_test_fixture.h"
#include "storage/sys_coop.h"

namespace sys_coop_test {

class SysCoop : public GStoreSpaces {
 protected:
  void SetUp() override {
    GStoreSpaces::SetUp();
    if (HasFatalFailure()) return;
    table_.install(NODE_ROLE_S | NODE_ROLE_M);
    saved_mirror_ = mirror_nid;
    saved_masters_ = masters[0];
    masters[0] = {2, 1};  // this node (1) mirrors node 2
    mirror_nid = 2;
    init_sys_cooperation();
  }
  void TearDown() override {
    cleanup_sys_operations();
    mirror_nid = saved_mirror_;
    masters[0] = saved_masters_;
    table_.restore();
    GStoreSpaces::TearDown();
  }

  // Record of gstore n as its control block holds it now.
  static GStore slot(uint32_t n) {
    uint32_t k = gsto_index(n);
    auto per = static_cast<uint32_t>(gsto_recs_per_blk());
    auto b = blk(1, static_cast<int>(k / per));
    GStore r;
    std::memcpy(&r, b.data() + 12 + 72 * (k % per), 72);
    return r;
  }
  static GStore rec(uint32_t n, uint32_t next, uint64_t lsn) {
    GStore r{};
    r.gsto_no = n;
    r.next_no = next;
    r.obj_key = 0x500000007ULL;
    r.set_is_head(true);
    set_gstore_copies(r, {{2, 9, GSTO_STA_MAJOR}});
    r.lsn = lsn;
    return r;
  }
  static uint32_t first_free() {
    GStore c;
    gstore_load(cache_get_gstore(1, 0), c);
    return c.next_no;
  }
  static int trace_count(const std::string &what) {
    std::string t = read_file("ZPLOG/TRACE.LOG");
    int n = 0;
    for (size_t at = t.find(what); at != std::string::npos; at = t.find(what, at + 1)) n++;
    return n;
  }

  // The four records of an append of a new gstore nw behind chain head 201.
  void append_recs(uint32_t nw, GStore out[4]) {
    GStore anchor;
    gstore_load(cache_get_gstore(1, 0), anchor);
    anchor.next_no = nw + 1;
    anchor.lsn++;
    out[0] = anchor;
    out[1] = rec(201, nw, 5);
    out[1].head_tail_no = nw;
    out[2] = out[1];
    out[3] = rec(nw, 0, 2);
    out[3].set_is_head(false);
    out[3].head_tail_no = 201;
  }

  FakeNodeTable<3> table_;
  int saved_mirror_ = 0;
  MasterPair saved_masters_{};
};

// Redo 7 (304 bytes) and redo 10 (160 bytes) differ in their frames by the
// difference of their records.
TEST_F(SysCoop, RedoRecordsHaveTheirLengths) {
  GStore a = rec(201, 0, 1);
  uint64_t p0 = xlog_put_pos;
  xlog_reg_append_gstore(a, a, a, a);
  uint64_t p1 = xlog_put_pos;
  on_reg_drop_gstore(1, rec(1, 201, 3), rec(201, 0, 2));
  uint64_t p2 = xlog_put_pos;
  EXPECT_EQ((p1 - p0) - (p2 - p1), 304u - 160u);
}

TEST_F(SysCoop, AppendInStepSavesTheFourRecordsAndQueues) {
  uint32_t nw = first_free();
  GStore r[4];
  append_recs(nw, r);
  uint64_t p0 = xlog_put_pos;
  on_reg_append_gstore(7, r[0], r[1], r[2], r[3]);
  EXPECT_GT(xlog_put_pos, p0);
  EXPECT_EQ(first_free(), nw + 1);
  for (uint32_t n : {1u, 201u, nw}) {
    GStore c;
    ASSERT_NE(cache_get_gstore(n), nullptr);
    gstore_load(cache_get_gstore(n), c);
    GStore d = slot(n);
    EXPECT_EQ(d.gsto_no, n);
    EXPECT_EQ(d.next_no, c.next_no) << n;
    EXPECT_EQ(d.lsn, c.lsn) << n;
  }
  EXPECT_EQ(slot(201).head_tail_no, nw);
  SysOper op;
  ASSERT_TRUE(get_sys_oper(7, op));
  EXPECT_EQ(op.kind, SYS_OP_APPEND);
  EXPECT_EQ(op.gno[0], 201u);
  EXPECT_EQ(op.gno[2], nw);
  // Unregistering an append saves nothing more.
  uint64_t p1 = xlog_put_pos;
  on_unreg_sys_oper(7);
  EXPECT_EQ(xlog_put_pos, p1);
  EXPECT_EQ(sys_op_count(), 0);
}

// A new gstore that is not this node's first free one: applied with a
// warning while the sender lives; ignored, nothing written or queued, when
// it does not.
TEST_F(SysCoop, AppendOutOfStepDependsOnTheSender) {
  uint32_t nw = first_free() + 1;
  GStore r[4];
  append_recs(nw, r);
  table_.nodes[1].state = NODE_DEAD;
  GStore before = slot(nw);
  uint64_t p0 = xlog_put_pos;
  on_reg_append_gstore(8, r[0], r[1], r[2], r[3]);
  EXPECT_EQ(xlog_put_pos, p0);
  EXPECT_EQ(sys_op_count(), 0);
  EXPECT_EQ(trace_count("GSTO_ERR"), 1);
  EXPECT_EQ(slot(nw).lsn, before.lsn) << "the free record stays";
  EXPECT_EQ(slot(nw).head_tail_no, before.head_tail_no);

  table_.nodes[1].state = NODE_ALIVE;
  on_reg_append_gstore(8, r[0], r[1], r[2], r[3]);
  EXPECT_EQ(trace_count("GSTO_WARNING"), 1);
  EXPECT_EQ(sys_op_count(), 1);
  EXPECT_EQ(slot(nw).head_tail_no, 201u);
}

// Unregistering a B-tree let split saves both images (with redo); the
// queue keeps the descriptor's own length, not what the call carried.
TEST_F(SysCoop, LetSplitSavesBothImagesAtUnregistration) {
  GStore a = rec(201, 0, 9), b = rec(202, 0, 4);
  std::vector<char> let(64, 'L');
  int16_t len = -24;
  std::memcpy(let.data() + 4, &len, 2);
  int32_t args[4] = {5, 7, 1, 2};
  on_reg_split_btlet(11, args, 201, let.data(), let.size(), a, b);
  SysOper op;
  ASSERT_TRUE(get_sys_oper(11, op));
  EXPECT_EQ(op.kind, SYS_OP_SPLIT_BTLET);
  EXPECT_EQ(op.let_len, 24);
  EXPECT_EQ(op.split_args[1], 7);
  EXPECT_NE(slot(201).lsn, 9u) << "nothing saved at registration";
  uint64_t p0 = xlog_put_pos;
  on_unreg_sys_oper(11);
  EXPECT_GT(xlog_put_pos, p0);
  EXPECT_EQ(slot(201).lsn, 9u);
  EXPECT_EQ(slot(202).lsn, 4u);
  EXPECT_EQ(sys_op_count(), 0);
  // A descriptor claiming more than was received is cut to what came.
  len = 3000;
  std::memcpy(let.data() + 4, &len, 2);
  on_reg_split_ftlet(12, args, 201, let.data(), let.size(), a, b);
  ASSERT_TRUE(get_sys_oper(12, op));
  EXPECT_EQ(op.let_len, 64);
}

TEST_F(SysCoop, ReregistrationUnknownKeysAndCleanup) {
  GStore first = rec(201, 0, 1), second = rec(201, 0, 2), third = rec(201, 0, 3);
  on_reg_modify_gstore(20, first);
  on_reg_modify_gstore(20, second);  // a later entry with the same key
  on_reg_trunc_gstore(21, rec(203, 0, 6));
  EXPECT_EQ(slot(203).lsn, 6u);
  ASSERT_EQ(sys_op_count(), 3);

  on_rereg_modify_gstore(20, third);
  SysOper op;
  ASSERT_TRUE(get_sys_oper(20, op));
  EXPECT_EQ(op.img[0].lsn, 3u) << "the oldest entry takes the image";
  on_unreg_sys_oper(20);
  ASSERT_TRUE(get_sys_oper(20, op));
  EXPECT_EQ(op.img[0].lsn, 2u) << "the later entry kept its own";

  // Unknown keys change nothing.
  on_rereg_modify_gstore(99, third);
  on_unreg_sys_oper(99);
  on_unreg_sys_oper(0);
  EXPECT_EQ(sys_op_count(), 2);

  cleanup_sys_operations();
  EXPECT_EQ(sys_op_count(), 0);
  EXPECT_FALSE(get_sys_oper(21, op));
}

}  // namespace sys_coop_test
