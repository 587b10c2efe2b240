// CREATE and ALTER DATABASE, CREATE/SHOW/DROP DIR, CREATE SYNONYM and
// CREATE MATERIALIZED VIEW parsed into their nodes: the option values, the
// recorded errors, refused forms, and the nodes' copy and comparison.
#include "gram_fixture.h"
#include "parser/gram_objects.h"
#include "parser/gram_storage.h"
#include "parser/treefuncs.h"

namespace gram_objects_test {

// Taking long long lets one helper print flags, codes, sizes and counts alike as plain decimals; a
// field of a character type would also come out as a number, not as a letter.
std::string n(long long v) { return std::to_string(v); }

// The ten maxima print as one slash-separated run in a fixed order: user, connect, table, trigger,
// view, sequence, procedure, package, type, job. Expected texts identify a field by its position
// in that run, so a reordering here has to be matched in kNoMax and in the written-out dumps.
std::string dump_createdb(const void *p) {
  auto c = static_cast<const CreatedbStmt *>(p);
  return "CREDB{" + str_or(c->database) + ",ine=" + n(c->if_not_exists) + ",cs=" + str_or(c->charset) +
         ",tz=" + str_or(c->time_zone) + ",size=" + n(c->max_size) + ",max=" + n(c->max_users) + "/" +
         n(c->max_connects) + "/" + n(c->max_tables) + "/" + n(c->max_triggers) + "/" + n(c->max_views) + "/" +
         n(c->max_sequences) + "/" + n(c->max_procedures) + "/" + n(c->max_packages) + "/" + n(c->max_types) +
         "/" + n(c->max_jobs) + ",enc=" + n(c->encrypt) + ",pol=" + n(c->policy) + ",aud=" + n(c->audit) +
         ",key=" + str_or(c->encrypt_key) + ",zone=" + str_or(c->zone) + "}";
}

// Prints the change code and every value field, whether or not the statement set it, so a value
// stored in the wrong field shows up in the comparison. The maxima keep the slot order of
// dump_createdb.
std::string dump_alterdb(const void *p) {
  auto a = static_cast<const AlterdbStmt *>(p);
  return "ALTDB{" + str_or(a->database) + ",change=" + n(a->change) + ",new=" + str_or(a->new_name) +
         ",tz=" + str_or(a->time_zone) + ",cmt=" + str_or(a->comment) + ",size=" + n(a->max_size) + ",max=" +
         n(a->max_users) + "/" + n(a->max_connects) + "/" + n(a->max_tables) + "/" + n(a->max_triggers) + "/" +
         n(a->max_views) + "/" + n(a->max_sequences) + "/" + n(a->max_procedures) + "/" + n(a->max_packages) +
         "/" + n(a->max_types) + "/" + n(a->max_jobs) + "}";
}

// The three directory statements share one struct and are told apart by tag alone. A tag that is
// neither create nor show prints as DROPDIR, so registering this function for a further tag needs
// a new branch.
std::string dump_dir(const void *p) {
  auto d = static_cast<const DirStmt *>(p);
  const char *kind = d->tag == T_CreateDirStmt ? "CREDIR" : d->tag == T_ShowDirStmt ? "SHOWDIR" : "DROPDIR";
  return std::string(kind) + "{" + n(d->node) + "," + str_or(d->path) + "}";
}

// Synonym and target are each one text with the schema already joined in, as in A.S->B.T;
// create_mode is printed as its raw number.
std::string dump_synonym(const void *p) {
  auto s = static_cast<const CreateSynonymStmt *>(p);
  return "SYN{mode=" + n(s->create_mode) + ",pub=" + n(s->is_public) + "," + str_or(s->synonym) + "->" +
         str_or(s->target) + "}";
}

// The option words of a materialized view; its query and column list are
// dumped by the shared dump.
std::string dump_mview(const void *p) {
  auto m = static_cast<const CreateMViewStmt *>(p);
  // The physical part is cast without a look at its tag, and null is allowed for. Only two of its
  // fields are printed, so a difference in its location text does not show in a dump and has to be
  // tested through equal.
  auto phys = reinterpret_cast<const PhysiProp *>(m->physical);
  // The query and the comment come last on purpose: the materialized view tests cut the dump at
  // ",q=" or strip a fixed tail, and a field added after them would break both.
  return "MV{" + str_or(m->name) + ",cols=" + (m->columns ? dump_list(m->columns) : "<null>") +
         ",pre=" + n(m->prebuilt) + ",phys=" + (phys ? n(phys->external) + "/" + n(phys->organ_index) : "<null>") +
         ",build=" + n(m->build_mode) + ",refresh=" + n(m->refresh_mode) + ",start=" + str_or(m->start_time) +
         ",period=" + n(m->period) + ",rewrite=" + n(m->rewrite) + ",q=" + dump_node(m->query) +
         ",cmt=" + str_or(m->comment) + "}";
}

// Runs during static initialization, so the dump functions are in place before a test starts. The
// calls are chained with &&, so a registration that returned false would keep the later ones from
// running.
const bool registered = gram_dump_register(T_CreatedbStmt, dump_createdb) &&
                        gram_dump_register(T_AlterdbStmt, dump_alterdb) &&
                        gram_dump_register(T_CreateDirStmt, dump_dir) &&
                        gram_dump_register(T_ShowDirStmt, dump_dir) && gram_dump_register(T_DropDirStmt, dump_dir) &&
                        gram_dump_register(T_CreateSynonymStmt, dump_synonym) &&
                        gram_dump_register(T_CreateMViewStmt, dump_mview);
// The tests below expect 245 for a PERIOD unit that is not a count of seconds, and 1392 for a size
// or period too large for 32 bits.
const bool known = gram_known_errors_add({245, 1392});

// Every statement of l copies into a node that dumps and compares equal.
void expect_copies_equal(const List *l) {
  // An empty list passes without a single check, which is why callers assert the length first. A
  // failed ASSERT in here leaves only this helper; the calling test goes on.
  for (const List *c = l; c; c = c->next) {
    Node *orig = static_cast<Node *>(lfirst(c));
    Node *copy = clone_node(curr_mem(), orig);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(dump_node(copy), dump_node(orig));
    // A copy carries no source span, so for a statement that is not the first in its text this
    // holds only if equal leaves the offsets out of the comparison.
    EXPECT_TRUE(equal(copy, orig)) << dump_node(orig);
  }
}

// Bytes in one M of MAX SIZE. 2047 * M is 2146435072, just below 2^31 = 2147483648; 2048 * M
// reaches 2^31 exactly and is refused.
constexpr long long M = 1048576;
const std::string kNoMax = ",max=0/0/0/0/0/0/0/0/0/0";

// Each case compares the whole dump, so options the text does not name are checked to be zero or
// null as well. Unquoted words are folded to upper case (d gives D, gbk gives GBK), while quoted
// ones keep their case ("d", 'utf8').
TEST_F(GramTest, CreateDatabaseOptions) {
  struct {
    const char *sql;
    // Has to be a std::string: several expected texts are concatenated at run time, and a plain
    // pointer into such a temporary would dangle.
    std::string want;
  } cases[] = {
      {"CREATE DATABASE d",
       "CREDB{D,ine=0,cs=<null>,tz=<null>,size=0" + kNoMax + ",enc=0,pol=0,aud=0,key=<null>,zone=<null>}"},
      {"CREATE DATABASE IF NOT EXISTS \"d\" CHARACTER SET gbk TIME ZONE '+08:00'",
       "CREDB{d,ine=1,cs=GBK,tz=+08:00,size=0" + kNoMax + ",enc=0,pol=0,aud=0,key=<null>,zone=<null>}"},
      // every maximum lands in its own field
      {"CREATE DATABASE d MAX USER 1 MAX CONNECT 2 MAX TABLE 3 MAX TRIGGER 4 MAX VIEW 5 MAX SEQUENCE 6 "
       "MAX PROCEDURE 7 MAX PACKAGE 8 MAX TYPE 9 MAX JOB 10",
       "CREDB{D,ine=0,cs=<null>,tz=<null>,size=0,max=1/2/3/4/5/6/7/8/9/10,enc=0,pol=0,aud=0,key=<null>,"
       "zone=<null>}"},
      // any order, repeats: the later one wins
      {"CREATE DATABASE d MAX TABLE 10 ENABLE AUDIT CHARACTER SET 'utf8' MAX TABLE 20 DISABLE AUDIT",
       "CREDB{D,ine=0,cs=utf8,tz=<null>,size=0,max=0/0/20/0/0/0/0/0/0/0,enc=0,pol=0,aud=0,key=<null>,"
       "zone=<null>}"},
      {"CREATE DATABASE d ENABLE ENCRYPT ENABLE POLICY ENABLE AUDIT ENCRYPT BY 'k1' ZONE BY s.z",
       "CREDB{D,ine=0,cs=<null>,tz=<null>,size=0" + kNoMax + ",enc=1,pol=1,aud=1,key=k1,zone=S.Z}"},
      {"CREATE DATABASE d ENABLE ENCRYPT DISABLE ENCRYPT ENABLE POLICY DISABLE POLICY",
       "CREDB{D,ine=0,cs=<null>,tz=<null>,size=0" + kNoMax + ",enc=0,pol=0,aud=0,key=<null>,zone=<null>}"},
      // the largest size below 2 GiB
      {"CREATE DATABASE d MAX SIZE 2047 M",
       "CREDB{D,ine=0,cs=<null>,tz=<null>,size=" + n(2047 * M) + kNoMax +
           ",enc=0,pol=0,aud=0,key=<null>,zone=<null>}"},
  };
  for (auto &c : cases) EXPECT_EQ(tree(c.sql), c.want) << c.sql;
}

// Every change has its own power of two: 1 for RENAME, 4 for TIME ZONE, 8 for COMMENT, 16 for
// SIZE, and from 32 upwards one bit for each maximum.
TEST_F(GramTest, AlterDatabaseSetsOneChange) {
  const std::string zero = "size=0,max=0/0/0/0/0/0/0/0/0/0}";
  struct {
    const char *sql;
    std::string want;
  } cases[] = {
      {"ALTER DATABASE d RENAME TO e", "ALTDB{D,change=1,new=E,tz=<null>,cmt=<null>," + zero},
      {"ALTER DATABASE d TIME ZONE '-05:00'", "ALTDB{D,change=4,new=<null>,tz=-05:00,cmt=<null>," + zero},
      {"ALTER DATABASE d COMMENT 'x'", "ALTDB{D,change=8,new=<null>,tz=<null>,cmt=x," + zero},
      {"ALTER DATABASE d MAX SIZE 100 M",
       "ALTDB{D,change=16,new=<null>,tz=<null>,cmt=<null>,size=" + n(100 * M) + ",max=0/0/0/0/0/0/0/0/0/0}"},
      {"ALTER DATABASE d MAX USER NUMBER 7",
       "ALTDB{D,change=32,new=<null>,tz=<null>,cmt=<null>,size=0,max=7/0/0/0/0/0/0/0/0/0}"},
  };
  for (auto &c : cases) EXPECT_EQ(tree(c.sql), c.want) << c.sql;

  // The remaining maxima: each sets its bit and its own field only.
  struct {
    const char *kind;
    // The slot is the position in the dump's run of maxima, counted from 0 for USER, which is
    // tested above because it needs the word NUMBER. The code follows from it as 32 << slot: TABLE
    // has slot 2 and 128, JOB has slot 9 and 16384.
    int change, slot;
  } limits[] = {{"CONNECT", 64, 1},    {"TABLE", 128, 2},    {"TRIGGER", 256, 3},  {"VIEW", 512, 4},
                {"SEQUENCE", 1024, 5}, {"PROCEDURE", 2048, 6}, {"PACKAGE", 4096, 7}, {"TYPE", 8192, 8},
                {"JOB", 16384, 9}};
  for (auto &l : limits) {
    std::string max;
    // Builds the run with 42 in one slot and 0 elsewhere; slot 2 gives 0/0/42/0/0/0/0/0/0/0.
    for (int i = 0; i < 10; ++i) max += std::string(i ? "/" : "") + (i == l.slot ? "42" : "0");
    std::string sql = std::string("ALTER DATABASE d MAX ") + l.kind + " 42";
    EXPECT_EQ(tree(sql), "ALTDB{D,change=" + n(l.change) + ",new=<null>,tz=<null>,cmt=<null>,size=0,max=" + max + "}")
        << sql;
  }
}

// The first three sizes are the same number in different units, exactly 2^31, one more than a
// signed 32-bit value holds. 2000000 G guards the multiplication itself: its low 32 bits are all
// zero, so a product cut to 32 bits would look like a valid size of 0.
TEST_F(GramTest, DatabaseErrorsAndRefusals) {
  // A MAX SIZE of 2 GiB or more does not fit the catalog's 32-bit column.
  for (const char *sql : {"CREATE DATABASE d MAX SIZE 2 G", "CREATE DATABASE d MAX SIZE 2048 M",
                          "ALTER DATABASE d MAX SIZE 2097152 K", "ALTER DATABASE d MAX SIZE 2000000 G"})
    EXPECT_EQ(errors_of(sql), std::vector<int>{1392}) << sql;
  for (const char *sql : {
           "ALTER DATABASE d",                             // no change
           "ALTER DATABASE d COMMENT 'x' MAX TABLE 3",     // one change only
           "ALTER DATABASE d MAX USER 3",                  // ALTER spells MAX USER NUMBER
           "CREATE DATABASE d MAX USER NUMBER 3",          // CREATE does not
           "CREATE DATABASE d MAX SIZE 10",                // no unit
           "CREATE OR REPLACE DATABASE d",
       })
    EXPECT_EQ(errors_of(sql), std::vector<int>{1009}) << sql;
}

// Without an ON clause the node is 0, ON NODE n stores n, and ON ALL NODE stores -1.
TEST_F(GramTest, DirectoryStatements) {
  struct {
    const char *sql, *want;
  } cases[] = {
      {"CREATE DIR '/data/x'", "CREDIR{0,/data/x}"},
      {"CREATE DIR '/data/x' ON NODE 3", "CREDIR{3,/data/x}"},
      {"SHOW DIR '/'", "SHOWDIR{0,/}"},
      {"SHOW DIR '/' ON NODE 2", "SHOWDIR{2,/}"},
      {"SHOW DIR '/' ON ALL NODE", "SHOWDIR{-1,/}"},
      {"DROP DIR '/data/x' ON ALL NODE", "DROPDIR{-1,/data/x}"},
  };
  for (auto &c : cases) EXPECT_EQ(tree(c.sql), c.want) << c.sql;
  for (const char *sql : {"CREATE DIR x", "DROP DIR", "SHOW DIR '/' ON LOCAL NODE"})
    EXPECT_EQ(errors_of(sql), std::vector<int>{1009}) << sql;
  // SHOW of a variable named DIR is still a variable.
  List *l = parse("SHOW dir");
  ASSERT_EQ(length(l), 1) << error_texts();
  // DIR is not reserved after SHOW: a quoted path behind it makes the directory statement, and
  // without one the word is read as a variable name.
  EXPECT_EQ(node_tag(lfirst(l)), T_VariableShowStmt);
}

// The database link forms that start like CREATE DATABASE keep their node.
TEST_F(GramTest, CreateDatabaseLinkStillParses) {
  // The second statement's name begins with the letters of LINK but is a single identifier, so it
  // must give a plain database node. Having both in one text also shows that the link form ends
  // cleanly at its semicolon.
  List *l = parse("CREATE DATABASE LINK l1 CONNECT TO 'd@h:1' USER 'u' IDENTIFIED BY 'p'; "
                  "CREATE DATABASE link_db");
  ASSERT_EQ(length(l), 2) << error_texts();
  EXPECT_EQ(node_tag(lfirst(l)), T_CreateLinkStmt);
  EXPECT_EQ(node_tag(lfirst(l->next)), T_CreatedbStmt);
}

TEST_F(GramTest, DatabaseAndDirNodesCopyAndCompare) {
  // The order matters: the code below reaches its nodes by counting next links, the third being
  // MAX PACKAGE, the fifth SHOW DIR and the sixth DROP DIR.
  List *l = parse("CREATE DATABASE d CHARACTER SET gbk TIME ZONE '+08:00' MAX SIZE 4 M MAX JOB 3 ENABLE AUDIT "
                  "ENCRYPT BY 'k' ZONE BY z; "
                  "ALTER DATABASE d RENAME TO e; ALTER DATABASE d MAX PACKAGE 5; "
                  "CREATE DIR '/a' ON NODE 2; SHOW DIR '/a'; DROP DIR '/a' ON ALL NODE");
  ASSERT_EQ(length(l), 6) << error_texts();
  expect_copies_equal(l);
  // Texts are copied, and each setting takes part in the comparison.
  auto *db = static_cast<CreatedbStmt *>(lfirst(l));
  auto *db2 = reinterpret_cast<CreatedbStmt *>(clone_node(curr_mem(), reinterpret_cast<Node *>(db)));
  EXPECT_NE(db2->encrypt_key, db->encrypt_key);
  db2->max_jobs = 4;
  EXPECT_FALSE(equal(db2, db));
  // Puts back the parsed value 3, so that the next inequality can come only from the zone.
  db2->max_jobs = 3;
  // Sets a null text against a present one, a case equal must report as different without reading
  // through the null.
  db2->zone = nullptr;
  EXPECT_FALSE(equal(db2, db));
  auto *alt = static_cast<AlterdbStmt *>(lfirst(l->next->next));
  auto *alt2 = reinterpret_cast<AlterdbStmt *>(clone_node(curr_mem(), reinterpret_cast<Node *>(alt)));
  // max_packages stays 5 on both sides, so only the change code can make the two differ.
  alt2->change = ALTDB_MAX_JOB;
  EXPECT_FALSE(equal(alt2, alt));
  Node *show = static_cast<Node *>(lfirst(l->next->next->next->next));
  Node *drop = static_cast<Node *>(lfirst(l->next->next->next->next->next));
  EXPECT_FALSE(equal(show, drop)) << "the directory statements differ by tag";
  auto *dir2 = reinterpret_cast<DirStmt *>(clone_node(curr_mem(), show));
  EXPECT_NE(dir2->path, reinterpret_cast<DirStmt *>(show)->path);
  // Turns /a into /b in the copy alone. Were the path shared, the write would reach the original
  // too and the two would still compare equal.
  dir2->path[1] = 'b';
  EXPECT_FALSE(equal(reinterpret_cast<Node *>(dir2), show));
}

// OR REPLACE gives mode 1 and OR REPLACE FORCE gives mode 3; PUBLIC is kept apart in its own flag
// and leaves the mode as it is.
TEST_F(GramTest, CreateSynonymForms) {
  struct {
    const char *sql, *want;
  } cases[] = {
      {"CREATE SYNONYM s FOR t", "SYN{mode=0,pub=0,S->T}"},
      {"CREATE OR REPLACE SYNONYM a.s FOR b.t", "SYN{mode=1,pub=0,A.S->B.T}"},
      {"CREATE PUBLIC SYNONYM \"s\" FOR sch.t", "SYN{mode=0,pub=1,s->SCH.T}"},
      {"CREATE OR REPLACE FORCE PUBLIC SYNONYM s FOR t", "SYN{mode=3,pub=1,S->T}"},
  };
  for (auto &c : cases) EXPECT_EQ(tree(c.sql), c.want) << c.sql;
  for (const char *sql : {"CREATE SYNONYM s", "CREATE SYNONYM s FOR 't'", "CREATE PUBLIC SYNONYM FOR t"})
    EXPECT_EQ(errors_of(sql), std::vector<int>{1009}) << sql;
}

TEST_F(GramTest, MaterializedViewOptions) {
  const std::string q = "SELECT{[A] from=[T]}";
  // Returns just the option part of the dump. When the head or the tail is not as expected it
  // returns the whole text, so the failed comparison shows what the parser really gave.
  auto mv = [&](const std::string &opts) {
    std::string t = tree("CREATE MATERIALIZED VIEW mv " + opts + " AS SELECT a FROM t");
    // Only the option words: the name, column list, query and comment are
    // the same in every case.
    const std::string head = "MV{MV,cols=<null>,";
    const std::string end = ",q=" + q + ",cmt=<null>}";
    // The size test has to stand before the second compare: on a short text t.size() - end.size()
    // would wrap around and compare would throw. It also keeps head and tail from overlapping.
    if (t.compare(0, head.size(), head) != 0 || t.size() < head.size() + end.size() ||
        t.compare(t.size() - end.size(), end.size(), end) != 0)
      return t;
    return t.substr(head.size(), t.size() - head.size() - end.size());
  };
  // What the schedule and rewrite fields hold when no clause sets them: the start text is NOW, the
  // period 0 and rewrite off.
  const std::string rest = ",start=NOW,period=0,rewrite=0";
  // Periods are stored in seconds: 2 DAY is 2 * 86400 = 172800 and 3 HOUR is 3 * 3600 = 10800.
  // BUILD DEFERRED gives the same 0 as no BUILD clause, and the physical part is present (0/0, not
  // null) even without ORGANIZATION.
  struct {
    const char *opts;
    std::string want;
  } cases[] = {
      {"", "pre=0,phys=0/0,build=0,refresh=0" + rest},
      {"ON PREBUILT TABLE", "pre=1,phys=0/0,build=0,refresh=0" + rest},
      {"ON PREBUILT TABLE WITHOUT REDUCED PRECISION", "pre=1,phys=0/0,build=0,refresh=0" + rest},
      {"ON PREBUILT TABLE WITH REDUCED PRECISION", "pre=2,phys=0/0,build=0,refresh=0" + rest},
      {"ORGANIZATION INDEX BUILD IMMEDIATE", "pre=0,phys=0/1,build=1,refresh=0" + rest},
      {"BUILD DEFERRED", "pre=0,phys=0/0,build=0,refresh=0" + rest},
      {"START WITH '2024-01-01 00:00:00' PERIOD 2 DAY ENABLE QUERY REWRITE",
       "pre=0,phys=0/0,build=0,refresh=0,start=2024-01-01 00:00:00,period=172800,rewrite=1"},
      {"PERIOD 3 HOUR ENABLE GLOBAL QUERY REWRITE", "pre=0,phys=0/0,build=0,refresh=0,start=NOW,period=10800,rewrite=2"},
      {"PERIOD 5 MINUTE DISABLE QUERY REWRITE", "pre=0,phys=0/0,build=0,refresh=0,start=NOW,period=300,rewrite=0"},
      {"PERIOD 90 SECOND", "pre=0,phys=0/0,build=0,refresh=0,start=NOW,period=90,rewrite=0"},
  };
  for (auto &c : cases) EXPECT_EQ(mv(c.opts), c.want) << c.opts;

  // Refresh codes: FAST 16, COMPLETE 32, ON COMMIT 1, WITH ROWID 256.
  struct {
    // The code is the sum of its parts, and FORCE, ON DEMAND and WITH PRIMARY KEY add nothing:
    // FAST ON COMMIT WITH ROWID is 16 + 1 + 256 = 273, COMPLETE WITH ROWID is 32 + 256 = 288.
    const char *clause;
    int code;
  } refresh[] = {
      {"REFRESH FORCE", 0},
      {"REFRESH FORCE ON DEMAND WITH PRIMARY KEY", 0},
      {"REFRESH FORCE ON COMMIT", 1},
      {"REFRESH FORCE ON COMMIT WITH PRIMARY KEY", 1},
      {"REFRESH FORCE ON DEMAND WITH ROWID", 256},
      {"REFRESH FORCE ON COMMIT WITH ROWID", 257},
      {"REFRESH FAST", 16},
      {"REFRESH FAST ON DEMAND", 16},
      {"REFRESH FAST ON COMMIT", 17},
      {"REFRESH FAST WITH ROWID", 272},
      {"REFRESH FAST ON DEMAND WITH ROWID", 272},
      {"REFRESH FAST ON COMMIT WITH ROWID", 273},
      {"REFRESH FAST ON COMMIT WITH PRIMARY KEY", 17},
      {"REFRESH COMPLETE", 32},
      {"REFRESH COMPLETE WITH PRIMARY KEY", 32},
      {"REFRESH COMPLETE WITH ROWID", 288},
  };
  for (auto &r : refresh)
    EXPECT_EQ(mv(r.clause), "pre=0,phys=0/0,build=0,refresh=" + n(r.code) + rest) << r.clause;
}

TEST_F(GramTest, MaterializedViewStatement) {
  // Every clause at once, in both spellings: the same node.
  const char *all =
      " ON PREBUILT TABLE (x, y) BUILD IMMEDIATE REFRESH FAST ON COMMIT START WITH 'now' PERIOD 1 DAY"
      " ENABLE QUERY REWRITE AS SELECT a, b FROM t WHERE a > b COMMENT 'c'";
  std::string mv = tree(std::string("CREATE MATERIALIZED VIEW s.mv") + all);
  EXPECT_EQ(mv, tree(std::string("CREATE SNAPSHOT s.mv") + all));
  // If ",q=" were missing, find would return npos and substr the whole dump, so the check fails
  // with the full text instead of throwing.
  EXPECT_EQ(mv.substr(0, mv.find(",q=")),
            "MV{S.MV,cols=[X,Y],pre=1,phys=0/0,build=1,refresh=17,start=now,period=86400,rewrite=1");
  EXPECT_NE(mv.find(",cmt=c}"), std::string::npos) << mv;

  List *l = parse(std::string("CREATE SNAPSHOT s.mv") + all);
  ASSERT_EQ(length(l), 1) << error_texts();
  auto *m = static_cast<CreateMViewStmt *>(lfirst(l));
  EXPECT_EQ(node_tag(m->query), T_SelectStmt);
  EXPECT_EQ(m->start_offset, 0) << "the node carries the statement's span";
  // The text is longer than 100 characters; the bound shows that the end offset was set without
  // tying the test to an exact length.
  EXPECT_GT(m->end_offset, 100);

  // Calendar units and parts of a second are not a count of seconds; a
  // period beyond 32 bits overflows.
  for (const char *unit : {"YEAR", "QUARTER", "MONTH", "WEEK", "MICROSECOND"}) {
    std::string sql = std::string("CREATE SNAPSHOT mv PERIOD 1 ") + unit + " AS SELECT a FROM t";
    EXPECT_EQ(errors_of(sql), std::vector<int>{245}) << sql;
  }
  // 24856 days are 2147558400 seconds, past the signed 32-bit maximum of 2147483647; 24855 days
  // are 2147472000 and still fit.
  EXPECT_EQ(errors_of("CREATE SNAPSHOT mv PERIOD 24856 DAY AS SELECT a FROM t"), std::vector<int>{1392});
  EXPECT_EQ(errors_of("CREATE SNAPSHOT mv PERIOD 24855 DAY AS SELECT a FROM t"), std::vector<int>{});

  // ON COMMIT is taken with FAST and FORCE but refused with COMPLETE, and OR REPLACE, which a
  // synonym accepts, is refused here.
  for (const char *sql : {
           "CREATE MATERIALIZED VIEW mv SELECT a FROM t",                       // no AS
           "CREATE MATERIALIZED VIEW mv REFRESH AS SELECT a FROM t",            // no refresh kind
           "CREATE MATERIALIZED VIEW mv REFRESH COMPLETE ON COMMIT AS SELECT a FROM t",
           "CREATE MATERIALIZED VIEW mv PERIOD 2 AS SELECT a FROM t",           // no unit
           "CREATE MATERIALIZED VIEW mv START WITH NOW AS SELECT a FROM t",     // a text
           "CREATE MATERIALIZED VIEW mv PERIOD 1 DAY REFRESH FAST AS SELECT a FROM t",  // order is fixed
           "CREATE OR REPLACE MATERIALIZED VIEW mv AS SELECT a FROM t",
       })
    EXPECT_EQ(errors_of(sql), std::vector<int>{1009}) << sql;
}

TEST_F(GramTest, SynonymAndMaterializedViewCopyAndCompare) {
  // The external organization is there to give the physical part a location text, which the copy
  // checks below can then change.
  List *l = parse("CREATE OR REPLACE PUBLIC SYNONYM s FOR a.t; "
                  "CREATE MATERIALIZED VIEW mv (x) ORGANIZATION EXTERNAL (LOCATION 'f.txt') REFRESH FAST "
                  "START WITH 'w' PERIOD 9 SECOND AS SELECT a FROM t COMMENT 'c'");
  ASSERT_EQ(length(l), 2) << error_texts();
  expect_copies_equal(l);
  auto *syn = static_cast<CreateSynonymStmt *>(lfirst(l));
  auto *syn2 = reinterpret_cast<CreateSynonymStmt *>(clone_node(curr_mem(), reinterpret_cast<Node *>(syn)));
  EXPECT_NE(syn2->target, syn->target);
  syn2->is_public = 0;
  EXPECT_FALSE(equal(syn2, syn));

  auto *mv = static_cast<CreateMViewStmt *>(lfirst(l->next));
  // Every check starts from a new clone, so the one field changed after it is the only difference
  // that equal can find.
  auto clone = [&] {
    return reinterpret_cast<CreateMViewStmt *>(clone_node(curr_mem(), reinterpret_cast<Node *>(mv)));
  };
  CreateMViewStmt *mv2 = clone();
  // This statement is the second in its text, so the original does not start at 0, and a copied
  // span would be noticed.
  EXPECT_EQ(mv2->start_offset, 0) << "a copy carries no location";
  EXPECT_NE(mv2->physical, mv->physical);
  EXPECT_NE(mv2->query, mv->query);
  EXPECT_NE(mv2->start_time, mv->start_time);
  reinterpret_cast<PhysiProp *>(mv2->physical)->location[0] = 'g';
  EXPECT_FALSE(equal(mv2, mv)) << "the organisation takes part in the comparison";
  mv2 = clone();
  mv2->period = 10;
  EXPECT_FALSE(equal(mv2, mv));
  mv2 = clone();
  // Changes X to Y inside the copied column node. This also needs the list elements to be copied,
  // since a shared node would change on both sides and stay equal.
  reinterpret_cast<Ident *>(lfirst(mv2->columns))->name[0] = 'Y';
  EXPECT_FALSE(equal(mv2, mv)) << "the column list takes part in the comparison";
  mv2 = clone();
  // The new query has the same shape and differs only in its column, B for A, so equal has to
  // descend into the query tree. The first tree must stay valid across this second parse.
  mv2->query = static_cast<Node *>(lfirst(parse("SELECT b FROM t")));
  EXPECT_FALSE(equal(mv2, mv)) << "the query takes part in the comparison";
}

}  // namespace gram_objects_test
