// The administrator of a new database: it takes the creator's name and a
// copy of the creator's password verifier, so the creator logs in to the
// new database with its own password; names of the other built-in users
// and roles, and creators without a password, are handled.
#include <gtest/gtest.h>

#include <cstring>

#include "../catalog/test_cscan_fixture.h"
#include "catalog/auth_iface.h"
#include "catalog/cata_reg.h"
#include "catalog/dbreg.h"
#include "security/auths.h"
#include "security/pwd_verifier.h"
#include "security/users.h"

namespace ddl_database_test {

class NewDbAdmin : public cscan_test::CataEnv {
 protected:
  void SetUp() override {
    CataEnv::SetUp();
    if (HasFatalFailure()) return;
    for (int db : {1, kDb}) cache_remove_all_auths(db);
    b_ = begin();
    // Creators in database 1: one with a password, one without.
    uint8_t v[PWD_VERIFIER_LEN];
    pwd_make_verifier("Creator#Pw1", v);
    insert_user_row(1, kCreator, "CREATOR", false, v);
    insert_user_row(1, kNoPwd, "NOPWD", false, nullptr);
  }
  void TearDown() override {
    if (b_ != nullptr) commit(b_);
    for (int db : {1, kDb}) cache_remove_all_auths(db);
    CataEnv::TearDown();
  }

  // Database 2 with its built-in users, the administrator from creator.
  void make_db(const char *admin, int creator) {
    char cs[] = "UTF8.UTF8_GENERAL_CI";
    reg_database(kDb, "DB2", creator, cs, "DEFAULT", "", -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, false, true, true,
                 0, 0);
    init_sys_auths(kDb, admin, 1, creator);
    commit(b_);
    b_ = begin();
  }
  bool login(const char *user, const char *pw) {
    QuotaCtl q;
    int uid = 0;
    int8_t byte = 0;
    return sys_check_login(kDb, user, pw, 0x7F000001u, &uid, &byte, &q) && uid == 1;
  }
  // The name of user 1 of database 2.
  std::string admin_name() {
    ZPVar key = cata_int_key(1);
    CScanHold s(cscan_new(curr_mem(), kDb, tab("SYS_USERS"), "USER_ID", &key, false));
    if (!s->begin() || !s->next()) return "";
    char *n = get_field_str(s.get(), "USER_NAME");
    std::string r = n != nullptr ? n : "";
    if (n != nullptr) mc_free(n);
    return r;
  }

  static constexpr int kDb = 2, kCreator = 101, kNoPwd = 102;
  TransCtl *b_ = nullptr;
};

TEST_F(NewDbAdmin, CreatorLogsInWithItsOwnPassword) {
  make_db("CREATOR", kCreator);
  EXPECT_EQ(admin_name(), "CREATOR");
  EXPECT_TRUE(login("CREATOR", "Creator#Pw1"));
  EXPECT_FALSE(login("CREATOR", "Creator#Pw2"));
  // The other built-in users stay without a password.
  EXPECT_FALSE(login("SYSSSO", "Creator#Pw1"));
}

TEST_F(NewDbAdmin, CreatorWithoutPasswordGivesNone) {
  make_db("NOPWD", kNoPwd);
  EXPECT_EQ(admin_name(), "NOPWD");
  EXPECT_FALSE(login("NOPWD", ""));
  ZPVar key = cata_int_key(1);
  CScanHold s(cscan_new(curr_mem(), kDb, tab("SYS_USERS"), "USER_ID", &key, false));
  ASSERT_TRUE(s->begin() && s->next());
  EXPECT_TRUE(cata_test_null(s.get(), "PASSWORD"));
}

// A creator named as another built-in user or role (any letter case) would
// give two users of one name: the administrator is SYSDBA then, still with
// the creator's password.
TEST_F(NewDbAdmin, NameOfAnotherBuiltInGivesWayToSysdba) {
  make_db("guest", kCreator);
  EXPECT_EQ(admin_name(), "SYSDBA");
  EXPECT_TRUE(login("SYSDBA", "Creator#Pw1"));
}

}  // namespace ddl_database_test
