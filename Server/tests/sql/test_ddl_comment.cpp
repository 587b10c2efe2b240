// COMMENT ON and the tablespace statements through the dispatcher over the
// test catalog: the refusals a client of the single system database cannot
// reach (another database, a trigger, a user without the privilege), each
// leaving the catalog as it was.
#include <string>

#include "catalog/cata_reg.h"
#include "catalog/cscan.h"
#include "catalog/systab.h"
#include "frame/error.h"
#include "session_fixture.h"
#include "sql/dispatch.h"
#include "zp_raised.h"

namespace comment_test {

using zp_test::raised;

class CommentTest : public analyze_test::SessionTables {
 protected:
  TransCtl *c_ = nullptr;

  void SetUp() override {
    SessionTables::SetUp();
    if (HasFatalFailure()) return;
    open_session();
    c_ = begin();
    commit(c_);
    curr_thd()->user_id = -1;
  }
  void TearDown() override {
    Thd *t = curr_thd();
    t->trig_depth = 0;
    t->db_id = 1;
    if (c_ != nullptr) {
      bind_trans(c_);
      if (c_->active) {
        tx_model->rollback_trans(c_);
        tx_model->commit_trans(c_);
      }
    }
    close_session();
  }
  int run(const char *sql) {
    List *l = parse_request(&dbc, sql);
    Node *n = static_cast<Node *>(lfirst(l));
    return raised([&] { run_command(n); });
  }
  // COMMENTS of the SYSTEM database's row ("<null>" for NULL).
  std::string db_comment() {
    TransCtl *b = begin();
    Table *t = get_sys_table(0, "SYS_DATABASES");
    ZPVar key = cata_str_key("SYSTEM");
    std::string out = "<none>";
    {
      CScanHold s(cscan_new(curr_mem(), -1, t, "DB_NAME", &key, false));
      if (s->begin() && s->next()) {
        const char *c = get_field_str(s.get(), "COMMENTS");
        out = c ? c : "<null>";
      }
    }
    commit(b);
    return out;
  }
};

TEST_F(CommentTest, RefusalsBeforeAnyChange) {
  Thd *t = curr_thd();
  ASSERT_EQ(run("COMMENT ON DATABASE system IS 'kept'"), 0) << t->err_msg;
  ASSERT_EQ(db_comment(), "kept");
  struct {
    int db, user, trig;
    const char *sql;
    int want;
  } cases[] = {
      // Databases are commented from the system database only.
      {2, -1, 0, "COMMENT ON DATABASE system IS 'x'", ERR_NEED_SYS_DB},
      // No DDL inside a trigger.
      {1, -1, 1, "COMMENT ON DATABASE system IS 'x'", ERR_TRIG_NO_DDL},
      {1, -1, 1, "CREATE TABLESPACE ts DATAFILE '/DATA/TS_X.DBF'", ERR_TRIG_NO_DDL},
      // A user without the alter privilege, and without the create
      // privilege of tablespaces (refused before any file is made).
      {1, 999, 0, "COMMENT ON DATABASE system IS 'x'", ERR_NO_AUTH},
      {1, 999, 0, "CREATE TABLESPACE ts DATAFILE '/DATA/TS_X.DBF'", ERR_NO_AUTH},
      {1, 999, 0, "ALTER TABLESPACE ts ADD DATAFILE '/DATA/TS_X.DBF'", ERR_NO_AUTH},
  };
  for (const auto &c : cases) {
    t->db_id = c.db;
    t->user_id = c.user;
    t->trig_depth = c.trig;
    EXPECT_EQ(run(c.sql), c.want) << c.sql << " db " << c.db << " user " << c.user;
    t->db_id = 1;
    t->user_id = -1;
    t->trig_depth = 0;
    EXPECT_EQ(db_comment(), "kept") << c.sql;
  }
}

}  // namespace comment_test
