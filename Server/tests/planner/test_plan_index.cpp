// Index paths and index scans through the planner over tables made by
// CREATE TABLE and CREATE INDEX in process: the key bounds the conditions
// give, the ranges and index filter of the planned B-tree scan, the choice
// between index and sequential paths (with the INDEX and FULL hints), the
// ORDER BY index search, the index join, and a point lookup in a large
// table that visits a handful of blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../sql/session_fixture.h"
#include "catalog/auth_iface.h"
#include "catalog/index.h"
#include "catalog/tab_open.h"
#include "catalog/table.h"
#include "catalog/table_row.h"
#include "executor/exec_key.h"
#include "executor/idxjoin.h"
#include "executor/idxscan.h"
#include "frame/cmdlog.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "parser/gram_index.h"
#include "parser/gram_table.h"
#include "plan_tools.h"
#include "security/auths.h"
#include "sql/ddl_create_index.h"
#include "sql/ddl_create_table.h"
#include "sql/plan_expr.h"
#include "sql/plan_ikey.h"
#include "sql/plan_index.h"
#include "sql/plan_path.h"
#include "sql/plan_util.h"
#include "storage/bufmaint.h"
#include "storage/buffer.h"
#include "storage/gstore.h"
#include "txn/chkpt.h"
#include "types/registry.h"
#include "zp_raised.h"
#include "zp_test_util.h"

namespace plan_index_test {

using plan_tools::print_plan;
using plan_tools::run_plan;
using zp_test::raised;

using IntRow = std::vector<std::optional<int>>;

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

class PlanIndex : public analyze_test::SessionTables {
 protected:
  void SetUp() override {
    TableEnv::SetUp();
    if (HasFatalFailure()) return;
    open_session_with_functions();
    curr_thd()->user_id = 1;
    grant_admin();
    install_plan_expr();
    saved_copy_ = default_copy_num;
    default_copy_num = 1;
    saved_order_ = use_index_order;
    saved_join_cost_ = idx_join_cost;
  }
  void TearDown() override {
    use_index_order = saved_order_;
    idx_join_cost = saved_join_cost_;
    default_copy_num = saved_copy_;
    if (trans_ != nullptr) commit(trans_);
    trans_ = nullptr;
    for (int id = 0x100000; id < 0x100000 + 400; id++) loaded_.emplace_back(1, id);
    close_session([] { cache_rmv_db_acls(1); });
  }


  // Runs one CREATE TABLE or CREATE INDEX in a transaction of its own.
  void ddl(const std::string &text) {
    finish();
    trans_ = begin();
    const int err = raised([&] {
      List *l = parse_request(&dbc, text.c_str());
      Node *n = static_cast<Node *>(lfirst(l));
      if (n->tag == T_CreateTabStmt) do_create_table(reinterpret_cast<CreateTabStmt *>(n));
      else if (n->tag == T_IndexStmt) do_cre_index(reinterpret_cast<IndexStmt *>(n));
      else ADD_FAILURE() << text;
    });
    if (err != 0) {
      clear_delay_gstores();
      rollback(trans_);
    } else {
      commit(trans_);
      drop_delay_gstores();
    }
    trans_ = nullptr;
    ASSERT_EQ(err, 0) << text << ": " << curr_thd()->err_msg;
  }
  void finish() {
    if (trans_ != nullptr) commit(trans_);
    trans_ = nullptr;
  }
  // Inserts integer rows (column i of the row into the table's column i).
  void insert(const char *table, const std::vector<IntRow> &rows) {
    finish();
    TransCtl *b = begin();
    Table *t = open_table(1, table, LOCK_IX, -1);
    ASSERT_NE(t, nullptr);
    for (const IntRow &row : rows) {
      Record *r = make_record(curr_mem(), t->field_num);
      for (size_t i = 0; i < row.size(); i++)
        if (row[i]) set_field_i4(r, t, t->fields[i].name, *row[i]);
      insert_table_row(t, r, 0);
    }
    commit(b);
  }
  // Opens the transaction the planning runs in.
  void start() {
    finish();
    trans_ = begin();
  }
  Query *select(const std::string &text) {
    List *l = parse_request(&dbc, text.c_str());
    return parse_select(nullptr, static_cast<Node *>(lfirst(l)), PREP_DIRECT, nullptr);
  }
  // The best path of a one-table query.
  PathTabScan *table_path(const std::string &text) {
    Query *q = select(text);
    Path *p = path_one_qry(curr_mem(), q);
    EXPECT_NE(p, nullptr) << text;
    if (p == nullptr || p->tag != T_PathTabScan) {
      ADD_FAILURE() << text << ": not a table path";
      return nullptr;
    }
    last_query_ = q;
    return static_cast<PathTabScan *>(p);
  }
  SelectNode *plan_of(const std::string &text) {
    SelectNode *root = nullptr;
    const int err = raised([&] { root = plan_tools::plan_text(&dbc, text); });
    EXPECT_EQ(err, 0) << text << ": " << curr_thd()->err_msg;
    return root;
  }
  static BtIdxScan *btscan_of(SelectNode *root) {
    return root != nullptr && root->root != nullptr && root->root->tag == TAG_BTIDX_SCAN
               ? static_cast<BtIdxScan *>(root->root)
               : nullptr;
  }
  Index *index_named(const char *table, const char *name) {
    Table *t = open_table(1, table, LOCK_NONE, -1);
    if (t == nullptr) return nullptr;
    foreach_cell(c, t->indexes) {
      auto *x = static_cast<Index *>(lfirst(c));
      if (strcasecmp(x->index_name, name) == 0) return x;
    }
    return nullptr;
  }
  static int const_int(const Expr *e) {
    EXPECT_NE(e, nullptr);
    if (e == nullptr || e->tag != T_ExprConst) {
      ADD_FAILURE() << "not a constant: " << (e != nullptr ? static_cast<int>(e->tag) : 0);
      return -1;
    }
    int32_t v = 0;
    std::memcpy(&v, var_data(&reinterpret_cast<const ExprConst *>(e)->value), 4);
    return v;
  }
  static std::string const_text(const Expr *e) {
    if (e == nullptr || e->tag != T_ExprConst) return "?";
    const ZPVar *v = &reinterpret_cast<const ExprConst *>(e)->value;
    return std::string(var_data(v), v->len);
  }

  Query *last_query_ = nullptr;

 private:
  int saved_copy_ = 1;
  bool saved_order_ = false;
  int saved_join_cost_ = 200;
};

// ---- key bounds ----------------------------------------------------------------------------------

TEST_F(PlanIndex, KeysFromConditions) {
  ddl("CREATE TABLE IX_K (A INTEGER, B INTEGER, C INTEGER, S VARCHAR(20))");
  ddl("CREATE INDEX IA ON IX_K (A)");
  ddl("CREATE INDEX IAB ON IX_K (A, B)");
  ddl("CREATE INDEX IABC ON IX_K (A, B, C)");
  ddl("CREATE INDEX IS1 ON IX_K (S)");
  start();

  // An equality replaces the lower bound it finds: both bounds 5.
  PathTabScan *p = table_path("SELECT /*+ INDEX(IX_K IA) */ A FROM IX_K WHERE A = 5 AND A > 3");
  ASSERT_NE(p, nullptr);
  ASSERT_NE(p->index, nullptr);
  ASSERT_EQ(p->keys->tag, static_cast<NodeTag>(T_BKey));
  auto *k = reinterpret_cast<BKey *>(p->keys);
  EXPECT_EQ(k->count, 1);
  EXPECT_EQ(const_int(k->b[0].low), 5);
  EXPECT_EQ(const_int(k->b[0].high), 5);

  // LIKE with a fixed prefix: the character set's range of strings that
  // begin with the prefix; a leading wildcard gives no bound at all.
  p = table_path("SELECT /*+ INDEX(IX_K IS1) */ A FROM IX_K WHERE S LIKE 'abc%'");
  ASSERT_NE(p, nullptr);
  ASSERT_NE(p->index, nullptr);
  k = reinterpret_cast<BKey *>(p->keys);
  EXPECT_EQ(const_text(k->b[0].low).rfind("abc", 0), 0u) << const_text(k->b[0].low);
  EXPECT_EQ(const_text(k->b[0].high).rfind("abc", 0), 0u);
  EXPECT_GT(const_text(k->b[0].high), const_text(k->b[0].low));
  p = table_path("SELECT /*+ INDEX(IX_K IS1) */ A FROM IX_K WHERE S LIKE '%abc'");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->index, nullptr) << "no bound: read sequentially";

  // (A, B) with A = 1 AND B IN (2, 3): two ranges (1, 2) and (1, 3).
  p = table_path("SELECT /*+ INDEX(IX_K IAB) */ A FROM IX_K WHERE A = 1 AND B IN (2, 3)");
  ASSERT_NE(p, nullptr);
  ASSERT_NE(p->keys, nullptr);
  ASSERT_EQ(p->keys->tag, static_cast<NodeTag>(T_BKeyComb));
  List *ranges = reinterpret_cast<BKeyComb *>(p->keys)->keys;
  ASSERT_EQ(length(ranges), 2);
  for (int r = 0; r < 2; r++) {
    auto *rk = static_cast<BKey *>(nth(r, ranges));
    EXPECT_EQ(rk->count, 2);
    EXPECT_EQ(const_int(rk->b[0].low), 1);
    EXPECT_EQ(const_int(rk->b[1].low), 2 + r);
    EXPECT_EQ(rk->b[1].low, rk->b[1].high);
  }

  // An OR needs keys on both sides.
  p = table_path("SELECT /*+ INDEX(IX_K IA) */ A FROM IX_K WHERE A = 1 OR B = 2");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->index, nullptr);
  p = table_path("SELECT /*+ INDEX(IX_K IA) */ A FROM IX_K WHERE A = 1 OR A = 4");
  ASSERT_NE(p, nullptr);
  ASSERT_NE(p->keys, nullptr);
  EXPECT_EQ(p->keys->tag, static_cast<NodeTag>(T_BKeyComb));
}

TEST_F(PlanIndex, ParameterBoundsBecomeARunTimeMaximum) {
  ddl("CREATE TABLE IX_P (A INTEGER, B INTEGER)");
  ddl("CREATE INDEX IPA ON IX_P (A)");
  start();
  ZPParam sent[2] = {};
  for (ZPParam &sp : sent) {
    sp.type_id = TID_I4;
    sp.value.flags = VAR_NOTNULL;
    sp.value.len = 4;
  }
  Request req{&dbc, 2, 1, sent};
  thd_request = &req;
  parse_thd_state()->param_no = 0;
  PathTabScan *p = nullptr;
  const int err = raised([&] { p = table_path("SELECT /*+ INDEX(IX_P IPA) */ A FROM IX_P WHERE A > 3 AND A > ?"); });
  thd_request = nullptr;
  ASSERT_EQ(err, 0) << curr_thd()->err_msg;
  ASSERT_NE(p, nullptr);
  ASSERT_NE(p->keys, nullptr);
  auto *k = reinterpret_cast<BKey *>(p->keys);
  ASSERT_NE(k->b[0].low, nullptr);
  EXPECT_EQ(k->b[0].low->tag, T_ExprMax);
  EXPECT_EQ(k->b[0].high, nullptr);
}

TEST_F(PlanIndex, OrderByIndexSearchAndJoinKeys) {
  ddl("CREATE TABLE IX_O (A INTEGER, B INTEGER, C INTEGER)");
  ddl("CREATE INDEX IOA ON IX_O (A)");
  ddl("CREATE INDEX IOABC ON IX_O (A, B, C)");
  insert("IX_O", {{3, 7, 1}, {1, 7, 2}, {2, 7, 3}, {2, 8, 0}});
  use_index_order = true;
  start();

  PathTabScan *p = table_path("SELECT /*+ INDEX(IX_O IOA) */ A FROM IX_O ORDER BY A DESC");
  ASSERT_NE(p, nullptr);
  EXPECT_NE(p->index, nullptr);
  EXPECT_EQ(p->order_dir, -1);
  EXPECT_TRUE(last_query_->index_ordered);

  p = table_path("SELECT /*+ INDEX(IX_O IOABC) */ A FROM IX_O WHERE B = 7 ORDER BY A, C");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->order_dir, 1) << "B = 7 fills the gap between A and C";
  p = table_path("SELECT /*+ INDEX(IX_O IOABC) */ A FROM IX_O ORDER BY A, C");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->order_dir, 0);
  EXPECT_EQ(p->index, nullptr);

  // The ordered scan runs without a sort, in the index order both ways.
  SelectNode *root = plan_of("SELECT /*+ INDEX(IX_O IOABC) */ A, C FROM IX_O WHERE B = 7 ORDER BY A DESC, C DESC");
  ASSERT_NE(btscan_of(root), nullptr) << print_plan(root->root);
  EXPECT_EQ(run_plan(root), (std::vector<std::string>{"3 1", "2 3", "1 2"}));
  root = plan_of("SELECT /*+ INDEX(IX_O IOA) */ A FROM IX_O ORDER BY A");
  ASSERT_NE(btscan_of(root), nullptr) << print_plan(root->root);
  EXPECT_EQ(run_plan(root), (std::vector<std::string>{"1", "2", "2", "3"}));

  // A join key qualifies when it does not read the probed relation.
  Query *q = select("SELECT * FROM IX_O T1, IX_O T2 WHERE T1.A = T2.B AND T2.C = T2.B");
  std::vector<ExprOp *> eqs;
  for (List *c = expand_and_expr(q->where); c != nullptr; c = c->next) eqs.push_back(static_cast<ExprOp *>(lfirst(c)));
  ASSERT_EQ(eqs.size(), 2u);
  EXPECT_TRUE(can_be_idx_key(eqs[0]->right, eqs[0]->left, false)) << "T1.A for T2's index";
  EXPECT_FALSE(can_be_idx_key(eqs[1]->right, eqs[1]->left, false)) << "T2.C for T2's index";
  EXPECT_FALSE(can_be_idx_key(eqs[0]->right, eqs[0]->left, true)) << "a column of the query is not independent";
}

// ---- scan planning -------------------------------------------------------------------------------

TEST_F(PlanIndex, RangesAndIndexFilterOfThePlannedScan) {
  ddl("CREATE TABLE IX_D (A INTEGER, B INTEGER, C INTEGER)");
  ddl("CREATE INDEX IDD ON IX_D (A DESC, B)");
  ddl("CREATE INDEX IDAB ON IX_D (A, B)");
  std::vector<IntRow> rows;
  for (int a = 0; a < 8; a++)
    for (int b = 0; b < 6; b++) rows.push_back({a, b, a * 10 + b});
  rows.push_back({5, std::nullopt, 99});
  insert("IX_D", rows);
  start();

  // Descending first key: low 0 = high 0 = 5, low 1 = 3, high 1 open.
  SelectNode *root = plan_of("SELECT /*+ INDEX(IX_D IDD) */ C FROM IX_D WHERE A = 5 AND B > 3");
  BtIdxScan *s = btscan_of(root);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->nranges, 1);
  Eval *const *lo = ikey_slots(s->lows), *const *hi = ikey_slots(s->highs);
  EXPECT_FALSE(ikey_is_marker(lo[0]));
  EXPECT_FALSE(ikey_is_marker(hi[0]));
  EXPECT_FALSE(ikey_is_marker(lo[1]));
  EXPECT_EQ(hi[1], ikey_open_above());
  EXPECT_EQ(sorted(run_plan(root)), (std::vector<std::string>{"54", "55"}));

  // No keys: one range open on every column.
  Index *x = index_named("IX_D", "IDAB");
  ASSERT_NE(x, nullptr);
  IKey *low = nullptr, *high = nullptr;
  EXPECT_EQ(plan_btree_scan_keys(curr_mem(), x, nullptr, &low, &high), 1);
  EXPECT_EQ(ikey_slots(low)[0], ikey_open_below());
  EXPECT_EQ(ikey_slots(low)[1], ikey_open_below());
  EXPECT_EQ(ikey_slots(high)[0], ikey_open_above());
  EXPECT_EQ(ikey_slots(high)[1], ikey_open_above());

  // With the first key column bound, a conjunct on the second goes into the
  // index filter, one on the first does not; the rows are those of the
  // whole condition either way.
  root = plan_of("SELECT /*+ INDEX(IX_D IDAB) */ C FROM IX_D WHERE A >= 6 AND B <> 2");
  s = btscan_of(root);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(ikey_slots(s->lows)[1], ikey_open_below()) << "only A bounds the range";
  EXPECT_NE(s->index_filter, nullptr);
  EXPECT_EQ(sorted(run_plan(root)),
            (std::vector<std::string>{"60", "61", "63", "64", "65", "70", "71", "73", "74", "75"}));
  root = plan_of("SELECT /*+ INDEX(IX_D IDAB) */ C FROM IX_D WHERE A >= 6 AND A <> 7");
  s = btscan_of(root);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->index_filter, nullptr);
  EXPECT_EQ(run_plan(root).size(), 6u);

  // A list of ranges leaves an IS NOT NULL bound open; overlapping ranges
  // give each row once.
  root = plan_of("SELECT /*+ INDEX(IX_D IDAB) */ C FROM IX_D WHERE A = 5 AND B IN (1, 1, 4)");
  ASSERT_NE(btscan_of(root), nullptr);
  EXPECT_EQ(sorted(run_plan(root)), (std::vector<std::string>{"51", "54"}));
  root = plan_of("SELECT /*+ INDEX(IX_D IDAB) */ C FROM IX_D WHERE A IS NOT NULL AND A = 7 OR A IN (0, 0)");
  EXPECT_EQ(run_plan(root).size(), 12u) << print_plan(root->root);

  // A heap table's B-tree scan takes one more step number than its own.
  root = plan_of("SELECT /*+ INDEX(IX_D IDAB) */ C FROM IX_D WHERE A > 6 ORDER BY C");
  EXPECT_EQ(print_plan(root->root), "OrderBy (3 1)\n  BtIdxScan (1 1)\n");
}

TEST_F(PlanIndex, CostAndHintsChooseThePath) {
  ddl("CREATE TABLE IX_H (A INTEGER, B INTEGER)");
  ddl("CREATE UNIQUE INDEX IHA ON IX_H (A)");
  ddl("CREATE TABLE IX_S (A INTEGER, B INTEGER)");
  ddl("CREATE INDEX ISA ON IX_S (A)");
  std::vector<IntRow> rows;
  for (int i = 0; i < 2000; i++) rows.push_back({i, i % 7});
  insert("IX_H", rows);
  insert("IX_S", {{1, 1}, {2, 2}, {3, 3}});
  start();
  struct Case {
    const char *sql;
    const char *plan_start;
  } cases[] = {
      {"SELECT B FROM IX_H WHERE A = 1234", "BtIdxScan"},
      {"SELECT /*+ FULL(IX_H) */ B FROM IX_H WHERE A = 1234", "SeqScan"},
      {"SELECT /*+ NOINDEX(IX_H IHA) */ B FROM IX_H WHERE A = 1234", "SeqScan"},
      {"SELECT B FROM IX_H WHERE B = 3", "SeqScan"},
      {"SELECT B FROM IX_S WHERE A = 2", "SeqScan"},
      {"SELECT /*+ INDEX(IX_S ISA) */ B FROM IX_S WHERE A = 2", "BtIdxScan"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.sql);
    SelectNode *root = plan_of(c.sql);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(print_plan(root->root).rfind(c.plan_start, 0), 0u) << print_plan(root->root);
  }
  EXPECT_EQ(run_plan(plan_of("SELECT B FROM IX_H WHERE A = 1234")), (std::vector<std::string>{"2"}));
}

// ---- row estimates of unique keys ----------------------------------------------------------------

// A condition that pins every column of a unique key keeps at most one row
// per key value it allows, with or without column statistics; anything
// short of that keeps the column-rate estimate (INTEGER columns without
// statistics: 0.01 per value, an IN list of values the sum of its values'
// rates, 0.4 for a comparison the rates cannot read, each OR branch rated
// from the columns used before the OR; the loader derives one row per value
// for the column of a one-column unique key). An estimate below one row is
// one row. The table has 2000 rows; A is the primary key and (B, C) a unique
// key, B = i / 10 and C = i % 10.
TEST_F(PlanIndex, UniqueKeysBoundTheRowEstimate) {
  ddl("CREATE TABLE IX_KE (A INTEGER PRIMARY KEY, B INTEGER, C INTEGER)");
  ddl("CREATE UNIQUE INDEX IKBC ON IX_KE (B, C)");
  std::vector<IntRow> rows;
  for (int i = 0; i < 2000; i++) rows.push_back({i, i / 10, i % 10});
  insert("IX_KE", rows);
  start();
  struct Case {
    const char *where;
    double rows;
  } plain[] = {
      {"A = 7", 1},
      {"7 = A", 1},
      {"A IN (3, 5, 7)", 3},
      {"A = 3 OR A = 5", 2},
      {"A = 3 AND B > 50", 1},
      {"B = 1 AND C IN (2, 3)", 1},                    // 0.01 x 0.02 x 2000 = 0.4
      {"(B = 1 AND C = 2) OR (B = 3 AND C = 4)", 1},   // 2 x 0.01 x 0.01 x 2000 = 0.4
      {"(B, C) IN ((1, 2), (3, 4), (5, 6))", 3},
      {"A IN (3, 5) AND B IN (0, 1, 2)", 1},           // 2 / 2000 x 0.03 x 2000 = 0.06
      {"(A = 3 OR A = 5) AND C = 1", 1},               // 2 / 2000 x 0.01 x 2000 = 0.02
      // Not every column of a unique key pinned to values: column rates.
      {"C = 1", 20},                           // 0.01
      {"B = 1 AND C > 2", 8},                  // 0.01 x 0.4
      {"A = 3 OR B = 5", 21},                  // 1 / 2000 (A is unique) + 0.01
      {"A IN (1, B)", 801},                    // A = 1 OR A = B: 1 / 2000 + 0.4
      {"A NOT IN (1, 2)", 1200},               // 0.6
      {"(A = 3 AND B = 0) OR C = 4", 20.01},   // 1 / 2000 x 0.01 + 0.01
  };
  auto check = [&](const Case &c) {
    PathTabScan *p = table_path(std::string("SELECT A FROM IX_KE WHERE ") + c.where);
    ASSERT_NE(p, nullptr) << c.where;
    EXPECT_NEAR(p->rows, c.rows, 1e-6) << c.where;
  };
  for (const Case &c : plain) check(c);

  // Statistics that rate one value of A at a quarter of the table, of B at
  // 1/20 and of C at 1/10 do not lift an estimate the key bounds.
  Table *t = open_table(1, "IX_KE", LOCK_NONE, -1);
  ASSERT_NE(t, nullptr);
  t->fields[0].dispersion = 4;
  t->fields[1].dispersion = 20;
  t->fields[2].dispersion = 10;
  const Case stats[] = {
      {"A = 7", 1},
      {"A IN (3, 5, 7)", 3},
      {"B = 1 AND C = 2", 1},
      {"(B, C) IN ((1, 2), (3, 4))", 2},
      {"B = 1", 100},          // 1 / 20
      {"B = 1 AND C > 2", 40}, // 1 / 20 x 0.4
  };
  for (const Case &c : stats) check(c);
  for (int i = 0; i < 3; i++) t->fields[i].dispersion = 0;
}

// ---- index join ----------------------------------------------------------------------------------

TEST_F(PlanIndex, IndexJoinPlansAndKeepsTheRowsOfTheHashJoin) {
  ddl("CREATE TABLE IX_BIG (K INTEGER, B INTEGER)");
  ddl("CREATE UNIQUE INDEX IBK ON IX_BIG (K)");
  ddl("CREATE TABLE IX_SM (K INTEGER, X INTEGER)");
  std::vector<IntRow> rows;
  for (int i = 0; i < 3000; i++) rows.push_back({i, i * 2});
  insert("IX_BIG", rows);
  insert("IX_SM", {{5, 1}, {7, 2}, {5, 3}, {4000, 4}, {std::nullopt, 5}, {2999, 6}});
  start();
  const std::vector<std::string> inner = {"1 10", "2 14", "3 10", "6 5998"};
  const std::vector<std::string> left = {"1 10", "2 14", "3 10", "4 NULL", "5 NULL", "6 5998"};

  SelectNode *root = plan_of("SELECT S.X, B.B FROM IX_SM S, IX_BIG B WHERE B.K = S.K");
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(print_plan(root->root), "IndexJoin (4 1)\n  SeqScan (1 2)\n  BtIdxScan (2 1)\n");
  EXPECT_EQ(sorted(run_plan(root)), inner);
  root = plan_of("SELECT S.X, B.B FROM IX_SM S LEFT JOIN IX_BIG B ON B.K = S.K");
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(root->root->tag, TAG_INDEX_JOIN) << print_plan(root->root);
  EXPECT_EQ(static_cast<IndexJoin *>(root->root)->jtype, 3);
  EXPECT_EQ(sorted(run_plan(root)), left);

  // The INDEX_JOIN hint and idx_join_cost 0.
  root = plan_of("SELECT /*+ USE_HASH(S, B) */ S.X, B.B FROM IX_SM S, IX_BIG B WHERE B.K = S.K");
  EXPECT_EQ(root->root->tag, TAG_HASH_JOIN);
  idx_join_cost = 0;
  root = plan_of("SELECT S.X, B.B FROM IX_SM S, IX_BIG B WHERE B.K = S.K");
  EXPECT_EQ(root->root->tag, TAG_HASH_JOIN);
  EXPECT_EQ(sorted(run_plan(root)), inner);
  root = plan_of("SELECT S.X, B.B FROM IX_SM S LEFT JOIN IX_BIG B ON B.K = S.K");
  EXPECT_EQ(sorted(run_plan(root)), left);
  idx_join_cost = 1000000;
  root = plan_of("SELECT /*+ INDEX_JOIN(S, B) */ S.X, B.B FROM IX_SM S, IX_BIG B WHERE B.K = S.K");
  EXPECT_EQ(root->root->tag, TAG_INDEX_JOIN) << "the hint wins over a cheaper hash join";
}

// ---- a large table -------------------------------------------------------------------------------

// A million rows, as a real table of that size; a tenth of it under the
// sanitizer build, still enough for the index to save two orders of
// magnitude of block visits.
constexpr int kBigRows = ZP_TEST_SLOWDOWN > 1 ? 100000 : 1000000;

// The threads the server runs beside the sessions that a long load needs:
// the checkpoint thread, which moves the checkpoint when the redo writer
// sets its barrier (without it every change sleeps on the barrier once the
// redo runs 4/3 of a file past the checkpoint), the buffer memory thread,
// which gives every group free images by evicting (without it a reader that
// finds its group without a free image waits for ever once the load outgrows
// the pool), and the buffer maintenance thread, which writes back buffers
// dirty for too long.
class ServerMaintThreads {
 public:
  ServerMaintThreads() {
    init_checkpoint();
    thds_.emplace_back([] { chkpt_maint_daem(curr_thd()); });
    thds_.emplace_back([] { buff_mem_maintd(curr_thd()); });
    thds_.emplace_back([] { buff_maint_daem(curr_thd()); });
  }
  ~ServerMaintThreads() {
    stop_chkpt_thds();
    stop_buff_thds();
    for (auto &t : thds_) t.join();
  }

 private:
  std::vector<std::thread> thds_;
};

TEST_F(PlanIndex, PointLookupInALargeTableVisitsAHandfulOfBlocks) {
  ServerMaintThreads maint;
  ddl("CREATE TABLE IX_L (K INTEGER, B INTEGER, C VARCHAR(20))");
  ddl("CREATE UNIQUE INDEX ILK ON IX_L (K)");
  ddl("CREATE TABLE IX_LS (X INTEGER, K INTEGER)");
  {
    TransCtl *b = begin();
    Table *t = open_table(1, "IX_L", LOCK_IX, -1);
    ASSERT_NE(t, nullptr);
    for (int i = 0; i < kBigRows; i++) {
      Record *r = make_record(curr_mem(), t->field_num);
      set_field_i4(r, t, "K", i);
      set_field_i4(r, t, "B", i);
      set_field_str(r, t, "C", ("c" + std::to_string(i)).c_str());
      insert_table_row(t, r, 0);
      if (i % 10000 == 9999) {
        commit(b);
        b = begin();
      }
    }
    commit(b);
  }
  std::vector<IntRow> small;
  for (int i = 0; i < 10; i++) small.push_back({i, i * 9001 % kBigRows});
  insert("IX_LS", small);
  start();
  const int key = 123456 % kBigRows;
  const std::string point = "SELECT C FROM IX_L WHERE K = " + std::to_string(key);
  const std::string by_b = "SELECT C FROM IX_L WHERE B = " + std::to_string(key);
  SelectNode *root = plan_of(point);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(print_plan(root->root), "BtIdxScan (1 1)\n");
  const std::vector<std::string> want = {"c" + std::to_string(key)};
  EXPECT_EQ(run_plan(root), want);  // warms the blocks the lookup reads
  int64_t before = get_buff_rn();
  EXPECT_EQ(run_plan(root), want);
  const int64_t by_index = get_buff_rn() - before;
  SelectNode *seq = plan_of(by_b);
  ASSERT_NE(seq, nullptr);
  EXPECT_EQ(print_plan(seq->root).rfind("SeqScan", 0), 0u);
  before = get_buff_rn();
  EXPECT_EQ(run_plan(seq), want);
  const int64_t by_scan = get_buff_rn() - before;
  RecordProperty("index_block_visits", static_cast<int>(by_index));
  RecordProperty("scan_block_visits", static_cast<int>(by_scan));
  EXPECT_GE(by_index, 1);
  EXPECT_LE(by_index, 12);
  EXPECT_GE(by_scan, 100 * by_index);

  const std::string join = "SELECT S.X, B.C FROM IX_LS S, IX_L B WHERE B.K = S.K";
  root = plan_of(join);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(print_plan(root->root), "IndexJoin (4 1)\n  SeqScan (1 2)\n  BtIdxScan (2 1)\n");
  const std::vector<std::string> rows = sorted(run_plan(root));
  EXPECT_EQ(rows.size(), 10u);
  idx_join_cost = 0;
  root = plan_of(join);
  EXPECT_EQ(root->root->tag, TAG_HASH_JOIN);
  EXPECT_EQ(sorted(run_plan(root)), rows);
}

}  // namespace plan_index_test
