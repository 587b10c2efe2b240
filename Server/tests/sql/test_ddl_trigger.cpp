// The creator's rights on what a trigger body uses (check_trig_auth): the
// AND and OR nodes of an access-check tree over leaves that pass and fail
// for a real user of a real catalog, and what each answer leaves recorded
// in the thread (927 naming the failed object, or nothing). And trigger
// DDL that fails at its last step or at its commit: the catalog and the
// cached table's triggers stay as they were.
#include <gtest/gtest.h>

#include <string>

#include "../catalog/test_cscan_fixture.h"
#include "catalog/analysis_iface.h"
#include "catalog/auth_iface.h"
#include "catalog/cata_objs.h"
#include "catalog/cata_reg.h"
#include "catalog/dbreg.h"
#include "catalog/schema.h"
#include "catalog/trig_cata.h"
#include "catalog/trigger.h"
#include "ddl_fixture.h"
#include "frame/thd.h"
#include "parser/nodes.h"
#include "security/auths.h"
#include "security/users.h"
#include "sql/ddl_drop.h"
#include "sql/ddl_trigger.h"
#include "storage/datafile.h"
#include "txn/transctl.h"
#include "zp_raised.h"

namespace ddl_trigger_test {

constexpr int kDb = 2;
constexpr int kSel = 0, kIns = 1;
constexpr int kTable = 5;
constexpr int kShown = 7001, kHidden = 7002, kGone = 7999;

// Database 2 with a creator U1 and an owner O1 of two tables: U1 holds
// SELECT on SHOWN and nothing on HIDDEN; object 7999 has no catalog row.
class TrigAuth : public cscan_test::CataEnv {
 protected:
  void SetUp() override {
    CataEnv::SetUp();
    if (HasFatalFailure()) return;
    cache_remove_all_auths(kDb);
    b_ = begin();
    char cs[] = "UTF8.UTF8_GENERAL_CI";
    reg_database(kDb, "DB2", -1, cs, "DEFAULT", "", -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, false, true, true, 0,
                 0);
    init_sys_auths(kDb, "ADM2");
    u1_ = user("U1");
    o1_ = user("O1");
    reg_obj_info(kDb, o1_, o1_, kShown, "SHOWN", kTable, false);
    reg_obj_info(kDb, o1_, o1_, kHidden, "HIDDEN", kTable, false);
    sys_grant(kDb, o1_, o1_, "U1", kShown, kTable, AUTH_SELECT, false);
    commit(b_);
    b_ = begin();
    mem_ = &create_bin_mem(curr_mem(), 4096, true, 0)->head;
  }
  void TearDown() override {
    destroy_mem_ctx(mem_);
    clear();
    if (b_ != nullptr) commit(b_);
    cache_remove_all_auths(kDb);
    CataEnv::TearDown();
  }
  int user(const char *name) {
    int id = sys_create_user(kDb, name, nullptr, "Pass-Word-1", 0, true, nullptr, false, 0, 0, false, false, nullptr,
                             nullptr, 0, 0);
    create_schema(kDb, id, name, id, false);
    return id;
  }
  AuthChk *leaf(int obj, int action = kSel) {
    auto *a = static_cast<AuthChk *>(mc_alloc0(mem_, sizeof(AuthChk)));
    a->kind = action;
    a->leaf.obj_id = obj;
    a->leaf.schema_id = o1_;
    a->leaf.owner_id = o1_;
    a->leaf.obj_type = kTable;
    return a;
  }
  AuthChk *node(int kind, AuthChk *l, AuthChk *r) {
    auto *a = static_cast<AuthChk *>(mc_alloc0(mem_, sizeof(AuthChk)));
    a->kind = kind;
    a->node.left = l;
    a->node.right = r;
    return a;
  }
  static void clear() {
    Thd *t = curr_thd();
    t->err_level = t->err_no = t->err_code = 0;
    t->err_msg[0] = 0;
  }

  TransCtl *b_ = nullptr;
  MemCtx *mem_ = nullptr;
  int u1_ = 0, o1_ = 0;
};

TEST_F(TrigAuth, TreesOfPassingAndFailingLeaves) {
  AuthChk *pass = leaf(kShown), *fail = leaf(kHidden);
  const char *hidden = "O1.HIDDEN";
  struct {
    const char *name;
    AuthChk *tree;
    int user;
    bool ok;
    const char *named;  // the object of the 927 left in the thread; null: nothing recorded
  } cases[] = {
      {"empty tree", nullptr, u1_, true, nullptr},
      {"granted leaf", pass, u1_, true, nullptr},
      {"leaf without the right", fail, u1_, false, hidden},
      {"the owner passes its own object", fail, o1_, true, nullptr},
      {"INSERT is not SELECT", leaf(kShown, kIns), u1_, false, "O1.SHOWN"},
      {"AND(pass, fail)", node(AUTH_BOTH, pass, fail), u1_, false, hidden},
      {"AND(fail, pass) stops at the failure", node(AUTH_BOTH, fail, pass), u1_, false, hidden},
      {"AND(pass, pass)", node(AUTH_BOTH, pass, pass), u1_, true, nullptr},
      {"OR(fail, pass) clears the failure", node(AUTH_EITHER, fail, pass), u1_, true, nullptr},
      {"OR(pass, fail)", node(AUTH_EITHER, pass, fail), u1_, true, nullptr},
      {"OR(fail, fail)", node(AUTH_EITHER, fail, fail), u1_, false, hidden},
      {"AND(pass, OR(fail, pass))", node(AUTH_BOTH, pass, node(AUTH_EITHER, fail, pass)), u1_, true, nullptr},
      {"an object without catalog row fails unnamed", leaf(kGone), u1_, false, nullptr},
  };
  for (const auto &c : cases) {
    clear();
    Thd *t = curr_thd();
    EXPECT_EQ(check_trig_auth(c.user, kDb, c.tree), c.ok) << c.name;
    if (c.named != nullptr) {
      EXPECT_EQ(t->err_level, ZP_ERROR) << c.name;
      EXPECT_EQ(t->err_no, 927) << c.name;
      EXPECT_NE(std::string(t->err_msg).find(c.named), std::string::npos) << c.name << ": " << t->err_msg;
    } else {
      EXPECT_EQ(t->err_level, 0) << c.name << ": " << t->err_msg;
    }
  }
}

TEST_F(TrigAuth, AnEarlierErrorIsClearedFirst) {
  Thd *t = curr_thd();
  for (AuthChk *tree : {leaf(kShown), node(AUTH_BOTH, leaf(kShown), leaf(kShown))}) {
    set_error(ZP_ERROR, ERR_NO_AUTH);
    EXPECT_TRUE(check_trig_auth(u1_, kDb, tree));
    EXPECT_EQ(t->err_level, 0) << t->err_msg;
    EXPECT_EQ(t->err_no, 0);
  }
  // A notice (level 1) is not an error and stays.
  set_error(ZP_NOTICE, ERR_NO_AUTH);
  EXPECT_TRUE(check_trig_auth(u1_, kDb, leaf(kShown)));
  EXPECT_EQ(t->err_level, ZP_NOTICE);
}

// Trigger DDL on a cached table whose bodies compile to a stand-in (no
// interpreter here).
class TrigDdlFail : public ddl_fixture::DdlTables {
 protected:
  void SetUp() override {
    DdlTables::SetUp();
    if (HasFatalFailure()) return;
    saved_calls_ = trig_calls;
    trig_calls.compile = [](Trigger *tr, Table *) { tr->body = reinterpret_cast<Procedure *>(tr); };
    trig_calls.free_body = [](Procedure *) {};
    trig_calls.check_cond = nullptr;
    saved_point_ = crash_point_hook;
    ddl("CREATE TABLE TF_T (A INTEGER)");
    table_ = table_id("TF_T");
  }
  void TearDown() override {
    crash_point_hook = saved_point_;
    trig_calls = saved_calls_;
    DdlTables::TearDown();
  }
  // The statement through its handler; the error number.
  int run(const std::string &sql) {
    return zp_test::raised([&] {
      Node *n = static_cast<Node *>(lfirst(parse_request(&dbc, sql.c_str())));
      if (n->tag == T_CreateTrigStmt)
        ddl_cre_trig(reinterpret_cast<CreateTrigStmt *>(n));
      else if (n->tag == T_DropStmt)
        ddl_drop_obj(reinterpret_cast<DropStmt *>(n));
      else
        ddl_enable(reinterpret_cast<EnableStmt *>(n));
    });
  }
  // "NAME:ENABLE" of each trigger of the table in the catalog, and the same
  // of the cached table's list.
  std::string catalog_state() {
    std::string out;
    TransCtl *b = begin();
    Table *t = open("TF_T");
    for (const char *name : {"TF_A", "TF_B"}) {
      ObjInfo o = get_trig_obj_info(1, curr_thd()->schema_id, name);
      if (o.obj_type != OBJ_TRIGGER) continue;
      Trigger *tr = load_trigger(1, o.obj_id, t);
      out += std::string(name) + ":" + (tr != nullptr && tr->enabled ? "1" : "0") + " ";
      free_trigger(tr);
    }
    commit(b);
    return out;
  }
  std::string cached_state() {
    std::string out;
    auto *t = reinterpret_cast<Table *>(cache_get_obj(1, table_));
    if (t == nullptr) return "not cached";
    foreach_cell(c, t->triggers) {
      auto *tr = static_cast<Trigger *>(lfirst(c));
      out += std::string(tr->name) + ":" + (tr->enabled ? "1" : "0") + " ";
    }
    return out;
  }

  TrigCalls saved_calls_{};
  void (*saved_point_)(int) = nullptr;
  int table_ = 0;
};

// How the statement fails: at its last step inside the statement, or when
// its transaction commits.
enum FailAt { kLastStep, kCommit };
FailAt g_fail_at = kLastStep;
bool g_fail = false;

void fail_the_commit(void *, bool) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
void fail_at_catalog_point(int kind) {
  if (kind != CP_DDL_CATALOG || !g_fail) return;
  if (g_fail_at == kLastStep) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  on_trans_precommit(fail_the_commit, nullptr);
}

TEST_F(TrigDdlFail, AFailedStatementLeavesCatalogAndCachedTableAsTheyWere) {
  ASSERT_EQ(run("CREATE TRIGGER TF_A AFTER INSERT ON TF_T BEGIN NULL; END;"), 0) << curr_thd()->err_msg;
  const std::string before = "TF_A:1 ";
  ASSERT_EQ(catalog_state(), before);
  ASSERT_EQ(cached_state(), before);
  struct Case {
    const char *what, *sql;
  } cases[] = {
      {"a new trigger", "CREATE TRIGGER TF_B AFTER DELETE ON TF_T BEGIN NULL; END;"},
      {"a replaced trigger", "CREATE OR REPLACE TRIGGER TF_A AFTER DELETE ON TF_T BEGIN NULL; END;"},
      {"a dropped trigger", "DROP TRIGGER TF_A"},
      {"a disabled trigger", "ALTER TRIGGER TF_A DISABLE"},
  };
  crash_point_hook = fail_at_catalog_point;
  for (FailAt at : {kLastStep, kCommit})
    for (const Case &c : cases) {
      const std::string when =
          std::string(c.what) + (at == kLastStep ? ", failed at its last step" : ", failed at the commit");
      g_fail_at = at;
      g_fail = true;
      EXPECT_EQ(run(c.sql), ERR_NO_SUPPORT) << when;
      g_fail = false;
      EXPECT_EQ(catalog_state(), before) << when;
      EXPECT_EQ(cached_state(), before) << when;
    }
  // The same statements without a failure change both.
  EXPECT_EQ(run("ALTER TRIGGER TF_A DISABLE"), 0) << curr_thd()->err_msg;
  EXPECT_EQ(cached_state(), "TF_A:0 ");
  EXPECT_EQ(run("DROP TRIGGER TF_A"), 0) << curr_thd()->err_msg;
  EXPECT_EQ(catalog_state(), "");
  EXPECT_EQ(cached_state(), "");
}

}  // namespace ddl_trigger_test
