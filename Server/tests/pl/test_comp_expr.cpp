// The expression compiler: the code of operators (typed instructions,
// conversions placed before the operand they convert, constants written in
// their final type, the registry path), prefix minus, concatenation, CASE
// and the errors of operands without type.
#include <algorithm>

#include "pl_comp_fixture.h"

namespace pl_test {
namespace {

class CompExpr : public PlCompTest {
 protected:
  // Compiles "DECLARE <decls> BEGIN <stmt> END;" and returns the code of
  // the statement (the position entry that starts last).
  std::vector<uint32_t> stmt_code(const std::string &decls, const std::string &stmt) {
    std::string text = "DECLARE " + decls + " BEGIN " + stmt + " END;";
    EXPECT_EQ(compile_text(text), 0) << text;
    if (comp.pos_count == 0) return {};
    const CodeSrcPos *last = std::max_element(comp.positions, comp.positions + comp.pos_count,
                                              [](const CodeSrcPos &a, const CodeSrcPos &b) { return a.start < b.start; });
    return std::vector<uint32_t>(comp.code + last->start, comp.code + last->end + 1);
  }
  static bool has_op(const std::vector<uint32_t> &code, uint32_t op) {
    for (size_t i = 0; i < code.size();) {
      if (code[i] == op) return true;
      int n = pl_op_words(code[i]);
      i += n > 0 ? static_cast<size_t>(n) : 1;
    }
    return false;
  }
};

// Typed instructions by common type, with the conversions in front of the
// operand they convert and literals written in the common type.
TEST_F(CompExpr, ArithmeticCode) {
  struct Case {
    const char *decls, *stmt;
    std::vector<uint32_t> want;
  } cases[] = {
      {"x INTEGER;", "x := 1 + 2;", PlAsm().op(PLOP_CONST_I, {1}).op(PLOP_CONST_I, {2}).op(PLOP_ADD_I).op(PLOP_STO, {0}).words()},
      // INTEGER / INTEGER is a DOUBLE division; each operand is converted
      // right behind its own load.
      {"a INTEGER; b INTEGER; d DOUBLE;", "d := a / b;",
       PlAsm()
           .op(PLOP_LOAD_VAR, {0})
           .op(PLOP_TYPE_CONVERT, {TID_I4, -1, TID_R8, -1})
           .op(PLOP_LOAD_VAR, {1})
           .op(PLOP_TYPE_CONVERT, {TID_I4, -1, TID_R8, -1})
           .op(PLOP_DIV_D)
           .op(PLOP_STO, {2})
           .words()},
      // The left conversion goes before the right operand's code.
      {"a INTEGER; b BIGINT; c BIGINT;", "c := a * b;",
       PlAsm()
           .op(PLOP_LOAD_VAR, {0})
           .op(PLOP_TYPE_CONVERT, {TID_I4, -1, TID_I8, -1})
           .op(PLOP_LOAD_VAR, {1})
           .op(PLOP_MUL_L)
           .op(PLOP_STO, {2})
           .words()},
      {"a BIGINT; c BIGINT;", "c := a % 3;", PlAsm().op(PLOP_LOAD_VAR, {0}).op64(PLOP_CONST_L, 3).op(PLOP_MOD_L).op(PLOP_STO, {1}).words()},
      {"x INTEGER;", "x := -7;", PlAsm().op(PLOP_CONST_I, {-7}).op(PLOP_STO, {0}).words()},
      {"x INTEGER;", "x := 3 - -7;", PlAsm().op(PLOP_CONST_I, {3}).op(PLOP_CONST_I, {-7}).op(PLOP_SUB_I).op(PLOP_STO, {0}).words()},
      {"a INTEGER; x INTEGER;", "x := -a;", PlAsm().op(PLOP_LOAD_VAR, {0}).op(PLOP_NEG_I).op(PLOP_STO, {1}).words()},
      {"a DOUBLE; b BOOLEAN;", "b := (a > 1);",
       PlAsm().op(PLOP_LOAD_VAR, {0}).dbl(1.0).op(PLOP_CMPGD).op(PLOP_STO, {1}).words()},
  };
  for (auto &cs : cases) {
    SCOPED_TRACE(cs.stmt);
    std::vector<uint32_t> got = stmt_code(cs.decls, cs.stmt);
    EXPECT_EQ(got, cs.want) << listing(got);
    EXPECT_TRUE(errors().empty());
  }
}

// A number literal beside an INTEGER is written in the common type at
// compile time: no conversion runs; the division with a NUMERIC is DIV_N.
TEST_F(CompExpr, LiteralsTakeTheCommonType) {
  std::vector<uint32_t> got = stmt_code("n NUMERIC(10,2);", "n := 1 + 2.5;");
  EXPECT_FALSE(has_op(got, PLOP_TYPE_CONVERT)) << listing(got);
  EXPECT_TRUE(has_op(got, PLOP_ADD_N)) << listing(got);
  got = stmt_code("a INTEGER; n NUMERIC(10,2);", "n := a / 2.5;");
  EXPECT_TRUE(has_op(got, PLOP_DIV_N)) << listing(got);
  EXPECT_FALSE(has_op(got, PLOP_DIV_D)) << listing(got);
}

// SMALLINT arithmetic has no instruction: the registry's operator is called
// with both operands, and no conversion is left behind.
TEST_F(CompExpr, SmallintGoesThroughTheRegistry) {
  std::vector<uint32_t> got = stmt_code("a SMALLINT; b SMALLINT; c SMALLINT;", "c := a + b;");
  ASSERT_TRUE(errors().empty());
  auto at = std::find(got.begin(), got.end(), uint32_t(PLOP_SYS_CALL));
  ASSERT_NE(at, got.end()) << listing(got);
  ASSERT_GT(got.end() - at, 3);
  EXPECT_EQ(at[3], 2u) << listing(got);  // argument count
  EXPECT_FALSE(has_op(got, PLOP_ADD_I));
}

// Concatenation: a literal is written as CHAR, anything else converted.
TEST_F(CompExpr, Concatenation) {
  std::vector<uint32_t> got = stmt_code("s VARCHAR(20); k INTEGER;", "s := k || 5;");
  ASSERT_GE(got.size(), 10u) << listing(got);
  EXPECT_EQ(std::vector<uint32_t>(got.begin(), got.begin() + 7),
            PlAsm().op(PLOP_LOAD_VAR, {1}).op(PLOP_TYPE_CONVERT, {TID_I4, -1, TID_CHAR, -1}).words());
  EXPECT_EQ(got[7], PLOP_CONST_STR);
  EXPECT_EQ(got[9], PLOP_ADD_STR);
}

// A CASE whose branches are INTEGER and NUMERIC converts the INTEGER branch
// in its room; every branch jumps to the end.
TEST_F(CompExpr, CaseBranchesMeetInTheCommonType) {
  std::vector<uint32_t> got = stmt_code("b BOOLEAN; n NUMERIC(10,2); k INTEGER;", "n := CASE WHEN b THEN k ELSE 2.5 END;");
  ASSERT_TRUE(errors().empty());
  // LOAD b, JTRUE t f, LOAD i, TYPE_CONVERT 5->7, GOTO end, CONST_N, STO_N.
  ASSERT_GE(got.size(), 16u) << listing(got);
  EXPECT_EQ(got[2], PLOP_JTRUE);
  EXPECT_EQ(got[7], PLOP_TYPE_CONVERT);
  EXPECT_EQ(got[8], uint32_t(TID_I4));
  EXPECT_EQ(got[10], uint32_t(TID_NUM));
  EXPECT_EQ(got[12], PLOP_GOTO);
}

// Errors: value connectives, minus in front of a string, a refused
// conversion (the constant area keeps its length).
TEST_F(CompExpr, Errors) {
  struct Case {
    const char *decls, *stmt;
    int recorded;
  } cases[] = {
      {"x INTEGER;", "x := -'a';", 712},
      {"b BOOLEAN; c BOOLEAN;", "b := (b AND c);", 712},
      {"b BOOLEAN;", "b := (NOT b);", 712},
  };
  for (auto &cs : cases) {
    SCOPED_TRACE(cs.stmt);
    stmt_code(cs.decls, cs.stmt);
    std::vector<int> codes = error_codes();
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes[0], code_of(cs.recorded));
  }
}

}  // namespace
}  // namespace pl_test
