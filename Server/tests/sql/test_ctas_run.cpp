// CREATE TABLE AS over hand-built plans: the table is created in a
// transaction of its own and filled row by row, the session's row counter
// stays 0, a query without FROM and LIMIT 0 creates an empty table, and the
// copy limit counts units of 2^20 rows and stops users other than the
// administrator with 1254.
#include <gtest/gtest.h>

#include "catalog/cscan.h"
#include "catalog/tab_open.h"
#include "catalog/table.h"
#include "frame/sysvars.h"
#include "net/dbc.h"
#include "security/auths.h"
#include "../planner/plan_tools.h"
#include "select_fixture.h"
#include "session_fixture.h"
#include "sql/exec_select.h"
#include "zp_raised.h"

namespace ctas_run_test {

using select_test::HandPlan;

class CtasRun : public analyze_test::SessionTables {
 protected:
  void SetUp() override {
    TableEnv::SetUp();
    if (HasFatalFailure()) return;
    open_session();
    curr_thd()->user_id = 1;
    grant_admin();
    saved_copy_ = default_copy_num;
    saved_limit_ = tab_rebuild_limit;
    default_copy_num = 1;
    dbc.row_count = 9;
    dbc.found = 1;
  }
  void TearDown() override {
    default_copy_num = saved_copy_;
    tab_rebuild_limit = saved_limit_;
    for (int id = 0x100000; id < 0x100000 + 50; id++) loaded_.emplace_back(1, id);
    close_session([] { cache_rmv_db_acls(1); });
  }
  // Runs the plan's CREATE TABLE AS in a transaction of the case; the
  // error number, 0 on success.
  int run(HandPlan &p, const char *name) {
    static char buf[64];
    std::snprintf(buf, sizeof buf, "%s", name);
    p.node.new_table = buf;
    TransCtl *b = begin();
    int err = zp_test::raised([&] { do_select(&p.node, true); });
    commit(b);
    return err;
  }
  // The rows of the table as text, read by a planned query.
  std::vector<std::string> rows_of(const std::string &sql) {
    TransCtl *b = begin();
    std::vector<std::string> out = plan_tools::run_query(&dbc, sql);
    commit(b);
    return out;
  }
  int saved_copy_ = 0, saved_limit_ = 0;
};

TEST_F(CtasRun, RowsAreCopiedAndTheRowCounterStaysZero) {
  HandPlan p(5, 2);
  static char m[] = "M";
  p.targets[1].alias = m;  // the label names the column
  p.targets[1].alias_len = 1;
  EXPECT_EQ(run(p, "C_COPY"), 0);
  EXPECT_EQ(rows_of("SELECT N, M FROM C_COPY"),
            (std::vector<std::string>{"1 1", "2 2", "3 3", "4 4", "5 5"}));
  EXPECT_EQ(dbc.row_count, 0);
  EXPECT_EQ(dbc.found, 1) << "the found flag is left as it was";
  EXPECT_EQ(p.scan->stops, 1);

  HandPlan none(0, 1, false);
  none.node.limit_count = 0;
  EXPECT_EQ(run(none, "C_EMPTY"), 0);
  EXPECT_EQ(rows_of("SELECT N FROM C_EMPTY"), std::vector<std::string>{})
      << "without FROM and with LIMIT 0: a table without rows";

  HandPlan one(0, 1, false);
  EXPECT_EQ(run(one, "C_ONE"), 0);
  EXPECT_EQ(rows_of("SELECT N FROM C_ONE"), std::vector<std::string>{"42"});
}

TEST_F(CtasRun, TheCopyLimitCountsUnitsOf2To20RowsForOtherUsers) {
  struct Case {
    int limit, user;
    int64_t rows;
    int want;
  } cases[] = {
      {1, 2, kTabRebuildUnit, 0},
      {1, 2, kTabRebuildUnit + 1, ERR_TAB_5261},
      {1, 1, kTabRebuildUnit + 1, 0},  // the administrator copies without limit
      {0, 2, 50 * kTabRebuildUnit, 0},  // 0: no limit
      {3, 2, 3 * kTabRebuildUnit + 1, ERR_TAB_5261},
      {3, 2, 3000001, 0},  // units of 2^20, not of a million
  };
  for (const Case &c : cases) {
    tab_rebuild_limit = c.limit;
    curr_thd()->user_id = c.user;
    EXPECT_EQ(zp_test::raised([&] { ctas_check_limit(c.rows); }), c.want) << c.limit << " " << c.rows;
  }
  curr_thd()->user_id = 1;
}

}  // namespace ctas_run_test
