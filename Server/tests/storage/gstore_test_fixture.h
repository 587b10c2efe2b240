// Fixtures of the gstore tests.
//  - GStoreSpaces: the global and local system spaces and one data space
//    made in a temporary directory, the gstore manager formatted as for a new
//    database, the lock table and a transaction for the calling thread.
//  - GStoreNodes: the gstore cache over a fake table of four storage nodes
//    (node 1 also master and this node), restored after each case.
//  - FakeNodeTable: a fake cluster node table put in place for a case and
//    the table before it put back.
//  - set_gstore_copies: the copies of a gstore record from (node, store, state).
#pragma once

#include <array>
#include <initializer_list>

#include "frame/node_id.h"
#include "frame/thd.h"
#include "storage/gstore.h"
#include "storage/gstore_ctl.h"
#include "storage/store.h"
#include "test_mount_fixture.h"
#include "test_tablespace_fixture.h"
#include "txn/lock.h"
#include "txn/transctl.h"

// N live nodes numbered from 1 with the given roles (node 1 also gets
// first_roles) made the cluster's node table by install(); restore() puts the
// table found at install() back.
template <int N>
struct FakeNodeTable {
  void install(uint32_t roles, uint32_t first_roles = 0) {
    saved_nodes_ = clu_nodes;
    saved_num_ = clu_node_num;
    for (int i = 0; i < N; i++) {
      nodes[i] = CluNode{};
      nodes[i].node_id = i + 1;
      nodes[i].flags = roles;
      nodes[i].state = NODE_ALIVE;
    }
    nodes[0].flags |= first_roles;
    clu_nodes = nodes;
    clu_node_num = N;
  }
  void restore() {
    clu_nodes = saved_nodes_;
    clu_node_num = saved_num_;
  }
  CluNode nodes[N];

 private:
  CluNode *saved_nodes_ = nullptr;
  int saved_num_ = 1;
};

// Sets r's copies, in order, from (node, store, state) and its copy count.
inline void set_gstore_copies(GStore &r, std::initializer_list<std::array<uint32_t, 3>> copies) {
  int i = 0;
  for (auto &c : copies) {
    r.node_id[i] = static_cast<uint16_t>(c[0]);
    r.store_no[i] = c[1];
    r.set_store_sta(i, static_cast<int>(c[2]));
    i++;
  }
  r.set_store_num(i);
}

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
    TFile data{"/DATA/DATA1.DBF", -1, data_mib_ * kMiB, kMiB};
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

  int64_t data_mib_ = 16;  // size of the data space's file
};

class GStoreNodes : public StoreDir {
 protected:
  void SetUp() override {
    with_mounts_ = false;
    StoreDir::SetUp();
    gstore_cache_reset();
    gstore_cache_init();
    table_.install(NODE_ROLE_S, NODE_ROLE_M);
    masters[0] = {1, 0};
    my_node_id = 1;
  }
  void TearDown() override {
    table_.restore();
    masters[0] = {1, 0};
    my_node_id = 1;
    gstore_cache_reset();
    StoreDir::TearDown();
  }
  FakeNodeTable<4> table_;
  CluNode (&nodes_)[4] = table_.nodes;
};
