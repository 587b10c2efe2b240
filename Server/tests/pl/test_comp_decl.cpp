// Declarations, assignments and their compile errors, compiled from PL
// texts: the code of each declaration kind, and the errors a client sees
// with their lines and columns.
#include <cstring>

#include "pl/comp_decl.h"
#include "pl_comp_fixture.h"
#include "types/numeric/decimal.h"

namespace pl_test {
namespace {

class CompDecl : public PlCompTest {
 protected:
  // The 1-based column of the n-th (from 0) occurrence of what in text.
  static int col(const std::string &text, const std::string &what, int n = 0) {
    size_t p = text.find(what);
    while (n-- > 0 && p != std::string::npos) p = text.find(what, p + 1);
    return p == std::string::npos ? -1 : int(p) + 1;
  }
};

// Recorded compile errors: the compilation goes on and reports each one at
// its statement or declaration.
TEST_F(CompDecl, PositionedErrors) {
  struct Case {
    std::string text;
    std::vector<std::pair<int, std::string>> errs;  // number, the text it points at
  } cases[] = {
      {"DECLARE a INTEGER; a INTEGER; BEGIN NULL; END;", {{751, "a INTEGER; BEGIN"}}},
      {"BEGIN b := 1; c := 2; END;", {{684, "b :="}, {684, "c :="}}},
      {"DECLARE c CONSTANT INTEGER := 1; BEGIN c := 2; END;", {{756, "c := 2"}}},
      {"DECLARE t TINYINT := 300; BEGIN NULL; END;", {{73, "t TINYINT"}}},
      {"DECLARE t BOOLEAN := 2; BEGIN NULL; END;", {{303, "t BOOLEAN"}}},
      {"DECLARE i INTEGER; BEGIN i := 'x'; END;", {{71, "i := 'x'"}}},
      {"DECLARE q NOSUCHTYPE; BEGIN NULL; END;", {{70, "q NOSUCHTYPE"}}},
      {"DECLARE v INTEGER; w z%TYPE; BEGIN NULL; END;", {{674, "w z%TYPE"}}},
  };
  for (auto &cs : cases) {
    SCOPED_TRACE(cs.text);
    ASSERT_EQ(compile_text(cs.text), 0) << curr_thd()->err_msg;
    std::vector<CompErr> want;
    for (auto &[num, at] : cs.errs) want.push_back(CompErr{code_of(num), 1, col(cs.text, at)});
    EXPECT_EQ(errors(), want);
  }
}

// Assignments and defaults of the scalar kinds: the constant is written in
// the variable's type and stored by its type.
TEST_F(CompDecl, ScalarStores) {
  ASSERT_EQ(compile_text("DECLARE i INTEGER := 5; b BIGINT := 4294967296; n NUMERIC(5,2) := 123.455; "
                         "s VARCHAR(3) := 'ab'; f BOOLEAN := 't'; d DOUBLE := 1.5; "
                         "BEGIN s := 'abcd'; n := 1; END;"),
            0)
      << curr_thd()->err_msg;
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
  std::vector<uint32_t> c = code();
  // Entry (5 words), then each declaration's constant and store.
  PlAsm want;
  want.entry(6)
      .op(PLOP_CONST_I, {5})
      .op(PLOP_STO, {0})
      .op64(PLOP_CONST_L, 4294967296ull)
      .op(PLOP_STO, {1})
      .op(PLOP_CONST_N, {0})
      .op(PLOP_STO_N, {2, num_modifier(5, 2)})
      .op(PLOP_CONST_STR, {24})
      .op(PLOP_STO_STR, {3, 3})
      .op(PLOP_CONST_BOOL, {1})
      .op(PLOP_STO, {4})
      .dbl(1.5)
      .op(PLOP_STO, {5})
      .op(PLOP_CONST_STR, {32})
      .op(PLOP_STO_STR, {3, 3})
      .op(PLOP_CONST_N, {44})
      .op(PLOP_STO_N, {2, num_modifier(5, 2)})
      .end();
  ASSERT_EQ(c, want.words()) << listing(c);
  // The NUMERIC constant is already fitted to (5,2).
  char buf[DEC_STR_SIZE];
  int32_t len;
  std::memcpy(&len, comp.consts + 0, 4);
  numeric2str(reinterpret_cast<const Decimal *>(comp.consts + 0 + 4), len, buf);
  EXPECT_STREQ(buf, "123.46");
  // Each declaration with a default and each assignment has its code range.
  EXPECT_EQ(comp.pos_count, 8);
  for (int i = 1; i < comp.pos_count; i++) EXPECT_EQ(comp.positions[i].start, comp.positions[i - 1].end + 1);
}

// %TYPE of a PL variable takes its type and length: the default is stored
// with the variable's length (the interpreter refuses 'abcd' at run time).
TEST_F(CompDecl, TypeOfVariable) {
  const std::string text = "DECLARE v VARCHAR(3); w v%TYPE := 'abcd'; BEGIN NULL; END;";
  ASSERT_EQ(compile_text(text), 0);
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
  std::vector<uint32_t> c = code();
  EXPECT_EQ(c, PlAsm().entry(2).op(PLOP_CONST_STR, {int64_t(c[6])}).op(PLOP_STO_STR, {1, 3}).end().words()) << listing(c);
  ASSERT_EQ(comp.pos_count, 2);  // the default's store and NULL
  EXPECT_EQ(comp.positions[0].pos, col(text, "w v%TYPE") - 1);
}

// The composite kinds: their INIT instruction, a record's constant member
// defaults, and 980 for a member default that is not a constant.
TEST_F(CompDecl, CompositeDeclarations) {
  const std::string text =
      "DECLARE TYPE r IS RECORD (a INTEGER := 1, b INTEGER := f()); v r; "
      "TYPE va IS VARRAY(3) OF INTEGER; x va; "
      "TYPE nt IS TABLE OF INTEGER; y nt; "
      "TYPE it IS TABLE OF VARCHAR(10) INDEX BY INTEGER; z it; "
      "k SYS_REFCURSOR; BEGIN NULL; END;";
  ASSERT_EQ(compile_text(text), 0) << curr_thd()->err_msg;
  EXPECT_EQ(errors(), (std::vector<CompErr>{{code_of(980), 1, col(text, "v r;")}}));
  EXPECT_EQ(code(), PlAsm()
                        .entry(5)
                        .op(PLOP_INIT_REC, {0, 2})
                        .op(PLOP_LOAD_VAR, {0})
                        .op(PLOP_CONST_I, {1})
                        .op(PLOP_SET_REC_MEMBER, {0})
                        .op(PLOP_INIT_VARRAY, {1, 3, TID_I4})
                        .op(PLOP_INIT_TAB, {2, TID_I4})
                        .op(PLOP_INIT_ITAB, {3, TID_CHAR, TID_I4})
                        .end()
                        .words())
      << listing(code());
}

// Two REF CURSOR variables have descriptors of their own; two records of
// one record type share it.
TEST_F(CompDecl, DescriptorSharing) {
  ASSERT_EQ(compile_text("DECLARE TYPE r IS RECORD (a INTEGER); v1 r; v2 r; k1 SYS_REFCURSOR; k2 SYS_REFCURSOR; "
                         "BEGIN NULL; END;"),
            0);
  ASSERT_EQ(comp.var_info_count, 4);
  // The descriptions carry the type ids; the descriptors come from the
  // level's variables, looked up again on a reopened level below.
  EXPECT_EQ(comp.var_infos[0].type_id, TID_RECORD);
  EXPECT_EQ(comp.var_infos[2].type_id, TID_REFCUR);
}

TEST_F(CompDecl, RowtypeNameWithTwoDots) {
  EXPECT_EQ(compile_text("DECLARE x a.b.c%ROWTYPE; BEGIN NULL; END;"), 279);
}

// Many variables at one level: names are found (and duplicates refused)
// the same way once the level is hashed.
TEST_F(CompDecl, ManyVariables) {
  std::string text = "DECLARE ";
  for (int i = 0; i < 600; i++) text += "v" + std::to_string(i) + " INTEGER := " + std::to_string(i) + "; ";
  text += "V599 INTEGER; BEGIN v0 := 1; v300 := 2; V599 := 3; END;";
  ASSERT_EQ(compile_text(text), 0);
  EXPECT_EQ(error_codes(), std::vector<int>{code_of(751)});
  std::vector<uint32_t> c = code();
  // The three assignments at the end store into slots 0, 300 and 599.
  std::vector<uint32_t> tail(c.end() - 15, c.end());
  EXPECT_EQ(tail, PlAsm()
                      .op(PLOP_CONST_I, {1})
                      .op(PLOP_STO, {0})
                      .op(PLOP_CONST_I, {2})
                      .op(PLOP_STO, {300})
                      .op(PLOP_CONST_I, {3})
                      .op(PLOP_STO, {599})
                      .end()
                      .words())
      << listing(tail);
  EXPECT_EQ(comp.var_info_count, 600);
}

// A unit cannot address a slot past 4095: its 4097th variable is refused
// once (slot 4096 would read as a package variable's address).
TEST_F(CompDecl, SlotLimit) {
  std::string text = "DECLARE ";
  for (int i = 0; i < 4098; i++) text += "v" + std::to_string(i) + " INTEGER; ";
  text += "BEGIN NULL; END;";
  ASSERT_EQ(compile_text(text), 0);
  EXPECT_EQ(error_codes(), std::vector<int>{code_of(ERR_NO_SUPPORT)});
}

// Package variables: declared at their package address, initialised, and
// found after the unit's own names; a second one of the same name is
// refused.
TEST_F(CompDecl, PackageVariables) {
  ProcDef *decls = unit("DECLARE x INTEGER := 7; y CONSTANT INTEGER := 1; x INTEGER; BEGIN NULL; END;");
  ASSERT_NE(decls, nullptr);
  comp = Compiler{};
  const int32_t base = 5 << 12;
  int i = 0;
  foreach_cell(cell, decls->declarations) compile_pack_vardef(&comp, static_cast<VarDef *>(lfirst(cell)), base | i++);
  EXPECT_EQ(error_codes(), std::vector<int>{code_of(751)});
  EXPECT_EQ(code(), PlAsm().op(PLOP_CONST_I, {7}).op(PLOP_STO, {base}).op(PLOP_CONST_I, {1}).op(PLOP_STO, {base | 1}).words())
      << listing(code());
  clear_parse_errors();
  const int32_t from = comp.code_len;
  const std::string text = "BEGIN x := 2; y := 3; END;";
  ProcDef *body = unit(text);
  ASSERT_NE(body, nullptr);
  ASSERT_EQ(raised([&] { compile_procedure(&comp, body); }), 0);
  std::vector<uint32_t> c(comp.code + from, comp.code + comp.code_len);
  EXPECT_EQ(c, PlAsm().entry(0).op(PLOP_CONST_I, {2}).op(PLOP_STO, {base}).end().words()) << listing(c);
  EXPECT_EQ(errors(), (std::vector<CompErr>{{code_of(756), 1, col(text, "y :=")}}));
}

// Client parameters of an anonymous block: stored with SET_PARAM and the
// parameter's type; a number beyond the request's parameters is refused.
TEST_F(CompDecl, RequestParameters) {
  ZPParam params[2] = {};
  params[0].type_id = TID_I4;
  params[1].type_id = TID_CHAR;
  Request req{};
  req.groups = 1;
  req.per_group = 2;
  req.params = params;
  ASSERT_EQ(compile_text("BEGIN :1 := 42; :2 := 'abc'; :1 := NULL; END;", &req), 0) << curr_thd()->err_msg;
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
  std::vector<uint32_t> c = code();
  EXPECT_EQ(c, PlAsm()
                   .entry(0)
                   .op(PLOP_CONST_I, {42})
                   .op(PLOP_SET_PARAM, {0, TID_I4})
                   .op(PLOP_CONST_STR, {0})
                   .op(PLOP_SET_PARAM, {1, TID_CHAR})
                   .op(PLOP_CONST_NULL)
                   .op(PLOP_SET_PARAM, {0, TID_I4})
                   .end()
                   .words())
      << listing(c);

  req.per_group = 1;
  const std::string text = "BEGIN :2 := 1; :1 := 'x'; END;";
  ASSERT_EQ(compile_text(text, &req), 0);
  EXPECT_EQ(errors(), (std::vector<CompErr>{{code_of(755), 1, col(text, ":2")}, {code_of(71), 1, col(text, ":1")}}));
}

}  // namespace
}  // namespace pl_test
