// The grammar of ALTER TABLE (every form, with its kind, lists and flags),
// ALTER TABLE ... RENAME and CLUSTER BY, FLASHBACK TABLE and PURGE; the
// copies of their nodes.
#include "gram_fixture.h"
#include "parser/gram_table.h"
#include "parser/treefuncs.h"

namespace {

// Parses ALTER TABLE and related statements and compares the fields of the resulting nodes
// directly, without the text dumps. Most tests are tables of a statement and its expected fields,
// run through the fixture's alter(), which checks for parse errors and for the node kind before it
// hands the node out. Lists are first reduced to short strings so that one comparison covers
// number, order and kind: tags_of writes C for a column definition, K for a constraint, F for a
// foreign key, A for a column change and ? for another node, and strs joins names with commas. The
// kind, flag and wait numbers in the tables are the values the grammar must store.
std::string tags_of(const List *l) {
  std::string s;
  foreach_cell(c, const_cast<List *>(l)) {
    auto *n = static_cast<const Node *>(lfirst(c));
    s += n->tag == T_ColumnDef ? "C" : n->tag == T_ConstraintDef ? "K" : n->tag == T_FkConstraint ? "F"
         : n->tag == T_AlterColumnItem ? "A" : "?";
  }
  return s;
}

// Cells must be non-null strings. A null list gives an empty text, so a table row can write "" for
// a list the statement must not set.
std::string strs(const List *l) {
  std::string s;
  foreach_cell(c, const_cast<List *>(l)) {
    if (!s.empty()) s += ",";
    s += static_cast<const char *>(lfirst(c));
  }
  return s;
}

class GramAlterTest : public GramTest {
 protected:
  // Returns null unless the text gives exactly one statement and that is an AlterTableStmt, so
  // callers must check the result with ASSERT_NE before using it. The checks inside are EXPECT
  // because the fatal ASSERT macros work only in functions returning void.
  AlterTableStmt *alter(const std::string &sql) {
    List *l = parse(sql);
    EXPECT_EQ(curr_thd()->parse_errs, nullptr) << sql << ": " << error_texts();
    if (length(l) != 1) return nullptr;
    auto *n = static_cast<Node *>(lfirst(l));
    EXPECT_EQ(n->tag, T_AlterTableStmt) << sql;
    return n->tag == T_AlterTableStmt ? reinterpret_cast<AlterTableStmt *>(n) : nullptr;
  }
};

// Every form: kind, the element kinds of the three column lists, the name
// lists, cascade, force and wait.
TEST_F(GramAlterTest, FormsSetTheirKindListsAndFlags) {
  struct Case {
    const char *sql;
    int kind;
    // add and alt hold the letters of tags_of, while drop holds real column names. In the row that
    // adds D, modifies A and drops C, the first two "C" mean a column definition and the third is
    // the column's name. "AC" stands for a SET NULL item followed by a full redefinition.
    const char *add, *alt, *drop;  // element kinds / names
    // wait is -2 without a wait clause, -1 for WAIT without a number, 0 for NOWAIT and otherwise
    // the number given. CASCADE and CASCADE CONSTRAINTS both set cascade to 1, while RESTRICT
    // leaves it 0, the same as no clause.
    int cascade, force, wait;
  } cases[] = {
      {"ALTER TABLE T ADD (A INT, B INT)", 0, "CC", "", "", 0, 0, -2},
      {"ALTER TABLE T ADD A INT, B INT", 0, "CC", "", "", 0, 0, -2},
      {"ALTER TABLE T ADD COLUMN A INT DEFAULT 5 NOT NULL WAIT 300", 0, "C", "", "", 0, 0, 300},
      {"ALTER TABLE T ADD CONSTRAINT U UNIQUE (B), FOREIGN KEY (C) REFERENCES P(A)", 0, "KF", "", "", 0, 0, -2},
      {"ALTER TABLE T MODIFY A SET NULL, B VARCHAR(10)", 0, "", "AC", "", 0, 0, -2},
      {"ALTER TABLE T ALTER COLUMN (A DROP DEFAULT) FORCE NOWAIT", 0, "", "A", "", 0, 1, 0},
      {"ALTER TABLE T DROP COLUMN A, B CASCADE WAIT", 0, "", "", "A,B", 1, 0, -1},
      {"ALTER TABLE T DROP COLUMN A CASCADE CONSTRAINTS", 0, "", "", "A", 1, 0, -2},
      {"ALTER TABLE T MODIFY A INT RESTRICT", 0, "", "C", "", 0, 0, -2},
      {"ALTER TABLE T ADD D INT MODIFY A BIGINT DROP COLUMN C CASCADE FORCE", 0, "C", "C", "C", 1, 1, -2},
      {"ALTER TABLE T ADD D INT DROP COLUMN C", 0, "C", "", "C", 0, 0, -2},
      {"ALTER TABLE T MODIFY A BIGINT DROP COLUMN C", 0, "", "C", "C", 0, 0, -2},
      {"ALTER TABLE T ADD D INT ALTER A SET NOT NULL", 0, "C", "A", "", 0, 0, -2},
      {"ALTER TABLE T MODIFY CONSTRAINT C DISABLE NOVALIDATE", 2, "", "", "", 0, 0, -2},
      {"ALTER TABLE T OWNER TO U1 WAIT 10", 6, "", "", "", 0, 0, 10},
      {"ALTER TABLE T SET ONLINE", 12, "", "", "", 0, 0, -2},
      {"ALTER TABLE T SET OFFLINE", 13, "", "", "", 0, 0, -2},
      {"ALTER TABLE T SET PARTITION P1 ONLINE", 14, "", "", "", 0, 0, -2},
      {"ALTER TABLE T SET PARTITION P1 OFFLINE", 15, "", "", "", 0, 0, -2},
      {"ALTER TABLE T REBUILD HEAP", 16, "", "", "", 0, 0, -2},
      {"ALTER TABLE T SET SLOW MODIFY ON", 17, "", "", "", 0, 0, -2},
      {"ALTER TABLE T SET SLOW MODIFY OFF", 18, "", "", "", 0, 0, -2},
      {"ALTER TABLE T SET CACHE OFF", 20, "", "", "", 0, 0, -2},
      {"ALTER TABLE T REOPEN NOWAIT", 21, "", "", "", 0, 0, 0},
  };
  for (const Case &c : cases) {
    AlterTableStmt *s = alter(c.sql);
    ASSERT_NE(s, nullptr) << c.sql;
    EXPECT_EQ(s->alter_kind, c.kind) << c.sql;
    // The field is a char pointer, so STREQ is needed to compare text and not addresses. The list
    // checks below can use EXPECT_EQ because the helpers return std::string.
    EXPECT_STREQ(s->table, "T") << c.sql;
    EXPECT_EQ(tags_of(s->add_cols), c.add) << c.sql;
    EXPECT_EQ(tags_of(s->alter_cols), c.alt) << c.sql;
    EXPECT_EQ(strs(s->drop_cols), c.drop) << c.sql;
    EXPECT_EQ(s->cascade, c.cascade) << c.sql;
    EXPECT_EQ(s->force, c.force) << c.sql;
    EXPECT_EQ(s->wait, c.wait) << c.sql;
  }
}

TEST_F(GramAlterTest, ColumnItemsKeepActionDefaultAndOnNull) {
  // The actions are 0 for setting a default, 1 for dropping it, 2 for NOT NULL and 3 for allowing
  // nulls, which SET NULL and DROP NOT NULL share. DEFAULT NULL keeps action 0 but leaves no
  // expression, so a null default_expr alone does not mean that the default is dropped.
  struct Case {
    const char *sql;
    int action;
    bool has_default;
    int on_null;
  } cases[] = {
      {"ALTER TABLE T ALTER A SET DEFAULT 5", 0, true, 0},
      {"ALTER TABLE T ALTER A DEFAULT ON NULL 5", 0, true, 1},
      {"ALTER TABLE T ALTER A DEFAULT NULL", 0, false, 0},
      {"ALTER TABLE T ALTER A DROP DEFAULT", 1, false, 0},
      {"ALTER TABLE T ALTER A SET NOT NULL", 2, false, 0},
      {"ALTER TABLE T ALTER A SET NOTNULL", 2, false, 0},
      {"ALTER TABLE T ALTER A SET NULL", 3, false, 0},
      {"ALTER TABLE T ALTER A DROP NOT NULL", 3, false, 0},
      {"ALTER TABLE T ALTER A DROP NOTNULL", 3, false, 0},
  };
  for (const Case &c : cases) {
    AlterTableStmt *s = alter(c.sql);
    ASSERT_NE(s, nullptr) << c.sql;
    // Fatal, because lfirst below needs a cell to read.
    ASSERT_EQ(length(s->alter_cols), 1) << c.sql;
    auto *a = static_cast<AlterColumnItem *>(lfirst(s->alter_cols));
    // The cast above is unchecked, and a MODIFY list may also hold column definitions, so the tag
    // is verified before other fields are read.
    ASSERT_EQ(a->tag, T_AlterColumnItem) << c.sql;
    EXPECT_STREQ(a->column, "A") << c.sql;
    EXPECT_EQ(a->col_action, c.action) << c.sql;
    EXPECT_EQ(a->default_expr != nullptr, c.has_default) << c.sql;
    EXPECT_EQ(a->default_on_null, c.on_null) << c.sql;
  }
}

TEST_F(GramAlterTest, ConstraintPartitionAndOperationForms) {
  AlterTableStmt *s = alter("ALTER TABLE T ENABLE CONSTRAINT C1, C2");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->alter_kind, 4);
  EXPECT_EQ(strs(s->constraints), "C1,C2");
  // Without an index clause, ENABLE stores 1 here while the plain DROP below stores 0. An explicit
  // KEEP INDEX turns the value for DROP into 1.
  EXPECT_EQ(s->keep_index, 1);
  s = alter("ALTER TABLE T DROP CONSTRAINT C");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->alter_kind, 3);
  EXPECT_EQ(s->keep_index, 0);
  s = alter("ALTER TABLE T DROP CONSTRAINT C KEEP INDEX CASCADE");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->keep_index, 1);
  EXPECT_EQ(s->cascade, 1);
  s = alter("ALTER TABLE T DISABLE CONSTRAINT C DROP INDEX");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->alter_kind, 5);
  EXPECT_EQ(s->keep_index, 0);

  s = alter("ALTER TABLE T ADD PARTITION P VALUES LESS THAN (10)");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->alter_kind, 7);
  // parti_kind tells the two value forms apart: 1 for VALUES LESS THAN and 2 for a plain value
  // list.
  EXPECT_EQ(s->parti_kind, 1);
  EXPECT_STREQ(s->partition, "P");
  EXPECT_EQ(length(s->parti_values), 1);
  s = alter("ALTER TABLE T ADD PARTITION P VALUES (1, 2)");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->parti_kind, 2);
  EXPECT_EQ(length(s->parti_values), 2);
  s = alter("ALTER TABLE T DROP PARTITION P REBUILD GLOBAL INDEX");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->alter_kind, 8);
  EXPECT_EQ(s->rebuild_index, 1);
  s = alter("ALTER TABLE T TRUNCATE PARTITION P");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->alter_kind, 9);
  EXPECT_EQ(s->rebuild_index, 0);

  struct Ops {
    const char *sql;
    // bits is a mask with one bit for each operation named. SELECT and UPDATE take the lowest two
    // (1 + 2 = 3), INSERT and DELETE the next two (4 + 8 = 12), and the seven names of the last
    // row the bits from 16 to 1024, whose sum is 2032.
    int kind, bits;
  } ops[] = {{"ALTER TABLE T ENABLE SELECT, UPDATE", 10, 3},
             {"ALTER TABLE T DISABLE INSERT, DELETE", 11, 12},
             {"ALTER TABLE T ENABLE REFERENCES, EXECUTE, INDEX, ALTER, DROP, TRIGGER, VACUUM", 10, 2032}};
  for (const Ops &o : ops) {
    s = alter(o.sql);
    ASSERT_NE(s, nullptr) << o.sql;
    EXPECT_EQ(s->alter_kind, o.kind) << o.sql;
    EXPECT_EQ(s->operations, o.bits) << o.sql;
  }
  s = alter("ALTER TABLE S.T SET CACHE BY (A, B)");
  ASSERT_NE(s, nullptr);
  // A qualified name is kept as one string with its dot, not split into schema and table.
  EXPECT_STREQ(s->table, "S.T");
  EXPECT_EQ(s->alter_kind, 19);
  EXPECT_EQ(strs(s->cache_cols), "A,B");
}

TEST_F(GramAlterTest, RenameClusterAndRecycleStatements) {
  // The checks after the loop pick nodes by their position in this table, so a new row belongs at
  // the end; one put in between would shift the indexes used below.
  struct Case {
    const char *sql;
    NodeTag tag;
  } cases[] = {{"ALTER TABLE T RENAME TO U", T_RenameStmt},
               {"ALTER TABLE T RENAME COLUMN A TO B CASCADE", T_RenameStmt},
               {"ALTER TABLE T CLUSTER BY A, B", T_ClusterStmt},
               {"FLASHBACK TABLE T TO BEFORE DROP", T_RecycleFlashBackStmt},
               {"FLASHBACK TABLE T TO BEFORE DROP RENAME TO U", T_RecycleFlashBackStmt},
               {"PURGE TABLE T", T_RecyclePurgeStmt},
               {"PURGE INDEX I", T_RecyclePurgeStmt},
               {"PURGE RECYCLEBIN", T_RecyclePurgeStmt},
               {"PURGE DBA_RECYCLEBIN", T_RecyclePurgeStmt}};
  // Keeps the trees of all rows for the checks after the loop, which relies on a later parse
  // leaving the earlier trees intact.
  std::vector<Node *> nodes;
  for (const Case &c : cases) {
    List *l = parse(c.sql);
    ASSERT_EQ(curr_thd()->parse_errs, nullptr) << c.sql << ": " << error_texts();
    ASSERT_EQ(length(l), 1) << c.sql;
    nodes.push_back(static_cast<Node *>(lfirst(l)));
    EXPECT_EQ(nodes.back()->tag, c.tag) << c.sql;
  }
  auto *r = reinterpret_cast<RenameStmt *>(nodes[0]);
  // A null old_name marks the renaming of the table itself; the column form in the next row fills
  // both names.
  EXPECT_EQ(r->old_name, nullptr);
  EXPECT_STREQ(r->new_name, "U");
  r = reinterpret_cast<RenameStmt *>(nodes[1]);
  EXPECT_STREQ(r->old_name, "A");
  EXPECT_STREQ(r->new_name, "B");
  EXPECT_EQ(r->cascade, 1);
  EXPECT_EQ(strs(reinterpret_cast<ClusterStmt *>(nodes[2])->columns), "A,B");
  auto *f = reinterpret_cast<RecycleFlashBackStmt *>(nodes[4]);
  EXPECT_EQ(f->flashback_kind, 1);
  EXPECT_STREQ(f->new_name, "U");
  const int kinds[] = {1, 2, 3, 4};
  // Rows 5 to 8 of the table are the PURGE forms, so i = 0 is the TABLE row with kind 1 and i = 3
  // the DBA_RECYCLEBIN row with kind 4.
  for (int i = 0; i < 4; i++) EXPECT_EQ(reinterpret_cast<RecyclePurgeStmt *>(nodes[5 + i])->purge_kind, kinds[i]);
  EXPECT_STREQ(reinterpret_cast<RecyclePurgeStmt *>(nodes[5])->name, "T");
}

// Sets a field in each of the three column lists, then compares pointers as well as contents:
// equal text at a different address shows that the data was copied and not shared with the source
// tree.
TEST_F(GramAlterTest, CopiesAreDeep) {
  AlterTableStmt *s = alter("ALTER TABLE T ADD D INT DEFAULT 1 MODIFY A SET DEFAULT 2 DROP COLUMN C");
  ASSERT_NE(s, nullptr);
  auto *c = reinterpret_cast<AlterTableStmt *>(clone_node(curr_mem(), reinterpret_cast<Node *>(s)));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->alter_kind, 0);
  EXPECT_NE(c->table, s->table);
  EXPECT_STREQ(c->table, "T");
  ASSERT_EQ(tags_of(c->add_cols), "C");
  ASSERT_EQ(tags_of(c->alter_cols), "A");
  // Compares what the cells point to, not the cells, so a copy that rebuilt the list but kept the
  // old items would fail here. The last check does the same for the strings of drop_cols.
  EXPECT_NE(lfirst(c->alter_cols), lfirst(s->alter_cols));
  auto *a = static_cast<AlterColumnItem *>(lfirst(c->alter_cols));
  EXPECT_STREQ(a->column, "A");
  EXPECT_NE(a->default_expr, nullptr);
  EXPECT_EQ(strs(c->drop_cols), "C");
  EXPECT_NE(lfirst(c->drop_cols), lfirst(s->drop_cols));
}

TEST_F(GramAlterTest, SyntaxErrors) {
  // Besides unfinished statements, this holds two with clauses in the wrong order: ADD is refused
  // after DROP COLUMN and after MODIFY, although ADD, MODIFY, DROP is accepted in the first test.
  const char *bad[] = {"ALTER TABLE T", "ALTER TABLE T DROP COLUMN", "ALTER TABLE T DROP COLUMN A ADD B INT",
                       "ALTER TABLE T MODIFY A INT ADD B INT", "ALTER TABLE T ENABLE", "ALTER TABLE T SET CACHE",
                       "ALTER TABLE T ADD PARTITION P VALUES LESS (1)", "PURGE TABLE"};
  // Compares the whole vector, so a text must record exactly one error and it must be 1009. A
  // follow-up error, or a message that matches no known number and is therefore listed as 0, fails
  // the check.
  for (const char *sql : bad) EXPECT_EQ(errors_of(sql), std::vector<int>{1009}) << sql;
}

}  // namespace
