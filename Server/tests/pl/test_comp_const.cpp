// Constants: the constant area's layout, literals in their own type and
// literals written directly in the type their context demands.
#include <cstring>

#include "pl/comp_const.h"
#include "pl_comp_fixture.h"
#include "types/numeric/decimal.h"

namespace pl_test {
namespace {

class CompConst : public PlCompTest {
 protected:
  // The offset-o entry's data as bytes.
  std::string entry(uint32_t o) const {
    int32_t len;
    std::memcpy(&len, comp.consts + o, 4);
    return std::string(comp.consts + o + 4, size_t(len));
  }
  // A decimal text as numeric2str writes it back.
  static std::string canonical(const std::string &text) {
    Decimal d;
    EXPECT_EQ(str2numeric(text.c_str(), int(text.size()), &d, -1), 0) << text;
    char buf[DEC_STR_SIZE];
    numeric2str(&d, DEC_MAX_LEN, buf);
    return buf;
  }
  // The text of a NUMERIC entry.
  std::string num_entry(uint32_t o) const {
    int32_t len;
    std::memcpy(&len, comp.consts + o, 4);
    char buf[DEC_STR_SIZE];
    numeric2str(reinterpret_cast<const Decimal *>(comp.consts + o + 4), len, buf);
    return buf;
  }
  int32_t entry_len(uint32_t o) const {
    int32_t len;
    std::memcpy(&len, comp.consts + o, 4);
    return len;
  }
};

// Entries start at multiples of 4 and end with two zero bytes: texts of 1,
// 2 and 3 bytes at 0, 8 and 16; a length below 1 of a UTF-8 text stands for
// its strlen.
TEST_F(CompConst, AreaLayout) {
  EXPECT_EQ(make_const_str(&comp, "a"), 0);
  EXPECT_EQ(make_const_str(&comp, "bc"), 8);
  EXPECT_EQ(make_const_str(&comp, "def"), 16);
  EXPECT_EQ(comp.const_len, 16u + 4 + 3 + 2);
  EXPECT_EQ(entry(8), "bc");
  EXPECT_EQ(comp.consts[8 + 4 + 2], 0);
  EXPECT_EQ(comp.consts[8 + 4 + 3], 0);
  int32_t o = make_const_utfstr(&comp, "hello", 0);
  EXPECT_EQ(o, 28);
  EXPECT_EQ(entry(uint32_t(o)), "hello");
  // Binary data keeps its zero bytes; a large entry grows the area.
  std::string big(10000, 'x');
  big[5] = 0;
  int32_t b = make_const_str(&comp, big.data(), int(big.size()));
  EXPECT_EQ(b % 4, 0);
  EXPECT_EQ(entry(uint32_t(b)), big);
  EXPECT_EQ(entry(8), "bc");
  EXPECT_LT(comp.const_len, comp.const_capacity);
}

// Literals in their own type.
TEST_F(CompConst, OwnType) {
  struct Case {
    Node *lit;
    TypeID type;
    std::vector<uint32_t> code;
  };
  uint64_t d15;
  double one_five = 1.5;
  std::memcpy(&d15, &one_five, 8);
  Case cases[] = {
      {bool_literal(1), TID_BOOL, PlAsm().op(PLOP_CONST_BOOL, {1}).words()},
      {bool_literal(255), TID_BOOL, PlAsm().op(PLOP_CONST_BOOL, {-1}).words()},
      {int_literal(7), TID_I4, PlAsm().op(PLOP_CONST_I, {7}).words()},
      {literal(T_Numeric, "4294967296"), TID_NUM, {}},
      {literal(T_Null, nullptr), TID_NULL, PlAsm().op(PLOP_CONST_NULL).words()},
      {literal(T_String, "ab"), TID_CHAR, PlAsm().op(PLOP_CONST_STR, {0}).words()},
  };
  for (auto &cs : cases) {
    comp = Compiler{};
    DType t = compile_const(&comp, cs.lit);
    ASSERT_NE(t.type, nullptr);
    EXPECT_EQ(t.type->type_id, cs.type);
    if (!cs.code.empty()) {
      EXPECT_EQ(code(), cs.code) << listing(code());
    }
  }
  // A number text that does not fit an INTEGER is a NUMERIC constant.
  comp = Compiler{};
  compile_const(&comp, literal(T_Numeric, "4294967296"));
  ASSERT_EQ(code().size(), 2u);
  EXPECT_EQ(code()[0], uint32_t(PLOP_CONST_N));
  EXPECT_EQ(num_entry(code()[1]), "4294967296");
  // A typed interval literal of a 64-bit interval type keeps its 64 bits.
  comp = Compiler{};
  DType iv = compile_const(&comp, literal(T_String, "3600", "INTERVAL SECOND"));
  ASSERT_NE(iv.type, nullptr);
  EXPECT_EQ(iv.type->type_id, TID_S);
  EXPECT_EQ(code(), PlAsm().op64(PLOP_CONST_L, 3600ull * 1000000).words()) << listing(code());
  // A 32-bit interval is CONST_I.
  comp = Compiler{};
  DType days = compile_const(&comp, literal(T_String, "3", "INTERVAL DAY"));
  ASSERT_NE(days.type, nullptr);
  EXPECT_EQ(code(), PlAsm().op(PLOP_CONST_I, {3}).words()) << listing(code());
  // MAXVALUE has no constant: nothing is written.
  comp = Compiler{};
  EXPECT_EQ(compile_const(&comp, literal(NodeTag(158), nullptr)).type, nullptr);
  EXPECT_EQ(comp.code_len, 0);
}

struct AsCase {
  const char *what;
  Node *lit;
  TypeID target;
  int32_t mod;
  std::vector<uint32_t> code;  // expected code when no error
  int err;                     // expected recorded error number, 0 none
};

// Literals written in the target's type: the code, or the error recorded
// (and no code).
TEST_F(CompConst, AsTarget) {
  double one_five = 1.5;
  uint64_t d15;
  std::memcpy(&d15, &one_five, 8);
  float f25 = 2.5f;
  uint32_t f25bits;
  std::memcpy(&f25bits, &f25, 4);
  AsCase cases[] = {
      {"300 into TINYINT", int_literal(300), TID_I1, -1, {}, 73},
      {"-128 into TINYINT", int_literal(-128), TID_I1, -1, PlAsm().op(PLOP_CONST_I1, {-128}).words(), 0},
      {"'12' into SMALLINT", literal(T_String, "12"), TID_I2, -1, PlAsm().op(PLOP_CONST_I2, {12}).words(), 0},
      {"'x' into INTEGER", literal(T_String, "x"), TID_I4, -1, {}, 71},
      {"'99999999999' into INTEGER", literal(T_String, "99999999999"), TID_I4, -1, {}, 73},
      {"2.7 into INTEGER", literal(T_Numeric, "2.7"), TID_I4, -1, PlAsm().op(PLOP_CONST_I, {2}).words(), 0},
      {"-2.5 into INTEGER", literal(T_Numeric, "-2.5"), TID_I4, -1, PlAsm().op(PLOP_CONST_I, {-3}).words(), 0},
      {"2.7 into TINYINT is CONST_I", literal(T_Numeric, "2.7"), TID_I1, -1, PlAsm().op(PLOP_CONST_I, {2}).words(), 0},
      {"4294967296 into BIGINT", literal(T_Numeric, "4294967296"), TID_I8, -1, PlAsm().op64(PLOP_CONST_L, 4294967296ull).words(), 0},
      {"-5 into BIGINT", int_literal(-5), TID_I8, -1, PlAsm().op64(PLOP_CONST_L, uint64_t(-5)).words(), 0},
      {"TRUE into BOOLEAN", bool_literal(1), TID_BOOL, -1, PlAsm().op(PLOP_CONST_BOOL, {1}).words(), 0},
      {"1 into BOOLEAN", int_literal(1), TID_BOOL, -1, PlAsm().op(PLOP_CONST_BOOL, {1}).words(), 0},
      {"2 into BOOLEAN", int_literal(2), TID_BOOL, -1, {}, 303},
      {"'t' into BOOLEAN", literal(T_String, "t"), TID_BOOL, -1, PlAsm().op(PLOP_CONST_BOOL, {1}).words(), 0},
      {"'u' into BOOLEAN", literal(T_String, "u"), TID_BOOL, -1, PlAsm().op(PLOP_CONST_BOOL, {0}).words(), 0},
      {"'maybe' into BOOLEAN", literal(T_String, "maybe"), TID_BOOL, -1, {}, 303},
      {"1.5 into DOUBLE", literal(T_Numeric, "1.5"), TID_R8, -1, {20, 0, 0x3FF80000}, 0},
      {"2.5 into FLOAT", literal(T_Numeric, "2.5"), TID_R4, -1, PlAsm().op(PLOP_CONST_F, {f25bits}).words(), 0},
      {"'a' into DOUBLE", literal(T_String, "a"), TID_R8, -1, {}, 303},
      {"NULL into anything", literal(T_Null, nullptr), TID_I4, -1, PlAsm().op(PLOP_CONST_NULL).words(), 0},
      {"TRUE into CHAR", bool_literal(1), TID_CHAR, -1, {}, 303},
      {"NUMERIC into CLOB", literal(T_Numeric, "1.5"), TID_CLOB, -1, {}, 303},
      {"a ROWID target has no constants", int_literal(1), TID_ROWID, -1, {}, 724},
  };
  for (auto &cs : cases) {
    SCOPED_TRACE(cs.what);
    comp = Compiler{};
    clear_parse_errors();
    int raised_no = raised([&] { compile_const_as(&comp, cs.lit, DType{0, get_type(cs.target), cs.mod}); });
    ASSERT_EQ(raised_no, 0) << curr_thd()->err_msg;
    if (cs.err) {
      EXPECT_EQ(error_codes(), std::vector<int>{code_of(cs.err)});
      EXPECT_EQ(comp.code_len, 0) << listing(code());
    } else {
      EXPECT_TRUE(errors().empty());
      EXPECT_EQ(code(), cs.code) << listing(code());
    }
  }
}

// A value beyond a NUMERIC target's precision is refused by the decimal
// conversion itself (raised), so no constant is written.
TEST_F(CompConst, NumericBeyondPrecision) {
  EXPECT_NE(raised([&] { compile_const_as(&comp, int_literal(1000), DType{0, get_type(TID_NUM), num_modifier(5, 2)}); }), 0);
  EXPECT_EQ(comp.code_len, 0);
}

// Texts of numbers, NUMERIC values fitted to the target's precision, and
// the entries' lengths.
TEST_F(CompConst, TextAndNumericEntries) {
  struct Case {
    Node *lit;
    TypeID target;
    int32_t mod;
    uint32_t op;
    std::string text;
    int32_t len;  // entry length, -1 unchecked
  } cases[] = {
      {int_literal(300), TID_CHAR, -1, PLOP_CONST_STR, "300", 3},
      {int_literal(300), TID_CLOB, -1, PLOP_CONST_CLOB, "300", 3},
      {literal(T_Numeric, "1.25"), TID_CHAR, -1, PLOP_CONST_STR, "1.25", 4},
      {literal(T_Numeric, "123.455"), TID_NUM, num_modifier(5, 2), PLOP_CONST_N, "123.46", 17},
      {literal(T_Numeric, "-0.004"), TID_NUM, num_modifier(5, 2), PLOP_CONST_N, "0.00", 17},
      {int_literal(42), TID_NUM, num_modifier(10, 2), PLOP_CONST_N, "42.00", 17},
      {literal(T_String, "3.5"), TID_NUM, -1, PLOP_CONST_N, "3.5", 17},
  };
  for (auto &cs : cases) {
    SCOPED_TRACE(cs.text);
    comp = Compiler{};
    clear_parse_errors();
    compile_const_as(&comp, cs.lit, DType{0, get_type(cs.target), cs.mod});
    EXPECT_TRUE(errors().empty());
    ASSERT_EQ(code().size(), 2u) << listing(code());
    EXPECT_EQ(code()[0], cs.op);
    if (cs.op == PLOP_CONST_N) {
      EXPECT_EQ(num_entry(code()[1]), canonical(cs.text));
    } else {
      EXPECT_EQ(entry(code()[1]), cs.text);
    }
    if (cs.len >= 0) {
      EXPECT_EQ(entry_len(code()[1]), cs.len);
    }
  }
  // Without a precision a NUMERIC literal keeps its own length.
  comp = Compiler{};
  compile_const_as(&comp, literal(T_Numeric, "1.5"), DType{0, get_type(TID_NUM), -1});
  ASSERT_EQ(code().size(), 2u);
  EXPECT_LT(entry_len(code()[1]), 17);
  EXPECT_EQ(num_entry(code()[1]), "1.5");
}

}  // namespace
}  // namespace pl_test
