// The table store rebuild over tables made by CREATE TABLE: new stores in
// the catalog rows (one GSTO_NO; 16-byte GSTO_NOS and LOB_GSTOS with four
// sub-partitions), the rows, table id and index answers kept, CLOB values
// in new LOBs of the new stores, index-organised rows, the old stores freed
// once the statement's queued drops run; the column list of a changed
// definition (defaults copied, quoted names, a default text that is not
// one expression refused, a NOT NULL column the copy would leave NULL
// refused with 134); a failed copy traced, its new stores queued and the
// old ones kept; a failure at each step of the rebuild (alone and as ALTER
// TABLE) leaving every index in step with the restored rows; 100,000 rows
// under the transaction change limit.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <cstring>
#include <string>
#include <vector>

#include "../planner/plan_tools.h"
#include "catalog/cscan.h"
#include "catalog/ddl_notify_iface.h"
#include "catalog/heap_table.h"
#include "catalog/idx_ddl.h"
#include "catalog/tab_open.h"
#include "catalog/tab_temp.h"
#include "catalog/table.h"
#include "catalog/table_row.h"
#include "executor/bmpscan.h"
#include "frame/sysvars.h"
#include "parser/gram_index.h"
#include "parser/gram_table.h"
#include "security/auths.h"
#include "ddl_fixture.h"
#include "sql/ddl_alter_table.h"
#include "sql/ddl_columns.h"
#include "sql/ddl_create_index.h"
#include "sql/ddl_create_table.h"
#include "sql/import_query.h"
#include "sql/tab_rebuild.h"
#include "storage/bufio.h"
#include "storage/buffer.h"
#include "storage/datafile.h"
#include "storage/gstore_lookup.h"
#include "storage/gstore_ops.h"
#include "storage/lob_layout.h"
#include "storage/lob_ops.h"
#include "storage/tablespace.h"
#include "txn/transctl.h"
#include "txn/xlog.h"
#include "types/string/lob_desc.h"
#include "zp_raised.h"

namespace tab_rebuild_test {

using zp_test::raised;

int count_of(const std::string &s, const std::string &what) {
  int n = 0;
  for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) n++;
  return n;
}

using ddl_fixture::store_of;

int free_chunks() {
  int n = 0;
  for (int i = 0; i < SPACE_MAX; i++)
    if (all_spaces[i] != nullptr) n += all_spaces[i]->free_chunk_num;
  return n;
}

class TabRebuild : public ddl_fixture::DdlTables {
 protected:
  // No buffer maintenance runs here: the large copy needs room for its
  // dirty blocks.
  TabRebuild() { pool_mib_ = 96; }
  void SetUp() override {
    DdlTables::SetUp();
    use_one_copy();
  }

  // Rows (id, text of the id) 0 .. n-1 in one committed transaction; the
  // cells from column 2 on stay NULL unless fill sets them.
  template <class Fill>
  void insert_rows(const char *name, int n, Fill fill, int mode = 0) {
    TransCtl *b = begin();
    Table *t = open(name);
    for (int i = 0; i < n; i++) {
      Record *r = record(t);
      r->cols[0] = i4(i);
      char s[16];
      std::snprintf(s, sizeof s, "v%d", i);
      r->cols[1] = text(s);
      fill(r, i);
      insert_table_row(t, r, mode);
    }
    commit(b);
  }
  void insert_rows(const char *name, int n) {
    insert_rows(name, n, [](Record *, int) {});
  }
  std::vector<std::string> rows_of(const std::string &sql) {
    TransCtl *b = begin();
    std::vector<std::string> out = plan_tools::run_query(&dbc, sql);
    commit(b);
    return out;
  }
  std::string plan_of(const std::string &sql) {
    TransCtl *b = begin();
    std::string out = plan_tools::print_plan(plan_tools::plan_text(&dbc, sql)->root);
    commit(b);
    return out;
  }
  // The ALTER's transaction around work: committed with the queued drops
  // run when it succeeds; rolled back, queued drops forgotten, otherwise.
  // inspect runs before the end, in the statement's transaction.
  template <class Work, class Inspect>
  int in_alter(Work work, Inspect inspect) {
    TransCtl *b = begin();
    int err = raised(work);
    inspect(err);
    if (err == 0) {
      commit(b);
      drop_delay_gstores();
    } else {
      clear_delay_gstores();
      rollback(b);
    }
    return err;
  }
  int rebuild(const char *name) {
    AlterTableStmt st{};
    st.tag = T_AlterTableStmt;
    st.alter_kind = 16;
    st.table = const_cast<char *>(name);
    return in_alter([&] { rebuild_table_store(&st); }, [](int) {});
  }
  int gsto_no(int id) {
    int g = 0;
    scan("SYS_TABLES", "TABLE_ID", id, [&](CScan *s) { g = get_field_i4(s, "GSTO_NO"); });
    return g;
  }
  // Adds column name (a SYS_COLUMNS row at the end, FIELD_NUM raised) as
  // ALTER TABLE ADD would, in the caller's transaction.
  void add_column(int id, int col_no, const char *name, const char *type, int scale, bool not_null,
                  const char *def) {
    Table *cols = tab("SYS_COLUMNS");
    Record *r = record(cols);
    set_field_i4(r, cols, "DB_ID", 1);
    set_field_i4(r, cols, "TABLE_ID", id);
    set_field_str(r, cols, "COL_NAME", name);
    set_field_i4(r, cols, "COL_NO", col_no);
    set_field_str(r, cols, "TYPE_NAME", type);
    set_field_i4(r, cols, "SCALE", scale);
    set_field_bool(r, cols, "NOT_NULL", not_null ? 1 : 0);
    set_field_char(r, cols, "TIMESTAMP_T", "n");
    if (def != nullptr) set_field_str(r, cols, "DEF_VAL", def);
    insert_table_row(cols, r, 0);
    Table *tabs = tab("SYS_TABLES");
    ZPVar k = cata_int_key(id);
    CScanHold s(cscan_new(curr_mem(), 1, tabs, "TABLE_ID", &k, true));
    ASSERT_TRUE(s->begin() && s->next());
    Record *u = record(tabs);
    set_field_i4(u, tabs, "FIELD_NUM", col_no + 1);
    s->update(u);
  }
  // The four steps of a column change: change rewrites the catalog rows
  // (table id, column count) between the new stores and the reload; the
  // error number.
  int rebuild_changing(const char *name, const std::function<void(int, int)> &change,
                       const std::function<void(int)> &inspect = [](int) {}) {
    return in_alter(
        [&] {
          Table *t = open_table(1, name, LOCK_NONE, -1);
          Table *tmp = dup_temp_table(t, true);
          const int id = t->obj_id, n = t->field_num;
          close_table(t, 2);
          try {
            recreate_table_stores(1, id, 0, 0, true);
            change(id, n);
            Table *nt = open_table(1, id, LOCK_NONE);
            transfer_table_rows(tmp, nt, true);
            drop_table_stores(tmp, true);
          } catch (ZPEx &) {
            close_table(t, 1);
            throw;
          }
          close_table(t, 1);
        },
        inspect);
  }
  // The same adding one column at the end.
  int rebuild_adding(const char *name, const char *col, const char *type, int scale, bool not_null, const char *def,
                     const std::function<void(int)> &inspect = [](int) {}) {
    return rebuild_changing(
        name, [&](int id, int n) { add_column(id, n, col, type, scale, not_null, def); }, inspect);
  }
  // GSTO_NO as the current transaction sees it.
  int gsto_no_here(int id) {
    ZPVar k = cata_int_key(id);
    CScanHold s(cscan_new(curr_mem(), 1, tab("SYS_TABLES"), "TABLE_ID", &k, false));
    return s->begin() && s->next() ? get_field_i4(s.get(), "GSTO_NO") : 0;
  }
};

// ---- heap tables ------------------------------------------------------------

TEST_F(TabRebuild, HeapTableGetsOneNewStoreAndKeepsRowsIdAndIndexAnswers) {
  ddl("CREATE TABLE RB_H (ID INTEGER PRIMARY KEY, V VARCHAR(10))");
  ddl("CREATE INDEX RB_H_V ON RB_H (V)");
  insert_rows("RB_H", 50);
  const int id = table_id("RB_H");
  const int old_store = gsto_no(id);
  const int chunks = free_chunks();

  ASSERT_EQ(rebuild("RB_H"), 0) << curr_thd()->err_msg;
  EXPECT_EQ(table_id("RB_H"), id);
  const int new_store = gsto_no(id);
  EXPECT_NE(new_store, 0);
  EXPECT_NE(new_store, old_store);
  TransCtl *b = begin();
  EXPECT_EQ(open("RB_H")->gsto_no, static_cast<uint32_t>(new_store)) << "the cached table reads the new store";
  commit(b);
  EXPECT_EQ(free_chunks(), chunks) << "the old store's chunks are free again";
  EXPECT_FALSE(store_of(static_cast<uint32_t>(old_store), id)) << "the old store was dropped";
  EXPECT_TRUE(store_of(static_cast<uint32_t>(new_store), id));

  EXPECT_EQ(rows_of("SELECT COUNT(*) FROM RB_H"), std::vector<std::string>{"50"});
  // Both indexes answer from the new rows.
  const std::string by_v = "SELECT /*+ INDEX(RB_H RB_H_V) */ ID FROM RB_H WHERE V = 'v42'";
  EXPECT_NE(plan_of(by_v).find("BtIdxScan"), std::string::npos) << plan_of(by_v);
  EXPECT_EQ(rows_of(by_v), std::vector<std::string>{"42"});
  EXPECT_EQ(rows_of("SELECT /*+ INDEX(RB_H RB_H_V) */ COUNT(*) FROM RB_H WHERE V >= 'v'"),
            std::vector<std::string>{"50"});
  // The rebuilt unique index still refuses a duplicate key.
  b = begin();
  Table *t = open("RB_H");
  Record *r = record(t);
  r->cols[0] = i4(7);
  EXPECT_EQ(raised([&] { insert_table_row(t, r, 0); }), ERR_DUP_VAL_ON_INDEX);
  rollback(b);
}

TEST_F(TabRebuild, RefusesMissingSystemAndTemporaryTables) {
  // A session temporary table as the session's list holds one.
  Table tmp{};
  tmp.obj_type = OBJ_TABLE;
  tmp.db_id = 1;
  tmp.schema_id = 1;
  tmp.obj_id = 0x7FFF0001;
  tmp.name = const_cast<char *>("RB_TMP");
  tmp.temp_type = 1;
  ASSERT_TRUE(add_temp_table(&tmp));
  struct Case {
    const char *name;
    int err;
  } cases[] = {
      {"RB_NONE", ERR_TAB_NO_EXIST},
      {"SYS_TABLES", 402},
      {"RB_TMP", ERR_TEMP_TAB_CHANGE},
  };
  for (const Case &c : cases) EXPECT_EQ(rebuild(c.name), c.err) << c.name;
  EXPECT_TRUE(remove_temp_table(&tmp));
}

TEST_F(TabRebuild, TemporaryDefinitionNamesTheOldStores) {
  ddl("CREATE TABLE RB_D (ID INTEGER, V VARCHAR(10), C CLOB) PARTITION BY RANGE (ID) PARTITIONS ((10), (MAXVALUES))");
  TransCtl *b = begin();
  Table *t = open("RB_D");
  Table *d = dup_temp_table(t, true);
  EXPECT_EQ(std::strncmp(d->name, "ALT_TMP__S", 10), 0) << d->name;
  EXPECT_EQ(d->obj_id, t->obj_id);
  EXPECT_EQ(d->schema_id, t->schema_id);
  EXPECT_EQ(d->temp_type, 0);
  ASSERT_EQ(d->parti_num, 2);
  for (int p = 0; p < 2; p++) {
    EXPECT_EQ(d->gsto_nos[p], t->gsto_nos[p]);
    EXPECT_EQ(d->lob_stos[0].gsto_nos[p], t->lob_stos[0].gsto_nos[p]);
    EXPECT_TRUE(d->parti_online[0] & (1 << p));
  }
  EXPECT_NE(d->fields[1].name, t->fields[1].name) << "names are copies";
  EXPECT_STREQ(d->fields[1].name, "V");
  Table *no_lobs = dup_temp_table(t, false);
  EXPECT_EQ(no_lobs->lob_stos, nullptr);
  commit(b);
}

TEST_F(TabRebuild, SubPartitionsGetSixteenByteStoreListsAndClobsMoveToNewLobs) {
  ddl("CREATE TABLE RB_S (ID INTEGER, V VARCHAR(10), C CLOB) PARTITION BY RANGE (ID) PARTITIONS ((20), (MAXVALUES)) "
      "SUBPARTITION BY HASH (ID) SUBPARTITIONS 4");
  const std::string big(3000, 'x');
  insert_rows("RB_S", 40, [&](Record *r, int i) {
    const std::string v = i % 2 ? big + std::to_string(i) : "small" + std::to_string(i);
    var_set_blob(&r->cols[2], blob_new_owned(curr_mem(), v.data(), static_cast<uint32_t>(v.size())));
  });
  const int id = table_id("RB_S");
  auto stores = [&](const char *systab, const char *col) {
    std::vector<uint32_t> all;
    scan(systab, "TABLE_ID", id, [&](CScan *s) {
      EXPECT_EQ(get_field_len(s, col), 16) << systab;
      const auto *p = static_cast<const uint32_t *>(get_field_bin(s, col));
      all.insert(all.end(), p, p + 4);
    });
    return all;
  };
  const std::vector<uint32_t> old_data = stores("SYS_PARTIS", "GSTO_NOS");
  const std::vector<uint32_t> old_lobs = stores("SYS_LOBS", "LOB_GSTOS");
  ASSERT_EQ(old_data.size(), 8u);
  ASSERT_EQ(old_lobs.size(), 8u);

  ASSERT_EQ(rebuild("RB_S"), 0) << curr_thd()->err_msg;
  const std::vector<uint32_t> new_data = stores("SYS_PARTIS", "GSTO_NOS");
  const std::vector<uint32_t> new_lobs = stores("SYS_LOBS", "LOB_GSTOS");
  ASSERT_EQ(new_data.size(), 8u);
  ASSERT_EQ(new_lobs.size(), 8u);
  for (uint32_t g : new_data) EXPECT_EQ(std::count(old_data.begin(), old_data.end(), g), 0) << g;
  for (uint32_t g : new_lobs) EXPECT_EQ(std::count(old_lobs.begin(), old_lobs.end(), g), 0) << g;

  // Every CLOB kept in a LOB (the long ones) lies in a LOB store of the
  // new list; the values read back whole.
  TransCtl *b = begin();
  SelectNode *root = plan_tools::plan_text(&dbc, "SELECT C FROM RB_S");
  char *ws = ws_alloc(curr_mem(), root->ws_len > 0 ? root->ws_len : 8);
  int in_lobs = 0;
  root->root->init(ws);
  if (root->root->begin(ws))
    while (root->root->next(ws)) {
      ZPVar v{};
      compute_expr(root->targets[0].value, &v, ws);
      const Blob *d = var_blob(&v);
      if (d != nullptr && blob_kind(d) == LOB_STORED) {
        in_lobs++;
        const uint32_t g = lob_addr_gsto(static_cast<uint64_t>(d->ref.lob_id));
        EXPECT_EQ(std::count(new_lobs.begin(), new_lobs.end(), g), 1) << g;
      }
      var_free(&v);
    }
  root->root->stop(ws);
  root->root->clean(ws);
  commit(b);
  EXPECT_EQ(in_lobs, 20);
  const std::vector<std::string> got = rows_of("SELECT ID, LENGTH(C), SUBSTR(C, 1, 6) FROM RB_S ORDER BY ID");
  ASSERT_EQ(got.size(), 40u);
  for (int i = 0; i < 40; i++) {
    const std::string v = i % 2 ? big + std::to_string(i) : "small" + std::to_string(i);
    EXPECT_EQ(got[static_cast<size_t>(i)], std::to_string(i) + " " + std::to_string(v.size()) + " " + v.substr(0, 6));
  }
}

// ---- index-organised and bitmap -----------------------------------------------

TEST_F(TabRebuild, IndexOrganisedRowsMoveIntoNewIotletsAndBitmapIndexesAreRebuilt) {
  ddl("CREATE TABLE RB_I (ID INTEGER PRIMARY KEY, V VARCHAR(10)) ORGANIZATION INDEX");
  insert_rows("RB_I", 30);
  TransCtl *b = begin();
  const uint32_t old_head = open("RB_I")->primary->partis[0].head_gsto;
  commit(b);
  ASSERT_EQ(rebuild("RB_I"), 0) << curr_thd()->err_msg;
  b = begin();
  EXPECT_NE(open("RB_I")->primary->partis[0].head_gsto, old_head);
  commit(b);
  EXPECT_EQ(rows_of("SELECT COUNT(*) FROM RB_I"), std::vector<std::string>{"30"});
  EXPECT_EQ(rows_of("SELECT V FROM RB_I WHERE ID = 29"), std::vector<std::string>{"v29"});

  ddl("CREATE TABLE RB_B (ID INTEGER, V VARCHAR(10))");
  ddl("CREATE INDEX RB_B_V ON RB_B (V) INDEXTYPE IS BITMAP");
  insert_rows("RB_B", 30, [](Record *r, int i) { r->cols[1] = text(i % 3 ? "odd" : "three"); });
  ASSERT_EQ(rebuild("RB_B"), 0) << curr_thd()->err_msg;
  EXPECT_EQ(rows_of("SELECT COUNT(*) FROM RB_B WHERE V = 'three'"), std::vector<std::string>{"10"});
}

// ---- changed definitions ---------------------------------------------------------

TEST_F(TabRebuild, NewColumnWithDefaultIsCopiedAsItsDefaultNamesQuoted) {
  ddl("CREATE TABLE \"RB \"\"Q\"\"\" (\"I\"\"D\" INTEGER, V VARCHAR(10))");
  insert_rows("RB \"Q\"", 5);
  ASSERT_EQ(rebuild_adding("RB \"Q\"", "N\"EW", "INTEGER", -1, true, "40 + 2"), 0) << curr_thd()->err_msg;
  EXPECT_EQ(rows_of("SELECT \"I\"\"D\", V, \"N\"\"EW\" FROM \"RB \"\"Q\"\"\" ORDER BY 1"),
            (std::vector<std::string>{"0 v0 42", "1 v1 42", "2 v2 42", "3 v3 42", "4 v4 42"}));
  // A new column without a default is left out: it stays NULL.
  ASSERT_EQ(rebuild_adding("RB \"Q\"", "Z", "INTEGER", -1, false, nullptr), 0) << curr_thd()->err_msg;
  EXPECT_EQ(rows_of("SELECT COUNT(*) FROM \"RB \"\"Q\"\"\" WHERE Z IS NULL AND \"N\"\"EW\" = 42"),
            std::vector<std::string>{"5"});
}

TEST_F(TabRebuild, DefaultTextIsOneExpressionAndNotNullColumnsAreNotFilledWithNull) {
  ddl("CREATE TABLE RB_N (ID INTEGER, V VARCHAR(10))");
  insert_rows("RB_N", 3);
  // A default that is no single expression cannot add outputs to the copy.
  // (The table's loader plans "SELECT <text>;" and takes the first output:
  // these load.)
  EXPECT_EQ(rebuild_adding("RB_N", "D", "INTEGER", -1, false, "1, 2"), ERR_PARSE);
  EXPECT_EQ(rebuild_adding("RB_N", "D", "INTEGER", -1, false, "1 FROM DUAL"), ERR_PARSE);
  // NOT NULL without a default: 134 naming the column, nothing changed.
  EXPECT_EQ(rebuild_adding("RB_N", "MUST", "INTEGER", -1, true, nullptr), ERR_NULL_VAL);
  EXPECT_NE(std::string(curr_thd()->err_msg).find("MUST"), std::string::npos) << curr_thd()->err_msg;
  EXPECT_EQ(rows_of("SELECT COUNT(*) FROM RB_N"), std::vector<std::string>{"3"});
  // The same column on an empty table fills nothing and passes.
  ddl("CREATE TABLE RB_E (ID INTEGER, V VARCHAR(10))");
  EXPECT_EQ(rebuild_adding("RB_E", "MUST", "INTEGER", -1, true, nullptr), 0) << curr_thd()->err_msg;
}

// ---- the import of the rebuild ----------------------------------------------------

TEST_F(TabRebuild, ImportMapsListedColumnsAndRefusesBadShapes) {
  ddl("CREATE TABLE RB_X (ID INTEGER, V VARCHAR(10))");
  ddl("CREATE TABLE RB_Y (ID INTEGER, V VARCHAR(10))");
  insert_rows("RB_X", 4);
  auto import = [&](const char *target, std::vector<const char *> cols, const char *sql, long *rows = nullptr) {
    TransCtl *b = begin();
    List *names = nullptr;
    for (const char *c : cols) names = lappend(names, mc_strdup(curr_mem(), c));
    const int err = raised([&] {
      auto *sel = static_cast<SelectStmt *>(lfirst(parse_request(&dbc, sql)));
      const long n = import_table_for_transfer(target, 1, names, sel, true);
      if (rows != nullptr) *rows = n;
    });
    if (err == 0)
      commit(b);
    else
      rollback(b);
    return err;
  };
  struct Case {
    const char *target;
    std::vector<const char *> cols;
    const char *sql;
    int err;
  } cases[] = {
      {"RB_NONE", {}, "SELECT ID, V FROM RB_X", ERR_TAB_NO_EXIST},
      {"RB_Y", {}, "SELECT ID, V FROM RB_Y", ERR_TARG_SRC},
      {"RB_Y", {}, "SELECT ID, V FROM (SELECT ID, V FROM RB_Y) S", ERR_TARG_SRC},
      {"RB_Y", {"ID", "NOPE"}, "SELECT ID, V FROM RB_X", ERR_FIELD_NO_EXIST},
      {"RB_Y", {"ID", "V"}, "SELECT ID FROM RB_X", ERR_VAL_NUM},
      {"RB_Y", {}, "SELECT ID FROM RB_X", ERR_VAL_NUM},
  };
  for (const Case &c : cases) EXPECT_EQ(import(c.target, c.cols, c.sql), c.err) << c.sql;
  EXPECT_EQ(rows_of("SELECT COUNT(*) FROM RB_Y"), std::vector<std::string>{"0"}) << "no row before the checks";
  long rows = 0;
  ASSERT_EQ(import("RB_Y", {"V", "ID"}, "SELECT V, ID + 10 FROM RB_X", &rows), 0) << curr_thd()->err_msg;
  EXPECT_EQ(rows, 4);
  EXPECT_EQ(rows_of("SELECT ID, V FROM RB_Y ORDER BY ID"),
            (std::vector<std::string>{"10 v0", "11 v1", "12 v2", "13 v3"}));
}

// ---- failure and volume -------------------------------------------------------------

TEST_F(TabRebuild, FailedCopyTracesQueuesTheNewStoresAndKeepsTheOldOnes) {
  ddl("CREATE TABLE RB_F (ID INTEGER, V VARCHAR(10))");
  // V becomes INTEGER: the last row's text does not convert, after 199 rows
  // went into the new store.
  insert_rows("RB_F", 200, [](Record *r, int i) { r->cols[1] = text(i < 199 ? std::to_string(i).c_str() : "bad"); });
  const int id = table_id("RB_F");
  const int old_store = gsto_no(id);
  const int chunks = free_chunks();
  const int traces = count_of(read_whole_file("ZPLOG/TRACE.LOG"), "ALT_TAB");
  int new_store = 0;
  bool cached_during = true, new_was_there = false;
  const int err = rebuild_changing(
      "RB_F",
      [&](int tid, int) {
        Table *cols = tab("SYS_COLUMNS");
        ZPVar k = cata_int_key(tid);
        CScanHold s(cscan_new(curr_mem(), 1, cols, "TABLE_ID", &k, true));
        ASSERT_TRUE(s->begin());
        while (s->next())
          if (get_field_i4(s.get(), "COL_NO") == 1) {
            Record *u = record(cols);
            set_field_str(u, cols, "TYPE_NAME", "INTEGER");
            set_field_bool(u, cols, "VARYING", 0);
            s->update(u);
          }
      },
      [&](int e) {
        ASSERT_NE(e, 0);
        new_store = gsto_no_here(id);  // the statement's transaction names the new store
        cached_during = cache_get_obj(1, id) != nullptr;
        new_was_there = store_of(static_cast<uint32_t>(new_store), id);
        drop_delay_gstores();  // what the statement's end does with its queued stores
      });
  EXPECT_NE(err, 0);
  EXPECT_NE(new_store, old_store);
  EXPECT_FALSE(cached_during) << "the reloaded table left the cache";
  EXPECT_TRUE(new_was_there);
  EXPECT_FALSE(store_of(static_cast<uint32_t>(new_store), id)) << "the new store was queued and dropped";
  EXPECT_TRUE(store_of(static_cast<uint32_t>(old_store), id)) << "the old store is kept";
  EXPECT_EQ(free_chunks(), chunks);
  const std::string log = read_whole_file("ZPLOG/TRACE.LOG");
  EXPECT_EQ(count_of(log, "ALT_TAB"), traces + 1);
  EXPECT_NE(log.find("rebuild table(RB_F) data failed,error(" + std::to_string(err) + ","), std::string::npos);
  EXPECT_EQ(gsto_no(id), old_store);
  EXPECT_EQ(rows_of("SELECT COUNT(*), MAX(V) FROM RB_F"), std::vector<std::string>{"200 bad"});
}

// The fault of a rebuild step: the build (counted from 1) that fails, or
// the step before the copy or after it.
struct RbFault {
  int fail_build = 0;
  bool at_notice = false;
  bool after_copy = false;
  int builds = 0;
};
RbFault g_fault;

TEST_F(TabRebuild, AFailureAtEachStepLeavesEveryIndexMatchingTheRestoredRows) {
  ddl("CREATE TABLE RB_W (ID INTEGER PRIMARY KEY, V VARCHAR(10), G INTEGER, W INTEGER)");
  ddl("CREATE INDEX RB_W_V ON RB_W (V)");
  ddl("CREATE INDEX RB_W_G ON RB_W (G) INDEXTYPE IS BITMAP");
  // Enough rows for the bitmap path to cost less than reading them all.
  int n = 1000;
  insert_rows("RB_W", n, [](Record *r, int i) { r->cols[2] = i4(i % 4); });
  const int id = table_id("RB_W");
  const int old_store = gsto_no(id);
  std::string pk;
  TransCtl *b = begin();
  foreach_cell(c, open("RB_W")->indexes) {
    auto *x = static_cast<Index *>(lfirst(c));
    if (x->is_primary) pk = x->index_name;
  }
  commit(b);
  ASSERT_FALSE(pk.empty());
  // Each index read over its whole key range (the plan's root the index
  // scan) against the rows as (id, v, g): every row found once, no entry
  // without its row.
  const std::vector<std::pair<std::string, int>> reads = {
      {"SELECT /*+ INDEX(RB_W " + pk + ") */ ID, V, G FROM RB_W WHERE ID >= 0", TAG_BTIDX_SCAN},
      {"SELECT /*+ INDEX(RB_W RB_W_V) */ ID, V, G FROM RB_W WHERE V >= 'v'", TAG_BTIDX_SCAN},
      {"SELECT ID, V, G FROM RB_W WHERE G BETWEEN 0 AND 3", TAG_BMP_IDX_SCAN},
  };
  auto root_tag = [&](const std::string &sql) {
    TransCtl *c = begin();
    const int tag = plan_tools::plan_text(&dbc, sql)->root->tag;
    commit(c);
    return tag;
  };
  auto check = [&](const std::string &when) {
    std::vector<std::string> want;
    for (int i = 0; i < n; i++) want.push_back(std::to_string(i) + " v" + std::to_string(i) + " " + std::to_string(i % 4));
    std::sort(want.begin(), want.end());
    for (const auto &r : reads) {
      EXPECT_EQ(root_tag(r.first), r.second) << when << ": " << r.first;
      std::vector<std::string> got = rows_of(r.first);
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, want) << when << ": " << r.first;
    }
  };
  check("before");

  struct Hooks {
    void (*build)(Index *, Table *) = idx_build_hook;
    void (*notify)(int, int, int, int) = ddl_notify_hook;
    void (*point)(int) = crash_point_hook;
    ~Hooks() {
      idx_build_hook = build;
      ddl_notify_hook = notify;
      crash_point_hook = point;
    }
  } hooks;
  idx_build_hook = [](Index *x, Table *t) {
    if (++g_fault.builds == g_fault.fail_build) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
    build_index(x, t, false, -1, 1);
  };
  ddl_notify_hook = [](int, int, int action, int) {
    if (g_fault.at_notice && action == 26) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);  // the rebuild's reopen notice
  };
  crash_point_hook = [](int kind) {
    if (kind == CP_DDL_COPY && g_fault.after_copy) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  };
  struct Step {
    const char *name;
    RbFault fault;
  } steps[] = {
      {"the notice before the copy", {0, true, false, 0}},
      {"the first index build", {1, false, false, 0}},
      {"the second index build", {2, false, false, 0}},
      {"the last index build", {3, false, false, 0}},
      {"the end of the copy", {0, false, true, 0}},
  };
  // The rebuild alone (as the policy change runs it) and the statements
  // that rebuild, whose failure path also reloads the table's definition:
  // REBUILD HEAP and a column change (W is in no index; the change has no
  // notice before its copy).
  auto alter = [&](const char *sql) {
    TransCtl *c = begin();
    const int e = raised([&] { ddl_alter_table(static_cast<AlterTableStmt *>(lfirst(parse_request(&dbc, sql)))); });
    commit(c);
    return e;
  };
  const char *kHeap = "ALTER TABLE RB_W REBUILD HEAP", *kModify = "ALTER TABLE RB_W MODIFY W BIGINT";
  for (const Step &st : steps)
    for (const char *way : {static_cast<const char *>(nullptr), kHeap, kModify}) {
      if (way == kModify && st.fault.at_notice) continue;
      const std::string when = std::string(way != nullptr ? way : "the rebuild") + " failed at " + st.name;
      g_fault = st.fault;
      EXPECT_EQ(way != nullptr ? alter(way) : rebuild("RB_W"), ERR_NO_SUPPORT) << when;
      EXPECT_EQ(gsto_no(id), old_store) << when;
      check(when);
    }
  g_fault = RbFault{};
  const int err = alter(kHeap);
  ASSERT_EQ(err, 0) << curr_thd()->err_msg;
  EXPECT_EQ(g_fault.builds, 3) << "each index is built once by the copy";
  EXPECT_NE(gsto_no(id), old_store);
  check("after the rebuild");

  // The table takes rows and its unique index still refuses a duplicate.
  b = begin();
  Table *t = open("RB_W");
  Record *r = record(t);
  r->cols[0] = i4(n);
  r->cols[1] = text(("v" + std::to_string(n)).c_str());
  r->cols[2] = i4(n % 4);
  insert_table_row(t, r, 0);
  commit(b);
  n++;
  b = begin();
  t = open("RB_W");
  Record *dup = record(t);
  dup->cols[0] = i4(3);
  EXPECT_EQ(raised([&] { insert_table_row(t, dup, 0); }), ERR_DUP_VAL_ON_INDEX);
  rollback(b);
  check("after an insert");
}

TEST_F(TabRebuild, HundredThousandRowsCopyUnderTheTransactionChangeLimit) {
  ASSERT_EQ(max_trans_modify, 10000);
  ddl("CREATE TABLE RB_M (ID INTEGER PRIMARY KEY, V VARCHAR(10))");
  insert_rows("RB_M", 100000, [](Record *, int) {}, ROW_MODE_NO_UNDO);
  // The loaded rows go to disk and leave the pool (nothing else evicts
  // here).
  flush_redo_log(0);
  for (int i = 0; i < SPACE_MAX; i++)
    if (all_spaces[i] != nullptr) {
      ASSERT_TRUE(flush_space_buffs(i)) << i;
    }
  eliminate_lru_buffers(1 << 20);
  int32_t before = -1, after = -1;
  const int err = in_alter(
      [&] {
        before = curr_thd()->curr_trans->modify_count;
        AlterTableStmt st{};
        st.tag = T_AlterTableStmt;
        st.table = const_cast<char *>("RB_M");
        rebuild_table_store(&st);
        after = curr_thd()->curr_trans->modify_count;
      },
      [](int) {});
  ASSERT_EQ(err, 0) << curr_thd()->err_msg;
  EXPECT_EQ(after, before) << "the copy counts no change in the statement's transaction";
  EXPECT_EQ(rows_of("SELECT COUNT(*), MIN(ID), MAX(ID) FROM RB_M"), std::vector<std::string>{"100000 0 99999"});
  EXPECT_EQ(rows_of("SELECT V FROM RB_M WHERE ID = 99998"), std::vector<std::string>{"v99998"});
}

}  // namespace tab_rebuild_test
