// Object validity and ownership, the SYS_DEPENDS rows and the locking,
// closing and invalidation of dependents, over fixture rows of the system
// tables written through the catalog write path.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <deque>
#include <set>
#include <vector>

#include "../frame/test_taskpool_util.h"
#include "../txn/txn_actor.h"
#include "catalog/analysis_iface.h"
#include "catalog/cata_objs.h"
#include "catalog/cata_reg.h"
#include "catalog/ddl_notify_iface.h"
#include "catalog/depend.h"
#include "catalog/depend_inval.h"
#include "catalog/obj_valid.h"
#include "catalog/tab_open.h"
#include "frame/event.h"
#include "frame/process.h"
#include "parser/gram_table.h"
#include "parser/nodes.h"
#include "sql/parse_expr.h"
#include "test_table_fixture.h"
#include "txn/glock.h"
#include "zp_raised.h"

namespace depend_test {


// (type1, id1, type2, id2) of a SYS_DEPENDS row.
using Dep = std::array<int, 4>;
// (object, action, arg) of a recorded notice.
using Notice = std::array<int, 3>;

std::vector<Notice> g_notices;
void record_notice(int, int obj, int action, int arg) { g_notices.push_back({obj, action, arg}); }

constexpr int kDb = 1;

class Depend : public table_test::TableEnv {
 protected:
  void SetUp() override {
    TableEnv::SetUp();
    install_parse_expr_calls();  // the check conditions are analysed
    g_notices.clear();
    ddl_notify_hook = record_notice;
  }
  void TearDown() override {
    ddl_notify_hook = nullptr;
    obj_valid_task_hook = nullptr;
    // The validity task's worker keeps its transaction block from task to
    // task, and the block its undo head: it goes back while this case's
    // managers stand, or the next case's transactions share the head.
    if (task_thds_num > 0) test_task_pool_run([] { thd_give_back_trans(curr_thd()); });
    TableEnv::TearDown();
  }

  // Runs f in a committed transaction of its own.
  // (One block serves them all: polling makes many.)
  template <class F>
  void in_trans(F f) {
    if (own_ == nullptr) {
      own_ = begin();
    } else {
      bind_trans(own_);
      tx_model->begin_command(false);
    }
    f();
    commit(own_);
  }
  TransCtl *own_ = nullptr;

  // A SYS_DEPENDS row written as it stands (owners 1).
  void dep(int t1, int i1, int t2, int i2, int o1 = 1, int o2 = 1) {
    in_trans([&] {
      Table *t = tab("SYS_DEPENDS");
      Record *r = record(t);
      set_field_i4(r, t, "DB_ID", kDb);
      set_field_i4(r, t, "OBJ_TYPE1", t1);
      set_field_i4(r, t, "OWNER_ID1", o1);
      set_field_i4(r, t, "OBJ_ID1", i1);
      set_field_i4(r, t, "OBJ_TYPE2", t2);
      set_field_i4(r, t, "OWNER_ID2", o2);
      set_field_i4(r, t, "OBJ_ID2", i2);
      insert_table_row(t, r, 0);
    });
  }
  // Every SYS_DEPENDS row of the database, as a set.
  std::multiset<Dep> deps() {
    std::multiset<Dep> out;
    in_trans([&] {
      CScanHold s(cscan_new(curr_mem(), kDb, tab("SYS_DEPENDS"), nullptr, nullptr, false));
      if (s->begin())
        while (s->next())
          out.insert({get_field_i4(s.get(), "OBJ_TYPE1"), get_field_i4(s.get(), "OBJ_ID1"),
                      get_field_i4(s.get(), "OBJ_TYPE2"), get_field_i4(s.get(), "OBJ_ID2")});
    });
    return out;
  }

  void object(int id, const char *name, int type, int owner = 1) {
    in_trans([&] { add_object_row(kDb, owner, 1, id, name, type); });
  }
  // A SYS_VIEWS row (valid) and its SYS_OBJECTS row.
  void view(int id, const char *name, int owner = 1, bool with_object = true) {
    if (with_object) object(id, name, OBJ_VIEW, owner);
    in_trans([&] {
      Table *t = tab("SYS_VIEWS");
      Record *r = record(t);
      set_field_i4(r, t, "DB_ID", kDb);
      set_field_i4(r, t, "SCHEMA_ID", 1);
      set_field_i4(r, t, "USER_ID", owner);
      set_field_i4(r, t, "VIEW_ID", id);
      set_field_str(r, t, "VIEW_NAME", name);
      set_field_i4(r, t, "OPTION", 3);
      set_field_bool(r, t, "VALID", 1);
      set_field_bool(r, t, "IS_SYS", 0);
      set_field_str(r, t, "COMMENTS", "a view of the fixture");
      insert_table_row(t, r, 0);
    });
  }
  // A SYS_PROCEDURES row (valid) and its SYS_OBJECTS row.
  void proc(int id, const char *name, int owner = 1) {
    object(id, name, OBJ_PROCEDURE, owner);
    in_trans([&] {
      Table *t = tab("SYS_PROCEDURES");
      Record *r = record(t);
      set_field_i4(r, t, "DB_ID", kDb);
      set_field_i4(r, t, "SCHEMA_ID", 1);
      set_field_i4(r, t, "USER_ID", owner);
      set_field_i4(r, t, "PROC_ID", id);
      set_field_str(r, t, "PROC_NAME", name);
      set_field_bool(r, t, "VALID", 1);
      set_field_bool(r, t, "IS_SYS", 0);
      insert_table_row(t, r, 0);
    });
  }
  // A SYS_CONSTRAINTS row of the table.
  void cons(int table, int ref, const char *type, const char *name, const char *define = nullptr) {
    in_trans([&] {
      Table *t = tab("SYS_CONSTRAINTS");
      Record *r = record(t);
      set_field_i4(r, t, "DB_ID", kDb);
      set_field_i4(r, t, "TABLE_ID", table);
      set_field_i4(r, t, "REF_TABLE_ID", ref);
      set_field_str(r, t, "CONS_NAME", name);
      set_field_char(r, t, "CONS_TYPE", type);
      if (define != nullptr) set_field_str(r, t, "DEFINE", define);
      set_field_bool(r, t, "VALID", 1);
      insert_table_row(t, r, 0);
    });
  }
  void drop_cons(const char *name) {
    in_trans([&] {
      ZPVar k = text(name);
      CScanHold s(cscan_new(curr_mem(), kDb, tab("SYS_CONSTRAINTS"), "CONS_NAME", &k, true));
      if (s->begin())
        while (s->next()) s->remove();
    });
  }

  // The values of an integer, boolean or text column of the first row with
  // key_col = id in a system table (in a transaction of its own).
  int int_col(const char *systab, const char *key_col, int id, const char *col) {
    int v = -1;
    in_trans([&] {
      ZPVar k = i4(id);
      CScanHold s(cscan_new(curr_mem(), kDb, tab(systab), key_col, &k, false));
      if (s->begin() && s->next()) v = get_field_i4(s.get(), col);
    });
    return v;
  }
  int valid(const char *systab, const char *key_col, int id) {
    int v = -1;
    in_trans([&] {
      ZPVar k = i4(id);
      CScanHold s(cscan_new(curr_mem(), kDb, tab(systab), key_col, &k, false));
      if (s->begin() && s->next()) v = get_field_bool(s.get(), "VALID") ? 1 : 0;
    });
    return v;
  }
  std::string str_col(const char *systab, const char *key_col, int id, const char *col) {
    std::string v;
    in_trans([&] {
      ZPVar k = i4(id);
      CScanHold s(cscan_new(curr_mem(), kDb, tab(systab), key_col, &k, false));
      if (s->begin() && s->next()) {
        char *p = get_field_str(s.get(), col);
        v = p != nullptr ? p : "<null>";
      }
    });
    return v;
  }
  int64_t rowver(const char *systab, const char *key_col, int id) {
    int64_t v = -1;
    in_trans([&] {
      ZPVar k = i4(id);
      Table *t = tab(systab);
      CScanHold s(cscan_new(curr_mem(), kDb, t, key_col, &k, false));
      if (s->begin() && s->next()) {
        const ZPVar &c = s->values()[t->field_num + 1];
        std::memcpy(&v, c.val.bytes, 8);
      }
    });
    return v;
  }

  // A plain table of one column, loaded into the catalog cache.
  Table *cached_table(int id, const char *name) {
    table_test::TabDef d;
    d.table_id = id;
    d.name = name;
    d.cols = {table_test::col("C1")};
    define_table(d);
    Table *t = load(d);
    commit(blocks_.back());
    return t;
  }
  static bool cached(int id) { return cache_get_obj(kDb, id) != nullptr; }

  static std::vector<Dep> as_vec(List *l) {
    std::vector<Dep> v;
    foreach_cell(c, l) {
      auto *d = static_cast<DependObj *>(lfirst(c));
      v.push_back({d->type1, d->id1, d->type2, d->id2});
    }
    return v;
  }
};

// ---- validity and ownership ---------------------------------------------------------

TEST_F(Depend, SetObjValidClearsOnlyTheKindsValidAndNeverSysObjects) {
  view(3001, "V1");
  const int64_t obj_ver = rowver("SYS_OBJECTS", "OBJ_ID", 3001);
  // Index and synonym kinds own no VALID of this kind: nothing changes.
  for (int type : {OBJ_INDEX, OBJ_SYNONYM, OBJ_FIELD}) {
    in_trans([&] { set_obj_valid(kDb, type, 3001, false); });
    EXPECT_EQ(valid("SYS_VIEWS", "VIEW_ID", 3001), 1) << type;
  }
  const int64_t view_ver = rowver("SYS_VIEWS", "VIEW_ID", 3001);
  in_trans([&] { set_obj_valid(kDb, OBJ_VIEW, 3001, false); });
  EXPECT_EQ(valid("SYS_VIEWS", "VIEW_ID", 3001), 0);
  EXPECT_NE(rowver("SYS_VIEWS", "VIEW_ID", 3001), view_ver);
  EXPECT_EQ(str_col("SYS_VIEWS", "VIEW_ID", 3001, "VIEW_NAME"), "V1");
  EXPECT_EQ(str_col("SYS_VIEWS", "VIEW_ID", 3001, "COMMENTS"), "a view of the fixture");
  EXPECT_EQ(int_col("SYS_VIEWS", "VIEW_ID", 3001, "OPTION"), 3);
  EXPECT_EQ(int_col("SYS_VIEWS", "VIEW_ID", 3001, "USER_ID"), 1);
  EXPECT_EQ(rowver("SYS_OBJECTS", "OBJ_ID", 3001), obj_ver);
  // A missing row is no error, for every kind with a table of its own (a
  // kind pointed at the wrong table would name an unknown column, 654).
  for (int type : {OBJ_TABLE, OBJ_PROCEDURE, OBJ_SEQUENCE, OBJ_VIEW, OBJ_TRIGGER, OBJ_PACKAGE, OBJ_UDT}) {
    TransCtl *b = begin();
    EXPECT_EQ(zp_test::raised([&] { set_obj_valid(kDb, type, 3999, true); }), 0) << type;
    EXPECT_EQ(zp_test::raised([&] { chg_obj_owner(kDb, 3999, 2); }), 0) << type;
    commit(b);
  }
}

TEST_F(Depend, ChgObjOwnerChangesObjectsKindRowAndCache) {
  proc(3101, "P1");
  in_trans([&] { chg_obj_owner(kDb, 3101, 7); });
  EXPECT_EQ(int_col("SYS_OBJECTS", "OBJ_ID", 3101, "USER_ID"), 7);
  EXPECT_EQ(int_col("SYS_PROCEDURES", "PROC_ID", 3101, "USER_ID"), 7);
  EXPECT_EQ(str_col("SYS_PROCEDURES", "PROC_ID", 3101, "PROC_NAME"), "P1");

  // A synonym: SYS_OBJECTS only, even when a kind row shares its id.
  object(3102, "S1", OBJ_SYNONYM);
  view(3102, "V_SAME_ID", 1, false);
  in_trans([&] { chg_obj_owner(kDb, 3102, 8); });
  EXPECT_EQ(int_col("SYS_OBJECTS", "OBJ_ID", 3102, "USER_ID"), 8);
  EXPECT_EQ(int_col("SYS_VIEWS", "VIEW_ID", 3102, "USER_ID"), 1);

  // No SYS_OBJECTS row: the cached object still gets its new owner, and no
  // kind row is touched (type 0).
  table_test::TabDef d;
  d.table_id = 3103;
  d.name = "T_NO_OBJ";
  d.cols = {table_test::col("C1")};
  d.write_object = false;
  define_table(d);
  Table *t = load(d);
  commit(blocks_.back());
  ASSERT_NE(t, nullptr);
  in_trans([&] { chg_obj_owner(kDb, 3103, 9); });
  EXPECT_EQ(cache_get_obj(kDb, 3103)->owner_id, 9);
  EXPECT_EQ(int_col("SYS_TABLES", "TABLE_ID", 3103, "USER_ID"), 1);
}

// ---- rows -------------------------------------------------------------------------------

TEST_F(Depend, RegDependWritesEachPairOnceAndNeverASelfPair) {
  in_trans([&] {
    reg_depend(kDb, 5, 1, 4001, 5, 1, 4001);
    reg_depend(kDb, 5, 1, 4001, 9, 1, 4002);
    reg_depend(kDb, 7, 2, 4001, 11, 3, 4002);  // same pair, other types and owners
    reg_depend(kDb, 5, 1, 4002, 9, 1, 4001);   // the reverse pair is another pair
  });
  EXPECT_EQ(deps(), (std::multiset<Dep>{{5, 4001, 9, 4002}, {5, 4002, 9, 4001}}));
}

TEST_F(Depend, RegProcDependItemsSkipsColumnsIdZeroAndCachedSystemObjects) {
  Table *sys = tab("SYS_OBJECTS");
  ASSERT_TRUE(sys->is_sys);
  ASSERT_EQ(cache_get_obj(kDb, sys->obj_id), sys);
  std::deque<AuthChk> n;
  auto leaf = [&](int id, int type, int owner) {
    AuthChk &a = n.emplace_back();
    a.kind = 1;
    a.leaf = {id, 1, owner, static_cast<int8_t>(type)};
    return &a;
  };
  auto inner = [&](int kind, AuthChk *l, AuthChk *r) {
    AuthChk &a = n.emplace_back();
    a.kind = kind;
    a.node = {l, r};
    return &a;
  };
  // ((column 57 system table) 57 ((function 58 view column) 57 (id 0 58 (sequence 57 view))))
  AuthChk *tree = inner(AUTH_BOTH, inner(AUTH_EITHER, leaf(4101 * 1024 + 1, 6, 0), leaf(sys->obj_id, 5, 1)),
                        inner(AUTH_BOTH, inner(AUTH_EITHER, leaf(4102, 7, 2), leaf(4103 * 1024, 28, 0)),
                              inner(AUTH_EITHER, leaf(0, 5, 1), inner(AUTH_BOTH, leaf(4104, 8, 3), leaf(4105, 9, 4)))));
  in_trans([&] { reg_proc_depend_items(kDb, tree, 7, 5, 4100); });
  EXPECT_EQ(deps(), (std::multiset<Dep>{{7, 4102, 7, 4100}, {8, 4104, 7, 4100}, {9, 4105, 7, 4100}}));
  in_trans([&] { reg_proc_depend_items(kDb, nullptr, 7, 5, 4100); });
  EXPECT_EQ(deps().size(), 3u);
}

TEST_F(Depend, DefaultAndCheckTextsGoThroughTheAnalysis) {
  Table *t = cached_table(4201, "T_CHK");
  ASSERT_NE(t, nullptr);
  TransCtl *b = begin();
  EXPECT_EQ(zp_test::raised([] { reg_def_constraint_depend(kDb, 1, 4201, nullptr); }), 0);
  EXPECT_EQ(zp_test::raised([] { reg_chk_constraint_depend(kDb, 4201, nullptr); }), 0);
  // NEXTVAL of a sequence that does not exist names no function.
  EXPECT_EQ(zp_test::raised([] { reg_def_constraint_depend(kDb, 1, 4201, "NEXTVAL('S1')"); }), 624);
  // A condition over the table's own columns names no other object.
  EXPECT_EQ(zp_test::raised([] { reg_chk_constraint_depend(kDb, 4201, "C1 > 0"); }), 0);
  // Of a constraint list only CHECK nodes count.
  ConstraintDef unique{}, check{};
  unique.tag = T_ConstraintDef;
  unique.contype = CONSTR_UNIQUE;
  unique.cooked_text = const_cast<char *>("C1 > 0");
  check.tag = T_ConstraintDef;
  check.contype = CONSTR_CHECK;
  List *l = lappend(nullptr, &unique);
  l = lappend(l, &check);
  EXPECT_EQ(zp_test::raised([&] { reg_constraint_depend(kDb, 4201, l); }), 0);
  check.cooked_text = const_cast<char *>("C1 > 0");
  EXPECT_EQ(zp_test::raised([&] { reg_constraint_depend(kDb, 4201, l); }), 0);
  check.cooked_text = const_cast<char *>("NOSUCH > 0");
  EXPECT_EQ(zp_test::raised([&] { reg_constraint_depend(kDb, 4201, l); }), ERR_FIELD_NO_EXIST);
  freeList(l);
  commit(b);
  EXPECT_TRUE(deps().empty());
}

TEST_F(Depend, CheckTextKeepsATableNameWithDoubleQuotesOneIdentifier) {
  // Without its quotes doubled the name would end the identifier early and
  // the text would not parse (90); parsed, it is analysed.
  Table *t = cached_table(4202, "A\"B\"\" WHERE 1=1 OR \"X");
  ASSERT_NE(t, nullptr);
  TransCtl *b = begin();
  EXPECT_EQ(zp_test::raised([] { reg_chk_constraint_depend(kDb, 4202, "C1 > 0"); }), 0);
  commit(b);
}

TEST_F(Depend, CheckOnATableNotCachedOpensItAndClosesItAgain) {
  table_test::TabDef d;
  d.table_id = 4203;
  d.name = "T_UNCACHED";
  d.cols = {table_test::col("C1")};
  define_table(d);
  ASSERT_FALSE(cached(4203));
  TransCtl *b = begin();
  EXPECT_EQ(zp_test::raised([] { reg_chk_constraint_depend(kDb, 4203, "C1 > 0"); }), 0);
  EXPECT_FALSE(cached(4203));
  commit(b);
}

TEST_F(Depend, RemoveDependKeepsListedTypesWhateverTheRowOrder) {
  const std::vector<Dep> rows = {{7, 4301, 5, 4300}, {8, 4302, 5, 4300}, {5, 4303, 5, 4300}};
  std::vector<int> order = {0, 1, 2};
  int round = 0;
  do {
    const int t = 4300 + 10 * ++round;  // a table of its own per order
    for (int i : order) dep(rows[i][0], rows[i][1] + 10 * round, 5, t);
    dep(9, 4399, 5, t + 1);  // another table's row stays
    in_trans([&] {
      List *keep = lappendi(lappendi(nullptr, 7), 8);
      remove_depend(kDb, t, keep);
      freeList(keep);
    });
    std::multiset<Dep> left;
    for (const Dep &d : deps())
      if (d[3] == t) left.insert(d);
    EXPECT_EQ(left, (std::multiset<Dep>{{7, 4301 + 10 * round, 5, t}, {8, 4302 + 10 * round, 5, t}}))
        << order[0] << order[1] << order[2];
    EXPECT_EQ(deps().count({9, 4399, 5, t + 1}), 1u);
  } while (std::next_permutation(order.begin(), order.end()));
  in_trans([&] { remove_depend(kDb, 4310); });
  for (const Dep &d : deps()) EXPECT_NE(d[3], 4310);
}

TEST_F(Depend, RemoveDependedKeepsForeignKeyRowsUnlessAll) {
  dep(5, 4400, 9, 4401);  // a view on the table
  dep(5, 4400, 5, 4402);  // a table with a foreign key to it
  dep(5, 4400, 7, 4403);  // a routine
  dep(5, 4409, 9, 4401);  // another table's row
  in_trans([&] { remove_depended(kDb, 4400, false); });
  EXPECT_EQ(deps(), (std::multiset<Dep>{{5, 4400, 5, 4402}, {5, 4409, 9, 4401}}));
  in_trans([&] { remove_depended(kDb, 4400, true); });
  EXPECT_EQ(deps(), (std::multiset<Dep>{{5, 4409, 9, 4401}}));
}

// ---- questions ------------------------------------------------------------------------

TEST_F(Depend, QuestionsLookAtTheRightRows) {
  dep(7, 4500, 9, 4501);  // first dependent of the function: a view
  dep(7, 4500, 5, 4502);  // then a table
  dep(8, 4510, 5, 4511);  // a sequence used by a table first
  dep(8, 4510, 9, 4512);
  dep(7, 4520, 10, 4521);  // a function used by an index
  TransCtl *b = begin();
  EXPECT_TRUE(check_depend(kDb, 4500));
  EXPECT_FALSE(check_depend(kDb, 4501));
  EXPECT_FALSE(check_tab_depend(kDb, 4500));
  EXPECT_TRUE(check_tab_depend(kDb, 4510));
  EXPECT_TRUE(check_tab_depend(kDb, 4520));
  EXPECT_FALSE(check_tab_depend(kDb, 4599));
  commit(b);
}

TEST_F(Depend, CheckUserDependOnlyCountsOtherUsersObjects) {
  dep(5, 4600, 9, 4601, 20, 20);
  dep(7, 4602, 7, 4603, 20, 20);
  TransCtl *b = begin();
  EXPECT_FALSE(check_user_depend(kDb, 20));
  EXPECT_FALSE(check_user_depend(kDb, 21));
  commit(b);
  dep(7, 4602, 9, 4604, 20, 21);
  b = begin();
  EXPECT_TRUE(check_user_depend(kDb, 20));
  EXPECT_FALSE(check_user_depend(kDb, 21));
  commit(b);
}

TEST_F(Depend, CacheCheckDependAsksTheFirstDependent) {
  cached_table(4701, "T_DEP");
  dep(7, 4700, 5, 4701);
  dep(7, 4710, 9, 4711);
  dep(7, 4710, 5, 4701);
  TransCtl *b = begin();
  EXPECT_TRUE(cache_check_depend(kDb, 4700));
  EXPECT_FALSE(cache_check_depend(kDb, 4710));
  EXPECT_FALSE(cache_check_depend(kDb, 4799));
  commit(b);
}

// ---- rebuild ----------------------------------------------------------------------------

TEST_F(Depend, RebuildAfterADroppedForeignKeyKeepsOtherKeysViewsAndRoutines) {
  const int T = 4800, R1 = 4801, R2 = 4802, U = 4803, W = 4804, V = 4805, P = 4806, F = 4807;
  object(T, "T", OBJ_TABLE, 1);
  object(R1, "R1", OBJ_TABLE, 2);
  object(R2, "R2", OBJ_TABLE, 3);
  object(U, "U", OBJ_TABLE, 4);
  cons(T, R1, "F", "FK1");
  cons(T, R2, "F", "FK2");
  cons(T, R1, "F", "FK3");  // a second key on R1: one row all the same
  cons(U, T, "F", "FK_U");
  cons(T, 0, "P", "PK_T");
  dep(5, R1, 5, T, 2, 1);
  dep(5, R2, 5, T, 3, 1);
  dep(7, F, 5, T);        // a check's function: goes, the check is written again
  dep(5, T, 5, U, 1, 4);  // U's key on T
  dep(5, T, 5, W, 1, 5);  // a key of W that no longer exists
  dep(5, T, 9, V);
  dep(5, T, 7, P);
  drop_cons("FK2");
  in_trans([&] { rebuild_tab_depends(kDb, 1, T); });
  EXPECT_EQ(deps(), (std::multiset<Dep>{{5, R1, 5, T}, {5, T, 5, U}, {5, T, 9, V}, {5, T, 7, P}}));
  // Rows missing for a key are written again, with the owners of the tables.
  in_trans([&] {
    remove_depend(kDb, T);
    remove_depended(kDb, T, true);
  });
  in_trans([&] { rebuild_tab_depends(kDb, 1, T); });
  EXPECT_EQ(deps(), (std::multiset<Dep>{{5, R1, 5, T}, {5, T, 5, U}}));
  EXPECT_EQ(int_col("SYS_DEPENDS", "OBJ_ID2", U, "OWNER_ID2"), 4);
  EXPECT_EQ(int_col("SYS_DEPENDS", "OBJ_ID2", T, "OWNER_ID1"), 2);
}

// ---- the walk ------------------------------------------------------------------------------

TEST_F(Depend, WalkFollowsViewsStopsAtTablesAndEndsCycles) {
  // A view on a view on a table.
  view(5001, "V1");
  view(5002, "V2");
  dep(9, 5001, 9, 5002);  // the second view's row comes first in the table
  dep(5, 5000, 9, 5001);
  // A chain through a table: V3 on T, table T2 on V3, V4 on T2.
  dep(5, 5000, 9, 5003);
  dep(9, 5003, 5, 5004);
  dep(5, 5004, 9, 5005);
  // A cycle: V6 on T, V7 on V6, V6 on V7, and T on V7.
  dep(5, 5000, 9, 5006);
  dep(9, 5006, 9, 5007);
  dep(9, 5007, 9, 5006);
  dep(9, 5007, 5, 5000);
  TransCtl *b = begin();
  List *l = get_depend_list(kDb, 5000);
  std::vector<Dep> got = as_vec(l);
  commit(b);
  EXPECT_EQ(got, (std::vector<Dep>{{5, 5000, 9, 5001}, {5, 5000, 9, 5003}, {5, 5000, 9, 5006},
                                   {9, 5001, 9, 5002}, {9, 5003, 5, 5004}, {9, 5006, 9, 5007}}));

  in_trans([&] { invalidate_depend_objs(kDb, 5, 5000, 2000, false, false, false); });
  EXPECT_EQ(valid("SYS_VIEWS", "VIEW_ID", 5001), 1);
  EXPECT_EQ(valid("SYS_VIEWS", "VIEW_ID", 5002), 1);
  in_trans([&] { invalidate_depend_objs(kDb, 5, 5000, 2000, false, false, true); });
  EXPECT_EQ(valid("SYS_VIEWS", "VIEW_ID", 5001), 0);
  EXPECT_EQ(valid("SYS_VIEWS", "VIEW_ID", 5002), 0);
  EXPECT_TRUE(g_notices.empty());
}

// ---- closing, invalidation and notices ------------------------------------------------------

TEST_F(Depend, TableWhoseCheckUsesAFunctionIsClosedAndToldAboutOnlyOnInvalidation) {
  const int F = 5100, T = 5101, V = 5102;
  view(V, "V_F");
  dep(7, F, 5, T);
  dep(7, F, 9, V);
  cached_table(T, "T_F");
  in_trans([&] { close_depend_objs(kDb, 7, F, 2000, false, false); });
  EXPECT_FALSE(cached(T));
  EXPECT_TRUE(g_notices.empty());

  cached_table(T, "T_F");  // the rows exist: load it again
  in_trans([&] { invalidate_depend_objs(kDb, 7, F, 2000, false, false, false); });
  EXPECT_FALSE(cached(T));
  EXPECT_EQ(g_notices, (std::vector<Notice>{{T, 32, 0}}));
  EXPECT_EQ(valid("SYS_TABLES", "TABLE_ID", T), 1);
  EXPECT_EQ(valid("SYS_VIEWS", "VIEW_ID", V), 1);

  g_notices.clear();
  in_trans([&] { invalidate_depend_objs(kDb, 7, F, 2000, false, true, true); });
  EXPECT_EQ(g_notices, (std::vector<Notice>{{T, 32, 0}, {V, 26, 0}}));
  EXPECT_EQ(valid("SYS_VIEWS", "VIEW_ID", V), 0);

  // Closing with notify tells about the view only.
  g_notices.clear();
  in_trans([&] { close_depend_objs(kDb, 7, F, 2000, false, true); });
  EXPECT_EQ(g_notices, (std::vector<Notice>{{V, 26, 0}}));
}

TEST_F(Depend, RoutinesDependingOnAChangedObjectAreMarkedInvalid) {
  proc(5201, "P_DEP");
  dep(8, 5200, 7, 5201);  // a routine using a sequence
  dep(7, 5201, 5, 5202);  // a table using that routine: not reached through a sequence's change
  // A routine reached through an object of a kind outside the invalidation
  // rules (a column here) is listed but left valid.
  proc(5205, "P_SKIPPED");
  dep(8, 5200, 6, 5204);
  dep(6, 5204, 7, 5205);
  cached_table(5202, "T_P");
  in_trans([&] { invalidate_depend_objs(kDb, 8, 5200, 2000, false, true, false); });
  EXPECT_EQ(valid("SYS_PROCEDURES", "PROC_ID", 5201), 0);
  EXPECT_EQ(valid("SYS_PROCEDURES", "PROC_ID", 5205), 1);
  // The table is listed (through the routine) and closed as a routine's user.
  EXPECT_FALSE(cached(5202));
  EXPECT_EQ(g_notices, (std::vector<Notice>{{5201, 26, 0}, {5202, 32, 0}}));
}

// ---- locks ------------------------------------------------------------------------------------

TEST_F(Depend, LockPhaseFailsWith874BeforeAnythingIsClosed) {
  const int F = 5300, T = 5301, V = 5302;
  view(V, "V_L");
  dep(7, F, 5, T);
  dep(7, F, 9, V);
  cached_table(T, "T_L");
  TxnActor other;
  ASSERT_EQ(other.run([&] { return glock(depend_lock_key(kDb, V), LOCK_X, -1); }), LOCK_GRANTED_WAIT);
  TransCtl *b = begin();
  int level = 0;
  EXPECT_EQ(zp_test::raised([&] { close_depend_objs(kDb, 7, F, 50, true, true); }, &level), ERR_TRANS_WAIT);
  EXPECT_EQ(level, 3);
  EXPECT_TRUE(cached(T));
  EXPECT_TRUE(g_notices.empty());
  // The locks granted before stay with the transaction.
  EXPECT_EQ(other.run([&] { return glock(depend_lock_key(kDb, F), LOCK_X, 0); }), LOCK_NOT_GRANTED);
  EXPECT_EQ(other.run([&] { return glock(depend_lock_key(kDb, T), LOCK_X, 0); }), LOCK_NOT_GRANTED);
  rollback(b);
  // Without the flag nothing is locked and nothing waits. The other side
  // may wait a moment: a lock this transaction held would still refuse it,
  // while a busy lock table on a loaded machine must not.
  b = begin();
  EXPECT_EQ(zp_test::raised([&] { invalidate_depend_objs(kDb, 7, F, 50, false, false, true); }), 0);
  EXPECT_NE(other.run([&] { return glock(depend_lock_key(kDb, F), LOCK_X, 2000); }), LOCK_NOT_GRANTED);
  commit(b);
  other.free_all();
}

TEST_F(Depend, AChangedTableLocksItselfThenItsReferencedTablesInRowOrder) {
  const int T = 5400, R1 = 5401, R2 = 5402;
  cons(T, R2, "F", "FK_A");
  cons(T, R1, "F", "FK_B");
  TxnActor other;
  // R1 is held: the lock phase gets T and R2 and stops at R1.
  ASSERT_EQ(other.run([&] { return glock(depend_lock_key(kDb, R1), LOCK_X, -1); }), LOCK_GRANTED_WAIT);
  TransCtl *b = begin();
  EXPECT_EQ(zp_test::raised([&] { lock_depend_objs(kDb, 5, T, 50); }), ERR_TRANS_WAIT);
  EXPECT_EQ(other.run([&] { return glock(depend_lock_key(kDb, T), LOCK_X, 0); }), LOCK_NOT_GRANTED);
  EXPECT_EQ(other.run([&] { return glock(depend_lock_key(kDb, R2), LOCK_X, 0); }), LOCK_NOT_GRANTED);
  rollback(b);
  other.free_all();
  // Held R2 stops it before R1 (second in row order). R1 is free, so the
  // other side gets it; it may wait a moment, as a busy lock table on a
  // loaded machine must not refuse it (a lock this transaction held would).
  ASSERT_EQ(other.run([&] { return glock(depend_lock_key(kDb, R2), LOCK_X, -1); }), LOCK_GRANTED_WAIT);
  b = begin();
  EXPECT_EQ(zp_test::raised([&] { lock_depend_objs(kDb, 5, T, 50); }), ERR_TRANS_WAIT);
  EXPECT_NE(other.run([&] { return glock(depend_lock_key(kDb, R1), LOCK_X, 2000); }), LOCK_NOT_GRANTED);
  rollback(b);
  other.free_all();
}

// ---- the object-validity task ------------------------------------------------------------------

namespace {
std::atomic<int> g_failing{0};
void fail_for(const ObjValidRec *rec) {
  if (rec->obj_id == g_failing.load()) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
}
}  // namespace

TEST_F(Depend, ValidityTaskCommitsItsChangeAndRollsBackOnError) {
  view(5501, "V_TASK");
  view(5502, "V_FAIL");
  view(5503, "V_NEXT");
  test_task_pool_start();
  init_obj_valid_task();
  report_view_invalid(kDb, 5501);
  EXPECT_TRUE(eventually([&] { return valid("SYS_VIEWS", "VIEW_ID", 5501) == 0; }));

  g_failing = 5502;
  obj_valid_task_hook = fail_for;
  report_view_invalid(kDb, 5502);
  report_view_invalid(kDb, 5503);
  EXPECT_TRUE(eventually([&] { return valid("SYS_VIEWS", "VIEW_ID", 5503) == 0; }));
  EXPECT_EQ(valid("SYS_VIEWS", "VIEW_ID", 5502), 1);
  // The failed task's row lock went with its transaction.
  in_trans([&] { set_obj_valid(kDb, OBJ_VIEW, 5502, false); });
  EXPECT_EQ(valid("SYS_VIEWS", "VIEW_ID", 5502), 0);
}

}  // namespace depend_test
