// Partition pruning restrictions from analysed WHERE clauses: ranges of
// comparisons, BETWEEN, IN, AND and OR over the partition key, bounds cast
// to the key column's type, the planned bound pairs and the row estimate
// of a pruned sequential scan.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>

#include "catalog/index.h"
#include "catalog/parti.h"
#include "executor/exec_key.h"
#include "executor/expr_build.h"
#include "parser/gram_nodes.h"
#include "parser/relation.h"
#include "catalog/analysis_iface.h"
#include "sql/analyze_select.h"
#include "charset/charset.h"
#include "sql/plan_parti.h"
#include "sql/plan_path.h"
#include "sql/plan_expr.h"
#include "sql/plan_entry.h"
#include "executor/seqscan.h"
#include "storage/btlet.h"
#include "session_fixture.h"
#include "zp_raised.h"

namespace plan_parti_test {

using table_test::col;
using table_test::num_scale;

// Fixture around one table PT, whose partitioning exists just as fields patched onto its Table
// object. where() patches them and unpartition() takes them back, and TearDown does not do the
// latter, so a test that calls where() ends with unpartition().
class PlanParti : public analyze_test::SessionTables {
 protected:
  void SetUp() override {
    // Calls the base environment's set-up directly and opens the session here. A fatal failure
    // inside it returns from that function alone, hence the check that follows.
    TableEnv::SetUp();
    if (HasFatalFailure()) return;
    open_session();
    define(1101, "PT", {col("A"), col("B"), col("C"), col("M", "NUMERIC", num_scale(10, 2)), col("S", "VARCHAR", 10)});
    trans_ = begin();
    path_refresh_rows = false;  // PT's partitions and counts are set by hand, without stores
  }
  void TearDown() override {
    // Undoes the switch made in SetUp, which would otherwise stay off for tests of other fixtures
    // in the same process.
    path_refresh_rows = true;
    close_session();
  }

  // The WHERE clause of "SELECT * FROM PT WHERE <cond>", with PT range
  // partitioned on the given columns.
  Expr *where(const std::string &cond, std::vector<int> keys = {0}) {
    Query *q = nullptr;
    try {
      List *l = parse_request(&dbc, ("SELECT * FROM PT WHERE " + cond).c_str());
      q = parse_select(nullptr, static_cast<Node *>(lfirst(l)), PREP_PLANNED, nullptr);
    } catch (const ZPEx &e) {
      ADD_FAILURE() << cond << ": error " << e.number;
      throw;
    }
    // The partition fields are written after the analysis, onto the table object that the query's
    // first FROM item refers to. Key numbers are zero-based column positions: 0 is A, 1 is B, 3 is
    // M and 4 is S.
    t_ = static_cast<RTable *>(lfirst(q->from_list))->object;
    rel_ = static_cast<RTable *>(lfirst(q->from_list));
    keys_ = keys;
    t_->parti_type = PARTI_RANGE;
    t_->parti_num = 3;
    t_->parti_key_num = static_cast<int>(keys_.size());
    // Points into the member keys_, not into the argument, so the array outlives this call. A
    // later where() may move that storage, and then sets the pointer again here.
    t_->parti_keys = keys_.data();
    return q->where;
  }
  // Makes PT a plain one-partition table again and drops the pointers into keys_ and into arrays
  // on a test's stack. The row array goes back to the table's own record_num. Sub-partition fields
  // and record_num itself are left alone, so tests that set them reset them by hand.
  void unpartition() {
    if (t_ == nullptr) return;
    t_->parti_type = 0;
    t_->parti_num = 1;
    t_->parti_key_num = 0;
    t_->parti_keys = nullptr;
    t_->parti_vals = nullptr;
    t_->parti_rows = &t_->record_num;
  }
  // Reads a constant bound as a 4-byte integer, so it suits bounds on the integer key columns but
  // not M or S.
  static int32_t i4(const Expr *e) {
    EXPECT_EQ(e->tag, T_ExprConst);
    int32_t v = 0;
    std::memcpy(&v, var_data(&reinterpret_cast<const ExprConst *>(e)->value), 4);
    return v;
  }
  static PartiRestrain *nth_r(List *l, int i) { return static_cast<PartiRestrain *>(nth(i, l)); }

  // Null until the first where() of a test, which is why unpartition() checks it.
  Table *t_ = nullptr;
  RTable *rel_ = nullptr;
  // Backing storage for the table's parti_keys.
  std::vector<int> keys_;
};

TEST_F(PlanParti, RangesOfComparisonsBetweenAndIn) {
  Expr *w = where("A BETWEEN 10 AND 20");
  // No WHERE clause gives a null list, which means no restriction: no partition can be ruled out.
  EXPECT_EQ(pick_parti_restrains(t_, nullptr), nullptr);
  List *l = pick_parti_restrains(t_, w);
  ASSERT_EQ(length(l), 1);
  EXPECT_EQ(nth_r(l, 0)->count, 1);
  EXPECT_EQ(i4(nth_r(l, 0)->low[0]), 10);
  EXPECT_EQ(i4(nth_r(l, 0)->high[0]), 20);

  // The two lower bounds merge to the tighter one, 10, while the upper bound is 5. The
  // contradictory range 10 to 5 still comes back as one restriction; it is not turned into a null
  // list, which would mean the opposite, all partitions.
  l = pick_parti_restrains(t_, where("A > 10 AND A < 5 AND A >= 7"));
  ASSERT_EQ(length(l), 1);
  EXPECT_EQ(i4(nth_r(l, 0)->low[0]), 10) << "the larger lower bound";
  EXPECT_EQ(i4(nth_r(l, 0)->high[0]), 5);

  // With the constant on the left the comparison is mirrored: 20 >= A gives the upper bound 20,
  // and 3 < A the lower bound 3.
  l = pick_parti_restrains(t_, where("20 >= A AND 3 < A"));
  ASSERT_EQ(length(l), 1);
  EXPECT_EQ(i4(nth_r(l, 0)->low[0]), 3);
  EXPECT_EQ(i4(nth_r(l, 0)->high[0]), 20);

  // Each IN item becomes its own restriction, in the order written. A single value is a range
  // whose low and high are the same node, hence the pointer comparison below.
  l = pick_parti_restrains(t_, where("A IN (1, 5, 9)"));
  ASSERT_EQ(length(l), 3);
  const int items[3] = {1, 5, 9};
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(nth_r(l, i)->low[0], nth_r(l, i)->high[0]);
    EXPECT_EQ(i4(nth_r(l, i)->low[0]), items[i]);
  }
  // Conditions that leave A unbounded: NOT IN excludes points only, the OR branch on B admits any
  // A, C changes from row to row, B is not the key, and A + 1 is not the bare key column.
  struct None {
    const char *cond;
  } none[] = {{"A NOT IN (1, 5)"}, {"A = 1 OR B = 2"}, {"A = C"}, {"B = 3"}, {"A + 1 = 3"}};
  for (const None &c : none) EXPECT_EQ(pick_parti_restrains(t_, where(c.cond)), nullptr) << c.cond;

  l = pick_parti_restrains(t_, where("A = ?"));
  ASSERT_EQ(length(l), 1);
  // The value is unknown while planning, so the parameter node itself stands as the bound.
  EXPECT_EQ(nth_r(l, 0)->low[0]->tag, T_ExprParam);

  l = pick_parti_restrains(t_, where("A = 1 OR A = 7"));
  // Both OR branches restrict the key, so their ranges are collected side by side, one for 1 and
  // one for 7.
  EXPECT_EQ(length(l), 2);

  // The analyser writes BETWEEN as two comparisons, which take parameters.
  l = pick_parti_restrains(t_, where("A BETWEEN ? AND ?"));
  ASSERT_EQ(length(l), 1);
  EXPECT_EQ(nth_r(l, 0)->high[0]->tag, T_ExprParam);
  // A BETWEEN node takes constant ends only.
  auto *eq = reinterpret_cast<ExprOp *>(where("A = 3"));
  // Built by hand because analysed SQL does not yield this node. Column and constant are borrowed
  // from the analysed A = 3, making the range 3 to 3.
  auto *b = new_node<ExprBetween>(T_ExprBetween);
  b->arg = eq->left;
  b->low = eq->right;
  b->high = eq->right;
  l = pick_parti_restrains(t_, reinterpret_cast<Expr *>(b));
  ASSERT_EQ(length(l), 1);
  EXPECT_EQ(i4(nth_r(l, 0)->high[0]), 3);
  auto *p = new_node<ExprParam>(T_ExprParam);
  // The parameter gets the constant's type, so the kind of node is the one thing that changes
  // between the two calls.
  p->type = eq->right->type;
  b->low = b->high = reinterpret_cast<Expr *>(p);
  EXPECT_EQ(pick_parti_restrains(t_, reinterpret_cast<Expr *>(b)), nullptr);
  unpartition();
}

TEST_F(PlanParti, TwoKeyColumnsAndTheSubPartitionMember) {
  EXPECT_EQ(pick_parti_restrains(t_, where("B = 3", {0, 1})), nullptr);
  // count tells how many leading key columns are bounded. With key (A, B) this condition bounds
  // both; A = 1 AND C = 3 below stops after A, and B = 3 alone bounds nothing because A is open.
  List *l = pick_parti_restrains(t_, where("A = 1 AND B = 3", {0, 1}));
  ASSERT_EQ(length(l), 1);
  EXPECT_EQ(nth_r(l, 0)->count, 2);
  l = pick_parti_restrains(t_, where("A = 1 AND C = 3", {0, 1}));
  ASSERT_EQ(length(l), 1);
  EXPECT_EQ(nth_r(l, 0)->count, 1);
  // The sub-partition key: column B.
  Expr *w = where("A = 1 AND B BETWEEN 2 AND 4", {0});
  t_->subparti_type = PARTI_LIST;
  t_->subparti_num = 2;
  int32_t sk[1] = {1};
  t_->subparti_key_num = 1;
  t_->subparti_keys = sk;
  // The same WHERE clause is now read for the sub-partition key B, so the low bound is 2 and A = 1
  // plays no part.
  l = pick_subparti_restrains(t_, w);
  ASSERT_EQ(length(l), 1);
  EXPECT_EQ(i4(nth_r(l, 0)->low[0]), 2);
  // unpartition() does not cover these fields, and sk is a local array that the table must not
  // keep pointing to.
  t_->subparti_type = 0;
  t_->subparti_num = 1;
  t_->subparti_key_num = 0;
  t_->subparti_keys = nullptr;
  unpartition();
}

TEST_F(PlanParti, BoundsTakeTheKeyColumnsType) {
  List *l = pick_parti_restrains(t_, where("M > 15", {3}));
  ASSERT_EQ(length(l), 1);
  ASSERT_NE(nth_r(l, 0)->low[0], nullptr);
  EXPECT_EQ(nth_r(l, 0)->low[0]->type->type_id, TID_NUM);
  unpartition();
}

TEST_F(PlanParti, LikeWithAFixedPrefixAndTheIndexOwner) {
  List *l = pick_parti_restrains(t_, where("S LIKE 'ab%'", {4}));
  ASSERT_EQ(length(l), 1);
  const PartiRestrain *r = nth_r(l, 0);
  ASSERT_NE(r->low[0], nullptr);
  ASSERT_NE(r->high[0], nullptr);
  const ZPVar *lo = &reinterpret_cast<const ExprConst *>(r->low[0])->value;
  // Compares just the first two bytes, the fixed prefix; what may follow them in the bound is not
  // tested.
  EXPECT_EQ(std::string(var_data(lo), 2), "ab");
  // A pattern that starts with a wildcard has no fixed prefix, so it gives no range.
  EXPECT_EQ(pick_parti_restrains(t_, where("S LIKE '%ab'", {4})), nullptr);
  // The index members look at the index's own key columns.
  Expr *w = where("B = 4 AND A = 1", {0});
  Index *x = make_index(t_, 1);
  // The index is partitioned by B while the table is partitioned by A. A low bound of 4 therefore
  // proves that the index's key was used, since the table's key would give 1.
  int32_t xk[1] = {1};
  x->parti_type = PARTI_RANGE;
  x->parti_num = 2;
  x->parti_key_num = 1;
  x->parti_keys = xk;
  l = pick_parti_restrains(x, w);
  ASSERT_EQ(length(l), 1);
  EXPECT_EQ(i4(nth_r(l, 0)->low[0]), 4);
  // The index has no sub-partitioning, so the same clause yields nothing here.
  EXPECT_EQ(pick_subparti_restrains(x, w), nullptr);
  free_index(x);
  unpartition();
}

// The pattern reaches the planner in the database's set (UTF-8), also from
// a GBK session: its bounds are those a UTF-8 session gets. Read as GBK,
// the bytes of 中_ (E4B8AD 5F) would hold no wildcard (AD5F is a GBK
// character) and bound a single value.
TEST_F(PlanParti, LikeBoundsDoNotDependOnTheSessionCharacterSet) {
  Thd *thd = curr_thd();
  const CharSet *saved_work = thd->work_cset;
  thd->work_cset = &zp_charset_utf8_general_ci;
  struct Case {
    const CharSet *session;
    const char *pattern;  // 中_ in the session's set
  } cases[] = {{&zp_charset_utf8_general_ci, "\xE4\xB8\xAD_"}, {&zp_charset_gbk_chinese_ci, "\xD6\xD0_"}};
  std::vector<std::string> bounds;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.session->charset_name);
    dbc.sess_cset = thd->sess_cset = c.session;
    List *l = pick_parti_restrains(t_, where(std::string("S LIKE '") + c.pattern + "'", {4}));
    ASSERT_EQ(length(l), 1);
    const PartiRestrain *r = nth_r(l, 0);
    ASSERT_NE(r->low[0], nullptr);
    ASSERT_NE(r->high[0], nullptr);
    const ZPVar *lo = &reinterpret_cast<const ExprConst *>(r->low[0])->value;
    const ZPVar *hi = &reinterpret_cast<const ExprConst *>(r->high[0])->value;
    const std::string low(var_data(lo), lo->len), high(var_data(hi), hi->len);
    // Both sessions must arrive at the UTF-8 bytes of the character, although the GBK session sent
    // it as D6 D0.
    EXPECT_EQ(low.substr(0, 3), "\xE4\xB8\xAD");
    EXPECT_NE(low, high) << "the wildcard makes a range";
    bounds.push_back(low + "|" + high);
  }
  EXPECT_TRUE(bounds[0] == bounds[1]) << "a GBK session bounds the key otherwise than a UTF-8 one";
  dbc.sess_cset = thd->sess_cset = &zp_charset_utf8_general_ci;
  thd->work_cset = saved_work;
  unpartition();
}

TEST_F(PlanParti, PlannedBoundPairs) {
  IKey *lo = nullptr, *hi = nullptr;
  // An empty restriction list produces zero pairs and leaves the output pointers as they were.
  EXPECT_EQ(plan_parti_restrains(curr_mem(), 2, nullptr, &lo, &hi), 0);
  EXPECT_EQ(lo, nullptr);
  List *l = pick_parti_restrains(t_, where("A >= 10", {0, 1}));
  ASSERT_EQ(length(l), 1);
  // The bound's executable form is cached on it.
  ZPVar v{};
  int32_t ten = 10;
  var_set_bytes(&v, &ten, 4);
  v.flags |= VAR_NOTNULL;
  nth_r(l, 0)->low[0]->eval = make_const_node(curr_mem(), &v, TID_I4);
  ASSERT_EQ(plan_parti_restrains(curr_mem(), 2, l, &lo, &hi), 1);
  EXPECT_EQ(lo->num, 2);
  // Pointer equality shows that the planner took the cached form instead of building a new one.
  EXPECT_EQ(ikey_slots(lo)[0], nth_r(l, 0)->low[0]->eval);
  // B has no bound, so its slot is filled with an open end: the low key becomes (10, open below)
  // and the high key (open above, open above). Thus rows with A = 10 are covered for any B.
  EXPECT_EQ(ikey_slots(lo)[1], ikey_open_below());
  EXPECT_EQ(ikey_slots(hi)[0], ikey_open_above());
  EXPECT_EQ(ikey_slots(hi)[1], ikey_open_above());
  unpartition();
}

TEST_F(PlanParti, RowsOfTheSurvivingPartitions) {
  Expr *w = where("A BETWEEN 15 AND 25");
  auto bound = [](int32_t v) {
    Key *k = key_alloc(1);
    k->n = 1;
    key_col(k, 0)->type = TID_I4;
    var_set_bytes(&key_col(k, 0)->val, &v, 4);
    key_col(k, 0)->val.flags |= VAR_NOTNULL;
    return k;
  };
  // Upper bounds of the three partitions, whose row counts stand at the same positions in rows.
  Key *bounds[3] = {bound(10), bound(20), bound(30)};
  int64_t rows[3] = {100, 200, 300};
  t_->parti_vals = bounds;
  t_->parti_rows = rows;
  t_->record_num = 600;
  // 15 to 25 touches the second and third partitions: 200 + 300 = 500. Likewise A < 12 touches the
  // first two, 100 + 200 = 300, and the points 5 and 25 the first and third, 100 + 300 = 400.
  EXPECT_EQ(count_visit_parti_rown(t_, pick_parti_restrains(t_, w), nullptr), 500);
  EXPECT_EQ(count_visit_parti_rown(t_, pick_parti_restrains(t_, where("A < 12")), nullptr), 300);
  // The partition cannot be known for a parameter, so the average is taken: 600 / 3 = 200.
  EXPECT_EQ(count_visit_parti_rown(t_, pick_parti_restrains(t_, where("A = ?")), nullptr), 200)
      << "a parameter point: rows / partitions";
  EXPECT_EQ(count_visit_parti_rown(t_, pick_parti_restrains(t_, where("A IN (5, 25)")), nullptr), 400);
  t_->record_num = 0;
  unpartition();
}

// The planner puts the ranges on the sequential scan it builds and costs it
// by the surviving partitions' rows.
TEST_F(PlanParti, ThePlannedScanCarriesTheRanges) {
  install_plan_expr();
  where("A = 1");
  auto bound = [](int32_t v) {
    Key *k = key_alloc(1);
    k->n = 1;
    key_col(k, 0)->type = TID_I4;
    var_set_bytes(&key_col(k, 0)->val, &v, 4);
    key_col(k, 0)->val.flags |= VAR_NOTNULL;
    return k;
  };
  Key *bounds[3] = {bound(10), bound(20), bound(30)};
  int64_t rows[3] = {100, 200, 300};
  t_->parti_vals = bounds;
  t_->parti_rows = rows;
  t_->record_num = 600;
  // Analyses and plans a fresh query without going through where(), so the bounds and rows set
  // above stay in force.
  auto scan_of = [&](const char *sql) {
    List *l = parse_request(&dbc, sql);
    Query *q = parse_select(nullptr, static_cast<Node *>(lfirst(l)), PREP_DIRECT, nullptr);
    SelectNode *root = plan_select(curr_mem(), q);
    EXPECT_NE(root->root, nullptr);
    EXPECT_EQ(root->root->tag, TAG_SEQ_SCAN) << sql;
    return static_cast<SeqScan *>(root->root);
  };
  SeqScan *pruned = scan_of("SELECT A FROM PT WHERE A BETWEEN 15 AND 25");
  // Same shape and constants, but on B, which is not the key: no range is attached and all 600
  // rows count.
  SeqScan *whole = scan_of("SELECT A FROM PT WHERE B BETWEEN 15 AND 25");
  EXPECT_EQ(pruned->parti_bounds, 1);
  EXPECT_EQ(whole->parti_bounds, 0);
  EXPECT_LT(pruned->est_cost, whole->est_cost) << "500 of the 600 rows are read";
  t_->record_num = 0;
  unpartition();
}

TEST_F(PlanParti, PartitionClauseCopy) {
  EXPECT_EQ(make_parti_clip(curr_mem(), nullptr), nullptr);
  where("A = 1");
  // A table reference without a partition clause gives no copy, just like a null reference.
  EXPECT_EQ(make_parti_clip(curr_mem(), rel_), nullptr);
  PartiClipNode raw{T_PartiClipNode, 1, lcons(const_cast<char *>("S1"), nullptr)};
  rel_->partitions = &raw;
  PartiClip *c = make_parti_clip(curr_mem(), rel_);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->kind, 1);
  EXPECT_STREQ(static_cast<const char *>(lfirst(c->names)), "S1");
  // raw lives on this test's stack, so the reference must not keep pointing to it.
  rel_->partitions = nullptr;
  unpartition();
}

}  // namespace plan_parti_test
