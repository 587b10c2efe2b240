// Window functions over catalog tables: the analysis of calls with OVER
// (kinds, arguments, keys, frames and their errors) and the window operator
// planned for them (groups, RANGE compares, bounds, pass-through columns).
#include <mutex>
#include <string>

#include "../catalog/test_table_fixture.h"
#include "session_fixture.h"
#include "catalog/analysis_iface.h"
#include "executor/hashgroup.h"
#include "executor/window.h"
#include "frame/error.h"
#include "parser/eval_nodes.h"
#include "parser/gram_nodes.h"
#include "sql/analyze_window.h"
#include "sql/plan_entry.h"
#include "sql/plan_iface.h"
#include "types/registry.h"
#include "types/type_table.h"
#include "zp_raised.h"

namespace analyze_window_test {

using table_test::col;
using table_test::num_scale;
using zp_test::raised;

// Sends SQL text through the parser and analyser over a single table T and checks what comes out
// at two depths. The analysis tests stop at the Query and read its window functions through select
// and win, while the planning tests go on through window_of to the Window operator and read its
// groups. Both depths start from the same select helper, so a planned window has passed the same
// checks as an analysed one. They share the session and transaction that SetUp opens before each
// test and TearDown closes. Error cases are compared by the code that raised returns.
class WindowTest : public analyze_test::SessionTables {
 protected:
  void SetUp() override {
    TableEnv::SetUp();
    // A fatal assertion returns only from the function it fired in, so a failure inside
    // TableEnv::SetUp has to be tested for here. Without this the session and the table would be
    // set up on a broken environment.
    if (HasFatalFailure()) return;
    static std::once_flag aggrs;
    // SetUp runs before each test, but the built-in aggregates are initialised once per process;
    // the flag is static so that it outlives the fixture object.
    std::call_once(aggrs, [] { init_buildin_aggrs(); });
    open_session();
    // M is the one column given an explicit type. The RANGE tests depend on K being INTEGER and M
    // being NUMERIC with scale 2, since the pair of key type and bound type decides which compare
    // is planned.
    define(1201, "T", {col("A"), col("B"), col("K"), col("M", "NUMERIC", num_scale(10, 2))});
    trans_ = begin();
  }
  void TearDown() override { close_session(); }

  Query *select(const std::string &text) {
    List *l = parse_request(&dbc, text.c_str());
    // Only the first statement of the parsed list is analysed, so text should hold a single
    // SELECT.
    return parse_select(nullptr, static_cast<Node *>(lfirst(l)), PREP_DIRECT, nullptr);
  }
  // The only window function of a one-target query over T.
  ExprWindowFunc *win(const std::string &call) {
    Query *q = select("SELECT " + call + " FROM T");
    EXPECT_EQ(length(q->window_funcs), 1) << call;
    return static_cast<ExprWindowFunc *>(lfirst(q->window_funcs));
  }
  // The Window operator planned for text (the root of a query without
  // ORDER BY, DISTINCT or LIMIT), and the query.
  Window *window_of(const std::string &text, Query **out = nullptr) {
    Query *q = select(text);
    // The caller gets the same Query that is planned next, not a copy, so after the call it can
    // look at the targets as planning left them.
    if (out != nullptr) *out = q;
    Scan *s = path_and_plan(curr_mem(), q, false);
    EXPECT_TRUE(s != nullptr && s->tag == TAG_WINDOW) << text;
    // EXPECT_TRUE records a failure and carries on, so the tag is tested again before the cast.
    // Any other root yields null, which callers stop on with ASSERT_NE.
    return s != nullptr && s->tag == TAG_WINDOW ? static_cast<Window *>(s) : nullptr;
  }
  static int64_t eval_int(Eval *e) {
    EXPECT_EQ(e->tag, T_EvConst);
    const ZPVar *v = &reinterpret_cast<EvConst *>(e)->value;
    // An eight-byte integer is read straight from the value, and any other length is read as a
    // 32-bit integer through var_data. Use it only on integer constants.
    return v->len == 8 ? v->val.i8 : *reinterpret_cast<const int32_t *>(var_data(v));
  }
};

// ---- analysis --------------------------------------------------------------------------------

TEST_F(WindowTest, CallsAndClausesThatAreRefused) {
  struct Case {
    const char *sql;
    int err;
  };
  // The first rows cover the functions' own rules: RANK, DENSE_RANK and NTILE are refused without
  // ORDER BY, and the bucket count and the LAG offset are refused when they are zero or a column.
  // GROUP BY 1 is a matter of place, because position 1 stands for the RANK target. Among the
  // frames, 10000000000000000000 is above the 64-bit maximum of 9223372036854775807 and fails with
  // a length error, while that maximum itself is accepted in the frame test below.
  const Case cases[] = {
      {"SELECT RANK() OVER (PARTITION BY A) FROM T", EXPR_ERR},
      {"SELECT DENSE_RANK() OVER () FROM T", EXPR_ERR},
      {"SELECT NTILE(2) OVER (PARTITION BY A) FROM T", EXPR_ERR},
      {"SELECT NTILE(0) OVER (ORDER BY K) FROM T", EXPR_ERR},
      {"SELECT NTILE(K) OVER (ORDER BY K) FROM T", EXPR_ERR},
      {"SELECT ROW_NUMBER(A) OVER (ORDER BY K) FROM T", EXPR_ERR},
      {"SELECT LAG(A, 0) OVER (ORDER BY K) FROM T", EXPR_ERR},
      {"SELECT LAG(A, B) OVER (ORDER BY K) FROM T", EXPR_ERR},
      {"SELECT FIRST_VALUE(A, B) OVER (ORDER BY K) FROM T", EXPR_ERR},
      {"SELECT NO_SUCH_AGGR(A) OVER (ORDER BY K) FROM T", EXPR_ERR},
      // Anywhere but the select list and ORDER BY the value would be read
      // below the operator that computes it.
      {"SELECT A FROM T WHERE ROW_NUMBER() OVER (ORDER BY K) = 1", EXPR_ERR},
      {"SELECT A FROM T GROUP BY A HAVING RANK() OVER (ORDER BY A) = 1", EXPR_ERR},
      {"SELECT SUM(ROW_NUMBER() OVER (ORDER BY K)) FROM T", EXPR_ERR},
      {"SELECT SUM(RANK() OVER (ORDER BY K)) OVER () FROM T", EXPR_ERR},
      {"SELECT A FROM T JOIN T X ON ROW_NUMBER() OVER () = X.A", EXPR_ERR},
      {"SELECT RANK() OVER (ORDER BY A) FROM T GROUP BY 1", EXPR_ERR},
      {"SELECT SUM(A) OVER (ORDER BY K, K) FROM T", ERR_AGGR_REPEAT},
      {"SELECT SUM(A) OVER (ORDER BY K, B RANGE 1 PRECEDING) FROM T", ERR_WINDOW_5275},
      {"SELECT SUM(A) OVER (RANGE BETWEEN 1 PRECEDING AND CURRENT ROW) FROM T", ERR_WINDOW_5275},
      {"SELECT SUM(A) OVER (ORDER BY K ROWS -1 PRECEDING) FROM T", ERR_WINDOW_5258},
      {"SELECT SUM(A) OVER (ORDER BY K ROWS NULL PRECEDING) FROM T", ERR_WINDOW_5259},
      {"SELECT SUM(A) OVER (ORDER BY K ROWS 1.5 PRECEDING) FROM T", ERR_WINDOW_RANGE},
      {"SELECT SUM(A) OVER (ORDER BY K ROWS 10000000000000000000 PRECEDING) FROM T", ERR_DATA_LEN},
      {"SELECT SUM(A) OVER (ORDER BY K ROWS BETWEEN UNBOUNDED PRECEDING AND UNBOUNDED PRECEDING) FROM T",
       ERR_WINDOW_RANGE},
      {"SELECT SUM(A) OVER (ORDER BY K RANGE BETWEEN 1 PRECEDING AND UNBOUNDED PRECEDING) FROM T", ERR_WINDOW_RANGE},
  };
  for (const Case &c : cases) EXPECT_EQ(raised([&] { select(c.sql); }), c.err) << c.sql;
  // UPDATE goes through the DML entry point, so it cannot use the select helper. It shows that a
  // SET value is refused like the other places outside the select list and ORDER BY.
  EXPECT_EQ(raised([&] {
              List *l = parse_request(&dbc, "UPDATE T SET A = ROW_NUMBER() OVER (ORDER BY K)");
              analyse_dml_stmt(static_cast<Node *>(lfirst(l)), PREP_DIRECT, nullptr);
            }),
            EXPR_ERR);
}

TEST_F(WindowTest, FramesAreStoredAsOffsets) {
  struct Case {
    const char *call;
    int32_t kind, start, end;
    bool running;
  };
  // Start counts rows before the current one and end counts rows after it, so a bound on the other
  // side is negative: BETWEEN 3 PRECEDING AND 1 PRECEDING is 3 and -1, which for row 10 means rows
  // 7 to 9. ROW_NUMBER and RANK keep the whole partition even with ORDER BY. The running flag is
  // set here only for an aggregate with ORDER BY and no written frame; LAST_VALUE, or RANGE
  // UNBOUNDED PRECEDING spelled out, has the same offsets without it. A capped FOLLOWING start
  // becomes -2147483647, which still fits 32 bits.
  const Case cases[] = {
      {"SUM(A) OVER (ORDER BY K)", WIN_AGGR, WIN_UNBOUNDED_START, 0, true},
      {"SUM(A) OVER (PARTITION BY B)", WIN_AGGR, WIN_UNBOUNDED_START, WIN_UNBOUNDED_END, false},
      {"LAST_VALUE(A) OVER (ORDER BY K)", WIN_LAST_VALUE, WIN_UNBOUNDED_START, 0, false},
      {"ROW_NUMBER() OVER (ORDER BY K)", WIN_ROW_NUMBER, WIN_UNBOUNDED_START, WIN_UNBOUNDED_END, false},
      {"RANK() OVER (ORDER BY K)", WIN_RANK, WIN_UNBOUNDED_START, WIN_UNBOUNDED_END, false},
      {"SUM(A) OVER (ORDER BY K ROWS BETWEEN 2 PRECEDING AND 1 FOLLOWING)", WIN_AGGR, 2, 1, false},
      {"SUM(A) OVER (ORDER BY K ROWS BETWEEN 1 FOLLOWING AND 3 FOLLOWING)", WIN_AGGR, -1, 3, false},
      {"SUM(A) OVER (ORDER BY K ROWS BETWEEN 3 PRECEDING AND 1 PRECEDING)", WIN_AGGR, 3, -1, false},
      {"SUM(A) OVER (ORDER BY K ROWS 2 PRECEDING)", WIN_AGGR, 2, 0, false},
      // Counts past 2^31 - 1 reach past any partition, as 2^31 - 1 does.
      {"SUM(A) OVER (ORDER BY K ROWS 3000000000 PRECEDING)", WIN_AGGR, 2147483647, 0, false},
      {"SUM(A) OVER (ORDER BY K ROWS BETWEEN 9223372036854775807 FOLLOWING AND 9223372036854775807 FOLLOWING)",
       WIN_AGGR, -2147483647, 2147483647, false},
      {"COUNT(*) OVER (ROWS BETWEEN CURRENT ROW AND UNBOUNDED FOLLOWING)", WIN_AGGR, 0, WIN_UNBOUNDED_END, false},
      {"SUM(A) OVER (ORDER BY K, B RANGE UNBOUNDED PRECEDING)", WIN_AGGR, WIN_UNBOUNDED_START, 0, false},
      // RANGE without ORDER BY covers the partition.
      {"SUM(A) OVER (RANGE CURRENT ROW)", WIN_AGGR, WIN_UNBOUNDED_START, WIN_UNBOUNDED_END, false},
  };
  for (const Case &c : cases) {
    ExprWindowFunc *w = win(c.call);
    ASSERT_NE(w, nullptr) << c.call;
    EXPECT_EQ(w->win_kind, c.kind) << c.call;
    EXPECT_EQ(w->frame_start, c.start) << c.call;
    EXPECT_EQ(w->frame_end, c.end) << c.call;
    EXPECT_EQ(w->running, c.running) << c.call;
  }
}

TEST_F(WindowTest, ArgumentsOfTheKinds) {
  // The bucket count may be written as a floating-point constant when its value is whole; 4.0E0 is
  // stored as the integer 4.
  ExprWindowFunc *n = win("NTILE(4.0E0) OVER (ORDER BY K)");
  EXPECT_EQ(n->buckets, 4);
  EXPECT_EQ(n->type->type_id, TID_I4);

  ExprWindowFunc *lag = win("LAG(A) OVER (ORDER BY K)");
  EXPECT_EQ(lag->win_kind, WIN_LAG);
  // With one argument the offset falls back to 1 and the default stays null, so a missing default
  // can be told from a written one.
  EXPECT_EQ(lag->lag_offset, 1);
  EXPECT_EQ(lag->lag_default, nullptr);

  ExprWindowFunc *lead = win("LEAD(M, 2, 5) OVER (ORDER BY K)");
  EXPECT_EQ(lead->win_kind, WIN_LEAD);
  EXPECT_EQ(lead->lag_offset, 2);
  ASSERT_NE(lead->lag_default, nullptr);
  // The literal 5 is an integer while M is NUMERIC, so matching types here prove that the default
  // was converted.
  EXPECT_EQ(lead->lag_default->type->type_id, TID_NUM) << "the default takes the value's type";

  ExprWindowFunc *cnt = win("COUNT(*) OVER (PARTITION BY A, B ORDER BY K DESC)");
  EXPECT_EQ(length(cnt->partition_by), 2);
  ASSERT_EQ(length(cnt->order_by), 1);
  auto *key = static_cast<SortItem *>(lfirst(cnt->order_by));
  EXPECT_EQ(key->direction, -1);
  // The query says nothing about NULL placement, so the flag has to come from the direction:
  // descending order starts with the largest value.
  EXPECT_TRUE(key->nulls_first) << "NULL is the largest value";
  ASSERT_NE(cnt->aggre, nullptr);
}

TEST_F(WindowTest, RangeBoundsMoveTheKeyAwayFromTheRow) {
  struct Case {
    const char *order;
    const char *frame;
    const char *start_op;  // null: no start expression
    const char *end_op;
  };
  // PRECEDING means earlier in sort order, so the sign depends on the direction as well as on the
  // keyword. For a current key of 10, RANGE 5 PRECEDING starts at 10 - 5 = 5 when ascending and at
  // 10 + 5 = 15 when descending. CURRENT ROW needs no arithmetic and leaves its expression null,
  // as does an end bound that is not written.
  const Case cases[] = {
      {"K", "RANGE 5 PRECEDING", "-", nullptr},
      {"K DESC", "RANGE 5 PRECEDING", "+", nullptr},
      {"K", "RANGE BETWEEN 1 FOLLOWING AND 5 FOLLOWING", "+", "+"},
      {"K DESC", "RANGE BETWEEN 5 PRECEDING AND 1 PRECEDING", "+", "+"},
      {"K", "RANGE BETWEEN CURRENT ROW AND 2 FOLLOWING", nullptr, "+"},
  };
  for (const Case &c : cases) {
    const std::string call = std::string("SUM(A) OVER (ORDER BY ") + c.order + " " + c.frame + ")";
    Query *q = select("SELECT " + call + " FROM T");
    auto *w = static_cast<ExprWindowFunc *>(lfirst(q->window_funcs));
    Expr *k = static_cast<SortItem *>(lfirst(w->order_by))->expr;
    for (auto [bound, op] : {std::pair{w->start_expr, c.start_op}, std::pair{w->end_expr, c.end_op}}) {
      if (op == nullptr) {
        EXPECT_EQ(bound, nullptr) << call;
        continue;
      }
      ASSERT_NE(bound, nullptr) << call;
      ASSERT_EQ(bound->tag, T_ExprOp) << call;
      auto *o = reinterpret_cast<ExprOp *>(bound);
      EXPECT_STREQ(o->op_name, op) << call;
      // This compares pointers, not structure: the bound must hold the very node of the ORDER BY
      // item, and an equal copy would fail.
      EXPECT_EQ(o->left, k) << call << ": the key node itself";
    }
    // For RANGE the distance lives in the bound expression, so the row offset stays 0 and must not
    // be read as the width of the frame.
    EXPECT_EQ(w->frame_start, 0) << call;
  }
  // The last argument selects whether the start or the end flags are read, and the middle one is
  // the key direction. Two of these calls reach combinations the table lacks: a descending
  // FOLLOWING start, where 2 FOLLOWING from 10 is 10 - 2 = 8, and an ascending PRECEDING end.
  EXPECT_STREQ(get_opname(WF_RANGE | WF_START_PRECEDING, 1, true), "-");
  EXPECT_STREQ(get_opname(WF_RANGE | WF_START_FOLLOWING, -1, true), "-");
  EXPECT_STREQ(get_opname(WF_RANGE | WF_END_PRECEDING, 1, false), "-");
  EXPECT_STREQ(get_opname(WF_RANGE | WF_END_PRECEDING, -1, false), "+");
}

// The form the JSON aggregates use: an aggregate and an argument chosen by
// the caller, the OVER clause analysed as for any window.
TEST_F(WindowTest, AggregateWindowOverAChosenArgument) {
  List *l = parse_request(&dbc, "SELECT SUM(A) OVER (PARTITION BY B ORDER BY K) FROM T");
  auto *stmt = reinterpret_cast<SelectStmt *>(lfirst(l));
  // The raw node is taken from the parse tree before any analysis, because parse_expr_window_func
  // expects the unanalysed OVER clause.
  auto *raw = reinterpret_cast<WindowExpr *>(static_cast<TargetNode *>(lfirst(stmt->target_list))->expr);
  ASSERT_EQ(raw->tag, T_WindowExpr);
  // This second query supplies the level that the keys B and K are resolved against. It has no
  // window function of its own, so the one found in its list later must come from the direct call.
  Query *q = select("SELECT M FROM T");
  // The call checks the query's stage, so it is set to the select list here; the same call under
  // QSTAGE_WHERE is refused at the end of the test.
  q->stage = QSTAGE_TARGETS;
  Expr *m = static_cast<Expr *>(lfirst(q->targets));
  // The aggregate is looked up for an INTEGER argument although m is NUMERIC, so the argument
  // passed in does not already fit and the cast check below has something to prove.
  Aggre *sum = get_aggregate("SUM", get_type(TID_I4));
  ASSERT_NE(sum, nullptr);
  auto *w = reinterpret_cast<ExprWindowFunc *>(parse_expr_window_func(q, raw, sum, m));
  ASSERT_EQ(length(q->window_funcs), 1);
  EXPECT_EQ(lfirst(q->window_funcs), w);
  EXPECT_EQ(w->win_kind, WIN_AGGR);
  EXPECT_EQ(w->aggre, sum);
  EXPECT_FALSE(w->distinct);
  EXPECT_EQ(w->arg->type->type_id, get_type(sum->arg_type)->type_id) << "cast to the aggregate's argument type";
  EXPECT_EQ(length(w->partition_by), 1);
  EXPECT_EQ(w->frame_start, WIN_UNBOUNDED_START);
  EXPECT_EQ(w->frame_end, 0);
  EXPECT_TRUE(w->running);
  // Outside the select list and ORDER BY it is refused as any window is.
  q->stage = QSTAGE_WHERE;
  EXPECT_EQ(raised([&] { parse_expr_window_func(q, raw, sum, m); }), EXPR_ERR);
}

// ---- planning --------------------------------------------------------------------------------

TEST_F(WindowTest, FunctionsOfOneWindowShareAGroup) {
  struct Case {
    const char *targets;
    int groups;
    int first_group_funcs;
  };
  // Each row holds two functions, so the result is either one group of two or two groups with one
  // function in the first. The last two rows differ only in the second function's frame: left out,
  // it joins the group with the NUMERIC offset, but written as RANGE CURRENT ROW it gets a group
  // of its own.
  const Case cases[] = {
      {"SUM(A) OVER (PARTITION BY A ORDER BY B), RANK() OVER (PARTITION BY A ORDER BY B)", 1, 2},
      {"SUM(A) OVER (PARTITION BY A ORDER BY B), RANK() OVER (PARTITION BY A ORDER BY B DESC)", 2, 1},
      {"SUM(A) OVER (PARTITION BY A ORDER BY B), RANK() OVER (PARTITION BY B ORDER BY B)", 2, 1},
      // Windows apart in NULL placement sort apart; DESC puts NULLs first
      // unless told otherwise, so saying so is the same window.
      {"SUM(A) OVER (ORDER BY B NULLS FIRST), RANK() OVER (ORDER BY B NULLS LAST)", 2, 1},
      {"SUM(A) OVER (ORDER BY B DESC NULLS FIRST), RANK() OVER (ORDER BY B DESC)", 1, 2},
      {"SUM(A) OVER (PARTITION BY A ORDER BY B), RANK() OVER (PARTITION BY A ORDER BY B NULLS FIRST)", 2, 1},
      // RANGE bounds that need different compares cannot share the order
      // items' compare; a function without a RANGE offset joins either.
      {"SUM(A) OVER (ORDER BY K RANGE 1 PRECEDING), SUM(A) OVER (ORDER BY K RANGE 1.5 PRECEDING)", 2, 1},
      {"SUM(A) OVER (ORDER BY K RANGE 1.5 PRECEDING), SUM(A) OVER (ORDER BY K)", 1, 2},
      {"SUM(A) OVER (ORDER BY K RANGE 1.5 PRECEDING), SUM(A) OVER (ORDER BY K RANGE CURRENT ROW)", 2, 1},
  };
  for (const Case &c : cases) {
    Window *w = window_of(std::string("SELECT ") + c.targets + " FROM T");
    ASSERT_NE(w, nullptr) << c.targets;
    ASSERT_EQ(w->grp_num, c.groups) << c.targets;
    EXPECT_EQ(w->groups[0].func_num, c.first_group_funcs) << c.targets;
  }
}

TEST_F(WindowTest, GroupRecordsAndRangeCompares) {
  Window *w = window_of("SELECT LAG(B, 1, A) OVER (PARTITION BY A ORDER BY K RANGE 1.5 PRECEDING), "
                        "LEAD(B, 1, A) OVER (PARTITION BY A ORDER BY K RANGE 1.5 PRECEDING) FROM T");
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(w->grp_num, 1);
  const WindGrp &g = w->groups[0];
  EXPECT_EQ(g.part_num, 1);
  // The items are the partition keys followed by the order keys, here A and then K, so the first
  // part_num entries are the partition.
  EXPECT_EQ(g.item_num, 2);
  // A, K, then B (argument of both, planned for each) and the default A,
  // which is the partition key's Eval already.
  EXPECT_EQ(g.expr_num, 4);
  // Column numbers in a group start at 1. The default A points back at column 1, the partition
  // key, instead of adding a column, and K as the first order key is column 2.
  EXPECT_EQ(g.funcs[0].default_col, 1);
  EXPECT_EQ(g.funcs[1].default_col, 1);
  EXPECT_EQ(g.funcs[0].kind, WIN_LAG);
  EXPECT_EQ(g.funcs[1].kind, WIN_LEAD);
  EXPECT_EQ(g.funcs[0].first_order_col, 2);
  EXPECT_EQ(g.items[0].col, 1);
  EXPECT_EQ(g.items[1].col, 2);
  EXPECT_EQ(g.items[0].range_idx, 0) << "partition keys have no RANGE compare";
  EXPECT_EQ(g.items[1].range_idx, 6) << "a NUMERIC bound over an INTEGER key";
  // The index and the function pointer are stored side by side and have to agree, so the pointer
  // is checked against the lookup for the same index.
  EXPECT_EQ(g.items[1].range_cmp, window_range_func(6));

  // A DOUBLE bound, which no compare covers for an INTEGER key, is cast to
  // NUMERIC; a bound of the key's own type keeps the key's compare.
  Window *d = window_of("SELECT SUM(A) OVER (ORDER BY K RANGE 1.5E0 PRECEDING) FROM T");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->groups[0].items[0].range_idx, 6);
  Window *same = window_of("SELECT SUM(A) OVER (ORDER BY M RANGE 1.5 PRECEDING) FROM T");
  ASSERT_NE(same, nullptr);
  // Index 0 means no separate RANGE compare. M and 1.5 are both NUMERIC, so range_cmp is simply
  // the compare used for sorting.
  EXPECT_EQ(same->groups[0].items[0].range_idx, 0);
  EXPECT_EQ(same->groups[0].items[0].range_cmp, same->groups[0].items[0].cmp);
}

TEST_F(WindowTest, RangeBoundsReadTheKeyWholeAndFollowItsDirection) {
  // Over a computed key the bound's key operand is one column reference
  // (the current key value), not the key's expression over the column.
  Window *w = window_of("SELECT SUM(A) OVER (ORDER BY K * 2 RANGE BETWEEN 3 PRECEDING AND 1 FOLLOWING) FROM T");
  ASSERT_NE(w, nullptr);
  const WindFun &f = w->groups[0].funcs[0];
  for (Eval *b : {f.start_bound, f.end_bound}) {
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->tag, T_EvOper);
    // Had the key's expression been kept, the left operand would be the multiplication, an
    // operator node, instead of a column read.
    EXPECT_EQ(reinterpret_cast<EvOper *>(b)->left->tag, T_EvScanData);
  }
  // Over a descending key the end bound's Eval comes first.
  Window *desc = window_of("SELECT SUM(A) OVER (ORDER BY K DESC RANGE BETWEEN 3 PRECEDING AND 1 FOLLOWING) FROM T");
  ASSERT_NE(desc, nullptr);
  const WindFun &g = desc->groups[0].funcs[0];
  ASSERT_NE(g.start_bound, nullptr);
  ASSERT_EQ(g.start_bound->tag, T_EvOper);
  // For a key of 10 the written start is 10 + 3 = 13 and the written end is 10 - 1 = 9. After the
  // swap start_bound holds the lower value, 9, and end_bound the higher, 13, so code that reads
  // these fields must not take them for the clause's own order.
  EXPECT_EQ(eval_int(reinterpret_cast<EvOper *>(g.start_bound)->right), 1) << "K - 1, the end bound";
  ASSERT_NE(g.end_bound, nullptr);
  ASSERT_EQ(g.end_bound->tag, T_EvOper);
  EXPECT_EQ(eval_int(reinterpret_cast<EvOper *>(g.end_bound)->right), 3) << "K + 3, the start bound";
}

TEST_F(WindowTest, GroupedColumnsAndAggregatesPassThrough) {
  Query *q = nullptr;
  Window *w = window_of("SELECT A, SUM(B), RANK() OVER (ORDER BY SUM(B) DESC) FROM T GROUP BY A", &q);
  ASSERT_NE(w, nullptr);
  // The window sits on top of the grouping, because its sort key SUM(B) exists only once the
  // groups have been computed.
  EXPECT_EQ(w->input->tag, TAG_HASH_GROUP);
  EXPECT_EQ(w->pass_num, 2) << "A and SUM(B)";
  // Every target now reads the window's output: the function first, then
  // the pass-through columns.
  int cols[3];
  int i = 0;
  foreach_cell(c, q->targets) {
    Eval *e = static_cast<Expr *>(lfirst(c))->eval;
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->tag, T_EvScanData);
    // It is not enough that a target became a column read: it has to read from this operator, not
    // from the grouping below it.
    EXPECT_EQ(reinterpret_cast<EvScanData *>(e)->scan, w);
    cols[i++] = reinterpret_cast<EvScanData *>(e)->col_no;
  }
  EXPECT_EQ(cols[2], 0);
  // RANK holds column 0, which leaves 1 and 2 for A and SUM(B). Checking the sum, 1 + 2 = 3,
  // accepts them in either order, so the test does not fix how pass-through columns are arranged.
  EXPECT_EQ(cols[0] + cols[1], 3);
}

}  // namespace analyze_window_test
