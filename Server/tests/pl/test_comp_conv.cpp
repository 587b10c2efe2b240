// Conversions chosen at compile time and trial compilation.
#include "pl/comp_conv.h"
#include "pl/comp_expr.h"
#include "pl_comp_fixture.h"

namespace pl_test {
namespace {

class CompConv : public PlCompTest {};

TEST_F(CompConv, ConvertByLengthWords) {
  struct Case {
    const char *what;
    TypeID from;
    int32_t from_len;
    TypeID to;
    int32_t to_len;
    bool ok;
    std::vector<uint32_t> code;
  } cases[] = {
      {"same type", TID_I4, -1, TID_I4, -1, true, {}},
      {"INTEGER to NUMERIC(10,2)", TID_I4, -1, TID_NUM, num_modifier(10, 2), true, {51, 5, uint32_t(-1), 7, uint32_t(-1)}},
      {"BIT(8) to BIT(16)", TID_BIT, 8, TID_BIT, 16, true, {51, 62, 8, 62, 16}},
      {"BIT(8) to BIT(8)", TID_BIT, 8, TID_BIT, 8, true, {}},
      {"BIT(8) to CHAR keeps the source length", TID_BIT, 8, TID_CHAR, 10, true, {51, 62, 8, 30, uint32_t(-1)}},
      {"CHAR lengths are the store's business", TID_CHAR, 10, TID_CHAR, 3, true, {}},
      {"NULL converts to anything", TID_NULL, -1, TID_DATE, -1, true, {}},
      {"to NULL", TID_BOOL, -1, TID_NULL, -1, true, {}},
  };
  for (auto &cs : cases) {
    SCOPED_TRACE(cs.what);
    comp = Compiler{};
    EXPECT_EQ(compile_type_convert(&comp, DType{0, get_type(cs.from), cs.from_len}, DType{0, get_type(cs.to), cs.to_len}), cs.ok);
    EXPECT_EQ(code(), cs.code) << listing(code());
  }
}

// Composite types convert only to the same type, and never with code.
TEST_F(CompConv, CompositeTypes) {
  TRecordType a{}, b{};
  a.tag = b.tag = TT_TAG_RECORD;
  a.type_id = b.type_id = TID_RECORD;
  TMember ma{const_cast<char *>("A"), 0, 0, get_type(TID_I4), -1, nullptr};
  TMember mb{const_cast<char *>("B"), 0, 0, get_type(TID_CHAR), 5, nullptr};
  a.member_count = b.member_count = 1;
  a.members = &ma;
  b.members = &mb;
  EXPECT_TRUE(compile_type_convert(&comp, &a, &a));
  EXPECT_FALSE(compile_type_convert(&comp, static_cast<TType *>(&a), static_cast<TType *>(&b)));
  EXPECT_FALSE(compile_type_convert(&comp, static_cast<TType *>(&a), get_type(TID_I4)));
  EXPECT_EQ(comp.code_len, 0);
  // A missing descriptor never converts.
  EXPECT_FALSE(compile_type_convert(&comp, nullptr, get_type(TID_I4)));
}

// A trial learns the type and forgets the code and constants it wrote; a
// trial that raises leaves the compiler as it was and records the error.
TEST_F(CompConv, TrialCompilation) {
  ASSERT_EQ(compile_text("DECLARE a INTEGER := 1; b VARCHAR(5) := 'xy'; BEGIN NULL; END;"), 0);
  // Reopen the unit's level, as the compiler has it while compiling.
  PlUnit u{};
  u.next_slot = 7;
  push_scope(&comp, nullptr, &u);
  const int32_t code_len = comp.code_len, depth = comp.scope_depth;
  const uint32_t const_len = comp.const_len;

  DType t = get_expr_dtype(&comp, literal(T_String, "some text"));
  ASSERT_NE(t.type, nullptr);
  EXPECT_EQ(t.type->type_id, TID_CHAR);
  EXPECT_EQ(comp.code_len, code_len);
  EXPECT_EQ(comp.const_len, const_len);
  EXPECT_EQ(comp.trial, 0);

  Ident *y = new_node<Ident>(T_Ident);
  y->name = const_cast<char *>("Y");
  clear_parse_errors();
  DType none = get_expr_dtype(&comp, reinterpret_cast<Node *>(y));
  EXPECT_EQ(none.type, nullptr);
  EXPECT_EQ(comp.code_len, code_len);
  EXPECT_EQ(comp.const_len, const_len);
  EXPECT_EQ(comp.scope_depth, depth);
  EXPECT_EQ(u.next_slot, 7);
  EXPECT_EQ(comp.trial, 0);
  // A name that is neither a variable nor anything else: 309.
  EXPECT_EQ(error_codes(), std::vector<int>{code_of(EXPR_ERR)});

  // The quiet form drops what the trial reported.
  clear_parse_errors();
  EXPECT_EQ(get_expr_dtype0(&comp, reinterpret_cast<Node *>(y)).type, nullptr);
  EXPECT_TRUE(errors().empty());
  EXPECT_EQ(comp.code_len, code_len);
}

TEST_F(CompConv, CommonTypes) {
  DType out{};
  DType ch{0, get_type(TID_CHAR), 5}, in{0, get_type(TID_I4), -1}, dbl{0, get_type(TID_R8), -1};
  EXPECT_TRUE(set_common_type(out, in, ch));
  EXPECT_EQ(out.type->type_id, TID_CHAR);
  EXPECT_EQ(out.modifier, -1);
  EXPECT_TRUE(set_common_type(out, in, dbl));
  EXPECT_EQ(out.type->type_id, TID_R8);
}

}  // namespace
}  // namespace pl_test
