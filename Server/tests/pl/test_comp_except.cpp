// The compiled form of exceptions: user exception numbers, the refusals of
// declarations, RAISE and handler names, and the exception table a section
// becomes (OTHERS last whatever its place, one pair per name of WHEN a OR b,
// the handlers ending in CLR_EX before POP_FRAME).
#include <string>
#include <vector>

#include "parser/gram_pl.h"
#include "pl_comp_fixture.h"

namespace pl_test {
namespace {

class CompExcept : public PlCompTest {
 protected:
  std::vector<int> numbers() const {
    std::vector<int> v;
    for (List *c = comp.exceptions; c; c = lnext(c)) v.push_back(static_cast<ExceptionDef *>(lfirst(c))->error_no);
    return v;
  }
  // The words of the table at address t: n, then n pairs.
  std::vector<int32_t> table(int t) const {
    std::vector<int32_t> v;
    const int n = static_cast<int32_t>(comp.code[t]);
    for (int i = 0; i <= 2 * n; i++) v.push_back(static_cast<int32_t>(comp.code[t + i]));
    return v;
  }
  // The first address of an instruction of opcode op at or after from.
  int find_op(uint32_t op, int from = 2) const {
    for (int i = from; i < comp.code_len;) {
      if (comp.code[i] == op) return i;
      const int n = pl_op_words(comp.code[i]);
      i += n > 0 ? n : 1;
    }
    return -1;
  }
};

// Without a number a declaration takes the largest so far + 1 (at least
// 50001); a given number above 50000 is kept.
TEST_F(CompExcept, DeclarationsAreNumbered) {
  ASSERT_EQ(compile_text("DECLARE e1 EXCEPTION; e2 EXCEPTION; e3 EXCEPTION 60000; e4 EXCEPTION; "
                         "BEGIN NULL; END;"),
            0);
  EXPECT_TRUE(errors().empty());
  EXPECT_EQ(numbers(), (std::vector<int>{50001, 50002, 60000, 60001}));
}

// Each refusal is recorded with its row and leaves the declaration out.
TEST_F(CompExcept, RefusedDeclarationsAndNames) {
  struct Case {
    const char *text;
    int code;
  } cases[] = {
      {"DECLARE e EXCEPTION 50000; BEGIN NULL; END;", 30667},
      {"DECLARE e EXCEPTION 0; BEGIN NULL; END;", 30667},
      {"DECLARE ERR_ABORT EXCEPTION; BEGIN NULL; END;", 30668},
      {"DECLARE e EXCEPTION; e EXCEPTION; BEGIN NULL; END;", 30669},
      {"DECLARE e EXCEPTION 60000; f EXCEPTION 60000; BEGIN NULL; END;", 30670},
      {"BEGIN RAISE nobody; END;", 30786},
      {"BEGIN NULL; EXCEPTION WHEN nobody THEN NULL; END;", 30786},
      {"DECLARE e EXCEPTION; BEGIN NULL; EXCEPTION WHEN e OR nobody THEN NULL; END;", 30786},
  };
  for (const Case &k : cases) {
    comp = Compiler{};
    ASSERT_EQ(compile_text(k.text), 0) << k.text;
    EXPECT_EQ(error_codes(), std::vector<int>{k.code}) << k.text;
  }
}

// The names of one compilation are unique across its nested procedures.
TEST_F(CompExcept, NestedProcedureSharesTheNames) {
  ASSERT_EQ(compile_text("DECLARE e EXCEPTION; BEGIN "
                         " PROCEDURE p IS e EXCEPTION; BEGIN NULL; END;"
                         " p(); END;"),
            0);
  EXPECT_EQ(error_codes(), std::vector<int>{30669});
}

// A user exception named like an Oracle-style one is accepted but shadowed:
// RAISE and WHEN take the predefined id (NO_DATA_FOUND's external code).
TEST_F(CompExcept, PredefinedNamesWin) {
  ASSERT_EQ(compile_text("DECLARE NO_DATA_FOUND EXCEPTION; BEGIN RAISE NO_DATA_FOUND; "
                         "EXCEPTION WHEN NO_DATA_FOUND THEN NULL; END;"),
            0);
  EXPECT_TRUE(errors().empty());
  const int t = find_op(PLOP_THROW);
  ASSERT_GT(t, 0);
  EXPECT_EQ(comp.code[t - 1], uint32_t(PLOP_CONST_NULL));
  EXPECT_EQ(comp.code[t + 1], 19009u);
  EXPECT_EQ(table(static_cast<int>(comp.code[0]))[1], 19009);
}

// RAISE; is CONST_NULL THROW 0; a message is converted to CHAR before the
// THROW of the exception's id.
TEST_F(CompExcept, RaiseForms) {
  ASSERT_EQ(compile_text("BEGIN NULL; EXCEPTION WHEN OTHERS THEN RAISE; END;"), 0);
  int t = find_op(PLOP_THROW);
  ASSERT_GT(t, 0);
  EXPECT_EQ(comp.code[t - 1], uint32_t(PLOP_CONST_NULL));
  EXPECT_EQ(comp.code[t + 1], 0u);

  comp = Compiler{};
  ASSERT_EQ(compile_text("DECLARE e EXCEPTION; BEGIN RAISE e 42; END;"), 0);
  EXPECT_TRUE(errors().empty());
  t = find_op(PLOP_THROW);
  ASSERT_GT(t, 0);
  EXPECT_EQ(comp.code[t + 1], 50001u);
  EXPECT_EQ(find_op(PLOP_TYPE_CONVERT), t - 5);  // CONST_I 42, TYPE_CONVERT from to
}

// WHEN OTHERS ... WHEN e1: e1's pair first, OTHERS last; each handler ends
// in a GOTO to the section's CLR_EX.
TEST_F(CompExcept, OthersTakesTheLastPair) {
  ASSERT_EQ(compile_text("DECLARE e1 EXCEPTION; x INTEGER; BEGIN x := 0; "
                         "EXCEPTION WHEN OTHERS THEN x := 1; WHEN e1 THEN x := 2; END;"),
            0);
  ASSERT_TRUE(errors().empty());
  const int x = static_cast<int>(comp.code[0]);
  std::vector<int32_t> tab = table(x);
  ASSERT_EQ(tab.size(), 5u);
  EXPECT_EQ(tab[0], 2);
  EXPECT_EQ(tab[1], 50001);
  EXPECT_EQ(tab[3], -1);
  const int h1 = tab[2], ho = tab[4];
  EXPECT_EQ(h1, x + 5);
  EXPECT_LT(h1, ho);
  // h1: CONST_I 2 STO x GOTO e 0; ho: CONST_I 1 STO x GOTO e 0; e: CLR_EX.
  EXPECT_EQ(comp.code[h1 + 1], 2u);
  EXPECT_EQ(comp.code[ho + 1], 1u);
  const int clr = find_op(PLOP_CLR_EX, x + 5);
  ASSERT_GT(clr, 0);
  EXPECT_EQ(comp.code[ho - 3], uint32_t(PLOP_GOTO));
  EXPECT_EQ(comp.code[ho - 2], static_cast<uint32_t>(clr));
  EXPECT_EQ(comp.code[clr - 3], uint32_t(PLOP_GOTO));
  EXPECT_EQ(comp.code[clr - 2], static_cast<uint32_t>(clr));
}

// A block's section: PUSH_FRAME names the table (two named handlers, the
// second naming two exceptions with OR: three pairs, the last two leading
// to one handler); CLR_EX comes right before POP_FRAME.
TEST_F(CompExcept, BlockTableAndOrNames) {
  ASSERT_EQ(compile_text("DECLARE e1 EXCEPTION; e2 EXCEPTION; x INTEGER; BEGIN "
                         "BEGIN x := 0; EXCEPTION WHEN e1 THEN x := 1; WHEN e2 OR ZERO_DIVIDE THEN x := 2; END; "
                         "END;"),
            0);
  ASSERT_TRUE(errors().empty());
  const int pf = find_op(PLOP_PUSH_FRAME);
  ASSERT_GT(pf, 0);
  std::vector<int32_t> tab = table(static_cast<int>(comp.code[pf + 1]));
  ASSERT_EQ(tab.size(), 7u);
  EXPECT_EQ(tab[0], 3);
  EXPECT_EQ(tab[1], 50001);
  EXPECT_EQ(tab[3], 50002);
  EXPECT_EQ(tab[5], 19005);
  EXPECT_EQ(tab[4], tab[6]);
  EXPECT_NE(tab[2], tab[4]);
  const int clr = find_op(PLOP_CLR_EX, pf + 2);
  ASSERT_GT(clr, 0);
  EXPECT_EQ(comp.code[clr + 1], uint32_t(PLOP_POP_FRAME));
}

// WHEN n THEN takes n as the id; FINALLY keeps a {0, 0} pair and runs after
// any handler, before CLR_EX.
TEST_F(CompExcept, NumberedHandlerAndFinally) {
  ASSERT_EQ(compile_text("DECLARE x INTEGER; BEGIN x := 0; "
                         "EXCEPTION WHEN 20001 THEN x := 1; FINALLY x := 9; END;"),
            0);
  ASSERT_TRUE(errors().empty());
  const int x = static_cast<int>(comp.code[0]);
  std::vector<int32_t> tab = table(x);
  ASSERT_EQ(tab.size(), 5u);
  EXPECT_EQ(tab[1], 20001);
  EXPECT_EQ(tab[3], 0);
  EXPECT_EQ(tab[4], 0);
  const int clr = find_op(PLOP_CLR_EX, x + 5);
  ASSERT_GT(clr, 0);
  // ... GOTO e 0; e: CONST_I 9 STO x CLR_EX
  EXPECT_EQ(comp.code[clr - 4], uint32_t(PLOP_CONST_I));
  EXPECT_EQ(comp.code[clr - 3], 9u);
}

}  // namespace
}  // namespace pl_test
