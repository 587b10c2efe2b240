// The chunk-image bulk inserter over one node: rows of partitions 0, 1 and
// 0 close and reopen partition 0, whose second run starts in a store of its
// own; chunks that fill go on in new stores while their copies are written
// by pool tasks; the copied rows are read back; a copy that fails raises
// 1394; a rollback cuts the inserter's stores off again.
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "../planner/plan_tools.h"
#include "../sql/ddl_fixture.h"
#include "services/table_import.h"
#include "storage/datafile.h"
#include "services_pool.h"
#include "storage/gstore_lookup.h"
#include "storage/heap_row.h"
#include "storage/row_image.h"
#include "storage/store.h"
#include "storage/record.h"
#include "zp_raised.h"
#include "zp_io_fault.h"

namespace table_import3_test {

using zp_test::raised;
using zp_test::while_data_writes_fail;

class TableImport3Test : public ddl_fixture::DdlTables {
 protected:
  TableImport3Test() { pool_mib_ = 64; }
  void SetUp() override {
    DdlTables::SetUp();
    if (HasFatalFailure()) return;
    use_one_copy();
    services_pool_start();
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
  size_t chain_len(uint32_t head) {
    size_t n = 0;
    for (uint32_t g = head; g != 0; g = get_next_gstore(g, nullptr)) n++;
    return n;
  }
};

TEST_F(TableImport3Test, PartitionReopenedStartsInANewStore) {
  ddl("CREATE TABLE T3_P (ID INTEGER, V VARCHAR(20)) PARTITION BY RANGE (ID) PARTITIONS ((100), (MAXVALUES))");
  TransCtl *b = begin();
  Table *t = open("T3_P");
  const uint32_t p0 = t->gsto_nos[0], p1 = t->gsto_nos[1];
  auto *imp = new_import<TableImport3>(curr_mem(), t);
  for (int i = 0; i < 10; i++) imp->insert(row_of(t, i, "a"));
  for (int i = 0; i < 10; i++) imp->insert(row_of(t, 200 + i, "b"));
  for (int i = 10; i < 20; i++) imp->insert(row_of(t, i, "c"));
  imp->flush();
  EXPECT_EQ(imp->rows_stored(), 30);
  release_import(imp);
  commit(b);
  EXPECT_EQ(chain_len(p0), 3u);  // the head and one store per run
  EXPECT_EQ(chain_len(p1), 2u);
  EXPECT_EQ(one("SELECT COUNT(*) FROM T3_P"), "30");
  EXPECT_EQ(one("SELECT COUNT(*) FROM T3_P WHERE ID < 100"), "20");
  EXPECT_EQ(one("SELECT V FROM T3_P WHERE ID = 15"), "c");
  EXPECT_EQ(one("SELECT V FROM T3_P WHERE ID = 205"), "b");
}

TEST_F(TableImport3Test, FullChunksGoOnInNewStores) {
  ddl("CREATE TABLE T3_W (ID INTEGER, V VARCHAR(3000))");
  const std::string wide(2000, 'w');
  TransCtl *b = begin();
  Table *t = open("T3_W");
  const uint32_t head = t->gsto_no;
  auto *imp = new_import<TableImport3>(curr_mem(), t);
  const int n = 2500;  // about five 1 MiB chunks
  for (int i = 0; i < n; i++) imp->insert(row_of(t, i, wide));
  imp->flush();
  EXPECT_EQ(imp->rows_stored(), n);
  release_import(imp);
  commit(b);
  EXPECT_GE(chain_len(head), 5u);
  EXPECT_EQ(one("SELECT COUNT(*) FROM T3_W"), std::to_string(n));
  EXPECT_EQ(one("SELECT COUNT(*) FROM T3_W WHERE LENGTH(V) = 2000"), std::to_string(n));
  EXPECT_EQ(one("SELECT SUM(ID) FROM T3_W"), std::to_string(static_cast<int64_t>(n - 1) * n / 2));
}

TEST_F(TableImport3Test, RollbackCutsTheStores) {
  ddl("CREATE TABLE T3_R (ID INTEGER, V VARCHAR(3000))");
  const std::string wide(2000, 'r');
  TransCtl *b = begin();
  Table *t = open("T3_R");
  const uint32_t head = t->gsto_no;
  auto *imp = new_import<TableImport3>(curr_mem(), t);
  for (int i = 0; i < 1200; i++) imp->insert(row_of(t, i, wide));
  imp->flush();
  release_import(imp);
  EXPECT_GE(chain_len(head), 3u);
  rollback(b);
  EXPECT_EQ(chain_len(head), 1u);
  EXPECT_EQ(one("SELECT COUNT(*) FROM T3_R"), "0");
}

// A copy task that cannot write its chunk (here: the copy store took a row
// meanwhile, so it is no longer empty) fails the flush with 1394.
TEST_F(TableImport3Test, FailedCopyRaises1394) {
  ddl("CREATE TABLE T3_F (ID INTEGER, V VARCHAR(20))");
  TransCtl *b = begin();
  Table *t = open("T3_F");
  auto *p = new (mc_alloc(curr_mem(), sizeof(PartiImport3))) PartiImport3(t->gsto_no, 0, t->pctfree);
  Row *img = make_heap_row(curr_mem(), t, row_of(t, 1, "x"), false);
  p->insert(img);
  uint16_t node = 0;
  uint32_t sto = 0, split = 0;
  get_major_info(p->curr, node, sto, split);
  ROWID rowid{};
  ASSERT_EQ(import_heap_row(get_store(sto), img, t->pctfree, rowid, HEAP_F_LOCAL), 0);
  EXPECT_EQ(raised([&] { p->flush(); }), ERR_IMPORT_SYSN);
  p->clear();
  p->~PartiImport3();
  mc_free(p);
  mc_free(img);
  rollback(b);
  EXPECT_EQ(chain_len(t->gsto_no), 1u);
}

// The copied chunks have no redo of their rows: the flush makes them
// durable by a checkpoint, and a checkpoint that cannot write them fails
// the flush instead of leaving rows that a crash would lose.
TEST_F(TableImport3Test, FlushFailsWhenItsCheckpointCannotWrite) {
  ddl("CREATE TABLE T3_C (ID INTEGER, V VARCHAR(20))");
  TransCtl *b = begin();
  Table *t = open("T3_C");
  auto *imp = new_import<TableImport3>(curr_mem(), t);
  for (int i = 0; i < 100; i++) imp->insert(row_of(t, i, "c"));
  const int err = while_data_writes_fail([&] { return raised([&] { imp->flush(); }); });
  EXPECT_NE(err, 0);
  release_import(imp);
  rollback(b);
}

TEST_F(TableImport3Test, EmptyImportStartsNoCopy) {
  ddl("CREATE TABLE T3_E (ID INTEGER, V VARCHAR(20))");
  TransCtl *b = begin();
  Table *t = open("T3_E");
  auto *imp = new_import<TableImport3>(curr_mem(), t);
  imp->flush();
  EXPECT_EQ(imp->rows_stored(), 0);
  release_import(imp);
  commit(b);
  EXPECT_EQ(one("SELECT COUNT(*) FROM T3_E"), "0");
}

}  // namespace table_import3_test
