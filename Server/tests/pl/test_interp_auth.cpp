// The privilege list of a compiled unit as every call checks it
// (pl_unit_auth_ok), on a real catalog: a pass is kept for its user until
// grants change, so a REVOKE takes effect for the next call once committed
// (and at once inside the revoking transaction), a GRANT, a rolled-back
// REVOKE and a role membership likewise, and a kept pass answers for no
// other user.
#include <gtest/gtest.h>

#include "../catalog/test_cscan_fixture.h"
#include "catalog/analysis_iface.h"
#include "catalog/auth_iface.h"
#include "catalog/cata_reg.h"
#include "catalog/dbreg.h"
#include "catalog/schema.h"
#include "parser/nodes.h"
#include "pl/interp_run.h"
#include "pl/pl_unit.h"
#include "security/auths.h"
#include "security/users.h"

namespace interp_auth_test {

constexpr int kDb = 2;
constexpr int kTable = 5, kSel = 0, kT = 7001;

class UnitAuth : public cscan_test::CataEnv {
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
    u2_ = user("U2");
    o1_ = user("O1");
    next_trans();
    // A unit whose body reads O1's table T.
    leaf_.kind = kSel;
    leaf_.leaf.obj_id = kT;
    leaf_.leaf.schema_id = o1_;
    leaf_.leaf.owner_id = o1_;
    leaf_.leaf.obj_type = kTable;
    cell_ = lappend(nullptr, &leaf_);
    unit_.db_id = kDb;
    unit_.depends = cell_;
  }
  void TearDown() override {
    freeList(cell_);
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
  void next_trans() {
    commit(b_);
    b_ = begin();
  }

  TransCtl *b_ = nullptr;
  int u1_ = 0, u2_ = 0, o1_ = 0;
  AuthChk leaf_{};
  List *cell_ = nullptr;
  Procedure unit_{};
};

TEST_F(UnitAuth, GrantsAndRevokesTakeEffectForTheNextCall) {
  EXPECT_FALSE(pl_unit_auth_ok(&unit_, u1_));
  EXPECT_EQ(unit_.auth_memo, 0u) << "a failure is never kept";
  EXPECT_TRUE(pl_unit_auth_ok(&unit_, o1_)) << "the owner";

  sys_grant(kDb, o1_, o1_, "U1", kT, kTable, AUTH_SELECT, false);
  EXPECT_TRUE(pl_unit_auth_ok(&unit_, u1_)) << "the granting transaction sees its grant";
  next_trans();
  for (int i = 0; i < 3; i++) EXPECT_TRUE(pl_unit_auth_ok(&unit_, u1_));
  EXPECT_NE(unit_.auth_memo, 0u) << "the pass is kept";
  EXPECT_FALSE(pl_unit_auth_ok(&unit_, u2_)) << "U1's pass answers for U1 only";
  EXPECT_TRUE(pl_unit_auth_ok(&unit_, u1_));

  sys_revoke(kDb, o1_, "U1", kT, o1_, o1_, kTable, AUTH_SELECT, false);
  EXPECT_FALSE(pl_unit_auth_ok(&unit_, u1_)) << "the revoking transaction sees its revoke";
  next_trans();
  EXPECT_FALSE(pl_unit_auth_ok(&unit_, u1_)) << "the committed revoke holds for the next call";
  EXPECT_FALSE(pl_unit_auth_ok(&unit_, u1_));

  // A revoke rolled back leaves the right.
  sys_grant(kDb, o1_, o1_, "U1", kT, kTable, AUTH_SELECT, false);
  next_trans();
  EXPECT_TRUE(pl_unit_auth_ok(&unit_, u1_));
  sys_revoke(kDb, o1_, "U1", kT, o1_, o1_, kTable, AUTH_SELECT, false);
  EXPECT_FALSE(pl_unit_auth_ok(&unit_, u1_));
  rollback(b_);
  b_ = begin();
  EXPECT_TRUE(pl_unit_auth_ok(&unit_, u1_));

  sys_revoke(kDb, o1_, "U1", kT, o1_, o1_, kTable, AUTH_SELECT, false);
  next_trans();
  EXPECT_FALSE(pl_unit_auth_ok(&unit_, u1_));

  // A right that comes through a role goes when the membership goes.
  List *u1 = lappend(nullptr, const_cast<char *>("U1"));
  sys_cre_role(kDb, "R1", nullptr);
  sys_grant(kDb, o1_, o1_, "R1", kT, kTable, AUTH_SELECT, false);
  sys_add_user_to_role(kDb, "R1", u1);
  next_trans();
  EXPECT_TRUE(pl_unit_auth_ok(&unit_, u1_));
  EXPECT_TRUE(pl_unit_auth_ok(&unit_, u1_));
  sys_drop_user_from_role(kDb, "R1", u1);
  next_trans();
  EXPECT_FALSE(pl_unit_auth_ok(&unit_, u1_));
  freeList(u1);
}

}  // namespace interp_auth_test
