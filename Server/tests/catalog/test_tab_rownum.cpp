// Table row counts: a store's count as the calling transaction sees it, the
// count of a table over its partitions and nodes (service 8 for the stores
// of other nodes), the statistics pair through service 56, and the errors
// of a count that cannot be complete.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_table_fixture.h"
#include "catalog/tab_rownum.h"
#include "catalog/table.h"
#include "frame/node_id.h"
#include "frame/sysvars.h"
#include "storage/gstore.h"
#include "storage/gstore_ctl.h"
#include "storage/gstore_lookup.h"
#include "storage/gstore_ops.h"
#include "storage/heap_txn_calls.h"
#include "storage/rpc_pipe.h"
#include "storage/store.h"
#include "txn/transctl.h"
#include "zp_raised.h"
#include "zp_test_util.h"

namespace tab_rownum_test {

using zp_test::raised;

constexpr int kParts = 3;

// A pipe to node 2 served by this node's own service routine, standing in
// for a second node that holds the stores.
RpcPipe *loopback(int node, int service) { return node == 2 ? rpc_begin(my_node_id, service) : nullptr; }

int g_statis_calls = 0;
RpcServiceFn g_statis = nullptr;
void counting_statis(RpcPipe *p) {
  g_statis_calls++;
  g_statis(p);
}

class TabRownum : public table_test::TableEnv {
 protected:
  // A heap table of kParts one-store partitions, its stores' counts set
  // by the case (and put back at the end).
  Table t{};
  uint32_t gstos[kParts] = {};
  int64_t parti_rows[kParts] = {};
  Store *stores[kParts] = {};
  int32_t saved_rows[kParts] = {};
  uint64_t saved_lsn[kParts] = {};
  CluNode nodes[2] = {};
  CluNode *saved_nodes = nullptr;
  int saved_node_num = 0;
  bool saved_skip = false;
  int saved_retry = 0;

  void SetUp() override {
    TableEnv::SetUp();
    if (HasFatalFailure()) return;
    TransCtl *b = begin();
    for (int i = 0; i < kParts; i++) gstos[i] = create_gstore((1ull << 32) | 0x6000, 1, 0, 0, 0);
    commit(b);
    for (int i = 0; i < kParts; i++) {
      uint16_t node = 0;
      uint32_t sto = 0, split = 0;
      get_major_info(gstos[i], node, sto, split);
      ASSERT_EQ(node, my_node_id);
      stores[i] = get_store(sto);
      ASSERT_NE(stores[i], nullptr);
      saved_rows[i] = stores[i]->row_num;
      saved_lsn[i] = stores[i]->lsn;
    }
    t.db_id = 1;
    t.obj_id = 0x6000;
    t.name = const_cast<char *>("PT");
    t.table_type = TAB_HEAP;
    t.parti_num = kParts;
    t.subparti_num = 1;
    t.gsto_nos = gstos;
    t.parti_rows = parti_rows;
    // Node 2 is alive; no transport reaches it until a case installs one.
    saved_nodes = clu_nodes;
    saved_node_num = clu_node_num;
    for (int i = 0; i < 2; i++) {
      nodes[i].node_id = static_cast<uint16_t>(i + 1);
      nodes[i].state = NODE_ALIVE;
    }
    clu_nodes = nodes;
    clu_node_num = 2;
    saved_skip = seqscan_skip_err;
    saved_retry = major_retry_num;
    trans_ = begin();
  }
  void TearDown() override {
    rpc_remote_begin = nullptr;
    if (g_statis != nullptr) rpc_register_service(RPC_COUNT_STATIS, g_statis);
    g_statis = nullptr;
    seqscan_skip_err = saved_skip;
    major_retry_num = saved_retry;
    for (int i = 0; i < kParts; i++)
      if (stores[i] != nullptr) {
        stores[i]->row_num = saved_rows[i];
        stores[i]->lsn = saved_lsn[i];
      }
    if (trans_ != nullptr) commit(trans_);
    clu_nodes = saved_nodes;
    clu_node_num = saved_node_num;
    TableEnv::TearDown();
  }

  void set_rows(std::vector<int32_t> rows) {
    for (int i = 0; i < kParts; i++) stores[i]->row_num = rows[i];
  }
  // Moves the major copy of partition i's store to node (the local store
  // number kept: the loopback transport finds it here).
  void move_major(int i, uint16_t node) {
    GStore r{};
    ASSERT_TRUE(get_gstore(gstos[i], r));
    r.node_id[r.major_slot()] = node;
    cache_set_gstore(r);
  }
  TransCtl *trans_ = nullptr;
};

TEST_F(TabRownum, OwnCountsAddTheTransactionsChangesUpToItsLevel) {
  TransCtl *c = curr_thd()->curr_trans;
  ASSERT_NE(c, nullptr);
  set_rows({10, 0, 0});
  // A changed-store entry: 5 inserted and 2 deleted at the base level, 4
  // more inserted at savepoint level 1.
  auto *d = static_cast<RowDelta *>(mc_alloc0(&c->trans_mem.head, sizeof(RowDelta)));
  d->store = stores[0];
  level_add(d->ins_by_level, d->ins_slots, 0, 5);
  level_add(d->del_by_level, d->del_slots, 0, 2);
  level_add(d->ins_by_level, d->ins_slots, 1, 4);
  RowDelta *saved = c->row_deltas;
  const int saved_level = c->sp_level;
  d->next = saved;
  c->row_deltas = d;
  c->sp_level = 0;
  EXPECT_EQ(get_store_rownum(stores[0], false), 10);
  EXPECT_EQ(get_store_rownum(stores[0], true), 13);
  EXPECT_EQ(get_table_row_num(&t, true, false), 13);
  c->sp_level = 1;
  EXPECT_EQ(get_store_rownum(stores[0], true), 17) << "level 1 counts from level 1 on";
  c->sp_level = 2;
  EXPECT_EQ(get_store_rownum(stores[0], true), 17) << "a level without counts adds 0";
  EXPECT_EQ(get_table_row_num(&t, false, false), 10);

  // The same counts when the store's major copy is on another node, which
  // counts it (service 8) as this transaction sees it.
  c->sp_level = 1;
  move_major(0, 2);
  rpc_remote_begin = loopback;
  if (c->active && c->trans_id != 0) {
    EXPECT_EQ(get_table_row_num(&t, true, false), 17);
  } else {
    ADD_FAILURE() << "the case's transaction has no id";
  }
  EXPECT_EQ(get_table_row_num(&t, false, false), 10);
  c->row_deltas = saved;
  c->sp_level = saved_level;
}

// What a commit hook (run after the counts went into the stores and before
// the transaction leaves the active set) counts as another transaction.
struct GapProbe {
  TransCtl *reader, *writer;
  Table *t;
  int64_t seen = -1, stored = -1;
};
void probe_in_gap(void *arg, bool) {
  auto *p = static_cast<GapProbe *>(arg);
  bind_trans(p->reader);
  p->seen = get_table_row_num(p->t, true, false);
  p->stored = get_table_row_num(p->t, false, false);
  bind_trans(p->writer);
}

// A commit's rows are in the stores' counts before they are visible; a
// count as a transaction sees it leaves them out until it sees the commit:
// in flight, and for a statement whose snapshot was taken before the
// commit ended, afterwards too. The commit changes two stores; a count
// takes both or neither.
TEST_F(TabRownum, CommitCountedOnceVisibleToTheReadersSnapshot) {
  set_rows({10, 20, 0});
  TransCtl *r = curr_thd()->curr_trans;
  ASSERT_EQ(r->iso_level, 1);
  TransCtl *w = begin();
  heap_txn_calls.count_change(stores[0], 3, 0);
  heap_txn_calls.count_change(stores[1], 2, 0);
  GapProbe p{r, w, &t};
  on_trans_commit(probe_in_gap, &p);
  commit(w);
  EXPECT_EQ(p.stored, 35) << "the commit's rows are in the stored counts";
  EXPECT_EQ(p.seen, 30) << "a commit still in the active set is not counted";
  bind_trans(r);
  EXPECT_EQ(get_table_row_num(&t, true, false), 30)
      << "the reader's statement snapshot, taken in the gap, does not see the commit";
  EXPECT_EQ(parti_rows[0], 10);
  // The reader's next statement takes a snapshot of its own.
  drop_stmt_snapshot(r);
  want_stmt_snapshot(r);
  EXPECT_EQ(get_table_row_num(&t, true, false), 35);
  EXPECT_EQ(get_store_rownum(stores[0], true), 13);
  EXPECT_EQ(parti_rows[1], 22);
}

TEST_F(TabRownum, PartitionsOnAndOffLineAndTheirCounts) {
  set_rows({4, 5, 6});
  parti_rows[1] = 77;
  uint8_t online = 0x5;  // partition 1 off line
  t.parti_online = &online;
  EXPECT_EQ(get_table_row_num(&t, false, false), 10);
  EXPECT_EQ(parti_rows[0], 4);
  EXPECT_EQ(parti_rows[1], 77) << "an off-line partition keeps its last count";
  EXPECT_EQ(parti_rows[2], 6);
  t.parti_online = nullptr;
  EXPECT_EQ(get_table_row_num(&t, false, false), 15);
  EXPECT_EQ(parti_rows[1], 5);
  // A (sub-)partition without a store counts 0.
  const uint32_t g = gstos[2];
  gstos[2] = 0;
  EXPECT_EQ(get_table_row_num(&t, false, false), 9);
  EXPECT_EQ(parti_rows[2], 0);
  gstos[2] = g;

  t.table_type = TAB_IOT;  // without its primary index: nothing to count
  EXPECT_EQ(get_table_row_num(&t, false, false), 0);
  t.table_type = TAB_VIRTUAL;
  EXPECT_EQ(get_table_row_num(&t, false, false), 0);
  t.table_type = TAB_HEAP;
}

TEST_F(TabRownum, StoreWithoutMajorCopyFailsOrIsSkippedAndTraced) {
  set_rows({4, 5, 6});
  GStore orig{};
  ASSERT_TRUE(get_gstore(gstos[1], orig));
  GStore bad = orig;
  for (int i = 0; i < 3; i++)
    if (bad.store_sta(i) != 0) bad.set_store_sta(i, 3);  // every copy invalid
  major_retry_num = 0;
  sys_save_gstore(bad, false);
  seqscan_skip_err = false;
  EXPECT_EQ(raised([&] { get_table_row_num(&t, false, false); }), ERR_GSTO_SWITCHING);
  uint64_t changes = 0, rows = 0;
  seqscan_skip_err = true;
  EXPECT_EQ(raised([&] { get_table_statis_info(&t, changes, rows); }), ERR_GSTO_SWITCHING)
      << "the statistics pair does not skip";
  const std::string line = "get_parti_rownum tab=PT,gsto=" + std::to_string(gstos[1]) + " not have marjor";
  const std::string before = read_whole_file("ZPLOG/TRACE.LOG");
  EXPECT_EQ(get_table_row_num(&t, false, false), 10);
  const std::string after = read_whole_file("ZPLOG/TRACE.LOG");
  ASSERT_GE(after.size(), before.size());
  const std::string added = after.substr(before.size());
  EXPECT_NE(added.find("STORE_ERR"), std::string::npos) << added;
  EXPECT_NE(added.find(line), std::string::npos) << added;
  EXPECT_EQ(added.find(line), added.rfind(line)) << "one line";
  EXPECT_LE(curr_thd()->err_level, 1) << "the skipped error is cleared";
  sys_save_gstore(orig, false);
  EXPECT_EQ(get_table_row_num(&t, false, false), 15);
}

TEST_F(TabRownum, StatisticsPairIsAskedOfEveryNodeThroughService56) {
  set_rows({4, 5, 6});
  for (int i = 0; i < kParts; i++) stores[i]->lsn = 100 * static_cast<uint64_t>(i + 1);
  g_statis = rpc_service(RPC_COUNT_STATIS);
  ASSERT_NE(g_statis, nullptr);
  rpc_register_service(RPC_COUNT_STATIS, counting_statis);
  uint64_t changes = 1, rows = 2;  // added to, not set
  get_table_statis_info(&t, changes, rows);
  EXPECT_EQ(changes, 1u + 600u);
  EXPECT_EQ(rows, 2u + 15u);
  EXPECT_EQ(g_statis_calls, kParts) << "the stores on this node too, one pipe per partition's node";
  EXPECT_EQ(parti_rows[1], 5);

  // The service itself: a store number that does not exist adds 0 and 0.
  RpcPipe *p = rpc_begin(my_node_id, RPC_COUNT_STATIS);
  const int32_t req[] = {2, static_cast<int32_t>(stores[2]->sto_no), 0x3FFFFFF0};
  rpc_send(p, req, sizeof req);
  rpc_flush(p);
  int64_t ans[2] = {};
  rpc_read(p, ans, sizeof ans);
  rpc_stop(p);
  EXPECT_EQ(ans[0], 300);
  EXPECT_EQ(ans[1], 6);

  // Another node's stores: through the transport, or its error.
  move_major(2, 2);
  rpc_remote_begin = loopback;
  changes = rows = 0;
  get_table_statis_info(&t, changes, rows);
  EXPECT_EQ(changes, 600u);
  EXPECT_EQ(rows, 15u);
  rpc_remote_begin = nullptr;
  EXPECT_EQ(raised([&] { get_table_statis_info(&t, changes, rows); }), ERR_NODE_FAILED);
}

TEST_F(TabRownum, CountThatCannotReachANodeFails) {
  set_rows({4, 5, 6});
  move_major(1, 2);
  rpc_remote_begin = loopback;
  EXPECT_EQ(get_table_row_num(&t, false, false), 15) << "node 2 counts its store";
  rpc_remote_begin = nullptr;
  parti_rows[1] = 77;
  EXPECT_EQ(raised([&] { get_table_row_num(&t, false, false); }), ERR_NODE_FAILED)
      << "never a total without node 2's rows";
  EXPECT_EQ(parti_rows[1], 77);
}

}  // namespace tab_rownum_test

namespace tab_rownum_test {

// A count made again after the table's stores change is never an old one:
// the local stores resolved by an earlier count are dropped when a store
// is added to a chain (split), moved to another node or dropped, and when
// the table record holds other heads. Counts warm the resolution first.
TEST_F(TabRownum, ResolvedStoresNeverOutliveAChangeOfTheTablesStores) {
  ASSERT_TRUE(rownum_resolve_cache);
  set_rows({4, 5, 6});
  EXPECT_EQ(get_table_row_num(&t, false, false), 15);
  EXPECT_EQ(get_table_row_num(&t, false, false), 15);
  set_rows({1, 2, 3});
  EXPECT_EQ(get_table_row_num(&t, false, false), 6) << "counts are read from the stores every time";

  // A split: partition 0's chain gets a second store holding 40 rows.
  TransCtl *c = curr_thd()->curr_trans;
  GStore added{};
  const uint32_t g2 = append_gstore(gstos[0], 0, &added);
  ASSERT_NE(g2, 0u);
  uint16_t node = 0;
  uint32_t sto = 0, split = 0;
  get_major_info(g2, node, sto, split);
  Store *s2 = get_store(sto);
  ASSERT_NE(s2, nullptr);
  s2->row_num = 40;
  EXPECT_EQ(get_table_row_num(&t, false, false), 46);
  EXPECT_EQ(parti_rows[0], 41);
  EXPECT_EQ(get_table_row_num(&t, false, false), 46);

  // The added store's major copy moves to node 2, whose count arrives
  // through service 8; then the transport fails, and the count with it.
  GStore r{};
  ASSERT_TRUE(get_gstore(g2, r));
  r.node_id[r.major_slot()] = 2;
  cache_set_gstore(r);
  rpc_remote_begin = loopback;
  EXPECT_EQ(get_table_row_num(&t, false, false), 46);
  rpc_remote_begin = nullptr;
  EXPECT_EQ(raised([&] { get_table_row_num(&t, false, false); }), ERR_NODE_FAILED);
  r.node_id[r.major_slot()] = my_node_id;
  cache_set_gstore(r);
  EXPECT_EQ(get_table_row_num(&t, false, false), 46);
  s2->row_num = 0;

  // The same table record with other heads (a record reused for another
  // table, a partition's store replaced) counts the new heads.
  const uint32_t g1 = gstos[1];
  gstos[1] = gstos[2];
  EXPECT_EQ(get_table_row_num(&t, false, false), 1 + 3 + 3);
  gstos[1] = g1;
  EXPECT_EQ(get_table_row_num(&t, false, false), 6);
  (void)c;
}

// Each thread keeps the stores it resolved for its last few tables; counting
// more tables than it keeps, in turn and twice over, must give every table
// its own stores' count, also after an entry was pushed out and made again.
TEST_F(TabRownum, ManyTablesCountedInTurnKeepTheirOwnStores) {
  ASSERT_TRUE(rownum_resolve_cache);
  set_rows({1, 20, 300});
  constexpr int kTables = 11;
  Table tabs[kTables] = {};
  for (int k = 0; k < kTables; k++) {
    tabs[k] = t;
    tabs[k].obj_id = 0x6100 + k;
    tabs[k].parti_num = 1;
    tabs[k].gsto_nos = &gstos[k % kParts];
    tabs[k].parti_rows = nullptr;
  }
  const int64_t want[kParts] = {1, 20, 300};
  for (int round = 0; round < 2; round++)
    for (int k = 0; k < kTables; k++)
      EXPECT_EQ(get_table_row_num(&tabs[k], false, false), want[k % kParts]) << "table " << k << ", round " << round;
  EXPECT_EQ(get_table_row_num(&t, false, false), 321);
}

}  // namespace tab_rownum_test
