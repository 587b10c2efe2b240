// MERGE execution over hand-built plans on a fixture table: the WHEN MATCHED
// branch of a MERGE is an UPDATE's groups over a join that carries the
// MERGE slots, so an UPDATE's plan wrapped in such a join stands in for the
// join of source and target. Covered here: a batch request is refused
// before any row is read, a plan without the slots is refused, a target row
// reached twice raises 1214 whatever the join's own count says (and, with
// the rows kept first, before any row changed), the 'U' count and the
// change limit.
#include <algorithm>
#include <string>
#include <vector>

#include "../planner/plan_tools.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "txn/transctl.h"
#include "parser/parse.h"
#include "session_fixture.h"
#include "sql/analyze_dml.h"
#include "sql/exec_merge.h"
#include "sql/exec_insert.h"
#include "sql/plan_entry.h"
#include "sql/plan_expr.h"
#include "sql/plan_insert.h"
#include "sql/plan_update.h"
#include "sql/plan_upgroup.h"
#include "zp_raised.h"

namespace exec_merge_test {

using table_test::col;
using zp_test::raised;

std::string g_sent;
void capture_send(SessionState *, const void *data, int len) { g_sent.append(static_cast<const char *>(data), len); }
void no_flush(SessionState *) {}
const DBCOps kCapture = {capture_send, no_flush};

// A join stand-in: its input's rows, the first one twice in a row when
// asked, with the MERGE slots and a matched count of 1 for every row (the
// count a join gives when it does not see the repetition).
class MergeJoinProbe : public Scan {
 public:
  MergeJoinProbe(Scan *in, bool repeat_first) : Scan(9998, 0), in_(in), repeat_(repeat_first) {}
  void init(char *ws) override {
    inits++;
    count_request_at_init = mm_.count_request;
    in_->init(ws);
    first_ = true;
    again_ = false;
  }
  bool begin(char *ws) override { return in_->begin(ws); }
  bool next(char *ws) override {
    if (again_) {
      again_ = false;
      return true;
    }
    const bool r = in_->next(ws);
    if (r && first_ && repeat_) again_ = true;
    first_ = false;
    return r;
  }
  void stop(char *ws) override {
    stops++;
    in_->stop(ws);
  }
  void clean(char *ws) override { in_->clean(ws); }
  uint32_t get_matched() const override { return 1; }
  MergeMatch *merge_match() override { return &mm_; }

  int inits = 0, stops = 0;
  uint8_t count_request_at_init = 0;

 private:
  Scan *in_;
  bool repeat_;
  bool first_ = true, again_ = false;
  MergeMatch mm_{};
};

class ExecMergeTest : public analyze_test::SessionTables {
 protected:
  void SetUp() override {
    TableEnv::SetUp();
    if (HasFatalFailure()) return;
    open_session_with_functions();
    dbc.ops = &kCapture;
    dbc.proto_ver = 303;
    g_sent.clear();
    curr_thd()->user_id = -1;
    install_plan_expr();
    define(1203, "T", {col("A"), col("B")});
    trans_ = begin();
  }
  void TearDown() override { close_session(); }

  DMLNode *plan_stmt(const std::string &sql) {
    List *l = parse_request(&dbc, sql.c_str());
    Node *n = static_cast<Node *>(lfirst(l));
    Query *q = sql.rfind("INSERT", 0) == 0 ? parse_insert(n, PREP_DIRECT, nullptr) : parse_update(n, PREP_DIRECT, nullptr);
    return plan(curr_mem(), q);
  }
  // A MERGE whose WHEN MATCHED branch is the UPDATE's: the target ROWID is
  // the group's ROWID, each join row a different source row (the ROWID
  // stands for the source columns too).
  MergeIntoNode *merge_of(UpdateNode *u, MergeJoinProbe *join, uint8_t keep_rows) {
    auto *m = static_cast<MergeIntoNode *>(mc_alloc0(curr_mem(), sizeof(MergeIntoNode)));
    m->tag = static_cast<NodeTag>(TAG_MERGE_NODE);
    m->ws_len = u->ws_len;
    m->root = join;
    auto *d = static_cast<UpdateDescri *>(lfirst(u->groups));
    m->table = d->table;
    m->groups = u->groups;
    m->flags = MERGE_HAS_UPDATE;
    m->target_rowid = d->rowid;
    m->keep_rows = keep_rows;
    return m;
  }
  std::vector<std::string> query(const std::string &sql) {
    std::vector<std::string> rows = plan_tools::run_query(&dbc, sql);
    std::sort(rows.begin(), rows.end());
    return rows;
  }
};

TEST_F(ExecMergeTest, BatchRequestAndMissingSlotsAreRefusedBeforeAnyRow) {
  do_insert_table(static_cast<InsertNode *>(plan_stmt("INSERT INTO T VALUES (1, 10)")));
  auto *u = static_cast<UpdateNode *>(plan_stmt("UPDATE T SET B = B + 1"));
  MergeJoinProbe join(u->root, false);
  MergeIntoNode *m = merge_of(u, &join, 0);
  g_sent.clear();
  dbc.row_count = 7;
  curr_thd()->batch_rows = 2;
  EXPECT_EQ(raised([&] { do_merge_into(m); }), 1276);
  curr_thd()->batch_rows = 0;
  EXPECT_NE(std::string(curr_thd()->err_msg).find("不支持批量参数化执行"), std::string::npos);
  EXPECT_EQ(join.inits, 0) << "no row read";
  EXPECT_EQ(dbc.row_count, 0);
  // A source that is no MERGE join: nothing tells matched rows apart.
  m->root = u->root;
  EXPECT_EQ(raised([&] { do_merge_into(m); }), ERR_NO_SUPPORT);
  EXPECT_EQ(query("SELECT A, B FROM T"), (std::vector<std::string>{"1 10"}));
  EXPECT_EQ(g_sent, "");
}

// The same target row delivered twice by a join that counts it matched
// once each time: the executor itself raises 1214. Rows kept first: no row
// changed; changed as read: the first change stands until the statement is
// rolled back. The source is stopped on the error.
TEST_F(ExecMergeTest, TargetRowReachedTwiceRaises1214WhateverTheJoinCounts) {
  do_insert_table(static_cast<InsertNode *>(plan_stmt("INSERT INTO T VALUES (1, 10), (2, 20)")));
  struct Case {
    uint8_t keep_rows;
    std::vector<std::string> after;
  };
  for (const Case &c : {Case{1, {"1 10", "2 20"}}, Case{0, {"1 11", "2 20"}}}) {
    auto *u = static_cast<UpdateNode *>(plan_stmt("UPDATE T SET B = B + 1 WHERE A = 1"));
    MergeJoinProbe join(u->root, true);
    MergeIntoNode *m = merge_of(u, &join, c.keep_rows);
    g_sent.clear();
    EXPECT_EQ(raised([&] { do_merge_into(m); }), 1214) << int(c.keep_rows);
    EXPECT_NE(std::string(curr_thd()->err_msg).find("MERGE INTO 更新时源表匹配到多行"), std::string::npos);
    EXPECT_EQ(join.count_request_at_init, 1);
    EXPECT_EQ(join.stops, 1);
    EXPECT_EQ(g_sent, "");
    EXPECT_EQ(query("SELECT A, B FROM T"), c.after) << int(c.keep_rows);
  }
}

// Each target row once: every row changes, kept or not, 'U' counts them.
TEST_F(ExecMergeTest, EveryMatchedRowChangesOnceAndIsCounted) {
  do_insert_table(static_cast<InsertNode *>(plan_stmt("INSERT INTO T VALUES (1, 10), (2, 20), (3, 30)")));
  for (uint8_t keep : {uint8_t{0}, uint8_t{1}}) {
    auto *u = static_cast<UpdateNode *>(plan_stmt("UPDATE T SET B = B + 1 WHERE A < 3"));
    MergeJoinProbe join(u->root, false);
    g_sent.clear();
    do_merge_into(merge_of(u, &join, keep));
    EXPECT_EQ(g_sent, std::string("U\0\0\0\2", 5));
    EXPECT_EQ(dbc.row_count, 2);
    EXPECT_EQ(dbc.found, 1);
  }
  EXPECT_EQ(query("SELECT A, B FROM T"), (std::vector<std::string>{"1 12", "2 22", "3 30"}));
}

// The transaction's change limit: max_trans_modify + 1 counted changes,
// then 29 on the next row, kept rows or not.
TEST_F(ExecMergeTest, ChangeLimitStopsTheStatement) {
  do_insert_table(static_cast<InsertNode *>(plan_stmt("INSERT INTO T VALUES (1, 10), (2, 20), (3, 30)")));
  const int saved = max_trans_modify;
  max_trans_modify = 1;
  for (uint8_t keep : {uint8_t{0}, uint8_t{1}}) {
    curr_thd()->curr_trans->modify_count = 0;
    auto *u = static_cast<UpdateNode *>(plan_stmt("UPDATE T SET B = B + 1"));
    MergeJoinProbe join(u->root, false);
    EXPECT_EQ(raised([&] { do_merge_into(merge_of(u, &join, keep)); }), 29) << int(keep);
    EXPECT_EQ(curr_thd()->curr_trans->modify_count, 2) << int(keep);
    EXPECT_EQ(dbc.row_count, 2) << "the rows changed before the error";
  }
  max_trans_modify = saved;
}

}  // namespace exec_merge_test
