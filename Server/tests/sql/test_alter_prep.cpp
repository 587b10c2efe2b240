// ALTER TABLE's column checks and preparation and the upkeep of indexes and
// constraints, on tables made by CREATE TABLE: the refusals of dropped,
// redefined, changed and added columns; the all-NULL test with its
// row-count shortcut; the column walker; the index statements of new keys
// (ordering, duplicates, promotion of an existing index, and its refusal
// when the stored rows hold duplicate keys or NULL in a primary key); the
// catalog rows of vanished indexes and columns (renumbering of the columns
// and LOB rows behind a dropped column); both ends of a foreign key.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "catalog/cons.h"
#include "catalog/cscan.h"
#include "catalog/heap_table.h"
#include "catalog/index.h"
#include "catalog/tab_open.h"
#include "catalog/table.h"
#include "catalog/table_row.h"
#include "executor/expr_build.h"
#include "frame/sysvars.h"
#include "parser/eval_nodes.h"
#include "parser/gram_build.h"
#include "parser/gram_index.h"
#include "parser/gram_table.h"
#include "parser/walkers.h"
#include "security/auths.h"
#include "ddl_fixture.h"
#include "sql/ddl_alter_cols.h"
#include "sql/ddl_columns.h"
#include "sql/ddl_create_index.h"
#include "sql/ddl_create_table.h"
#include "storage/gstore_lookup.h"
#include "storage/gstore_ops.h"
#include "txn/transctl.h"
#include "zp_raised.h"

namespace alter_prep_test {

using zp_test::raised;

using ddl_fixture::store_of;

// Fixture shared by the tests: tables come from real DDL, and the preparation functions are then
// called directly on the open definition. A step that may fail or must leave no trace goes through
// undone(), and uncommitted catalog changes are read with rows_here() from inside the same work,
// since the rollback takes them away again.
class AlterPrep : public ddl_fixture::DdlTables {
 protected:
  void SetUp() override {
    DdlTables::SetUp();
    use_one_copy();
  }

  // The element list of "CREATE TABLE AP_TMP (<cols>)".
  List *elems(const std::string &cols) {
    // Only parsed, never executed, so no table AP_TMP comes to exist. The elements are fresh
    // parser nodes on each call, which lets a test alter them (is_serial, for example) without
    // touching another case.
    List *l = parse_request(&dbc, ("CREATE TABLE AP_TMP (" + cols + ")").c_str());
    return reinterpret_cast<CreateTabStmt *>(lfirst(l))->elements;
  }
  // Returns the first element only; a second column in the text would be parsed and ignored.
  ColumnDef *coldef(const std::string &col) { return static_cast<ColumnDef *>(lfirst(elems(col))); }
  // A BIGINT cell built by hand. VAR_NOTNULL has to be set along with the eight bytes, because the
  // zeroed value carries no flag that marks it as present.
  static ZPVar i8(int64_t v) {
    ZPVar x{};
    std::memcpy(x.val.bytes, &v, 8);
    x.len = 8;
    x.flags = VAR_NOTNULL;
    return x;
  }
  // One committed row; set fills the cells (all NULL before).
  template <class Set>
  void insert(const char *name, Set set) {
    TransCtl *b = begin();
    Table *t = open(name);
    Record *r = record(t);
    set(r);
    // A failed assertion returns from this helper alone, before the commit, and the calling test
    // goes on with the transaction still open.
    ASSERT_EQ(raised([&] { insert_table_row(t, r, 0); }), 0) << curr_thd()->err_msg;
    commit(b);
  }
  // work on the open table in a transaction that is rolled back (queued
  // store drops forgotten); the definition is evicted afterwards, as the
  // ALTER dispatcher does after a failure. The error number.
  template <class Work>
  int undone(const char *name, Work work) {
    TransCtl *b = begin();
    Table *t = open(name);
    // The error number is kept before the cleanup runs. An ASSERT inside work leaves only that
    // lambda, so the queue is still cleared, the transaction rolled back and the definition
    // evicted.
    int err = raised([&] { work(t); });
    clear_delay_gstores();
    rollback(b);
    close_table(t, 1);
    return err;
  }
  // Rows of a system table with one integer key, in the caller's
  // transaction.
  template <class F>
  int rows_here(const char *systab, const char *key, int value, F f) {
    // The scan gets the address of k, so k is declared before the scan holder and outlives it.
    ZPVar k = cata_int_key(value);
    CScanHold s(cscan_new(curr_mem(), 1, tab(systab), key, &k, false));
    int n = 0;
    if (s->begin())
      while (s->next()) {
        f(s.get());
        n++;
      }
    return n;
  }
  // Keeps the given order, which the tests rely on: it becomes the key order of the index
  // statement, and key_cols() reads it back in the same order, so comparing the two checks the
  // order too.
  static List *names(std::initializer_list<const char *> l) {
    List *out = nullptr;
    for (const char *n : l) out = lappend(out, ident_name(n));
    return out;
  }
  static ConstraintDef *key(int contype, std::initializer_list<const char *> cols) {
    ConstraintDef *d = table_constraint(contype, 1);
    d->keys = names(cols);
    return d;
  }
  static std::vector<std::string> key_cols(IndexStmt *x) {
    std::vector<std::string> out;
    foreach_cell(c, x->keys) out.emplace_back(static_cast<IndexElem *>(lfirst(c))->column);
    return out;
  }
  // Flags of index AP_E_AB as last read by the promote() work. They change only when a scan meets
  // that index's row, so after a run on another table, or one that raised an error, they still
  // hold the earlier values.
  bool last_primary_ = false, last_unique_ = false;
};

// ---- the column walker ----------------------------------------------------------

TEST_F(AlterPrep, ChekRefFieldStopsAtTheColumnOnly) {
  auto *f2 = static_cast<EvFieldVal *>(mc_alloc0(curr_mem(), sizeof(EvFieldVal)));
  f2->tag = T_EvFieldVal;
  f2->col_no = 2;
  Eval *other = make_notnul(curr_mem(), reinterpret_cast<Eval *>(f2));
  int col = 2, col3 = 3;
  // The verdict is a signed char, so only the low byte of the wide constants counts: -513 becomes
  // -1 and -511 becomes 1. A node that is no column and a column of another number thus both
  // answer -1, and only the column looked for answers 1.
  EXPECT_EQ(chek_ref_field(other, &col, nullptr), -1);
  EXPECT_EQ(chek_ref_field(reinterpret_cast<Eval *>(f2), &col3, nullptr), static_cast<signed char>(-513));
  EXPECT_EQ(chek_ref_field(reinterpret_cast<Eval *>(f2), &col, nullptr), static_cast<signed char>(-511));
  // Through the walker: found below another node answers 1, else the walk
  // completes with a negative verdict.
  EXPECT_EQ(traver_check_eval(other, chek_ref_field, &col, nullptr), 1);
  // Only the sign is fixed here; a caller should test for a negative result and not for one
  // particular value.
  EXPECT_LT(traver_check_eval(other, chek_ref_field, &col3, nullptr), 0);
}

// ---- refusals of the column preparation --------------------------------------------

TEST_F(AlterPrep, RefusalsOfDroppedRedefinedChangedAndAddedColumns) {
  ddl("CREATE TABLE AP_P (A INTEGER, B VARCHAR(10), C INTEGER, D INTEGER, E BIGINT, N BIGINT) "
      "PARTITION BY RANGE (A) PARTITIONS ((10), (MAXVALUES))");
  ddl("CREATE TABLE AP_K (ID INTEGER PRIMARY KEY, V VARCHAR(10))");
  // The single row decides the type-change cases: C and E hold values, while D and N are left
  // NULL. Each refusal over values therefore has a twin over NULLs that differs only in the column
  // picked.
  insert("AP_P", [&](Record *r) {
    r->cols[0] = i4(1);
    r->cols[1] = text("x");
    r->cols[2] = i4(7);
    r->cols[4] = i8(5);
  });
  auto drop = [&](std::initializer_list<const char *> cols) {
    List *l = names(cols);
    return [l](Table *t) { preproc_drop_columns(t, l); };
  };
  // A redefinition; defs_out gets the definitions taken.
  auto modify = [&](const char *def, bool force, int *taken = nullptr, bool serial = false) {
    // Flags the parsed column as identity directly on the node, so the identity cases need no SQL
    // syntax for it. The count behind taken is written only if the preparation returns without an
    // error.
    ColumnDef *cd = coldef(def);
    cd->is_serial = serial ? 1 : 0;
    return [cd, force, taken](Table *t) {
      List *altered = lappend(nullptr, cd), *defs = nullptr;
      preproc_alter_columns(t, altered, defs, force);
      if (taken != nullptr) *taken = length(defs);
    };
  };
  auto change = [&](const char *col, int action, bool make_serial = false) {
    auto *it = new_node<AlterColumnItem>(T_AlterColumnItem);
    it->column = const_cast<char *>(col);
    it->col_action = action;
    if (action == ALTCOL_SET_DEFAULT) {
      // The default expression is borrowed from a parsed throwaway column, whose first constraint
      // is its DEFAULT clause.
      auto *d = static_cast<ConstraintDef *>(lfirst(coldef("X INTEGER DEFAULT 5")->constraints));
      it->default_expr = d->expr;
    }
    return [it, make_serial](Table *t) {
      // Turns the column into an identity column in the open definition only and fills in the
      // item's column number on the way. The eviction at the end of undone() keeps the flag from
      // reaching the next case.
      if (make_serial) t->fields[it->col_no = get_field_no(t, it->column)].is_serial = true;
      List *altered = lappend(nullptr, it), *defs = nullptr;
      preproc_alter_columns(t, altered, defs, false);
    };
  };
  // The open table is ignored: added columns are prepared from the table's name and the element
  // list alone.
  auto add = [&](const char *cols) {
    List *l = elems(cols);
    return [l](Table *) {
      List *idx = nullptr, *cons = nullptr, *fks = nullptr, *uks = nullptr;
      preproc_columns("AP_P", l, idx, cons, fks, uks);
    };
  };
  int taken = -1;
  // The type changes are judged by type and by whether the column is all NULL, not by the values:
  // E holds 5, which would fit an INTEGER, and narrowing it is still refused with 986. The force
  // flag takes away the allowance for NULLs, so D as BLOB gives 0 without it and 412 with it.
  struct Case {
    const char *what;
    const char *table;
    std::function<void(Table *)> work;
    int err;
  } cases[] = {
      {"drop unknown column", "AP_P", drop({"Z"}), ERR_FIELD_NO_EXIST},
      {"drop partition key", "AP_P", drop({"A"}), 408},
      {"drop twice", "AP_P", drop({"C", "C"}), ERR_DUP_KEY_COL},
      {"modify unknown column", "AP_P", modify("Z INTEGER", false), ERR_FIELD_NO_EXIST},
      {"modify partition key", "AP_P", modify("A INTEGER", false), ERR_ALTER_PARTITION_FIELD},
      {"modify to unknown type", "AP_P", modify("C NOSUCHTYPE", false), ERR_TYPE_NO_EXIST},
      {"incompatible type over values", "AP_P", modify("C BLOB", false), 412},
      {"incompatible type over NULLs", "AP_P", modify("D BLOB", false), 0},
      {"forced incompatible type over NULLs", "AP_P", modify("D BLOB", true), 412},
      {"narrowing over values", "AP_P", modify("E INTEGER", false), 986},
      {"narrowing over NULLs", "AP_P", modify("N INTEGER", false), 0},
      {"identity of a text type", "AP_P", modify("B VARCHAR(20)", false, nullptr, true), ERR_SERIAL_TYPE},
      {"default of an identity column", "AP_P", change("C", ALTCOL_SET_DEFAULT, true), ERR_SERIAL_DEFAULT},
      {"drop NOT NULL of a primary key", "AP_K", change("ID", ALTCOL_DROP_NOT_NULL), 413},
      {"drop NOT NULL of another column", "AP_K", change("V", ALTCOL_DROP_NOT_NULL), 0},
      {"two columns of one name", "AP_P", add("X INTEGER, Y INTEGER, X INTEGER"), ERR_SAME_NAME_FIELD},
      {"NULL against NOT NULL", "AP_P", add("X INTEGER NULL NOT NULL"), ERR_NULL_CONFLICT},
      {"second default", "AP_P", add("X INTEGER DEFAULT 1 DEFAULT 2"), ERR_MULT_DEF_VAL},
      {"added column of unknown type", "AP_P", add("X NOSUCHTYPE"), ERR_TYPE_NO_EXIST},
  };
  for (const Case &c : cases) EXPECT_EQ(undone(c.table, c.work), c.err) << c.what << ": " << curr_thd()->err_msg;

  // An unchanged definition (NOT NULL takes no part) is skipped with notice
  // 411 and leaves the definitions list empty.
  curr_thd()->err_no = 0;
  // 411 is a notice and not an error: the call returns normally, so undone() answers 0, and the
  // number is found only in err_no. That is why err_no is cleared first.
  EXPECT_EQ(undone("AP_P", modify("C INTEGER NOT NULL", false, &taken)), 0);
  EXPECT_EQ(taken, 0);
  EXPECT_EQ(curr_thd()->err_no, 411);
  EXPECT_EQ(undone("AP_P", modify("B VARCHAR(40)", false, &taken)), 0);
  EXPECT_EQ(taken, 1) << "a wider text column is a change";
}

TEST_F(AlterPrep, AddedIdentityAndKeyColumnsAreNamedAndMadeNotNull) {
  ddl("CREATE TABLE AP_A (ID INTEGER)");
  List *idx = nullptr, *cons = nullptr, *fks = nullptr, *uks = nullptr;
  // The identity column is appended behind the two parsed ones, so it comes back as the third
  // ColSpec.
  ColumnDef *serial = coldef("S INTEGER");
  serial->is_serial = 1;
  serial->alt_col_no = -1;
  List *l = lappend(elems("P INTEGER PRIMARY KEY, X VARCHAR(10) CHECK (X > 'a')"), serial);
  List *cols = nullptr;
  ASSERT_EQ(raised([&] { cols = preproc_columns("AP_A", l, idx, cons, fks, uks); }), 0) << curr_thd()->err_msg;
  ASSERT_EQ(length(cols), 3);
  auto *p = static_cast<ColSpec *>(nth(0, cols));
  auto *s = static_cast<ColSpec *>(nth(2, cols));
  EXPECT_TRUE(p->not_null);
  EXPECT_TRUE(s->not_null);
  // Only the identity column yields an index statement at this stage. The primary key on P is
  // handed back as a constraint in uks, the kind of list that preproc_ukey_indexs turns into
  // statements.
  ASSERT_EQ(length(idx), 1);
  auto *x = static_cast<IndexStmt *>(lfirst(idx));
  // rfind with position 0 is a prefix test. The names are generated, and only their beginning is
  // fixed by the test.
  EXPECT_EQ(std::string(x->index).rfind("SEQ_S", 0), 0u) << x->index;
  EXPECT_EQ(key_cols(x), std::vector<std::string>{"S"});
  EXPECT_TRUE(x->unique && !x->primary);
  ASSERT_EQ(length(uks), 2) << "the primary key and the identity column's unique key";
  EXPECT_EQ(std::string(static_cast<ConstraintDef *>(nth(0, uks))->name).rfind("PK_S", 0), 0u);
  EXPECT_EQ(std::string(static_cast<ConstraintDef *>(nth(1, uks))->name).rfind("UK_S", 0), 0u);
  // The named check constraint stands in the middle, at position 1; a change in the order in which
  // constraints are collected shows up here.
  ASSERT_EQ(length(cons), 3);
  EXPECT_EQ(std::string(static_cast<ConstraintDef *>(nth(1, cons))->name).rfind("CHK_S", 0), 0u);

  ColumnDef *bad = coldef("T VARCHAR(10)");
  bad->is_serial = 1;
  EXPECT_EQ(raised([&] { preproc_columns("AP_A", lappend(nullptr, bad), idx, cons, fks, uks); }), ERR_SERIAL_TYPE);
}

// ---- the all-NULL test -------------------------------------------------------------

TEST_F(AlterPrep, ColumnIsAllNullReadsRowsBelowTheLimitOnly) {
  // The same rows go into a heap table and an index-organised one, because the test for NULLs has
  // to read both kinds of storage.
  ddl("CREATE TABLE AP_N (ID INTEGER, V INTEGER, W INTEGER)");
  ddl("CREATE TABLE AP_NI (ID INTEGER PRIMARY KEY, V INTEGER, W INTEGER) ORGANIZATION INDEX");
  TransCtl *b = begin();
  EXPECT_TRUE(col_is_all_null(open("AP_N"), 1)) << "an empty table";
  commit(b);
  for (const char *name : {"AP_N", "AP_NI"})
    for (int i = 0; i < 3; i++)
      insert(name, [&](Record *r) {
        // V stays NULL in rows 0 and 1 and is 9 in row 2, so a scan that stopped early would
        // wrongly report it as all NULL. W is never set.
        r->cols[0] = i4(i);
        if (i == 2) r->cols[1] = i4(9);
      });
  b = begin();
  for (const char *name : {"AP_N", "AP_NI"}) {
    Table *t = open(name);
    EXPECT_FALSE(col_is_all_null(t, 1)) << name << ": the last row holds a value";
    EXPECT_TRUE(col_is_all_null(t, 2)) << name;
    // The row count is overwritten in the open definition to reach the limit without a million
    // rows. It is put back because this definition is not evicted afterwards.
    const int64_t saved = t->record_num;
    t->record_num = 999999;
    EXPECT_TRUE(col_is_all_null(t, 2)) << name;
    // W is all NULL, yet the answer turns false between 999,999 and 1,000,000. False therefore
    // means "not shown to be all NULL", and callers then treat the column as if it held values.
    t->record_num = 1000000;
    EXPECT_FALSE(col_is_all_null(t, 2)) << name << ": never scanned at 1,000,000 rows";
    t->record_num = saved;
  }
  commit(b);
}

// ---- keys of new constraints ------------------------------------------------------------

TEST_F(AlterPrep, NewKeysBecomeOrderedIndexStatements) {
  ddl("CREATE TABLE AP_U (A INTEGER, B INTEGER, C VARCHAR(2000), D INTEGER)");
  // The list holds the address of this local, so the preparation writes not_null straight into it
  // and the test can read it afterwards.
  ColSpec newcol{};
  newcol.name = const_cast<char *>("NEWCOL");
  List *defs = lappend(nullptr, &newcol);
  TransCtl *b = begin();
  Table *t = open("AP_U");
  List *idx = nullptr, *nn = nullptr;
  IndexStmt *pk = nullptr;
  // The primary key is put between the two UNIQUE (B) keys on purpose: its statement coming out
  // first then proves the reordering, and the single statement for B proves that duplicates are
  // merged.
  List *keys = lappend(lappend(lappend(nullptr, key(CONSTR_UNIQUE, {"B"})), key(CONSTR_PRIMARY, {"A", "NEWCOL"})),
                       key(CONSTR_UNIQUE, {"B"}));
  ASSERT_EQ(raised([&] { pk = preproc_ukey_indexs(t, keys, defs, idx, nn); }), 0) << curr_thd()->err_msg;
  ASSERT_NE(pk, nullptr);
  ASSERT_EQ(length(idx), 2) << "the second UNIQUE (B) is dropped";
  EXPECT_EQ(lfirst(idx), pk) << "the primary key's statement comes first";
  EXPECT_TRUE(pk->primary && pk->unique);
  EXPECT_EQ(std::string(pk->index).rfind("PK_IDX_S", 0), 0u);
  EXPECT_EQ(key_cols(pk), (std::vector<std::string>{"A", "NEWCOL"}));
  auto *uk = static_cast<IndexStmt *>(nth(1, idx));
  EXPECT_EQ(std::string(uk->index).rfind("UK_IDX_S", 0), 0u);
  EXPECT_EQ(key_cols(uk), std::vector<std::string>{"B"});
  EXPECT_TRUE(newcol.not_null) << "a new primary-key column becomes NOT NULL";
  // The two columns of the primary key become NOT NULL by different ways. NEWCOL is not in the
  // table yet, so its new definition is flagged; A already exists, so its column number, 0, is put
  // on this list.
  ASSERT_EQ(length(nn), 1);
  EXPECT_EQ(lfirsti(nn), 0) << "A's number joins the not-null list";
  commit(b);

  struct Case {
    const char *what;
    std::vector<ConstraintDef *> keys;
    int err;
  } cases[] = {
      {"unknown column", {key(CONSTR_UNIQUE, {"Z"})}, ERR_FIELD_NO_EXIST},
      {"two primary keys", {key(CONSTR_PRIMARY, {"A"}), key(CONSTR_PRIMARY, {"B"})}, ERR_MULT_PRIM_KEY},
      {"a column twice", {key(CONSTR_UNIQUE, {"A", "A"})}, ERR_DUP_KEY_COL},
      {"key too long", {key(CONSTR_UNIQUE, {"C"})}, ERR_KEY_ROW_LEN},
  };
  for (const Case &c : cases) {
    List *l = nullptr;
    for (ConstraintDef *k : c.keys) l = lappend(l, k);
    // No new definitions are passed here, so key columns can be found only among the columns of
    // AP_U.
    EXPECT_EQ(undone("AP_U", [&](Table *t) {
                List *i = nullptr, *n = nullptr;
                preproc_ukey_indexs(t, l, nullptr, i, n);
              }),
              c.err)
        << c.what;
    // C is declared with 2000 characters, above the limit of 1024 that the message has to name.
    // The declared length decides, for the table holds no rows.
    if (c.err == ERR_KEY_ROW_LEN) {
      EXPECT_NE(std::string(curr_thd()->err_msg).find("1024"), std::string::npos);
    }
  }
}

TEST_F(AlterPrep, ExistingIndexIsPromotedOnlyWhenItsRowsFit) {
  ddl("CREATE TABLE AP_E (A INTEGER, B INTEGER, D INTEGER)");
  ddl("CREATE INDEX AP_E_AB ON AP_E (A, B)");
  // D already has a unique index, which is the case answered with 1168 below.
  ddl("CREATE UNIQUE INDEX AP_E_D ON AP_E (D)");
  ddl("CREATE TABLE AP_EK (ID INTEGER PRIMARY KEY, V INTEGER)");
  ddl("CREATE TABLE AP_EP (A INTEGER, B INTEGER) PARTITION BY RANGE (A) PARTITIONS ((10), (MAXVALUES))");
  ddl("CREATE INDEX AP_EP_B ON AP_EP (B) LOCAL");
  // The keys (A, B) become (0,0), (1,1), (2,0) and (3,1): B repeats but the pairs are distinct, so
  // a unique or primary key over both columns can be granted.
  for (int i = 0; i < 4; i++)
    insert("AP_E", [&](Record *r) {
      r->cols[0] = i4(i);
      r->cols[1] = i4(i % 2);
    });
  auto promote = [&](const char *table, std::vector<ConstraintDef *> keys, int *stmts = nullptr,
                     IndexStmt **pk = nullptr) {
    // Captures by copy, since the returned work runs after promote() has ended and its key list is
    // gone. The variables behind stmts and pk belong to the test and must still exist when the
    // work runs.
    return [=, this](Table *t) {
      List *l = nullptr, *i = nullptr, *n = nullptr;
      for (ConstraintDef *k : keys) l = lappend(l, k);
      IndexStmt *p = preproc_ukey_indexs(t, l, nullptr, i, n);
      if (stmts != nullptr) *stmts = length(i);
      if (pk != nullptr) *pk = p;
      // The row of the promoted index as this transaction sees it.
      rows_here("SYS_INDEXES", "TABLE_ID", t->obj_id, [&](CScan *s) {
        // Read inside the work, where the changed catalog row is visible before undone() rolls it
        // back. Thanks to that rollback each promotion starts again from a plain, non-unique
        // AP_E_AB.
        if (std::strcmp(get_field_str(s, "INDEX_NAME"), "AP_E_AB") == 0) {
          last_primary_ = get_field_bool(s, "IS_PRIMARY");
          last_unique_ = get_field_bool(s, "IS_UNIQUE");
        }
      });
      (void)table;
    };
  };
  int stmts = -1;
  IndexStmt *pk = nullptr;
  EXPECT_EQ(undone("AP_E", promote("AP_E", {key(CONSTR_UNIQUE, {"A", "B"})}, &stmts)), 0) << curr_thd()->err_msg;
  EXPECT_EQ(stmts, 0) << "no new index";
  EXPECT_TRUE(last_unique_ && !last_primary_);
  // A primary key over the same columns after the unique key raises the
  // promoted index to primary; its statement is left out.
  EXPECT_EQ(undone("AP_E", promote("AP_E", {key(CONSTR_UNIQUE, {"A", "B"}), key(CONSTR_PRIMARY, {"A", "B"})}, &stmts, &pk)), 0)
      << curr_thd()->err_msg;
  EXPECT_EQ(stmts, 0);
  ASSERT_NE(pk, nullptr);
  EXPECT_EQ(key_cols(pk), (std::vector<std::string>{"A", "B"})) << "the returned statement names the key";
  EXPECT_TRUE(last_unique_ && last_primary_);

  // The index on AP_EP is local, with a separate part for each partition. Equal values of B could
  // lie in two partitions without either part noticing, so uniqueness needs the partition key A
  // among the columns.
  struct Case {
    const char *what;
    const char *table;
    ConstraintDef *k;
    int err;
  } cases[] = {
      {"already unique", "AP_E", key(CONSTR_UNIQUE, {"D"}), 1168},
      {"table has a primary key", "AP_EK", key(CONSTR_PRIMARY, {"V"}), 404},
      {"local index without the partition key", "AP_EP", key(CONSTR_UNIQUE, {"B"}), ERR_UK_PARTI_KEY},
      {"primary key over distinct rows", "AP_E", key(CONSTR_PRIMARY, {"A", "B"}), 0},
  };
  for (const Case &c : cases) EXPECT_EQ(undone(c.table, promote(c.table, {c.k})), c.err) << c.what;

  // Rows whose keys repeat: the promotion is refused before the catalog
  // row changes.
  insert("AP_E", [&](Record *r) {
    r->cols[0] = i4(3);
    r->cols[1] = i4(1);
  });
  last_unique_ = last_primary_ = false;
  EXPECT_EQ(undone("AP_E", promote("AP_E", {key(CONSTR_UNIQUE, {"A", "B"})})), ERR_DUP_VAL_ON_INDEX);
  const int e_id = table_id("AP_E");
  TransCtl *b = begin();
  rows_here("SYS_INDEXES", "TABLE_ID", e_id, [&](CScan *s) {
    if (std::strcmp(get_field_str(s, "INDEX_NAME"), "AP_E_AB") == 0) {
      EXPECT_FALSE(get_field_bool(s, "IS_UNIQUE"));
    }
  });
  commit(b);
  // A NULL key column: no duplicate for a unique key, refused for a
  // primary key.
  ddl("CREATE TABLE AP_EN (A INTEGER, B INTEGER)");
  ddl("CREATE INDEX AP_EN_A ON AP_EN (A)");
  // Both rows leave A NULL and differ only in B, so the index on A holds two NULL keys and nothing
  // else.
  for (int i = 0; i < 2; i++) insert("AP_EN", [&](Record *r) { r->cols[1] = i4(i); });
  EXPECT_EQ(undone("AP_EN", promote("AP_EN", {key(CONSTR_UNIQUE, {"A"})})), 0) << curr_thd()->err_msg;
  EXPECT_EQ(undone("AP_EN", promote("AP_EN", {key(CONSTR_PRIMARY, {"A"})})), ERR_NULL_VAL);
}

TEST_F(AlterPrep, ConstraintNamesMustNotRepeat) {
  ddl("CREATE TABLE AP_C (ID INTEGER, V INTEGER, CONSTRAINT AP_C_CHK CHECK (V > 0))");
  auto check = [&](const char *name) {
    ConstraintDef *d = table_constraint(CONSTR_CHECK, 1);
    d->name = name != nullptr ? const_cast<char *>(name) : nullptr;
    return d;
  };
  auto fk = [&](const char *name) {
    auto *f = new_node<FkConstraint>(T_FkConstraint);
    f->name = name != nullptr ? const_cast<char *>(name) : nullptr;
    return f;
  };
  // The names are compared across three sources: the constraints the table already has, the new
  // foreign keys and the other new constraints. A constraint without a name takes no part, so two
  // unnamed foreign keys do not clash.
  struct Case {
    const char *what;
    List *fks;
    List *cons;
    int err;
  } cases[] = {
      {"a name of the table", nullptr, lappend(nullptr, check("AP_C_CHK")), ERR_CONS_DUP_DEF},
      {"two new constraints", nullptr, lappend(lappend(nullptr, check("N1")), check("N1")), ERR_CONS_DUP_DEF},
      {"a foreign key and a constraint", lappend(nullptr, fk("N1")), lappend(nullptr, check("N1")), ERR_CONS_DUP_DEF},
      {"unnamed foreign keys", lappend(lappend(nullptr, fk(nullptr)), fk(nullptr)), nullptr, 0},
      {"distinct names", lappend(nullptr, fk("F1")), lappend(nullptr, check("N1")), 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(undone("AP_C", [&](Table *t) { check_cons_name_conflict(t, c.fks, c.cons); }), c.err) << c.what;
}

// ---- catalog rows ------------------------------------------------------------------------

TEST_F(AlterPrep, DroppedColumnRowsGoAndLaterColumnsMoveDown) {
  // The columns are numbered ID 0, M 1, V 2 and C 3. Dropping M has to move C from 3 to 2 in
  // SYS_COLUMNS and in SYS_LOBS alike, or the LOB row would point at a column number that no
  // longer exists.
  ddl("CREATE TABLE AP_L (ID INTEGER, M INTEGER, V VARCHAR(10), C CLOB)");
  const int id = table_id("AP_L");
  uint32_t lob_store = 0;
  scan("SYS_LOBS", "TABLE_ID", id, [&](CScan *s) { lob_store = static_cast<uint32_t>(get_field_i4(s, "LOB_GSTOS")); });
  ASSERT_NE(lob_store, 0u);
  std::vector<std::pair<int, std::string>> cols;
  std::vector<int> lob_cols;
  List *stores = nullptr;
  auto read_rows = [&] {
    cols.clear();
    lob_cols.clear();
    rows_here("SYS_COLUMNS", "TABLE_ID", id, [&](CScan *s) {
      cols.emplace_back(get_field_i4(s, "COL_NO"), get_field_str(s, "COL_NAME"));
    });
    // Sorted by column number, so the comparison does not depend on the order in which the scan
    // returns the rows.
    std::sort(cols.begin(), cols.end());
    rows_here("SYS_LOBS", "TABLE_ID", id, [&](CScan *s) { lob_cols.push_back(get_field_i4(s, "COL_NO")); });
  };
  ASSERT_EQ(undone("AP_L",
                   [&](Table *t) {
                     // Two steps in a fixed order: the first takes the columns out of the open
                     // definition and returns them, and the second uses that list to bring the
                     // catalog rows into line. The rows must be read before the work ends, as the
                     // rollback restores all four columns for the next part.
                     List *dropped = preproc_drop_columns(t, names({"M"}));
                     ASSERT_EQ(t->field_num, 3);
                     EXPECT_STREQ(t->fields[2].name, "C");
                     stores = drop_invalid_columns(t, dropped);
                     read_rows();
                   }),
            0)
      << curr_thd()->err_msg;
  // M is no LOB column, so there is no store to hand back and the list stays empty.
  EXPECT_EQ(stores, nullptr);
  EXPECT_EQ(cols, (std::vector<std::pair<int, std::string>>{{0, "ID"}, {1, "V"}, {2, "C"}}));
  EXPECT_EQ(lob_cols, std::vector<int>{2});

  // Dropping the LOB column hands its store back and leaves no LOB row.
  ASSERT_EQ(undone("AP_L",
                   [&](Table *t) {
                     // The names are given against the column order. With ID and C gone, M moves
                     // from 1 to 0 and V from 2 to 1, so the shift depends on the dropped columns
                     // in front and not on the order of the list.
                     List *dropped = preproc_drop_columns(t, names({"C", "ID"}));
                     stores = drop_invalid_columns(t, dropped);
                     read_rows();
                   }),
            0)
      << curr_thd()->err_msg;
  ASSERT_EQ(length(stores), 1);
  EXPECT_EQ(static_cast<uint32_t>(lfirsti(stores)), lob_store);
  EXPECT_EQ(cols, (std::vector<std::pair<int, std::string>>{{0, "M"}, {1, "V"}}));
  EXPECT_TRUE(lob_cols.empty());
}

// The checks after a drop read the renumbered definition: the index over
// the column behind the dropped one is still found by its column.
TEST_F(AlterPrep, ChecksAfterADropSeeTheColumnsMovedDown) {
  ddl("CREATE TABLE AP_M (A INTEGER, B INTEGER, C INTEGER)");
  ddl("CREATE INDEX AP_M_C ON AP_M (C)");
  int stmts = -1, indexes = -1;
  EXPECT_EQ(undone("AP_M",
                   [&](Table *t) {
                     // Dropping A moves C from number 2 to 1. The key columns of the index have to
                     // move with it, otherwise the search for an index over column 1 would miss
                     // AP_M_C and a new statement would be made.
                     preproc_drop_columns(t, names({"A"}));
                     List *i = nullptr, *n = nullptr;
                     preproc_ukey_indexs(t, lappend(nullptr, key(CONSTR_UNIQUE, {"C"})), nullptr, i, n);
                     stmts = length(i);
                   }),
            0)
      << curr_thd()->err_msg;
  EXPECT_EQ(stmts, 0) << "the index on C is promoted, not a new one made";
  EXPECT_EQ(undone("AP_M",
                   [&](Table *t) {
                     preproc_drop_columns(t, names({"A"}));
                     List *altered = lappend(nullptr, coldef("C BIGINT")), *defs = nullptr;
                     preproc_alter_columns(t, altered, defs, false);
                     // Taken inside the work, because the definition is evicted as soon as
                     // undone() finishes.
                     indexes = length(t->indexes);
                   }),
            0)
      << curr_thd()->err_msg;
  EXPECT_EQ(indexes, 0) << "retyping C drops its index";
}

TEST_F(AlterPrep, VanishedIndexesLoseTheirRowsAndStores) {
  ddl("CREATE TABLE AP_X (A INTEGER, B INTEGER, C INTEGER)");
  ddl("CREATE INDEX AP_X_AB ON AP_X (A, B)");
  ddl("CREATE INDEX AP_X_C ON AP_X (C)");
  ddl("CREATE TABLE AP_XI (A INTEGER PRIMARY KEY, B INTEGER) ORGANIZATION INDEX");
  const int id = table_id("AP_X");
  std::vector<std::string> left;
  uint32_t ab_store = 0, c_store = 0;
  // The conditional picks the variable to assign to. AP_X has just these two indexes, so any other
  // name than AP_X_AB is AP_X_C.
  scan("SYS_INDEXES", "TABLE_ID", id, [&](CScan *s) {
    (std::strcmp(get_field_str(s, "INDEX_NAME"), "AP_X_AB") == 0 ? ab_store : c_store) =
        static_cast<uint32_t>(get_field_i4(s, "GSTO_NO"));
  });
  ASSERT_TRUE(store_of(ab_store, id) && store_of(c_store, id));
  // A column of unchanged type keeps its indexes; an index-organised table
  // refuses a key column's new type.
  TransCtl *b = begin();
  Table *t = open("AP_X");
  remove_invalid_index(t, 1, t->fields[1].type);
  EXPECT_EQ(length(t->indexes), 2);
  commit(b);
  // A null type stands for a column that cannot keep its indexes. Column 0 is the key the rows are
  // organised by and is refused, while column 1 is in no index and passes. The 1024 is an error
  // number here, not the key length limit.
  EXPECT_EQ(undone("AP_XI", [&](Table *x) { remove_invalid_index(x, 0, nullptr); }), 1024);
  EXPECT_EQ(undone("AP_XI", [&](Table *x) { remove_invalid_index(x, 1, nullptr); }), 0);

  b = begin();
  t = open("AP_X");
  int err = raised([&] {
    // The first call takes AP_X_AB out of the open definition's index list. The second is given
    // only the table, so it has to come after, when the list no longer names that index.
    remove_invalid_index(t, 1, nullptr);
    drop_invalid_indexs(t);
  });
  ASSERT_EQ(err, 0) << curr_thd()->err_msg;
  rows_here("SYS_INDEXES", "TABLE_ID", id, [&](CScan *s) { left.emplace_back(get_field_str(s, "INDEX_NAME")); });
  commit(b);
  // The store drop is only queued during the transaction and carried out here, after the commit; a
  // store removed earlier could not be brought back by a rollback.
  drop_delay_gstores();
  close_table(t, 1);
  EXPECT_EQ(left, std::vector<std::string>{"AP_X_C"});
  EXPECT_FALSE(store_of(ab_store, id)) << "the vanished index's store was dropped at commit";
  EXPECT_TRUE(store_of(c_store, id));
}

TEST_F(AlterPrep, ForeignKeyLeavesBothTables) {
  ddl("CREATE TABLE AP_FP (ID INTEGER PRIMARY KEY, V INTEGER)");
  ddl("CREATE TABLE AP_FC (ID INTEGER, P INTEGER REFERENCES AP_FP (ID), CONSTRAINT AP_FC_CHK CHECK (P > 0))");
  auto kinds = [](Table *t) {
    // Sorted so that the order of the constraint list does not matter. The expected vectors must
    // therefore be written in ascending order of the CONS_ values.
    std::vector<int> out;
    foreach_cell(c, t->constraints) out.push_back(static_cast<Constraint *>(lfirst(c))->kind);
    std::sort(out.begin(), out.end());
    return out;
  };
  TransCtl *b = begin();
  // Both tables are held open in one transaction, because removing one end of the foreign key also
  // changes the definition of the other table, and the test looks at that very object.
  Table *parent = open("AP_FP");
  Table *child = open("AP_FC");
  ASSERT_EQ(kinds(parent), (std::vector<int>{CONS_UNIQUE, CONS_REFKEY}));
  ASSERT_EQ(kinds(child), (std::vector<int>{CONS_FKEY, CONS_CHECK}));
  remove_invalid_cons(child, 0);
  EXPECT_EQ(kinds(child), (std::vector<int>{CONS_FKEY, CONS_CHECK})) << "ID is in neither";
  // Column 1 is P, used by both the foreign key and the check. The parent keeps its own key, since
  // only the entry for the reference depended on the child.
  remove_invalid_cons(child, 1);
  EXPECT_TRUE(kinds(child).empty()) << "the foreign key and the check over P";
  EXPECT_EQ(kinds(parent), std::vector<int>{CONS_UNIQUE}) << "the other end went too";
  commit(b);
  close_table(child, 1);
  close_table(parent, 1);

  // From the referenced side: dropping the parent's key column removes
  // the child's end as well.
  b = begin();
  // The child shows its check and foreign key again after the eviction: the removal above changed
  // the open definitions only, so this part starts from the tables as created.
  parent = open("AP_FP");
  child = open("AP_FC");
  // Only the reference goes from the parent; its CONS_UNIQUE entry stays even though it covers the
  // same column. The child keeps its check, as P itself is not dropped.
  remove_invalid_cons(parent, 0);
  EXPECT_EQ(kinds(parent), std::vector<int>{CONS_UNIQUE});
  EXPECT_EQ(kinds(child), std::vector<int>{CONS_CHECK});
  commit(b);
  close_table(child, 1);
  close_table(parent, 1);
}

}  // namespace alter_prep_test
