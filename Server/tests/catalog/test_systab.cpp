// The static system-table definitions: counts per table, kinds and order,
// the secret and hidden columns, the system indexes, system store numbers
// for one to three master groups, and the rows of SYS_SYSTEM_TABLES.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "catalog/systab.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/params.h"
#include "parser/nodes.h"
#include "storage/srow.h"

namespace systab_test {

// One expected system table. The ids have gaps (37 to 51, 57 to 101, 145 to 150), so an id is not
// a position in sys_tab_defs and rows are matched by name instead.
struct TabCount {
  const char *name;
  int id;
  int cols;
};
// Column counts of the 119 system tables as the column lists give them.
const TabCount kCounts[] = {
    {"SYS_DATABASES", 1, 32}, {"SYS_SCHEMAS", 2, 10}, {"SYS_USERS", 3, 27}, {"SYS_ROLE_MEMBERS", 4, 3},
    {"SYS_ACLS", 5, 12}, {"SYS_OBJECTS", 6, 11}, {"SYS_TABLES", 7, 49}, {"SYS_PARTIS", 8, 9},
    {"SYS_SUBPARTIS", 9, 7}, {"SYS_COLUMNS", 10, 27}, {"SYS_LOBS", 11, 7}, {"SYS_CONSTRAINTS", 12, 16},
    {"SYS_INDEXES", 13, 33}, {"SYS_IDX_PARTIS", 14, 8}, {"SYS_IDX_SUBPARTIS", 15, 7}, {"SYS_VIEWS", 16, 13},
    {"SYS_SEQUENCES", 17, 18}, {"SYS_PROCEDURES", 18, 15}, {"SYS_PACKAGES", 19, 16}, {"SYS_TRIGGERS", 20, 19},
    {"SYS_DOMAINS", 21, 15}, {"SYS_TYPES", 22, 20}, {"SYS_JOBS", 23, 22}, {"SYS_SNAPSHOTS", 24, 12},
    {"SYS_SNAPSRCS", 25, 8}, {"SYS_SYNONYMS", 26, 12}, {"SYS_DEPENDS", 27, 9}, {"SYS_DBLINKS", 28, 13},
    {"SYS_RECYCLEBIN", 29, 13}, {"SYS_MODIFY_LOGS", 30, 7}, {"SYS_SUBSCRIBERS", 31, 6}, {"SYS_VIEW_COLUMNS", 32, 11},
    {"SYS_IMPORT_LOGS", 33, 5}, {"SYS_STREAMS", 34, 6}, {"SYS_PROFILES", 35, 8}, {"SYS_VPD_POLICIES", 36, 26},
    {"SYS_STO_ZONES", 37, 16}, {"SYS_POLICIES", 51, 6}, {"SYS_LEVELS", 52, 7}, {"SYS_CATEGORIES", 53, 7},
    {"SYS_AUDIT_DEFS", 54, 7}, {"SYS_AUDIT_RULES", 55, 15}, {"SYS_BACKUP_PLANS", 56, 8},
    {"SYS_BACKUP_ITEMS", 57, 14}, {"DUAL", 101, 1}, {"SYS_SYSTEM_VIEWS", 102, 13}, {"SYS_ERR_DEFS", 103, 4},
    {"SYS_SYSTEM_TABLES", 104, 49}, {"SYS_SESSIONS", 105, 45}, {"SYS_THD_STATUS", 106, 14},
    {"SYS_DATATYPES", 107, 4}, {"SYS_OPERATORS", 108, 5}, {"SYS_METHODS", 109, 6}, {"SYS_VARS", 110, 9},
    {"SYS_CHARSETS", 111, 5}, {"SYS_CTL_VARS", 112, 11}, {"SYS_CLUSTERS", 113, 15}, {"SYS_GSTORES", 114, 21},
    {"SYS_LGSTORES", 115, 21}, {"SYS_STORES", 116, 25}, {"SYS_FREE_STORES", 117, 25},
    {"SYS_DROPPED_STORES", 118, 25}, {"SYS_DELAY_STORES", 119, 25}, {"SYS_TABLESPACES", 120, 8},
    {"SYS_DATAFILES", 121, 8}, {"SYS_GLOCKS", 122, 4}, {"SYS_GOWNERS", 123, 5}, {"SYS_GWAITERS", 124, 5},
    {"SYS_LOCKS", 125, 7}, {"SYS_LOWNERS", 126, 6}, {"SYS_LWAITERS", 127, 6}, {"SYS_TRANS", 128, 12},
    {"SYS_RUN_INFO", 129, 28}, {"SYS_MONITORS", 130, 3}, {"SYS_ERROR_LOG", 131, 10}, {"SYS_EVENT_LOG", 132, 6},
    {"SYS_TRACE_LOG", 133, 5}, {"SYS_FREE_GSTORES", 134, 21}, {"SYS_THD_SESSION", 135, 9},
    {"SYS_OV_STORES", 136, 22}, {"SYS_MEM_STATUS", 137, 14}, {"SYS_FORBIDDEN_IPS", 138, 8},
    {"SYS_BLACK_WHITE_LIST", 139, 5}, {"SYS_COMMAND_LOG", 140, 8}, {"SYS_KEYWORDS", 141, 2},
    {"SYS_ENCRYPTORS", 142, 4}, {"SYS_DT_CONVERT_LIST", 143, 4}, {"SYS_DBLINK_SP_TYPES", 144, 8},
    {"SYS_SLOWSQL_LOG", 145, 9}, {"SYS_ALL_SESSIONS", 150, 45}, {"SYS_ALL_THD_STATUS", 151, 14},
    {"SYS_ALL_STORES", 152, 25}, {"SYS_ALL_FREE_STORES", 153, 25}, {"SYS_ALL_DROPPED_STORES", 154, 25},
    {"SYS_ALL_DELAY_STORES", 155, 25}, {"SYS_ALL_TABLESPACES", 156, 8}, {"SYS_ALL_DATAFILES", 157, 8},
    {"SYS_ALL_LOCKS", 158, 7}, {"SYS_ALL_LOWNERS", 159, 6}, {"SYS_ALL_LWAITERS", 160, 6}, {"SYS_ALL_TRANS", 161, 12},
    {"SYS_ALL_RUN_INFO", 162, 28}, {"SYS_ALL_MONITORS", 163, 3}, {"SYS_ALL_ERROR_LOG", 164, 10},
    {"SYS_ALL_EVENT_LOG", 165, 6}, {"SYS_ALL_TRACE_LOG", 166, 5}, {"SYS_ALL_THD_SESSION", 167, 9},
    {"SYS_ALL_OV_STORES", 168, 22}, {"SYS_ALL_MEM_STATUS", 169, 14}, {"SYS_ALL_FORBIDDEN_IPS", 170, 8},
    {"SYS_ALL_BLACK_WHITE_LIST", 171, 5}, {"SYS_ALL_VARS", 172, 9}, {"SYS_ALL_COMMAND_LOG", 173, 8},
    {"SYS_ALL_GLOCKS", 174, 4}, {"SYS_ALL_GOWNERS", 175, 5}, {"SYS_ALL_GWAITERS", 176, 5},
    {"SYS_ALL_FREE_GSTORES", 177, 21}, {"SYS_ALL_RESTORES", 178, 7}, {"SYS_ALL_SLOWSQL_LOG", 179, 9},
};

// Linear search by exact, case-sensitive name. The loop binds by reference, so the result points
// into sys_tab_defs itself; the order test relies on that when it subtracts the array start to get
// a position. Returns null for an unknown name.
const SysTabDef *find_def(const char *name) {
  for (const SysTabDef &d : sys_tab_defs)
    if (std::strcmp(d.name, name) == 0) return &d;
  return nullptr;
}

// Position of the first column with exactly this name, or -1. Several tests use the result
// directly as an index into cols, so there the name must be one the table really has; -1 is only
// tested where a column is expected to be absent or a key name is being checked.
int col_of(const SysTabDef &d, const char *name) {
  for (int i = 0; i < d.col_num; i++)
    if (std::strcmp(d.cols[i].name, name) == 0) return i;
  return -1;
}

TEST(SysTabDefs, EveryTableWithItsColumnCount) {
  ASSERT_EQ(sizeof kCounts / sizeof kCounts[0], 119u);
  // Sums the counts of the definitions, not those of kCounts. A column added to both a definition
  // and its kCounts row passes the checks in the loop but still changes this total, so 1546 has to
  // be updated with them.
  int total = 0;
  for (const TabCount &c : kCounts) {
    const SysTabDef *d = find_def(c.name);
    // Fatal, because the next lines dereference d.
    ASSERT_NE(d, nullptr) << c.name;
    EXPECT_EQ(d->table_id, c.id) << c.name;
    EXPECT_EQ(d->col_num, c.cols) << c.name;
    total += d->col_num;
  }
  EXPECT_EQ(total, 1546);
  // The loop above found 119 different names, so a set of exactly 119 means that the definitions
  // hold no name beyond kCounts. A new table needs a row there and both counts raised.
  std::set<std::string> names;
  for (const SysTabDef &d : sys_tab_defs) names.insert(d.name);
  EXPECT_EQ(names.size(), 119u);
  // Tables that share columns share one array.
  EXPECT_EQ(find_def("SYS_SYSTEM_TABLES")->cols, find_def("SYS_TABLES")->cols);
  // These compare addresses, not contents: an equal copy of the column array would fail. Because
  // of the sharing, a change to one table's columns changes the other's too.
  EXPECT_EQ(find_def("SYS_ALL_SESSIONS")->cols, find_def("SYS_SESSIONS")->cols);
  EXPECT_EQ(find_def("SYS_FREE_GSTORES")->cols, find_def("SYS_GSTORES")->cols);
}

// 44 stored tables in table-id order, then the others in table-id order; the
// store definition numbers and schemas of the stored tables.
TEST(SysTabDefs, OrderKindsAndStoreNumbers) {
  int stored = 0;
  for (int i = 0; i < SYS_TAB_NUM; i++) {
    const SysTabDef &d = sys_tab_defs[i];
    // Ids must rise strictly within the stored block and within the block after it. The step from
    // the last stored table to the first of the others is left out, since the two blocks are
    // ordered separately.
    if (i > 0 && (i != SYS_STORED_TAB_NUM)) {
      EXPECT_GT(d.table_id, sys_tab_defs[i - 1].table_id) << d.name;
    }
    // A store_no of 0 marks a table without a store of its own. The ones above 0 must all lie in
    // the leading block, and their number is checked after the loop.
    if (d.store_no > 0) {
      EXPECT_LT(i, SYS_STORED_TAB_NUM) << d.name;
      stored++;
      // SYS_SNAPSRCS is the one stored table without a DB_ID column, which the check after the
      // loop confirms; the other stored tables must have DB_ID first.
      if (std::strcmp(d.name, "SYS_SNAPSRCS") != 0) {
        EXPECT_STREQ(d.cols[0].name, "DB_ID") << d.name;
      }
    }
  }
  EXPECT_EQ(stored, 44);
  EXPECT_EQ(col_of(*find_def("SYS_SNAPSRCS"), "DB_ID"), -1);
  // Position, table id and store number are three separate numberings. SYS_AUDIT_DEFS, for
  // example, has table id 54, position 40 and store number 56, so none can be used in place of
  // another. A pos of -1 leaves the position unchecked.
  struct Case {
    const char *name;
    int pos, schema, store;
  } cases[] = {{"SYS_DATABASES", 0, 1, 1},     {"SYS_USERS", 2, 1, 3},         {"SYS_TABLES", 6, 1, 7},
               {"SYS_COLUMNS", 9, 1, 10},      {"SYS_POLICIES", 37, 2, 51},    {"SYS_AUDIT_DEFS", 40, 3, 56},
               {"SYS_AUDIT_RULES", 41, 3, 57}, {"SYS_BACKUP_ITEMS", 43, 1, 59}, {"DUAL", 44, 1, 0},
               {"SYS_ERROR_LOG", -1, 1, 0},    {"SYS_ALL_SLOWSQL_LOG", 118, 1, 0}};
  for (const Case &c : cases) {
    const SysTabDef *d = find_def(c.name);
    ASSERT_NE(d, nullptr) << c.name;
    if (c.pos >= 0) {
      EXPECT_EQ(d - sys_tab_defs, c.pos) << c.name;
    }
    EXPECT_EQ(d->schema_id, c.schema) << c.name;
    EXPECT_EQ(d->store_no, c.store) << c.name;
  }
}

// Passwords and keys are hidden and secret; nothing else is secret.
TEST(SysTabDefs, SecretAndHiddenColumns) {
  // The flagged columns are collected as TABLE.COLUMN over all definitions and compared as whole
  // sets, so a newly flagged column fails just as a lost flag does. A table that shares its column
  // array with another would add its own entry for the same column.
  std::set<std::string> secret, hidden;
  for (const SysTabDef &d : sys_tab_defs)
    for (int i = 0; i < d.col_num; i++) {
      if (d.cols[i].secret) secret.insert(std::string(d.name) + "." + d.cols[i].name);
      if (d.cols[i].hidden) hidden.insert(std::string(d.name) + "." + d.cols[i].name);
    }
  EXPECT_EQ(secret, (std::set<std::string>{"SYS_USERS.PASSWORD", "SYS_DBLINKS.PASSWORD", "SYS_ENCRYPTORS.KEYS"}));
  EXPECT_EQ(hidden, (std::set<std::string>{"SYS_USERS.PASSWORD", "SYS_DBLINKS.PASSWORD", "SYS_ENCRYPTORS.KEYS",
                                           "SYS_DBLINK_SP_TYPES.RESERVED1", "SYS_DBLINK_SP_TYPES.RESERVED2",
                                           "SYS_DBLINK_SP_TYPES.RESERVED3"}));
}

TEST(SysTabDefs, ColumnDescriptorsAsDefined) {
  const SysTabDef &cols = *find_def("SYS_COLUMNS");
  // The reference points into the static column array, so the descriptor is read in place.
  const Field &hist = cols.cols[col_of(cols, "HISTOGRAM")];
  EXPECT_TRUE(hist.is_lob);
  EXPECT_STREQ(hist.type_name, "CLOB");
  const Field &ts = cols.cols[col_of(cols, "TIMESTAMP_T")];
  EXPECT_STREQ(ts.type_name, "CHAR");
  EXPECT_EQ(ts.scale, 1);
  EXPECT_EQ(ts.timestamp_t, 'n');
  const SysTabDef &procs = *find_def("SYS_PROCEDURES");
  EXPECT_EQ(procs.cols[col_of(procs, "DEFINE")].timestamp_t, 'i');
  const SysTabDef &jobs = *find_def("SYS_JOBS");
  EXPECT_EQ(jobs.cols[col_of(jobs, "JOB_ACTION")].scale, 1024);
  const SysTabDef &bk = *find_def("SYS_BACKUP_PLANS");
  EXPECT_STREQ(bk.cols[col_of(bk, "PERIOD")].type_name, "INTERVAL DAY TO MINUTE");
  const SysTabDef &users = *find_def("SYS_USERS");
  EXPECT_EQ(users.cols[col_of(users, "STO_ZONE")].scale, 128);
  // A column with no length of its own carries -1 here, not 0.
  EXPECT_EQ(users.cols[col_of(users, "DB_ID")].scale, -1);
}

// The lower-case name finds SYS_USERS only while g_cata_caps is on; the case-sensitive test below
// turns it off and gets null for the same name. A table without system indexes and a null name
// both give a null list.
TEST(SysIdxDefs, ListsByTableAndKeysNameColumns) {
  init_mem_mgr();
  List *users = get_sys_idx_defs("sys_users");
  ASSERT_EQ(length(users), 2);
  // The list order is part of the check: USER_IDX comes first, ALIAS_IDX second.
  EXPECT_STREQ(static_cast<const SysIdxDef *>(nth(0, users))->idx_name, "USER_IDX");
  EXPECT_STREQ(static_cast<const SysIdxDef *>(nth(1, users))->idx_name, "ALIAS_IDX");
  EXPECT_EQ(get_sys_idx_defs("SYS_DATABASES"), nullptr);
  EXPECT_EQ(get_sys_idx_defs(nullptr), nullptr);
  EXPECT_EQ(length(get_sys_idx_defs("SYS_OBJECTS")), 2);
  // Every key names a column of its table, and the table ids agree.
  for (const SysIdxDef &x : idx_attrs) {
    const SysTabDef *d = find_def(x.table_name);
    ASSERT_NE(d, nullptr) << x.idx_name;
    EXPECT_EQ(d->table_id, x.table_id) << x.idx_name;
    std::string keys = x.keys;
    int n = 0;
    // Splits the comma-separated key list. For "DB_ID,OBJ_NAME" p goes 0, 6, 15 and n ends at 2.
    // The bound is <= so that an empty name after a trailing comma, or an empty list, is still
    // looked up and fails as an unknown column.
    for (size_t p = 0; p <= keys.size();) {
      size_t c = keys.find(',', p);
      // The last name has no comma after it and runs to the end of the text.
      if (c == std::string::npos) c = keys.size();
      EXPECT_GE(col_of(*d, keys.substr(p, c - p).c_str()), 0) << x.idx_name << " " << keys;
      n++;
      p = c + 1;
    }
    // key_num is kept beside the text, so the two must agree.
    EXPECT_EQ(n, x.key_num) << x.idx_name;
  }
}

TEST(SysIdxDefs, CaseSensitiveCatalogMatchesExactNamesOnly) {
  init_mem_mgr();
  // g_cata_caps is global to the process. The checks below are non-fatal, so the line that puts it
  // back is reached even when one of them fails.
  bool saved = g_cata_caps;
  g_cata_caps = false;
  EXPECT_EQ(get_sys_idx_defs("sys_users"), nullptr);
  EXPECT_EQ(length(get_sys_idx_defs("SYS_USERS")), 2);
  g_cata_caps = saved;
}

TEST(SysStoreNo, OneTwoAndThreeMasterGroups) {
  // The arguments of sys_store_no and the store number expected with one, two and three master
  // groups. With one group each case gives n + 1. With more groups the shift varies: with two, 1
  // becomes 3 but 49 becomes 52; with three, 59 stays at 61 while 70 moves on to 73.
  struct Case {
    int n, t;
    uint32_t g1, g2, g3;
  } cases[] = {
      {1, 1, 2, 3, 5},       // SYS_DATABASES
      {70, 6, 71, 72, 73},   // OBJ_IDX1 of SYS_OBJECTS
      {49, 10, 50, 52, 53},  // the HISTOGRAM store of SYS_COLUMNS
      {59, 57, 60, 61, 61},  // SYS_BACKUP_ITEMS
  };
  int saved = master_grp_num;
  for (const Case &c : cases) {
    master_grp_num = 1;
    EXPECT_EQ(sys_store_no(c.n, c.t), c.g1) << c.n << "," << c.t;
    master_grp_num = 2;
    EXPECT_EQ(sys_store_no(c.n, c.t), c.g2) << c.n << "," << c.t;
    master_grp_num = 3;
    EXPECT_EQ(sys_store_no(c.n, c.t), c.g3) << c.n << "," << c.t;
  }
  // Later tests in the same process read this global, so the value found at the start is put back.
  master_grp_num = saved;
}

// Reads a four-byte integer column of a stored row. The bytes are copied out because their address
// need not be aligned for an int32_t. Any other length reads as 0, so a caller that must tell null
// from 0 asks srow_is_null, as the row test does for GSTO_NO.
int32_t i4_of(const SRow *row, int col) {
  int len = 0;
  const char *p = srow_col(row, col, &len);
  int32_t v = 0;
  if (len == 4) std::memcpy(&v, p, 4);
  return v;
}

TEST(SysSystemTables, OneRowPerDefinition) {
  init_mem_mgr();
  int saved = master_grp_num;
  // The global store numbers in the rows depend on the number of master groups, so it is fixed at
  // one for the expected values 2 and 60.
  master_grp_num = 1;
  XVector<SRow *> rows;
  systab_rows_maker(curr_mem(), rows);
  // Put back before the first ASSERT, which would leave the test function on failure and keep the
  // changed value for later tests.
  master_grp_num = saved;
  ASSERT_EQ(rows.count, 119);
  // The rows follow the column array that SYS_SYSTEM_TABLES shares with SYS_TABLES, so column
  // positions are looked up by name there rather than written as numbers.
  const SysTabDef &tabs = sys_tab_defs[SYSTAB_TABLES];
  const int c_db = col_of(tabs, "DB_ID"), c_id = col_of(tabs, "TABLE_ID"), c_name = col_of(tabs, "TABLE_NAME"),
            c_schema = col_of(tabs, "SCHEMA_ID"), c_user = col_of(tabs, "USER_ID"), c_gsto = col_of(tabs, "GSTO_NO"),
            c_rec = col_of(tabs, "RECORD_NUM");
  for (int i = 0; i < rows.count; i++) {
    const SRow *r = rows[i];
    // Row i must describe definition i: the rows come in the order of sys_tab_defs.
    const SysTabDef &d = sys_tab_defs[i];
    SCOPED_TRACE(d.name);
    // Fatal, so that the column reads below stay within the row.
    ASSERT_EQ(srow_col_num(r), 49);
    EXPECT_EQ(i4_of(r, c_db), 1);
    EXPECT_EQ(i4_of(r, c_id), d.table_id);
    int len = 0;
    const char *name = srow_col(r, c_name, &len);
    // The text is taken by its length, without counting on a terminating zero in the row.
    EXPECT_EQ(std::string(name, len), d.name);
    EXPECT_EQ(i4_of(r, c_schema), d.schema_id);
    // For system tables the owner's user id is the same number as the schema id.
    EXPECT_EQ(i4_of(r, c_user), d.schema_id);
    // GSTO_NO is null exactly for the tables without a store, instead of holding 0.
    EXPECT_EQ(srow_is_null(r, c_gsto), d.store_no == 0);
    EXPECT_TRUE(srow_is_null(r, c_rec));
  }
  EXPECT_EQ(i4_of(rows[0], c_gsto), 2);   // SYS_DATABASES
  // Position 43 is the last stored table: its store number 59 becomes 60 with one master group, as
  // in the store number test.
  EXPECT_EQ(i4_of(rows[43], c_gsto), 60);  // SYS_BACKUP_ITEMS
}

// Number 0 means no encryptor, and both functions answer it with null. For a number that has no
// key, such as 5, get_encrypt_key also returns null, while need_encrypt_key raises, so only the
// latter tells the two apart.
TEST(EncryptKey, NoEncryptorHasAKeyAndAMissingKeyIsAnError) {
  init_mem_mgr();
  EXPECT_EQ(get_encrypt_key(0), nullptr);
  EXPECT_EQ(get_encrypt_key(5), nullptr);
  EXPECT_EQ(need_encrypt_key(0), nullptr);
  EXPECT_ANY_THROW(need_encrypt_key(5));
}

}  // namespace systab_test

namespace systab_test {

// The built-in views: each text defines its own name, the ALL_ views test
// privileges except those defined like their USER_ views or filtered by
// database only, and the texts the catalog quotes stand as they are.
TEST(SysViewDefs, NamesTextsAndPrivilegeTests) {
  std::set<std::string> names;
  // The ALL_ views whose text must not contain CHECK_AUTH. A new ALL_ view without that test has
  // to be added here.
  const std::set<std::string> no_auth = {"ALL_DATABASES", "ALL_SESSIONS",    "ALL_USERS",       "ALL_STREAMS",
                                         "ALL_SUBSCRIBERS", "ALL_ACLS",      "ALL_MODIFY_LOGS", "ALL_POLICIES",
                                         "ALL_TABLESPACES", "ALL_DATAFILES", "ALL_METHODS",     "ALL_KEYWORDS"};
  for (const SysViewDef &v : sys_view_defs) {
    std::string name = v.name, text = v.define;
    names.insert(name);
    // rfind with position 0 can match only at the start, so this tests a prefix without searching
    // the whole text.
    EXPECT_EQ(text.rfind("CREATE VIEW " + name + " AS SELECT ", 0), 0u) << text;
    EXPECT_EQ(text.back(), ';') << name;
    if (name.rfind("ALL_", 0) == 0) {
      // Compares two conditions, so it fails both ways: for an unlisted view without the privilege
      // test and for a listed view that has one.
      EXPECT_EQ(text.find("CHECK_AUTH(") == std::string::npos, no_auth.count(name) == 1) << text;
    }
    // The four views named here are exempt from the CURRENT_USERID check; the other USER_ views
    // must refer to the current user.
    if (name.rfind("USER_", 0) == 0 && name != "USER_TABLESPACES" && name != "USER_DATAFILES" &&
        name != "USER_METHODS" && name != "USER_MODIFY_LOGS") {
      EXPECT_NE(text.find("CURRENT_USERID"), std::string::npos) << text;
    }
  }
  // Counts distinct names, so two views under one name would lower it.
  EXPECT_EQ(names.size(), 109u);
  EXPECT_STREQ(sys_view_defs[0].name, "DBA_DATABASES");
  // Fixes the end of the array as well as its start; views added after it or moved change these
  // positions.
  EXPECT_STREQ(sys_view_defs[108].name, "ALL_KEYWORDS");
  EXPECT_STREQ(sys_view_defs[1].define, "CREATE VIEW DBA_SESSIONS AS SELECT * FROM SYS_ALL_SESSIONS WHERE DB_ID=CURRENT_DB_ID;");
}

}  // namespace systab_test
