// The transaction clock check driven phase by phase on a cluster table of
// the test's own: the answer rule on the slots, stale answers, the re-asking
// of pending nodes, the result and its notices, and a single node, whose
// result is the global clock taken at the check's start.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "frame/memctx.h"
#include "frame/node_id.h"
#include "storage/ctlfile.h"
#include "txn/pclock.h"
#include "txn/tclock_check.h"
#include "txn/transctl.h"
#include "txn/txlog.h"

namespace {

struct Sent {
  int node;
  uint8_t type;
  uint16_t src;
  int32_t len;
  std::vector<uint8_t> bytes;
};
std::vector<Sent> g_sent;
uint64_t g_global = 0x1000000;  // the global clock (not shifted)
uint64_t g_own = 0;             // this node's smallest main start clock

bool record_send(int node, const void *msg, int len) {
  const uint8_t *p = static_cast<const uint8_t *>(msg);
  Sent s{node, p[2], 0, 0, std::vector<uint8_t>(p, p + len)};
  std::memcpy(&s.src, p + 6, 2);
  std::memcpy(&s.len, p + 16, 4);
  g_sent.push_back(s);
  return true;
}
uint64_t test_global() { return g_global; }
uint64_t test_own() { return g_own; }

class TClock : public ::testing::Test {
 protected:
  CluNode nodes_[3];
  CluNode *saved_nodes_;
  int saved_[3];
  MasterPair saved_masters_;
  uint64_t saved_check_;
  CtlVars saved_ctl_;
  uint64_t saved_min_act_;

  void SetUp() override {
    init_mem_mgr();
    saved_nodes_ = clu_nodes;
    saved_[0] = clu_node_num;
    saved_[1] = my_node_id;
    saved_[2] = max_node_num;
    saved_masters_ = masters[0];
    saved_check_ = global_clock_check_tid;
    saved_ctl_ = g_ctl_var;
    saved_min_act_ = min_act_trans_id.load();
    min_act_trans_id.store(0);  // no active transaction: limits from the next id
    std::memset(nodes_, 0, sizeof nodes_);
    for (int i = 0; i < 3; i++) {
      nodes_[i].node_id = i + 1;
      nodes_[i].state = NODE_ALIVE;
    }
    set_cluster(3);
    tclock_send_hook = record_send;
    tclock_global_clock = test_global;
    tclock_own_min_clock = test_own;
    g_sent.clear();
    g_own = 0;
    g_global = 0x1000000;
  }

  void TearDown() override {
    clu_nodes = saved_nodes_;
    clu_node_num = saved_[0];
    my_node_id = saved_[1];
    max_node_num = saved_[2];
    masters[0] = saved_masters_;
    global_clock_check_tid = saved_check_;
    g_ctl_var = saved_ctl_;
    tclock_send_hook = nullptr;
    tclock_global_clock = current_global_pesudo_clock;
    min_act_trans_id.store(saved_min_act_);
    tclock_own_min_clock = get_min_main_trans_clock;
  }

  void set_cluster(int n) {
    clu_nodes = nodes_;
    clu_node_num = n;
    max_node_num = n;
    my_node_id = 1;
    masters[0] = MasterPair{1, 0};
    init_trans_check_maint();
  }

  static MsgTClockRes answer(int from, uint64_t clock, int32_t no) {
    MsgTClockRes r;
    std::memset(&r, 0, sizeof r);
    r.head[2] = MSG_TCLOCK_RES;
    uint16_t src = static_cast<uint16_t>(from);
    std::memcpy(r.head + 6, &src, 2);
    r.clock = clock;
    r.check_no = no;
    return r;
  }
  static void respond(int from, uint64_t clock, int32_t no) {
    MsgTClockRes r = answer(from, clock, no);
    on_trans_clock_response(&r);
  }
};

// Node 2 answers "none" three times; node 3 real clocks, the smaller kept;
// a slot of at most 2 takes a clock; answers of another check are ignored.
TEST_F(TClock, AnswersFollowTheSlotRuleAndStaleOnesAreIgnored) {
  tclock_check_begin();
  tclock_check_ask();
  int32_t no = tclock_check_number();
  ASSERT_EQ(no, 1);
  struct Step {
    int node;
    uint64_t v;
    int32_t no;  // 0: the current check's
    uint64_t slot_after;
  } steps[] = {
      {2, 1, 0, 1},
      {2, 1, 0, 2},
      {2, 1, 0, 3},
      {2, 0x700000000ull, 0, 3},           // a slot above 2 only lowers
      {3, 1, 0, 1},
      {3, 0x500000000ull, 0, 0x500000000ull},  // one "none", then a clock
      {3, 0x400000000ull, 0, 0x400000000ull},
      {3, 0x600000000ull, 0, 0x400000000ull},
      {3, 0x100000001ull, 2, 0x400000000ull},  // a later check's number
      {3, 0x100000001ull, -5, 0x400000000ull},
      {9, 0x100000001ull, 0, 0},               // outside the table
  };
  for (const Step &s : steps) {
    respond(s.node, s.v, s.no ? s.no : no);
    EXPECT_EQ(tclock_check_slot(s.node), s.slot_after) << "node " << s.node << " value " << s.v;
  }
}

// The requests and the header of every message; pending nodes are asked
// again with the same number until they answer; two "none" answers end the
// wait without lowering the minimum; a node that is not live is not waited
// for. The result is the smallest of B and the real answers, announced to
// every other live node.
TEST_F(TClock, PendingNodesAreAskedAgainAndTheMinimumIsAnnounced) {
  g_global = 0x10000000;  // B = 0x1000000000
  tclock_check_begin();
  tclock_check_ask();
  ASSERT_EQ(g_sent.size(), 2u);
  for (size_t k = 0; k < 2; k++) {
    const Sent &s = g_sent[k];
    EXPECT_EQ(s.node, static_cast<int>(k) + 2);
    EXPECT_EQ(s.type, MSG_TCLOCK_REQ);
    EXPECT_EQ(s.src, 1);
    EXPECT_EQ(s.len, 28);
    ASSERT_EQ(s.bytes.size(), 28u);
    uint16_t one;
    std::memcpy(&one, s.bytes.data() + 12, 2);
    EXPECT_EQ(one, 1);
    int32_t no;
    std::memcpy(&no, s.bytes.data() + 24, 4);
    EXPECT_EQ(no, 1);
  }
  EXPECT_EQ(tclock_check_slot(1), 1u) << "own answer: none";

  respond(2, 1, 1);
  respond(2, 1, 1);
  g_sent.clear();
  EXPECT_FALSE(tclock_check_collect());
  ASSERT_EQ(g_sent.size(), 1u) << "only the silent node 3 is asked again";
  EXPECT_EQ(g_sent[0].node, 3);
  EXPECT_EQ(g_sent[0].type, MSG_TCLOCK_REQ);
  EXPECT_EQ(tclock_check_slot(1), 2u) << "own second none";

  respond(3, 0x300000000ull, 1);
  g_sent.clear();
  EXPECT_TRUE(tclock_check_collect());
  EXPECT_EQ(get_min_active_clock(), 0x300000000ull);
  ASSERT_EQ(g_sent.size(), 2u);
  for (const Sent &s : g_sent) {
    EXPECT_EQ(s.type, MSG_TCLOCK_NOT);
    EXPECT_EQ(s.len, 32);
    uint64_t c;
    std::memcpy(&c, s.bytes.data() + 24, 8);
    EXPECT_EQ(c, 0x300000000ull);
  }

  // Next check: node 3 dies before answering; node 2 answers a clock above B.
  tclock_check_begin();
  tclock_check_ask();
  respond(2, 0x2000000000ull, 2);
  nodes_[2].state = NODE_DEAD;
  g_own = 0x1800000000ull;
  EXPECT_FALSE(tclock_check_collect()) << "own slot still pending";
  EXPECT_TRUE(tclock_check_collect());
  EXPECT_EQ(get_min_active_clock(), 0x1000000000ull) << "B is the smallest";
}

// One node: R is the global clock at the check's start unless an active
// main transaction began earlier; the check id moves past the old blocks.
TEST_F(TClock, OneNodeTakesTheClockAtTheChecksStart) {
  set_cluster(1);
  tclock_send_hook = nullptr;  // a single server sends nothing
  init_txlog_system();
  struct Case {
    uint64_t own;
    uint64_t want;
  } cases[] = {
      {0, 0x300000000ull},
      {0x200000000ull, 0x200000000ull},
      {0x400000000ull, 0x300000000ull},
  };
  g_global = 0x3000000;  // B = 0x300000000
  for (const Case &c : cases) {
    SCOPED_TRACE(c.own);
    g_ctl_var.TRANS_ID = 5000;
    global_clock_check_tid = 1000;
    g_own = c.own;
    tclock_check_begin();
    g_global += 5;  // the clock moves on during the check
    tclock_check_ask();
    int rounds = 1;
    while (!tclock_check_collect()) rounds++;
    EXPECT_EQ(rounds, c.own ? 1 : 2) << "a node without transactions answers none twice";
    EXPECT_EQ(get_min_active_clock(), c.want);
    EXPECT_EQ(global_clock_check_tid, 5000u) << "no block below the next id holds a commit";
    g_global -= 5;
  }
  close_txlog_system();
}

// A request is answered to its sender with this node's clock (1 when none)
// and the request's number; a notice advances the check id.
TEST_F(TClock, RequestsAreAnsweredAndNoticesApplied) {
  for (uint64_t own : {uint64_t{0}, uint64_t{0x900000000ull}}) {
    g_sent.clear();
    g_own = own;
    MsgTClockReq q;
    std::memset(&q, 0, sizeof q);
    uint16_t src = 3;
    std::memcpy(q.head + 6, &src, 2);
    q.check_no = 17;
    on_trans_clock_request(&q);
    ASSERT_EQ(g_sent.size(), 1u);
    const Sent &s = g_sent[0];
    EXPECT_EQ(s.node, 3);
    EXPECT_EQ(s.type, MSG_TCLOCK_RES);
    EXPECT_EQ(s.len, 40);
    MsgTClockRes r;
    std::memcpy(&r, s.bytes.data(), sizeof r);
    EXPECT_EQ(r.clock, own ? own : 1u);
    EXPECT_EQ(r.check_no, 17);
  }
  init_txlog_system();
  g_ctl_var.TRANS_ID = 3000;
  global_clock_check_tid = 500;
  MsgTClockNot n;
  std::memset(&n, 0, sizeof n);
  n.clock = 0x100000000ull;
  on_trans_clock_notify(&n);
  EXPECT_EQ(global_clock_check_tid, 3000u);
  close_txlog_system();
}

}  // namespace
