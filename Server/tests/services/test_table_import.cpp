// The heap bulk inserter over one node: the 8,192nd row of a chain ships
// one batch and flush nothing more; a store that fills in the middle of a
// batch keeps the stored prefix and takes the rest into a newly appended
// store; rows never go into the store the table's rows were in; a failed
// batch raises and leaves the table's rows as they were; the one cut of a
// failed import's stores leaves its rollback nothing to cut; routing
// errors of a partitioned table; the stream of service 44 stores a prefix
// and reads the rest of its request; a checkpoint that cannot write the
// rows fails the flush.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../planner/plan_tools.h"
#include "../sql/ddl_fixture.h"
#include "catalog/table_row.h"
#include "chkpt_thread.h"
#include "services/table_import.h"
#include "storage/datafile.h"
#include "storage/gstore_lookup.h"
#include "storage/record.h"
#include "storage/row_image.h"
#include "storage/rpc_pipe.h"
#include "zp_raised.h"
#include "zp_io_fault.h"

namespace table_import_test {

using zp_test::raised;
using zp_test::while_data_writes_fail;

std::vector<std::pair<int, uint32_t>> batches;  // (node, local store) per batch
int fail_with = 0;

int count_batch(int node, uint32_t sto) {
  batches.emplace_back(node, sto);
  return fail_with;
}

class TableImportTest : public ddl_fixture::DdlTables {
 protected:
  TableImportTest() { pool_mib_ = 64; }
  void SetUp() override {
    DdlTables::SetUp();
    if (HasFatalFailure()) return;
    use_one_copy();
    batches.clear();
    fail_with = 0;
    imp_batch_fault_hook = count_batch;
  }
  void TearDown() override {
    imp_batch_fault_hook = nullptr;
    DdlTables::TearDown();
  }
  Record *row_of(Table *t, int id, const std::string &v) {
    Record *r = record(t);
    r->cols[0] = i4(id);
    r->cols[1] = text(mc_strdup(curr_mem(), v.c_str()));
    return r;
  }
  std::string one(const std::string &sql) {
    TransCtl *b = begin();
    std::vector<std::string> out = plan_tools::run_query(&dbc, sql);
    commit(b);
    return out.size() == 1 ? out[0] : "rows:" + std::to_string(out.size());
  }
  // The gstores of the chain of t's first partition, in chain order.
  std::vector<uint32_t> chain(uint32_t head) {
    std::vector<uint32_t> out;
    for (uint32_t n = head; n != 0; n = get_next_gstore(n, nullptr)) out.push_back(n);
    return out;
  }
};

TEST_F(TableImportTest, FullRingShipsOneBatch) {
  ddl("CREATE TABLE TI_A (ID INTEGER, V VARCHAR(20))");
  TransCtl *b = begin();
  Table *t = open("TI_A");
  insert_table_row(t, row_of(t, -1, "old"), 0);
  commit(b);
  const uint32_t head = t->gsto_no;
  const std::vector<uint32_t> before = chain(head);

  b = begin();
  t = open("TI_A");
  auto *imp = new_import<TableImport1>(curr_mem(), t);
  for (int i = 0; i < 8191; i++) imp->insert(row_of(t, i, "v" + std::to_string(i)));
  EXPECT_TRUE(batches.empty());
  imp->insert(row_of(t, 8191, "last"));
  EXPECT_EQ(batches.size(), 1u);
  imp->flush();
  EXPECT_EQ(batches.size(), 1u);
  EXPECT_EQ(imp->rows_stored(), 8192);
  release_import(imp);
  commit(b);

  EXPECT_EQ(one("SELECT COUNT(*) FROM TI_A"), "8193");
  EXPECT_EQ(one("SELECT V FROM TI_A WHERE ID = 8191"), "last");
  EXPECT_EQ(one("SELECT V FROM TI_A WHERE ID = -1"), "old");
  // The rows went into one store appended for them, not into the former tail.
  const std::vector<uint32_t> after = chain(head);
  ASSERT_EQ(after.size(), before.size() + 1);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin()));
}

TEST_F(TableImportTest, StoreFullMidBatchGoesOnInANewStore) {
  ddl("CREATE TABLE TI_B (ID INTEGER, V VARCHAR(3000))");
  const std::string wide(2000, 'w');
  TransCtl *b = begin();
  Table *t = open("TI_B");
  const uint32_t head = t->gsto_no;
  auto *imp = new_import<TableImport1>(curr_mem(), t);
  const int n = 1200;  // more than one 1 MiB store holds
  for (int i = 0; i < n; i++) imp->insert(row_of(t, i, wide));
  EXPECT_TRUE(batches.empty());
  imp->flush();
  EXPECT_EQ(imp->rows_stored(), n);
  release_import(imp);
  commit(b);
  // Each batch went to a store of its own; every store is in the chain.
  ASSERT_GE(batches.size(), 3u);
  for (size_t i = 1; i < batches.size(); i++) EXPECT_NE(batches[i].second, batches[i - 1].second);
  EXPECT_EQ(chain(head).size(), 1 + batches.size());
  EXPECT_EQ(one("SELECT COUNT(*) FROM TI_B"), std::to_string(n));
  EXPECT_EQ(one("SELECT COUNT(*) FROM TI_B WHERE LENGTH(V) = 2000"), std::to_string(n));
  EXPECT_EQ(one("SELECT MAX(ID) FROM TI_B"), std::to_string(n - 1));
}

TEST_F(TableImportTest, FailedBatchRaisesAndKeepsTheTableRows) {
  ddl("CREATE TABLE TI_C (ID INTEGER, V VARCHAR(20))");
  TransCtl *b = begin();
  Table *t = open("TI_C");
  for (int i = 0; i < 3; i++) insert_table_row(t, row_of(t, i, "old"), 0);
  commit(b);
  const std::vector<uint32_t> before = chain(t->gsto_no);
  b = begin();
  t = open("TI_C");
  auto *imp = new_import<TableImport1>(curr_mem(), t);
  for (int i = 0; i < 10; i++) imp->insert(row_of(t, 100 + i, "new"));
  fail_with = ERR_NODE_FAILED;
  EXPECT_EQ(raised([&] { imp->flush(); }), ERR_NODE_FAILED);
  EXPECT_EQ(imp->rows_stored(), 0);
  release_import(imp);
  // The failed statement rolls back: the store appended for it goes.
  EXPECT_EQ(chain(t->gsto_no).size(), before.size() + 1);
  rollback(b);
  fail_with = 0;
  EXPECT_EQ(chain(t->gsto_no), before);
  EXPECT_EQ(one("SELECT COUNT(*) FROM TI_C"), "3");
}

// The imported rows carry no redo: they are durable only once the flush's
// checkpoint wrote them, so a checkpoint that cannot write fails the flush,
// whether the checkpoint thread runs it or the session itself.
TEST_F(TableImportTest, FlushFailsWhenItsCheckpointCannotWrite) {
  ddl("CREATE TABLE TI_K (ID INTEGER, V VARCHAR(20))");
  for (bool by_thread : {false, true}) {
    SCOPED_TRACE(by_thread ? "checkpoint thread" : "session");
    std::optional<ChkptThread> chkpt;
    if (by_thread) chkpt.emplace();
    TransCtl *b = begin();
    Table *t = open("TI_K");
    auto *imp = new_import<TableImport1>(curr_mem(), t);
    for (int i = 0; i < 100; i++) imp->insert(row_of(t, i, "k"));
    const int err = while_data_writes_fail([&] { return raised([&] { imp->flush(); }); });
    EXPECT_NE(err, 0);
    release_import(imp);
    rollback(b);
    EXPECT_EQ(one("SELECT COUNT(*) FROM TI_K"), "0");
  }
}

// The stores appended for the import are in its transaction's undo: the
// rollback cuts them off the chain, rows and all.
TEST_F(TableImportTest, RollbackCutsTheImportStores) {
  ddl("CREATE TABLE TI_R (ID INTEGER, V VARCHAR(3000))");
  TransCtl *b = begin();
  Table *t = open("TI_R");
  for (int i = 0; i < 3; i++) insert_table_row(t, row_of(t, i, "old"), 0);
  commit(b);
  const uint32_t head = t->gsto_no;
  const std::vector<uint32_t> before = chain(head);
  b = begin();
  t = open("TI_R");
  auto *imp = new_import<TableImport1>(curr_mem(), t);
  const std::string wide(2000, 'r');
  for (int i = 0; i < 1200; i++) imp->insert(row_of(t, 100 + i, wide));
  imp->flush();
  release_import(imp);
  EXPECT_GE(chain(head).size(), before.size() + 3);
  rollback(b);
  EXPECT_EQ(chain(head), before);
  GStore h{};
  ASSERT_TRUE(get_gstore(head, h));
  EXPECT_EQ(h.head_tail_no == 0 ? head : h.head_tail_no, before.back());
  EXPECT_EQ(one("SELECT COUNT(*) FROM TI_R"), "3");
  // The chain takes rows as before.
  b = begin();
  t = open("TI_R");
  insert_table_row(t, row_of(t, 9, "after"), 0);
  commit(b);
  EXPECT_EQ(one("SELECT COUNT(*) FROM TI_R"), "4");
}

// A failed import cuts its chain before the first store it appended, in
// one cut, before its rollback; the rollback's undo items then find their
// stores cut already and leave the chain as the cut left it.
TEST_F(TableImportTest, CutOfAFailedImportLeavesTheRollbackNothingToCut) {
  ddl("CREATE TABLE TI_K (ID INTEGER, V VARCHAR(3000))");
  TransCtl *b = begin();
  Table *t = open("TI_K");
  for (int i = 0; i < 3; i++) insert_table_row(t, row_of(t, i, "old"), 0);
  commit(b);
  const uint32_t head = t->gsto_no;
  const std::vector<uint32_t> before = chain(head);
  b = begin();
  t = open("TI_K");
  auto *imp = new_import<TableImport1>(curr_mem(), t);
  const std::string wide(2000, 'k');
  for (int i = 0; i < 1200; i++) imp->insert(row_of(t, 100 + i, wide));
  imp->flush();
  // Rows still buffered go with the cut.
  for (int i = 0; i < 5; i++) imp->insert(row_of(t, 5000 + i, "buffered"));
  ASSERT_GE(chain(head).size(), before.size() + 3);
  imp->chains[0]->cut_appended();
  EXPECT_EQ(imp->chains[0]->count, 0u);
  EXPECT_EQ(chain(head), before);
  // A second cut has nothing left to cut.
  imp->chains[0]->cut_appended();
  release_import(imp);
  rollback(b);
  EXPECT_EQ(chain(head), before);
  GStore h{};
  ASSERT_TRUE(get_gstore(head, h));
  EXPECT_EQ(h.head_tail_no == 0 ? head : h.head_tail_no, before.back());
  EXPECT_EQ(one("SELECT COUNT(*) FROM TI_K"), "3");
  // The chain takes rows as before, and a later import appends its own stores.
  b = begin();
  t = open("TI_K");
  insert_table_row(t, row_of(t, 9, "after"), 0);
  imp = new_import<TableImport1>(curr_mem(), t);
  for (int i = 0; i < 1200; i++) imp->insert(row_of(t, 10000 + i, wide));
  imp->flush();
  release_import(imp);
  commit(b);
  EXPECT_EQ(one("SELECT COUNT(*) FROM TI_K"), "1204");
  EXPECT_GE(chain(head).size(), before.size() + 3);
}

TEST_F(TableImportTest, RoutesByPartition) {
  ddl("CREATE TABLE TI_P (ID INTEGER, V VARCHAR(20)) PARTITION BY RANGE (ID) PARTITIONS ((10), (20))");
  TransCtl *b = begin();
  Table *t = open("TI_P");
  auto *imp = new_import<TableImport1>(curr_mem(), t);
  imp->insert(row_of(t, 1, "p0"));
  imp->insert(row_of(t, 15, "p1"));
  imp->insert(row_of(t, 2, "p0"));
  EXPECT_EQ(raised([&] { imp->insert(row_of(t, 25, "none")); }), ERR_NO_PARTI);
  // A ready image routes the same way.
  Row *img = make_heap_row(curr_mem(), t, row_of(t, 30, "none"), false);
  EXPECT_EQ(raised([&] { imp->insert(img); }), ERR_NO_PARTI);
  imp->flush();
  EXPECT_EQ(batches.size(), 2u);
  release_import(imp);
  commit(b);
  EXPECT_EQ(one("SELECT COUNT(*) FROM TI_P"), "3");
  EXPECT_EQ(one("SELECT COUNT(*) FROM TI_P WHERE V = 'p0' AND ID < 10"), "2");
}

TEST_F(TableImportTest, ServiceStoresAPrefixAndReadsTheRest) {
  ddl("CREATE TABLE TI_S (ID INTEGER, V VARCHAR(3000))");
  TransCtl *b = begin();
  Table *t = open("TI_S");
  uint16_t node = 0;
  uint32_t sto = 0, split = 0;
  get_major_info(t->gsto_no, node, sto, split);
  const std::string wide(2500, 's');
  RpcPipe *p = rpc_begin(node, RPC_IMPORT_ROWS);
  rpc_put<uint32_t>(p, sto);
  rpc_put<uint32_t>(p, static_cast<uint32_t>(t->pctfree));
  const int sent = 700;  // a 1 MiB store takes fewer
  uint32_t len0 = 0;
  for (int i = 0; i < sent; i++) {
    Row *r = make_heap_row(curr_mem(), t, row_of(t, i, wide), false);
    const uint16_t len = static_cast<uint16_t>(row_len(r));
    len0 = len;
    rpc_put<uint16_t>(p, len);
    rpc_send(p, r, len);
    mc_free(r);
  }
  rpc_put<uint16_t>(p, 0);
  rpc_flush(p);
  const uint32_t n = rpc_get<uint32_t>(p);
  const uint32_t bytes = rpc_get<uint32_t>(p);
  rpc_stop(p);
  commit(b);
  EXPECT_GT(n, 100u);
  EXPECT_LT(n, static_cast<uint32_t>(sent));
  EXPECT_EQ(bytes, n * len0);
  EXPECT_EQ(one("SELECT COUNT(*) FROM TI_S"), std::to_string(n));
  EXPECT_EQ(one("SELECT MAX(ID) FROM TI_S"), std::to_string(n - 1));
}

}  // namespace table_import_test
