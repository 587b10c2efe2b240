// EXPLAIN VERBOSE over hand-built operator trees whose access paths carry
// conditions: the numbering of the lines in pre-order, the order of the
// tips and the kinds that write none, the four-column tip numbers, the
// level clamp, the sub-query sections named by the conditions (nested ones
// included), the output columns computed by sub-links and the text of each
// plan root kind. Conditions are integer constants, which the condition
// printer writes as their decimal value, and sub-links, which it writes
// under their generated names.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

#include "analyze_fixture.h"
#include "catalog/table.h"
#include "executor/hashjoin.h"
#include "executor/limitscan.h"
#include "executor/orderby.h"
#include "executor/seqscan.h"
#include "executor/sublk.h"
#include "executor/withqry.h"
#include "frame/containers.h"
#include "frame/memctx.h"
#include "parser/sql_print.h"
#include "sql/explain.h"
#include "sql/expr_make.h"
#include "sql/plan_entry.h"
#include "sql/plan_path.h"
#include "sql/plan_target.h"
#include "types/type_table.h"
#include "types/zpvar.h"
#include "zp_raised.h"

namespace explain_verbose_test {

template <class T, class... A>
T *mk(A &&...a) {
  return new (mc_alloc0(curr_mem(), sizeof(T))) T(std::forward<A>(a)...);
}

// A table access operator of any kind: only the TabScan fields are read.
class VTab : public TabScan {
 public:
  VTab(int32_t tag, Table *t) : TabScan(tag, 0, t, nullptr, 0, nullptr, nullptr, false, false) {}
};

class ExplainVerbose : public ::testing::Test, public analyze_test::AnalyzeEnv {
 protected:
  void SetUp() override { setup(); }
  void TearDown() override { teardown(); }

  static Table *table(const char *name) {
    auto *t = static_cast<Table *>(mc_alloc0(curr_mem(), sizeof(Table)));
    t->name = const_cast<char *>(name);
    return t;
  }
  static Expr *int_const(int32_t x) {
    ExprConst *c = make_const(get_type(TID_I4), -1);
    c->value.len = 4;
    c->value.flags = VAR_NOTNULL;
    std::memcpy(c->value.val.bytes, &x, 4);
    return reinterpret_cast<Expr *>(c);
  }
  // A sub-link of the given kind (7 scalar, 0 EXISTS) over plan.
  static Expr *sublink(int kind, Scan *plan) {
    auto *l = static_cast<ExprSubLink *>(mc_alloc0(curr_mem(), sizeof(ExprSubLink)));
    l->tag = T_ExprSubLink;
    l->sublink_kind = kind;
    l->plan = plan;
    return reinterpret_cast<Expr *>(l);
  }
  // Gives op an access path with the given filter and join condition.
  template <class T>
  static T *with_path(T *op, Expr *filter, Expr *cond = nullptr) {
    auto *p = static_cast<Path *>(mc_alloc0(curr_mem(), sizeof(Path)));
    p->filter = filter;
    p->cond = cond;
    op->path = p;
    return op;
  }
  template <class T>
  static T *nums(T *op, uint16_t step, uint16_t input, double cost, double rows) {
    op->step_no = step;
    op->input_no = input;
    op->est_cost = cost;
    op->est_rows = rows;
    return op;
  }
  static Scan *seq(const char *name, uint16_t step, Expr *filter) {
    return with_path(nums(mk<VTab>(TAG_SEQ_SCAN, table(name)), step, 1, 10, 100), filter);
  }
  static Scan *hash_join(Scan *probe, Scan *build, Expr *filter, Expr *cond) {
    return with_path(nums(mk<HashJoin>(nullptr, 0, nullptr, probe, build, 0, nullptr, nullptr, nullptr, nullptr,
                                       JT_INNER, 0, 0),
                          3, 1, 30, 4),
                     filter, cond);
  }
  static std::string take(XString &x) {
    char *s = x.tostr();
    std::string r(s, static_cast<size_t>(x.len));
    mc_free(s);
    return r;
  }
  // One section without a name, from number 1 at depth 2.
  static std::string section(Scan *root) {
    XString out;
    int sub_no = 1;
    scan_verbose(nullptr, root, 2, 1, out, sub_no);
    return take(out);
  }
  static std::string root_text(DMLNode *r) {
    char *s = explain_verbose_text(r);
    std::string t(s);
    mc_free(s);
    return t;
  }
  static DMLNode *root_of(int tag, Scan *op) {
    auto *r = static_cast<DMLNode *>(mc_alloc0(curr_mem(), sizeof(SelectNode)));
    r->tag = static_cast<NodeTag>(tag);
    r->root = op;
    return r;
  }
};

const std::string kRule = "\r\n-----------------------Tips--------------------------\r\n";
const std::string kScanA = "SeqScan[(1 1) cost=10,result_num=100](table=A)";
const std::string kScanB = "SeqScan[(2 1) cost=10,result_num=100](table=B)";
const std::string kJoin = "HashJoin[(3 1) cost=30,result_num=4]";

// A join with a filter and a join condition over two filtered scans: lines
// 1, 2, 3; the join's tips (filter, then join condition) before those of
// its inputs, in input order; the tips end with an empty line.
TEST_F(ExplainVerbose, JoinOfTwoScans) {
  Scan *j = hash_join(seq("A", 1, int_const(21)), seq("B", 2, int_const(31)), int_const(11), int_const(12));
  EXPECT_EQ(section(j), "1   " + kJoin + "\r\n2     " + kScanA + "\r\n3     " + kScanB + kRule +
                            "1   scan_filter: 11\r\n"
                            "1   join_filter: 12\r\n"
                            "2   scan_filter: 21\r\n"
                            "3   scan_filter: 31\r\n"
                            "\r\n");
  // Without any condition the Tips block is the rule and an empty line.
  EXPECT_EQ(section(seq("A", 1, nullptr)), "1   " + kScanA + kRule + "\r\n");
}

// Sort and LIMIT above the join get numbers but no tips, even with a path
// that has a filter; so does a ROWID scan. A second input's number counts
// on after the whole subtree of the first.
TEST_F(ExplainVerbose, NumberedInPreOrderAndKindsWithoutTips) {
  Scan *j = hash_join(seq("A", 1, int_const(21)), seq("B", 2, nullptr), nullptr, int_const(12));
  Scan *lim = with_path(nums(mk<LimitScan>(j, 0, 5, 0, 0), 4, 1, 3, 2), int_const(99));
  Scan *sort = with_path(nums(mk<OrderBy>(nullptr, lim, 0, nullptr, nullptr, 0, false, false, false, 0, 0), 5, 1, 6, 2),
                         int_const(98));
  EXPECT_EQ(section(sort), "1   Sort[(5 1) cost=6,result_num=2]"
                           "\r\n2     LimitScan[(4 1) cost=3,result_num=2]"
                           "\r\n3       " + kJoin + "\r\n4         " + kScanA + "\r\n5         " + kScanB + kRule +
                               "3   join_filter: 12\r\n4   scan_filter: 21\r\n\r\n");
  Scan *tid = with_path(nums(mk<VTab>(816, table("A")), 1, 1, 1, 1), int_const(7));
  EXPECT_EQ(section(tid), "1   TidScan[(1 1) cost=1,result_num=1](table=A)" + kRule + "\r\n");
}

// Tip numbers keep their first four digits while the prefixes show the
// whole number; levels past 200 are indented as level 200.
TEST_F(ExplainVerbose, LargeNumbersAndDeepLevels) {
  char buf[8];
  EXPECT_STREQ(head_tips(buf, 12345), "1234");
  EXPECT_STREQ(head_tips(buf, 7), "7   ");
  EXPECT_STREQ(head_tips(buf, 9999), "9999");

  Scan *j = hash_join(seq("A", 1, int_const(21)), seq("B", 2, nullptr), int_const(11), nullptr);
  XString out, tips;
  XVector<VerbScan> subs;
  int line_no = 12345, sub_no = 1;
  form_explain_str(j, 2, line_no, out, tips, subs, sub_no);
  EXPECT_EQ(line_no, 12347);
  EXPECT_EQ(take(out), kJoin + "\r\n12346 " + kScanA + "\r\n12347 " + kScanB);
  EXPECT_EQ(take(tips), "1234scan_filter: 11\r\n1234scan_filter: 21\r\n");
  subs.clear();

  for (int depth : {201, 250}) {
    XString deep, t;
    XVector<VerbScan> s;
    int n = 1;
    form_explain_str(j, depth, n, deep, t, s, sub_no);
    std::string pad = "2";
    pad.resize(402, ' ');
    EXPECT_EQ(take(deep).substr(0, kJoin.size() + 2 + 402), kJoin + "\r\n" + pad) << depth;
    s.clear();
  }
}

// Sub-queries named by the conditions: numbered across the statement in
// the order met; each printed after the section that names it, in that
// order, from number 1 with its own tips; one named inside the first is
// printed right after the first and takes the next number.
TEST_F(ExplainVerbose, SubQuerySections) {
  Scan *inner = seq("C", 1, nullptr);
  Scan *first = seq("A", 1, sublink(7, inner));  // SublkExpr_1, names SublkExpr_3
  Scan *second = seq("B", 2, int_const(5));      // SublkExpr_2
  Scan *top = hash_join(seq("A", 1, nullptr), seq("B", 2, nullptr), sublink(7, first), sublink(0, second));
  const std::string scan_c = "SeqScan[(1 1) cost=10,result_num=100](table=C)";
  EXPECT_EQ(section(top), "1   " + kJoin + "\r\n2     " + kScanA + "\r\n3     " + kScanB + kRule +
                              "1   scan_filter: (SublkExpr_1)\r\n"
                              "1   join_filter:  EXISTS (SublkExpr_2)\r\n"
                              "\r\n"
                              "SublkExpr_1:\r\n1   " + kScanA + kRule + "1   scan_filter: (SublkExpr_3)\r\n\r\n"
                              "SublkExpr_3:\r\n1   " + scan_c + kRule + "\r\n"
                              "SublkExpr_2:\r\n1   " + kScanB + kRule + "1   scan_filter: 5\r\n\r\n");
}

// The plan roots: one section for INSERT, UPDATE, DELETE and MERGE; a
// SELECT's WITH sections, "Main Query", then a "Target(name)" section for
// each output column computed by a sub-link; empty texts without a root
// operator and for other kinds; the multi-table INSERT still raises 245.
TEST_F(ExplainVerbose, PlanRoots) {
  const std::string one = "1   " + kScanA + kRule + "\r\n";
  for (int tag : {TAG_INSERT_NODE, TAG_UPDATE_NODE, TAG_DELETE_NODE, TAG_MERGE_NODE, TAG_SELECT_NODE}) {
    EXPECT_EQ(root_text(root_of(tag, seq("A", 1, nullptr))), one) << tag;
    EXPECT_EQ(root_text(root_of(tag, nullptr)), "") << tag;
  }
  EXPECT_EQ(root_text(root_of(999, seq("A", 1, nullptr))), "");
  EXPECT_EQ(zp_test::raised([&] { explain_verbose_text(root_of(TAG_INSERT_MULTI_NODE, seq("A", 1, nullptr))); }), 245);

  DMLNode *sel = root_of(TAG_SELECT_NODE, seq("A", 1, sublink(7, seq("B", 2, nullptr))));
  auto *w = mk<WithQry>(nullptr, 0, nullptr, seq("B", 2, nullptr), uint16_t{9});
  w->name = const_cast<char *>("W1");
  sel->with_list = lappend(nullptr, w);
  auto *lk = static_cast<SubLk *>(mc_alloc0(curr_mem(), sizeof(SubLk)));
  lk->tag = T_SubLk;
  lk->sub_scan = seq("B", 2, int_const(4));
  auto *plain = static_cast<Eval *>(mc_alloc0(curr_mem(), sizeof(Eval)));
  plain->tag = static_cast<NodeTag>(891);
  sel->targets = static_cast<Target *>(mc_alloc0(curr_mem(), 2 * sizeof(Target)));
  sel->target_num = 2;
  sel->targets[0].col_name = const_cast<char *>("K");
  sel->targets[0].value = plain;
  sel->targets[1].col_name = const_cast<char *>("M");
  sel->targets[1].value = reinterpret_cast<Eval *>(lk);
  // The condition's sub-query is SublkExpr_1 and printed after the main
  // section, before the output columns.
  EXPECT_EQ(root_text(sel), "With Query(W1)\r\n1   " + kScanB + kRule + "\r\n\r\n"
                            "Main Query\r\n"
                            "1   " + kScanA + kRule + "1   scan_filter: (SublkExpr_1)\r\n\r\n"
                            "SublkExpr_1:\r\n1   " + kScanB + kRule + "\r\n"
                            "Target(M)\r\n1   " + kScanB + kRule + "1   scan_filter: 4\r\n\r\n");
}

}  // namespace explain_verbose_test
