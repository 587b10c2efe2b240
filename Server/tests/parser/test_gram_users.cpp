// Users, roles, schemas, privileges and connection rules parsed into their
// nodes: every field a clause sets, the quota arithmetic, the GRANT/REVOKE
// forms and their refused variants, and the nodes' copy and comparison.
#include "gram_fixture.h"
#include "parser/gram_users.h"
#include "parser/treefuncs.h"

namespace {

// Takes long long so that small flags and 64-bit quota amounts print alike; a quota of 4294967296
// does not fit in an int.
std::string i(long long v) { return std::to_string(v); }

// The amount is printed after the parser has applied the unit, so QUOTA 2 M ON MEMORY reads
// "MEMORY=2048".
std::string dump_quota(const void *n) {
  auto q = static_cast<const QuotaItem *>(n);
  return str_or(q->resource) + "=" + i(q->amount);
}

// Fields are printed whether or not a clause set them, in a fixed order that does not follow the
// statement. A null string reads <null> and an empty list [], so a field set by mistake changes
// the text as surely as a missing one.
std::string dump_create_user(const void *n) {
  auto c = static_cast<const CreateUserStmt *>(n);
  // default_roles holds plain strings and goes through dump_names, while quotas holds nodes and
  // goes through dump_list and the registered QuotaItem dumper.
  return "CREUSER{" + str_or(c->user) + ",login=" + str_or(c->login_alias) + ",pw=" + str_or(c->password) +
         ",valid=" + str_or(c->valid_until) + ",ip=" + str_or(c->trust_ip) + ",exp=" + i(c->password_expire) +
         ",prio=" + i(c->priority) + ",lock=" + i(c->account_lock) + ",roles=" + dump_names(c->default_roles) +
         ",quotas=" + dump_list(c->quotas) + ",key=" + str_or(c->encrypt_key) + ",zone=" + str_or(c->zone) + "}";
}

// Follows the layout of dump_create_user with new_name added and without roles, key and zone.
// UserQuotas repeats this layout in its expected text, so a change here has to be made there too.
std::string dump_alter_user(const void *n) {
  auto a = static_cast<const AlterUserStmt *>(n);
  return "ALTUSER{" + str_or(a->user) + ",new=" + str_or(a->new_name) + ",login=" + str_or(a->login_alias) +
         ",pw=" + str_or(a->password) + ",valid=" + str_or(a->valid_until) + ",ip=" + str_or(a->trust_ip) +
         ",exp=" + i(a->password_expire) + ",prio=" + i(a->priority) + ",lock=" + i(a->account_lock) +
         ",quotas=" + dump_list(a->quotas) + "}";
}

std::string dump_create_role(const void *n) {
  auto c = static_cast<const CreateRoleStmt *>(n);
  return "CREROLE{" + str_or(c->role) + "," + dump_names(c->init_users) + "}";
}

// GRANT ROLE and REVOKE ROLE share this node and differ in direction: 1 adds the users and -1
// removes them, as in "ALTROLE{-1,R1,[U1]}".
std::string dump_alter_role(const void *n) {
  auto a = static_cast<const AlterRoleStmt *>(n);
  return "ALTROLE{" + i(a->direction) + "," + str_or(a->role) + "," + dump_names(a->users) + "}";
}

std::string dump_create_schema(const void *n) {
  auto c = static_cast<const CreateSchemaStmt *>(n);
  return "CRESCHEMA{" + str_or(c->schema) + "," + str_or(c->owner) + "," + str_or(c->zone) + "}";
}

// RENAME TO fills new_name and OWNER TO fills new_owner; the field of the form not used prints as
// <null>.
std::string dump_alter_schema(const void *n) {
  auto a = static_cast<const AlterSchemaStmt *>(n);
  return "ALTSCHEMA{" + str_or(a->schema) + "," + str_or(a->new_name) + "," + str_or(a->new_owner) + "}";
}

std::string dump_grantee(const void *n) {
  auto g = static_cast<const Grantee *>(n);
  // grantee_kind holds a character code, so it is turned into a one-character string: u1 prints as
  // "U:U1" and ROLE r2 as "R:R2".
  return std::string(1, static_cast<char>(g->grantee_kind)) + ":" + str_or(g->name);
}

// Prints the privilege and the kind of object it applies to. CREATE TABLE gives {128,5}, and a
// privilege without an object kind, such as TRACE, has 0 in second place.
std::string dump_sys_priv(const void *n) {
  auto s = static_cast<const SysPrivItem *>(n);
  return "{" + i(s->privilege) + "," + i(s->object_kind) + "}";
}

// ACL{grant,option,cascade,privileges,kind,object,schema,sys_privs,grantees}
std::string dump_acl(const void *n) {
  // One node serves object and system privileges. For system privileges the mask, kind and object
  // stay 0, 0 and <null> and the list carries the grants; for object privileges the list is empty.
  auto c = static_cast<const ChangeACLStmt *>(n);
  return "ACL{" + i(c->is_grant) + "," + i(c->grant_option) + "," + i(c->cascade) + "," + i(c->privileges) + "," +
         i(c->object_kind) + "," + str_or(c->object) + "," + str_or(c->schema) + "," + dump_list(c->sys_privs) +
         "," + dump_list(c->grantees) + "}";
}

// COLACL{grant,option,cascade,privileges,table,columns,grantees}
std::string dump_attr_acl(const void *n) {
  auto c = static_cast<const ChangeAttrACLStmt *>(n);
  return "COLACL{" + i(c->is_grant) + "," + i(c->grant_option) + "," + i(c->cascade) + "," + i(c->privileges) +
         "," + str_or(c->table) + "," + dump_names(c->columns) + "," + dump_list(c->grantees) + "}";
}

// CONN{action,kind,user,database,from,to,drop_all,node}
std::string dump_conn(const void *n) {
  auto c = static_cast<const ConnectPolicyStmt *>(n);
  // node is 0 without an ON NODE clause, the given number with one, and -1 for ON ALL NODE.
  return "CONN{" + i(c->action) + "," + i(c->rule_kind) + "," + str_or(c->user) + "," + str_or(c->database) + "," +
         str_or(c->addr_from) + "," + str_or(c->addr_to) + "," + i(c->drop_all) + "," + i(c->node) + "}";
}

// Walks the limits itself, so ProfileItem needs no registered dumper. The profile's name is not
// part of the text, and an empty list would give "PROFILE{}".
std::string dump_profile(const void *n) {
  std::string s = "PROFILE{";
  for (const List *l = static_cast<const CreateProfileStmt *>(n)->limits; l; l = l->next) {
    auto p = static_cast<const ProfileItem *>(lfirst(l));
    // Pairs follow each other without a separator. UNLIMITED shows as -1 and DEFAULT as 0, as in
    // "{17,-1}" and "{1,0}".
    s += "{" + i(p->limit_code) + "," + i(p->limit_value) + "}";
  }
  return s + "}";
}

// Runs during static initialisation. The && chain stops at the first registration that returns
// false, so the dumpers after it would not be registered. A new node type needs its entry here
// before its dump can be compared.
const bool registered = gram_dump_register(T_CreateProfileStmt, dump_profile) && gram_dump_register(T_QuotaItem, dump_quota) &&
                        gram_dump_register(T_CreateUserStmt, dump_create_user) &&
                        gram_dump_register(T_AlterUserStmt, dump_alter_user) &&
                        gram_dump_register(T_CreateRoleStmt, dump_create_role) &&
                        gram_dump_register(T_AlterRoleStmt, dump_alter_role) &&
                        gram_dump_register(T_CreateSchemaStmt, dump_create_schema) &&
                        gram_dump_register(T_AlterSchemaStmt, dump_alter_schema) &&
                        gram_dump_register(T_Grantee, dump_grantee) &&
                        gram_dump_register(T_SysPrivItem, dump_sys_priv) &&
                        gram_dump_register(T_ChangeACLStmt, dump_acl) &&
                        gram_dump_register(T_ChangeAttrACLStmt, dump_attr_acl) &&
                        gram_dump_register(T_ConnectPolicyStmt, dump_conn);

struct Case {
  const char *sql;
  // The complete dump of the statement; tree() must return exactly this text.
  std::string want;
};

// Counts from 0 and takes the list first, unlike the nth(index, list) calls of the table tests.
// There is no bounds check, so n must be below the length of the list, which the copy test asserts
// before it calls this.
Node *nth(const List *l, int n) {
  while (n-- > 0) l = l->next;
  return static_cast<Node *>(lfirst(l));
}

TEST_F(GramTest, UserStatements) {
  // Unquoted names come back in upper case and quoted strings as written: u1 becomes U1, 'Pw1'
  // stays Pw1 and the unquoted Pw_2 becomes PW_2. lock is 1 for ACCOUNT LOCK, -1 for UNLOCK and 0
  // without the clause, so "not mentioned" stays distinct from "unlock".
  for (const Case &c : std::initializer_list<Case>{
      {"CREATE USER u1 LOGIN al PRIORITY 3 IDENTIFIED BY 'Pw1' DEFAULT ROLE r1, r2 VALID UNTIL '2030-01-01' "
       "ACCOUNT LOCK PASSWORD EXPIRE '10.0.0.1' QUOTA 2 M ON MEMORY QUOTA 5 ON SESSION ENCRYPT BY 'k'",
       "CREUSER{U1,login=AL,pw=Pw1,valid=2030-01-01,ip=10.0.0.1,exp=1,prio=3,lock=1,roles=[R1,R2],"
       "quotas=[MEMORY=2048,SESSION=5],key=k,zone=<null>}"},
      // no clause: every field absent
      {"CREATE USER u1", "CREUSER{U1,login=<null>,pw=<null>,valid=<null>,ip=<null>,exp=0,prio=0,lock=0,roles=[],"
                         "quotas=[],key=<null>,zone=<null>}"},
      // an identifier password is kept as scanned; ZONE BY follows the whole statement
      {"CREATE USER u1 IDENTIFIED BY Pw_2 ACCOUNT UNLOCK ZONE BY z1",
       "CREUSER{U1,login=<null>,pw=PW_2,valid=<null>,ip=<null>,exp=0,prio=0,lock=-1,roles=[],quotas=[],key=<null>,"
       "zone=Z1}"},
      {"ALTER USER u1 IDENTIFIED BY 'Pw3' ACCOUNT UNLOCK QUOTA UNLIMITED ON IO",
       "ALTUSER{U1,new=<null>,login=<null>,pw=Pw3,valid=<null>,ip=<null>,exp=0,prio=0,lock=-1,quotas=[IO=-1]}"},
      {"ALTER USER u1 RENAME TO u2",
       "ALTUSER{U1,new=U2,login=<null>,pw=<null>,valid=<null>,ip=<null>,exp=0,prio=0,lock=0,quotas=[]}"},
      {"ALTER USER u1 SET LOGIN al",
       "ALTUSER{U1,new=<null>,login=AL,pw=<null>,valid=<null>,ip=<null>,exp=0,prio=0,lock=0,quotas=[]}"},
       })
    EXPECT_EQ(tree(c.sql), c.want) << c.sql;
  // Each text must record exactly one error, 1009; a second error would fail the comparison as
  // well. PRIORITY is refused after ACCOUNT LOCK, although the first valid case accepts both in
  // the other order.
  for (const char *sql : {
           "CREATE USER",                                 // no name
           "CREATE USER u1 ACCOUNT",                      // LOCK or UNLOCK missing
           "CREATE USER u1 ACCOUNT LOCK PRIORITY 3",      // clauses keep their order
           "CREATE USER u1 QUOTA 2 ON MEMORY",            // a sized quota needs its unit
           "ALTER USER u1 DEFAULT ROLE r1",               // not a clause of ALTER USER
           "ALTER USER u1 RENAME TO u2 ACCOUNT LOCK",     // RENAME stands alone
       })
    EXPECT_EQ(errors_of(sql), std::vector<int>{1009}) << sql;
}

// Sized quotas are KiB, counted quotas plain numbers, UNLIMITED -1; a KiB
// amount past the int32 range is kept whole for the executor to refuse.
TEST_F(GramTest, UserQuotas) {
  struct {
    const char *quota;
    // The quota item alone; the loop below wraps it in the dump of an otherwise empty ALTER USER.
    // 2 G is 2 * 1024 * 1024 = 2097152 KiB, and 4096 G is 4294967296, which is 2 to the power 32
    // and so needs a 64-bit amount.
    const char *want;
  } cases[] = {
      {"QUOTA 2 M ON MEMORY", "MEMORY=2048"},
      {"QUOTA 3 K ON TABLESPACE", "SPACE=3"},
      {"QUOTA 2 G ON TEMP TABLESPACE", "TEMP_SPACE=2097152"},
      {"QUOTA 7 K ON UNDO TABLESPACE", "UNDO_SPACE=7"},
      {"QUOTA 4096 G ON MEMORY", "MEMORY=4294967296"},
      {"QUOTA 9 ON CURSOR", "CURSOR=9"},
      {"QUOTA 9 ON PROCEDURE", "PROC=9"},
      {"QUOTA UNLIMITED ON IO", "IO=-1"},
      {"QUOTA UNLIMITED ON TEMP TABLESPACE", "TEMP_SPACE=-1"},
      {"QUOTA UNLIMITED ON UNDO TABLESPACE", "UNDO_SPACE=-1"},
      {"QUOTA UNLIMITED ON TABLESPACE", "SPACE=-1"},
  };
  for (auto &c : cases) {
    // ALTER USER with nothing but the quota keeps the other fields at their defaults, so a
    // mismatch points at the quota or at a field it should not have touched.
    std::string sql = std::string("ALTER USER u1 ") + c.quota;
    EXPECT_EQ(tree(sql), std::string("ALTUSER{U1,new=<null>,login=<null>,pw=<null>,valid=<null>,ip=<null>,exp=0,"
                                     "prio=0,lock=0,quotas=[") +
                             c.want + "]}")
        << sql;
  }
}

TEST_F(GramTest, RoleAndSchemaStatements) {
  // INIT USER and INITIALLY USER give the same node, and GRANT ROLE and REVOKE ROLE become an
  // ALTROLE with the role's users, not an ACL node. Parts that were not given print as <null> or
  // [].
  for (const Case &c : std::initializer_list<Case>{
      {"CREATE ROLE r1", "CREROLE{R1,[]}"},
      {"CREATE ROLE r1 INIT USER u1, u2", "CREROLE{R1,[U1,U2]}"},
      {"CREATE ROLE r1 INITIALLY USER u1", "CREROLE{R1,[U1]}"},
      {"GRANT ROLE r1 TO u1, u2", "ALTROLE{1,R1,[U1,U2]}"},
      {"REVOKE ROLE r1 FROM u1", "ALTROLE{-1,R1,[U1]}"},
      {"CREATE SCHEMA s1", "CRESCHEMA{S1,<null>,<null>}"},
      {"CREATE SCHEMA s1 AUTHORIZATION u1 ZONE BY z1", "CRESCHEMA{S1,U1,Z1}"},
      {"ALTER SCHEMA s1 RENAME TO s2", "ALTSCHEMA{S1,S2,<null>}"},
      {"ALTER SCHEMA s1 OWNER TO u1", "ALTSCHEMA{S1,<null>,U1}"},
       })
    EXPECT_EQ(tree(c.sql), c.want) << c.sql;
  // The first text lacks USER after INIT, the second pairs GRANT with FROM, and the third names a
  // schema but no change to it.
  for (const char *sql : {"CREATE ROLE r1 INIT u1", "GRANT ROLE r1 FROM u1", "ALTER SCHEMA s1"})
    EXPECT_EQ(errors_of(sql), std::vector<int>{1009}) << sql;
}

TEST_F(GramTest, ProfileStatements) {
  // The limits stay in statement order, each with a numeric code and its value:
  // FAILED_LOGIN_ATTEMPTS 5 is {15,5}. DEFAULT is kept as 0 and UNLIMITED as -1, so the two remain
  // distinct.
  for (const Case &c : std::initializer_list<Case>{
           {"CREATE PROFILE p LIMIT FAILED_LOGIN_ATTEMPTS 5 PASSWORD_LOCK_TIME UNLIMITED", "PROFILE{{15,5}{17,-1}}"},
           {"CREATE PROFILE s.p LIMIT SESSION_PER_USER DEFAULT CPU_PER_CALL 7 TEMPSPACE_QUOTA 3",
            "PROFILE{{1,0}{3,7}{13,3}}"},
       })
    EXPECT_EQ(tree(c.sql), c.want) << c.sql;
  // LIMIT needs at least one entry, an entry needs a value, and the LIMIT clause itself cannot be
  // left out.
  for (const char *sql : {"CREATE PROFILE p LIMIT", "CREATE PROFILE p LIMIT CPU_PER_CALL", "CREATE PROFILE p"})
    EXPECT_EQ(errors_of(sql), std::vector<int>{1009}) << sql;
}

TEST_F(GramTest, GrantAndRevoke) {
  // Object privileges are bits of one mask: SELECT 1, UPDATE 2, INSERT 4, DELETE 8, REFERENCES 16
  // and EXECUTE 32, with ALL as -1. SELECT, UPDATE is 1 + 2 = 3 and INSERT, DELETE is 4 + 8 = 12.
  // An object without a kind word has kind 0, while ON TABLE t has 5. System privileges are not
  // merged but listed one by one. GRANT OPTION FOR sets the same field as WITH GRANT OPTION, and
  // RESTRICT leaves cascade at 0.
  for (const Case &c : std::initializer_list<Case>{
      // object privileges: ACL{grant,option,cascade,privileges,kind,object,schema,sys_privs,grantees}
      {"GRANT ALL ON t TO u", "ACL{1,0,0,-1,0,T,<null>,[],[U:U]}"},
      {"GRANT ALL PRIVILEGES ON VIEW s.v TO u WITH GRANT OPTION", "ACL{1,1,0,-1,9,S.V,<null>,[],[U:U]}"},
      {"GRANT SELECT, UPDATE ON TABLE t TO ROLE r", "ACL{1,0,0,3,5,T,<null>,[],[R:R]}"},
      {"GRANT EXECUTE ON PROCEDURE p TO u1, ROLE r2", "ACL{1,0,0,32,7,P,<null>,[],[U:U1,R:R2]}"},
      {"GRANT SELECT ON SEQUENCE q TO u", "ACL{1,0,0,1,8,Q,<null>,[],[U:U]}"},
      {"REVOKE EXECUTE ON PACKAGE pk FROM u", "ACL{0,0,0,32,18,PK,<null>,[],[U:U]}"},
      {"REVOKE INSERT, DELETE ON t FROM u CASCADE", "ACL{0,0,1,12,0,T,<null>,[],[U:U]}"},
      {"REVOKE GRANT OPTION FOR SELECT ON t FROM u RESTRICT", "ACL{0,1,0,1,0,T,<null>,[],[U:U]}"},
      // system privileges
      {"GRANT CREATE TABLE TO u", "ACL{1,0,0,0,0,<null>,<null>,[{128,5}],[U:U]}"},
      {"GRANT DBA, SSO, AUDITOR, BACKUP DATABASE, RESTORE, TRACE TO u",
       "ACL{1,0,0,0,0,<null>,<null>,[{8388607,0},{1073741824,0},{268435456,0},{2048,0},{4096,0},{524288,0}],"
       "[U:U]}"},
      {"GRANT SELECT ANY TABLE IN SCHEMA s TO ROLE r WITH GRANT OPTION",
       "ACL{1,1,0,0,0,<null>,S,[{1,5}],[R:R]}"},
      {"GRANT CREATE ANY VIEW, DROP ANY SEQUENCE, ENCRYPT ANY TABLE TO u",
       "ACL{1,0,0,0,0,<null>,<null>,[{256,9},{1024,8},{131072,5}],[U:U]}"},
      {"REVOKE ALTER ANY TABLE FROM u CASCADE", "ACL{0,0,1,0,0,<null>,<null>,[{512,5}],[U:U]}"},
      {"REVOKE GRANT OPTION FOR VACUUM ANY TABLE IN SCHEMA s FROM u",
       "ACL{0,1,0,0,0,<null>,S,[{8192,5}],[U:U]}"},
      // column privileges: COLACL{grant,option,cascade,privileges,table,columns,grantees}
      {"GRANT UPDATE (b, c) ON t TO u", "COLACL{1,0,0,2,T,[B,C],[U:U]}"},
      {"GRANT SELECT, INSERT (b) ON TABLE s.t TO ROLE r WITH GRANT OPTION", "COLACL{1,1,0,5,S.T,[B],[R:R]}"},
      {"REVOKE GRANT OPTION FOR UPDATE (b) ON t FROM u CASCADE", "COLACL{0,1,1,2,T,[B],[U:U]}"},
      {"REVOKE REFERENCES (b) ON TABLE t FROM u", "COLACL{0,0,0,16,T,[B],[U:U]}"},
       })
    EXPECT_EQ(tree(c.sql), c.want) << c.sql;
  // These mix up the two statements: PACKAGE, FROM and CASCADE belong to REVOKE, and TO and WITH
  // GRANT OPTION to GRANT. A missing grantee and ALL with a column list are refused too, each with
  // a single error.
  for (const char *sql : {
           "GRANT EXECUTE ON PACKAGE pk TO u",           // GRANT has no PACKAGE form
           "GRANT SELECT ON t",                          // no grantee
           "GRANT SELECT ON t FROM u",                   // GRANT gives TO
           "REVOKE SELECT ON t TO u",                    // REVOKE takes FROM
           "GRANT CREATE TABLE TO u CASCADE",            // CASCADE is REVOKE's
           "REVOKE SELECT ON t FROM u WITH GRANT OPTION",
           "GRANT ALL (b) ON t TO u",                    // column grants name their privileges
       })
    EXPECT_EQ(errors_of(sql), std::vector<int>{1009}) << sql;
}

TEST_F(GramTest, ConnectPolicyStatements) {
  // action is 1 for ADD and 2 for DROP. rule_kind is 1 for ENABLE, 2 for DISABLE and 3 when DROP
  // ALL names neither. The names are quoted strings and so keep their lower case. ADD without TO
  // leaves the end of the range <null>, and DROP ALL sets drop_all with the user and database
  // optional.
  for (const Case &c : std::initializer_list<Case>{
      {"ALTER CONNECT POLICY ADD ENABLE 'u1' LOGIN 'db1' FROM '10.0.0.1' TO '10.0.0.9'",
       "CONN{1,1,u1,db1,10.0.0.1,10.0.0.9,0,0}"},
      {"ALTER CONNECT POLICY ADD DISABLE 'u1' LOGIN 'everydb' FROM '10.0.0.1' ON NODE 2",
       "CONN{1,2,u1,everydb,10.0.0.1,<null>,0,2}"},
      {"ALTER CONNECT POLICY DROP ENABLE 'u1' LOGIN 'db1' FROM '10.0.0.1'", "CONN{2,1,u1,db1,10.0.0.1,<null>,0,0}"},
      {"ALTER CONNECT POLICY DROP ALL DISABLE ON ALL NODE", "CONN{2,2,<null>,<null>,<null>,<null>,1,-1}"},
      {"ALTER CONNECT POLICY DROP ALL ENABLE LOGIN 'db1'", "CONN{2,1,<null>,db1,<null>,<null>,1,0}"},
      {"ALTER CONNECT POLICY DROP ALL ENABLE 'u1' LOGIN 'db1'", "CONN{2,1,u1,db1,<null>,<null>,1,0}"},
      {"ALTER CONNECT POLICY DROP ALL", "CONN{2,3,<null>,<null>,<null>,<null>,1,0}"},
       })
    EXPECT_EQ(tree(c.sql), c.want) << c.sql;
  // ADD needs a FROM address, and ALL is accepted with DROP but not with ADD.
  for (const char *sql : {"ALTER CONNECT POLICY ADD ENABLE 'u1' LOGIN 'db1'",  // no FROM
                          "ALTER CONNECT POLICY ADD ALL"})
    EXPECT_EQ(errors_of(sql), std::vector<int>{1009}) << sql;
}

// Copies are deep and equal to their source; each kind of field takes part
// in the comparison.
TEST_F(GramTest, UserNodesCopyAndCompare) {
  // The order of these statements matters because the checks below pick them by index: 0 is CREATE
  // USER, 6 the GRANT of a system privilege to a role, and 9 CREATE PROFILE. A new statement
  // belongs at the end, with the expected count raised.
  List *l = parse(
      "CREATE USER u1 IDENTIFIED BY 'p' DEFAULT ROLE r1 QUOTA 2 M ON MEMORY ZONE BY z; "
      "ALTER USER u1 QUOTA 1 ON SESSION; CREATE ROLE r1 INIT USER u1; GRANT ROLE r1 TO u1; "
      "CREATE SCHEMA s AUTHORIZATION u1; ALTER SCHEMA s OWNER TO u2; "
      "GRANT SELECT ANY TABLE IN SCHEMA s TO ROLE r1; GRANT UPDATE (b) ON t TO u1; "
      "ALTER CONNECT POLICY ADD ENABLE 'u1' LOGIN 'd' FROM '1.1.1.1' TO '1.1.1.2'; "
      "CREATE PROFILE p LIMIT CPU_PER_CALL 3 MAX_IDLE_TIME 4");
  ASSERT_EQ(length(l), 10) << error_texts();
  for (const List *c = l; c; c = c->next) {
    Node *orig = static_cast<Node *>(lfirst(c));
    Node *copy = clone_node(curr_mem(), orig);
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(equal(copy, orig)) << dump_node(orig);
    // The dump is a second opinion on equal(): a field that both the copy and the comparison left
    // out would pass equal() but show up here if the dumper prints it.
    EXPECT_EQ(dump_node(copy), dump_node(orig));
  }
  // A fresh clone to modify, so that the parsed list stays intact as the reference for the
  // comparisons below.
  auto *u = reinterpret_cast<CreateUserStmt *>(clone_node(curr_mem(), static_cast<Node *>(lfirst(l))));
  auto *uo = static_cast<const CreateUserStmt *>(lfirst(l));
  // The addresses must differ, not the contents: the password string itself has to be duplicated.
  EXPECT_NE(u->password, uo->password);
  auto *q = static_cast<QuotaItem *>(lfirst(u->quotas));
  EXPECT_NE(q, lfirst(uo->quotas)) << "quota items are copied, not shared";
  // Changes one field inside a list item, from 2048 to 1, so the comparison must descend into the
  // quota nodes to notice it.
  q->amount = 1;
  EXPECT_FALSE(equal(reinterpret_cast<Node *>(u), static_cast<Node *>(lfirst(l))));
  // Puts the amount back, so the role name changed next is the sole difference. Otherwise the
  // second comparison would fail because of the quota and prove nothing about roles.
  q->amount = 2048;
  // Writes into the copy's string in place, turning R1 into X1. If the copy shared the string, the
  // original would change with it and equal() would still be true, so this tests the copying as
  // well as the comparison.
  static_cast<char *>(lfirst(u->default_roles))[0] = 'X';
  EXPECT_FALSE(equal(reinterpret_cast<Node *>(u), static_cast<Node *>(lfirst(l))));

  auto *g = reinterpret_cast<ChangeACLStmt *>(clone_node(curr_mem(), nth(l, 6)));
  // Changes the object kind from 5, which TABLE gives, to 9 inside the nested privilege item.
  static_cast<SysPrivItem *>(lfirst(g->sys_privs))->object_kind = 9;
  EXPECT_FALSE(equal(reinterpret_cast<Node *>(g), nth(l, 6)));
  // Starts from a new clone instead of undoing the edit above, so the kind of grantee is the sole
  // difference.
  g = reinterpret_cast<ChangeACLStmt *>(clone_node(curr_mem(), nth(l, 6)));
  // The grantee was given as ROLE r1. Its name stays the same, so the comparison has to look at
  // the kind and not just at the name.
  static_cast<Grantee *>(lfirst(g->grantees))->grantee_kind = GRANTEE_USER;
  EXPECT_FALSE(equal(reinterpret_cast<Node *>(g), nth(l, 6)));

  auto *p = reinterpret_cast<CreateProfileStmt *>(clone_node(curr_mem(), nth(l, 9)));
  // The second limit, MAX_IDLE_TIME 4. Using an item behind the head shows that the copy and the
  // comparison go past the first element of the list.
  auto *item = static_cast<ProfileItem *>(lfirst(p->limits->next));
  EXPECT_NE(item, lfirst(reinterpret_cast<const CreateProfileStmt *>(nth(l, 9))->limits->next));
  // 4 becomes 5 while the limit code stays the same, so equal() must compare the value too.
  item->limit_value = 5;
  EXPECT_FALSE(equal(reinterpret_cast<Node *>(p), nth(l, 9)));
}

}  // namespace
