// Fixtures of the gstore tests.
//  - GStoreSpaces: the global and local system spaces and one data space
//    made in a temporary directory, the gstore manager formatted as for a new
//    database, the lock table and a transaction for the calling thread.
//  - GStoreNodes: the gstore cache over a fake table of four storage nodes
//    (node 1 also master and this node), restored after each case.
#pragma once

#include "frame/node_id.h"
#include "frame/thd.h"
#include "storage/gstore.h"
#include "storage/gstore_ctl.h"
#include "storage/store.h"
#include "test_mount_fixture.h"
#include "test_tablespace_fixture.h"
#include "txn/lock.h"
#include "txn/transctl.h"

class GStoreSpaces : public SpaceEnv {
 protected:
  void SetUp() override {
    SpaceEnv::SetUp();
    if (HasFatalFailure()) return;
    TFile gsys{"/CATA/GSYS1.SYS", -1, 8 * kMiB, kMiB};
    set_space_id_gen(1);
    create_tablespace("GSYS1", &gsys, 1, SPACE_GSYS);
    TFile lsys{"/CATA/LSYS1.SYS", -1, 8 * kMiB, 8 * kMiB};
    set_space_id_gen(LSYS_SPACE_ID);
    create_tablespace("LSYS1", &lsys, 1, SPACE_LSYS);
    TFile data{"/DATA/DATA1.DBF", -1, 16 * kMiB, kMiB};
    create_tablespace("DATA1", &data, 1, SPACE_DATA);
    init_stores();
    gstore_cache_reset();
    init_gstore_mgr();
    sys_init_gstores();
    if (!lock_table) {
      init_spins();
      init_lock_mgr(8192);
    }
    Thd *t = curr_thd();
    if (!t->curr_trans) thd_take_trans(t);
  }
  void TearDown() override {
    free_trans_locks(curr_thd()->curr_trans);
    gstore_cache_reset();
    SpaceEnv::TearDown();
  }
};

class GStoreNodes : public StoreDir {
 protected:
  void SetUp() override {
    with_mounts_ = false;
    StoreDir::SetUp();
    gstore_cache_reset();
    gstore_cache_init();
    saved_nodes_ = clu_nodes;
    saved_num_ = clu_node_num;
    for (int i = 0; i < 4; i++) {
      nodes_[i] = CluNode{};
      nodes_[i].node_id = i + 1;
      nodes_[i].flags = NODE_ROLE_S;
      nodes_[i].state = NODE_ALIVE;
    }
    nodes_[0].flags |= NODE_ROLE_M;
    clu_nodes = nodes_;
    clu_node_num = 4;
    masters[0] = {1, 0};
    my_node_id = 1;
  }
  void TearDown() override {
    clu_nodes = saved_nodes_;
    clu_node_num = saved_num_;
    masters[0] = {1, 0};
    my_node_id = 1;
    gstore_cache_reset();
    StoreDir::TearDown();
  }
  CluNode nodes_[4];
  CluNode *saved_nodes_ = nullptr;
  int saved_num_ = 1;
};
