// The id counters over a fixture SYS_DATABASES row of database 1: the
// value handed out and the value stored for each counter, the package-id
// quota, the 32-bit limit, an unknown database, and an id given out again
// after its transaction rolled back.
#include <gtest/gtest.h>

#include <climits>

#include "catalog/cata_oid.h"
#include "catalog/cata_reg.h"
#include "test_cscan_fixture.h"
#include "zp_raised.h"

namespace oid_test {

using cscan_test::CataEnv;
using zp_test::raised;

class OidCounters : public CataEnv {
 protected:
  void tx() { tx_ = begin(); }
  void done() { commit(tx_); }
  void undo() { rollback(tx_); }
  TransCtl *tx_ = nullptr;

  // The row of database db (1 unless given) with the three counters.
  void db_row(int max_obj, int max_user, int max_pack, int db = 1) {
    Table *t = sys_tables[SYSTAB_DATABASES];
    Record *r = make_record(curr_mem(), t->field_num);
    set_field_i4(r, t, "DB_ID", db);
    set_field_str(r, t, "DB_NAME", db == 1 ? "SYSTEM" : "OTHER");
    set_field_i4(r, t, "MAX_OBJ_ID", max_obj);
    set_field_i4(r, t, "MAX_USER_ID", max_user);
    set_field_i4(r, t, "MAX_PACK_ID", max_pack);
    insert_table_row(t, r, 0);
  }
  // The stored value of a counter column of database db.
  int stored(const char *col, int db = 1) {
    ZPVar key = cata_int_key(db);
    CScanHold s(cscan_new(curr_mem(), -1, sys_tables[SYSTAB_DATABASES], "DB_ID", &key, false));
    EXPECT_TRUE(s->begin());
    EXPECT_TRUE(s->next());
    return get_field_i4(s.get(), col);
  }
};

TEST_F(OidCounters, HandsOutAndStoresByTheRules) {
  enum Kind { OBJ, USER, PACK };
  struct Case {
    Kind kind;
    int stored_before;
    int id;     // 0: an error is expected
    int error;  // the error number when id is 0
  } cases[] = {
      {OBJ, 1048576, 1048576, 0},   // a new database's value
      {OBJ, 0, 1048576, 0},         // below the range acts as its start
      {OBJ, 1048575, 1048576, 0},
      {OBJ, -5, 1048576, 0},
      {OBJ, 2000000, 2000000, 0},
      {OBJ, INT_MAX - 1, INT_MAX - 1, 0},
      {OBJ, INT_MAX, 0, 1392},      // the largest id is never handed out
      {USER, 1, 1, 0},              // exactly the stored value, no lower limit
      {USER, 101, 101, 0},
      {USER, INT_MAX, 0, 1392},
      {PACK, 1024, 8192, 0},        // a new database's value
      {PACK, 8191, 8192, 0},
      {PACK, 8192, 8192, 0},
      {PACK, 1048575, 1048575, 0},  // the last package id
      {PACK, 1048576, 0, 1130},
  };
  const char *cols[] = {"MAX_OBJ_ID", "MAX_USER_ID", "MAX_PACK_ID"};
  tx();
  // One database per case, so the cases leave each other alone.
  int db = 10;
  for (const Case &c : cases) {
    db++;
    SCOPED_TRACE(testing::Message() << cols[c.kind] << " stored " << c.stored_before);
    db_row(c.kind == OBJ ? c.stored_before : 1048576, c.kind == USER ? c.stored_before : 101,
           c.kind == PACK ? c.stored_before : 1024, db);
    int id = 0, err = 0;
    try {
      id = c.kind == OBJ ? alloc_oid(db) : c.kind == USER ? alloc_uid(db) : alloc_pack_id(db);
    } catch (const ZPEx &e) {
      err = e.number;
    }
    if (c.id != 0) {
      EXPECT_EQ(err, 0) << curr_thd()->err_msg;
      EXPECT_EQ(id, c.id);
      EXPECT_EQ(stored(cols[c.kind], db), c.id + 1);
    } else {
      EXPECT_EQ(err, c.error);
      EXPECT_EQ(stored(cols[c.kind], db), c.stored_before);  // nothing stored
    }
    // The other counters keep their values.
    EXPECT_EQ(stored("MAX_OBJ_ID", db), c.kind == OBJ ? stored(cols[OBJ], db) : 1048576);
    EXPECT_EQ(stored("MAX_USER_ID", db), c.kind == USER ? stored(cols[USER], db) : 101);
    EXPECT_EQ(stored("MAX_PACK_ID", db), c.kind == PACK ? stored(cols[PACK], db) : 1024);
  }
}

TEST_F(OidCounters, ConsecutiveCallsCountUpAndThePackageQuotaEnds) {
  tx();
  db_row(1048576, 101, 1048575);
  EXPECT_EQ(alloc_oid(1), 1048576);
  EXPECT_EQ(alloc_oid(1), 1048577);
  EXPECT_EQ(alloc_pack_id(1), 1048575);
  EXPECT_EQ(raised([] { alloc_pack_id(1); }), 1130);
  EXPECT_EQ(curr_thd()->err_code, 19223);
  EXPECT_STREQ(curr_thd()->err_msg, "包ID已达到最大分配额度1M");
  EXPECT_EQ(stored("MAX_PACK_ID"), 1048576);
  EXPECT_EQ(alloc_uid(1), 101);
  EXPECT_EQ(alloc_uid(1), 102);
}

TEST_F(OidCounters, UnknownDatabaseRaises284) {
  tx();
  db_row(1048576, 101, 1024);
  EXPECT_EQ(raised([] { alloc_oid(7); }), 284);
  EXPECT_STREQ(curr_thd()->err_msg, "打开数据库失败");
  EXPECT_EQ(raised([] { alloc_uid(7); }), 284);
  EXPECT_EQ(raised([] { alloc_pack_id(7); }), 284);
  EXPECT_EQ(stored("MAX_OBJ_ID"), 1048576);
}

TEST_F(OidCounters, RollbackGivesTheSameIdAgain) {
  tx();
  db_row(1048576, 101, 1024);
  done();
  tx();
  EXPECT_EQ(alloc_oid(1), 1048576);
  EXPECT_EQ(alloc_pack_id(1), 8192);
  undo();
  tx();
  EXPECT_EQ(stored("MAX_OBJ_ID"), 1048576);
  EXPECT_EQ(alloc_oid(1), 1048576);
  EXPECT_EQ(alloc_pack_id(1), 8192);
  done();
  tx();
  EXPECT_EQ(alloc_oid(1), 1048577);
}

}  // namespace oid_test
