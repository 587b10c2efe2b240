// Building and dropping indexes: the build by index kind, the removal of
// an index's catalog rows with its stores dropped only when the statement
// ends (a partitioned and sub-partitioned index in both store forms), the
// recycle bin's purge refusing a primary key; DROP INDEX statements (name
// errors, missing indexes, a table in use, the primary key and a unique key
// a foreign key refers to, the change-capture text) and the drop of a
// unique key's index with its constraint rows.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "catalog/ddl_notify_iface.h"
#include "catalog/idx_ddl.h"
#include "net/dbc.h"
#include "parser/nodes.h"
#include "storage/gstore_ops.h"
#include "test_table_fixture.h"
#include "zp_raised.h"

namespace idx_ddl_test {

using table_test::col;
using table_test::TabDef;

constexpr int kDb = 1;

class IdxDdl : public table_test::TableEnv {
 protected:
  void SetUp() override {
    TableEnv::SetUp();
    if (HasFatalFailure()) return;
    clear_delay_gstores();
    saved_user_ = curr_thd()->user_id;
    curr_thd()->user_id = -1;
  }
  void TearDown() override {
    clear_delay_gstores();
    curr_thd()->user_id = saved_user_;
    TableEnv::TearDown();
  }

  // Runs f as one statement of its own transaction: committed with its
  // stores dropped when f returns, rolled back with its stores kept when f
  // raises. The error number (0 when none).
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
  static bool store_exists(uint32_t g) {
    GStore r;
    return get_gstore(g, r);
  }
  static uint32_t new_store(int table_id) {
    return create_gstore((static_cast<uint64_t>(kDb) << 32) | static_cast<uint32_t>(table_id), 1, 0, 0, 0);
  }
  // The SYS_INDEXES row of an index (in the caller's transaction).
  void index_row(int table_id, int index_id, const char *name, uint32_t gsto, bool primary = false,
                 int parti_type = 0, int subparti_type = 0, int subparti_num = 0, const char *keys = "\"A\"",
                 bool unique = false) {
    Table *t = tab("SYS_INDEXES");
    Record *r = record(t);
    set_field_i4(r, t, "DB_ID", kDb);
    set_field_i4(r, t, "TABLE_ID", table_id);
    set_field_i4(r, t, "INDEX_ID", index_id);
    set_field_str(r, t, "INDEX_NAME", name);
    set_field_i4(r, t, "INDEX_TYPE", 0);
    set_field_bool(r, t, "IS_PRIMARY", primary ? 1 : 0);
    set_field_bool(r, t, "IS_UNIQUE", primary || unique ? 1 : 0);
    set_field_i4(r, t, "PARTI_TYPE", parti_type);
    set_field_i4(r, t, "SUBPARTI_TYPE", subparti_type);
    set_field_i4(r, t, "SUBPARTI_NUM", subparti_num);
    set_field_i4(r, t, "GSTO_NO", static_cast<int>(gsto));
    set_field_i4(r, t, "FIELD_NUM", 1);
    set_field_str(r, t, "KEYS", keys);
    set_field_i1(r, t, "VALID", 1);
    insert_table_row(t, r, 0);
  }
  int32_t saved_user_ = 0;
};

TEST_F(IdxDdl, DiskDropQueuesEveryStoreOfAPartitionedIndex) {
  // A global index of two partitions with three sub-partitions each, and a
  // plain index.
  std::vector<uint32_t> stores;
  TransCtl *b = begin();
  index_row(1201, 1202, "I_PARTS", 0, false, 1, 3, 3);
  for (int p = 0; p < 2; p++) {
    uint32_t heads[3];
    for (uint32_t &h : heads) stores.push_back(h = new_store(1201));
    Table *t = tab("SYS_IDX_PARTIS");
    Record *r = record(t);
    set_field_i4(r, t, "DB_ID", kDb);
    set_field_i4(r, t, "INDEX_ID", 1202);
    set_field_i4(r, t, "PARTI_NO", p);
    set_field_data(r, t, "GSTO_NOS", heads, sizeof heads);
    insert_table_row(t, r, 0);
  }
  uint32_t plain = new_store(1201);
  index_row(1201, 1203, "I_PLAIN", plain);
  commit(b);
  add_row("SYS_IDX_SUBPARTIS", {{"DB_ID", kDb}, {"INDEX_ID", 1202}, {"SUBPARTI_NO", 0}});
  add_row("SYS_IDX_SUBPARTIS", {{"DB_ID", kDb}, {"INDEX_ID", 1202}, {"SUBPARTI_NO", 1}});

  // A failing statement keeps rows and stores.
  EXPECT_EQ(stmt([] {
              disk_drop_index(kDb, 1202);
              zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
            }),
            ERR_NO_SUPPORT);
  EXPECT_EQ(rows("SYS_INDEXES", "INDEX_ID", 1202), 1);
  for (uint32_t g : stores) EXPECT_TRUE(store_exists(g)) << g;

  EXPECT_EQ(stmt([] { disk_drop_index(kDb, 1202); }), 0);
  EXPECT_EQ(rows("SYS_INDEXES", "INDEX_ID", 1202) + rows("SYS_IDX_PARTIS", "INDEX_ID", 1202) +
                rows("SYS_IDX_SUBPARTIS", "INDEX_ID", 1202),
            0);
  for (uint32_t g : stores) EXPECT_FALSE(store_exists(g)) << g;
  EXPECT_EQ(rows("SYS_INDEXES", "INDEX_ID", 1203), 1) << "the other index stays";
  EXPECT_TRUE(store_exists(plain));
  EXPECT_EQ(stmt([] { disk_drop_index(kDb, 1202); }), 0) << "no row: nothing";

  EXPECT_EQ(stmt([] { disk_drop_index(kDb, 1203); }), 0);
  EXPECT_FALSE(store_exists(plain));
}

TEST_F(IdxDdl, RecycleBinPurgeRefusesThePrimaryKey) {
  TransCtl *b = begin();
  uint32_t pk = new_store(1211);
  uint32_t other = new_store(1211);
  index_row(1211, 1212, "PK_T", pk, true);
  index_row(1211, 1213, "I_T", other);
  commit(b);
  EXPECT_EQ(stmt([] { recyclebin_drop_index(kDb, 1212); }), DROP_PK_IDX);
  EXPECT_EQ(rows("SYS_INDEXES", "INDEX_ID", 1212), 1);
  EXPECT_TRUE(store_exists(pk));
  EXPECT_EQ(stmt([] { recyclebin_drop_index(kDb, 1213); }), 0);
  EXPECT_EQ(rows("SYS_INDEXES", "INDEX_ID", 1213), 0);
  EXPECT_FALSE(store_exists(other));
}

TEST_F(IdxDdl, BuildByKind) {
  TabDef d;
  d.table_id = 1221;
  d.name = "T_BUILD";
  d.cols = {col("A")};
  define_table(d);
  Table *t = load(d);
  ASSERT_NE(t, nullptr);
  Index x{};
  x.table = t;
  // Neither R-tree nor full-text indexes are built online.
  x.index_type = IDX_RTREE;
  EXPECT_EQ(zp_test::raised([&] { build_index(&x, t, true, 0, 0); }), ERR_NO_SUPPORT);
  x.index_type = IDX_FTEXT;
  EXPECT_EQ(zp_test::raised([&] { build_index(&x, t, true, 0, 0); }), ERR_NO_SUPPORT);
  // A bitmap index of a table that is no heap table is not built.
  Table iot = *t;
  iot.table_type = TAB_IOT;
  x.index_type = IDX_BITMAP;
  EXPECT_EQ(zp_test::raised([&] { build_index(&x, &iot, false, 0, 0); }), 0);
}


// ---- DROP INDEX --------------------------------------------------------------------------

class DropIndex : public IdxDdl {
 protected:
  void SetUp() override {
    IdxDdl::SetUp();
    if (HasFatalFailure()) return;
    std::memset(static_cast<void *>(&dbc_), 0, sizeof dbc_);
    dbc_.db_id = kDb;
    dbc_.schema_id = 1;
    Thd *thd = curr_thd();
    thd->conn = &dbc_;
    thd->db_id = kDb;
    thd->schema_id = 1;
    TransCtl *b = begin();
    Table *t = sys_tables[SYSTAB_SCHEMAS];
    Record *r = make_record(curr_mem(), t->field_num);
    set_field_i4(r, t, "DB_ID", kDb);
    set_field_i4(r, t, "SCHEMA_ID", 1);
    set_field_i4(r, t, "USER_ID", 1);
    set_field_str(r, t, "SCHEMA_NAME", "S1");
    insert_table_row(t, r, 0);
    commit(b);
    notices.clear();
    ddl_notify_hook = [](int, int obj, int action, int arg) { notices.push_back({obj, action, arg}); };
  }
  void TearDown() override {
    ddl_notify_hook = nullptr;
    curr_thd()->conn = nullptr;
    IdxDdl::TearDown();
  }
  // Table T (A, B) with a primary key PK_T (A), a plain index I_A (A) and
  // I_B (B DESC), each with its own store; the stores.
  std::vector<uint32_t> define() {
    TabDef d;
    d.table_id = 1301;
    d.name = "T";
    d.cols = {col("A"), col("B")};
    define_table(d);
    TransCtl *b = begin();
    std::vector<uint32_t> g = {new_store(1301), new_store(1301), new_store(1301)};
    index_row(1301, 1302, "PK_T", g[0], true);
    index_row(1301, 1303, "I_A", g[1]);
    index_row(1301, 1304, "I_B", g[2], false, 0, 0, 0, "\"B\" DESC");
    commit(b);
    add_row("SYS_DEPENDS", {{"DB_ID", kDb}, {"OBJ_TYPE1", 5}, {"OWNER_ID1", 1}, {"OBJ_ID1", 1301},
                            {"OBJ_TYPE2", 10}, {"OWNER_ID2", 1}, {"OBJ_ID2", 1303}});
    return g;
  }
  Table *cached() { return static_cast<Table *>(cache_get_obj(kDb, 1301)); }

  DBC dbc_;
  static inline std::vector<std::array<int, 3>> notices;
};

TEST_F(DropIndex, NamesAndMissingIndexes) {
  define();
  int level = 0;
  EXPECT_EQ(stmt([] { drop_index(kDb, "I_A", false); }), ERR_IDX_TAB_NAME);
  EXPECT_EQ(stmt([] { drop_index(kDb, "NOTAB.I_A", false); }), ERR_TAB_NO_EXIST);
  TransCtl *b = begin();
  EXPECT_EQ(zp_test::raised([] { drop_index(kDb, "T.NOPE", false); }, &level), ERR_IDX_NO_EXIST);
  EXPECT_EQ(level, ZP_ERROR);
  curr_thd()->err_no = 0;
  EXPECT_EQ(zp_test::raised([] { drop_index(kDb, "T.NOPE", true); }), 0);
  EXPECT_EQ(curr_thd()->err_no, ERR_IDX_NO_EXIST) << "the notice";
  commit(b);
  EXPECT_EQ(rows("SYS_INDEXES", "TABLE_ID", 1301), 3);
  EXPECT_TRUE(notices.empty());
  // A table the transaction uses.
  b = begin();
  ASSERT_NE(open_table(kDb, 1301, LOCK_S), nullptr);
  EXPECT_EQ(zp_test::raised([] { drop_index(kDb, "T.I_A", false); }), 1115);
  rollback(b);
  loaded_.emplace_back(kDb, 1301);
}

TEST_F(DropIndex, APlainIndexGoesThePrimaryKeyStays) {
  std::vector<uint32_t> g = define();
  EXPECT_EQ(stmt([] { drop_index(kDb, "T.PK_T", false); }), 415);
  // A failing statement keeps the index.
  EXPECT_EQ(stmt([] {
              drop_index(kDb, "T.I_A", false);
              zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
            }),
            ERR_NO_SUPPORT);
  EXPECT_EQ(rows("SYS_INDEXES", "INDEX_ID", 1303), 1);
  EXPECT_TRUE(store_exists(g[1]));
  notices.clear();
  // Schema, table and index: the last dot separates; names fold.
  EXPECT_EQ(stmt([] { drop_index(kDb, "s1.t.i_a", false); }), 0);
  loaded_.emplace_back(kDb, 1301);
  EXPECT_EQ(rows("SYS_INDEXES", "INDEX_ID", 1303), 0);
  EXPECT_EQ(rows("SYS_DEPENDS", "OBJ_ID2", 1303), 0);
  EXPECT_FALSE(store_exists(g[1]));
  EXPECT_TRUE(store_exists(g[0]) && store_exists(g[2]));
  EXPECT_EQ(notices, (std::vector<std::array<int, 3>>{{1301, 13, 1303}}));
  Table *t = cached();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(get_index(t, 1303), nullptr);
  EXPECT_NE(get_index(t, 1304), nullptr);
  EXPECT_EQ(length(t->indexes), 2);
}

TEST_F(DropIndex, DroppingAUniqueIndexDeletesItsKeyConstraintRows) {
  std::vector<uint32_t> g = define();
  TransCtl *b = begin();
  Table *t = open_table(kDb, 1301, LOCK_S);
  ASSERT_NE(t, nullptr);
  commit(b);
  loaded_.emplace_back(kDb, 1301);
  // Rows written after the table was loaded, so that it holds no records.
  for (const char *type : {"P", "F"}) {
    b = begin();
    Table *c = tab("SYS_CONSTRAINTS");
    Record *r = record(c);
    set_field_i4(r, c, "DB_ID", kDb);
    set_field_i4(r, c, "TABLE_ID", 1301);
    set_field_str(r, c, "CONS_NAME", type);
    set_field_char(r, c, "CONS_TYPE", type);
    set_field_str(r, c, "DEFINE", "\"A\"");
    insert_table_row(c, r, 0);
    commit(b);
  }
  Index *pk = get_index(t, 1302);
  ASSERT_NE(pk, nullptr);
  t->fields[0].is_pkey = true;
  EXPECT_EQ(stmt([&] { drop_uk_index(t, "\"A\""); }), 0);
  EXPECT_EQ(get_index(t, 1302), nullptr);
  EXPECT_FALSE(t->fields[0].is_pkey);
  EXPECT_EQ(rows("SYS_INDEXES", "INDEX_ID", 1302), 0);
  EXPECT_FALSE(store_exists(g[0]));
  EXPECT_EQ(rows("SYS_CONSTRAINTS", "TABLE_ID", 1301), 1) << "the foreign key's row stays";
  EXPECT_EQ(stmt([&] { drop_uk_index(t, "\"NOPE\""); }), 0);
  EXPECT_EQ(length(t->indexes), 2);
}

TEST_F(DropIndex, AUniqueKeyAForeignKeyRefersToStays) {
  // Parent P (X) with a unique index UK_P and a plain index I_P on X; child
  // C (A) whose foreign key refers to P's unique key.
  TabDef p;
  p.table_id = 1401;
  p.name = "P";
  p.cols = {col("X")};
  define_table(p);
  TabDef c;
  c.table_id = 1402;
  c.name = "C";
  c.cols = {col("A")};
  define_table(c);
  TransCtl *b = begin();
  uint32_t uk = new_store(1401), plain = new_store(1401);
  index_row(1401, 1403, "UK_P", uk, false, 0, 0, 0, "\"X\"", true);
  index_row(1401, 1404, "I_P", plain, false, 0, 0, 0, "\"X\"");
  auto cons = [this](int table, int ref, const char *type, const char *name, const char *define) {
    Table *t = tab("SYS_CONSTRAINTS");
    Record *r = record(t);
    set_field_i4(r, t, "DB_ID", kDb);
    set_field_i4(r, t, "TABLE_ID", table);
    if (ref != 0) set_field_i4(r, t, "REF_TABLE_ID", ref);
    set_field_str(r, t, "CONS_NAME", name);
    set_field_char(r, t, "CONS_TYPE", type);
    set_field_str(r, t, "DEFINE", define);
    set_field_bool(r, t, "ENABLE", 1);
    set_field_bool(r, t, "VALID", 1);
    insert_table_row(t, r, 0);
  };
  cons(1401, 0, "U", "UK_P", "\"X\"");
  cons(1402, 1401, "F", "FK_C", "(\"A\")(\"X\")");
  commit(b);
  b = begin();
  ASSERT_NE(open_table(kDb, 1401, LOCK_S), nullptr);
  ASSERT_NE(open_table(kDb, 1402, LOCK_S), nullptr);
  commit(b);
  loaded_.emplace_back(kDb, 1401);
  loaded_.emplace_back(kDb, 1402);
  EXPECT_EQ(stmt([] { drop_index(kDb, "P.UK_P", false); }), 415);
  EXPECT_EQ(rows("SYS_INDEXES", "INDEX_ID", 1403), 1);
  EXPECT_EQ(stmt([] { drop_index(kDb, "P.I_P", false); }), 0) << "a plain index on the same columns";
  EXPECT_EQ(rows("SYS_INDEXES", "INDEX_ID", 1404), 0);
  EXPECT_FALSE(store_exists(plain));
  EXPECT_TRUE(store_exists(uk));
}

TEST_F(DropIndex, AnIndexOfATemporaryTableDropsItsOwnStore) {
  // Instances of temporary tables do not load in this build: an index as
  // an instance holds it, in a store no catalog row names, on a loaded
  // table.
  define();
  TransCtl *b = begin();
  Table *t = open_table(kDb, 1301, LOCK_S);
  ASSERT_NE(t, nullptr);
  commit(b);
  loaded_.emplace_back(kDb, 1301);
  Index *x = make_index(t, 1);
  x->index_id = 90001;  // a temporary id
  x->temp_type = 1;
  x->index_name = mc_strdup(x->mem, "I_TMP");
  x->partis = static_cast<IdxParti *>(mc_alloc0(x->mem, sizeof(IdxParti)));
  x->parti_num = x->subparti_num = 1;
  b = begin();
  x->partis[0].head_gsto = new_store(1301);
  commit(b);
  uint32_t head = x->partis[0].head_gsto;
  t->indexes = cata_lappend(t->indexes, x);
  EXPECT_EQ(stmt([&] { drop_index(x); }), 0);
  EXPECT_EQ(get_index(t, "I_TMP"), nullptr);
  EXPECT_FALSE(store_exists(head));
  EXPECT_EQ(rows("SYS_INDEXES", "TABLE_ID", 1301), 3) << "the table's own indexes stay";
}

TEST_F(DropIndex, ChangeCaptureTextQuotesEveryName) {
  std::string long_name(300, 'x');
  long_name += "\"q";
  char *text = drop_index_ddl_text("S1", long_name.c_str(), "I\"1");
  EXPECT_EQ(std::string(text), "DROP INDEX \"S1\".\"" + std::string(300, 'x') + "\"\"q\".\"I\"\"1\";");
}

}  // namespace idx_ddl_test
