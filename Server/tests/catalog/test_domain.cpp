// Domain look-ups over SYS_DOMAINS rows written straight into a fresh
// catalog: resolution order by name (qualified schema only; else the
// current schema before the global domains), name errors, and which
// columns come back.
#include <gtest/gtest.h>

#include <cstring>

#include "catalog/cata_reg.h"
#include "catalog/domain.h"
#include "test_cscan_fixture.h"
#include "zp_raised.h"

namespace domain_test {

using cscan_test::CataEnv;

constexpr int kDb = 1, kSchemaA = 101, kSchemaB = 102;

class DomainLookup : public CataEnv {
 protected:
  void SetUp() override {
    CataEnv::SetUp();
    if (HasFatalFailure()) return;
    tx_ = begin();
    schema("SA", kSchemaA);
    schema("SB", kSchemaB);
    // D in both schemas, G only global (in SB), L only local to SA, N with
    // NULL marks.
    domain(kSchemaA, 11, "D", "INTEGER", false, "1", "\"VALUE\" > 0");
    domain(kSchemaB, 12, "D", "BIGINT", true, nullptr, nullptr);
    domain(kSchemaB, 13, "G", "SMALLINT", true, "2", nullptr);
    domain(kSchemaA, 14, "L", "DOUBLE", false, nullptr, nullptr);
    domain(kSchemaA, 15, "N", "INTEGER", false, nullptr, nullptr, true);
    saved_schema_ = curr_thd()->schema_id;
    curr_thd()->schema_id = kSchemaA;
  }
  void TearDown() override {
    curr_thd()->schema_id = saved_schema_;
    CataEnv::TearDown();
  }

  static void schema(const char *name, int id) {
    Table *t = get_sys_table(0, "SYS_SCHEMAS");
    Record *r = make_record(curr_mem(), t->field_num);
    set_field_i4(r, t, "DB_ID", kDb);
    set_field_i4(r, t, "SCHEMA_ID", id);
    set_field_str(r, t, "SCHEMA_NAME", name);
    set_field_i4(r, t, "USER_ID", id);
    insert_table_row(t, r, 0);
  }
  // A SYS_DOMAINS row; null_marks leaves NOTNULL and VARYING NULL.
  static void domain(int schema, int id, const char *name, const char *type, bool global, const char *def,
                     const char *check, bool null_marks = false) {
    Table *t = get_sys_table(0, "SYS_DOMAINS");
    Record *r = make_record(curr_mem(), t->field_num);
    set_field_i4(r, t, "DB_ID", kDb);
    set_field_i4(r, t, "SCHEMA_ID", schema);
    set_field_i4(r, t, "USER_ID", schema);
    set_field_i4(r, t, "DOMAIN_ID", id);
    set_field_str(r, t, "DOMAIN_NAME", name);
    set_field_str(r, t, "TYPE_NAME", type);
    set_field_i4(r, t, "PRECI_SCALE", id * 10);
    if (!null_marks) {
      set_field_bool(r, t, "VARYING", 1);
      set_field_bool(r, t, "NOTNULL", 1);
    }
    if (def != nullptr) set_field_str(r, t, "DEF_VAL", def);
    if (check != nullptr) {
      set_field_str(r, t, "CONS_NAME", "CHK_VAL");
      set_field_str(r, t, "CHECK_VAL", check);
    }
    set_field_bool(r, t, "IS_GLOBAL", global ? 1 : 0);
    set_field_bool(r, t, "IS_SYS", 0);
    insert_table_row(t, r, 0);
  }

  TransCtl *tx_ = nullptr;
  int saved_schema_ = 0;
};

TEST_F(DomainLookup, ByNameResolvesSchemaThenGlobal) {
  struct Case {
    const char *name;
    int current_schema;
    int want_id;  // 0: no domain
  } cases[] = {
      {"D", kSchemaA, 11},     // the current schema's D before the global D of SB
      {"D", kSchemaB, 12},     //
      {"G", kSchemaA, 13},     // a global domain from another schema
      {"L", kSchemaB, 0},      // a local domain of another schema is not seen
      {"SA.D", kSchemaB, 11},  // a qualified name reads that schema only
      {"SB.D", kSchemaA, 12},  //
      {"SA.G", kSchemaA, 0},   // ... and no global domain
      {"NOSUCH.D", kSchemaA, 0},
      {"X", kSchemaA, 0},
      {"d", kSchemaA, 11},  // compared as the catalog cursor compares keys
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    curr_thd()->schema_id = c.current_schema;
    Domain d{};
    EXPECT_EQ(zp_test::raised([&] { d = get_domain(kDb, c.name, false); }), 0);
    EXPECT_EQ(d.domain_id, c.want_id);
    if (c.want_id == 0) {
      EXPECT_EQ(d.name, nullptr);
      EXPECT_EQ(d.type_name, nullptr);
      EXPECT_EQ(d.schema_id, 0);
    }
  }
}

TEST_F(DomainLookup, NameErrors) {
  const std::string long_part(128, 'X'), just_fits(127, 'X');
  struct Case {
    std::string name;
    int error;
  } cases[] = {
      {"SA.D.E", OBJ_NAME_ERR},
      {"A.B.C.D", OBJ_NAME_ERR},
      {long_part, NAME_TOO_LONG},
      {"SA." + long_part, NAME_TOO_LONG},
      {long_part + ".D", NAME_TOO_LONG},
      {just_fits, 0},
      {"SA." + just_fits, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name.substr(0, 12));
    EXPECT_EQ(zp_test::raised([&] { get_domain(kDb, c.name.c_str(), false); }), c.error);
  }
  // The error names the text before the first dot.
  EXPECT_EQ(zp_test::raised([&] { get_domain(kDb, "SA.D.E", false); }), OBJ_NAME_ERR);
  EXPECT_NE(std::strstr(curr_thd()->err_msg, "SA"), nullptr);
  EXPECT_EQ(std::strstr(curr_thd()->err_msg, "D.E"), nullptr);
}

TEST_F(DomainLookup, FieldsAndDefaults) {
  Domain d = get_domain(kDb, "D", false);
  EXPECT_EQ(d.domain_id, 11);
  EXPECT_EQ(d.schema_id, kSchemaA);
  EXPECT_EQ(d.user_id, kSchemaA);
  EXPECT_STREQ(d.name, "D");
  EXPECT_STREQ(d.type_name, "INTEGER");
  EXPECT_EQ(d.length_word, 110);
  EXPECT_TRUE(d.not_null);
  EXPECT_TRUE(d.varying);
  // Without asking, the texts stay null even though the row has them.
  EXPECT_EQ(d.default_text, nullptr);
  EXPECT_EQ(d.check_text, nullptr);

  d = get_domain(kDb, "D", true);
  EXPECT_STREQ(d.default_text, "1");
  EXPECT_STREQ(d.check_text, "\"VALUE\" > 0");

  // By id, whatever the schema; NULL marks read as false.
  d = get_domain(kDb, 13, true);
  EXPECT_STREQ(d.name, "G");
  EXPECT_STREQ(d.default_text, "2");
  EXPECT_EQ(d.check_text, nullptr);
  d = get_domain(kDb, 15, true);
  EXPECT_EQ(d.domain_id, 15);
  EXPECT_FALSE(d.not_null);
  EXPECT_FALSE(d.varying);
  EXPECT_EQ(get_domain(kDb, 99, true).domain_id, 0);
  EXPECT_EQ(get_domain(kDb + 1, 11, true).domain_id, 0);
}

}  // namespace domain_test
