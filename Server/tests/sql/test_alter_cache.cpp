// SET CACHE BY (...) and SET CACHE OFF through set_cache_heap_data: the
// CACHE_HASH_KEY text of the columns' own names, NULL for an empty list,
// and the refusals (unknown table, system table, local temporary table,
// no privilege, unknown or pseudo column) that leave the row as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog/cscan.h"
#include "catalog/tab_temp.h"
#include "parser/gram_table.h"
#include "parser/nodes.h"
#include "session_fixture.h"
#include "sql/ddl_alter_cache.h"
#include "zp_raised.h"

namespace alter_cache_test {

using table_test::col;
using zp_test::raised;

constexpr int kT = 3001;

class AlterCache : public analyze_test::SessionTables {
 protected:
  void SetUp() override {
    TableEnv::SetUp();
    if (HasFatalFailure()) return;
    open_session();
    curr_thd()->user_id = 1;  // the owner of the tables defined here
    define(kT, "T", {col("K"), col("a\"b"), col("C", "VARCHAR", 10)});
  }
  void TearDown() override {
    close_session();
  }

  // The statement for table name with the given columns (none: OFF).
  AlterTableStmt *stmt(const char *name, std::vector<const char *> cols) {
    auto *s = static_cast<AlterTableStmt *>(mc_alloc0(curr_mem(), sizeof(AlterTableStmt)));
    s->alter_kind = cols.empty() ? ALT_CACHE_OFF : ALT_CACHE_BY;
    s->table = const_cast<char *>(name);
    for (const char *c : cols) s->cache_cols = lappend(s->cache_cols, const_cast<char *>(c));
    return s;
  }
  int set(const char *name, std::vector<const char *> cols) {
    TransCtl *b = begin();
    int err = raised([&] { set_cache_heap_data(stmt(name, cols)); });
    commit(b);
    return err;
  }
  // T's CACHE_HASH_KEY; "NULL" for NULL.
  std::string stored() {
    std::string out;
    scan("SYS_TABLES", "TABLE_ID", kT, [&](CScan *s) {
      const char *v = get_field_str(s, "CACHE_HASH_KEY");
      out = v != nullptr ? v : "NULL";
    });
    return out;
  }
};

TEST_F(AlterCache, WritesTheQuotedColumnNamesAndNullForNoList) {
  EXPECT_EQ(set("T", {"k"}), 0);
  EXPECT_EQ(stored(), "\"K\"") << "the column's own name";
  EXPECT_EQ(set("t", {"C", "a\"b"}), 0);
  EXPECT_EQ(stored(), "\"C\",\"a\"\"b\"");
  EXPECT_EQ(set("T", {}), 0);
  EXPECT_EQ(stored(), "NULL");
}

TEST_F(AlterCache, RefusalsWriteNothing) {
  ASSERT_EQ(set("T", {"K"}), 0);
  Table tmp{};
  tmp.obj_type = OBJ_TABLE;
  tmp.db_id = 1;
  tmp.schema_id = 1;
  tmp.obj_id = 3999;
  tmp.name = const_cast<char *>("TMP");
  tmp.temp_type = 1;
  ASSERT_TRUE(add_temp_table(&tmp));
  struct Case {
    const char *table;
    std::vector<const char *> cols;
    int user;
    int err;
  } cases[] = {
      {"NO_SUCH", {"K"}, 1, ERR_TAB_NO_EXIST},
      {"SYS_USERS", {"K"}, 1, 402},
      {"TMP", {"K"}, 1, ERR_TEMP_TAB_CHANGE},
      {"T", {"K", "NOPE"}, 1, ERR_FIELD_NO_EXIST},
      {"T", {"ROWID"}, 1, ERR_FIELD_NO_EXIST},  // a pseudo column would fail every later load
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.table);
    curr_thd()->user_id = c.user;
    EXPECT_EQ(set(c.table, c.cols), c.err);
    EXPECT_EQ(stored(), "\"K\"");
  }
  ASSERT_TRUE(remove_temp_table(&tmp));
  // A user without the ALTER privilege.
  curr_thd()->user_id = 101;
  EXPECT_EQ(set("T", {}), ERR_NO_AUTH);
  EXPECT_EQ(stored(), "\"K\"");
  curr_thd()->user_id = 1;
}

}  // namespace alter_cache_test
