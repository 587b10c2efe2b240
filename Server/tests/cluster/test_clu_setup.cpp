// Cluster set-up at boot: without cluster.ini the process is a single node
// (node 1, its own master, the only storage node, alive with roles M, S, Q, W).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "cluster/clu_setup.h"
#include "frame/node_id.h"
#include "frame/sysvars.h"

namespace clu_setup_test {

// Every test gets a scratch tree of its own whose bin directory plays the program directory. No
// SETUP directory lies beside it until a test makes one, so by default the file is missing.
class CluSetupTest : public ::testing::Test {
 protected:
  std::string root;
  void SetUp() override {
    char tmpl[] = "/tmp/zp_clu_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
    // The set-up path runs through "bin/..", which the system resolves only when bin exists, so
    // the directory has to be real even though it stays empty.
    ASSERT_EQ(mkdir((root + "/bin").c_str(), 0700), 0);
  }
  void TearDown() override { std::system(("rm -rf '" + root + "'").c_str()); }
};

TEST_F(CluSetupTest, PathLiesInSetupBesideTheProgramDirectory) {
  EXPECT_STREQ(cluster_setup_path("/opt/zept/bin"), "/opt/zept/bin/../SETUP/cluster.ini");
  EXPECT_STREQ(cluster_setup_path(nullptr), "../SETUP/cluster.ini");
  EXPECT_STREQ(cluster_setup_path(""), "../SETUP/cluster.ini");
}

TEST_F(CluSetupTest, MissingFileSetsUpOneNode) {
  // Spoil the set-up first so that every value is seen to be set.
  my_node_id = 0;
  masters[0] = {0, 0};
  mirror_nid = 7;
  master_grp_num = 0;
  clu_node_num = 0;
  stosrv_num = 0;
  // 300 does not fit in one byte, so the node's lpu shows the reduction modulo 256: 300 - 256 =
  // 44.
  max_parallel = 300;
  load_cluster_setups((root + "/bin").c_str());
  EXPECT_EQ(my_node_id, 1);
  EXPECT_EQ(max_node_num, 1);
  EXPECT_EQ(clu_node_num, 1);
  EXPECT_EQ(master_grp_num, 1);
  EXPECT_EQ(masters[0].master, 1);
  EXPECT_EQ(masters[0].mirror_master, 0);
  EXPECT_EQ(mirror_nid, 0);
  ASSERT_EQ(stosrv_num, 1);
  EXPECT_EQ(stosrvs[0], 1);
  EXPECT_EQ(stosrv_rnum, 1);
  EXPECT_EQ(sto_zones_num, 1);
  const CluNode *n = clu_node(1);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->state, NODE_ALIVE);
  EXPECT_EQ(n->flags, NODE_ROLE_M | NODE_ROLE_S | NODE_ROLE_Q | NODE_ROLE_W);
  EXPECT_EQ(n->lpu, 300 % 256);
  EXPECT_GT(n->boot_time, 0);
  EXPECT_TRUE(clu_node_alive(1));
  EXPECT_TRUE(clu_node_has_role(1, NODE_ROLE_M | NODE_ROLE_S));
  EXPECT_FALSE(clu_node_master_out(1));
  // The ids beside the only node and a negative one must answer null and not alive.
  for (int other : {0, 2, -1}) {
    EXPECT_EQ(clu_node(other), nullptr);
    EXPECT_FALSE(clu_node_alive(other));
  }
}

TEST_F(CluSetupTest, PresentFileOfUnsupportedSetupStopsWithStatus3) {
  ASSERT_EQ(mkdir((root + "/SETUP").c_str(), 0700), 0);
  FILE *f = std::fopen((root + "/SETUP/cluster.ini").c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("MAX_NODES=3\n", f);
  std::fclose(f);
  std::string dir = root + "/bin";
  // The call runs in a child process, so its exit leaves this process running to remove the tree.
  // The empty pattern accepts whatever is printed to standard error.
  EXPECT_EXIT(load_cluster_setups(dir.c_str()), ::testing::ExitedWithCode(3), "");
}

}  // namespace clu_setup_test
