// Calls, returns, block frames, the exception path and transaction control
// of the interpreter, on hand-written units.
#include <string>

#include "interp_fixture.h"

namespace {

using plfix::InterpTest;
using plfix::Outcome;
using plfix::Unit;

class InterpCall : public InterpTest {
 protected:
  void SetUp() override {
    InterpTest::SetUp();
    // The system user: every privilege test passes.
    thd->user_id = -1;
  }
  // Pushes an INTEGER as the next run's first argument.
  void push_int(int32_t v) {
    Executor *ex = pl_thread_exec();
    ZPVar *slot = &ex->stack[ex->top++];
    std::memset(static_cast<void *>(slot), 0, sizeof(ZPVar));
    slot->len = 4;
    slot->flags = VAR_NOTNULL;
    slot->val.i8 = v;
  }
  // Runs the unit as the system user's (the owner its rights switch to),
  // or with caller's rights as the thread's user.
  Outcome run(Unit &u, bool callers_rights = false) {
    Outcome o;
    Procedure *p = u.build();
    p->owner_id = -1;
    if (callers_rights) p->rights = 2;
    try {
      call_user_func(p, &result, 0);
    } catch (const ZPEx &e) {
      o.number = e.number;
      o.level = e.level;
      o.msg = thd->err_msg;
    }
    return o;
  }
  Unit &call(Unit &u, uint32_t op, Procedure *p) {
    const uint64_t v = reinterpret_cast<uint64_t>(p);
    return u.op(op, {static_cast<int32_t>(v), static_cast<int32_t>(v >> 32)});
  }
  int32_t int_of(const ZPVar &v) const { return static_cast<int32_t>(v.val.i8); }
};

// A callee's VARCHAR(300) local comes back whole after the callee's slots
// are released, and the caller's stack is where it was.
TEST_F(InterpCall, ReturnedTextOutlivesTheCalleesSlots) {
  Unit callee;
  const std::string text(300, 'x');
  const int32_t item = callee.item(text);
  callee.op(PLOP_ADJ_SP, {1, 0})
      .op(PLOP_CONST_STR, {item})
      .op(PLOP_STO_STR, {0, 300})
      .op(PLOP_LOAD_VAR, {0})
      .op(PLOP_RET, {1})
      .op(PLOP_END_CODE_SEGMENT);
  Procedure *f = callee.build();
  f->owner_id = -1;

  // The caller stores the result, pushes something over the freed slots,
  // and returns the stored value.
  Unit caller;
  caller.op(PLOP_ADJ_SP, {1, 0});
  call(caller, PLOP_CALL, f).op(PLOP_STO_STR, {0, 300});
  caller.op(PLOP_CONST_I, {1}).op(PLOP_CONST_I, {2}).op(PLOP_POP).op(PLOP_POP);
  caller.op(PLOP_LOAD_VAR, {0}).op(PLOP_RET, {1}).op(PLOP_END_CODE_SEGMENT);
  Executor *ex = pl_thread_exec();
  const int32_t top = ex->top;
  ASSERT_EQ(run(caller).number, 0);
  EXPECT_EQ(bytes_of(result), text);
  EXPECT_EQ(ex->top, top);
  EXPECT_EQ(ex->level, 0);
  var_free(&result);
}

// A procedure call leaves one NULL slot where its arguments were, which
// POP drops; a function's result takes that slot.
TEST_F(InterpCall, CallsLeaveOneSlotWhereTheArgumentsWere) {
  Unit proc;  // p(a): a + 0 is computed and dropped
  proc.op(PLOP_ADJ_SP, {1, 1}).op(PLOP_LOAD_VAR, {0}).op(PLOP_STO, {1}).op(PLOP_RET_NULL, {1});
  proc.op(PLOP_END_CODE_SEGMENT);
  Procedure *p = proc.build();
  p->owner_id = -1;
  Unit fn;  // f(a, b) = a - b
  fn.op(PLOP_ADJ_SP, {0, 2}).op(PLOP_LOAD_VAR, {0}).op(PLOP_LOAD_VAR, {1}).op(PLOP_SUB_I).op(PLOP_RET, {1});
  fn.op(PLOP_END_CODE_SEGMENT);
  Procedure *f = fn.build();
  f->owner_id = -1;

  Unit caller;  // RETURN 100 + f(10, 3), with p(5) called in between
  caller.op(PLOP_ADJ_SP, {0, 0}).op(PLOP_CONST_I, {100}).op(PLOP_CONST_I, {5});
  call(caller, PLOP_CALL, p).op(PLOP_POP).op(PLOP_CONST_I, {10}).op(PLOP_CONST_I, {3});
  call(caller, PLOP_CALL, f).op(PLOP_ADD_I).op(PLOP_RET, {1}).op(PLOP_END_CODE_SEGMENT);
  ASSERT_EQ(run(caller).number, 0);
  EXPECT_EQ(int_of(result), 107);
  EXPECT_EQ(thd_exec(thd)->top, 0);
}

// A package member runs through PACK_CALL as a standalone routine runs
// through CALL, as the member's owner.
TEST_F(InterpCall, APackageMemberRunsThroughPackCall) {
  PLPackage pk{};
  pk.name = const_cast<char *>("PK");
  pk.valid = 1;
  pk.no_lock = 1;
  pk.owner_id = -1;
  Unit member;  // pk.twice(a) = a * 2
  member.op(PLOP_ADJ_SP, {0, 1}).op(PLOP_LOAD_VAR, {0}).op(PLOP_CONST_I, {2}).op(PLOP_MUL_I).op(PLOP_RET, {1});
  member.op(PLOP_END_CODE_SEGMENT);
  Procedure *m = member.build();
  m->owner_id = -1;
  m->package = &pk;
  Unit caller;
  caller.op(PLOP_ADJ_SP, {0, 0}).op(PLOP_CONST_I, {21});
  call(caller, PLOP_PACK_CALL, m).op(PLOP_RET, {1}).op(PLOP_END_CODE_SEGMENT);
  ASSERT_EQ(run(caller).number, 0);
  EXPECT_EQ(int_of(result), 42);
  EXPECT_EQ(thd_exec(thd)->top, 0);
}

// r(n) = IF n = 0 THEN 0 ELSE 1 + r(n - 1), a recursive LCALL of the unit
// itself: a run holds 127 calls; the 128th raises 7 and leaves nothing.
TEST_F(InterpCall, TheHundredAndTwentyEighthCallIsTooDeep) {
  Unit r;
  r.op(PLOP_ADJ_SP, {0, 1}).op(PLOP_LOAD_VAR, {0}).op(PLOP_CONST_I, {0});
  const int cmp = r.here();
  r.op(PLOP_CMPJEI, {0, 0});
  r.code[cmp + 1] = r.here();
  r.op(PLOP_CONST_I, {0}).op(PLOP_RET, {1});
  r.code[cmp + 2] = r.here();
  r.op(PLOP_CONST_I, {1}).op(PLOP_LOAD_VAR, {0}).op(PLOP_CONST_I, {1}).op(PLOP_SUB_I);
  r.op(PLOP_LCALL, {0, 0}).op(PLOP_ADD_I).op(PLOP_RET, {1}).op(PLOP_END_CODE_SEGMENT);
  push_int(126);  // 127 calls: the entry and 126 more
  ASSERT_EQ(run(r).number, 0);
  EXPECT_EQ(int_of(result), 126);
  EXPECT_EQ(thd_exec(thd)->top, 0);
  push_int(127);
  Outcome o = run(r);
  EXPECT_EQ(o.number, ERR_FRAME_STACK_OV);
  EXPECT_EQ(thd_exec(thd)->top, 0);
  EXPECT_EQ(thd_exec(thd)->level, 0);
}

// Block frames: 382 nested blocks fit beside the entry's frame; the block
// whose frame would sit at level 384 raises 7.
TEST_F(InterpCall, ABlockAtFrameLevel384IsTooDeep) {
  for (int blocks : {382, 383}) {
    SCOPED_TRACE(blocks);
    Unit u;
    u.op(PLOP_ADJ_SP, {0, 0});
    for (int i = 0; i < blocks; i++) u.op(PLOP_PUSH_FRAME, {0});
    for (int i = 0; i < blocks; i++) u.op(PLOP_POP_FRAME);
    u.op(PLOP_RET_NULL, {1}).op(PLOP_END_CODE_SEGMENT);
    EXPECT_EQ(run(u).number, blocks == 382 ? 0 : int(ERR_FRAME_STACK_OV));
    EXPECT_EQ(thd_exec(thd)->level, 0);
  }
}

// Routines that may not run: a null pointer 792, a routine not valid or
// closed by its holder 794 (793 with the package for a package member), a
// caller without EXECUTE 168; each leaves the run with the caller's user.
TEST_F(InterpCall, UnusableRoutinesAndMissingRightsLeaveTheRun) {
  Unit callee;
  callee.op(PLOP_ADJ_SP, {0, 0}).op(PLOP_RET_NULL, {1}).op(PLOP_END_CODE_SEGMENT);
  Procedure *p = callee.build();
  p->name = const_cast<char *>("P");
  bool live = false;
  PLPackage pk{};
  pk.name = const_cast<char *>("PK");
  pk.valid = 1;
  struct Case {
    const char *what;
    uint32_t op;
    Procedure *target;
    int user;
    int number;
    const char *msg;
  };
  const Case cases[] = {
      {"null", PLOP_CALL, nullptr, -1, ERR_PROC_PTR_BAD, "无效的过程函数指针"},
      {"invalid", PLOP_CALL, p, -1, ERR_ROUTINE_UNUSABLE, "过程函数P不可用"},
      {"closed", PLOP_CALL, p, -1, ERR_ROUTINE_UNUSABLE, "过程函数P不可用"},
      {"package member", PLOP_PACK_CALL, p, -1, ERR_PKG_FUNC_UNUSABLE, "包PK成员函数P不可用"},
      {"no right", PLOP_CALL, p, 0, ERR_NO_AUTH, "权限不够"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    const std::string what = k.what;
    p->valid = what == "invalid" ? 0 : 1;
    p->live = what == "closed" ? &live : nullptr;
    p->package = what == "package member" ? &pk : nullptr;
    if (what == "package member") p->valid = 0;
    thd->user_id = k.user;
    Unit u;
    u.op(PLOP_ADJ_SP, {0, 0});
    call(u, k.op, k.target).op(PLOP_POP).op(PLOP_RET_NULL, {1}).op(PLOP_END_CODE_SEGMENT);
    // An OTHERS handler of the caller's unit does not see these errors.
    u.code[0] = u.here();
    u.code.insert(u.code.end(), {1, -1, 2});
    Outcome o = run(u, true);
    EXPECT_EQ(o.number, k.number);
    EXPECT_EQ(o.msg, k.msg);
    EXPECT_EQ(thd->user_id, k.user);
    EXPECT_EQ(thd_exec(thd)->level, 0);
  }
}

// An owner's-rights routine runs as its owner; its caller's user and
// schema are back after the return.
TEST_F(InterpCall, OwnersRightsLastUntilTheReturn) {
  // The callee reads the thread's schema through a built-in of its own.
  static int seen_schema = 0;
  SysFuncFn spy = [](SysFuncArgs *, ZPVar *) { seen_schema = curr_thd()->schema_id; };
  const uint64_t fnv = reinterpret_cast<uint64_t>(spy);
  Unit callee;
  callee.op(PLOP_ADJ_SP, {0, 0})
      .op(PLOP_SYS_CALL, {static_cast<int32_t>(fnv), static_cast<int32_t>(fnv >> 32), 0, 1})
      .op(PLOP_POP)
      .op(PLOP_RET_NULL, {1})
      .op(PLOP_END_CODE_SEGMENT);
  Procedure *p = callee.build();
  p->owner_id = -1;
  p->schema_id = 9;
  thd->schema_id = 3;
  Unit u;
  u.op(PLOP_ADJ_SP, {0, 0});
  call(u, PLOP_CALL, p).op(PLOP_POP).op(PLOP_RET_NULL, {1}).op(PLOP_END_CODE_SEGMENT);
  ASSERT_EQ(run(u).number, 0);
  EXPECT_EQ(seen_schema, 9);
  EXPECT_EQ(thd->schema_id, 3);
}

// The exception path: a block's handler takes an error raised in it; an
// error raised inside that handler is searched in the enclosing frames
// only; an error a callee does not handle reaches its caller's OTHERS with
// the callee's slots gone.
TEST_F(InterpCall, HandlersAreSearchedInOuterFramesOnly) {
  // BEGIN                       -- outer block, WHEN 9 THEN RETURN 2
  //   BEGIN                     -- inner block, WHEN 9 THEN RAISE 9
  //     RAISE 9;
  Unit u;
  u.op(PLOP_ADJ_SP, {0, 0});
  const int outer = u.here();
  u.op(PLOP_PUSH_FRAME, {0});
  const int inner = u.here();
  u.op(PLOP_PUSH_FRAME, {0}).op(PLOP_CONST_NULL).op(PLOP_THROW, {9}).op(PLOP_POP_FRAME).op(PLOP_POP_FRAME);
  u.op(PLOP_CONST_I, {1}).op(PLOP_RET, {1});
  const int inner_handler = u.here();
  u.op(PLOP_CONST_NULL).op(PLOP_THROW, {9});
  const int outer_handler = u.here();
  u.op(PLOP_CONST_I, {2}).op(PLOP_RET, {2});
  const int inner_table = u.here();
  u.code.insert(u.code.end(), {1, 9, inner_handler});
  const int outer_table = u.here();
  u.code.insert(u.code.end(), {1, 9, outer_handler});
  u.op(PLOP_END_CODE_SEGMENT);
  u.code[outer + 1] = outer_table;
  u.code[inner + 1] = inner_table;
  ASSERT_EQ(run(u).number, 0);
  EXPECT_EQ(int_of(result), 2);
  EXPECT_EQ(thd_exec(thd)->top, 0);

  // Without the outer handler the second RAISE leaves the run as a user
  // error 9 with the text of the first.
  u.code[outer_table] = 0;
  Outcome o = run(u);
  EXPECT_EQ(o.number, 9);
  EXPECT_EQ(o.level, ZP_USEREX);
  EXPECT_EQ(thd_exec(thd)->top, 0);
}

TEST_F(InterpCall, ACalleesErrorReachesTheCallersOthers) {
  Unit callee;  // f(a): a local, then 1 / 0
  callee.op(PLOP_ADJ_SP, {2, 1}).op(PLOP_CONST_I, {7}).op(PLOP_STO, {1});
  callee.op(PLOP_CONST_I, {1}).op(PLOP_CONST_I, {0}).op(PLOP_DIV_I).op(PLOP_RET, {1}).op(PLOP_END_CODE_SEGMENT);
  Procedure *f = callee.build();
  f->owner_id = -1;
  f->schema_id = 9;
  // DECLARE x := 40; BEGIN RETURN f(1); EXCEPTION WHEN OTHERS THEN RETURN x + 2;
  Unit u;
  u.op(PLOP_ADJ_SP, {1, 0}).op(PLOP_CONST_I, {40}).op(PLOP_STO, {0}).op(PLOP_CONST_I, {1});
  call(u, PLOP_CALL, f).op(PLOP_RET, {1});
  const int handler = u.here();
  u.op(PLOP_LOAD_VAR, {0}).op(PLOP_CONST_I, {2}).op(PLOP_ADD_I).op(PLOP_CLR_EX).op(PLOP_RET, {1});
  u.code[0] = u.here();
  u.code.insert(u.code.end(), {1, -1, handler});
  u.op(PLOP_END_CODE_SEGMENT);
  thd->schema_id = 3;
  ASSERT_EQ(run(u).number, 0);
  EXPECT_EQ(int_of(result), 42);
  EXPECT_EQ(thd->schema_id, 3);
  EXPECT_EQ(thd->err_no, 0);
  EXPECT_EQ(thd_exec(thd)->top, 0);
}

// THROW: a user exception with a NULL text carries the previous error's
// text; a notice without handler is cleared and the run goes on; a bare
// RAISE with no error recorded does nothing.
TEST_F(InterpCall, ThrowTextsNoticesAndBareRaise) {
  Unit u;
  const int32_t msg = u.item("boom");
  u.op(PLOP_ADJ_SP, {0, 0}).op(PLOP_CONST_STR, {msg}).op(PLOP_THROW, {20001}).op(PLOP_RET_NULL, {1});
  u.op(PLOP_END_CODE_SEGMENT);
  Outcome o = run(u);
  EXPECT_EQ(o.number, 20001);
  EXPECT_EQ(o.msg, "boom");

  Unit n;
  n.op(PLOP_ADJ_SP, {0, 0}).op(PLOP_CONST_NULL).op(PLOP_THROW, {0}).op(PLOP_CONST_NULL).op(PLOP_THROW, {31});
  n.op(PLOP_RET_NULL, {1}).op(PLOP_END_CODE_SEGMENT);
  thd->err_level = thd->err_no = 0;
  std::snprintf(thd->err_msg, sizeof thd->err_msg, "%s", "earlier");
  o = run(n);
  EXPECT_EQ(o.number, 31);
  EXPECT_EQ(o.msg, "earlier");
}

// Transaction control: in a trigger 1273, in a run SQL started or in a
// function 984; each is a PL exception an OTHERS handler takes.
TEST_F(InterpCall, TransactionControlRefusals) {
  struct Case {
    bool trigger, from_sql, function;
    int number;
  };
  for (const Case &k : {Case{true, false, false, ERR_TRIG_NO_DDL}, Case{false, true, false, ERR_FUNC_MODIFIES_DATA},
                        Case{false, false, true, ERR_FUNC_MODIFIES_DATA}}) {
    SCOPED_TRACE(k.number);
    for (bool handled : {false, true}) {
      Unit u;
      u.op(PLOP_ADJ_SP, {0, 0}).op(PLOP_TRANS_COMMIT).op(PLOP_RET_NULL, {1});
      const int h = u.here();
      u.op(PLOP_CONST_I, {5}).op(PLOP_CLR_EX).op(PLOP_RET, {1});
      if (handled) {
        u.code[0] = u.here();
        u.code.insert(u.code.end(), {1, -1, h});
      }
      u.op(PLOP_END_CODE_SEGMENT);
      thd->trig_depth = k.trigger ? 1 : 0;
      int number = 0;
      Procedure *p = u.build();
      p->owner_id = -1;
      if (k.function) p->return_type = get_type(TID_I4);
      try {
        call_user_func(p, &result, k.from_sql ? PL_RUN_FROM_SQL : 0);
      } catch (const ZPEx &e) {
        number = e.number;
      }
      thd->trig_depth = 0;
      EXPECT_EQ(number, handled ? 0 : k.number);
      if (handled) {
        EXPECT_EQ(int_of(result), 5);
      }
    }
  }
}

}  // namespace
