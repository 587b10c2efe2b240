// The stores around bulk loads: a REPLACE into fresh stores that the
// commit swaps in (old rows and stores gone, the indexes answering for the
// new rows) or that a failure drops (the old rows back); an index rebuild
// after an APPEND that meets a duplicate key failing with E13001 naming
// the index, the rollback leaving the table and its index as before.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "../planner/plan_tools.h"
#include "../sql/ddl_fixture.h"
#include "catalog/table_row.h"
#include "parser/nodes.h"
#include "services/bulk_stores.h"
#include "services/table_import.h"
#include "storage/gstore_ops.h"
#include "storage/record.h"
#include "zp_raised.h"

namespace bulk_stores_test {

using ddl_fixture::store_of;
using zp_test::raised;

class BulkStores : public ddl_fixture::DdlTables {
 protected:
  void SetUp() override {
    DdlTables::SetUp();
    if (HasFatalFailure()) return;
    use_one_copy();
    ddl("CREATE TABLE BS_T (ID INTEGER PRIMARY KEY, V VARCHAR(20))");
    TransCtl *b = begin();
    Table *t = open("BS_T");
    for (int i = 1; i <= 3; i++) rowids_.push_back(insert_table_row(t, row_of(t, i, "old"), 0));
    commit(b);
    id_ = table_id("BS_T");
  }
  Record *row_of(Table *t, int id, const char *v) {
    Record *r = record(t);
    r->cols[0] = i4(id);
    r->cols[1] = text(v);
    return r;
  }
  void import(Table *t, const std::vector<int> &ids) {
    auto *imp = new_import<TableImport1>(curr_mem(), t);
    for (int id : ids) imp->insert(row_of(t, id, "new"));
    imp->flush();
    release_import(imp);
  }
  std::vector<std::string> rows_of(const std::string &sql) {
    TransCtl *b = begin();
    std::vector<std::string> out = plan_tools::run_query(&dbc, sql);
    commit(b);
    return out;
  }
  // The global stores in use: a store made and dropped again leaves the
  // count as it was.
  int gstores() { return std::stoi(rows_of("SELECT COUNT(*) FROM SYS_GSTORES")[0]); }
  int id_ = 0;
  std::vector<ROWID> rowids_;  // of the rows 1 to 3
};

TEST_F(BulkStores, ReplaceSwapsFreshStoresAtCommit) {
  TransCtl *b = begin();
  Table *t = open_table(1, "BS_T", LOCK_X, -1);
  ASSERT_NE(t, nullptr);
  const uint32_t old_data = t->gsto_no;
  BulkFresh f = bulk_fresh_stores(t);
  ASSERT_NE(f.table, nullptr);
  EXPECT_NE(f.table->gsto_no, old_data);
  import(f.table, {10, 11, 12, 13});
  Table *nt = bulk_rebuild_indexes(f.table);
  bulk_fresh_done(f);
  commit(b);
  drop_delay_gstores();
  EXPECT_FALSE(store_of(old_data, id_));
  EXPECT_TRUE(store_of(nt->gsto_no, id_));
  EXPECT_EQ(rows_of("SELECT COUNT(*) FROM BS_T"), std::vector<std::string>{"4"});
  EXPECT_EQ(rows_of("SELECT V FROM BS_T WHERE ID = 12"), std::vector<std::string>{"new"});
  EXPECT_TRUE(rows_of("SELECT V FROM BS_T WHERE ID = 2").empty());
  // The primary key holds the new rows and none of the old ones.
  b = begin();
  Table *r = open("BS_T");
  EXPECT_EQ(raised([&] { insert_table_row(r, row_of(r, 12, "dup"), 0); }), ERR_DUP_VAL_ON_INDEX);
  EXPECT_EQ(raised([&] { insert_table_row(r, row_of(r, 2, "again"), 0); }), 0);
  commit(b);
}

TEST_F(BulkStores, FailedReplaceKeepsTheOldRows) {
  TransCtl *b = begin();
  Table *t = open_table(1, "BS_T", LOCK_X, -1);
  const uint32_t old_data = t->gsto_no;
  commit(b);
  const int stores = gstores();
  b = begin();
  t = open_table(1, "BS_T", LOCK_X, -1);
  BulkFresh f = bulk_fresh_stores(t);
  const uint32_t new_data = f.table->gsto_no;
  import(f.table, {10, 11});
  bulk_fresh_failed(f);
  clear_delay_gstores();
  rollback(b);
  EXPECT_TRUE(store_of(old_data, id_));
  EXPECT_FALSE(store_of(new_data, id_));
  EXPECT_EQ(rows_of("SELECT COUNT(*) FROM BS_T"), std::vector<std::string>{"3"});
  EXPECT_EQ(rows_of("SELECT V FROM BS_T WHERE ID = 2"), std::vector<std::string>{"old"});
  EXPECT_EQ(gstores(), stores);
}

TEST_F(BulkStores, DuplicateKeyFailsTheRebuildNamingTheIndex) {
  const int stores = gstores();
  TransCtl *b = begin();
  Table *t = open_table(1, "BS_T", LOCK_X, -1);
  ASSERT_NE(t->indexes, nullptr);
  const std::string index_name = static_cast<Index *>(lfirst(t->indexes))->index_name;
  import(t, {4, 2});
  EXPECT_GT(gstores(), stores);
  const int err = raised([&] { bulk_rebuild_indexes(t); });
  EXPECT_EQ(err, ERR_DUP_VAL_ON_INDEX);
  EXPECT_NE(std::string(curr_thd()->err_msg).find(index_name), std::string::npos) << curr_thd()->err_msg;
  clear_delay_gstores();
  rollback(b);
  EXPECT_EQ(rows_of("SELECT COUNT(*) FROM BS_T"), std::vector<std::string>{"3"});
  EXPECT_EQ(rows_of("SELECT V FROM BS_T WHERE ID = 2"), std::vector<std::string>{"old"});
  EXPECT_TRUE(rows_of("SELECT V FROM BS_T WHERE ID = 4").empty());
  // Neither the load's store nor the new index stores are left.
  EXPECT_EQ(gstores(), stores);
}

TEST_F(BulkStores, AppendRebuildBuildsTheIndexOverAllRows) {
  TransCtl *b = begin();
  Table *t = open_table(1, "BS_T", LOCK_X, -1);
  import(t, {4, 5, 6});
  bulk_rebuild_indexes(t);
  commit(b);
  drop_delay_gstores();
  EXPECT_EQ(rows_of("SELECT COUNT(*) FROM BS_T"), std::vector<std::string>{"6"});
  EXPECT_EQ(rows_of("SELECT V FROM BS_T WHERE ID = 5"), std::vector<std::string>{"new"});
  EXPECT_EQ(rows_of("SELECT V FROM BS_T WHERE ID = 1"), std::vector<std::string>{"old"});
  b = begin();
  Table *r = open("BS_T");
  EXPECT_EQ(raised([&] { insert_table_row(r, row_of(r, 5, "dup"), 0); }), ERR_DUP_VAL_ON_INDEX);
  commit(b);
}

// The rebuild compares the entries of a key without reading their rows: a
// deleted row (its image still in the store until it is purged) must have
// no entry in the rebuilt index, so its key loaded again is no duplicate.
// (A load commits the session's work before it starts, so the deletion is
// committed.)
TEST_F(BulkStores, AppendAfterADeleteKeepsTheKeyOnce) {
  TransCtl *b = begin();
  Table *t = open_table(1, "BS_T", LOCK_X, -1);
  ASSERT_EQ(delete_table_row(t, rowids_[1], nullptr, 0), 0);
  commit(b);
  b = begin();
  t = open_table(1, "BS_T", LOCK_X, -1);
  import(t, {2, 7});
  EXPECT_EQ(raised([&] { t = bulk_rebuild_indexes(t); }), 0) << curr_thd()->err_msg;
  commit(b);
  drop_delay_gstores();
  EXPECT_EQ(rows_of("SELECT V FROM BS_T WHERE ID = 2"), std::vector<std::string>{"new"});
  EXPECT_EQ(rows_of("SELECT COUNT(*) FROM BS_T"), std::vector<std::string>{"4"});
}

// A unique key over two columns: keys with a NULL part never conflict,
// also when equal; a whole key loaded twice fails the rebuild.
TEST_F(BulkStores, RebuildOfATwoColumnKeyPassesOverNullParts) {
  ddl("CREATE TABLE BS_U (A INTEGER, B INTEGER, UNIQUE (A, B))");
  struct Load {
    std::vector<std::pair<int, int>> rows;  // B = -1 is NULL
    int err;
  };
  const Load loads[] = {
      {{{1, -1}, {1, -1}, {2, 3}, {1, 3}}, 0},
      {{{5, 6}, {2, 3}}, ERR_DUP_VAL_ON_INDEX},
      {{{7, -1}, {7, 8}, {7, -1}}, 0},
  };
  for (const Load &l : loads) {
    TransCtl *b = begin();
    Table *t = open_table(1, "BS_U", LOCK_X, -1);
    auto *imp = new_import<TableImport1>(curr_mem(), t);
    for (const auto &[a, v] : l.rows) {
      Record *r = record(t);
      r->cols[0] = i4(a);
      if (v >= 0) r->cols[1] = i4(v);
      imp->insert(r);
    }
    imp->flush();
    release_import(imp);
    EXPECT_EQ(raised([&] { t = bulk_rebuild_indexes(t); }), l.err) << l.rows.size() << " rows";
    if (l.err == 0) {
      commit(b);
      drop_delay_gstores();
    } else {
      clear_delay_gstores();
      rollback(b);
    }
  }
  EXPECT_EQ(rows_of("SELECT COUNT(*) FROM BS_U"), std::vector<std::string>{"7"});
}

}  // namespace bulk_stores_test
