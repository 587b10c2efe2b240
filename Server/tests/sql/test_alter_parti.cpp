// ALTER TABLE ADD, DROP and TRUNCATE PARTITION over tables made by CREATE
// TABLE, each run in the DDL bracket as ALTER TABLE runs it: a list
// partition added between two others renumbers the partition, LOB and local
// index rows and new rows route to it; the refusals in their order; a
// dropped middle partition's stores go after the commit while a failing
// statement keeps them; the global indexes end invalid, or rebuilt and
// valid with REBUILD GLOBAL INDEX; one local index partition rebuilt row
// by row.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "../planner/plan_tools.h"
#include "catalog/cscan.h"
#include "catalog/tab_open.h"
#include "catalog/table.h"
#include "executor/idx_build.h"
#include "executor/scan.h"
#include "frame/node_id.h"
#include "parser/gram_index.h"
#include "parser/gram_table.h"
#include "ddl_fixture.h"
#include "catalog/ddl_notify_iface.h"
#include "sql/ddl_alter_index.h"
#include "sql/ddl_alter_parti.h"
#include "sql/ddl_alter_table.h"
#include "sql/ddl_bracket.h"
#include "sql/ddl_create_index.h"
#include "sql/ddl_create_table.h"
#include "sql/ddl_truncate.h"
#include "storage/gstore_lookup.h"
#include "storage/gstore_ops.h"
#include "txn/transctl.h"
#include "zp_raised.h"

namespace alter_parti_test {

using zp_test::raised;

using ddl_fixture::store_of;

// The live stores of table id among the first store numbers.
int live_stores(int id) {
  int n = 0;
  for (uint32_t g = 1; g < 20000; g++) n += store_of(g, id) ? 1 : 0;
  return n;
}

class AlterParti : public ddl_fixture::DdlTables {
 protected:
  AlterParti() { made_ids_ = 40; }

  // An ALTER TABLE text through its handler in the DDL bracket; then runs
  // after inside the bracket (a raise there fails the statement). The
  // error number.
  int alter(const std::string &text, const std::function<void()> &after = nullptr) {
    List *l = parse_request(&dbc, text.c_str());
    auto *st = reinterpret_cast<AlterTableStmt *>(lfirst(l));
    return raised([&] {
      run_in_ddl_bracket([&] {
        switch (st->alter_kind) {
          case ALT_ADD_PARTI: ddl_add_table_parti(st); break;
          case ALT_DROP_PARTI: ddl_drop_table_parti(st); break;
          case ALT_TRUNC_PARTI: ddl_trunc_table_parti(st); break;
          default: FAIL() << text;
        }
        if (after) after();
      });
    });
  }
  Table *open(const char *name) { return open_table(1, name, LOCK_IS, -1); }
  // INSERT rows (k, v) in one committed transaction.
  void insert(const char *name, const std::vector<std::pair<int, int>> &rows) {
    TransCtl *b = begin();
    Table *t = open(name);
    for (auto [k, v] : rows) {
      Record *r = record(t);
      r->cols[0] = i4(k);
      r->cols[1] = i4(v);
      insert_table_row(t, r, 0);
    }
    commit(b);
  }
  std::vector<std::string> rows_of(const std::string &q) {
    TransCtl *b = begin();
    std::vector<std::string> out = plan_tools::run_query(&dbc, q);
    commit(b);
    return out;
  }
  // PARTI_NO -> column value of the rows of a partition-numbered table.
  std::map<int, std::string> names_by_no(int id) {
    std::map<int, std::string> m;
    scan("SYS_PARTIS", "TABLE_ID", id, [&](CScan *s) { m[get_field_i4(s, "PARTI_NO")] = get_field_str(s, "PARTI_NAME"); });
    return m;
  }
  std::map<int, uint32_t> stores_by_no(const char *systab, const char *key, int id, const char *col) {
    std::map<int, uint32_t> m;
    scan(systab, key, id, [&](CScan *s) { m[get_field_i4(s, "PARTI_NO")] = static_cast<uint32_t>(get_field_i4(s, col)); });
    return m;
  }
  // (VALID, PARTI_NUM) of an index by name.
  std::pair<int, int> index_row(int table, const char *name) {
    std::pair<int, int> r{-1, -1};
    scan("SYS_INDEXES", "TABLE_ID", table, [&](CScan *s) {
      if (std::string(get_field_str(s, "INDEX_NAME")) == name)
        r = {get_field_i1(s, "VALID"), get_field_i4(s, "PARTI_NUM")};
    });
    return r;
  }
  int index_id(int table, const char *name) {
    int id = 0;
    scan("SYS_INDEXES", "TABLE_ID", table, [&](CScan *s) {
      if (std::string(get_field_str(s, "INDEX_NAME")) == name) id = get_field_i4(s, "INDEX_ID");
    });
    return id;
  }
  int table_parti_num(int id) {
    int n = -1;
    scan("SYS_TABLES", "TABLE_ID", id, [&](CScan *s) { n = get_field_i4(s, "PARTI_NUM"); });
    return n;
  }
};

TEST_F(AlterParti, ListPartitionAddedBetweenRenumbersEveryRowAndTakesItsRows) {
  ddl("CREATE TABLE AP_L (K INTEGER, V INTEGER, C CLOB) PARTITION BY LIST (K) PARTITIONS "
      "(P10 VALUES (10), P30 VALUES (30))");
  ddl("CREATE INDEX AP_LV ON AP_L (V) LOCAL");
  insert("AP_L", {{10, 1}, {30, 3}});
  const int id = table_id("AP_L");
  const int lv = index_id(id, "AP_LV");
  const std::map<int, uint32_t> lobs = stores_by_no("SYS_LOBS", "TABLE_ID", id, "LOB_GSTOS");
  const std::map<int, uint32_t> heads = stores_by_no("SYS_IDX_PARTIS", "INDEX_ID", lv, "GSTO_NOS");
  ASSERT_EQ(heads.size(), 2u);

  ASSERT_EQ(alter("ALTER TABLE AP_L ADD PARTITION P20 VALUES (20)"), 0) << curr_thd()->err_msg;
  EXPECT_EQ(names_by_no(id), (std::map<int, std::string>{{0, "P10"}, {1, "P20"}, {2, "P30"}}));
  EXPECT_EQ(table_parti_num(id), 3);
  EXPECT_EQ(index_row(id, "AP_LV").second, 3);
  // The later partitions' LOB and index rows moved up with them; the new
  // partition's are fresh stores of the table.
  const std::map<int, uint32_t> lobs2 = stores_by_no("SYS_LOBS", "TABLE_ID", id, "LOB_GSTOS");
  const std::map<int, uint32_t> heads2 = stores_by_no("SYS_IDX_PARTIS", "INDEX_ID", lv, "GSTO_NOS");
  ASSERT_EQ(lobs2.size(), 3u);
  ASSERT_EQ(heads2.size(), 3u);
  EXPECT_EQ(lobs2.at(0), lobs.at(0));
  EXPECT_EQ(lobs2.at(2), lobs.at(1));
  EXPECT_EQ(heads2.at(0), heads.at(0));
  EXPECT_EQ(heads2.at(2), heads.at(1));
  std::map<int, uint32_t> data;
  scan("SYS_PARTIS", "TABLE_ID", id, [&](CScan *s) { data[get_field_i4(s, "PARTI_NO")] = get_field_i4(s, "GSTO_NOS"); });
  for (uint32_t g : {data.at(1), lobs2.at(1), heads2.at(1)}) EXPECT_TRUE(store_of(g, id)) << g;

  insert("AP_L", {{20, 2}});
  const char *by_v = "SELECT /*+ INDEX(AP_L AP_LV) */ K FROM AP_L WHERE V = ";
  EXPECT_EQ(rows_of(std::string(by_v) + "2"), std::vector<std::string>{"20"});
  EXPECT_EQ(rows_of(std::string(by_v) + "3"), std::vector<std::string>{"30"});
  EXPECT_EQ(rows_of("SELECT K FROM AP_L PARTITION (P20)"), std::vector<std::string>{"20"});
}

TEST_F(AlterParti, FailedAddDropsTheStoresItMade) {
  ddl("CREATE TABLE AP_F (K INTEGER, V INTEGER, C CLOB) PARTITION BY LIST (K) PARTITIONS "
      "(P10 VALUES (10), P30 VALUES (30))");
  ddl("CREATE INDEX AP_FV ON AP_F (V) LOCAL");
  const int id = table_id("AP_F");
  const int stores = live_stores(id);
  ASSERT_GE(stores, 6);
  // Change capture is not built: shipping the statement fails after the
  // new partition's three stores were made.
  TransCtl *b = begin();
  open("AP_F")->modi_flags = 1;
  commit(b);
  EXPECT_EQ(alter("ALTER TABLE AP_F ADD PARTITION P20 VALUES (20)"), ERR_NO_SUPPORT);
  b = begin();
  open("AP_F")->modi_flags = 0;
  commit(b);
  EXPECT_EQ(live_stores(id), stores) << "the new stores were dropped";
  EXPECT_EQ(names_by_no(id), (std::map<int, std::string>{{0, "P10"}, {1, "P30"}}));
  EXPECT_EQ(stores_by_no("SYS_IDX_PARTIS", "INDEX_ID", index_id(id, "AP_FV"), "GSTO_NOS").size(), 2u);
  ASSERT_EQ(alter("ALTER TABLE AP_F ADD PARTITION P20 VALUES (20)"), 0) << curr_thd()->err_msg;
  EXPECT_EQ(live_stores(id), stores + 3);
}

// The notice to the other nodes fails after this node reloaded the
// definition with the new partition: ALTER TABLE ... ADD PARTITION (on
// AP_N) and ALTER INDEX ... ADD PARTITION (on AP_M) are rolled back, their
// new stores are dropped, and the definitions this node then holds are the
// catalog's, without the new partitions.
TEST_F(AlterParti, FailedAddLeavesNoReloadedDefinitionBehind) {
  const char *index = " GLOBAL PARTITION BY RANGE (V) PARTITIONS (G1 VALUES LESS THAN (10), G2 VALUES LESS THAN (20))";
  for (const char *name : {"AP_N", "AP_M"}) {
    ddl(std::string("CREATE TABLE ") + name + " (K INTEGER, V INTEGER) PARTITION BY LIST (K) PARTITIONS (P10 "
        "VALUES (10), P30 VALUES (30))");
    ddl(std::string("CREATE INDEX ") + name + "_G ON " + name + " (V)" + index);
  }
  const int n = table_id("AP_N"), m = table_id("AP_M");
  const int n_stores = live_stores(n), m_stores = live_stores(m);
  {
    TransCtl *b = begin();
    ASSERT_NE(open("AP_N"), nullptr);  // cached before the statements
    ASSERT_NE(open("AP_M"), nullptr);
    commit(b);
  }
  void (*saved)(int, int, int, int) = ddl_notify_hook;
  ddl_notify_hook = [](int, int, int, int) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); };
  const int table_err = raised([&] {
    List *l = parse_request(&dbc, "ALTER TABLE AP_N ADD PARTITION P20 VALUES (20)");
    ddl_alter_table(reinterpret_cast<AlterTableStmt *>(lfirst(l)));
  });
  const int index_err = raised([&] {
    List *l = parse_request(&dbc, "ALTER INDEX AP_M.AP_M_G ADD PARTITION G3 VALUES LESS THAN (30)");
    ddl_alter_index(reinterpret_cast<AlterIndexStmt *>(lfirst(l)));
  });
  // So are the LOB stores of a column added under the same failing notice.
  const int lob_err = raised([&] {
    List *l = parse_request(&dbc, "ALTER TABLE AP_N ADD C2 CLOB");
    ddl_alter_table(reinterpret_cast<AlterTableStmt *>(lfirst(l)));
  });
  ddl_notify_hook = saved;
  EXPECT_EQ(table_err, ERR_NO_SUPPORT);
  EXPECT_EQ(lob_err, ERR_NO_SUPPORT);
  EXPECT_EQ(index_err, ERR_NO_SUPPORT);
  EXPECT_EQ(names_by_no(n), (std::map<int, std::string>{{0, "P10"}, {1, "P30"}}));
  EXPECT_EQ(index_row(m, "AP_M_G").second, 2);
  EXPECT_EQ(live_stores(n), n_stores) << "the new table partition's and LOB column's stores were dropped";
  EXPECT_EQ(live_stores(m), m_stores) << "the new index partition's store was dropped";
  TransCtl *b = begin();
  Table *t = open("AP_N");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->parti_num, 2) << "the cached table has no partition P20";
  Table *u = open("AP_M");
  ASSERT_NE(u, nullptr);
  Index *x = get_index(u, "AP_M_G");
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->parti_num, 2) << "the cached index has no partition G3";
  commit(b);
  // The next statements work from the catalog's definitions.
  ASSERT_EQ(alter("ALTER TABLE AP_N ADD PARTITION P20 VALUES (20)"), 0) << curr_thd()->err_msg;
  EXPECT_EQ(names_by_no(n), (std::map<int, std::string>{{0, "P10"}, {1, "P20"}, {2, "P30"}}));
}

TEST_F(AlterParti, RefusalsComeInTheirOrder) {
  ddl("CREATE TABLE AP_E (K INTEGER, V INTEGER) PARTITION BY LIST (K) PARTITIONS (P10 VALUES (10), P30 VALUES (30))");
  ddl("CREATE TABLE AP_ER (K INTEGER, V INTEGER) PARTITION BY RANGE (K) PARTITIONS (R1 VALUES LESS THAN (10), "
      "R2 VALUES LESS THAN (20))");
  ddl("CREATE TABLE AP_EM (K INTEGER, V INTEGER) PARTITION BY RANGE (K) PARTITIONS (M1 VALUES LESS THAN (10), "
      "M2 VALUES LESS THAN (MAXVALUES))");
  ddl("CREATE TABLE AP_ED (K INTEGER, V INTEGER) PARTITION BY LIST (K) PARTITIONS (D1 VALUES (1), "
      "D2 VALUES (OTHERVALUES))");
  ddl("CREATE TABLE AP_EH (K INTEGER, V INTEGER) PARTITION BY HASH (K) PARTITIONS 2");
  ddl("CREATE TABLE AP_E1 (K INTEGER, V INTEGER) PARTITION BY LIST (K) PARTITIONS (O1 VALUES (1))");
  ddl("CREATE TABLE AP_EN (K INTEGER, V INTEGER)");
  const struct {
    const char *text;
    int err;
  } cases[] = {
      {"ALTER TABLE AP_NONE ADD PARTITION X VALUES (1)", ERR_TAB_NO_EXIST},
      {"ALTER TABLE SYS_TABLES ADD PARTITION X VALUES (1)", 402},
      {"ALTER TABLE SYS_TABLES DROP PARTITION X", 402},
      {"ALTER TABLE AP_E ADD PARTITION X VALUES LESS THAN (40)", 394},
      {"ALTER TABLE AP_EH ADD PARTITION X VALUES (1)", 394},
      {"ALTER TABLE AP_EN ADD PARTITION X VALUES (1)", 394},
      {"ALTER TABLE AP_E ADD PARTITION p10 VALUES (20)", ERR_PARTI_NAME_DUP},
      {"ALTER TABLE AP_E ADD PARTITION X VALUES (40, 41)", 395},
      {"ALTER TABLE AP_E ADD PARTITION X VALUES (30)", 393},
      {"ALTER TABLE AP_ED ADD PARTITION X VALUES (5)", 393},
      {"ALTER TABLE AP_ER ADD PARTITION X VALUES LESS THAN (15)", 393},
      {"ALTER TABLE AP_ER ADD PARTITION X VALUES LESS THAN (20)", 393},
      {"ALTER TABLE AP_EM ADD PARTITION X VALUES LESS THAN (50)", 393},
      {"ALTER TABLE AP_EH DROP PARTITION X", ERR_NO_SUPPORT},
      {"ALTER TABLE AP_E DROP PARTITION PX", 399},
      {"ALTER TABLE AP_EN DROP PARTITION PX", 399},
      {"ALTER TABLE AP_E1 DROP PARTITION O1", 1158},
      {"ALTER TABLE AP_E TRUNCATE PARTITION PX", 399},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(alter(c.text), c.err) << c.text << ": " << curr_thd()->err_msg;
    if (c.err == 399) {
      EXPECT_NE(std::string(curr_thd()->err_msg).find("PX"), std::string::npos);
    }
  }
  // Nothing changed: the refused statements left every count as it was.
  EXPECT_EQ(table_parti_num(table_id("AP_E")), 2);
  EXPECT_EQ(table_parti_num(table_id("AP_E1")), 1);
  // A range partition above the highest bound goes last.
  ASSERT_EQ(alter("ALTER TABLE AP_ER ADD PARTITION R3 VALUES LESS THAN (30)"), 0) << curr_thd()->err_msg;
  EXPECT_EQ(names_by_no(table_id("AP_ER")), (std::map<int, std::string>{{0, "R1"}, {1, "R2"}, {2, "R3"}}));
  insert("AP_ER", {{25, 1}});
  EXPECT_EQ(rows_of("SELECT K FROM AP_ER PARTITION (R3)"), std::vector<std::string>{"25"});
  // TRUNCATE takes a hash table's partition and a table's only one.
  EXPECT_EQ(alter("ALTER TABLE AP_E1 TRUNCATE PARTITION O1"), 0) << curr_thd()->err_msg;
}

TEST_F(AlterParti, DroppedMiddlePartitionGoesWithItsStoresOnlyWhenTheStatementCommits) {
  ddl("CREATE TABLE AP_R (K INTEGER, V INTEGER) PARTITION BY RANGE (K) PARTITIONS (P1 VALUES LESS THAN (10), "
      "P2 VALUES LESS THAN (20), P3 VALUES LESS THAN (30))");
  ddl("CREATE INDEX AP_RV ON AP_R (V) LOCAL");
  ddl("CREATE INDEX AP_RG ON AP_R (K) GLOBAL");
  std::vector<std::pair<int, int>> rows;
  for (int k = 0; k < 30; k++) rows.emplace_back(k, k % 7);
  insert("AP_R", rows);
  const int id = table_id("AP_R");
  const int rv = index_id(id, "AP_RV");
  std::map<int, uint32_t> data;
  scan("SYS_PARTIS", "TABLE_ID", id, [&](CScan *s) { data[get_field_i4(s, "PARTI_NO")] = get_field_i4(s, "GSTO_NOS"); });
  const std::map<int, uint32_t> heads = stores_by_no("SYS_IDX_PARTIS", "INDEX_ID", rv, "GSTO_NOS");

  // A statement failing after the drop keeps the partition, its rows and
  // its stores.
  EXPECT_EQ(alter("ALTER TABLE AP_R DROP PARTITION P2", [] { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }), ERR_NO_SUPPORT);
  EXPECT_EQ(table_parti_num(id), 3);
  EXPECT_TRUE(store_of(data.at(1), id));
  EXPECT_TRUE(store_of(heads.at(1), id));
  EXPECT_EQ(index_row(id, "AP_RG").first, 1);
  EXPECT_EQ(rows_of("SELECT COUNT(*) FROM AP_R"), std::vector<std::string>{"30"});

  ASSERT_EQ(alter("ALTER TABLE AP_R DROP PARTITION P2"), 0) << curr_thd()->err_msg;
  EXPECT_EQ(table_parti_num(id), 2);
  EXPECT_EQ(names_by_no(id), (std::map<int, std::string>{{0, "P1"}, {1, "P3"}}));
  EXPECT_EQ(stores_by_no("SYS_IDX_PARTIS", "INDEX_ID", rv, "GSTO_NOS"),
            (std::map<int, uint32_t>{{0, heads.at(0)}, {1, heads.at(2)}}));
  EXPECT_FALSE(store_of(data.at(1), id));
  EXPECT_FALSE(store_of(heads.at(1), id));
  EXPECT_EQ(index_row(id, "AP_RV"), std::make_pair(1, 2));
  EXPECT_EQ(index_row(id, "AP_RG").first, 0) << "the global index still holds the dropped rows";
  EXPECT_EQ(rows_of("SELECT COUNT(*), MIN(K), MAX(K) FROM AP_R WHERE K >= 0"), std::vector<std::string>{"20 0 29"});
  // k % 7 = 3 below 10 and from 20 on: 3 and 24.
  EXPECT_EQ(rows_of("SELECT /*+ INDEX(AP_R AP_RV) */ COUNT(*) FROM AP_R WHERE V = 3"), std::vector<std::string>{"2"});
  // Rows of the dropped range now go to the next partition.
  insert("AP_R", {{15, 1}});
  EXPECT_EQ(rows_of("SELECT K FROM AP_R PARTITION (P3) WHERE K < 20"), std::vector<std::string>{"15"});
}

TEST_F(AlterParti, RebuildGlobalIndexLeavesEveryGlobalIndexValidAndRight) {
  ddl("CREATE TABLE AP_T (K INTEGER, V INTEGER) PARTITION BY RANGE (K) PARTITIONS (P1 VALUES LESS THAN (100), "
      "P2 VALUES LESS THAN (200), P3 VALUES LESS THAN (MAXVALUES))");
  ddl("CREATE INDEX AP_TV ON AP_T (V) LOCAL");
  ddl("CREATE INDEX AP_TG ON AP_T (K) GLOBAL");
  ddl("CREATE INDEX AP_TG2 ON AP_T (V, K) GLOBAL PARTITION BY RANGE (V) PARTITIONS (G1 VALUES LESS THAN (5), "
      "G2 VALUES LESS THAN (MAXVALUES))");
  std::vector<std::pair<int, int>> rows;
  for (int k = 0; k < 300; k++) rows.emplace_back(k, k % 10);
  insert("AP_T", rows);
  const int id = table_id("AP_T");
  std::map<int, uint32_t> data;
  scan("SYS_PARTIS", "TABLE_ID", id, [&](CScan *s) { data[get_field_i4(s, "PARTI_NO")] = get_field_i4(s, "GSTO_NOS"); });

  ASSERT_EQ(alter("ALTER TABLE AP_T TRUNCATE PARTITION P2 REBUILD GLOBAL INDEX"), 0) << curr_thd()->err_msg;
  EXPECT_EQ(table_parti_num(id), 3);
  EXPECT_TRUE(store_of(data.at(1), id)) << "an emptied store stays";
  for (const char *x : {"AP_TV", "AP_TG", "AP_TG2"}) EXPECT_EQ(index_row(id, x).first, 1) << x;
  EXPECT_EQ(rows_of("SELECT COUNT(*) FROM AP_T PARTITION (P2)"), std::vector<std::string>{"0"});
  EXPECT_EQ(rows_of("SELECT /*+ INDEX(AP_T AP_TG) */ COUNT(*) FROM AP_T WHERE K >= 0"), std::vector<std::string>{"200"});
  EXPECT_EQ(rows_of("SELECT /*+ INDEX(AP_T AP_TG2) */ COUNT(*) FROM AP_T WHERE V = 3"), std::vector<std::string>{"20"});
  EXPECT_EQ(rows_of("SELECT /*+ INDEX(AP_T AP_TV) */ COUNT(*) FROM AP_T WHERE V = 3"), std::vector<std::string>{"20"});

  // DROP with the rebuild: the partition's stores go at the rebuild's own
  // commit, and the rebuilt indexes hold only the rows left.
  ASSERT_EQ(alter("ALTER TABLE AP_T DROP PARTITION P1 REBUILD GLOBAL INDEX"), 0) << curr_thd()->err_msg;
  EXPECT_FALSE(store_of(data.at(0), id));
  for (const char *x : {"AP_TG", "AP_TG2"}) EXPECT_EQ(index_row(id, x).first, 1) << x;
  EXPECT_EQ(rows_of("SELECT /*+ INDEX(AP_T AP_TG) */ COUNT(*) FROM AP_T WHERE K >= 0"), std::vector<std::string>{"100"});
  EXPECT_EQ(rows_of("SELECT /*+ INDEX(AP_T AP_TG2) */ MIN(K) FROM AP_T WHERE V = 3"), std::vector<std::string>{"203"});
}

TEST_F(AlterParti, OneIndexPartitionIsBuiltRowByRow) {
  ddl("CREATE TABLE AP_B (K INTEGER, V INTEGER) PARTITION BY RANGE (K) PARTITIONS (P1 VALUES LESS THAN (50), "
      "P2 VALUES LESS THAN (MAXVALUES))");
  ddl("CREATE INDEX AP_BV ON AP_B (V) LOCAL");
  ddl("CREATE INDEX AP_BK ON AP_B (K) GLOBAL");
  ddl("CREATE INDEX AP_BG ON AP_B (K, V) GLOBAL PARTITION BY RANGE (K) PARTITIONS (G1 VALUES LESS THAN (MAXVALUES))");
  std::vector<std::pair<int, int>> rows;
  for (int k = 0; k < 100; k++) rows.emplace_back(k, k % 5);
  insert("AP_B", rows);
  const PE here{static_cast<uint16_t>(my_node_id), 0};
  TransCtl *b = begin();
  Table *t = open("AP_B");
  Index *v = get_index(t, "AP_BV");
  Index *k = get_index(t, "AP_BK");
  ASSERT_NE(v, nullptr);
  ASSERT_NE(k, nullptr);
  truncate_index_parti(v, 1);
  EXPECT_EQ(raised([&] { build_btidx_lparti(here, v, 1, 0); }), 0) << curr_thd()->err_msg;
  truncate_index(k);
  EXPECT_EQ(raised([&] { build_btidx_lparti(here, k, 0, 0); }), 0) << curr_thd()->err_msg;
  EXPECT_EQ(raised([&] { build_btidx_lparti(here, get_index(t, "AP_BG"), 0, 0); }), ERR_NO_SUPPORT);
  EXPECT_EQ(raised([&] { build_btidx_lparti(here, v, 2, 0); }), ERR_NO_SUPPORT);
  commit(b);
  // Partition 1 has its entries back and partition 0 none twice.
  EXPECT_EQ(rows_of("SELECT /*+ INDEX(AP_B AP_BV) */ COUNT(*), MIN(K), MAX(K) FROM AP_B WHERE V = 2"),
            std::vector<std::string>{"20 2 97"});
  EXPECT_EQ(rows_of("SELECT /*+ INDEX(AP_B AP_BK) */ COUNT(*) FROM AP_B WHERE K >= 0"), std::vector<std::string>{"100"});
}

}  // namespace alter_parti_test
