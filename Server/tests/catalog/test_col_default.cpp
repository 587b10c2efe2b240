// Column defaults and NOT NULL: the SYS_COLUMNS writers of NOT_NULL,
// DEF_VAL and ON_NULL, the validation of a DEFAULT expression and its
// stored text, and the filling of one cell with its column's default.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "catalog/cata_reg.h"
#include "catalog/col_default.h"
#include "catalog/table_row.h"
#include "executor/expr_build.h"
#include "frame/process.h"
#include "frame/sysvars.h"
#include "parser/gram_nodes.h"
#include "parser/parse.h"
#include "parser/sql_print.h"
#include "sql/parse_expr.h"
#include "sql/plan_expr.h"
#include "txn/transctl.h"
#include "test_table_fixture.h"

namespace col_default_test {

using table_test::col;
using table_test::TabDef;

constexpr int kDb = 1;
constexpr int kTab = 6100;

int error_of(const std::function<void()> &f) {
  try {
    f();
  } catch (const ZPEx &e) {
    return e.number;
  }
  return 0;
}

class ColDefault : public table_test::TableEnv {
 protected:
  // D1: A INTEGER, B INTEGER NOT NULL, C VARCHAR(20), committed.
  TabDef def() {
    TabDef d;
    d.name = "D1";
    d.table_id = kTab;
    d.cols = {col("A"), col("B", "INTEGER", -1, true), col("C", "VARCHAR", 20)};
    return d;
  }

  // NOT_NULL, ON_NULL and DEF_VAL ("<null>" for NULL) of column c of the
  // table, read in the current transaction.
  struct ColRow {
    bool not_null = false;
    int on_null = 0;
    std::string def_val;
  };
  ColRow column(int c) {
    ZPVar id = cata_int_key(kTab), no = cata_int_key(c);
    CScanHold s(cscan_new(curr_mem(), kDb, tab("SYS_COLUMNS"), "TABLE_ID", &id, false));
    s->add_key("COL_NO", &no);
    ColRow out;
    EXPECT_TRUE(s->begin() && s->next());
    out.not_null = get_field_bool(s.get(), "NOT_NULL");
    out.on_null = get_field_i1(s.get(), "ON_NULL");
    out.def_val = cata_test_null(s.get(), "DEF_VAL") ? "<null>" : get_field_str(s.get(), "DEF_VAL");
    return out;
  }

  // The parse node of an expression text, and of a type name.
  static Node *expr_node(const char *text) {
    List *l = parse_str(text, 0, PARSE_STR_CONDITION);
    return static_cast<Node *>(lfirst(l));
  }
  static Typenam *type_node(const char *text) {
    List *l = parse_str(text, 0, PARSE_STR_TYPE);
    return static_cast<Typenam *>(lfirst(l));
  }
};

// ---- catalog rows ----------------------------------------------------------------------

TEST_F(ColDefault, OnNullSetsAndClearsNotNullWithTheDefaultText) {
  TabDef d = def();
  define_table(d);
  begin();
  // Adding ON NULL to a nullable column makes it NOT NULL.
  EXPECT_EQ(set_field_def_val(kDb, kTab, 0, "5", 1), 1);
  ColRow r = column(0);
  EXPECT_TRUE(r.not_null);
  EXPECT_EQ(r.on_null, 1);
  EXPECT_EQ(r.def_val, "5");
  EXPECT_STREQ(get_field_def_val(kDb, kTab, 0), "5");
  // A new text with the same setting changes only the text.
  set_field_def_val(kDb, kTab, 0, "6", 1);
  r = column(0);
  EXPECT_TRUE(r.not_null);
  EXPECT_EQ(r.def_val, "6");
  // Removing ON NULL clears NOT NULL, even one declared apart.
  set_field_not_null(kDb, kTab, 0, true);
  set_field_def_val(kDb, kTab, 0, nullptr, 0);
  r = column(0);
  EXPECT_FALSE(r.not_null);
  EXPECT_EQ(r.on_null, 0);
  EXPECT_EQ(r.def_val, "<null>");
  EXPECT_EQ(get_field_def_val(kDb, kTab, 0), nullptr);
  // A plain default keeps a declared NOT NULL.
  set_field_def_val(kDb, kTab, 1, "1", 0);
  r = column(1);
  EXPECT_TRUE(r.not_null);
  EXPECT_EQ(r.def_val, "1");
}

TEST_F(ColDefault, WritersOfAMissingColumnChangeNothingAndReturnOne) {
  TabDef d = def();
  define_table(d);
  begin();
  EXPECT_EQ(set_field_not_null(kDb, kTab, 9, true), 1);
  EXPECT_EQ(set_field_def_val(kDb, kTab, 9, "1", 1), 1);
  EXPECT_EQ(get_field_def_val(kDb, kTab, 9), nullptr);
  EXPECT_EQ(set_field_not_null(kDb, kTab, 0, true), 1);
  EXPECT_TRUE(column(0).not_null);
  set_field_not_null(kDb, kTab, 0, false);
  EXPECT_FALSE(column(0).not_null);
}

// ---- DEFAULT expressions -----------------------------------------------------------------

TEST_F(ColDefault, DefaultExpressionErrors) {
  begin();
  struct Case {
    const char *type;
    const char *expr;
    int err;
  } cases[] = {
      {"INTEGER", "(SELECT 1)", 1283},   // a sub-query as the whole default
      {"NO_SUCH_TYPE", "1", 406},        // the column type does not resolve
      {"INTEGER", "'abc'", 407},         // the constant does not convert
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.expr);
    EXPECT_EQ(error_of([&] { check_default_expr(kDb, type_node(c.type), expr_node(c.expr)); }), c.err);
  }
  EXPECT_EQ(check_default_expr(kDb, type_node("INTEGER"), nullptr), nullptr);
}

TEST_F(ColDefault, TheNameOfAnUnknownTypeAndTheTextOfABadDefaultAreReported) {
  begin();
  error_of([&] { check_default_expr(kDb, type_node("NO_SUCH_TYPE"), expr_node("1")); });
  EXPECT_NE(std::string(last_err_msg()).find("NO_SUCH_TYPE"), std::string::npos) << last_err_msg();
  error_of([&] { check_default_expr(kDb, type_node("INTEGER"), expr_node("'abc'")); });
  EXPECT_NE(std::string(last_err_msg()).find("'abc'"), std::string::npos) << last_err_msg();
}

TEST_F(ColDefault, BooleanDefaultIsStoredAsTheAnalysedLiteral) {
  begin();
  for (const char *written : {"true", "TRUE", "tRuE"}) {
    SCOPED_TRACE(written);
    Node *n = expr_node(written);
    Expr *e = parse_expr(nullptr, n);
    ASSERT_EQ(e->tag, T_ExprConst);
    EXPECT_STREQ(default_to_str(n, e), "TRUE");
  }
  // Anything else is printed from the parse node.
  Node *n = expr_node("1 + 2");
  EXPECT_STREQ(default_to_str(n, nullptr), strof(n));
}

// ---- filling a cell ----------------------------------------------------------------------

TEST_F(ColDefault, ExpressionDefaultFillsAndMarksTheCell) {
  TabDef d = def();
  define_table(d);
  Table *t = load(d);
  ASSERT_NE(t, nullptr);
  int32_t seven = 7;
  ZPVar v = i4(seven);
  t->fields[0].def_val = make_const_node(t->mem, &v, TID_I4);
  Record *r = record(t);
  get_default_val(t, r, 0);
  ASSERT_FALSE(var_is_null(&r->cols[0]));
  int32_t got = 0;
  std::memcpy(&got, var_data(&r->cols[0]), 4);
  EXPECT_EQ(got, 7);
  EXPECT_TRUE(r->cols[0].flags2 & 0x02);
  t->fields[0].def_val = nullptr;
}

TEST_F(ColDefault, DefaultTextIsPlannedAndCastToTheColumnType) {
  install_plan_expr();
  TabDef d = def();
  d.cols[0].def_val = "40 + 2";
  define_table(d);
  Table *t = load(d);
  ASSERT_NE(t, nullptr);
  ASSERT_NE(t->fields[0].def_val, nullptr) << "the stored text is planned when the table loads";
  Record *r = record(t);
  get_default_val(t, r, 0);
  ASSERT_FALSE(var_is_null(&r->cols[0]));
  int32_t got = 0;
  std::memcpy(&got, var_data(&r->cols[0]), 4);
  EXPECT_EQ(got, 42);
  // A text whose value needs a row is refused rather than planned.
  char bad[] = "(SELECT 1)";
  EXPECT_NE(error_of([&] { parse_default_val(curr_mem(), bad, t->fields[0].type, -1); }), 0);
}

// A stored default that names its own table, directly or through the
// default of another table, makes the load raise 407 with the text instead
// of loading the table again and again; nothing of the failed loads stays
// registered, and a table whose default names a sane table still loads.
TEST_F(ColDefault, StoredDefaultNamingItsOwnTableRefusesTheLoad) {
  install_plan_expr();
  auto table = [](const char *name, int id, const char *def_val) {
    TabDef d;
    d.name = name;
    d.table_id = id;
    d.schema_id = 1;
    d.cols = {col("A"), col("B")};
    d.cols[1].def_val = def_val;
    return d;
  };
  struct Case {
    const char *why;
    std::vector<TabDef> tables;  // the first one is loaded
    const char *text;            // the default reported: that of the table loaded
  } cases[] = {
      {"a default text with its table in a FROM clause", {table("SELF1", 6201, "1 FROM SELF1")}, "1 FROM SELF1"},
      {"a sub-query on the table", {table("SELF2", 6202, "(SELECT max(A) FROM SELF2)")},
       "(SELECT max(A) FROM SELF2)"},
      {"a cycle through another table's default",
       {table("CYC1", 6203, "1 FROM CYC2"), table("CYC2", 6204, "1 FROM CYC1")}, "1 FROM CYC2"},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.why);
    for (TabDef &d : c.tables) define_table(d);
    std::string msg;
    int err = 0;
    try {
      load(c.tables[0]);
    } catch (const ZPEx &e) {
      err = e.number;
      msg = curr_thd()->err_msg;
    }
    // The failed statement ends as the server ends it: the locks the inner
    // opens took go with its error hooks.
    do_all_on_cmd_err();
    rollback(curr_thd()->curr_trans);
    EXPECT_EQ(err, 407);
    EXPECT_NE(msg.find(c.text), std::string::npos) << msg;
    for (const TabDef &d : c.tables) {
      EXPECT_EQ(cache_get_opening_tab(d.db, d.table_id), nullptr);
      EXPECT_EQ(cache_get_obj(d.db, d.table_id), nullptr);
    }
    EXPECT_EQ(curr_thd()->building_objs, nullptr);
  }
  TabDef base = table("BASE", 6205, nullptr);
  TabDef user = table("USER1", 6206, "1 FROM BASE");
  define_table(base);
  define_table(user);
  Table *t = load(user);
  ASSERT_NE(t, nullptr);
  EXPECT_NE(t->fields[1].def_val, nullptr);
}

// A stored domain check whose sub-query names the table of the column ends
// the same way: the inner load is refused, which the check's soft analysis
// takes as a condition that no longer analyses, and the table loads once.
TEST_F(ColDefault, StoredDomainCheckNamingItsOwnTableLoadsOnce) {
  install_plan_expr();
  {
    TransCtl *b = begin();
    Table *dt = tab("SYS_DOMAINS");
    Record *r = record(dt);
    set_field_i4(r, dt, "DB_ID", kDb);
    set_field_i4(r, dt, "DOMAIN_ID", 5);
    set_field_i4(r, dt, "SCHEMA_ID", 1);
    set_field_i4(r, dt, "PRECI_SCALE", -1);
    set_field_str(r, dt, "DOMAIN_NAME", "DSELF");
    set_field_str(r, dt, "TYPE_NAME", "INTEGER");
    set_field_str(r, dt, "CHECK_VAL", "\"VALUE\" > (SELECT max(A) FROM DCHK)");
    insert_table_row(dt, r, 0);
    commit(b);
  }
  TabDef d;
  d.name = "DCHK";
  d.table_id = 6207;
  d.schema_id = 1;
  d.cols = {col("A"), col("B")};
  d.cols[1].domain_id = 5;
  define_table(d);
  Table *t = load(d);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(cache_get_obj(d.db, d.table_id), t) << "one record, published once";
}

TEST_F(ColDefault, NullableColumnBecomesNullAndLosesItsBuffer) {
  TabDef d = def();
  define_table(d);
  Table *t = load(d);
  Record *r = record(t);
  var_set_bytes(&r->cols[2], "a value longer than eight bytes", 31);
  r->cols[2].len = 31;
  r->cols[2].flags |= VAR_NOTNULL;
  ASSERT_NE(r->cols[2].buf, nullptr);
  get_default_val(t, r, 2);
  EXPECT_TRUE(var_is_null(&r->cols[2]));
  EXPECT_EQ(r->cols[2].buf, nullptr);
  EXPECT_TRUE(r->cols[2].flags2 & 0x02);
}

TEST_F(ColDefault, NotNullColumnWithoutDefaultStaysUnsetAndTheInsertRefusesIt) {
  TabDef d = def();
  define_table(d);
  Table *t = load(d);
  Record *r = record(t);
  r->cols[0] = i4(1);
  for (int c = 0; c < 3; c++)
    if (c != 0) get_default_val(t, r, c);
  EXPECT_TRUE(var_is_null(&r->cols[1]));
  EXPECT_FALSE(r->cols[1].flags2 & 0x02);
  EXPECT_EQ(error_of([&] { insert_table_row(t, r, 0); }), 134);
}

TEST_F(ColDefault, DeletedColumnIsMarkedAndKeepsItsCell) {
  TabDef d = def();
  define_table(d);
  Table *t = load(d);
  t->fields[1].deleted = true;
  Record *r = record(t);
  r->cols[1] = i4(3);
  get_default_val(t, r, 1);
  EXPECT_TRUE(r->cols[1].flags2 & 0x02);
  int32_t got = 0;
  std::memcpy(&got, var_data(&r->cols[1]), 4);
  EXPECT_EQ(got, 3);
  t->fields[1].deleted = false;
}

TEST_F(ColDefault, TimestampKindTakesTheClockOnlyWithoutADefaultAndWhenAsked) {
  TabDef d = def();
  define_table(d);
  Table *t = load(d);
  const bool saved = auto_set_timestamp;
  t->fields[0].timestamp_t = 'i';
  auto_set_timestamp = true;
  const int64_t before = sys_time_us;
  Record *r = record(t);
  get_default_val(t, r, 0);
  const int64_t after = sys_time_us;
  ASSERT_FALSE(var_is_null(&r->cols[0]));
  EXPECT_EQ(r->cols[0].len, 8u);
  int64_t got = 0;
  std::memcpy(&got, var_data(&r->cols[0]), 8);
  EXPECT_GE(got, before);
  EXPECT_LE(got, after);
  // Switched off, the column is an ordinary nullable one.
  auto_set_timestamp = false;
  r = record(t);
  get_default_val(t, r, 0);
  EXPECT_TRUE(var_is_null(&r->cols[0]));
  auto_set_timestamp = saved;
  t->fields[0].timestamp_t = 'n';
}

TEST_F(ColDefault, ColumnsWhoseValueSourceIsNotBuiltRaiseRatherThanInventOne) {
  TabDef d = def();
  define_table(d);
  Table *t = load(d);
  Record *r = record(t);
  // A serial column without its sequence (the row is missing); a
  // ROWVERSION column: the row version.
  t->fields[0].is_serial = true;
  EXPECT_EQ(error_of([&] { get_default_val(t, r, 0); }), ERR_SEQ_NO_EXIST);
  t->fields[0].is_serial = false;
  TType *saved = t->fields[0].type;
  TType rowver = *saved;  // no ROWVERSION type is registered yet
  rowver.type_id = TID_ROWVER;
  t->fields[0].type = &rowver;
  EXPECT_EQ(error_of([&] { get_default_val(t, r, 0); }), ERR_NO_SUPPORT);
  t->fields[0].type = saved;
  EXPECT_TRUE(var_is_null(&r->cols[0]));
  EXPECT_FALSE(r->cols[0].flags2 & 0x02);
}

}  // namespace col_default_test
