// The interpreter's entry, exit, dispatch and loop guard on hand-written
// byte code.
#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "interp_fixture.h"
#include "frame/session_state.h"
#include "pl/interp_run.h"
#include "txn/pl_iface.h"

namespace {

using plfix::InterpTest;
using plfix::Outcome;
using plfix::Unit;

// A session whose replies are collected in sent.
std::string sent;
const DBCOps sink_ops = {
    [](SessionState *, const void *d, int n) { sent.append(static_cast<const char *>(d), static_cast<size_t>(n)); },
    [](SessionState *) {}};

// The connection check runs every 100 jumps: counting its calls counts the
// guard's checks, and it can end a loop by answering false at a chosen call.
int alive_calls = 0;
int alive_until = 0;  // the call that answers false; 0 never
bool ran_as_procedure = false;  // what the lock layer saw during the run
bool counting_alive(SessionState *) {
  ++alive_calls;
  ran_as_procedure = thd_runs_procedure(curr_thd());
  return alive_until == 0 || alive_calls < alive_until;
}

class InterpLoop : public InterpTest {
 protected:
  void SetUp() override {
    InterpTest::SetUp();
    alive_calls = 0;
    alive_until = 0;
    pl_conn_alive_hook = counting_alive;
    sent.clear();
    sess.ops = &sink_ops;
    thd->conn = &sess;
  }
  SessionState sess{};
};

TEST_F(InterpLoop, EmptyBlockEndsWithNullResultAndRestoresTheThread) {
  // BEGIN NULL; END; as the compiler lays it out.
  Unit u;
  u.op(PLOP_ADJ_SP, {0, 0}).op(PLOP_RET_NULL, {1}).op(PLOP_END_CODE_SEGMENT);
  result.len = 4;
  result.flags = VAR_NOTNULL;
  Executor *ex = thd_exec(thd);
  ex->top = 3;  // as if a caller had pushed arguments already
  thd->user_id = 7;
  EXPECT_EQ(run(u).number, 0);
  EXPECT_TRUE(var_is_null(&result));
  EXPECT_EQ(ex->top, 3);
  EXPECT_EQ(ex->level, 0);
  EXPECT_EQ(thd->user_id, 7);
  EXPECT_EQ(thd->stmt_origin, 0);
}

TEST_F(InterpLoop, NoOpcodeEndsARunAsASuccess) {
  // Unassigned numbers, the end marker and numbers past the last
  // instruction fail at their statement, leaving the result untouched.
  for (uint32_t op : {12u, 50u, 245u, 396u, 398u, 5000u}) {
    SCOPED_TRACE(op);
    Unit u;
    u.op(PLOP_ADJ_SP, {1, 0}).op(PLOP_CONST_I, {5}).op(PLOP_STO, {0});
    const int at = u.here();
    u.op(op).op(PLOP_RET_NULL, {1});
    u.stmt(2, at - 1, 0, 6).stmt(at, at, 2, 4);
    result.len = 4;
    result.flags = VAR_NOTNULL;
    thd->parse_pos = 0;
    Outcome o = run(u);
    EXPECT_EQ(o.number, ERR_NO_SUPPORT);
    EXPECT_EQ(o.pos, 2 << 16 | 4);
    EXPECT_FALSE(var_is_null(&result));
    EXPECT_EQ(thd_exec(thd)->top, 0);
    EXPECT_EQ(thd->stmt_origin, 0);
  }
}

TEST_F(InterpLoop, IfTestJumpsByTheTestOfItsKind) {
  // kind: expected branch for TRUE, FALSE and NULL (1 the first target).
  struct Row {
    int kind;
    int on_true, on_false, on_null;
  } rows[] = {{0, 1, 0, 0}, {1, 0, 1, 1}, {2, 0, 1, 0}, {3, 1, 0, 1}, {4, 0, 0, 1}, {5, 1, 1, 0}};
  for (const Row &row : rows) {
    for (int value = 0; value < 3; value++) {
      Unit u;
      u.op(PLOP_ADJ_SP, {0, 0});
      if (value == 2)
        u.op(PLOP_CONST_NULL);
      else
        u.op(PLOP_CONST_BOOL, {value == 0 ? 1 : 0});
      const int jt = u.here();
      u.op(PLOP_IF_TEST, {row.kind, 0, 0});
      u.code[jt + 2] = u.here();
      u.op(PLOP_CONST_I, {1}).op(PLOP_RET, {1});
      u.code[jt + 3] = u.here();
      u.op(PLOP_CONST_I, {0}).op(PLOP_RET, {1});
      ASSERT_EQ(run(u).number, 0);
      const int want = value == 0 ? row.on_true : value == 1 ? row.on_false : row.on_null;
      EXPECT_EQ(result.val.i8 & 0xFFFFFFFF, want) << "kind " << row.kind << " value " << value;
      EXPECT_EQ(thd_exec(thd)->top, 0);
    }
  }
}

// An endless loop: REP back to itself.
Unit rep_loop() {
  Unit u;
  u.op(PLOP_ADJ_SP, {0, 0});
  const int at = u.here();
  u.op(PLOP_REP, {at}).op(PLOP_RET_NULL, {1});
  u.stmt(at, at + 1, 3, 2);
  return u;
}

TEST_F(InterpLoop, LoopLimitSendsProgressThenStopsAtTheNextCheck) {
  max_loop_num = 1000000;
  Unit u = rep_loop();
  Outcome o = run(u);
  EXPECT_EQ(o.number, 1200);
  EXPECT_EQ(o.level, ZP_ERROR);
  EXPECT_EQ(o.msg, "超过存储过程最大循环次数1000000");
  EXPECT_EQ(o.pos, 3 << 16 | 2);
  // Checks at 100, 200, ..., 1,000,100: the count of 1,000,000 still ran.
  EXPECT_EQ(alive_calls, 10001);
  EXPECT_EQ(sent, std::string("M\0\0\0\x11LOOP_NUM(1000000)", 22));
  EXPECT_EQ(thd_exec(thd)->level, 0);
  EXPECT_TRUE(ran_as_procedure);
  EXPECT_FALSE(thd_runs_procedure(thd));
}

TEST_F(InterpLoop, GotoAndRepCountApart) {
  // One GOTO and one REP per turn; the connection check (two calls a
  // hundred turns) ends the loop: after 600,000 of each, past a shared
  // count of 1,000,000; and, without a limit, after 1,000,100 of each, with
  // the progress of both counters on the way.
  struct Row {
    int limit, until;
    std::string progress;
  } rows[] = {{1000000, 12001, ""},
              {0, 20003, std::string("M\0\0\0\x16GOTO_LOOP_NUM(1000000)M\0\0\0\x11LOOP_NUM(1000000)", 49)}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.limit);
    max_loop_num = row.limit;
    alive_calls = 0;
    alive_until = row.until;
    sent.clear();
    thd->parse_pos = 0;
    Unit u;
    u.op(PLOP_ADJ_SP, {0, 0});
    const int top = u.here();
    u.op(PLOP_GOTO, {top + 3, 0}).op(PLOP_REP, {top}).op(PLOP_RET_NULL, {1});
    Outcome o = run(u);
    EXPECT_EQ(o.number, 1200);
    EXPECT_EQ(alive_calls, row.until);
    EXPECT_EQ(sent, row.progress);
  }
}

TEST_F(InterpLoop, KillRequestStopsTheLoopWithinAHundredJumps) {
  thd->abort_code = 101;
  Unit u = rep_loop();
  Outcome o = run(u);
  EXPECT_EQ(o.number, ERR_ABORT);
  EXPECT_EQ(o.level, ZP_ABORT);
  EXPECT_EQ(alive_calls, 0);
  EXPECT_EQ(thd->abort_code, 0);

  // Another request code is only cleared: the loop goes on.
  thd->abort_code = 102;
  alive_until = 3;
  Unit v = rep_loop();
  EXPECT_EQ(run(v).number, 1200);
  EXPECT_EQ(alive_calls, 3);
  EXPECT_EQ(thd->abort_code, 0);
}

TEST_F(InterpLoop, GotoOutOfBlocksReleasesTheirSlots) {
  // Two blocks opened, a string pushed inside the inner one, then a GOTO
  // that leaves both: the stack is back at the outer block's top.
  Unit u;
  const int32_t text = u.item(std::string(40, 'x'));
  u.op(PLOP_ADJ_SP, {1, 0}).op(PLOP_PUSH_FRAME, {0}).op(PLOP_PUSH_FRAME, {0});
  u.op(PLOP_CONST_STR, {text}).op(PLOP_STO_STR, {0, 0}).op(PLOP_CONST_I, {3});
  const int g = u.here();
  u.op(PLOP_GOTO, {0, 2});
  u.code[g + 1] = u.here();
  u.op(PLOP_LOAD_VAR, {0}).op(PLOP_RET, {1});
  ASSERT_EQ(run(u).number, 0);
  EXPECT_EQ(bytes_of(result), std::string(40, 'x'));
  EXPECT_EQ(thd_exec(thd)->top, 0);
}

TEST_F(InterpLoop, LoopRunInstructionsKeepTheirHandlersEdges) {
  // The loop runs the commonest instructions itself; every case off their
  // plain path (NULL, overflow, a value by pointer, a variable owning a
  // buffer, the stack's limit) must come out as the handler gives it.
  const int32_t text = 40;  // a constant longer than a cell holds inline
  auto ret_top = [](Unit &u) { u.op(PLOP_RET, {1}); };
  // Variable 0 an empty index-by table of INTEGER values under INTEGER
  // keys; put stores under the key the value that each (opcode, operand)
  // pushes (operand -1: none); get3 returns the value of key 3.
  using Push = std::pair<uint32_t, int32_t>;
  auto push = [](Unit &u, Push p) {
    if (p.second < 0)
      u.op(p.first);
    else
      u.op(p.first, {p.second});
  };
  auto itab = [](Unit &u) { u.op(PLOP_ADJ_SP, {1, 0}).op(PLOP_INIT_ITAB, {0, TID_I4, TID_I4}); };
  auto put = [&](Unit &u, Push key, Push value) {
    u.op(PLOP_LOAD_OBJ, {0});
    push(u, key);
    push(u, value);
    u.op(PLOP_SET_ITAB_MEMBER);
  };
  auto get3 = [&](Unit &u) {
    u.op(PLOP_LOAD_OBJ, {0}).op(PLOP_CONST_I, {3}).op(PLOP_GET_ITAB_MEMBER);
    ret_top(u);
  };
  // CMPJGEI / JTRUE on the top values: 7 on THEN, 8 on ELSE.
  auto branch = [](Unit &u, uint32_t jump) {
    const int at = u.here();
    u.op(jump, {at + 3, at + 7}).op(PLOP_CONST_I, {7}).op(PLOP_RET, {1}).op(PLOP_CONST_I, {8}).op(PLOP_RET, {1});
  };
  struct Row {
    const char *what;
    std::function<void(Unit &)> body;
    int err;          // the error raised, 0 none
    int64_t value;    // the result (INTEGER as 4 bytes, else 8), when no error
    bool null;        // the result is NULL
    uint32_t len;
  } rows[] = {
      {"ADD_I", [&](Unit &u) { u.op(PLOP_CONST_I, {40}).op(PLOP_CONST_I, {2}).op(PLOP_ADD_I); ret_top(u); }, 0, 42, false, 4},
      {"ADD_I overflow",
       [&](Unit &u) { u.op(PLOP_CONST_I, {INT_MAX}).op(PLOP_CONST_I, {1}).op(PLOP_ADD_I); ret_top(u); }, ERR_DATA_LEN, 0, false, 0},
      {"SUB_I overflow",
       [&](Unit &u) { u.op(PLOP_CONST_I, {INT_MIN}).op(PLOP_CONST_I, {1}).op(PLOP_SUB_I); ret_top(u); }, ERR_DATA_LEN, 0, false, 0},
      {"MUL_L overflow",
       [&](Unit &u) { u.op(PLOP_CONST_L, {0, 1 << 30}).op(PLOP_CONST_L, {4, 0}).op(PLOP_MUL_L); ret_top(u); },
       ERR_DATA_LEN, 0, false, 0},
      {"SUB_L", [&](Unit &u) { u.op(PLOP_CONST_L, {0, 1}).op(PLOP_CONST_L, {1, 0}).op(PLOP_SUB_L); ret_top(u); }, 0,
       0xFFFFFFFFLL, false, 8},
      {"ADD_L of NULL", [&](Unit &u) { u.op(PLOP_CONST_NULL).op(PLOP_CONST_L, {1, 0}).op(PLOP_ADD_L); ret_top(u); }, 0, 0,
       true, 0},
      {"MUL_I of NULL", [&](Unit &u) { u.op(PLOP_CONST_I, {3}).op(PLOP_CONST_NULL).op(PLOP_MUL_I); ret_top(u); }, 0, 0,
       true, 0},
      {"INTEGER widened", [&](Unit &u) { u.op(PLOP_CONST_I, {-3}).op(PLOP_TYPE_CONVERT, {TID_I4, -1, TID_I8, -1}); ret_top(u); },
       0, -3, false, 8},
      {"NULL INTEGER widened",
       [&](Unit &u) { u.op(PLOP_CONST_NULL).op(PLOP_TYPE_CONVERT, {TID_I4, -1, TID_I8, -1}); ret_top(u); }, 0, 0, true, 0},
      {"CMPJGEI holds", [&](Unit &u) { u.op(PLOP_CONST_I, {2}).op(PLOP_CONST_I, {2}); branch(u, PLOP_CMPJGEI); }, 0, 7,
       false, 4},
      {"CMPJGEI with NULL", [&](Unit &u) { u.op(PLOP_CONST_NULL).op(PLOP_CONST_I, {1}); branch(u, PLOP_CMPJGEI); }, 0, 8,
       false, 4},
      {"CMPJLL", [&](Unit &u) { u.op(PLOP_CONST_L, {0, -1}).op(PLOP_CONST_L, {0, 0}); branch(u, PLOP_CMPJLL); }, 0, 7,
       false, 4},
      {"JTRUE of TRUE", [&](Unit &u) { u.op(PLOP_CONST_BOOL, {1}); branch(u, PLOP_JTRUE); }, 0, 7, false, 4},
      {"JTRUE of NULL", [&](Unit &u) { u.op(PLOP_CONST_BOOL, {-1}); branch(u, PLOP_JTRUE); }, 0, 8, false, 4},
      {"STO over a variable owning a buffer",
       [&](Unit &u) {
         const int32_t s = u.item(std::string(text, 'y'));
         u.op(PLOP_ADJ_SP, {1, 0}).op(PLOP_CONST_STR, {s}).op(PLOP_STO, {0}).op(PLOP_CONST_I, {5}).op(PLOP_STO, {0});
         u.op(PLOP_LOAD_VAR, {0}).op(PLOP_POP).op(PLOP_LOAD_VAR, {0});
         ret_top(u);
       },
       0, 5, false, 4},
      {"LOAD_VAR at the stack's limit",
       [&](Unit &u) { u.op(PLOP_ADJ_SP, {function_stack_size - 2, 0}).op(PLOP_LOAD_VAR, {0}).op(PLOP_RET_NULL, {1}); },
       ERR_FUNC_STACK_OV, 0, false, 0},
      {"CONST_I at the stack's limit",
       [&](Unit &u) { u.op(PLOP_ADJ_SP, {function_stack_size - 2, 0}).op(PLOP_CONST_I, {1}).op(PLOP_RET_NULL, {1}); },
       ERR_FUNC_STACK_OV, 0, false, 0},
      // An INTEGER-keyed index-by table: stores above, on and below the
      // last key, then 1 pushed before them plus the value of key 3 (each
      // store leaves the stack as it found it).
      {"SET_ITAB_MEMBER appends, replaces and inserts",
       [&](Unit &u) {
         itab(u);
         u.op(PLOP_CONST_I, {1});
         put(u, {PLOP_CONST_I, 5}, {PLOP_CONST_I, 50});
         put(u, {PLOP_CONST_I, 3}, {PLOP_CONST_I, 30});
         put(u, {PLOP_CONST_I, 3}, {PLOP_CONST_I, 31});
         put(u, {PLOP_CONST_I, 4}, {PLOP_CONST_I, 40});
         u.op(PLOP_LOAD_OBJ, {0}).op(PLOP_CONST_I, {3}).op(PLOP_GET_ITAB_MEMBER).op(PLOP_ADD_I);
         ret_top(u);
       },
       0, 32, false, 4},
      {"SET_ITAB_MEMBER of a NULL value",
       [&](Unit &u) {
         itab(u);
         put(u, {PLOP_CONST_I, 3}, {PLOP_CONST_I, 30});
         put(u, {PLOP_CONST_I, 3}, {PLOP_CONST_NULL, -1});
         get3(u);
       },
       0, 0, true, 0},
      {"SET_ITAB_MEMBER under a NULL key",
       [&](Unit &u) {
         itab(u);
         put(u, {PLOP_CONST_NULL, -1}, {PLOP_CONST_I, 30});
         get3(u);
       },
       ERR_TYPE_17098, 0, false, 0},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    Unit u;
    row.body(u);
    pl_release(&result);
    const Outcome o = run(u);
    ASSERT_EQ(o.number, row.err);
    EXPECT_EQ(thd_exec(thd)->top, 0);
    if (row.err != 0) continue;
    ASSERT_EQ(var_is_null(&result), row.null);
    if (row.null) continue;
    ASSERT_EQ(result.len, row.len);
    int64_t got = 0;
    if (row.len == 4) {
      int32_t x;
      std::memcpy(&x, var_data(&result), 4);
      got = x;
    } else {
      std::memcpy(&got, var_data(&result), 8);
    }
    EXPECT_EQ(got, row.value);
  }
}

TEST_F(InterpLoop, FrameAndStackLimits) {
  // Blocks nested past the frame array's bound fail with 7; locals past
  // function_stack_size with 6.
  Unit deep;
  deep.op(PLOP_ADJ_SP, {0, 0});
  for (int i = 0; i < 400; i++) deep.op(PLOP_PUSH_FRAME, {0});
  deep.op(PLOP_RET_NULL, {401});
  EXPECT_EQ(run(deep).number, ERR_FRAME_STACK_OV);
  EXPECT_EQ(thd_exec(thd)->level, 0);

  Unit wide;
  wide.op(PLOP_ADJ_SP, {function_stack_size, 0}).op(PLOP_RET_NULL, {1});
  EXPECT_EQ(run(wide).number, ERR_FUNC_STACK_OV);
  Unit fits;
  fits.op(PLOP_ADJ_SP, {function_stack_size - 2, 0}).op(PLOP_RET_NULL, {1});
  EXPECT_EQ(run(fits).number, 0);
}

TEST_F(InterpLoop, NestedEntryStacksAboveItsCaller) {
  // A second entry started from a published level and top (as SQL called
  // from PL does) leaves both where they were.
  Executor *ex = thd_exec(thd);
  ex->level = 5;
  ex->top = 10;
  Unit u;
  u.op(PLOP_ADJ_SP, {2, 0}).op(PLOP_CONST_I, {1}).op(PLOP_STO, {1}).op(PLOP_LOAD_VAR, {1}).op(PLOP_RET, {1});
  ASSERT_EQ(run(u).number, 0);
  EXPECT_EQ(ex->level, 5);
  EXPECT_EQ(ex->top, 10);
  EXPECT_EQ(result.val.i8 & 0xFFFFFFFF, 1);
  // Started at the last frame an entry may take: error 7, nothing overrun.
  ex->level = 3 * PL_MAX_CALL_LEVEL - 1;
  EXPECT_EQ(run(u).number, ERR_FRAME_STACK_OV);
  EXPECT_EQ(ex->level, 3 * PL_MAX_CALL_LEVEL - 1);
}

}  // namespace
