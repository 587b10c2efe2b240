// DROP CONSTRAINT of NOT NULL rows, which CREATE TABLE never writes (a
// column's NOT NULL is only its flag), so no SQL test can make one: the
// rows are registered here beside a table made by CREATE TABLE. A NOT NULL
// over a primary-key column is refused with 413 and the whole statement
// changes nothing; otherwise the column's NOT_NULL is cleared with the row,
// and a row naming no column of the table only goes.
#include <string>

#include "catalog/cons_rows.h"
#include "catalog/cscan.h"
#include "catalog/tab_open.h"
#include "catalog/table.h"
#include "parser/gram_table.h"
#include "sql/ddl_alter_cons.h"
#include "sql/ddl_create_table.h"
#include "ddl_fixture.h"
#include "storage/gstore_ops.h"
#include "txn/transctl.h"
#include "zp_raised.h"

namespace alter_cons_test {

using zp_test::raised;

class AlterCons : public ddl_fixture::DdlTables {
 protected:
  AlterCons() { made_ids_ = 20; }
  int table_id(const char *name) { return DdlTables::table_id(name, LOCK_NONE); }
  void add_not_null(int id, const char *name, const char *define) {
    TransCtl *b = begin();
    reg_constraint(1, id, name, 'N', define);
    commit(b);
  }
  // DROP CONSTRAINT names in the ALTER's transaction: committed when it
  // succeeds, rolled back otherwise; the cached table is closed afterwards
  // as the dispatcher does. The error number.
  int drop(const char *table, std::initializer_list<const char *> names) {
    AlterTableStmt st{};
    st.tag = T_AlterTableStmt;
    st.alter_kind = ALT_DROP_CONS;
    st.table = const_cast<char *>(table);
    for (const char *n : names) st.constraints = lappend(st.constraints, const_cast<char *>(n));
    TransCtl *b = begin();
    const int err = raised([&] { ddl_drop_constraints(&st); });
    if (err == 0)
      commit(b);
    else
      rollback(b);
    TransCtl *c = begin();
    if (Table *t = open_table(1, table, LOCK_NONE, -1)) close_table(t, 1);
    commit(c);
    return err;
  }
  bool has_row(int id, const char *name) {
    bool found = false;
    scan("SYS_CONSTRAINTS", "TABLE_ID", id, [&](CScan *s) {
      const char *n = get_field_str(s, "CONS_NAME");
      if (n != nullptr && std::string(n) == name) found = true;
    });
    return found;
  }
  bool not_null(int id, int col) {
    bool v = false;
    scan("SYS_COLUMNS", "TABLE_ID", id, [&](CScan *s) {
      if (get_field_i4(s, "COL_NO") == col) v = get_field_bool(s, "NOT_NULL");
    });
    return v;
  }
};

TEST_F(AlterCons, NotNullOfKeyColumnRefusedElseFlagCleared) {
  ddl("CREATE TABLE NN (A INTEGER PRIMARY KEY, B INTEGER NOT NULL, C INTEGER)");
  const int id = table_id("NN");
  ASSERT_NE(id, 0);
  add_not_null(id, "NN_B", "\"B\"");
  add_not_null(id, "NN_A", "\"A\"");
  add_not_null(id, "NN_X", "\"GONE\"");  // names no column
  ASSERT_TRUE(not_null(id, 1));

  // Whatever was changed for NN_B goes back with the refusal of NN_A.
  EXPECT_EQ(drop("NN", {"NN_B", "NN_A"}), 413);
  EXPECT_TRUE(has_row(id, "NN_A"));
  EXPECT_TRUE(has_row(id, "NN_B"));
  EXPECT_TRUE(not_null(id, 1));

  EXPECT_EQ(drop("NN", {"NN_B", "NN_X"}), 0) << curr_thd()->err_msg;
  EXPECT_FALSE(has_row(id, "NN_B"));
  EXPECT_FALSE(has_row(id, "NN_X"));
  EXPECT_FALSE(not_null(id, 1));
  EXPECT_TRUE(has_row(id, "NN_A"));
  EXPECT_TRUE(not_null(id, 0)) << "the key column keeps its flag";
}

}  // namespace alter_cons_test
