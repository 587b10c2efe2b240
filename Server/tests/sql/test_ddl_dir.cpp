// SHOW DIR's node rules in a cluster set-up: which node numbers fail (and
// that they fail before any byte of the result), which list this node, and
// that ON ALL NODE lists this node alone only while no other node lives.
#include <gtest/gtest.h>

#include <string>

#include "../storage/test_mount_fixture.h"
#include "frame/node_id.h"
#include "frame/session_state.h"
#include "parser/gram_objects.h"
#include "sql/ddl_dir.h"

namespace ddl_dir_test {

std::string g_sent;
void cap_send(SessionState *, const void *d, int n) { g_sent.append(static_cast<const char *>(d), static_cast<size_t>(n)); }
void cap_flush(SessionState *) {}
const DBCOps kCapture = {cap_send, cap_flush};

// Node 1 (this one) and 3 alive, node 2 described but dead, outside a
// database (no privilege check).
class ShowDirNodes : public StoreDir {
 protected:
  CluNode nodes_[3] = {};
  CluNode *saved_nodes_ = nullptr;
  int saved_num_ = 0, saved_max_ = 0, saved_db_ = 0;
  SessionState *saved_conn_ = nullptr;
  SessionState sess_{};

  void SetUp() override {
    StoreDir::SetUp();
    for (int i = 0; i < 3; i++) {
      nodes_[i].node_id = i + 1;
      nodes_[i].state = i == 1 ? NODE_DEAD : NODE_ALIVE;
    }
    saved_nodes_ = clu_nodes;
    saved_num_ = clu_node_num;
    saved_max_ = max_node_num;
    clu_nodes = nodes_;
    clu_node_num = max_node_num = 3;
    Thd *t = curr_thd();
    saved_conn_ = t->conn;
    saved_db_ = t->db_id;
    sess_.ops = &kCapture;
    sess_.proto_ver = 303;
    t->conn = &sess_;
    t->db_id = 0;
    g_sent.clear();
  }
  void TearDown() override {
    Thd *t = curr_thd();
    t->conn = saved_conn_;
    t->db_id = saved_db_;
    clu_nodes = saved_nodes_;
    clu_node_num = saved_num_;
    max_node_num = saved_max_;
    StoreDir::TearDown();
  }

  // The error SHOW DIR '/' ON NODE node raises (0 for none); *rows the 'R'
  // rows it sent.
  int show(int node, int *rows) {
    g_sent.clear();
    DirStmt s{};
    s.tag = T_ShowDirStmt;
    s.node = node;
    s.path = const_cast<char *>("/");
    int err = raised([&] { ddl_show_dir(&s); });
    *rows = count_rows();
    return err;
  }

  // The rows after a five-column header of protocol 303; -1 when the bytes
  // do not parse.
  static int count_rows() {
    size_t pos = 0;
    auto u = [&](int n) {
      uint32_t v = 0;
      for (int i = 0; i < n && pos < g_sent.size(); i++) v = v << 8 | static_cast<uint8_t>(g_sent[pos++]);
      return v;
    };
    if (g_sent.empty()) return 0;
    if (g_sent[pos++] != 'A' || u(4) != 5) return -1;
    for (int c = 0; c < 5; c++) {
      pos += 4;  // two empty names
      pos += u(2);
      pos += 2 + 12;  // an empty name, type, modifier and flags
    }
    int rows = 0;
    while (pos < g_sent.size()) {
      if (g_sent[pos++] != 'R') return -1;
      for (int v = 0; v < 5; v++) pos += u(4);
      rows++;
    }
    return pos == g_sent.size() ? rows : -1;
  }
};

TEST_F(ShowDirNodes, NumbersThatFailSendNothing) {
  struct Case {
    int node, err;
  } const cases[] = {
      {300, ERR_CLU_NOT_EXIST_NODE}, {4, ERR_CLU_NOT_EXIST_NODE}, {2, ERR_NODE_FAILED},
      {3, ERR_NO_SUPPORT},  // alive, but reached only by the remote calls
      {-1, ERR_NO_SUPPORT}, // every live node: node 3 would be left out
  };
  for (const Case &c : cases) {
    int rows = 0;
    EXPECT_EQ(show(c.node, &rows), c.err) << c.node;
    EXPECT_TRUE(g_sent.empty()) << c.node;
  }
}

TEST_F(ShowDirNodes, ThisNodeListsItsMounts) {
  for (int node : {0, 1, -5}) {
    int rows = 0;
    EXPECT_EQ(show(node, &rows), 0) << node;
    EXPECT_EQ(g_sent.substr(0, 5), std::string("A\0\0\0\5", 5)) << node;
    EXPECT_EQ(rows, STD_MOUNT_NUM) << node;
  }
  // With no other node alive, every live node is this one.
  nodes_[2].state = NODE_DEAD;
  int rows = 0;
  EXPECT_EQ(show(-1, &rows), 0);
  EXPECT_EQ(rows, STD_MOUNT_NUM);
}

}  // namespace ddl_dir_test
