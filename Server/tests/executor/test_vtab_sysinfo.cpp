// The information figures and their views: a node's gate address list (the
// "(invalid)" marks, the cut at a whole gate within 512 bytes), the control
// record's shown positions, file numbers and times, the SYS_CLUSTERS rows
// of a three-node table, and the 64-bit lock counters of SYS_RUN_INFO.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "catalog/systab_cols.h"
#include "charset/charset.h"
#include "executor/vtab_rows.h"
#include "executor/vtab_sysinfo.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/params.h"
#include "frame/thd.h"
#include "op_env.h"
#include "storage/ctlfile.h"
#include "storage/srow.h"
#include "txn/lock.h"
#include "txn/transctl.h"
#include "txn/xlog.h"

namespace sysinfo_test {

CluGate gate(const char *ip, int port, bool active, const char *host = nullptr) {
  CluGate g{};
  in_addr a{};
  inet_pton(AF_INET, ip, &a);
  g.ip = a.s_addr;
  g.port = htons(static_cast<uint16_t>(port));
  g.active = active ? 1 : 0;
  g.host = host;
  return g;
}

class SysInfoTest : public ::testing::Test {
 protected:
  std::vector<CluNode> nodes_;
  CluNode *saved_nodes_ = nullptr;
  int saved_num_ = 0, saved_me_ = 0, saved_gates_ = 0;
  CtlVars saved_ctl_{};
  int64_t saved_xfile_ = 0;
  int saved_tz_ = 0;
  LinkMem *ctx_ = nullptr;

  void SetUp() override {
    init_mem_mgr();
    init_charsets();
    op_env::types_once();
    ctx_ = create_link_mem(curr_mem(), false);
    saved_nodes_ = clu_nodes;
    saved_num_ = clu_node_num;
    saved_me_ = my_node_id;
    saved_gates_ = msg_gate_num;
    saved_ctl_ = g_ctl_var;
    saved_xfile_ = x_file_size;
    saved_tz_ = g_sys_timez;
  }
  void TearDown() override {
    clu_nodes = saved_nodes_;
    clu_node_num = saved_num_;
    my_node_id = saved_me_;
    msg_gate_num = saved_gates_;
    g_ctl_var = saved_ctl_;
    x_file_size = saved_xfile_;
    g_sys_timez = saved_tz_;
    destroy_mem_ctx(&ctx_->head);
  }
  MemCtx *mc() { return &ctx_->head; }

  // Slots 1..3 with nodes 1 and 3 alive-or-dead as given, slot 2 empty
  // unless filled; this node is node 1; two gates per node.
  void three_nodes() {
    nodes_.assign(3, CluNode{});
    for (int i = 0; i < 3; i++) {
      nodes_[i].node_id = i + 1;
      nodes_[i].state = NODE_ALIVE;
      nodes_[i].rack = static_cast<int8_t>(i + 1);
    }
    nodes_[2].state = NODE_DEAD;
    nodes_[0].gates[0] = gate("10.0.0.1", 5001, false, "alpha");
    nodes_[0].gates[1] = gate("10.0.1.1", 5002, true);
    nodes_[1].gates[0] = gate("10.0.0.2", 5001, true);
    nodes_[1].gates[1] = gate("10.0.1.2", 5002, false);
    nodes_[2].gates[0] = gate("192.168.100.3", 65535, false);
    nodes_[2].gates[1] = gate("0.0.0.0", 1, false);
    clu_nodes = nodes_.data();
    clu_node_num = 3;
    my_node_id = 1;
    msg_gate_num = 2;
  }

  static std::string addr(const CluNode &n) {
    char buf[NODE_ADDR_LIST_MAX];
    const int len = node_addr_list(n, buf, sizeof buf);
    EXPECT_EQ(len, static_cast<int>(std::strlen(buf)));
    return buf;
  }
};

std::string col_text(const SRow *r, int i) {
  int len = 0;
  const char *p = srow_col(r, i, &len);
  return p ? std::string(p, static_cast<size_t>(len)) : std::string("<null>");
}
int64_t col_int(const SRow *r, int i) {
  int len = 0;
  const char *p = srow_col(r, i, &len);
  if (p == nullptr || len == 0) return INT64_MIN;  // NULL
  if (len == 4) {
    int32_t x;
    std::memcpy(&x, p, 4);
    return x;
  }
  int64_t x = 0;
  std::memcpy(&x, p, 8);
  return x;
}

// This node is never marked; another node's inactive gate is; a named gate
// shows "host/" first; no gate configured gives the empty text.
TEST_F(SysInfoTest, AddressListMarksAndNames) {
  three_nodes();
  struct Case {
    int node;
    const char *want;
  } const cases[] = {
      {1, "alpha/10.0.0.1:5001,10.0.1.1:5002"},
      {2, "10.0.0.2:5001,10.0.1.2:5002(invalid)"},
      {3, "192.168.100.3:65535(invalid),0.0.0.0:1(invalid)"},
  };
  for (const Case &c : cases) EXPECT_EQ(addr(nodes_[c.node - 1]), c.want) << c.node;
  msg_gate_num = 0;
  EXPECT_EQ(addr(nodes_[1]), "");
  EXPECT_EQ(node_first_port(nodes_[1]), -1);
  msg_gate_num = 2;
  EXPECT_EQ(node_first_port(nodes_[1]), 5001);
}

// Sixteen gates with long host names need more than 512 bytes: the list
// stops after the last gate that fits whole, never inside one.
TEST_F(SysInfoTest, AddressListCutsAtAWholeGate) {
  three_nodes();
  msg_gate_num = CLU_GATE_MAX;
  const std::string host(60, 'h');
  for (int g = 0; g < CLU_GATE_MAX; g++) nodes_[1].gates[g] = gate("10.20.30.40", 50000 + g, true, host.c_str());
  const std::string one = host + "/10.20.30.40:50000";  // 78 bytes a gate
  const std::string got = addr(nodes_[1]);
  // 6 gates and 5 commas fill 473 bytes; a seventh would need 552.
  EXPECT_EQ(got.size(), 6 * one.size() + 5);
  EXPECT_EQ(got.substr(got.size() - 5), "50005");
  // A buffer too small for the first gate gives the empty text.
  char small[40];
  EXPECT_EQ(node_addr_list(nodes_[1], small, sizeof small), 0);
  EXPECT_STREQ(small, "");
}

// Positions of -1 read 0 (their file numbers too); file numbers divide by
// the redo file size; times are the stored seconds plus the zone offset in
// microseconds.
TEST_F(SysInfoTest, ControlRecordAsShown) {
  x_file_size = 64LL << 20;
  g_sys_timez = 8 * 3600;
  g_ctl_var.TRANS_ID = 77;
  g_ctl_var.CHKPT_XPOS = -1;
  g_ctl_var.RESTORE_XPOS = -1;
  g_ctl_var.REPAIR_XPOS = 3 * (64LL << 20) + 5;
  g_ctl_var.LAST_XFN = 4;
  g_ctl_var.FIRST_T = 1000;
  g_ctl_var.LAST_T = 0;
  g_ctl_var.NEXT_DB_ID = 9;
  g_ctl_var.CHUNK_SIZE = 1 << 20;
  XVector<SRow *> rows;
  make_vtab_rows(mc(), 112, rows);
  ASSERT_EQ(rows.count, 1);
  const SRow *r = rows[0];
  ASSERT_EQ(srow_col_num(r), 11);
  const int64_t want[] = {77, 0, 0, 3 * (64LL << 20) + 5, 4, 0, 3, (1000 + 28800) * 1000000LL, 28800 * 1000000LL,
                          9,  1 << 20};
  for (int i = 0; i < 11; i++) EXPECT_EQ(col_int(r, i), want[i]) << i;
}

// One row per filled slot in slot order (the empty slot is skipped), the
// address list of each node, NODE_PORT of gate 0 (NULL without gates),
// the signed state and the protocol and message-size figures.
TEST_F(SysInfoTest, ClusterRowsOfANodeTable) {
  three_nodes();
  nodes_[1].node_id = 0;  // slot 2 empty
  nodes_[2].boot_time = 1234567;
  XVector<SRow *> rows;
  make_vtab_rows(mc(), 113, rows);
  ASSERT_EQ(rows.count, 2);
  const SRow *a = rows[0], *b = rows[1];
  ASSERT_EQ(srow_col_num(a), 15);
  EXPECT_EQ(col_int(a, 0), 1);
  EXPECT_EQ(col_text(a, 2), "alpha/10.0.0.1:5001,10.0.1.1:5002");
  EXPECT_EQ(col_int(a, 3), 5001);
  EXPECT_EQ(col_int(b, 0), 3);
  EXPECT_EQ(col_int(b, 1), 3);
  EXPECT_EQ(col_int(b, 3), 65535);
  EXPECT_EQ(col_int(b, 5), NODE_DEAD);
  EXPECT_EQ(col_int(b, 11), 25001);
  EXPECT_EQ(col_int(b, 12), max_msg_size);
  EXPECT_EQ(col_int(b, 13), 1234567);

  // Without gates: NODE_IP the empty text, NODE_PORT NULL.
  msg_gate_num = 0;
  XVector<SRow *> bare;
  make_vtab_rows(mc(), 113, bare);
  ASSERT_EQ(bare.count, 2);
  EXPECT_EQ(col_text(bare[0], 2), "");
  EXPECT_EQ(col_int(bare[0], 3), INT64_MIN);
}

// The lock counters are 64-bit: a count above 2^32 keeps its value in the
// row and the catalog declares the columns BIGINT; MIN_TRANS_ID falls back
// to the control record's counter when no transaction is active.
TEST_F(SysInfoTest, RunInfoCarriesSixtyFourBitCounters) {
  const int64_t saved_req = lock_req_n.load(), saved_dead = dead_lock_n.load();
  const uint64_t saved_min = min_act_trans_id.load();
  lock_req_n = (1LL << 33) + 7;
  dead_lock_n = (1LL << 32) + 1;
  min_act_trans_id = 0;
  g_ctl_var.TRANS_ID = 4242;
  XVector<SRow *> rows;
  make_vtab_rows(mc(), 162, rows);  // the twin uses the same maker
  lock_req_n = saved_req;
  dead_lock_n = saved_dead;
  min_act_trans_id = saved_min;
  ASSERT_EQ(rows.count, 1);
  ASSERT_EQ(srow_col_num(rows[0]), 28);
  EXPECT_EQ(col_int(rows[0], 10), (1LL << 33) + 7);
  EXPECT_EQ(col_int(rows[0], 11), (1LL << 32) + 1);
  EXPECT_EQ(col_int(rows[0], 19), 4242);
  EXPECT_EQ(col_int(rows[0], 20), 4242);

  const SysTabDef *t = nullptr;
  for (const SysTabDef &d : sys_tab_defs)
    if (d.table_id == 129) t = &d;
  ASSERT_NE(t, nullptr);
  for (int i : {10, 11}) EXPECT_STREQ(t->cols[i].type_name, "BIGINT") << t->cols[i].name;
}

}  // namespace sysinfo_test
