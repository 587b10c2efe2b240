// Dropping tables: every catalog row of a table goes (also after a
// restart) and its stores are dropped only when the statement ends, kept
// when it fails; IF EXISTS, system tables, dependents (refused in mode 0,
// invalidated in mode 1), a table the transaction uses, session temporary
// tables (closed, catalog untouched; a catalog table of the same name
// stays), a global temporary table another session holds, partition and
// large-object stores in both forms, and the recycle bin.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../txn/txn_actor.h"
#include "catalog/ddl_notify_iface.h"
#include "catalog/tab_drop.h"
#include "catalog/tab_temp.h"
#include "frame/sysvars.h"
#include "parser/nodes.h"
#include "net/dbc.h"
#include "storage/gstore_ops.h"
#include "test_table_fixture.h"
#include "zp_raised.h"

namespace tab_drop_test {

using table_test::col;
using table_test::TabDef;

constexpr int kDb = 1;

class TabDrop : public table_test::TableEnv {
 protected:
  void SetUp() override {
    TableEnv::SetUp();
    if (HasFatalFailure()) return;
    std::memset(static_cast<void *>(&dbc_), 0, sizeof dbc_);
    dbc_.db_id = kDb;
    dbc_.schema_id = 1;
    Thd *thd = curr_thd();
    saved_user_ = thd->user_id;
    thd->conn = &dbc_;
    thd->db_id = kDb;
    thd->schema_id = 1;
    thd->user_id = -1;
    clear_delay_gstores();
  }
  void TearDown() override {
    clear_delay_gstores();
    while (dbc_.temp_tables != nullptr) close_table(static_cast<Table *>(lfirst(dbc_.temp_tables)), 0);
    Thd *thd = curr_thd();
    thd->conn = nullptr;
    thd->user_id = saved_user_;
    enable_recycle = false;
    TableEnv::TearDown();
  }

  // Runs f in a transaction of its own, committed when f returns and
  // rolled back when it raises (the error number is returned, 0 when none).
  // ok: the statement's stores are dropped; else they are kept.
  template <class F>
  int stmt(F f) {
    TransCtl *b = begin();
    int err = zp_test::raised(f);
    if (err == 0) {
      drop_delay_gstores();
      commit(b);
    } else {
      clear_delay_gstores();
      rollback(b);
    }
    return err;
  }

  // The rows of a system table whose integer column key equals v.
  int rows(const char *systab, const char *key, int v) {
    int n = 0;
    TransCtl *b = begin();
    ZPVar k = i4(v);
    CScanHold s(cscan_new(curr_mem(), kDb, tab(systab), key, &k, false));
    if (s->begin())
      while (s->next()) n++;
    commit(b);
    return n;
  }
  // Every row of the table's own definition.
  int def_rows(int id) {
    return rows("SYS_TABLES", "TABLE_ID", id) + rows("SYS_COLUMNS", "TABLE_ID", id) +
           rows("SYS_INDEXES", "TABLE_ID", id) + rows("SYS_OBJECTS", "OBJ_ID", id) + rows("SYS_LOBS", "TABLE_ID", id);
  }

  static bool store_exists(uint32_t g) {
    GStore r;
    return get_gstore(g, r);
  }
  uint32_t new_store(int id) { return create_gstore((static_cast<uint64_t>(kDb) << 32) | static_cast<uint32_t>(id), 1, 0, 0, 0); }

  // A table T of two integer columns with the given id and name.
  TabDef table(int id, const char *name) {
    TabDef d;
    d.table_id = id;
    d.name = name;
    d.cols = {col("A"), col("B")};
    define_table(d);
    return d;
  }
  // A SYS_INDEXES row of the table with its own store; the store.
  uint32_t index_row(int table_id, int index_id, const char *name) {
    TransCtl *b = begin();
    uint32_t g = new_store(table_id);
    Table *t = tab("SYS_INDEXES");
    Record *r = record(t);
    set_field_i4(r, t, "DB_ID", kDb);
    set_field_i4(r, t, "TABLE_ID", table_id);
    set_field_i4(r, t, "INDEX_ID", index_id);
    set_field_str(r, t, "INDEX_NAME", name);
    set_field_i4(r, t, "INDEX_TYPE", 0);
    set_field_i4(r, t, "PARTI_TYPE", 0);
    set_field_i4(r, t, "GSTO_NO", static_cast<int>(g));
    set_field_i4(r, t, "FIELD_NUM", 1);
    set_field_str(r, t, "KEYS", "\"A\"");
    set_field_i1(r, t, "VALID", 1);
    insert_table_row(t, r, 0);
    commit(b);
    return g;
  }
  void dep(int t1, int i1, int t2, int i2) {
    add_row("SYS_DEPENDS", {{"DB_ID", kDb}, {"OBJ_TYPE1", t1}, {"OWNER_ID1", 1}, {"OBJ_ID1", i1},
                            {"OBJ_TYPE2", t2}, {"OWNER_ID2", 1}, {"OBJ_ID2", i2}});
  }
  // A valid view with its registry row.
  void view(int id, const char *name) {
    TransCtl *b = begin();
    add_object_row(kDb, 1, 1, id, name, OBJ_VIEW);
    Table *t = tab("SYS_VIEWS");
    Record *r = record(t);
    set_field_i4(r, t, "DB_ID", kDb);
    set_field_i4(r, t, "SCHEMA_ID", 1);
    set_field_i4(r, t, "USER_ID", 1);
    set_field_i4(r, t, "VIEW_ID", id);
    set_field_str(r, t, "VIEW_NAME", name);
    set_field_bool(r, t, "VALID", 1);
    set_field_bool(r, t, "IS_SYS", 0);
    insert_table_row(t, r, 0);
    commit(b);
  }
  int view_valid(int id) {
    int v = -1;
    TransCtl *b = begin();
    ZPVar k = i4(id);
    CScanHold s(cscan_new(curr_mem(), kDb, tab("SYS_VIEWS"), "VIEW_ID", &k, false));
    if (s->begin() && s->next()) v = get_field_bool(s.get(), "VALID") ? 1 : 0;
    commit(b);
    return v;
  }
  // A session temporary table of kind 1 (local) or 2 (global instance).
  Table *temp(int id, const char *name, int kind) {
    auto *t = static_cast<Table *>(mc_alloc0(&cata_mem.head, sizeof(Table)));
    t->mem = &create_link_mem(&cata_mem.head, true)->head;
    t->obj_type = OBJ_TABLE;
    t->db_id = kDb;
    t->schema_id = 1;
    t->obj_id = id;
    t->name = mc_strdup(t->mem, name);
    t->temp_type = kind;
    t->on_commit_del = true;
    t->subparti_num = 1;
    t->gsto_nos = &t->gsto_no;
    EXPECT_TRUE(add_temp_table(t));
    return t;
  }

  DBC dbc_;
  int32_t saved_user_ = 0;
};

TEST_F(TabDrop, EveryRowGoesAndTheStoresOnlyWhenTheStatementEnds) {
  TabDef d = table(1001, "T1");
  uint32_t ix = index_row(1001, 1002, "I1");
  TransCtl *b = begin();
  uint32_t lob = new_store(1001);
  commit(b);
  add_row("SYS_LOBS", {{"DB_ID", kDb}, {"TABLE_ID", 1001}, {"PARTI_NO", 0}, {"COL_NO", 1}, {"LOB_GSTOS", static_cast<int>(lob)}});
  dep(5, 1001, 10, 1002);  // the index on its table
  dep(5, 7, 5, 1001);      // the table on another one
  ASSERT_EQ(def_rows(1001), 1 + 2 + 1 + 1 + 1);

  // A failing statement keeps rows and stores.
  b = begin();
  ASSERT_EQ(zp_test::raised([] { drop_table(kDb, "T1", 1, false, false); }), 0) << curr_thd()->err_msg;
  EXPECT_TRUE(store_exists(d.gsto_no));
  clear_delay_gstores();
  rollback(b);
  EXPECT_EQ(def_rows(1001), 6);
  EXPECT_TRUE(store_exists(d.gsto_no) && store_exists(ix) && store_exists(lob));

  EXPECT_EQ(stmt([] { drop_table(kDb, "t1", 1, false, false); }), 0) << "names fold";
  EXPECT_EQ(def_rows(1001), 0);
  EXPECT_EQ(rows("SYS_DEPENDS", "OBJ_ID2", 1001) + rows("SYS_DEPENDS", "OBJ_ID2", 1002), 0);
  EXPECT_FALSE(store_exists(d.gsto_no));
  EXPECT_FALSE(store_exists(ix));
  EXPECT_FALSE(store_exists(lob));
  restart();
  EXPECT_EQ(def_rows(1001), 0);
  EXPECT_EQ(stmt([] { drop_table(kDb, "T1", 1, false, false); }), ERR_TAB_NO_EXIST);
}

TEST_F(TabDrop, ACachedTableWithItsIndexIsEvictedAndOtherNodesAreTold) {
  static std::vector<std::pair<int, int>> notices;
  notices.clear();
  ddl_notify_hook = [](int, int obj, int action, int) { notices.emplace_back(obj, action); };
  TabDef d = table(1011, "T_CACHED");
  uint32_t ix = index_row(1011, 1012, "I_CACHED");
  Table *t = load(d);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(length(t->indexes), 1);
  commit(blocks_.back());
  EXPECT_EQ(stmt([] { drop_table(kDb, "T_CACHED", 0, false, false); }), 0);
  ddl_notify_hook = nullptr;
  EXPECT_EQ(cache_get_obj(kDb, 1011), nullptr);
  EXPECT_FALSE(store_exists(d.gsto_no));
  EXPECT_FALSE(store_exists(ix));
  EXPECT_EQ(notices, (std::vector<std::pair<int, int>>{{1011, 32}}));
  EXPECT_EQ(def_rows(1011), 0);
}

TEST_F(TabDrop, ChecksByNameComeBeforeAnyChange) {
  table(1021, "T_DEP");
  view(1022, "V_DEP");
  dep(5, 1021, 9, 1022);
  int level = 0;
  TransCtl *b = begin();
  EXPECT_EQ(zp_test::raised([] { drop_table(kDb, "NO_SUCH", 0, true, false); }, &level), 0) << "IF EXISTS: a notice";
  EXPECT_EQ(curr_thd()->err_no, ERR_TAB_NO_EXIST);
  EXPECT_EQ(zp_test::raised([] { drop_table(kDb, "NO_SUCH", 0, false, false); }, &level), ERR_TAB_NO_EXIST);
  EXPECT_EQ(level, ZP_ERROR);
  EXPECT_EQ(zp_test::raised([] { drop_table(kDb, "T_DEP", 0, false, false); }), ERR_TAB_DEPEND);
  rollback(b);
  EXPECT_EQ(def_rows(1021), 4);
  EXPECT_EQ(view_valid(1022), 1);

  // Mode 1 drops it and invalidates the view.
  EXPECT_EQ(stmt([] { drop_table(kDb, "T_DEP", 1, false, false); }), 0);
  EXPECT_EQ(def_rows(1021), 0);
  EXPECT_EQ(view_valid(1022), 0);
  EXPECT_EQ(rows("SYS_DEPENDS", "OBJ_ID1", 1021), 0);
}

TEST_F(TabDrop, SystemTablesRecycleBinAndPrivilege) {
  EXPECT_EQ(stmt([] { drop_table(kDb, "SYS_TABLES", 1, false, false); }), 1001);
  TabDef d = table(1031, "T_SYS");
  // A registry entry marked as a system object.
  TransCtl *b = begin();
  {
    ZPVar k = i4(1031);
    CScanHold s(cscan_new(curr_mem(), kDb, tab("SYS_OBJECTS"), "OBJ_ID", &k, true));
    ASSERT_TRUE(s->begin() && s->next());
    Record *r = record(tab("SYS_OBJECTS"));
    set_field_bool(r, tab("SYS_OBJECTS"), "IS_SYS", 1);
    s->update(r);
  }
  commit(b);
  EXPECT_EQ(stmt([] { drop_table(kDb, "T_SYS", 1, false, false); }), 1001);
  EXPECT_EQ(def_rows(1031), 4);

  table(1032, "T_BIN");
  enable_recycle = true;
  EXPECT_EQ(stmt([] { drop_table(kDb, "T_BIN", 1, false, false); }), 0);
  EXPECT_EQ(def_rows(1032), 4) << "a recycled table keeps its definition";
  EXPECT_EQ(rows("SYS_RECYCLEBIN", "OBJECT_ID", 1032), 1);
  EXPECT_EQ(stmt([] { drop_table(kDb, "T_BIN", 1, false, false); }), ERR_TAB_NO_EXIST) << "its name is free";
  table(1034, "T_BIN2");
  EXPECT_EQ(stmt([] { drop_table(kDb, "T_BIN2", 1, false, true); }), 0) << "purge bypasses the bin";
  EXPECT_EQ(def_rows(1034), 0);
  EXPECT_EQ(rows("SYS_RECYCLEBIN", "OBJECT_ID", 1034), 0);

  table(1033, "T_AUTH");
  curr_thd()->user_id = 0;  // nobody
  EXPECT_EQ(stmt([] { drop_table(kDb, "T_AUTH", 1, false, true); }), ERR_NO_AUTH);
  EXPECT_EQ(stmt([] { drop_table(kDb, "T_AUTH", 2, false, true); }), 0) << "mode 2 checks no privilege";
  EXPECT_EQ(def_rows(1033), 0);
}

TEST_F(TabDrop, ATableTheTransactionUsesIsRefused) {
  TabDef d = table(1041, "T_USED");
  TransCtl *b = begin();
  ASSERT_NE(open_table(kDb, 1041, LOCK_S), nullptr);
  EXPECT_EQ(zp_test::raised([] { drop_table(kDb, "T_USED", 1, false, true); }), 1114);
  rollback(b);
  EXPECT_EQ(def_rows(1041), 4);
  loaded_.emplace_back(kDb, 1041);
}

TEST_F(TabDrop, SessionTemporaryTablesAreOnlyClosed) {
  temp(1051, "T_TMP", 1);
  EXPECT_EQ(stmt([] { drop_table(kDb, "T_TMP", 0, false, false); }), 0);
  EXPECT_EQ(get_temp_table("T_TMP"), nullptr);
  // A local temporary table hides a catalog table of the same name: only
  // the temporary one goes.
  table(1052, "T_BOTH");
  temp(1053, "T_BOTH", 1);
  EXPECT_EQ(stmt([] { drop_table(kDb, "T_BOTH", 0, false, false); }), 0);
  EXPECT_EQ(get_temp_table("T_BOTH"), nullptr);
  EXPECT_EQ(def_rows(1052), 4);
  EXPECT_EQ(stmt([] { drop_table(kDb, "T_BOTH", 0, false, false); }), 0);
  EXPECT_EQ(def_rows(1052), 0);
  // In use by a statement or cursor of the session.
  Table *t = temp(1054, "T_INUSE", 1);
  t->ref_count = 1;
  EXPECT_EQ(stmt([] { drop_table(kDb, "T_INUSE", 0, false, false); }), 1114);
  EXPECT_EQ(get_temp_table("T_INUSE"), t);
  t->ref_count = 0;
}

TEST_F(TabDrop, PartitionAndLargeObjectStoresInBothForms) {
  // A table with two partitions, each of three sub-partitions.
  TabDef d;
  d.table_id = 1061;
  d.name = "T_PARTS";
  d.cols = {col("A"), col("B"), col("L", "CLOB")};
  d.parti_type = 1;
  d.parti_num = 2;
  d.parti_key = "\"A\"";
  d.subparti_type = 3;
  d.subparti_num = 3;
  d.subparti_key = "\"B\"";
  define_table(d);
  std::vector<uint32_t> stores;
  TransCtl *b = begin();
  for (int p = 0; p < 2; p++) {
    uint32_t heads[3];
    for (uint32_t &h : heads) stores.push_back(h = new_store(1061));
    Table *t = tab("SYS_PARTIS");
    Record *r = record(t);
    set_field_i4(r, t, "DB_ID", kDb);
    set_field_i4(r, t, "TABLE_ID", 1061);
    set_field_i4(r, t, "PARTI_NO", p);
    set_field_data(r, t, "GSTO_NOS", heads, sizeof heads);
    insert_table_row(t, r, 0);
    for (uint32_t &h : heads) stores.push_back(h = new_store(1061));
    t = tab("SYS_LOBS");
    r = record(t);
    set_field_i4(r, t, "DB_ID", kDb);
    set_field_i4(r, t, "TABLE_ID", 1061);
    set_field_i4(r, t, "PARTI_NO", p);
    set_field_i4(r, t, "COL_NO", 2);
    set_field_data(r, t, "LOB_GSTOS", heads, sizeof heads);
    insert_table_row(t, r, 0);
  }
  commit(b);
  add_row("SYS_SUBPARTIS", {{"DB_ID", kDb}, {"TABLE_ID", 1061}, {"SUBPARTI_NO", 0}});
  ASSERT_EQ(stores.size(), 12u);
  EXPECT_EQ(stmt([] { drop_table(kDb, "T_PARTS", 1, false, true); }), 0);
  for (uint32_t g : stores) EXPECT_FALSE(store_exists(g)) << g;
  EXPECT_EQ(def_rows(1061) + rows("SYS_PARTIS", "TABLE_ID", 1061) + rows("SYS_SUBPARTIS", "TABLE_ID", 1061), 0);
}

TEST_F(TabDrop, AGlobalTemporaryTableAnotherSessionHoldsIsRefusedAfterTheTimeOut) {
  TabDef d;
  d.table_id = 1071;
  d.name = "T_GTMP";
  d.cols = {col("A")};
  d.temp_type = 2;
  define_table(d);
  // Another session holds an instance: it keeps the table's lock in S.
  TxnActor other;
  ASSERT_EQ(other.run([] { return glock(gtemp_lock_id(kDb, 1071), LOCK_S, -1) == LOCK_NOT_GRANTED ? 1 : 0; }), 0);
  int saved = ddl_timeout;
  ddl_timeout = 100;
  EXPECT_EQ(stmt([] { drop_table(kDb, "T_GTMP", 1, false, true); }), ERR_TAB_TEMP_TAB_IN_USE);
  ddl_timeout = saved;
  EXPECT_EQ(def_rows(1071), 3);
  other.free_all();
  EXPECT_EQ(stmt([] { drop_table(kDb, "T_GTMP", 1, false, true); }), 0);
  EXPECT_EQ(def_rows(1071), 0);
}

}  // namespace tab_drop_test
