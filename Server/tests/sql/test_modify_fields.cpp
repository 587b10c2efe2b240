// ALTER TABLE's column changes through ddl_modify_fields on tables made by
// CREATE TABLE: which changes rewrite the table into new stores (GSTO_NO of
// its SYS_TABLES row changes) and which are made in place; the rebuild limit
// (1209) by the login user and tab_rebuild_limit; the rules a statement
// adds checked against the stored rows (134, 366, 233); and a rebuild that
// fails after its copy (or in it) leaves the table's stores and rows as they
// were and no store of the table that no catalog row names.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "../planner/plan_tools.h"
#include "catalog/cscan.h"
#include "catalog/tab_open.h"
#include "catalog/table.h"
#include "catalog/table_row.h"
#include "frame/containers.h"
#include "frame/sysvars.h"
#include "parser/gram_index.h"
#include "parser/gram_table.h"
#include "security/auths.h"
#include "ddl_fixture.h"
#include "sql/ddl_alter_cols.h"
#include "sql/ddl_create_index.h"
#include "sql/ddl_create_table.h"
#include "storage/gstore_lookup.h"
#include "storage/gstore_ops.h"
#include "txn/transctl.h"
#include "zp_raised.h"

namespace modify_fields_test {

using zp_test::raised;

// The heads of the global store chains of table id (database 1) among the
// store numbers up to twice the highest one given.
std::vector<uint32_t> heads_of(int id, uint32_t highest) {
  std::vector<uint32_t> out;
  const uint64_t key = (uint64_t{1} << 32) | static_cast<uint32_t>(id);
  for (uint32_t g = 1; g <= 2 * highest + 64; g++) {
    GStore r{};
    if (reget_gstore(g, r) && r.gsto_no == g && r.obj_key == key && (r.flags & 1) != 0) out.push_back(g);
  }
  return out;
}

class ModifyFields : public ddl_fixture::DdlTables {
 protected:
  ModifyFields() { pool_mib_ = 96; }
  void SetUp() override {
    DdlTables::SetUp();
    dbc.login_user_id = 1;
    use_one_copy();
    saved_limit_ = tab_rebuild_limit;
  }
  void TearDown() override {
    tab_rebuild_limit = saved_limit_;
    DdlTables::TearDown();
  }
  // ALTER TABLE's column change as the dispatcher runs it: committed with
  // the queued drops run on success; on failure rolled back, the queued
  // drops forgotten and the changed definition evicted. The error number;
  // *rebuilt receives the result.
  // A failed statement's held buffers are given back as the request gives
  // them back, so that no later case meets a block left locked.
  int alter(const std::string &text, int *rebuilt = nullptr) {
    TransCtl *b = begin();
    const int held_mark = curr_thd()->held_num;
    int r = -1;
    int err = raised([&] {
      Node *n = static_cast<Node *>(lfirst(parse_request(&dbc, text.c_str())));
      r = ddl_modify_fields(reinterpret_cast<AlterTableStmt *>(n));
    });
    if (err == 0) {
      commit(b);
      drop_delay_gstores();
    } else {
      FreeRsAbove(curr_thd(), held_mark);
      clear_delay_gstores();
      rollback(b);
      for (int id = 0x100000; id < 0x100000 + 100; id++) close_table(open_cached_table(1, id, LOCK_NONE), 0);
    }
    if (rebuilt != nullptr) *rebuilt = r;
    return err;
  }
  // Rows (i, 'v<i mod dup>') for i in 0 .. n-1 into columns A and B.
  void insert_rows(const char *name, int n, int dup = 1 << 30) {
    TransCtl *b = begin();
    Table *t = open_table(1, name, LOCK_IS, -1);
    ASSERT_NE(t, nullptr);
    for (int i = 0; i < n; i++) {
      Record *r = record(t);
      r->cols[0] = i4(i);
      char s[16];
      std::snprintf(s, sizeof s, "v%d", i % dup);
      r->cols[1] = text(s);
      insert_table_row(t, r, 0);
    }
    commit(b);
  }
  std::vector<std::string> rows_of(const std::string &sql) {
    TransCtl *b = begin();
    std::vector<std::string> out = plan_tools::run_query(&dbc, sql);
    commit(b);
    return out;
  }
  int gsto_no(int id) {
    int g = 0;
    scan("SYS_TABLES", "TABLE_ID", id, [&](CScan *s) { g = get_field_i4(s, "GSTO_NO"); });
    return g;
  }
  int rows_in(const char *systab, int id) {
    return scan(systab, "TABLE_ID", id, [](CScan *) {});
  }
  // Sets the cached definition's recorded row count.
  void set_record_num(const char *name, int64_t n) {
    TransCtl *b = begin();
    open_table(1, name, LOCK_IS, -1)->record_num = n;
    commit(b);
  }
  int saved_limit_ = 0;
};

TEST_F(ModifyFields, RebuildsExactlyForDefaultsTypeChangesFixedLengthsAndDrops) {
  ddl("CREATE TABLE MF_T (A INTEGER PRIMARY KEY, B VARCHAR(10), C CHAR(10), I INTEGER)");
  insert_rows("MF_T", 3);
  const int id = table_id("MF_T");
  struct Case {
    const char *stmt;
    int rebuilt;
  };
  const Case cases[] = {
      {"ALTER TABLE MF_T ADD D INTEGER", 0},
      {"ALTER TABLE MF_T ADD E INTEGER DEFAULT 5", 1},
      {"ALTER TABLE MF_T MODIFY B VARCHAR(20)", 0},
      {"ALTER TABLE MF_T MODIFY C CHAR(20)", 1},
      {"ALTER TABLE MF_T MODIFY I BIGINT", 1},
      {"ALTER TABLE MF_T ADD CONSTRAINT MF_U UNIQUE (B)", 0},
      {"ALTER TABLE MF_T DROP COLUMN C", 1},
  };
  for (const Case &c : cases) {
    const int before = gsto_no(id);
    int rebuilt = -1;
    ASSERT_EQ(alter(c.stmt, &rebuilt), 0) << c.stmt << ": " << curr_thd()->err_msg;
    EXPECT_EQ(rebuilt, c.rebuilt) << c.stmt;
    EXPECT_EQ(gsto_no(id) != before, c.rebuilt == 1) << c.stmt;
  }
  // The rows came through every change: D stayed NULL, E took its default.
  EXPECT_EQ(rows_of("SELECT A, B, I, D, E FROM MF_T ORDER BY A"),
            (std::vector<std::string>{"0 v0 NULL NULL 5", "1 v1 NULL NULL 5", "2 v2 NULL NULL 5"}));
  int cols = 0, field_num = 0;
  std::vector<int> nos;
  scan("SYS_COLUMNS", "TABLE_ID", id, [&](CScan *s) {
    cols++;
    nos.push_back(get_field_i4(s, "COL_NO"));
  });
  scan("SYS_TABLES", "TABLE_ID", id, [&](CScan *s) { field_num = get_field_i4(s, "FIELD_NUM"); });
  EXPECT_EQ(cols, 5);
  EXPECT_EQ(field_num, cols);
  std::sort(nos.begin(), nos.end());
  EXPECT_EQ(nos, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST_F(ModifyFields, RebuildLimitHoldsForOtherLoginUsersUnlessSwitchedOff) {
  ddl("CREATE TABLE MF_L (A INTEGER, B VARCHAR(10))");
  insert_rows("MF_L", 2);
  const int id = table_id("MF_L");
  const int64_t big = 10LL * 1048576 + 1;
  struct Case {
    int login;
    int limit;
    int err;
  };
  const Case cases[] = {{7, 10, 1209}, {1, 10, 0}, {7, 0, 0}};
  int n = 0;
  for (const Case &c : cases) {
    dbc.login_user_id = c.login;
    tab_rebuild_limit = c.limit;
    set_record_num("MF_L", big);
    const int before = gsto_no(id);
    const std::string stmt = "ALTER TABLE MF_L ADD X" + std::to_string(n++) + " INTEGER DEFAULT 1";
    EXPECT_EQ(alter(stmt), c.err) << stmt << " login " << c.login << " limit " << c.limit;
    EXPECT_EQ(gsto_no(id) != before, c.err == 0) << stmt;
  }
  // Just at the limit nothing is refused.
  dbc.login_user_id = 7;
  tab_rebuild_limit = 10;
  set_record_num("MF_L", big - 1);
  EXPECT_EQ(alter("ALTER TABLE MF_L DROP COLUMN X1"), 0) << curr_thd()->err_msg;
}

TEST_F(ModifyFields, NewRulesAreCheckedAgainstTheStoredRows) {
  ddl("CREATE TABLE MF_P (A INTEGER PRIMARY KEY, B VARCHAR(10))");
  ddl("CREATE TABLE MF_C (A INTEGER, B VARCHAR(10), Y INTEGER)");
  insert_rows("MF_P", 3);
  insert_rows("MF_C", 3);
  {
    TransCtl *b = begin();
    Table *t = open_table(1, "MF_C", LOCK_IS, -1);
    Record *r = record(t);
    r->cols[0] = i4(9);
    r->cols[2] = i4(99);  // no MF_P row 99
    insert_table_row(t, r, 0);
    commit(b);
  }
  struct Case {
    const char *stmt;
    int err;
  };
  const Case cases[] = {
      {"ALTER TABLE MF_C ADD N INTEGER NOT NULL", 134},
      {"ALTER TABLE MF_C ALTER B SET NOT NULL", 134},
      {"ALTER TABLE MF_C MODIFY B VARCHAR(20) NOT NULL", 134},
      {"ALTER TABLE MF_C ADD CONSTRAINT MF_CK CHECK (A < 5)", 366},
      {"ALTER TABLE MF_C ADD CONSTRAINT MF_FK FOREIGN KEY (Y) REFERENCES MF_P(A)", 233},
      // The same rules pass where the rows hold them.
      {"ALTER TABLE MF_C ADD CONSTRAINT MF_CK2 CHECK (A < 10)", 0},
      {"ALTER TABLE MF_C ALTER A SET NOT NULL", 0},
      {"ALTER TABLE MF_P ADD N INTEGER DEFAULT 0 NOT NULL", 0},
  };
  for (const Case &c : cases) EXPECT_EQ(alter(c.stmt), c.err) << c.stmt << ": " << curr_thd()->err_msg;
  EXPECT_EQ(rows_in("SYS_CONSTRAINTS", table_id("MF_C")), 1) << "only the passing CHECK is registered";
}

TEST_F(ModifyFields, FailedRebuildLeavesTheTableAsItWasAndNoNewStore) {
  ddl("CREATE TABLE MF_F (A INTEGER PRIMARY KEY, B VARCHAR(10))");
  insert_rows("MF_F", 6, 3);  // B: v0 v1 v2 v0 v1 v2
  const int id = table_id("MF_F");
  const int store = gsto_no(id);
  const int cols = rows_in("SYS_COLUMNS", id);
  const int indexes = rows_in("SYS_INDEXES", id);
  const int cons = rows_in("SYS_CONSTRAINTS", id);
  const std::vector<uint32_t> heads = heads_of(id, static_cast<uint32_t>(store));
  ASSERT_EQ(heads.size(), 2u) << "the heap and the primary key's index";
  struct Case {
    const char *stmt;
    int err;
  };
  const Case cases[] = {
      // The unique index is built after the copy and finds duplicates.
      {"ALTER TABLE MF_F ADD F INTEGER DEFAULT 0, CONSTRAINT MF_U2 UNIQUE (B)", 12},
      // The copy succeeds; the new CHECK fails on a copied row.
      {"ALTER TABLE MF_F ADD F INTEGER DEFAULT 0, CONSTRAINT MF_CK CHECK (A < 3)", 366},
      // The copy itself fails: the new column would stay NULL.
      {"ALTER TABLE MF_F ADD F INTEGER DEFAULT NULL NOT NULL, G INTEGER DEFAULT 1", 134},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(alter(c.stmt), c.err) << c.stmt;
    EXPECT_EQ(gsto_no(id), store) << c.stmt;
    EXPECT_EQ(rows_in("SYS_COLUMNS", id), cols) << c.stmt;
    EXPECT_EQ(rows_in("SYS_INDEXES", id), indexes) << c.stmt;
    EXPECT_EQ(rows_in("SYS_CONSTRAINTS", id), cons) << c.stmt;
    EXPECT_EQ(heads_of(id, static_cast<uint32_t>(store)), heads) << c.stmt << ": a store the statement made is left";
  }
  EXPECT_EQ(rows_of("SELECT COUNT(*), MIN(B), MAX(B) FROM MF_F"), std::vector<std::string>{"6 v0 v2"});
}

}  // namespace modify_fields_test
