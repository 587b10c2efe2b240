// Table and column catalog rows: the SYS_COLUMNS row of reg_attr and its
// rewrite by alt_attr, the column count, access mask, name, online and
// slow-modify writers of SYS_TABLES, and the look-ups of column numbers,
// referenced tables and qualified names, over rows a test writes itself.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "test_table_fixture.h"
#include "catalog/cata_reg.h"
#include "catalog/schema.h"
#include "catalog/tab_rows.h"
#include "parser/nodes.h"
#include "security/pwd_verifier.h"
#include "security/users.h"

namespace tab_rows_test {

using table_test::ColDef;
using table_test::TabDef;

// Cases write catalog rows through the helpers of the TabRows fixture, call a writer or look-up on
// them, and read the rows back with a keyed scan. They start inside an open transaction. The
// schema and table helpers commit and then open a new one, while the object and grant helpers
// insert into the transaction already running. Refusals are compared by error number, which
// error_of takes from the exception raised. User and schema id belong to the thread, so the
// fixture saves them before a case and puts them back afterwards.
constexpr int kDb = 1;
constexpr int kSchema = 150;
constexpr int kTab = 5000;

// Returns 0 when f finishes, so an expected 0 means that nothing was raised. Only ZPEx is caught;
// an exception of another type passes through and fails the test.
int error_of(const std::function<void()> &f) {
  try {
    f();
  } catch (const ZPEx &e) {
    return e.number;
  }
  return 0;
}

// Sets the thread up as user -1 in schema kSchema, so bare names such as T1 resolve there. Cases
// use kTab + n for neighbouring tables, which show whether a writer touched more rows than it
// should.
class TabRows : public table_test::TableEnv {
 protected:
  void SetUp() override {
    TableEnv::SetUp();
    // A failed ASSERT in the base SetUp only leaves that function, so without this test the code
    // below would run on an environment that was not set up.
    if (HasFatalFailure()) return;
    Thd *t = curr_thd();
    saved_user_ = t->user_id;
    saved_schema_ = t->schema_id;
    // User -1 passes the ownership check of the online and slow-modify writers; a case that wants
    // a refusal changes to another id, such as 5.
    t->user_id = -1;
    t->schema_id = kSchema;
    begin();
  }
  void TearDown() override {
    Thd *t = curr_thd();
    t->user_id = saved_user_;
    t->schema_id = saved_schema_;
    TableEnv::TearDown();
  }

  // The SYS_SCHEMAS row of a schema, committed; the case goes on in a new
  // transaction.
  void add_schema(int id, const char *name) {
    TransCtl *b = begin();
    Table *t = tab("SYS_SCHEMAS");
    Record *r = record(t);
    set_field_i4(r, t, "DB_ID", kDb);
    set_field_i4(r, t, "SCHEMA_ID", id);
    set_field_i4(r, t, "USER_ID", 1);
    set_field_str(r, t, "SCHEMA_NAME", name);
    insert_table_row(t, r, 0);
    commit(b);
    begin();
  }
  // The SYS_OBJECTS row of an object.
  void add_object(int id, const char *name, int type, int schema = kSchema) {
    add_object_row(kDb, 1, schema, id, name, type);
  }
  // A table as CREATE TABLE writes it (without its heap store), committed;
  // the case goes on in a new transaction.
  void add_table(int id, const char *name, std::vector<ColDef> cols = {}, int acl = 0, int field_num = -1) {
    TabDef d;
    d.name = name;
    d.db = kDb;
    d.schema_id = kSchema;
    d.table_id = id;
    // The column list is taken by value and moved on, so the caller's vector is not affected. Its
    // order gives the column numbers: the first entry is COL_NO 0.
    d.cols = std::move(cols);
    d.acl_mask = acl;
    d.field_num = field_num;
    d.create_store = false;
    define_table(d);
    begin();
  }
  static ColDef column(const char *name, bool deleted = false, int domain = 0) {
    ColDef c = table_test::col(name);
    c.deleted = deleted;
    c.domain_id = domain;
    return c;
  }

  // Calls f on every row of the system table with key = v (and key2 = v2
  // when key2 is given); returns the number of rows.
  int rows(const char *table, const char *key, int v, const std::function<void(CScan *)> &f = nullptr,
           const char *key2 = nullptr, int v2 = 0) {
    ZPVar k = i4(v);
    CScanHold s(cscan_new(curr_mem(), kDb, tab(table), key, &k, false));
    ZPVar k2 = i4(v2);
    // The second key has to join the scan before begin() starts it. With key2 left out, v2 is
    // ignored and the first key alone selects the rows.
    if (key2 != nullptr) s->add_key(key2, &k2);
    int n = 0;
    // A scan that begin() declines counts as zero rows, the same result as a scan that matches
    // nothing.
    if (!s->begin()) return 0;
    while (s->next()) {
      n++;
      if (f) f(s.get());
    }
    return n;
  }
  int table_i4(int id, const char *col) {
    // The odd start value stays when no row matches, so the caller's comparison fails as well as
    // the row count check.
    int v = -999;
    EXPECT_EQ(rows("SYS_TABLES", "TABLE_ID", id, [&](CScan *s) { v = get_field_i4(s, col); }), 1);
    return v;
  }
  bool table_bool(int id, const char *col) {
    // A missing row would read as false, which an EXPECT_FALSE accepts. The check for exactly one
    // row is what makes such a case fail.
    bool v = false;
    EXPECT_EQ(rows("SYS_TABLES", "TABLE_ID", id, [&](CScan *s) { v = get_field_bool(s, col); }), 1);
    return v;
  }
  // Turns a NULL column into the text "(null)", so that comparisons can tell it from a stored
  // empty string.
  std::string str_of(CScan *s, const char *col) {
    char *p = get_field_str(s, col);
    return p == nullptr ? std::string("(null)") : std::string(p);
  }

  // A SYS_ACLS row: grantor grants SELECT on the table obj to grantee.
  void acl_row(int grantor, int grantee, int obj) {
    Table *t = tab("SYS_ACLS");
    Record *r = record(t);
    set_field_i4(r, t, "DB_ID", kDb);
    set_field_i4(r, t, "GRANTOR_ID", grantor);
    set_field_i4(r, t, "GRANTEE_ID", grantee);
    set_field_i4(r, t, "OBJECT_ID", obj);
    set_field_i4(r, t, "OBJECT_TYPE", OBJ_TABLE);
    set_field_i8(r, t, "AUTHORITY", 1);
    set_field_i8(r, t, "REGRANT", 0);
    // The original grantor starts equal to the grantor. The owner-change case relies on this to
    // show that GRANTOR_ID alone is rewritten.
    set_field_i4(r, t, "ORG_GRANTOR_ID", grantor);
    set_field_bool(r, t, "IS_SYS", 0);
    insert_table_row(t, r, 0);
  }

  int saved_user_ = 0;
  int saved_schema_ = 0;
};

TEST_F(TabRows, FieldCountBelowOneCountsEveryColumnRowDeletedIncluded) {
  add_table(kTab, "T1",
            {column("C0"), column("C1"), column("C2", true), column("C3"), column("C4")}, 0, 0);
  add_table(kTab + 1, "T2", {column("C0")}, 0, 0);  // another table's column is not counted
  // C0 to C4 give 5 although C2 is marked deleted; skipping deleted columns would give 4. The
  // count is taken from SYS_COLUMNS, as the table was defined with FIELD_NUM 0.
  set_table_field_num(kDb, kTab, 0);
  EXPECT_EQ(table_i4(kTab, "FIELD_NUM"), 5);
  set_table_field_num(kDb, kTab, -3);
  EXPECT_EQ(table_i4(kTab, "FIELD_NUM"), 5);
  set_table_field_num(kDb, kTab, 9);  // a count of 1 or more is written as given
  EXPECT_EQ(table_i4(kTab, "FIELD_NUM"), 9);
  // T2 still holds the 0 it was defined with, so none of the calls above reached its row.
  EXPECT_EQ(table_i4(kTab + 1, "FIELD_NUM"), 0);
  set_table_field_num(kDb, kTab + 7, 4);  // no row: nothing happens
  EXPECT_EQ(rows("SYS_TABLES", "TABLE_ID", kTab + 7), 0);
}

// Clearing works as old & ~mask and setting as old | mask: 0b1011 with mask 0b0110 becomes 0b1001
// when cleared and 0b1111 when set. A mask of 0 changes nothing, and taking 0x81 from -1 leaves
// the other bits set, the sign bit included.
TEST_F(TabRows, AccessMaskSetsOrClearsExactlyTheMaskBits) {
  struct Case {
    int old;
    bool set;
    int mask;
    int want;
  } cases[] = {
      {0b1011, false, 0b0110, 0b1001}, {0b1011, true, 0b0110, 0b1111}, {0b1011, false, 0, 0b1011},
      {0, true, 0x40000000, 0x40000000}, {-1, false, 0x81, ~0x81},    {0b1000, false, 0b1000, 0},
  };
  // Each case gets a table id of its own, from 5000 up. add_table commits its row, so a repeated
  // id would leave two rows, and table_i4 accepts exactly one.
  int id = kTab;
  for (const Case &c : cases) {
    SCOPED_TRACE(id);
    add_table(id, ("T" + std::to_string(id)).c_str(), {column("C")}, c.old);
    set_table_acl(kDb, id, c.set, c.mask);
    EXPECT_EQ(table_i4(id, "ACL_MASK"), c.want);
    id++;
  }
}

TEST_F(TabRows, RenameChangesTheTableAndItsObjectRowOnly) {
  add_table(kTab, "OLD_NAME");
  add_table(kTab + 1, "OTHER");
  // The new name has 26 characters against 8 in the old one, so both rows must take a value longer
  // than the one they held.
  set_table_name(kDb, kTab, "NEW_NAME_LONGER_THAN_EIGHT");
  // The strings start empty, so a scan that finds no row leaves "" and the comparison below fails.
  std::string tn, on, other;
  rows("SYS_TABLES", "TABLE_ID", kTab, [&](CScan *s) { tn = str_of(s, "TABLE_NAME"); });
  rows("SYS_OBJECTS", "OBJ_ID", kTab, [&](CScan *s) { on = str_of(s, "OBJ_NAME"); });
  rows("SYS_OBJECTS", "OBJ_ID", kTab + 1, [&](CScan *s) { other = str_of(s, "OBJ_NAME"); });
  EXPECT_EQ(tn, "NEW_NAME_LONGER_THAN_EIGHT");
  EXPECT_EQ(on, "NEW_NAME_LONGER_THAN_EIGHT");
  EXPECT_EQ(other, "OTHER");
  // No SYS_TABLES row: the object row is still renamed.
  add_object(kTab + 2, "LONELY", OBJ_TABLE);
  set_table_name(kDb, kTab + 2, "RENAMED");
  rows("SYS_OBJECTS", "OBJ_ID", kTab + 2, [&](CScan *s) { on = str_of(s, "OBJ_NAME"); });
  EXPECT_EQ(on, "RENAMED");
}

TEST_F(TabRows, ColumnRowSetsOnlyItsColumnsAndOptionalOnesWhenGiven) {
  struct Case {
    const char *collator, *def_val, *comments;
  } cases[] = {
      {nullptr, nullptr, nullptr}, {"", "", ""}, {"GBK_BIN", "1 + 2", "a comment"}, {nullptr, "''", "x"},
  };
  // Columns that reg_attr has no argument for and must leave NULL, whichever optional texts are
  // given.
  const char *always_null[] = {"IS_HIDE",   "DELETED", "IS_VIRTUAL", "REPET_RATE", "DISPERSION", "MAX_VAL",
                               "MIN_VAL",   "HISTOGRAM", "ANA_FLAG", "NON_NULL_RATE", "RESERVED3"};
  int no = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(no);
    // The scale argument packs 10 into the upper 16 bits and 2 into the lower ones, 655362 in all,
    // and is expected back unchanged. The last argument, -1, goes to ON_NULL.
    EXPECT_EQ(reg_attr(kDb, kTab, ("COL" + std::to_string(no)).c_str(), no, 7, "NUMERIC", (10 << 16) | 2, true, true,
                       true, 33, 'z', c.collator, c.def_val, c.comments, -1),
              1);
    // The checks inside the lambda run once per matching row. COL_NO has to be part of the key,
    // because earlier passes left their own rows under the same table id.
    int n = rows("SYS_COLUMNS", "TABLE_ID", kTab, [&](CScan *s) {
      EXPECT_EQ(get_field_i4(s, "DB_ID"), kDb);
      EXPECT_EQ(str_of(s, "COL_NAME"), "COL" + std::to_string(no));
      EXPECT_EQ(get_field_i4(s, "DOMAIN_ID"), 7);
      EXPECT_EQ(str_of(s, "TYPE_NAME"), "NUMERIC");
      EXPECT_EQ(get_field_i4(s, "SCALE"), (10 << 16) | 2);
      EXPECT_TRUE(get_field_bool(s, "VARYING"));
      EXPECT_TRUE(get_field_bool(s, "NOT_NULL"));
      EXPECT_TRUE(get_field_bool(s, "IS_SERIAL"));
      EXPECT_EQ(get_field_i4(s, "SERIAL_ID"), 33);
      EXPECT_EQ(get_field_char(s, "TIMESTAMP_T"), 'z');
      EXPECT_EQ(get_field_i1(s, "ON_NULL"), -1);
      EXPECT_EQ(str_of(s, "COLLATOR"), c.collator ? c.collator : "(null)");
      EXPECT_EQ(str_of(s, "DEF_VAL"), c.def_val ? c.def_val : "(null)");
      // An empty comment is stored as NULL, unlike an empty collator or default value, which stay
      // empty strings. The second case therefore expects "(null)" here and "" in the two checks
      // above.
      EXPECT_EQ(str_of(s, "COMMENTS"), c.comments && *c.comments ? c.comments : "(null)");
      for (const char *col : always_null) EXPECT_TRUE(cata_test_null(s, col)) << col;
    }, "COL_NO", no);
    // With no matching row the lambda would never run and its checks would pass unseen, so the
    // count is tested too.
    EXPECT_EQ(n, 1);
    no++;
  }
}

TEST_F(TabRows, ColumnCommentsAreStoredFromTheDatabaseCharacterSet) {
  Thd *thd = curr_thd();
  const CharSet *saved = thd->work_cset;
  // reg_attr takes the encoding of the comment text from the thread's work_cset, so it has to be
  // set before the call. The 8 bytes passed in, two per character, are expected back as 12.
  thd->work_cset = &zp_charset_gbk_chinese_ci;
  reg_attr(kDb, kTab, "C", 0, 0, "INTEGER", -1, false, false, false, 0, 0, nullptr, nullptr,
           "\xc4\xe3\xba\xc3\xd3\xc3\xbb\xa7", 0);  // four characters in GBK
  thd->work_cset = saved;
  std::string got;
  rows("SYS_COLUMNS", "TABLE_ID", kTab, [&](CScan *s) { got = str_of(s, "COMMENTS"); });
  EXPECT_EQ(got, "\xe4\xbd\xa0\xe5\xa5\xbd\xe7\x94\xa8\xe6\x88\xb7");
}

TEST_F(TabRows, AlterColumnRewritesTheDefinitionAndKeepsTheRest) {
  reg_attr(kDb, kTab, "A", 0, 3, "INTEGER", -1, false, true, false, 0, 0, "COLL", "5", "kept", 2);
  reg_attr(kDb, kTab, "B", 1, 0, "INTEGER", -1, false, false, false, 0, 0, nullptr, nullptr, nullptr, 0);
  // alt_attr has no argument for comments or ON_NULL, which is why "kept" and 2 survive, while
  // domain 3 becomes 0 and the null collator and default replace "COLL" and "5".
  EXPECT_EQ(alt_attr(kDb, kTab, "A2", 0, 0, "VARCHAR", 20, true, false, false, 0, 'y', nullptr, nullptr), 1);
  rows("SYS_COLUMNS", "TABLE_ID", kTab, [&](CScan *s) {
    EXPECT_EQ(str_of(s, "COL_NAME"), "A2");
    EXPECT_EQ(str_of(s, "TYPE_NAME"), "VARCHAR");
    EXPECT_EQ(get_field_i4(s, "SCALE"), 20);
    EXPECT_EQ(get_field_i4(s, "DOMAIN_ID"), 0);
    EXPECT_TRUE(get_field_bool(s, "VARYING"));
    EXPECT_FALSE(get_field_bool(s, "NOT_NULL"));
    EXPECT_EQ(get_field_char(s, "TIMESTAMP_T"), 'y');
    EXPECT_TRUE(cata_test_null(s, "COLLATOR"));  // a null text writes NULL
    EXPECT_TRUE(cata_test_null(s, "DEF_VAL"));
    EXPECT_EQ(str_of(s, "COMMENTS"), "kept");
    EXPECT_EQ(get_field_i1(s, "ON_NULL"), 2);
  }, "COL_NO", 0);
  std::string b;
  rows("SYS_COLUMNS", "TABLE_ID", kTab, [&](CScan *s) { b = str_of(s, "COL_NAME"); }, "COL_NO", 1);
  EXPECT_EQ(b, "B");
  // No row (TABLE_ID, COL_NO): nothing is written, nothing is added.
  EXPECT_EQ(alt_attr(kDb, kTab, "X", 5, 0, "INTEGER", -1, false, false, false, 0, 0, nullptr, nullptr), 1);
  // The return value is 1 here and in the call above, just as for a real change, so it does not
  // tell whether a row was rewritten. The row counts that follow do.
  EXPECT_EQ(alt_attr(kDb, kTab + 1, "X", 0, 0, "INTEGER", -1, false, false, false, 0, 0, nullptr, nullptr), 1);
  EXPECT_EQ(rows("SYS_COLUMNS", "TABLE_ID", kTab), 2);
  EXPECT_EQ(rows("SYS_COLUMNS", "TABLE_ID", kTab + 1), 0);
}

TEST_F(TabRows, AlterOfASerialColumnDropsItsSequenceFirst) {
  // The old sequence's rows go (a missing one is no error), then the row
  // takes the new definition, serial again with its new sequence.
  reg_attr(kDb, kTab, "S", 0, 0, "INTEGER", -1, false, true, true, 41, 0, nullptr, nullptr, nullptr, 0);
  // Sequence 41 exists here only as a number in the column row, with no sequence rows behind it.
  // An error number of 0 shows that the drop passes over missing rows and the alteration still
  // goes through.
  EXPECT_EQ(error_of([] { alt_attr(kDb, kTab, "S2", 0, 0, "BIGINT", -1, false, true, true, 42, 0, nullptr, nullptr); }),
            0);
  rows("SYS_COLUMNS", "TABLE_ID", kTab, [&](CScan *s) {
    EXPECT_EQ(str_of(s, "COL_NAME"), "S2");
    EXPECT_EQ(get_field_i4(s, "SERIAL_ID"), 42);
  });
}

TEST_F(TabRows, DomainIdIsClearedOnTheNamedColumnOnly) {
  add_table(kTab, "T1", {column("A", false, 7), column("B", false, 7)});
  add_table(kTab + 1, "T2", {column("A", false, 7)});
  // All three columns start with domain 7. Clearing column 0 of kTab must leave both its neighbour
  // in the same table and column 0 of the other table at 7.
  clr_attr_domain_id(kDb, kTab, 0);
  // Gives -1 when the column row is missing, which differs from both the cleared value 0 and the
  // kept value 7.
  auto domain = [&](int t, int no) {
    int d = -1;
    rows("SYS_COLUMNS", "TABLE_ID", t, [&](CScan *s) { d = get_field_i4(s, "DOMAIN_ID"); }, "COL_NO", no);
    return d;
  };
  EXPECT_EQ(domain(kTab, 0), 0);
  EXPECT_EQ(domain(kTab, 1), 7);
  EXPECT_EQ(domain(kTab + 1, 0), 7);
}

TEST_F(TabRows, ColumnNumberByStoredNameOrMinus100) {
  add_table(kTab, "T1", {column("ID"), column("A_LONG_COLUMN_NAME"), column("GONE", true)});
  add_table(kTab + 1, "T2", {column("X"), column("Y"), column("Z"), column("OTHER")});
  struct Case {
    const char *name;
    int want;
  } cases[] = {{"ID", 0},   {"A_LONG_COLUMN_NAME", 1}, {"GONE", 2}, {"OTHER", -100},
               {"NONE", -100}, {"id", -100}, {"", -100}};
  // A deleted column is still found, GONE at number 2. The match is exact, so "id" does not find
  // ID. OTHER is column 3 of the second table only, so a look-up that ignored the table id would
  // return 3. Callers have to test for -100, since 0 is a valid column number.
  for (const Case &c : cases) EXPECT_EQ(scan_get_field_no(kDb, kTab, c.name), c.want) << c.name;
  EXPECT_EQ(scan_get_field_no(kDb, kTab + 9, "ID"), -100);
  // Without the SYS_COLUMNS definition: 191 naming it.
  Table *saved = sys_tables[SYSTAB_COLUMNS];
  // The global pointer is cleared just for this call. error_of catches the exception, so the line
  // that restores it is reached, and the message is copied before any other catalog work runs.
  sys_tables[SYSTAB_COLUMNS] = nullptr;
  const int e = error_of([] { scan_get_field_no(kDb, kTab, "ID"); });
  const std::string msg = last_err_msg();
  sys_tables[SYSTAB_COLUMNS] = saved;
  EXPECT_EQ(e, 191);
  EXPECT_NE(msg.find("SYS_COLUMNS"), std::string::npos) << msg;
}

TEST_F(TabRows, ReferencedTablesOfForeignKeysInRowOrder) {
  Table *t = tab("SYS_CONSTRAINTS");
  struct Row {
    int table;
    char type;
    int ref;
  } cons[] = {{kTab, 'F', 70}, {kTab, 'P', 0}, {kTab, 'C', 71}, {kTab + 1, 'F', 72}, {kTab, 'F', 73}};
  int n = 0;
  // Of the five rows only 'F' rows of kTab count. Types 'P' and 'C' are skipped and 72 belongs to
  // another table, which leaves 70 and 73 in the order they were inserted.
  for (const Row &c : cons) {
    Record *r = record(t);
    set_field_i4(r, t, "DB_ID", kDb);
    set_field_i4(r, t, "TABLE_ID", c.table);
    set_field_i4(r, t, "REF_TABLE_ID", c.ref);
    set_field_str(r, t, "CONS_NAME", ("K" + std::to_string(n++)).c_str());
    set_field_char(r, t, "CONS_TYPE", &c.type);
    insert_table_row(t, r, 0);
  }
  std::vector<int> got;
  for (List *c = get_ref_tab_oids(kDb, kTab); c != nullptr; c = lnext(c)) got.push_back(lfirsti(c));
  EXPECT_EQ(got, (std::vector<int>{70, 73}));
  // A table without foreign keys gives a null list, which the loop above would treat as empty.
  EXPECT_EQ(get_ref_tab_oids(kDb, kTab + 2), nullptr);
}

TEST_F(TabRows, QualifiedTableNameOrNull) {
  add_schema(kSchema, "APP");
  add_table(kTab, "ORDERS");
  // The part before the dot is the name in the SYS_SCHEMAS row of the table's schema id. An id
  // without a table gives null instead of an error, so callers have to test the result.
  char *name = get_table_name(kDb, kTab);
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name, "APP.ORDERS");
  EXPECT_EQ(get_table_name(kDb, kTab + 1), nullptr);
}

TEST_F(TabRows, OnlineAndSlowModifyResolveTheNameAndCheckTheUser) {
  add_schema(kSchema, "APP");
  add_table(kTab, "T1");
  add_object(kTab + 1, "V1", OBJ_VIEW);
  // The bare name is looked up in the thread's schema, kSchema. The next call names the same table
  // with its schema and must reach the same row.
  set_table_online(kDb, "T1", false);
  EXPECT_FALSE(table_bool(kTab, "ONLINE"));
  set_table_online(kDb, "APP.T1", true);
  EXPECT_TRUE(table_bool(kTab, "ONLINE"));
  set_slow_modify(kDb, "T1", true);
  EXPECT_TRUE(table_bool(kTab, "SLOW_MODIFY"));
  // V1 does exist, but as a view, and gets the same 191 as a name that is not there at all.
  for (const char *name : {"NO_SUCH", "V1"}) {
    EXPECT_EQ(error_of([&] { set_table_online(kDb, name, false); }), 191) << name;
    EXPECT_EQ(error_of([&] { set_slow_modify(kDb, name, false); }), 191) << name;
  }
  // A user who neither owns the table nor holds a grant is refused.
  curr_thd()->user_id = 5;
  EXPECT_EQ(error_of([] { set_table_online(kDb, "T1", false); }), 168);
  EXPECT_EQ(error_of([] { set_slow_modify(kDb, "T1", false); }), 168);
  // Both flags were true before the refused calls asked for false, so the user check must come
  // before the write.
  EXPECT_TRUE(table_bool(kTab, "ONLINE"));
  EXPECT_TRUE(table_bool(kTab, "SLOW_MODIFY"));
  // Back to user -1, so that the GHOST calls get past the user check and reach the missing
  // SYS_TABLES row.
  curr_thd()->user_id = -1;
  // A registered table without its SYS_TABLES row: online skips it, slow
  // modify raises 191.
  add_object(kTab + 2, "GHOST", OBJ_TABLE);
  set_table_online(kDb, "GHOST", true);
  EXPECT_EQ(error_of([] { set_slow_modify(kDb, "GHOST", true); }), 191);
}

TEST_F(TabRows, OwnerChangeChecksComeBeforeAnyWrite) {
  add_schema(kSchema, "APP");
  add_table(kTab, "T1");
  add_object(kTab + 1, "V1", OBJ_VIEW);
  EXPECT_EQ(error_of([] { chg_table_owner(kDb, "T1", "NO_SUCH_USER"); }), 158);
  uint8_t v[PWD_VERIFIER_LEN];
  pwd_make_verifier("Secret_123", v);
  insert_user_row(kDb, 70, "BOB", false, v);
  // An object of the table's name in the new owner's schema.
  add_schema(70, "BOB");
  // The clash is with a view, not a table: any object named T1 in schema 70 is enough for 929.
  // Schema 70 is the target because the new owner's schema carries the user's id.
  add_object(kTab + 2, "T1", OBJ_VIEW, 70);
  // A part of 128 characters is refused with 305 whether it stands for the schema or the table.
  const std::string long_part(128, 'X');
  const std::string long_schema = long_part + ".T1";
  const std::string long_table = "APP." + long_part;
  const struct {
    std::string name;
    int err;
  } cases[] = {{"APP.T1.X", 279}, {long_schema, 305}, {long_table, 305}, {"T1", 929}, {"V1", 191}, {"NONE", 191}};
  for (const auto &c : cases)
    EXPECT_EQ(error_of([&] { chg_table_owner(kDb, c.name.c_str(), "BOB"); }), c.err) << c.name;
  // After all the refusals the row still shows the old owner and schema.
  EXPECT_EQ(table_i4(kTab, "USER_ID"), 1);
  EXPECT_EQ(table_i4(kTab, "SCHEMA_ID"), kSchema);
}

// The table, its object row and the synonyms pointing at it move to the
// schema named like the new owner, created for it when missing.
TEST_F(TabRows, OwnerChangeMovesTheTableToTheOwnersSchema) {
  add_schema(kSchema, "APP");
  add_table(kTab, "T1", {column("C0")});
  uint8_t v[PWD_VERIFIER_LEN];
  pwd_make_verifier("Secret_123", v);
  insert_user_row(kDb, 71, "CAROL", false, v);
  // Makes sure schema 71 is absent beforehand; otherwise the later check that it exists would not
  // prove that the call created it.
  ASSERT_FALSE(schema_exists(kDb, 71));
  // Grants on the table: one by its owner (user 1), one by another user,
  // one by the owner on another object.
  const int grants[][3] = {{1, 80, kTab}, {9, 81, kTab}, {1, 82, kTab + 5}};
  for (const auto &g : grants) acl_row(g[0], g[1], g[2]);
  EXPECT_EQ(chg_table_owner(kDb, "APP.T1", "CAROL"), 1);
  std::vector<std::string> acls;
  // The scan covers all grants of the database, so the filter on grantee ids from 80 up picks out
  // the three written here.
  rows("SYS_ACLS", "DB_ID", kDb, [&](CScan *s) {
    if (get_field_i4(s, "GRANTEE_ID") >= 80)
      acls.push_back(std::to_string(get_field_i4(s, "GRANTOR_ID")) + ">" +
                     std::to_string(get_field_i4(s, "GRANTEE_ID")) + "/" +
                     std::to_string(get_field_i4(s, "ORG_GRANTOR_ID")));
  });
  // The old owner's grant on the table moves from grantor 1 to 71 but keeps 1 as original grantor.
  // The grant made by user 9 and the one on another object stay as they were.
  EXPECT_EQ(acls, (std::vector<std::string>{"71>80/1", "9>81/9", "1>82/1"}));
  EXPECT_EQ(table_i4(kTab, "USER_ID"), 71);
  EXPECT_EQ(table_i4(kTab, "SCHEMA_ID"), 71);
  EXPECT_TRUE(schema_exists(kDb, 71));
  int obj_rows = rows("SYS_OBJECTS", "OBJ_ID", kTab, [&](CScan *s) {
    EXPECT_EQ(get_field_i4(s, "SCHEMA_ID"), 71);
    EXPECT_EQ(get_field_i4(s, "USER_ID"), 71);
  });
  EXPECT_EQ(obj_rows, 1);
  // The name now resolves in the new schema only.
  EXPECT_EQ(get_obj_info(kDb, 71, "T1").obj_id, kTab);
  // An object type of 0 is the answer for a name that is not found, so the old schema no longer
  // holds T1.
  EXPECT_EQ(get_obj_info(kDb, kSchema, "T1").obj_type, 0);
}

}  // namespace tab_rows_test
