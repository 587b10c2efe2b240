// Opening the system tables over a new database's global stores in a
// temporary directory: the open tables by name and schema, their typed
// columns, the system indexes whose trees cannot open yet, and a second
// opening that creates no store.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "../storage/gstore_test_fixture.h"
#include "catalog/cata_cache.h"
#include "catalog/cata_objs.h"
#include "catalog/systab.h"
#include "charset/charset.h"
#include "frame/params.h"
#include "storage/gstore.h"
#include "types/ttype.h"
#include "types/type_table.h"
#include "zp_test_util.h"

namespace systab_open_test {

// The system stores in use: records of database 1's objects.
int sys_store_count() {
  int n = 0;
  for (uint32_t k = 1; k < 200; k++) {
    GStore g;
    if (cache_get_gstore(k, g) && (g.obj_key >> 32) == 1) n++;
  }
  return n;
}

class SysTabOpen : public GStoreSpaces {
 protected:
  void SetUp() override {
    GStoreSpaces::SetUp();
    if (HasFatalFailure()) return;
    auto_extend_dfile = true;
    init_dtype_tab();
    init_charsets();
    init_catalog_cache(8192);
  }
};

TEST_F(SysTabOpen, OpensEveryTableAndASecondOpeningCreatesNoStore) {
  ASSERT_EQ(sys_store_count(), 0);
  testing::internal::CaptureStdout();
  open_system_tables();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Open all system tables..."), std::string::npos) << out;
  EXPECT_NE(out.find("ok\r\n"), std::string::npos) << out;
  // 44 tables and 25 indexes; the large-object stores are not made yet.
  EXPECT_EQ(sys_store_count(), 69);
  GStore g;
  ASSERT_TRUE(cache_get_gstore(2, g));  // SYS_DATABASES
  EXPECT_EQ(g.obj_key, (1ULL << 32) + 1);
  ASSERT_TRUE(cache_get_gstore(71, g));  // OBJ_IDX1 of SYS_OBJECTS
  EXPECT_EQ(g.obj_key, (1ULL << 32) + 6);

  for (int i = 0; i < SYS_TAB_NUM; i++) {
    Table *t = sys_tables[i];
    ASSERT_NE(t, nullptr) << i;
    EXPECT_STREQ(t->name, sys_tab_defs[i].name);
    EXPECT_EQ(cache_get_obj(1, t->obj_id), t) << t->name;
    EXPECT_EQ(cache_get_obj(1, t->schema_id, t->name), t) << t->name;
    EXPECT_EQ(t->record_num, i == SYS_STORED_TAB_NUM ? 1 : 1000) << t->name;  // DUAL first after the stored
    EXPECT_TRUE(t->is_sys);
    // No index tree can be opened yet: every system index is left out.
    EXPECT_EQ(t->indexes, nullptr) << t->name;
  }
  EXPECT_EQ(sys_tables[0]->table_type, TAB_HEAP);
  EXPECT_EQ(sys_tables[0]->gsto_no, 2u);
  Table *log = get_sys_table(0, "SYS_TRACE_LOG");
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(log->table_type, TAB_LOG);
  EXPECT_STREQ(static_cast<LogTable *>(log)->file_path, "./ZPLOG/TRACE.LOG");
  EXPECT_EQ(get_sys_table(0, "DUAL")->table_type, TAB_VIRTUAL);
  Table *cols = get_sys_table(0, "SYS_COLUMNS");
  ASSERT_NE(cols, nullptr);
  ASSERT_EQ(cols->lob_num, 1);
  EXPECT_EQ(cols->lob_stos[0].col_no, get_field_no(cols, "HISTOGRAM"));
  EXPECT_EQ(cols->lob_stos[0].gsto_no, 0u);

  std::string trace = read_whole_file("ZPLOG/TRACE.LOG");
  EXPECT_NE(trace.find("System Index Open Error(idx_name:USER_IDX)"), std::string::npos);
  EXPECT_NE(trace.find("SYS_IDX_OPEN_ERR"), std::string::npos);

  testing::internal::CaptureStdout();
  open_system_tables();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(sys_store_count(), 69);
}

TEST_F(SysTabOpen, LookUpByNameSchemaAndColumns) {
  open_system_tables();
  Table *users = get_sys_table(0, "sys_users");
  ASSERT_NE(users, nullptr);
  EXPECT_STREQ(users->name, "SYS_USERS");
  EXPECT_EQ(get_sys_table(2, "SYS_USERS"), nullptr);
  EXPECT_NE(get_sys_table(2, "SYS_POLICIES"), nullptr);
  EXPECT_EQ(get_sys_table(0, nullptr), nullptr);
  EXPECT_EQ(get_sys_table(0, "NO_SUCH_TABLE"), nullptr);
  // A VARCHAR(128) column is a varying CHAR without preset length; CHAR(32)
  // keeps its preset length.
  const Field &uname = users->fields[get_field_no(users, "user_name")];
  ASSERT_NE(uname.type, nullptr);
  EXPECT_EQ(uname.type->type_id, TID_CHAR);
  EXPECT_TRUE(uname.varying);
  EXPECT_EQ(uname.stored_len, 0);
  Table *charsets = get_sys_table(0, "SYS_CHARSETS");
  const Field &cname = charsets->fields[get_field_no(charsets, "CHARSET_NAME")];
  EXPECT_FALSE(cname.varying);
  EXPECT_EQ(cname.stored_len, get_preset_dlen(cname.type, 32));
  EXPECT_GT(cname.stored_len, 0);
  // The name tables of every table over 8 columns find every column in
  // either case; pseudo columns come after the columns.
  for (Table *t : sys_tables) {
    EXPECT_EQ(t->name2fno != nullptr, t->field_num > 8) << t->name;
    for (int i = 0; i < t->field_num; i++) {
      std::string lower = t->fields[i].name;
      for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      EXPECT_EQ(get_field_no(t, t->fields[i].name), i) << t->name << "." << t->fields[i].name;
      EXPECT_EQ(get_field_no(t, lower.c_str()), i) << t->name << "." << lower;
    }
  }
  Table *tabs = get_sys_table(0, "SYS_TABLES");
  EXPECT_EQ(get_field_no(tabs, "rowid"), -1);
  EXPECT_EQ(get_field_no(tabs, "#F"), -6);
  EXPECT_EQ(get_field_no(tabs, "NOPE"), -101);
  EXPECT_EQ(get_field_no(tabs, ""), -101);

  bool saved = g_cata_caps;
  g_cata_caps = false;
  EXPECT_EQ(get_sys_table(0, "sys_users"), nullptr);
  EXPECT_EQ(get_sys_table(0, "SYS_USERS"), users);
  g_cata_caps = saved;
}

}  // namespace systab_open_test
