// The schema cache against transactions that roll back: a created schema,
// a schema loaded from a row the transaction itself wrote, and a rename
// whose cache entry was refreshed before the rollback must all leave the
// cache answering as the restored catalog does.
#include <gtest/gtest.h>

#include <cstring>

#include "catalog/cata_dbcache.h"
#include "catalog/cata_reg.h"
#include "catalog/schema.h"
#include "test_table_fixture.h"

namespace schema_cache_test {

using table_test::TableEnv;

constexpr int kDb = 1;

class SchemaCache : public TableEnv {
 protected:
  // The catalog cache outlives the case: every id and name the case used
  // leaves it again.
  void TearDown() override {
    for (int id : ids_) cache_del_schema(kDb, id);
    TableEnv::TearDown();
  }
  std::string name_of(int id) {
    char *n = get_schema_name(kDb, id);
    std::string s = n != nullptr ? n : "";
    return s;
  }
  std::vector<int> ids_;
};

TEST_F(SchemaCache, CreatedSchemaIsCachedAndGoesWithRollback) {
  ids_ = {201};
  TransCtl *tx = begin();
  ASSERT_EQ(create_schema(kDb, "SC_NEW", 201, true, false, "", 0), 201);
  EXPECT_EQ(cache_get_schema_id(kDb, "SC_NEW"), 201);  // in the cache, not only in the row
  EXPECT_EQ(get_schema_owner(kDb, 201), 201);
  rollback(tx);
  EXPECT_EQ(cache_get_schema_id(kDb, "SC_NEW"), 0);
  begin();
  EXPECT_EQ(get_schema_id(kDb, "SC_NEW"), 0);
  EXPECT_EQ(get_schema_owner(kDb, 201), 0);
  EXPECT_FALSE(schema_exists(kDb, 201));
}

// A look-up inside the writing transaction reads its own uncommitted row
// into the shared cache; the rollback must take that entry out again.
TEST_F(SchemaCache, EntryLoadedFromOwnUncommittedRowGoesWithRollback) {
  ids_ = {202};
  TransCtl *tx = begin();
  create_schema(kDb, 202, "SC_ROW", 7, false);  // the row alone
  EXPECT_EQ(get_schema_id(kDb, "SC_ROW"), 202);
  EXPECT_EQ(cache_get_schema_id(kDb, "SC_ROW"), 202);
  rollback(tx);
  begin();
  EXPECT_EQ(get_schema_id(kDb, "SC_ROW"), 0);
  EXPECT_EQ(name_of(202), "");
}

TEST_F(SchemaCache, RolledBackRenameAnswersWithTheOldName) {
  ids_ = {203};
  TransCtl *tx = begin();
  create_schema(kDb, 203, "SC_OLD", 9, false);
  commit(tx);
  tx = begin();
  ASSERT_EQ(get_schema_id(kDb, "SC_OLD"), 203);  // cached under the committed name

  // The rename as ALTER SCHEMA does it: the row, the undo registration, the
  // cache refreshed from the new row.
  alter_schema_name(kDb, 203, "SC_RENAMED");
  schema_cache_undo_on_abort(kDb, 203);
  cache_del_schema(kDb, "SC_OLD");
  ASSERT_TRUE(load_schema(kDb, nullptr, 203));
  EXPECT_EQ(get_schema_id(kDb, "SC_RENAMED"), 203);
  EXPECT_EQ(name_of(203), "SC_RENAMED");
  rollback(tx);

  begin();
  EXPECT_EQ(get_schema_id(kDb, "SC_OLD"), 203);
  EXPECT_EQ(name_of(203), "SC_OLD");
  EXPECT_EQ(get_schema_id(kDb, "SC_RENAMED"), 0);
}

// A committed rename: the new name resolves, the old one no longer does,
// and the owner change of the objects reaches every SYS_OBJECTS row of the
// schema only.
TEST_F(SchemaCache, CommittedRenameAndObjectOwners) {
  ids_ = {204};
  TransCtl *tx = begin();
  create_schema(kDb, 204, "SC_A", 9, false);
  reg_obj_info(kDb, 9, 204, 0x100001, "T1", 5, false);
  reg_obj_info(kDb, 9, 204, 0x100002, "V1", 9, false);
  reg_obj_info(kDb, 9, 1, 0x100003, "T2", 5, false);
  commit(tx);
  tx = begin();
  ASSERT_EQ(get_schema_id(kDb, "SC_A"), 204);
  alter_schema_name(kDb, 204, "SC_B");
  cache_del_schema(kDb, "SC_A");
  chg_schema_objs_owner(kDb, 204, 42);
  commit(tx);
  begin();
  EXPECT_EQ(get_schema_id(kDb, "SC_B"), 204);
  EXPECT_EQ(get_schema_id(kDb, "SC_A"), 0);
  EXPECT_EQ(get_obj_info(kDb, 0x100001).owner_id, 42);
  EXPECT_EQ(get_obj_info(kDb, 0x100002).owner_id, 42);
  EXPECT_EQ(get_obj_info(kDb, 0x100003).owner_id, 9);
}

TEST_F(SchemaCache, ZoneNamesNeedZonesEnabled) {
  EXPECT_EQ(check_zone_exist(nullptr), 0);
  cscan_test::Raised r = cscan_test::error_of([] { check_zone_exist("Z1"); });
  EXPECT_EQ(r.number, 1358);
}

}  // namespace schema_cache_test
