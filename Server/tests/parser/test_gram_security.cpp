// Label-security policies, AUDIT / NOAUDIT and storage zones parsed into
// their nodes: every field a production sets, the audit item bits, refused
// forms, and the nodes' copy and comparison.
#include "gram_fixture.h"
#include "parser/gram_security.h"
#include "parser/treefuncs.h"

namespace gram_security_test {

// The long long parameter takes enum, flag and signed number fields alike, so the dumps below need
// one conversion only.
std::string n(long long v) { return std::to_string(v); }

// Prints each field whatever the action, so a value that a production leaves in a field foreign to
// its action shows up as a mismatch. For ADD LEVEL l1 AS 10 only the action, the level and the
// number are set: {2,new=<null>,lvl=L1-><null>#10,cat=<null>-><null>}. A level number that was not
// given prints as 0.
std::string dump_policy_item(const void *p) {
  auto i = static_cast<const PolicyItem *>(p);
  return "{" + n(i->action) + ",new=" + str_or(i->new_name) + ",lvl=" + str_or(i->level) + "->" +
         str_or(i->new_level) + "#" + n(i->level_no) + ",cat=" + str_or(i->category) + "->" +
         str_or(i->new_category) + "}";
}

// Serves both the CREATE and the ALTER node, which share one struct; the tag alone picks the
// prefix, and any tag but T_CreatePolicyStmt prints as ALTPOL. The list is tested before it is
// dumped, so a statement without items prints <null>.
std::string dump_policy(const void *p) {
  auto s = static_cast<const PolicyStmt *>(p);
  return std::string(s->tag == T_CreatePolicyStmt ? "CREPOL{" : "ALTPOL{") + str_or(s->name) + "," +
         (s->items ? dump_list(s->items) : "<null>") + "}";
}

// The categories are plain names, not nodes, hence dump_names where dump_policy uses dump_list. No
// CATEGORY clause leaves the list null.
std::string dump_user_policy(const void *p) {
  auto s = static_cast<const AlterUserPolicyStmt *>(p);
  return "USERPOL{" + n(s->action) + "," + str_or(s->policy) + ",user=" + str_or(s->user) +
         ",lvl=" + str_or(s->level) + ",cats=" + (s->categories ? dump_names(s->categories) : "<null>") + "}";
}

// An omitted HIDE and an explicit NOT HIDE both print hide=0; the action in front is what tells
// the ADD form from the ALTER form.
std::string dump_tab_policy(const void *p) {
  auto s = static_cast<const AlterTabPolicyStmt *>(p);
  return "TABPOL{" + n(s->action) + "," + str_or(s->table) + ",pol=" + str_or(s->policy) +
         ",col=" + str_or(s->column) + ",hide=" + n(s->hide) + ",label=" + str_or(s->label) + "}";
}

// The item mask is printed in hex so that single bits can be read off the expected texts; the
// other numbers stay decimal.
std::string dump_audit(const void *p) {
  auto s = static_cast<const AuditStmt *>(p);
  char items[16];
  // The unsigned cast makes a mask with the top bit set print as its bit pattern: -1, which stands
  // for ALL, becomes 0xffffffff. That longest form takes 10 characters and the terminator, so 16
  // bytes are enough.
  std::snprintf(items, sizeof items, "0x%x", static_cast<unsigned>(s->items));
  return "AUDIT{scope=" + n(s->scope) + ",act=" + n(s->action) + ",items=" + items +
         ",users=" + (s->users ? dump_names(s->users) : "<null>") + ",obj=" + str_or(s->object) +
         ",when=" + n(s->when) + "}";
}

// The node list is printed as the raw text of the literal, so '1,2' shows as nodes=1,2 with its
// comma unescaped.
std::string dump_create_zone(const void *p) {
  auto s = static_cast<const CreateZoneStmt *>(p);
  return "CREZONE{" + str_or(s->name) + ",nodes=" + str_or(s->nodes) + ",cmt=" + str_or(s->comment) +
         ",local=" + n(s->local) + "}";
}

// Actions that name no node leave node_id at 0, so RENAME and ALTER COMMENT are expected with
// node=0.
std::string dump_alter_zone(const void *p) {
  auto s = static_cast<const AlterZoneStmt *>(p);
  return "ALTZONE{" + n(s->action) + "," + str_or(s->name) + ",new=" + str_or(s->new_name) +
         ",node=" + n(s->node_id) + ",cmt=" + str_or(s->comment) + ",casc=" + n(s->cascade) + "}";
}

std::string dump_drop_zone(const void *p) {
  return "DROPZONE{" + str_or(static_cast<const DropZoneStmt *>(p)->name) + "}";
}

// Runs as a static initializer, so the dumpers are in place before the test bodies call dump_node.
// The && chain stops at the first registration that returns false and leaves the ones after it
// undone. A node type added to these tests needs its entry here.
const bool registered = gram_dump_register(T_PolicyItem, dump_policy_item) &&
                        gram_dump_register(T_CreatePolicyStmt, dump_policy) &&
                        gram_dump_register(T_AlterPolicyStmt, dump_policy) &&
                        gram_dump_register(T_AlterUserPolicyStmt, dump_user_policy) &&
                        gram_dump_register(T_AlterTabPolicyStmt, dump_tab_policy) &&
                        gram_dump_register(T_AuditStmt, dump_audit) &&
                        gram_dump_register(T_CreateZoneStmt, dump_create_zone) &&
                        gram_dump_register(T_AlterZoneStmt, dump_alter_zone) &&
                        gram_dump_register(T_DropZoneStmt, dump_drop_zone);

// The expected text is a std::string, so EXPECT_EQ compares contents with the dump and not
// addresses.
struct Case {
  const char *sql;
  std::string want;
};

// Each statement's copy dumps as the original, compares equal with it and
// shares none of its texts; a changed field makes the two unequal.
void security_copies_equal(const std::string &sql, Node *orig) {
  // A null copy ends this helper before the checks below could read it. ASSERT_NE returns from the
  // helper only, so the calling loop goes on with its next statement.
  Node *copy = clone_node(curr_mem(), orig);
  ASSERT_NE(copy, nullptr) << sql;
  EXPECT_NE(copy, orig);
  // The dump is compared besides equal(), because a field forgotten by both the copy and the
  // comparison would pass equal() unnoticed.
  EXPECT_EQ(dump_node(copy), dump_node(orig)) << sql;
  EXPECT_TRUE(equal(copy, orig)) << sql;
}


// Items keep their source order, and RENAME TO is an item like the others: the statement's name
// stays P1 and the new one sits in the item. The ALTER case mixes items with and without a comma
// between them, as both are accepted there. Unquoted names come out in upper case, while a quoted
// label such as 'x' keeps its case.
TEST_F(GramTest, PolicyStatements) {
  for (const Case &c : std::initializer_list<Case>{
           {"CREATE POLICY p1", "CREPOL{P1,<null>}"},
           {"CREATE POLICY p1 ADD LEVEL l1 AS 10, ADD CATEGORY c1",
            "CREPOL{P1,[{2,new=<null>,lvl=L1-><null>#10,cat=<null>-><null>},"
            "{4,new=<null>,lvl=<null>-><null>#0,cat=C1-><null>}]}"},
           {"ALTER POLICY p1 RENAME TO p2 ADD LEVEL l2 AS 20, ALTER LEVEL l1 RENAME TO l3 ADD CATEGORY c2 "
            "ALTER CATEGORY c1 RENAME TO c3 DROP CATEGORY c2 DROP LEVEL l2",
            "ALTPOL{P1,[{1,new=P2,lvl=<null>-><null>#0,cat=<null>-><null>},"
            "{2,new=<null>,lvl=L2-><null>#20,cat=<null>-><null>},"
            "{3,new=<null>,lvl=L1->L3#0,cat=<null>-><null>},"
            "{4,new=<null>,lvl=<null>-><null>#0,cat=C2-><null>},"
            "{5,new=<null>,lvl=<null>-><null>#0,cat=C1->C3},"
            "{6,new=<null>,lvl=<null>-><null>#0,cat=C2-><null>},"
            "{7,new=<null>,lvl=L2-><null>#0,cat=<null>-><null>}]}"},
           {"DROP POLICY p1", "DROP{20,P1,if=0,casc=0,purge=0,keep=0,par=0,dml=0}"},
           {"ALTER USER POLICY p1 ADD u1 LEVEL l1", "USERPOL{1,P1,user=U1,lvl=L1,cats=<null>}"},
           {"ALTER USER POLICY p1 ADD u1 LEVEL l1 CATEGORY c1, c2", "USERPOL{1,P1,user=U1,lvl=L1,cats=[C1,C2]}"},
           {"ALTER USER POLICY p1 ALTER u1 LEVEL l2", "USERPOL{2,P1,user=U1,lvl=L2,cats=<null>}"},
           {"ALTER USER POLICY p1 ALTER u1 CATEGORY c3", "USERPOL{3,P1,user=U1,lvl=<null>,cats=[C3]}"},
           {"ALTER USER POLICY p1 DROP u1", "USERPOL{4,P1,user=U1,lvl=<null>,cats=<null>}"},
           {"ALTER TABLE POLICY s.t ADD p1 COLUMN lab HIDE LABEL 'L1:C1'",
            "TABPOL{1,S.T,pol=P1,col=LAB,hide=1,label=L1:C1}"},
           {"ALTER TABLE POLICY t ADD p1 COLUMN lab LABEL 'x'", "TABPOL{1,T,pol=P1,col=LAB,hide=0,label=x}"},
           {"ALTER TABLE POLICY t ALTER c NOT HIDE", "TABPOL{2,T,pol=C,col=<null>,hide=0,label=<null>}"},
           {"ALTER TABLE POLICY t ALTER c HIDE", "TABPOL{2,T,pol=C,col=<null>,hide=1,label=<null>}"},
           {"ALTER TABLE POLICY t DROP p1", "TABPOL{3,T,pol=P1,col=<null>,hide=0,label=<null>}"},
       }) {
    List *l = parse(c.sql);
    // Stops the whole test when the statement did not give exactly one node, since lfirst below
    // needs an element to read.
    ASSERT_EQ(length(l), 1) << c.sql << ": " << error_texts();
    // One node in the list does not by itself show that no error was recorded, so the thread's
    // error list is checked too.
    EXPECT_EQ(curr_thd()->parse_errs, nullptr) << c.sql << ": " << error_texts();
    EXPECT_EQ(dump_node(lfirst(l)), c.want) << c.sql;
    security_copies_equal(c.sql, static_cast<Node *>(lfirst(l)));
  }
}

// Statement and system items or their bits together; object items carry
// their object; -1 stands for ALL on an object.
TEST_F(GramTest, AuditStatements) {
  // Each item adds its bit: SELECT TABLE and INSERT ANY TABLE give 0x10000 | 0x80000 = 0x90000.
  // Synonyms share a bit, as LOGIN and CONNECT both end in 0x2, and so do the plain and ANY forms
  // of LOCK TABLE. USER POLICY, TABLE POLICY and DATABASE LINK have bits apart from USER, TABLE
  // and DATABASE, so the seven items of that case must give seven bits; a long name read as its
  // short one would lose a bit. Without a WHENEVER clause, when is 3.
  for (const Case &c : std::initializer_list<Case>{
           {"AUDIT SELECT TABLE, INSERT ANY TABLE BY u1, u2 WHENEVER SUCCESSFUL",
            "AUDIT{scope=1,act=1,items=0x90000,users=[U1,U2],obj=<null>,when=1}"},
           {"AUDIT ALL ON s.t", "AUDIT{scope=2,act=1,items=0xffffffff,users=<null>,obj=S.T,when=3}"},
           {"NOAUDIT STORAGE ZONE", "AUDIT{scope=1,act=2,items=0x80000000,users=<null>,obj=<null>,when=3}"},
           {"AUDIT LOGIN, CONNECT WHENEVER NO SUCCESSFUL",
            "AUDIT{scope=1,act=1,items=0x2,users=<null>,obj=<null>,when=2}"},
           {"NOAUDIT INSERT, UPDATE, DELETE, SELECT, EXECUTE ON p.f BY u3",
            "AUDIT{scope=2,act=2,items=0x2f0000,users=[U3],obj=P.F,when=3}"},
           {"AUDIT USER, USER POLICY, TABLE, TABLE POLICY, POLICY, DATABASE, DATABASE LINK",
            "AUDIT{scope=1,act=1,items=0x11c0004c,users=<null>,obj=<null>,when=3}"},
           {"AUDIT SYSARGS, ROLE, SCHEMA, VIEW, INDEX, PROCEDURE, TRIGGER, SEQUENCE, GRANT, REVOKE, AUDIT, NOAUDIT",
            "AUDIT{scope=1,act=1,items=0xffb1,users=<null>,obj=<null>,when=3}"},
           {"AUDIT UPDATE TABLE, DELETE ANY TABLE, LOCK TABLE, LOCK ANY TABLE, EXECUTE PROCEDURE, "
            "EXECUTE ANY PROCEDURE, TABLESPACE, PACKAGE, TYPE, SYNONYM",
            "AUDIT{scope=1,act=1,items=0x2e360000,users=<null>,obj=<null>,when=3}"},
       }) {
    List *l = parse(c.sql);
    ASSERT_EQ(length(l), 1) << c.sql << ": " << error_texts();
    EXPECT_EQ(curr_thd()->parse_errs, nullptr) << c.sql << ": " << error_texts();
    EXPECT_EQ(dump_node(lfirst(l)), c.want) << c.sql;
    security_copies_equal(c.sql, static_cast<Node *>(lfirst(l)));
  }
}

// CREATE keeps its nodes as one quoted text, while ALTER takes a single unquoted number. RENAME is
// action 0, so a zero action here is a real one and not a sign of an unset field. CASCADE is
// covered with DROP NODE, with and without the word.
TEST_F(GramTest, StorageZoneStatements) {
  for (const Case &c : std::initializer_list<Case>{
           {"CREATE ZONE z NODE '1,2' LOCAL", "CREZONE{Z,nodes=1,2,cmt=<null>,local=1}"},
           {"CREATE ZONE s.z NODE '3' COMMENT 'east'", "CREZONE{S.Z,nodes=3,cmt=east,local=0}"},
           {"CREATE ZONE z NODE '3' COMMENT 'east' LOCAL", "CREZONE{Z,nodes=3,cmt=east,local=1}"},
           {"ALTER ZONE z RENAME z2", "ALTZONE{0,Z,new=Z2,node=0,cmt=<null>,casc=0}"},
           {"ALTER ZONE z ADD NODE 4", "ALTZONE{1,Z,new=<null>,node=4,cmt=<null>,casc=0}"},
           {"ALTER ZONE z DROP NODE 4", "ALTZONE{2,Z,new=<null>,node=4,cmt=<null>,casc=0}"},
           {"ALTER ZONE z DROP NODE 5 CASCADE", "ALTZONE{2,Z,new=<null>,node=5,cmt=<null>,casc=1}"},
           {"ALTER ZONE z ALTER COMMENT 'west'", "ALTZONE{3,Z,new=<null>,node=0,cmt=west,casc=0}"},
           {"ALTER ZONE z DISABLE NODE 6", "ALTZONE{4,Z,new=<null>,node=6,cmt=<null>,casc=0}"},
           {"ALTER ZONE z ENABLE NODE 7", "ALTZONE{5,Z,new=<null>,node=7,cmt=<null>,casc=0}"},
           {"DROP ZONE s.z", "DROPZONE{S.Z}"},
       }) {
    List *l = parse(c.sql);
    ASSERT_EQ(length(l), 1) << c.sql << ": " << error_texts();
    EXPECT_EQ(curr_thd()->parse_errs, nullptr) << c.sql << ": " << error_texts();
    EXPECT_EQ(dump_node(lfirst(l)), c.want) << c.sql;
    security_copies_equal(c.sql, static_cast<Node *>(lfirst(l)));
  }
}

// Forms outside the grammar are syntax errors, not half-built nodes.
TEST_F(GramTest, SecurityStatementsRefusedForms) {
  for (const char *sql : {
           "CREATE POLICY p1 RENAME TO p2",          // only ADD items on creation
           "CREATE POLICY p1 ADD LEVEL l1 AS 1 ADD CATEGORY c1",  // creation items need ','
           "ALTER POLICY p1",                        // nothing to change
           "AUDIT ALL",                              // ALL needs an object
           "AUDIT SELECT TABLE ON t",                // a statement item has no object
           "AUDIT LOCK ON t",                        // LOCK is no object item
           "AUDIT TABLE WHENEVER FAILED",
           "ALTER ZONE z ADD NODE '4'",
           "CREATE ZONE z NODE 1",
           "ALTER TABLE POLICY t ADD p1 COLUMN c HIDE",  // a label is required
       }) {
    // The whole error vector is compared, so a second error after the first fails the case as well
    // as a different number does. EXPECT lets the remaining forms run after a failure.
    EXPECT_EQ(errors_of(sql), std::vector<int>{1009}) << sql;
  }
}

// A changed field makes a copy unequal to its source.
TEST_F(GramTest, SecurityNodesCompareEveryField) {
  // All three statements come from one parse; the casts below rely on their order in this text.
  List *l = parse("AUDIT SELECT ON t BY u1 WHENEVER SUCCESSFUL; ALTER ZONE z DROP NODE 2 CASCADE; "
                  "ALTER POLICY p ADD LEVEL l AS 3");
  ASSERT_EQ(length(l), 3) << error_texts();
  auto *a = static_cast<AuditStmt *>(lfirst(l));
  auto *a2 = reinterpret_cast<AuditStmt *>(clone_node(curr_mem(), reinterpret_cast<Node *>(a)));
  // Compares the addresses of the two user names, not their letters: equal addresses would mean
  // that the copy shares its source's text.
  EXPECT_NE(lfirst(a2->users), lfirst(a->users)) << "texts are copied";
  a2->when = AUDIT_WHEN_ALWAYS;
  EXPECT_FALSE(equal(a2, a));
  // Puts the first change back, so that the user name is the only difference left for the next
  // check.
  a2->when = a->when;
  // Turns U1 into V1 in the copy alone. Were the text shared, both nodes would change together and
  // still compare equal.
  static_cast<char *>(lfirst(a2->users))[0] = 'V';
  EXPECT_FALSE(equal(a2, a));
  auto *z = static_cast<AlterZoneStmt *>(lfirst(l->next));
  auto *z2 = reinterpret_cast<AlterZoneStmt *>(clone_node(curr_mem(), reinterpret_cast<Node *>(z)));
  // CASCADE in the statement set this field, so clearing it is a real change.
  z2->cascade = 0;
  EXPECT_FALSE(equal(z2, z));
  auto *p = static_cast<PolicyStmt *>(lfirst(l->next->next));
  auto *p2 = reinterpret_cast<PolicyStmt *>(clone_node(curr_mem(), reinterpret_cast<Node *>(p)));
  // Changes the level number from 3 to 4 inside a list item, so the comparison has to go down into
  // the items and not stop at the statement's own fields.
  static_cast<PolicyItem *>(lfirst(p2->items))->level_no = 4;
  EXPECT_FALSE(equal(p2, p));
}

}  // namespace gram_security_test
