// ALTER CONNECT POLICY's own checks, which come before any rule changes
// (bad ranges and empty names 1039, every database only from SYSTEM 188,
// node numbers 1274 and 1125), and what it changes on this node: DROP ALL
// without a kind empties both lists.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/thd.h"
#include "net/trust.h"
#include "parser/gram_users.h"

namespace trust_policy_test {

uint32_t ip4(unsigned a, unsigned b, unsigned c, unsigned d) { return a << 24 | b << 16 | c << 8 | d; }

class ConnPolicy : public ::testing::Test {
 protected:
  void SetUp() override {
    init_mem_mgr();
    char t[] = "/tmp/zp_cpol_XXXXXX";
    ASSERT_NE(mkdtemp(t), nullptr);
    dir_ = t;
    const std::string path = dir_ + "/trust.ini";
    std::ofstream(path, std::ios::binary) << " trust everydb everyone from anywhere\r\n"
                                              " untrust everydb u1 from 10.0.0.1 to 10.0.0.9\r\n";
    ASSERT_EQ(load_trust_file(path.c_str()), 0);
    Thd *thd = curr_thd();
    saved_db_ = thd->db_id;
    saved_user_ = thd->user_id;
    thd->db_id = 1;
    thd->user_id = -1;  // the system: every privilege
    saved_max_nodes_ = max_node_num;
  }
  void TearDown() override {
    max_node_num = saved_max_nodes_;
    curr_thd()->db_id = saved_db_;
    curr_thd()->user_id = saved_user_;
    clear_trust_rules();
    std::string cmd = "rm -rf '" + dir_ + "'";
    (void)!std::system(cmd.c_str());
  }
  static ConnectPolicyStmt stmt(int action, int kind, const char *user, const char *db, const char *from,
                                const char *to, bool all, int node) {
    ConnectPolicyStmt s{};
    s.tag = T_ConnectPolicyStmt;
    s.action = action;
    s.rule_kind = kind;
    s.user = const_cast<char *>(user);
    s.database = const_cast<char *>(db);
    s.addr_from = const_cast<char *>(from);
    s.addr_to = const_cast<char *>(to);
    s.drop_all = all;
    s.node = node;
    return s;
  }
  // The error number the statement raises, 0 when it runs.
  static int error_of(ConnectPolicyStmt s) {
    try {
      ddl_alter_connect_policy(&s);
    } catch (ZPEx &) {
      return curr_thd()->err_no;
    }
    return 0;
  }
  std::string dir_;
  int saved_db_ = 0, saved_user_ = 0, saved_max_nodes_ = 1;
};

TEST_F(ConnPolicy, RefusedBeforeAnyChange) {
  struct {
    ConnectPolicyStmt s;
    int db;
    int max_nodes;
    int err;
    const char *what;
  } cases[] = {
      {stmt(1, 1, "u2", "everydb", "10.0.0.9", "10.0.0.1", false, 0), 1, 1, 1039, "a reversed range"},
      {stmt(1, 1, "u2", "everydb", "10.0.0.256", nullptr, false, 0), 1, 1, 1039, "a part above 255"},
      {stmt(1, 1, "", "everydb", "10.0.0.1", nullptr, false, 0), 1, 1, 1039, "an empty user"},
      {stmt(2, 3, nullptr, "", nullptr, nullptr, true, 0), 1, 1, 1039, "an empty database"},
      {stmt(1, 2, "u2", "everydb", "10.0.0.1", nullptr, false, 0), 2, 1, 188, "every database, not from SYSTEM"},
      {stmt(2, 3, nullptr, nullptr, nullptr, nullptr, true, 0), 2, 1, 188, "DROP ALL, not from SYSTEM"},
      {stmt(1, 2, "u2", "everydb", "10.0.0.1", nullptr, false, 2), 1, 1, 1274, "node 2 of a single node"},
      {stmt(1, 2, "u2", "everydb", "10.0.0.1", nullptr, false, 3), 1, 3, 1125, "node 3 not alive"},
  };
  for (auto &c : cases) {
    curr_thd()->db_id = c.db;
    max_node_num = c.max_nodes;
    EXPECT_EQ(error_of(c.s), c.err) << c.what;
    EXPECT_EQ(check_trust("db1", "u1", ip4(10, 0, 0, 5)), 0) << c.what << ": the untrust rule went";
    EXPECT_EQ(check_trust("db1", "u2", ip4(10, 0, 0, 1)), 1) << c.what << ": a rule was added";
  }
}

TEST_F(ConnPolicy, ChangesThisNode) {
  // ON NODE 1 and ON ALL NODE are this node alone.
  EXPECT_EQ(error_of(stmt(1, 2, "u2", "everydb", "10.0.0.1", nullptr, false, 1)), 0);
  EXPECT_EQ(check_trust("db1", "u2", ip4(10, 0, 0, 1)), 0);
  EXPECT_EQ(error_of(stmt(2, 2, "u2", "everydb", "10.0.0.1", nullptr, false, -1)), 0);
  EXPECT_EQ(check_trust("db1", "u2", ip4(10, 0, 0, 1)), 1);
  // DROP ALL without a kind: neither list keeps a rule, so only the local
  // administrator to SYSTEM gets in.
  EXPECT_EQ(error_of(stmt(2, 3, nullptr, nullptr, nullptr, nullptr, true, 0)), 0);
  EXPECT_EQ(check_trust("db1", "u3", ip4(10, 0, 0, 20)), 0);
  ASSERT_EQ(load_trust_file((dir_ + "/trust.ini").c_str()), 0);  // the saved file agrees
  EXPECT_EQ(check_trust("db1", "u3", ip4(10, 0, 0, 20)), 0);
}

}  // namespace trust_policy_test
