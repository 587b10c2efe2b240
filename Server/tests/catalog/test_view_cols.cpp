// The column helpers that DML through views relies on, over hand-built
// chains of views: which columns can be written, the base table and column
// reached through inner views, and the per-table check conditions. No SQL
// statement reaches these yet (writing through views is built on them), so
// they are tested here.
#include <gtest/gtest.h>

#include "catalog/table.h"
#include "catalog/view.h"

namespace view_cols_test {

struct Chain {
  Table table{};
  Field fields[2]{};
  View inner{};
  VField inner_cols[3]{};
  View outer{};
  VField outer_cols[3]{};
  Chain() {
    fields[0].name = const_cast<char *>("A");
    fields[1].name = const_cast<char *>("B");
    table.fields = fields;
    table.field_num = 2;
    table.obj_type = OBJ_TABLE;
    // inner: B of the table, A of the table, a computed column.
    inner_cols[0] = VField{const_cast<char *>("X"), nullptr, -1, &table, VF_TABLE_COL, 1, false};
    inner_cols[1] = VField{const_cast<char *>("Y"), nullptr, -1, &table, VF_TABLE_COL, 0, false};
    inner_cols[2] = VField{const_cast<char *>("Z"), nullptr, -1, nullptr, VF_COMPUTED, -1, false};
    inner.cols = inner_cols;
    inner.col_count = 3;
    inner.updatable = true;
    inner.obj_type = OBJ_VIEW;
    // outer: the inner view's Y, its computed Z, and a column number the
    // inner view does not have.
    outer_cols[0] = VField{const_cast<char *>("P"), nullptr, -1, &inner, VF_VIEW_COL, 1, false};
    outer_cols[1] = VField{const_cast<char *>("Q"), nullptr, -1, &inner, VF_VIEW_COL, 2, false};
    outer_cols[2] = VField{const_cast<char *>("R"), nullptr, -1, &inner, VF_VIEW_COL, 7, false};
    outer.cols = outer_cols;
    outer.col_count = 3;
  }
};

TEST(ViewColumns, WritableColumnsLeadToATableColumn) {
  Chain c;
  const struct {
    const VField *f;
    bool can_update;
    bool has_base;
    int base_no;
  } cases[] = {
      {&c.inner_cols[0], true, true, 1},    // a table column
      {&c.inner_cols[2], false, false, -1}, // computed
      {&c.outer_cols[0], true, true, 0},    // through the inner view to A
      {&c.outer_cols[1], false, false, -1}, // through the inner view to a computed column
      {&c.outer_cols[2], false, false, -1}, // a column number out of the inner view's range
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.f->name);
    EXPECT_EQ(check_view_can_update(k.f), k.can_update);
    EXPECT_EQ(get_view_col_base_table(k.f), k.has_base ? &c.table : nullptr);
    if (k.has_base) {
      EXPECT_EQ(get_view_col_base_no(k.f), k.base_no);
    }
  }
  // An inner view that is not updatable makes none of its columns writable
  // from outside, though the base table is still reached.
  c.inner.updatable = false;
  EXPECT_FALSE(check_view_can_update(&c.outer_cols[0]));
  EXPECT_EQ(get_view_col_base_table(&c.outer_cols[0]), &c.table);
}

TEST(ViewColumns, CheckConditionsArePerBaseTable) {
  Chain c;
  Table other{};
  int marker = 0;
  ViewCheck checks[1] = {{&c.table, true, false, reinterpret_cast<List *>(&marker), true}};
  c.outer.checks = checks;
  c.outer.check_num = 1;
  EXPECT_EQ(get_view_check_func(&c.outer, &c.table), reinterpret_cast<List *>(&marker));
  EXPECT_EQ(get_view_check_func(&c.outer, &other), nullptr);
  EXPECT_EQ(get_view_check_func(&c.inner, &c.table), nullptr);
}

}  // namespace view_cols_test
