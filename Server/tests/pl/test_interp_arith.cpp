// Arithmetic, concatenation, unary minus, the logical opcodes and the
// LEAST / GREATEST / COALESCE steps of the interpreter on hand-written byte
// code. Expected values are worked by hand from SQL's rules (and agree with
// Python's int and decimal arithmetic); no value comes from this server.
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "interp_fixture.h"
#include "frame/session_state.h"
#include "types/numeric/decimal.h"

namespace interp_arith_test {

using plfix::InterpTest;
using plfix::Outcome;
using plfix::Unit;

// One operand as a constant instruction.
struct Operand {
  // The kind picks which payload is read: i for I, L and B, d for D, s for N and S, none for NUL.
  // It also picks the constant opcode in push(), so I(1) and L(1) are different operands although
  // both keep 1 in i.
  enum Kind { I, L, D, N, S, NUL, B } kind;
  int64_t i = 0;
  double d = 0;
  std::string s;  // NUMERIC text or string bytes
};
Operand I(int32_t v) { return {Operand::I, v, 0, {}}; }
Operand L(int64_t v) { return {Operand::L, v, 0, {}}; }
Operand D(double v) { return {Operand::D, 0, v, {}}; }
Operand N(const char *text) { return {Operand::N, 0, 0, text}; }
Operand S(std::string bytes) { return {Operand::S, 0, 0, std::move(bytes)}; }
Operand B(int v) { return {Operand::B, v, 0, {}}; }
// A null carries no type here, so this one constant serves the integer, double, NUMERIC, string
// and boolean cases alike.
const Operand NUL{Operand::NUL, 0, 0, {}};

// Turns decimal text into the raw image a NUMERIC constant has in the pool: the leading
// dec_fix_len() bytes of the Decimal, not the text. The check is an EXPECT because gtest's ASSERT
// macros can't be used in a function that returns a value.
std::string numeric_bytes(const std::string &text) {
  Decimal d{};
  EXPECT_EQ(str2numeric(text.data(), static_cast<int>(text.size()), &d, -1), 0) << text;
  const int n = dec_fix_len(&d);
  return std::string(reinterpret_cast<const char *>(&d), static_cast<size_t>(n));
}
// Reads a NUMERIC result back as text. The image varies in length, so v.len goes along with the
// data, and the returned count, not a terminator, bounds the string.
std::string numeric_text(const ZPVar &v) {
  char buf[DEC_STR_SIZE];
  const int n = numeric2str(reinterpret_cast<const Decimal *>(var_data(&v)), static_cast<int>(v.len), buf);
  return std::string(buf, static_cast<size_t>(n));
}

void push(Unit &u, const Operand &o) {
  switch (o.kind) {
    case Operand::I: u.op(PLOP_CONST_I, {static_cast<int32_t>(o.i)}); break;
    case Operand::B: u.op(PLOP_CONST_BOOL, {static_cast<int32_t>(o.i)}); break;
    case Operand::L:
      // A 64-bit constant takes two code words, low half first. L(4294967296) becomes 0, 1 and
      // L(-3) becomes -3, -1. The shift is done on the unsigned value, so the high half is plain
      // bits.
      u.op(PLOP_CONST_L, {static_cast<int32_t>(o.i & 0xFFFFFFFF), static_cast<int32_t>(static_cast<uint64_t>(o.i) >> 32)});
      break;
    case Operand::D: {
      uint64_t bits;
      // Copying the bits, not converting the number, lets -0.0 and NaN reach the byte code
      // unchanged; the division tests need both.
      std::memcpy(&bits, &o.d, 8);
      u.op(PLOP_CONST_D, {static_cast<int32_t>(bits & 0xFFFFFFFF), static_cast<int32_t>(bits >> 32)});
      break;
    }
    case Operand::N: u.op(PLOP_CONST_N, {u.item(numeric_bytes(o.s))}); break;
    case Operand::S: u.op(PLOP_CONST_STR, {u.item(o.s)}); break;
    case Operand::NUL: u.op(PLOP_CONST_NULL); break;
  }
}

// eval() returns the error in its Outcome, while the value is left in the fixture's result. Tests
// therefore check number first, then null, and only then read the value.
class InterpArith : public InterpTest {
 protected:
  // Runs: the operands pushed in order, then the instructions, then RET of
  // the top slot, inside one statement at line 2, column 4.
  Outcome eval(std::initializer_list<Operand> operands, std::initializer_list<uint32_t> ops) {
    Unit u;
    u.op(PLOP_ADJ_SP, {0, 0});
    // Taken after ADJ_SP, so the statement's range begins at the first operand's instruction.
    const int start = u.here();
    for (const Operand &o : operands) push(u, o);
    for (uint32_t op : ops) u.op(op);
    u.stmt(start, u.here() - 1, 2, 4);
    u.op(PLOP_RET, {1});
    units.push_back(std::move(u));
    // The run has to use the stored unit, since u was moved from on the line above.
    return run(units.back());
  }
  template <class T>
  T value() const {
    // Copies sizeof(T) bytes whatever the result's length is, so T must match the opcode's width
    // and the result must not be null. The copy also avoids any demand on the data's alignment.
    T x;
    std::memcpy(&x, var_data(&result), sizeof(T));
    return x;
  }
  void TearDown() override {
    // A test may have pointed conn at a SessionState on its own stack. That object is gone by now,
    // also when a failed ASSERT left the test early, so the pointer is dropped before the base
    // class cleans up.
    thd->conn = nullptr;
    InterpTest::TearDown();
  }
  std::vector<Unit> units;  // a unit's pool stays alive while its result is read
};

// The rows sit on both sides of each limit: 65536 * 32768 is 2^31 and raises 73, while -65536 *
// 32768 is -2^31 and fits. A null operand wins over a zero divisor, giving NULL and not error 5.
// The minimum divided by -1 overflows, yet its remainder is 0 without an error; a plain C++ %
// would be undefined there.
TEST_F(InterpArith, IntegerArithmeticChecksOverflowAndDivision) {
  struct Row {
    const char *what;
    Operand a, b;
    uint32_t op;
    std::optional<int64_t> out;  // empty: NULL
    int error = 0;
  } rows[] = {
      {"add", I(2147483646), I(1), PLOP_ADD_I, 2147483647},
      {"add over", I(2147483647), I(1), PLOP_ADD_I, {}, 73},
      {"sub under", I(-2147483647 - 1), I(1), PLOP_SUB_I, {}, 73},
      {"mul over", I(65536), I(32768), PLOP_MUL_I, {}, 73},
      {"mul at min", I(-65536), I(32768), PLOP_MUL_I, -2147483647 - 1},
      {"add L over", L(std::numeric_limits<int64_t>::max()), L(1), PLOP_ADD_L, {}, 73},
      {"sub L under", L(std::numeric_limits<int64_t>::min()), L(1), PLOP_SUB_L, {}, 73},
      {"mul L over", L(4294967296), L(2147483648), PLOP_MUL_L, {}, 73},
      {"mul L", L(4294967296), L(-3), PLOP_MUL_L, -12884901888},
      {"div truncates", I(-7), I(2), PLOP_DIV_I, -3},
      {"mod sign of dividend", I(-7), I(2), PLOP_MOD_I, -1},
      {"mod negative divisor", I(7), I(-2), PLOP_MOD_I, 1},
      {"div zero", I(7), I(0), PLOP_DIV_I, {}, 5},
      {"mod zero", L(7), L(0), PLOP_MOD_L, {}, 5},
      {"null over zero", NUL, I(0), PLOP_DIV_I, {}},
      {"zero over null", I(0), NUL, PLOP_DIV_L, {}},
      {"min div -1", I(-2147483647 - 1), I(-1), PLOP_DIV_I, {}, 73},
      {"min mod -1", I(-2147483647 - 1), I(-1), PLOP_MOD_I, 0},
      {"L min div -1", L(std::numeric_limits<int64_t>::min()), L(-1), PLOP_DIV_L, {}, 73},
      {"L min mod -1", L(std::numeric_limits<int64_t>::min()), L(-1), PLOP_MOD_L, 0},
      {"div -1", I(5), I(-1), PLOP_DIV_I, -5},
      {"null add", NUL, I(1), PLOP_ADD_I, {}},
      {"add null", L(1), NUL, PLOP_ADD_L, {}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    // Starts each row without a position, so one left in the thread by an earlier failing row is
    // not mistaken for this row's.
    thd->parse_pos = 0;
    const Outcome o = eval({row.a, row.b}, {row.op});
    ASSERT_EQ(o.number, row.error);
    if (row.error != 0) {
      EXPECT_EQ(o.level, ZP_ERROR);
      EXPECT_EQ(o.pos, 2 << 16 | 4) << "the error names the statement";
      continue;
    }
    if (!row.out) {
      EXPECT_TRUE(var_is_null(&result));
      continue;
    }
    ASSERT_FALSE(var_is_null(&result));
    // Null results have already been skipped, so a single L operand is enough to tell that the row
    // used a 64-bit opcode.
    const bool wide = row.a.kind == Operand::L || row.b.kind == Operand::L;
    EXPECT_EQ(result.len, wide ? 8u : 4u);
    // Both arms of the conditional widen to int64_t with their sign, so a 4-byte -3 still equals
    // the expected -3.
    EXPECT_EQ(wide ? value<int64_t>() : value<int32_t>(), *row.out);
  }
}

// A zero divisor of either sign raises error 5, even for 0/0, where IEEE would give NaN. Other
// special values pass through: dividing by NaN gives NaN, and 1e308 * 10 becomes infinity with no
// overflow error.
TEST_F(InterpArith, DoubleArithmeticFollowsIeeeButRefusesAZeroDivisor) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Row {
    const char *what;
    Operand a, b;
    uint32_t op;
    double out;
    int error = 0;
  } rows[] = {
      {"0/0", D(0.0), D(0.0), PLOP_DIV_D, 0, 5},
      {"x/-0", D(1.0), D(-0.0), PLOP_DIV_D, 0, 5},
      {"x/NaN", D(1.0), D(nan), PLOP_DIV_D, nan},
      {"7/2", D(7), D(2), PLOP_DIV_D, 3.5},
      {"huge*huge", D(1e308), D(10), PLOP_MUL_D, HUGE_VAL},
      {"sub", D(0.5), D(2), PLOP_SUB_D, -1.5},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    const Outcome o = eval({row.a, row.b}, {row.op});
    ASSERT_EQ(o.number, row.error);
    // In an error row out is only a filler, so the result is not looked at.
    if (row.error) continue;
    ASSERT_EQ(result.len, 8u);
    // NaN compares unequal to itself, so an equality check would fail on the right answer.
    if (std::isnan(row.out))
      EXPECT_TRUE(std::isnan(value<double>()));
    else
      EXPECT_EQ(value<double>(), row.out);
  }
  // The null operand is honoured before the divisor is tested, as with integers.
  ASSERT_EQ(eval({NUL, D(0.0)}, {PLOP_DIV_D}).number, 0);
  EXPECT_TRUE(var_is_null(&result));
}

// A divisor counts as zero whatever its scale or sign, so 0.00 and -0 both raise error 5. Overflow
// raises 73, and a null dividend over zero gives NULL.
TEST_F(InterpArith, NumericArithmetic) {
  struct Row {
    Operand a, b;
    uint32_t op;
    const char *out;  // null: NULL
    int error = 0;
  } rows[] = {
      {N("2147483647"), N("1"), PLOP_ADD_N, "2147483648"},
      {N("1.25"), N("-3.5"), PLOP_SUB_N, "4.75"},
      {N("-1.5"), N("2.25"), PLOP_MUL_N, "-3.375"},
      {N("1"), N("0.00"), PLOP_DIV_N, nullptr, 5},
      {N("-0"), N("0"), PLOP_DIV_N, nullptr, 5},
      {NUL, N("0"), PLOP_DIV_N, nullptr},
      {N("3"), NUL, PLOP_ADD_N, nullptr},
      {N("99999999999999999999999999999999999999"), N("10"), PLOP_MUL_N, nullptr, 73},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.a.s + " " + row.b.s);
    const Outcome o = eval({row.a, row.b}, {row.op});
    ASSERT_EQ(o.number, row.error);
    if (row.error) continue;
    if (row.out == nullptr)
      EXPECT_TRUE(var_is_null(&result));
    else
      EXPECT_EQ(numeric_text(result), row.out);
  }
  // 1 / 3 as the NUMERIC division gives it, a value that needs a buffer.
  ASSERT_EQ(eval({N("1"), N("3")}, {PLOP_DIV_N}).number, 0);
  // Only the leading digits are compared, so the test does not fix how many digits the division
  // produces.
  EXPECT_EQ(numeric_text(result).substr(0, 8), "0.333333");
}

// In two's complement the lowest value of a width has no positive counterpart: -128 would need
// +128, but one byte ends at 127. One step above the minimum must still work.
TEST_F(InterpArith, UnaryMinus) {
  struct Row {
    const char *what;
    Operand x;
    uint32_t op;
    int error;
  } overflow[] = {
      {"i1", I(-128), PLOP_NEG_I1, 73},
      {"i2", I(-32768), PLOP_NEG_I2, 73},
      {"i", I(-2147483647 - 1), PLOP_NEG_I, 73},
      {"l", L(std::numeric_limits<int64_t>::min()), PLOP_NEG_L, 73},
  };
  for (const Row &row : overflow) {
    SCOPED_TRACE(row.what);
    const Outcome o = eval({row.x}, {row.op});
    EXPECT_EQ(o.number, row.error);
    EXPECT_EQ(o.pos, 2 << 16 | 4);
  }
  ASSERT_EQ(eval({I(-2147483647)}, {PLOP_NEG_I}).number, 0);
  EXPECT_EQ(value<int32_t>(), 2147483647);
  // 0x7F05 has the low byte 5, so a one-byte negation gives -5 and the 0x7F above it is ignored.
  ASSERT_EQ(eval({I(0x7F05)}, {PLOP_NEG_I1}).number, 0) << "only the width's bytes count";
  EXPECT_EQ(result.len, 1u);
  EXPECT_EQ(value<int8_t>(), -5);
  ASSERT_EQ(eval({NUL}, {PLOP_NEG_I}).number, 0);
  EXPECT_TRUE(var_is_null(&result));
  ASSERT_EQ(eval({D(0.0)}, {PLOP_NEG_D}).number, 0);
  // -0.0 == 0.0 is true, so only the sign bit shows that the negation took place.
  EXPECT_TRUE(std::signbit(value<double>()));
  ASSERT_EQ(eval({N("12.5")}, {PLOP_NEG_N}).number, 0);
  EXPECT_EQ(numeric_text(result), "-12.5");
  ASSERT_EQ(eval({N("0")}, {PLOP_NEG_N}).number, 0);
  // Unlike a double, a NUMERIC zero does not show a sign after negation.
  EXPECT_EQ(numeric_text(result), "0");
}

TEST_F(InterpArith, ConcatenationTreatsNullAsEmptyAndSizesItsBuffer) {
  ASSERT_EQ(eval({S("abc"), S("def")}, {PLOP_ADD_STR}).number, 0);
  EXPECT_EQ(bytes_of(result), "abcdef");
  EXPECT_FALSE(result.flags & VAR_BYPTR) << "6 bytes and two zero bytes fit inline";
  EXPECT_EQ(std::string(result.val.bytes + 6, 2), std::string(2, '\0'));

  ASSERT_EQ(eval({S("abcd"), S("efgh")}, {PLOP_ADD_STR}).number, 0);
  EXPECT_EQ(bytes_of(result), "abcdefgh");
  // Eight bytes and two zero bytes make 10, more than the 8 inline bytes, so the result moves to a
  // buffer of 8 + 3 = 11.
  ASSERT_TRUE(result.flags & VAR_BYPTR);
  EXPECT_EQ(result.cap, 11u) << "the length and three bytes, once";
  EXPECT_EQ(std::string(var_data(&result) + 8, 3), std::string(3, '\0'));

  struct Row {
    Operand a, b;
    const char *out;  // null: NULL
  } rows[] = {
      {S("ab"), NUL, "ab"},
      {NUL, S("ab"), "ab"},
      {NUL, NUL, nullptr},
      {S(""), S("x"), "x"},
  };
  // NULL comes out only when both sides are null; with one null the other side is returned as it
  // is.
  for (const Row &row : rows) {
    ASSERT_EQ(eval({row.a, row.b}, {PLOP_ADD_STR}).number, 0);
    if (row.out == nullptr)
      EXPECT_TRUE(var_is_null(&result));
    else
      EXPECT_EQ(bytes_of(result), row.out);
  }
  // Two steps in a row: the first result (owning its buffer) is the second
  // step's right operand.
  ASSERT_EQ(eval({S("abcdefghij"), S("klmnopqrst"), S("uv")}, {PLOP_ADD_STR, PLOP_ADD_STR}).number, 0);
  // The first step joins the top two operands, 10 + 2 = 12 bytes and so too long for inline
  // storage. The second puts the remaining ten bytes in front, 22 in all.
  EXPECT_EQ(bytes_of(result), "abcdefghijklmnopqrstuv");
}

// COALESCE keeps the first operand that is not null, while GREATEST and LEAST turn null as soon as
// one operand is. GREATEST(1, NULL, 3) is null after the first step and stays so through the
// second.
TEST_F(InterpArith, LeastGreatestAndCoalesceSteps) {
  struct Row {
    const char *what;
    std::initializer_list<Operand> args;
    uint32_t step;
    std::optional<int32_t> out;
  } ints[] = {
      {"GREATEST(1, NULL, 3)", {I(1), NUL, I(3)}, PLOP_MAX_I, {}},
      {"GREATEST(1, 3, 2)", {I(1), I(3), I(2)}, PLOP_MAX_I, 3},
      {"LEAST(4, -2, 9)", {I(4), I(-2), I(9)}, PLOP_MIN_I, -2},
      {"COALESCE(NULL, 5, 7)", {NUL, I(5), I(7)}, PLOP_COALESCE_I, 5},
      {"COALESCE(NULL, NULL)", {NUL, NUL}, PLOP_COALESCE_I, {}},
      {"COALESCE(2, NULL)", {I(2), NUL}, PLOP_COALESCE_I, 2},
  };
  for (const Row &row : ints) {
    SCOPED_TRACE(row.what);
    Unit u;
    u.op(PLOP_ADJ_SP, {0, 0});
    auto it = row.args.begin();
    push(u, *it++);
    // Folds from the left, with one step after each further argument, so the stack never holds
    // more than two values. GREATEST(1, 3, 2) runs as 1, 3, step giving 3, then 2, step giving 3.
    for (; it != row.args.end(); ++it) push(u, *it), u.op(row.step);
    u.op(PLOP_RET, {1});
    ASSERT_EQ(run(u).number, 0);
    if (!row.out) {
      EXPECT_TRUE(var_is_null(&result));
      continue;
    }
    ASSERT_FALSE(var_is_null(&result));
    EXPECT_EQ(result.len, 4u);
    EXPECT_EQ(value<int32_t>(), *row.out);
  }
  // LEAST of 2.0 and 2.00 keeps the first; NaN keeps the left operand.
  ASSERT_EQ(eval({N("2.0"), N("2.00")}, {PLOP_MIN_NUM}).number, 0);
  // The two values are equal, so the number alone could not tell which was kept; the scale can,
  // being 1 for 2.0 and 2 for 2.00.
  EXPECT_EQ(var_data(&result)[0] & DEC_SCALE_MASK, 1) << "the scale of 2.0";
  ASSERT_EQ(eval({N("2.0"), N("2.01")}, {PLOP_MAX_NUM}).number, 0);
  EXPECT_EQ(numeric_text(result), "2.01");
  ASSERT_EQ(eval({D(std::numeric_limits<double>::quiet_NaN()), D(1)}, {PLOP_MAX_D}).number, 0);
  EXPECT_TRUE(std::isnan(value<double>()));
  ASSERT_EQ(eval({B(0), B(1)}, {PLOP_MAX_B}).number, 0);
  EXPECT_EQ(value<uint8_t>(), 1);
}

// With compat_mode 1, MAX of 'a' and '' is NULL and COALESCE passes over ''. With 0, '' is an
// ordinary value that sorts before 'a' and that COALESCE accepts.
TEST_F(InterpArith, StringStepsTreatEmptyAsNullOnlyInOracleMode) {
  SessionState sess{};
  struct Row {
    uint8_t mode;
    Operand a, b;
    uint32_t step;
    const char *out;  // null: NULL
  } rows[] = {
      {1, S("a"), S(""), PLOP_MAX_STR, nullptr},  {0, S("a"), S(""), PLOP_MAX_STR, "a"},
      {1, S(""), S("x"), PLOP_COALESCE_STR, "x"}, {0, S(""), S("x"), PLOP_COALESCE_STR, ""},
      {0, S("b"), S("ab"), PLOP_MIN_STR, "ab"},   {0, S("abc"), S("abc "), PLOP_MAX_STR, "abc "},
      {1, S(""), S(""), PLOP_COALESCE_STR, nullptr},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(std::to_string(row.mode) + " '" + row.a.s + "' '" + row.b.s + "'");
    sess.compat_mode = row.mode;
    // The session has to be attached before eval(), since the steps take the mode from the thread
    // while they run.
    thd->conn = &sess;
    ASSERT_EQ(eval({row.a, row.b}, {row.step}).number, 0);
    if (row.out == nullptr)
      EXPECT_TRUE(var_is_null(&result));
    else
      EXPECT_EQ(bytes_of(result), row.out);
  }
  // Without a session (an internal run) the ORACLE rule is off.
  thd->conn = nullptr;
  ASSERT_EQ(eval({S(""), S("x")}, {PLOP_COALESCE_STR}).number, 0);
  EXPECT_FALSE(var_is_null(&result));
  // Length 0 together with not null tells an empty string from NULL, which bytes alone would not.
  EXPECT_EQ(result.len, 0u);
}

TEST_F(InterpArith, LogicalOpcodesUseThreeValuedLogic) {
  // 1 true, 0 false, -1 unknown.
  auto operand = [](int t) { return t < 0 ? NUL : B(t); };
  const int vals[] = {1, 0, -1};
  for (int a : vals)
    for (int b : vals) {
      SCOPED_TRACE(std::to_string(a) + " " + std::to_string(b));
      // The deciding value is tested before the unknown one: false settles AND and true settles OR
      // even beside a null. For 0 and -1 this gives AND 0 and OR -1.
      const int want_and = (a == 0 || b == 0) ? 0 : (a < 0 || b < 0) ? -1 : 1;
      const int want_or = (a == 1 || b == 1) ? 1 : (a < 0 || b < 0) ? -1 : 0;
      for (auto [op, want] : {std::pair{PLOP_AND, want_and}, std::pair{PLOP_OR, want_or}}) {
        ASSERT_EQ(eval({operand(a), operand(b)}, {op}).number, 0);
        // Null is mapped to -1, so all three truth values can be compared as plain integers.
        EXPECT_EQ(var_is_null(&result) ? -1 : value<uint8_t>(), want) << op;
      }
    }
  for (int a : vals) {
    ASSERT_EQ(eval({operand(a)}, {PLOP_NOT}).number, 0);
    EXPECT_EQ(var_is_null(&result) ? -1 : value<uint8_t>(), a < 0 ? -1 : 1 - a);
  }
}

TEST_F(InterpArith, TypeConvertAmongIntegerBigintDoubleAndNumeric) {
  // [51, from, -1, to, modifier] on the top slot, as arithmetic over mixed
  // operands uses it.
  auto convert = [this](const Operand &x, int32_t from, int32_t to, int32_t mod = -1) {
    Unit u;
    u.op(PLOP_ADJ_SP, {0, 0});
    push(u, x);
    u.op(PLOP_TYPE_CONVERT, {from, -1, to, mod}).op(PLOP_RET, {1});
    units.push_back(std::move(u));
    return run(units.back()).number;
  };
  ASSERT_EQ(convert(I(-7), 5, 6), 0);
  EXPECT_EQ(result.len, 8u);
  EXPECT_EQ(value<int64_t>(), -7);
  ASSERT_EQ(convert(I(-7), 5, 9), 0);
  EXPECT_EQ(value<double>(), -7.0);
  // 2^53 + 1 is not a double: it rounds to 2^53.
  ASSERT_EQ(convert(L((int64_t{1} << 53) + 1), 6, 9), 0);
  EXPECT_EQ(value<double>(), 9007199254740992.0);
  ASSERT_EQ(convert(NUL, 5, 6), 0);
  EXPECT_TRUE(var_is_null(&result));
  // Narrowing keeps its range check; NUMERIC is rescaled by the modifier.
  EXPECT_EQ(convert(L(int64_t{1} << 40), 6, 5), 73);
  // The modifier's low half asks for two decimals. 12.345 lies exactly between 12.34 and 12.35,
  // and the expected 12.35 shows that a half is rounded up here, not to the even digit.
  ASSERT_EQ(convert(N("12.345"), 7, 7, 5 << 16 | 2), 0);
  EXPECT_EQ(numeric_text(result), "12.35");
  ASSERT_EQ(convert(I(2147483647), 5, 7), 0);
  EXPECT_EQ(numeric_text(result), "2147483647");
  ASSERT_EQ(convert(N("-2.5"), 7, 9), 0);
  EXPECT_EQ(value<double>(), -2.5);
  // Into a character string ('k' || i), inline up to 8 bytes.
  struct Text {
    Operand x;
    int32_t from;
    const char *out;
  } texts[] = {
      {I(0), 5, "0"},
      {I(1234567), 5, "1234567"},
      {I(-2147483647 - 1), 5, "-2147483648"},
      {L(std::numeric_limits<int64_t>::min()), 6, "-9223372036854775808"},
      {L(std::numeric_limits<int64_t>::max()), 6, "9223372036854775807"},
  };
  // The texts fall on both sides of the inline limit: "1234567" has 7 bytes, "-2147483648" has 11.
  // The minimum values also matter because their magnitude does not fit the signed type of the
  // same width.
  for (const Text &t : texts) {
    ASSERT_EQ(convert(t.x, t.from, 30), 0);
    EXPECT_EQ(bytes_of(result), t.out);
  }
}

}  // namespace interp_arith_test
