// TEST IN, TEST_NOT_IN, TEST_BETWEEN and TEST_NOT_BETWEEN on hand-written
// byte code: SQL's three-valued logic (a NULL tested value or bound is
// unknown, a NULL list value never matches), the number of compare calls,
// the stack left behind and where execution continues.
#include <cstring>
#include <string>
#include <vector>

#include "interp_fixture.h"

namespace interp_member_test {

using plfix::InterpTest;
using plfix::Outcome;
using plfix::Unit;

// Counts the calls of INTEGER's compare operation while installed.
int g_calls = 0;
TypeCompareFn g_saved = nullptr;
int counting_cmp(const char *a, int alen, const char *b, int blen) {
  g_calls++;
  return g_saved(a, alen, b, blen);
}

constexpr int32_t kNull = INT32_MIN;  // stands for a NULL operand below

class InterpMember : public InterpTest {
 protected:
  void SetUp() override {
    InterpTest::SetUp();
    g_saved = sys_dtypes[TID_I4]->compare;
    sys_dtypes[TID_I4]->compare = counting_cmp;
    g_calls = 0;
  }
  void TearDown() override {
    sys_dtypes[TID_I4]->compare = g_saved;
    InterpTest::TearDown();
  }
  static void push(Unit &u, int32_t v) {
    if (v == kNull)
      u.op(PLOP_CONST_NULL);
    else
      u.op(PLOP_CONST_I, {v});
  }
  // Runs x op (values) and returns 1, 0 or -1 for a NULL (all-zero) result.
  int test(uint32_t op, int32_t x, std::vector<int32_t> values) {
    Unit u;
    u.op(PLOP_ADJ_SP, {0, 0});
    push(u, x);
    for (int32_t v : values) push(u, v);
    const int32_t count = op == PLOP_TEST_BETWEEN || op == PLOP_TEST_NOT_BETWEEN ? 2 : static_cast<int32_t>(values.size());
    u.op(op, {TID_I4, count});
    u.op(PLOP_RET, {1});
    const Outcome o = run(u);
    EXPECT_EQ(o.number, 0) << o.msg;
    if (var_is_null(&result)) {
      const ZPVar zero{};
      EXPECT_EQ(std::memcmp(&result, &zero, sizeof zero), 0) << "a NULL result is an all-zero slot";
      return -1;
    }
    EXPECT_EQ(result.len, 1u);
    EXPECT_EQ(result.flags, VAR_NOTNULL);
    return result.val.bytes[0];
  }
};

TEST_F(InterpMember, InFollowsThreeValuedLogic) {
  struct Row {
    const char *what;
    uint32_t op;
    int32_t x;
    std::vector<int32_t> values;
    int want;   // 1, 0, -1 NULL
    int calls;  // compare calls
  } rows[] = {
      {"second matches", PLOP_TEST_IN, 5, {1, 5, 9}, 1, 2},
      {"no match", PLOP_TEST_IN, 4, {1, 5, 9}, 0, 3},
      {"empty list", PLOP_TEST_IN, 4, {}, 0, 0},
      {"empty list NOT IN", PLOP_TEST_NOT_IN, 4, {}, 1, 0},
      {"NULL IN (0) is unknown, not a match on the zero bytes", PLOP_TEST_IN, kNull, {0}, -1, 0},
      {"NULL NOT IN (0)", PLOP_TEST_NOT_IN, kNull, {0}, -1, 0},
      {"1 IN (NULL, 1)", PLOP_TEST_IN, 1, {kNull, 1}, 1, 1},
      {"2 IN (NULL, 1)", PLOP_TEST_IN, 2, {kNull, 1}, -1, 1},
      {"2 NOT IN (NULL, 1)", PLOP_TEST_NOT_IN, 2, {kNull, 1}, -1, 1},
      {"0 IN (NULL) never matches the NULL", PLOP_TEST_IN, 0, {kNull}, -1, 0},
      {"2 NOT IN (1, 3)", PLOP_TEST_NOT_IN, 2, {1, 3}, 1, 2},
      {"3 NOT IN (1, 3)", PLOP_TEST_NOT_IN, 3, {1, 3}, 0, 2},
  };
  for (const Row &row : rows) {
    g_calls = 0;
    EXPECT_EQ(test(row.op, row.x, row.values), row.want) << row.what;
    EXPECT_EQ(g_calls, row.calls) << row.what;
  }
}

TEST_F(InterpMember, BetweenFollowsThreeValuedLogic) {
  struct Row {
    const char *what;
    uint32_t op;
    int32_t x, lo, hi;
    int want;
    int calls;
  } rows[] = {
      {"below the lower bound compares once", PLOP_TEST_BETWEEN, 0, 1, 9, 0, 1},
      {"inside", PLOP_TEST_BETWEEN, 5, 1, 9, 1, 2},
      {"on the lower bound", PLOP_TEST_BETWEEN, 1, 1, 9, 1, 2},
      {"on the upper bound", PLOP_TEST_BETWEEN, 9, 1, 9, 1, 2},
      {"above", PLOP_TEST_BETWEEN, 10, 1, 9, 0, 2},
      {"NOT, inside", PLOP_TEST_NOT_BETWEEN, 5, 1, 9, 0, 2},
      {"NOT, below", PLOP_TEST_NOT_BETWEEN, 0, 1, 9, 1, 1},
      {"0 BETWEEN 1 AND NULL is FALSE", PLOP_TEST_BETWEEN, 0, 1, kNull, 0, 1},
      {"5 BETWEEN 1 AND NULL is unknown", PLOP_TEST_BETWEEN, 5, 1, kNull, -1, 1},
      {"5 NOT BETWEEN 1 AND NULL is unknown", PLOP_TEST_NOT_BETWEEN, 5, 1, kNull, -1, 1},
      {"10 BETWEEN NULL AND 9 is FALSE", PLOP_TEST_BETWEEN, 10, kNull, 9, 0, 1},
      {"NULL BETWEEN 1 AND 9 is unknown", PLOP_TEST_BETWEEN, kNull, 1, 9, -1, 0},
  };
  for (const Row &row : rows) {
    g_calls = 0;
    EXPECT_EQ(test(row.op, row.x, {row.lo, row.hi}), row.want) << row.what;
    EXPECT_EQ(g_calls, row.calls) << row.what;
  }
}

// The tests consume their operands: what follows sees the slot below them,
// and execution goes on three words after the opcode.
TEST_F(InterpMember, StackAndContinuation) {
  Unit u;
  u.op(PLOP_ADJ_SP, {0, 0});
  u.op(PLOP_CONST_I, {77});
  u.op(PLOP_CONST_I, {2}).op(PLOP_CONST_I, {1}).op(PLOP_CONST_I, {2}).op(PLOP_CONST_I, {3});
  u.op(PLOP_TEST_IN, {TID_I4, 3});
  u.op(PLOP_POP);
  u.op(PLOP_CONST_I, {4}).op(PLOP_CONST_I, {1}).op(PLOP_CONST_I, {9});
  u.op(PLOP_TEST_BETWEEN, {TID_I4, 2});
  u.op(PLOP_POP);
  u.op(PLOP_RET, {1});
  const Outcome o = run(u);
  ASSERT_EQ(o.number, 0) << o.msg;
  EXPECT_EQ(result.len, 4u);
  int32_t v;
  std::memcpy(&v, result.val.bytes, 4);
  EXPECT_EQ(v, 77);
}

// Strings compare through CHAR's own operation (the session's collation).
TEST_F(InterpMember, StringsUseTheirTypesCompare) {
  Unit u;
  u.op(PLOP_ADJ_SP, {0, 0});
  const int32_t a = u.item("abc"), b = u.item("x"), c = u.item("abc");
  u.op(PLOP_CONST_STR, {a}).op(PLOP_CONST_STR, {b}).op(PLOP_CONST_STR, {c});
  u.op(PLOP_TEST_IN, {TID_CHAR, 2}).op(PLOP_RET, {1});
  const Outcome o = run(u);
  ASSERT_EQ(o.number, 0) << o.msg;
  ASSERT_FALSE(var_is_null(&result));
  EXPECT_EQ(result.val.bytes[0], 1);
}

// A type id without an ordering leaves the run with 485.
TEST_F(InterpMember, TypeWithoutCompareIsRefused) {
  Unit u;
  u.op(PLOP_ADJ_SP, {0, 0});
  u.op(PLOP_CONST_I, {1}).op(PLOP_CONST_I, {1});
  u.op(PLOP_TEST_IN, {900, 1}).op(PLOP_RET, {1});
  const Outcome o = run(u);
  EXPECT_EQ(o.number, ERR_TYPE_NAME_BAD);
}

// JSON_MEMBER_OF pushes an INTEGER that is never NULL: a NULL document
// gives 0, and the three operand slots are consumed.
TEST_F(InterpMember, JsonMemberOfNullDocumentIsZero) {
  Unit u;
  u.op(PLOP_ADJ_SP, {0, 0});
  u.op(PLOP_CONST_I, {77});
  u.op(PLOP_CONST_NULL).op(PLOP_CONST_I, {1}).op(PLOP_CONST_I, {TID_I4});
  u.op(PLOP_JSON_MEMBER_OF).op(PLOP_ADD_I).op(PLOP_RET, {1});
  const Outcome o = run(u);
  ASSERT_EQ(o.number, 0) << o.msg;
  ASSERT_FALSE(var_is_null(&result));
  int32_t v;
  std::memcpy(&v, result.val.bytes, 4);
  EXPECT_EQ(v, 77);
}

}  // namespace interp_member_test
