// The user, role and grant services on a real catalog: the action table of
// the privilege check, grants with the grant option and their cascading
// revoke, role memberships and their cycles, what a rollback leaves of the
// caches, and the login refusals of the account's state and addresses.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <sys/time.h>
#include <vector>

#include "../catalog/test_cscan_fixture.h"
#include "catalog/auth_iface.h"
#include "catalog/cata_reg.h"
#include "catalog/dbreg.h"
#include "catalog/schema.h"
#include "catalog/tabdrop_iface.h"
#include "frame/sysvars.h"
#include "parser/nodes.h"
#include "security/audit.h"
#include "security/auths.h"
#include "security/users.h"

namespace auths_test {

using cscan_test::error_of;

// Every case works in this one database, and the helpers pass its number on, so a case names only
// users, objects and rights.
constexpr int kDb = 2;
// Action numbers as sys_check_auth takes them, not the bits sys_grant takes. CREATE TABLE, for
// example, is granted as the mask 128 and asked about as action 10. Mixing the two scales still
// compiles, since both are plain integers.
constexpr int kSel = 0, kIns = 1, kUpd = 2, kDel = 3, kCreate = 10, kIndex = 11, kTrigger = 23, kAlter = 26,
              kDrop = 32, kGrant = 38, kBackup = 41, kShutdown = 43;
// Object kinds for both grants and checks. The cases also write some kinds as bare numbers: 8 for
// a sequence, 6 for a column, and 0 for a right on no object, such as BACKUP.
constexpr int kTable = 5, kView = 9;

// Database 2 with its built-in users, committed; each case runs in a
// transaction of its own (b_).
class Auths : public cscan_test::CataEnv {
 protected:
  // A fatal failure in CataEnv::SetUp only returns from that function, so it has to be tested for
  // here before the catalog is used. The built-in users are committed before the case's own
  // transaction begins, so a rollback(b_) inside a case cannot take them away.
  void SetUp() override {
    CataEnv::SetUp();
    if (HasFatalFailure()) return;
    cache_remove_all_auths(kDb);
    b_ = begin();
    char cs[] = "UTF8.UTF8_GENERAL_CI";
    reg_database(kDb, "DB2", -1, cs, "DEFAULT", "", -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, false, true, true, 0,
                 0);
    // The cases address the built-in accounts by id: -1 is the system, 1 the administrator, 2
    // SYSSSO and 3 SYSAUDITOR. ADM2 is the name DropUserRefusalsAndWhatGoes expects to be refused
    // with ERR_DROP_DBO.
    init_sys_auths(kDb, "ADM2");
    commit(b_);
    b_ = begin();
  }
  // Two cases install callbacks that read their own static variables. The callbacks belong to no
  // fixture object, so without the reset they would still be called by the cases that run
  // afterwards.
  void TearDown() override {
    install_user_sessions(nullptr);
    install_user_renamed(nullptr);
    cache_remove_all_auths(kDb);
    CataEnv::TearDown();
  }
  // A user with its own schema (same id), as CREATE USER makes it.
  int user(const char *name, const char *pw = "Pass-Word-1", const char *trust = nullptr) {
    // If sys_create_user raises an error, no schema is made, so the refusal cases can call this
    // helper and leave the name free. On success the user's id doubles as the schema's id, which
    // is why the cases pass a user's id where a schema is asked for.
    int id = sys_create_user(kDb, name, nullptr, pw, 0, true, nullptr, false, 0, 0, false, false, trust, nullptr,
                             0, 0);
    create_schema(kDb, id, name, id, false);
    return id;
  }
  // The list holds the caller's pointers with const cast away, not copies of the text made here.
  // The cases pass string literals, which outlive any use of the list. An empty initializer gives
  // a null list.
  static List *names(std::initializer_list<const char *> l) {
    List *r = nullptr;
    for (const char *n : l) r = lappend(r, const_cast<char *>(n));
    return r;
  }
  // Commit hooks run inside commit(), while b_ still points to the old transaction; only
  // afterwards does b_ change. Code that keeps its own copy of b_ must therefore not use it after
  // this call.
  void next_trans() {
    commit(b_);
    b_ = begin();
  }
  // The caller supplies the schema and owner of the object, so a case can ask about an object id
  // that has no table behind it. Object 0 is used for something still to be created and for rights
  // on no object.
  bool can(int user, int obj, int schema, int owner, int kind, int action) {
    return sys_check_auth(kDb, user, obj, schema, owner, static_cast<int8_t>(kind), action);
  }
  // The address is an IPv4 number with its first part in the highest byte: 0x7F000001 is
  // 127.0.0.1. An address of 0 means a peer without one. The user id, the byte and the quota the
  // check fills in are dropped, as the cases need only the yes or no.
  bool login(const char *name, const char *pw, uint32_t ip = 0x7F000001u) {
    QuotaCtl q;
    int uid = 0;
    int8_t byte = 0;
    return sys_check_login(kDb, name, pw, ip, &uid, &byte, &q);
  }
  // The SYS_ACLS rows of a grantee: (grantor, object, kind, authority,
  // regrant, first grantor).
  struct Row {
    int grantor, obj, kind;
    int64_t auth, regrant;
    int org;
  };
  // The scan runs in the current transaction, so it also shows rows that are not committed yet;
  // GrantOptionRegrantAndCascade relies on this. A grantee without rows gives an empty vector.
  std::vector<Row> acls(int grantee) {
    std::vector<Row> out;
    ZPVar k = cata_int_key(grantee);
    CScanHold s(cscan_new(curr_mem(), kDb, tab("SYS_ACLS"), "GRANTEE_ID", &k, false));
    if (s->begin())
      while (s->next())
        out.push_back({get_field_i4(s.get(), "GRANTOR_ID"), get_field_i4(s.get(), "OBJECT_ID"),
                       get_field_i4(s.get(), "OBJECT_TYPE"), get_field_i8(s.get(), "AUTHORITY"),
                       get_field_i8(s.get(), "REGRANT"), get_field_i4(s.get(), "ORG_GRANTOR_ID")});
    return out;
  }

  // The case's open transaction. After each commit or rollback it must be replaced by a new one,
  // and after work in a second transaction it must be bound again before the case goes on.
  TransCtl *b_ = nullptr;
};

// The action table: each row is one question after the grants below.
TEST_F(Auths, ActionTable) {
  // Neither table is created: 7001 and 7002 are only ids, and each question below says which
  // schema and owner they belong to.
  const int u = user("U1"), o = user("OWNER1"), s = user("S1");
  // S1's schema holds table 7001; OWNER1's schema holds 7002.
  sys_grant(kDb, -1, 1, "U1", -s, kTable, AUTH_SELECT, false);  // SELECT ANY TABLE IN SCHEMA S1
  // CREATE has two strengths with a bit each: 128 reaches only the user's own schema, while 256,
  // given to S1 below, reaches every schema. The questions put U1 and S1 to the same action to
  // tell them apart.
  sys_grant(kDb, -1, 1, "U1", 0, kTable, 128, false);           // CREATE TABLE
  sys_grant(kDb, -1, 1, "U1", 0, kView, 512, false);            // ALTER ANY VIEW
  sys_grant(kDb, -1, 1, "U1", 0, 8, 1024, false);               // DROP ANY SEQUENCE
  // The meaning of a bit depends on the target. With object 0 the bit 512 was ALTER ANY for views
  // above; on a single table it is TRIGGER. That is why U1 may do action 23 on 7002 but not action
  // 26.
  sys_grant(kDb, o, o, "U1", 7002, kTable, 64 | 512, false);    // INDEX, TRIGGER on 7002
  sys_grant(kDb, -1, 1, "U1", 0, 0, 2048, false);               // BACKUP
  sys_grant(kDb, -1, 1, "S1", 0, kTable, 256, false);           // CREATE ANY TABLE
  next_trans();
  struct {
    int user, obj, schema, owner, kind, action;
    bool ok;
    const char *why;
  } cases[] = {
      {u, 7001, s, s, kTable, kSel, true, "SELECT ANY TABLE IN SCHEMA S1 on S1's table"},
      {u, 7002, o, o, kTable, kSel, false, "... not on another schema's table"},
      {u, 7001, s, s, kTable, kIns, false, "... nor another action"},
      {u, 0, u, 0, kTable, kCreate, true, "CREATE TABLE in its own schema"},
      {u, 0, s, 0, kTable, kCreate, false, "CREATE TABLE not in another's schema"},
      {u, 0, u, 0, kView, kCreate, false, "CREATE TABLE creates no view"},
      {s, 0, o, 0, kTable, kCreate, true, "CREATE ANY TABLE in another's schema"},
      {o, 0, o, 0, kTable, kCreate, false, "owning the schema is not the right to create"},
      {u, 9000, s, s, kView, kAlter, true, "ALTER ANY VIEW"},
      {u, 9000, s, s, kTable, kAlter, false, "ALTER ANY VIEW alters no table"},
      {u, 8000, s, s, 8, kDrop, true, "DROP ANY SEQUENCE"},
      {u, 8000, s, s, 8, kAlter, false, "DROP ANY alters nothing"},
      {u, 7002, o, o, kTable, kIndex, true, "INDEX on the table"},
      {u, 7002, o, o, kTable, 13, true, "INDEX covers actions 11 to 13"},
      {u, 7002, o, o, kTable, kTrigger, true, "TRIGGER on the table"},
      {u, 7002, o, o, kTable, kAlter, false, "TRIGGER is not ALTER"},
      {u, 7002, o, o, kTable, kGrant, false, "grant needs the owner or the administrator"},
      {o, 7002, o, o, kTable, kGrant, true, "the owner grants"},
      {1, 7002, o, o, kTable, kGrant, true, "the administrator grants"},
      {u, 0, 0, 0, 0, kBackup, true, "BACKUP"},
      {s, 0, 0, 0, 0, kBackup, false, "no BACKUP"},
      {u, 0, 0, 0, 0, kShutdown, false, "shutdown needs the administrator mask"},
      {1, 0, 0, 0, 0, kShutdown, true, "the administrator shuts down"},
      {1, 0, 0, 0, 0, 99, false, "an unknown action"},
      {-1, 0, 0, 0, 0, 99, true, "the system"},
      {1, 7001, s, s, kTable, kDel, true, "DB_ADMIN's grant covers every kind"},
      {2, 7001, s, s, kTable, kSel, false, "SYSSSO reads no data"},
      {2, 0, 0, 0, 0, 47, true, "SYSSSO's own privilege"},
      {3, 0, 0, 0, 0, 50, true, "SYSAUDITOR's own privilege"},
      {3, 0, 0, 0, 0, 47, false, "SYSAUDITOR is no security officer"},
  };
  for (auto &c : cases) EXPECT_EQ(can(c.user, c.obj, c.schema, c.owner, c.kind, c.action), c.ok) << c.why;
}

// Grant option, regrant and cascade, with the rows they leave.
TEST_F(Auths, GrantOptionRegrantAndCascade) {
  const int o = user("OWNER1"), u1 = user("U1"), u2 = user("U2");
  constexpr int kT = 7100;
  // The second argument is the first grantor of the chain and the third is the user granting now.
  // The owner starts the chain, so both are o. The last argument gives the grant option.
  sys_grant(kDb, o, o, "U1", kT, kTable, AUTH_SELECT, true);
  sys_grant(kDb, o, o, "U1", kT, kTable, AUTH_UPDATE, false);
  auto r1 = acls(u1);
  ASSERT_EQ(r1.size(), 1u) << "a second grant of the same grantor widens the row";
  EXPECT_EQ(r1[0].auth, AUTH_SELECT | AUTH_UPDATE);
  // The option is kept per bit. The second grant came without it, so it added UPDATE to the
  // authority but neither added UPDATE to the regrant mask nor took SELECT out of it.
  EXPECT_EQ(r1[0].regrant, AUTH_SELECT);
  // U1 passes SELECT on as the handler does: per first grantor.
  auto entries = sys_get_regrant_auth(kDb, u1, kT, kTable);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].org_grantor, o);
  EXPECT_EQ(entries[0].mask, AUTH_SELECT);
  EXPECT_EQ(get_regrant_mask(kDb, u1, kT, kTable), AUTH_SELECT);
  // The first grantor is handed on unchanged while the grantor becomes U1. U2's row therefore
  // shows both who gave the right directly and where it started.
  sys_grant(kDb, entries[0].org_grantor, u1, "U2", kT, kTable, AUTH_SELECT, false);
  auto r2 = acls(u2);
  ASSERT_EQ(r2.size(), 1u);
  EXPECT_EQ(r2[0].grantor, u1);
  EXPECT_EQ(r2[0].org, o);
  // U2 got SELECT without the option, so it holds the right but has nothing to pass on.
  EXPECT_EQ(get_regrant_mask(kDb, u2, kT, kTable), 0u);
  EXPECT_TRUE(can(u2, kT, o, o, kTable, kSel)) << "the changing transaction sees its grants";
  // The chain is now OWNER1 to U1 to U2. A grant by U2 to either of the other two would close a
  // circle, which is what the two ERR_CIRCLE_GRANT rows ask for.
  struct {
    std::function<void()> f;
    int err;
    const char *why;
  } errors[] = {
      {[&] { sys_grant(kDb, o, u1, "U1", kT, kTable, AUTH_SELECT, false); }, ERR_SELF_GRANT, "to oneself"},
      {[&] { sys_grant(kDb, o, u1, "NOBODY", kT, kTable, AUTH_SELECT, false); }, ERR_USER_NO_EXIST, "unknown"},
      {[&] { sys_grant(kDb, o, u1, "U2", kT, kTable, AUTH_SELECT, true); }, ERR_MORE_REGRANT, "option passed on"},
      {[&] { sys_grant(kDb, o, u2, "OWNER1", kT, kTable, AUTH_SELECT, false); }, ERR_CIRCLE_GRANT, "back to the owner"},
      {[&] { sys_grant(kDb, o, u2, "U1", kT, kTable, AUTH_SELECT, false); }, ERR_CIRCLE_GRANT, "back to its grantor"},
      {[&] { sys_revoke(kDb, o, "NOBODY", kT, o, o, kTable, 1, false); }, ERR_USER_NO_EXIST, "revoke unknown"},
  };
  // All refusals run in the transaction that also holds the good grants. The commit and the check
  // after it show that the refused calls did not disturb those grants.
  for (auto &e : errors) EXPECT_EQ(error_of(e.f).number, e.err) << e.why;
  next_trans();
  EXPECT_TRUE(can(u2, kT, o, o, kTable, kSel));

  // Without cascade the grants U1 made stay; taking the option away leaves
  // U1's own SELECT.
  sys_revoke_regrant(kDb, o, "U1", kT, kTable, AUTH_SELECT);
  EXPECT_EQ(get_regrant_mask(kDb, u1, kT, kTable), 0u);
  EXPECT_TRUE(can(u1, kT, o, o, kTable, kSel));
  // The rollback also restores the starting point for the cascade below: U1 must hold its option
  // and U2 its passed-on grant again.
  rollback(b_);
  b_ = begin();
  EXPECT_EQ(get_regrant_mask(kDb, u1, kT, kTable), AUTH_SELECT) << "rolled back";

  // A revoker that is neither owner nor administrator takes only its own
  // grants: U2 revoking from U1 changes nothing.
  sys_revoke(kDb, u2, "U1", kT, o, o, kTable, AUTH_SELECT, false);
  EXPECT_TRUE(can(u1, kT, o, o, kTable, kSel));
  // With cascade the revoke follows the chain. U1's row loses SELECT but keeps UPDATE and so
  // stays; U2's row held SELECT alone, so it is left with no bits and is deleted.
  sys_revoke(kDb, o, "U1", kT, o, o, kTable, AUTH_SELECT, true);
  EXPECT_FALSE(can(u1, kT, o, o, kTable, kSel));
  EXPECT_TRUE(can(u1, kT, o, o, kTable, kUpd)) << "UPDATE stays";
  EXPECT_FALSE(can(u2, kT, o, o, kTable, kSel)) << "cascade reaches what U1 passed on";
  EXPECT_TRUE(acls(u2).empty()) << "a row left without bits goes";
  next_trans();
  // The same question as before the commit. The first answer came from the changing transaction's
  // own view, this one from the committed state.
  EXPECT_FALSE(can(u2, kT, o, o, kTable, kSel));
}

// The counterpart to the cascade above: the administrator takes SELECT from U1 with the cascade
// flag off. U2's row names U1 as its grantor and still has to survive the commit.
TEST_F(Auths, RevokeWithoutCascadeKeepsWhatWasPassedOn) {
  const int o = user("OWNER1");
  user("U1");
  const int u2 = user("U2");
  constexpr int kT = 7200;
  sys_grant(kDb, o, o, "U1", kT, kTable, AUTH_SELECT, true);
  sys_grant(kDb, o, user_id_fn(kDb, "U1"), "U2", kT, kTable, AUTH_SELECT, false);
  sys_revoke(kDb, 1, "U1", kT, o, o, kTable, AUTH_SELECT, false);
  next_trans();
  EXPECT_TRUE(can(u2, kT, o, o, kTable, kSel));
}

// Memberships: through roles of roles, and the refusals, each checked
// before any row is written.
TEST_F(Auths, MembershipsAndCycles) {
  const int u = user("U1");
  user("U2");
  sys_cre_role(kDb, "R1", nullptr);
  // The second argument lists the first members, so U1 is in R2 from the start. Adding R2 to R1
  // next makes the two-step path that the DELETE check needs.
  sys_cre_role(kDb, "R2", names({"U1"}));
  sys_add_user_to_role(kDb, "R1", names({"R2"}));
  // The lookup uses lower case on purpose: role names are found whatever their case. Created roles
  // and users get ids from 101 up, clear of the low ids of the built-in users.
  const int r1 = get_role_id(kDb, "r1");
  EXPECT_GE(r1, 101);
  sys_grant(kDb, -1, 1, "R1", 7300, kTable, AUTH_DELETE, false);
  EXPECT_TRUE(can(u, 7300, 1, 1, kTable, kDel)) << "U1 -> R2 -> R1";
  struct {
    std::function<void()> f;
    int err;
    const char *why;
  } errors[] = {
      {[&] { sys_add_user_to_role(kDb, "R2", names({"R1"})); }, ROLE_REL_CYCLE, "R1 holds R2 already"},
      {[&] { sys_add_user_to_role(kDb, "R1", names({"R1"})); }, ROLE_REL_CYCLE, "a role in itself"},
      {[&] { sys_add_user_to_role(kDb, "R2", names({"U2", "U1"})); }, ERR_IS_MEMBER, "U1 is a member"},
      {[&] { sys_add_user_to_role(kDb, "NOROLE", names({"U2"})); }, ERR_ROLE_NO_EXIST, "unknown role"},
      {[&] { sys_add_user_to_role(kDb, "U1", names({"U2"})); }, ERR_ROLE_NO_EXIST, "a user is no role"},
      {[&] { sys_add_user_to_role(kDb, "R1", names({"NOBODY"})); }, ERR_USER_NO_EXIST, "unknown user"},
      {[&] { sys_drop_user_from_role(kDb, "R1", names({"U2"})); }, ERR_NO_MEMBER, "not a member"},
      {[&] { sys_cre_role(kDb, "R1", nullptr); }, ROLE_EXIST, "role name taken"},
      {[&] { sys_cre_role(kDb, "U1", nullptr); }, ERR_USER_EXIST, "user name taken"},
      {[&] { sys_drop_role(kDb, "DB_ADMIN"); }, DROP_SYS_ROLE, "built-in role"},
      {[&] { sys_drop_role(kDb, "U1"); }, ERR_ROLE_NO_EXIST, "a user is no role"},
  };
  for (auto &e : errors) EXPECT_EQ(error_of(e.f).number, e.err) << e.why;
  // U2 stands before U1 in the refused list. A service that wrote each row as it walked the list
  // would have added U2 before failing on U1, so this tells checking first from checking along the
  // way.
  EXPECT_FALSE(is_role_member(kDb, user_id_fn(kDb, "U2"), get_role_id(kDb, "R2"))) << "U2 was not added before U1's 164";
  next_trans();
  EXPECT_TRUE(is_role_member(kDb, u, r1));
  // Only the link from U1 to R2 is cut. R2 is still in R1, so U1 loses the DELETE right because
  // the path is broken, not because the grant is gone.
  sys_drop_user_from_role(kDb, "R2", names({"U1"}));
  EXPECT_FALSE(can(u, 7300, 1, 1, kTable, kDel));
  next_trans();
  EXPECT_FALSE(is_role_member(kDb, u, r1));
  // Dropping a role takes its grants and memberships with it.
  sys_drop_role(kDb, "R1");
  next_trans();
  EXPECT_EQ(get_role_id(kDb, "R1"), 0);
  EXPECT_TRUE(acls(r1).empty());
  // The scan has no key and looks at every membership row. R2 was still a member of R1 when R1 was
  // dropped, so a drop that forgot memberships would leave a row with R1's id here.
  CScanHold s(cscan_new(curr_mem(), kDb, tab("SYS_ROLE_MEMBERS"), nullptr, nullptr, false));
  if (s->begin()) {
    while (s->next()) {
      EXPECT_NE(get_field_i4(s.get(), "ROLE_ID"), r1);
    }
  }
}

// What a transaction changes reaches the caches at its commit only.
TEST_F(Auths, RollbackLeavesTheCachesAsTheyWere) {
  const int u = user("U1");
  next_trans();
  ASSERT_TRUE(login("U1", "Pass-Word-1"));
  ASSERT_FALSE(can(u, 7400, 1, 1, kTable, kSel));
  sys_grant(kDb, -1, 1, "U1", 7400, kTable, AUTH_SELECT, false);
  sys_cre_role(kDb, "R9", names({"U1"}));
  // One call sets a new password and locks the account. After the rollback a login with the old
  // password succeeds only if neither change survived, so a single login checks both.
  sys_alter_user(kDb, "U1", nullptr, nullptr, "Pass-Word-2", 0, 0, 0, 1, false, nullptr, nullptr);
  const int u2 = user("U2");
  EXPECT_TRUE(can(u, 7400, 1, 1, kTable, kSel));
  EXPECT_GT(get_role_id(kDb, "R9"), 0);
  rollback(b_);
  b_ = begin();
  EXPECT_FALSE(can(u, 7400, 1, 1, kTable, kSel));
  EXPECT_EQ(get_role_id(kDb, "R9"), 0);
  EXPECT_EQ(get_user_id(kDb, "U2"), 0);
  EXPECT_TRUE(login("U1", "Pass-Word-1")) << "neither the new password nor the lock took";
  // The same work committed is seen at once.
  sys_grant(kDb, -1, 1, "U1", 7400, kTable, AUTH_SELECT, false);
  sys_alter_user(kDb, "U1", nullptr, nullptr, "Pass-Word-2", 0, 0, 0, 0, false, nullptr, nullptr);
  next_trans();
  EXPECT_TRUE(can(u, 7400, 1, 1, kTable, kSel));
  EXPECT_TRUE(login("U1", "Pass-Word-2"));
  EXPECT_FALSE(login("U1", "Pass-Word-1"));
  (void)u2;
}

// A commit's hooks run while other transactions still see its transaction
// active: a check another transaction makes then may read the old rows. That
// answer must not outlive the commit: once the commit has returned (and so
// before any client has its acknowledgement) every check reads the new rows.
struct InFlightCheck {
  // Both transactions are open at once: the writer is the one being committed, and the reader is a
  // second one through which the check is made.
  TransCtl *reader, *writer;
  std::function<void()> check;
  // The hook takes a plain function and an untyped argument, so the state travels through the
  // pointer. The object must live until the commit has run. The writer is bound again at the end
  // because the rest of its commit runs after this hook.
  static void run(void *arg, bool) {
    auto *c = static_cast<InFlightCheck *>(arg);
    bind_trans(c->reader);
    c->check();
    bind_trans(c->writer);
  }
};

// Each round asks three times: during the commit, where the old answer is expected, then from a
// new transaction and from the reader, where the new one is. For R1 the answers are yes, no, no;
// for G1 they are no, yes, yes.
TEST_F(Auths, AChangeHoldsForEveryCheckOnceItsCommitReturns) {
  // R1 loses SELECT (its row keeps INSERT); G1 gains it.
  struct Case {
    const char *user;
    uint32_t before;
    bool grant;
  } cases[] = {{"R1", AUTH_INSERT | AUTH_SELECT, false}, {"G1", AUTH_INSERT, true}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.user);
    const int u = user(k.user);
    sys_grant(kDb, -1, 1, k.user, 7400, kTable, k.before, false);
    next_trans();
    ASSERT_EQ(can(u, 7400, 1, 1, kTable, kSel), !k.grant);
    TransCtl *reader = begin();
    bind_trans(b_);
    // Starts as the value the check during the commit must not give. If the hook never ran, the
    // answer would still be k.grant and the comparison with !k.grant would fail instead of passing
    // unnoticed.
    bool answer = k.grant;
    InFlightCheck c{reader, b_, [&] { answer = can(u, 7400, 1, 1, kTable, kSel); }};
    // Registered before the change's own hook, so it runs after it.
    on_trans_commit(InFlightCheck::run, &c);
    if (k.grant)
      sys_grant(kDb, -1, 1, k.user, 7400, kTable, AUTH_SELECT, false);
    else
      sys_revoke(kDb, -1, k.user, 7400, 1, 1, kTable, AUTH_SELECT, false);
    next_trans();
    EXPECT_EQ(answer, !k.grant) << "the check during the commit did not read the old rows";
    EXPECT_EQ(can(u, 7400, 1, 1, kTable, kSel), k.grant) << "a check after the commit read the old rows";
    bind_trans(reader);
    // The reader began before the change was committed and already got the old answer once. It
    // must now see the new rows as well, so the old answer may not stick to it.
    EXPECT_EQ(can(u, 7400, 1, 1, kTable, kSel), k.grant);
    commit(reader);
    bind_trans(b_);
  }
  // The same for the user cache: an account locked while a login reads the
  // old row refuses the next login.
  user("L1");
  next_trans();
  TransCtl *reader = begin();
  bind_trans(b_);
  bool let_in = false;
  InFlightCheck c{reader, b_, [&] { let_in = login("L1", "Pass-Word-1"); }};
  on_trans_commit(InFlightCheck::run, &c);
  sys_alter_user(kDb, "L1", nullptr, nullptr, nullptr, 0, 0, 0, 1, false, nullptr, nullptr);
  next_trans();
  EXPECT_TRUE(let_in) << "the login during the commit did not read the old row";
  EXPECT_FALSE(login("L1", "Pass-Word-1")) << "a login after the commit read the unlocked account";
  commit(reader);
  bind_trans(b_);
}

// The audit definitions too: an audit created while a look-up reads the old
// rows applies to the next statement.
TEST_F(Auths, AnAuditHoldsForTheNextLookUpOnceItsCommitReturns) {
  // Audit actions have their own numbers, so this is not kSel. The definition takes a mask, hence
  // the shift by this number below, while the look-up takes the number itself.
  constexpr int kSelectAction = 19;
  ASSERT_EQ(find_audit_def(kDb, 7, 7400, kSelectAction), 0);
  TransCtl *reader = begin();
  bind_trans(b_);
  // Neither 0 nor a real mode, so a hook that did not run cannot be mistaken for a look-up that
  // found no audit.
  int in_flight = -1;
  InFlightCheck c{reader, b_, [&] { in_flight = find_audit_def(kDb, 7, 7400, kSelectAction); }};
  on_trans_commit(InFlightCheck::run, &c);
  create_audit(kDb, 0, 7400, 1u << kSelectAction, AUDIT_MODE_OK);
  next_trans();
  EXPECT_EQ(in_flight, 0) << "the look-up during the commit did not read the old rows";
  EXPECT_EQ(find_audit_def(kDb, 7, 7400, kSelectAction), AUDIT_MODE_OK) << "a look-up after the commit read the old rows";
  commit(reader);
  bind_trans(b_);
}

// The rows share one transaction and build on each other's failure: U3 can be tried again and
// again only because each attempt leaves the name free, and U1 must keep its password for the
// ERR_SAME_PASS row.
TEST_F(Auths, CreateAndAlterUserRefusals) {
  const int u = user("U1");
  EXPECT_GE(u, 101);
  const std::string long_pw(128, 'x');
  struct {
    std::function<void()> f;
    int err;
    const char *why;
  } errors[] = {
      {[&] { user("U1"); }, ERR_USER_EXIST, "name taken"},
      {[&] { user("u1"); }, ERR_USER_EXIST, "names compare without case"},
      {[&] { user("DB_ADMIN"); }, ERR_USER_EXIST, "a role's name"},
      {[&] { user("SYSSSO"); }, ERR_USER_EXIST, "SYSSSO"},
      {[&] { create_schema(kDb, 9100, "SC9", 1, false), user("SC9"); }, UNAME_EQU_SCHEMA, "a schema's name"},
      {[&] { user("U3", long_pw.c_str()); }, ERR_PASS_LENGTH_EXCEED, "128 characters"},
      {[&] { user("U3", "Pass-Word-1", "10.0.0.1,abc"); }, 1039, "trust text"},
      {[&] { user("U3", "abc"); }, ERR_PASS_COMPLEXITY, "below min_pass_len"},
      {[&] { user("U3", "Pass_u3_Word"); }, ERR_PASS_USERNAME_CHECK, "the user's name inside"},
      {[&] { sys_alter_user(kDb, "U1", nullptr, nullptr, "ab", 0, 0, 0, 0, false, nullptr, nullptr); },
       ERR_PASS_COMPLEXITY, "ALTER USER applies the rules too"},
      {[&] { sys_alter_user(kDb, "U1", "U7", nullptr, "Pass-U7-Word", 0, 0, 0, 0, false, nullptr, nullptr); },
       ERR_PASS_USERNAME_CHECK, "against the name the user will have"},
      {[&] {
         sys_create_user(kDb, "U3", nullptr, "0123456789abcdef", 0, true, nullptr, true, 0, 0, false, false, nullptr,
                         nullptr, 0, 0);
       },
       ERR_NO_SUPPORT, "a digest instead of a password"},
      {[&] {
         // The password here is a good one, so the unknown name in the role list is what gets
         // refused.
         sys_create_user(kDb, "U3", nullptr, "Pass-Word-1", 0, true, names({"NOROLE"}), false, 0, 0, false, false,
                         nullptr, nullptr, 0, 0);
       },
       ERR_ROLE_NO_EXIST, "unknown role"},
      {[&] { sys_alter_user(kDb, "U1", nullptr, nullptr, "Pass-Word-1", 0, 0, 0, 0, false, nullptr, nullptr); },
       ERR_SAME_PASS, "the stored password again"},
      {[&] { sys_alter_user(kDb, "NOBODY", nullptr, nullptr, "x", 0, 0, 0, 0, false, nullptr, nullptr); },
       ERR_USER_NO_EXIST, "unknown user"},
      {[&] { sys_alter_user(kDb, "DB_ADMIN", nullptr, nullptr, "x", 0, 0, 0, 0, false, nullptr, nullptr); },
       ERR_USER_NO_EXIST, "a role"},
      {[&] { sys_alter_user(kDb, "SYSSSO", nullptr, nullptr, nullptr, 0, 0, 0, 1, false, nullptr, nullptr); }, 1203,
       "locking a built-in user"},
      {[&] { sys_alter_user(kDb, "SYSSSO", "SSO2", nullptr, nullptr, 0, 0, 0, 0, false, nullptr, nullptr); }, 1203,
       "renaming a built-in user"},
      {[&] { sys_alter_user(kDb, "U1", "SYSSSO", nullptr, nullptr, 0, 0, 0, 0, false, nullptr, nullptr); },
       ERR_USER_EXIST, "renaming onto a user"},
  };
  for (auto &e : errors) EXPECT_EQ(error_of(e.f).number, e.err) << e.why;
  // The row keeps a verifier, never the password.
  ZPVar k = cata_int_key(u);
  CScanHold s(cscan_new(curr_mem(), kDb, tab("SYS_USERS"), "USER_ID", &k, false));
  ASSERT_TRUE(s->begin() && s->next());
  ASSERT_EQ(get_field_len(s.get(), "PASSWORD"), PWD_VERIFIER_LEN);
  EXPECT_TRUE(pwd_check_verifier("Pass-Word-1", static_cast<const uint8_t *>(get_field_bin(s.get(), "PASSWORD")),
                                 PWD_VERIFIER_LEN));
  EXPECT_EQ(get_field_i4(s.get(), "PRIORITY"), 3);
  // The times are in microseconds, and 86400000000 of them make a day. The result is 36500 days,
  // or 100 years of 365 days, for a user created without asking for a period.
  const int64_t days = (get_field_i8(s.get(), "UNTIL_TIME") - get_field_i8(s.get(), "START_TIME")) / 86400000000LL;
  EXPECT_EQ(days, 36500);
}

// Login refusals of the account's state and of its trusted addresses.
TEST_F(Auths, LoginRefusals) {
  user("T1", "Pass-Word-1", "10.0.0.1");
  user("T2", "Pass-Word-1", "10.0.0.1-10.0.0.9,127.0.0.1");
  user("T3", "Pass-Word-1", "any");
  user("T4", "Pass-Word-1");
  next_trans();
  struct {
    const char *user;
    uint32_t ip;
    bool ok;
    const char *why;
  } cases[] = {
      {"T1", 0x7F000001u, false, "127.0.0.1 is not 10.0.0.1"},
      {"T1", 0x0A000001u, true, "10.0.0.1"},
      {"T1", 0, false, "a peer without an IPv4 address"},
      {"T2", 0x0A000009u, true, "the end of the range"},
      {"T2", 0x0A00000Au, false, "past the range"},
      {"T2", 0x7F000001u, true, "the second item"},
      {"T3", 0, true, "ANY admits every peer"},
      {"T4", 0x01020304u, true, "no rule admits every peer"},
  };
  for (auto &c : cases) EXPECT_EQ(login(c.user, "Pass-Word-1", c.ip), c.ok) << c.why;
  // The account's state: each refuses, clearing it admits again.
  struct {
    const char *what;
    int lock;
    bool expire;
    const char *pw;
  } states[] = {{"locked", 1, false, nullptr}, {"expired", 0, true, nullptr}};
  for (auto &s : states) {
    sys_alter_user(kDb, "T4", nullptr, nullptr, nullptr, 0, 0, 0, s.lock, s.expire, nullptr, nullptr);
    next_trans();
    EXPECT_FALSE(login("T4", "Pass-Word-1")) << s.what;
  }
  sys_alter_user(kDb, "T4", nullptr, nullptr, "Pass-Word-9", 0, 0, 0, -1, false, nullptr, nullptr);
  next_trans();
  EXPECT_TRUE(login("T4", "Pass-Word-9")) << "unlocked, and a new password ends the expired state";
  sys_alter_user(kDb, "T4", nullptr, nullptr, nullptr, 0, 0, 0, 0, false, "10.0.0.1", nullptr);
  next_trans();
  EXPECT_FALSE(login("T4", "Pass-Word-9")) << "a changed rule applies after the commit";
}

// A rename reaches the open sessions when it commits, not before and not
// after a rollback; the new name logs in, the old one no more.
TEST_F(Auths, RenameReachesOpenSessionsAtCommit) {
  const int u = user("U1");
  next_trans();
  // Static because the callback is a lambda without captures and can reach only variables of
  // static storage. It is cleared since it would keep its entries if the case ran twice in one
  // process.
  static std::vector<std::string> told;
  told.clear();
  install_user_renamed([](int db, int id, const char *name) {
    told.push_back(std::to_string(db) + ":" + std::to_string(id) + ":" + name);
  });
  sys_alter_user(kDb, "U1", "U1B", nullptr, nullptr, 0, 0, 0, 0, false, nullptr, nullptr);
  EXPECT_TRUE(told.empty());
  rollback(b_);
  b_ = begin();
  EXPECT_TRUE(told.empty());
  EXPECT_TRUE(login("U1", "Pass-Word-1"));
  sys_alter_user(kDb, "U1", "U1B", nullptr, nullptr, 0, 0, 0, 0, false, nullptr, nullptr);
  next_trans();
  // Exactly one entry is expected, such as 2:101:U1B for user id 101. A notice left over from the
  // rolled-back rename would show up as a second one.
  EXPECT_EQ(told, std::vector<std::string>{"2:" + std::to_string(u) + ":U1B"});
  EXPECT_TRUE(login("U1B", "Pass-Word-1"));
  EXPECT_FALSE(login("U1", "Pass-Word-1"));
}

TEST(TrustText, ParsesTheFormatTheHandlersAccept) {
  struct {
    const char *text;
    bool ok;
    int ranges;
  } cases[] = {
      {"", true, 0},
      {"any", true, 0},
      {"10.0.0.1", true, 1},
      {"10.0.0.1,", true, 1},
      {"10.0.1.200-10.0.2.1", true, 1},
      {"10.0.0.1-10.0.0.9,192.168.1.5", true, 2},
      {"1.1.1.1,2.2.2.2,3.3.3.3,4.4.4.4", true, 4},
      {"10.0.0.9-10.0.0.1", false, 0},
      {"10.0.0.256", false, 0},
      {"10.0.0.1,abc", false, 0},
      {"255.255.255.255", false, 0},
      {"10.0.0", false, 0},
      {"1.1.1.1,2.2.2.2,3.3.3.3,4.4.4.4,5.5.5.5", false, 0},
  };
  for (auto &c : cases) {
    UserTrust r;
    EXPECT_EQ(parse_trust_ip(c.text, &r), c.ok) << c.text;
    // The count is looked at only after a successful parse; the case says nothing about what a
    // refused text leaves in the result.
    if (c.ok) {
      EXPECT_EQ(r.count, c.ranges) << c.text;
    }
  }
}

// DROP USER: the refusals before any change, then nothing of the user stays.
TEST_F(Auths, DropUserRefusalsAndWhatGoes) {
  const int u = user("U1"), u2 = user("U2");
  sys_cre_role(kDb, "R1", names({"U1"}));
  sys_grant(kDb, -1, 1, "U1", 7500, kTable, AUTH_SELECT, true);
  sys_grant(kDb, 1, u, "U2", 7500, kTable, AUTH_SELECT, false);
  next_trans();
  static int open_sessions_of = 0;
  // Makes the callback report one open session for U1, which is what brings ERR_SESS_1019. Setting
  // it to 0 later ends that session as far as the service can tell, so the same drop then goes
  // through.
  open_sessions_of = u;
  install_user_sessions([](int, int id) { return id == open_sessions_of ? 1 : 0; });
  struct {
    const char *name;
    int err;
  } errors[] = {{"ADM2", ERR_DROP_DBO},   {"SYSSSO", DROP_SSO},        {"SYSAUDITOR", DROP_ADUTOR},
                {"GUEST", DROP_SYS_USER}, {"NOBODY", ERR_USER_NO_EXIST}, {"R1", ERR_USER_NO_EXIST},
                {"U1", ERR_SESS_1019}};
  for (auto &e : errors) EXPECT_EQ(error_of([&] { sys_drop_user(kDb, e.name, false, 0); }).number, e.err) << e.name;
  open_sessions_of = 0;
  sys_drop_user(kDb, "U1", false, 0);
  next_trans();
  EXPECT_EQ(get_user_id(kDb, "U1"), 0);
  EXPECT_FALSE(load_schema(kDb, "U1", 0));
  EXPECT_TRUE(acls(u).empty());
  // U1 made this grant as a link in the administrator's chain. Revoking from U1 without cascade
  // would have kept it, but dropping the grantor removes it.
  EXPECT_TRUE(acls(u2).empty()) << "the grant U1 made went with it";
  EXPECT_FALSE(is_role_member(kDb, u, get_role_id(kDb, "R1")));
}

// remove_acls takes the object's grants and its columns' grants.
TEST_F(Auths, RemoveAclsTakesColumnGrants) {
  const int u = user("U1");
  sys_grant(kDb, 1, 1, "U1", 7600, kTable, AUTH_SELECT, false);
  // A column's id is its table's id times 1024 plus the column's number, so this one is 7782401.
  // Table 7600 covers 7782400 to 7783423, and the next grant, on 7783424, lies just past that
  // range to catch a bound that is off by one.
  sys_grant(kDb, 1, 1, "U1", 7600 * 1024 + 1, 6, AUTH_UPDATE, false);
  sys_grant(kDb, 1, 1, "U1", 7601 * 1024, 6, AUTH_UPDATE, false);  // another table's column
  sys_grant(kDb, 1, 1, "U1", 7601, kTable, AUTH_SELECT, false);
  next_trans();
  // Proves that the column grant works before it is removed; otherwise the refusal checked later
  // could pass without remove_acls having done anything.
  ASSERT_TRUE(can(u, 7600 * 1024 + 1, 0, 0, 6, kUpd));
  remove_acls(kDb, 7600, kTable);
  next_trans();
  EXPECT_FALSE(can(u, 7600, 1, 1, kTable, kSel));
  EXPECT_FALSE(can(u, 7600 * 1024 + 1, 0, 0, 6, kUpd));
  EXPECT_TRUE(can(u, 7601 * 1024, 0, 0, 6, kUpd));
  EXPECT_TRUE(can(u, 7601, 1, 1, kTable, kSel));
}

}  // namespace auths_test
