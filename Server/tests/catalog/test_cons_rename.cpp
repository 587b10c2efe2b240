// A column rename in key-list texts and catalog rows: the list rewriters
// over a table of texts, then over rows a test writes itself, the
// SYS_CONSTRAINTS rewrite of a table and of the foreign keys that refer to
// it, the column, partition-key and synonym rows.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "catalog/cons_rename.h"
#include "catalog/ddl_notify_iface.h"
#include "catalog/tab_rename.h"
#include "test_table_fixture.h"

namespace cons_rename_test {

using table_test::col;
using table_test::TabDef;

std::string str_or_null(char *s) {
  std::string out = s == nullptr ? "<null>" : s;
  if (s != nullptr) mc_free(s);
  return out;
}

std::string pk(const char *text, const char *old_name, const char *new_name) {
  std::vector<char> copy(text, text + std::strlen(text) + 1);
  return str_or_null(replace_pk_str(copy.data(), old_name, new_name));
}

std::string fk(const char *text, const char *old_name, const char *new_name) {
  std::vector<char> copy(text, text + std::strlen(text) + 1);
  return str_or_null(replace_fk_str(copy.data(), old_name, new_name));
}

struct TextCase {
  const char *text;
  const char *old_name;
  const char *new_name;
  const char *want;
};

TEST(ConsRenameText, ReplacePkStrRewritesTheFirstListOnly) {
  const TextCase cases[] = {
      // Key lists of primary and unique keys, partition keys.
      {"\"A\",\"B\"", "B", "C", "\"A\",\"C\""},
      {"\"A\",\"B\"", "A", "Z", "\"Z\",\"B\""},
      {"\"A\",\"B\"", "Q", "Z", "\"A\",\"B\""},
      // A foreign key: the own list only, the referenced list as it was.
      {"(\"Y\")(\"A\")", "Y", "Y2", "(\"Y2\")(\"A\")"},
      {"(\"Y\")(\"A\")", "A", "A2", "(\"Y\")(\"A\")"},
      {"(\"A\",\"B\")(\"A\",\"B\")", "A", "X", "(\"X\",\"B\")(\"A\",\"B\")"},
      // A null old name matches nothing.
      {"\"A\",\"B\"", nullptr, "C", "\"A\",\"B\""},
      {"(\"Y\")(\"A\")", nullptr, "C", "(\"Y\")(\"A\")"},
      // A quote inside a name stays doubled, old and new names alike.
      {"\"A\"\"1\",\"B\"", "A\"1", "C\"2", "\"C\"\"2\",\"B\""},
      {"\"A\"\"1\",\"B\"", "B", "C", "\"A\"\"1\",\"C\""},
      // A quoted parenthesis is a name, not the end of the list.
      {"(\")\",\"B\")(\"X\")", "B", "C", "(\")\",\"C\")(\"X\")"},
      // A comma inside a quoted name is part of it.
      {"\"A,B\",\"C\"", "A,B", "D", "\"D\",\"C\""},
      {"", "A", "B", ""},
  };
  for (const TextCase &c : cases)
    EXPECT_EQ(pk(c.text, c.old_name, c.new_name), c.want) << c.text << " " << (c.old_name ? c.old_name : "<null>");
}

TEST(ConsRenameText, ReplaceFkStrRewritesTheReferencedListOnly) {
  const TextCase cases[] = {
      {"(\"Y\")(\"A\")", "A", "A2", "(\"Y\")(\"A2\")"},
      {"(\"Y\")(\"A\")", "Y", "Y2", "(\"Y\")(\"A\")"},
      {"(\"A\",\"B\")(\"A\",\"B\")", "B", "X", "(\"A\",\"B\")(\"A\",\"X\")"},
      {"(\"Y\")(\"A\")", nullptr, "A2", "(\"Y\")(\"A\")"},
      {"(\"Y\")(\"A\"\"q\")", "A\"q", "B\"r", "(\"Y\")(\"B\"\"r\")"},
      // A quoted "(" in the own list does not open the referenced list.
      {"(\"(\")(\"(\")", "(", "P", "(\"(\")(\"P\")"},
      // No referenced list: the text comes back as it was.
      {"(\"Y\")", "Y", "Z", "(\"Y\")"},
  };
  for (const TextCase &c : cases)
    EXPECT_EQ(fk(c.text, c.old_name, c.new_name), c.want) << c.text << " " << (c.old_name ? c.old_name : "<null>");
}

TEST(ConsRenameText, SelfReferenceFollowsThroughBothPasses) {
  std::string own = pk("(\"R\")(\"K\")", "K", "K2");
  EXPECT_EQ(own, "(\"R\")(\"K\")");
  EXPECT_EQ(fk(own.c_str(), "K", "K2"), "(\"R\")(\"K2\")");
  std::string both = pk("(\"K\")(\"K\")", "K", "K2");
  EXPECT_EQ(fk(both.c_str(), "K", "K2"), "(\"K2\")(\"K2\")");
  EXPECT_EQ(str_or_null(replace_pk_str(nullptr, "A", "B")), "<null>");
  EXPECT_EQ(str_or_null(replace_fk_str(nullptr, "A", "B")), "<null>");
}

// ---- catalog rows ---------------------------------------------------------------------

struct Notice {
  int obj_id, action;
};
std::vector<Notice> notices;

class ConsRenameEnv : public table_test::TableEnv {
 protected:
  void SetUp() override {
    TableEnv::SetUp();
    if (HasFatalFailure()) return;
    curr_thd()->db_id = 1;
    curr_thd()->schema_id = 1;
    notices.clear();
    ddl_notify_hook = [](int, int obj_id, int action, int) { notices.push_back({obj_id, action}); };
  }
  void TearDown() override {
    ddl_notify_hook = nullptr;
    TableEnv::TearDown();
  }

  void add_cons(int table_id, const char *name, char type, const char *define, int ref_id = 0) {
    TransCtl *b = begin();
    Table *t = tab("SYS_CONSTRAINTS");
    Record *rec = record(t);
    char ty[2] = {type, 0};
    set_field_i4(rec, t, "DB_ID", 1);
    set_field_i4(rec, t, "TABLE_ID", table_id);
    set_field_str(rec, t, "CONS_NAME", name);
    set_field_char(rec, t, "CONS_TYPE", ty);
    set_field_str(rec, t, "DEFINE", define);
    if (type == 'F') set_field_i4(rec, t, "REF_TABLE_ID", ref_id);
    set_field_bool(rec, t, "ENABLE", 1);
    set_field_bool(rec, t, "VALID", 1);
    insert_table_row(t, rec, 0);
    commit(b);
  }

  // DEFINE of the constraint of that name.
  std::string define_of(const char *name) {
    CScanHold s(cscan_new(curr_mem(), 1, tab("SYS_CONSTRAINTS"), nullptr, nullptr, false));
    if (!s->begin()) return "<none>";
    while (s->next()) {
      const char *n = get_field_str(s.get(), "CONS_NAME");
      if (n != nullptr && std::strcmp(n, name) == 0) {
        const char *d = get_field_str(s.get(), "DEFINE");
        return d != nullptr ? d : "<null>";
      }
    }
    return "<none>";
  }

  // A text column of the first row of systab with key = id.
  std::string cell(const char *systab, const char *key, int id, const char *column) {
    ZPVar k = i4(id);
    CScanHold s(cscan_new(curr_mem(), 1, tab(systab), key, &k, false));
    if (!s->begin() || !s->next()) return "<none>";
    const char *v = get_field_str(s.get(), column);
    return v != nullptr ? v : "<null>";
  }

  void add_synonym(int id, const char *name, int targ_schema, const char *targ) {
    TransCtl *b = begin();
    Table *t = tab("SYS_SYNONYMS");
    Record *r = record(t);
    set_field_i4(r, t, "DB_ID", 1);
    set_field_i4(r, t, "SCHEMA_ID", targ_schema);
    set_field_i4(r, t, "USER_ID", 1);
    set_field_i4(r, t, "SYNO_ID", id);
    set_field_str(r, t, "SYNO_NAME", name);
    set_field_i4(r, t, "TARG_SCHE_ID", targ_schema);
    set_field_str(r, t, "TARG_NAME", targ);
    set_field_bool(r, t, "IS_PUBLIC", 0);
    set_field_bool(r, t, "VALID", 1);
    insert_table_row(t, r, 0);
    commit(b);
  }
};

// Table 3001 (A, B, C) with its own definitions; table 3002 refers to it;
// 3001 refers to itself and to 3003, which also has a column A.
TEST_F(ConsRenameEnv, UpdateConsColNameRewritesOwnAndReferringRows) {
  add_cons(3001, "PK", 'P', "\"A\",\"B\"");
  add_cons(3001, "UK", 'U', "\"C\"");
  add_cons(3001, "NN_A", 'N', "\"A\"");
  add_cons(3001, "NN_C", 'N', "\"C\"");
  add_cons(3001, "DF", 'D', "A + 1");
  add_cons(3001, "CK_A", 'C', "A > 0");
  add_cons(3001, "CK_C", 'C', "C < 5");
  add_cons(3001, "CK_F", 'C', "ABS(A) > 0 AND NVL(C, MOD(A, 3)) < 2");
  add_cons(3001, "SELF", 'F', "(\"C\")(\"A\")", 3001);
  add_cons(3001, "OUT", 'F', "(\"A\")(\"A\")", 3003);
  add_cons(3002, "IN", 'F', "(\"X\",\"Y\")(\"A\",\"B\")", 3001);
  add_cons(3002, "IN_OWN", 'P', "\"A\"");
  TransCtl *b = begin();
  update_cons_col_name(1, 3001, "A", "A2");
  commit(b);
  EXPECT_EQ(define_of("PK"), "\"A2\",\"B\"");
  EXPECT_EQ(define_of("UK"), "\"C\"");
  EXPECT_EQ(define_of("NN_A"), "\"A2\"");
  EXPECT_EQ(define_of("NN_C"), "\"C\"");
  EXPECT_EQ(define_of("DF"), "A + 1");
  EXPECT_EQ(define_of("CK_A"), "(\"A2\") > (0)");
  // The arguments of calls (nested ones too) follow the column.
  const std::string f = define_of("CK_F");
  EXPECT_EQ(f.find("\"A\""), std::string::npos) << f;
  EXPECT_NE(f.find("\"ABS\"(\"A2\")"), std::string::npos) << f;
  EXPECT_NE(f.find("\"MOD\"(\"A2\",3)"), std::string::npos) << f;
  // Normalised to the printed form though it does not read the column.
  EXPECT_EQ(define_of("CK_C"), "(\"C\") < (5)");
  EXPECT_EQ(define_of("SELF"), "(\"C\")(\"A2\")");
  // Own list renamed, the list of 3003's columns left alone.
  EXPECT_EQ(define_of("OUT"), "(\"A2\")(\"A\")");
  EXPECT_EQ(define_of("IN"), "(\"X\",\"Y\")(\"A2\",\"B\")");
  EXPECT_EQ(define_of("IN_OWN"), "\"A\"");
}

// The key texts of function indexes: a column key or a one-part name in a
// call's arguments follows the column; a function's name, a qualified name
// and a text without the column stay (null: unchanged).
TEST_F(ConsRenameEnv, RenameKeyListRenamesColumnsOnly) {
  const TextCase cases[] = {
      {"\"UPPER\"(\"V\")", "V", "W", "\"UPPER\"(\"W\")"},
      {"\"UPPER\"(\"V\"),\"N\" DESC", "V", "W", "\"UPPER\"(\"W\"),\"N\" DESC"},
      {"\"UPPER\"(\"V\"),\"N\" DESC", "N", "M", "\"UPPER\"(\"V\"),\"M\" DESC"},
      {"\"V\",\"N\"", "V", "W", "\"W\",\"N\""},
      {"\"SUBSTR\"(\"V\",1,2)", "V", "W", "\"SUBSTR\"(\"W\",1,2)"},
      // A column that bears the function's name.
      {"\"LOWER\"(\"LOWER\")", "LOWER", "LOW", "\"LOWER\"(\"LOW\")"},
      {"\"LOWER\"(\"V\")", "LOWER", "LOW", "<null>"},
      // A call nested under a conversion.
      {"\"CONCAT\"(\"N\",CAST(\"LOWER\"(\"V\") AS VARCHAR(10)))", "V", "W",
       "\"CONCAT\"(\"N\",CAST(\"LOWER\"(\"W\") AS VARCHAR(10)))"},
      // A dotted name (its dot kept as byte 1) and a doubled quote.
      {"\"UPPER\"(\"A\x01" "B\")", "A\x01" "B", "C\x01" "D", "\"UPPER\"(\"C\x01" "D\")"},
      {"\"UPPER\"(\"A\"\"1\")", "A\"1", "B\"2", "\"UPPER\"(\"B\"\"2\")"},
      {"\"UPPER\"(\"V\")", "Q", "Z", "<null>"},
      {"\"UPPER\"(\"V\")", nullptr, "Z", "<null>"},
  };
  for (const TextCase &c : cases)
    EXPECT_EQ(str_or_null(rename_key_list(c.text, c.old_name, c.new_name)), c.want)
        << c.text << " " << (c.old_name ? c.old_name : "<null>");
  EXPECT_EQ(str_or_null(rename_key_list(nullptr, "A", "B")), "<null>");
}

// The unique row of a function index is renamed token-aware, also left as
// it is when it does not read the column; a list of names as before.
TEST_F(ConsRenameEnv, UpdateConsColNameRenamesFunctionKeyTexts) {
  add_cons(3001, "UF", 'U', "\"UPPER\"(\"A\"),\"B\" DESC");
  add_cons(3001, "UG", 'U', "\"CONCAT\"(\"B\",CAST(\"LOWER\"(\"C\") AS VARCHAR(10)))");
  add_cons(3001, "UL", 'U', "\"A\",\"B\"");
  TransCtl *b = begin();
  update_cons_col_name(1, 3001, "A", "A2");
  commit(b);
  EXPECT_EQ(define_of("UF"), "\"UPPER\"(\"A2\"),\"B\" DESC");
  EXPECT_EQ(define_of("UG"), "\"CONCAT\"(\"B\",CAST(\"LOWER\"(\"C\") AS VARCHAR(10)))");
  EXPECT_EQ(define_of("UL"), "\"A2\",\"B\"");
}

TEST_F(ConsRenameEnv, UpdateConsColNameWithNullOldNameChangesNothing) {
  add_cons(3001, "PK", 'P', "\"A\"");
  add_cons(3001, "CK", 'C', "A > 0");
  add_cons(3002, "IN", 'F', "(\"X\")(\"A\")", 3001);
  TransCtl *b = begin();
  update_cons_col_name(1, 3001, nullptr, "Z");
  commit(b);
  EXPECT_EQ(define_of("PK"), "\"A\"");
  EXPECT_EQ(define_of("CK"), "A > 0");
  EXPECT_EQ(define_of("IN"), "(\"X\")(\"A\")");
}

TEST_F(ConsRenameEnv, UpdateConsColNameRollsBackWithItsTransaction) {
  add_cons(3001, "PK", 'P', "\"A\"");
  TransCtl *b = begin();
  update_cons_col_name(1, 3001, "A", "B");
  tx_model->rollback_trans(b);
  commit(b);
  EXPECT_EQ(define_of("PK"), "\"A\"");
}

TEST_F(ConsRenameEnv, ColumnAndPartitionKeyRows) {
  TabDef d;
  d.name = "RT";
  d.table_id = 3101;
  d.cols = {col("K"), col("V")};
  d.parti_type = 2;
  d.parti_num = 1;
  d.parti_key = "\"K\",\"V\"";
  d.subparti_type = 3;
  d.subparti_num = 2;
  d.subparti_key = "\"K\"";
  d.create_store = false;
  define_table(d);
  TransCtl *b = begin();
  EXPECT_TRUE(rename_col_row(1, 3101, 0, "KK"));
  EXPECT_FALSE(rename_col_row(1, 3101, 7, "X"));
  EXPECT_TRUE(rename_parti_key_cols(1, "SYS_TABLES", "TABLE_ID", 3101, true, "K", "KK"));
  EXPECT_FALSE(rename_parti_key_cols(1, "SYS_TABLES", "TABLE_ID", 3199, true, "K", "KK"));
  commit(b);
  EXPECT_EQ(cell("SYS_TABLES", "TABLE_ID", 3101, "PARTI_KEY"), "\"KK\",\"V\"");
  EXPECT_EQ(cell("SYS_TABLES", "TABLE_ID", 3101, "SUBPARTI_KEY"), "\"KK\"");
  ZPVar k = i4(3101);
  CScanHold s(cscan_new(curr_mem(), 1, tab("SYS_COLUMNS"), "TABLE_ID", &k, false));
  std::vector<std::string> names;
  ASSERT_TRUE(s->begin());
  while (s->next()) names.push_back(get_field_str(s.get(), "COL_NAME"));
  EXPECT_EQ(names, (std::vector<std::string>{"KK", "V"}));
}

TEST_F(ConsRenameEnv, SynonymsOfTheRenamedTableFollowIt) {
  add_synonym(4001, "S1", 1, "OLD_T");
  add_synonym(4002, "S2", 1, "OLD_T");
  add_synonym(4003, "S3", 1, "OTHER");
  add_synonym(4004, "S4", 7, "OLD_T");
  TransCtl *b = begin();
  EXPECT_EQ(rename_synonym_targets(1, 1, "OLD_T", "NEW_T"), 2);
  commit(b);
  EXPECT_EQ(cell("SYS_SYNONYMS", "SYNO_ID", 4001, "TARG_NAME"), "NEW_T");
  EXPECT_EQ(cell("SYS_SYNONYMS", "SYNO_ID", 4002, "TARG_NAME"), "NEW_T");
  EXPECT_EQ(cell("SYS_SYNONYMS", "SYNO_ID", 4003, "TARG_NAME"), "OTHER");
  EXPECT_EQ(cell("SYS_SYNONYMS", "SYNO_ID", 4004, "TARG_NAME"), "OLD_T");
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0].obj_id, 4001);
  EXPECT_EQ(notices[0].action, 26);
  EXPECT_EQ(notices[1].obj_id, 4002);
}

}  // namespace cons_rename_test
