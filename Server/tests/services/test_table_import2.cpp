// The parallel bulk inserter: its 10 pool tasks store the rows, with their
// index entries, in the caller's transaction, so its commit keeps them all
// and its rollback takes them all back, index entries included; a duplicate
// key a task meets is raised at the caller's next insert or, after the last
// one, by flush, with its message; an empty import starts and stops the
// tasks; index-organised rows have their key checked.
#include <atomic>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "../planner/plan_tools.h"
#include "../sql/ddl_fixture.h"
#include "catalog/table_row.h"
#include "frame/error.h"
#include "services/table_import.h"
#include "services_pool.h"
#include "storage/record.h"
#include "zp_raised.h"

namespace table_import2_test {

using zp_test::raised;

std::atomic<int64_t> fail_at{0};
void fail_on(int64_t taken) {
  if (taken == fail_at.load()) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
}

class TableImport2Test : public ddl_fixture::DdlTables {
 protected:
  TableImport2Test() { pool_mib_ = 64; }
  void SetUp() override {
    DdlTables::SetUp();
    if (HasFatalFailure()) return;
    use_one_copy();
    services_pool_start();
  }
  void TearDown() override {
    imp2_store_hook = nullptr;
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
  // Feeds ids in order through a TableImport2 in transaction b; the error
  // (0 none) of the inserts or of flush, and the rows the tasks stored.
  std::pair<int, int64_t> feed(const char *name, const std::vector<int> &ids) {
    Table *t = open(name);
    auto *imp = new_import<TableImport2>(curr_mem(), t);
    int err = raised([&] {
      for (int id : ids) imp->insert(row_of(t, id, "v" + std::to_string(id)));
    });
    const int ferr = raised([&] { imp->flush(); });
    const int64_t stored = imp->rows_stored();
    release_import(imp);
    return {err != 0 ? err : ferr, stored};
  }
  static std::vector<int> range(int from, int n) {
    std::vector<int> v;
    for (int i = from; i < from + n; i++) v.push_back(i);
    return v;
  }
};

// More rows than the queue holds, so the caller waits for the tasks; the
// index answers for every row once committed, and nothing once rolled back.
TEST_F(TableImport2Test, RowsAndEntriesFollowTheCallersTransaction) {
  ddl("CREATE TABLE T2_A (ID INTEGER PRIMARY KEY, V VARCHAR(20))");
  ddl("CREATE INDEX T2_A_V ON T2_A (V)");
  TransCtl *b = begin();
  auto [err, stored] = feed("T2_A", range(0, 3000));
  EXPECT_EQ(err, 0) << curr_thd()->err_msg;
  EXPECT_EQ(stored, 3000);
  rollback(b);
  EXPECT_EQ(one("SELECT COUNT(*) FROM T2_A"), "0");
  EXPECT_EQ(one("SELECT COUNT(*) FROM T2_A WHERE ID = 1234"), "0");
  EXPECT_EQ(one("SELECT COUNT(*) FROM T2_A WHERE V = 'v1234'"), "0");

  b = begin();
  std::tie(err, stored) = feed("T2_A", range(0, 3000));
  EXPECT_EQ(err, 0) << curr_thd()->err_msg;
  EXPECT_EQ(stored, 3000);
  commit(b);
  EXPECT_EQ(one("SELECT COUNT(*) FROM T2_A"), "3000");
  EXPECT_EQ(one("SELECT V FROM T2_A WHERE ID = 2999"), "v2999");
  EXPECT_EQ(one("SELECT ID FROM T2_A WHERE V = 'v1234'"), "1234");
  // The key is checked against the rows the rolled-back run left behind too.
  b = begin();
  std::tie(err, stored) = feed("T2_A", {5000, 7});
  EXPECT_NE(err, 0);
  rollback(b);
  EXPECT_EQ(one("SELECT COUNT(*) FROM T2_A"), "3000");
}

// A task's error reaches the caller with its message: at the next insert
// while rows still come, by flush when it came after the last insert.
TEST_F(TableImport2Test, TaskErrorsReachTheCaller) {
  ddl("CREATE TABLE T2_B (ID INTEGER PRIMARY KEY, V VARCHAR(20))");
  TransCtl *b = begin();
  Table *t = open("T2_B");
  insert_table_row(t, row_of(t, 10, "old"), 0);
  commit(b);
  // The error and message the row-by-row insert gives the duplicate.
  b = begin();
  t = open("T2_B");
  const int dup = raised([&] { insert_table_row(t, row_of(t, 10, "again"), 0); });
  const std::string dup_msg = curr_thd()->err_msg;
  rollback(b);
  ASSERT_NE(dup, 0);
  struct Case {
    std::vector<int> ids;
    int64_t fail;  // the image a task fails on (0: none)
  } cases[] = {
      {{1, 2, 10}, 0},         // duplicate as the last row: raised by flush
      {range(100, 5000), 7},   // a task's own error, rows still coming
      {range(100, 20), 20},    // a task's own error on the last row
  };
  for (const Case &c : cases) {
    fail_at = c.fail;
    imp2_store_hook = c.fail != 0 ? fail_on : nullptr;
    b = begin();
    auto [err, stored] = feed("T2_B", c.ids);
    EXPECT_NE(err, 0) << c.ids.size();
    EXPECT_LT(stored, static_cast<int64_t>(c.ids.size()));
    if (c.fail == 0) {
      EXPECT_EQ(err, dup);
      const std::string msg = curr_thd()->err_msg;
      EXPECT_FALSE(msg.empty());
      EXPECT_EQ(dup_msg.compare(0, msg.size(), msg), 0) << msg;
    } else {
      EXPECT_EQ(err, ERR_NO_SUPPORT);
    }
    rollback(b);
  }
  imp2_store_hook = nullptr;
  EXPECT_EQ(one("SELECT COUNT(*) FROM T2_B"), "1");
}

TEST_F(TableImport2Test, EmptyImportStartsAndStopsItsTasks) {
  ddl("CREATE TABLE T2_C (ID INTEGER, V VARCHAR(20))");
  for (int round = 0; round < 3; round++) {
    TransCtl *b = begin();
    auto [err, stored] = feed("T2_C", {});
    EXPECT_EQ(err, 0);
    EXPECT_EQ(stored, 0);
    commit(b);
  }
  EXPECT_EQ(one("SELECT COUNT(*) FROM T2_C"), "0");
}

TEST_F(TableImport2Test, IndexOrganisedRowsHaveTheirKeyChecked) {
  ddl("CREATE TABLE T2_I (ID INTEGER PRIMARY KEY, V VARCHAR(20)) ORGANIZATION INDEX");
  TransCtl *b = begin();
  auto [err, stored] = feed("T2_I", range(0, 2000));
  EXPECT_EQ(err, 0) << curr_thd()->err_msg;
  EXPECT_EQ(stored, 2000);
  commit(b);
  EXPECT_EQ(one("SELECT COUNT(*) FROM T2_I"), "2000");
  EXPECT_EQ(one("SELECT V FROM T2_I WHERE ID = 1999"), "v1999");
  b = begin();
  std::tie(err, stored) = feed("T2_I", {3000, 3001, 1500});
  EXPECT_NE(err, 0);
  rollback(b);
  EXPECT_EQ(one("SELECT COUNT(*) FROM T2_I"), "2000");
}

}  // namespace table_import2_test
