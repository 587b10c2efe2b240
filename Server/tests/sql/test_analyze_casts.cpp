// Casts, type names, the dispatcher's depth limit and error positions, the
// operand rule of shared nodes.
#include "analyze_fixture.h"

#include "catalog/schobj_iface.h"
#include "sql/analyze_entry.h"

namespace analyze_casts_test {

using namespace analyze_test;

// Runs casts, type names and the expression dispatcher through the analysis and checks the nodes,
// lengths, bytes and error codes that come out. Some tests hand SQL text to analyse or error_of;
// others build raw nodes and call cast_expr, parse_typenam or parse_expr directly, which reaches
// cases such as a bad operator kind. Pointer comparisons matter here: an unchanged pointer means
// that no cast node was made. Error texts and positions are read from the current thread's state
// after the failing call.
class CastTest : public ::testing::Test, public AnalyzeEnv {
 protected:
  void SetUp() override { setup(); }
  void TearDown() override { teardown(); }

  // The test framework builds a new fixture object per test, so this starts out null and the table
  // is made again after that test's setup.
  RTable *rel = nullptr;
  // n counts from 0: C10, C20, B, I. Separate calls return separate column nodes, so a test that
  // compares pointers has to keep the result.
  Expr *col(int n) {
    if (rel == nullptr)
      rel = make_rtable("T", {{"C10", TID_CHAR, 10}, {"C20", TID_CHAR, 20}, {"B", TID_BLOB, -1}, {"I", TID_I4, -1}});
    return make_expr_attr(nullptr, rel, n);
  }
};

TEST_F(CastTest, NullIsRetypedWithoutANode) {
  Expr *e = analyse("CAST(NULL AS INTEGER)");
  // The tag shows that the NULL constant took the target type itself, with no T_ExprCast around
  // it.
  EXPECT_EQ(e->tag, T_ExprConst);
  EXPECT_EQ(type_id_of(e), TID_I4);
  EXPECT_TRUE(var_is_null(&reinterpret_cast<ExprConst *>(e)->value));
}

TEST_F(CastTest, CharWithoutLength) {
  Expr *e = analyse("CAST(5 AS CHAR)");
  ASSERT_EQ(e->tag, T_ExprConst);
  EXPECT_EQ(type_id_of(e), TID_CHAR);
  // A bare CHAR means CHAR(1) here, and the one digit of 5 just fits. In MySQL mode the same text
  // gives -1, which means no length at all.
  EXPECT_EQ(e->typmod, 1);
  EXPECT_EQ(bytes_of(e), std::vector<uint8_t>{'5'});
  dbc.compat_mode = CMODE_MYSQL;
  e = analyse("CAST(5 AS CHAR)");
  EXPECT_EQ(e->typmod, -1);
  // the :: form alike
  dbc.compat_mode = CMODE_NONE;
  EXPECT_EQ(analyse("5::CHAR")->typmod, 1);
  // VARCHAR without a length keeps the whole value in every mode
  e = analyse("CAST(12345 AS VARCHAR)");
  EXPECT_EQ(e->typmod, -1);
  EXPECT_EQ(bytes_of(e), (std::vector<uint8_t>{'1', '2', '3', '4', '5'}));
}

TEST_F(CastTest, WhenANodeIsMade) {
  Expr *c10 = col(0), *c20 = col(1);
  // Widening from 10 to 20 cannot cut anything, so the argument itself comes back.
  EXPECT_EQ(cast_expr(c10, get_type(TID_CHAR), 20), c10);
  // Narrowing from 20 to 10 may shorten a value, so this direction needs a real node.
  Expr *e = cast_expr(c20, get_type(TID_CHAR), 10);
  ASSERT_EQ(e->tag, T_ExprCast);
  EXPECT_EQ(reinterpret_cast<ExprCast *>(e)->arg, c20);
  EXPECT_EQ(e->typmod, 10);
  EXPECT_STREQ(e->name, c20->name);
  // any length, and the same type and length, keep the value as it is
  EXPECT_EQ(cast_expr(c20, get_type(TID_CHAR), -1), c20);
  EXPECT_EQ(cast_expr(c20, get_type(TID_CHAR), 20), c20);
  // BINARY targets keep small values
  Expr *i = col(3);
  EXPECT_EQ(cast_expr(i, get_type(TID_BIN), -1), i);
}

TEST_F(CastTest, ConstantsAreConvertedAtOnce) {
  Expr *five = parse_const(nullptr, int_literal(5));
  // The flag is set by hand to show that the converted constant inherits it from its source.
  five->tflags = EXPR_TF_HIDDEN;
  Expr *e = cast_expr(five, get_type(TID_I4), -1);
  ASSERT_EQ(e->tag, T_ExprConst);
  // The conversion builds a new constant, so other holders of the literal still see the old type
  // and bytes.
  EXPECT_NE(e, five);
  EXPECT_EQ(type_id_of(e), TID_I4);
  // The literal 5 is stored in one byte; as INTEGER it takes four, lowest byte first.
  EXPECT_EQ(bytes_of(e), (std::vector<uint8_t>{5, 0, 0, 0}));
  EXPECT_EQ(e->tflags, EXPR_TF_HIDDEN);
  EXPECT_EQ(bytes_of(five), std::vector<uint8_t>{5});  // the source is left alone
}

TEST_F(CastTest, SharedCastsWithAQuery) {
  Query *q = new_query();
  Expr *c20 = col(1);
  // Given a query, cast_expr looks in shared_exprs first. The second identical request finds the
  // node of the first, so the list stays at one entry.
  Expr *a = cast_expr(q, c20, get_type(TID_CHAR), 10);
  Expr *b = cast_expr(q, c20, get_type(TID_CHAR), 10);
  EXPECT_EQ(a, b);
  EXPECT_EQ(length(q->shared_exprs), 1);
  // The length is part of a cast's identity: 5 instead of 10 adds a second entry.
  EXPECT_NE(cast_expr(q, c20, get_type(TID_CHAR), 5), a);
  EXPECT_EQ(length(q->shared_exprs), 2);
  // Without a query there is no list to search, so two equal requests give two nodes.
  EXPECT_NE(cast_expr(c20, get_type(TID_CHAR), 10), cast_expr(c20, get_type(TID_CHAR), 10));
}

TEST_F(CastTest, ImpossibleCastNamesBothTypes) {
  EXPECT_EQ(raised([&] { cast_expr(col(2), get_type(TID_I4), -1); }), ERR_TYPE_CONVER);
  // Copied out now, because the failing cast to FOO below puts another message on the thread.
  std::string msg = curr_thd()->err_msg;
  EXPECT_NE(msg.find("BLOB"), std::string::npos) << msg;
  EXPECT_NE(msg.find("INTEGER"), std::string::npos) << msg;
  EXPECT_EQ(error_of("CAST(1 AS FOO)"), ERR_TYPE_NO_EXIST);
  EXPECT_NE(std::string(curr_thd()->err_msg).find("FOO"), std::string::npos);
}

TEST_F(CastTest, TypeNames) {
  struct Case {
    const char *text;
    TypeID type;
    int32_t len;
  };
  // For NUMERIC the expected value packs the precision into the high 16 bits and the scale into
  // the low 16: (10,2) is 0x000A0002, and the default 0x000C0000 is precision 12, scale 0. For
  // character types it is the plain length, and -1 means none.
  const Case cases[] = {
      {"NUMERIC", TID_NUM, 0x000C0000}, {"NUMERIC(10,2)", TID_NUM, 0x000A0002},
      {"CHAR", TID_CHAR, 1},            {"VARCHAR(30)", TID_CHAR, 30},
      {"INTEGER", TID_I4, -1},          {"INTEGER[]", TID_ARR_BASE + TID_I4, -1},
      // varying character types without a length keep none
      {"VARCHAR", TID_CHAR, -1},        {"NVARCHAR2", TID_CHAR, -1},
      {"CHAR VARYING", TID_CHAR, -1},   {"NCHAR", TID_CHAR, 1},
  };
  for (const Case &c : cases) {
    Typenam *tn = parse_type_define(c.text);
    ASSERT_NE(tn->resolved, nullptr) << c.text;
    EXPECT_EQ(tn->resolved->type_id, c.type) << c.text;
    EXPECT_EQ(tn->type_mod, c.len) << c.text;
  }
  // written by hand without a length: the default words
  Domain dom;
  Typenam *num = typenam("NUMERIC", -1);
  EXPECT_EQ(parse_typenam(1, num, dom).modifier, 0x000C0000);
  // parse_typenam also records the type id in the node it was given.
  EXPECT_EQ(num->kind, TID_NUM);
  Typenam *ch = typenam("CHAR", -1);
  // With this flag set, CHAR keeps its missing length as -1 instead of falling back to 1.
  ch->no_default_len = 1;
  EXPECT_EQ(parse_typenam(1, ch, dom).modifier, -1);
  // an unknown name resolves to nothing without an error
  EXPECT_EQ(parse_typenam(1, typenam("FOO", -1), dom).type, nullptr);
  // The text entry point raises for the unknown name for which parse_typenam just returned a null
  // type.
  EXPECT_EQ(raised([] { parse_type_define("FOO"); }), ERR_TYPE_NO_EXIST);
  EXPECT_NE(std::string(curr_thd()->err_msg).find("FOO"), std::string::npos);
  // a type text is one type name, never a statement
  EXPECT_EQ(raised([] { parse_type_define("INTEGER; DROP TABLE T"); }), ERR_TYPE_NO_EXIST);
  // The refused text must leave no pending syntax errors on the thread.
  EXPECT_EQ(curr_thd()->parse_errs, nullptr);
  EXPECT_EQ(parse_typenam(1, parse_type_define("DATETIME WITH TIME ZONE"), dom).type->type_id, TID_DTZ);
  EXPECT_EQ(parse_typenam(1, parse_type_define("TIME WITH TIME ZONE"), dom).type->type_id, TID_TZ);
  // %TYPE needs a table and a column
  EXPECT_EQ(raised([&] { parse_typenam(1, typenam_kind(TYPENAM_TYPE, const_cast<char *>("T")), dom); }),
            ERR_TYPE_REF);
  // TABLE OF and REF CURSOR get descriptors of their own
  Typenam *tab = typenam_kind(TYPENAM_TABLE, nullptr);
  // The element type is a type name node of its own and is resolved together with the table type.
  tab->elem_type = reinterpret_cast<Node *>(typenam("INTEGER", -1));
  DType t = parse_typenam(1, tab, dom);
  ASSERT_NE(t.type, nullptr);
  EXPECT_EQ(t.type->tag, TT_TAG_TABLE);
  EXPECT_EQ(static_cast<TTableType *>(t.type)->elem_type->type_id, TID_I4);
  EXPECT_EQ(parse_typenam(1, typenam_kind(TYPENAM_REF_CURSOR, nullptr), dom).type->type_id, TID_REFCUR);
}

// A chain of n casts to INTEGER over the literal 1: n + 1 levels.
Node *cast_chain(int n) {
  // Built from the inside out: the literal ends up deepest and the last cast made is the root.
  Node *e = int_literal(1);
  for (int i = 0; i < n; i++) {
    CastNode *c = new_node<CastNode>(T_CastNode);
    c->expr = e;
    c->type = typenam("INTEGER", -1);
    e = reinterpret_cast<Node *>(c);
  }
  return e;
}

TEST_F(CastTest, NestingDepth) {
  Query *q = new_query();
  // 2047 casts plus the literal make 2048 levels, the deepest accepted nesting. One more cast
  // makes 2049 and is refused.
  Expr *e = parse_expr(q, cast_chain(2047));
  EXPECT_EQ(type_id_of(e), TID_I4);
  // The depth is counted on the query, so it has to be back at 0 or the next expression would
  // start with part of the limit used up.
  EXPECT_EQ(q->nesting, 0);
  EXPECT_EQ(raised([&] { parse_expr(q, cast_chain(2048)); }), ERR_NEST_DEPTH);
  EXPECT_NE(std::string(curr_thd()->err_msg).find("2048"), std::string::npos);
}

TEST_F(CastTest, ErrorsCarryThePositionOfTheInnermostNode) {
  std::vector<Node *> t = targets("1,\n2,\n  CAST('abc' AS INTEGER)");
  ASSERT_EQ(t.size(), 3u);
  Query *q = new_query();
  parse_expr(q, t[0]);
  EXPECT_EQ(raised([&] { parse_expr(q, t[2]); }), ERR_DATA_FORMAT);
  int pos = curr_thd()->parse_pos;
  EXPECT_EQ("L" + std::to_string((pos >> 16) + 1) + " C" + std::to_string((pos & 0xFFFF) + 1), "L3 C3");
  // a nested analysis that succeeds leaves the outer position in place
  set_parse_err_pos(4, 9, (1u << 16) | 5, (1u << 16) | 9);
  // The literal on the second line has a position of its own, so the analysis must put back the
  // position and both offsets when it returns.
  parse_expr(q, t[1]);
  EXPECT_EQ(curr_thd()->parse_pos, (1 << 16) | 5);
  EXPECT_EQ(parse_thd_state()->err_start_offset, 4);
  EXPECT_EQ(parse_thd_state()->err_end_offset, 9);
}

TEST_F(CastTest, DispatcherForms) {
  Expr *e = analyse("NULL IS NULL");
  EXPECT_EQ(e->tag, T_ExprIsNull);
  EXPECT_EQ(type_id_of(e), TID_BOOL);
  EXPECT_EQ(reinterpret_cast<ExprUnary *>(e)->arg->tag, T_ExprConst);
  EXPECT_EQ(analyse("1 IS NOT NULL")->tag, T_ExprIsNotNull);
  e = analyse("TRUE IS NOT FALSE");
  ASSERT_EQ(e->tag, T_ExprBoolTest);
  // The form of the test is kept as a number, 3 for IS NOT FALSE, and the node stays even though
  // its operand is constant.
  EXPECT_EQ(reinterpret_cast<ExprBoolTest *>(e)->test, 3);
  // a sub-query is analysed: it reads DUAL, which this fixture's empty
  // system lacks
  EXPECT_EQ(error_of("(SELECT 1)"), ERR_NO_SYS_DB);
  // names resolve against the (empty) FROM list
  for (const char *s : {"a", "t.a"}) EXPECT_EQ(error_of(s), ERR_FIELD_NO_EXIST) << s;
  // a constant operand of PRIOR
  PriorNode *p = new_node<PriorNode>(T_PriorNode);
  p->expr = int_literal(1);
  EXPECT_EQ(raised([&] { parse_expr(new_query(), reinterpret_cast<Node *>(p)); }), ERR_PRIOR_CONST);
  OpNode *bad = make_op(9, nullptr, int_literal(1), nullptr);
  EXPECT_EQ(raised([&] { parse_expr(new_query(), reinterpret_cast<Node *>(bad)); }), ERR_OPER_KIND);
  // A type name is a valid node but not an expression, so the dispatcher refuses it by its kind.
  EXPECT_EQ(raised([&] { parse_expr(new_query(), reinterpret_cast<Node *>(typenam("INTEGER", -1))); }), ERR_EXPR_KIND);
}

TEST_F(CastTest, OperandRule) {
  // Makes a new INTEGER constant per call, so a match has to come from type and value, not from
  // the pointer.
  auto int4 = [](int v) { return cast_expr(parse_const(nullptr, int_literal(v)), get_type(TID_I4), -1); };
  EXPECT_TRUE(expr_same_operand(int4(5), int4(5)));
  EXPECT_FALSE(expr_same_operand(int4(5), int4(6)));
  // the same four bytes as a CHAR and as an INTEGER are different operands
  Expr *abcd = parse_const(nullptr, literal(T_String, "abcd"));
  // 1684234849 is 0x64636261, stored lowest byte first as 61 62 63 64, the letters abcd. Comparing
  // bytes without the type would wrongly match.
  EXPECT_FALSE(expr_same_operand(abcd, int4(1684234849)));
  EXPECT_TRUE(expr_same_operand(abcd, parse_const(nullptr, literal(T_String, "abcd"))));
  Expr *c = col(0);
  EXPECT_TRUE(expr_same_operand(c, c));
  // Columns match by node: a second node for the same column of the same table is a different
  // operand.
  EXPECT_FALSE(expr_same_operand(c, col(0)));
  ExprParam *p1 = new_node<ExprParam>(T_ExprParam), *p2 = new_node<ExprParam>(T_ExprParam);
  p1->param_name = const_cast<char *>("x");
  p2->param_name = const_cast<char *>("X");
  // Parameter names are compared without regard to case.
  EXPECT_TRUE(expr_same_operand(reinterpret_cast<Expr *>(p1), reinterpret_cast<Expr *>(p2)));
  p2->param_name = nullptr;
  p1->param_name = nullptr;
  // With both names null the number decides.
  p1->param_no = p2->param_no = 3;
  EXPECT_TRUE(expr_same_operand(reinterpret_cast<Expr *>(p1), reinterpret_cast<Expr *>(p2)));
  p2->param_no = 4;
  EXPECT_FALSE(expr_same_operand(reinterpret_cast<Expr *>(p1), reinterpret_cast<Expr *>(p2)));
}

}  // namespace analyze_casts_test
