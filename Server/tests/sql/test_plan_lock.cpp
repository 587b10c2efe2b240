// Object locks and in-use references of stored plans: the lock modes of the
// lock list, the staleness test against the catalog cache, and the in-use
// references of operator trees and session temporary tables.
#include <mutex>
#include <string>
#include <vector>

#include "../catalog/test_table_fixture.h"
#include "session_fixture.h"
#include "catalog/cata_objs.h"
#include "catalog/tab_temp.h"
#include "catalog/table.h"
#include "executor/subqry.h"
#include "executor/limitscan.h"
#include "executor/seqscan.h"
#include "frame/process.h"
#include "sql/analyze_select.h"
#include "sql/plan_entry.h"
#include "sql/plan_lock.h"
#include "sql/plan_iface.h"
#include "txn/glock.h"
#include "txn/lock.h"
#include "types/registry.h"
#include "zp_raised.h"

namespace plan_lock_test {

using table_test::col;

constexpr int kT1 = 1101, kT2 = 1102, kT3 = 1103;

class PlanLocks : public analyze_test::SessionTables {
 protected:
  int64_t saved_clock_ = 0;

  void SetUp() override {
    TableEnv::SetUp();
    if (HasFatalFailure()) return;
    static std::once_flag aggrs;
    std::call_once(aggrs, [] { init_buildin_aggrs(); });
    saved_clock_ = sys_time_us;
    sys_time_us = 1000;  // the catalog cache stamps what it loads with it
    open_session();
    define(kT1, "T1", {col("A"), col("B")});
    define(kT2, "T2", {col("A"), col("B")});
    define(kT3, "T3", {col("A")});
    trans_ = begin();
  }
  void TearDown() override {
    dbc.temp_tables = nullptr;
    sys_time_us = saved_clock_;
    close_session();
  }

  // A stored plan of text as PREPARE makes it: analysed for a plan kept
  // beyond the statement (its objects recorded), with the read-only flag of
  // a SELECT without FOR UPDATE, prepared at `prepared`. It is used in the
  // next transaction, which holds none of the locks the analysis took.
  DMLNode *stored(const std::string &text, int64_t prepared = 2000) {
    List *l = parse_request(&dbc, text.c_str());
    Query *q = analyse_dml_stmt(static_cast<Node *>(lfirst(l)), PREP_PLANNED, nullptr);
    DMLNode *p = plan(curr_mem(), q);
    p->upd_lock = q->read_only ? 1 : 0;
    p->lock_wait = q->lock_wait;
    p->change_stamp = prepared;
    next_trans();
    return p;
  }
  static void depend_on(DMLNode *p, int obj_id) {
    auto *it = static_cast<::PlanLock *>(mc_alloc0(p->plan_mem, sizeof(::PlanLock)));
    it->obj_id = obj_id;
    it->db_id = 1;
    it->write = false;
    p->lock_list = mc_lappend(p->plan_mem, p->lock_list, it);
  }
  // The current transaction's hold of an object lock: its mode (0 none)
  // and its in-use count.
  static LockT mode_of(int obj_id) {
    LockOwner *o = trans_get_owner(obj_lock_id(obj_id, 1) | GLOCK_BIT);
    return o != nullptr ? o->mode : LOCK_NONE;
  }
  static int refs_of(int obj_id) {
    LockOwner *o = trans_get_owner(obj_lock_id(obj_id, 1) | GLOCK_BIT);
    return o != nullptr ? o->ref : -1;
  }
  void next_trans() {
    commit(trans_);
    trans_ = begin();
  }
};

using PlanLockItem = ::PlanLock;

TEST_F(PlanLocks, ObjectLockIdCarriesBit61AndTheDatabase) {
  EXPECT_EQ(obj_lock_id(1101, 1), 0x200000010000044Dull);
  EXPECT_EQ(obj_lock_id(0, 3), 0x2000000300000000ull) << "object 0 stands for the database";
  EXPECT_EQ(obj_lock_id(-2, 1), 0xFFFFFFFFFFFFFFFEull | 0x2000000100000000ull) << "the object id is sign-extended";
}

TEST_F(PlanLocks, StoredPlansLockTheirObjectsByAccess) {
  DMLNode *sel = stored("SELECT T1.A FROM T1, T2 WHERE T1.B = T2.B");
  ASSERT_EQ(length(sel->lock_list), 2);
  depend_on(sel, kT3);
  lock_dml_objs(sel);
  EXPECT_EQ(mode_of(kT1), LOCK_IS) << "a read-only SELECT reads its tables under IS";
  EXPECT_EQ(mode_of(kT2), LOCK_IS);
  EXPECT_EQ(mode_of(kT3), LOCK_S) << "an object the statement only depends on";

  next_trans();
  DMLNode *upd = stored("SELECT A FROM T1 FOR UPDATE");
  EXPECT_EQ(upd->upd_lock, 0);
  lock_dml_objs(upd);
  EXPECT_EQ(mode_of(kT1), LOCK_IX) << "FOR UPDATE";

  // Any plan other than a read-only SELECT (a stored UPDATE, say) takes IX.
  next_trans();
  DMLNode *writer = stored("SELECT A FROM T2");
  writer->tag = static_cast<NodeTag>(TAG_UPDATE_NODE);
  lock_dml_objs(writer);
  EXPECT_EQ(mode_of(kT2), LOCK_IX);
  writer->tag = static_cast<NodeTag>(TAG_SELECT_NODE);
}

TEST_F(PlanLocks, LockWaitIsPassedOnAndATimeoutRaises874) {
  DMLNode *p = stored("SELECT A FROM T1 WAIT 30");
  EXPECT_EQ(p->lock_wait, 30);
  TransCtl *mine = trans_;
  TransCtl *other = begin();
  ASSERT_NE(glock(obj_lock_id(kT1, 1), LOCK_X, -1), LOCK_NOT_GRANTED);
  bind_trans(mine);
  int level = 0;
  EXPECT_EQ(zp_test::raised([&] { lock_dml_objs(p); }, &level), ERR_TRANS_WAIT);
  EXPECT_EQ(level, ZP_ERROR);
  EXPECT_EQ(mode_of(kT1), LOCK_NONE);
  commit(other);
  bind_trans(mine);
  lock_dml_objs(p);
  EXPECT_EQ(mode_of(kT1), LOCK_IS) << "granted once the other transaction ended";
}

TEST_F(PlanLocks, PlanIsStaleWhenAnObjectChangedAtOrAfterItsPreparation) {
  DMLNode *p = stored("SELECT A FROM T1", 2000);  // T1 entered the cache at 1000
  EXPECT_FALSE(check_objs_cache_change(p));
  p->change_stamp = 1000;
  EXPECT_TRUE(check_objs_cache_change(p)) << "a change at the preparation time itself counts";
  p->change_stamp = 2000;

  // DROP: the table leaves the cache; CREATE makes it again, later.
  ZPDBObj *o = cache_get_obj(1, kT1);
  ASSERT_NE(o, nullptr);
  close_table(static_cast<Table *>(o), 1);
  EXPECT_TRUE(check_objs_cache_change(p)) << "a missing object";
  sys_time_us = 3000;
  ASSERT_NE(open_table(1, kT1, LOCK_IS), nullptr);
  EXPECT_TRUE(check_objs_cache_change(p)) << "the object is newer than the plan";
  p->change_stamp = 4000;
  EXPECT_FALSE(check_objs_cache_change(p)) << "prepared again after the change";
  cache_set_obj_dropped(1, kT1, true);
  EXPECT_TRUE(check_objs_cache_change(p)) << "an object marked dropped";
  cache_set_obj_dropped(1, kT1, false);

  // A plan that reads only DUAL is never stale.
  DMLNode *dual = stored("SELECT 1 FROM DUAL", 0);
  if (length(dual->lock_list) == 0) {
    depend_on(dual, 101);
  }
  for (List *c = dual->lock_list; c != nullptr; c = c->next)
    EXPECT_EQ(static_cast<PlanLockItem *>(lfirst(c))->obj_id, 101);
  EXPECT_FALSE(check_objs_cache_change(dual));
}

TEST_F(PlanLocks, TemporaryTablesAreJudgedByTheSessionsOwnRecord) {
  DMLNode *p = stored("SELECT A FROM T3", 2000);
  ASSERT_EQ(length(p->lock_list), 1);
  // The session's temporary table with T3's ids is read first: older than
  // the plan it is unchanged even when the cache's T3 is newer.
  sys_time_us = 5000;
  close_table(static_cast<Table *>(cache_get_obj(1, kT3)), 1);
  ASSERT_NE(open_table(1, kT3, LOCK_IS), nullptr);
  ASSERT_TRUE(check_objs_cache_change(p));
  Table tmp{};
  tmp.db_id = 1;
  tmp.obj_id = kT3;
  tmp.temp_type = 1;
  tmp.stamp = 1500;
  ASSERT_TRUE(add_temp_table(&tmp));
  EXPECT_FALSE(check_objs_cache_change(p));
  tmp.temp_type = 2;
  EXPECT_TRUE(check_objs_cache_change(p)) << "a global temporary table is judged by the catalog cache";
  tmp.temp_type = 1;
  tmp.stamp = 2000;
  EXPECT_TRUE(check_objs_cache_change(p));
  ASSERT_TRUE(remove_temp_table(&tmp));
}

TEST_F(PlanLocks, InUseReferencesReachTablesBelowEveryOperator) {
  const char *queries[] = {
      "SELECT T1.A FROM T1, T2 WHERE T1.B = T2.B",
      "SELECT T1.A FROM T1, T2 WHERE T1.B < T2.B",
      "SELECT A FROM T1 ORDER BY A",
      "SELECT DISTINCT A FROM T1",
      "SELECT A, COUNT(*) FROM T1 GROUP BY A",
      "SELECT MAX(A) FROM T1",
      "SELECT A FROM T1 LIMIT 2",
      "SELECT X.A FROM (SELECT A FROM T1 ORDER BY A LIMIT 3) X, T2 WHERE X.A = T2.A",
      "SELECT A FROM T1 UNION SELECT A FROM T2",
      "SELECT A FROM T1 WHERE A NOT IN (SELECT A FROM T2)",
      "SELECT A FROM T1 WHERE NOT EXISTS (SELECT * FROM T2 WHERE T2.B = T1.B)",
      "SELECT A, ROW_NUMBER() OVER (ORDER BY B) FROM T1",
  };
  int planned = 0;
  for (const char *sql : queries) {
    DMLNode *p = nullptr;
    const int err = zp_test::raised([&] { p = stored(sql); });
    if (err == ERR_NO_SUPPORT) continue;  // an operator not planned yet
    ASSERT_EQ(err, 0) << sql;
    planned++;
    lock_dml_objs(p);
    const bool join = length(p->lock_list) == 2;
    const int t1 = refs_of(kT1), t2 = refs_of(kT2);
    ASSERT_GE(t1, 0) << sql;
    oper_lock_ref(p, true);
    EXPECT_EQ(refs_of(kT1), t1 + 1) << sql;
    if (join) {
      EXPECT_EQ(refs_of(kT2), t2 + 1) << sql;
    }
    oper_lock_ref(p, true);
    oper_lock_ref(p, false);
    oper_lock_ref(p, false);
    EXPECT_EQ(refs_of(kT1), t1) << sql;
    EXPECT_EQ(refs_of(kT2), t2) << sql;
    EXPECT_EQ(mode_of(kT1), LOCK_IS) << sql << ": the statement's own lock is kept";
  }

  EXPECT_GE(planned, 2) << "the hash and the nested-loop join at least";

  // Single-input operators over a table scan, put together by hand: a
  // FROM sub-query over a LIMIT over the scan.
  DMLNode *p = stored("SELECT A FROM T1");
  ASSERT_TRUE(p->root->is_tab_scan());
  lock_dml_objs(p);
  auto *limit = new (mc_alloc0(curr_mem(), sizeof(LimitScan))) LimitScan(p->root, 0, 5, 9, 1);
  auto *sub = new (mc_alloc0(curr_mem(), sizeof(SubQry))) SubQry(curr_mem(), limit, 5, true, 10, 1);
  const int before = refs_of(kT1);
  ASSERT_EQ(before, 0);
  oper_lock_ref(sub, true);
  EXPECT_EQ(refs_of(kT1), before + 1);
  oper_lock_ref(sub, false);
  EXPECT_EQ(refs_of(kT1), before);

  // A select with no operator tree takes nothing.
  Scan *root = p->root;
  p->root = nullptr;
  oper_lock_ref(p, true);
  EXPECT_EQ(refs_of(kT1), before);
  p->root = root;
}

// The writing roots reference their target table besides the tables their
// operators read: an INSERT ... SELECT both, an UPDATE or a DELETE its
// target through the root and through its scan, a multi-table INSERT every
// INTO clause's table and its source query's tables.
TEST_F(PlanLocks, WritingRootsReferenceTheirTargets) {
  struct {
    const char *sql;
    int t1, t2, t3;
  } cases[] = {
      {"INSERT INTO T1 VALUES (1, 2)", 1, 0, 0},
      {"INSERT INTO T1 SELECT A, B FROM T2", 1, 1, 0},
      {"UPDATE T1 SET A = 1", 2, 0, 0},
      {"DELETE FROM T2 WHERE A = 1", 0, 2, 0},
      {"INSERT ALL WHEN A > 1 THEN INTO T1 VALUES (A, B) INTO T3 VALUES (A) ELSE INTO T1 VALUES (B, A) "
       "SELECT A, B FROM T2",
       2, 1, 1},
      {"INSERT ALL INTO T3 VALUES (A) SELECT T1.A FROM T1, T2 WHERE T1.B = T2.B", 1, 1, 1},
  };
  for (const auto &c : cases) {
    DMLNode *p = nullptr;
    ASSERT_EQ(zp_test::raised([&] { p = stored(c.sql); }), 0) << c.sql;
    lock_dml_objs(p);
    const int t1 = refs_of(kT1), t2 = refs_of(kT2), t3 = refs_of(kT3);
    oper_lock_ref(p, true);
    EXPECT_EQ(refs_of(kT1), t1 + c.t1) << c.sql;
    EXPECT_EQ(refs_of(kT2), t2 + c.t2) << c.sql;
    EXPECT_EQ(refs_of(kT3), t3 + c.t3) << c.sql;
    oper_lock_ref(p, false);
    EXPECT_EQ(refs_of(kT1), t1) << c.sql;
    EXPECT_EQ(refs_of(kT2), t2) << c.sql;
    EXPECT_EQ(refs_of(kT3), t3) << c.sql;
  }
}

TEST_F(PlanLocks, ReferencesWithoutAHoldTakeIXAndLeaveWithTheTransaction) {
  DMLNode *p = stored("SELECT A FROM T2");
  ASSERT_EQ(mode_of(kT2), LOCK_NONE);
  oper_lock_ref(p, true);
  EXPECT_EQ(mode_of(kT2), LOCK_IX) << "the first reference takes the lock";
  oper_lock_ref(p, false);
  EXPECT_EQ(mode_of(kT2), LOCK_IX) << "the active transaction keeps it to its end";
  next_trans();
  EXPECT_EQ(mode_of(kT2), LOCK_NONE);
}

TEST_F(PlanLocks, SessionTemporaryTablesCountTheirReferences) {
  Table tmp{};
  tmp.db_id = 1;
  tmp.obj_id = 0x7000;
  tmp.temp_type = 1;
  ASSERT_TRUE(add_temp_table(&tmp));
  EXPECT_EQ(oper_temp_table_ref(1, 0x7000, true), &tmp);
  EXPECT_EQ(tmp.ref_count, 1);
  EXPECT_EQ(oper_temp_table_ref(1, 0x7001, true), nullptr) << "not the session's";
  EXPECT_EQ(oper_temp_table_ref(2, 0x7000, true), nullptr);

  // A scan that keeps no table handle (a temporary table's) counts on the
  // session's table of its ids.
  auto *scan = new (mc_alloc0(curr_mem(), sizeof(SeqScan)))
      SeqScan(curr_mem(), 1, 0x7000, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, false, 1, 1);
  ASSERT_EQ(scan->table, nullptr);
  oper_lock_ref(scan, true);
  EXPECT_EQ(tmp.ref_count, 2);
  oper_lock_ref(scan, false);
  oper_temp_table_ref(1, 0x7000, false);
  EXPECT_EQ(tmp.ref_count, 0);
  scan->table_id = 0;
  oper_lock_ref(scan, true);
  EXPECT_EQ(tmp.ref_count, 0) << "table id 0: nothing";
  ASSERT_TRUE(remove_temp_table(&tmp));
}

}  // namespace plan_lock_test
