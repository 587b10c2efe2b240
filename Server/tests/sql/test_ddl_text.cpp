// DDL text from the catalog over tables made by CREATE TABLE: the CREATE
// TABLE and CREATE INDEX texts, their placeholders filled as plain text,
// the round trip of both texts through exec_sql (the catalog rows of the
// copy equal the original's but for ids and names), and the GET_DDL
// routines with their argument checks and the privilege rule. Identity
// and LOB columns, which CREATE TABLE refuses today, are set on the open
// table record of a fixture table.
#include <cstring>
#include <string>
#include <vector>

#include "catalog/cata_reg.h"
#include "catalog/cons_rows.h"
#include "catalog/cscan.h"
#include "catalog/schema.h"
#include "catalog/sequence.h"
#include "charset/charset.h"
#include "ddl_fixture.h"
#include "frame/containers.h"
#include "frame/params.h"
#include "pl/bldin_funcs.h"
#include "security/auths.h"
#include "sql/ddl_text.h"
#include "sql/dispatch.h"
#include "types/string/lob_desc.h"
#include "types/type_table.h"
#include "zp_raised.h"

namespace ddl_text_test {

using zp_test::raised;

// The columns of a catalog row compared between a table and its copy, with
// how each is read.
struct Col {
  const char *name;
  char kind;  // 's' text, 'i' integer, 'b' boolean, 'c' character
};

class DdlText : public ddl_fixture::DdlTables {
 protected:
  void SetUp() override {
    DdlTables::SetUp();
    if (HasFatalFailure()) return;
    use_one_copy();
    TransCtl *b = begin();
    create_schema(1, 1, "SYSDBA", 1, false);
    create_schema(1, 50, "S2", 1, false);
    commit(b);
  }
  void TearDown() override {
    curr_thd()->user_id = 1;
    curr_thd()->sess_cset = &zp_charset_utf8_general_ci;
    curr_thd()->work_cset = &zp_charset_utf8_general_ci;
    DdlTables::TearDown();
  }

  // A statement through exec_sql; a failure fails the case.
  void run(const std::string &sql) {
    EXPECT_TRUE(exec_sql(sql.c_str(), 0)) << sql << "\n" << curr_thd()->err_msg;
  }
  // f(t) on the open table name in a transaction of its own.
  template <class F>
  void with_table(const char *name, F f) {
    TransCtl *b = begin();
    Table *t = open(name);
    if (t != nullptr) f(t);
    commit(b);
  }
  std::string table_text(const char *name, bool placeholder, bool qualified) {
    std::string s;
    with_table(name, [&](Table *t) { s = table2sql(t, placeholder, qualified); });
    return s;
  }
  std::string index_text(const char *name, bool placeholder, int *count = nullptr) {
    std::string s = "<null>";
    with_table(name, [&](Table *t) {
      int n = -1;
      const char *x = index2sql(t, placeholder, n);
      if (x != nullptr) s = x;
      if (count != nullptr) *count = n;
    });
    return s;
  }
  // The column list of a one-column table whose column f has been bent.
  template <class F>
  std::string column_text(F bend) {
    std::string s;
    with_table("TY", [&](Table *t) {
      Field saved = t->fields[0];
      bend(t->fields[0]);
      XString out;
      get_tab_fields(t, out, true);
      char *c = out.tostr();
      s = c;
      mc_free(c);
      t->fields[0] = saved;
    });
    return s;
  }

  // The rows of systab for key = id as texts of the given columns, in the
  // cursor's order.
  std::vector<std::string> rows(const char *systab, const char *key, int id, std::vector<Col> cols) {
    std::vector<std::string> out;
    scan(systab, key, id, [&](CScan *s) {
      std::string r;
      for (const Col &c : cols) {
        r += c.name;
        r += '=';
        if (cata_test_null(s, c.name)) {
          r += "<null>";
        } else if (c.kind == 's') {
          // The constraint of CREATE UNIQUE INDEX gets a generated name.
          const std::string v = get_field_str(s, c.name);
          r += v.rfind("IDX_UK_S", 0) == 0 ? "IDX_UK_S*" : v;
        } else if (c.kind == 'i') {
          r += std::to_string(get_field_i4(s, c.name));
        } else if (c.kind == 'b') {
          r += get_field_bool(s, c.name) ? "t" : "f";
        } else {
          r += get_field_char(s, c.name);
        }
        r += ' ';
      }
      out.push_back(r);
    });
    return out;
  }
  // The catalog rows of a table that its copy must repeat.
  std::vector<std::string> definition(int id) {
    std::vector<std::string> all;
    auto put = [&](const std::vector<std::string> &v) { all.insert(all.end(), v.begin(), v.end()); };
    put(rows("SYS_TABLES", "TABLE_ID", id,
             {{"TEMP_TYPE", 'i'}, {"FIELD_NUM", 'i'}, {"PARTI_TYPE", 'i'}, {"PARTI_NUM", 'i'}, {"PARTI_KEY", 's'},
              {"SUBPARTI_TYPE", 'i'}, {"PCTFREE", 'i'}, {"COPY_NUM", 'i'}, {"COMPRESS_LEVEL", 'i'},
              {"COMMENTS", 's'}}));
    put(rows("SYS_COLUMNS", "TABLE_ID", id,
             {{"COL_NO", 'i'}, {"COL_NAME", 's'}, {"TYPE_NAME", 's'}, {"SCALE", 'i'}, {"VARYING", 'b'},
              {"NOT_NULL", 'b'}, {"DELETED", 'b'}, {"TIMESTAMP_T", 'c'}, {"DEF_VAL", 's'}, {"ON_NULL", 'i'},
              {"COMMENTS", 's'}}));
    put(rows("SYS_CONSTRAINTS", "TABLE_ID", id,
             {{"CONS_NAME", 's'}, {"CONS_TYPE", 'c'}, {"DEFINE", 's'}, {"REF_TABLE_ID", 'i'}, {"MATCH_TYPE", 'c'},
              {"UPDATE_ACTION", 'c'}, {"DELETE_ACTION", 'c'}, {"DEFERRABLE", 'b'}, {"INITDEFERRED", 'b'}}));
    put(rows("SYS_PARTIS", "TABLE_ID", id, {{"PARTI_NO", 'i'}, {"PARTI_NAME", 's'}, {"PARTI_VAL", 's'}}));
    return all;
  }
  // The index rows of a table (their names set aside) and their partitions.
  std::vector<std::string> index_rows(int id) {
    std::vector<std::string> all;
    std::vector<int> ids;
    scan("SYS_INDEXES", "TABLE_ID", id, [&](CScan *s) { ids.push_back(get_field_i4(s, "INDEX_ID")); });
    for (int x : ids) {
      auto r = rows("SYS_INDEXES", "INDEX_ID", x,
                    {{"INDEX_TYPE", 'i'}, {"IS_PRIMARY", 'b'}, {"IS_UNIQUE", 'b'}, {"IS_LOCAL", 'b'},
                     {"PARTI_TYPE", 'i'}, {"PARTI_NUM", 'i'}, {"PARTI_KEY", 's'}, {"KEYS", 's'}, {"VALID", 'i'}});
      all.insert(all.end(), r.begin(), r.end());
      auto p = rows("SYS_IDX_PARTIS", "INDEX_ID", x, {{"PARTI_NO", 'i'}, {"PARTI_NAME", 's'}, {"PARTI_VAL", 's'}});
      all.insert(all.end(), p.begin(), p.end());
    }
    std::sort(all.begin(), all.end());
    return all;
  }
};

// The statements of an index text, one by one.
std::vector<std::string> statements(const std::string &text) {
  std::vector<std::string> out;
  size_t b = 0;
  for (size_t e; (e = text.find(";\n", b)) != std::string::npos; b = e + 2) out.push_back(text.substr(b, e + 1 - b));
  return out;
}

bool has(const std::string &s, const std::string &part) { return s.find(part) != std::string::npos; }

// ---- CREATE TABLE text ---------------------------------------------------------------

TEST_F(DdlText, TableTextLayout) {
  ddl("CREATE TABLE TL (A INTEGER PRIMARY KEY, B VARCHAR(20) NOT NULL DEFAULT 'x' COMMENT 'it''s', C INTEGER, "
      "CONSTRAINT TL_CK CHECK (C > 0)) PCTFREE 15 COMMENT 'the table''s'");
  ddl("CREATE UNIQUE INDEX TL_UC ON TL(C)");  // its constraint is named IDX_UK...
  // NOT NULL and DEFAULT rows (written by other paths than CREATE TABLE)
  // are carried by their columns and never become an empty CONSTRAINT.
  {
    const int id = table_id("TL");
    TransCtl *b = begin();
    reg_constraint(1, id, "TL_NN", 'N', "\"B\"");
    reg_constraint(1, id, "TL_DF", 'D', "'x'");
    commit(b);
  }
  const std::string p = table_text("TL", true, false);
  EXPECT_EQ(p.rfind("CREATE TABLE %s (\n\"A\" INTEGER NOT NULL ,\n", 0), 0u) << p;
  EXPECT_TRUE(has(p, "\"B\" VARCHAR(20) NOT NULL  DEFAULT 'x' COMMENT 'it''s',\n\"C\" INTEGER, CONSTRAINT\"")) << p;
  EXPECT_TRUE(has(p, ", CONSTRAINT\"TL_CK\" CHECK(")) << p;
  EXPECT_TRUE(has(p, "\n)\nPCTFREE 15\nCOPY NUMBER 1\n COMMENT 'the table''s'\n;\n")) << p;
  EXPECT_EQ(p.substr(p.size() - 2), ";\n");
  EXPECT_EQ(std::strlen(p.c_str()), p.size());
  EXPECT_FALSE(has(p, "IDX_UK")) << p;
  EXPECT_FALSE(has(p, "TL_NN")) << p;
  EXPECT_FALSE(has(p, "TL_DF")) << p;
  EXPECT_FALSE(has(p, "COMPRESS")) << p;
  EXPECT_EQ(table_text("TL", false, true).rfind("CREATE TABLE \"SYSDBA\".\"TL\" (\n", 0), 0u);
  EXPECT_EQ(table_text("TL", false, false).rfind("CREATE TABLE \"TL\" (\n", 0), 0u);

  // The temporary kinds, ON COMMIT DELETE ROWS, COMPRESS, and a deleted
  // last column with no constraint left behind it.
  ddl("CREATE TABLE TK (A INTEGER, B INTEGER)");
  with_table("TK", [](Table *t) {
    t->temp_type = 2;
    t->on_commit_del = true;
    t->compress_level = 3;
    t->fields[1].deleted = true;
    const std::string s = table2sql(t, false, false);
    EXPECT_EQ(s, "CREATE GLOBAL TEMP TABLE \"TK\" (\n\"A\" INTEGER\n)\nON COMMIT DELETE ROWS\nPCTFREE " +
                     std::to_string(t->pctfree) + "\nCOPY NUMBER 1\nCOMPRESS\n;\n");
    t->temp_type = 1;
    t->on_commit_del = false;
    EXPECT_EQ(std::string(table2sql(t, true, false)).rfind("CREATE LOCAL TEMP TABLE %s (\n\"A\" INTEGER\n)\nPCTFREE", 0),
              0u);
    t->encry_id = 1;  // no encryptor name can be found: refused, not written without it
    EXPECT_EQ(raised([&] { table2sql(t, false, false); }), ERR_NO_SUPPORT);
    t->temp_type = 0;
    t->compress_level = 0;
    t->encry_id = 0;
    t->fields[1].deleted = false;
  });
}

TEST_F(DdlText, ColumnTypesFromTheScaleWord) {
  ddl("CREATE TABLE TY (A INTEGER)");
  struct Case {
    int type_id;
    const char *text;
    int32_t scale;
    bool varying;
    char ts;
    const char *want;
  } const cases[] = {
      {TID_NUM, "NUMERIC", 10 << 16, false, 'n', "NUMERIC(10,0)"},
      {TID_NUM, "NUMERIC", 5, false, 'n', "NUMERIC(5)"},
      {TID_NUM, "NUMERIC", -1, false, 'n', "NUMERIC"},
      {TID_CHAR, "CHAR", 12, true, 'n', "VARCHAR(12)"},
      {TID_CHAR, "varchar", 8, true, 'n', "varchar(8)"},
      {TID_CHAR, "CHAR", 4, false, 'n', "CHAR(4)"},
      {TID_BIN, "BINARY", 16, true, 'n', "VARBINARY(16)"},
      {TID_TIME, "TIME", 2, false, 'n', "TIME(2)"},
      {TID_TZ, "TIME WITH TIME ZONE", 3, false, 'n', "TIME(3) WITH TIME ZONE"},
      {TID_TZ, "TIME WITH TIME ZONE", -1, false, 'n', "TIME WITH TIME ZONE"},
      {TID_DT, "DATETIME", 6, false, 'n', "DATETIME(6)"},
      {TID_DT, "DATETIME", 0, false, 'i', "TIMESTAMP(0)"},
      {TID_DTZ, "DATETIME WITH TIME ZONE", 3, false, 'i', "TIMESTAMP(3) WITH TIME ZONE"},
      {TID_DTZ, "DATETIME WITH TIME ZONE", 3, false, 'u', "TIMESTAMP(3) WITH TIME ZONE"},
      {TID_DTZ, "DATETIME WITH TIME ZONE", -1, false, 'n', "DATETIME WITH TIME ZONE"},
      {TID_Y, "INTERVAL YEAR", 4 << 16, false, 'n', "INTERVAL YEAR(4)"},
      {TID_Y2M, "INTERVAL YEAR TO MONTH", 3 << 16, false, 'n', "INTERVAL YEAR(3) TO MONTH"},
      {TID_D2H, "INTERVAL DAY TO HOUR", 2 << 16, false, 'n', "INTERVAL DAY(2) TO HOUR"},
      {TID_D2S, "INTERVAL DAY TO SECOND", 3 << 16 | 2, false, 'n', "INTERVAL DAY(3) TO SECOND(2)"},
      {TID_H2S, "INTERVAL HOUR TO SECOND", 5 << 16, false, 'n', "INTERVAL HOUR(5) TO SECOND(0)"},
      {TID_S, "INTERVAL SECOND", 9 << 16 | 6, false, 'n', "INTERVAL SECOND(9,6)"},
      {TID_S, "INTERVAL SECOND", 2 << 16, false, 'n', "INTERVAL SECOND(2,0)"},
      {TID_BIT, "BIT", 3, false, 'n', "BIT(3)"},
      {TID_VARBIT, "VARBIT", -1, false, 'n', "VARBIT"},
      {TID_ARR_BASE + TID_NUM, "NUMERIC[][]", 8 << 16 | 2, false, 'n', "NUMERIC(8,2)[][]"},
      {TID_CLOB, "CLOB", -1, false, 'n', "CLOB"},
      {TID_I4, "INTEGER", -1, false, 'n', "INTEGER"},
  };
  for (const Case &c : cases) {
    const std::string s = column_text([&](Field &f) {
      f.type = c.type_id >= TID_ARR_BASE ? sys_arr_dtypes[c.type_id - TID_ARR_BASE] : sys_dtypes[c.type_id];
      f.type_name = const_cast<char *>(c.text);
      f.scale = c.scale;
      f.varying = c.varying;
      f.timestamp_t = c.ts;
    });
    EXPECT_EQ(s, std::string(" (\n\"A\" ") + c.want + "\n)\n") << c.text << " " << c.scale;
  }
}

TEST_F(DdlText, IdentityColumnStartsAtMinimumForGetDdlAndCurrentValueForExport) {
  ddl("CREATE TABLE TI (A INTEGER NOT NULL, B INTEGER, UNIQUE (A), UNIQUE (A, B))");
  Sequence seq{};
  seq.curr_val = 42;
  seq.min_val = -7;
  seq.step_val = 3;
  with_table("TI", [&](Table *t) {
    t->fields[0].is_serial = true;
    t->fields[0].seq = &seq;
    const std::string q = table2sql(t, false, true), e = table2sql(t, true, false);
    EXPECT_TRUE(has(q, "\"A\" INTEGER IDENTITY(-7,3) NOT NULL ,")) << q;
    EXPECT_TRUE(has(e, "\"A\" INTEGER IDENTITY(42,3) NOT NULL ,")) << e;
    // The unique key of the identity column alone is implied by it; the
    // one over two columns stays.
    EXPECT_TRUE(has(q, "UNIQUE (\"A\",\"B\")")) << q;
    EXPECT_FALSE(has(q, "UNIQUE (\"A\")")) << q;
    t->fields[0].is_serial = false;
    t->fields[0].seq = nullptr;
    EXPECT_TRUE(has(std::string(table2sql(t, false, true)), "UNIQUE (\"A\")"));
  });
}

TEST_F(DdlText, CommentsDoubleQuotesAndCopyMultiByteCharactersWhole) {
  // 中 (three bytes), é (two bytes) and ü copied whole, quotes doubled.
  ddl("CREATE TABLE TC (A INTEGER COMMENT '中é''x''') COMMENT 'ü''中'");
  const std::string s = table_text("TC", false, false);
  EXPECT_TRUE(has(s, "\"A\" INTEGER COMMENT '中é''x'''\n)\n")) << s;
  EXPECT_TRUE(has(s, " COMMENT 'ü''中'\n;\n")) << s;
  // A lone lead byte is one byte, and the quote after it is still doubled
  // (the table's row is rewritten: CREATE takes no malformed UTF-8).
  with_table("TC", [&](Table *t) {
    Table *st = tab("SYS_TABLES");
    ZPVar k = cata_int_key(t->obj_id);
    CScanHold c(cscan_new(curr_mem(), 1, st, "TABLE_ID", &k, true));
    ASSERT_TRUE(c->begin() && c->next());
    Record *r = record(st);
    set_field_str(r, st, "COMMENTS", "\xE4'x");
    c->update(r);
    const std::string s2 = table2sql(t, false, false);
    EXPECT_TRUE(has(s2, " COMMENT '\xE4''x'\n;\n")) << s2;
  });
}

// ---- round trip -------------------------------------------------------------------------

TEST_F(DdlText, TableAndIndexTextsRecreateTheTable) {
  ddl("CREATE TABLE S2.RP (ID INTEGER PRIMARY KEY, K INTEGER UNIQUE)");
  ddl("CREATE TABLE RT (A INTEGER PRIMARY KEY, B VARCHAR(20) NOT NULL DEFAULT '50%d%s' COMMENT '100% it''s', "
      "C NUMERIC(10,2) DEFAULT 1.5, D INTEGER, E TIMESTAMP(3) WITH TIME ZONE, F INTERVAL DAY(3) TO SECOND(2), "
      "G CHAR(4) COMMENT '中文', "
      "CONSTRAINT RT_CK CHECK (A > 0 AND C < 100), UNIQUE (B, C), "
      "CONSTRAINT RT_FK FOREIGN KEY (D) REFERENCES S2.RP(K) MATCH FULL ON DELETE CASCADE ON UPDATE SET NULL) "
      "PARTITION BY RANGE(A) PARTITIONS(P1 VALUES LESS THAN(10), P2 VALUES LESS THAN(20), "
      "P3 VALUES LESS THAN(MAXVALUES)) PCTFREE 20 COMMENT 'range 50%'");
  ddl("CREATE INDEX RT_IC ON RT(C DESC, B)");
  ddl("CREATE UNIQUE INDEX RT_UG ON RT(G)");
  ddl("CREATE INDEX RT_GD ON RT(D) GLOBAL PARTITION BY RANGE(D) PARTITIONS (G1 VALUES LESS THAN (5), "
      "G2 VALUES LESS THAN (MAXVALUES))");
  // A name holding '"' in every place a name is written.
  ddl("CREATE TABLE \"Q\"\"T\" (\"C\"\"1\" INTEGER, \"D\" INTEGER, CONSTRAINT \"K\"\"1\" CHECK (\"C\"\"1\" > 0), "
      "CONSTRAINT \"U\"\"1\" UNIQUE (\"D\")) PARTITION BY HASH(\"C\"\"1\") PARTITIONS (\"H\"\"1\", H2)");
  ddl("CREATE INDEX \"I\"\"X\" ON \"Q\"\"T\"(\"C\"\"1\")");

  struct Copy {
    const char *from, *to_sql, *to;
  } const copies[] = {{"RT", "\"RT_COPY\"", "RT_COPY"}, {"Q\"T", "\"Q\"\"T2\"", "Q\"T2"}};
  for (const Copy &c : copies) {
    SCOPED_TRACE(c.from);
    const std::string text = table_text(c.from, true, false);
    char *filled = nullptr;
    int n = 0;
    std::string itext;
    {
      TransCtl *b = begin();
      filled = ddl_fill_table_name(text.c_str(), c.to_sql);
      ASSERT_NE(filled, nullptr);
      std::string f = filled;
      commit(b);
      run(f);
    }
    itext = index_text(c.from, true, &n);
    ASSERT_GT(n, 0) << itext;
    {
      TransCtl *b = begin();
      const std::string f = ddl_fill_index_table(itext.c_str(), "SYSDBA", c.to);
      commit(b);
      const auto stmts = statements(f);
      EXPECT_EQ(static_cast<int>(stmts.size()), n) << f;
      for (const std::string &s : stmts) run(s);
    }
    const int a = table_id(c.from), b = table_id(c.to);
    ASSERT_NE(b, 0);
    EXPECT_EQ(definition(a), definition(b));
    EXPECT_EQ(index_rows(a), index_rows(b));
    // The copy's own texts are the original's under the new name.
    EXPECT_EQ(table_text(c.to, true, false), text);
    EXPECT_EQ(index_text(c.to, true), itext);
  }
  EXPECT_TRUE(has(table_text("Q\"T", false, true),
                  "CREATE TABLE \"SYSDBA\".\"Q\"\"T\" (\n\"C\"\"1\" INTEGER,\n\"D\" INTEGER, CONSTRAINT\"K\"\"1\" CHECK("));
  const std::string rt = table_text("RT", false, false);
  EXPECT_TRUE(has(rt, "REFERENCES \"S2\".\"RP\"(\"K\") MATCH FULL  ON UPDATE SET NULL  ON DELETE CASCADE  "
                      "NOT DEFERRABLE  INITIALLY IMMEDIATE ")) << rt;
  EXPECT_TRUE(has(table_text("Q\"T", false, false), "PARTITION BY HASH(\"C\"\"1\") PARTITIONS(\n\"H\"\"1\",\n\"H2\"\n)\n"));
}

// An index-organised table keeps its organisation and its key through the
// text, whether a primary key, a unique key or the key list alone
// organises it: the copy is index-organised again, with the same one index.
TEST_F(DdlText, IndexOrganisedTableTextKeepsOrganisationAndKey) {
  struct Case {
    const char *create, *from, *to_sql, *to, *organisation;
  } const cases[] = {
      {"CREATE TABLE IO_PK (K INTEGER PRIMARY KEY, V VARCHAR(20)) ORGANIZATION INDEX", "IO_PK", "\"IO_PK2\"", "IO_PK2",
       "\n)\nORGANIZATION INDEX (\"K\")\nPCTFREE"},
      {"CREATE TABLE IO_UK (A INTEGER, B INTEGER UNIQUE, V INTEGER) ORGANIZATION INDEX (B)", "IO_UK", "\"IO_UK2\"",
       "IO_UK2", "\n)\nORGANIZATION INDEX (\"B\")\nPCTFREE"},
      {"CREATE TABLE IO_KL (A INTEGER, B INTEGER, V INTEGER) ORGANIZATION INDEX (B, A)", "IO_KL", "\"IO_KL2\"",
       "IO_KL2", "\n)\nORGANIZATION INDEX (\"B\",\"A\")\nPCTFREE"},
      // partitioned: the partitioning follows the organisation
      {"CREATE TABLE IO_PT (A INTEGER, B INTEGER, V INTEGER, PRIMARY KEY (A, B)) ORGANIZATION INDEX PARTITION BY "
       "RANGE (A) PARTITIONS (P1 VALUES LESS THAN (100), P2 VALUES LESS THAN (MAXVALUES))",
       "IO_PT", "\"IO_PT2\"", "IO_PT2",
       "\n)\nORGANIZATION INDEX (\"A\",\"B\")\nPARTITION BY RANGE(\"A\") PARTITIONS(\n\"P1\" VALUES LESS THAN(100),\n"
       "\"P2\" VALUES LESS THAN(MAXVALUES)\n)\nPCTFREE"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.from);
    ddl(c.create);
    const std::string text = table_text(c.from, true, false);
    EXPECT_TRUE(has(text, c.organisation)) << text;
    std::string filled;
    {
      TransCtl *b = begin();
      const char *f = ddl_fill_table_name(text.c_str(), c.to_sql);
      ASSERT_NE(f, nullptr);
      filled = f;
      commit(b);
    }
    run(filled);
    const int a = table_id(c.from), b = table_id(c.to);
    ASSERT_NE(b, 0);
    for (int id : {a, b}) {
      std::vector<int> kinds;
      scan("SYS_TABLES", "TABLE_ID", id, [&](CScan *s) { kinds.push_back(get_field_i4(s, "TABLE_TYPE")); });
      EXPECT_EQ(kinds, std::vector<int>{TAB_IOT}) << id;
    }
    EXPECT_EQ(definition(a), definition(b));
    EXPECT_EQ(index_rows(a), index_rows(b));
    // The organising index is the table's own: no CREATE INDEX text.
    EXPECT_EQ(index_text(c.from, true), "<null>");
    EXPECT_EQ(table_text(c.to, true, false), text);
  }
}

// ---- CREATE INDEX text -----------------------------------------------------------------------

TEST_F(DdlText, IndexTextLeavesOutConstraintAndInvalidIndexes) {
  ddl("CREATE TABLE TX (A INTEGER PRIMARY KEY, B INTEGER, C INTEGER, D INTEGER, UNIQUE (B)) "
      "PARTITION BY RANGE(A) PARTITIONS(P1 VALUES LESS THAN(10), P2 VALUES LESS THAN(MAXVALUES))");
  int n = -1;
  EXPECT_EQ(index_text("TX", false, &n), "<null>");
  EXPECT_EQ(n, 0);
  ddl("CREATE INDEX TX_L ON TX(C)");
  ddl("CREATE UNIQUE INDEX TX_U ON TX(D)");
  ddl("CREATE INDEX TX_BAD ON TX(C, D)");
  with_table("TX", [](Table *t) {
    foreach_cell(c, t->indexes) {
      auto *x = static_cast<Index *>(lfirst(c));
      // The constraint indexes under names without the prefixes are still
      // found by their keys.
      if (std::strncmp(x->index_name, "PK_IDX", 6) == 0) x->index_name = const_cast<char *>("RENAMED_PK");
      if (std::strncmp(x->index_name, "UK_IDX", 6) == 0) x->index_name = const_cast<char *>("RENAMED_UK");
      if (std::strcmp(x->index_name, "TX_BAD") == 0) x->valid = IDX_INVALID;
    }
  });
  const std::string s = index_text("TX", false, &n);
  EXPECT_EQ(n, 2) << s;
  EXPECT_EQ(s, "CREATE INDEX \"TX_L\" ON \"SYSDBA\".\"TX\"(\"C\") INDEXTYPE IS BTREE LOCAL;\n"
               "CREATE UNIQUE INDEX \"TX_U\" ON \"SYSDBA\".\"TX\"(\"D\") INDEXTYPE IS BTREE GLOBAL;\n");
  // The placeholder pair, and a filler that touches only it: an index name
  // holding ' ON "' is passed over whole.
  ddl("CREATE INDEX \"I\"\" ON \"\"X\" ON TX(B, C)");
  const std::string p = index_text("TX", true, &n);
  EXPECT_EQ(n, 3);
  EXPECT_TRUE(has(p, "CREATE INDEX \"TX_L\" ON \"%s\".\"%s\"(\"C\")")) << p;
  TransCtl *b = begin();
  const std::string f = ddl_fill_index_table(p.c_str(), "S\"2", "T");
  commit(b);
  EXPECT_TRUE(has(f, "CREATE INDEX \"I\"\" ON \"\"X\" ON \"S\"\"2\".\"T\"(\"B\",\"C\")")) << f;
  EXPECT_FALSE(has(f, "%s")) << f;
}

// ---- GET_DDL ------------------------------------------------------------------------------------

class GetDdl : public DdlText {
 protected:
  void SetUp() override {
    DdlText::SetUp();
    if (HasFatalFailure()) return;
    ddl("CREATE TABLE G1 (A INTEGER PRIMARY KEY, B INTEGER COMMENT 'é')");
    ddl("CREATE INDEX G1_B ON G1(B)");
    run("CREATE SEQUENCE GSQ");
    run("CREATE VIEW GV AS SELECT A FROM G1");
    run("CREATE DOMAIN GDM INTEGER");
  }
  // A routine called with text arguments (null: NULL); the error number,
  // the result in *out ("<NULL>" for a NULL result).
  int call(SysFuncFn fn, std::vector<const char *> args, std::string *out = nullptr) {
    std::vector<ZPVar> v(args.size());
    for (size_t i = 0; i < args.size(); i++) {
      v[i] = ZPVar{};
      if (args[i] != nullptr) var_set_text(&v[i], args[i]);
    }
    SysFuncArgs a{static_cast<int>(args.size()), nullptr, v.data()};
    ZPVar r{};
    TransCtl *b = begin();
    const int err = raised([&] { fn(&a, &r); });
    if (err == 0 && out != nullptr) *out = clob_text(&r);
    var_free(&r);
    commit(b);
    for (ZPVar &x : v) var_free(&x);
    return err;
  }
  // The text of a CLOB result, checked for the cell and descriptor layout.
  static std::string clob_text(const ZPVar *r) {
    if (var_is_null(r)) {
      EXPECT_EQ(r->len, 0u);
      EXPECT_EQ(r->val.i8, 0);
      return "<NULL>";
    }
    EXPECT_EQ(r->len, 16u);
    EXPECT_EQ(r->flags & 0x0B, 0x0B);
    EXPECT_EQ(r->flags2 & 0x04, 0x04);
    const auto *d = static_cast<const Blob *>(r->val.ptr);
    EXPECT_EQ(d->kind[0], '*');
    EXPECT_EQ(d->kind[1], 0);
    EXPECT_EQ(d->kind[2], 0);
    if (d->len == 0) {
      EXPECT_EQ(d->ref.ptr, nullptr);
      return "";
    }
    return std::string(d->ref.ptr, d->len);
  }
};

TEST_F(GetDdl, ObjectKindsAndNameChecks) {
  const std::string create = "CREATE TABLE \"SYSDBA\".\"G1\" (\n";
  const std::string idx = "CREATE INDEX \"G1_B\" ON \"SYSDBA\".\"G1\"(\"B\") INDEXTYPE IS BTREE GLOBAL;\n";
  const std::string long392(392, 'n'), part128 = std::string(128, 'n');
  struct Case {
    const char *name;
    int err;
    const char *want;  // the beginning of the result, or its whole text for "" and "<NULL>"
  } const cases[] = {
      {nullptr, 0, "<NULL>"},
      {"G1", 0, create.c_str()},
      {"SYSDBA.G1", 0, create.c_str()},
      {"DB.SYSDBA.G1", 0, create.c_str()},
      {long392.c_str(), NAME_TOO_LONG, nullptr},
      {part128.c_str(), NAME_TOO_LONG, nullptr},
      {"a.b.c.d", OBJ_NAME_ERR, nullptr},
      {"NOSCHEMA.G1", SCHEMA_NOT_EXIST, nullptr},
      {"NOSUCH", 438, nullptr},
      {"GV", 0, ""},
      {"GSQ", 0, ""},
      {"GDM", ERR_NO_SUPPORT, nullptr},
      {"SYS_TABLES", ERR_OBJ_SAME_NAME, nullptr},
  };
  for (const Case &c : cases) {
    std::string out;
    EXPECT_EQ(call(bldin_get_ddl, {c.name}, &out), c.err) << (c.name ? c.name : "NULL") << curr_thd()->err_msg;
    if (c.err != 0) continue;
    if (*c.want == 0 || std::strcmp(c.want, "<NULL>") == 0)
      EXPECT_EQ(out, c.want);
    else
      EXPECT_EQ(out.rfind(c.want, 0), 0u) << out;
  }
  call(bldin_get_ddl, {"a.b.c.d"});
  EXPECT_TRUE(has(curr_thd()->err_msg, "对象名a错误")) << curr_thd()->err_msg;
  call(bldin_get_ddl, {long392.c_str()});
  EXPECT_TRUE(has(curr_thd()->err_msg, "392")) << curr_thd()->err_msg;
  call(bldin_get_ddl, {"SYS_TABLES"});
  EXPECT_TRUE(has(curr_thd()->err_msg, "同名Table对象SYS_TABLES已存在")) << curr_thd()->err_msg;

  struct P3 {
    const char *type, *name, *schema;
    int err;
    const char *want;
  } const p3[] = {
      {"index", "G1", nullptr, 0, idx.c_str()},
      {"Table", "G1", "SYSDBA", 0, create.c_str()},
      {"VIEW", "GV", nullptr, 0, ""},
      {"procedure", "NOSUCH", nullptr, 0, ""},
      {"bogus", "G1", nullptr, ERR_NO_SUPPORT, nullptr},
      {"DOMAIN", "GDM", nullptr, ERR_NO_SUPPORT, nullptr},
      {nullptr, "G1", nullptr, 0, "<NULL>"},
      {"TABLE", nullptr, nullptr, 0, "<NULL>"},
      {"TABLE", part128.c_str(), nullptr, NAME_TOO_LONG, nullptr},
      {"TABLE", "NOSUCH", nullptr, ERR_TAB_NO_EXIST, nullptr},
  };
  for (const P3 &c : p3) {
    std::string out;
    EXPECT_EQ(call(bldin_get_ddl_p3, {c.type, c.name, c.schema}, &out), c.err) << (c.type ? c.type : "NULL");
    if (c.err != 0) continue;
    if (*c.want == 0 || std::strcmp(c.want, "<NULL>") == 0)
      EXPECT_EQ(out, c.want);
    else
      EXPECT_EQ(out.rfind(c.want, 0), 0u) << out;
  }

  struct Sel {
    const char *table, *selector;
    int err;
    const char *want;
  } const sels[] = {
      {"G1", "a", 0, idx.c_str()},   {"G1", "All", 0, idx.c_str()}, {"G1", "", 0, idx.c_str()},
      {"G1", "ALLX", 0, ""},         {"G1", "B", 0, ""},            {nullptr, "ALL", 0, "<NULL>"},
      {"NOSUCH", "ALL", ERR_TAB_NO_EXIST, nullptr},
  };
  for (const Sel &c : sels) {
    std::string out;
    EXPECT_EQ(call(bldin_get_ddl_index, {c.table, c.selector}, &out), c.err) << c.selector;
    if (c.err == 0) {
      EXPECT_EQ(out, c.want) << c.selector;
    }
  }
  // A table without a written index gives an empty CLOB.
  ddl("CREATE TABLE G2 (A INTEGER PRIMARY KEY)");
  std::string out = "x";
  EXPECT_EQ(call(bldin_get_ddl_index, {"G2", "ALL"}, &out), 0);
  EXPECT_EQ(out, "");
}

TEST_F(GetDdl, TableNeedsOwnershipAdministratorOrAnyPrivilege) {
  curr_thd()->user_id = 2;
  EXPECT_EQ(call(bldin_get_ddl, {"G1"}), ERR_NO_AUTH);
  EXPECT_EQ(call(bldin_get_ddl_p3, {"TABLE", "G1", nullptr}), ERR_NO_AUTH);
  EXPECT_EQ(call(bldin_get_ddl_index, {"G1", "ALL"}), ERR_NO_AUTH);
  // Any privilege on the table is enough.
  curr_thd()->user_id = 1;
  const int id = table_id("G1");
  TransCtl *b = begin();
  Table *acls = tab("SYS_ACLS");
  Record *r = record(acls);
  set_field_i4(r, acls, "DB_ID", 1);
  set_field_i4(r, acls, "GRANTOR_ID", 1);
  set_field_i4(r, acls, "GRANTEE_ID", 2);
  set_field_i4(r, acls, "OBJECT_ID", id);
  set_field_i4(r, acls, "OBJECT_TYPE", OBJ_TABLE);
  set_field_i8(r, acls, "AUTHORITY", static_cast<int64_t>(AUTH_INSERT));
  insert_table_row(acls, r, 0);
  commit(b);
  cache_rmv_db_acls(1);
  curr_thd()->user_id = 2;
  std::string out;
  EXPECT_EQ(call(bldin_get_ddl, {"SYSDBA.G1"}, &out), 0) << curr_thd()->err_msg;
  EXPECT_EQ(out.rfind("CREATE TABLE \"SYSDBA\".\"G1\"", 0), 0u) << out;
}

// The text comes in the database's set (the working set, which values are
// held in), whatever the client's.
TEST_F(GetDdl, TextIsConvertedToTheDatabaseCharacterSet) {
  curr_thd()->work_cset = &zp_charset_latin1_bin;
  std::string out;
  EXPECT_EQ(call(bldin_get_ddl, {"G1"}, &out), 0);
  EXPECT_TRUE(has(out, "COMMENT '\xE9'")) << out;
}

// A '.' inside a quoted name is written back as it was typed, so that the
// text recreates the same names.
TEST_F(GetDdl, QuotedNamesKeepTheirDots) {
  ddl("CREATE TABLE G3 (\"c.d\" INTEGER, E INTEGER, CONSTRAINT \"k.1\" PRIMARY KEY (\"c.d\"), "
      "CONSTRAINT G3_C CHECK (\"c.d\" > 0))");
  std::string out;
  EXPECT_EQ(call(bldin_get_ddl, {"G3"}, &out), 0) << curr_thd()->err_msg;
  EXPECT_TRUE(has(out, "\"c.d\" INTEGER")) << out;
  EXPECT_TRUE(has(out, "\"k.1\" PRIMARY KEY (\"c.d\")")) << out;
  const size_t check = out.find("CHECK(");
  ASSERT_NE(check, std::string::npos) << out;
  EXPECT_NE(out.find("\"c.d\"", check), std::string::npos) << out;
  EXPECT_EQ(out.find('\x01'), std::string::npos) << out;
}

TEST(BuildinFuncs, LookUpByExternalName) {
  const bool caps = g_cata_caps;
  g_cata_caps = true;
  EXPECT_EQ(get_buildin_func("BLDIN_GET_DDL"), &bldin_get_ddl);
  EXPECT_EQ(get_buildin_func("bldin_get_ddl_p3"), &bldin_get_ddl_p3);
  EXPECT_EQ(get_buildin_func("Bldin_Get_Ddl_Index"), &bldin_get_ddl_index);
  EXPECT_EQ(get_buildin_func("BLDIN_GET_DD"), nullptr);
  EXPECT_EQ(get_buildin_func(nullptr), nullptr);
  g_cata_caps = false;
  EXPECT_EQ(get_buildin_func("bldin_get_ddl"), nullptr);
  EXPECT_EQ(get_buildin_func("BLDIN_GET_DDL_INDEX"), &bldin_get_ddl_index);
  g_cata_caps = caps;
}

}  // namespace ddl_text_test
