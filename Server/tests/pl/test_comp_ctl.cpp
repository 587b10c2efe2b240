// The code of conditions and control statements: the IF/ELSIF shape and its
// patched jumps, the numeric FOR's head, step and end guard, EXIT through
// blocks, forward GOTO, NOT over a comparison, the compare-and-jump chosen
// by type and the errors of comparisons, jumps and nesting.
#include <algorithm>
#include <string>

#include "pl_comp_fixture.h"

namespace pl_test {
namespace {

class CompCtl : public PlCompTest {
 protected:
  // Offsets of every instruction of opcode op in the code.
  std::vector<int> find_ops(uint32_t op) const {
    std::vector<int> at;
    for (int i = 0; i < comp.code_len;) {
      if (comp.code[i] == op) at.push_back(i);
      int n = pl_op_words(comp.code[i]);
      i += n > 0 ? n : 1;
    }
    return at;
  }
};

// IF a THEN x; ELSIF b THEN y; END IF: c(a), x, GOTO e 0, c(b), y, GOTO e 0;
// a false a reaches c(b), a false b reaches e.
TEST_F(CompCtl, IfElsifShape) {
  ASSERT_EQ(compile_text("DECLARE a BOOLEAN; b BOOLEAN; x INTEGER; "
                         "BEGIN IF a THEN x := 1; ELSIF b THEN x := 2; END IF; END;"),
            0);
  std::vector<uint32_t> want = PlAsm()
                                   .entry(3)
                                   .op(PLOP_LOAD_VAR, {0})
                                   .op(PLOP_JTRUE, {10, 17})
                                   .op(PLOP_CONST_I, {1})
                                   .op(PLOP_STO, {2})
                                   .op(PLOP_GOTO, {29, 0})
                                   .op(PLOP_LOAD_VAR, {1})
                                   .op(PLOP_JTRUE, {22, 29})
                                   .op(PLOP_CONST_I, {2})
                                   .op(PLOP_STO, {2})
                                   .op(PLOP_GOTO, {29, 0})
                                   .end()
                                   .words();
  EXPECT_EQ(code(), want) << listing(code());
  EXPECT_TRUE(errors().empty());
}

// FOR k IN 1..3: bounds once, head LOAD_VAR h, LOAD_VAR v, CMPJGEI; step
// INC_I, REP. An end bound that is not a literal below the maximum adds the
// test v = h before the step, so v never steps past the limit, and its REP
// goes back to the body: the head test runs once.
TEST_F(CompCtl, NumericForShapes) {
  ASSERT_EQ(compile_text("BEGIN FOR k IN 1..3 LOOP NULL; END LOOP; END;"), 0);
  EXPECT_EQ(code(), PlAsm()
                        .entry(2)
                        .op(PLOP_CONST_I, {1})
                        .op(PLOP_STO, {0})
                        .op(PLOP_CONST_I, {3})
                        .op(PLOP_STO, {1})
                        .op(PLOP_LOAD_VAR, {1})
                        .op(PLOP_LOAD_VAR, {0})
                        .op(PLOP_CMPJGEI, {20, 24})
                        .op(PLOP_INC_I, {0})
                        .op(PLOP_REP, {13})
                        .end()
                        .words())
      << listing(code());

  ASSERT_EQ(compile_text("DECLARE n INTEGER := 3; BEGIN FOR k IN 1..n LOOP NULL; END LOOP; END;"), 0);
  EXPECT_EQ(std::vector<uint32_t>(comp.code + 9, comp.code + comp.code_len),
            PlAsm()
                .op(PLOP_CONST_I, {1})
                .op(PLOP_STO, {1})
                .op(PLOP_LOAD_VAR, {0})
                .op(PLOP_STO, {2})
                .op(PLOP_LOAD_VAR, {2})
                .op(PLOP_LOAD_VAR, {1})
                .op(PLOP_CMPJGEI, {24, 35})
                .op(PLOP_LOAD_VAR, {1})
                .op(PLOP_LOAD_VAR, {2})
                .op(PLOP_CMPJEI, {35, 31})
                .op(PLOP_INC_I, {1})
                .op(PLOP_REP, {24})
                .end()
                .words())
      << listing(code());

  // REVERSE counts down; BIGINT bounds take the 64-bit forms.
  ASSERT_EQ(compile_text("DECLARE b BIGINT := 3; BEGIN FOR k IN REVERSE b..1 LOOP NULL; END LOOP; END;"), 0);
  EXPECT_EQ(find_ops(PLOP_CMPJLEL).size(), 1u) << listing(code());
  EXPECT_EQ(find_ops(PLOP_DEC_L).size(), 1u) << listing(code());
  EXPECT_TRUE(find_ops(PLOP_CMPJEL).empty()) << listing(code());
}

// EXIT and CONTINUE leave the blocks opened inside the loop; a forward GOTO
// is patched once its label is compiled.
TEST_F(CompCtl, JumpsCarryFramesAndTargets) {
  ASSERT_EQ(compile_text("BEGIN LOOP BEGIN BEGIN EXIT; END; END; END LOOP; END;"), 0);
  std::vector<int> gotos = find_ops(PLOP_GOTO);
  ASSERT_EQ(gotos.size(), 1u) << listing(code());
  EXPECT_EQ(comp.code[gotos[0] + 2], 2u);
  std::vector<int> rep = find_ops(PLOP_REP);
  ASSERT_EQ(rep.size(), 1u);
  EXPECT_EQ(comp.code[gotos[0] + 1], uint32_t(rep[0] + 2));  // past the REP

  ASSERT_EQ(compile_text("DECLARE i INTEGER; BEGIN GOTO l; i := 2; <<l>> i := 3; END;"), 0);
  gotos = find_ops(PLOP_GOTO);
  ASSERT_EQ(gotos.size(), 1u);
  // The label is at the second assignment: GOTO (3 words), CONST_I, STO.
  EXPECT_EQ(comp.code[gotos[0] + 1], uint32_t(gotos[0] + 3 + 4)) << listing(code());
  EXPECT_EQ(comp.code[gotos[0] + 2], 0u);
}

// The compare-and-jump follows the common type; NOT over a comparison puts
// JNULL2 before it (a NULL operand then leaves the condition as false), and
// two NOTs cancel.
TEST_F(CompCtl, ComparisonsAndNot) {
  struct Case {
    const char *decls, *cond;
    uint32_t op;
    size_t jnull2;
  } cases[] = {
      {"a INTEGER; b INTEGER;", "a > b", PLOP_CMPJGI, 0},
      {"a CLOB; b CLOB;", "a = b", PLOP_CMPJELOB, 0},
      {"a VARCHAR(5); b CHAR(3);", "a <= b", PLOP_CMPJLES, 0},
      {"a INTEGER; b BIGINT;", "a <> b", PLOP_CMPJNEL, 0},
      {"a DATE; b DATE;", "a < b", PLOP_CMPJLI, 0},
      {"a INTEGER; b DOUBLE;", "NOT (a = b)", PLOP_CMPJED, 1},
      {"a INTEGER; b INTEGER;", "NOT NOT (a = b)", PLOP_CMPJEI, 0},
      {"a INTEGER; b INTEGER;", "NOT (a = 1 AND NOT (b = 2))", PLOP_CMPJEI, 1},
  };
  for (auto &cs : cases) {
    SCOPED_TRACE(cs.cond);
    std::string text = std::string("DECLARE ") + cs.decls + " BEGIN IF " + cs.cond + " THEN NULL; END IF; END;";
    ASSERT_EQ(compile_text(text), 0);
    EXPECT_TRUE(errors().empty());
    std::vector<int> at = find_ops(cs.op);
    ASSERT_FALSE(at.empty()) << listing(code());
    EXPECT_NE(comp.code[at[0] + 1], 0u);
    EXPECT_NE(comp.code[at[0] + 2], 0u);
    EXPECT_EQ(find_ops(PLOP_JNULL2).size(), cs.jnull2) << listing(code());
  }
}

// Recorded errors of conditions, jumps and loops; nesting past 100 levels
// raises 266.
TEST_F(CompCtl, Errors) {
  struct Case {
    const char *text;
    int recorded;
  } cases[] = {
      {"DECLARE a BOOLEAN; b BOOLEAN; BEGIN IF a > b THEN NULL; END IF; END;", 713},
      {"DECLARE a BOOLEAN; b BOOLEAN; BEGIN IF a <= b THEN NULL; END IF; END;", 716},
      {"DECLARE n INTEGER; BEGIN IF n + 1 THEN NULL; END IF; END;", 750},
      {"DECLARE s VARCHAR(3); BEGIN IF s THEN NULL; END IF; END;", 750},
      {"DECLARE a INTEGER; d DATE; BEGIN IF a = d THEN NULL; END IF; END;", 710},
      {"BEGIN EXIT; END;", 774},
      {"BEGIN LOOP EXIT nope; END LOOP; END;", 774},
      {"BEGIN CONTINUE; END;", 775},
      {"BEGIN GOTO nowhere; END;", 1137},
      {"BEGIN GOTO l; <<l>> NULL; <<l>> NULL; END;", 708},
      {"BEGIN LOOP <<l>> NULL; END LOOP; GOTO l; END;", 1137},
      {"DECLARE d DATE; BEGIN FOR k IN 1..d LOOP NULL; END LOOP; END;", 771},
  };
  for (auto &cs : cases) {
    SCOPED_TRACE(cs.text);
    EXPECT_EQ(compile_text(cs.text), 0);
    std::vector<int> codes = error_codes();
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes[0], code_of(cs.recorded));
  }
  std::string deep, tail;
  // The unit (the outermost BEGIN) takes one level, each nested block one:
  // 99 nested blocks fill the 100.
  for (int i = 0; i < 100; i++) deep += "BEGIN ", tail += " END;";
  EXPECT_EQ(compile_text(deep + "NULL;" + tail), 0);
  EXPECT_TRUE(errors().empty());
  EXPECT_EQ(compile_text("BEGIN " + deep + "NULL;" + tail + " END;"), int(TANTO_NEST_LEVEL));
}

}  // namespace
}  // namespace pl_test
