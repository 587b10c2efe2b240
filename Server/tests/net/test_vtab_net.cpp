// The session layer's views in the virtual-table dispatch: only the system
// and members of DB_ADMIN or DB_AUDIT_ADMIN read the threads and their
// statements, the tracked client addresses and the trust rules (and their
// cluster-wide twins); others get 168, while the other views stay open to
// them, the sessions with the rows of their own sessions.
#include <gtest/gtest.h>

#include "../catalog/test_cscan_fixture.h"
#include "catalog/auth_iface.h"
#include "catalog/dbreg.h"
#include "executor/vtab_rows.h"
#include "frame/error.h"
#include "frame/thd.h"
#include "net/session.h"
#include "net/vtab_net.h"
#include "security/auths.h"
#include "security/users.h"

namespace vtab_net_test {

class VtabNet : public cscan_test::CataEnv {
 protected:
  static constexpr int kDb = 2;
  void SetUp() override {
    CataEnv::SetUp();
    if (HasFatalFailure()) return;
    cache_remove_all_auths(kDb);
    b_ = begin();
    char cs[] = "UTF8.UTF8_GENERAL_CI";
    reg_database(kDb, "DB2", -1, cs, "DEFAULT", "", -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, false, true, true, 0,
                 0);
    init_sys_auths(kDb, "ADM2");
    insert_user_row(kDb, 101, "U101", false, nullptr);
    load_sys_auths(kDb);
    commit(b_);
    b_ = begin();
    saved_upper_ = vtab_upper;
    init_session_mgr();  // installs the makers
    install_vtab_net();
    Thd *t = curr_thd();
    saved_db_ = t->db_id;
    saved_user_ = t->user_id;
    t->db_id = kDb;
  }
  void TearDown() override {
    Thd *t = curr_thd();
    t->db_id = saved_db_;
    t->user_id = saved_user_;
    vtab_upper = saved_upper_;
    cache_remove_all_auths(kDb);
    CataEnv::TearDown();
  }
  // The error number of making the view's rows as user (0: none).
  int read_as(int user, int32_t id) {
    curr_thd()->user_id = user;
    XVector<SRow *> rows;
    int err = 0;
    try {
      make_vtab_rows(curr_mem(), id, rows);
    } catch (const ZPEx &e) {
      err = e.number;
    }
    for (int i = 0; i < rows.count; i++) mc_free(rows[i]);
    rows.clear();
    return err;
  }
  TransCtl *b_ = nullptr;

 private:
  VtabUpper saved_upper_{};
  int32_t saved_db_ = 0, saved_user_ = 0;
};

TEST_F(VtabNet, GuardedViewsNeedAnAdministrator) {
  struct Case {
    int user;
    bool ok;
    const char *who;
  } cases[] = {{-1, true, "the system"},
               {1, true, "SYSDBA, DB_ADMIN"},
               {3, true, "SYSAUDITOR, DB_AUDIT_ADMIN"},
               {2, false, "SYSSSO"},
               {101, false, "a plain user"},
               {0, false, "no user"}};
  for (const Case &c : cases) {
    for (int32_t id : {138, 170, 139, 171, 106, 151, 135, 167})
      EXPECT_EQ(read_as(c.user, id), c.ok ? 0 : static_cast<int>(ERR_NO_AUTH)) << c.who << " id " << id;
    EXPECT_EQ(read_as(c.user, 130), 0) << c.who << ": SYS_MONITORS is open";
    // The session tables answer everyone: a user that is no administrator
    // gets the rows of its own sessions only (the USER_ and ALL_ views).
    for (int32_t id : {105, 150}) EXPECT_EQ(read_as(c.user, id), 0) << c.who << " id " << id;
  }
}

}  // namespace vtab_net_test
