// The database registry and the cached databases and schemas over a fresh
// catalog: the SYSTEM row as a new system writes it, look-ups by name and
// id with the read substitutions, the checks of a registration, the
// "DB_OPEN" events and the caching of online databases only, the on- and
// offline switches, and a drop that leaves nothing of the database.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <chrono>
#include <cstring>
#include <string>

#include "catalog/auth_iface.h"
#include "catalog/cata_dbcache.h"
#include "catalog/cata_reg.h"
#include "catalog/dbreg.h"
#include "catalog/sysdb.h"
#include "frame/sysvars.h"
#include "frame/logfile.h"
#include "frame/process.h"
#include "net/dbuse.h"
#include "net/session.h"
#include "net/sysrows.h"
#include "storage/srow.h"
#include "security/users.h"
#include "../txn/txn_actor.h"
#include "test_cscan_fixture.h"
#include "zp_raised.h"
#include "zp_work_dir.h"

namespace dbreg_test {

using cscan_test::CataEnv;

// Registry calls run against a fresh catalog, with the logs written under the case's own
// directory. The hooks in dbreg_calls are emptied for the case and put back afterwards, so a case
// sees just the hooks it sets itself.
class DbReg : public CataEnv {
 protected:
  void SetUp() override {
    CataEnv::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(wd_.enter("zp_dbreg"));
    // The logs are opened after the directory is entered because their paths, such as
    // ZPLOG/EVENT.LOG, are relative. TearDown keeps the reverse order and closes them before
    // leaving.
    init_err_mgr();
    saved_calls_ = dbreg_calls;
    dbreg_calls = {};
    tx_ = begin();
  }
  void TearDown() override {
    // Cached records are not part of the catalog and would outlive the case. The range covers the
    // ids used with this fixture; a case that registers id 40 or above has to widen it.
    for (int db = 1; db < 40; db++) cache_del_dbinfo(db);
    dbreg_calls = saved_calls_;
    close_err_mgr();
    wd_.leave();
    CataEnv::TearDown();
  }

  // A database with every limit -1, policies and audit on.
  static void reg(int id, const char *name, const char *cs = "UTF8", const char *tz = "DEFAULT",
                  const char *comments = nullptr) {
    // Database 1 is registered with owner -1, the others with user 1.
    reg_database(id, name, id == 1 ? -1 : 1, const_cast<char *>(cs), tz, comments, -1, -1, -1, -1, -1, -1, -1, -1,
                 -1, -1, -1, false, true, true, 0, 0);
  }
  // Writes a SYS_DATABASES row as it stands, unchecked (rows of older
  // writers).
  static void raw_row(int id, const char *name, const char *cs, const char *tz, bool online = true) {
    // Going straight to the table lets a character set such as KLINGON into the catalog, which
    // reg_database would refuse with error 860. The read substitutions can be tested with such
    // rows alone.
    Table *t = sys_tables[SYSTAB_DATABASES];
    Record *r = make_record(curr_mem(), t->field_num);
    set_field_i4(r, t, "DB_ID", id);
    set_field_str(r, t, "DB_NAME", name);
    set_field_i4(r, t, "USER_ID", 1);
    set_field_str(r, t, "CHAR_SET", cs);
    set_field_str(r, t, "TIME_ZONE", tz);
    set_field_bool(r, t, "ONLINE", online ? 1 : 0);
    insert_table_row(t, r, 0);
  }
  // A cursor on the SYS_DATABASES row of db.
  static CScan *row(int db) {
    // As the cursor is already on the first row when it is returned, callers must not call next()
    // before reading. They own it and hold it in a CScanHold.
    ZPVar key = cata_int_key(db);
    CScan *s = cscan_new(curr_mem(), -1, sys_tables[SYSTAB_DATABASES], "DB_ID", &key, false);
    EXPECT_TRUE(s->begin());
    EXPECT_TRUE(s->next());
    return s;
  }
  static int row_count(const char *table, int db) {
    // No column and no key are given, so the scan runs over the rows of db in the whole table. A
    // scan that does not begin counts as 0 rows.
    CScanHold s(cscan_new(curr_mem(), db, get_sys_table(0, table), nullptr, nullptr, false));
    int n = 0;
    if (s->begin())
      while (s->next()) n++;
    return n;
  }
  // The lines of EVENT.LOG holding both texts (the log is closed first).
  int event_lines(const char *a, const char *b) {
    close_err_mgr();
    std::string log = read_whole_file("ZPLOG/EVENT.LOG");
    // The log is opened again at once, so that events after this call are still recorded and a
    // case can count more than once.
    init_err_mgr();
    int n = 0;
    size_t at = 0;
    while (at < log.size()) {
      size_t end = log.find('\n', at);
      // A last line without a newline ends at the end of the text and is counted too; at then
      // becomes size + 1, which ends the loop.
      if (end == std::string::npos) end = log.size();
      std::string line = log.substr(at, end - at);
      if (line.find(a) != std::string::npos && line.find(b) != std::string::npos) n++;
      at = end + 1;
    }
    return n;
  }

  ScopedWorkDir wd_;
  DbRegCalls saved_calls_{};
  TransCtl *tx_ = nullptr;
};

TEST_F(DbReg, SystemRowAsANewSystemWritesIt) {
  int64_t saved_now = sys_time_us;
  // A fixed clock makes both time columns predictable. Until it is put back below there must be no
  // ASSERT in this body, since a failing one would return and leave the clock changed for later
  // cases.
  sys_time_us = 1700000000123456;
  reg(1, "SYSTEM", "UTF8.UTF8_GENERAL_CI", "DEFAULT", "");
  CScanHold s(row(1));
  EXPECT_EQ(get_field_i4(s.get(), "DB_ID"), 1);
  EXPECT_STREQ(get_field_str(s.get(), "DB_NAME"), "SYSTEM");
  EXPECT_EQ(get_field_i4(s.get(), "USER_ID"), -1);
  EXPECT_STREQ(get_field_str(s.get(), "CHAR_SET"), "UTF8.UTF8_GENERAL_CI");
  // DEFAULT is resolved when the row is written: the column holds the zone itself and not the
  // word.
  EXPECT_STREQ(get_field_str(s.get(), "TIME_ZONE"), "GMT+08:00");
  for (const char *c : {"MAX_USER_NUM", "MAX_DBC_NUM", "MAX_SIZE", "MAX_TAB_NUM", "MAX_VIEW_NUM", "MAX_SEQ_NUM",
                        "MAX_TRIG_NUM", "MAX_PROC_NUM", "MAX_PACK_NUM", "MAX_UDT_NUM", "MAX_JOB_NUM"})
    EXPECT_EQ(get_field_i4(s.get(), c), -1) << c;
  EXPECT_FALSE(get_field_bool(s.get(), "ENABLE_ENCRY"));
  EXPECT_TRUE(get_field_bool(s.get(), "ENABLE_POLICY"));
  EXPECT_TRUE(get_field_bool(s.get(), "ENABLE_AUDIT"));
  EXPECT_EQ(get_field_i4(s.get(), "MAX_PACK_ID"), 1024);
  EXPECT_EQ(get_field_i4(s.get(), "MAX_OBJ_ID"), 1048576);
  EXPECT_EQ(get_field_i4(s.get(), "MAX_USER_ID"), 1);
  EXPECT_TRUE(cata_test_null(s.get(), "COMMENTS"));  // an empty comment is not written
  EXPECT_TRUE(cata_test_null(s.get(), "ENCRYPTOR"));
  EXPECT_TRUE(cata_test_null(s.get(), "REG_MODIFY"));
  EXPECT_TRUE(get_field_bool(s.get(), "ONLINE"));
  EXPECT_FALSE(get_field_bool(s.get(), "DROPED"));
  sys_time_us = saved_now;
  EXPECT_EQ(get_field_i8(s.get(), "CREATE_TIME"), 1700000000123456);
  EXPECT_EQ(get_field_i8(s.get(), "MODIFY_TIME"), 1700000000123456);

  DBInfo info{};
  for (const char *name : {"system", "SYSTEM", "SyStEm"}) {
    // The record is cleared before each spelling, so a look-up that fills nothing cannot pass on
    // the values of the one before.
    info = {};
    ASSERT_TRUE(get_db_info(name, info)) << name;
    EXPECT_EQ(info.db_id, 1) << name;
  }
  EXPECT_EQ(info.owner_id, -1);
  EXPECT_STREQ(info.name, "SYSTEM");
  // The character set is compared by address: the stored name has to lead to the one built-in
  // object and not to an equal copy.
  EXPECT_EQ(info.charset, &zp_charset_utf8_general_ci);
  EXPECT_TRUE(info.online);
  EXPECT_EQ(get_db_charset(1), &zp_charset_utf8_general_ci);
}

TEST_F(DbReg, RegistrationChecksWhatItStores) {
  struct Case {
    const char *cs, *tz;
    int error;
    const char *stored_cs, *stored_tz;
  } cases[] = {
      {"default", "default", 0, "GBK", "GMT+08:00"},  // the parameters of the moment
      {nullptr, nullptr, 0, "GBK", "GMT+08:00"},
      {"", "", 0, "", ""},                          // empty stays empty
      {"GBK", "GMT+05:30", 0, "GBK", "GMT+05:30"},
      {"KLINGON", "DEFAULT", 860, nullptr, nullptr},
      {"UTF8", "Mars/Olympus", 155, nullptr, nullptr},
  };
  int id = 10;
  for (const Case &c : cases) {
    // The id moves on for refused cases as well, so the six cases use ids 11 to 16 and names REG11
    // to REG16 and do not meet each other's rows.
    id++;
    SCOPED_TRACE(testing::Message() << (c.cs ? c.cs : "null") << " / " << (c.tz ? c.tz : "null"));
    std::string name = "REG" + std::to_string(id);
    EXPECT_EQ(zp_test::raised([&] { reg(id, name.c_str(), c.cs, c.tz); }), c.error);
    if (c.error != 0) {
      DBInfo info{};
      EXPECT_FALSE(get_db_info(id, info));  // nothing was written
      continue;
    }
    CScanHold s(row(id));
    char *cs = get_field_str(s.get(), "CHAR_SET");
    char *tz = get_field_str(s.get(), "TIME_ZONE");
    // A null from the reader counts as empty here, so the case with empty texts passes whether the
    // column reads back as null or as "".
    EXPECT_STREQ(cs ? cs : "", c.stored_cs);
    EXPECT_STREQ(tz ? tz : "", c.stored_tz);
  }
}

TEST_F(DbReg, ReadsSubstituteAndNeverLackACharacterSet) {
  // These four rows bypass registration on purpose: an outdated name, the word default, an unknown
  // name and empty texts. The substitutions seen below are therefore made while reading.
  raw_row(2, "OLD_GB", "gb2312", "DEFAULT");
  raw_row(3, "OLD_DEF", "default", "GMT+01:00");
  raw_row(4, "ALIEN", "KLINGON", "GMT+02:00");
  raw_row(5, "EMPTY", "", "");
  DBInfo info{};
  ASSERT_TRUE(get_db_info("old_gb", info));
  EXPECT_STREQ(info.charset_name, "GBK");
  EXPECT_EQ(info.charset, load_charset("GBK"));
  EXPECT_STREQ(info.time_zone, "GMT+08:00");
  ASSERT_TRUE(get_db_info(3, info));
  EXPECT_STREQ(info.charset_name, "GBK");  // DEFAULT is def_charset, and GBK already
  EXPECT_STREQ(info.time_zone, "GMT+01:00");
  ASSERT_TRUE(get_db_info(4, info));
  EXPECT_STREQ(info.charset_name, "KLINGON");
  // An unknown name is kept as text, but the pointer falls back to UTF8_GENERAL_CI, so code that
  // uses info.charset does not meet a null.
  EXPECT_EQ(info.charset, &zp_charset_utf8_general_ci);
  ASSERT_TRUE(get_db_info(5, info));
  EXPECT_STREQ(info.charset_name, "");
  EXPECT_STREQ(info.time_zone, "");
  EXPECT_EQ(info.charset, &zp_charset_utf8_general_ci);
  // Closing the log manager completes TRACE.LOG before it is read; it is opened again straight
  // after for the rest of the case.
  close_err_mgr();
  std::string trace = read_whole_file("ZPLOG/TRACE.LOG");
  init_err_mgr();
  EXPECT_NE(trace.find("ALIEN has unknown character set KLINGON"), std::string::npos) << trace;
  // An empty name takes the same fallback as an unknown one but leaves no line in the trace.
  EXPECT_EQ(trace.find("EMPTY has unknown"), std::string::npos);

  // A name as long as its column, and an unknown database.
  std::string long_name(128, 'N');
  reg(6, long_name.c_str());
  ASSERT_TRUE(get_db_info(long_name.c_str(), info));
  EXPECT_EQ(std::string(info.name), long_name);
  // 77 is a marker that no look-up here would give. Finding it unchanged shows that a failed
  // look-up does not write to the caller's record.
  info.db_id = 77;
  EXPECT_FALSE(get_db_info("NO_SUCH_DB", info));
  EXPECT_FALSE(get_db_info(99, info));
  EXPECT_EQ(info.db_id, 77);  // left as it was
}

TEST_F(DbReg, OnlineRecordsAreCachedOfflineOnesReadEveryTime) {
  reg(7, "ONDB");
  reg(8, "OFFDB");
  DBInfo info{};
  ASSERT_TRUE(get_db_info("ONDB", info));
  ASSERT_TRUE(get_db_info(7, info));
  ASSERT_TRUE(get_db_info("ondb", info));
  // Three look-ups, by name, by id and by the name in lower case, make one event: the first loads
  // the record and the other two find it in the cache under both keys.
  EXPECT_EQ(event_lines("ONDB", "opened(online)."), 1);
  EXPECT_TRUE(cache_get_dbinfo(7, info));

  // The switch reads the record once (online), then takes it out.
  EXPECT_TRUE(set_database_online("OFFDB", false));
  EXPECT_FALSE(cache_get_dbinfo(8, info));
  {
    CScanHold s(row(8));
    EXPECT_FALSE(get_field_bool(s.get(), "ONLINE"));
  }
  ASSERT_TRUE(get_db_info("OFFDB", info));
  EXPECT_FALSE(info.online);
  ASSERT_TRUE(get_db_info(8, info));
  // The two look-ups just above each read the row and log it, which makes 2. The read inside the
  // switch does not count, because the database was still online then and its line says so.
  EXPECT_EQ(event_lines("OFFDB", "opened(offline)."), 2);
  EXPECT_FALSE(cache_get_dbinfo("OFFDB", info));

  // Back online, and the alter switch drops the cached record too.
  EXPECT_TRUE(set_db_online_alter("OFFDB", true));
  ASSERT_TRUE(get_db_info(8, info));
  EXPECT_TRUE(info.online);
  EXPECT_TRUE(cache_get_dbinfo(8, info));
  EXPECT_TRUE(set_database_online("offdb", true));  // already online: caches emptied anyway
  EXPECT_FALSE(cache_get_dbinfo(8, info));
  // An unknown name gives false from both switches and raises nothing.
  EXPECT_FALSE(set_database_online("NO_SUCH_DB", false));
  EXPECT_FALSE(set_db_online_alter("NO_SUCH_DB", true));
}

TEST_F(DbReg, SwitchesCloseTheDatabasesSessions) {
  // The array is static because the hook captures nothing. It is indexed by database id, so ids in
  // this case must stay below 8.
  static int closed[8];
  std::memset(closed, 0, sizeof closed);
  dbreg_calls.close_sessions = [](int db) { closed[db]++; };
  reg(3, "DB3");
  EXPECT_TRUE(set_database_online("DB3", false));
  EXPECT_EQ(closed[3], 2);  // before the row changes and again after
  EXPECT_TRUE(set_db_online_alter("DB3", true));
  EXPECT_EQ(closed[3], 3);  // going online closes once
  EXPECT_TRUE(set_db_online_alter("DB3", false));
  // Going offline adds two calls to the three so far: 2 for the first switch offline, 1 for going
  // online and 2 again.
  EXPECT_EQ(closed[3], 5);
}

TEST_F(DbReg, AThreadWaitingForTheLoadFindsTheCachedRecord) {
  reg(7, "RACE");
  // The registry lock is taken before the other thread starts, so that thread is certain to meet
  // it on its way to loading the record.
  ASSERT_NE(lock(DBREG_LOCK_ID, LOCK_X, -1), LOCK_COVERED);
  TxnActor other;
  auto f = other.start([] {
    DBInfo i{};
    // A failed look-up gives 0, so the single check for 7 below covers both the result and the id.
    return get_db_info("race", i) ? i.db_id : 0;
  });
  // The other look-up waits for the registry lock this transaction holds.
  EXPECT_EQ(f.wait_for(std::chrono::milliseconds(test_ms(200))), std::future_status::timeout);
  DBInfo info{};
  // This transaction already holds the lock, so its own look-up passes and fills the cache while
  // the other thread waits.
  ASSERT_TRUE(get_db_info(7, info));  // loads and caches under the held lock
  unlock(DBREG_LOCK_ID, LOCK_X);
  EXPECT_EQ(f.get(), 7);
  other.free_all();
  // One event for two look-ups shows that the waiting thread looks in the cache again once it has
  // the lock. If it went straight on to load, there would be a second line.
  EXPECT_EQ(event_lines("RACE", "opened(online)."), 1);  // one load only
}

TEST_F(DbReg, DropLeavesNothingOfTheDatabase) {
  reg(1, "SYSTEM", "UTF8.UTF8_GENERAL_CI");
  reg(5, "GONE");
  // Both databases get the same user, schema and job rows, so a drop that failed to restrict
  // itself to database 5 would show up in the counts for database 1.
  for (int db : {1, 5}) {
    add_user(db, 1, "ADMIN");
    Table *sch = sys_tables[SYSTAB_SCHEMAS];
    Record *r = make_record(curr_mem(), sch->field_num);
    set_field_i4(r, sch, "DB_ID", db);
    set_field_i4(r, sch, "SCHEMA_ID", 1);
    set_field_i4(r, sch, "USER_ID", 1);
    set_field_str(r, sch, "SCHEMA_NAME", "ADMIN");
    insert_table_row(sch, r, 0);
    Table *jobs = get_sys_table(0, "SYS_JOBS");
    // Each database gets an ordinary job, id 10, and a system job, id 11, as the drop treats the
    // two differently.
    for (int sys : {0, 1}) {
      Record *j = make_record(curr_mem(), jobs->field_num);
      set_field_i4(j, jobs, "DB_ID", db);
      set_field_i4(j, jobs, "JOB_ID", 10 + sys);
      set_field_bool(j, jobs, "IS_SYS", static_cast<signed char>(sys));
      insert_table_row(jobs, j, 0);
    }
  }
  DBInfo info{};
  // Loading the record first makes the check after the drop meaningful: a stale cache entry would
  // still answer even with the row gone.
  ASSERT_TRUE(get_db_info(5, info));  // cached
  // The schema comes from the catalog's own memory because the cache keeps the pointer once
  // cache_add_schema has returned true.
  auto *s = static_cast<Schema *>(mc_alloc0(&cata_mem.head, sizeof(Schema)));
  s->db_id = 5;
  s->schema_id = 1;
  std::strcpy(s->name, "ADMIN");
  ASSERT_TRUE(cache_add_schema(5, "ADMIN", s));

  EXPECT_TRUE(drop_database(5));
  EXPECT_FALSE(get_db_info(5, info));
  EXPECT_FALSE(get_db_info("GONE", info));
  // An id of 0 means that the schema is not cached; the drop has to clear the schema cache along
  // with the database record.
  EXPECT_EQ(cache_get_schema_id(5, "ADMIN"), 0);
  for (const char *t : {"SYS_DATABASES", "SYS_USERS", "SYS_SCHEMAS"}) EXPECT_EQ(row_count(t, 5), 0) << t;
  EXPECT_EQ(row_count("SYS_JOBS", 5), 1);  // the system job stays
  // Database 1 keeps all of its rows.
  EXPECT_TRUE(get_db_info(1, info));
  for (const char *t : {"SYS_USERS", "SYS_SCHEMAS"}) EXPECT_EQ(row_count(t, 1), 1) << t;
  EXPECT_EQ(row_count("SYS_JOBS", 1), 2);
}

// ---- the cache itself -----------------------------------------------------------

class DbCache : public CataEnv {
 protected:
  // The cache outlives the catalog of a case, so the ids used here are taken out by hand. Removing
  // one that is not there does nothing, so a case may have deleted some already.
  void TearDown() override {
    for (int db : {41, 42}) cache_del_dbinfo(db);
    for (int id : {1, 2, 3}) cache_del_schema(5, id);
    CataEnv::TearDown();
  }
  // The record is zeroed and allocated in the catalog's memory, because the cache takes it over.
  // Its flags and encry_id thus start at 0.
  static DBInfo *rec(int id, const char *name) {
    auto *d = static_cast<DBInfo *>(mc_alloc0(&cata_mem.head, sizeof(DBInfo)));
    d->db_id = id;
    std::strcpy(d->name, name);
    return d;
  }
  // The database is fixed at 5, so the result has to be added under 5 as well; TearDown clears
  // schemas 1 to 3 of that database.
  static Schema *sch(int id, const char *name, int owner) {
    auto *s = static_cast<Schema *>(mc_alloc0(&cata_mem.head, sizeof(Schema)));
    s->db_id = 5;
    s->schema_id = id;
    s->owner_id = owner;
    std::strcpy(s->name, name);
    return s;
  }
};

TEST_F(DbCache, DatabaseKeysFlagsAndRemovals) {
  DBInfo out{};
  EXPECT_FALSE(cache_get_db_reg_modify(41));
  cache_add_dbinfo("DBA", rec(41, "DBA"));
  // A second record under a cached name only adds its missing id key.
  DBInfo *second = rec(42, "DBA");
  cache_add_dbinfo("dba", second);
  ASSERT_TRUE(cache_get_dbinfo("Dba", out));
  // The name still leads to record 41, while id 42 leads to the second record, though both carry
  // the name DBA.
  EXPECT_EQ(out.db_id, 41);
  ASSERT_TRUE(cache_get_dbinfo(42, out));
  EXPECT_EQ(out.db_id, 42);
  cache_set_db_reg_modify(41, true);
  cache_set_db_encry(41, 9);
  EXPECT_TRUE(cache_get_db_reg_modify(41));
  ASSERT_TRUE(cache_get_dbinfo(41, out));
  EXPECT_EQ(out.encry_id, 9);
  out.encry_id = 0;  // a copy
  EXPECT_TRUE(cache_get_dbinfo(41, out));
  EXPECT_EQ(out.encry_id, 9);
  cache_del_dbinfo(41);  // by id: both keys of the record go
  EXPECT_FALSE(cache_get_dbinfo(41, out));
  EXPECT_FALSE(cache_get_dbinfo("DBA", out));
  // Record 42 stays although it has the same name: removing 41 takes away the keys that lead to 41
  // and no others.
  EXPECT_TRUE(cache_get_dbinfo(42, out));
  cache_add_dbinfo("DBB", rec(43, "DBB"));
  cache_del_dbinfo("dbb");  // by name
  EXPECT_FALSE(cache_get_dbinfo(43, out));
  cache_del_dbinfo(77);  // not cached: nothing happens
  cache_set_db_reg_modify(77, true);
}

TEST_F(DbCache, SchemaKeysFollowTheCatalogCaseRule) {
  // Schema names are cached per database: the same HR asked for in database 6 gives 0 further
  // down.
  ASSERT_TRUE(cache_add_schema(5, "HR", sch(2, "HR", 7)));
  Schema *dup = sch(3, "HR", 8);
  EXPECT_FALSE(cache_add_schema(5, "hr", dup));  // name cached: nothing changes
  // Owner 0 shows that id 3 was not added either. Databases differ here: a second record under a
  // cached name still gets its id key, whereas a schema is refused as a whole.
  EXPECT_EQ(cache_get_schema_owner(5, 3), 0);
  // When the cache refuses a record it does not take it over, so the caller still owns it and
  // frees it.
  mc_free(dup);
  EXPECT_EQ(cache_get_schema_id(5, "hr"), 2);
  EXPECT_EQ(cache_get_schema_id(6, "HR"), 0);
  EXPECT_EQ(cache_get_schema_owner(5, 2), 7);
  char *a = cache_get_schema_name(5, 2), *b = cache_get_schema_name(5, 2);
  ASSERT_NE(a, nullptr);
  EXPECT_NE(a, b);  // a new copy each time
  EXPECT_STREQ(a, "HR");
  EXPECT_EQ(cache_get_schema_name(5, 9), nullptr);
  cache_set_schema_reg_modify(5, 2, true);
  EXPECT_TRUE(cache_get_schema_reg_modify(5, 2));
  // With the switch off names must match exactly, so "hr" finds nothing and "HR" still does. It
  // has to be on again before the removal by "Hr" below, which relies on case being ignored.
  g_cata_caps = false;
  EXPECT_EQ(cache_get_schema_id(5, "hr"), 0);
  EXPECT_EQ(cache_get_schema_id(5, "HR"), 2);
  g_cata_caps = true;
  cache_del_schema(5, "Hr");
  EXPECT_EQ(cache_get_schema_id(5, "HR"), 0);
  EXPECT_EQ(cache_get_schema_owner(5, 2), 0);
  ASSERT_TRUE(cache_add_schema(5, "FIN", sch(1, "FIN", 7)));
  // Removal by id takes the name key with it, just as the removal by name above took the id key.
  cache_del_schema(5, 1);
  EXPECT_EQ(cache_get_schema_id(5, "FIN"), 0);
}


// ---- moving a session into a database ---------------------------------------

class DbUse : public DbReg {
 protected:
  // Three databases are prepared: SYSTEM and DB2 online with built-in users, DB3 offline. The
  // thread then gets a made-up session standing in SYSTEM as SYSDBA, which the cases try to move.
  void SetUp() override {
    DbReg::SetUp();
    if (HasFatalFailure()) return;
    reg(1, "SYSTEM", "UTF8.UTF8_GENERAL_CI");
    reg(2, "DB2", "GBK");
    reg(3, "DB3");
    ASSERT_TRUE(set_database_online("DB3", false));
    // Cached users from an earlier case would hide those this catalog is about to get, so they go
    // before the built-in users are made.
    cache_remove_all_auths(1);
    cache_remove_all_auths(2);
    // SYSDBA's first password comes from the environment (its key file
    // goes into the case's own SETUP).
    ASSERT_EQ(mkdir("SETUP", 0700), 0);
    setenv("ZEPT_INIT_PASSWORD", "Right-pw1", 1);
    init_sys_auths(1, "SYSDBA");
    // The variable is removed before DB2's users are made, so it does not bear on them; ADM2 gets
    // its password explicitly instead.
    unsetenv("ZEPT_INIT_PASSWORD");
    init_sys_auths(2, "ADM2");
    ASSERT_TRUE(set_user_password(2, "ADM2", "Adm2-pw1"));
    dbc_ = static_cast<DBC *>(mc_alloc0(curr_mem(), sizeof(DBC)));
    dbc_->db_id = 1;
    dbc_->user_id = dbc_->login_user_id = 1;
    std::strcpy(dbc_->user_name, "SYSDBA");
    for (int i = 0; i < 7; i++) dbc_->quota.w[i] = -1;
    Thd *t = curr_thd();
    // The thread's own connection and database are noted before they are replaced, and TearDown
    // puts them back.
    saved_conn_ = dbc_of(t->conn);
    saved_db_ = t->db_id;
    t->conn = dbc_;
    t->db_id = 1;
  }
  void TearDown() override {
    Thd *t = curr_thd();
    // TearDown also runs when SetUp stopped early, and then there may be no session to clear.
    if (dbc_ != nullptr) sess_forget_password(dbc_);
    cache_remove_all_auths(1);
    cache_remove_all_auths(2);
    t->conn = saved_conn_;
    t->db_id = saved_db_;
    DbReg::TearDown();
  }
  DBC *dbc_ = nullptr;
  DBC *saved_conn_ = nullptr;
  int saved_db_ = 0;
};

TEST_F(DbUse, RefusalsLeaveTheSessionWhereItWas) {
  struct Case {
    const char *db, *user, *password;
    int error;
  } cases[] = {
      {"NO_SUCH_DB", "SYSDBA", "Right-pw1", OPEN_DB_ERR},
      {"DB3", "SYSDBA", "Right-pw1", OPEN_DB_ERR},  // offline
      {"SYSTEM", "SYSDBA", "wrong", LOGIN_CHK_ERR},
      {"DB2", "SYSDBA", "wrong", LOGIN_CHK_ERR},
      {"SYSTEM", nullptr, nullptr, LOGIN_CHK_ERR},  // no kept password
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.db << " " << (c.password ? c.password : "null"));
    int level = 0;
    EXPECT_EQ(zp_test::raised([&] { login_database(c.db, c.user, c.password); }, &level), c.error);
    EXPECT_EQ(level, ZP_ERROR);
    // The session and the thread each hold a database id; a refused login must leave both at 1, or
    // statements would run in one database and be checked against another.
    EXPECT_EQ(dbc_->db_id, 1);
    EXPECT_EQ(curr_thd()->db_id, 1);
  }
}

TEST_F(DbUse, KeptPasswordIsSealedAndChecksAgain) {
  sess_keep_password(dbc_, "Right-pw1");
  // The kept form is longer than the 9 characters of "Right-pw1", which a plain copy would not be.
  ASSERT_GT(dbc_->kept_pwd_len, 9);
  std::string kept(reinterpret_cast<char *>(dbc_->kept_pwd), dbc_->kept_pwd_len);
  EXPECT_EQ(kept.find("Right"), std::string::npos);
  dbc_->db_id = 2;  // as if the session were elsewhere
  curr_thd()->db_id = 2;
  EXPECT_EQ(zp_test::raised([] { login_database("system", "SYSDBA", nullptr); }), 0);  // the session's user and password
  EXPECT_EQ(dbc_->db_id, 1);
  EXPECT_EQ(dbc_->user_id, 1);
  EXPECT_EQ(dbc_->db_charset, &zp_charset_utf8_general_ci);
  EXPECT_EQ(curr_thd()->db_id, 1);
  EXPECT_EQ(curr_thd()->user_id, 1);
  EXPECT_EQ(curr_thd()->schema_id, 1);
  EXPECT_EQ(zp_test::raised([] { login_database("SYSTEM", "SYSDBA", "Right-pw1"); }), 0);
  // The administrator of DB2 enters DB2 with its own password; the session
  // becomes that user's, and its character set the database's.
  EXPECT_EQ(zp_test::raised([] { login_database("DB2", "ADM2", "Adm2-pw1"); }), 0);
  EXPECT_EQ(dbc_->db_id, 2);
  EXPECT_STREQ(dbc_->user_name, "ADM2");
  EXPECT_EQ(dbc_->db_charset, load_charset("GBK"));
  // Entering DB2 changes the session's character set and the thread's working one together, both
  // to the GBK that DB2 was registered with.
  EXPECT_EQ(curr_thd()->work_cset, load_charset("GBK"));
  EXPECT_EQ(zp_test::raised([] { login_database("SYSTEM", nullptr, nullptr); }), LOGIN_CHK_ERR);  // ADM2 is not there
  EXPECT_EQ(dbc_->db_id, 2);
  // The password kept at the start was SYSDBA's. That this login succeeds shows that entering DB2
  // replaced it with the one ADM2 gave.
  EXPECT_EQ(zp_test::raised([] { login_database("DB2", nullptr, nullptr); }), 0);  // its kept password
  sess_keep_password(dbc_, "not-it");
  EXPECT_EQ(zp_test::raised([] { login_database("SYSTEM", nullptr, nullptr); }), LOGIN_CHK_ERR);
  sess_forget_password(dbc_);
  EXPECT_EQ(dbc_->kept_pwd_len, 0);
  // Forgetting wipes the bytes and does not just set the length to 0, so the sealed password does
  // not linger in the session's memory.
  for (uint8_t b : dbc_->kept_pwd) ASSERT_EQ(b, 0);
}

// SYS_SESSIONS names each session's database and current schema from the
// catalog; an id of 0 or one that names nothing shows an empty text.
TEST_F(DbUse, SessionRowsNameTheDatabaseAndSchema) {
  g_max_user_num = 8;
  init_session_mgr();
  dbreg_calls = {};
  // Schema ids belong to a database: id 1 is SYSDBA in database 1 but ADM2 in database 2. DB3 is
  // offline and still shows its name, and schema 1 shows nothing where the database itself is
  // unknown.
  struct Case {
    int32_t db, schema;
    const char *db_name, *schema_name;
  } cases[] = {
      {1, 1, "SYSTEM", "SYSDBA"}, {1, 3, "SYSTEM", "SYSAUDITOR"}, {2, 2, "DB2", "SYSSSO"},
      {2, 1, "DB2", "ADM2"},      {1, 0, "SYSTEM", ""},           {1, 99, "SYSTEM", ""},
      {3, 0, "DB3", ""},          {9, 1, "", ""},                 {0, 1, "", ""},
  };
  const int n = static_cast<int>(std::size(cases));
  std::vector<DBC *> made;
  for (int i = 0; i < n; i++) {
    DBC *d = static_cast<DBC *>(mc_alloc0(curr_mem(), sizeof(DBC)));
    // The session id carries the index of its case, so rows can be matched whatever order they
    // come in: id 103 belongs to case 3.
    d->sess_id = 100 + i;
    d->db_id = cases[i].db;
    d->schema_id = cases[i].schema;
    d->conn_kind = CONN_TCP;
    // The session goes into the list of the thread that its id maps to, and that list is changed
    // under the same thread's mutex.
    d->recv_thread = dbc_thread_of(d->sess_id);
    pthread_mutex_lock(&net_mutex[d->recv_thread]);
    dbc_link_head(&dbc_list[d->recv_thread], d);
    pthread_mutex_unlock(&net_mutex[d->recv_thread]);
    made.push_back(d);
  }
  XVector<SRow *> rows;
  sys_sessions_rows_maker(curr_mem(), rows);
  // The sessions leave the lists before the first ASSERT, as a failure there would otherwise
  // return with them still linked.
  for (DBC *d : made) dbc_unlink_locked(d);
  ASSERT_EQ(rows.count, n);
  // The array has a place for 45 columns. Those read here are 1, the session id, 7, the schema
  // name, and 9, the database name.
  std::vector<ZPVar> v(45);
  for (int r = 0; r < rows.count; r++) {
    srow2vars(rows[r], v.data());
    int32_t id = 0;
    std::memcpy(&id, var_data(&v[1]), 4);
    // These two checks must stop the case, because the id is used as an index into cases straight
    // after.
    ASSERT_GE(id - 100, 0);
    ASSERT_LT(id - 100, n);
    const Case &c = cases[id - 100];
    EXPECT_EQ(std::string(var_data(&v[9]), v[9].len), c.db_name) << "session " << id;
    EXPECT_EQ(std::string(var_data(&v[7]), v[7].len), c.schema_name) << "session " << id;
  }
}

// The statements the built-in users' creation runs, with the thread's
// database, schema and user at that moment.
struct AuditRun {
  std::string text;
  int db, schema, user;
};
// The list is global because the runner is a plain function without a place for state; a test
// clears it before each run it wants to look at.
std::vector<AuditRun> audit_runs;
// Nothing is executed: the text is copied and the thread's ids are taken at the moment of the
// call, so the tables themselves are not created here.
void audit_runner(const char *text) {
  Thd *t = curr_thd();
  audit_runs.push_back({text, t->db_id, t->schema_id, t->user_id});
}

// Above security level 0 the creation of a database's built-in users makes
// the audit-result tables of the security officer (schema 2) and of the
// auditor (schema 3) as the system (user -1); at level 0 it runs nothing.
// The thread's own database, schema and user come back afterwards.
TEST_F(DbReg, AuditResultTablesFollowTheSecurityLevel) {
  // The statement is compared as a whole, down to spaces and the closing semicolon, so a change to
  // a column has to be made here too.
  const std::string create =
      "CREATE TABLE SYS_AUDIT_RESULTS(SCHEMA_ID INTEGER,USER_ID INTEGER,OBJ_ID INTEGER,OBJ_NAME VARCHAR(128),"
      "OBJ_TYPE INTEGER,ACTION INTEGER,SUCCESS BOOLEAN,IP VARCHAR(20),SQL_TEXT VARCHAR(1024),"
      "ERR_INFO VARCHAR(256),OPTIME DATETIME,AUDIT_TYPE INTEGER);";
  struct Case {
    int level, db;
    const char *name;
    size_t runs;
  } cases[] = {{0, 2, "DB2", 0}, {1, 4, "DB4", 2}, {2, 5, "DB5", 2}};
  const int saved_level = security_level;
  auto *saved_runner = script_stmt_runner;
  script_stmt_runner = audit_runner;
  Thd *t = curr_thd();
  const int db0 = t->db_id, schema0 = t->schema_id, user0 = t->user_id;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    reg(c.db, c.name);
    audit_runs.clear();
    security_level = c.level;
    init_sys_auths(c.db, "ADM");
    // The level goes back before the ASSERT, so a wrong number of runs cannot leave it changed for
    // later cases.
    security_level = saved_level;
    ASSERT_EQ(audit_runs.size(), c.runs);
    for (size_t i = 0; i < audit_runs.size(); i++) {
      EXPECT_EQ(audit_runs[i].text, create);
      EXPECT_EQ(audit_runs[i].db, c.db);
      // The order counts too: run 0 must be in schema 2, the security officer's, and run 1 in
      // schema 3, the auditor's.
      EXPECT_EQ(audit_runs[i].schema, static_cast<int>(i) + 2);
      EXPECT_EQ(audit_runs[i].user, -1);
    }
    EXPECT_EQ(t->db_id, db0);
    EXPECT_EQ(t->schema_id, schema0);
    EXPECT_EQ(t->user_id, user0);
    // The fixture's TearDown removes cached databases but not cached users, so those are cleared
    // here.
    cache_remove_all_auths(c.db);
  }
  script_stmt_runner = saved_runner;
}

}  // namespace dbreg_test
