// Calls in PL code: the binding of arguments to a stored routine's formals,
// OUT arguments, nested procedures, RETURN, and the name forms that are no
// variable (NEXTVAL, collection methods, COALESCE).
#include <map>
#include <string>

#include "catalog/analysis_iface.h"
#include "catalog/proc_cata.h"
#include "catalog/sequence.h"
#include "pl/interp.h"
#include "pl/pl_call.h"
#include "pl_comp_fixture.h"

namespace {

using pl_test::code_of;
using pl_test::PlAsm;
using pl_test::PlCompTest;

// Stored routines and sequences the fake catalog answers by name.
std::map<std::string, StoredProc *> routines;
std::map<std::string, Sequence *> sequences;

class CompCall : public PlCompTest {
 protected:
  void SetUp() override {
    PlCompTest::SetUp();
    init_buildin_mthds();
    routines.clear();
    sequences.clear();
    pl_cata_calls.open_procedure = [](int, int, const char *name, int) -> StoredProc * {
      auto it = routines.find(name);
      return it == routines.end() ? nullptr : it->second;
    };
    pl_cata_calls.open_sequence = [](int, int, const char *name, int) -> Sequence * {
      auto it = sequences.find(name);
      return it == sequences.end() ? nullptr : it->second;
    };
  }
  void TearDown() override {
    // The units first: a unit's held references name the other records,
    // which must outlive it as the catalog's counted records do.
    for (auto &r : routines) pl_free_routine(r.second->proc);
    for (auto &r : routines) delete r.second;
    routines.clear();
    PlCompTest::TearDown();
  }
  // A stored routine compiled from its CREATE text, under name.
  Procedure *store(const char *name, const std::string &text) {
    ProcDef *def = routine(text);
    clear_parse_errors();
    RoutineOwner owner{100 + static_cast<int>(routines.size()), 1, 1, 5, name};
    Procedure *p = pl_compile_routine(def, text.c_str(), &owner, nullptr);
    StoredProc *sp = new StoredProc{};
    sp->obj_id = owner.id;
    sp->schema_id = 1;
    sp->owner_id = 5;
    sp->name = const_cast<char *>(name);
    sp->valid = true;
    sp->proc = p;
    routines[name] = sp;
    return p;
  }
  // CALL of p: its pointer in two words, low first.
  static PlAsm &call(PlAsm &a, Procedure *p) {
    const uint64_t v = reinterpret_cast<uint64_t>(p);
    return a.op(PLOP_CALL, {int64_t(v & 0xFFFFFFFFu), int64_t(v >> 32)});
  }
  // The code of "BEGIN <stmt> END;" between ADJ_SP and the final return.
  std::vector<uint32_t> body(const std::string &stmt, int locals = 0) {
    EXPECT_EQ(compile_text("BEGIN " + stmt + " END;"), 0) << stmt;
    std::vector<uint32_t> c = code();
    (void)locals;
    // 0 0 ADJ_SP l a ... RET_NULL 1 END_CODE_SEGMENT
    if (c.size() < 8) return {};
    return std::vector<uint32_t>(c.begin() + 5, c.end() - 3);
  }
};

// One table of bindings for p(a INTEGER, b INTEGER := 5, c INTEGER := 7): values are
// pushed in formal order whatever the notation, defaults fill the gaps,
// then CALL with the routine's pointer and POP of its slot.
TEST_F(CompCall, ArgumentsBindInFormalOrder) {
  Procedure *p = store("P", "CREATE PROCEDURE p(a INTEGER, b INTEGER := 5, c INTEGER := 7) IS BEGIN NULL; END;");
  ASSERT_NE(p, nullptr);
  struct Case {
    const char *call;
    int a, b, c;
  };
  for (const Case &k : {Case{"p(1, 2);", 1, 2, 7}, Case{"p(c => 1, a => 2);", 2, 5, 1}, Case{"p(9);", 9, 5, 7},
                        Case{"p(a => 3, d => 4);", 3, 5, 7}}) {
    SCOPED_TRACE(k.call);
    PlAsm want;
    want.op(PLOP_CONST_I, {k.a}).op(PLOP_CONST_I, {k.b}).op(PLOP_CONST_I, {k.c});
    call(want, p).op(PLOP_POP);
    EXPECT_EQ(body(k.call), want.words());
    EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
  }
}

TEST_F(CompCall, BindingErrors) {
  store("P", "CREATE PROCEDURE p(a INTEGER, b INTEGER := 5, c INTEGER := 7) IS BEGIN NULL; END;");
  store("N", "CREATE PROCEDURE n IS BEGIN NULL; END;");
  struct Case {
    const char *call;
    int number;
    const char *msg;
  };
  const Case cases[] = {
      {"p(1, b => 2);", 1076, "存储过程调用参数绑定方式不统一"},
      {"p(1, 2, 3, 4);", 532, "调用函数P实参数量与形参数量不一致"},
      {"n(1);", 532, "调用函数N实参数量与形参数量不一致"},
      {"p();", 1077, "存储过程P调用参数A未指定值"},
      {"p(b => 1);", 1077, "存储过程P调用参数A未指定值"},
      {"p(SYSDATE);", 734, "函数调用P的参数类型与定义不符"},
      // A procedure has no value to assign.
      {"v := n();", 309, "表达式N(..)错误"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.call);
    EXPECT_EQ(compile_text(std::string("DECLARE v INTEGER; BEGIN ") + k.call + " END;"), 0);
    ASSERT_EQ(error_codes(), std::vector<int>{code_of(k.number)});
    EXPECT_STREQ(curr_thd()->parse_errs->text, k.msg);
  }
}

// OUT formals: a local of the formal's exact type is passed by reference
// (L_REF of its slot); a local of another type records 734; a constant is
// passed by value.
TEST_F(CompCall, OutArgumentsPassReferences) {
  Procedure *o = store("O", "CREATE PROCEDURE o(x OUT INTEGER, y IN OUT INTEGER) IS BEGIN x := 1; y := y + 1; END;");
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(compile_text("DECLARE u INTEGER; v INTEGER; BEGIN o(u, v); END;"), 0);
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
  std::vector<uint32_t> c = code();
  PlAsm want;
  want.op(PLOP_L_REF, {0}).op(PLOP_L_REF, {1});
  call(want, o).op(PLOP_POP);
  std::vector<uint32_t> tail(c.end() - 3 - want.size(), c.end() - 3);
  EXPECT_EQ(tail, want.words());

  EXPECT_EQ(compile_text("DECLARE u VARCHAR(10); v INTEGER; BEGIN o(u, v); END;"), 0);
  EXPECT_EQ(error_codes(), std::vector<int>{code_of(734)});
}

// In a client's block, an OUT argument naming a request parameter becomes
// PARA_REF of it, and the parameter is marked as an output one; a number
// past the parameters records 731.
TEST_F(CompCall, OutArgumentsOfRequestParameters) {
  Procedure *o = store("O", "CREATE PROCEDURE o(x OUT INTEGER, y IN OUT INTEGER) IS BEGIN x := 1; y := 2; END;");
  ASSERT_NE(o, nullptr);
  ZPParam params[2] = {};
  params[0].type_id = TID_I4;
  params[0].name = const_cast<char *>("A");
  params[1].type_id = TID_I4;
  params[1].name = const_cast<char *>("B");
  Request req{};
  req.params = params;
  req.groups = 1;
  req.per_group = 2;
  EXPECT_EQ(compile_text("BEGIN o(:b, :a); END;", &req), 0);
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
  PlAsm want;
  want.op(PLOP_PARA_REF, {1}).op(PLOP_PARA_REF, {0});
  call(want, o).op(PLOP_POP);
  EXPECT_EQ(compile_text("BEGIN o(:b, :a); END;", &req), 0);
  std::vector<uint32_t> c = code();
  EXPECT_EQ(std::vector<uint32_t>(c.begin() + 5, c.end() - 3), want.words());
  EXPECT_EQ(params[0].direction & 2, 2);
  EXPECT_EQ(params[1].direction & 2, 2);
  EXPECT_EQ(compile_text("BEGIN o(:3, :1); END;", &req), 0);
  EXPECT_EQ(error_codes(), std::vector<int>{code_of(731)});
  EXPECT_EQ(compile_text("BEGIN o(:c, :a); END;", &req), 0);
  EXPECT_EQ(error_codes(), std::vector<int>{code_of(730)});
}

// Nested procedures: a call of a sibling declared later is LCALL with the
// sibling's entry patched in once it is compiled; RETURN in a function
// converts to the return type.
TEST_F(CompCall, NestedSiblingCallIsPatched) {
  const char *text =
      "DECLARE r INTEGER; BEGIN"
      " FUNCTION a(n INTEGER) RETURN INTEGER IS BEGIN RETURN b(n) + 1; END;"
      " FUNCTION b(n INTEGER) RETURN INTEGER IS BEGIN RETURN n * 2; END;"
      " r := a(3); END;";
  ASSERT_EQ(compile_text(text), 0);
  ASSERT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
  std::vector<uint32_t> c = code();
  // The nested-procedure table: count, then {number, name, entry} each.
  const uint32_t table = c[1];
  ASSERT_EQ(c[table], 2u);
  const uint32_t entry_a = c[table + 3], entry_b = c[table + 6];
  int lcalls_b = 0, lcalls_a = 0;
  for (size_t i = 0; i + 2 < c.size(); i++) {
    if (c[i] != PLOP_LCALL) continue;
    if (c[i + 1] == entry_b && c[i + 2] == c[table + 4]) lcalls_b++;
    if (c[i + 1] == entry_a && c[i + 2] == c[table + 1]) lcalls_a++;
  }
  EXPECT_EQ(lcalls_a, 1);
  EXPECT_EQ(lcalls_b, 1);
}

TEST_F(CompCall, ReturnForms) {
  struct Case {
    const char *text;
    int number;  // 0: compiles
  };
  const Case cases[] = {
      {"CREATE FUNCTION f RETURN INTEGER IS BEGIN RETURN; END;", 779},
      {"CREATE FUNCTION f RETURN INTEGER IS BEGIN RETURN SYSDATE; END;", 780},
      {"CREATE PROCEDURE q IS BEGIN RETURN 5; END;", 0},
      {"CREATE PROCEDURE q IS BEGIN RETURN; END;", 0},
      {"CREATE FUNCTION f RETURN VARCHAR(5) IS BEGIN RETURN 7; END;", 0},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.text);
    EXPECT_EQ(compile_routine(k.text), 0);
    if (k.number == 0) {
      EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
    } else {
      EXPECT_EQ(error_codes(), std::vector<int>{code_of(k.number)});
    }
  }
}

// s.NEXTVAL reads the sequence through the built-in NEXTVAL with the
// sequence's database and object ids; s.CURRVAL is no sequence form here.
TEST_F(CompCall, SequenceNextval) {
  static Sequence seq{};
  seq.head.db_id = 1;
  seq.head.obj_id = 4711;
  seq.head.schema_id = 1;
  sequences["S"] = &seq;
  EXPECT_EQ(compile_text("DECLARE v BIGINT; BEGIN v := s.NEXTVAL; END;"), 0);
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
  std::vector<uint32_t> c = code();
  ASSERT_GE(c.size(), 12u);
  // ADJ_SP at 2; the assignment's value starts at 5.
  EXPECT_EQ(std::vector<uint32_t>(c.begin() + 5, c.begin() + 9),
            (std::vector<uint32_t>{PLOP_CONST_I, 1, PLOP_CONST_I, 4711}));
  EXPECT_EQ(c[9], PLOP_SYS_CALL);
  EXPECT_EQ(c[12], 2u);
  EXPECT_EQ(c[13], uint32_t(TID_I8));
  // The unit depends on reading the sequence.
  ASSERT_EQ(length(comp.depends), 1);
  const AuthChk *dep = static_cast<const AuthChk *>(lfirst(comp.depends));
  EXPECT_EQ(dep->leaf.obj_id, 4711);
  EXPECT_EQ(dep->kind, PL_DEP_ACT_READ);

  EXPECT_EQ(compile_text("DECLARE v BIGINT; BEGIN v := s.CURRVAL; END;"), 0);
  EXPECT_EQ(error_codes(), std::vector<int>{code_of(309)});
}

// Collection methods: COUNT takes no argument (1256 for a nested table,
// 309 for an index-by table); COALESCE of an INTEGER and a CHAR value
// compares as text.
TEST_F(CompCall, CollectionMethodsAndCoalesce) {
  const char *decls = "TYPE nt IS TABLE OF INTEGER; TYPE it IS TABLE OF INTEGER INDEX BY INTEGER; t nt; x it; n INTEGER;";
  struct Case {
    const char *stmt;
    int number;
    const char *msg;
  };
  const Case cases[] = {
      {"n := t.COUNT;", 0, nullptr},
      {"n := t.COUNT();", 0, nullptr},
      {"n := t.COUNT(1);", 1256, "集合方法COUNT的参数个数或类型错误"},
      {"n := x.COUNT(1);", 309, nullptr},
      {"n := t.NOSUCH;", 309, nullptr},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.stmt);
    EXPECT_EQ(compile_text(std::string("DECLARE ") + decls + " BEGIN " + k.stmt + " END;"), 0);
    if (k.number == 0) {
      EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
      continue;
    }
    ASSERT_EQ(error_codes(), std::vector<int>{code_of(k.number)});
    if (k.msg != nullptr) {
      EXPECT_STREQ(curr_thd()->parse_errs->text, k.msg);
    }
  }
  EXPECT_EQ(compile_text("DECLARE i INTEGER; c CHAR(3); v VARCHAR(10); BEGIN v := COALESCE(i, c); END;"), 0);
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
  std::vector<uint32_t> c = code();
  int coalesce_str = 0;
  for (uint32_t w : c) coalesce_str += w == PLOP_COALESCE_STR;
  EXPECT_EQ(coalesce_str, 1);
}

}  // namespace

namespace {

// Compiled routines run through the argument-array entry: OUT and IN OUT
// arguments come back, a function calls another with an OUT argument, and
// recursion through the unit's own name holds 127 calls.
class CompCallRun : public CompCall {
 protected:
  void SetUp() override {
    CompCall::SetUp();
    init_proc_env();
    curr_thd()->user_id = -1;
  }
  static ZPVar int_var(int32_t v) {
    ZPVar x{};
    x.len = 4;
    x.flags = VAR_NOTNULL;
    x.val.i8 = v;
    return x;
  }
  static int32_t int_of(const ZPVar &v) { return static_cast<int32_t>(v.val.i8); }
  int run(Procedure *p, std::vector<ZPVar> &args, ZPVar *result) {
    return pl_test::raised([&] { pl_run_routine(p, args.data(), static_cast<int>(args.size()), result, 0); });
  }
};

TEST_F(CompCallRun, OutArgumentsAndNestedCalls) {
  Procedure *g = store("G",
                       "CREATE FUNCTION g(a INTEGER, b OUT INTEGER) RETURN INTEGER IS BEGIN b := a * 10; RETURN a + 1; "
                       "END;");
  ASSERT_NE(g, nullptr);
  g->owner_id = -1;
  Procedure *h = store("H",
                       "CREATE FUNCTION h(a INTEGER) RETURN INTEGER IS y INTEGER; BEGIN RETURN g(a, y) + y; END;");
  ASSERT_NE(h, nullptr);
  h->owner_id = -1;
  std::vector<ZPVar> args{int_var(2)};
  ZPVar result{};
  ASSERT_EQ(run(h, args, &result), 0);
  EXPECT_EQ(int_of(result), 23);

  Procedure *inc = store("INC", "CREATE PROCEDURE inc(x IN OUT INTEGER) IS BEGIN x := x + 1; END;");
  ASSERT_NE(inc, nullptr);
  inc->owner_id = -1;
  std::vector<ZPVar> cell{int_var(5)};
  ASSERT_EQ(run(inc, cell, nullptr), 0);
  ASSERT_EQ(run(inc, cell, nullptr), 0);
  EXPECT_EQ(int_of(cell[0]), 7);
  EXPECT_EQ(thd_exec(curr_thd())->top, 0);
}

TEST_F(CompCallRun, RecursionDepth) {
  Procedure *r = store("R",
                       "CREATE FUNCTION r(n INTEGER) RETURN INTEGER IS BEGIN IF n = 0 THEN RETURN 0; END IF; "
                       "RETURN 1 + r(n - 1); END;");
  ASSERT_NE(r, nullptr);
  ASSERT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
  r->owner_id = -1;
  std::vector<ZPVar> args{int_var(126)};
  ZPVar result{};
  ASSERT_EQ(run(r, args, &result), 0);
  EXPECT_EQ(int_of(result), 126);
  args[0] = int_var(127);
  EXPECT_EQ(run(r, args, &result), int(ERR_FRAME_STACK_OV));
  EXPECT_EQ(thd_exec(curr_thd())->top, 0);
  EXPECT_EQ(thd_exec(curr_thd())->level, 0);
}

}  // namespace
