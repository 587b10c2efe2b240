// SET of the system variables and the server parameters: the value checks,
// the setup-change messages sent to the other nodes and applied on receipt,
// and who may set what.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../catalog/test_cscan_fixture.h"
#include "catalog/auth_iface.h"
#include "catalog/dbreg.h"
#include "frame/error.h"
#include "frame/node_id.h"
#include "frame/session_state.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "parser/gram_session.h"
#include "security/auths.h"
#include "security/users.h"
#include "sql/dispatch.h"
#include "sql/exec_insert.h"
#include "sql/sysvar_set.h"
#include "storage/tablespace.h"
#include "txn/glock_msg_iface.h"

namespace sysvar_set_test {

// The error number f raises, 0 when none.
template <class F>
int error_of(F f) {
  try {
    f();
  } catch (const ZPEx &e) {
    return e.number;
  }
  return 0;
}

// Keeps the server-wide variables and the parameter SET changes here, and
// restores them after each case.
class SysVarState : public testing::Test {
 protected:
  void SetUp() override {
    std::memcpy(saved_errno_, g_ex_errno_tab, sizeof saved_errno_);
    clear_err_muted();
    saved_debug_ = g_debug_print;
    saved_trace_ = g_trace_print;
    saved_fault_ = cluster_fault_level;
    saved_maint_ = g_sys_maint_mode;
    saved_cursors_ = max_cursor_num;
    saved_timeout_ = msg_timeout;
  }
  void TearDown() override {
    std::memcpy(g_ex_errno_tab, saved_errno_, sizeof saved_errno_);
    g_debug_print = saved_debug_;
    g_trace_print = saved_trace_;
    cluster_fault_level = saved_fault_;
    g_sys_maint_mode = saved_maint_;
    max_cursor_num = saved_cursors_;
    msg_timeout = saved_timeout_;
  }

 private:
  uint8_t saved_errno_[160];
  bool saved_debug_, saved_maint_;
  uint64_t saved_trace_;
  int saved_fault_, saved_cursors_, saved_timeout_;
};

using SysVarValues = SysVarState;

TEST_F(SysVarValues, ChecksAndStores) {
  // expect: the value stored (as the variable reads), or the error number.
  struct Case {
    VarToken token;
    const char *value;
    int error;
    int64_t expect;
  } cases[] = {
      {VAR_TRACE_PRINT, "6", 0, 7},
      {VAR_TRACE_PRINT, "0", 0, 1},
      {VAR_TRACE_PRINT, "-4", 0, -3},
      {VAR_TRACE_PRINT, "  12x", 0, 13},
      {VAR_TRACE_PRINT, "abc", 0, 1},
      {VAR_TRACE_PRINT, "", 0, 1},
      {VAR_CLUSTER_FAULT_LEVEL, "", 0, 0},
      {VAR_CLUSTER_FAULT_LEVEL, "3", 0, 3},
      {VAR_CLUSTER_FAULT_LEVEL, "-1", 560, 0},
      {VAR_CLUSTER_FAULT_LEVEL, "1a", 560, 0},
      {VAR_CLUSTER_FAULT_LEVEL, " 1", 560, 0},
      {VAR_CLUSTER_FAULT_LEVEL, "99999999999", 560, 0},
      {VAR_MAINTENANCE_MODE, "on", 0, 1},
      {VAR_MAINTENANCE_MODE, "False", 0, 0},
      {VAR_MAINTENANCE_MODE, "tRuE", 0, 1},
      {VAR_MAINTENANCE_MODE, "yes", 559, 0},
      {VAR_MAINTENANCE_MODE, "1", 559, 0},
      {VAR_MAINTENANCE_MODE, "", 559, 0},
      {VAR_MAINTENANCE_MODE, "ONN", 559, 0},
      {VAR_DEBUG_PRINT, "ON", 0, 1},
      {VAR_DEBUG_PRINT, "off", 0, 0},
      {VAR_DEBUG_PRINT, "O", 559, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(sys_var_entry(c.token)->name) + " '" + c.value + "'");
    // A refused value leaves the variable as it was: start from a marker.
    g_trace_print = 0x100;
    cluster_fault_level = 77;
    g_sys_maint_mode = false;
    g_debug_print = false;
    EXPECT_EQ(error_of([&] { set_sys_var(c.token, c.value, 0); }), c.error);
    int64_t now = 0;
    switch (c.token) {
      case VAR_TRACE_PRINT: now = static_cast<int64_t>(g_trace_print); break;
      case VAR_CLUSTER_FAULT_LEVEL: now = cluster_fault_level; break;
      case VAR_MAINTENANCE_MODE: now = g_sys_maint_mode; break;
      default: now = g_debug_print; break;
    }
    if (c.error != 0) {
      EXPECT_EQ(now, c.token == VAR_CLUSTER_FAULT_LEVEL ? 77 : 0);
    } else {
      EXPECT_EQ(now, c.expect);
    }
  }
}

TEST_F(SysVarValues, ExcludedErrorNumbers) {
  set_sys_var(VAR_EXCLUDE_ERRNO, "12a", 0);
  set_sys_var(VAR_EXCLUDE_ERRNO, " 1279", 0);
  set_sys_var(VAR_EXCLUDE_ERRNO, "13", 0);
  EXPECT_TRUE(err_is_muted(12));
  EXPECT_TRUE(err_is_muted(1279));
  set_sys_var(VAR_EXCLUDE_ERRNO, "-13", 0);
  EXPECT_FALSE(err_is_muted(13));
  EXPECT_TRUE(err_is_muted(12)) << "un-muting 13 keeps 12 of the same byte";
  // Out of range: refused, the list unchanged.
  for (const char *v : {"1280", "-1280", "1287", "99999999999999999999"}) {
    EXPECT_EQ(error_of([&] { set_sys_var(VAR_EXCLUDE_ERRNO, v, 0); }), 380) << v;
    EXPECT_TRUE(err_is_muted(12)) << v;
  }
  // No number at all clears the whole list.
  for (const char *v : {"-", "abc", "0", ""}) {
    set_sys_var(VAR_EXCLUDE_ERRNO, "12", 0);
    set_sys_var(VAR_EXCLUDE_ERRNO, "1279", 0);
    set_sys_var(VAR_EXCLUDE_ERRNO, v, 0);
    EXPECT_FALSE(err_is_muted(12)) << v;
    EXPECT_FALSE(err_is_muted(1279)) << v;
  }
}

// A three-node set-up (this node 1, node 2 alive, node 3 dead) and a
// transport that records what is posted.
class SetupBroadcast : public SysVarState {
 protected:
  struct Sent {
    int node;
    std::vector<char> msg;
  };
  static inline std::vector<Sent> *sent_ = nullptr;

  static MsgBuff *rec_alloc() { return alloc_udp_lbuff(0); }
  static void rec_post(int node, MsgBuff *b) {
    const char *m = msg_of(b);
    sent_->push_back({node, std::vector<char>(m, m + msg_len(m))});
    free_udp_buff(b);
  }

  void SetUp() override {
    SysVarState::SetUp();
    saved_calls_ = setup_msg_calls;
    setup_msg_calls = {rec_alloc, rec_post};
    sent_ = &sent;
    saved_nodes_ = clu_nodes;
    saved_num_ = clu_node_num;
    saved_me_ = my_node_id;
    for (int i = 0; i < 3; i++) {
      nodes_[i] = CluNode{};
      nodes_[i].node_id = i + 1;
      nodes_[i].state = i == 2 ? NODE_DEAD : NODE_ALIVE;
    }
    clu_nodes = nodes_;
    clu_node_num = 3;
    my_node_id = 1;
  }
  void TearDown() override {
    clu_nodes = saved_nodes_;
    clu_node_num = saved_num_;
    my_node_id = saved_me_;
    setup_msg_calls = saved_calls_;
    sent_ = nullptr;
    SysVarState::TearDown();
  }
  template <class T>
  static T at(const Sent &s, size_t off) {
    T v;
    std::memcpy(&v, s.msg.data() + off, sizeof v);
    return v;
  }
  void nodes_alive(bool alive) { nodes_[1].state = alive ? NODE_ALIVE : NODE_DEAD; }
  std::vector<Sent> sent;

 private:
  CluNode nodes_[3];
  SetupMsgCalls saved_calls_{};
  CluNode *saved_nodes_ = nullptr;
  int saved_num_ = 0, saved_me_ = 0;
};

TEST_F(SetupBroadcast, SystemVariablesReachTheAliveOthers) {
  set_sys_var(VAR_DEBUG_PRINT, "ON", -1);
  ASSERT_EQ(sent.size(), 1u) << "node 1 is this one, node 3 is dead";
  EXPECT_EQ(sent[0].node, 2);
  ASSERT_EQ(sent[0].msg.size(), 96u);
  EXPECT_EQ(at<uint8_t>(sent[0], 2), 23);
  EXPECT_EQ(at<int32_t>(sent[0], 24), 20);
  EXPECT_EQ(at<uint8_t>(sent[0], 32), 1);
  EXPECT_TRUE(g_debug_print);

  sent.clear();
  set_sys_var(VAR_TRACE_PRINT, "-4", 2);
  set_sys_var(VAR_EXCLUDE_ERRNO, "-12", 2);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(at<int32_t>(sent[0], 24), 23);
  EXPECT_EQ(at<int64_t>(sent[0], 32), -3);
  EXPECT_EQ(at<int32_t>(sent[1], 24), 22);
  EXPECT_EQ(at<int32_t>(sent[1], 32), -12);

  // No node clause target, a dead node, a node that does not exist, this
  // node: nothing is sent, and no error for the missing node.
  sent.clear();
  for (int target : {0, 3, 9, 1}) set_sys_var(VAR_DEBUG_PRINT, "OFF", target);
  EXPECT_TRUE(sent.empty());
  EXPECT_FALSE(g_debug_print);
  // Maintenance mode and the fault level stay on this node.
  set_sys_var(VAR_MAINTENANCE_MODE, "ON", -1);
  set_sys_var(VAR_CLUSTER_FAULT_LEVEL, "0", -1);
  EXPECT_TRUE(sent.empty());
}

TEST_F(SetupBroadcast, ParametersByNode) {
  // Another node named: sent there with the texts, this node unchanged and
  // the value not checked here.
  max_cursor_num = 100;
  set_server_param("max_cursor_num", "50", 2);
  set_server_param("max_cursor_num", "-7", 2);
  EXPECT_EQ(max_cursor_num, 100);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].node, 2);
  EXPECT_EQ(at<int32_t>(sent[0], 24), 0);
  static const char payload[] = "max_cursor_num\0" "50\0";
  EXPECT_EQ(std::memcmp(sent[0].msg.data() + 32, payload, sizeof payload), 0);
  EXPECT_EQ(sent[0].msg[32 + sizeof payload], 0) << "the rest of the payload is zero";

  // Every node: changed here, sent to node 2 only.
  sent.clear();
  set_server_param("max_cursor_num", "60", -1);
  EXPECT_EQ(max_cursor_num, 60);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].node, 2);

  // A bad value for every node is refused here before anything is sent.
  sent.clear();
  EXPECT_EQ(error_of([] { set_server_param("max_cursor_num", "-7", -1); }), 1288);
  EXPECT_TRUE(sent.empty());

  // Nodes that do not exist: above the highest number, or an empty slot.
  struct Case {
    int node;
    int error;
  } bad[] = {{4, 1274}, {2, 1274}};
  clu_nodes[1].node_id = 0;  // empty slot 2
  for (const Case &c : bad) {
    EXPECT_EQ(error_of([&] { set_server_param("max_cursor_num", "70", c.node); }), c.error) << c.node;
    EXPECT_EQ(curr_thd()->err_msg, "集群节点" + std::to_string(c.node) + "不存在");
  }
  EXPECT_EQ(max_cursor_num, 60);
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(error_of([] { set_server_param("no_such_param", "1", 0); }), 68);
}

// A change whose texts do not fit the 64-byte payload is refused (380)
// before this node changes when another node is to get it; alone, it is
// applied here.
TEST_F(SetupBroadcast, TooLongForTheMessage) {
  std::string value(60, '1');
  max_cursor_num = 100;
  EXPECT_EQ(error_of([&] { set_server_param("max_cursor_num", value.c_str(), -1); }), 380);
  EXPECT_EQ(max_cursor_num, 100);
  EXPECT_TRUE(sent.empty());
  std::string fits = std::string(45, '0') + "42";  // 14 + 1 + 47 + 1 = 63 bytes
  set_server_param("max_cursor_num", fits.c_str(), -1);
  EXPECT_EQ(max_cursor_num, 42);
  ASSERT_EQ(sent.size(), 1u);
  nodes_alive(false);
  std::string long_ok = std::string(60, '0') + "43";
  set_server_param("max_cursor_num", long_ok.c_str(), -1);
  EXPECT_EQ(max_cursor_num, 43);
  EXPECT_EQ(sent.size(), 1u);
}

TEST_F(SetupBroadcast, Receiving) {
  auto msg = [](int32_t code, const void *payload, size_t n) {
    MsgSetup m{};
    m.code = code;
    std::memcpy(m.val.bytes, payload, n);
    return m;
  };
  int64_t six = 6;
  MsgSetup m = msg(23, &six, sizeof six);
  on_msg_setup(&m);
  EXPECT_EQ(static_cast<int64_t>(g_trace_print), 6) << "stored as received, without OR 1";

  set_err_muted(12, true);
  set_err_muted(13, true);
  int32_t minus12 = -12;
  m = msg(22, &minus12, sizeof minus12);
  on_msg_setup(&m);
  EXPECT_FALSE(err_is_muted(12));
  EXPECT_TRUE(err_is_muted(13));
  int32_t zero = 0;
  m = msg(22, &zero, sizeof zero);
  on_msg_setup(&m);
  EXPECT_FALSE(err_is_muted(13));

  uint8_t on = 1;
  m = msg(20, &on, 1);
  on_msg_setup(&m);
  EXPECT_TRUE(g_debug_print);
  int32_t timeout = 250;
  m = msg(30, &timeout, sizeof timeout);
  on_msg_setup(&m);
  EXPECT_EQ(msg_timeout, 250);

  static const char param[] = "MAX_CURSOR_NUM\0" "33";
  m = msg(0, param, sizeof param);
  on_msg_setup(&m);
  EXPECT_EQ(max_cursor_num, 33);
  static const char bad[] = "max_cursor_num\0" "-1";
  m = msg(0, bad, sizeof bad);
  EXPECT_EQ(error_of([&] { on_msg_setup(&m); }), 1288);
  EXPECT_EQ(max_cursor_num, 33);
  // A payload without its terminating zero bytes is not read beyond its end.
  m = msg(0, std::string(64, 'a').data(), 64);
  EXPECT_EQ(error_of([&] { on_msg_setup(&m); }), 0);
  EXPECT_TRUE(sent.empty()) << "nothing is passed on";
}

// Who may SET: a system variable only the administrator (user 1); a
// parameter also a session whose current user holds DB_ADMIN's whole mask.
class SetVarPrivilege : public cscan_test::CataEnv {
 protected:
  static constexpr int kDb = 2;
  void SetUp() override {
    CataEnv::SetUp();
    if (HasFatalFailure()) return;
    cache_remove_all_auths(kDb);
    TransCtl *b = begin();
    char cs[] = "UTF8.UTF8_GENERAL_CI";
    reg_database(kDb, "DB2", -1, cs, "DEFAULT", "", -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, false, true, true, 0,
                 0);
    init_sys_auths(kDb, "ADM2");
    // U101 a plain user, U102 a member of DB_ADMIN.
    for (int id : {101, 102}) insert_user_row(kDb, id, ("U" + std::to_string(id)).c_str(), false, nullptr);
    Table *rm = tab("SYS_ROLE_MEMBERS");
    Record *m = record(rm);
    set_field_i4(m, rm, "DB_ID", kDb);
    set_field_i4(m, rm, "USER_ID", 102);
    set_field_i4(m, rm, "ROLE_ID", ROLE_ID_DB_ADMIN);
    insert_table_row(rm, m, 0);
    commit(b);
    b_ = begin();
    load_sys_auths(kDb);
    std::memset(&dbc_, 0, sizeof dbc_);
    dbc_.db_id = kDb;
    Thd *t = curr_thd();
    saved_conn_ = t->conn;
    saved_db_ = t->db_id;
    saved_user_ = t->user_id;
    saved_debug_ = g_debug_print;
    saved_cursors_ = max_cursor_num;
    t->conn = &dbc_;
    t->db_id = kDb;
  }
  void TearDown() override {
    Thd *t = curr_thd();
    t->conn = saved_conn_;
    t->db_id = saved_db_;
    t->user_id = saved_user_;
    g_debug_print = saved_debug_;
    max_cursor_num = saved_cursors_;
    cache_remove_all_auths(kDb);
    CataEnv::TearDown();
  }
  // SET name TO value ON LOCAL NODE by a session logged in as login whose
  // current user is user; the error number, 0 on success.
  int set_as(int login, int user, const char *name, const char *value) {
    dbc_.login_user_id = login;
    dbc_.user_id = user;
    curr_thd()->user_id = user;
    VariableSetStmt *s = make_var_set(name, value, SET_SCOPE_PLAIN, 0);
    return error_of([&] { set_variable(&dbc_, s); });
  }
  TransCtl *b_ = nullptr;

 private:
  SessionState dbc_;
  SessionState *saved_conn_ = nullptr;
  int32_t saved_db_ = 0, saved_user_ = 0;
  bool saved_debug_ = false;
  int saved_cursors_ = 0;
};

TEST_F(SetVarPrivilege, WhoMaySetWhat) {
  struct Case {
    int login, user;
    int sysvar_error, param_error;
    const char *who;
  } cases[] = {
      {1, 1, 0, 0, "the administrator"},
      {102, 102, 168, 0, "a member of DB_ADMIN"},
      {1, 102, 168, 0, "the administrator logged in, switched to a DB_ADMIN member"},
      {1, 101, 168, 0, "the administrator logged in, switched to a plain user"},
      {101, 101, 168, 168, "a plain user"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.who);
    g_debug_print = false;
    max_cursor_num = 100;
    EXPECT_EQ(set_as(c.login, c.user, "DEBUG_PRINT", "ON"), c.sysvar_error);
    EXPECT_EQ(g_debug_print, c.sysvar_error == 0);
    EXPECT_EQ(set_as(c.login, c.user, "max_cursor_num", "50"), c.param_error);
    EXPECT_EQ(max_cursor_num, c.param_error == 0 ? 50 : 100);
  }
  // The read-only check comes before the privilege: 1289 for anyone;
  // a name that is nothing at all is 68 once the privilege holds.
  EXPECT_EQ(set_as(101, 101, "BUILD_TIME", "x"), 1289);
  EXPECT_EQ(set_as(1, 1, "NO_SUCH_NAME", "x"), 68);
}

}  // namespace sysvar_set_test
