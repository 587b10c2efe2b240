// REINDEX over stored rows with the steps recorded: the invalid mark is
// committed before the stores are emptied, the stores are registered for
// emptying (never dropping) by the boot rollback, a failed build leaves the
// index invalid and empty in the catalog and in memory and announces it,
// a node failure in a cluster is retried a bounded number of times, and
// the stores queued for dropping go at the commit inside the rebuild.
#include "../catalog/test_rowops_util.h"
#include "catalog/cata_reg.h"
#include "catalog/ddl_notify_iface.h"
#include "catalog/idx_rows.h"
#include "catalog/index.h"
#include "executor/idx_build.h"
#include "frame/node_id.h"
#include "frame/sysvars.h"
#include "parser/gram_index.h"
#include "sql/ddl_create_index.h"
#include "sql/ddl_reindex.h"
#include "storage/gstore_lookup.h"
#include "storage/gstore_ops.h"
#include "storage/txn_calls.h"
#include "txn/transctl.h"

namespace reindex_test {

using namespace rowops_test;
using table_test::TabDef;

// What the recording hooks saw, in order.
struct Seen {
  std::vector<std::string> steps;
  std::vector<std::pair<uint32_t, bool>> regs;  // (head, drop)
  std::vector<std::pair<int, int>> notices;     // (action, arg)
  int builds = 0;
  int fail_times = 0;  // builds that raise fail_with before one succeeds
  ZPErrNo fail_with = ERR_NO_SUPPORT;
  Table *t = nullptr;
  Index *x = nullptr;
};
Seen *g_seen = nullptr;

int32_t catalog_valid(int db, int index_id) {
  ZPVar k = cata_int_key(index_id);
  CScanHold s(cscan_new(curr_mem(), db, get_sys_table(0, "SYS_INDEXES"), "INDEX_ID", &k, false));
  if (!s->begin() || !s->next()) return -1;
  return get_field_i1(s.get(), "VALID");
}

class Reindex : public RowEnv {
 protected:
  TabDef d_ = plain_def();
  uint32_t head_ = 0;
  Seen seen_;
  StoreTxnCalls saved_calls_{};
  void (*saved_build_)(Index *, Table *) = nullptr;
  void (*saved_notify_)(int, int, int, int) = nullptr;

  void SetUp() override {
    RowEnv::SetUp();
    g_seen = &seen_;
    saved_calls_ = store_txn_calls;
    saved_build_ = idx_build_hook;
    saved_notify_ = ddl_notify_hook;
  }
  void TearDown() override {
    store_txn_calls = saved_calls_;
    idx_build_hook = saved_build_;
    ddl_notify_hook = saved_notify_;
    g_seen = nullptr;
    RowEnv::TearDown();
  }

  // Table T1 with the index IDX_TEST on ID and rows 1 to 3, committed.
  Table *filled() {
    define_table(d_);
    head_ = define_btree(d_, "\"ID\"");
    Table *t = load(d_);
    TransCtl *b = begin();
    for (int i = 1; i <= 3; i++) insert_table_row(t, row(t, i, "r"), 0);
    commit(b);
    curr_thd()->user_id = -1;
    curr_thd()->db_id = d_.db;
    curr_thd()->schema_id = 1;
    seen_.t = t;
    seen_.x = find_index(t, kTestIndex);
    return t;
  }

  // Records every step: registrations (and whether the index still held
  // its rows then), builds (and whether it was empty then), notices.
  void record() {
    store_txn_calls.reg_new_gstos = [](uint32_t head, uint64_t, int drop) {
      g_seen->regs.emplace_back(head, drop != 0);
      const bool full = !visible_positions(g_seen->t, g_seen->x, 1).empty();
      g_seen->steps.push_back(full ? "register(full)" : "register(empty)");
    };
    idx_build_hook = [](Index *x, Table *t) {
      g_seen->builds++;
      const bool empty = visible_positions(t, x, 1).empty() && visible_positions(t, x, 3).empty();
      g_seen->steps.push_back(std::string("build(") + (empty ? "empty" : "full") + ", valid " +
                              std::to_string(catalog_valid(x->db_id, static_cast<int>(x->index_id))) + ")");
      if (g_seen->fail_times > 0) {
        g_seen->fail_times--;
        if (g_seen->fail_with == ERR_NODE_FAILED) zp_raise(ZP_ERROR, ERR_NODE_FAILED);
        zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
      }
      build_btidx_rows(x, t);
    };
    ddl_notify_hook = [](int, int, int action, int arg) { g_seen->notices.emplace_back(action, arg); };
  }

  static ReindexStmt *stmt(const char *name) {
    static char buf[64];
    std::snprintf(buf, sizeof buf, "%s", name);
    return idx_reindex(REINDEX_ONE, buf, nullptr, 0, 0, 0, 1, -2);
  }
};

TEST_F(Reindex, MarksInvalidAndCommitsBeforeEmptyingThenRebuilds) {
  Table *t = filled();
  record();
  ASSERT_EQ(error_of([&] { ddl_reindex(stmt("T1.IDX_TEST")); }).number, 0);
  // The one store registered to be emptied (not dropped) while it still
  // held the rows; the build found it emptied, with VALID 0 in the row.
  ASSERT_EQ(seen_.regs.size(), 1u);
  EXPECT_EQ(seen_.regs[0].first, head_);
  EXPECT_FALSE(seen_.regs[0].second);
  EXPECT_EQ(seen_.steps, (std::vector<std::string>{"register(full)", "build(empty, valid 0)"}));
  EXPECT_EQ(seen_.notices, (std::vector<std::pair<int, int>>{{12, kTestIndex}}));
  begin();
  EXPECT_EQ(catalog_valid(d_.db, kTestIndex), IDX_VALID);
  Index *x = find_index(t, kTestIndex);
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->valid, IDX_VALID);
  for (int i = 1; i <= 3; i++) EXPECT_EQ(visible_positions(t, x, i).size(), 1u) << i;
}

TEST_F(Reindex, FailedBuildLeavesTheIndexInvalidEmptyAndAnnounced) {
  Table *t = filled();
  record();
  seen_.fail_times = 1;
  EXPECT_EQ(error_of([&] { ddl_reindex(stmt("T1.IDX_TEST")); }).number, ERR_NO_SUPPORT);
  // The statement's rollback kept the committed VALID 0; the stores are
  // empty, the open index unusable, the other nodes told to reopen it.
  begin();
  EXPECT_EQ(catalog_valid(d_.db, kTestIndex), IDX_INVALID);
  Index *x = find_index(t, kTestIndex);
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->valid, IDX_INVALID);
  EXPECT_TRUE(visible_positions(t, x, 2).empty());
  EXPECT_EQ(seen_.builds, 1);
  EXPECT_EQ(seen_.notices, (std::vector<std::pair<int, int>>{{12, kTestIndex}}));
  // A later REINDEX completes it.
  seen_.notices.clear();
  ASSERT_EQ(error_of([&] { ddl_reindex(stmt("T1.IDX_TEST")); }).number, 0);
  begin();
  EXPECT_EQ(catalog_valid(d_.db, kTestIndex), IDX_VALID);
  x = find_index(t, kTestIndex);
  for (int i = 1; i <= 3; i++) EXPECT_EQ(visible_positions(t, x, i).size(), 1u) << i;
}

// In a cluster a node failure (1125) starts the build again after a pause,
// at most idx_build_retries times, then the error passes.
TEST_F(Reindex, NodeFailureRetriesABoundedNumberOfTimes) {
  filled();
  record();
  const int saved_nodes = clu_node_num, saved_retries = idx_build_retries, saved_pause = idx_build_retry_pause_ms;
  clu_node_num = 2;
  idx_build_retries = 2;
  idx_build_retry_pause_ms = 1;
  seen_.fail_with = ERR_NODE_FAILED;
  seen_.fail_times = 100;
  const int err = error_of([&] { ddl_reindex(stmt("T1.IDX_TEST")); }).number;
  seen_.fail_times = 2;
  seen_.builds = 0;
  const int err2 = error_of([&] { ddl_reindex(stmt("T1.IDX_TEST")); }).number;
  clu_node_num = saved_nodes;
  idx_build_retries = saved_retries;
  idx_build_retry_pause_ms = saved_pause;
  EXPECT_EQ(err, ERR_NODE_FAILED);
  EXPECT_EQ(err2, 0);
  EXPECT_EQ(seen_.builds, 3);
  begin();
  EXPECT_EQ(catalog_valid(d_.db, kTestIndex), IDX_VALID);
}

TEST_F(Reindex, RebuildByIdSendsNoNoticeAndIgnoresUnknownIds) {
  Table *t = filled();
  record();
  TransCtl *b = begin();
  rebuild_idx_by_id(d_.db, d_.table_id, kTestIndex);
  rebuild_idx_by_id(d_.db, d_.table_id, kTestIndex + 1);
  rebuild_idx_by_id(d_.db, d_.table_id + 77, kTestIndex);
  commit(curr_thd()->curr_trans);
  (void)b;
  EXPECT_EQ(seen_.builds, 1);
  EXPECT_TRUE(seen_.notices.empty());
  ASSERT_EQ(seen_.regs.size(), 1u);
  EXPECT_FALSE(seen_.regs[0].second);
  begin();
  EXPECT_EQ(catalog_valid(d_.db, kTestIndex), IDX_VALID);
  Index *x = find_index(t, kTestIndex);
  for (int i = 1; i <= 3; i++) EXPECT_EQ(visible_positions(t, x, i).size(), 1u) << i;
}

// A rebuild that commits inside drops the stores its statement queued so
// far at that commit: the statement's later failure forgets the queue, and
// the stores would be lost otherwise.
TEST_F(Reindex, InnerCommitDropsTheStoresQueuedSoFar) {
  filled();
  record();
  TransCtl *b = begin();
  const uint32_t gone = create_gstore(obj_key(d_), 1, 0, 0, 0);
  commit(b);
  GStore g{};
  ASSERT_TRUE(reget_gstore(gone, g));
  const uint64_t key_before = g.obj_key;
  begin();
  delay_drop_gstores(gone, obj_key(d_));
  seen_.fail_times = 1;
  EXPECT_EQ(error_of([&] { rebuild_idx_by_id(d_.db, d_.table_id, kTestIndex); }).number, ERR_NO_SUPPORT);
  clear_delay_gstores();
  rollback(curr_thd()->curr_trans);
  GStore after{};
  const bool found = reget_gstore(gone, after);
  EXPECT_TRUE(!found || after.obj_key != key_before);
}

}  // namespace reindex_test
