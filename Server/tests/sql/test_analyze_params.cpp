// Request parameters, built-in calls and IN lists in whole SELECT
// statements over catalog tables t(a, b, c, k INTEGER, m NUMERIC(10,2)) and
// u(b, k INTEGER, n NUMERIC(12,4)), with the request's parameter block set
// on the calling thread.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "../catalog/test_table_fixture.h"
#include "session_fixture.h"
#include "frame/cmdlog.h"
#include "net/dbc.h"
#include "parser/gram_nodes.h"
#include "parser/lexer.h"
#include "parser/parse.h"
#include "sql/analyze_call.h"
#include "sql/analyze_param.h"
#include "sql/analyze_select.h"
#include "sql/parse_expr.h"
#include "types/registry.h"
#include "types/type_table.h"
#include "zp_raised.h"

namespace analyze_params_test {

using table_test::col;
using table_test::num_scale;
using zp_test::raised;

// The integer's four bytes sit inside the parameter itself, but the name is kept as a pointer and
// must outlive it; the tests pass literals.
ZPParam int_value(int32_t v, const char *name = nullptr) {
  ZPParam p{};
  p.type_id = TID_I4;
  p.name = const_cast<char *>(name);
  p.value.flags = VAR_NOTNULL;
  p.value.len = 4;
  std::memcpy(p.value.val.bytes, &v, 4);
  return p;
}

ZPParam text_value(const char *s, const char *name = nullptr) {
  ZPParam p{};
  p.type_id = TID_CHAR;
  p.name = const_cast<char *>(name);
  var_set_text(&p.value, s);
  return p;
}

// Reads four raw bytes and checks neither tag nor type, so the expression must be a non-null
// INTEGER constant. A NUMERIC constant has to be cast to INTEGER first.
int32_t int_of(const Expr *e) {
  int32_t v;
  std::memcpy(&v, var_data(&reinterpret_cast<const ExprConst *>(e)->value), 4);
  return v;
}

// The tag is tested first, so the value is read only from a real constant.
bool is_null_const(const Expr *e) {
  return e->tag == T_ExprConst && var_is_null(&reinterpret_cast<const ExprConst *>(e)->value);
}

// A test function: the sum of its two INTEGER arguments, the second
// defaulting to 7 (ZPT_ADD), or without a default (ZPT_NODEF).
void zpt_add(SysFuncArgs *a, ZPVar *r) {
  // Both arguments are read without a count check, so a missing second one must have been supplied
  // before the call: ZPT_ADD(1) arrives as 1 and 7 and returns 8.
  int32_t x, y;
  std::memcpy(&x, var_data(&a->args[0]), 4);
  std::memcpy(&y, var_data(&a->args[1]), 4);
  x += y;
  r->len = 4;
  // The result has to be marked as not null, or its bytes would not count as a value.
  r->flags = VAR_NOTNULL;
  std::memcpy(r->val.bytes, &x, 4);
}
// Parameters form a linked list, so the second is defined before the first, which points to it.
// The default is held as text and belongs to an INTEGER parameter.
MthdParam p_def2{"INTEGER", nullptr, "7", 0, nullptr};
MthdParam p_def1{"INTEGER", &p_def2, nullptr, 0, nullptr};
MthdParam p_nodef2{"INTEGER", nullptr, nullptr, 0, nullptr};
MthdParam p_nodef1{"INTEGER", &p_nodef2, nullptr, 0, nullptr};
Method m_add{"ZPT_ADD", "INTEGER", 2, &p_def1, zpt_add, 0, MTHD_DEFAULTS, nullptr, 0};
// This differs from ZPT_ADD only in its parameter list: it carries the same flag for defaults but
// has none to offer.
Method m_nodef{"ZPT_NODEF", "INTEGER", 2, &p_nodef1, zpt_add, 0, MTHD_DEFAULTS, nullptr, 0};

// A fixture for statements whose meaning depends on the request. send() fills params_ and req_ and
// points thd_request at them, and the analysis reads the values from there. The secret flags also
// live outside the fixture, so SetUp and TearDown both clear them.
class CallinTest : public analyze_test::SessionTables {
 protected:
  // Owns the values that req_ points into, so it must not change while a request is in use except
  // through send().
  std::vector<ZPParam> params_;
  Request req_{};

  void SetUp() override {
    TableEnv::SetUp();
    if (HasFatalFailure()) return;
    open_session_with_functions();
    define(1001, "T", {col("A"), col("B"), col("C"), col("K"), col("M", "NUMERIC", num_scale(10, 2))});
    define(1002, "U", {col("B"), col("K"), col("N", "NUMERIC", num_scale(12, 4))});
    trans_ = begin();
    secret_params_clear();
  }
  void TearDown() override {
    // The thread's pointer refers to a member of this fixture, so it is reset before the fixture
    // goes away; the next test then starts with no request.
    thd_request = nullptr;
    secret_params_clear();
    secret_spans_clear();
    close_session();
  }
  // The request carries these values, in groups of per_group.
  void send(std::vector<ZPParam> values, int groups = 1) {
    // The values are moved in before req_ is filled, since req_ takes the address of this vector's
    // data. A later send() therefore ends the life of the earlier values and of anything that
    // still points to them.
    params_ = std::move(values);
    // The number of values in a group is the total divided by the groups: four values in two
    // groups give 2. Zero groups give 0 without a division, and an empty list gives one group of
    // no values with a null pointer.
    req_ = Request{&dbc, groups, groups > 0 ? static_cast<int32_t>(params_.size()) / groups : 0,
                   params_.empty() ? nullptr : params_.data()};
    thd_request = &req_;
  }

  // Each text is a request of its own: its parameters count from 1.
  List *parse(const std::string &text) {
    parse_thd_state()->param_no = 0;
    return parse_request(&dbc, text.c_str());
  }
  Query *select(const std::string &text, PrepareType pt = PREP_DIRECT) {
    List *l = parse(text);
    return parse_select(nullptr, static_cast<Node *>(lfirst(l)), pt, nullptr);
  }
  int error_of(const std::string &text, PrepareType pt = PREP_DIRECT) {
    return raised([&] { select(text, pt); });
  }
  static Expr *target(Query *q, int i) { return static_cast<Expr *>(nth(i, q->targets)); }
  static TypeID tid(const Expr *e) { return e->type ? e->type->type_id : -1; }
  static ExprParam *param(Expr *e) {
    EXPECT_EQ(e->tag, T_ExprParam);
    return reinterpret_cast<ExprParam *>(e);
  }
  static ExprOp *op(Expr *e) {
    EXPECT_EQ(e->tag, T_ExprOp);
    return reinterpret_cast<ExprOp *>(e);
  }
  static ExprIn *in_set(Expr *e) {
    EXPECT_EQ(e->tag, T_ExprIn);
    return reinterpret_cast<ExprIn *>(e);
  }
  // Lists the 0-based numbers of the registered parameters in the order the query keeps them, so
  // ":1" shows as 0.
  static std::vector<int> positions(Query *q) {
    std::vector<int> v;
    foreach_cell(c, q->params) v.push_back(static_cast<ExprParam *>(lfirst(c))->param_no);
    return v;
  }
};

// ---- request parameters --------------------------------------------------------------------

TEST_F(CallinTest, PositionalParametersAreCheckedTypedAndRegisteredInOrder) {
  // Written positions start at 1, so ":0" is refused even with no request at all.
  EXPECT_EQ(error_of("SELECT :0 FROM t"), 606);
  send({int_value(1), text_value("x")});
  EXPECT_EQ(error_of("SELECT :3 FROM t"), 622) << "two values sent";
  // Preparing does not relax the check: once values have been sent, a position beyond them is an
  // error in this mode too.
  EXPECT_EQ(error_of("SELECT :3, :1, :2 FROM t", PREP_PLANNED), 622) << "values were sent";
  thd_request = nullptr;
  Query *q = select("SELECT :3, :1, :2, :1 FROM t", PREP_PLANNED);
  EXPECT_EQ(tid(target(q, 0)), TID_NULL) << "prepared without values: type unknown";
  // The list is kept in order of position, not of first use: ":3" is written first but comes out
  // last.
  EXPECT_EQ(positions(q), (std::vector<int>{0, 1, 2})) << ":1 twice registers once";
  EXPECT_EQ(q->param_count, 3);
  EXPECT_NE(target(q, 1), target(q, 3)) << "each use is an expression of its own";

  send({int_value(5), text_value("x")});
  // Each "?" takes the next position, so the two get the types of the first and second value.
  q = select("SELECT ?, ? FROM t");
  EXPECT_EQ(tid(target(q, 0)), TID_I4);
  EXPECT_EQ(tid(target(q, 1)), TID_CHAR);
}

TEST_F(CallinTest, NamedParametersMatchByNameAndRegisterOnce) {
  send({int_value(4, "X"), int_value(9, "y")});
  // Names match without regard to case: ":x" finds "X" and ":Y" finds "y".
  Query *q = select("SELECT :x, :Y, :x FROM t");
  EXPECT_EQ(tid(target(q, 0)), TID_I4);
  EXPECT_STREQ(param(target(q, 0))->param_name, "X");
  EXPECT_NE(target(q, 0), target(q, 2));
  EXPECT_EQ(length(q->params), 2) << ":x used twice is one registered parameter";
  EXPECT_EQ(error_of("SELECT :z FROM t"), 605);
  thd_request = nullptr;
  EXPECT_EQ(error_of("SELECT :z FROM t"), 605) << "direct execution needs the value";
  // Preparing accepts a name without a value and leaves the type open, where direct execution
  // raises 605.
  q = select("SELECT :z FROM t", PREP_PLANNED);
  EXPECT_EQ(tid(target(q, 0)), TID_NULL);
}

TEST_F(CallinTest, NonIdentifierNodeRaises631) {
  ConstNode *c = new_node<ConstNode>(T_ConstNode);
  EXPECT_EQ(raised([&] { parse_qry_param(nullptr, reinterpret_cast<Node *>(c)); }), ERR_EXPR_KIND);
  // This node has the tag of an identifier, so the refusal shows that the tag alone is not enough.
  Ident *name = new_node<Ident>(T_Ident);
  name->name = const_cast<char *>("A");
  EXPECT_EQ(raised([&] { parse_qry_param(nullptr, reinterpret_cast<Node *>(name)); }), ERR_EXPR_KIND)
      << "a plain name is no parameter";
}

TEST_F(CallinTest, Param2ConstConvertsToTheDeclaredType) {
  // The parameter is built by hand with a declared type of NUMERIC(10,2). Its number and name stay
  // as new_node leaves them, which selects the first value sent.
  ExprParam *p = new_node<ExprParam>(T_ExprParam);
  p->type = get_type(TID_NUM);
  p->typmod = num_scale(10, 2);
  Expr *e = reinterpret_cast<Expr *>(p);

  send({int_value(12)});
  Expr *c = param2const(nullptr, e);
  ASSERT_EQ(c->tag, T_ExprConst);
  EXPECT_EQ(tid(c), TID_NUM);
  EXPECT_EQ(c->typmod, num_scale(10, 2));
  EXPECT_FALSE(is_null_const(c));
  // The constant is NUMERIC, so it is cast back to INTEGER before int_of reads its four bytes.
  Expr *back = cast_expr(c, get_type(TID_I4), -1);
  EXPECT_EQ(int_of(back), 12);

  send({text_value("abc")});
  EXPECT_EQ(raised([&] { param2const(nullptr, e); }), ERR_TYPE_CONVER);

  p->param_no = 3;  // beyond the one value sent
  // A position past the values sent gives a NULL of the declared type here, whereas analyzing ":3"
  // in a statement raises 622.
  c = param2const(nullptr, e);
  EXPECT_TRUE(is_null_const(c));
  EXPECT_EQ(tid(c), TID_NUM);

  // A negative number means the value is looked up by name: with no name that is error 534, and
  // with a name nobody sent it is 533.
  p->param_no = -1;
  EXPECT_EQ(raised([&] { param2const(nullptr, e); }), 534);
  p->param_name = const_cast<char *>("nope");
  EXPECT_EQ(raised([&] { param2const(nullptr, e); }), 533);

  // a value of the declared type is taken over without a copy
  p->param_name = nullptr;
  p->param_no = 0;
  p->type = get_type(TID_CHAR);
  // Sent and declared type agree, so nothing is converted and the constant points at the bytes
  // held in params_. It stays valid only until the next send() replaces them.
  send({text_value("a text longer than eight bytes")});
  c = param2const(nullptr, e);
  const ZPVar &v = reinterpret_cast<ExprConst *>(c)->value;
  EXPECT_EQ(var_data(&v), var_data(&params_[0].value));
  EXPECT_EQ(v.cap, 0u) << "the constant never frees the request's bytes";
}

TEST_F(CallinTest, ComparedParameterTakesTheColumnTypeOrItsValue) {
  Query *q = select("SELECT a FROM t WHERE a = ?", PREP_PLANNED);
  ExprOp *w = op(q->where);
  EXPECT_EQ(w->right->tag, T_ExprParam);
  EXPECT_EQ(tid(w->right), TID_I4) << "nothing sent: the column's type";

  send({int_value(7)});
  q = select("SELECT a FROM t WHERE a = ?");
  w = op(q->where);
  ASSERT_EQ(w->right->tag, T_ExprConst) << "one group sent: its constant";
  EXPECT_EQ(int_of(w->right), 7);

  // Two groups of one value each share the statement, so neither 7 nor 8 could stand in it as a
  // constant.
  send({int_value(7), int_value(8)}, 2);
  q = select("SELECT a FROM t WHERE a = ?");
  EXPECT_EQ(op(q->where)->right->tag, T_ExprParam) << "a batch keeps the parameter";
}

TEST_F(CallinTest, LimitAndOffsetParameters) {
  send({int_value(3), int_value(2)});
  Query *q = select("SELECT a FROM t LIMIT ? OFFSET ?");
  EXPECT_EQ(q->limit_count, 3);
  EXPECT_EQ(q->limit_offset, 2);
  send({text_value("4")});
  EXPECT_EQ(select("SELECT a FROM t LIMIT ?")->limit_count, 4) << "converted to INTEGER";

  // A limit_count of -1 means no limit, so a negative value has to be refused; stored as it is, -1
  // would return every row.
  send({int_value(-1)});
  EXPECT_EQ(error_of("SELECT a FROM t LIMIT ?"), ERR_PARSE_INFO) << "a negative value";
  send({text_value("x")});
  EXPECT_EQ(error_of("SELECT a FROM t LIMIT ?"), ERR_PARSE_INFO) << "no INTEGER value";
  // The empty ZPVar has no VAR_NOTNULL flag, which makes this value NULL.
  send({ZPParam{TID_I4, 0, nullptr, 0, ZPVar{}}});
  EXPECT_EQ(select("SELECT a FROM t LIMIT ?")->limit_count, -1) << "a NULL value sets no limit";

  thd_request = nullptr;
  // With no value at analysis the limit stays -1 and the plan is deferred. The parameter is still
  // typed, although no column is there to give it a type.
  q = select("SELECT a FROM t LIMIT ?", PREP_PLANNED);
  EXPECT_TRUE(q->defer_plan);
  ASSERT_EQ(length(q->params), 1);
  EXPECT_EQ(tid(static_cast<Expr *>(lfirst(q->params))), TID_I4) << "typed INTEGER, value at run time";
  EXPECT_EQ(q->limit_count, -1);
}

// ---- built-in calls ------------------------------------------------------------------------

TEST_F(CallinTest, CallsFoldOverConstantsAndShareOverColumns) {
  // Sharing is seen by comparing node addresses. Calls over a column are looked up and reused,
  // while a call over constants is evaluated and each result becomes a new constant.
  Query *q = select("SELECT ABS(-3), ABS(-3), ABS(a), ABS(a), ABS(b) FROM t");
  ASSERT_EQ(target(q, 0)->tag, T_ExprConst);
  EXPECT_EQ(int_of(target(q, 0)), 3);
  EXPECT_NE(target(q, 0), target(q, 1)) << "folded twice into two constants";
  ASSERT_EQ(target(q, 2)->tag, T_ExprFunc);
  EXPECT_EQ(target(q, 2), target(q, 3)) << "one shared node over the same column";
  EXPECT_NE(target(q, 2), target(q, 4));
  ExprFunc *f = reinterpret_cast<ExprFunc *>(target(q, 2));
  EXPECT_EQ(f->argc, 1);
  EXPECT_EQ(f->arg_types[0], TID_I4);
  EXPECT_EQ(f->func_kind, 0);
  EXPECT_EQ(f->typmod, -1);

  // a function flagged never to be evaluated early stays a call
  q = select("SELECT SETSEED(0.5) FROM t");
  ASSERT_EQ(target(q, 0)->tag, T_ExprFunc);
  EXPECT_TRUE(q->serial_only) << "it must not run in parallel";

  // a bindable parameter folds; without a value it keeps the call
  send({int_value(-8)});
  // With one group the value -8 is known, so the call is evaluated to 8; the two groups sent below
  // keep it as a call.
  q = select("SELECT ABS(?) FROM t");
  ASSERT_EQ(target(q, 0)->tag, T_ExprConst);
  EXPECT_EQ(int_of(target(q, 0)), 8);
  send({int_value(-8), int_value(-9)}, 2);
  EXPECT_EQ(target(select("SELECT ABS(?) FROM t"), 0)->tag, T_ExprFunc);
}

TEST_F(CallinTest, CallsOverEqualConstantsShareByTypeLengthAndBytes) {
  // GET_WORK_PATH is never folded, so its calls are shared nodes
  Query *q = select("SELECT GET_WORK_PATH(1), GET_WORK_PATH(1), GET_WORK_PATH(2) FROM t");
  ASSERT_EQ(target(q, 0)->tag, T_ExprFunc);
  EXPECT_EQ(target(q, 0), target(q, 1));
  EXPECT_NE(target(q, 0), target(q, 2));
}

TEST_F(CallinTest, CallsThatDrawAnewAreNeverShared) {
  // each SETSEED and RANDOM written is a call of its own
  Query *q = select("SELECT SETSEED(0.5), SETSEED(0.5), RANDOM(), RANDOM() FROM t");
  ASSERT_EQ(target(q, 0)->tag, T_ExprFunc);
  EXPECT_NE(target(q, 0), target(q, 1));
  EXPECT_NE(target(q, 2), target(q, 3));
}

TEST_F(CallinTest, NamedNotationAndUnknownNamesAreNotBuiltIn) {
  send({int_value(1)});
  List *l = parse("SELECT ABS(x => 1), NO_SUCH_FN(?, 2)");
  SelectStmt *s = static_cast<SelectStmt *>(lfirst(l));
  // parse_sys_func is called directly, so the state it needs is set by hand: the query is its own
  // root, and the stage is that of the target list.
  Query *q = new_node<Query>(T_Query);
  q->level = q;
  q->stage = QSTAGE_TARGETS;
  for (int i = 0; i < 2; i++) {
    Node *item = static_cast<Node *>(nth(i, s->target_list));
    Node *expr = reinterpret_cast<TargetNode *>(item)->expr;
    ASSERT_EQ(expr->tag, T_Ident);
    // A null result means that the name is not handled as a built-in call; no error is raised at
    // this point.
    EXPECT_EQ(parse_sys_func(q, reinterpret_cast<Ident *>(expr)), nullptr) << i;
  }
  // The "?" was sent a value and could have been registered while the arguments were read, so an
  // empty list shows that a failed lookup leaves no trace on the query.
  EXPECT_EQ(q->params, nullptr) << "the parameter of a name that is no built-in call is taken back";
  EXPECT_EQ(q->param_count, 0);
}

TEST_F(CallinTest, DefaultsAndAmbiguity) {
  // two test functions join the registry for this case
  Method **saved = buildin_mthds;
  const int n = buildin_mthd_num;
  std::vector<Method *> tab(saved, saved + n);
  tab.push_back(&m_add);
  tab.push_back(&m_nodef);
  // The two entries were appended at the end, so the table is sorted by name again before the
  // registry is built from it.
  std::sort(tab.begin(), tab.end(), [](Method *a, Method *b) { return reg_strcmp(a->name, b->name, true) < 0; });
  mthd_registry_build(tab.data(), static_cast<int>(tab.size()));
  // A failed ASSERT returns from the test at once, so the restore sits in a destructor that runs
  // on every way out. tab is local, and the registry must not go on using it after the test.
  struct Restore {
    Method **t;
    int n;
    ~Restore() { mthd_registry_build(t, n); }
  } restore{saved, n};

  Query *q = select("SELECT ZPT_ADD(1), ZPT_ADD(1, 2), ZPT_ADD(a) FROM t");
  EXPECT_EQ(int_of(target(q, 0)), 8) << "the default 7 is supplied and the call folded";
  EXPECT_EQ(int_of(target(q, 1)), 3);
  ASSERT_EQ(target(q, 2)->tag, T_ExprFunc);
  ExprFunc *f = reinterpret_cast<ExprFunc *>(target(q, 2));
  EXPECT_EQ(f->argc, 2) << "the supplied default counts";
  EXPECT_EQ(length(f->args), 2);
  // The second argument is neither written nor covered by a default, so the call is refused.
  EXPECT_EQ(error_of("SELECT ZPT_NODEF(1) FROM t"), 549);
  // An untyped NULL does not tell which form of ROUND is meant.
  EXPECT_EQ(error_of("SELECT ROUND(NULL) FROM t"), ERR_AMBIGUOUS_FUNC);
}

TEST_F(CallinTest, GroupingFunctionsAndAggregates) {
  Query *q = select("SELECT GROUPING(a), GROUPING(b), GROUPING_ID(a, b), GROUPING(a) FROM t GROUP BY ROLLUP(a, b)");
  ASSERT_EQ(target(q, 0)->tag, T_ExprGrouping);
  // Each grouping column has one bit, the first column the highest: with ROLLUP(a, b), a is 2 and
  // b is 1, so GROUPING_ID(a, b) has 2 + 1 = 3.
  EXPECT_EQ(reinterpret_cast<ExprGrouping *>(target(q, 0))->mask, 2);
  EXPECT_EQ(reinterpret_cast<ExprGrouping *>(target(q, 1))->mask, 1);
  ASSERT_EQ(target(q, 2)->tag, T_ExprGroupingId);
  EXPECT_EQ(reinterpret_cast<ExprGroupingId *>(target(q, 2))->mask, 3);
  EXPECT_EQ(target(q, 0), target(q, 3));
  EXPECT_EQ(tid(target(q, 0)), TID_I4);
  // WHERE is applied before rows are grouped, so neither GROUPING nor, below, an aggregate can
  // have a value there.
  EXPECT_EQ(error_of("SELECT a FROM t WHERE GROUPING(a) = 0 GROUP BY a"), ERR_19242);

  q = select("SELECT COUNT(a), SUM(a), COUNT(*) FROM t");
  for (int i = 0; i < 3; i++) EXPECT_EQ(target(q, i)->tag, T_ExprAggr) << i;
  EXPECT_EQ(length(q->aggregates), 3);
  EXPECT_EQ(error_of("SELECT a FROM t WHERE SUM(a) > 1"), ERR_19242);
}

TEST_F(CallinTest, NextvalNameIsSplitAndChecked) {
  // The cases cover each way a name can fail: too many parts, a part that is too long, an unknown
  // schema, an unknown sequence. For "zz." with the long name the error is the length and not the
  // schema, so lengths are checked before the schema is looked up.
  const std::string long_name(130, 'x');
  struct Case {
    std::string name;
    int error;
  } cases[] = {
      {"a.b.c", OBJ_NAME_ERR},
      {long_name, NAME_TOO_LONG},
      {"zz." + long_name, NAME_TOO_LONG},
      {"nosuch.s1", SCHEMA_NOT_EXIST},
      {"s1", 624},  // no such sequence: the name is no function either
  };
  for (const Case &c : cases)
    EXPECT_EQ(error_of("SELECT NEXTVAL('" + c.name + "') FROM t"), c.error) << c.name;
}

// ---- IN lists --------------------------------------------------------------------------------

TEST_F(CallinTest, InListsSplitConstantsFromOtherValues) {
  // The constants 1 and 2 are gathered into one set in their written order, and b becomes the
  // comparison a = b. The set comes first, and OR joins the two.
  Query *q = select("SELECT a FROM t WHERE a IN (1, b, 2)");
  ASSERT_EQ(q->where->tag, T_ExprOr);
  ExprBool *o = reinterpret_cast<ExprBool *>(q->where);
  ExprIn *in = in_set(o->left);
  EXPECT_EQ(in->not_in, 0);
  ASSERT_EQ(length(in->items), 2);
  EXPECT_EQ(int_of(static_cast<Expr *>(nth(0, in->items))), 1);
  EXPECT_EQ(int_of(static_cast<Expr *>(nth(1, in->items))), 2);
  EXPECT_STREQ(op(o->right)->op_name, "=");

  // Without constants there is no set at all. NOT IN needs every comparison to hold, so the parts
  // are "<>" joined by AND.
  q = select("SELECT a FROM t WHERE a NOT IN (b, c)");
  ASSERT_EQ(q->where->tag, T_ExprAnd);
  ExprBool *a = reinterpret_cast<ExprBool *>(q->where);
  EXPECT_STREQ(op(a->left)->op_name, "<>");
  EXPECT_STREQ(op(a->right)->op_name, "<>");

  q = select("SELECT a IN (1, 2), a IN (1, 2), a IN (2, 1), a NOT IN (1, 2) FROM t");
  EXPECT_EQ(target(q, 0), target(q, 1)) << "the same list twice is one node";
  // Sharing compares the items in order, so (2, 1) is another node although it means the same as
  // (1, 2).
  EXPECT_NE(target(q, 0), target(q, 2));
  EXPECT_NE(target(q, 0), target(q, 3));

  q = select("SELECT a FROM t WHERE m IN (1, 2.5)");
  in = in_set(q->where);
  // The column is NUMERIC, so the whole set is converted to that type, including the integer 1.
  EXPECT_EQ(tid(in->arg), TID_NUM);
  for (List *c = in->items; c; c = c->next) EXPECT_EQ(tid(static_cast<Expr *>(lfirst(c))), TID_NUM);
}

TEST_F(CallinTest, InListsKeepNullItems) {
  // For a = 2 the first expression is FALSE OR NULL, which is NULL; for a = 1 it is TRUE. NOT IN
  // gives FALSE for 1 and NULL for 2. The result depends on a in both, so neither folds, while a
  // list of only NULLs gives NULL whatever a is.
  Query *q = select("SELECT a IN (1, NULL), a NOT IN (1, NULL), a IN (NULL, NULL), a NOT IN (NULL, NULL) FROM t");
  ExprIn *in = in_set(target(q, 0));
  ASSERT_EQ(length(in->items), 2) << "the NULL stays: no match gives NULL, not FALSE";
  EXPECT_TRUE(is_null_const(static_cast<Expr *>(nth(1, in->items))));
  EXPECT_EQ(tid(static_cast<Expr *>(nth(1, in->items))), TID_I4);
  in = in_set(target(q, 1));
  EXPECT_EQ(in->not_in, 1) << "NOT IN with a NULL is no constant FALSE";
  EXPECT_EQ(length(in->items), 2);
  for (int i = 2; i < 4; i++) {
    EXPECT_TRUE(is_null_const(target(q, i))) << "only NULLs: a NULL BOOLEAN";
    EXPECT_EQ(tid(target(q, i)), TID_BOOL);
  }
}

TEST_F(CallinTest, InListComparisonLimitAndErrors) {
  // Writes n items, the first in the opening text and the rest in the loop. They are columns on
  // purpose: constants would be gathered into one set and would not add up as comparisons.
  auto list_of = [](int n) {
    std::string s = "SELECT a FROM t WHERE a IN (b";
    for (int i = 1; i < n; i++) s += ", b";
    return s + ")";
  };
  // The limit itself is still accepted; error_of returns 0 when nothing was raised.
  EXPECT_EQ(error_of(list_of(2048)), 0);
  EXPECT_EQ(error_of(list_of(2049)), ERR_IN_PARAM_EXCEED);
  // The column c inside a row is refused, since lists of rows take constants here. In the next
  // case a row has three values for two columns.
  EXPECT_EQ(error_of("SELECT a FROM t WHERE (a, b) IN ((1, 2), (3, c))"), 1047);
  EXPECT_EQ(error_of("SELECT a FROM t WHERE (a, b) IN ((1, 2, 3), (1, 2))"), 784);

  Query *q = select("SELECT (a, b) IN ((1, 2), (3, 4)), (a, b) IN ((1, 2), (3, 4)) FROM t");
  ASSERT_EQ(target(q, 0)->tag, T_ExprVIn);
  EXPECT_EQ(target(q, 0), target(q, 1));
  EXPECT_EQ(length(reinterpret_cast<ExprVIn *>(target(q, 0))->rows), 2);
}

TEST_F(CallinTest, InListParametersFoldOnlyForOneGroup) {
  send({int_value(5), int_value(6)});
  ExprIn *in = in_set(select("SELECT a FROM t WHERE a IN (?, ?)")->where);
  EXPECT_EQ(static_cast<Expr *>(nth(0, in->items))->tag, T_ExprConst);
  EXPECT_EQ(int_of(static_cast<Expr *>(nth(1, in->items))), 6);
  // Four values in two groups make two per group, which matches the two "?" in the list.
  send({int_value(5), int_value(6), int_value(7), int_value(8)}, 2);
  in = in_set(select("SELECT a FROM t WHERE a IN (?, ?)")->where);
  EXPECT_EQ(static_cast<Expr *>(nth(0, in->items))->tag, T_ExprParam) << "a batch keeps parameters in the set";
}

// ---- parameters in secret places -----------------------------------------------------------

TEST_F(CallinTest, SecretParametersAreFlaggedOnTheRootQuery) {
  send({int_value(1), int_value(2), int_value(3)});
  const std::string text = "SELECT a FROM t WHERE a = ? AND b = ? AND c = ?";
  // the grammar marked the second "?" as a secret
  const int at = static_cast<int>(text.find("b = ?") + 4);
  List *l = parse(text);
  SecretSpan span{at, at + 1};
  // The span is noted after parsing and before the analysis, which uses it to flag the parameter.
  secret_spans_note(text.c_str(), static_cast<int>(text.size()), &span, 1);
  Query *q = parse_select(nullptr, static_cast<Node *>(lfirst(l)), PREP_PLANNED, nullptr);
  EXPECT_EQ(length(q->secret_params), 1);
  EXPECT_EQ(lfirsti(q->secret_params), 1);
  EXPECT_TRUE(secret_param_is(1));
  EXPECT_FALSE(secret_param_is(0));
  char buf[256];
  const int n = format_command_paras(&req_, buf, sizeof buf);
  // The log numbers parameters from 1, so the flagged position 1 is the entry "<2,", whose value
  // is masked while its type stays visible.
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), " {PN=3,GN=1 <1,I4,1><2,I4,******><3,I4,3>}");

  // a later execution hands the kept flags to the log writers again
  secret_params_clear();
  EXPECT_FALSE(secret_param_is(1));
  note_query_secret_params(q);
  EXPECT_TRUE(secret_param_is(1));

  // the key arguments of ENCRYPT and DECRYPT are secret wherever they
  // stand: noted when the request is parsed (the command log is written
  // before analysis), and flagged again by the analysis
  for (const char *text : {"SELECT ?, DECRYPT(?, ?, :k) FROM t", "SELECT ?, t.encrypt(?, ?, :k) FROM t"}) {
    // Flags left by the block above or by the previous text would hide a miss, so both kinds are
    // cleared. The statement is only parsed here; what is flagged afterwards comes from the parser
    // alone. The qualified, lower-case name in the second text must count as well, and ":k" takes
    // position 3 like any other parameter.
    secret_spans_clear();
    secret_params_clear();
    parse(text);
    EXPECT_FALSE(secret_param_is(0)) << text;
    EXPECT_FALSE(secret_param_is(1)) << "the first argument is no key: " << text;
    EXPECT_TRUE(secret_param_is(2)) << text;
    EXPECT_TRUE(secret_param_is(3)) << text;
  }
  secret_params_clear();
  send({int_value(1), int_value(2), int_value(3), int_value(4, "K")});
  // The returned code is ignored: the flag has to be set however the analysis ends.
  error_of("SELECT ?, DECRYPT(?, ?, :k) FROM t");
  EXPECT_TRUE(secret_param_is(2));
  secret_params_clear();
  Query *qq = new_node<Query>(T_Query);
  qq->level = qq;
  qq->stage = QSTAGE_TARGETS;
  List *l2 = parse("SELECT ENCRYPT(1, ?)");
  // Parsing has already flagged the key, so the flags are cleared again; what is seen below can
  // only come from parse_sys_func.
  secret_params_clear();
  Node *call = reinterpret_cast<TargetNode *>(lfirst(static_cast<SelectStmt *>(lfirst(l2))->target_list))->expr;
  EXPECT_EQ(parse_sys_func(qq, reinterpret_cast<Ident *>(call)), nullptr) << "no such function yet";
  EXPECT_TRUE(secret_param_is(0)) << "flagged by the analysis";
  ASSERT_EQ(length(qq->secret_params), 1);
  // The literal 1 takes no position, so the "?" in the second argument is parameter 0.
  EXPECT_EQ(lfirsti(qq->secret_params), 0);
}

// The parameters in the key arguments of each function family, by the
// family's positions and at any depth inside the argument, are noted when the
// request is parsed and flagged again by the analysis.
TEST_F(CallinTest, KeyParametersOfEachFunctionFamily) {
  // Positions run through the whole statement and skip literals. In the SM2 case the second call
  // starts at 4, so its first argument is 4. In the HMAC case the key is the third argument but
  // parameter 1. In the last case 0 is the key of the inner call and 3 that of the outer one.
  const struct {
    const char *text;
    std::vector<int> secret;  // 0-based parameter positions
    int params;
  } cases[] = {
      {"SELECT AES_ENCRYPT(?, ?, ?, ?)", {1}, 4},
      {"SELECT SM4_CBC_DECRYPT(?, ?, ?)", {0}, 3},
      {"SELECT sm4_gcm_encrypt(?, ?, ?, ?)", {0}, 4},
      {"SELECT SM2_SIGN(?, ?, ?, ?), SM2_DECRYPT(?, ?)", {0, 4}, 6},
      {"SELECT SM2_ENCRYPT(?, ?), SM2_VERIFY(?, ?, ?)", {}, 5},
      {"SELECT BLDIN_RAW_HMAC(?, 1, ?)", {1}, 2},
      {"SELECT AES_DECRYPT(?, UPPER(CONCAT(?, 'x')))", {1}, 2},
      {"SELECT AES_ENCRYPT(SM4_CBC_ENCRYPT(?, ?, ?), ?)", {0, 3}, 4},
  };
  for (const auto &c : cases) {
    secret_spans_clear();
    secret_params_clear();
    parse(c.text);
    // Every position is compared, so a parameter flagged without being a key fails the test just
    // as a missed one does.
    for (int i = 0; i < c.params; i++) {
      bool want = std::find(c.secret.begin(), c.secret.end(), i) != c.secret.end();
      EXPECT_EQ(secret_param_is(i), want) << c.text << " parameter " << i;
    }
  }
  // The analysis of a call (a statement prepared without values) flags the
  // parameters inside its key argument, whether or not the call is then
  // found; the flags stay on the query for later executions.
  send({});
  Query *q = new_node<Query>(T_Query);
  q->level = q;
  q->stage = QSTAGE_TARGETS;
  // No values are sent, so the query is marked as prepared; the parameters then need none.
  q->prepare_type = PREP_PLANNED;
  // The second parameter lies inside an addition within a concatenation, so the whole key
  // expression has to be searched.
  List *l = parse("SELECT AES_ENCRYPT(?, 'k' || (? + 1))");
  secret_params_clear();
  Node *call = reinterpret_cast<TargetNode *>(lfirst(static_cast<SelectStmt *>(lfirst(l))->target_list))->expr;
  // raised() catches whatever the call raises and the result is dropped, since the flags must be
  // set in either case.
  raised([&] { parse_sys_func(q, reinterpret_cast<Ident *>(call)); });
  EXPECT_FALSE(secret_param_is(0));
  EXPECT_TRUE(secret_param_is(1)) << "flagged by the analysis";
  ASSERT_EQ(length(q->secret_params), 1);
  EXPECT_EQ(lfirsti(q->secret_params), 1);
}

}  // namespace analyze_params_test
