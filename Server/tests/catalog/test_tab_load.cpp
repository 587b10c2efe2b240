// Loading a table definition from its catalog rows: the header columns and
// their normalisation, the columns, the refusals of rows that need
// definitions not loaded yet, the failures that open as null, and the
// reload after a restart.
#include <gtest/gtest.h>

#include <string>

#include "test_table_fixture.h"

namespace tab_load_test {

using table_test::col;
using table_test::ColDef;
using table_test::TabDef;

class TabLoad : public table_test::TableEnv {};

TEST_F(TabLoad, FixtureWritesTheRowsOfCreateTable) {
  TabDef d;
  d.name = "ORDERS";
  d.cols = {col("ID", "INTEGER", -1, true), col("NOTE", "VARCHAR", 20)};
  define_table(d);
  EXPECT_NE(d.gsto_no, 0u);
  EXPECT_EQ(chain_len(d.gsto_no), 1);
  begin();
  ZPVar id = i4(d.table_id);
  CScanHold s(cscan_new(curr_mem(), 1, tab("SYS_TABLES"), "TABLE_ID", &id, false));
  ASSERT_TRUE(s->begin());
  ASSERT_TRUE(s->next());
  EXPECT_EQ(get_field_i4(s.get(), "FIELD_NUM"), 2);
  EXPECT_EQ(static_cast<uint32_t>(get_field_i4(s.get(), "GSTO_NO")), d.gsto_no);
  CScanHold c(cscan_new(curr_mem(), 1, tab("SYS_COLUMNS"), "TABLE_ID", &id, false));
  int n = 0;
  if (c->begin())
    while (c->next()) n++;
  EXPECT_EQ(n, 2);
  CScanHold o(cscan_new(curr_mem(), 1, tab("SYS_OBJECTS"), "OBJ_ID", &id, false));
  ASSERT_TRUE(o->begin());
  ASSERT_TRUE(o->next());
  EXPECT_EQ(get_field_i4(o.get(), "OBJ_TYPE"), 5);
  // The rows and the store are on disk: a restart finds them.
  restart();
  EXPECT_EQ(chain_len(d.gsto_no), 1);
  begin();
  CScanHold again(cscan_new(curr_mem(), 1, tab("SYS_TABLES"), "TABLE_ID", &id, false));
  ASSERT_TRUE(again->begin());
  ASSERT_TRUE(again->next());
  EXPECT_EQ(std::string(get_field_str(again.get(), "TABLE_NAME")), "ORDERS");
}

}  // namespace tab_load_test
