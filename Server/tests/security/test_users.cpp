// Catalog users: password verifiers against reference PBKDF2 values, the
// administrator's first password, the built-in users, roles and grants of a
// database, the login checks over SYS_USERS and the privilege rules.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sys/time.h>
#include <string>
#include <sys/stat.h>

#include "../catalog/test_cscan_fixture.h"
#include "catalog/auth_iface.h"
#include "catalog/cata_reg.h"
#include "catalog/dbreg.h"
#include "catalog/schema.h"
#include "crypto/crypto.h"
#include "frame/sysvars.h"
#include "security/auths.h"
#include "security/pwd_verifier.h"
#include "security/users.h"

namespace users_test {

// Writes the high nibble first and two lower-case digits for each byte, the form in which the
// reference digests are given: byte 0x25 becomes "25".
std::string to_hex(const uint8_t *b, int n) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < n; i++) {
    s += d[b[i] >> 4];
    s += d[b[i] & 15];
  }
  return s;
}

// Binary mode keeps the bytes as they stand in the file. A path that cannot be opened gives an
// empty string, not an error.
std::string read_text(const std::string &p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Restores pwd_hash_rounds and ZEPT_INIT_PASSWORD.
class RoundsGuard {
 public:
  RoundsGuard() : saved_(pwd_hash_rounds) {}
  // Runs also when a failed ASSERT returns early from the test, so the next test does not inherit
  // this one's count. The variable is removed, not set back to an earlier value.
  ~RoundsGuard() {
    pwd_hash_rounds = saved_;
    unsetenv("ZEPT_INIT_PASSWORD");
  }

 private:
  int saved_;
};

// Reference digests from Python's hashlib.pbkdf2_hmac("sha256", ...).
TEST(PwdVerifier, DigestsMatchReferenceValues) {
  // Three salts that differ in kind: rising bytes, one repeated byte and all zero. The zero salt
  // goes with an empty password and a single round, the smallest input of the table.
  uint8_t seq[16], a5[16], zero[16] = {};
  for (int i = 0; i < 16; i++) seq[i] = (uint8_t)i;
  std::memset(a5, 0xa5, 16);
  struct {
    const char *pw;
    const uint8_t *salt;
    int rounds;
    const char *hex;
  } cases[] = {
      {"password", seq, 1000, "25ee79dea18aa8792af1b0748a0dcc4394acb5ed327999918bb1d473a3f90dac"},
      {"Zept#Init-Pass", a5, 4096, "354a5ce3d7ee5784c031bd6bdbed01c2860db7e9f91b96e460456b45de84d0b0"},
      {"", zero, 1, "c8c2ef93624f53f746ad5664441f9e04f1dde6c84f8f0a06689d9f4ef61ec1bd"},
  };
  for (auto &c : cases) {
    uint8_t d[PWD_DIGEST_LEN];
    pwd_derive(c.pw, c.salt, 16, c.rounds, d);
    EXPECT_EQ(to_hex(d, PWD_DIGEST_LEN), c.hex) << c.pw;
  }
}

TEST(PwdVerifier, LayoutRoundsSaltAndOwnCount) {
  RoundsGuard g;
  pwd_hash_rounds = 20000;
  uint8_t v1[PWD_VERIFIER_LEN], v2[PWD_VERIFIER_LEN];
  pwd_make_verifier("Secret-1", v1);
  pwd_make_verifier("Secret-1", v2);
  // 20000 is 0x4E20, so byte 0 must be 0x20 and byte 1 0x4E: 32 + 78 * 256 = 20000. The salt
  // follows at offset 4 and the digest at offset 20.
  EXPECT_EQ(v1[0] | v1[1] << 8 | v1[2] << 16 | v1[3] << 24, 20000) << "count is u32 little-endian";
  EXPECT_NE(std::memcmp(v1 + 4, v2 + 4, PWD_SALT_LEN), 0) << "each verifier has its own salt";
  // The digest is PBKDF2 of the password under the stored salt and count.
  uint8_t d[PWD_DIGEST_LEN];
  // Deriving the digest again from the stored parts pins the layout itself; a check by
  // pwd_check_verifier alone would also pass if writer and reader both moved a field.
  pwd_derive("Secret-1", v1 + 4, PWD_SALT_LEN, 20000, d);
  EXPECT_EQ(std::memcmp(d, v1 + 20, PWD_DIGEST_LEN), 0);
  EXPECT_TRUE(pwd_check_verifier("Secret-1", v1, PWD_VERIFIER_LEN));
  EXPECT_FALSE(pwd_check_verifier("Secret-2", v1, PWD_VERIFIER_LEN));
  // The password and the bytes are right here; the length that is one short must be enough to
  // refuse.
  EXPECT_FALSE(pwd_check_verifier("Secret-1", v1, PWD_VERIFIER_LEN - 1));
  // A later change of the parameter does not touch older verifiers.
  pwd_hash_rounds = 4096;
  // The check has to take 20000 from the verifier's first four bytes. If it used the parameter,
  // now 4096, the digest would differ and the right password would fail.
  EXPECT_TRUE(pwd_check_verifier("Secret-1", v1, PWD_VERIFIER_LEN));
  uint8_t bad[PWD_VERIFIER_LEN];
  std::memcpy(bad, v1, sizeof bad);
  bad[0] = bad[1] = bad[2] = bad[3] = 0;
  EXPECT_FALSE(pwd_check_verifier("Secret-1", bad, PWD_VERIFIER_LEN)) << "a zero count matches nothing";
}

// Gives each test a directory of its own with no key file in it, so a test decides by itself
// whether init_sys_users_at finds one.
class KeyFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zp_users_key_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/sysusers.key";
    // The crypto library announces itself on its first load.
    testing::internal::CaptureStdout();
    // The bytes are not used. The draw makes the library load inside this capture, because the
    // tests compare captured output with exact text and an extra line would fail them.
    uint8_t r[4];
    pwd_random_bytes(r, 4);
    testing::internal::GetCapturedStdout();
  }
  void TearDown() override {
    // The key file goes first, since rmdir removes only an empty directory. A test that wrote none
    // makes this unlink fail, which does no harm.
    unlink(path_.c_str());
    rmdir(dir_.c_str());
  }
  std::string dir_, path_;
};

TEST_F(KeyFile, InitPasswordFromEnvironmentIsStoredAsVerifierOnly) {
  RoundsGuard g;
  setenv("ZEPT_INIT_PASSWORD", "Env-Init-Pass9", 1);
  uint8_t v1[PWD_VERIFIER_LEN], v2[PWD_VERIFIER_LEN];
  testing::internal::CaptureStdout();
  init_sys_users_at(path_.c_str(), v1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "no password line with the environment's";
  EXPECT_TRUE(pwd_check_verifier("Env-Init-Pass9", v1, PWD_VERIFIER_LEN));
  std::string key = read_text(path_);
  EXPECT_EQ(key.find("Env-Init-Pass9"), std::string::npos);
  struct stat st;
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions: read and write for the owner,
  // nothing for group and others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Two systems made with one password store different verifiers.
  init_sys_users_at(path_.c_str(), v2);
  EXPECT_NE(std::memcmp(v1, v2, PWD_VERIFIER_LEN), 0);
}

TEST_F(KeyFile, GeneratedPasswordIsPrintedOnceAndKeyFileKeepsIt) {
  RoundsGuard g;
  // With the variable set, no password would be generated and none printed, as the test before
  // this one shows.
  unsetenv("ZEPT_INIT_PASSWORD");
  uint8_t v1[PWD_VERIFIER_LEN], v2[PWD_VERIFIER_LEN];
  testing::internal::CaptureStdout();
  init_sys_users_at(path_.c_str(), v1);
  std::string out = testing::internal::GetCapturedStdout();
  const std::string head = "SYSDBA initial password: ";
  // Starting the backward search at position 0 allows a match only there, so this tests that the
  // output begins with the heading.
  ASSERT_EQ(out.rfind(head, 0), 0u) << out;
  std::string pw = out.substr(head.size(), 16);
  // Building the whole output again proves that the password has exactly 16 characters and that
  // nothing follows its line. With 15, the substring would take in the "\r" and the rebuilt text
  // would have one "\r" too many.
  EXPECT_EQ(out, head + pw + "\r\n");
  EXPECT_TRUE(pwd_check_verifier(pw.c_str(), v1, PWD_VERIFIER_LEN));
  // A second bootstrap (a start that died before its commit) finds the same
  // password in the key file and prints nothing.
  testing::internal::CaptureStdout();
  init_sys_users_at(path_.c_str(), v2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(pwd_check_verifier(pw.c_str(), v2, PWD_VERIFIER_LEN));
}

// A key line made with 100,000 rounds (digest from Python's hashlib) gives
// a verifier with that count, in both line forms.
TEST_F(KeyFile, HundredThousandRoundLinesVerify) {
  RoundsGuard g;
  unsetenv("ZEPT_INIT_PASSWORD");
  const std::string salt = "101112131415161718191a1b1c1d1e1f";
  const std::string digest = "baf9b767fec3d01c02dc8df6657bcacdbb2cac87e955e0eb37ce5d7767fe0886";
  // The second form leaves out the count, and the verifier made from it must still report 100000.
  for (const std::string &line : {"SYSDBA:100000:" + salt + ":" + digest + "\n", "SYSDBA:" + salt + ":" + digest + "\n"}) {
    unlink(path_.c_str());
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // init_sys_users_at opens the file.
    std::ofstream(path_) << line;
    uint8_t v[PWD_VERIFIER_LEN];
    testing::internal::CaptureStdout();
    init_sys_users_at(path_.c_str(), v);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(pwd_verifier_rounds(v, PWD_VERIFIER_LEN), 100000) << line;
    EXPECT_TRUE(pwd_check_verifier("Key-File-Pass1", v, PWD_VERIFIER_LEN)) << line;
    EXPECT_FALSE(pwd_check_verifier("Key-File-Pass2", v, PWD_VERIFIER_LEN)) << line;
  }
}

// A database 2 registered with its built-in users in a new catalog.
class CatalogUsers : public cscan_test::CataEnv {
 protected:
  void SetUp() override {
    CataEnv::SetUp();
    // A failed ASSERT in the base SetUp returns only from that function. Without this test the
    // code below would go on with a catalog that was not set up.
    if (HasFatalFailure()) return;
    // All the tests here use the same database id, so users cached under it by an earlier test
    // must go before the new catalog is filled.
    cache_remove_all_auths(kDb);
    b_ = begin();
    char cs[] = "UTF8.UTF8_GENERAL_CI";
    reg_database(kDb, "DB2", -1, cs, "DEFAULT", "", -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, false, true, true, 0,
                 0);
    init_sys_auths(kDb, "ADM2");
    commit(b_);
    b_ = begin();
  }
  void TearDown() override {
    cache_remove_all_auths(kDb);
    CataEnv::TearDown();
  }

  // Sets one column of the user's SYS_USERS row and reloads the cache.
  template <typename F>
  void change_user(const char *name, F set) {
    Table *t = tab("SYS_USERS");
    ZPVar key = cata_str_key(name);
    {
      // The last argument is true here, where the row is updated, and false in the scans of this
      // class's tests that only read.
      CScanHold s(cscan_new(curr_mem(), kDb, t, "USER_NAME", &key, true));
      ASSERT_TRUE(s->begin() && s->next()) << name;
      Record *r = record(t);
      set(r, t);
      s->update(r);
    }
    // The inner block has ended by now, so the scan holder is destroyed before the users are
    // loaded again.
    load_sys_auths(kDb);
  }
  bool login(const char *user, const char *pw, QuotaCtl *q = nullptr) {
    QuotaCtl local;
    int uid = 0;
    int8_t byte = 0;
    // The address is 127.0.0.1. The user id and the byte handed back are dropped; the quotas reach
    // the caller only if it passed a QuotaCtl.
    return sys_check_login(kDb, user, pw, 0x7F000001u, &uid, &byte, q ? q : &local);
  }
  int64_t now_us() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    // Microseconds since the epoch, shifted by g_sys_timez seconds, to match the times set in
    // START_TIME and UNTIL_TIME. The cast keeps the product in 64 bits: some 1.7e9 seconds become
    // 1.7e15.
    return ((int64_t)tv.tv_sec + g_sys_timez) * 1000000 + tv.tv_usec;
  }

  static constexpr int kDb = 2;
  TransCtl *b_ = nullptr;
};

TEST_F(CatalogUsers, BuiltInUsersRolesSchemasAndGrants) {
  struct {
    const char *name;
    int id;
    bool role;
  } want[] = {{"ADM2", 1, false},           {"SYSSSO", 2, false},         {"SYSAUDITOR", 3, false},
              {"GUEST", 4, false},          {"DB_ADMIN", 5, true},        {"DB_POLICY_ADMIN", 6, true},
              {"DB_POLICY_OPER", 7, true},  {"DB_AUDIT_ADMIN", 8, true},  {"DB_AUDIT_OPER", 9, true},
              {"PUBLIC", 10, true}};
  for (auto &w : want) {
    ZPVar key = cata_str_key(w.name);
    CScanHold s(cscan_new(curr_mem(), kDb, tab("SYS_USERS"), "USER_NAME", &key, false));
    ASSERT_TRUE(s->begin() && s->next()) << w.name;
    EXPECT_EQ(get_field_i4(s.get(), "USER_ID"), w.id) << w.name;
    EXPECT_EQ(get_field_bool(s.get(), "IS_ROLE"), w.role) << w.name;
    EXPECT_TRUE(cata_test_null(s.get(), "PASSWORD")) << w.name << ": no password in a later database";
  }
  for (int id = 1; id <= 3; id++) {
    int found = 0, owner = 0;
    EXPECT_TRUE(load_schema(kDb, nullptr, id, &found, &owner));
    EXPECT_EQ(owner, id);
  }
  EXPECT_EQ(get_schema_id(kDb, "SYSSSO"), 2);
  std::map<int, int64_t> grants;
  {
    CScanHold s(cscan_new(curr_mem(), kDb, tab("SYS_ACLS"), nullptr, nullptr, false));
    ASSERT_TRUE(s->begin());
    while (s->next()) grants[get_field_i4(s.get(), "GRANTEE_ID")] = get_field_i8(s.get(), "AUTHORITY");
  }
  // Each administrator role includes its operator role's bit: 0xc0000000 is bits 31 and 30, and
  // role 7 has bit 30; 0x30000000 is bits 29 and 28, and role 9 has bit 28. Comparing whole maps
  // also proves that PUBLIC (10) and the users themselves start without a grant.
  std::map<int, int64_t> want_grants{
      {5, 0x7fffff}, {6, 0xc0000000LL}, {7, 0x40000000}, {8, 0x30000000}, {9, 0x10000000}};
  EXPECT_EQ(grants, want_grants);
  std::set<std::pair<int, int>> members;
  {
    CScanHold s(cscan_new(curr_mem(), kDb, tab("SYS_ROLE_MEMBERS"), nullptr, nullptr, false));
    ASSERT_TRUE(s->begin());
    while (s->next()) members.emplace(get_field_i4(s.get(), "USER_ID"), get_field_i4(s.get(), "ROLE_ID"));
  }
  // ADM2 is in DB_ADMIN, SYSSSO in DB_POLICY_ADMIN and SYSAUDITOR in DB_AUDIT_ADMIN. GUEST is in
  // no role, and the two operator roles start without members.
  EXPECT_EQ(members, (std::set<std::pair<int, int>>{{1, 5}, {2, 6}, {3, 8}}));
  {
    CScanHold s(cscan_new(curr_mem(), kDb, tab("SYS_DATABASES"), nullptr, nullptr, false));
    ASSERT_TRUE(s->begin() && s->next());
    EXPECT_GE(get_field_i4(s.get(), "MAX_USER_ID"), 101);
  }
  // Without a password no built-in user logs in, and the entry is unusable.
  EXPECT_EQ(get_user_id(kDb, "adm2"), -1);
  EXPECT_EQ(get_user_id(kDb, "db_admin"), 5) << "a role has no password to miss";
  EXPECT_EQ(get_user_id(kDb, "nobody"), 0);
  EXPECT_FALSE(login("ADM2", ""));
  ASSERT_TRUE(set_user_password(kDb, "adm2", "Adm2-Pass"));
  EXPECT_TRUE(login("adm2", "Adm2-Pass")) << "names compare without regard to case";
  EXPECT_FALSE(login("ADM2", "adm2-pass"));
  EXPECT_FALSE(login("DB_ADMIN", "")) << "a role never logs in";
  // What the row holds is the verifier, read back after a reload.
  cache_remove_all_auths(kDb);
  EXPECT_TRUE(login("ADM2", "Adm2-Pass"));
  char *n = get_user_name(kDb, 3);
  ASSERT_NE(n, nullptr);
  EXPECT_STREQ(n, "SYSAUDITOR");
}

// Each account state refuses a login with the right password; clearing it
// lets the login through again.
TEST_F(CatalogUsers, AccountStatesRefuseLogins) {
  ASSERT_TRUE(set_user_password(kDb, "GUEST", "Guest-Pass"));
  ASSERT_TRUE(login("GUEST", "Guest-Pass"));
  // An hour either way is far more than the test takes, so the clock cannot cross a limit between
  // setting it and logging in.
  const int64_t hour = 3600LL * 1000000;
  struct {
    const char *what;
    std::function<void(Record *, Table *)> set, clear;
  } states[] = {
      {"LOCKED", [](Record *r, Table *t) { set_field_bool(r, t, "LOCKED", 1); },
       [](Record *r, Table *t) { set_field_bool(r, t, "LOCKED", 0); }},
      {"past UNTIL_TIME", [&](Record *r, Table *t) { set_field_i8(r, t, "UNTIL_TIME", now_us() - hour); },
       [&](Record *r, Table *t) { set_field_i8(r, t, "UNTIL_TIME", now_us() + hour); }},
      {"future START_TIME", [&](Record *r, Table *t) { set_field_i8(r, t, "START_TIME", now_us() + hour); },
       [&](Record *r, Table *t) { set_field_i8(r, t, "START_TIME", now_us() - hour); }},
  };
  // Each state is cleared before the next is set, so a refusal has one cause only. The times are
  // cleared to values that admit a login, not to NULL.
  for (auto &s : states) {
    change_user("GUEST", s.set);
    EXPECT_FALSE(login("GUEST", "Guest-Pass")) << s.what;
    change_user("GUEST", s.clear);
    EXPECT_TRUE(login("GUEST", "Guest-Pass")) << s.what;
  }
  change_user("GUEST", [&](Record *r, Table *t) { set_field_i8(r, t, "START_TIME", now_us() + hour); });
  // GUEST has a password by now, so the -1 comes from the start time and not from a missing
  // password.
  EXPECT_EQ(get_user_id(kDb, "GUEST"), -1) << "an account not yet begun is unusable";
}

TEST_F(CatalogUsers, SessionQuotaOneAllowsOneSessionAtATime) {
  ASSERT_TRUE(set_user_password(kDb, "GUEST", "Guest-Pass"));
  change_user("GUEST", [](Record *r, Table *t) {
    set_field_i4(r, t, "SESSION_QUOTA", 1);
    set_field_i4(r, t, "CURSOR_QUOTA", 7);
  });
  QuotaCtl q;
  ASSERT_TRUE(login("GUEST", "Guest-Pass", &q));
  // Slot 6 carries SESSION_QUOTA and slot 3 CURSOR_QUOTA. Slots 0 and 10, which this test does not
  // set, come back as -1 and 0.
  EXPECT_EQ(q.w[6], 1);
  EXPECT_EQ(q.w[3], 7);
  EXPECT_EQ(q.w[0], -1);
  EXPECT_EQ(q.w[10], 0);
  // A check that succeeds also takes a place. The login above took none, or this first call would
  // already be refused under a quota of 1.
  EXPECT_TRUE(check_session_quota(kDb, "GUEST"));
  EXPECT_FALSE(check_session_quota(kDb, "guest")) << "the second session is refused";
  dec_session_num(kDb, "GUEST");
  EXPECT_TRUE(check_session_quota(kDb, "GUEST")) << "a session given back frees the place";
  // Reloading the users keeps the running count.
  load_sys_auths(kDb);
  // The place taken just before the reload is still held. Had the load reset the count to 0, this
  // call would succeed.
  EXPECT_FALSE(check_session_quota(kDb, "GUEST"));
}

TEST_F(CatalogUsers, PrivilegeRules) {
  // A user 101 that owns schema 200, and a role 102 it holds.
  insert_user_row(kDb, 101, "U101", false, nullptr);
  insert_user_row(kDb, 102, "R102", true, nullptr);
  create_schema(kDb, 200, "S200", 101, false);
  Table *acls = tab("SYS_ACLS");
  // Writes the grant row directly, with ADM2 (id 1) as grantor. Object 0 with type 0 stands for
  // the whole database, as in the grant to PUBLIC below.
  auto grant = [&](int grantee, int obj, int type, int64_t auth) {
    Record *r = record(acls);
    set_field_i4(r, acls, "DB_ID", kDb);
    set_field_i4(r, acls, "GRANTOR_ID", 1);
    set_field_i4(r, acls, "GRANTEE_ID", grantee);
    set_field_i4(r, acls, "OBJECT_ID", obj);
    set_field_i4(r, acls, "OBJECT_TYPE", type);
    set_field_i8(r, acls, "AUTHORITY", auth);
    insert_table_row(acls, r, 0);
  };
  Table *rm = tab("SYS_ROLE_MEMBERS");
  Record *m = record(rm);
  set_field_i4(m, rm, "DB_ID", kDb);
  set_field_i4(m, rm, "USER_ID", 101);
  set_field_i4(m, rm, "ROLE_ID", 102);
  insert_table_row(rm, m, 0);
  grant(102, 5000, 5, AUTH_SELECT);   // role: SELECT on table 5000
  grant(101, 5001, 5, AUTH_UPDATE);   // user: UPDATE on table 5001
  grant(10, 0, 0, AUTH_INSERT);       // PUBLIC: INSERT everywhere
  // Must come after the last insert: the rows went straight into the tables, and this load brings
  // them to the privilege checks.
  load_sys_auths(kDb);

  // Actions: 0 SELECT, 1 INSERT, 2 UPDATE, 3 DELETE, 32 DROP.
  struct {
    // User -1 is the system and 0 is no user. An owner of 0 means none is given, and then the
    // schema's owner counts: user 101 may delete object 5004 in schema 200 with owner 0, but not
    // with owner 1.
    int user, obj, schema, owner, action;
    bool ok;
    const char *why;
  } cases[] = {
      {-1, 5000, 1, 1, 32, true, "the system"},
      {1, 5000, 1, 1, 32, true, "DB_ADMIN member, drop"},
      {1, 5000, 3, 3, 3, true, "DB_ADMIN covers DELETE"},
      {2, 5000, 1, 1, 0, false, "SYSSSO holds no data rights"},
      {101, 5000, 1, 1, 0, true, "through its role"},
      {101, 5000, 1, 1, 2, false, "the role grants SELECT only"},
      {101, 5001, 1, 1, 2, true, "direct grant"},
      {101, 5002, 1, 1, 2, false, "grant on another object"},
      {101, 5002, 1, 1, 1, true, "PUBLIC, database-wide"},
      {101, 5003, 1, 101, 3, true, "owner of the object"},
      {101, 5004, 200, 0, 3, true, "owner of the schema when no owner is given"},
      {101, 5004, 200, 1, 3, false, "the schema's owner is not the object's"},
      {3, 5004, 200, 1, 3, false, "SYSAUDITOR"},
      {0, 5000, 1, 1, 0, false, "no user"},
  };
  // The fixed 5 is the object type, the same as in the grants on tables 5000 and 5001.
  for (auto &c : cases)
    EXPECT_EQ(sys_check_auth(kDb, c.user, c.obj, c.schema, c.owner, 5, c.action), c.ok) << c.why;

  // check_auth clears what is held and reports what is left.
  uint64_t mask = AUTH_POLICY_OPER | AUTH_AUDIT_OPER;
  // The mask is both input and output. SYSSSO gets the policy bits through role 6, so those are
  // cleared; the audit bit remains, and anything left makes the result false.
  EXPECT_FALSE(check_auth(kDb, 2, 0, 0, &mask));
  EXPECT_EQ(mask, (uint64_t)AUTH_AUDIT_OPER) << "SYSSSO holds the policy bits only";
  // Set anew because the call before changed it. SYSAUDITOR holds this bit through role 8, so
  // nothing is left and the result is true.
  mask = AUTH_AUDIT_OPER;
  EXPECT_TRUE(check_auth(kDb, 3, 0, 0, &mask));
  EXPECT_TRUE(is_role_member(kDb, 101, 102));
  EXPECT_TRUE(is_role_member(kDb, 1, 5));
  EXPECT_FALSE(is_role_member(kDb, 2, 5));

  // drop_all_auths leaves no user, membership or grant of the database.
  drop_all_auths(kDb);
  for (const char *t : {"SYS_USERS", "SYS_ROLE_MEMBERS", "SYS_ACLS"}) {
    CScanHold s(cscan_new(curr_mem(), kDb, tab(t), nullptr, nullptr, false));
    EXPECT_FALSE(s->begin()) << t;
  }
  // The answer is 0, not the -1 of an unusable account, so the cached entry is gone along with the
  // row.
  EXPECT_EQ(get_user_id(kDb, "ADM2"), 0);
  drop_all_schemas(kDb);
  EXPECT_FALSE(load_schema(kDb, nullptr, 1));
}

}  // namespace users_test
