// The creator's rights on what a trigger body uses (check_trig_auth): the
// AND and OR nodes of an access-check tree over leaves that pass and fail
// for a real user of a real catalog, and what each answer leaves recorded
// in the thread (927 naming the failed object, or nothing).
#include <gtest/gtest.h>

#include <string>

#include "../catalog/test_cscan_fixture.h"
#include "catalog/analysis_iface.h"
#include "catalog/auth_iface.h"
#include "catalog/cata_reg.h"
#include "catalog/dbreg.h"
#include "catalog/schema.h"
#include "frame/thd.h"
#include "security/auths.h"
#include "security/users.h"
#include "sql/ddl_trigger.h"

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

}  // namespace ddl_trigger_test
