// The compiler's spine: the layout of a unit, the statement positions and
// variable descriptions it records, the scope limit and the order of the
// position table.
#include <algorithm>
#include <random>

#include "pl_comp_fixture.h"

namespace pl_test {
namespace {

class CompUnit : public PlCompTest {};

TEST_F(CompUnit, EmptyBlockIsEightWords) {
  for (const char *text : {"BEGIN NULL; END;", "DECLARE BEGIN NULL; END;"}) {
    SCOPED_TRACE(text);
    ASSERT_EQ(compile_text(text), 0);
    EXPECT_EQ(code(), PlAsm().entry(0).end().words()) << listing(code());
    EXPECT_TRUE(errors().empty());
  }
}

// Declaration and assignment: the default's store has a position entry of
// its own, as does the assignment; the variable takes slot 0 and is
// described for the tracer.
TEST_F(CompUnit, DeclareAndAssign) {
  const char *text = "DECLARE x INTEGER := 1; BEGIN x := 2; END;";
  ASSERT_EQ(compile_text(text), 0);
  std::vector<uint32_t> want = {0, 0, 285, 1, 0, 17, 1, 40, 0, 17, 2, 40, 0, 93, 1, 398};
  EXPECT_EQ(code(), want) << listing(code());
  ASSERT_EQ(comp.pos_count, 2);
  EXPECT_EQ(comp.positions[0].start, 5);
  EXPECT_EQ(comp.positions[0].end, 8);
  EXPECT_EQ(comp.positions[1].start, 9);
  EXPECT_EQ(comp.positions[1].end, 12);
  // The assignment's position is its own text: line 0, column 30.
  EXPECT_EQ(comp.positions[1].pos, 30);
  ASSERT_EQ(comp.var_info_count, 1);
  EXPECT_STREQ(comp.var_infos[0].name, "X");
  EXPECT_EQ(comp.var_infos[0].type_id, TID_I4);
  EXPECT_EQ(comp.var_infos[0].slot, 0);
  EXPECT_EQ(comp.var_infos[0].scope_start, 0);
  EXPECT_EQ(comp.var_infos[0].scope_end, comp.code_len - 1);
  EXPECT_TRUE(errors().empty());
}

// The thread's state is back after a compilation, also after one that
// raised: the current compiler and the inside-PL flag.
TEST_F(CompUnit, ThreadStateRestored) {
  Thd *t = curr_thd();
  int32_t flag = t->compile_state;
  EXPECT_EQ(compile_text("BEGIN NULL; END;"), 0);
  EXPECT_EQ(curr_compiler(), nullptr);
  EXPECT_EQ(t->compile_state, flag);
  // Reading a client parameter is not compiled yet: the compilation raises.
  EXPECT_EQ(compile_text("DECLARE x INTEGER; BEGIN x := :1; END;"), int(ERR_NO_SUPPORT));
  EXPECT_EQ(curr_compiler(), nullptr);
  EXPECT_EQ(t->compile_state, flag);
}

// Routine headings: repeated parameter names (letters folded as the
// catalog folds them), the languages, and the pragmas that change or check
// something.
TEST_F(CompUnit, RoutinesLanguagesAndPragmas) {
  struct Case {
    const char *text;
    int raised;
    int recorded;  // 0 none
  } cases[] = {
      {"CREATE PROCEDURE p(a INTEGER, A INTEGER) IS BEGIN NULL; END;", 0, 679},
      {"CREATE FUNCTION f RETURN INTEGER IS LANGUAGE C NAME NO_SUCH_BUILTIN;", 0, 681},
      {"CREATE FUNCTION f RETURN INTEGER IS LANGUAGE XYZ NAME F1;", 0, 682},
      {"DECLARE PRAGMA EXCEPTION_INIT(e, 0); BEGIN NULL; END;", 1228, 0},
      {"DECLARE PRAGMA EXCEPTION_INIT(e, 100000); BEGIN NULL; END;", 1228, 0},
      {"DECLARE PRAGMA EXCEPTION_INIT(e, -20001); BEGIN NULL; END;", 1226, 0},
      {"DECLARE PRAGMA INLINE; PRAGMA SOMETHING_ELSE; BEGIN NULL; END;", 0, 0},
  };
  for (auto &cs : cases) {
    SCOPED_TRACE(cs.text);
    bool is_routine = std::string(cs.text).rfind("CREATE", 0) == 0;
    int r = is_routine ? compile_routine(cs.text) : compile_text(cs.text);
    EXPECT_EQ(r, cs.raised) << curr_thd()->err_msg;
    if (cs.recorded) {
      EXPECT_EQ(error_codes(), std::vector<int>{code_of(cs.recorded)});
    } else if (r == 0) {
      EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
    }
  }
  // Quoted names that differ only in letter case are the same name while
  // the catalog folds names, two names when it does not (the unit then
  // goes on to its parameters).
  const char *quoted = "CREATE PROCEDURE p(\"a\" INTEGER, \"A\" INTEGER) IS BEGIN NULL; END;";
  EXPECT_EQ(compile_routine(quoted), 0);
  EXPECT_EQ(error_codes(), std::vector<int>{code_of(679)});
  g_cata_caps = false;
  int r = compile_routine(quoted);
  g_cata_caps = true;
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
  EXPECT_EQ(r, 0);
}

// An autonomous unit begins its transaction after the declarations and
// commits it before each return.
TEST_F(CompUnit, AutonomousUnit) {
  for (const char *text : {"DECLARE PRAGMA AUTONOMOUS_TRANSACTION; BEGIN NULL; END;", "DECLARE pragma autonomous; BEGIN NULL; END;"}) {
    SCOPED_TRACE(text);
    ASSERT_EQ(compile_text(text), 0);
    EXPECT_EQ(code(), PlAsm().entry(0).op(PLOP_ATRAN_BEGIN).op(PLOP_TRANS_COMMIT).op(PLOP_ATRAN_POP).end().words())
        << listing(code());
  }
}

// Transaction control inside a block; savepoint names are text constants.
TEST_F(CompUnit, TransactionControl) {
  ASSERT_EQ(compile_text("BEGIN COMMIT; ROLLBACK; SAVEPOINT s1; ROLLBACK TO s1; RELEASE SAVEPOINT s1; END;"), 0)
      << curr_thd()->err_msg;
  std::vector<uint32_t> c = code();
  EXPECT_EQ(c, PlAsm()
                   .entry(0)
                   .op(PLOP_TRANS_COMMIT)
                   .op(PLOP_TRANS_ABORT)
                   .op(PLOP_TRANS_SAVEPOINT, {0})
                   .op(PLOP_TRANS_RB_TO, {8})
                   .op(PLOP_TRANS_RELEASE, {16})
                   .end()
                   .words())
      << listing(c);
  EXPECT_EQ(std::string(comp.consts + 4), "S1");
  EXPECT_EQ(comp.pos_count, 0);  // transaction control registers no range of its own
}

TEST_F(CompUnit, ScopeLimit) {
  comp = Compiler{};
  for (int i = 0; i < PL_MAX_SCOPES; i++) push_scope(&comp, nullptr, nullptr);
  int level = 0;
  EXPECT_EQ(raised([&] { push_scope(&comp, nullptr, nullptr); }, &level), 266);
  EXPECT_EQ(level, ZP_ERROR);
  EXPECT_EQ(comp.scope_depth, PL_MAX_SCOPES);
  EXPECT_NE(std::string(curr_thd()->err_msg).find("100"), std::string::npos) << curr_thd()->err_msg;
}

// The code buffer grows before it runs out, 10240 bytes at a time, and
// keeps every word of a long unit.
TEST_F(CompUnit, CodeBufferGrows) {
  comp = Compiler{};
  for (uint32_t i = 0; i < 10000; i++) {
    emit_code(&comp, i);
    ASSERT_LT(uint32_t(comp.code_len) * 4, comp.code_capacity);
  }
  EXPECT_EQ(comp.code_capacity % PL_CODE_STEP, 0u);
  for (uint32_t i = 0; i < 10000; i++) ASSERT_EQ(comp.code[i], i);
}

// The position sort against a reference sort, over sizes and key spreads
// that give equal keys, sorted and reversed runs.
TEST_F(CompUnit, PositionSortOrders) {
  std::mt19937 rng(7);
  for (int n : {2, 3, 5, 17, 100, 1000}) {
    for (int spread : {1, 3, 1000000}) {
      for (int shape = 0; shape < 3; shape++) {
        std::vector<CodeSrcPos> v(static_cast<size_t>(n));
        for (int i = 0; i < n; i++) {
          int key = shape == 0 ? int(rng() % uint32_t(spread)) : shape == 1 ? i : n - i;
          v[size_t(i)] = CodeSrcPos{key, key, i, 0};
        }
        std::vector<CodeSrcPos> want = v;
        std::sort(want.begin(), want.end(), [](const CodeSrcPos &a, const CodeSrcPos &b) { return a.start < b.start; });
        int rotor = 2;
        sort_src_pos(v.data(), 0, n - 1, rotor);
        for (int i = 0; i < n; i++) ASSERT_EQ(v[size_t(i)].start, want[size_t(i)].start) << n << " " << spread << " " << shape;
        // The same entries, none lost or doubled.
        std::vector<int> tags;
        for (auto &e : v) tags.push_back(e.pos);
        std::sort(tags.begin(), tags.end());
        for (int i = 0; i < n; i++) ASSERT_EQ(tags[size_t(i)], i);
      }
    }
  }
}

TEST_F(CompUnit, DependencyItemsAreNotRepeated) {
  comp = Compiler{};
  add_depend_item(&comp, 1, 2, 3, PL_DEP_OBJ_TYPE, PL_DEP_ACT_DECL);
  add_depend_item(&comp, 1, 2, 3, PL_DEP_OBJ_TYPE, PL_DEP_ACT_CALL);  // the action is not compared
  add_depend_item(&comp, 1, 2, 3, PL_DEP_OBJ_PROC, PL_DEP_ACT_CALL);
  add_depend_item(&comp, 1, 9, 3, PL_DEP_OBJ_TYPE, PL_DEP_ACT_CALL);
  EXPECT_EQ(length(comp.depends), 3);
}

}  // namespace
}  // namespace pl_test
