// The label-security policy statements on a real catalog, run through the
// dispatcher as the system user: the range of level numbers, the limit of
// 48 categories, an item list that fails half-way taking back what it did,
// and a policy put on a table with rows keeping every row with the default
// label.
#include <string>

#include "catalog/cscan.h"
#include "catalog/tab_open.h"
#include "catalog/table.h"
#include "catalog/table_row.h"
#include "ddl_fixture.h"
#include "parser/gram_security.h"
#include "security/policy.h"
#include "security/users.h"
#include "sql/dispatch.h"
#include "txn/trans_model.h"
#include "txn/transctl.h"
#include "zp_raised.h"

namespace ddl_policy_test {

using zp_test::raised;

class PolicyTest : public ddl_fixture::DdlTables {
 protected:
  PolicyTest() { pool_mib_ = 96; }
  void SetUp() override {
    DdlTables::SetUp();
    if (HasFatalFailure()) return;
    use_one_copy();
  }
  void TearDown() override {
    curr_thd()->user_id = 1;
    DdlTables::TearDown();
  }
  // A statement through the dispatcher as the system user (who holds the
  // security officer's privilege); the error number, 0 on success.
  int run(const std::string &sql, void (*edit)(Node *) = nullptr) {
    Thd *t = curr_thd();
    t->user_id = -1;
    TransCtl *b = begin();
    commit(b);
    bind_trans(b);
    List *l = parse_request(&dbc, sql.c_str());
    Node *n = static_cast<Node *>(lfirst(l));
    if (edit != nullptr) edit(n);
    int err = raised([&] { run_command(n); });
    if (b->active) {
      tx_model->rollback_trans(b);
      tx_model->commit_trans(b);
    }
    t->user_id = 1;
    return err;
  }
  int count(const char *systab, const char *key, int value) {
    TransCtl *b = begin();
    int n = scan(systab, key, value, [](CScan *) {});
    commit(b);
    return n;
  }
  // "LID:CIDS" of the user's SYS_USERS row.
  std::string label_of(int user) {
    TransCtl *b = begin();
    std::string out;
    scan("SYS_USERS", "USER_ID", user, [&](CScan *s) {
      out = std::to_string(get_field_i4(s, "ZLS_LID")) + ":" + std::to_string(get_field_i8(s, "ZLS_CIDS"));
    });
    commit(b);
    return out;
  }
  int levels_named(const char *name) {
    TransCtl *b = begin();
    int n = 0;
    scan("SYS_LEVELS", "DB_ID", 1, [&](CScan *s) {
      char *v = get_field_str(s, "NAME");
      n += v != nullptr && std::string(v) == name;
    });
    commit(b);
    return n;
  }
};

// The first item's level number replaced (the grammar reads no sign).
void level_minus_one(Node *n) {
  auto *st = reinterpret_cast<PolicyStmt *>(n);
  static_cast<PolicyItem *>(lfirst(st->items))->level_no = -1;
}

TEST_F(PolicyTest, LevelNumbersRangeFromZeroTo30000) {
  EXPECT_EQ(run("CREATE POLICY PR1 ADD LEVEL L1 AS 30001"), 859);
  EXPECT_EQ(run("CREATE POLICY PR1 ADD LEVEL L1 AS 5", level_minus_one), 859);
  // Both refusals took the policy row back with them.
  EXPECT_EQ(count("SYS_POLICIES", "DB_ID", 1), 0);
  ASSERT_EQ(run("CREATE POLICY PR1 ADD LEVEL L0 AS 0, ADD LEVEL LMAX AS 30000"), 0) << curr_thd()->err_msg;
  EXPECT_EQ(levels_named("L0") + levels_named("LMAX"), 2);
  EXPECT_EQ(run("ALTER POLICY PR1 ADD LEVEL L2 AS 30001"), 859);
  EXPECT_EQ(run("ALTER POLICY PR1 ADD LEVEL L2 AS 0"), 863);
  EXPECT_EQ(run("ALTER POLICY PR1 ADD LEVEL L0 AS 7"), 298);
}

TEST_F(PolicyTest, FortyEightCategoriesAtMost) {
  std::string sql = "CREATE POLICY PC1 ADD LEVEL L AS 1";
  for (int i = 1; i <= 48; i++) sql += ", ADD CATEGORY C" + std::to_string(i);
  ASSERT_EQ(run(sql), 0) << curr_thd()->err_msg;
  EXPECT_EQ(run("ALTER POLICY PC1 ADD CATEGORY C49"), 306);
  // A dropped category's number is used again.
  ASSERT_EQ(run("ALTER POLICY PC1 DROP CATEGORY C7, ADD CATEGORY C49"), 0) << curr_thd()->err_msg;
  EXPECT_EQ(run("ALTER POLICY PC1 ADD CATEGORY C50"), 306);
}

TEST_F(PolicyTest, DroppingALevelOfACarriedPolicyTakesTheWholeStatementBack) {
  ASSERT_EQ(run("CREATE POLICY PD1 ADD LEVEL LOW AS 1, ADD LEVEL HIGH AS 2, ADD CATEGORY C1"), 0)
      << curr_thd()->err_msg;
  {
    TransCtl *b = begin();
    insert_user_row(1, 200, "PU1", false, nullptr);
    commit(b);
  }
  EXPECT_EQ(run("ALTER USER POLICY PD1 ADD NOSUCH LEVEL HIGH"), 158);
  EXPECT_EQ(run("ALTER USER POLICY PD1 ADD PU1 LEVEL NOPE"), 299);
  EXPECT_EQ(run("ALTER USER POLICY PD1 ADD PU1 LEVEL HIGH CATEGORY NOPE"), 351);
  ASSERT_EQ(run("ALTER USER POLICY PD1 ADD PU1 LEVEL HIGH CATEGORY C1"), 0) << curr_thd()->err_msg;
  EXPECT_EQ(label_of(200), "2:1");
  // ALTER keeps the part it does not name: the level, then the categories.
  ASSERT_EQ(run("ALTER USER POLICY PD1 ALTER PU1 CATEGORY C1"), 0) << curr_thd()->err_msg;
  EXPECT_EQ(label_of(200), "2:1");
  ASSERT_EQ(run("ALTER USER POLICY PD1 ALTER PU1 LEVEL LOW"), 0) << curr_thd()->err_msg;
  EXPECT_EQ(label_of(200), "1:1");
  ASSERT_EQ(run("ALTER USER POLICY PD1 ALTER PU1 LEVEL HIGH"), 0) << curr_thd()->err_msg;
  EXPECT_EQ(run("DROP POLICY PD1"), 302);
  EXPECT_EQ(run("ALTER POLICY PD1 ADD LEVEL MID AS 5, DROP LEVEL LOW"), 302);
  EXPECT_EQ(levels_named("MID"), 0);
  EXPECT_EQ(run("ALTER POLICY PD1 DROP CATEGORY C1"), 314);
  ASSERT_EQ(run("ALTER USER POLICY PD1 DROP PU1"), 0) << curr_thd()->err_msg;
  EXPECT_EQ(run("ALTER POLICY PD1 ADD LEVEL MID AS 5, DROP LEVEL LOW"), 0) << curr_thd()->err_msg;
  EXPECT_EQ(levels_named("MID") + levels_named("LOW"), 1);
}

TEST_F(PolicyTest, PolicyOnATableKeepsEveryRowWithTheDefaultLabel) {
  ddl("CREATE TABLE PT1 (A INTEGER PRIMARY KEY, B VARCHAR(10))");
  constexpr int kRows = 1000;
  {
    TransCtl *b = begin();
    Table *t = open_table(1, "PT1", LOCK_IX, -1);
    ASSERT_NE(t, nullptr);
    for (int i = 0; i < kRows; i++) {
      Record *r = record(t);
      r->cols[0] = i4(i);
      r->cols[1] = text("v");
      insert_table_row(t, r, 0);
    }
    commit(b);
  }
  ASSERT_EQ(run("CREATE POLICY PT ADD LEVEL L1 AS 3, ADD CATEGORY C1, ADD CATEGORY C2"), 0) << curr_thd()->err_msg;
  EXPECT_EQ(run("ALTER TABLE POLICY PT1 ADD PT COLUMN LAB LABEL 'L1:C9'"), 351);
  ASSERT_EQ(run("ALTER TABLE POLICY PT1 ADD PT COLUMN LAB LABEL 'L1:C2'"), 0) << curr_thd()->err_msg;
  EXPECT_EQ(run("ALTER TABLE POLICY PT1 ADD PT COLUMN LAB2 LABEL 'L1'"), 1157);
  const int64_t label = (int64_t{3} << 48) | 2;  // level 3, category 2
  TransCtl *b = begin();
  Table *t = open_table(1, "PT1", LOCK_IS, -1);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->field_num, 3);
  EXPECT_NE(t->fields[2].zls_pid, 0);
  int rows = 0, labelled = 0;
  {
    CScanHold s(cscan_new(curr_mem(), 0, t, nullptr, nullptr, false));
    if (s->begin())
      while (s->next()) {
        rows++;
        labelled += get_field_i8(s.get(), "LAB") == label;
      }
  }
  commit(b);
  EXPECT_EQ(rows, kRows);
  EXPECT_EQ(labelled, kRows);
}

}  // namespace ddl_policy_test
