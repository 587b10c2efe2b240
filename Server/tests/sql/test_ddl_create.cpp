// CREATE TABLE and CREATE INDEX run in process: statements parsed from
// text, handled inside a transaction of the test, their catalog rows read
// back with the catalog cursor, and the errors of the statement checks.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../catalog/test_table_fixture.h"
#include "session_fixture.h"
#include "catalog/auth_iface.h"
#include "catalog/cata_reg.h"
#include "catalog/cons.h"
#include "catalog/cons_rows.h"
#include "catalog/idx_rows.h"
#include "catalog/index.h"
#include "catalog/tab_open.h"
#include "catalog/tab_temp.h"
#include "frame/process.h"
#include "frame/sysvars.h"
#include "parser/gram_index.h"
#include "parser/gram_storage.h"
#include "parser/gram_table.h"
#include "parser/parse.h"
#include "security/auths.h"
#include "sql/ddl_columns.h"
#include "sql/ddl_create_index.h"
#include "sql/ddl_create_table.h"
#include "sql/ddl_partis.h"
#include "sql/ddl_storage.h"
#include "storage/gstore.h"
#include "storage/gstore_lookup.h"
#include "storage/gstore_ops.h"
#include "storage/idalloc.h"
#include "storage/tablespace.h"
#include "storage/tmp_gstore.h"
#include "storage/tmp_store.h"
#include "zp_raised.h"

namespace ddl_create_test {

using zp_test::raised;

// Runs CREATE TABLE and CREATE INDEX text against a catalog built for the case and checks error
// numbers, catalog rows and stores. A statement goes through run(), which parses it, hands it to
// the handler for its tag and ends its transaction by the outcome. Because success is committed,
// the helpers that look up ids, scan rows or insert data can open transactions of their own
// afterwards. The cases share process globals, such as the current thread's user, the default copy
// number and the privilege cache, so SetUp and TearDown bracket them.
class DdlCreate : public analyze_test::SessionTables {
 protected:
  // A fatal assertion in the base SetUp returns from that function alone, so the failure has to be
  // tested here before the session is opened. The session must exist before the user and the grant
  // are set, since grant() already runs a transaction.
  void SetUp() override {
    TableEnv::SetUp();
    if (HasFatalFailure()) return;
    open_session();
    curr_thd()->user_id = 1;
    grant(1, 0, 0, static_cast<int64_t>(AUTH_DB_ADMIN));  // the administrator's database-wide grant
    // The copy number is a process global, so its old value is kept for TearDown. A case that left
    // its own value behind would change what later tables get.
    saved_copy_ = default_copy_num;
    default_copy_num = 1;  // one node: one copy of every store
  }
  // finish() comes before close_session() so that a transaction still held in trans_ is committed
  // while its session exists.
  void TearDown() override {
    default_copy_num = saved_copy_;
    finish();
    // The catalog cache outlives the case: the tables the case made leave it.
    for (int id = 0x100000; id < 0x100000 + 400; id++) loaded_.emplace_back(1, id);
    // The privileges of database 1 are cached outside the session. Dropping them here keeps the
    // rows written by grant() from answering privilege checks in the next case.
    close_session([] { cache_rmv_db_acls(1); });
  }

  // Adds one privilege row directly to SYS_ACLS, without a GRANT statement, in a transaction of
  // its own. The grantor is user 1 in each row. An object id and type of 0 make the grant
  // database-wide, as in SetUp.
  void grant(int grantee, int obj, int type, int64_t auth) {
    TransCtl *b = begin();
    Table *acls = tab("SYS_ACLS");
    Record *r = record(acls);
    set_field_i4(r, acls, "DB_ID", 1);
    set_field_i4(r, acls, "GRANTOR_ID", 1);
    set_field_i4(r, acls, "GRANTEE_ID", grantee);
    set_field_i4(r, acls, "OBJECT_ID", obj);
    set_field_i4(r, acls, "OBJECT_TYPE", type);
    set_field_i8(r, acls, "AUTHORITY", auth);
    insert_table_row(acls, r, 0);
    commit(b);
    // This has to follow the commit: privileges cached before the insert would otherwise keep
    // hiding the new row.
    cache_rmv_db_acls(1);
  }
  // The first statement of text.
  Node *parse(const std::string &text) {
    // Later statements in the text are ignored. Errors of the parser are raised from here, so
    // callers that expect them must call parse() inside raised().
    List *l = parse_request(&dbc, text.c_str());
    return static_cast<Node *>(lfirst(l));
  }
  // Runs one statement in a transaction of its own: committed when it
  // succeeds, rolled back (queued store drops discarded, as the DDL bracket
  // does) when it fails. The error number, 0 on success.
  int run(const std::string &text) {
    finish();
    trans_ = begin();
    // Parsing happens inside the callback as well, so a syntax error comes back as a number and
    // takes the same rollback path as an error of the handler.
    int err = raised([&] {
      Node *n = parse(text);
      if (n->tag == T_CreateTabStmt) {
        // The name is replaced in the parsed tree, after the lexer has done its own length check.
        // The copy is allocated in the current memory context, so the tree does not point into
        // named_, which run_named() clears.
        if (!named_.empty()) reinterpret_cast<CreateTabStmt *>(n)->table = mc_strdup(curr_mem(), named_.c_str());
        do_create_table(reinterpret_cast<CreateTabStmt *>(n));
      } else if (n->tag == T_IndexStmt) {
        do_cre_index(reinterpret_cast<IndexStmt *>(n));
      } else {
        // This marks the case as failed but raises nothing, so err stays 0 and the empty
        // transaction is committed.
        ADD_FAILURE() << "not a CREATE statement: " << text;
      }
    });
    // The two branches treat the queue of store drops in opposite ways. After a failure the queue
    // is emptied without dropping, because the rollback brings back the catalog rows that still
    // use those stores. After a success the drops are carried out, and only once the commit has
    // made the change final.
    if (err != 0) {
      // Setting ZP_DDL_TRACE in the environment prints the first 60 characters of each failing
      // statement with its error number and message, which helps when a table-driven case reports
      // an unexpected number.
      if (getenv("ZP_DDL_TRACE")) std::fprintf(stderr, "%s -> %d %s\n", text.substr(0, 60).c_str(), err, curr_thd()->err_msg);
      clear_delay_gstores();
      rollback(trans_);
    } else {
      commit(trans_);
      drop_delay_gstores();
    }
    trans_ = nullptr;
    return err;
  }
  // text with its table name replaced by name.
  int run_named(const std::string &text, const std::string &name) {
    // named_ passes the name to run() and is cleared straight after, because a leftover value
    // would rename the table of the next CREATE TABLE. It has no effect on CREATE INDEX.
    named_ = name;
    int err = run(text);
    named_.clear();
    return err;
  }
  // Replacement table name for the next CREATE TABLE; empty means the name in the statement is
  // used.
  std::string named_;
  void finish() {
    if (trans_ != nullptr) commit(trans_);
    trans_ = nullptr;
  }
  // Looks the name up in the catalog and returns 0 when it does not belong to an object of type 5,
  // the type of tables. Cases use that 0 to show that a temporary or external table left no
  // catalog row.
  int table_id(const char *name) {
    TransCtl *b = begin();
    ObjInfo o = get_obj_info(1, 1, name);
    commit(b);
    return o.obj_type == 5 ? o.obj_id : 0;
  }
  // Sums the free chunks over the tablespaces that exist. Comparing the sum before and after a
  // statement shows whether it kept any space, whichever tablespace that came from.
  static int free_chunks() {
    int n = 0;
    for (int i = 0; i < SPACE_MAX; i++)
      if (all_spaces[i] != nullptr) n += all_spaces[i]->free_chunk_num;
    return n;
  }
  // Values go to columns by position: row[0] into the first field, row[1] into the second. A row
  // shorter than the table leaves the remaining fields unset. The function returns void because
  // ASSERT_NE needs that.
  void insert_ints(const char *table, std::vector<std::vector<int>> rows) {
    TransCtl *b = begin();
    Table *t = open_table(1, table, LOCK_IX, -1);
    ASSERT_NE(t, nullptr);
    for (auto &row : rows) {
      Record *r = make_record(curr_mem(), t->field_num);
      for (size_t i = 0; i < row.size(); i++) set_field_i4(r, t, t->fields[i].name, row[i]);
      insert_table_row(t, r, 0);
    }
    commit(b);
  }
  // Tries one row and returns its error number. A row that is accepted is committed and stays for
  // later checks, while a refused one is rolled back, so a case can go on using the table after an
  // expected duplicate.
  int insert_error(const char *table, std::vector<int> row) {
    TransCtl *b = begin();
    int err = raised([&] {
      Table *t = open_table(1, table, LOCK_IX, -1);
      Record *r = make_record(curr_mem(), t->field_num);
      for (size_t i = 0; i < row.size(); i++) set_field_i4(r, t, t->fields[i].name, row[i]);
      insert_table_row(t, r, 0);
    });
    if (err != 0)
      rollback(b);
    else
      commit(b);
    return err;
  }

  int saved_copy_ = 0;
};

// ---- generated names ----------------------------------------------------------------------

TEST_F(DdlCreate, GeneratedNamesDrawFromTheSharedSeedWithCountersOfTheirOwn) {
  // Reference draws of seed 37 computed apart: x = x * 1103515245 + 12345
  // (mod 2^32), draw = (x >> 16) & 0x7fff.
  name_rand_reset(37);
  // A generated name is the prefix, "_S", the draw, sys_time and the counter written one after the
  // other. Seed 37 steps to 2175370746, whose draw is 33193 & 0x7fff = 425; with time 5 and
  // counter 1 that gives PK_S42551. The next draw is 30044 and the counter 2, hence UK_S3004452.
  reset_tabdef_name_counter(1);
  const int64_t saved_time = sys_time;
  sys_time = 5;
  EXPECT_STREQ(makeObjectName("PK"), "PK_S42551");
  EXPECT_STREQ(makeObjectName("UK"), "UK_S3004452");
  EXPECT_STREQ(makeObjectName("CHK"), "CHK_S1464053");
  // The seed before the draw 7, and the index module's own counter.
  name_rand_reset(1815783043u);
  // Starting this counter at 3 shows that it is separate from the table counter, which has been
  // used three times by now. Draw 7, time 99 and counter 3 make 7993.
  reset_index_name_counter(3);
  sys_time = 99;
  EXPECT_STREQ(make_idx_uk_name(), "IDX_UK_S7993");
  sys_time = saved_time;
}

// ---- statement checks ---------------------------------------------------------------------

TEST_F(DdlCreate, StatementChecksRaiseTheirErrors) {
  // These three tables are the targets of the REFERENCES cases below: P has a primary key on A and
  // no unique key on C, PB has a key of another type than the INTEGER column that refers to it,
  // and NOPK has no key.
  ASSERT_EQ(run("CREATE TABLE P (A INTEGER PRIMARY KEY, B BIGINT, C INTEGER)"), 0);
  ASSERT_EQ(run("CREATE TABLE PB (A BIGINT PRIMARY KEY)"), 0);
  ASSERT_EQ(run("CREATE TABLE NOPK (A INTEGER)"), 0);
  const std::string n127(127, 'N'), n128(128, 'N');
  // Builds a table of 2041 columns, C0 to C2040, to go past the column limit.
  std::string many = "CREATE TABLE WIDE (";
  for (int i = 0; i < 2041; i++) many += (i ? ", C" : "C") + std::to_string(i) + " INTEGER";
  many += ")";
  struct Case {
    std::string text;
    int err;
  } cases[] = {
      {"CREATE TABLE SYSTEM.SYSDBA.T3 (A INTEGER)", OBJ_NAME_ERR},
      {many, ERR_TAB_FIELD_MAX},
      {"CREATE TABLE P (A INTEGER)", ERR_OBJ_SAME_NAME},
      {"CREATE TABLE IF NOT EXISTS P (A INTEGER)", 0},
      {"CREATE TABLE SYS_TABLES (A INTEGER)", ERR_OBJ_SAME_NAME},
      {"CREATE TABLE T (A INTEGER, a INTEGER)", ERR_SAME_NAME_FIELD},
      {"CREATE TABLE T (A INTEGER NULL NOT NULL)", ERR_NULL_CONFLICT},
      {"CREATE TABLE T (A INTEGER, UNIQUE (A, A))", ERR_DUP_KEY_COL},
      {"CREATE TABLE T (A INTEGER, B INTEGER, UNIQUE (A, B), UNIQUE (A, B))", ERR_CONS_DUP_DEF},
      {"CREATE TABLE T (A INTEGER PRIMARY KEY, PRIMARY KEY (A))", ERR_MULT_PRIM_KEY},
      {"CREATE TABLE T (A SMALLINT IDENTITY)", ERR_SERIAL_TYPE},
      {"CREATE TABLE T (A INTEGER IDENTITY DEFAULT 1)", ERR_SERIAL_DEFAULT},
      {"CREATE TABLE T (X INTEGER, FOREIGN KEY (Y) REFERENCES P)", ERR_FK_NOT_FOUND},
      {"CREATE TABLE T (X INTEGER, FOREIGN KEY (X) REFERENCES P (A, C))", ERR_FK_COL_COUNT},
      {"CREATE TABLE T (X INTEGER REFERENCES NOPK)", ERR_PK_NOT_FOUND},
      {"CREATE TABLE T (X INTEGER REFERENCES PB)", ERR_FIELD_NOT_COMP},
      {"CREATE TABLE T (X INTEGER REFERENCES P (C))", ERR_UNIQUE_MISMATCH},
      {"CREATE TABLE T (X INTEGER REFERENCES T9)", ERR_TAB_NO_EXIST},
      {"CREATE TABLE T (A INTEGER) PARTITION BY RANGE (A) PARTITIONS (PART1 VALUES LESS THAN (1), (2))",
       ERR_PARTI_NAME_DUP},
      {"CREATE TABLE T (A INTEGER) PARTITION BY RANGE (A) PARTITIONS ((MAXVALUES), (MAXVALUES))", ERR_PARTI_VAL_DUP},
      {"CREATE TABLE T (A INTEGER) PARTITION BY RANGE (A) PARTITIONS ((5), (5))", ERR_PARTI_VAL_DUP},
      {"CREATE TABLE T (A INTEGER, B INTEGER) PARTITION BY HASH (A) PARTITIONS 2 SUBPARTITION BY HASH (B) SUBPARTITIONS 2",
       ERR_SUBPARTI_REFUSED},
      {"CREATE TABLE T (A INTEGER) PARTITION BY RANGE (A) PARTITIONS (((1 + 1)))", ERR_PARTI_VAL_CONST},
      {"CREATE TABLE T (A INTEGER) PARTITION BY RANGE (Z) PARTITIONS ((1))", ERR_PARTI_KEY_BAD},
      {"CREATE TABLE T (A INTEGER) PARTITION BY RANGE (A) PARTITIONS ((1, 2))", ERR_PARTI_VAL_COUNT},
      {"CREATE TABLE T (A INTEGER) ON COMMIT DELETE ROWS", ERR_ON_COMMIT_PERM},
      {"CREATE TABLE T (A INTEGER) COPY NUMBER 4", ERR_COPY_NUM_RANGE},
      {"CREATE GLOBAL TEMPORARY TABLE T (A INTEGER)", ERR_TEMP_TAB_CHANGE},
      {"CREATE TABLE T (A INTEGER CHECK (A + 'X'))", ERR_CHECK_EXPR},
      {"CREATE TABLE T (A INTEGER) ENCRYPT BY 'K1'", ERR_ENCRYPTOR_NAME},
  };
  // The cases can all reuse the name T because each statement that names it fails and is rolled
  // back. The PART1 case fails because the unnamed second partition is given the generated name
  // PART1, which the first one already has.
  for (const Case &c : cases) EXPECT_EQ(run(c.text), c.err) << c.text.substr(0, 120);
  // Array columns are accepted (their values are kept as large values).
  EXPECT_EQ(run("CREATE TABLE ARRT (A INTEGER[], B VARCHAR(8)[])"), 0);
  // The lexer refuses identifiers of 128 bytes; the handler checks the
  // parts of a name text it is given all the same.
  EXPECT_EQ(run_named("CREATE TABLE X (A INTEGER)", n128), NAME_TOO_LONG);
  // The length is checked for each part of the name, so a short schema does not hide a long table
  // name. 127 bytes is the longest part that passes.
  EXPECT_EQ(run_named("CREATE TABLE X (A INTEGER)", "SYSDBA." + n128), NAME_TOO_LONG);
  EXPECT_EQ(run_named("CREATE TABLE X (A INTEGER)", n127), 0);
  EXPECT_EQ(run_named("CREATE TABLE X (A INTEGER)", "A.B.C.D"), OBJ_NAME_ERR);
}

TEST_F(DdlCreate, IfNotExistsLeavesANoticeAndTheOldTable) {
  ASSERT_EQ(run("CREATE TABLE P (A INTEGER)"), 0);
  const int id = table_id("P");
  // The new definition has two columns on purpose: the single SYS_COLUMNS row counted at the end
  // shows that the old table was neither replaced nor extended.
  ASSERT_EQ(run("CREATE TABLE IF NOT EXISTS P (A INTEGER, B INTEGER)"), 0);
  // run() returned 0, so nothing was raised; the error number stays in the thread at level 1 as a
  // notice.
  EXPECT_EQ(curr_thd()->err_no, ERR_OBJ_SAME_NAME);
  EXPECT_EQ(curr_thd()->err_level, 1);
  EXPECT_EQ(table_id("P"), id);
  EXPECT_EQ(scan("SYS_COLUMNS", "TABLE_ID", id, [](CScan *) {}), 1);
}

// ---- catalog rows -------------------------------------------------------------------------

TEST_F(DdlCreate, PlainHeapTableRowsAndItsOpenDefinition) {
  default_copy_num = 1;
  // Defaults and check conditions are planned when the table loads: they
  // wait for the expression planner.
  ASSERT_EQ(run("CREATE TABLE T (A INTEGER NOT NULL, B VARCHAR(20), C BIGINT, PRIMARY KEY (A), UNIQUE (C))"), 0);
  const int id = table_id("T");
  ASSERT_GT(id, 0);
  // The checks sit in a callback that runs once for each row found, so the count returned by
  // scan() is needed too: without it a missing row would pass unnoticed.
  int rows = scan("SYS_TABLES", "TABLE_ID", id, [&](CScan *s) {
    EXPECT_EQ(get_field_i4(s, "PCTFREE"), 15);
    EXPECT_EQ(get_field_i4(s, "COPY_NUM"), 1);
    EXPECT_EQ(get_field_i4(s, "ACL_MASK"), 15);
    EXPECT_EQ(get_field_i4(s, "ANA_POLICY"), 1);
    EXPECT_TRUE(get_field_bool(s, "ONLINE"));
    EXPECT_EQ(get_field_i4(s, "FIELD_NUM"), 3);
    EXPECT_EQ(get_field_i4(s, "TEMP_TYPE"), 0);
    EXPECT_NE(get_field_i4(s, "GSTO_NO"), 0) << "the heap chain";
  });
  EXPECT_EQ(rows, 1);
  std::vector<std::string> cols;
  // Each column becomes one string of name, type, position and N for NOT NULL. VARCHAR is stored
  // as CHAR here; that it varies in length, and its limit of 20, are checked on the opened table
  // below. Sorting makes the comparison independent of scan order.
  scan("SYS_COLUMNS", "TABLE_ID", id, [&](CScan *s) {
    cols.push_back(std::string(get_field_str(s, "COL_NAME")) + ":" + get_field_str(s, "TYPE_NAME") + ":" +
                   std::to_string(get_field_i4(s, "COL_NO")) + ":" + (get_field_bool(s, "NOT_NULL") ? "N" : "-"));
  });
  std::sort(cols.begin(), cols.end());
  EXPECT_EQ(cols, (std::vector<std::string>{"A:INTEGER:0:N", "B:CHAR:1:-", "C:BIGINT:2:-"}));
  EXPECT_EQ(scan("SYS_OBJECTS", "OBJ_ID", id, [&](CScan *s) { EXPECT_EQ(get_field_i4(s, "OBJ_TYPE"), 5); }), 1);
  std::vector<std::string> cons;
  // The constraint type is put in front of its quoted column list, so a primary key on A reads
  // P"A" and a unique key on C reads U"C".
  scan("SYS_CONSTRAINTS", "TABLE_ID", id,
       [&](CScan *s) { cons.push_back(std::string(1, get_field_char(s, "CONS_TYPE")) + get_field_str(s, "DEFINE")); });
  std::sort(cons.begin(), cons.end());
  EXPECT_EQ(cons, (std::vector<std::string>{"P\"A\"", "U\"C\""}));
  // The rows are now checked from the other side: opening the table by id builds the definition
  // that statements work with.
  TransCtl *b = begin();
  Table *t = open_table(1, id, LOCK_S);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->field_num, 3);
  EXPECT_STREQ(t->fields[1].name, "B");
  EXPECT_TRUE(t->fields[1].varying);
  EXPECT_EQ(t->fields[1].scale, 20);
  EXPECT_TRUE(t->fields[0].not_null);
  EXPECT_EQ(length(t->indexes), 2);
  int keys = 0;
  // A primary key also has the kind CONS_UNIQUE, so the two keys are counted together.
  foreach_cell(c, t->constraints) {
    if (static_cast<Constraint *>(lfirst(c))->kind == CONS_UNIQUE) keys++;
  }
  EXPECT_EQ(keys, 2) << "the primary and the unique key";
  commit(b);
}

// Three keys need two indexes. PRIMARY KEY (A, B) and UNIQUE (A, B) have the same columns in the
// same order and share one that carries both flags, while (B, A) is another order and gets its
// own.
TEST_F(DdlCreate, PrimaryAndUniqueOnTheSameColumnsShareOneIndex) {
  ASSERT_EQ(run("CREATE TABLE T (A INTEGER, B INTEGER, PRIMARY KEY (A, B), UNIQUE (A, B), UNIQUE (B, A))"), 0);
  std::vector<std::string> idx;
  scan("SYS_INDEXES", "TABLE_ID", table_id("T"), [&](CScan *s) {
    idx.push_back(std::string(get_field_str(s, "KEYS")) + (get_field_bool(s, "IS_PRIMARY") ? " P" : "") +
                  (get_field_bool(s, "IS_UNIQUE") ? " U" : "") + " v" + std::to_string(get_field_i1(s, "VALID")));
  });
  std::sort(idx.begin(), idx.end());
  EXPECT_EQ(idx, (std::vector<std::string>{"\"A\",\"B\" P U v1", "\"B\",\"A\" U v1"}));
}

// The referenced key does not exist in the catalog while the statement is being checked, so it has
// to come from the statement itself. The definition lists the referring columns first and the
// referenced ones second.
TEST_F(DdlCreate, ASelfReferenceWithoutColumnsTakesTheNewPrimaryKey) {
  ASSERT_EQ(run("CREATE TABLE TREE (ID INTEGER PRIMARY KEY, UP INTEGER REFERENCES TREE)"), 0);
  std::string fk;
  scan("SYS_CONSTRAINTS", "TABLE_ID", table_id("TREE"), [&](CScan *s) {
    if (get_field_char(s, "CONS_TYPE") == 'F') fk = get_field_str(s, "DEFINE");
  });
  EXPECT_EQ(fk, "(\"UP\")(\"ID\")");
}

// ---- partitions ---------------------------------------------------------------------------

class DdlPartis : public DdlCreate {
 protected:
  // Writes the partition rows of the statement's clauses for table 5001 in
  // one committed transaction.
  int write_partis(const std::string &text) {
    // Calls the partition step by itself, without creating table 5001. process_table_elements()
    // must run first, because it fills the column list e against which the partition keys are
    // resolved. The rows are committed so that partis() can read them in a later transaction.
    TransCtl *b = begin();
    int err = raised([&] {
      auto *s = reinterpret_cast<CreateTabStmt *>(parse(text));
      TabElems e;
      process_table_elements(1, s, e);
      process_partition(1, 5001, reinterpret_cast<PartiProp *>(s->partitioning),
                        reinterpret_cast<PartiProp *>(s->subpartitioning), e, 1, s->temp_kind, 0, 0);
    });
    if (err == 0)
      commit(b);
    else
      rollback(b);
    return err;
  }
  // One SYS_PARTIS row. gsto_len is the byte length of the list of store numbers, at 4 bytes for
  // each store, and 0 when the list is NULL.
  struct Row {
    int no;
    std::string name, val;
    int gsto_len;
  };
  // Returns the rows sorted by partition number, so an index into the result is the number the
  // partition was given, not its place in the statement.
  std::vector<Row> partis() {
    std::vector<Row> r;
    scan("SYS_PARTIS", "TABLE_ID", 5001, [&](CScan *s) {
      r.push_back({get_field_i4(s, "PARTI_NO"), get_field_str(s, "PARTI_NAME"), get_field_str(s, "PARTI_VAL"),
                   cata_test_null(s, "GSTO_NOS") ? 0 : get_field_len(s, "GSTO_NOS")});
    });
    std::sort(r.begin(), r.end(), [](const Row &a, const Row &b) { return a.no < b.no; });
    return r;
  }
};

// The statement lists the bounds as MAXVALUES, 30, 20, 10 and the rows come out as 10, 20, 30,
// MAXVALUES. The partition without a name stands third in the text but is called PART1, because
// the generated number counts unnamed partitions and not positions.
TEST_F(DdlPartis, RangePartitionsAreNumberedInBoundOrder) {
  ASSERT_EQ(write_partis("CREATE TABLE T (A INTEGER) PARTITION BY RANGE (A) PARTITIONS "
                         "(P3 VALUES LESS THAN (MAXVALUES), P2 VALUES LESS THAN (30), (20), P0 VALUES LESS THAN (10))"),
            0);
  std::vector<Row> r = partis();
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0].name + "=" + r[0].val, "P0=10");
  EXPECT_EQ(r[1].name + "=" + r[1].val, "PART1=20");
  EXPECT_EQ(r[2].name + "=" + r[2].val, "P2=30");
  EXPECT_EQ(r[3].name + "=" + r[3].val, "P3=MAXVALUES");
  for (const Row &x : r) EXPECT_EQ(x.gsto_len, 4);
}

// OTHERVALUES is written first and still gets the highest number. The listed values are ordered
// among themselves as well, with 'a' before 'b'.
TEST_F(DdlPartis, AListCatchAllSortsLast) {
  ASSERT_EQ(write_partis("CREATE TABLE T (A VARCHAR(8)) PARTITION BY LIST (A) PARTITIONS "
                         "((OTHERVALUES), ('b'), ('a'))"),
            0);
  std::vector<Row> r = partis();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].val, "'a'");
  EXPECT_EQ(r[1].val, "'b'");
  EXPECT_EQ(r[2].val, "OTHERVALUES");
}

// The names count from 1 and the stored values from 0, so PART1 holds the rows of hash value 0 and
// PART4 those of 3.
TEST_F(DdlPartis, HashPartitionsGetGeneratedNamesAndNumbers) {
  ASSERT_EQ(write_partis("CREATE TABLE T (A INTEGER) PARTITION BY HASH (A) PARTITIONS 4"), 0);
  std::vector<Row> r = partis();
  ASSERT_EQ(r.size(), 4u);
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(r[static_cast<size_t>(i)].name, "PART" + std::to_string(i + 1));
    EXPECT_EQ(r[static_cast<size_t>(i)].val, std::to_string(i));
  }
}

// Three partitions with two subpartitions need six stores, yet SYS_SUBPARTIS gets two rows, one
// for each subpartition definition. The store numbers are kept with the partitions: two numbers of
// 4 bytes make the 8 bytes checked here.
TEST_F(DdlPartis, SubPartitionsKeepTheirStoresInThePartitionRows) {
  ASSERT_EQ(write_partis("CREATE TABLE T (A INTEGER, B INTEGER) PARTITION BY RANGE (A) PARTITIONS ((10), (20), (30)) "
                         "SUBPARTITION BY HASH (B) SUBPARTITIONS 2"),
            0);
  std::vector<Row> r = partis();
  ASSERT_EQ(r.size(), 3u);
  for (const Row &x : r) EXPECT_EQ(x.gsto_len, 8) << "two store numbers";
  std::vector<std::string> subs;
  scan("SYS_SUBPARTIS", "TABLE_ID", 5001, [&](CScan *s) {
    subs.push_back(std::string(get_field_str(s, "SUBPARTI_NAME")) + "=" + get_field_str(s, "SUBPARTI_VAL"));
  });
  std::sort(subs.begin(), subs.end());
  EXPECT_EQ(subs, (std::vector<std::string>{"SUBPART1=0", "SUBPART2=1"}));
}

TEST_F(DdlPartis, ATemporaryTableGetsRowsWithoutStores) {
  // The free chunks are compared as well as the rows, since a store that was allocated but not
  // recorded in a row would show up only there.
  const int before = free_chunks();
  ASSERT_EQ(write_partis("CREATE GLOBAL TEMPORARY TABLE T (A INTEGER) PARTITION BY HASH (A) PARTITIONS 2"), 0);
  for (const Row &x : partis()) EXPECT_EQ(x.gsto_len, 0);
  EXPECT_EQ(free_chunks(), before);
}

// ---- CREATE INDEX -------------------------------------------------------------------------

TEST_F(DdlCreate, CreateIndexBuildsOverEarlierRowsAndBecomesValid) {
  ASSERT_EQ(run("CREATE TABLE T (A INTEGER, B INTEGER)"), 0);
  // The rows exist before the index, so the build has to pick them up. The insert of a second A =
  // 2 further down fails only if it did.
  insert_ints("T", {{1, 10}, {2, 20}, {3, 30}});
  ASSERT_EQ(run("CREATE UNIQUE INDEX IX ON T (A)"), 0);
  int valid = -1, id = 0;
  scan("SYS_INDEXES", "TABLE_ID", table_id("T"), [&](CScan *s) {
    valid = get_field_i1(s, "VALID");
    id = get_field_i4(s, "INDEX_ID");
  });
  EXPECT_EQ(valid, 1);
  EXPECT_EQ(insert_error("T", {2, 99}), ERR_DUP_VAL_ON_INDEX) << "row 2 is found through the index";
  EXPECT_EQ(insert_error("T", {4, 99}), 0);
  std::string uk;
  // A unique index also adds a constraint with a generated name. The table has no other
  // constraint, so the last name read is that one; rfind from position 0 tests for the prefix.
  scan("SYS_CONSTRAINTS", "TABLE_ID", table_id("T"), [&](CScan *s) { uk = get_field_str(s, "CONS_NAME"); });
  EXPECT_EQ(uk.rfind("IDX_UK_S", 0), 0u) << uk;
  (void)id;
}

TEST_F(DdlCreate, IndexChecksRaiseTheirErrors) {
  ASSERT_EQ(run("CREATE TABLE T (A INTEGER, B INTEGER)"), 0);
  // This index stays in place for the list below. IX2 is refused for having the same columns in
  // the same order, with a and b folded to upper case, and ix for having the same name. IX3 passes
  // because DESC on A makes its key a different one.
  ASSERT_EQ(run("CREATE INDEX IX ON T (A, B)"), 0);
  struct Case {
    const char *text;
    int err;
  } cases[] = {
      {"CREATE INDEX IX2 ON T (a, b)", ERR_IDX_EXIST},
      {"CREATE INDEX ix ON T (B)", ERR_IDX_EXIST},
      {"CREATE INDEX IX3 ON T (A DESC, B)", 0},
      {"CREATE INDEX IX4 ON T (B) INDEXTYPE IS BITMAP ONLINE", ERR_IDX_12021},
      {"CREATE UNIQUE INDEX IX5 ON T (B) INDEXTYPE IS BITMAP", ERR_UK_NOT_BTREE},
      {"CREATE INDEX IX6 ON NOSUCH (A)", ERR_TAB_NO_EXIST},
      {"CREATE INDEX IX7 ON SYS_TABLES (TABLE_NAME)", ERR_NO_SUPPORT},
      {"CREATE INDEX IX8 ON T (B DESC) ONLINE", 0},
      {"CREATE INDEX IX9 ON T (B) GLOBAL SUBPARTITION BY HASH (B) SUBPARTITIONS 2", ERR_TAB_NO_PARTI},
      {"CREATE UNIQUE INDEX IX10 ON T (B) GLOBAL PARTITION BY HASH (A) PARTITIONS 2", ERR_UK_PARTI_KEY},
  };
  // The last case fails because the index is unique on B but partitioned by A: equal values of B
  // could then lie in different partitions, where no single tree would see both.
  for (const Case &c : cases) EXPECT_EQ(run(c.text), c.err) << c.text;
  ASSERT_EQ(run("CREATE INDEX IF NOT EXISTS IX ON T (B)"), 0);
  EXPECT_EQ(curr_thd()->err_no, ERR_IDX_EXIST) << "the notice that spares the checkpoint";
}

// The bounds are written as 20, 10, MAXVALUES. Names follow the text and numbers follow the
// bounds, so the bound 10 is partition 0 with the name IDX_PART2. The index row itself has store
// number 0, since the stores belong to the partitions.
TEST_F(DdlCreate, GlobalIndexPartitionsGetRows) {
  ASSERT_EQ(run("CREATE TABLE T (A INTEGER, B INTEGER)"), 0);
  ASSERT_EQ(run("CREATE INDEX IX ON T (A) GLOBAL PARTITION BY RANGE (A) PARTITIONS ((20), (10), (MAXVALUES))"), 0);
  uint32_t id = 0;
  scan("SYS_INDEXES", "TABLE_ID", table_id("T"), [&](CScan *s) {
    id = static_cast<uint32_t>(get_field_i4(s, "INDEX_ID"));
    EXPECT_EQ(get_field_i4(s, "PARTI_NUM"), 3);
    EXPECT_EQ(get_field_i4(s, "GSTO_NO"), 0);
  });
  std::vector<std::string> r;
  scan("SYS_IDX_PARTIS", "INDEX_ID", static_cast<int>(id), [&](CScan *s) {
    r.push_back(std::to_string(get_field_i4(s, "PARTI_NO")) + get_field_str(s, "PARTI_NAME") + "=" +
                get_field_str(s, "PARTI_VAL"));
  });
  std::sort(r.begin(), r.end());
  EXPECT_EQ(r, (std::vector<std::string>{"0IDX_PART2=10", "1IDX_PART1=20", "2IDX_PART3=MAXVALUES"}));
}

// ---- failure paths ------------------------------------------------------------------------

TEST_F(DdlCreate, AFailedStatementDropsTheStoresItMade) {
  ASSERT_EQ(run("CREATE TABLE T (A INTEGER, B INTEGER)"), 0);
  // Two rows with A = 1 make the unique build fail after the statement has begun its work, which
  // is the point at which a store could be left behind.
  insert_ints("T", {{1, 1}, {1, 2}});
  // Chain heads of an object from a probe head on (numbers are handed out
  // upwards from the probe).
  auto heads_of = [](uint64_t key, uint32_t from) {
    int n = 0;
    for (uint32_t g = from; g < from + 256; g++) {
      GStore r{};
      if (get_gstore(g, r) && r.gsto_no == g && r.obj_key == key && r.is_head()) n++;
    }
    return n;
  };
  // A store's object key holds the database number in the upper 32 bits and the object id in the
  // lower ones: database 1 and id 5001 would give 0x100001389.
  const uint64_t t_key = (1ull << 32) | static_cast<uint32_t>(table_id("T"));
  const uint64_t q_key = (1ull << 32) | static_cast<uint32_t>(table_id("T") + 1);
  uint32_t probe = 0;
  {
    TransCtl *b = begin();
    // This store is committed and stays, so the count taken below already includes it. Both
    // reference values are taken after it, otherwise its own space would look like a leak.
    probe = create_gstore(t_key, 1, 0, 0, 0);
    commit(b);
  }
  const int before = heads_of(t_key, probe);
  const int chunks = free_chunks();
  EXPECT_EQ(run("CREATE UNIQUE INDEX UX ON T (A)"), ERR_DUP_VAL_ON_INDEX);
  EXPECT_EQ(heads_of(t_key, probe), before) << "the index store";
  EXPECT_EQ(free_chunks(), chunks);
  EXPECT_EQ(scan("SYS_INDEXES", "TABLE_ID", table_id("T"), [](CScan *) {}), 0);
  // The partition bounds are valid and the duplicate is among the subpartition bounds, so the
  // error comes from the second level of the definition.
  EXPECT_EQ(run("CREATE TABLE Q (A INTEGER, B INTEGER) PARTITION BY RANGE (A) PARTITIONS ((1), (2)) "
                "SUBPARTITION BY RANGE (B) SUBPARTITIONS ((5), (5))"),
            ERR_SUBPARTI_VAL_DUP);
  EXPECT_EQ(heads_of(q_key, probe), 0) << "the partition stores";
  EXPECT_EQ(free_chunks(), chunks);
}

// ---- local temporary tables ---------------------------------------------------------------

// With a temporary space for the private stores of session-local tables.
class DdlTemp : public DdlCreate {
 protected:
  // The temporary space has to be set up before the two managers that place private stores in it.
  void SetUp() override {
    DdlCreate::SetUp();
    if (HasFatalFailure()) return;
    temp_space_num = 0;
    Tablespace *ts = sparse_space(10, SPACE_TEMP, "T1", {{16 * kMiB, -1}});
    init_data_tablespace(ts);
    init_tmp_store_mgr();
    init_tmp_gstore_mgr();
  }
  void TearDown() override {
    // The temporary tables hang on the session, so they are closed before the base class closes
    // it. This also cleans up when a case stops at a failed assertion.
    close_session_temp_tables(&dbc);
    DdlCreate::TearDown();
  }
};

TEST_F(DdlTemp, ALocalTemporaryTableLivesInTheSessionUntilItEnds) {
  ASSERT_EQ(run("CREATE TEMPORARY TABLE T (A INTEGER PRIMARY KEY, B INTEGER DEFAULT 5 CHECK (B > 0)) "
                "ON COMMIT DELETE ROWS"),
            0);
  EXPECT_EQ(table_id("T"), 0) << "no catalog row";
  Table *t = find_temp_table(1, "T");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->temp_type, 1);
  EXPECT_TRUE(t->on_commit_del);
  EXPECT_EQ(t->field_num, 2);
  EXPECT_NE(t->fields[1].def_val, nullptr);
  EXPECT_TRUE(t->fields[0].not_null && t->fields[0].is_pkey);
  // The primary key is not in this list, unlike that of a catalog table; it shows as the flag on
  // the column and as the index checked below.
  EXPECT_EQ(length(t->constraints), 1) << "the CHECK";
  const uint32_t heap = t->gsto_no;
  EXPECT_TRUE(gsto_is_tmp(heap));
  ASSERT_EQ(length(t->indexes), 1);
  auto *x = static_cast<Index *>(lfirst(t->indexes));
  const uint32_t idx = x->partis[0].head_gsto;
  EXPECT_TRUE(gsto_is_tmp(idx));
  EXPECT_TRUE(x->is_primary);
  // Both ids are copied now, because the table and its index are gone once the session's temporary
  // tables are closed.
  const int32_t ids[2] = {t->obj_id, static_cast<int32_t>(x->index_id)};
  EXPECT_EQ(insert_error("T", {2, 2}), 0);
  EXPECT_EQ(insert_error("T", {2, 3}), ERR_DUP_VAL_ON_INDEX);
  // A permanent table cannot take the name either while the session holds a temporary one. The
  // number differs from the ERR_OBJ_SAME_NAME given for a name already in the catalog.
  EXPECT_EQ(run("CREATE TABLE T (Z INTEGER)"), ERR_TAB_EXIST);
  EXPECT_EQ(run("CREATE TEMPORARY TABLE T (Z INTEGER)"), ERR_TAB_EXIST);
  close_session_temp_tables(&dbc);
  EXPECT_EQ(find_temp_table(1, "T"), nullptr);
  EXPECT_EQ(get_tmp_gstore(heap), nullptr) << "the heap store goes with the session";
  EXPECT_EQ(get_tmp_gstore(idx), nullptr) << "so does the key index's";
  // The temporary ids of the table and of its index are free again.
  for (int32_t id : ids) {
    // Setting the generator to the old id makes the next allocation try that id first. An id that
    // was still taken would be passed over and another one returned. It is released again so that
    // the check leaves nothing allocated.
    temp_oid_gen = static_cast<uint32_t>(id);
    EXPECT_EQ(alloc_temp_oid(1), id);
    release_temp_oid(1, id);
  }
}

TEST_F(DdlCreate, AReferenceWithoutColumnsNeedsTheReferencesPrivilege) {
  ASSERT_EQ(run("CREATE TABLE P (A INTEGER PRIMARY KEY)"), 0);
  // C3 at the end is the control: it succeeds with these same privileges, so the refusals of C1
  // and C2 come from the reference and not from a missing right to create tables.
  grant(101, 0, 0, 0x80 | 0x100);  // CREATE and CREATE ANY, nothing on P
  curr_thd()->user_id = 101;
  EXPECT_EQ(run("CREATE TABLE C1 (X INTEGER REFERENCES P)"), ERR_FK_NO_REF_AUTH);
  EXPECT_EQ(run("CREATE TABLE C2 (X INTEGER REFERENCES P (A))"), ERR_FK_NO_REF_AUTH);
  EXPECT_EQ(run("CREATE TABLE C3 (X INTEGER)"), 0);
}

TEST_F(DdlCreate, TheBuildRetryAfterANodeFailureIsBounded) {
  ASSERT_EQ(run("CREATE TABLE T (A INTEGER)"), 0);
  // The counter is static so that the hook can reach it without a capture. Its initializer runs
  // once in the process, so it is set to 0 again for repeated runs of the case.
  static int calls = 0;
  calls = 0;
  idx_build_hook = [](Index *, Table *) {
    calls++;
    zp_raise(ZP_ERROR, ERR_NODE_FAILED);
  };
  const int saved_nodes = max_node_num, saved_retries = idx_build_retries, saved_pause = idx_build_retry_pause_ms;
  // The case pretends to have two nodes and shortens the pause to 1 ms. With two retries allowed,
  // the hook, which fails each time, is called three times before the error reaches run().
  max_node_num = 2;
  idx_build_retries = 2;
  idx_build_retry_pause_ms = 1;
  testing::internal::CaptureStdout();
  const int err = run("CREATE INDEX IX ON T (A)");
  const std::string out = testing::internal::GetCapturedStdout();
  // The hook and the settings are put back before the first check, as later index builds in the
  // process would otherwise fail too.
  idx_build_hook = nullptr;
  max_node_num = saved_nodes;
  idx_build_retries = saved_retries;
  idx_build_retry_pause_ms = saved_pause;
  EXPECT_EQ(err, ERR_NODE_FAILED);
  EXPECT_EQ(calls, 3) << "the first attempt and two retries";
  EXPECT_NE(out.find("Retry build index T.IX"), std::string::npos) << out;
}

// ---- external tables ----------------------------------------------------------------------

class ExtPaths : public DdlCreate {
 protected:
  // Builds a directory tree of its own and points the global work_dir at it. The process id in the
  // name keeps parallel runs apart, and remove_all() clears what an earlier process with the same
  // id may have left.
  void SetUp() override {
    DdlCreate::SetUp();
    if (HasFatalFailure()) return;
    std::snprintf(saved_, sizeof saved_, "%s", work_dir);
    home_ = std::filesystem::temp_directory_path() / ("zp_ext_" + std::to_string(getpid()));
    std::filesystem::remove_all(home_);
    std::filesystem::create_directories(home_ / "EXTTABLES" / "sub");
    std::filesystem::create_directories(home_ / "outside");
    std::FILE *f = std::fopen((home_ / "EXTTABLES" / "data.txt").c_str(), "w");
    std::fputs("1\n", f);
    std::fclose(f);
    f = std::fopen((home_ / "outside" / "secret.txt").c_str(), "w");
    std::fclose(f);
    // Both links lie inside EXTTABLES and lead out of it, one to a file and one through a
    // directory, so their paths look acceptable until the links are resolved.
    std::filesystem::create_symlink(home_ / "outside" / "secret.txt", home_ / "EXTTABLES" / "link.txt");
    std::filesystem::create_directory_symlink(home_ / "outside", home_ / "EXTTABLES" / "dirlink");
    std::snprintf(work_dir, sizeof work_dir, "%s", home_.c_str());
  }
  void TearDown() override {
    std::snprintf(work_dir, sizeof work_dir, "%s", saved_);
    std::filesystem::remove_all(home_);
    DdlCreate::TearDown();
  }
  std::filesystem::path home_;
  char saved_[sizeof work_dir] = {};
};

TEST_F(ExtPaths, FilesAreConfinedToTheExternalTableDirectory) {
  const std::string inside = (home_ / "EXTTABLES" / "data.txt").string();
  // The expected value is canonical because the temporary directory may itself be reached through
  // a link. An absolute path is accepted as well, provided it resolves to a place inside
  // EXTTABLES.
  EXPECT_EQ(ext_table_path("data.txt"), std::filesystem::canonical(inside).string());
  EXPECT_EQ(ext_table_path(inside.c_str()), std::filesystem::canonical(inside).string());
  for (const char *bad : {"../outside/secret.txt", "sub/../../outside/secret.txt", "link.txt", "dirlink/secret.txt",
                          "/etc/passwd", "", ".."})
    EXPECT_EQ(raised([&] { ext_table_path(bad); }), ERR_FILE_PATH) << bad;
  // The results tell three situations apart: -1 for a file that already exists, 1 for a new file
  // that can be created, and -2 for a path outside the directory.
  EXPECT_EQ(ext_check_path("data.txt"), -1);
  EXPECT_EQ(ext_check_path("new.txt"), 1);
  EXPECT_FALSE(std::filesystem::exists(home_ / "EXTTABLES" / "new.txt")) << "the trial file is removed";
  EXPECT_EQ(ext_check_path("../outside/new.txt"), -2);
  EXPECT_FALSE(std::filesystem::exists(home_ / "outside" / "new.txt")) << "no trial file outside";
}

TEST_F(ExtPaths, ExternalTablesNeedAnAdministratorAndAnExistingFile) {
  // The file exists in this case, so the refusal is about the user. The same statement succeeds
  // further down for user 1, who holds the administrator's grant.
  curr_thd()->user_id = 101;
  EXPECT_EQ(run("CREATE TABLE E (A INTEGER) ORGANIZATION EXTERNAL (TYPE CSV LOCATION 'data.txt')"), ERR_NO_AUTH);
  curr_thd()->user_id = 1;
  EXPECT_EQ(run("CREATE TABLE E (A INTEGER) ORGANIZATION EXTERNAL (TYPE CSV LOCATION 'none.txt')"), ERR_EXT_FILE_MISSING);
  EXPECT_EQ(run("CREATE TABLE E (A INTEGER) ORGANIZATION EXTERNAL (TYPE CSV LOCATION '../outside/secret.txt')"),
            ERR_FILE_PATH);
  EXPECT_EQ(run("CREATE TABLE E (A INTEGER PRIMARY KEY) ORGANIZATION EXTERNAL (TYPE CSV LOCATION 'data.txt')"),
            ERR_EXT_TAB_CONS);
  EXPECT_EQ(run("CREATE TABLE E (A INTEGER) ORGANIZATION EXTERNAL (TYPE CSV LOCATION 'data.txt')"), 0);
  EXPECT_EQ(table_id("E"), 0) << "an external table has no catalog row";
  // An external table is kept with the session's temporary tables, which is why this lookup finds
  // it and the catalog does not.
  Table *e = find_temp_table(1, "E");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->table_type, TAB_LOG);
  EXPECT_EQ(e->gsto_no, 0u) << "no heap store";
  // The statement handler finds no catalog table of the name (191); the
  // index maker itself refuses the table kind.
  EXPECT_EQ(run("CREATE INDEX EX ON E (A)"), ERR_TAB_NO_EXIST);
  {
    TransCtl *b = begin();
    // Calls the index maker directly, past the handler's search for a catalog table, to reach its
    // own check of the table kind. The transaction is rolled back because no index was made.
    auto *x = reinterpret_cast<IndexStmt *>(parse("CREATE INDEX EX ON E (A)"));
    EXPECT_EQ(raised([&] { create_index(x, false); }), ERR_IDX_ON_EXT_TAB);
    rollback(b);
  }
  // The TearDown of this fixture does not close temporary tables, so the case does it while the
  // session is still open.
  close_session_temp_tables(&dbc);
  EXPECT_EQ(find_temp_table(1, "E"), nullptr);
}

}  // namespace ddl_create_test
