// SET USER over a database with its built-in users: who may switch to whom
// (the administrator, members of DB_ADMIN, the security officer and the
// auditor each by their own rule), the refused targets and account states,
// and what a switch changes in the session.
#include <gtest/gtest.h>

#include <sys/time.h>

#include <cstring>
#include <functional>
#include <string>

#include "../catalog/test_cscan_fixture.h"
#include "catalog/auth_iface.h"
#include "catalog/cata_reg.h"
#include "catalog/dbreg.h"
#include "frame/error.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "net/dbc.h"
#include "net/sessvar.h"
#include "security/auths.h"
#include "security/users.h"

namespace set_user_test {

// Runs switches of the USER session variable through set_session_builtin_var against database 2,
// set up anew for each case. SetUp commits the accounts and role memberships, loads them in a
// second transaction, gives passwords and hangs a zeroed connection record of the fixture's own on
// the current thread. switch_to then logs that record in under a chosen id and turns a thrown ZPEx
// into its number, so that cases compare plain integers. change_user edits a SYS_USERS row between
// switches. TearDown puts the thread's former connection back, since the record ends with the
// fixture.
class SetUser : public cscan_test::CataEnv {
 protected:
  void SetUp() override {
    CataEnv::SetUp();
    // A fatal assertion in the base SetUp returns from that function alone, so the failure has to
    // be checked before going on.
    if (HasFatalFailure()) return;
    cache_remove_all_auths(kDb);
    TransCtl *b = begin();
    char cs[] = "UTF8.UTF8_GENERAL_CI";
    reg_database(kDb, "DB2", -1, cs, "DEFAULT", "", -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, false, true, true, 0,
                 0);
    init_sys_auths(kDb, "ADM2");
    // U101 a policy operator, U102 an audit operator, U103 a member of
    // DB_ADMIN, U104 without a password.
    for (int id : {101, 102, 103, 104})
      insert_user_row(kDb, id, ("U" + std::to_string(id)).c_str(), false, nullptr);
    Table *rm = tab("SYS_ROLE_MEMBERS");
    // Only the first pair names its type; the element type is deduced from it and the other braces
    // convert to it. U104 gets no role.
    for (auto [user, role] : {std::pair{101, 7}, {102, 9}, {103, 5}}) {
      Record *m = record(rm);
      set_field_i4(m, rm, "DB_ID", kDb);
      set_field_i4(m, rm, "USER_ID", user);
      set_field_i4(m, rm, "ROLE_ID", role);
      insert_table_row(rm, m, 0);
    }
    commit(b);
    b_ = begin();
    load_sys_auths(kDb);
    // U104 is left out on purpose: the 498 case needs a user without a password.
    for (const char *u : {"ADM2", "SYSSSO", "SYSAUDITOR", "GUEST", "U101", "U102", "U103"})
      ASSERT_TRUE(set_user_password(kDb, u, "Some-Pass1")) << u;
    std::memset(&dbc_, 0, sizeof dbc_);
    dbc_.db_id = kDb;
    Thd *t = curr_thd();
    saved_conn_ = dbc_of(t->conn);
    t->conn = &dbc_;
  }
  void TearDown() override {
    curr_thd()->conn = saved_conn_;
    cache_remove_all_auths(kDb);
    CataEnv::TearDown();
  }
  // Logs the session in as login (user id) and switches to target; the
  // error number, 0 on success.
  int switch_to(int login, const char *target) {
    // All three ids are reset, so a call does not start from the user an earlier switch left
    // behind.
    dbc_.login_user_id = dbc_.user_id = dbc_.schema_id = login;
    // The setter gets a writable buffer, which a string literal could not give.
    std::string v = target;
    try {
      set_session_builtin_var(&dbc_, "USER", v.data(), false);
    } catch (ZPEx &e) {
      return e.number;
    }
    return 0;
  }
  template <typename F>
  void change_user(const char *name, F set) {
    Table *t = tab("SYS_USERS");
    ZPVar key = cata_str_key(name);
    CScanHold s(cscan_new(curr_mem(), kDb, t, "USER_NAME", &key, true));
    ASSERT_TRUE(s->begin() && s->next()) << name;
    Record *r = record(t);
    set(r, t);
    s->update(r);
  }

  static constexpr int kDb = 2;
  TransCtl *b_ = nullptr;
  DBC dbc_;
  DBC *saved_conn_ = nullptr;
};

TEST_F(SetUser, WhoMaySwitchToWhom) {
  struct {
    // By the cases' texts the login ids are 1 for ADM2, 2 for SYSSSO and 3 for SYSAUDITOR; 103 is
    // U103 from SetUp.
    int login;
    const char *target;
    int err;
    const char *why;
  } cases[] = {
      {1, "guest", 0, "the administrator, name folded"},
      {1, "ADM2", 0, "back to itself"},
      {103, "GUEST", 0, "a member of DB_ADMIN"},
      {4, "ADM2", 168, "an ordinary user"},
      {1, "SYSSSO", 168, "the security officer, whoever asks"},
      {2, "SYSSSO", 168, "the security officer, even itself"},
      {1, "SYSAUDITOR", 168, "the auditor"},
      {1, "U101", 913, "an administrator may not become a policy operator"},
      {1, "U102", 913, "... nor an audit operator"},
      {2, "U101", 0, "the security officer to a policy operator"},
      {2, "GUEST", 168, "the security officer to anyone else"},
      {3, "U102", 0, "the auditor to an audit operator"},
      {3, "U101", 168, "the auditor to anyone else"},
      {1, "U104", 498, "a user without a password cannot be used"},
      {1, "NOBODY", 498, "no such user"},
      {1, "DB_ADMIN", 0, "a role is an id like a user's"},
  };
  for (auto &c : cases) EXPECT_EQ(switch_to(c.login, c.target), c.err) << c.why;
  // A name of 128 bytes is refused with an error of its own, 305, not as an unknown user (498).
  EXPECT_EQ(switch_to(1, std::string(128, 'A').c_str()), 305);
}

TEST_F(SetUser, ASwitchChangesTheCurrentUserAndSchemaOnly) {
  ASSERT_EQ(switch_to(1, "guest"), 0);
  EXPECT_STREQ(dbc_.cur_user_name, "GUEST");
  EXPECT_EQ(dbc_.user_id, 4);
  EXPECT_EQ(dbc_.schema_id, 4);
  EXPECT_EQ(dbc_.login_user_id, 1) << "the login user stays";
  EXPECT_EQ(curr_thd()->user_id, 4) << "the request's copies follow";
  EXPECT_EQ(curr_thd()->schema_id, 4);
  // Refused: nothing changes.
  EXPECT_EQ(switch_to(1, "SYSSSO"), 168);
  // switch_to had set the id back to 1 before the refused attempt, so 1 here, and not the 4 of the
  // earlier switch, shows that the refusal wrote nothing.
  EXPECT_EQ(dbc_.user_id, 1);
}

TEST_F(SetUser, AccountStatesRefuseTheSwitch) {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  // Microseconds of local time: the seconds are shifted by g_sys_timez before scaling, and an hour
  // is 3,600,000,000.
  const int64_t now = ((int64_t)tv.tv_sec + g_sys_timez) * 1000000 + tv.tv_usec, hour = 3600LL * 1000000;
  struct {
    std::function<void(Record *, Table *)> set;
    int err;
  } states[] = {
      {[&](Record *r, Table *t) { set_field_i8(r, t, "UNTIL_TIME", now - hour); }, 1402},
      {[&](Record *r, Table *t) {
         set_field_i8(r, t, "UNTIL_TIME", now + hour);
         set_field_bool(r, t, "LOCKED", 1);
       },
       1403},
      {[&](Record *r, Table *t) {
         set_field_bool(r, t, "LOCKED", 0);
         set_field_bool(r, t, "EXPIRED", 1);
       },
       1404},
  };
  // The edits pile up on one GUEST row, so each entry first undoes the one before: the second
  // moves UNTIL_TIME an hour ahead before it locks, the third unlocks before it sets EXPIRED.
  for (auto &s : states) {
    change_user("GUEST", s.set);
    EXPECT_EQ(switch_to(1, "GUEST"), s.err);
  }
}

}  // namespace set_user_test
