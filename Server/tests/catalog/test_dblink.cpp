// Database links over a fresh catalog: the type names, the address checks
// (malformed, this server itself), names unique regardless of case, the
// owner of public and private links, the sealed password and its key file,
// and the three drops.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "catalog/cata_reg.h"
#include "catalog/dblink.h"
#include "frame/sysvars.h"
#include "storage/srow.h"
#include "test_cscan_fixture.h"
#include "zp_raised.h"
#include "zp_work_dir.h"

namespace dblink_test {

using cscan_test::CataEnv;

// Each case works in its own directory and on its own catalog, so the key file and the rows of one
// case cannot reach another. What lives in the process, the link key and the thread's user id, is
// reset by hand in SetUp and TearDown.
class DbLink : public CataEnv {
 protected:
  void SetUp() override {
    CataEnv::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(wd_.enter("zp_dblink"));
    // A key still held from an earlier case would not belong to this directory's key file, so it
    // goes before anything is sealed.
    dblink_forget_key();
    tx_ = begin();
    // The object-id counter lives in the database's row.
    Table *t = sys_tables[SYSTAB_DATABASES];
    Record *r = make_record(curr_mem(), t->field_num);
    set_field_i4(r, t, "DB_ID", 1);
    set_field_str(r, t, "DB_NAME", "SYSTEM");
    set_field_i4(r, t, "MAX_OBJ_ID", 1048576);
    insert_table_row(t, r, 0);
    saved_user_ = curr_thd()->user_id;
    curr_thd()->user_id = 7;
  }
  void TearDown() override {
    curr_thd()->user_id = saved_user_;
    dblink_forget_key();
    wd_.leave();
    CataEnv::TearDown();
  }

  // Registers a link with the address text copied (it is split in place).
  static void add(const char *name, const char *address, bool is_public = false, const char *password = "secret") {
    // Null and empty addresses are kept apart: the copy is a string in both cases, but the call
    // below still passes null when address was null.
    std::string a = address ? address : "";
    reg_db_link(1, name, address ? a.data() : nullptr, "SCOTT", password, nullptr, 1, is_public);
  }
  // The cursor comes back already standing on its row, so callers read fields at once and hand it
  // to a CScanHold. The checks are EXPECT because ASSERT needs a function that returns nothing.
  static CScan *row(const char *name) {
    ZPVar key = cata_str_key(name);
    CScan *s = cscan_new(curr_mem(), 1, get_sys_table(0, "SYS_DBLINKS"), "DBLK_NAME", &key, false);
    EXPECT_TRUE(s->begin());
    EXPECT_TRUE(s->next());
    return s;
  }

  ScopedWorkDir wd_;
  TransCtl *tx_ = nullptr;
  int saved_user_ = 0;
};

TEST(DbLinkTypes, NamesAndAliasesRegardlessOfCase) {
  struct Case {
    const char *name;
    int id;  // 0: error 90
  } cases[] = {{nullptr, 1},    {"", 1},         {"zept", 1},     {"mssql", 4}, {"SQLServer", 4},
               {"sqlserver", 4}, {"PostgreSQL", 7}, {"mariadb", 9}, {"Informix", 0}, {"SQL", 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name ? c.name : "null");
    int id = 0;
    int err = zp_test::raised([&] { id = dblink_type_id(c.name); });
    // The id 0 in the table doubles as the mark for a refusal. "SQLServer" and "mssql" both give
    // 4, while "SQL", a mere part of a name, raises ERR_PARSE.
    EXPECT_EQ(err, c.id == 0 ? ERR_PARSE : 0);
    if (c.id != 0) {
      EXPECT_EQ(id, c.id);
    }
  }
  int with_alias = 0;
  for (const DbLinkType &t : dblink_sp_type) with_alias += t.alias != nullptr;
  // Exactly one type has an alias; giving a second type one means changing this count and adding
  // its names to the cases above.
  EXPECT_EQ(with_alias, 1);
}

TEST_F(DbLink, AddressesAreCheckedBeforeAnythingIsWritten) {
  // Both addresses follow the port this process is set to. The same host with the port one higher
  // is accepted, which shows that the refusal as "self" depends on the port and not on the host
  // alone.
  std::string self = "DB@127.0.0.1:" + std::to_string(listen_port);
  std::string other = "DB@127.0.0.1:" + std::to_string(listen_port + 1);
  struct Case {
    const char *name;
    std::string address;
    int error;
  } cases[] = {
      {"L_SELF", self, 141},
      {"L_NOAT", "DB127.0.0.1:5000", 287},
      {"L_NOCOLON", "DB@127.0.0.1", 287},
      {"L_BADHOST", "DB@no-such-host.invalid:5000", 287},
      {"L_OTHER", other, 0},
      {"L_NODIGITS", "DB@127.0.0.1:x", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(zp_test::raised([&] { add(c.name, c.address.c_str()); }), c.error);
    // The link exists exactly when no error was raised, so a refused address leaves no row behind.
    EXPECT_EQ(check_db_link(1, c.name), c.error == 0);
  }
  CScanHold s(row("L_OTHER"));
  EXPECT_STREQ(get_field_str(s.get(), "RDB_NAME"), "DB");
  EXPECT_STREQ(get_field_str(s.get(), "IP"), "127.0.0.1");
  EXPECT_EQ(get_field_i4(s.get(), "PORT"), listen_port + 1);
  EXPECT_EQ(get_field_i4(s.get(), "DB_TYPE"), 1);
  EXPECT_GE(get_field_i4(s.get(), "DBLK_ID"), 1048576);
  CScanHold n(row("L_NODIGITS"));
  // A port without digits is not an error: the link is registered and its PORT stays null.
  EXPECT_TRUE(cata_test_null(n.get(), "PORT"));
}

TEST_F(DbLink, NamesAreUniqueRegardlessOfCase) {
  add("SALES", nullptr);
  EXPECT_EQ(zp_test::raised([&] { add("sales", nullptr); }), ERR_SYNC_LINK_EXIST);
  EXPECT_TRUE(check_db_link(1, "Sales"));
  // The same name in database 2 is not found, so links are looked up per database.
  EXPECT_FALSE(check_db_link(2, "SALES"));
}

TEST_F(DbLink, PasswordsAreSealedUnderAPrivateKey) {
  add("WITH_PWD", nullptr, false, "tiger-123");
  add("NO_PWD", nullptr, false, nullptr);
  {
    CScanHold s(row("WITH_PWD"));
    int len = get_field_len(s.get(), "PASSWORD");
    // The length is passed explicitly because sealed bytes may contain zeros, which would cut a
    // plain C string short.
    std::string stored(static_cast<const char *>(get_field_bin(s.get(), "PASSWORD")), static_cast<size_t>(len));
    EXPECT_EQ(stored.find("tiger"), std::string::npos);
    // The sealed form is 29 bytes longer than the password: 9 bytes of "tiger-123" are stored as
    // 38, the length compared further down.
    EXPECT_EQ(len, 9 + 29);
    CScanHold n(row("NO_PWD"));
    EXPECT_TRUE(cata_test_null(n.get(), "PASSWORD"));
  }
  char out[128];
  EXPECT_EQ(get_db_link_password(1, "with_pwd", out, sizeof out), 9);
  EXPECT_STREQ(out, "tiger-123");
  // A link without a password and a link that does not exist both give -1, so the result alone
  // does not tell them apart.
  EXPECT_EQ(get_db_link_password(1, "NO_PWD", out, sizeof out), -1);
  EXPECT_EQ(get_db_link_password(1, "MISSING", out, sizeof out), -1);
  struct stat st {};
  ASSERT_EQ(stat("SETUP/dblink.key", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Two sealings of one password differ; a foreign key opens neither.
  add("AGAIN", nullptr, false, "tiger-123");
  {
    CScanHold a(row("WITH_PWD")), b(row("AGAIN"));
    EXPECT_NE(std::memcmp(get_field_bin(a.get(), "PASSWORD"), get_field_bin(b.get(), "PASSWORD"), 38), 0);
  }
  // The key in memory and the key file both have to go; with either one left, the old key could
  // still open the password.
  dblink_forget_key();
  ASSERT_EQ(unlink("SETUP/dblink.key"), 0);
  EXPECT_EQ(zp_test::raised([&] { get_db_link_password(1, "WITH_PWD", out, sizeof out); }), 1121);
  std::string long_pwd(100, 'p');
  EXPECT_EQ(zp_test::raised([&] { add("LONG", nullptr, false, long_pwd.c_str()); }), NAME_TOO_LONG);
  EXPECT_FALSE(check_db_link(1, "LONG"));
}

TEST_F(DbLink, DropsKeepToTheirOwners) {
  add("PUB7", nullptr, true);
  add("PRIV7", nullptr, false);
  curr_thd()->user_id = 8;
  add("PRIV8", nullptr, false);
  {
    CScanHold p(row("PUB7")), q(row("PRIV8"));
    // A public link is owned by 0 whoever registers it, here user 7, while a private link carries
    // the id of its user.
    EXPECT_EQ(get_field_i4(p.get(), "OWNER_ID"), 0);
    EXPECT_EQ(get_field_i4(q.get(), "OWNER_ID"), 8);
  }
  EXPECT_EQ(zp_test::raised([] { drop_db_link(1, "PRIV7", false); }), ERR_NO_AUTH);  // another user's
  EXPECT_EQ(zp_test::raised([] { drop_db_link(1, "PUB7", true); }), ERR_NO_AUTH);
  EXPECT_EQ(zp_test::raised([] { drop_db_link(1, "NONE", false); }), ERR_DBLINK_EXIST);
  curr_thd()->user_id = 7;
  add("PUB7B", nullptr, true);
  // Dropping user 7 drops its private links only.
  drop_db_links_user_private(1, 7);
  EXPECT_FALSE(check_db_link(1, "PRIV7"));
  EXPECT_TRUE(check_db_link(1, "PUB7"));
  EXPECT_TRUE(check_db_link(1, "PRIV8"));
  EXPECT_EQ(zp_test::raised([] { drop_db_link(1, "pub7", false); }), 0);
  EXPECT_FALSE(check_db_link(1, "PUB7"));
  // Two links are left at this point, user 8's private one and the public PUB7B, so the call is
  // seen to remove both kinds whoever the current user is.
  drop_all_db_link(1);
  EXPECT_FALSE(check_db_link(1, "PRIV8"));
  EXPECT_FALSE(check_db_link(1, "PUB7B"));
}

TEST_F(DbLink, SupportedTypesRows) {
  XVector<SRow *> rows;
  sys_dblink_sp_types_rows_maker(curr_mem(), rows);
  ASSERT_EQ(rows.count, 9);
  ZPVar vals[8] = {};
  // Row 3 holds type id 4. Column 2 may be null: it reads MSSQL here and is null in the first row.
  srow2vars(rows[3], vals);
  int32_t id = 0;
  std::memcpy(&id, vals[0].val.bytes, 4);
  EXPECT_EQ(id, 4);
  EXPECT_EQ(std::string(var_data(&vals[2]), vals[2].len), "MSSQL");
  srow2vars(rows[0], vals);
  EXPECT_TRUE(var_is_null(&vals[2]));
}

}  // namespace dblink_test
