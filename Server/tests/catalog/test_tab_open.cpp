// Opening tables by ids and by name under their object locks over a catalog
// in a temporary directory: one load per cache miss (also from two threads),
// the cache and the open-table list, name checks and their errors, system
// table names, lock time-outs, stale definitions, the recycle-bin mark,
// using_table in nested transactions, session temporary tables found before
// any lock, closing modes, and definitions closed under lock-free readers.
//
// Tables are defined by their catalog rows (the table fixture) and loaded
// by the catalog loader; a load is seen as one more entry of the open-table
// list.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "../txn/txn_actor.h"
#include "catalog/cata_objs.h"
#include "catalog/cata_reg.h"
#include "catalog/schema.h"
#include "catalog/systab.h"
#include "catalog/tab_load.h"
#include "catalog/tab_open.h"
#include "catalog/tab_temp.h"
#include "catalog/table.h"
#include "frame/sysvars.h"
#include "net/dbc.h"
#include "parser/nodes.h"
#include "test_table_fixture.h"
#include "txn/autonomous.h"
#include "txn/deadlock.h"
#include "txn/glock.h"
#include "zp_raised.h"

namespace tab_open_test {

using zp_test::raised;

Table *new_table(int db, int schema, int id, const char *name, int temp_type) {
  auto *t = static_cast<Table *>(mc_alloc0(&cata_mem.head, sizeof(Table)));
  t->mem = &create_link_mem(&cata_mem.head, true)->head;
  t->obj_type = OBJ_TABLE;
  t->db_id = db;
  t->schema_id = schema;
  t->owner_id = schema;
  t->obj_id = id;
  t->name = mc_strdup(t->mem, name);
  t->temp_type = temp_type;
  t->on_commit_del = true;
  t->subparti_num = 1;
  t->hotspot_num = 1;
  t->gsto_nos = &t->gsto_no;
  t->parti_rows = &t->record_num;
  return t;
}

constexpr int kHr = 150;
constexpr int kSales = 151;

// The table fixture's lock tables (made once per process: making them again
// would drop the first ones under their running message thread), with a
// deadlock check that waits a second.
void glock_env() {
  table_test::glock_env();
  dlock_check_delay = 1000;
}

// How often the table was loaded: its entries on the open-table list.
int loads(int id) {
  MutexGuard g(&tables_lock);
  if (opened_tables == nullptr) return 0;
  int n = 0;
  const Table *p = opened_tables;
  do {
    if (p->obj_id == id) n++;
    p = p->open_next;
  } while (p != opened_tables);
  return n;
}

bool on_open_list(const Table *t) {
  MutexGuard g(&tables_lock);
  if (opened_tables == nullptr) return false;
  const Table *p = opened_tables;
  do {
    if (p == t) return true;
    p = p->open_next;
  } while (p != opened_tables);
  return false;
}

class TabOpen : public table_test::TableEnv {
 protected:
  void SetUp() override {
    TableEnv::SetUp();
    if (HasFatalFailure()) return;
    glock_env();
    init_table_mgr();
    curr_thd()->db_id = 1;
    curr_thd()->schema_id = kHr;
    TransCtl *b = begin();
    schema_row(kHr, "HR");
    schema_row(kSales, "SALES");
    commit(b);
    trans_ = begin();
  }
  void TearDown() override {
    for (int id : ids_) {
      ZPDBObj *o = cache_get_obj(1, id);
      if (o != nullptr && o->obj_type == OBJ_TABLE) close_table(static_cast<Table *>(o), 1);
    }
    curr_thd()->conn = nullptr;
    TableEnv::TearDown();
  }

  static void schema_row(int id, const char *name) {
    Table *t = sys_tables[SYSTAB_SCHEMAS];
    Record *r = make_record(curr_mem(), t->field_num);
    set_field_i4(r, t, "DB_ID", 1);
    set_field_i4(r, t, "SCHEMA_ID", id);
    set_field_i4(r, t, "USER_ID", id);
    set_field_str(r, t, "SCHEMA_NAME", name);
    insert_table_row(t, r, 0);
  }

  // A table of the catalog as CREATE TABLE leaves it (one INTEGER column),
  // written in a transaction of its own; a new current transaction follows.
  void table(int schema, int id, const char *name, int kind = TAB_HEAP) {
    commit(trans_);
    table_test::TabDef d;
    d.name = name;
    d.schema_id = schema;
    d.owner = schema;
    d.table_id = id;
    d.table_type = kind;
    d.cols = {table_test::col("C1")};
    define_table(d);
    ids_.push_back(id);
    trans_ = begin();
  }
  // Any other object: its SYS_OBJECTS row only.
  void object(int schema, int id, const char *name, int type) {
    commit(trans_);
    TransCtl *b = begin();
    reg_obj_info(1, schema, schema, id, name, type, false);
    commit(b);
    trans_ = begin();
  }

  // The current transaction ends; a new one begins.
  void next_trans() {
    commit(trans_);
    trans_ = begin();
  }

  static bool holds(int db, int id) { return trans_get_owner(tab_obj_lock_id(db, id) | GLOCK_BIT) != nullptr; }

  TransCtl *trans_ = nullptr;
  std::vector<int> ids_;
};

// ---- by ids --------------------------------------------------------------------------

TEST_F(TabOpen, ByIdLoadsOnceThenServesTheCache) {
  table(kHr, 3001, "EMP");
  Table *t = open_table(1, 3001, LOCK_IS);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(loads(3001), 1);
  EXPECT_TRUE(on_open_list(t));
  EXPECT_EQ(t->field_num, 1);
  EXPECT_EQ(cache_get_obj(1, 3001), t);
  EXPECT_EQ(cache_get_obj(1, kHr, "EMP"), t);
  EXPECT_TRUE(using_table(1, 3001));
  EXPECT_EQ(open_table(1, 3001, LOCK_S), t);
  next_trans();
  EXPECT_FALSE(using_table(1, 3001)) << "the object lock ends with the transaction";
  EXPECT_EQ(open_table(1, 3001, LOCK_IS), t);
  EXPECT_EQ(open_cached_table(1, 3001, LOCK_IS), t);
  EXPECT_EQ(loads(3001), 1) << "cached: never loaded again";
}

TEST_F(TabOpen, ByIdOfNoTableReleasesTheLock) {
  object(kHr, 3002, "V1", OBJ_VIEW);
  EXPECT_EQ(open_table(1, 3002, LOCK_S), nullptr);
  EXPECT_FALSE(holds(1, 3002));
  EXPECT_EQ(open_table(1, 3999, LOCK_S), nullptr) << "no such object";
  EXPECT_FALSE(holds(1, 3999));
  EXPECT_EQ(opened_tables, nullptr) << "nothing loaded";
}

TEST_F(TabOpen, OpenCachedNeverLoads) {
  table(kHr, 3003, "EMP");
  EXPECT_EQ(open_cached_table(1, 3003, LOCK_S), nullptr);
  EXPECT_FALSE(holds(1, 3003));
  EXPECT_EQ(loads(3003), 0);
  Table *t = open_table(1, 3003, LOCK_S);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(open_cached_table(1, 3003, LOCK_S), t);
  // A miss after an earlier open of the same lock keeps that earlier hold.
  close_table(t, 1);
  EXPECT_EQ(open_cached_table(1, 3003, LOCK_S), nullptr);
  EXPECT_TRUE(holds(1, 3003));
}

TEST_F(TabOpen, StaleDefinitionRaises1280AndKeepsTheLock) {
  table(kHr, 3004, "EMP");
  Table *t = open_table(1, 3004, LOCK_IS);
  ASSERT_NE(t, nullptr);
  next_trans();
  t->stale = true;
  EXPECT_EQ(raised([] { open_table(1, 3004, LOCK_IS); }), 1280);
  EXPECT_TRUE(holds(1, 3004));
  EXPECT_EQ(raised([] { open_table(1, "EMP", LOCK_IS, -1); }), 1280);
  t->stale = false;
}

TEST_F(TabOpen, DroppedEntryMarksTheRecycleBin) {
  table(kHr, 3005, "BIN$1");
  set_obj_dropped(1, 3005, true);
  Table *t = open_table(1, 3005, LOCK_IS);
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(t->in_recyclebin);
  EXPECT_TRUE(t->dropped);
}

TEST_F(TabOpen, FailedLoadReleasesTheOpenLockWithTheStatement) {
  table(kHr, 3007, "GOOD");
  // An index-organised table whose key index is of a kind that cannot open
  // here (bitmap): the loader raises 245.
  table(kHr, 3006, "BAD", TAB_IOT);
  commit(trans_);
  add_row("SYS_INDEXES", {{"DB_ID", 1}, {"TABLE_ID", 3006}, {"INDEX_ID", 3906}, {"INDEX_TYPE", 3}, {"IS_PRIMARY", 1}});
  trans_ = begin();
  EXPECT_EQ(raised([] { open_table(1, 3006, LOCK_IS); }), 245);
  EXPECT_NE(trans_get_owner(db_open_lock_id(1)), nullptr) << "held until the statement fails";
  do_all_on_cmd_err();
  EXPECT_EQ(trans_get_owner(db_open_lock_id(1)), nullptr);
  EXPECT_TRUE(holds(1, 3006)) << "the object lock stays to the transaction's end";
  // A successful load leaves no hold of the open lock behind.
  ASSERT_NE(open_table(1, 3007, LOCK_IS), nullptr);
  EXPECT_EQ(trans_get_owner(db_open_lock_id(1)), nullptr);
}

// ---- by name -------------------------------------------------------------------------

TEST_F(TabOpen, ByNameInCurrentSchemaAndQualified) {
  table(kHr, 3010, "EMP");
  table(kSales, 3011, "EMP");
  Table *hr = open_table(1, "EMP", LOCK_IS, -1);
  ASSERT_NE(hr, nullptr);
  EXPECT_EQ(hr->obj_id, 3010);
  Table *sales = open_table(1, "SALES.EMP", LOCK_IS, -1);
  ASSERT_NE(sales, nullptr);
  EXPECT_EQ(sales->obj_id, 3011);
  EXPECT_EQ(open_table(1, "hr.emp", LOCK_IS, -1), hr) << "names fold";
  EXPECT_EQ(open_table(1, "NOSUCH", LOCK_IS, -1), nullptr);
  EXPECT_EQ(loads(3010) + loads(3011), 2);
}

TEST_F(TabOpen, NameErrors) {
  std::string long_name(392, 'N');
  std::string long_part = "HR." + std::string(128, 'P');
  std::string ok_part = "HR." + std::string(127, 'P');
  struct Case {
    std::string name;
    int err;
    const char *msg;  // a piece of the message
  } cases[] = {
      {"a.b.c", 279, "对象名a错误"},
      {"a.b.c.d", 279, "对象名a错误"},
      {"NOSCH.T", 280, "模式NOSCH不存在"},
      {long_name, 305, "392"},
      {long_part, 305, "128"},
      {"x." + std::string(128, 'Q') + ".y", 305, "128"},
      {ok_part, 0, ""},
  };
  for (const Case &c : cases) {
    curr_thd()->err_msg[0] = 0;
    EXPECT_EQ(raised([&] { open_table(1, c.name.c_str(), LOCK_S, -1); }), c.err) << c.name;
    EXPECT_NE(std::strstr(curr_thd()->err_msg, c.msg), nullptr) << c.name << ": " << curr_thd()->err_msg;
  }
}

TEST_F(TabOpen, SystemNamesInAnyCase) {
  for (bool caps : {true, false}) {
    g_cata_caps = caps;
    EXPECT_EQ(open_table(1, "sys_tables", LOCK_IS, -1), sys_tables[SYSTAB_TABLES]) << caps;
    EXPECT_EQ(open_table(1, "Sys_Tables", LOCK_IS, -1), sys_tables[SYSTAB_TABLES]) << caps;
    Table *dual = open_table(1, "dual", LOCK_IS, -1);
    ASSERT_NE(dual, nullptr) << caps;
    EXPECT_STREQ(dual->name, "DUAL");
    EXPECT_EQ(open_table(1, "sys_no_such_table", LOCK_IS, -1), nullptr);
  }
}

TEST_F(TabOpen, LockTimeOutRaises900WithTheNameAsWritten) {
  table(kHr, 3012, "EMP");
  TxnActor other;
  ASSERT_EQ(other.run([] { return glock(tab_obj_lock_id(1, 3012), LOCK_X, -1); }), LOCK_GRANTED_WAIT);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(raised([] { open_table(1, "hr.Emp", LOCK_S, 50); }), 900);
  EXPECT_NE(std::strstr(curr_thd()->err_msg, "hr.Emp"), nullptr) << curr_thd()->err_msg;
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(test_ms(3000)));
  other.free_all();
  EXPECT_NE(open_table(1, "hr.Emp", LOCK_S, 50), nullptr);
}

// ---- temporary tables -----------------------------------------------------------------

class TabOpenSession : public TabOpen {
 protected:
  void SetUp() override {
    TabOpen::SetUp();
    if (HasFatalFailure()) return;
    std::memset(static_cast<void *>(&dbc_), 0, sizeof dbc_);
    dbc_.db_id = 1;
    dbc_.schema_id = kHr;
    curr_thd()->conn = &dbc_;
  }
  void TearDown() override {
    while (dbc_.temp_tables != nullptr) close_table(static_cast<Table *>(lfirst(dbc_.temp_tables)), 0);
    TabOpen::TearDown();
  }
  Table *temp(int schema, int id, const char *name, int kind) {
    Table *t = new_table(1, schema, id, name, kind);
    add_temp_table(t);
    return t;
  }
  DBC dbc_;
};

TEST_F(TabOpenSession, TemporaryByIdsTakesNoLock) {
  Table *t = temp(kHr, 3020, "TMP", 1);
  auto holds_n = [] {
    int n = 0;
    TransCtl *c = curr_thd()->curr_trans;
    for (ThdLink *l = c->lock_list.next; l != nullptr && l != &c->lock_list; l = l->next) n++;
    return n;
  };
  int before = holds_n();
  EXPECT_EQ(open_table(1, 3020, LOCK_X), t);
  EXPECT_EQ(holds_n(), before);
}

TEST_F(TabOpenSession, GlobalInstanceBeforeTheCache) {
  table(kHr, 3021, "GT");
  Table *cached = open_table(1, 3021, LOCK_IS);
  ASSERT_NE(cached, nullptr);
  Table *inst = temp(kHr, 3021, "GT", 2);
  inst->on_commit_del = true;
  EXPECT_EQ(open_table(1, "GT", LOCK_IS, -1), inst);
  EXPECT_TRUE(holds(1, 3021)) << "by name the object lock is taken first";
}

TEST_F(TabOpenSession, LocalTemporaryHiddenByCatalogTableOfSameName) {
  table(kHr, 3022, "T");
  Table *local = temp(kHr, 3023, "T", 1);
  Table *t = open_table(1, "T", LOCK_IS, -1);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->obj_id, 3022);
  EXPECT_EQ(open_table(1, 3023, LOCK_IS), local);
  // A name only the session has.
  Table *only = temp(kSales, 3024, "ONLY", 1);
  EXPECT_EQ(open_table(1, "SALES.ONLY", LOCK_IS, -1), only);
  EXPECT_EQ(open_table(1, "ONLY", LOCK_IS, -1), nullptr) << "current schema HR";
}

TEST_F(TabOpenSession, GlobalInstanceWithoutDefinitionIsClosed) {
  Table *gone = temp(kHr, 3025, "GONE", 2);
  gone->on_commit_del = true;
  EXPECT_EQ(open_table(1, "GONE", LOCK_IS, -1), nullptr);
  EXPECT_EQ(dbc_.temp_tables, nullptr) << "closed and off the session's list";
  Table *comp = temp(kHr, 3026, "COMP", 2);
  comp->compile_tmp = true;
  EXPECT_EQ(open_table(1, "COMP", LOCK_IS, -1), comp);
}

// ---- nested transactions, concurrency, closing -------------------------------------------

TEST_F(TabOpen, UsingTableInNestedTransaction) {
  table(kHr, 3030, "EMP");
  table(kHr, 3031, "DEPT");
  next_trans();  // the nested transaction reads the committed catalog rows
  ASSERT_NE(open_table(1, 3030, LOCK_IS), nullptr);
  begin_autonomous_trans();
  EXPECT_TRUE(using_table(1, 3030)) << "the enclosing transaction opened it";
  EXPECT_FALSE(using_table(1, 3031));
  ASSERT_NE(open_table(1, 3031, LOCK_IS), nullptr);
  EXPECT_TRUE(using_table(1, 3031));
  tx_model->commit_trans(curr_thd()->curr_trans);
  pop_autonomous_trans();
  EXPECT_FALSE(using_table(1, 3031)) << "the nested transaction's lock went with it";
  EXPECT_TRUE(using_table(1, 3030));
}

// Both threads start together on each of a few uncached tables; a second
// load would leave a second record on the open-table list, and one thread
// would get a record the cache does not hold.
TEST_F(TabOpen, TwoThreadsLoadOneTableOnce) {
  for (int id = 3040; id < 3044; id++) table(kHr, id, ("EMP" + std::to_string(id)).c_str());
  TxnActor a, b;
  for (TxnActor *x : {&a, &b})
    x->run([] {
      Thd *thd = curr_thd();
      thd->db_id = 1;
      thd->schema_id = kHr;
      return 0;
    });
  for (int id = 3040; id < 3044; id++) {
    std::atomic<int> ready{0};
    auto job = [&ready, id] {
      ready++;
      while (ready.load() < 2) std::this_thread::yield();
      TransCtl *c = curr_thd()->curr_trans;
      c->iso_level = 1;
      tx_model->begin_command(true);
      Table *t = open_table(1, id, LOCK_IS);
      tx_model->commit_trans(c);
      return static_cast<int>(reinterpret_cast<intptr_t>(t) & 0x7fffffff);
    };
    auto fa = a.start(job);
    auto fb = b.start(job);
    int ta = fa.get(), tb = fb.get();
    Table *cached = static_cast<Table *>(cache_get_obj(1, id));
    ASSERT_NE(cached, nullptr) << id;
    EXPECT_EQ(ta, static_cast<int>(reinterpret_cast<intptr_t>(cached) & 0x7fffffff)) << id;
    EXPECT_EQ(tb, ta) << id;
    EXPECT_EQ(loads(id), 1) << id;
  }
}

TEST_F(TabOpen, CloseModes) {
  table(kHr, 3050, "EMP");
  Table *t = open_table(1, 3050, LOCK_IS);
  ASSERT_NE(t, nullptr);
  close_table(t, 2);
  EXPECT_EQ(cache_get_obj(1, 3050), nullptr);
  EXPECT_EQ(cache_get_obj(1, kHr, "EMP"), nullptr);
  EXPECT_FALSE(on_open_list(t));
  EXPECT_STREQ(t->name, "EMP") << "mode 2 keeps the record for the caller";
  Table *again = open_table(1, 3050, LOCK_IS);
  ASSERT_NE(again, nullptr);
  EXPECT_NE(again, t);
  EXPECT_EQ(loads(3050), 1) << "evicted: the next open reloads";
  close_table(nullptr, 0);
  close_table(again, 0);
  EXPECT_EQ(cache_get_obj(1, 3050), nullptr);
  EXPECT_EQ(opened_tables, nullptr);
  // t stays the caller's.
  destroy_mem_ctx(t->mem);
  mc_free(t);
}

TEST_F(TabOpen, CloseUnderALockFreeReaderDefersTheFree) {
  table(kHr, 3060, "EMP");
  Table *t = open_table(1, 3060, LOCK_NONE);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(table_pins(t), 1);
  EXPECT_EQ(open_table(1, "EMP", LOCK_NONE, -1), t);
  EXPECT_EQ(table_pins(t), 2);
  close_table(t, 0);  // DDL elsewhere made the definition obsolete
  EXPECT_EQ(cache_get_obj(1, 3060), nullptr) << "evicted at once";
  EXPECT_EQ(t->obj_id, 3060) << "still readable by the running statement";
  EXPECT_STREQ(t->name, "EMP");
  Table *fresh = open_table(1, 3060, LOCK_IS);
  ASSERT_NE(fresh, nullptr);
  EXPECT_NE(fresh, t);
  EXPECT_EQ(table_pins(fresh), 0) << "a locked open pins nothing";
  EXPECT_EQ(table_pins(t), 2);
  // The end of the command lets the pins go and frees the closed record.
  do_all_on_cmd_ok(curr_thd()->curr_trans);
  EXPECT_EQ(table_pins(fresh), 0);
}

}  // namespace tab_open_test
