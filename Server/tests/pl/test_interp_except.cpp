// The exception path's matching: a system error is caught by the table id
// of its external code (ZERO_DIVIDE is 19005 for error 5), never by its
// internal number; a user exception by its number; OTHERS by anything; a
// notice only by a handler naming it.
#include <string>

#include "interp_fixture.h"

namespace {

using plfix::InterpTest;
using plfix::Outcome;
using plfix::Unit;

class InterpExcept : public InterpTest {
 protected:
  // BEGIN <raise>; RETURN 1; EXCEPTION WHEN <id> THEN RETURN 2; END, where
  // raise is 1 / 0 (system error 5) or THROW user_no.
  Outcome run_with(int32_t id, int32_t user_no = 0) {
    Unit u;
    u.op(PLOP_ADJ_SP, {0, 0});
    if (user_no != 0)
      u.op(PLOP_CONST_NULL).op(PLOP_THROW, {user_no});
    else
      u.op(PLOP_CONST_I, {1}).op(PLOP_CONST_I, {0}).op(PLOP_DIV_I).op(PLOP_POP);
    u.op(PLOP_CONST_I, {1}).op(PLOP_RET, {1});
    const int handler = u.here();
    u.op(PLOP_CONST_I, {2}).op(PLOP_CLR_EX).op(PLOP_RET, {1});
    u.code[0] = u.here();
    u.code.insert(u.code.end(), {1, id, handler});
    u.op(PLOP_END_CODE_SEGMENT);
    std::memset(static_cast<void *>(&result), 0, sizeof result);
    return run(u);
  }
};

TEST_F(InterpExcept, HandlersMatchTheExternalCode) {
  struct Case {
    int32_t id, user_no;
    bool caught;
  } cases[] = {
      {19005, 0, true},    // ZERO_DIVIDE
      {5, 0, false},       // the internal number names nothing
      {-1, 0, true},       // OTHERS
      {19009, 0, false},   // another error's code
      {50001, 50001, true},
      {50002, 50001, false},
      {-1, 50001, true},
  };
  for (const Case &k : cases) {
    Outcome o = run_with(k.id, k.user_no);
    if (k.caught) {
      EXPECT_EQ(o.number, 0) << k.id << " " << k.user_no;
      EXPECT_EQ(static_cast<int32_t>(result.val.i8), 2) << k.id;
      EXPECT_EQ(thd->err_no, 0);
    } else {
      EXPECT_EQ(o.number, k.user_no != 0 ? k.user_no : int(ERR_DIV_ZERO)) << k.id;
    }
    EXPECT_EQ(thd_exec(thd)->top, 0);
  }
}

}  // namespace
